/*
 * Works out where an image lies on screen and which checkerboard cells fill a clipped rectangle.
 * One function turns a round of input into a new zoom and pan, kept in CanvasState between calls,
 * and returns the image's rectangle about the centre of the usable area. The checkerboard part
 * keeps no state and bounds its own work by a cell limit.
 */
#include "ostrel/gui/canvas.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::gui::canvas {

// The first inset comes off the top, the second off the bottom. The height stays at least 1 even
// when the insets exceed the rectangle.
Rect usable(Rect rect, std::array<float, 2> insets) {
    Rect u = rect;
    u.min.y = rect.min.y + insets[0];
    u.max.y = std::max(rect.max.y - insets[1], u.min.y + 1.0f);
    return u;
}

Rect update(CanvasState& state, Rect rect, float image_w, float image_h, std::array<float, 2> insets,
            const Input& input) {
    const float w = image_w == 0.0f ? 1.0f : image_w;
    const float h = image_h == 0.0f ? 1.0f : image_h;
    const Rect area = usable(rect, insets);
    const Vec2 centre = area.center();

    if (input.double_clicked) state.fit = true;
    // Comes before the scroll step, so zooming out of fit starts from the fitted zoom. The 0.01
    // floor covers an area smaller than kFitMargin, where the quotient turns negative.
    if (state.fit) {
        state.zoom = std::max(std::min((area.width() - kFitMargin) / w, (area.height() - kFitMargin) / h), 0.01f);
        state.pan = {0.0f, 0.0f};
    }
    if (input.hovered && input.pointer && input.scroll != 0.0f) {
        state.fit = false;
        const float old_zoom = state.zoom;
        const float new_zoom = std::clamp(old_zoom * std::exp(0.0025f * input.scroll), kMinZoom, kMaxZoom);
        // Keeps the image point under the pointer in place. With the pointer 100 right of the
        // image centre and zoom going from 1 to 2, pan moves by -100, so the centre ends 200 to
        // the left, twice as far.
        const float dx = input.pointer->x - (centre.x + state.pan[0]);
        const float dy = input.pointer->y - (centre.y + state.pan[1]);
        state.pan[0] += dx * (1.0f - new_zoom / old_zoom);
        state.pan[1] += dy * (1.0f - new_zoom / old_zoom);
        state.zoom = new_zoom;
    }
    if (input.pan_drag) {
        state.fit = false;
        state.pan[0] += input.drag_delta.x;
        state.pan[1] += input.drag_delta.y;
    }
    const Vec2 c{centre.x + state.pan[0], centre.y + state.pan[1]};
    const float half_w = w * state.zoom / 2.0f;
    const float half_h = h * state.zoom / 2.0f;
    return Rect{{c.x - half_w, c.y - half_h}, {c.x + half_w, c.y + half_h}};
}

Checkerboard checkerboard_cells(Rect rect, Rect clip) {
    Checkerboard out;
    const Rect area{{std::max(rect.min.x, clip.min.x), std::max(rect.min.y, clip.min.y)},
                    {std::min(rect.max.x, clip.max.x), std::min(rect.max.y, clip.max.y)}};
    if (!(area.width() > 0.0f) || !(area.height() > 0.0f)) return out;
    // From here on the area is to be filled even when the cell list stays empty.
    out.draw = true;
    out.area = area;
    const double r0 = std::floor((area.min.y - rect.min.y) / kCheckerCell);
    const double r1 = std::ceil((area.max.y - rect.min.y) / kCheckerCell);
    const double c0 = std::floor((area.min.x - rect.min.x) / kCheckerCell);
    const double c1 = std::ceil((area.max.x - rect.min.x) / kCheckerCell);
    const double count = std::max(0.0, r1 - r0) * std::max(0.0, c1 - c0);
    if (!(count <= static_cast<double>(kMaxCheckerCells))) return out;
    // Cell indices beyond float's exact integers cannot place cells to the
    // point (and would not fit the loop's integers): base fill only.
    constexpr double kExactLimit = 16777216.0;  // 2^24
    if (!(r1 <= kExactLimit && c1 <= kExactLimit)) return out;
    for (auto i = static_cast<long long>(r0); i < static_cast<long long>(r1); ++i) {
        for (auto j = static_cast<long long>(c0); j < static_cast<long long>(c1); ++j) {
            // Indices count from the corner of rect, not of clip, so the pattern moves with rect.
            // Cells (0,0), (0,2) and (1,1) are listed; (0,1) is left to the base fill.
            if ((i + j) % 2 != 0) continue;
            const float x0 = rect.min.x + kCheckerCell * static_cast<float>(j);
            const float y0 = rect.min.y + kCheckerCell * static_cast<float>(i);
            Rect cell{{std::max(x0, area.min.x), std::max(y0, area.min.y)},
                      {std::min(x0 + kCheckerCell, area.max.x), std::min(y0 + kCheckerCell, area.max.y)}};
            if (cell.width() > 0.0f && cell.height() > 0.0f) out.cells.push_back(cell);
        }
    }
    return out;
}

}  // namespace ostrel::gui::canvas
