/*
 * Turns an RGBA mask image of a vessel into its outline as matching lists of heights, radii and
 * arc lengths. The centre column gives the top and bottom edge, each row between them is then
 * scanned from the right border inwards for its outermost white pixel, and the distances between
 * the kept points are summed last.
 */
#include "ostrel/core/profile.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace ostrel {
namespace {

// Alpha is ignored, here and in white.
bool same_rgb(const std::uint8_t* a, const std::uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
bool white(const std::uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

}  // namespace

std::expected<Profile, Error> Profile::from_mask_rgba(std::span<const std::uint8_t> rgba, std::size_t width,
                                                      std::size_t height) {
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    // Dividing the maximum avoids the wrap-around that multiplying could cause; the height test
    // prevents a division by zero.
    const bool overflow = width > max / 4 || (height != 0 && width * 4 > max / height);
    if (overflow || rgba.size() != width * 4 * height || width < 2 || height < 3)
        return std::unexpected(Error::mask("mask image has invalid dimensions"));

    auto px = [&](std::size_t x, std::size_t y) { return rgba.data() + (y * width + x) * 4; };
    const std::size_t c = width / 2;

    // Top edge t and bottom edge b: the first two colour changes down the centre column.
    std::size_t t = 0, b = 0;
    bool found_t = false, found_b = false;
    for (std::size_t r = 1; r < height && !found_b; ++r) {
        if (same_rgb(px(c, r), px(c, r - 1))) continue;
        if (!found_t) {
            // t is the first row of the vessel and b the first row below it: with white in rows 10
            // to 49, t = 10, b = 50 and n = 40.
            t = r;
            found_t = true;
        } else {
            b = r;
            found_b = true;
        }
    }
    if (!found_b)
        return std::unexpected(Error::mask(
            "mask does not contain a valid top and bottom edge; make sure the inner part is solid white and the "
            "outer part a single solid colour, with background above and below the vessel"));
    if (b - 1 <= t) return std::unexpected(Error::mask("mask vessel must span at least two rows"));

    const std::size_t n = b - t;
    const float middle = static_cast<float>(width) * 0.5f;
    Profile p;
    p.heights.reserve(n);
    p.radii.reserve(n);
    float prev_radius = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t y = t + k;
        // No pixel has the index width, so it stands for "none found".
        std::size_t x = width;
        // The decrement inside the condition visits width - 1 down to c without wrapping.
        for (std::size_t xi = width; xi-- > c;) {
            if (white(px(xi, y))) {
                x = xi;
                break;
            }
        }
        if (x == width)
            return std::unexpected(Error::mask("mask row " + std::to_string(y) +
                                               " has no white pixel in the right half; make sure the inner part is "
                                               "solid white and the correct half of the mask is used"));
        const float radius = static_cast<float>(x) - middle;
        // A slanted edge is a staircase: keep the first row of each run of
        // equal radius, and always the first and the last row.
        if (k == 0 || k == n - 1 || radius != prev_radius) {
            // Heights count from the top edge. Radii 30, 30, 31, 31, 31 keep rows 0, 2 and 4.
            p.heights.push_back(static_cast<float>(k));
            p.radii.push_back(radius);
        }
        prev_radius = radius;
    }

    p.arc_lengths.reserve(p.heights.size());
    float arc = 0.0f;
    p.arc_lengths.push_back(0.0);
    for (std::size_t i = 1; i < p.heights.size(); ++i) {
        const float dh = static_cast<float>(p.heights[i]) - static_cast<float>(p.heights[i - 1]);
        const float dr = static_cast<float>(p.radii[i]) - static_cast<float>(p.radii[i - 1]);
        const float sq = dh * dh + dr * dr;
        // Each step adds a straight distance: 4 rows down and 3 pixels out add 5.
        arc = arc + std::sqrt(sq);
        p.arc_lengths.push_back(arc);
    }
    return p;
}

}  // namespace ostrel
