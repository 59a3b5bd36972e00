#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ostrel/prep/caps.hpp"
#include "ostrel/prep/rectify_level.hpp"
#include "ostrel_test/scene.hpp"

namespace {

using ostrel::Cap;
using ostrel::CapEnd;
using ostrel::CapPrior;

// A w × h mask whose rows top … bottom hold the columns axis − half(d) …
// axis + half(d) − 1, d counted from the top row.
template <class Half>
std::vector<std::uint8_t> shape(std::size_t w, std::size_t h, std::size_t axis, std::size_t top, std::size_t bottom,
                                Half half) {
    std::vector<std::uint8_t> m(w * h, 0);
    for (std::size_t y = top; y <= bottom; ++y) {
        const std::size_t r = half(y - top);
        for (std::size_t x = axis - r; x < axis + r; ++x) m[y * w + x] = 1;
    }
    return m;
}

std::vector<std::uint8_t> rectangle(std::size_t w, std::size_t h, std::size_t top, std::size_t bottom,
                                    std::size_t half) {
    return shape(w, h, w / 2, top, bottom, [half](std::size_t) { return half; });
}

// ---------------------------------------------------------------- text

TEST(CapText, StructureForm) {
    EXPECT_EQ(ostrel::debug(Cap{12.0, 3.5, 1.0, 0.9}), "Cap { yc: 12.0, a: 3.5, b: 1.0, support: 0.9 }");
    EXPECT_EQ(ostrel::debug(std::optional<Cap>{}), "None");
    EXPECT_EQ(ostrel::debug(std::optional<Cap>{Cap{-0.25, 100.0, 0.0, 1.0}}),
              "Some(Cap { yc: -0.25, a: 100.0, b: 0.0, support: 1.0 })");
}

// ---------------------------------------------------------------- ends

TEST(CapEndCreate, EmptyAxisColumnHasNoEnds) {
    // Two blocks beside an empty middle column 20.
    std::vector<std::uint8_t> m(40 * 30, 0);
    for (std::size_t y = 5; y < 25; ++y)
        for (std::size_t x = 8; x < 32; ++x)
            if (x != 20) m[y * 40 + x] = 1;
    EXPECT_FALSE(CapEnd::create(m, 40, 30, 20.5, true));
    EXPECT_FALSE(CapEnd::create(m, 40, 30, 20.5, false));
    EXPECT_TRUE(CapEnd::create(m, 40, 30, 21.5, true));
    // An axis beyond the image is taken to its last column, which is empty.
    EXPECT_FALSE(CapEnd::create(m, 40, 30, 1e9, true));
    m.pop_back();
    EXPECT_DEATH(CapEnd::create(m, 40, 30, 21.5, true), "another size");
}

TEST(CapEndCreate, SpanAndWidth) {
    struct Case {
        const char* name;
        std::size_t bottom;  // the silhouette starts in row 10
        std::size_t half;
        std::optional<std::size_t> rows;
    };
    const Case cases[] = {
        {"span 7", 17, 6, std::nullopt},
        {"span 8", 18, 6, 4},
        {"span 9", 19, 6, 4},
        {"half-widths 3", 30, 3, std::nullopt},
        {"half-widths 4", 30, 4, 10},
    };
    for (const auto& c : cases)
        for (bool top : {true, false}) {
            const auto m = rectangle(30, 40, 10, c.bottom, c.half);
            const auto e = CapEnd::create(m, 30, 40, 15.0, top);
            ASSERT_EQ(e.has_value(), c.rows.has_value()) << c.name << (top ? " rim" : " foot");
            if (!e) continue;
            EXPECT_EQ(e->rows, *c.rows) << c.name;
            EXPECT_EQ(e->top, top);
            EXPECT_EQ(e->start, top ? 10u : 39u - c.bottom) << c.name;
            EXPECT_EQ(e->image_width, 30u);
            EXPECT_EQ(e->image_height, 40u);
            EXPECT_EQ(e->band.size(), *c.rows * 30u);
            EXPECT_DOUBLE_EQ(e->end_row(), top ? 10.5 : static_cast<double>(c.bottom) + 0.5);
        }
}

TEST(CapEndCreate, BandAndHalfWidths) {
    // Rows 5 … 24, columns 10 … 19 about axis 15: the band is the end row, the
    // two walls and their neighbours.
    const auto m = rectangle(30, 30, 5, 24, 5);
    for (bool top : {true, false}) {
        const auto e = CapEnd::create(m, 30, 30, 15.0, top);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->rows, 9u);
        EXPECT_EQ(e->image_row(0), top ? 5u : 24u);
        EXPECT_EQ(e->image_row(8), top ? 13u : 16u);
        for (std::size_t d = 0; d < e->rows; ++d) {
            EXPECT_EQ(e->half_widths[d], 5.0);
            for (std::size_t x = 0; x < 30; ++x) {
                const bool wall = (x >= 9 && x <= 11) || (x >= 18 && x <= 20);
                const bool end = d <= 1 && x >= 9 && x <= 20;
                EXPECT_EQ(e->band[d * 30 + x], wall || end ? 1 : 0) << top << " " << d << "," << x;
            }
        }
    }
    // A silhouette on the image's edge row: that row is boundary.
    const auto edge = rectangle(30, 30, 0, 29, 5);
    const auto e = CapEnd::create(edge, 30, 30, 15.0, false);
    ASSERT_TRUE(e);
    for (std::size_t x = 10; x < 20; ++x) EXPECT_EQ(e->band[x], 1) << x;
    // The half-width is the farther edge about a real axis.
    const auto off = CapEnd::create(m, 30, 30, 14.25, false);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->half_widths[0], 5.75);
    EXPECT_EQ(off->max_half_width, 5.75);
}

TEST(CapEndCreate, EndHalfWidthOverTheFirstKRows) {
    struct Case {
        std::size_t span;
        std::size_t k;
    };
    for (const auto& c : {Case{33, 4}, Case{34, 4}, Case{100, 12}}) {
        // Half-width 4 + d in the row d rows below the top.
        const auto m = shape(260, 120, 130, 5, 5 + c.span, [](std::size_t d) { return 4 + d; });
        const auto e = CapEnd::create(m, 260, 120, 130.0, true);
        ASSERT_TRUE(e) << c.span;
        EXPECT_EQ(e->rows, c.span / 2);
        EXPECT_EQ(e->end_half_width, static_cast<double>(4 + c.k - 1)) << c.span;
        EXPECT_EQ(e->max_half_width, static_cast<double>(4 + e->rows - 1)) << c.span;
    }
}

// ---------------------------------------------------------------- fit

// A hand-made end: band rows 0 … rows − 1 of `width` columns about `axis`.
CapEnd bare_end(std::size_t width, std::size_t rows, double axis, std::vector<double> half_widths, bool top) {
    CapEnd e;
    e.band.assign(rows * width, 0);
    e.half_widths = std::move(half_widths);
    e.axis_x = axis;
    e.image_height = 100;
    e.image_width = width;
    e.start = 10;
    e.rows = rows;
    for (double hw : e.half_widths) e.max_half_width = std::max(e.max_half_width, hw);
    e.end_half_width = e.max_half_width;
    e.top = top;
    return e;
}

// Marks the samples of the half-ellipse (a, b) in the band.
void draw(CapEnd& e, double a, double b) {
    const double p = std::numbers::pi * std::sqrt((a * a + b * b) / 2.0);
    const auto n = std::max<std::size_t>(8, static_cast<std::size_t>(std::ceil(p)));
    for (std::size_t j = 0; j <= n; ++j) {
        const double phi = static_cast<double>(j) * std::numbers::pi / static_cast<double>(n);
        const auto x = static_cast<std::size_t>(std::floor(a * std::cos(phi) + e.axis_x));
        const auto y = static_cast<std::size_t>(std::round(b * (1.0 - std::sin(phi))));
        if (y < e.rows) e.band[y * e.image_width + x] = 1;
    }
}

TEST(CapEndFit, StraightEdgeIsAFootCandidateOnly) {
    // Only the end row is boundary: a straight edge along it.
    for (bool top : {false, true}) {
        auto e = bare_end(60, 10, 30.0, std::vector<double>(10, 20.0), top);
        for (std::size_t x = 0; x < 60; ++x) e.band[x] = 1;
        const auto f = e.fit(false, std::nullopt);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->second.b, 0.0);
        EXPECT_EQ(f->second.a, 20.0);
        EXPECT_EQ(f->second.support, 1.0);
        EXPECT_EQ(f->second.yc, e.end_row());
        EXPECT_DOUBLE_EQ(f->first, std::numbers::pi * std::sqrt(200.0));
        // The rim's smallest b is 1, which this band does not support.
        EXPECT_FALSE(e.fit(true, std::nullopt));
    }
}

TEST(CapEndFit, RimWidthRowBeyondTheBandIsTheLastRow) {
    // b = 3.5 and 4 round to row 4, beyond the last band row 3: their width
    // comes from row 3, the only row of half-width 30.
    auto e = bare_end(80, 4, 40.0, {10.0, 10.0, 10.0, 30.0}, true);
    draw(e, 30.0, 4.0);
    const auto r = e.fit(true, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_GE(r->second.b, 3.5);
    EXPECT_NEAR(r->second.a, 30.0, 1.0);
    EXPECT_GT(r->second.support, 0.85);
    EXPECT_EQ(r->second.yc, 10.5 + r->second.b);
}

TEST(CapEndFit, EqualScoresKeepTheEarlierCandidate) {
    // (a 4, b 3) comes before (a 3, b 4) in the foot's search; both lie wholly
    // on the band and have the same perimeter.
    auto e = bare_end(40, 6, 20.0, {4.0, 4.0, 4.0, 4.0, 4.0, 4.0}, false);
    draw(e, 4.0, 3.0);
    draw(e, 3.0, 4.0);
    const auto f = e.fit(false, std::nullopt);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->second.a, 4.0);
    EXPECT_EQ(f->second.b, 3.0);
    EXPECT_EQ(f->second.yc, (100.0 - 10.0 - 0.5) - 3.0);
}

TEST(CapEndFit, PriorTiesTheHeightToTheWidth) {
    const auto m = rectangle(60, 80, 10, 69, 20);
    const auto foot = CapEnd::create(m, 60, 80, 30.0, false);
    ASSERT_TRUE(foot);
    // The end point seen edge-on: every prediction is b = 0.
    const auto level = foot->fit(false, CapPrior{1000.0, 69.5, 69.5});
    ASSERT_TRUE(level);
    EXPECT_EQ(level->second.b, 0.0);
    // Below the principal row: b = d · a / (√(f² + a²) + a).
    const auto below = foot->fit(false, CapPrior{1000.0, 69.5, 40.0});
    ASSERT_TRUE(below);
    const double a = below->second.a;
    EXPECT_DOUBLE_EQ(below->second.b, 29.5 * a / (std::sqrt(1e6 + a * a) + a));
    // No candidate when the prediction is far off the flat foot.
    EXPECT_FALSE(foot->fit(false, CapPrior{50.0, 69.5, 0.0}));
    // The smallest a is also 0.55 × the end half-width.
    auto narrow = bare_end(80, 10, 40.0, std::vector<double>(10, 20.0), false);
    for (std::size_t x = 0; x < 80; ++x) narrow.band[x] = 1;
    const auto n = narrow.fit(false, CapPrior{1000.0, 50.0, 50.0});
    ASSERT_TRUE(n);
    EXPECT_EQ(n->second.a, 20.0);
    narrow.end_half_width = 40.0;
    EXPECT_FALSE(narrow.fit(false, CapPrior{1000.0, 50.0, 50.0})) << "a_min = 22 > ⌈u⌉ = 20";
}

// ---------------------------------------------------------------- fit against a plain search

using Fit = std::optional<std::pair<double, Cap>>;

// The search written plainly: every candidate in search order sampled in
// full, the first accepted one kept until a strictly larger score comes.
Fit plain_fit(const CapEnd& e, bool rim, std::optional<CapPrior> prior) {
    const double u = e.max_half_width;
    double a_min = std::max(0.2 * u, 3.0);
    if (prior) a_min = std::max(a_min, 0.55 * e.end_half_width);
    const auto rows = static_cast<double>(e.rows);
    Fit best;
    auto evaluate = [&](double a, double b) {
        const double p = std::numbers::pi * std::sqrt((a * a + b * b) / 2.0);
        const std::size_t n = std::max<std::size_t>(8, static_cast<std::size_t>(std::ceil(p)));
        std::size_t hits = 0;
        for (std::size_t j = 0; j <= n; ++j) {
            const double phi = static_cast<double>(j) * std::numbers::pi / static_cast<double>(n);
            const double x = std::floor(a * std::cos(phi) + e.axis_x);
            const double y = std::round(b * (1.0 - std::sin(phi)));
            if (x >= 0.0 && x < static_cast<double>(e.image_width) && y >= 0.0 && y < rows &&
                e.band[static_cast<std::size_t>(y) * e.image_width + static_cast<std::size_t>(x)] == 1)
                ++hits;
        }
        const double support = static_cast<double>(hits) / static_cast<double>(n + 1);
        if (!(support > 0.85)) return;
        const double score = p * support;
        if (best && !(score > best->first)) return;
        best = std::pair{score, Cap{e.top ? e.end_row() + b : e.end_row() - b, a, b, support}};
    };
    if (prior) {
        const double d = std::abs(prior->end_row - prior->principal_row);
        for (double a = 3.0; a <= std::ceil(u); a += 1.0) {
            const double s = std::sqrt(prior->focal * prior->focal + a * a);
            const double b = prior->end_row >= prior->principal_row ? d * a / (s + a) : d * a / std::max(s - a, 1.0);
            if (a >= a_min && b >= 0.0 && b <= rows) evaluate(a, b);
        }
        return best;
    }
    for (double b = 0.0; b <= std::min(1.2 * u, rows); b += b < 20.0 ? 0.5 : 1.0) {
        if (b < (rim ? 1.0 : 0.0)) continue;
        if (rim) {
            const double wb = e.half_widths[std::min(static_cast<std::size_t>(std::round(b)), e.rows - 1)];
            for (double a : {wb - 1.0, wb, wb + 1.0})
                if (a >= a_min) evaluate(a, b);
        } else {
            for (double a = 3.0; a <= std::ceil(u); a += 1.0)
                if (a >= a_min) evaluate(a, b);
        }
    }
    return best;
}

// The same result to the bit: presence, score and every field of the Cap.
void expect_same_fit(const Fit& got, const Fit& want, const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (!got) return;
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    EXPECT_EQ(bits(got->first), bits(want->first)) << what << ": score " << got->first << " vs " << want->first;
    EXPECT_EQ(bits(got->second.yc), bits(want->second.yc)) << what;
    EXPECT_EQ(bits(got->second.a), bits(want->second.a)) << what;
    EXPECT_EQ(bits(got->second.b), bits(want->second.b)) << what;
    EXPECT_EQ(bits(got->second.support), bits(want->second.support)) << what;
}

// The three searches of an end (rim, foot, foot with each prior) against
// the plain search, on all threads and on one.
void expect_fits_as_plain(const CapEnd& e, const std::vector<CapPrior>& priors, const std::string& what) {
    std::vector<std::pair<std::string, std::optional<CapPrior>>> searches{{"no prior", std::nullopt}};
    for (const CapPrior& p : priors)
        searches.emplace_back("prior (" + std::to_string(p.focal) + ", " + std::to_string(p.end_row) + ", " +
                                  std::to_string(p.principal_row) + ")",
                              p);
    for (const auto& [name, prior] : searches)
        for (bool rim : {true, false}) {
            if (rim && prior) continue;  // the levelling gives a prior only to the foot
            const std::string label = what + (rim ? " rim " : " foot ") + name;
            const Fit want = plain_fit(e, rim, prior);
            expect_same_fit(e.fit(rim, prior), want, label);
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            expect_same_fit(e.fit(rim, prior), want, label + ", one thread");
        }
}

// Walls: the band columns within one pixel of axis ± half_width on every row.
void draw_walls(CapEnd& e, double half_width) {
    for (std::size_t d = 0; d < e.rows; ++d)
        for (double side : {-1.0, 1.0}) {
            const auto x = static_cast<long>(std::floor(e.axis_x + side * half_width));
            for (long dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < static_cast<long>(e.image_width))
                    e.band[d * e.image_width + static_cast<std::size_t>(x + dx)] = 1;
        }
}

TEST(CapEndFit, SameAsThePlainSearch) {
    struct Case {
        std::string name;
        CapEnd end;
        std::vector<CapPrior> priors;
    };
    std::vector<Case> cases;
    {
        // A rim ellipse on walls: the rim search follows the half-widths.
        auto e = bare_end(120, 20, 60.0, std::vector<double>(20, 30.0), true);
        draw(e, 30.0, 6.0);
        draw_walls(e, 30.0);
        cases.push_back({"rim on walls", e, {}});
    }
    {
        // A foot ellipse on walls, with priors below, above and at the
        // principal row, and one far off.
        auto e = bare_end(100, 24, 50.0, std::vector<double>(24, 25.0), false);
        draw(e, 25.0, 9.0);
        draw_walls(e, 25.0);
        cases.push_back({"foot on walls", e,
                         {CapPrior{300.0, 89.5, 10.0}, CapPrior{300.0, 89.5, 200.0}, CapPrior{300.0, 89.5, 89.5},
                          CapPrior{40.0, 89.5, -500.0}}});
    }
    {
        // Two ellipses of the same perimeter: the earlier one stays.
        auto e = bare_end(40, 6, 20.0, {4.0, 4.0, 4.0, 4.0, 4.0, 4.0}, false);
        draw(e, 4.0, 3.0);
        draw(e, 3.0, 4.0);
        cases.push_back({"equal scores", e, {CapPrior{100.0, 89.5, 60.0}}});
    }
    {
        // Every pixel on the band: every candidate is accepted with support
        // 1, and (a, b) ties with (b, a).
        auto e = bare_end(60, 16, 30.0, std::vector<double>(16, 12.0), false);
        std::fill(e.band.begin(), e.band.end(), std::uint8_t{1});
        cases.push_back({"full band", e, {CapPrior{50.0, 89.5, 20.0}}});
    }
    {
        // A straight edge along the end row: b = 0 for the foot only.
        auto e = bare_end(60, 10, 30.0, std::vector<double>(10, 20.0), false);
        for (std::size_t x = 0; x < 60; ++x) e.band[x] = 1;
        cases.push_back({"b = 0", e, {CapPrior{1000.0, 89.5, 89.5}}});
    }
    {
        // The band runs into the image's first column and the ellipses
        // leave the image on the left and below the band.
        auto e = bare_end(50, 12, 6.25, std::vector<double>(12, 22.0), false);
        draw_walls(e, 22.0);
        for (std::size_t d = 0; d < e.rows; ++d)
            for (std::size_t x = 0; x < 4; ++x) e.band[d * 50 + x] = 1;
        for (std::size_t x = 0; x < 50; ++x) e.band[(e.rows - 1) * 50 + x] = 1;
        cases.push_back({"band at the image edge", e, {CapPrior{80.0, 89.5, 30.0}}});
    }
    {
        // The right border: every pixel is band, and the first sample of
        // a = 20 falls exactly on column 50, one past the last, which
        // misses and keeps its support below 1.
        auto e = bare_end(50, 30, 30.0, std::vector<double>(30, 20.0), true);
        std::fill(e.band.begin(), e.band.end(), std::uint8_t{1});
        cases.push_back({"band at the right border", e, {CapPrior{70.0, 10.5, 0.0}}});
    }
    {
        // Two ellipses of equal perimeter far apart in search order, with
        // hundreds of candidates between them.
        auto e = bare_end(120, 44, 60.0, std::vector<double>(44, 45.0), false);
        draw(e, 40.0, 30.0);
        draw(e, 30.0, 40.0);
        cases.push_back({"equal scores far apart", e, {}});
    }
    {
        // A band that no ellipse lies on.
        auto e = bare_end(40, 8, 20.0, std::vector<double>(8, 10.0), true);
        cases.push_back({"empty band", e, {CapPrior{100.0, 89.5, 60.0}}});
    }
    // Noisy bands: many candidates land near a support of 0.85, where the
    // count of the last hits decides.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        std::bernoulli_distribution on(0.78 + 0.03 * seed);
        auto e = bare_end(70, 14, 35.5, std::vector<double>(14, 14.0 + seed), seed % 2 == 0);
        for (auto& v : e.band) v = on(rng) ? 1 : 0;
        cases.push_back({"noisy band " + std::to_string(seed), e, {CapPrior{60.0, 89.5, 40.0}}});
    }
    for (const auto& c : cases) expect_fits_as_plain(c.end, c.priors, c.name);

    // A rim so wide that its half-ellipses take more than 4096 samples (only
    // the rim search: the foot's would take long in the plain search).
    auto wide = bare_end(3900, 5, 1950.0, std::vector<double>(5, 1900.0), true);
    draw(wide, 1900.0, 3.0);
    draw(wide, 1901.0, 2.5);
    const Fit want = plain_fit(wide, true, std::nullopt);
    ASSERT_TRUE(want);
    EXPECT_GT(std::numbers::pi * std::sqrt((want->second.a * want->second.a) / 2.0), 4096.0);
    expect_same_fit(wide.fit(true, std::nullopt), want, "wide rim");
}

// The ends of rendered vessels, levelled at tilts around the true one.
TEST(CapEndFit, RenderedEndsSameAsThePlainSearch) {
    namespace scene = ostrel_test::scene;
    const double deg = std::numbers::pi / 180.0;
    struct Case {
        scene::Shape shape;
        double pitch_deg;
        bool handle;
    };
    const Case cases[] = {
        {scene::Shape::Cylinder, 0.0, false},
        {scene::Shape::Barrel, 9.0, true},
        {scene::Shape::Vase, 17.0, true},
        {scene::Shape::Bowl, 24.0, false},
    };
    std::size_t ends = 0;
    for (const auto& c : cases) {
        scene::Scene s;
        s.camera = {360, 320, 500.0, c.pitch_deg * deg, 0.0};
        s.vessel.shape = c.shape;
        s.vessel.height = c.shape == scene::Shape::Bowl ? 110.0 : 180.0;
        s.vessel.radius = c.shape == scene::Shape::Bowl ? 120.0 : 70.0;
        scene::centre_on_optical_axis(s);
        if (c.handle) s.vessel.handle = scene::Handle{};
        const auto r = scene::render(s);
        const auto mask = r.vessel();
        const auto imaged = scene::imaged_axis(s);
        const ostrel::Line axis{{imaged[0][0], imaged[0][1]}, {imaged[1][0], imaged[1][1]}};
        const auto rotation = ostrel::rectify::axis_rotation(axis, r.width / 2.0, r.height / 2.0, s.camera.focal);
        ASSERT_TRUE(rotation);
        const auto boundary = ostrel::rectify::boundary(mask, r.width, r.height);
        for (double tilt_deg : {0.0, 0.5 * c.pitch_deg, c.pitch_deg + 3.0}) {
            const auto rect = ostrel::rectify::build(boundary, ostrel::rectify::with_tilt(*rotation, tilt_deg * deg),
                                                     s.camera.focal, ostrel::FocalSource::Manual, r.width, r.height,
                                                     axis, tilt_deg * deg);
            ASSERT_TRUE(rect);
            const auto [rim, foot] = ostrel::rectify::cap_ends(*rect, mask, r.width, r.height);
            for (const auto* e : {&rim, &foot}) {
                if (!*e) continue;
                ++ends;
                const std::vector<CapPrior> priors{{s.camera.focal, (*e)->end_row(), rect->origin.y}};
                expect_fits_as_plain(**e, priors,
                                     "pitch " + std::to_string(c.pitch_deg) + " tilt " + std::to_string(tilt_deg) +
                                         ((*e)->top ? " top end" : " bottom end"));
            }
        }
    }
    EXPECT_GE(ends, 20u);
}

}  // namespace
