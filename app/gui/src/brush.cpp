/*
 * Turns a brush stroke between two points into a row of overlapping discs painted on the mask.
 */
#include "ostrel/gui/brush.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/prep/mask.hpp"

namespace ostrel::gui::brush {

std::vector<Point> disc_centres(Point from, Point to, float radius) {
    const float dx = to[0] - from[0];
    const float dy = to[1] - from[1];
    const float d = std::hypot(dx, dy);
    // Half a radius keeps neighbouring discs overlapping; the 0.5 floor avoids dividing by zero
    // for a zero radius.
    const float spacing = std::max(radius * 0.5f, 0.5f);
    // NaN fails both tests.
    const float steps = std::ceil(d / spacing);
    // At least 1, so t is never 0/0. A count above kMaxSteps leaves just the two ends. Radius 8
    // over distance 10 gives 3 steps and 4 centres.
    const std::size_t n = steps >= 1.0f && steps <= kMaxSteps ? static_cast<std::size_t>(steps) : 1;
    std::vector<Point> centres;
    centres.reserve(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        centres.push_back({from[0] + dx * t, from[1] + dy * t});
    }
    return centres;
}

void paint_step(Texture& mask, Point from, Point to, float radius,
                const std::optional<std::array<std::uint8_t, 3>>& colour) {
    for (const Point& c : disc_centres(from, to, radius)) mask::paint_disc(mask, c[0], c[1], radius, colour);
}

}  // namespace ostrel::gui::brush
