#include "ostrel/gui/style.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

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
    p.success = {76, 175, 122, 255};
    p.error = {208, 69, 58, 255};
    return p;
}

void common(ImGuiStyle& s) {
    s.ItemSpacing = ImVec2(8.0f, 6.0f);
    // Buttons pad 10 × 4 points. ImGui sizes a widget as its font's height
    // plus the padding and has no minimum widget height, so with the 14-point
    // body font interactive widgets are 22 points high.
    s.FramePadding = ImVec2(10.0f, 4.0f);
    s.FrameRounding = 6.0f;
    s.GrabRounding = 6.0f;
    s.TabRounding = 6.0f;
    s.ChildRounding = 6.0f;
    s.WindowRounding = 10.0f;
    s.PopupRounding = 8.0f;
    s.GrabMinSize = 12.0f;
}

// Plain buttons and the hover and press states of fields are neutral greys
// of the theme rather than ImGui's blue, which clashes with the accent.
void neutral_widgets(ImVec4* c, bool dark) {
    auto grey = [](int v) { return ImVec4(v / 255.0f, v / 255.0f, v / 255.0f, 1.0f); };
    c[ImGuiCol_Button] = grey(dark ? 60 : 222);
    c[ImGuiCol_ButtonHovered] = grey(dark ? 72 : 208);
    c[ImGuiCol_ButtonActive] = grey(dark ? 52 : 186);
    c[ImGuiCol_FrameBgHovered] = grey(dark ? 40 : 226);
    c[ImGuiCol_FrameBgActive] = grey(dark ? 46 : 218);
}

void themed(ImGuiStyle& s, bool dark) {
    const Palette& p = palette(dark);
    ImVec4* c = s.Colors;
    neutral_widgets(c, dark);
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

ImFont* g_strong = nullptr;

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

// The box of the slider's grab among the vertices drawn from `first` on:
// those in the grab's colours (the anti-aliased fringe, fading out, lies half
// a point outside the box). None when no grab was drawn.
std::optional<ImRect> grab_box(const ImDrawList& list, int first) {
    const ImU32 grab = ImGui::GetColorU32(ImGuiCol_SliderGrab);
    const ImU32 held = ImGui::GetColorU32(ImGuiCol_SliderGrabActive);
    std::optional<ImRect> box;
    for (int i = first; i < list.VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list.VtxBuffer[i];
        if (v.col != grab && v.col != held) continue;
        if (!box) box = ImRect(v.pos, v.pos);
        else box->Add(v.pos);
    }
    if (box) box->Expand(0.5f);
    return box;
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
    themed(themes.light, false);
    themed(themes.dark, true);
}

void use(const Themes& themes, bool dark) { ImGui::GetStyle() = dark ? themes.dark : themes.light; }

bool is_dark() {
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return bg.x + bg.y + bg.z < 1.5f;
}

void load_fonts() {
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0};
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const char* regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const char* bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    auto add = [&](const char* path, float size) -> ImFont* {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            if (ImFont* f = atlas->AddFontFromFileTTF(path, size, nullptr, ranges)) return f;
        }
        return nullptr;
    };
    auto fallback = [&](float size) {
        ImFontConfig config;
        config.SizePixels = size;
        return atlas->AddFontDefault(&config);
    };
    ImFont* body = add(regular, 14.0f);
    if (body == nullptr) body = fallback(14.0f);
    if (add(regular, 12.0f) == nullptr) fallback(12.0f);
    g_strong = add(bold, 15.0f);
    if (g_strong == nullptr) g_strong = add(regular, 15.0f);
    if (g_strong == nullptr) g_strong = fallback(15.0f);
    ImGui::GetIO().FontDefault = body;
}

ImFont* strong_font() {
    // The fonts belong to one context's atlas; another context has none.
    if (ImGui::GetCurrentContext() == nullptr || !ImGui::GetIO().Fonts->Fonts.contains(g_strong)) return nullptr;
    return g_strong;
}

bool primary(const char* text, float width, bool enabled) {
    const Palette& p = palette(is_dark());
    const ImVec2 size(width, 34.0f);
    ImFont* strong = strong_font();
    if (strong != nullptr) ImGui::PushFont(strong);
    bool clicked = false;
    if (!enabled) {
        ImGui::BeginDisabled();
        ImGui::Button(text, size);
        ImGui::EndDisabled();
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, p.accent.vec());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.accent.vec());
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.selection.vec());
        ImGui::PushStyleColor(ImGuiCol_Text, p.on_accent.vec());
        clicked = ImGui::Button(text, size);
        ImGui::PopStyleColor(4);
    }
    if (strong != nullptr) ImGui::PopFont();
    return clicked;
}

void boxed(const Box& box, const std::function<void()>& content) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float inside = box.width - 2.0f * box.inset;
    // The content is laid out first, in the upper channel, so that the box's
    // height is known when it is drawn under it.
    painter->ChannelsSplit(2);
    painter->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + box.inset, origin.y + box.inset));
    ImGui::BeginGroup();
    if (box.fit_content) {
        ImGui::PushItemWidth(inside);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inside);
        ImGui::Dummy(ImVec2(inside, 0.0f));
    }
    content();
    if (box.fit_content) {
        ImGui::PopTextWrapPos();
        ImGui::PopItemWidth();
    }
    ImGui::EndGroup();
    const float bottom = std::max(ImGui::GetItemRectMax().y + box.inset, origin.y + box.min_height);
    const ImVec2 max(origin.x + box.width, bottom);
    painter->ChannelsSetCurrent(0);
    painter->AddRectFilled(origin, max, box.fill, box.rounding);
    painter->AddRect(origin, max, box.outline, box.rounding);
    painter->ChannelsMerge();
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(box.width, bottom - origin.y));
}

ImVec2 TextLayout::measure(ImFont* font) const {
    ImVec2 extent(0.0f, 0.0f);
    for (const TextRun& r : runs) {
        extent.x += font->CalcTextSizeA(r.size, FLT_MAX, 0.0f, r.text.c_str()).x;
        extent.y = std::max(extent.y, r.size);
    }
    return extent;
}

TextLayout sym(const char* prefix, const char* symbol, const char* subscript, const char* suffix, ImU32 colour,
               float size) {
    TextLayout layout;
    layout.colour = colour;
    auto run = [&](const char* text, float s, bool optional) {
        if (optional && (text == nullptr || *text == '\0')) return;
        layout.runs.push_back({text != nullptr ? text : "", s});
    };
    run(prefix, size, true);
    run(symbol, size, false);
    run(subscript, size * 0.78f, false);
    run(suffix, size, true);
    return layout;
}

void label(const TextLayout& layout) {
    ImFont* font = ImGui::GetIO().FontDefault != nullptr ? ImGui::GetIO().FontDefault : ImGui::GetIO().Fonts->Fonts[0];
    const ImVec2 extent = layout.measure(font);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float bottom = origin.y + extent.y;  // the shared bottom line
    float x = origin.x;
    for (const TextRun& r : layout.runs) {
        draw->AddText(font, r.size, ImVec2(x, bottom - r.size), layout.colour, r.text.c_str());
        x += font->CalcTextSizeA(r.size, FLT_MAX, 0.0f, r.text.c_str()).x;
    }
    ImGui::Dummy(extent);
}

namespace {

// ImGui's slider drawn with its value kept readable (see `slider`); a
// slider typed into is ImGui's text field.
bool draw_slider(const char* label, ImGuiDataType type, void* value, const void* min, const void* max,
                 const char* format, ImGuiSliderFlags flags) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiID id = window->GetID(label);
    // Typed into (Ctrl+click), the slider is a text field: ImGui draws it.
    if (ImGui::TempInputIsActive(id)) return ImGui::SliderScalar(label, type, value, min, max, format, flags);

    // ImGui draws the value centred over the grab, which hides a character
    // or two; its text is made invisible here and drawn below.
    ImDrawList* list = window->DrawList;
    const int first = list->VtxBuffer.Size;
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    const bool changed = ImGui::SliderScalar(label, type, value, min, max, format, flags);
    ImGui::PopStyleColor();
    if (ImGui::TempInputIsActive(id) || !ImGui::IsItemVisible()) return changed;

    const ImGuiStyle& s = ImGui::GetStyle();
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    ImRect frame(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (label_size.x > 0.0f) frame.Max.x -= s.ItemInnerSpacing.x + label_size.x;

    if (format == nullptr) format = ImGui::DataTypeGetInfo(type)->PrintFmt;
    char text[64];
    const char* end = text + ImGui::DataTypeFormatString(text, IM_ARRAYSIZE(text), type, value, format);
    const ImVec2 size = ImGui::CalcTextSize(text, end);
    // Centred in the frame, as ImGui places it, unless the grab is there:
    // then beside the grab, on the side of the frame's middle, so that the
    // grab pushes the value ahead of it and passes it at the middle.
    float x = frame.Min.x + (frame.GetWidth() - size.x) * 0.5f;
    const float gap = s.ItemInnerSpacing.x;
    if (const std::optional<ImRect> grab = grab_box(*list, first);
        grab && grab->Min.x < x + size.x + gap && grab->Max.x > x - gap) {
        x = grab->GetCenter().x < frame.GetCenter().x ? grab->Max.x + gap : grab->Min.x - gap - size.x;
        const float lo = frame.Min.x + s.FramePadding.x;
        x = std::clamp(x, lo, std::max(lo, frame.Max.x - s.FramePadding.x - size.x));
    }
    const float y = frame.Min.y + (frame.GetHeight() - size.y) * 0.5f;
    const ImVec4 clip(frame.Min.x, frame.Min.y, frame.Max.x, frame.Max.y);
    list->AddText(nullptr, 0.0f, ImVec2(std::max(x, frame.Min.x), std::max(y, frame.Min.y)),
                  ImGui::GetColorU32(ImGuiCol_Text), text, end, 0.0f, &clip);
    if (label_size.x > 0.0f)
        ImGui::RenderText(ImVec2(frame.Max.x + s.ItemInnerSpacing.x, frame.Min.y + s.FramePadding.y), label);
    return changed;
}

// What a slider did this frame: whether it changed the value, and
// whether that was a typed value (whose text was finished this frame).
struct SliderEdit {
    bool changed = false;
    bool typed = false;
};

SliderEdit slider_edit(const char* label, ImGuiDataType type, void* value, const void* min, const void* max,
                       const char* format, ImGuiSliderFlags flags) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return {};
    const ImGuiID id = window->GetID(label);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The frame in which the text field was last seen open, and the value
    // its text named then.
    const ImGuiID open_key = ImHashStr("typed.open", 0, id);
    const ImGuiID named_key = ImHashStr("typed.named", 0, id);
    const std::size_t size = ImGui::DataTypeGetInfo(type)->Size;
    const int frame = ImGui::GetFrameCount();

    // ImGui applies the text of a slider's field (Ctrl+click) to the value
    // it is given on every frame the text differs from it, so that each
    // key would reach the setting: "1e999" typed passes through 1 and 1e99
    // and "50" through 5. The field works on a copy here, and the value in
    // use is left alone until the field closes. ImGui's own clamp of typed
    // values would turn an infinite one into an end of the range; the
    // clamp is made below, on the finished value.
    const bool was_open = ImGui::TempInputIsActive(id);
    ImGuiDataTypeTempStorage copy{};
    std::memcpy(&copy, value, size);
    const bool moved =
        draw_slider(label, type, &copy, min, max, format, flags & ~ImGuiSliderFlags_AlwaysClamp);
    const bool open = ImGui::TempInputIsActive(id);
    if (open || was_open) {
        // The value the text names so far: the copy, which holds the value
        // in use where the text cannot be read as a number.
        void* named = nullptr;
        std::memcpy(&named, &copy, size);
        storage->SetVoidPtr(named_key, named);
        storage->SetInt(open_key, frame);
    }
    if (open) return {};
    if (!was_open && storage->GetInt(open_key, -1) != frame - 1) {
        // Dragged: taken as it moves.
        if (moved) std::memcpy(value, &copy, size);
        return {moved, false};
    }

    // The field closed in this frame (Enter, Escape, a click beside it) or
    // since the last one (another item took the pointer first): its text
    // is finished and taken once, unless it was cancelled with Escape or
    // names no finite number.
    storage->SetInt(open_key, -1);
    if (ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Escape))) return {};
    ImGuiDataTypeTempStorage finished{};
    void* named = storage->GetVoidPtr(named_key);
    std::memcpy(&finished, &named, size);
    if (type == ImGuiDataType_Double || type == ImGuiDataType_Float) {
        double v = 0.0;
        if (type == ImGuiDataType_Double) std::memcpy(&v, &finished, sizeof v);
        else {
            float f = 0.0f;
            std::memcpy(&f, &finished, sizeof f);
            v = f;
        }
        if (!std::isfinite(v)) return {};
    }
    if ((flags & ImGuiSliderFlags_AlwaysClamp) != 0) {
        const bool swapped = ImGui::DataTypeCompare(type, min, max) > 0;
        ImGui::DataTypeClamp(type, &finished, swapped ? max : min, swapped ? min : max);
    }
    if (std::memcmp(&finished, value, size) == 0) return {};
    std::memcpy(value, &finished, size);
    return {true, true};
}

}  // namespace

bool slider(const char* label, ImGuiDataType type, void* value, const void* min, const void* max, const char* format,
            ImGuiSliderFlags flags) {
    return slider_edit(label, type, value, min, max, format, flags).changed;
}

SliderResponse slider_exact(const char* label, double& value, double min, double max, const char* format,
                            ImGuiSliderFlags flags, double step, std::optional<TypedRange> typed) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID(label);
    const ImGuiID has_key = ImHashStr("exact", 0, id);
    const ImGuiID seen_key = ImHashStr("exact.seen", 0, id);
    const ImGuiID shown_key = ImHashStr("exact.shown", 0, id);

    const bool remembered = storage->GetBool(has_key, false) && same_bits(from_ptr(storage->GetVoidPtr(seen_key)), value);
    // The remembered value shown is worked on only while the slider is
    // held, so that a pointer held still writes nothing; a slider left
    // alone shows the bound value itself. A value typed into it (Ctrl+click)
    // reaches the bound value once, when its text is finished, whatever
    // the frames' timing: even on a frame after the bound value was changed
    // elsewhere (or a caller turned down a value typed before).
    const bool typing = ImGui::TempInputIsActive(id);
    const bool held = ImGui::GetActiveID() == id;
    double working = remembered && held && !typing ? from_ptr(storage->GetVoidPtr(shown_key)) : value;
    const double shown_before = working;

    const SliderEdit edit = slider_edit(label, ImGuiDataType_Double, &working, &min, &max, format, flags);
    // A typed value the setting cannot take is taken to the nearest it can:
    // the slider then shows the value in use. One that is no finite number
    // ("nan", "inf", "1e999") names no end to take, and the slider already
    // left the value in use.
    if (edit.typed && typed)
        working = std::clamp(working, std::min(typed->min, typed->max), std::max(typed->min, typed->max));
    SliderResponse response;
    response.active = ImGui::IsItemActive();
    response.hovered = ImGui::IsItemHovered();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Held down by the pointer, the slider takes the keyboard focus, so the
    // arrow keys then move the slider last clicked. ImGui also gives the
    // focus to a window's first item on its own; the slider takes the keys
    // only after a click, until another item takes the focus.
    const ImGuiID clicked_key = ImHashStr("exact.clicked", 0, id);
    if (response.active && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        ImGui::SetFocusID(id, window);
        storage->SetBool(clicked_key, true);
    }
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const bool focused = g.NavId == id && g.NavWindow == window;
    if (!focused) storage->SetBool(clicked_key, false);
    if (focused && storage->GetBool(clicked_key, false) && g.ActiveId == 0 && !ImGui::GetIO().WantTextInput) {
        const double by = step > 0.0 ? step : (max - min) / 100.0;
        const int keys = (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow)) ? 1 : 0) -
                         (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow)) ? 1 : 0);
        if (keys != 0) working = std::clamp(working + keys * by, std::min(min, max), std::max(min, max));
    }

    if ((remembered || edit.typed) && !same_bits(working, shown_before)) {
        value = working;
        response.changed = true;
    }
    storage->SetBool(has_key, true);
    storage->SetVoidPtr(seen_key, to_ptr(value));
    storage->SetVoidPtr(shown_key, to_ptr(working));
    return response;
}

}  // namespace ostrel::gui::style
