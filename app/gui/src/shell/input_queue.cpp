#include "ostrel/gui/input_queue.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ostrel::gui {

void InputQueue::key(int code, bool down) { events_.push_back(Event{.kind = Kind::Key, .code = code, .down = down}); }

void InputQueue::character(unsigned int c) { events_.push_back(Event{.kind = Kind::Character, .c = c}); }

void InputQueue::button(int b, bool down, float x, float y) {
    if (b < 0 || b >= kButtons) return;
    // Let go elsewhere than the last press: the pointer is first seen held
    // there (a move, the buttons as they were).
    if (!down && placed_ && (x != last_x_ || y != last_y_))
        events_.push_back(Event{.kind = Kind::Button, .code = -1, .down = false, .x = x, .y = y});
    events_.push_back(Event{.kind = Kind::Button, .code = b, .down = down, .x = x, .y = y});
    placed_ = true;
    last_x_ = x;
    last_y_ = y;
}

void InputQueue::hold(ImGuiIO& io) const {
    for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = held_[b];
}

bool InputQueue::feed(ImGuiIO& io) {
    constexpr int kKeys = IM_ARRAYSIZE(io.KeysDown);
    std::vector<int> changed;
    bool pressed = false;
    std::size_t taken = 0;
    pointer_event_ = false;
    for (const Event& e : events_) {
        if (e.kind == Kind::Button) {
            // Alone in its frame, which sees the pointer where it was made.
            if (taken > 0) break;
            if (e.code >= 0) held_[e.code] = e.down;
            io.MousePos = ImVec2(e.x, e.y);
            pointer_event_ = true;
            ++taken;
            break;
        }
        if (e.kind == Kind::Key) {
            if (std::find(changed.begin(), changed.end(), e.code) != changed.end()) break;
            changed.push_back(e.code);
            if (e.code >= 0 && e.code < kKeys) io.KeysDown[e.code] = e.down;
            pressed = pressed || e.down;
        } else {
            if (pressed) break;
            io.AddInputCharacter(e.c);
        }
        ++taken;
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(taken));
    took_events_ = taken > 0;
    hold(io);
    // The modifiers as the keys hold them, as ImGui's GLFW back end makes
    // them: the window system's own flags lag a modifier's own event.
    const auto down = [&](int a, int b) { return io.KeysDown[a] || io.KeysDown[b]; };
    io.KeyCtrl = down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
    io.KeyShift = down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
    io.KeyAlt = down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
    io.KeySuper = down(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
    return !events_.empty();
}

}  // namespace ostrel::gui
