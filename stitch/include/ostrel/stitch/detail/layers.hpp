#pragma once
// One placed view rendered into the common cylindrical unrolling grid of a
// stitch: W columns (column c is the angle (c + 0.5) / W · 2π − π, the grid
// wrapping around) by H rows (row y is the normalised height (y + 0.5) / H).
//
// A view sees at most half of the vessel, so a layer may hold only the band
// of columns it covers: the grid pixels outside that band are uncovered.

#include <cstddef>
#include <limits>
#include <vector>

namespace ostrel::stitch {

struct ViewLayer {
    // The colours of the held pixels: R, G, B on the 0..255 scale of the
    // photograph bytes, row by row from the top, `held_columns` a row.
    std::vector<float> colour;
    // Their weights; an uncovered pixel has colour (0, 0, 0) and weight 0, a
    // covered one a weight in [0.0001, 1].
    std::vector<float> weight;
    // The grid columns held: `columns` columns from `first_column` on,
    // wrapping around the grid; 0 columns: every column, from 0.
    std::size_t first_column = 0;
    std::size_t columns = 0;
};

inline constexpr std::size_t kNotHeld = std::numeric_limits<std::size_t>::max();

// The number of columns a layer holds of a grid `width` columns wide.
inline std::size_t held_columns(const ViewLayer& layer, std::size_t width) {
    return layer.columns == 0 ? width : layer.columns;
}

// The held column of grid column x (< width), or kNotHeld.
inline std::size_t held_column(const ViewLayer& layer, std::size_t width, std::size_t x) {
    if (layer.columns == 0) return x;
    const std::size_t dx = x >= layer.first_column ? x - layer.first_column : x + width - layer.first_column;
    return dx < layer.columns ? dx : kNotHeld;
}

// The entry of grid pixel (x, y) in the layer's weights (its colour's is
// three times that), or kNotHeld outside the held band.
inline std::size_t held_index(const ViewLayer& layer, std::size_t width, std::size_t x, std::size_t y) {
    const std::size_t dx = held_column(layer, width, x);
    return dx == kNotHeld ? kNotHeld : y * held_columns(layer, width) + dx;
}

// The weight of grid pixel (x, y): 0 outside the held band.
inline float weight_at(const ViewLayer& layer, std::size_t width, std::size_t x, std::size_t y) {
    const std::size_t i = held_index(layer, width, x, y);
    return i == kNotHeld ? 0.0f : layer.weight[i];
}

// Whether the layer holds width × height pixels in its band.
bool layer_fits(const ViewLayer& layer, std::size_t width, std::size_t height);

// A layer of the whole grid reduced to the shortest band of columns
// (wrapping around) outside which every colour and weight is zero; a layer
// with nothing in it keeps one column. A layer that is not of the whole
// grid is returned as it is.
ViewLayer compact_layer(ViewLayer layer, std::size_t width, std::size_t height);

// The layer over the whole grid, zero outside its band.
ViewLayer full_layer(const ViewLayer& layer, std::size_t width, std::size_t height);

}  // namespace ostrel::stitch
