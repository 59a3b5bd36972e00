#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui {

namespace {

constexpr float kBottomGap = 24.0f;
// Room kept free beside the cards and above the topmost one.
constexpr float kSideGap = 16.0f;
constexpr float kTopGap = 8.0f;

// The lines of a notice's text in the current font, wrapped as ImGui wraps
// text: at its line breaks, else at the last gap between words that fits in
// `width` (a word longer than a line is cut), the blanks at a wrap dropped.
// Drawn line by line, a long text stays within the vertex count of one
// ImGui text item and only the lines in view are drawn.
std::vector<std::string_view> notice_lines(std::string_view text, float width) {
    const ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    std::vector<std::string_view> lines;
    const char* s = text.data();
    const char* const end = s + text.size();
    for (;;) {
        const char* const stop = std::find(s, end, '\n');
        if (s == stop) lines.emplace_back();
        while (s < stop) {
            const char* eol = font->CalcWordWrapPositionA(scale, s, stop, width);
            if (eol <= s) {  // not even one character fits: take one anyway
                eol = s + 1;
                while (eol < stop && (static_cast<unsigned char>(*eol) & 0xC0) == 0x80) ++eol;
            }
            lines.emplace_back(s, static_cast<std::size_t>(std::min(eol, stop) - s));
            s = std::min(eol, stop);
            while (s < stop && (*s == ' ' || *s == '\t')) ++s;
        }
        if (stop == end) break;
        s = stop + 1;
    }
    return lines;
}

void show_lines(const std::vector<std::string_view>& lines, int first, int last) {
    for (int i = first; i < last; ++i) {
        const std::string_view line = lines[static_cast<std::size_t>(i)];
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
    }
}

float widest(const std::vector<std::string_view>& lines) {
    float w = 0.0f;
    for (const std::string_view line : lines)
        w = std::max(w, ImGui::CalcTextSize(line.data(), line.data() + line.size()).x);
    return w;
}

}  // namespace

// The notices, oldest first, as cards in the pop-up style stacked in an area
// centred 24 points above the bottom edge. Expired notices were removed
// before the views drew, and the frame loop asks for the repaint that lets
// timed ones vanish.
//
// A card's text wraps to the window's width; a text taller than a third of
// the window (or than the card's share of the window when several cards
// stack) scrolls inside its card, so that every card and its "×" stay in
// the window whatever the notice says.
void OstrelApp::toasts_ui() {
    if (toasts.empty()) return;
    const ImU32 error_text = style::palette(style::is_dark()).error.u32();
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pad = style.WindowPadding;  // each card's, taken before the area drops its own
    const float button_width = ImGui::CalcTextSize("×").x + 2.0f * style.FramePadding.x;
    const float card_width = std::max(io.DisplaySize.x - 2.0f * kSideGap, 0.0f);
    const float wrap_width = std::max(card_width - 2.0f * pad.x - style.ItemSpacing.x - button_width,
                                      ImGui::GetFontSize());
    // Of one card around its text: the margins, the gap to the next card and
    // the padding that lines the first row up with the button.
    const float chrome = 2.0f * pad.y + style.ItemSpacing.y + 2.0f * style.FramePadding.y;
    const float share = (io.DisplaySize.y - kBottomGap - kTopGap) / static_cast<float>(toasts.size()) - chrome;
    const float text_limit = std::max(std::min(io.DisplaySize.y / 3.0f, share), ImGui::GetFrameHeight());
    const float line_height = ImGui::GetTextLineHeight();

    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - kBottomGap), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("toasts", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoMove);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    std::optional<std::uint64_t> dismissed;
    for (const Toast& t : toasts) {
        ImGui::PushID(static_cast<int>(t.id));
        // The card's frame goes behind its content once the content's size
        // is known.
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(start.x + pad.x, start.y + pad.y));
        ImGui::BeginGroup();
        if (t.error) ImGui::PushStyleColor(ImGuiCol_Text, error_text);
        std::vector<std::string_view> lines = notice_lines(t.text, wrap_width);
        const int count = static_cast<int>(lines.size());
        if (static_cast<float>(count) * line_height <= text_limit) {
            ImGui::AlignTextToFramePadding();  // the row is as high as a widget
            ImGui::BeginGroup();
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0.0f));
            show_lines(lines, 0, count);
            ImGui::PopStyleVar();
            ImGui::EndGroup();
        } else {
            // The scroll bar takes its width from the text's.
            const float bar = style.ScrollbarSize;
            lines = notice_lines(t.text, std::max(wrap_width - bar, ImGui::GetFontSize()));
            ImGui::BeginChild("text", ImVec2(widest(lines) + bar, text_limit), false);
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0.0f));
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(lines.size()), line_height);
            while (clipper.Step()) show_lines(lines, clipper.DisplayStart, clipper.DisplayEnd);
            ImGui::PopStyleVar();
            ImGui::EndChild();
        }
        if (t.error) ImGui::PopStyleColor();
        ImGui::SameLine();
        if (ImGui::SmallButton("×")) dismissed = t.id;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Dismiss");
        ImGui::EndGroup();
        const ImVec2 inner_max = ImGui::GetItemRectMax();
        const ImVec2 max(inner_max.x + pad.x, inner_max.y + pad.y);
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(start, max, ImGui::GetColorU32(ImGuiCol_PopupBg), style.PopupRounding);
        if (style.PopupBorderSize > 0.0f)
            draw->AddRect(start, max, ImGui::GetColorU32(ImGuiCol_Border), style.PopupRounding, 0,
                          style.PopupBorderSize);
        draw->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(start.x, max.y + style.ItemSpacing.y));
        ImGui::Dummy(ImVec2(max.x - start.x, 0.0f));
        ImGui::PopID();
    }
    ImGui::End();
    ImGui::PopStyleVar();
    if (dismissed) dismiss_toast(*dismissed);
}

}  // namespace ostrel::gui
