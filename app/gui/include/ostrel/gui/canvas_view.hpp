#pragma once
// The image canvas as drawn by the window shell: claims the free space of
// the current layout, turns the mouse into zoom and pan, and tells the
// caller where to paint its image. Uses ImGui.

#include <array>
#include <optional>

#include <imgui.h>

#include "ostrel/gui/canvas.hpp"

namespace ostrel::gui::canvas {

// The input over the canvas area this frame, for the caller's own tools.
struct Response {
    bool hovered = false;
    bool active = false;            // a button went down on the area and is still held
    bool clicked = false;           // primary click released this frame
    bool secondary_clicked = false;
    bool double_clicked = false;
    std::array<bool, 3> down{};     // primary, secondary, middle held while the area is active
    std::array<bool, 3> pressed{};  // went down over the area this frame
    std::optional<ImVec2> pointer;  // pointer position, when known
    ImVec2 delta{0, 0};             // this frame's pointer movement
};

struct CanvasView {
    Response response;
    Rect image_rect;  // where the image is painted; may extend beyond `rect`
    Rect rect;        // the canvas area
};

inline ImVec2 im(Vec2 v) { return ImVec2(v.x, v.y); }

// `insets` are the top and bottom bands under the caller's overlays.
CanvasView view(const char* id, CanvasState& state, float image_w, float image_h, bool primary_pans,
                std::array<float, 2> insets = {0.0f, 0.0f});

// A checkerboard that shows transparency, clipped to the painter's clip rectangle.
void checkerboard(ImDrawList* painter, Rect rect, bool dark);

}  // namespace ostrel::gui::canvas
