/*
 * Checks the distortion measures of a model: the weighted error of a cell, the colour ramp, and
 * the maps that a Model samples over a grid. The first tests use hand-made values; those on
 * VaseDistortion build a real model from a shared contour and look at shapes, symmetry and sums.
 * Map cells are stored row by row, so cell k of a map with width w is in row k / w and column k %
 * w.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ostrel/core/distortion.hpp"
#include "ostrel_test/models.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::DistortionMap;
using ostrel::Model;
using ostrel::Params;
using ostrel::Rgb;
using ostrel_test::nan;

// The literal is 0.001 rounded to 32 bits and widened to double; the double 0.001 would not pass.
TEST(DistortionStep, IsTheFloatNearestToOneThousandth) {
    EXPECT_EQ(ostrel::distortion_step, 0.0010000000474974513);
}

// Builds a map of one cell from its four measures, so that weighted_error can be tested without a
// model.
DistortionMap one_cell(double kh, double kv, double kr, double ka) {
    DistortionMap d;
    d.horizontal = {kh};
    d.vertical = {kv};
    d.ratio = {kr};
    d.angle = {ka};
    d.positions = {{0, 0}};
    d.width = d.height = 1;
    return d;
}

// The error is the weighted mean of the squared distances from 1, with each measure first clamped
// to 0 to 2. For the first cell 1.5 and 0.5 give 0.25 each, while 3 and -5 are clamped and give 1
// each. With equal weights that makes 2.5 / 4 = 0.625.
TEST(WeightedError, WeightsAndClamping) {
    const DistortionMap d = one_cell(1.5, 0.5, 3.0, -5.0);
    // Weights that sum to zero must give 0, not the NaN of 0 / 0.
    EXPECT_EQ(d.weighted_error(0, {0, 0, 0, 0}), 0.0);
    // A lone weight cancels out, so doubling it changes nothing.
    EXPECT_EQ(d.weighted_error(0, {2, 0, 0, 0}), d.weighted_error(0, {1, 0, 0, 0}));
    EXPECT_EQ(d.weighted_error(0, {1, 0, 0, 0}), 0.25);
    EXPECT_EQ(d.weighted_error(0, {0, 1, 0, 0}), 0.25);
    EXPECT_EQ(d.weighted_error(0, {0, 0, 1, 0}), 1.0);  // 3 counts as 2
    EXPECT_EQ(d.weighted_error(0, {0, 0, 0, 1}), 1.0);  // -5 counts as 0
    EXPECT_EQ(d.weighted_error(0, {1, 1, 1, 1}), (0.25 + 0.25 + 1.0 + 1.0) / 4.0);
    // NaN must survive the clamping and reach the result, so that an undefined cell is not taken
    // for a good one.
    EXPECT_TRUE(std::isnan(one_cell(nan, 1, 1, 1).weighted_error(0, {1, 1, 1, 1})));
    EXPECT_EQ(one_cell(1, 1, 1, 1).weighted_error(0, {1, 2, 3, 4}), 0.0);
}

TEST(DistortionColor, RampStops) {
    struct Case {
        double value;
        Rgb expected;
    };
    const Case cases[] = {
        {1.0, {1, 1, 1}},
        {nan, {1, 1, 1}},
        {0.5, {0, 0.114, 0.549}},
        {0.95, {0.161, 0.3333, 1}},
        {1.05, {1, 0.157, 0.2}},
        {1.5, {0.557, 0, 0.016}},
    };
    for (const auto& c : cases) {
        const Rgb got = ostrel::distortion_color(c.value);
        EXPECT_NEAR(got.r, c.expected.r, 1e-12) << c.value;
        EXPECT_NEAR(got.g, c.expected.g, 1e-12) << c.value;
        EXPECT_NEAR(got.b, c.expected.b, 1e-12) << c.value;
    }
    // Values outside 0.5 to 1.5 take the colour of the nearer end.
    EXPECT_EQ(ostrel::distortion_color(0.2), ostrel::distortion_color(0.5));
    EXPECT_EQ(ostrel::distortion_color(1.75), ostrel::distortion_color(1.5));
    const Rgb mid = ostrel::distortion_color(0.725);  // halfway from 0.5 to 0.95
    // Stops are joined linearly: halfway between red 0 and red 0.161 is 0.0805.
    EXPECT_NEAR(mid.r, 0.0805, 1e-12);
}

class VaseDistortion : public ::testing::Test {
protected:
    // The fixture holds the contour for the whole test, as the tests also compare positions with
    // its arc length.
    std::shared_ptr<const ostrel::Contour> contour = ostrel_test::vase_contour();
    Model model(const Params& p) {
        auto m = Model::create(*contour, p, 300);
        // The streamed text is evaluated only when the check fails, so error() is not asked of a
        // successful result.
        EXPECT_TRUE(m) << m.error().display();
        return *m;
    }
};

TEST_F(VaseDistortion, ShapesAndSingleSamples) {
    const Model m = model(Params{});
    // A zero width keeps the requested height but leaves the vectors empty.
    const DistortionMap empty = m.distortion_wh(0, 7);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.height, 7u);
    EXPECT_TRUE(empty.horizontal.empty() && empty.positions.empty() && empty.angle.empty());

    // One column lies in the middle (x = 0), one row at the top crop height.
    const DistortionMap single = m.distortion_wh(1, 1);
    ASSERT_EQ(single.positions.size(), 1u);
    EXPECT_EQ(single.positions[0].x, 0.0);
    EXPECT_NEAR(single.positions[0].y, contour->arc_length() - m.s_top, 1e-9);

    const DistortionMap d = m.distortion_wh(7, 5);
    EXPECT_EQ(d.positions.size(), 35u);
    EXPECT_EQ(d.ratio.size(), 35u);
    for (std::size_t k = 0; k < 35; ++k) {
        // The ratio must be exactly the quotient of the stored steps, with no separate rounding.
        EXPECT_EQ(d.ratio[k], d.horizontal[k] / d.vertical[k]);
        EXPECT_GT(d.horizontal[k], 0.0);
        EXPECT_GE(d.angle[k], 0.0);
        EXPECT_LE(d.angle[k], 2.0);
    }
    // Cell 3 of row 0 is the middle column: its position has x = 0 and its
    // column step goes right, mirroring the columns on either side.
    EXPECT_EQ(d.positions[3].x, 0.0);
    // Columns 2 and 4 lie at equal distances on either side of column 3, so their steps must agree
    // to the last bit.
    EXPECT_EQ(d.horizontal[2], d.horizontal[4]);
}

TEST_F(VaseDistortion, CylinderLikeMappingIsNearlyIsometricAtTheCentre) {
    // With beta_U = alpha = 1 the centre column follows the true radius, and
    // a straight row (tilt 1) keeps the vertical step length.
    Params p;
    p.interpolation_factor = 1.0;
    p.uniformity_restrict = false;
    p.uniformity = ostrel::Uniformity::beta_u(1.0);
    p.tilt = 1.0;
    const Model m = model(p);
    const DistortionMap d = m.distortion_wh(3, 9);
    // With three columns, j * 3 + 1 is the middle cell of row j.
    for (std::size_t j = 0; j < 9; ++j) EXPECT_NEAR(d.horizontal[j * 3 + 1], 1.0, 1e-3) << j;
}

TEST_F(VaseDistortion, SumsAndThreadIndependence) {
    Params p;
    p.enforce_isotropy = true;
    const Model m = model(p);
    DistortionMap one, many;
    {
        // The limit lasts as long as `gc` lives. The two runs need separate scopes, because with
        // both alive the smaller limit would win and the second run would also have one thread.
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        one = m.distortion_wh(60, 50);
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        many = m.distortion_wh(60, 50);
    }
    EXPECT_EQ(one.positions, many.positions);
    EXPECT_EQ(one.horizontal, many.horizontal);
    EXPECT_EQ(one.vertical, many.vertical);
    EXPECT_EQ(one.angle, many.angle);
    const std::array<double, 4> w{1, 1, 1, 1};
    double sum = 0.0;
    for (std::size_t k = 0; k < one.horizontal.size(); ++k) sum += one.weighted_error(k, w);
    // Floating-point sums depend on the order of addition, so exact equality ties the total to
    // this sum in index order.
    EXPECT_EQ(one.total_weighted_error(w), sum);
    EXPECT_GT(sum, 0.0);
    EXPECT_EQ(m.distortion(20).width, 20u);
}

}  // namespace
