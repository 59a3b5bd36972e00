/*
 * Converts weight and colour layers between a full-width grid and a narrower band of columns that
 * may wrap past the last column. A column count of zero stands for the full width, so
 * compact_layer returns an existing band unchanged, while full_layer spreads one back over a
 * zeroed grid. Both check the sizes with layer_fits before they index.
 */
#include "ostrel/stitch/detail/layers.hpp"

#include <algorithm>

#include "ostrel/core/invariant.hpp"

namespace ostrel::stitch {

bool layer_fits(const ViewLayer& layer, std::size_t width, std::size_t height) {
    // The first column must lie inside the grid, but the band may run past the last column and
    // wrap.
    if (layer.columns > width || (layer.columns != 0 && layer.first_column >= width)) return false;
    const std::size_t pixels = held_columns(layer, width) * height;
    return layer.weight.size() == pixels && layer.colour.size() == pixels * 3;
}

ViewLayer compact_layer(ViewLayer layer, std::size_t width, std::size_t height) {
    if (layer.columns != 0 || width == 0) return layer;
    if (!layer_fits(layer, width, height)) invariant_failed("compact_layer: layer size mismatch");
    // The columns with anything in them (a value that is not a number counts).
    std::vector<char> used(width, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = y * width + x;
            if (!(layer.weight[p] == 0.0f) || !(layer.colour[3 * p] == 0.0f) || !(layer.colour[3 * p + 1] == 0.0f) ||
                !(layer.colour[3 * p + 2] == 0.0f))
                used[x] = 1;
        }
    // The band is the complement of the longest run of empty columns,
    // runs wrapping around the grid.
    std::size_t first = 0, columns = width;
    if (std::all_of(used.begin(), used.end(), [](char u) { return u == 0; })) {
        // An empty layer still keeps one column, since a count of zero would mean the full width.
        columns = 1;
    } else {
        std::size_t start = 0;
        while (used[start] == 0) ++start;  // a used column, so runs end
        std::size_t gap_start = 0, gap = 0;
        std::size_t run_start = 0, run = 0;
        // One lap from a used column back to itself closes each run, even one that wraps. With
        // width 8 and columns 0, 1 and 6 used, the longest gap is 2 to 5, so the band starts at 6
        // and holds 6, 7, 0, 1.
        for (std::size_t k = 1; k <= width; ++k) {
            const std::size_t x = (start + k) % width;
            if (used[x] == 0) {
                if (run == 0) run_start = x;
                ++run;
            } else {
                // The comparison is strict, so the first of equally long gaps wins.
                if (run > gap) gap = run, gap_start = run_start;
                run = 0;
            }
        }
        // Without an empty column there is nothing to cut.
        if (gap == 0) return layer;
        first = (gap_start + gap) % width;
        columns = width - gap;
    }
    ViewLayer out;
    out.first_column = first;
    out.columns = columns;
    out.colour.resize(columns * height * 3);
    out.weight.resize(columns * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t dx = 0; dx < columns; ++dx) {
            const std::size_t p = y * width + (first + dx) % width, q = y * columns + dx;
            out.weight[q] = layer.weight[p];
            std::copy_n(layer.colour.data() + 3 * p, 3, out.colour.data() + 3 * q);
        }
    return out;
}

ViewLayer full_layer(const ViewLayer& layer, std::size_t width, std::size_t height) {
    if (!layer_fits(layer, width, height)) invariant_failed("full_layer: layer size mismatch");
    ViewLayer out;
    out.colour.assign(width * height * 3, 0.0f);
    out.weight.assign(width * height, 0.0f);
    const std::size_t columns = held_columns(layer, width);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t dx = 0; dx < columns; ++dx) {
            const std::size_t x = (layer.first_column + dx) % width;
            const std::size_t p = y * width + x, q = y * columns + dx;
            out.weight[p] = layer.weight[q];
            std::copy_n(layer.colour.data() + 3 * q, 3, out.colour.data() + 3 * p);
        }
    return out;
}

}  // namespace ostrel::stitch
