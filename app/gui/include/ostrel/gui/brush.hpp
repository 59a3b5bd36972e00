#pragma once
// The mask brush of the Prepare stage and of the multi-view Vessels step: one
// frame of a stroke paints round discs from the stroke's previous position
// to the new one, close enough that fast strokes leave no gaps.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel::gui::brush {

// An image position in pixels, (x, y).
using Point = std::array<float, 2>;

// Steps longer than this many spacings are not filled in.
inline constexpr float kMaxSteps = 1.0e6f;

// The disc centres of one stroke step from `from` to `to`, both ends
// included: n + 1 centres at from + (to − from) × i / n, with
// n = max(ceil(|to − from| / max(radius / 2, 0.5)), 1), all in 32-bit
// floats. A step too long to paint (a pointer far outside the image, or a
// position that is not a number) paints its two ends only.
std::vector<Point> disc_centres(Point from, Point to, float radius);

// Paints the discs of one stroke step on `mask` with `radius`, in `colour`;
// no colour makes the pixels transparent.
void paint_step(Texture& mask, Point from, Point to, float radius,
                const std::optional<std::array<std::uint8_t, 3>>& colour);

}  // namespace ostrel::gui::brush
