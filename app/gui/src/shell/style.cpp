#include "ostrel/gui/style.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "ostrel/gui/typed_text.hpp"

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

// ImGui's slider drawn with its value kept readable (see `slider`).
bool draw_slider(const char* label, ImGuiDataType type, void* value, const void* min, const void* max,
                 const char* format, ImGuiSliderFlags flags) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiID id = window->GetID(label);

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

// ---- Fields typed into ------------------------------------------------------
//
// A slider or a drag field becomes a text field when it is Ctrl+clicked (a
// drag field also by a double click, either when Tab comes to it). ImGui
// would apply the text to the value it is given at every key, so that
// "1e999" typed passed through 1 and 1e99, and keeps the text under the
// widget's id alone, so that a text left open was written into whatever
// widget of that id was drawn next (another photograph's slider). Here the
// text is kept apart, with the value it was opened for, from the frame the
// field opens until it is left, and is taken once then, by
// `typed_text::value`: left by Enter, Tab or a click anywhere in a frame
// that draws it, it is returned to the caller as the widget's change; left
// in a frame that does not draw it (another photograph, step or stage
// chosen), it goes to the field's commit at the end of that frame. Escape,
// or a text that names no finite number, leaves the value in use.

// The range of `type` as doubles: its whole numbers, or its finite values.
std::pair<double, double> type_range(ImGuiDataType type) {
    switch (type) {
        case ImGuiDataType_S8: return {-128.0, 127.0};
        case ImGuiDataType_U8: return {0.0, 255.0};
        case ImGuiDataType_S16: return {-32768.0, 32767.0};
        case ImGuiDataType_U16: return {0.0, 65535.0};
        case ImGuiDataType_S32: return {-2147483648.0, 2147483647.0};
        case ImGuiDataType_U32: return {0.0, 4294967295.0};
        // The largest doubles that the 64-bit types hold.
        case ImGuiDataType_S64: return {-9223372036854775808.0, 9223372036854774784.0};
        case ImGuiDataType_U64: return {0.0, 18446744073709549568.0};
        case ImGuiDataType_Float: return {-FLT_MAX, FLT_MAX};
        default: return {-DBL_MAX, DBL_MAX};
    }
}

double to_double(ImGuiDataType type, const void* p) {
    switch (type) {
        case ImGuiDataType_S8: return *static_cast<const ImS8*>(p);
        case ImGuiDataType_U8: return *static_cast<const ImU8*>(p);
        case ImGuiDataType_S16: return *static_cast<const ImS16*>(p);
        case ImGuiDataType_U16: return *static_cast<const ImU16*>(p);
        case ImGuiDataType_S32: return *static_cast<const ImS32*>(p);
        case ImGuiDataType_U32: return *static_cast<const ImU32*>(p);
        case ImGuiDataType_S64: return static_cast<double>(*static_cast<const ImS64*>(p));
        case ImGuiDataType_U64: return static_cast<double>(*static_cast<const ImU64*>(p));
        case ImGuiDataType_Float: return *static_cast<const float*>(p);
        default: return *static_cast<const double*>(p);
    }
}

// `v` lies in `type_range(type)` and is whole for the whole-number types.
void from_double(ImGuiDataType type, double v, void* p) {
    switch (type) {
        case ImGuiDataType_S8: *static_cast<ImS8*>(p) = static_cast<ImS8>(v); break;
        case ImGuiDataType_U8: *static_cast<ImU8*>(p) = static_cast<ImU8>(v); break;
        case ImGuiDataType_S16: *static_cast<ImS16*>(p) = static_cast<ImS16>(v); break;
        case ImGuiDataType_U16: *static_cast<ImU16*>(p) = static_cast<ImU16>(v); break;
        case ImGuiDataType_S32: *static_cast<ImS32*>(p) = static_cast<ImS32>(v); break;
        case ImGuiDataType_U32: *static_cast<ImU32*>(p) = static_cast<ImU32>(v); break;
        case ImGuiDataType_S64: *static_cast<ImS64*>(p) = static_cast<ImS64>(v); break;
        case ImGuiDataType_U64: *static_cast<ImU64*>(p) = static_cast<ImU64>(v); break;
        case ImGuiDataType_Float: *static_cast<float*>(p) = static_cast<float>(v); break;
        default: *static_cast<double*>(p) = v; break;
    }
}

// What a field of `type` takes a finished text as: whole numbers for the
// whole-number types, within the type and within `range` when one is given.
typed_text::Rules rules_for(ImGuiDataType type, std::optional<TypedRange> range) {
    const auto [lo, hi] = type_range(type);
    typed_text::Rules rules{.whole = type != ImGuiDataType_Float && type != ImGuiDataType_Double, .lo = lo, .hi = hi};
    if (range) {
        rules.lo = std::max(rules.lo, std::min(range->min, range->max));
        rules.hi = std::min(rules.hi, std::max(range->min, range->max));
    }
    return rules;
}

// A text field open for a widget, kept under the widget's id.
struct OpenField {
    int seen = -1;                          // the last frame that drew it open
    std::string opened;                     // its text when it opened
    std::string text;                       // its text in the frame `seen`
    typed_text::Rules rules;                // what its finished text is taken as
    ImGuiDataType type = ImGuiDataType_Double;
    double in_use = 0.0;                    // the value in use in the frame `seen`
    Commit commit;                          // where a value finished unseen goes
};

// The value a finished field names, when it is one to write: none for a
// text left as it opened (whose digits may leave part of the value out), one
// that names no finite number, or the value in use itself.
std::optional<double> finished_value(const OpenField& field, double in_use) {
    if (field.text == field.opened) return std::nullopt;
    const std::optional<double> v = typed_text::value(field.text, field.rules);
    if (!v) return std::nullopt;
    ImGuiDataTypeTempStorage a{}, b{};
    from_double(field.type, *v, &a);
    from_double(field.type, in_use, &b);
    if (std::memcmp(&a, &b, ImGui::DataTypeGetInfo(field.type)->Size) == 0) return std::nullopt;
    return v;
}

struct Fields {
    std::map<ImGuiID, OpenField> open;
};

// At the end of every frame: each field that this frame did not draw was
// left, its widget gone from the screen, and its finished value goes to
// its commit.
void finish_unseen(ImGuiContext* context, ImGuiContextHook* hook) {
    std::map<ImGuiID, OpenField>& open = static_cast<Fields*>(hook->UserData)->open;
    std::vector<OpenField> left;
    for (auto it = open.begin(); it != open.end();) {
        if (it->second.seen == context->FrameCount) {
            ++it;
            continue;
        }
        // ImGui would keep the field open if the widget came back in the
        // next frame; it was left.
        if (context->ActiveId == it->first) ImGui::ClearActiveID();
        left.push_back(std::move(it->second));
        it = open.erase(it);
    }
    for (const OpenField& field : left)
        if (field.commit)
            if (const std::optional<double> v = finished_value(field, field.in_use)) field.commit(*v);
}

// The context ends: its fields go unfinished, as what they were typed for
// may be gone already.
void forget_fields(ImGuiContext*, ImGuiContextHook* hook) { delete static_cast<Fields*>(hook->UserData); }

// The open fields of the current context, kept with the hook that finishes
// them at the end of each frame.
Fields& fields() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    for (const ImGuiContextHook& hook : context->Hooks)
        if (hook.Callback == finish_unseen) return *static_cast<Fields*>(hook.UserData);
    auto* fields = new Fields;
    ImGuiContextHook hook;
    hook.UserData = fields;
    hook.Type = ImGuiContextHookType_EndFramePre;
    hook.Callback = finish_unseen;
    ImGui::AddContextHook(context, &hook);
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget_fields;
    ImGui::AddContextHook(context, &hook);
    return *fields;
}

// The text of the field `id` as ImGui holds it.
std::string field_text(ImGuiID id) {
    const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    if (state.ID != id) return {};
    if (state.TextAIsValid && state.TextA.Data != nullptr) return state.TextA.Data;
    return state.InitialTextA.Data != nullptr ? state.InitialTextA.Data : "";
}

// The open field of the widget `label` drawn in the widget's place as ImGui
// draws it, its text edited in `text`. Every character of a number is
// taken, an exponent too (ImGui's field of a whole-number type would drop
// the "e" of "1e999" and take 1999).
void draw_open_field(const char* label, ImGuiID id, std::string& text) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiStyle& s = ImGui::GetStyle();
    const float w = ImGui::CalcItemWidth();
    const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 at = window->DC.CursorPos;
    const ImRect frame(at, ImVec2(at.x + w, at.y + label_size.y + s.FramePadding.y * 2.0f));
    const ImRect total(frame.Min,
                       ImVec2(frame.Max.x + (label_size.x > 0.0f ? s.ItemInnerSpacing.x + label_size.x : 0.0f),
                              frame.Max.y));
    ImGui::ItemSize(total, s.FramePadding.y);
    if (!ImGui::ItemAdd(total, id, &frame, ImGuiItemFlags_Inputable)) return;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    ImGui::TempInputText(frame, id, label, buffer, IM_ARRAYSIZE(buffer),
                         static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_AutoSelectAll) |
                             ImGuiInputTextFlags_NoMarkEdited | ImGuiInputTextFlags_CharsScientific);
    text = buffer;
}

// A slider or a drag field, and what it takes typed text as.
struct Widget {
    const char* label = nullptr;
    ImGuiDataType type = ImGuiDataType_Double;
    const void* min = nullptr;
    const void* max = nullptr;
    const char* format = nullptr;
    ImGuiSliderFlags flags = 0;
    std::optional<float> drag_speed;  // a drag field; else a slider
    std::optional<TypedRange> typed;  // the range typed values are taken into
    const Commit* commit = nullptr;
};

// What a slider did this frame: whether it changed the value, and
// whether that was a typed value (whose text was finished this frame).
struct SliderEdit {
    bool changed = false;
    bool typed = false;
};

SliderEdit typed_edit(const Widget& w, void* value) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return {};
    const ImGuiID id = window->GetID(w.label);
    std::map<ImGuiID, OpenField>& open = fields().open;
    const std::size_t size = ImGui::DataTypeGetInfo(w.type)->Size;
    const auto keep = [&](OpenField& field) {
        field.seen = ImGui::GetFrameCount();
        field.rules = rules_for(w.type, w.typed);
        field.type = w.type;
        field.in_use = to_double(w.type, value);
        field.commit = w.commit != nullptr ? *w.commit : Commit{};
        // Tab leaves the field (below) rather than moving ImGui's focus,
        // which could open the same field again with its text.
        ImGui::GetCurrentContext()->ActiveIdUsingKeyInputMask |= ImU64{1} << ImGuiKey_Tab;
    };
    const auto finish = [&](const OpenField& field) -> SliderEdit {
        const std::optional<double> v = finished_value(field, to_double(w.type, value));
        if (!v) return {};
        from_double(w.type, *v, value);
        return {true, true};
    };
    const bool escape = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Escape));

    if (ImGui::TempInputIsActive(id)) {
        auto it = open.find(id);
        if (it == open.end()) {
            it = open.emplace(id, OpenField{}).first;
            it->second.opened = it->second.text = field_text(id);
        }
        const bool tab = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab));
        draw_open_field(w.label, id, it->second.text);
        if (ImGui::TempInputIsActive(id) && tab) ImGui::ClearActiveID();
        if (ImGui::TempInputIsActive(id)) {
            keep(it->second);
            return {};
        }
        // Left in this frame: Enter, Tab, Escape or a click beside it.
        const OpenField field = std::move(it->second);
        open.erase(it);
        return escape ? SliderEdit{} : finish(field);
    }

    // Left since the frame that last drew it: another item took the press
    // first.
    SliderEdit edit;
    if (const auto it = open.find(id); it != open.end()) {
        const OpenField field = std::move(it->second);
        open.erase(it);
        if (!escape) edit = finish(field);
    }

    // The widget itself, on a copy: a drag is taken as it moves, a field
    // that opens here is kept from now on.
    ImGuiDataTypeTempStorage copy{};
    std::memcpy(&copy, value, size);
    const ImGuiSliderFlags flags = w.flags & ~ImGuiSliderFlags_AlwaysClamp;
    const bool moved = w.drag_speed ? ImGui::DragScalar(w.label, w.type, &copy, *w.drag_speed, w.min, w.max,
                                                        w.format, w.flags)
                                    : draw_slider(w.label, w.type, &copy, w.min, w.max, w.format, flags);
    if (ImGui::TempInputIsActive(id)) {
        OpenField& field = open[id];
        field.opened = field.text = field_text(id);
        keep(field);
        return edit;
    }
    if (moved && !edit.typed) {
        std::memcpy(value, &copy, size);
        return {true, false};
    }
    return edit;
}

// The range of a plain slider or drag field: a typed value is taken into it.
TypedRange range_of(ImGuiDataType type, const void* min, const void* max) {
    return {to_double(type, min), to_double(type, max)};
}

}  // namespace

bool slider(const char* label, ImGuiDataType type, void* value, const void* min, const void* max, const char* format,
            ImGuiSliderFlags flags, Commit commit) {
    const Widget w{.label = label, .type = type, .min = min, .max = max, .format = format, .flags = flags,
                   .drag_speed = std::nullopt, .typed = range_of(type, min, max), .commit = &commit};
    return typed_edit(w, value).changed;
}

bool drag(const char* label, ImGuiDataType type, void* value, float speed, const void* min, const void* max,
          const char* format, ImGuiSliderFlags flags, Commit commit) {
    const Widget w{.label = label, .type = type, .min = min, .max = max, .format = format, .flags = flags,
                   .drag_speed = speed, .typed = range_of(type, min, max), .commit = &commit};
    return typed_edit(w, value).changed;
}

SliderResponse slider_exact(const char* label, double& value, double min, double max, const char* format,
                            ImGuiSliderFlags flags, double step, std::optional<TypedRange> typed, Commit commit) {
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

    // A typed value the setting cannot take is taken to the nearest it can
    // (`typed`): the slider then shows the value in use. One that is no
    // finite number ("nan", "inf", "1e999") names no end to take, and the
    // slider leaves the value in use.
    const Widget w{.label = label, .type = ImGuiDataType_Double, .min = &min, .max = &max, .format = format,
                   .flags = flags, .drag_speed = std::nullopt, .typed = typed, .commit = &commit};
    const SliderEdit edit = typed_edit(w, &working);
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
