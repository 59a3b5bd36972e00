/*
 * Checks the numeric helpers for the inputs where plain C++ conversions and comparisons are
 * undefined or ambiguous: NaN, infinities, signed zeros, ties and values beyond the target type.
 * Conversions clamp to the ends of the target range, and integer conversion turns NaN into 0 while
 * float conversion keeps it. The ordering and min/max helpers give a fixed answer for NaN and
 * zeros, which makes sorts and split folds repeatable.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/core/numeric.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::saturating_cast;
using ostrel_test::inf;
using ostrel_test::nan;

TEST(SaturatingCast, UnsignedAndSigned) {
    struct Case {
        double in;
        std::uint32_t u32;
        std::int32_t i32;
        std::size_t size;
    };
    // Fractions are cut towards zero, so -2.9 gives -2 signed and 0 unsigned. 4294967296 is one
    // above the 32-bit maximum but fits a 64-bit size. The lowest int is written as -2147483647 -
    // 1 because 2147483648 is no int literal.
    const Case cases[] = {
        {2.9, 2, 2, 2},
        {-2.9, 0, -2, 0},
        {nan, 0, 0, 0},
        {inf, 4294967295u, 2147483647, std::numeric_limits<std::size_t>::max()},
        {-inf, 0, -2147483647 - 1, 0},
        {4294967296.0, 4294967295u, 2147483647, 4294967296u},
        {1e30, 4294967295u, 2147483647, std::numeric_limits<std::size_t>::max()},
        {-0.0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_cast<std::uint32_t>(c.in), c.u32) << c.in;
        EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.i32) << c.in;
        EXPECT_EQ(saturating_cast<std::size_t>(c.in), c.size) << c.in;
    }
    // This double is 2^64, one more than the maximum; the maximum itself has no exact double, so a
    // bound check has to catch equality too.
    EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint32_t>(500.0f), 500u);
}

TEST(SaturatingRound, HalvesGoAwayFromZero) {
    // Rounding halves to even would give 20 here.
    EXPECT_EQ(ostrel::saturating_round<std::uint32_t>(20.5), 21u);
    EXPECT_EQ(ostrel::saturating_round<std::int32_t>(-20.5), -21);
    EXPECT_EQ(ostrel::saturating_round<std::uint32_t>(1.49), 1u);
}

TEST(SaturatingFloat, NearestFloatWithTheRangeEndsForWhatLiesBeyond) {
    constexpr float most = std::numeric_limits<float>::max();
    // Doubles just below this point lie above the largest float yet still round down to it, so
    // they fit. Fitting concerns range, not precision: 1e-50 becomes 0 and fits as well.
    const double halfway = 0x1.ffffffp+127;  // between the largest float and 2^128
    struct Case {
        double in;
        float out;
        bool fits;
    };
    const Case cases[] = {
        {0.1, 0.1f, true},
        {-0.0, -0.0f, true},
        {1e-50, 0.0f, true},
        {static_cast<double>(most), most, true},
        {std::nextafter(halfway, 0.0), most, true},
        {halfway, most, false},  // a tie rounds to the even 2^128
        {-halfway, -most, false},
        {4.4e61, most, false},
        {-1e39, -most, false},
        {std::numeric_limits<double>::infinity(), most, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ostrel::fits_float(c.in), c.fits) << c.in;
        const float out = ostrel::saturating_float(c.in);
        EXPECT_EQ(out, c.out) << c.in;
        // == cannot see the sign of a zero, so the -0.0 row needs this check.
        EXPECT_EQ(std::signbit(out), std::signbit(c.out)) << c.in;
        // A plain cast is undefined for values beyond the float range, so it is compared only for
        // those that fit.
        if (c.fits) { EXPECT_EQ(out, static_cast<float>(c.in)) << c.in; }
    }
    EXPECT_TRUE(std::isnan(ostrel::saturating_float(std::nan(""))));
}

TEST(TotalOrder, SortsSpecialValues) {
    std::vector<double> v{nan, 1.0, -0.0, inf, 0.0, -inf, -1.0, -nan};
    // Plain < is no valid sort order once NaN is present. Here the sign counts first: negative NaN
    // comes before -inf, -0.0 before 0.0, and positive NaN last.
    std::stable_sort(v.begin(), v.end(), ostrel::TotalOrderLess{});
    ASSERT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -inf);
    EXPECT_EQ(v[2], -1.0);
    EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
    EXPECT_EQ(v[5], 1.0);
    EXPECT_EQ(v[6], inf);
    EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
}

TEST(NanAwareMinMax, IgnoreNan) {
    EXPECT_EQ(ostrel::nan_min(nan, 2.0), 2.0);
    EXPECT_EQ(ostrel::nan_max(3.0, nan), 3.0);
    EXPECT_EQ(ostrel::nan_min(1.0, 2.0), 1.0);
    // NaN is returned only when there is no number to prefer.
    EXPECT_TRUE(std::isnan(ostrel::nan_max(nan, nan)));
}

}  // namespace

namespace {

TEST(NanAwareMinMax, TiesKeepTheFirstOperandSoFoldsAreAssociative) {
    EXPECT_TRUE(std::signbit(ostrel::nan_max(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(ostrel::nan_max(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(ostrel::nan_min(-0.0, 0.0)));
    // The left fold meets -0.0 first and keeps it against 0.0 and the later -0.0. The halves give
    // -0.0 each, so joining them gives -0.0 again; parallel reductions need this to be independent
    // of the split.
    const double v[] = {-0.0, nan, 0.0, -1.0, -0.0, nan};
    // Left fold against a fold of two halves.
    double left = -inf;
    for (double x : v) left = ostrel::nan_max(left, x);
    double a = -inf, b = -inf;
    for (int i = 0; i < 3; ++i) a = ostrel::nan_max(a, v[i]);
    for (int i = 3; i < 6; ++i) b = ostrel::nan_max(b, v[i]);
    const double split = ostrel::nan_max(a, b);
    EXPECT_EQ(std::signbit(left), std::signbit(split));
    EXPECT_EQ(left, 0.0);
}

}  // namespace
