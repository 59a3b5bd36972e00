#pragma once
// The keys and characters the window reports between two frames, handed to
// ImGui a frame at a time so that none is lost.
//
// ImGui 1.86 reads each key as its state at the start of a frame: a key
// pressed and let go between two frames (a short tap on a busy machine) would
// never be seen down. The characters typed are queued by ImGui itself, and
// it takes all of a frame's characters before its keys. So a frame takes the
// events in order only up to the first that must wait for the next frame: a
// key that changed already in this frame (its release after its press), or
// a character after a key pressed in this frame (it would be typed before
// that key). Every press is seen in one frame, in the order of the typing.

#include <deque>

#include <imgui.h>

namespace ostrel::gui {

class InputQueue {
public:
    // A key, by its window-system (GLFW) code, pressed or let go. Repeats
    // are not events: ImGui repeats a key held down itself.
    void key(int code, bool down);
    // A character typed.
    void character(unsigned int c);

    // Hands `io` the events of one frame (the key states, the modifiers
    // made from them, the characters) and keeps the others. True when
    // events are left for the frames after it.
    bool feed(ImGuiIO& io);

    bool empty() const { return events_.empty(); }

private:
    struct Event {
        bool is_key = false;
        int code = 0;        // a key
        bool down = false;   // a key
        unsigned int c = 0;  // a character
    };
    std::deque<Event> events_;
};

}  // namespace ostrel::gui
