#pragma once
// Text helpers of the stage views: text at a given size and colour, the
// small font, the note colour, hover texts that also show on disabled
// widgets, and a spinner.

#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>

#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel/gui/style.hpp"

namespace ostrel::gui::view_text {

// The small font of the atlas (12 points), or the current font.
inline ImFont* small_font() {
    const ImGuiIO& io = ImGui::GetIO();
    return io.Fonts->Fonts.Size > 1 ? io.Fonts->Fonts[1] : ImGui::GetFont();
}

// Text at `size` points in `font` (the current one when null), wrapped at
// the available width when `wrap` is set.
inline void text(const char* s, float size, ImU32 colour, ImFont* font = nullptr, bool wrap = true) {
    if (font == nullptr) font = ImGui::GetFont();
    ImGui::PushFont(font);
    ImGui::SetWindowFontScale(size / font->FontSize);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    if (wrap) {
        // Wraps at the enclosing wrap position, else at the window's edge.
        ImGui::TextWrapped("%s", s);
    } else {
        ImGui::PushTextWrapPos(-1.0f);
        ImGui::TextUnformatted(s);
        ImGui::PopTextWrapPos();
    }
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

// Text at `size` points in the current font, broken only between words a
// point short of the available width: the toolkit's own wrapping also breaks
// after a full stop, which splits numbers and file names ("photo_5." / "png").
inline void words(const std::string& s, float size, ImU32 colour) {
    ImFont* font = ImGui::GetFont();
    const float room = ImGui::GetContentRegionAvail().x - 1.0f;
    const std::string broken = multiview::break_between_words(s, room, [&](std::string_view t) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
    });
    text(broken.c_str(), size, colour);
}

// Vertical space of `height` points.
inline void space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

inline ImU32 note(bool dark) { return style::palette(dark).weak_text.u32(); }
inline ImU32 accent(bool dark) { return style::palette(dark).accent.u32(); }
inline ImU32 success(bool dark) { return style::palette(dark).success.u32(); }
inline ImU32 error(bool dark) { return style::palette(dark).error.u32(); }
inline ImU32 normal() { return ImGui::GetColorU32(ImGuiCol_Text); }

inline void strong(const char* s, float size) {
    ImFont* f = style::strong_font();
    text(s, size, normal(), f != nullptr ? f : ImGui::GetFont());
}

inline void small_note(const char* s, bool dark) { text(s, 12.0f, note(dark), small_font()); }

// A hover text over the last item, also when it is disabled; none for an
// empty text.
inline void hover(const char* s) {
    if (s != nullptr && *s != '\0' && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", s);
}

// A turning arc of the given radius at the cursor.
inline void spinner(float radius, ImU32 colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(radius * 2.0f, radius * 2.0f));
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PathArcTo(ImVec2(at.x + radius, at.y + radius), radius - 1.5f, t, t + 4.5f, 24);
    painter->PathStroke(colour, 0, 2.0f);
}

}  // namespace ostrel::gui::view_text
