#pragma once
// The multi-view workflow's drawing, shared by its shell sources: the side
// panel's step controls and the canvas, called by `multiview::ui`.

#include "ostrel/gui/photo_workflow.hpp"

namespace ostrel::gui::multiview {

// The controls of a step, between the photo list and the navigation
// buttons of the side panel.
void vessel_controls(PhotoWorkflow& workflow, bool dark);
void proxy_controls(PhotoWorkflow& workflow, bool dark);
void handles_controls(PhotoWorkflow& workflow, bool dark);
void unroll_controls(PhotoWorkflow& workflow, bool dark);
void stitch_controls(PhotoWorkflow& workflow, bool dark);
// The Stitch step's way on below its controls: "Use result" once there is a
// result, and what it does.
void stitch_way_on(PhotoWorkflow& workflow, bool dark);

// The central area: what belongs to the current step.
void canvas_ui(PhotoWorkflow& workflow, bool dark);

}  // namespace ostrel::gui::multiview
