// Vessel detection step by step: working size and image, blur, gradient,
// barrier levels, threshold, components, strong region, the translucency
// road, handle openings, floor shadows, erosion, refinement and hole filling.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ostrel/prep/bands.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

namespace detect = ostrel::detect;
using detect::Lab;
using Flags = std::vector<std::uint8_t>;
using ostrel::Texture;

Texture filled(std::size_t w, std::size_t h, std::array<std::uint8_t, 4> c) {
    std::vector<std::uint8_t> data(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i)
        for (std::size_t k = 0; k < 4; ++k) data[i * 4 + k] = c[k];
    return Texture::create(w, h, std::move(data));
}

void paint(Texture& t, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1,
           std::array<std::uint8_t, 4> c) {
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x)
            for (std::size_t k = 0; k < 4; ++k) t.pixel(x, y)[k] = c[k];
}

std::size_t count(const Flags& f) { return static_cast<std::size_t>(std::count(f.begin(), f.end(), 1)); }

// ------------------------------------------------------------ working image

struct SizeCase {
    std::size_t w, h, ww, hh;
};

TEST(DetectWorkingSize, LongerSideAtMost480AndSidesAtLeast4) {
    for (const SizeCase& c : {SizeCase{8, 8, 8, 8}, SizeCase{480, 300, 480, 300}, SizeCase{960, 600, 480, 300},
                              SizeCase{481, 100, 480, 100}, SizeCase{6000, 10, 480, 4}, SizeCase{1000, 800, 480, 384},
                              SizeCase{300, 480, 300, 480}, SizeCase{480, 480, 480, 480}}) {
        const auto s = detect::working_size(c.w, c.h);
        EXPECT_EQ(s.width, c.ww) << c.w << " x " << c.h;
        EXPECT_EQ(s.height, c.hh) << c.w << " x " << c.h;
        EXPECT_DOUBLE_EQ(s.scale, std::max(1.0, static_cast<double>(std::max(c.w, c.h)) / 480.0));
    }
}

TEST(DetectWorkingImage, BlockAveragesOfLinearColourAsLab) {
    // 960 × 600 works at 480 × 300: every working pixel is a 2 × 2 block.
    Texture photo = filled(960, 600, {0, 0, 0, 255});
    std::mt19937 rng(7);
    for (auto& b : photo.data) b = static_cast<std::uint8_t>(rng());
    const auto ws = detect::working_size(960, 600);
    const auto lab = detect::reduce_lab(photo, ws.width, ws.height);
    ASSERT_EQ(lab.size(), 480u * 300u);
    const auto table = ostrel::bands::srgb_table();
    for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {17, 123}, {479, 299}}) {
        std::array<double, 3> sum{};
        for (std::size_t dy = 0; dy < 2; ++dy)
            for (std::size_t dx = 0; dx < 2; ++dx)
                for (std::size_t c = 0; c < 3; ++c) sum[c] += table[photo.pixel(2 * x + dx, 2 * y + dy)[c]];
        const Lab expected = detect::linear_to_lab(static_cast<float>(sum[0] / 4), static_cast<float>(sum[1] / 4),
                                                   static_cast<float>(sum[2] / 4));
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(lab[y * 480 + x][c], expected[c], 1e-4f);
    }
    // One implementation with the band field's reduction.
    EXPECT_EQ(lab, ostrel::bands::reduce_lab(photo, 480, 300, table));
    // A photograph of at most 480 keeps its pixels.
    const Texture small = filled(480, 300, {200, 100, 50, 255});
    const auto kept = detect::reduce_lab(small, 480, 300);
    const Lab one = detect::linear_to_lab(table[200], table[100], table[50]);
    EXPECT_EQ(kept[0], one);
    EXPECT_EQ(kept[480 * 300 - 1], one);
}

TEST(DetectWorkingImage, LabOfWhiteBlackAndGrey) {
    const Lab white = detect::linear_to_lab(1.0f, 1.0f, 1.0f);
    EXPECT_NEAR(white[0], 100.0f, 0.01f);
    EXPECT_NEAR(white[1], 0.0f, 0.05f);
    EXPECT_NEAR(white[2], 0.0f, 0.05f);
    const Lab black = detect::linear_to_lab(0.0f, 0.0f, 0.0f);
    EXPECT_NEAR(black[0], 0.0f, 1e-4f);
    // Below the cube-root knee the linear branch applies: Y = 0.005 gives
    // 116 (7.787 × 0.005 + 0.13793103) − 16.
    const Lab dark = detect::linear_to_lab(0.005f, 0.005f, 0.005f);
    EXPECT_NEAR(dark[0], 116.0f * (7.787f * 0.005f + 0.13793103f) - 16.0f, 0.01f);
    EXPECT_EQ(detect::linear_to_lab(0.2f, 0.5f, 0.7f), ostrel::bands::rgb_lin_to_lab(0.2f, 0.5f, 0.7f));
}

// ------------------------------------------------------------ blur and gradient

TEST(DetectBlur, BinomialTapsWithClampedEdges) {
    const std::size_t w = 9, h = 7;
    std::vector<Lab> img(w * h, Lab{0.0f, 0.0f, 0.0f});
    img[3 * w + 4] = {256.0f, 16.0f, -32.0f};
    const auto out = detect::blur(img, w, h);
    const float taps[5] = {1, 4, 6, 4, 1};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const float wgt = taps[dx + 2] * taps[dy + 2] / 256.0f;
            const Lab& v = out[static_cast<std::size_t>(3 + dy) * w + static_cast<std::size_t>(4 + dx)];
            EXPECT_FLOAT_EQ(v[0], 256.0f * wgt);
            EXPECT_FLOAT_EQ(v[1], 16.0f * wgt);
            EXPECT_FLOAT_EQ(v[2], -32.0f * wgt);
        }
    // A value in the corner: the clamped taps fold onto it (6 + 4 + 1)/16 per axis.
    std::vector<Lab> corner(w * h, Lab{0.0f, 0.0f, 0.0f});
    corner[0] = {256.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(detect::blur(corner, w, h)[0][0], 256.0f * (11.0f / 16.0f) * (11.0f / 16.0f));
    // A constant image stays constant.
    std::vector<Lab> flat(w * h, Lab{50.0f, 10.0f, -5.0f});
    for (const Lab& v : detect::blur(flat, w, h)) EXPECT_EQ(v, (Lab{50.0f, 10.0f, -5.0f}));
}

TEST(DetectBlur, InTheImagesOwnStorageTheSame) {
    const std::size_t w = 37, h = 23;
    std::mt19937 rng(9);
    std::vector<Lab> img(w * h);
    for (Lab& v : img) v = {static_cast<float>(rng() % 1000) / 10.0f, static_cast<float>(rng() % 200) - 100.0f, 3.0f};
    const auto copied = detect::blur(img, w, h);
    std::vector<Lab> own = img;
    EXPECT_EQ(detect::blur(std::move(own), w, h), copied);
}

TEST(DetectGradient, CentralDifferencesTimes16AndCapped) {
    const std::size_t w = 6, h = 4;
    std::vector<Lab> ramp(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) ramp[y * w + x] = {static_cast<float>(x), 0.0f, 0.0f};
    const auto g = detect::gradient(ramp, w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) EXPECT_EQ(g[y * w + x], 16) << x << "," << y;  // one-sided at the edges too
    std::vector<Lab> steep(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) steep[y * w + x] = {static_cast<float>(x) * 300.0f, 0.0f, 0.0f};
    EXPECT_EQ(detect::gradient(steep, w, h)[2], 4095);
    // 3-4-5 across two channels: √(0.75² + 1²) × 16 = 20.
    std::vector<Lab> diag(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            diag[y * w + x] = {0.75f * static_cast<float>(x), static_cast<float>(y), 0.0f};
    EXPECT_EQ(detect::gradient(diag, w, h)[w + 2], 20);
}

// ------------------------------------------------------------ levels and threshold

TEST(DetectBarrier, MinimaxOverPathsFromTheBorder) {
    // A ring of gradient 900 encloses a centre of 0; a gap of 300 in the ring
    // lets the centre be reached at 300.
    const std::size_t w = 9, h = 9;
    std::vector<std::uint16_t> g(w * h, 10);
    for (std::size_t y = 2; y <= 6; ++y)
        for (std::size_t x = 2; x <= 6; ++x) g[y * w + x] = (x == 2 || x == 6 || y == 2 || y == 6) ? 900 : 0;
    auto levels = detect::barrier_levels(g, w, h);
    EXPECT_EQ(levels[4 * w + 4], 900);
    EXPECT_EQ(levels[1 * w + 1], 10);
    g[2 * w + 4] = 300;
    levels = detect::barrier_levels(g, w, h);
    EXPECT_EQ(levels[4 * w + 4], 300);
    EXPECT_EQ(levels[3 * w + 3], 300);
    EXPECT_EQ(levels[2 * w + 2], 900);  // the ring itself is reached only over its own value
}

TEST(DetectBarrier, BorderPixelsHaveLevelZeroAndAreNeverStrong) {
    const std::size_t w = 12, h = 10;
    const std::vector<std::uint16_t> g(w * h, 2000);
    const auto levels = detect::barrier_levels(g, w, h);
    const auto strong = detect::strong_region(levels, w, h, 100);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const bool border = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
            EXPECT_EQ(levels[y * w + x], border ? 0 : 2000);
            if (border) {
                EXPECT_EQ(strong[y * w + x], 0);
            }
        }
}

TEST(DetectBarrier, RandomGradientsGiveTheLeastPathMaximum) {
    // Repeated relaxation until nothing changes reaches the least, over all
    // paths from the border, of the largest gradient met, whatever the
    // order. Gradients beyond 4095 (outside the gradient image's range) too.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t w = 1 + rng() % 30, h = 1 + rng() % 25;
        const std::uint32_t top = trial % 3 == 0 ? 65535 : trial % 3 == 1 ? 4095 : 20;  // few levels: many ties
        std::vector<std::uint16_t> g(w * h);
        for (auto& v : g) v = static_cast<std::uint16_t>(rng() % (top + 1));
        std::vector<std::uint16_t> expected(w * h, 0xFFFF);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) expected[y * w + x] = 0;
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 0; i < w * h; ++i) {
                const std::size_t x = i % w, y = i / w;
                const auto sw = static_cast<std::ptrdiff_t>(w);
                for (const std::ptrdiff_t d : {std::ptrdiff_t{-1}, std::ptrdiff_t{1}, -sw, sw}) {
                    if ((d == -1 && x == 0) || (d == 1 && x + 1 == w) || (d < -1 && y == 0) || (d > 1 && y + 1 == h)) continue;
                    const std::size_t j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + d);
                    if (expected[j] == 0xFFFF) continue;
                    const std::uint16_t v = std::max(g[i], expected[j]);
                    if (v < expected[i]) {
                        expected[i] = v;
                        changed = true;
                    }
                }
            }
        }
        EXPECT_EQ(detect::barrier_levels(g, w, h), expected) << w << " x " << h << " up to " << top;
    }
}

std::vector<std::uint16_t> levels_of(std::initializer_list<std::pair<std::uint16_t, std::size_t>> groups) {
    std::vector<std::uint16_t> out;
    for (const auto& [level, n] : groups) out.insert(out.end(), n, level);
    return out;
}

// 100000 pixels, 40000 of them above level 16: 100 a level from 17 to 200
// (never more than 1 % of them within four levels), the rest at 4000. The
// raise climbs until stepping up would leave fewer than 70 % above: at 136.
std::vector<std::uint16_t> raise_with_leak() {
    std::vector<std::uint16_t> out(60000, 0);
    for (std::uint16_t l = 17; l <= 200; ++l) out.insert(out.end(), 100, l);
    out.insert(out.end(), 40000 - 184 * 100, 4000);
    return out;
}

struct ThresholdCase {
    const char* name;
    std::vector<std::uint16_t> levels;
    std::optional<std::uint16_t> expected;
};

TEST(DetectThreshold, Cases) {
    const ThresholdCase cases[] = {
        {"nothing above 1 %", levels_of({{0, 1000}}), std::nullopt},
        {"more than 90 % above every level", levels_of({{0, 50}, {4095, 950}}), std::nullopt},
        // At 16 and 17 the band holds 10 of the 100 above: exactly 0.1, not
        // taken; at 23 the band is empty, and the raise climbs to just below 100.
        {"ratio exactly 0.1 is not below 0.1", levels_of({{0, 900}, {18, 10}, {100, 90}}), 96},
        // Every candidate (16 to 19) has ratio 1: the lowest wins.
        {"equal smallest ratios: the lowest level", levels_of({{0, 500}, {20, 500}}), 16},
        {"a candidate above 4091 stays", levels_of({{0, 50}, {4093, 60}, {4095, 890}}), 4093},
        {"a raise stops at 4091", levels_of({{0, 900}, {4095, 100}}), 4091},
        // The raise stops where stepping up would lose more than 30 %.
        {"a raise keeps 70 % above", raise_with_leak(), 136},
    };
    for (const auto& c : cases) EXPECT_EQ(detect::threshold(c.levels), c.expected) << c.name;
}

// ------------------------------------------------------------ components and regions

TEST(DetectComponents, FourConnectedInRasterOrderOfFirstPixel) {
    // clang-format off
    const Flags m = {
        0, 1, 1, 0, 1,
        1, 0, 1, 0, 1,
        1, 0, 0, 0, 0,
        0, 1, 1, 1, 0,
    };
    // clang-format on
    const auto c = detect::components(m, 5, 4);
    EXPECT_EQ(c.sizes, (std::vector<std::size_t>{0, 3, 2, 2, 3}));
    EXPECT_EQ(c.labels, (std::vector<std::uint32_t>{0, 1, 1, 0, 2, 3, 0, 1, 0, 2, 3, 0, 0, 0, 0, 0, 4, 4, 4, 0}));
    // Only the value 1 counts as set.
    const Flags twos = {2, 2, 0, 1};
    EXPECT_EQ(detect::components(twos, 2, 2).sizes, (std::vector<std::size_t>{0, 1}));
}

// Levels of a w × h image: `background` everywhere, `strong` on the given
// horizontal bars (row, first column, last column).
std::vector<std::uint16_t> bars(std::size_t w, std::size_t h, std::uint16_t background, std::uint16_t strong,
                                std::initializer_list<std::array<std::size_t, 3>> rows) {
    std::vector<std::uint16_t> out(w * h, background);
    for (const auto& [y, x0, x1] : rows)
        for (std::size_t x = x0; x <= x1; ++x) out[y * w + x] = strong;
    return out;
}

TEST(DetectStrongRegion, WeakPiecesBetweenSignificantRowsAreAdded) {
    const std::size_t w = 40, h = 40;
    // Two bars over the same columns enclose fainter levels (50 > 100 / 3).
    const auto inside = bars(w, h, 50, 200, {{{5, 3, 36}}, {{30, 3, 36}}});
    const auto region = detect::strong_region(inside, w, h, 100);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            EXPECT_EQ(region[y * w + x], (x >= 3 && x <= 36 && y >= 5 && y <= 30) ? 1 : 0) << x << "," << y;
    // Bars reaching column 1: the weak piece touches the 2-pixel frame and is
    // never added, however large.
    const auto framed = bars(w, h, 50, 200, {{{5, 1, 38}}, {{30, 1, 38}}});
    EXPECT_EQ(count(detect::strong_region(framed, w, h, 100)), 2u * 38u);
    // Levels not above the weak level (100 / 3 = 33) are not added.
    const auto faint = bars(w, h, 33, 200, {{{5, 3, 36}}, {{30, 3, 36}}});
    EXPECT_EQ(count(detect::strong_region(faint, w, h, 100)), 2u * 34u);
}

TEST(DetectStrongRegion, OnlyColumnsWithTwoSignificantRowsAddAnything) {
    const std::size_t w = 40, h = 40;
    // Bars overlapping in columns 15 to 20 only; elsewhere a column meets one
    // significant row and adds nothing.
    const auto levels = bars(w, h, 50, 200, {{{10, 5, 20}}, {{30, 15, 34}}});
    const auto region = detect::strong_region(levels, w, h, 100);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const bool bar = (y == 10 && x >= 5 && x <= 20) || (y == 30 && x >= 15 && x <= 34);
            const bool between = x >= 15 && x <= 20 && y > 10 && y < 30;
            EXPECT_EQ(region[y * w + x], bar || between ? 1 : 0) << x << "," << y;
        }
    // A speck under 5 % of the largest piece is not significant: it encloses nothing.
    const auto speck = bars(w, h, 50, 200, {{{10, 3, 36}}, {{30, 20, 20}}});
    EXPECT_EQ(count(detect::strong_region(speck, w, h, 100)), 35u);
    // The weak level is at least 4: with T = 12 levels of 5 count as weak.
    const auto low = bars(w, h, 5, 200, {{{10, 3, 36}}, {{30, 3, 36}}});
    EXPECT_EQ(count(detect::strong_region(low, w, h, 12)), 34u * 21u);
}

// A light band all round a vessel parts the strong region into the body
// above the band and the body below it. A 120 × 240 region (about the size
// the detection works at), both pieces drawn about the axis at x = 60 by
// their half-widths: the body above in rows 20 to 159, straight or
// narrowing to a foot in its lowest twenty rows, and a piece of `rows` rows
// from row `top`. The piece below is joined when it is the body continued (its sides
// go on where the body's would), large, within the body's columns (a pixel
// beyond them where the body widens), clear of
// the frame but for its last row and right below the body in nearly every column; the rows
// between them become strong there. A card under the foot or the body,
// wider or narrower than what stands above it, stays apart.
TEST(DetectStrongRegion, APieceBelowALightBandIsJoinedToTheBody) {
    const std::size_t w = 120, h = 240;
    using HalfWidth = double (*)(std::size_t);
    const HalfWidth straight = [](std::size_t) { return 30.0; };
    // Narrowing by a pixel every four rows from row 140 on, below as above.
    const HalfWidth tapering = [](std::size_t y) { return y < 140 ? 30.0 : 30.0 - static_cast<double>(y - 139) / 4.0; };
    // Widening by a pixel every forty rows, below as above: below the band
    // the body reaches a pixel beyond the columns of the body above it.
    const HalfWidth widening = [](std::size_t y) { return 26.0 + static_cast<double>(y - 20) / 40.0; };
    struct Case {
        const char* name;
        HalfWidth body, piece;
        std::size_t top, rows;
        double offset;  // the piece's axis right of the body's
        bool joined;
    };
    const Case cases[] = {
        {"below the band, the body's straight sides go on", straight, straight, 172, 48, 0.0, true},
        {"below the band, the foot's taper goes on", tapering, tapering, 172, 48, 0.0, true},
        {"below the band, the body's widening goes on beyond its columns", widening, widening, 172, 28, 0.0, true},
        // The gap may be 15 % of the two pieces' height: 32 rows of 214, not of 213.
        {"a gap of 32 rows of 214", straight, straight, 192, 42, 0.0, true},
        {"a gap of 32 rows of 213", straight, straight, 192, 41, 0.0, false},
        {"a card under the foot, wider than the foot", tapering, [](std::size_t) { return 28.0; }, 172, 40, 0.0,
         false},
        {"a card under the foot, narrower than the foot", tapering, [](std::size_t) { return 19.0; }, 172, 40, 0.0,
         false},
        {"a card under the body, narrower than the body", straight, [](std::size_t) { return 24.0; }, 172, 40, 0.0,
         false},
        {"wider than the body", straight, [](std::size_t) { return 36.0; }, 172, 40, 0.0, false},
        // A foot may stand on the last row; the piece below the band reaches it.
        {"standing on the last row", straight, straight, 172, 68, 0.0, true},
        {"small (under a tenth of the body)", straight, [](std::size_t) { return 20.0; }, 172, 5, 0.0, false},
        {"beside the body, not below it", straight, [](std::size_t) { return 10.0; }, 60, 80, 41.0, false},
    };
    const auto draw = [&](Flags& region, HalfWidth half, std::size_t top, std::size_t end, double axis) {
        for (std::size_t y = top; y < end; ++y)
            for (std::size_t x = 0; x < w; ++x)
                if (std::abs(static_cast<double>(x) + 0.5 - axis) < half(y)) region[y * w + x] = 1;
    };
    for (const Case& c : cases) {
        Flags region(w * h, 0);
        draw(region, c.body, 20, 160, 60.0);
        Flags piece(w * h, 0);
        draw(piece, c.piece, c.top, c.top + c.rows, 60.0 + c.offset);
        for (std::size_t i = 0; i < w * h; ++i) region[i] |= piece[i];
        Flags joined = region;
        detect::join_parted_body(joined, w, h);
        // Joined: in each of the piece's columns, the rows between the body's
        // last row and the piece's first row become strong.
        Flags expected = region;
        for (std::size_t x = 0; c.joined && x < w; ++x) {
            std::size_t first = h, last = 0;
            for (std::size_t y = 0; y < h; ++y) {
                if (piece[y * w + x] == 1 && first == h) first = y;
                if (y < 160 && region[y * w + x] == 1) last = y;
            }
            // Only where the body lies above (not in a column of the piece
            // beyond the body's).
            for (std::size_t y = last + 1; last > 0 && first < h && y < first; ++y) expected[y * w + x] = 1;
        }
        EXPECT_EQ(joined, expected) << c.name;
    }
    // A piece below that the body lies right above in fewer than nine of
    // ten of its columns (a notch forty rows deep in the body's lower edge
    // above seven of its 60 columns) stays apart, though it goes on from the
    // body's sides.
    Flags region(w * h, 0);
    for (std::size_t y = 20; y < 160; ++y)
        for (std::size_t x = 30; x < 90; ++x) region[y * w + x] = y < 120 || x < 40 || x > 46 ? 1 : 0;
    for (std::size_t y = 172; y < 212; ++y)
        for (std::size_t x = 30; x < 90; ++x) region[y * w + x] = 1;
    Flags joined = region;
    detect::join_parted_body(joined, w, h);
    EXPECT_EQ(joined, region);
}

// A light band above the middle of the body leaves the larger piece below
// it: the piece above (rows 20 to 79, the body in rows 100 to 219, both
// about the axis at x = 60) is joined to it when the body's sides go on
// from its own across the band, as a piece below is. A lid narrower than
// the mouth, or another vessel wider than the body, has an outline of its
// own and stays apart, and so does a piece too small to be the body's.
TEST(DetectStrongRegion, APieceAboveALightBandIsJoinedToTheBody) {
    const std::size_t w = 120, h = 240;
    struct Case {
        const char* name;
        double piece_half;
        std::size_t piece_top;
        bool joined;
    };
    const Case cases[] = {
        {"above the band, the body's straight sides go on", 30.0, 20, true},
        {"a lid narrower than the mouth", 18.0, 20, false},
        {"a second vessel above, wider than the body", 36.0, 20, false},
        {"small (under a tenth of the body)", 30.0, 73, false},
    };
    for (const Case& c : cases) {
        Flags region(w * h, 0), piece(w * h, 0);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const double off = std::abs(static_cast<double>(x) + 0.5 - 60.0);
                if (y >= 100 && y < 220 && off < 30.0) region[y * w + x] = 1;
                if (y >= c.piece_top && y < 80 && off < c.piece_half) region[y * w + x] = piece[y * w + x] = 1;
            }
        Flags joined = region;
        detect::join_parted_body(joined, w, h);
        Flags expected = region;
        for (std::size_t x = 0; c.joined && x < w; ++x)
            if (piece[79 * w + x] == 1 && region[100 * w + x] == 1)
                for (std::size_t y = 80; y < 100; ++y) expected[y * w + x] = 1;
        EXPECT_EQ(joined, expected) << c.name;
    }
}

// ------------------------------------------------------------ whole detection, early outs

TEST(DetectVessel, SizeGuardAndFeaturelessPhotographs) {
    EXPECT_FALSE(detect::detect_vessel(filled(7, 500, {0, 0, 0, 255})));
    EXPECT_FALSE(detect::detect_vessel(filled(500, 7, {0, 0, 0, 255})));
    // One colour: gradient 0 everywhere, no candidate.
    const Texture plain = filled(64, 48, {90, 120, 30, 255});
    const auto ws = detect::working_size(64, 48);
    const auto g = detect::gradient(detect::blur(detect::reduce_lab(plain, ws.width, ws.height), 64, 48), 64, 48);
    EXPECT_EQ(std::count(g.begin(), g.end(), 0), 64 * 48);
    EXPECT_FALSE(detect::detect_vessel(plain));
}

TEST(DetectVessel, SmallPhotographIsAnalysedAtItsOwnSize) {
    // 8 × 8 with a 4 × 4 dark block: the analysis runs at 8 × 8 and finds it.
    Texture photo = filled(8, 8, {230, 230, 230, 255});
    paint(photo, 2, 2, 6, 6, {20, 20, 20, 255});
    const auto m = detect::detect_vessel(photo);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 64u);
    EXPECT_EQ((*m)[3 * 8 + 3], 1);
    EXPECT_EQ((*m)[0], 0);
}

// A 100 × 100 white photograph with a dark 40 × 40 square whose columns 45
// to 49 (200 pixels, exactly 2 %) are transparent.
Texture square_with_gap(std::size_t extra_translucent) {
    Texture photo = filled(100, 100, {255, 255, 255, 255});
    paint(photo, 30, 30, 70, 70, {40, 40, 40, 255});
    paint(photo, 45, 30, 50, 70, {40, 40, 40, 0});
    for (std::size_t i = 0; i < extra_translucent; ++i) photo.pixel(i, 0)[3] = 0;
    return photo;
}

TEST(DetectVessel, TranslucencyAboveTwoPercentTakesTheSegmentation) {
    // Exactly 2 %: the colour road, which ignores alpha and sees the whole square.
    const auto colour = detect::detect_vessel(square_with_gap(0));
    ASSERT_TRUE(colour);
    EXPECT_EQ((*colour)[50 * 100 + 35], 1);
    EXPECT_EQ((*colour)[50 * 100 + 47], 1);
    // One pixel more: the segmentation, which keeps the larger half only.
    const Texture cut = square_with_gap(1);
    const auto segmented = detect::detect_vessel(cut);
    ASSERT_TRUE(segmented);
    EXPECT_EQ(*segmented, ostrel::proxy::segment(cut));
    EXPECT_EQ((*segmented)[50 * 100 + 35], 0);
    EXPECT_EQ((*segmented)[50 * 100 + 60], 1);
}

TEST(DetectVessel, TranslucentRoadCoverageLimitsAreIncluded) {
    // The border is transparent white (396 pixels, more than 2 %); the vessel a
    // dark opaque shape of c pixels out of 10000.
    const auto photo_with = [](std::size_t c) {
        Texture photo = filled(100, 100, {255, 255, 255, 255});
        for (std::size_t i = 0; i < 100; ++i) {
            photo.pixel(i, 0)[3] = photo.pixel(i, 99)[3] = photo.pixel(0, i)[3] = photo.pixel(99, i)[3] = 0;
        }
        // Row by row from (1, 1), 96 pixels a row.
        for (std::size_t k = 0; k < c; ++k) paint(photo, 1 + k % 96, 1 + k / 96, 2 + k % 96, 2 + k / 96, {30, 30, 30, 255});
        return photo;
    };
    for (const auto& [c, found] : {std::pair<std::size_t, bool>{49, false}, {50, true}, {9200, true}, {9201, false}}) {
        const auto m = detect::detect_vessel(photo_with(c));
        EXPECT_EQ(m.has_value(), found) << c;
        if (m) {
            EXPECT_EQ(count(*m), c);
        }
    }
}

// ------------------------------------------------------------ handle openings

struct OpeningScene {
    std::size_t w, h;
    Flags mask;
    std::vector<Lab> blurred;
    std::vector<std::uint16_t> gradient;

    static constexpr Lab kBackground{70.0f, 0.0f, 5.0f};
    static constexpr Lab kVessel{40.0f, 25.0f, 30.0f};

    // A vessel block over columns x0..x1 and rows y0..y1 on the background.
    OpeningScene(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, std::size_t width = 30,
                 std::size_t height = 16)
        : w(width), h(height), mask(w * h, 0), blurred(w * h, kBackground), gradient(w * h, 0) {
        for (std::size_t y = y0; y <= y1; ++y)
            for (std::size_t x = x0; x <= x1; ++x) {
                mask[y * w + x] = 1;
                blurred[y * w + x] = kVessel;
            }
    }
    // Background colour seen inside the vessel at column x, rows y0..y1.
    void see_through(std::size_t x, std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y <= y1; ++y) blurred[y * w + x] = kBackground;
    }
    Flags openings() { return detect::handle_openings(mask, w, h, blurred, gradient); }
};

TEST(DetectHandleOpenings, EnclosedBackgroundAwayFromTheMiddle) {
    struct Case {
        const char* name;
        std::size_t x0, x1, y0, y1;  // vessel block
        std::size_t hole_x, hole_y0, hole_y1;
        std::size_t openings;
    };
    const Case cases[] = {
        // Span 5..13 (last − first = 8): column 6 lies 3 > 2 from the middle.
        {"six pixels become an opening", 5, 13, 3, 12, 6, 5, 10, 6},
        {"five pixels stay vessel", 5, 13, 3, 12, 6, 5, 9, 0},
        {"span of 7 gives no candidates", 5, 12, 3, 12, 6, 5, 10, 0},
        {"touching the mask's edge", 5, 13, 3, 12, 5, 5, 10, 0},
        {"within a quarter span of the middle", 5, 13, 3, 12, 8, 5, 10, 0},
        {"touching the image border", 5, 13, 0, 12, 6, 0, 5, 0},
    };
    for (const Case& c : cases) {
        OpeningScene s(c.x0, c.x1, c.y0, c.y1);
        s.see_through(c.hole_x, c.hole_y0, c.hole_y1);
        const std::size_t area = count(s.mask);
        const Flags openings = s.openings();
        EXPECT_EQ(count(openings), c.openings) << c.name;
        EXPECT_EQ(count(s.mask), area - c.openings) << c.name;
    }
    // A handle widens the rows, so that the opening beside the body reaches
    // into their middle half: it runs on there, no edge between, and the
    // whole of it is open (columns 7 and 8 lie within a quarter span of the
    // middle, column 6 beyond it). Where nothing beyond the middle half
    // opens, the middle stays vessel (above).
    OpeningScene s(5, 13, 3, 12);
    for (std::size_t x = 6; x <= 8; ++x) s.see_through(x, 5, 10);
    const std::size_t area = count(s.mask);
    EXPECT_EQ(count(s.openings()), 18u);
    EXPECT_EQ(count(s.mask), area - 18u);
    // Where what it runs into reaches the outside, only the part beyond the
    // middle half opens.
    OpeningScene notch(5, 13, 3, 12);
    for (std::size_t x = 6; x <= 8; ++x) notch.see_through(x, 5, 10);
    notch.see_through(8, 11, 12);
    notch.mask[12 * notch.w + 8] = 0;
    EXPECT_EQ(count(notch.openings()), 6u);
}

TEST(DetectHandleOpenings, SmoothAndLargeEnoughOnly) {
    OpeningScene edged(5, 13, 3, 12);
    edged.see_through(6, 5, 10);
    edged.gradient[7 * edged.w + 6] = 48;  // one pixel too edgy: pieces of 2 and 3 pixels are left
    EXPECT_EQ(count(edged.openings()), 0u);

    // An opening needs 2000 × its size ≥ the vessel area (180 × 70 = 12600):
    // 6 pixels are too few, 7 enough.
    for (const auto& [last_row, expected] : {std::pair<std::size_t, std::size_t>{10, 0}, {11, 7}}) {
        OpeningScene big(10, 189, 0, 69, 200, 70);
        big.see_through(12, 5, last_row);
        EXPECT_EQ(count(big.openings()), expected) << last_row;
    }
}

TEST(DetectHandleOpenings, OpeningStaysOpenAfterHoleFilling) {
    OpeningScene s(5, 13, 3, 12);
    s.see_through(6, 5, 10);
    // A second hole of the vessel that is not an opening.
    s.mask[6 * s.w + 11] = 0;
    const Flags openings = s.openings();
    Flags full = s.mask;
    detect::fill_holes_except(full, s.w, s.h, openings, s.w, s.h);
    EXPECT_EQ(full[7 * s.w + 6], 0);
    EXPECT_EQ(full[6 * s.w + 11], 1);
    // At twice the size the scaled-up opening still marks its hole.
    Flags doubled = detect::scale_up(s.mask, s.w, s.h, 2 * s.w, 2 * s.h);
    detect::fill_holes_except(doubled, 2 * s.w, 2 * s.h, openings, s.w, s.h);
    EXPECT_EQ(doubled[15 * 2 * s.w + 13], 0);
    EXPECT_EQ(doubled[13 * 2 * s.w + 23], 1);
    // Without openings every hole is filled.
    Flags plain = s.mask;
    detect::fill_holes_except(plain, s.w, s.h, Flags(s.w * s.h, 0), s.w, s.h);
    EXPECT_EQ(count(plain), 9u * 10u);
}

// Pieces of the opening mask drawn on a filled working mask: the vessel's
// rectangles and, inside them, pieces of the backdrop's colour lightened by
// some L units (background seen through the vessel, or paint shaded to it).
struct PaintScene {
    static constexpr std::size_t w = 40, h = 30;
    Flags filled = Flags(w * h, 0);
    Flags openings = Flags(w * h, 0);
    std::vector<Lab> blurred = std::vector<Lab>(w * h, OpeningScene::kBackground);

    PaintScene& vessel(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
        return draw(x0, x1, y0, y1, 1, OpeningScene::kVessel);
    }
    PaintScene& clear(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
        return draw(x0, x1, y0, y1, 0, OpeningScene::kBackground);
    }
    PaintScene& draw(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, std::uint8_t flag, Lab colour) {
        for (std::size_t y = y0; y <= y1; ++y)
            for (std::size_t x = x0; x <= x1; ++x) {
                filled[y * w + x] = flag;
                blurred[y * w + x] = colour;
            }
        return *this;
    }
    PaintScene& piece(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, float lighter) {
        for (std::size_t y = y0; y <= y1; ++y)
            for (std::size_t x = x0; x <= x1; ++x) {
                openings[y * w + x] = 1;
                Lab c = OpeningScene::kBackground;
                c[0] += lighter;
                blurred[y * w + x] = c;
            }
        return *this;
    }
    // A body over columns 10..29, rows 3..26.
    static PaintScene body() { return PaintScene{}.vessel(10, 29, 3, 26); }
    // A narrower body (columns 10..21) with a handle beside it: a bar over
    // columns 27..29 joined to the wall at rows 8..9 and 19..20, the gap
    // between them (columns 22..26, rows 10..18) enclosed.
    static PaintScene with_handle() {
        return PaintScene{}.vessel(10, 21, 3, 26).vessel(27, 29, 8, 20).vessel(22, 26, 8, 9).vessel(22, 26, 19, 20);
    }
};

// A piece goes back to the vessel when it matches the backdrop only loosely
// or is less than 1.5 times as tall as the wall beyond it is wide, and three
// quarters of it mirror to within the outline.
TEST(DetectHandleOpenings, PaintInsideTheOutlineIsNoOpening) {
    struct Case {
        const char* name;
        PaintScene scene;
        std::size_t kept;  // opening pixels left
    };
    const Case cases[] = {
        {"paint inside the outline, 5 L off the backdrop", PaintScene::body().piece(12, 13, 10, 17, 5.0f), 0},
        {"the same piece 2 L off: background seen through", PaintScene::body().piece(12, 13, 10, 17, 2.0f), 16},
        {"a gap beside the wall, 5 L off", PaintScene::with_handle().piece(22, 26, 10, 18, 5.0f), 45},
        {"paint and a gap beside the wall", PaintScene::with_handle().piece(22, 26, 10, 18, 5.0f).piece(11, 12, 12, 17, 5.0f),
         45},
        {"a piece half of whose mirror image is background",
         PaintScene::body().clear(26, 29, 14, 17).piece(12, 13, 10, 17, 5.0f), 16},
        {"fewer than eight rows to fit the axis on", PaintScene{}.vessel(10, 29, 3, 8).piece(12, 13, 4, 7, 5.0f), 8},
        // Paint in the backdrop's own tint, 2 L off, told by its shape.
        {"a dot 3 rows tall with 4 columns of wall beyond it", PaintScene::body().piece(23, 25, 12, 14, 2.0f), 0},
        {"a dot 5 rows tall with 4 columns of wall beyond it", PaintScene::body().piece(23, 25, 12, 16, 2.0f), 0},
        {"a dot 6 rows tall with 4 columns of wall beyond it: as tall as a handle's gap",
         PaintScene::body().piece(23, 25, 12, 17, 2.0f), 18},
        {"the gap a handle's bar spans, 2 L off", PaintScene::with_handle().piece(22, 26, 10, 18, 2.0f), 45},
        {"a short gap beside the wall, its mirror image on background",
         PaintScene{}.vessel(10, 21, 3, 26).vessel(27, 29, 10, 14).vessel(22, 26, 10, 10).vessel(22, 26, 14, 14).piece(
             22, 26, 11, 13, 2.0f),
         15},
    };
    for (const Case& c : cases) {
        const Flags kept = detect::openings_without_paint(c.scene.filled, c.scene.openings, PaintScene::w,
                                                          PaintScene::h, c.scene.blurred);
        EXPECT_EQ(count(kept), c.kept) << c.name;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i] == 1) { EXPECT_EQ(c.scene.openings[i], 1) << c.name << ": pixel " << i; }
    }
}

// ------------------------------------------------------------ floor shadows

// Rows 0..n−1 of a 60-wide mask: [first, end) per row.
Flags spans(const std::vector<std::pair<std::size_t, std::size_t>>& rows, std::size_t w = 60) {
    Flags m(w * rows.size(), 0);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = rows[y].first; x < rows[y].second; ++x) m[y * w + x] = 1;
    return m;
}

TEST(DetectFloorShadows, EightFitRowsAreNeeded) {
    // n rows: narrow [10, 20) above the cut, widened to [10, 30) below it.
    const auto shadowed = [](std::size_t n, std::size_t narrow) {
        std::vector<std::pair<std::size_t, std::size_t>> rows(n, {10, 30});
        for (std::size_t y = 0; y < narrow; ++y) rows[y] = {10, 20};
        return spans(rows);
    };
    // 12 rows: the cut lies at 6.8, 7 fit rows: unchanged.
    Flags seven = shadowed(12, 7);
    const Flags before = seven;
    detect::clip_floor_shadows(seven, 60, 12);
    EXPECT_EQ(seven, before);
    // 13 rows: cut at 7.45, 8 fit rows centred at 15; the margin is
    // 0.015 × 20 + 1.5 = 1.8, so rows below keep columns 10 to 21.
    Flags eight = shadowed(13, 8);
    detect::clip_floor_shadows(eight, 60, 13);
    std::vector<std::pair<std::size_t, std::size_t>> expected(13, {10, 22});
    for (std::size_t y = 0; y < 8; ++y) expected[y] = {10, 20};
    EXPECT_EQ(eight, spans(expected));
}

TEST(DetectFloorShadows, SlopeIsLimitedAndOneSidedSpansStay) {
    // Centres climbing one column a row above the cut; wide rows below it.
    std::vector<std::pair<std::size_t, std::size_t>> rows(20, {0, 60});
    for (std::size_t y = 0; y < 12; ++y) rows[y] = {10 + y, 20 + y};
    Flags m = spans(rows);
    detect::clip_floor_shadows(m, 60, 20);
    // With the slope held at 0.36 the axis at the last row lies left of the
    // middle: its right side is cut, its left kept (a slope of 1 would do
    // the opposite).
    EXPECT_EQ(m[19 * 60 + 0], 1);
    EXPECT_EQ(m[19 * 60 + 59], 0);

    // A row below the cut lying wholly right of the axis is left unchanged.
    std::vector<std::pair<std::size_t, std::size_t>> side(13, {20, 30});
    for (std::size_t y = 0; y < 8; ++y) side[y] = {10, 20};
    Flags one_sided = spans(side);
    const Flags before = one_sided;
    detect::clip_floor_shadows(one_sided, 60, 13);
    EXPECT_EQ(one_sided, before);
}

TEST(DetectFloorShadows, AHandleBesideTheWallDoesNotPullTheAxis) {
    // A body [10, 30) in 30 rows; in rows 2 to 15 a handle [36, 40) stands
    // beside it, parted from the wall by its opening (joined to the wall in
    // rows 2 and 15, where it attaches); below the cut (row 19.5) the foot
    // is widened on the right by a shadow [30, 36). The axis stays at
    // column 20: the left side of the foot is kept whole and the shadow cut
    // off beyond the body's half-width and the margin, 10 + 1.95 (0.015 × 30
    // + 1.5). An axis pulled to the handle's side would cut the left side.
    std::vector<std::pair<std::size_t, std::size_t>> rows(30, {10, 30});
    for (std::size_t y = 20; y < 30; ++y) rows[y] = {10, 36};
    Flags m = spans(rows);
    for (std::size_t y = 2; y <= 15; ++y)
        for (std::size_t x = (y == 2 || y == 15) ? 30 : 36; x < 40; ++x) m[y * 60 + x] = 1;
    detect::clip_floor_shadows(m, 60, 30);
    for (std::size_t y = 20; y < 30; ++y) {
        for (std::size_t x = 10; x < 32; ++x) EXPECT_EQ(m[y * 60 + x], 1) << "row " << y << ", column " << x;
        for (std::size_t x = 32; x < 36; ++x) EXPECT_EQ(m[y * 60 + x], 0) << "row " << y << ", column " << x;
    }
}

TEST(DetectFloorShadows, ARolledFootKeepsItsLowerCorner) {
    // A body 40 wide and 30 high (rows 6 to 41) turned by the camera's roll,
    // its axis leaning by tan 8° (lower end to the right for +8°): its
    // slanted foot reaches lower on the left, where the lowest rows hold
    // more of the body left of the axis than right of it. A floor shadow may
    // widen rows 31 to 37 on that side by 8 columns. The body keeps every
    // pixel (a clipping symmetric within each row cuts its lower corner);
    // the shadow is cut beyond the margin.
    struct Case {
        double roll_deg;
        bool shadow;
    };
    const Case cases[] = {{8.0, false}, {-8.0, false}, {8.0, true}, {-8.0, true}};
    constexpr std::size_t w = 90, h = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rolled " << c.roll_deg << "°, shadow " << c.shadow);
        const double t = c.roll_deg * ostrel_test::deg;
        Flags body(w * h, 0);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const double dx = static_cast<double>(x) + 0.5 - 45.0, dy = static_cast<double>(y) + 0.5 - 24.0;
                const double across = dx * std::cos(t) - dy * std::sin(t), along = dx * std::sin(t) + dy * std::cos(t);
                body[y * w + x] = std::abs(across) < 20.0 && std::abs(along) < 15.0 ? 1 : 0;
            }
        Flags m = body;
        // Shadow pixels 4 or more columns beyond the body's row: clipped.
        Flags far(w * h, 0);
        for (std::size_t y = 31; y <= 37 && c.shadow; ++y) {
            std::size_t first = w, end = 0;
            for (std::size_t x = 0; x < w; ++x)
                if (body[y * w + x]) {
                    first = std::min(first, x);
                    end = x + 1;
                }
            for (std::size_t k = 1; k <= 8; ++k) {
                const std::size_t x = c.roll_deg > 0.0 ? first - k : end - 1 + k;
                m[y * w + x] = 1;
                far[y * w + x] = k >= 4 ? 1 : 0;
            }
        }
        detect::clip_floor_shadows(m, w, h);
        std::size_t body_lost = 0, far_kept = 0;
        for (std::size_t i = 0; i < w * h; ++i) {
            body_lost += body[i] == 1 && m[i] != 1 ? 1 : 0;
            far_kept += far[i] == 1 && m[i] == 1 ? 1 : 0;
        }
        EXPECT_EQ(body_lost, 0u);
        EXPECT_EQ(far_kept, 0u) << "of " << count(far);
    }
}

// ------------------------------------------------------------ erosion and opening

Flags brute_erode(const Flags& m, std::size_t w, std::size_t h, std::size_t r) {
    Flags out(w * h, 0);
    const auto ri = static_cast<std::ptrdiff_t>(r);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            bool all = true;
            for (std::ptrdiff_t dy = -ri; dy <= ri && all; ++dy)
                for (std::ptrdiff_t dx = -ri; dx <= ri && all; ++dx) {
                    const auto xx = static_cast<std::ptrdiff_t>(x) + dx, yy = static_cast<std::ptrdiff_t>(y) + dy;
                    if (xx < 0 || yy < 0 || xx >= static_cast<std::ptrdiff_t>(w) || yy >= static_cast<std::ptrdiff_t>(h)) continue;
                    all = m[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)] == 1;
                }
            out[y * w + x] = all ? 1 : 0;
        }
    return out;
}

TEST(DetectErode, SquareWindowWithTheOutsideSet) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t w = 1 + rng() % 23, h = 1 + rng() % 17;
        Flags m(w * h);
        for (auto& f : m) f = (rng() % 10) < 8 ? 1 : 0;
        for (std::size_t r = 1; r <= 5; ++r) EXPECT_EQ(detect::erode(m, w, h, r), brute_erode(m, w, h, r)) << w << "x" << h << " r" << r;
    }
    // Radius 0: a copy.
    const Flags odd = {1, 0, 2, 1};
    EXPECT_EQ(detect::erode(odd, 2, 2, 0), odd);
    // Radius 1 keeps a corner pixel whose three neighbours inside are set.
    // clang-format off
    const Flags corner = {
        1, 1, 0,
        1, 1, 0,
        0, 0, 0,
    };
    // clang-format on
    EXPECT_EQ(detect::erode(corner, 3, 3, 1), (Flags{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DetectOpen, RemovesSpecksAndBridgesKeepsBlocks) {
    const std::size_t w = 14, h = 7;
    Flags m(w * h, 0);
    for (std::size_t y = 1; y <= 4; ++y)
        for (std::size_t x = 1; x <= 4; ++x) m[y * w + x] = 1;   // block
    for (std::size_t x = 5; x <= 8; ++x) m[2 * w + x] = 1;       // one-pixel bridge
    for (std::size_t y = 1; y <= 3; ++y)
        for (std::size_t x = 9; x <= 11; ++x) m[y * w + x] = 1;  // 3 × 3 block
    m[6 * w + 13] = 1;                                            // speck
    Flags expected(w * h, 0);
    for (std::size_t y = 1; y <= 4; ++y)
        for (std::size_t x = 1; x <= 4; ++x) expected[y * w + x] = 1;
    for (std::size_t y = 1; y <= 3; ++y)
        for (std::size_t x = 9; x <= 11; ++x) expected[y * w + x] = 1;
    detect::open(m, w, h);
    EXPECT_EQ(m, expected);
}

// ------------------------------------------------------------ refinement

TEST(DetectRefine, BandRadiiFollowTheScale) {
    EXPECT_EQ(detect::band_radii(1000, 800, 480, 384), (detect::BandRadii{8, 5}));
    EXPECT_EQ(detect::band_radii(960, 720, 480, 360), (detect::BandRadii{7, 4}));
    EXPECT_EQ(detect::band_radii(6000, 4000, 480, 320), (detect::BandRadii{39, 20}));
}

TEST(DetectRefine, EqualCostsInPushOrderAndTiesGoToTheVessel) {
    // One row: working columns 0..9 of 20 are vessel; at 40 columns the band
    // runs from column 13 (inner erosion 7) to 23 (outer erosion 4). On one
    // colour every cost is 0, so the two sides take turns: 13, 23, 14, 22 …
    // and column 18, touching both sides when it leaves, becomes vessel.
    Flags working(20, 0);
    std::fill_n(working.begin(), 10, 1);
    const Texture plain = filled(40, 1, {120, 80, 60, 255});
    Flags expected(40, 0);
    std::fill_n(expected.begin(), 19, 1);
    EXPECT_EQ(detect::refine(working, 20, 1, plain), expected);

    // A colour step between columns 15 and 16: the sides meet on it; column
    // 16 leaves after 15 and touches the vessel.
    Texture step = filled(40, 1, {0, 0, 0, 255});
    paint(step, 16, 0, 40, 1, {200, 200, 200, 255});
    std::fill(expected.begin(), expected.end(), 0);
    std::fill_n(expected.begin(), 17, 1);
    EXPECT_EQ(detect::refine(working, 20, 1, step), expected);
    // The step moved to 19/20: the outline follows it.
    Texture later = filled(40, 1, {0, 0, 0, 255});
    paint(later, 20, 0, 40, 1, {200, 200, 200, 255});
    const Flags moved = detect::refine(working, 20, 1, later);
    EXPECT_EQ(moved[19], 1);
    EXPECT_EQ(moved[21], 0);
}

TEST(DetectRefine, KnownBackgroundIsNotGrown) {
    // One row, working columns 0..9 of 20 vessel, the band from column 13
    // to 22 at 40 columns. The vessel (grey 100) ends at column 15; a flat
    // darker strip (grey 80, a contact shadow) follows up to column 21, then
    // the light backdrop. The backdrop's side enters the band on the strong
    // edge at 22, after the vessel has crossed the weaker one at 15/16 and
    // filled the flat strip: all of the strip becomes vessel. With working
    // columns 8 on known to be background, the strip is background from the
    // start and the outline stays on the vessel's edge.
    Flags working(20, 0);
    std::fill_n(working.begin(), 10, 1);
    Texture photo = filled(40, 1, {100, 100, 100, 255});
    paint(photo, 16, 0, 22, 1, {80, 80, 80, 255});
    paint(photo, 22, 0, 40, 1, {200, 200, 200, 255});
    Flags grown(40, 0);
    std::fill_n(grown.begin(), 22, 1);
    const detect::BoxedMask free = detect::refine_in_box(working, 20, 1, photo);
    EXPECT_EQ(free.frame(), grown);
    Flags shadow(20, 0);
    std::fill(shadow.begin() + 8, shadow.end(), 1);
    EXPECT_EQ(detect::count_over(free, shadow, 20, 1), 6u);  // columns 16 to 21

    Flags kept(40, 0);
    std::fill_n(kept.begin(), 16, 1);
    const detect::BoxedMask known = detect::refine_in_box(working, 20, 1, photo, shadow);
    EXPECT_EQ(known.frame(), kept);
    EXPECT_EQ(detect::count_over(known, shadow, 20, 1), 0u);
}

TEST(DetectRefine, ScaleUpTakesTheNearestWorkingPixel) {
    const Flags working = {1, 0, 0, 1, 1, 0};  // 3 × 2
    const Flags up = detect::scale_up(working, 3, 2, 7, 3);
    // Columns 0..2 → 0, 3..4 → 1, 5..6 → 2; rows 0..1 → 0, 2 → 1.
    EXPECT_EQ(up, (Flags{1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0}));
}

// ------------------------------------------------------------ images of the result

TEST(DetectOutputs, MaskImageAndBackgroundRemoval) {
    Texture photo = filled(64, 48, {230, 225, 220, 255});
    paint(photo, 20, 10, 44, 40, {120, 60, 30, 255});
    const auto flags = detect::detect_vessel(photo);
    ASSERT_TRUE(flags);
    const auto mask = detect::detect_mask(photo);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->width, 64u);
    ASSERT_EQ(mask->height, 48u);
    const auto cleaned = detect::remove_background(photo);
    ASSERT_TRUE(cleaned);
    for (std::size_t i = 0; i < 64 * 48; ++i) {
        const std::uint8_t v = (*flags)[i] ? 255 : 0;
        EXPECT_EQ(mask->data[i * 4], v);
        EXPECT_EQ(mask->data[i * 4 + 3], 255);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(cleaned->data[i * 4 + k], (*flags)[i] ? photo.data[i * 4 + k] : 255);
    }
    // Without refinement the outline keeps the working image's edge blur:
    // the block and at most a few pixels around it.
    for (std::size_t y = 0; y < 48; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            if (x >= 20 && x < 44 && y >= 10 && y < 40) {
                EXPECT_EQ((*flags)[y * 64 + x], 1);
            }
            if (x + 3 < 20 || x >= 44 + 3 || y + 3 < 10 || y >= 40 + 3) {
                EXPECT_EQ((*flags)[y * 64 + x], 0);
            }
        }

    const Texture plain = filled(64, 48, {1, 2, 3, 255});
    EXPECT_FALSE(detect::detect_mask(plain));
    EXPECT_FALSE(detect::remove_background(plain));
}

}  // namespace
