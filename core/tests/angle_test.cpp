/*
 * Checks the angle conversions and the three ways of wrapping an angle into one turn. wrap_angle
 * is tested against known values first and then serves as the reference for wrap_angle_near, which
 * has to match it bit for bit. wrap_angle_closed has its own test, because it differs at the upper
 * edge and for infinities.
 */
#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "ostrel/core/angle.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::kPi;
using ostrel_test::inf;
using ostrel_test::nan;

// The two spellings of each conversion disagree in the last bit for some
// values, so neither may silently stand in for the other.
TEST(AngleConversion, EachFormKeepsItsOrderOfOperations) {
    using ostrel::kDegreesPerRadian;
    using ostrel::kRadiansPerDegree;
    // The comparisons are exact on purpose: a tolerance would accept either form, and the results
    // differ in the last digit.
    EXPECT_EQ(ostrel::to_degrees(0.1), 5.729577951308232);
    EXPECT_EQ(0.1 * kDegreesPerRadian, 5.729577951308233);
    EXPECT_EQ(ostrel::to_radians(3.0), 0.05235987755982988);
    EXPECT_EQ(3.0 * kRadiansPerDegree, 0.05235987755982989);
    EXPECT_EQ(kDegreesPerRadian, 57.29577951308232);
    EXPECT_EQ(ostrel::to_degrees(kPi), 180.0);
    EXPECT_EQ(ostrel::to_radians(180.0), kPi);
    EXPECT_EQ(ostrel::to_radians(-90.0), -kPi / 2.0);
}

// The range is half open: -pi belongs to it and pi does not, so pi maps to -pi. A value such as 7
// pi / 2 loses two turns and gives -pi / 2.
TEST(WrapAngle, IntoMinusPiToPi) {
    struct Row {
        double in, out;
    };
    for (const Row& r : {Row{0.0, 0.0}, Row{kPi, -kPi}, Row{-kPi, -kPi}, Row{1.5 * kPi, -0.5 * kPi},
                         Row{-1.5 * kPi, 0.5 * kPi}, Row{7.0 * kPi / 2.0, -kPi / 2.0}, Row{-0.25, -0.25},
                         Row{2.0 * kPi, 0.0}, Row{1e6, std::remainder(1e6, 2.0 * kPi)}}) {
        EXPECT_NEAR(ostrel::wrap_angle(r.in), r.out, 1e-9) << r.in;
        // The bounds are checked without tolerance, since the near comparison above would also
        // accept a result just outside the range.
        EXPECT_GE(ostrel::wrap_angle(r.in), -kPi) << r.in;
        EXPECT_LT(ostrel::wrap_angle(r.in), kPi) << r.in;
    }
    EXPECT_EQ(ostrel::wrap_angle(kPi), -kPi);
    EXPECT_TRUE(std::isnan(ostrel::wrap_angle(nan)));
    EXPECT_TRUE(std::isnan(ostrel::wrap_angle(inf)));
}

// The shortcut for differences of wrapped angles must give wrap_angle's bits
// everywhere: at the edges of its shortcut ranges and beyond them.
TEST(WrapAngle, NearFormGivesTheSameBits) {
    const double two_pi = ostrel::kTwoPi;
    const double edges[] = {0.0, -0.0, kPi, -kPi, two_pi, -two_pi, 3.0 * kPi, -3.0 * kPi, 2.0 * two_pi - kPi,
                            2.0 * two_pi, 5.0 * kPi, -5.0 * kPi, 1e-300, 1e9, -1e9, 0.1, -6.2, 9.3, -12.5};
    // Each edge is tried with the next double on either side, where a wrong < or <= in the
    // shortcut would show. Comparing bits also tells -0.0 from 0.0, which == does not.
    for (double e : edges)
        for (double x : {e, std::nextafter(e, inf), std::nextafter(e, -inf)})
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ostrel::wrap_angle_near(x)),
                      std::bit_cast<std::uint64_t>(ostrel::wrap_angle(x)))
                << x;
    // The sweep covers about -12.68 to 12.68, a little more than two turns each way.
    for (int k = -4000; k <= 4000; ++k) {
        const double x = static_cast<double>(k) * 0.00317;
        EXPECT_EQ(ostrel::wrap_angle_near(x), ostrel::wrap_angle(x)) << x;
    }
    EXPECT_TRUE(std::isnan(ostrel::wrap_angle_near(nan)));
    EXPECT_TRUE(std::isnan(ostrel::wrap_angle_near(-inf)));
}

// Here both ends of the range are kept, so pi stays pi, and an infinity comes back unchanged where
// wrap_angle gives NaN.
TEST(WrapAngle, ClosedFormAddsOrSubtractsWholeTurns) {
    EXPECT_EQ(ostrel::wrap_angle_closed(kPi), kPi);
    EXPECT_EQ(ostrel::wrap_angle_closed(-kPi), -kPi);
    EXPECT_DOUBLE_EQ(ostrel::wrap_angle_closed(3.35), 3.35 - 2.0 * kPi);
    EXPECT_DOUBLE_EQ(ostrel::wrap_angle_closed(-7.0), -7.0 + 2.0 * kPi);
    EXPECT_DOUBLE_EQ(ostrel::wrap_angle_closed(-13.0), -13.0 + 4.0 * kPi);
    EXPECT_NEAR(ostrel::wrap_angle_closed(1000.0 * kPi + 0.5), 0.5, 1e-9);
    // Doubles near 1e12 lie about 1.2e-4 apart, hence the wider tolerance.
    EXPECT_NEAR(ostrel::wrap_angle_closed(-1e12), std::remainder(-1e12, 2.0 * kPi), 1e-3) << "far off: no long loop";
    EXPECT_TRUE(std::isnan(ostrel::wrap_angle_closed(nan)));
    EXPECT_EQ(ostrel::wrap_angle_closed(inf), inf);
    EXPECT_EQ(ostrel::wrap_angle_closed(-inf), -inf);
}

}  // namespace
