#pragma once
// Small drawing helpers shared by the Unroll stage's files in the shell.

#include <imgui.h>

#include <string>

#include "ostrel/gui/app.hpp"
#include "ostrel/gui/style.hpp"

namespace ostrel::gui::unroll {

inline ImU32 accent(bool dark) { return style::palette(dark).accent.u32(); }
inline ImU32 note_grey(bool dark) { return style::palette(dark).weak_text.u32(); }
inline ImU32 error_red(bool dark) { return style::palette(dark).error.u32(); }

// The font for small text: the atlas's second font when the window's fonts
// are loaded, else the current one.
ImFont* small_font();

// A label; the hover text is attached only when it is not empty.
void label(const char* text, const char* hover = "");
// A label in small text in the note grey.
void small_note(const char* text, bool dark);
// The hover text of the last item.
void hover(const char* text);
// A label in the strong font.
void bold(const char* text);
// A small spinner of the text's height.
void spinner();
// Text drawn by the painter at `pos` with an anchor fraction (0 left/top,
// 0.5 centre, 1 right/bottom), in the body font at `size`.
void text_at(ImDrawList* painter, ImVec2 pos, ImVec2 anchor, float size, ImU32 colour, const std::string& text);

// The stage's three parts, each drawn inside its panel.
void inspector(OstrelApp& app, bool dark, bool& copy_request);
void strip(OstrelApp& app, bool dark);
void result_canvas(OstrelApp& app, bool dark);
void region_strip(OstrelApp& app, bool dark);
void animation_panel(OstrelApp& app, bool dark);

}  // namespace ostrel::gui::unroll
