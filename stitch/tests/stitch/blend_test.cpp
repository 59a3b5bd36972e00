// Blending view layers: the number of pyramid levels, seam masks, filled
// colours, the pyramid filters (wrapping around the vessel, clamped at the
// top and bottom), multi-band blending and hard seams.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/stitch/detail/blend.hpp"

namespace ostrel::stitch {
namespace {

constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

using Rgb = std::array<float, 3>;

// A w × h layer with the given colour and weight at each pixel (x, y); the
// colour is set to (0, 0, 0) where the weight is 0, as a rendered layer has.
ViewLayer make_layer(std::size_t w, std::size_t h, const std::function<Rgb(std::size_t, std::size_t)>& colour,
                     const std::function<float(std::size_t, std::size_t)>& weight) {
    ViewLayer l;
    l.colour.resize(w * h * 3);
    l.weight.resize(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = y * w + x;
            l.weight[p] = weight(x, y);
            const Rgb c = l.weight[p] == 0.0f ? Rgb{0, 0, 0} : colour(x, y);
            for (std::size_t k = 0; k < 3; ++k) l.colour[p * 3 + k] = c[k];
        }
    return l;
}

Rgb pixel(std::span<const float> image, std::size_t w, std::size_t x, std::size_t y) {
    const std::size_t p = (y * w + x) * 3;
    return {image[p], image[p + 1], image[p + 2]};
}

struct LevelCase {
    std::size_t blend_levels, w, h, levels;
};

TEST(BlendLevelCount, KeepsEightPixelsOnTheShorterSideOfTheSmallestLevel) {
    const std::vector<LevelCase> cases{
        {5, 2000, 700, 5},   // ⌊log2 700⌋ − 3 = 6
        {9, 2000, 700, 6},   //
        {5, 15, 4000, 0},    // below 16: none, whatever was asked
        {5, 4000, 15, 0},    //
        {5, 16, 16, 1},      //
        {5, 31, 64, 1},      //
        {5, 32, 64, 2},      //
        {0, 2000, 700, 0},   // none asked
        {5, 0, 0, 0},        // empty unrolling
        {5, 1, 1, 0},        //
        {20, 1024, 4096, 7}  //
    };
    for (const LevelCase& c : cases)
        EXPECT_EQ(blend_level_count(c.blend_levels, c.w, c.h), c.levels)
            << c.blend_levels << " levels asked, " << c.w << " × " << c.h;
}

TEST(SeamMasks, TheLargestWeightWinsAndTiesWinTogether) {
    // Three layers over six pixels, one case each.
    const std::vector<std::array<float, 3>> weights{
        {0.5f, 0.7f, 0.2f},     // a strict maximum
        {0.6f, 0.6f, 0.1f},     // a tie: both win
        {0.0f, 0.0f, 0.0f},     // uncovered: nobody wins
        {nanf, 0.3f, 0.2f},     // a weight that is not a number is ignored
        {0.3f, nanf, nanf},     //
        {nanf, nanf, nanf},     //
    };
    const std::vector<std::array<float, 3>> wins{
        {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0},
    };
    std::vector<ViewLayer> layers(3);
    for (std::size_t k = 0; k < 3; ++k) {
        layers[k].colour.assign(weights.size() * 3, 100.0f);
        for (const auto& w : weights) layers[k].weight.push_back(w[k]);
    }
    const auto masks = seam_masks(layers, weights.size(), 1);
    ASSERT_EQ(masks.size(), 3u);
    for (std::size_t p = 0; p < weights.size(); ++p)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(masks[k][p], wins[p][k]) << "pixel " << p << ", layer " << k;

    EXPECT_TRUE(seam_masks({}, 6, 1).empty());
}

TEST(FillUncovered, UncoveredPixelsTakeTheWeightedMeanOfTheCoveringLayers) {
    // Three layers over three pixels: pixel 0 is covered by layers 1 and 2
    // only, pixel 1 by none, pixel 2 by all.
    std::vector<ViewLayer> layers(3);
    layers[0].weight = {0.0f, 0.0f, 0.25f};
    layers[0].colour = {0, 0, 0, 0, 0, 0, 10, 20, 30};
    layers[1].weight = {1.0f, 0.0f, 0.5f};
    layers[1].colour = {100, 0, 50, 0, 0, 0, 40, 50, 60};
    layers[2].weight = {3.0f, 0.0f, 1.0f};
    layers[2].colour = {200, 40, 10, 0, 0, 0, 70, 80, 90};
    const auto filled = fill_uncovered(layers, 3, 1);
    ASSERT_EQ(filled.size(), 3u);
    // (1 · 100 + 3 · 200) / 4, (1 · 0 + 3 · 40) / 4, (1 · 50 + 3 · 10) / 4.
    EXPECT_EQ(filled[0], (std::vector<float>{175, 30, 20, 0, 0, 0, 10, 20, 30}));
    EXPECT_EQ(filled[1], layers[1].colour);
    EXPECT_EQ(filled[2], layers[2].colour);
}

struct HalfCase {
    std::size_t w, h, half_w, half_h;
};

TEST(BlurDown, HalvesToTheLargerHalf) {
    for (const HalfCase& c : std::vector<HalfCase>{{9, 5, 5, 3}, {8, 8, 4, 4}, {1, 1, 1, 1}, {2, 1, 1, 1}, {3, 7, 2, 4}}) {
        const PyramidLevel next = blur_down(std::vector<float>(c.w * c.h * 3, 42.0f), c.w, c.h);
        EXPECT_EQ(next.width, c.half_w) << c.w << " × " << c.h;
        EXPECT_EQ(next.height, c.half_h) << c.w << " × " << c.h;
        ASSERT_EQ(next.image.size(), c.half_w * c.half_h * 3);
        // The binomial filter keeps a constant image.
        for (float v : next.image) EXPECT_EQ(v, 42.0f);
    }
}

TEST(BlurDown, WrapsColumnsAndClampsRows) {
    // A 4 × 4 image, dark but for the top-left pixel (16, 32, 0). Wrapped,
    // column 2 sees column 0 at both ends of its filter (1 + 1); clamped
    // rows make row 0 count 1 + 4 + 6 times at the top.
    std::vector<float> image(4 * 4 * 3, 0.0f);
    image[0] = 16.0f;
    image[1] = 32.0f;
    const PyramidLevel next = blur_down(image, 4, 4);
    ASSERT_EQ(next.width, 2u);
    ASSERT_EQ(next.height, 2u);
    // Horizontally: 6 at column 0 and 2 at column 2; vertically 11 / 16 of
    // that in output row 0 and 1 / 16 in output row 1.
    const float red[4] = {6.0f * 11.0f / 16.0f, 2.0f * 11.0f / 16.0f, 6.0f / 16.0f, 2.0f / 16.0f};
    for (std::size_t p = 0; p < 4; ++p) {
        EXPECT_FLOAT_EQ(next.image[p * 3], red[p]) << p;
        EXPECT_FLOAT_EQ(next.image[p * 3 + 1], 2.0f * red[p]) << p;
        EXPECT_EQ(next.image[p * 3 + 2], 0.0f) << p;
    }
}

TEST(Upsample, WrapsColumnsAndClampsRows) {
    // Across: 2 × 1 → 4 × 1. The last column interpolates between the last
    // input column and the first (wrapped), a quarter of the way.
    const auto across = upsample(std::vector<float>{0, 0, 0, 8, 16, 24}, 2, 1, 4, 1);
    const std::vector<Rgb> across_expected{{0, 0, 0}, {2, 4, 6}, {6, 12, 18}, {6, 12, 18}};
    for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(across, 4, x, 0), across_expected[x]) << x;

    // Down: 1 × 2 → 1 × 4. The last row stays on the last input row.
    const auto down = upsample(std::vector<float>{0, 0, 0, 8, 16, 24}, 1, 2, 1, 4);
    const std::vector<Rgb> down_expected{{0, 0, 0}, {2, 4, 6}, {6, 12, 18}, {8, 16, 24}};
    for (std::size_t y = 0; y < 4; ++y) EXPECT_EQ(pixel(down, 1, 0, y), down_expected[y]) << y;

    // One level up from an odd size.
    EXPECT_EQ(upsample(std::vector<float>(5 * 3 * 3, 7.0f), 5, 3, 9, 5), std::vector<float>(9 * 5 * 3, 7.0f));
}

// Masks and filled colours of the layers, and their blend.
struct Blended {
    std::vector<Plane> masks, filled;
    Plane image;
};

Blended blend_layers(const std::vector<ViewLayer>& layers, std::size_t levels, std::size_t w, std::size_t h) {
    Blended b;
    b.masks = seam_masks(layers, w, h);
    b.filled = fill_uncovered(layers, w, h);
    b.image = blend(layers, b.filled, b.masks, levels, w, h);
    return b;
}

TEST(Multiband, ConstantLayersStayConstantWhereCovered) {
    // Three layers of one colour over overlapping bands with ramped
    // weights, and eight columns no layer covers.
    constexpr std::size_t w = 96, h = 48;
    std::vector<ViewLayer> layers;
    for (std::size_t k = 0; k < 3; ++k)
        layers.push_back(make_layer(
            w, h, [](std::size_t, std::size_t) { return Rgb{120, 80, 40}; },
            [k](std::size_t x, std::size_t y) {
                const std::size_t from = 28 * k;
                if (x < from || x >= from + 40) return 0.0f;
                return 0.1f + 0.02f * static_cast<float>((x - from + y) % 40);
            }));
    const Blended b = blend_layers(layers, blend_level_count(5, w, h), w, h);
    ASSERT_EQ(b.image.size(), w * h * 3);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < 96; ++x) {
            if (x >= 96 - 8) continue;  // uncovered
            const Rgb c = pixel(b.image, w, x, y);
            EXPECT_NEAR(c[0], 120.0f, 1e-3f) << x << ", " << y;
            EXPECT_NEAR(c[1], 80.0f, 1e-3f) << x << ", " << y;
            EXPECT_NEAR(c[2], 40.0f, 1e-3f) << x << ", " << y;
        }
}

TEST(Multiband, BlendsAcrossTheWrapButNotAcrossTopAndBottom) {
    // Two layers over the whole 64 × 64 unrolling, of colours 200 and 50;
    // layer 0 wins one half, layer 1 the other.
    static constexpr std::size_t n = 64;
    const std::size_t levels = blend_level_count(5, n, n);
    ASSERT_EQ(levels, 3u);
    auto halves = [&](bool by_column) {
        std::vector<ViewLayer> layers;
        for (std::size_t k = 0; k < 2; ++k)
            layers.push_back(make_layer(
                n, n, [k](std::size_t, std::size_t) { return k == 0 ? Rgb{200, 200, 200} : Rgb{50, 50, 50}; },
                [k, by_column](std::size_t x, std::size_t y) {
                    const bool first_half = (by_column ? x : y) < n / 2;
                    return first_half == (k == 0) ? 1.0f : 0.5f;
                }));
        return blend_layers(layers, levels, n, n).image;
    };

    // The step at column 0 (against column 63) is blended like the one at
    // column 32: both sides move toward the other colour.
    const auto by_column = halves(true);
    for (std::size_t y : {std::size_t{0}, n / 2, n - 1}) {
        EXPECT_LT(pixel(by_column, n, 0, y)[0], 190.0f) << y;
        EXPECT_GT(pixel(by_column, n, n - 1, y)[0], 60.0f) << y;
        EXPECT_LT(pixel(by_column, n, n / 2 - 1, y)[0], 190.0f) << y;
        EXPECT_GT(pixel(by_column, n, n / 2, y)[0], 60.0f) << y;
    }
    // The top row never sees the bottom row: the only step is at row 32.
    const auto by_row = halves(false);
    for (std::size_t x : {std::size_t{0}, n / 2, n - 1}) {
        EXPECT_NEAR(pixel(by_row, n, x, 0)[0], 200.0f, 1e-3f) << x;
        EXPECT_NEAR(pixel(by_row, n, x, n - 1)[0], 50.0f, 1e-3f) << x;
        EXPECT_LT(pixel(by_row, n, x, n / 2 - 1)[0], 190.0f) << x;
        EXPECT_GT(pixel(by_row, n, x, n / 2)[0], 60.0f) << x;
    }
}

TEST(Blend, EqualWeightsAverageInMultibandAndTakeTheLowerIndexInHardSeams) {
    constexpr std::size_t w = 32, h = 32;
    std::vector<ViewLayer> layers;
    for (const Rgb c : {Rgb{200, 100, 10}, Rgb{50, 150, 30}})
        layers.push_back(make_layer(
            w, h, [c](std::size_t, std::size_t) { return c; }, [](std::size_t, std::size_t) { return 0.5f; }));
    const Blended multi = blend_layers(layers, 2, w, h);
    const Plane hard = hard_seams(layers, multi.filled, multi.masks, w, h);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(multi.masks[k], std::vector<float>(w * h, 1.0f)) << k;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const Rgb m = pixel(multi.image, w, x, y);
            EXPECT_NEAR(m[0], 125.0f, 1e-3f);
            EXPECT_NEAR(m[1], 125.0f, 1e-3f);
            EXPECT_NEAR(m[2], 20.0f, 1e-3f);
            EXPECT_EQ(pixel(hard, w, x, y), (Rgb{200, 100, 10}));
        }
}

TEST(Blend, NoLevelsOrOneLayerGivesHardSeams) {
    // Two layers over the left and right halves with an overlap, and a gap
    // no layer covers.
    constexpr std::size_t w = 64, h = 32;
    std::vector<ViewLayer> layers;
    layers.push_back(make_layer(
        w, h, [](std::size_t x, std::size_t y) { return Rgb{float(x), float(y), 7}; },
        [](std::size_t x, std::size_t) { return x < 36 ? 1.0f - 0.01f * float(x) : 0.0f; }));
    layers.push_back(make_layer(
        w, h, [](std::size_t x, std::size_t y) { return Rgb{float(y), float(x), 9}; },
        [](std::size_t x, std::size_t) { return x >= 28 && x < 60 ? 0.4f : 0.0f; }));

    const Blended flat = blend_layers(layers, 0, w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Layer 0 outweighs layer 1 wherever it covers.
            const Rgb expected = x < 36 ? Rgb{float(x), float(y), 7} : x < 60 ? Rgb{float(y), float(x), 9} : Rgb{0, 0, 0};
            EXPECT_EQ(pixel(flat.image, w, x, y), expected) << x << ", " << y;
        }

    // One layer with levels to spare: its colour where it has weight, black
    // elsewhere.
    const std::vector<ViewLayer> one{layers[1]};
    const Blended single = blend_layers(one, 2, w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const Rgb expected = x >= 28 && x < 60 ? Rgb{float(y), float(x), 9} : Rgb{0, 0, 0};
            EXPECT_EQ(pixel(single.image, w, x, y), expected) << x << ", " << y;
        }
}

TEST(Multiband, OneThreadAndAllThreadsGiveTheSameBits) {
    constexpr std::size_t w = 150, h = 70;
    std::vector<ViewLayer> layers;
    for (std::size_t k = 0; k < 4; ++k)
        layers.push_back(make_layer(
            w, h,
            [k](std::size_t x, std::size_t y) {
                return Rgb{float((x * 7 + y * 3 + k * 40) % 256), float((x * x + y + k) % 251), float((y * y) % 97)};
            },
            [k](std::size_t x, std::size_t y) {
                const std::size_t d = (x + w - 40 * k) % w;
                return d < 70 ? 0.05f + 0.9f * std::sin(float(d) / 70.0f * 3.14159f) * float(1 + y % 3) / 3.0f : 0.0f;
            }));
    const std::size_t levels = blend_level_count(5, w, h);
    Plane one, all;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = blend_layers(layers, levels, w, h).image;
    }
    all = blend_layers(layers, levels, w, h).image;
    ASSERT_EQ(one.size(), all.size());
    EXPECT_EQ(std::memcmp(one.data(), all.data(), one.size() * sizeof(float)), 0);
}

// Layers that wrap around the grid's seam, overlap with ties, hold a weight
// that is not a number and leave columns uncovered.
std::vector<ViewLayer> merge_fixture(std::size_t w, std::size_t h) {
    std::vector<ViewLayer> layers;
    for (std::size_t k = 0; k < 4; ++k)
        layers.push_back(make_layer(
            w, h,
            [k](std::size_t x, std::size_t y) {
                return Rgb{float((x * 5 + y * 3 + k * 60) % 256), float((x + 2 * y + k) % 201), float(30 + k)};
            },
            [k, w](std::size_t x, std::size_t y) {
                const std::size_t d = (x + w - 25 * k) % w;  // layer 3 crosses the seam
                if (d >= 45) return 0.0f;
                if (k == 2 && x == 60 && y == 3) return nanf;
                return d < 10 ? 0.5f : 0.05f + 0.01f * float((d * 7 + y) % 30);
            }));
    return layers;
}

TEST(MergeLayers, GivesTheBitsOfTheWholeLayersBlendFromBandsOfColumns) {
    constexpr std::size_t w = 90, h = 40;
    const std::vector<ViewLayer> whole = merge_fixture(w, h);
    std::vector<ViewLayer> bands;
    for (const ViewLayer& l : whole) bands.push_back(compact_layer(l, w, h));
    ASSERT_LT(held_columns(bands[3], w), w);
    ASSERT_GT(bands[3].first_column + held_columns(bands[3], w), w);  // wraps
    const std::vector<std::size_t> views{0, 2, 3, 7};
    const auto masks = seam_masks(whole, w, h);
    for (const std::size_t levels : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE(levels);
        const Blended expected = blend_layers(whole, levels, w, h);
        for (const std::vector<ViewLayer>* layers : std::array<const std::vector<ViewLayer>*, 2>{&whole, &bands}) {
            const Merged merged = merge_layers(*layers, views, levels, w, h);
            ASSERT_EQ(merged.image.size(), expected.image.size());
            EXPECT_EQ(std::memcmp(merged.image.data(), expected.image.data(), expected.image.size() * sizeof(float)), 0);
            for (std::size_t p = 0; p < w * h; ++p) {
                std::uint8_t owner = 255, covered = 0;
                for (std::size_t k = 0; k < whole.size(); ++k) {
                    if (owner == 255 && masks[k][p] > 0.0f) owner = static_cast<std::uint8_t>(views[k]);
                    if (whole[k].weight[p] > 0.0f) covered = 1;
                }
                ASSERT_EQ(merged.owner[p], owner) << p;
                ASSERT_EQ(merged.covered[p], covered) << p;
            }
        }
    }
    // One layer alone is pasted with hard seams whatever the levels.
    const std::vector<ViewLayer> one{bands[1]};
    const Merged single = merge_layers(one, std::vector<std::size_t>{300}, 3, w, h);
    const ViewLayer back = full_layer(bands[1], w, h);
    for (std::size_t p = 0; p < w * h; ++p) {
        EXPECT_EQ(single.owner[p], back.weight[p] > 0.0f ? 254 : 255) << p;
        if (back.weight[p] > 0.0f) {
            EXPECT_EQ(pixel(single.image, w, p % w, p / w), pixel(back.colour, w, p % w, p / w));
        }
    }
}

}  // namespace
}  // namespace ostrel::stitch
