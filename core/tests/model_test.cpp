/*
 * Checks the path from a Profile to a fitted Contour and on to a Model with its admissible beta_U
 * interval. Model::create validates the parameters first, then narrows the interval by the sampled
 * rows and the optional restriction, and finally places the requested uniformity in it, either as
 * a normalized position or as a direct beta_U. Later tests use the finished model for effective
 * heights, which integrate the centre scale along the arc. Models refer to the contour they were
 * built from, so each test keeps its contour pointer alive.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <bit>
#include <cstdint>
#include <memory>

#include <tbb/global_control.h>

#include <gtest/gtest.h>

#include "ostrel/core/model.hpp"
#include "ostrel_test/models.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::Contour;
using ostrel::Model;
using ostrel::Params;
using ostrel::Profile;
using ostrel::Uniformity;
using ostrel_test::inf;

using ostrel_test::vase_contour;

TEST(Contour, BasisCounts) {
    // Half the sample count, rounded down, but at least 4: 9 samples would give 4 anyway, 2 are
    // raised to 4, and 101 give 50.
    const std::pair<std::size_t, std::size_t> cases[] = {{2, 4}, {9, 4}, {10, 5}, {11, 5}, {101, 50}};
    for (auto [n, m] : cases) EXPECT_EQ(ostrel::contour_basis_count(n), m) << n;
}

TEST(Contour, FitsTheProfile) {
    const auto c = vase_contour();
    EXPECT_GT(c->profile.heights.size(), 10u);
    EXPECT_EQ(c->height(), c->profile.heights.back());
    EXPECT_EQ(c->arc_length(), c->profile.arc_lengths.back());
    for (std::size_t i = 0; i < c->profile.heights.size(); ++i)
        EXPECT_NEAR(c->height_to_arc.eval(c->profile.heights[i]), c->profile.arc_lengths[i], 1e-9);
    // A loose check that the radius halfway along the outline lies between 40 and 120.
    EXPECT_NEAR(c->arc_to_radius.eval(c->arc_length() / 2), 80.0, 40.0);
}

TEST(Contour, Failures) {
    // One sample gives no interval to fit, so this is refused as a mask error before any spline is
    // built.
    auto few = Contour::create(Profile{{0}, {0}, {5}}, 1e-4);
    ASSERT_FALSE(few);
    EXPECT_EQ(few.error().display(), "invalid mask: profile needs at least two samples");

    const auto m = ostrel_test::vase_mask();
    auto negative = Contour::create(*Profile::from_mask_rgba(m.rgba, m.width, m.height), -1.0);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().kind, ostrel::Error::Kind::Alglib);
    EXPECT_TRUE(negative.error().display().starts_with("ALGLIB: "));
    // The prefix is added once at display time; a message that already carried it would show it
    // twice.
    EXPECT_FALSE(negative.error().display().starts_with("ALGLIB: ALGLIB"));
}

TEST(Model, RestrictionIntervalWithoutRows) {
    const auto c = vase_contour();
    Params p;  // alpha 0.25, restriction on, Normalized(0)
    auto m = Model::create(*c, p, 0);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->beta_u_lower, 0.0);
    // With no row to check, the interval comes from the restriction alone. For alpha 0.25 it is
    // [0, 0.375], and normalized position 0 picks the lower end.
    EXPECT_EQ(m->beta_u_upper, 0.375);
    EXPECT_EQ(m->beta_u, 0.0);
    EXPECT_EQ(m->if_curve_a, 0.75);
    EXPECT_EQ(m->h_top, 0.0);
    EXPECT_EQ(m->h_bot, c->height());
    EXPECT_EQ(m->contour, c.get());

    p.uniformity = Uniformity::normalized(1.0);
    // Position 1 picks the upper end of the same interval.
    EXPECT_EQ(Model::create(*c, p, 0)->beta_u, 0.375);
    // A crop that leaves no row checks none either.
    p.crop.top = 0.5;
    p.crop.bottom = 0.45;
    // The crop leaves 5 percent of 1000 rows, about 50, and the scale turns that into 0.05, which
    // truncates to 0.
    p.input_scale = 0.001;
    EXPECT_EQ(ostrel::lattice_rows(p, 1000), 0u);
    const auto cropped = Model::create(*c, p, 1000);
    ASSERT_TRUE(cropped) << cropped.error().display();
    EXPECT_EQ(cropped->beta_u_upper, 0.375);
}

TEST(Model, UnboundedRange) {
    const auto c = vase_contour();
    Params p;
    p.uniformity_restrict = false;
    // Neither rows nor restriction bound beta_U, so a normalized position has no finite interval
    // to be placed in and creation fails.
    auto m = Model::create(*c, p, 0);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), "invalid parameter: beta_U bounds are unbounded; enable the uniformity restriction");
    p.uniformity = Uniformity::beta_u(12.5);
    auto b = Model::create(*c, p, 0);
    ASSERT_TRUE(b);
    // A direct beta_U needs no finite interval; 12.5 lies between the infinite ends and is taken
    // as given.
    EXPECT_EQ(b->beta_u, 12.5);
    EXPECT_EQ(b->beta_u_lower, -inf);
    EXPECT_EQ(b->beta_u_upper, inf);
}

TEST(Model, BetaUToleranceBothWays) {
    const auto c = vase_contour();
    Params p;
    const double lower = 0.0, upper = 0.375;
    // Both ends are widened by 1e-9, and the widened ends themselves still count as inside.
    const double accepted[] = {lower - 1e-9, upper + 1e-9, 0.2};
    for (double v : accepted) {
        p.uniformity = Uniformity::beta_u(v);
        auto m = Model::create(*c, p, 0);
        ASSERT_TRUE(m) << v;
        // A value accepted through the tolerance is kept as it is, not pulled back to 0 or 0.375.
        EXPECT_EQ(m->beta_u, v);
    }
    // The next double beyond each widened end, the closest value that must fail.
    const double rejected[] = {std::nextafter(lower - 1e-9, -inf), std::nextafter(upper + 1e-9, inf)};
    for (double v : rejected) {
        p.uniformity = Uniformity::beta_u(v);
        EXPECT_FALSE(Model::create(*c, p, 0)) << v;
    }
    p.uniformity = Uniformity::beta_u(2.0);
    EXPECT_EQ(Model::create(*c, p, 0).error().message, "beta_U = 2 outside the admissible range [0, 0.375]");
}

TEST(Model, ValidationComesFirst) {
    const auto c = vase_contour();
    Params p;
    p.smoothing = 0.0;
    p.uniformity = Uniformity::beta_u(99.0);
    // Both settings are bad, but beta_U can only be judged once a range has been computed, so the
    // smoothing error is the one reported.
    EXPECT_EQ(Model::create(*c, p, 100).error().message, "smoothing must be positive");
}

TEST(Model, RangeOverSampledRowsAndRegression) {
    const auto c = vase_contour();
    Params p;
    p.uniformity_restrict = false;
    p.uniformity = Uniformity::beta_u(0.0);
    auto m = Model::create(*c, p, 400);
    ASSERT_TRUE(m) << m.error().display();
    // Rows alone make both ends finite, even with the restriction off.
    EXPECT_TRUE(std::isfinite(m->beta_u_lower));
    EXPECT_TRUE(std::isfinite(m->beta_u_upper));
    EXPECT_LT(m->beta_u_lower, m->beta_u_upper);
    // The cone line passes through the mean radius of the vessel.
    EXPECT_GT(m->regression_intercept, 0.0);
    // Restricting only narrows the range.
    p.uniformity_restrict = true;
    auto r = Model::create(*c, p, 400);
    ASSERT_TRUE(r);
    // The restricted interval lies within the overlap of the row interval and [0, 0.375], hence
    // the larger lower end and the smaller upper end.
    EXPECT_GE(r->beta_u_lower, std::max(m->beta_u_lower, 0.0));
    EXPECT_LE(r->beta_u_upper, std::min(m->beta_u_upper, 0.375));
    // The crop moves the arc window.
    p.crop.top = 0.2;
    auto cropped = Model::create(*c, p, 400);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->h_top, c->height() * 0.2);
    // The arc start is looked up through the fitted curve at the cropped height, not scaled by 0.2
    // itself.
    EXPECT_EQ(cropped->s_top, c->height_to_arc.eval(c->height() * 0.2));
}

TEST(Model, LatticeRowsInFloat) {
    Params p;
    p.crop.top = 0.3;
    p.crop.bottom = 0.3;
    // (1 - (0.3f + 0.3f)) * 1000 is 399.99997 in 32-bit floats.
    EXPECT_EQ(ostrel::lattice_rows(p, 1000), 399u);
    p.crop = {};
    p.input_scale = 0.5;
    // 301 * 0.5 = 150.5 is cut down, not rounded.
    EXPECT_EQ(ostrel::lattice_rows(p, 301), 150u);
}

TEST(Model, EffectiveHeights) {
    const auto c = vase_contour();
    Params p;
    p.uniformity_restrict = false;
    p.uniformity = Uniformity::beta_u(1.0);
    // Unsorted on purpose, with a duplicate, a pair only 0.001 apart and both ends of the outline.
    const std::vector<double> positions{0.0, 40.0, 12.5, 12.5, 100.0, 3.0, 40.0 + 1e-3, c->arc_length()};

    auto off = Model::create(*c, p, 0);
    ASSERT_TRUE(off);
    // Without isotropy the positions come back unchanged, in their own order.
    EXPECT_EQ(off->effective_heights(positions), positions);

    p.enforce_isotropy = true;
    auto on = Model::create(*c, p, 0);
    ASSERT_TRUE(on);
    // At beta_U 1 the centre scale is 1, so its integral up to a position is the position itself.
    EXPECT_NEAR(on->kh_centre(50.0), 1.0, 1e-12);
    const auto h = on->effective_heights(positions);
    ASSERT_EQ(h.size(), positions.size());
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], positions[i], 1e-10) << i;
    EXPECT_EQ(h[0], 0.0);
    // Equal positions must give bit-equal heights, whatever lies between them in the input.
    EXPECT_EQ(h[2], h[3]);

    std::vector<double> reversed(positions.rbegin(), positions.rend());
    const auto hr = on->effective_heights(reversed);
    // Each height depends on its position only, not on where that stands in the list; reversing
    // the input merely reverses the output.
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(hr[h.size() - 1 - i], h[i]);
}

TEST(Model, EffectiveHeightsFollowTheCentreScale) {
    const auto c = vase_contour();
    Params p;
    p.enforce_isotropy = true;
    // These settings let the centre scale differ from 1, so the integral can no longer be mistaken
    // for the position.
    p.interpolation_factor = 0.5;
    p.uniformity = Uniformity::normalized(0.5);
    auto m = Model::create(*c, p, 0);
    ASSERT_TRUE(m);
    // A fine midpoint sum of kh_centre agrees with the integral.
    const double s_end = c->arc_length() * 0.7;
    double sum = 0.0;
    const int steps = 20000;
    for (int i = 0; i < steps; ++i) sum += m->kh_centre((i + 0.5) * s_end / steps) * (s_end / steps);
    const std::vector<double> one{s_end};
    EXPECT_NEAR(m->effective_heights(one)[0], sum, 1e-4);
}

}  // namespace

namespace {

TEST(Model, AdmissibleRangeIndependentOfThreads) {
    const auto c = ostrel_test::vase_contour();
    Params p;
    p.uniformity_restrict = false;
    p.uniformity = Uniformity::beta_u(0.0);
    p.crop.top = 0.05;
    Model one{}, many{};
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        one = *Model::create(*c, p, 5000);
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        many = *Model::create(*c, p, 5000);
    }
    // Comparing bits also tells -0.0 from 0.0, which == would accept as equal. The range is
    // reduced over many rows, so a result that depended on how they were split would show here.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.beta_u_lower), std::bit_cast<std::uint64_t>(many.beta_u_lower));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.beta_u_upper), std::bit_cast<std::uint64_t>(many.beta_u_upper));
}

}  // namespace
