/*
 * Checks view formulas against values worked out by hand: focal lengths converted between pixels
 * and film millimetres through the image diagonal, and the limb angles of a round body seen from a
 * distance. The cosine from cylinder_limb_cos is the starting point of sloped_limb_cos, and
 * sloped_limb must equal the arc cosine of that result less a margin. Infinite focal lengths and
 * distances are valid input.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel_test::inf;

TEST(FocalLength, ThirtyFiveMillimetreEquivalentAndPixels) {
    // A 4000 × 3000 photograph has a 5000-pixel diagonal.
    EXPECT_EQ(ostrel::focal_mm_from_pixels(5000.0, 4000, 3000), ostrel::kFilmDiagonalMm);
    EXPECT_DOUBLE_EQ(ostrel::focal_pixels_from_mm(ostrel::kFilmDiagonalMm, 4000, 3000), 5000.0);
    // The diagonals are whole numbers, 1500 here and 1000 for 800 × 600. The comparison is exact,
    // so reordering the library's arithmetic can fail it by a last-bit rounding.
    EXPECT_EQ(ostrel::focal_pixels_from_mm(50.0, 1200, 900), 1500.0 * 50.0 / 43.266615);
    EXPECT_EQ(ostrel::focal_mm_from_pixels(900.0, 800, 600), 900.0 / 1000.0 * 43.266615);
    EXPECT_EQ(ostrel::focal_mm_from_pixels(inf, 800, 600), inf) << "an orthographic view";
    EXPECT_NEAR(ostrel::focal_mm_from_pixels(ostrel::focal_pixels_from_mm(35.0, 640, 480), 640, 480), 35.0, 1e-12);
}

// The limb with slope: the cylinder's limb moved towards the local cone's,
// by at most 0.22 in cosine and not beyond 0.85, never past the cylinder's
// own limb on the other side, within ±0.98 in the end.
TEST(Limb, SlopeMovesTheCylindersLimbWithinItsBounds) {
    struct Case {
        const char* what;
        double r, dy, slope, distance, cos;
    };
    // The cone's cosine is (r - dy * slope) / distance. With r 100, dy 40 and slope -1 it is 0.14,
    // within reach of the cylinder's 0.1. With dy 400 and slope -1.5 it would be 0.7, so the 0.22
    // cap gives 0.32. A slope of +0.5 gives 0.08, below the cylinder's, which therefore stays.
    const Case cases[] = {
        {"no slope: the cylinder", 100.0, 40.0, 0.0, 1000.0, 0.1},
        {"widening downwards, below the centre: no change", 100.0, 40.0, 0.5, 1000.0, 0.1},
        {"narrowing downwards: the cone's limb", 100.0, 40.0, -1.0, 1000.0, (100.0 - 40.0 * -1.0) / 1000.0},
        {"at most 0.22 past the cylinder", 100.0, 400.0, -1.5, 1000.0, 0.1 + 0.22},
        {"the slope held within ±1.5", 100.0, 400.0, -9.0, 1000.0, 0.1 + 0.22},
        {"not beyond 0.85", 700.0, 400.0, -1.5, 1000.0, 0.85},
        {"a cylinder beyond 0.85 keeps its own limb", 900.0, 400.0, -1.5, 1000.0, 0.9},
        {"within ±0.98", 1500.0, 400.0, -1.5, 1000.0, 0.98},
    };
    for (const Case& c : cases) {
        const double c0 = ostrel::cylinder_limb_cos(c.r, c.distance);
        EXPECT_DOUBLE_EQ(ostrel::sloped_limb_cos(c0, c.r, c.dy, c.slope, c.distance), c.cos) << c.what;
        EXPECT_DOUBLE_EQ(ostrel::sloped_limb(c.r, c.dy, c.slope, c.distance), std::acos(c.cos) - ostrel::kLimbMargin)
            << c.what;
    }
    // The raw ratio is -5, outside the domain of acos, so the clamp is what keeps the angle from
    // being NaN.
    EXPECT_EQ(ostrel::cylinder_limb_cos(-5000.0, 1000.0), -0.98);
    // No margin is taken off here, unlike in sloped_limb.
    EXPECT_EQ(ostrel::cylinder_limb(0.0, 1000.0), ostrel::kPi / 2.0);
    EXPECT_EQ(ostrel::sloped_limb(100.0, 0.0, 0.0, inf), ostrel::kPi / 2.0 - ostrel::kLimbMargin)
        << "infinitely far: a quarter turn less the margin";
}

TEST(Limb, RadiusBetweenTheOutlines) {
    const double al = 1.2, ar = 1.4;
    struct Case {
        double theta, radius;
    };
    // The last argument is the whole span, 2.6, not the right limb. An angle of -0.5 lies 0.7 into
    // it, giving about 12.69; angles outside the limbs take the nearer outline's radius.
    for (const Case& c : {Case{-1.2, 10.0}, Case{-2.0, 10.0}, Case{1.4, 20.0}, Case{3.0, 20.0}, Case{0.1, 15.0},
                          Case{-0.5, 10.0 + (0.7 / 2.6) * 10.0}})
        EXPECT_DOUBLE_EQ(ostrel::radius_between_limbs(c.theta, 10.0, 20.0, al, al + ar), c.radius) << c.theta;
    EXPECT_EQ(ostrel::limb_weight(0.0, ostrel::kPi / 2.0, ostrel::kPi), 0.5) << "orthographic: the middle";
    EXPECT_EQ(ostrel::between_limbs(0.25, 4.0, 8.0), 5.0);
}

}  // namespace
