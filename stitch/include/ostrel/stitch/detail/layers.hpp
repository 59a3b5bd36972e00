#pragma once
// One placed view rendered into the common cylindrical unrolling grid of a
// stitch: W columns (column c is the angle (c + 0.5) / W · 2π − π, the grid
// wrapping around) by H rows (row y is the normalised height (y + 0.5) / H).

#include <vector>

namespace ostrel::stitch {

struct ViewLayer {
    // W · H entries of R, G, B on the 0..255 scale of the photograph bytes,
    // row by row from the top.
    std::vector<float> colour;
    // W · H weights; an uncovered pixel has colour (0, 0, 0) and weight 0, a
    // covered one a weight in [0.0001, 1].
    std::vector<float> weight;
};

}  // namespace ostrel::stitch
