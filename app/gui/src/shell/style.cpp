#include "ostrel/gui/style.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui_internal.h>

namespace ostrel::gui::style {

namespace {

constexpr float kLightFactor = 0.85f;
constexpr float kDarkFactor = 0.75f;

Palette make(bool dark) {
    Palette p;
    if (dark) {
        p.accent = {229, 134, 92, 255};
        p.weak_text = {160, 161, 163, 255};
        p.selection = selection_fill(p.accent, kDarkFactor);
        p.panel = {30, 31, 34, 255};
        p.extreme = {21, 22, 24, 255};
        p.on_accent = {30, 31, 34, 255};
    } else {
        p.accent = {184, 85, 48, 255};
        p.weak_text = {98, 97, 96, 255};
        p.selection = selection_fill(p.accent, kLightFactor);
        p.panel = {246, 244, 241, 255};
        p.extreme = {236, 233, 228, 255};
        p.on_accent = {255, 255, 255, 255};
    }
    return p;
}

void common(ImGuiStyle& s) {
    s.ItemSpacing = ImVec2(8.0f, 6.0f);
    // Buttons pad 10 × 4 points; with 14-point text the frame padding makes
    // every interactive widget 24 points high.
    s.FramePadding = ImVec2(10.0f, 5.0f);
    s.FrameRounding = 6.0f;
    s.GrabRounding = 6.0f;
    s.TabRounding = 6.0f;
    s.ChildRounding = 6.0f;
    s.WindowRounding = 10.0f;
    s.PopupRounding = 8.0f;
    s.GrabMinSize = 12.0f;
}

void themed(ImGuiStyle& s, const Palette& p) {
    ImVec4* c = s.Colors;
    c[ImGuiCol_Header] = p.selection.vec();
    c[ImGuiCol_HeaderHovered] = p.selection.vec();
    c[ImGuiCol_HeaderActive] = p.selection.vec();
    c[ImGuiCol_TextSelectedBg] = p.selection.vec();
    c[ImGuiCol_SliderGrab] = p.accent.vec();
    c[ImGuiCol_SliderGrabActive] = p.accent.vec();
    c[ImGuiCol_CheckMark] = p.accent.vec();
    c[ImGuiCol_TextDisabled] = p.weak_text.vec();
    c[ImGuiCol_WindowBg] = p.panel.vec();
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_MenuBarBg] = p.panel.vec();
    c[ImGuiCol_FrameBg] = p.extreme.vec();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void* to_ptr(double v) {
    void* p = nullptr;
    static_assert(sizeof(void*) == sizeof(double));
    std::memcpy(&p, &v, sizeof v);
    return p;
}

double from_ptr(void* p) {
    double v = 0.0;
    std::memcpy(&v, &p, sizeof v);
    return v;
}

}  // namespace

Rgba selection_fill(Rgba accent, float factor) {
    auto f = [&](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(c) * factor + 0.5f, 0.0f, 255.0f));
    };
    return {f(accent.r), f(accent.g), f(accent.b), f(accent.a)};
}

const Palette& palette(bool dark) {
    static const Palette light_palette = make(false);
    static const Palette dark_palette = make(true);
    return dark ? dark_palette : light_palette;
}

void apply(Themes& themes) {
    ImGui::StyleColorsDark(&themes.dark);
    ImGui::StyleColorsLight(&themes.light);
    common(themes.dark);
    common(themes.light);
    themed(themes.light, palette(false));
    themed(themes.dark, palette(true));
}

void use(const Themes& themes, bool dark) { ImGui::GetStyle() = dark ? themes.dark : themes.light; }

bool is_dark() {
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return bg.x + bg.y + bg.z < 1.5f;
}

bool primary(const char* text, float width, bool enabled) {
    const Palette& p = palette(is_dark());
    const ImVec2 size(width, 34.0f);
    if (!enabled) {
        ImGui::BeginDisabled();
        ImGui::Button(text, size);
        ImGui::EndDisabled();
        return false;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, p.accent.vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.accent.vec());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.selection.vec());
    ImGui::PushStyleColor(ImGuiCol_Text, p.on_accent.vec());
    const bool clicked = ImGui::Button(text, size);
    ImGui::PopStyleColor(4);
    return clicked;
}

void sym(const char* prefix, const char* symbol, const char* subscript, const char* suffix, ImU32 colour,
         float size) {
    ImFont* font = ImGui::GetFont();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float x = origin.x;
    const float base = origin.y + size;  // the shared bottom line
    auto run = [&](const char* text, float s) {
        if (text == nullptr || *text == '\0') return;
        const ImVec2 extent = font->CalcTextSizeA(s, FLT_MAX, 0.0f, text);
        draw->AddText(font, s, ImVec2(x, base - s), colour, text);
        x += extent.x;
    };
    run(prefix, size);
    run(symbol, size);
    run(subscript, size * 0.78f);
    run(suffix, size);
    ImGui::Dummy(ImVec2(x - origin.x, size));
}

SliderResponse slider_exact(const char* label, double& value, double min, double max, const char* format,
                            ImGuiSliderFlags flags) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID(label);
    const ImGuiID has_key = ImHashStr("exact", 0, id);
    const ImGuiID seen_key = ImHashStr("exact.seen", 0, id);
    const ImGuiID shown_key = ImHashStr("exact.shown", 0, id);

    const bool remembered = storage->GetBool(has_key, false) && same_bits(from_ptr(storage->GetVoidPtr(seen_key)), value);
    double working = remembered ? from_ptr(storage->GetVoidPtr(shown_key)) : value;
    const double shown_before = working;

    ImGui::SliderScalar(label, ImGuiDataType_Double, &working, &min, &max, format, flags);
    SliderResponse response;
    response.active = ImGui::IsItemActive();
    response.hovered = ImGui::IsItemHovered();
    if (response.active && ImGui::IsMouseDown(ImGuiMouseButton_Left)) ImGui::SetItemDefaultFocus();

    if (remembered && !same_bits(working, shown_before)) {
        value = working;
        response.changed = true;
    }
    storage->SetBool(has_key, true);
    storage->SetVoidPtr(seen_key, to_ptr(value));
    storage->SetVoidPtr(shown_key, to_ptr(working));
    return response;
}

}  // namespace ostrel::gui::style
