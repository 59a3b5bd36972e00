#pragma once
// Whole frames of the window drawn into a headless ImGui context, with the
// pointer where a test puts it.

#include <imgui.h>

#include "app_harness.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui::testing {

// One frame of the application with the mouse at `mouse`, the primary
// button as given.
inline void draw_window_frame(AppHarness& h, ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    FrameInput in;
    in.pointer_held = down;
    h.app->begin_frame(in);
    ImGui::NewFrame();
    draw_frame(*h.app, false);
    ImGui::Render();
    h.app->end_frame(in);
}

// A press and release at one place, the pointer resting there first.
inline void click_window(AppHarness& h, ImVec2 at) {
    draw_window_frame(h, at, false);
    draw_window_frame(h, at, true);
    draw_window_frame(h, at, false);
}

}  // namespace ostrel::gui::testing
