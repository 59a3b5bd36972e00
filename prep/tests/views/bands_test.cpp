#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "mask_images.hpp"
#include "ostrel/prep/bands.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using namespace prep_test;
using ostrel::BandField;
namespace bands = ostrel::bands;
using ostrel_test::deg;
using ostrel_test::inf;

// ---------------------------------------------------------------- helpers

// A hand-made field: every working row of half-width 0 (not scored), the
// whole image interior, no gradient.
BandField synthetic_field(std::size_t w, std::size_t h, double cx, std::size_t row_start, std::size_t row_end) {
    BandField f;
    f.width = w;
    f.height = h;
    f.scale = 1.0;
    f.cx = cx;
    f.cy = static_cast<double>(h) / 2.0;
    f.row_start = row_start;
    f.row_end = row_end;
    f.half_widths.assign(h, 0.0);
    f.interior.assign(w * h, 1);
    f.gy.assign(w * h, bands::Lab{});
    return f;
}

void fill_gradient(BandField& f, bands::Lab g) {
    for (std::size_t y = 1; y + 1 < f.height; ++y)
        for (std::size_t x = 0; x < f.width; ++x) f.gy[y * f.width + x] = g;
}

// A flat-fronted vessel seen level and from far away: a rectangle of
// half-width `half` about the middle column with horizontal colour bands at
// the given rows, on a white background.
struct Striped {
    ostrel::Texture photo;
    std::vector<std::uint8_t> mask;
};

Striped striped(std::size_t w, std::size_t h, std::size_t half, std::size_t top, std::size_t bottom,
                const std::vector<std::size_t>& edges, const std::vector<Rgba>& colours) {
    Striped s{filled(w, h, {255, 255, 255, 255}), std::vector<std::uint8_t>(w * h, 0)};
    for (std::size_t y = top; y < bottom; ++y) {
        std::size_t band = 0;
        while (band < edges.size() && y >= edges[band]) ++band;
        for (std::size_t x = w / 2 - half; x < w / 2 + half; ++x) {
            put(s.photo, x, y, colours[band % colours.size()]);
            s.mask[y * w + x] = 1;
        }
    }
    return s;
}

const std::vector<Rgba> kPaint = {{200, 60, 40, 255}, {30, 40, 160, 255}, {240, 220, 60, 255}, {20, 120, 40, 255},
                                  {120, 30, 110, 255}};

// ---------------------------------------------------------------- colour helpers

TEST(BandsColour, SrgbTableDecodesTheTwoSegments) {
    const auto table = bands::srgb_table();
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_EQ(table[255], 1.0f);
    // 10 / 255 = 0.0392 lies on the linear segment.
    EXPECT_EQ(table[10], (10.0f / 255.0f) / 12.92f);
    EXPECT_NEAR(table[128], 0.2158605, 1e-6);
    for (std::size_t v = 1; v < 256; ++v) EXPECT_LT(table[v - 1], table[v]) << v;
}

TEST(BandsColour, LinearRgbToLab) {
    struct Case {
        const char* name;
        std::array<float, 3> rgb;
        std::array<float, 3> lab;
        float tolerance;
    };
    const Case cases[] = {
        {"white", {1.0f, 1.0f, 1.0f}, {100.0f, 0.0f, 0.0f}, 0.02f},
        {"black", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1e-4f},
        {"red", {1.0f, 0.0f, 0.0f}, {53.24f, 80.09f, 67.20f}, 0.05f},
        {"dark grey on the linear segment", {0.005f, 0.005f, 0.005f}, {4.516f, 0.0f, 0.0f}, 0.01f},
    };
    for (const auto& c : cases) {
        const auto lab = bands::rgb_lin_to_lab(c.rgb[0], c.rgb[1], c.rgb[2]);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(lab[k], c.lab[k], c.tolerance) << c.name << " channel " << k;
    }
}

TEST(BandsColour, ReduceLabAveragesLinearColoursOverBlocks) {
    // 3 × 3 to 2 × 2: blocks of columns {0} and {1, 2}, and of rows {0} and {1, 2}.
    auto photo = filled(3, 3, {0, 0, 0, 255});
    const Rgba colours[9] = {{255, 0, 0, 10},  {0, 255, 0, 255},   {0, 0, 255, 255},
                             {10, 20, 30, 0},  {40, 50, 60, 255},  {70, 80, 90, 255},
                             {200, 0, 9, 255}, {1, 2, 3, 255},     {250, 250, 250, 255}};
    for (std::size_t i = 0; i < 9; ++i) put(photo, i % 3, i / 3, colours[i]);
    const auto table = bands::srgb_table();
    const auto lab = bands::reduce_lab(photo, 2, 2, table);
    ASSERT_EQ(lab.size(), 4u);
    auto expect = [&](std::size_t out, std::vector<std::size_t> pixels) {
        double r = 0, g = 0, b = 0;
        for (auto p : pixels) {
            r += table[colours[p][0]];
            g += table[colours[p][1]];
            b += table[colours[p][2]];
        }
        const double n = static_cast<double>(pixels.size());
        const auto want = bands::rgb_lin_to_lab(static_cast<float>(r / n), static_cast<float>(g / n),
                                                static_cast<float>(b / n));
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(lab[out][k], want[k], 1e-4f) << out << " " << k;
    };
    expect(0, {0});
    expect(1, {1, 2});
    expect(2, {3, 6});
    expect(3, {4, 5, 7, 8});
}

TEST(BandsColour, SmoothOneDimensional) {
    const std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto s = bands::smooth_1d(v, 3);
    const std::vector<double> want = {2.5, 3.0, 3.5, 4.0, 5.0, 5.5, 6.0, 6.5};
    ASSERT_EQ(s.size(), want.size());
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_DOUBLE_EQ(s[i], want[i]) << i;
    EXPECT_EQ(bands::smooth_1d(v, 0), v);
    EXPECT_TRUE(bands::smooth_1d(std::vector<double>{}, 3).empty());
}

TEST(BandsColour, SampleGradientBilinearAndClamped) {
    // 2 × 2 image: channel 0 holds 0, 10 / 20, 30.
    const std::vector<bands::Lab> gy = {{0, 1, 2}, {10, 1, 2}, {20, 1, 2}, {30, 1, 2}};
    struct Case {
        double x, y;
        float want;
    };
    const Case cases[] = {
        {0.5, 0.5, 0.0f}, {1.5, 0.5, 10.0f}, {1.0, 0.5, 5.0f},   {1.0, 1.0, 15.0f},
        {-7, -7, 0.0f},   {9.0, 9.0, 30.0f}, {1.5, -3.0, 10.0f}, {0.75, 1.5, 22.5f},
    };
    for (const auto& c : cases) {
        const auto g = bands::sample_gy(gy, 2, 2, c.x, c.y);
        EXPECT_FLOAT_EQ(g[0], c.want) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(g[1], 1.0f);
        EXPECT_FLOAT_EQ(g[2], 2.0f);
    }
}

// ---------------------------------------------------------------- construction

TEST(BandFieldCreate, RejectsWhatCannotBeScored) {
    const auto good = striped(200, 300, 60, 20, 280, {100, 200}, kPaint);
    ASSERT_TRUE(BandField::create(good.photo, good.mask, 100.0, 150.0));

    const auto small = striped(15, 400, 7, 20, 380, {100, 200}, kPaint);
    EXPECT_FALSE(BandField::create(small.photo, small.mask, 7.5, 200.0)) << "15 × 400";

    auto short_mask = good.mask;
    short_mask.pop_back();
    EXPECT_FALSE(BandField::create(good.photo, short_mask, 100.0, 150.0)) << "mask one flag short";

    // Half-width 5 either side of the axis in every row: under 6 working pixels.
    const auto narrow = striped(200, 300, 5, 20, 280, {100, 200}, kPaint);
    EXPECT_FALSE(BandField::create(narrow.photo, narrow.mask, 100.0, 150.0)) << "narrow";
    // Half-width 6 is enough.
    const auto six = striped(200, 300, 6, 20, 280, {100, 200}, kPaint);
    EXPECT_TRUE(BandField::create(six.photo, six.mask, 100.0, 150.0)) << "six";

    // Axis left of the silhouette: every half-width is 0.
    EXPECT_FALSE(BandField::create(good.photo, good.mask, 30.0, 150.0)) << "axis outside";

    // A silhouette of 13 rows spans only 12.
    const auto flat = striped(200, 300, 60, 100, 113, {105}, kPaint);
    EXPECT_FALSE(BandField::create(flat.photo, flat.mask, 100.0, 150.0)) << "13 rows";
}

TEST(BandFieldCreate, WorkingSizeAndUsableRows) {
    const auto big = striped(2000, 1500, 500, 100, 1400, {500, 900}, kPaint);
    const auto f = BandField::create(big.photo, big.mask, 1000.0, 750.0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 420u);
    EXPECT_EQ(f->height, 315u);
    EXPECT_DOUBLE_EQ(f->scale, 0.21);
    EXPECT_DOUBLE_EQ(f->cx, 210.0);
    EXPECT_DOUBLE_EQ(f->cy, 157.5);
    EXPECT_EQ(f->half_widths.size(), 315u);
    EXPECT_EQ(f->interior.size(), 420u * 315u);
    EXPECT_EQ(f->gy.size(), 420u * 315u);
    // Working rows 21 … 293 hold the silhouette (source rows 100 … 1399 sampled
    // at (y + 0.5) / 0.21); the margin is ⌊272 × 6 / 100⌋ = 16.
    EXPECT_EQ(f->row_start, 21u + 16u);
    EXPECT_EQ(f->row_end, 293u - 16u);

    const auto small = striped(100, 120, 30, 10, 110, {60}, kPaint);
    const auto g = BandField::create(small.photo, small.mask, 50.0, 60.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 100u);
    EXPECT_EQ(g->height, 120u);
    EXPECT_EQ(g->scale, 1.0);
    // 100 rows of silhouette: margin max(4, ⌊99 × 6 / 100⌋ = 5).
    EXPECT_EQ(g->row_start, 15u);
    EXPECT_EQ(g->row_end, 104u);
    // Gradient rows 0 and height − 1 are zero; elsewhere length at most 30.
    for (std::size_t x = 0; x < g->width; ++x) {
        EXPECT_EQ(g->gy[x], (bands::Lab{}));
        EXPECT_EQ(g->gy[(g->height - 1) * g->width + x], (bands::Lab{}));
    }
    float longest = 0.0f;
    for (const auto& v : g->gy) longest = std::max(longest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    EXPECT_LE(longest, 30.0001f);
    EXPECT_GT(longest, 29.0f);
}

// Scoring from a row of the levelled photograph on: the scored rows start at
// the first working row whose centre lies at or below it, never earlier than
// they did; the field has nothing to score once 8 or fewer rows remain.
TEST(BandFieldCreate, ScoringFromARowOn) {
    struct Case {
        double row;  // levelled-photograph pixels; the working scale is 0.5
        std::size_t row_start;
        bool usable;
    };
    const Case cases[] = {
        {0.0, 20, true},     // above the scored rows: unchanged
        {60.0, 30, true},    // (29 + 0.5) / 0.5 = 59 lies above, (30 + 0.5) / 0.5 = 61 below
        {61.0, 30, true},    // a row centre exactly on it counts
        {61.5, 31, true},
        {142.0, 71, true},   // 71 + 8 < 80
        {144.0, 72, false},  // 72 + 8 = 80 rows: too few
        {1e9, 500000000, false},
        {std::nan(""), 20, true},  // no row: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        BandField f = synthetic_field(40, 100, 20.0, 20, 80);
        f.scale = 0.5;
        EXPECT_EQ(f.score_from_row(c.row), c.usable);
        EXPECT_EQ(f.row_start, c.row_start);
        EXPECT_EQ(f.row_end, 80u);
    }
}

// Leaving out an ellipse given in levelled-photograph pixels clears the
// interior at the working pixels whose centre lies inside it, and nothing
// else; an ellipse without extent leaves out nothing.
TEST(BandFieldCreate, LeavingOutAnEllipse) {
    struct Case {
        std::size_t x, y;  // working pixel; the scale is 0.5
        bool cleared;
    };
    // The ellipse of centre (20, 40) and semi-axes 10 × 6 levelled pixels is
    // centred at working (10, 20) with semi-axes 5 × 3.
    const Case cases[] = {
        {10, 20, true},  {14, 20, true},  {15, 20, false}, {5, 20, true},   {4, 20, false},
        {10, 22, true},  {10, 23, false}, {10, 17, true},  {10, 16, false}, {14, 22, false},
    };
    BandField f = synthetic_field(40, 60, 20.0, 10, 50);
    f.scale = 0.5;
    f.leave_out_ellipse(20.0, 40.0, 10.0, 6.0);
    std::size_t cleared = 0;
    for (const auto v : f.interior) cleared += v == 0 ? 1 : 0;
    for (const Case& c : cases) EXPECT_EQ(f.interior[c.y * f.width + c.x] == 0, c.cleared) << c.x << ", " << c.y;
    EXPECT_LT(cleared, 60u);  // about π × 5 × 3 ≈ 47 pixels
    for (const double a : {0.0, -1.0, std::nan("")}) {
        BandField g = synthetic_field(40, 60, 20.0, 10, 50);
        g.leave_out_ellipse(20.0, 40.0, a, 6.0);
        g.leave_out_ellipse(20.0, 40.0, 10.0, a);
        EXPECT_EQ(std::count(g.interior.begin(), g.interior.end(), std::uint8_t{0}), 0) << a;
    }
}

// The interior is the mask eroded by a 9 × 9 square, the image's outside
// counting as clear.
TEST(BandFieldCreate, InteriorIsTheNineByNineErosion) {
    const std::size_t w = 90, h = 70;
    auto photo = filled(w, h, {255, 255, 255, 255});
    std::vector<std::uint8_t> mask(w * h, 0);
    Lcg rng{7};
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const bool body = x >= 20 && x < 70;  // reaches the top and bottom border
            const bool blob = in_disc(x, y, 10.0, 35.0, 9.0) || in_disc(x, y, 80.0, 20.0, 12.0);
            const bool hole = rng.next() % 97 == 0;
            mask[y * w + x] = (body || blob) && !hole ? 1 : 0;
        }
    const auto f = BandField::create(photo, mask, 45.0, 35.0);
    ASSERT_TRUE(f);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            bool all = x >= 4 && y >= 4 && x + 4 < w && y + 4 < h;
            for (std::size_t yy = y < 4 ? 0 : y - 4; all && yy <= std::min(h - 1, y + 4); ++yy)
                for (std::size_t xx = x < 4 ? 0 : x - 4; all && xx <= std::min(w - 1, x + 4); ++xx)
                    all = mask[yy * w + xx] == 1;
            EXPECT_EQ(f->interior[y * w + x], all ? 1 : 0) << x << "," << y;
        }
}

// ---------------------------------------------------------------- coherence and tilt

TEST(BandFieldCoherence, PredictedMinorSemiAxis) {
    auto f = synthetic_field(300, 200, 150.0, 20, 180);
    f.half_widths[100] = 60.0;
    f.half_widths[50] = 7.9;
    // Too narrow a row scores nothing and has no ellipse.
    const auto narrow = f.row_coherence(50, 10 * deg, 800.0);
    EXPECT_EQ(narrow.coherence, 0.0);
    EXPECT_EQ(narrow.half_width, 7.9);
    EXPECT_EQ(narrow.minor, 0.0);
    // Orthographic: h = c sin t whatever the reference row.
    for (double cy : {0.0, 100.0, 1e6}) {
        f.cy = cy;
        EXPECT_DOUBLE_EQ(f.row_coherence(100, 12 * deg, inf).minor, 60.0 * std::sin(12 * deg)) << cy;
        EXPECT_DOUBLE_EQ(f.row_coherence(100, 12 * deg, std::numeric_limits<double>::quiet_NaN()).minor,
                         60.0 * std::sin(12 * deg));
    }
    // Perspective: the circle's front is below its centre row when looking
    // down, and at the reference row a level camera sees it edge-on.
    f.cy = 100.5;
    EXPECT_NEAR(f.row_coherence(100, 0.0, 800.0).minor, 0.0, 1e-12);
    const double t = 12 * deg;
    const double want = 60.0 * (800.0 * std::sin(t) + (100.5 - 30.0) * std::cos(t)) /
                        std::sqrt(800.0 * 800.0 + 3600.0 * std::cos(t) * std::cos(t));
    f.cy = 30.0;
    EXPECT_DOUBLE_EQ(f.row_coherence(100, t, 800.0).minor, want);
}

TEST(BandFieldCoherence, ConstantGradientAlongTheRow) {
    auto f = synthetic_field(300, 200, 150.0, 20, 180);
    f.half_widths[100] = 60.0;
    fill_gradient(f, {10.0f, 0.0f, 0.0f});
    // D = 100, C = 100 / 104, weight 2.
    const auto rc = f.row_coherence(100, 0.0, inf);
    EXPECT_NEAR(rc.coherence, 2.0 * 100.0 * (100.0 / 104.0 - 0.3), 1e-9);
    // Under 24 usable samples: the interior cut away right of the axis.
    for (std::size_t y = 0; y < 200; ++y)
        for (std::size_t x = 150; x < 300; ++x) f.interior[y * 300 + x] = 0;
    EXPECT_EQ(f.row_coherence(100, 0.0, inf).coherence, 0.0);
}

TEST(BandFieldTilt, GridEdgeCases) {
    auto f = synthetic_field(300, 200, 150.0, 20, 180);
    fill_gradient(f, {20.0f, 0.0f, 0.0f});
    for (std::size_t r = 90; r <= 110; ++r) f.half_widths[r] = 60.0;
    ASSERT_GE(f.score(0.0, inf), 4.0);
    EXPECT_FALSE(f.estimate_tilt(inf, -1 * deg)) << "negative largest tilt";
    // Under half a degree: tilt 0 alone, median = best, confidence 1.
    EXPECT_FALSE(f.estimate_tilt(inf, 0.49 * deg));
    // Every tilt scores alike: no peak.
    EXPECT_FALSE(f.estimate_tilt(inf, 10 * deg));
    // A bound of many turns scores each whole-degree tilt of one turn, no more.
    EXPECT_FALSE(f.estimate_tilt(inf, 1e300));
    EXPECT_FALSE(f.estimate_tilt(inf, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_DEATH(f.row_coherence(200, 0.0, inf), "outside the field");
}

// The interior holds only the pixels under the ±3° ellipses of one wide row,
// so exactly these two tilts find their samples and score alike.
TEST(BandFieldTilt, EqualBestScoresTakeTheLargerTilt) {
    auto f = synthetic_field(400, 200, 200.0, 90, 110);
    fill_gradient(f, {20.0f, 0.0f, 0.0f});
    f.half_widths[100] = 150.0;
    std::fill(f.interior.begin(), f.interior.end(), 0);
    for (double t : {3 * deg, -3 * deg})
        for (std::size_t i = 0; i <= 36; ++i) {
            const double theta = static_cast<double>(i) * 2.3038346 / 36.0 - 1.1519173;
            const double x = 200.0 + 150.0 * std::sin(theta);
            const double y = 100.5 + 150.0 * std::sin(t) * std::cos(theta);
            f.interior[static_cast<std::size_t>(y) * 400 + static_cast<std::size_t>(x)] = 1;
        }
    ASSERT_GT(f.score(3 * deg, inf), 4.0);
    ASSERT_EQ(f.score(3 * deg, inf), f.score(-3 * deg, inf));
    ASSERT_EQ(f.score(2 * deg, inf), 0.0);
    ASSERT_EQ(f.score(4 * deg, inf), 0.0);
    const auto est = f.estimate_tilt(inf, 5 * deg);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->tilt, 3.0 * std::numbers::pi / 180.0);
    EXPECT_GT(est->confidence, 1e6);  // the median is 0: floored at 1e-6
}

TEST(BandFieldTilt, UniformColourGivesNone) {
    const auto plain = striped(300, 400, 100, 30, 370, {}, {{180, 90, 50, 255}});
    const auto f = BandField::create(plain.photo, plain.mask, 150.0, 200.0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->score(0.0, inf), 0.0);
    EXPECT_FALSE(f->estimate_tilt(1000.0, 27 * deg));
    EXPECT_TRUE(f->extract_bands(0.0, 1000.0, 6).empty());
}

// Straight bands seen orthographically belong to tilt 0; the band rows lie on
// the colour edges.
TEST(BandFieldTilt, StraightBandsSeenLevel) {
    const std::vector<std::size_t> edges = {100, 160, 230, 300};
    const auto s = striped(300, 400, 110, 30, 370, edges, kPaint);
    const auto f = BandField::create(s.photo, s.mask, 150.0, 200.0);
    ASSERT_TRUE(f);
    const auto est = f->estimate_tilt(inf, 27 * deg);
    ASSERT_TRUE(est);
    EXPECT_NEAR(est->tilt, 0.0, 0.5 * deg);
    EXPECT_GE(est->confidence, 1.35);
    const auto rows = f->extract_bands(est->tilt, inf, 6);
    ASSERT_EQ(rows.size(), edges.size());
    std::vector<double> centres;
    for (const auto& r : rows) {
        centres.push_back(r.centre_row);
        EXPECT_NEAR(r.half_width, 110.0, 3.0);
    }
    std::sort(centres.begin(), centres.end());
    for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(centres[i], static_cast<double>(edges[i]), 1.0) << i;
    const auto curves = f->extract_band_points(est->tilt, inf, 6);
    ASSERT_EQ(curves.size(), edges.size());
    for (const auto& c : curves) {
        EXPECT_GE(c.points.size(), 7u);
        for (std::size_t i = 1; i < c.points.size(); ++i) EXPECT_GT(c.points[i][0], c.points[i - 1][0]);
    }
}

TEST(BandFieldTilt, SameResultWithOneThreadAndAll) {
    const auto s = striped(900, 700, 300, 40, 660, {200, 330, 450, 560}, kPaint);
    auto run = [&] {
        const auto f = BandField::create(s.photo, s.mask, 450.0, 350.0);
        EXPECT_TRUE(f);
        const auto est = f->estimate_tilt(1500.0, 27 * deg);
        return std::tuple{f->gy, f->interior, f->half_widths, est ? est->tilt : -99.0, est ? est->confidence : -99.0};
    };
    decltype(run()) one, all;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = run();
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, tbb::info::default_concurrency());
        all = run();
    }
    EXPECT_TRUE(one == all);
}

// ---------------------------------------------------------------- band rows and curves

TEST(BandFieldBands, LargestCountAndSpacing) {
    struct Case {
        const char* name;
        std::size_t second_row;
        std::size_t count;
        std::vector<double> centres;  // strongest first
    };
    // Rows of half-width 45 (weight 1.5) and 60 (weight 2): the wider is stronger.
    const Case cases[] = {
        {"count 0", 106, 0, {}},
        {"3 rows apart: the stronger only", 103, 6, {103.5}},
        {"5 rows apart: both", 105, 6, {105.5, 100.5}},
        {"count 1", 106, 1, {106.5}},
    };
    for (const auto& c : cases) {
        auto f = synthetic_field(300, 200, 150.0, 60, 140);
        fill_gradient(f, {10.0f, 0.0f, 0.0f});
        f.half_widths[100] = 45.0;
        f.half_widths[c.second_row] = 60.0;
        const auto rows = f.extract_bands(0.0, inf, c.count);
        ASSERT_EQ(rows.size(), c.centres.size()) << c.name;
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].centre_row, c.centres[i]) << c.name;
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].half_width, 60.0);
            EXPECT_EQ(rows[0].minor, 0.0);
            EXPECT_DOUBLE_EQ(rows[0].strength, std::sqrt(2.0 * 100.0 * (100.0 / 104.0 - 0.3)));
        }
    }
}

TEST(BandFieldBands, CurvesNeedWidthAndSevenPoints) {
    struct Case {
        const char* name;
        double half_width;
        std::size_t silent_angles;  // angles whose gradient column is zeroed
        std::size_t points;         // 0: no curve
    };
    const Case cases[] = {
        {"half-width 9.9", 9.9, 0, 0},
        {"half-width 10", 10.0, 0, 13},
        {"7 points", 100.0, 6, 7},
        {"6 points are dropped", 100.0, 7, 0},
    };
    for (const auto& c : cases) {
        auto f = synthetic_field(300, 200, 150.0, 60, 140);
        fill_gradient(f, {30.0f, 0.0f, 0.0f});
        f.half_widths[100] = c.half_width;
        // Silence the columns of the first angles (left of the axis).
        for (std::size_t j = 0; j < c.silent_angles; ++j) {
            const double theta = static_cast<double>(j) * 2.024582 / 12.0 - 1.012291;
            const auto x = static_cast<std::size_t>(150.0 + c.half_width * std::sin(theta));
            for (std::size_t y = 0; y < 200; ++y)
                for (std::size_t xx = x - 1; xx <= x + 1; ++xx) f.gy[y * 300 + xx] = {};
        }
        const auto curves = f.extract_band_points(0.0, inf, 6);
        if (c.points == 0) {
            EXPECT_TRUE(curves.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(curves.size(), 1u) << c.name;
        EXPECT_EQ(curves[0].points.size(), c.points) << c.name;
        // Equal responses: the first candidate, 4 rows above, wins.
        for (const auto& p : curves[0].points) EXPECT_DOUBLE_EQ(p[1], 100.5 - 4.0) << c.name;
    }
}

}  // namespace
