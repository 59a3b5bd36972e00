#pragma once
// Whole frames of the window drawn into a headless ImGui context, with the
// pointer where a test puts it.

#include <imgui.h>

#include "app_harness.hpp"
#include "ostrel/gui/input_queue.hpp"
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

// Frames drawn as the window draws them, however slowly they come: the
// presses and releases queued with their places and handed to the frames
// one at a time, the work that finished taken in frames without one, and
// each frame drawn again while the next one would lay it out otherwise,
// before it counts as shown.
class QueuedFrames {
public:
    explicit QueuedFrames(AppHarness& h) : h_(h) {}

    // A click at `at`, made while the frame shown stays on the screen.
    void click(ImVec2 at) {
        queue.button(0, true, at.x, at.y);
        queue.button(0, false, at.x, at.y);
    }
    void press(ImVec2 at) { queue.button(0, true, at.x, at.y); }

    // One frame shown, with the pointer at `pointer` where no event of the
    // queue places it. The number of times it was drawn.
    int frame(ImVec2 pointer = ImVec2(-100.0f, -100.0f)) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer;
        queue.feed(io);
        FrameInput in;
        in.pointer_event = queue.pointer_event();
        bool settled = draw(in) && !queue.took_events();
        const ImVec2 drawn = io.MousePos;
        int draws = 1;
        for (; !settled && draws < 7; ++draws) {
            io.MousePos = drawn;
            queue.hold(io);
            FrameInput again;
            again.pointer_event = in.pointer_event;
            settled = draw(again);
        }
        return draws;
    }

    // Frames until the queue is empty, and one more.
    void until_taken(ImVec2 pointer = ImVec2(-100.0f, -100.0f)) {
        for (int i = 0; i < 20 && !queue.empty(); ++i) frame(pointer);
        frame(pointer);
    }

    InputQueue queue;

private:
    bool draw(FrameInput in) {
        ImGuiIO& io = ImGui::GetIO();
        for (int b = 0; b < 5; ++b) in.pointer_held = in.pointer_held || io.MouseDown[b];
        ImGui::NewFrame();
        h_.app->begin_frame(in);
        const bool settled = draw_frame(*h_.app, false);
        ImGui::Render();
        h_.app->end_frame(in);
        return settled;
    }

    AppHarness& h_;
};

}  // namespace ostrel::gui::testing
