#pragma once
// The window's look and the small widgets every view shares. These use ImGui
// and belong to the window shell.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

namespace ostrel::gui::style {

struct Rgba {
    std::uint8_t r, g, b, a;
    ImU32 u32() const { return IM_COL32(r, g, b, a); }
    ImVec4 vec() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
    bool operator==(const Rgba&) const = default;
};

// The colours of one theme.
struct Palette {
    Rgba accent;
    Rgba weak_text;
    Rgba selection;  // the accent scaled by the theme's factor, alpha included
    Rgba panel;
    Rgba extreme;
    Rgba on_accent;  // text on an accent-filled button
    Rgba success;    // what is done; the same in both themes
    Rgba error;      // what failed; the same in both themes
};

const Palette& palette(bool dark);

// The selection fill: every channel of the accent times `factor`, as
// c × factor + 0.5 clamped to a byte and truncated.
Rgba selection_fill(Rgba accent, float factor);

// The two complete styles; `apply` edits both, `use` makes one current.
struct Themes {
    ImGuiStyle light;
    ImGuiStyle dark;
};

void apply(Themes& themes);
void use(const Themes& themes, bool dark);
// Whether the current style is the dark one.
bool is_dark();

// Adds the window's fonts to the atlas of the current context, in order:
// body (DejaVu Sans 14, the default), small (12) and strong (DejaVu Sans Bold
// 15, used by `primary`), each with Latin-1, Greek, General Punctuation and
// Arrows so that × ° — … ‹ › ← → “ ” draw. A missing bold face falls back to
// the regular one at 15 points, missing DejaVu to ImGui's own font.
void load_fonts();
// The strong font of the current context; null before `load_fonts`.
ImFont* strong_font();

// The accent-coloured main button of a panel, width × 34 points, its text
// in the strong font; disabled buttons keep their size and lose the accent.
bool primary(const char* text, float width, bool enabled = true);

// A box behind what `content` lays out: `width` points wide, its content
// starting `inset` points inside its top-left corner, its bottom `inset`
// points below the content or `min_height` points below its top, whichever
// is further down; filled and outlined with corners of `rounding` points (a
// colour of 0 draws nothing). With `fit_content` the content's widgets and
// wrapped text take the inside width. The cursor is left below the box.
struct Box {
    float width = 0.0f;
    float inset = 0.0f;
    float rounding = 0.0f;
    ImU32 fill = 0;
    ImU32 outline = 0;
    float min_height = 0.0f;
    bool fit_content = false;
};
void boxed(const Box& box, const std::function<void()>& content);

// Text made of runs of different sizes in one colour, all runs sharing one
// bottom line.
struct TextRun {
    std::string text;
    float size = 0.0f;
};
struct TextLayout {
    std::vector<TextRun> runs;
    ImU32 colour = 0;
    // Width and height in points with the given font.
    ImVec2 measure(ImFont* font) const;
};

// A symbol with a subscript, as up to four runs: prefix (left out when
// empty), symbol, subscript at 0.78 of the size, suffix (left out when empty).
TextLayout sym(const char* prefix, const char* symbol, const char* subscript, const char* suffix, ImU32 colour,
               float size);
// Shows a text layout as one label item in the proportional body font.
void label(const TextLayout& layout);

// Where a value typed into a slider or drag field goes when its field is
// left in a frame that does not draw the widget (another photograph, step
// or stage chosen, its section closed): called once, at the end of that
// frame, with the finished value taken into the widget's range, only when
// it differs from the value in use the field was last drawn with. It must
// address the setting the field was opened for (the photograph by its
// path, not the one selected now). Without one, such a value is dropped.
using Commit = std::function<void(double)>;

// A commit that writes the value into `target`, which must live on after
// the frame: a field of the application's state, not a copy on the stack.
template <class T>
Commit into(T& target) {
    return [&target](double v) { target = static_cast<T>(v); };
}

// ImGui's slider with its value kept readable: centred in the frame as
// ImGui shows it, or beside the grab where the grab would cover it.
// Dragged, it writes the value as it moves. A value typed into it
// (Ctrl+click) is edited on a copy of its own and written once, when its
// text is finished: left by Enter, Tab or a click anywhere; not at all when
// left with Escape or when its text names no finite number
// (`typed_text::value`). It is taken into [min, max] first, to whole
// numbers for the whole-number types. Left in a frame that does not draw
// the slider, the value goes to `commit`.
bool slider(const char* label, ImGuiDataType type, void* value, const void* min, const void* max, const char* format,
            ImGuiSliderFlags flags = 0, Commit commit = {});

// ImGui's drag field (a value dragged sideways), with a value typed into
// it (Ctrl+click or a double click) taken as `slider` takes one.
bool drag(const char* label, ImGuiDataType type, void* value, float speed, const void* min, const void* max,
          const char* format, ImGuiSliderFlags flags = 0, Commit commit = {});

struct SliderResponse {
    bool changed = false;  // the bound value was written this frame
    bool active = false;
    bool hovered = false;
};

// The values a slider takes typed in: a typed value beyond them is taken
// to the nearest of them, so that the value written is one its setting can
// use, and the slider shows what is used.
struct TypedRange {
    double min = 0.0;
    double max = 0.0;
};

// A slider that never changes the bound value unless the user moves it: a
// value outside the range is shown clamped but kept, and the pointer never
// writes on the first frame after an outside change. A value typed into it
// (Ctrl+click) is written once its text is finished, as `slider` writes
// it, whatever the frames' timing, taken into `typed` when one is given
// (else kept as typed), or given to `commit` when its field is left in a
// frame that does not draw the slider; a slider that is neither held nor
// typed into shows the bound value. Clicking the slider gives it the
// keyboard focus; the left and right arrow keys then move it by `step` (a
// hundredth of the range when `step` is 0).
SliderResponse slider_exact(const char* label, double& value, double min, double max, const char* format = "%.3f",
                            ImGuiSliderFlags flags = 0, double step = 0.0,
                            std::optional<TypedRange> typed = std::nullopt, Commit commit = {});

}  // namespace ostrel::gui::style
