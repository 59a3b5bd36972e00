// The radius profile shared by the views of one vessel: the interpolation
// helpers, the alignment of one view, the rewrite of small hand-made views
// whose answers are known, the debug lines, and rendered vases seen from
// different distances and heights against their true profile.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/profile.hpp"
#include "ostrel_test/env.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::stitch {
namespace {

namespace scene = ostrel_test::scene;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------- helpers

// An orthographic view whose outline is the given radii from row `top` on:
// its own profile is exactly these radii, beginning at `top`.
Prepared outline_view(std::vector<double> left, std::vector<double> right, std::size_t top,
                      bool handles_removed = false) {
    Prepared p;
    p.distance = kInf;
    p.top_row = top;
    p.bottom_row = top + left.size() - 1;
    p.silhouette_left = std::move(left);
    p.silhouette_right = std::move(right);
    p.handles_removed = handles_removed;
    p.rebuild_profile();
    return p;
}

// Radii f(h) for the rows of a view whose row y lies at height
// h = (y − offset) / scale, `rows` rows from `top` on, times `factor`.
template <class F>
std::vector<double> radii_of(F f, std::size_t top, std::size_t rows, double offset, double scale) {
    std::vector<double> r(rows);
    for (std::size_t i = 0; i < rows; ++i) r[i] = f((static_cast<double>(top + i) + 0.5 - offset) / scale);
    return r;
}

// The rewritten profile of a view, compared bit by bit.
struct Profile {
    std::vector<std::uint64_t> bits;
    explicit Profile(const Prepared& p) {
        for (const auto* list : {&p.left_radii, &p.right_radii, &p.left_slopes, &p.right_slopes}) {
            bits.push_back(list->size());
            for (const double v : *list) bits.push_back(std::bit_cast<std::uint64_t>(v));
        }
        bits.push_back(std::bit_cast<std::uint64_t>(p.row0));
    }
    bool operator==(const Profile&) const = default;
};

std::vector<Profile> profiles(std::span<const Prepared> views) {
    std::vector<Profile> out;
    for (const Prepared& p : views) out.emplace_back(p);
    return out;
}


std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// ---------------------------------------------------------------- interpolation

TEST(SharedProfileInterp, FractionalIndexWithinHalfAStepOfTheEnds) {
    const std::vector<double> v{2.0, 4.0, 8.0};
    struct Case {
        std::vector<double> values;
        double x;
        std::optional<double> want;
    };
    const Case cases[] = {
        {{}, 0.0, std::nullopt},
        {v, -0.5, 2.0},      // clamped to the first entry
        {v, -0.50001, std::nullopt},
        {v, 0.25, 2.5},
        {v, 1.5, 6.0},
        {v, 2.0, 8.0},
        {v, 2.5, 8.0},       // clamped to the last entry
        {v, 2.50001, std::nullopt},
        {v, ostrel_test::nan, std::nullopt},
        {{7.0}, 0.4, 7.0},
        {{7.0}, -0.6, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = interp(c.values, c.x);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << "x " << c.x << " of " << c.values.size();
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << "x " << c.x;
        }
    }
}

TEST(SharedProfileInterp, SharedReadsItsGridBetweenLoAndHi) {
    Shared s;
    for (std::size_t k = 0; k < Shared::kSamples; ++k) s.samples[k] = static_cast<double>(k) + 1.0;
    s.lo = -0.2;
    s.hi = 1.1;
    struct Case {
        double lo, hi;
        double h;
        double want;
    };
    const Case cases[] = {
        {-0.2, 1.1, Shared::height(100), 101.0},
        {-0.2, 1.1, Shared::height(1000), 1001.0},
        {-0.2, 1.1, 0.5 * (Shared::height(600) + Shared::height(601)), 601.5},
        {-0.2, 1.1, -0.2, 100.5},
        {-0.2, 1.1, -0.2000001, 0.0},  // below lo
        {-0.2, 1.1, 1.1, 1400.5},
        {-0.2, 1.1, 1.1000001, 0.0},   // above hi
        // Within half a step beyond the grid's end samples the end value;
        // farther the interpolation finds nothing: 0, not the end sample.
        {-1.0, 2.0, -0.2996, 1.0},
        {-1.0, 2.0, -0.3001, 0.0},
        {-1.0, 2.0, 1.2996, 1600.0},
        {-1.0, 2.0, 1.3001, 0.0},
    };
    for (const Case& c : cases) {
        s.lo = c.lo;
        s.hi = c.hi;
        EXPECT_NEAR(s.at(c.h), c.want, 1e-6) << "h " << c.h;
    }
}

// ---------------------------------------------------------------- one alignment

// A common profile with a bulge and a neck, so that height shifts show.
double shape(double h) { return 0.30 + 0.08 * std::sin(5.0 * h) - 0.05 * std::exp(-40.0 * (h - 0.8) * (h - 0.8)); }

Shared shared_of_shape() {
    Shared s;
    for (std::size_t k = 0; k < Shared::kSamples; ++k) s.samples[k] = shape(Shared::height(k));
    s.lo = -0.05;
    s.hi = 1.05;
    return s;
}

TEST(SharedProfileAlign, FindsTheShiftAndScaleOfAView) {
    // A view of the common profile at a known pair (mean radius
    // s · shape((i + row0 + 0.5 − o) / s)), searched from a start that is
    // off in offset and scale, with some rows replaced by outliers that the
    // ignored worst fifth must absorb.
    const Shared shared = shared_of_shape();
    struct Case {
        const char* name;
        Alignment truth;
        Alignment start;
        double outlier_share;
    };
    const Case cases[] = {
        {"exact start", {40.0, 200.0}, {40.0, 200.0}, 0.0},
        {"offset off by 6 rows", {40.0, 200.0}, {34.0, 200.0}, 0.0},
        {"scale off by 4 %", {40.0, 200.0}, {40.0, 192.0}, 0.0},
        {"both off", {52.5, 210.0}, {47.0, 200.0}, 0.0},
        {"15 % outliers", {40.0, 200.0}, {36.0, 204.0}, 0.15},
    };
    for (const Case& c : cases) {
        const double row0 = 30.0;
        const std::size_t m = 220;
        std::vector<double> mean(m);
        for (std::size_t i = 0; i < m; ++i)
            mean[i] = c.truth.scale * shared.at((static_cast<double>(i) + row0 + 0.5 - c.truth.offset) / c.truth.scale);
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.outlier_share * m); ++i) mean[(i * 7) % m] += 25.0;
        const Alignment got = align_profile(mean, row0, c.start, shared);
        // The fine grid steps by 0.0005 of the scale in offset and 0.1 % in
        // scale.
        EXPECT_NEAR(got.offset, c.truth.offset, 0.0005 * c.truth.scale) << c.name;
        EXPECT_NEAR(got.scale, c.truth.scale, 0.001 * c.truth.scale) << c.name;
    }
}

TEST(SharedProfileAlign, EqualCostsKeepTheStartWithItsScaleClamped) {
    // Nothing to fit: every candidate costs the same, so the start stays,
    // its scale clamped to 0.65 … 1.5 times the number of rows.
    Shared zero;
    const std::vector<double> mean(100, 0.0);
    struct Case {
        Alignment start;
        Alignment want;
    };
    const Case cases[] = {
        {{12.5, 100.0}, {12.5, 100.0}},
        {{12.5, 1000.0}, {12.5, 150.0}},
        {{-3.0, 10.0}, {-3.0, 65.0}},
    };
    for (const Case& c : cases) EXPECT_EQ(align_profile(mean, 0.0, c.start, zero), c.want);
    // A one-row view clamps to 0.65 … 1.5 times two rows.
    EXPECT_EQ(align_profile(std::vector<double>{0.0}, 0.0, {0.0, 9.0}, zero).scale, 3.0);
}

// The search written plainly: every candidate's cost with all squared
// residuals sorted, kept when strictly lower.
Alignment plain_search(std::span<const double> mean, double row0, Alignment start, const Shared& shared) {
    const double rows = static_cast<double>(std::max<std::size_t>(mean.size(), 2));
    const auto clamp = [&](double s) { return std::clamp(s, 0.65 * rows, 1.5 * rows); };
    const auto cost = [&](Alignment a) {
        // Rows beyond one end of the common profile while the view leaves
        // the other end uncovered always count; the others keep their
        // smallest squares, as many as that leaves of the four fifths.
        std::vector<double> sq;
        double beyond = 0.0;
        std::size_t n_beyond = 0;
        const auto height = [&](double i) { return (i + row0 + 0.5 - a.offset) / a.scale; };
        const double h_first = height(0.0), h_last = height(static_cast<double>(mean.size()) - 1.0);
        for (std::size_t i = 0; i < mean.size(); ++i) {
            const double h = height(static_cast<double>(i));
            const double e = mean[i] - a.scale * shared.at(h);
            if ((h < shared.lo && h_last < shared.hi) || (h > shared.hi && h_first > shared.lo)) {
                beyond += e * e;
                ++n_beyond;
            } else {
                sq.push_back(e * e);
            }
        }
        std::sort(sq.begin(), sq.end());
        const std::size_t keep = std::max<std::size_t>(1, 4 * mean.size() / 5);
        const std::size_t kept = keep > n_beyond ? std::min(keep - n_beyond, sq.size()) : 0;
        double sum = beyond;
        for (std::size_t i = 0; i < kept; ++i) sum += sq[i];
        return sum;
    };
    Alignment best{start.offset, clamp(start.scale)};
    double best_cost = cost(best);
    const Alignment c0 = best;
    for (int j = -12; j <= 12; ++j)
        for (int k = -10; k <= 10; ++k) {
            const Alignment a{c0.offset + k * 0.004 * c0.scale, clamp((1.0 + 0.005 * j) * c0.scale)};
            if (const double c = cost(a); c < best_cost) {
                best = a;
                best_cost = c;
            }
        }
    const Alignment c1 = best;
    for (int j = -5; j <= 5; ++j)
        for (int k = -8; k <= 8; ++k) {
            const Alignment a{c1.offset + k * 0.0005 * c1.scale, clamp((1.0 + 0.001 * j) * c1.scale)};
            if (const double c = cost(a); c < best_cost) {
                best = a;
                best_cost = c;
            }
        }
    return best;
}

TEST(SharedProfileAlign, SameBitsAsThePlainSearch) {
    // The alignment skips most candidates without sorting their residuals;
    // it must still pick the very pair the plain search picks. Noisy views
    // (a deterministic wobble) give many near-equal costs.
    const Shared shared = shared_of_shape();
    struct Case {
        Alignment truth, start;
        std::size_t rows;
        double wobble;
    };
    const Case cases[] = {
        {{40.0, 200.0}, {37.0, 196.0}, 220, 0.0},
        {{40.0, 200.0}, {43.0, 205.0}, 220, 0.3},
        {{12.0, 80.0}, {10.0, 84.0}, 90, 1.5},
        {{5.0, 30.0}, {5.0, 30.0}, 3, 0.2},
    };
    for (const Case& c : cases) {
        std::vector<double> mean(c.rows);
        for (std::size_t i = 0; i < c.rows; ++i)
            mean[i] = c.truth.scale * shared.at((static_cast<double>(i) + 10.5 - c.truth.offset) / c.truth.scale) +
                      c.wobble * std::sin(static_cast<double>(i) * 2.7);
        const Alignment got = align_profile(mean, 10.0, c.start, shared);
        const Alignment want = plain_search(mean, 10.0, c.start, shared);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.offset), std::bit_cast<std::uint64_t>(want.offset)) << c.rows;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.scale), std::bit_cast<std::uint64_t>(want.scale)) << c.rows;
    }
}

TEST(SharedProfileAlign, AViewOfACylinderStaysOnTheProfile) {
    // A cylinder's common profile says nothing about height except at its
    // ends. The view's own profile has the rim's half-ellipse in its top
    // rows and a shaded foot a little narrower in its bottom rows; the ignored
    // worst fifth must not let it slide off the profile's ends, where the
    // rows would read radius 0 and the rim or foot stick out of the model.
    Shared shared;
    for (std::size_t k = 0; k < Shared::kSamples; ++k) shared.samples[k] = 0.6;
    shared.lo = 0.0;
    shared.hi = 1.0;
    const Alignment truth{40.0, 360.0};
    struct Case {
        const char* name;
        std::size_t rim_rows, foot_rows;
        double foot_loss;  // pixels
        Alignment start;
    };
    const Case cases[] = {
        {"from the truth", 8, 30, 12.0, truth},
        {"started 10 rows low", 8, 30, 12.0, {50.0, 360.0}},
        {"started 10 rows high, a wider foot loss", 8, 50, 20.0, {30.0, 363.0}},
        {"a deeper rim", 20, 30, 6.0, truth},
    };
    for (const Case& c : cases) {
        const std::size_t m = 360;
        std::vector<double> mean(m, 216.0);
        for (std::size_t i = 0; i < c.rim_rows; ++i) {
            const double u = 1.0 - (static_cast<double>(i) + 0.5) / static_cast<double>(c.rim_rows);
            mean[i] = 216.0 * std::sqrt(1.0 - u * u);
        }
        for (std::size_t i = m - c.foot_rows; i < m; ++i) mean[i] -= c.foot_loss;
        for (std::size_t i = 0; i < m; ++i) mean[i] += 0.4 * std::sin(static_cast<double>(i) * 2.7);
        const Alignment got = align_profile(mean, 40.0, c.start, shared);
        EXPECT_NEAR(got.offset, truth.offset, 3.0) << c.name;
        EXPECT_NEAR(got.scale, truth.scale, 0.02 * truth.scale) << c.name;
        const Alignment plain = plain_search(mean, 40.0, c.start, shared);
        EXPECT_EQ(got, plain) << c.name;
    }
}

// ---------------------------------------------------------------- hand-made views

double slope_profile(double h) { return 40.0 - 20.0 * h; }

TEST(SharedProfileViews, EmptyListDoesNothing) {
    std::vector<Prepared> none;
    share_profiles(none, 3, false);
    SUCCEED();
}

TEST(SharedProfileViews, OneViewBecomesItsSmoothedMeanWithItsAsymmetry) {
    // Left 1 px wider than right throughout: the asymmetry is 1, the common
    // profile the mean, and row0 moves by lo × rows with lo at the profile's
    // own top (0).
    const std::size_t top = 50, rows = 100;
    const auto mean = radii_of(slope_profile, top, rows, top, rows);
    std::vector<double> left = mean, right = mean;
    for (std::size_t i = 0; i < rows; ++i) {
        left[i] += 1.0;
        right[i] -= 1.0;
    }
    std::vector<Prepared> views;
    views.push_back(outline_view(left, right, top));
    share_profiles(views, 0, false);
    const Prepared& p = views[0];
    ASSERT_EQ(p.left_radii.size(), rows);
    ASSERT_EQ(p.right_radii.size(), rows);
    EXPECT_NEAR(p.row0, static_cast<double>(top), 1e-9);
    // A straight profile survives the smoothing away from its ends, where
    // only one side of the window holds samples.
    for (std::size_t i = 2; i + 2 < rows; ++i) {
        EXPECT_NEAR(p.left_radii[i], left[i], 1e-9) << i;
        EXPECT_NEAR(p.right_radii[i], right[i], 1e-9) << i;
    }
    for (std::size_t i : {std::size_t{0}, rows - 1}) {
        EXPECT_NEAR(p.left_radii[i], left[i], 0.1) << i;
        EXPECT_NEAR(p.right_radii[i] + 2.0, p.left_radii[i], 1e-9) << i;
    }
    ASSERT_EQ(p.left_slopes.size(), rows);
    EXPECT_NEAR(p.left_slopes[rows / 2], -0.2, 1e-9);
}

TEST(SharedProfileViews, RewrittenSidesHaveEqualLengthAtLeastTwoRowsAndHalfAPixel) {
    // A single row; a thin foot where the asymmetry (clamped to 5 % of the
    // largest radius) exceeds the common radius; views of different
    // lengths.
    struct Case {
        const char* name;
        std::vector<std::vector<double>> left, right;
        bool clamps;  // some radius must have been raised to 0.5
    };
    std::vector<double> wide(80), narrow(80);
    for (std::size_t i = 0; i < 80; ++i) {
        const double r = 40.0 * (1.0 - static_cast<double>(i) / 80.0) + 0.3;
        wide[i] = r + 1.5;
        narrow[i] = std::max(r - 1.5, 0.0);
    }
    const std::vector<double> ramp = radii_of(slope_profile, 10, 60, 10, 60);
    const std::vector<double> longer = radii_of(slope_profile, 10, 75, 10, 70);
    const Case cases[] = {
        {"one row", {{5.0}}, {{4.0}}, false},
        {"thin foot", {wide}, {narrow}, true},
        {"three lengths", {ramp, longer, {7.0, 6.0}}, {ramp, longer, {7.0, 6.0}}, false},
    };
    for (const Case& c : cases) {
        std::vector<Prepared> views;
        for (std::size_t v = 0; v < c.left.size(); ++v) views.push_back(outline_view(c.left[v], c.right[v], 10));
        share_profiles(views, 0, false);
        bool raised = false;
        for (const Prepared& p : views) {
            EXPECT_EQ(p.left_radii.size(), p.right_radii.size()) << c.name;
            EXPECT_GE(p.left_radii.size(), 2u) << c.name;
            EXPECT_EQ(p.left_slopes.size(), p.left_radii.size()) << c.name;
            EXPECT_EQ(p.right_slopes.size(), p.right_radii.size()) << c.name;
            for (const auto* side : {&p.left_radii, &p.right_radii})
                for (const double r : *side) {
                    EXPECT_GE(r, 0.5) << c.name;
                    raised = raised || r == 0.5;
                }
        }
        EXPECT_EQ(raised, c.clamps) << c.name;
    }
}

TEST(SharedProfileViews, ReferenceBeyondTheLastViewIsTheLastView) {
    // Three views of one shape at different scales and shifts; the result
    // depends on which one is the reference.
    const auto f = [](double h) { return 100.0 * shape(h); };
    std::vector<Prepared> views;
    views.push_back(outline_view(radii_of(f, 20, 120, 22.0, 118.0), radii_of(f, 20, 120, 22.0, 118.0), 20));
    views.push_back(outline_view(radii_of(f, 5, 100, 4.0, 99.0), radii_of(f, 5, 100, 4.0, 99.0), 5));
    views.push_back(outline_view(radii_of(f, 40, 140, 43.0, 136.0), radii_of(f, 40, 140, 43.0, 136.0), 40));
    share_profiles(views, 99, false);
    const auto beyond = profiles(views);
    share_profiles(views, 2, false);
    EXPECT_EQ(profiles(views), beyond);
    share_profiles(views, 0, false);
    EXPECT_NE(profiles(views), beyond);
}

TEST(SharedProfileViews, ViewReachingPastTheGridContributesUpToItsEnd) {
    // The reference spans h 0 … 1 in 100 rows; a second view of the same
    // scale spans h −0.05 … 1.4, rows 65 − 5 to 65 + 140. The common
    // profile ends at the grid's end, h = 1.3, and both views are rewritten
    // over the same span of heights: the reference's rows reach 230 and
    // the second view's about 65 + 130, well short of its own end. Its
    // alignment is pulled a little (its rows beyond the reference read 0
    // in the first pass and are more than the fifth the cost ignores), so
    // its placement is checked to a row.
    const auto f = [](double h) { return 30.0 + 8.0 * std::sin(4.0 * h); };
    std::vector<Prepared> views;
    views.push_back(outline_view(radii_of(f, 100, 100, 100.0, 100.0), radii_of(f, 100, 100, 100.0, 100.0), 100));
    views.push_back(outline_view(radii_of(f, 60, 145, 65.0, 100.0), radii_of(f, 60, 145, 65.0, 100.0), 60));
    share_profiles(views, 0, false);
    const Prepared& ref = views[0];
    const Prepared& other = views[1];
    const auto end = [](const Prepared& p) { return p.row0 + static_cast<double>(p.left_radii.size()); };
    EXPECT_NEAR(end(ref), 230.0, 1.0);
    EXPECT_NEAR(ref.row0, 95.0, 1.0);
    EXPECT_NEAR(end(other), 195.0, 2.0);
    EXPECT_NEAR(other.row0, 60.0, 1.0);
    EXPECT_NEAR(static_cast<double>(other.left_radii.size()), static_cast<double>(ref.left_radii.size()), 2.0);
    // The reference's rewritten profile follows the shape beyond its own
    // end, where the second view alone gives the radii.
    for (std::size_t i = 10; i + 5 < ref.left_radii.size(); i += 10) {
        const double h = (ref.row0 + static_cast<double>(i) + 0.5 - 100.0) / 100.0;
        EXPECT_NEAR(ref.left_radii[i], f(h), 0.5) << "h " << h;
    }
}

TEST(SharedProfileViews, HandleGuardTakesTheLowerValuesWhereMostAreWide) {
    // Four views of one straight profile; in the band h 0.70 … 0.85 some of
    // them are wider (handles left in), by the factors below per view and
    // side. From the second pass on, with handles removed from any view, a
    // median more than 4 % above the lower quartile is taken again over the
    // values up to 1.04 times the quartile, dropping the smallest of at least
    // six when it lies 4 % below the quartile. The reference (symmetric, 1)
    // is rewritten with the band's resulting factor.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> band;  // per view (left, right)
        bool handles_removed;
        double want;
    };
    const Case cases[] = {
        {"five of eight wide, handles kept", {{1, 1}, {1, 1.2}, {1.2, 1.2}, {1.2, 1.2}}, false, 1.2},
        {"five of eight wide, handles removed", {{1, 1}, {1, 1.2}, {1.2, 1.2}, {1.2, 1.2}}, true, 1.0},
        {"smallest dropped", {{1, 1}, {0.9, 0.99}, {1.2, 1.2}, {1.2, 1.2}}, true, 1.0},
        {"smallest kept when not below the quartile", {{1, 1}, {0.97, 0.99}, {1.2, 1.2}, {1.2, 1.2}}, true, 0.995},
        {"two views: four values", {{1, 1}, {1.2, 1.2}}, true, 1.0},
        {"two views, handles kept", {{1, 1}, {1.2, 1.2}}, false, 1.1},
    };
    const std::size_t rows = 100, top = 20;
    for (const Case& c : cases) {
        std::vector<Prepared> views;
        for (std::size_t v = 0; v < c.band.size(); ++v) {
            std::vector<double> left = radii_of(slope_profile, top, rows, top, rows), right = left;
            for (std::size_t i = 70; i < 85; ++i) {
                left[i] *= c.band[v].first;
                right[i] *= c.band[v].second;
            }
            views.push_back(outline_view(left, right, top, c.handles_removed && v == 2 % c.band.size()));
        }
        share_profiles(views, 0, false);
        const Prepared& ref = views[0];
        ASSERT_EQ(ref.left_radii.size(), rows) << c.name;
        for (std::size_t i = 73; i < 82; ++i) {
            const double want = c.want * slope_profile((static_cast<double>(i) + 0.5) / rows);
            EXPECT_NEAR(ref.left_radii[i], want, 1e-6) << c.name << " row " << i;
            EXPECT_NEAR(ref.right_radii[i], want, 1e-6) << c.name << " row " << i;
        }
        // Outside the band every view agrees.
        EXPECT_NEAR(ref.left_radii[30], slope_profile(0.305), 1e-6) << c.name;
    }
}

TEST(SharedProfileViews, NoFiniteCommonSampleKeepsTheOwnProfiles) {
    // The reference has no finite radius: there is no common profile, and
    // every view keeps the profile rebuilt from its own outline.
    std::vector<Prepared> views;
    views.push_back(outline_view(std::vector<double>(30, ostrel_test::nan), std::vector<double>(30, ostrel_test::nan), 7));
    views.push_back(outline_view(std::vector<double>(40, 12.0), std::vector<double>(40, 11.0), 3));
    views[1].row0 = 99.0;
    views[1].left_radii.assign(5, 1.0);
    share_profiles(views, 0, false);
    EXPECT_EQ(views[0].left_radii.size(), 30u);
    EXPECT_TRUE(std::isnan(views[0].left_radii[0]));
    EXPECT_EQ(views[0].row0, 7.0);
    EXPECT_EQ(views[1].left_radii, std::vector<double>(40, 12.0));
    EXPECT_EQ(views[1].right_radii, std::vector<double>(40, 11.0));
    EXPECT_EQ(views[1].row0, 3.0);
    EXPECT_EQ(views[1].left_slopes.size(), 40u);
}

// ---------------------------------------------------------------- debug lines

TEST(SharedProfileDebug, TwoLinesPerViewWhenTheVariableIsSet) {
    const auto make = [] {
        std::vector<Prepared> views;
        views.push_back(outline_view(std::vector<double>(100, 31.0), std::vector<double>(100, 29.0), 50));
        views.push_back(outline_view(radii_of(slope_profile, 10, 90, 12.0, 88.0),
                                     radii_of(slope_profile, 10, 90, 12.0, 88.0), 10));
        views.push_back(outline_view(radii_of(slope_profile, 0, 7, 0.0, 7.0), radii_of(slope_profile, 0, 7, 0.0, 7.0), 0));
        return views;
    };
    const std::regex first(
        R"(view \d+: own z -?\d+\.\d\+\d+, shared z -?\d+\.\d\+\d+\.\d, asymmetry -?\d+\.\d\d, rms \d+\.\d\d px, radius \d+\.\d)");
    const std::regex second(R"(    residual by height: [+-]\d+( [+-]\d+){9})");
    {
        auto views = make();
        testing::internal::CaptureStderr();
        share_profiles(views, 1, true);
        const std::string err = testing::internal::GetCapturedStderr();
        std::fputs(err.c_str(), stdout);
        const auto lines = lines_of(err);
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_TRUE(err.ends_with("\n"));
        for (std::size_t v = 0; v < 3; ++v) {
            EXPECT_TRUE(std::regex_match(lines[2 * v], first)) << lines[2 * v];
            EXPECT_TRUE(lines[2 * v].starts_with("view " + std::to_string(v) + ": ")) << lines[2 * v];
            EXPECT_TRUE(std::regex_match(lines[2 * v + 1], second)) << lines[2 * v + 1];
        }
    }
    {
        // A constant view alone: its placement, asymmetry and radius are
        // known to the digit.
        auto views = make();
        views.resize(1);
        testing::internal::CaptureStderr();
        share_profiles(views, 0, true);
        const auto lines = lines_of(testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "view 0: own z 50.0+100, shared z 50.0+100.0, asymmetry 1.00, rms 0.00 px, radius 30.0");
    }
    {
        // The switch alone decides: the environment variable is the
        // program's to read.
        ostrel_test::ScopedEnv env("OSTREL_PROXY_DEBUG", "");
        auto views = make();
        testing::internal::CaptureStderr();
        share_profiles(views, 1, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// ---------------------------------------------------------------- rendered vases

constexpr double kDegree = std::numbers::pi / 180.0;

// One photograph of the vase: camera focal length, distance from the axis
// and eye height differ from view to view.
struct VaseShot {
    double focal_mm;
    double distance;                      // 0: the focal length in pixels
    std::optional<double> camera_height;  // fraction of the height from the rim
    double tilt_deg;
    double azimuth;
};

constexpr double kFocal900 = 900.0 * 43.266615 / 1000.0;  // 900 px on an 800 × 600 photograph

const VaseShot kShots[] = {
    {35.0, 0.0, std::nullopt, 0.0, 0.0},
    {28.0, 560.0, 0.15, 14.0, 1.5},
    {50.0, 1500.0, 0.8, -6.0, 3.0},
    {kFocal900, 900.0, 0.95, -12.0, 4.5},
};

struct VaseViews {
    std::vector<scene::RingView> truth;
    std::vector<Prepared> views;
};

// The four shots rendered and prepared from their exact masks with their
// true focal lengths, once for the whole test program.
VaseViews& vase_views() {
    static VaseViews out = [] {
        VaseViews v;
        for (const VaseShot& s : kShots) {
            scene::RingOptions o;
            o.views = 1;
            o.azimuths = {s.azimuth};
            o.shape = scene::Shape::Vase;
            o.focal_mm = s.focal_mm;
            o.distance = s.distance;
            o.camera_height = s.camera_height;
            o.tilt = s.tilt_deg * kDegree;
            scene::Ring ring = scene::render_ring(o);
            scene::RingView& rv = ring.views[0];
            EXPECT_FALSE(rv.rendered.touches_border()) << "focal " << s.focal_mm;
            View view;
            view.image = rv.rendered.photo;
            view.mask = scene::mask_texture(rv);
            StitchOptions options;
            options.focal = Focal::fixed(s.focal_mm);
            options.max_size = 0;
            auto prepared = prep::prepare_view(view, options);
            if (!prepared) {
                ADD_FAILURE() << prepared.error().message;
                continue;
            }
            v.views.push_back(std::move(*prepared));
            v.truth.push_back(std::move(rv));
        }
        return v;
    }();
    return out;
}

// How far a view's mean radius per row lies from the true profile after the
// best scale k (pixels per world unit) and rim row b: the worst error over
// the middle 90 % of the height and over the end rows, as shares of the
// largest radius.
struct Fit {
    double k = 0.0, b = 0.0;
    double middle = 0.0, ends = 0.0;
    double worst_height = 0.0;  // fraction of the height where the middle's worst lies
};

Fit fit_profile(const Prepared& p, const scene::Vessel& vessel) {
    const std::size_t n = std::min(p.left_radii.size(), p.right_radii.size());
    std::vector<double> mean(n);
    for (std::size_t i = 0; i < n; ++i) mean[i] = (p.left_radii[i] + p.right_radii[i]) / 2.0;
    double largest = 0.0;
    for (int j = 0; j <= 1000; ++j) largest = std::max(largest, vessel.radius * scene::profile_share(vessel.shape, j / 1000.0));
    const auto share = [&](double row, double k, double b) { return (row - b) / (k * vessel.height); };
    const auto truth = [&](double s) { return vessel.radius * scene::profile_share(vessel.shape, s); };
    // Mean squared error over the middle rows of a candidate.
    const auto cost = [&](double k, double b) {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double s = share(p.row0 + static_cast<double>(i) + 0.5, k, b);
            if (s < 0.05 || s > 0.95) continue;
            const double e = mean[i] - k * truth(s);
            sum += e * e;
            ++count;
        }
        return count > n / 2 ? sum / static_cast<double>(count) : kInf;
    };
    Fit f;
    f.k = static_cast<double>(n) / vessel.height;
    f.b = p.row0;
    double best = cost(f.k, f.b);
    double dk = 0.01 * f.k, db = 0.01 * static_cast<double>(n);
    for (int round = 0; round < 6; ++round) {
        const double k0 = f.k, b0 = f.b;
        for (int i = -10; i <= 10; ++i)
            for (int j = -10; j <= 10; ++j) {
                const double c = cost(k0 + i * dk, b0 + j * db);
                if (c < best) {
                    best = c;
                    f.k = k0 + i * dk;
                    f.b = b0 + j * db;
                }
            }
        dk /= 5.0;
        db /= 5.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double s = share(p.row0 + static_cast<double>(i) + 0.5, f.k, f.b);
        const double e = std::abs(mean[i] - f.k * truth(s)) / (f.k * largest);
        if (s >= 0.05 && s <= 0.95) {
            if (e > f.middle) f.worst_height = s;
            f.middle = std::max(f.middle, e);
        } else {
            f.ends = std::max(f.ends, e);
        }
    }
    return f;
}

TEST(SharedProfileVases, EveryViewFollowsTheTrueProfile) {
    VaseViews& vases = vase_views();
    ASSERT_EQ(vases.views.size(), std::size(kShots));
    std::vector<Fit> own;
    for (std::size_t v = 0; v < vases.views.size(); ++v) {
        vases.views[v].rebuild_profile();
        own.push_back(fit_profile(vases.views[v], vases.truth[v].scene.vessel));
    }
    share_profiles(vases.views, 0, false);
    for (std::size_t v = 0; v < vases.views.size(); ++v) {
        const Prepared& p = vases.views[v];
        const Fit f = fit_profile(p, vases.truth[v].scene.vessel);
        std::printf("view %zu: %zu rows, scale %.4f px/unit (true %.4f), middle %.2f %% at height %.2f (own %.2f %%), "
                    "ends %.2f %% (own %.2f %%)\n",
                    v, p.left_radii.size(), f.k, vases.truth[v].focal_px / vases.truth[v].scene.vessel.distance,
                    100.0 * f.middle, f.worst_height, 100.0 * own[v].middle, 100.0 * f.ends, 100.0 * own[v].ends);
        EXPECT_LT(f.middle, 0.02) << "view " << v;
    }
}

TEST(SharedProfileVases, SameBitsWithOneThreadAllThreadsAndInViewOrder) {
    VaseViews& vases = vase_views();
    ASSERT_GE(vases.views.size(), 3u);
    std::vector<Profile> one;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        share_profiles(vases.views, 1, false);
        one = profiles(vases.views);
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(tbb::info::default_concurrency()));
        share_profiles(vases.views, 1, false);
        EXPECT_EQ(profiles(vases.views), one);
    }
    share_profiles(vases.views, 1, false, Execution::Serial);
    EXPECT_EQ(profiles(vases.views), one);
}

}  // namespace
}  // namespace ostrel::stitch
