// View layers kept as the band of columns they cover: the band found, the
// grid given back, and the look-ups of grid pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ostrel/stitch/detail/layers.hpp"

namespace ostrel::stitch {
namespace {

// A w × h layer whose columns listed carry weight 0.5 and colour (x, y, 1).
ViewLayer columns_layer(std::size_t w, std::size_t h, const std::vector<std::size_t>& columns) {
    ViewLayer l;
    l.colour.assign(w * h * 3, 0.0f);
    l.weight.assign(w * h, 0.0f);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x : columns) {
            const std::size_t p = y * w + x;
            l.weight[p] = 0.5f;
            l.colour[3 * p] = float(x), l.colour[3 * p + 1] = float(y), l.colour[3 * p + 2] = 1.0f;
        }
    return l;
}

TEST(CompactLayer, KeepsTheShortestBandOfColumnsAroundTheGrid) {
    constexpr std::size_t w = 12, h = 3;
    struct Case {
        std::string what;
        std::vector<std::size_t> columns;
        std::size_t first, held;
    };
    const std::vector<Case> cases{
        {"inside", {3, 4, 6}, 3, 4},
        {"across the seam", {10, 11, 0, 1}, 10, 4},
        {"at both ends, the gap in the middle", {0, 11}, 11, 2},
        {"two runs: the longest gap left out", {1, 2, 7}, 1, 7},
        {"one column", {5}, 5, 1},
        {"nothing: one column kept", {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewLayer whole = columns_layer(w, h, c.columns);
        const ViewLayer band = compact_layer(whole, w, h);
        EXPECT_EQ(band.first_column, c.first);
        EXPECT_EQ(held_columns(band, w), c.held);
        ASSERT_TRUE(layer_fits(band, w, h));
        const ViewLayer back = full_layer(band, w, h);
        EXPECT_EQ(back.weight, whole.weight);
        EXPECT_EQ(back.colour, whole.colour);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) EXPECT_EQ(weight_at(band, w, x, y), whole.weight[y * w + x]);
    }
    // Every column used: the layer stays whole.
    std::vector<std::size_t> all(w);
    for (std::size_t x = 0; x < w; ++x) all[x] = x;
    EXPECT_EQ(held_columns(compact_layer(columns_layer(w, h, all), w, h), w), w);
}

TEST(CompactLayer, KeepsColumnsWithAnyValueThatIsNotZero) {
    // A colour without weight and a weight that is not a number both count:
    // nothing but zeros is left out.
    constexpr std::size_t w = 10, h = 2;
    ViewLayer l = columns_layer(w, h, {4});
    l.colour[3 * (w + 7) + 2] = 3.0f;
    l.weight[1] = std::numeric_limits<float>::quiet_NaN();
    const ViewLayer band = compact_layer(l, w, h);
    EXPECT_EQ(band.first_column, 1u);
    EXPECT_EQ(held_columns(band, w), 7u);
    EXPECT_TRUE(std::isnan(weight_at(band, w, 1, 0)));
    EXPECT_EQ(full_layer(band, w, h).colour, l.colour);
}

TEST(LayerFits, ChecksTheBandAgainstTheGrid) {
    ViewLayer l = compact_layer(columns_layer(8, 2, {2, 3}), 8, 2);
    EXPECT_TRUE(layer_fits(l, 8, 2));
    EXPECT_FALSE(layer_fits(l, 8, 3));
    EXPECT_FALSE(layer_fits(l, 1, 2));  // more columns than the grid
    l.first_column = 8;
    EXPECT_FALSE(layer_fits(l, 8, 2));
}

}  // namespace
}  // namespace ostrel::stitch
