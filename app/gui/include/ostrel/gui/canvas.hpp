#pragma once
// The zoomable, pannable image canvas every stage shows its images on: the
// persistent view of one canvas and the arithmetic of one frame, apart from
// the toolkit (the shell's `canvas::view` feeds it the frame's input).

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace ostrel::gui {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

// An axis-aligned rectangle in screen points, `min` its top-left corner.
struct Rect {
    Vec2 min;
    Vec2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    Vec2 center() const { return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f}; }
    bool operator==(const Rect&) const = default;
};

// The persistent view of one canvas. A new one starts fitted.
struct CanvasState {
    float zoom = 1.0f;                 // screen points per image pixel
    std::array<float, 2> pan{0, 0};    // image centre minus usable centre, in points
    bool fit = true;                   // refit every frame while set
    bool operator==(const CanvasState&) const = default;
};

namespace canvas {

inline constexpr float kMinZoom = 0.02f;
inline constexpr float kMaxZoom = 40.0f;
inline constexpr float kFitMargin = 24.0f;  // 12 points on each side
// The window system reports wheel notches; the canvas works in points.
inline constexpr float kPointsPerNotch = 50.0f;
inline constexpr float kCheckerCell = 12.0f;
inline constexpr std::size_t kMaxCheckerCells = 40000;

// One frame's input over the canvas area.
struct Input {
    bool double_clicked = false;     // with the primary button
    bool hovered = false;
    std::optional<Vec2> pointer;     // pointer position, when known
    float scroll = 0.0f;             // vertical scroll in points, away from the user positive
    bool pan_drag = false;           // a drag that pans (secondary, middle, or an allowed primary)
    Vec2 drag_delta;                 // this frame's pointer movement
};

// Applies double-click fit, fit, wheel zoom and drag pan to `state` for an
// image of `image_w` × `image_h` pixels (0 counts as 1) in `rect`, with the
// top and bottom `insets` left out; returns where the image is painted.
Rect update(CanvasState& state, Rect rect, float image_w, float image_h, std::array<float, 2> insets,
            const Input& input);

// The area below the top inset and above the bottom inset (at least 1 point high).
Rect usable(Rect rect, std::array<float, 2> insets);

// The checkerboard of `rect` clipped to `clip`: nothing when the clipped area
// is empty; the base fill alone (no cells) when it spans more than 40 000
// cells; else the cells of even row + column, each clipped.
struct Checkerboard {
    bool draw = false;
    Rect area;               // the clipped area, filled with the base colour
    std::vector<Rect> cells; // filled with the second colour
};
Checkerboard checkerboard_cells(Rect rect, Rect clip);

}  // namespace canvas

}  // namespace ostrel::gui
