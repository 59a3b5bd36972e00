#include "ostrel/gui/input_queue.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ostrel::gui {

void InputQueue::key(int code, bool down) {
    events_.push_back(Event{.is_key = true, .code = code, .down = down, .c = 0});
}

void InputQueue::character(unsigned int c) {
    events_.push_back(Event{.is_key = false, .code = 0, .down = false, .c = c});
}

bool InputQueue::feed(ImGuiIO& io) {
    constexpr int kKeys = IM_ARRAYSIZE(io.KeysDown);
    std::vector<int> changed;
    bool pressed = false;
    std::size_t taken = 0;
    for (const Event& e : events_) {
        if (e.is_key) {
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
