#pragma once
// The views of the window, drawn by the shell with ImGui each frame between
// `OstrelApp::begin_frame` and `OstrelApp::end_frame`.

#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

inline constexpr float kTopBarHeight = 44.0f;

// One frame: the top bar, the current stage's view below it, the dialogs
// and the notices. False when the next frame would lay it out otherwise
// (a step entered, a list measured anew): the window then draws it again
// before showing it.
bool draw_frame(OstrelApp& app, bool dark);

// The stage views; each fills the window below the top bar.
namespace source {
void ui(OstrelApp& app, bool dark);
}
namespace prepare {
void ui(OstrelApp& app, bool dark);
}
// The Prepare stage while several photographs are worked on and their
// stitched result is not accepted.
namespace multiview {
// False when the next frame would lay the body out otherwise.
bool ui(PhotoWorkflow& workflow, bool dark);
}
namespace unroll {
void ui(OstrelApp& app, bool dark);
}

// Window flags and placement shared by the panels of the views: a fixed,
// undecorated panel at `pos` of `size`.
void begin_panel(const char* name, float x, float y, float width, float height, bool dark);
void end_panel();

}  // namespace ostrel::gui
