#pragma once
// The 3D model view as drawn by the window shell: the point preview with
// its mouse handling, and the tool box of the Prepare side panel. Uses ImGui.

#include "ostrel/gui/app.hpp"

namespace ostrel::gui::model_view {

// The preview filling the available area.
void view(OstrelApp& app, bool dark);
// The tool box: look along an axis, quarter turns, set the axis, create the
// inputs.
void tools(OstrelApp& app, bool dark);

}  // namespace ostrel::gui::model_view
