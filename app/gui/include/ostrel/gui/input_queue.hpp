#pragma once
// The keys, characters and pointer buttons the window reports between two
// frames, handed to ImGui a frame at a time so that none is lost.
//
// ImGui 1.86 reads each key as its state at the start of a frame: a key
// pressed and let go between two frames (a short tap on a busy machine) would
// never be seen down. The characters typed are queued by ImGui itself, and
// it takes all of a frame's characters before its keys. So a frame takes the
// events in order only up to the first that must wait for the next frame: a
// key that changed already in this frame (its release after its press), or
// a character after a key pressed in this frame (it would be typed before
// that key). Every press is seen in one frame, in the order of the typing.
//
// ImGui 1.86 reads the pointer buttons, too, once a frame, at the pointer's
// place at that moment: two clicks between two frames would make one, at
// the second place. So a press or release of a pointer button is queued
// with the place where it was made and handed to a frame of its own, which
// sees the pointer there; a release made elsewhere than the press is
// preceded by a frame that sees the pointer held at the release's place, so
// a drag is not lost either. The frames after the last one see the pointer
// where it is.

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
    // A pointer button (0 the primary) pressed or let go at (x, y), in the
    // window's points.
    void button(int b, bool down, float x, float y);

    // Hands `io` the events of one frame (the key states, the modifiers
    // made from them, the characters, or one change of a pointer button
    // with the pointer's place) and keeps the others. The buttons are held
    // as the queue has handed them, whatever `io` held before. True when
    // events are left for the frames after it.
    bool feed(ImGuiIO& io);
    // Whether the last `feed` handed a press or release of a pointer
    // button, or moved the pointer on to where a button was let go.
    bool pointer_event() const { return pointer_event_; }
    // Whether the last `feed` handed any event.
    bool took_events() const { return took_events_; }
    // The pointer buttons as the queue has handed them, for a frame that
    // takes no event (drawn again before it is shown).
    void hold(ImGuiIO& io) const;

    bool empty() const { return events_.empty(); }

private:
    enum class Kind { Key, Character, Button };
    struct Event {
        Kind kind = Kind::Key;
        int code = 0;        // a key, or a button
        bool down = false;   // a key or a button
        unsigned int c = 0;  // a character
        float x = 0.0f;      // the pointer, for a button
        float y = 0.0f;
    };
    static constexpr int kButtons = 5;
    std::deque<Event> events_;
    bool held_[kButtons] = {};
    // Where the last button event queued was made.
    bool placed_ = false;
    float last_x_ = 0.0f, last_y_ = 0.0f;
    bool pointer_event_ = false;
    bool took_events_ = false;
};

}  // namespace ostrel::gui
