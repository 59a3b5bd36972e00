#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/prep/caps.hpp"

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

}  // namespace
