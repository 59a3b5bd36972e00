// The number syntax of command-line values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/app/arg_text.hpp"

namespace ostrel::cli {
namespace {

// Values are compared exactly, so parsing has to round to the nearest double. Too large a number
// becomes infinity and too small a one zero, not an error; 4.9e-324 is the smallest double above
// zero.
TEST(ParseF64, AcceptedWords) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    };
    for (const auto& c : {Case{"0", 0.0}, Case{"1", 1.0}, Case{"-0.5", -0.5}, Case{"+2.5", 2.5}, Case{".5", 0.5},
                          Case{"5.", 5.0}, Case{"1e3", 1000.0}, Case{"1E-3", 0.001}, Case{"2.5e+2", 250.0},
                          Case{"0.1", 0.1}, Case{"inf", inf}, Case{"-Infinity", -inf}, Case{"INF", inf},
                          Case{"1e400", inf}, Case{"-1e400", -inf}, Case{"1e-400", 0.0},
                          Case{"4.9e-324", 4.9e-324}, Case{"3.141592653589793", 3.141592653589793}}) {
        const auto got = parse_f64(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.value) << c.text;
    }
    // NaN equals nothing, itself included, and -0 equals 0, so neither could be checked by the
    // table's comparison.
    EXPECT_TRUE(std::isnan(*parse_f64("nan")));
    EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
    EXPECT_TRUE(std::signbit(*parse_f64("-0")));
}

// The whole text must be a number: "1f", "1 " and "nana" begin with a valid one and are still
// refused.
TEST(ParseF64, RefusedWords) {
    for (const char* text : {"", "-", "+", ".", "e5", "1e", "1e+", "0x10", "0x1p3", " 1", "1 ", "1,5", "1..2",
                             "--1", "1f", "infinit", "nana", "1_000", "١"})
        EXPECT_FALSE(parse_f64(text)) << text;
}

TEST(ParseF32, RoundsOnceToSinglePrecision) {
    EXPECT_EQ(*parse_f32("0.1"), 0.1f);
    // 16777217 is 2^24 + 1, which a float cannot hold; the tie goes to the even neighbour,
    // 16777216.
    EXPECT_EQ(*parse_f32("16777217"), 16777216.0f);
    EXPECT_EQ(*parse_f32("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_FALSE(parse_f32("abc"));
}

TEST(ParseUnsigned, DigitsWithinRange) {
    EXPECT_EQ(parse_unsigned("0", 10), 0u);
    EXPECT_EQ(parse_unsigned("+7", 10), 7u);
    // A leading zero does not switch to octal, which would give 8.
    EXPECT_EQ(parse_unsigned("010", 10), 10u);
    // The second argument is the largest value allowed, itself included.
    EXPECT_FALSE(parse_unsigned("11", 10));
    EXPECT_EQ(parse_unsigned_as<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_FALSE(parse_unsigned_as<std::uint32_t>("4294967296"));
    EXPECT_EQ(parse_unsigned_as<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
    // This is 2^64, which would wrap to 0 if overflow went unnoticed.
    EXPECT_FALSE(parse_unsigned_as<std::uint64_t>("18446744073709551616"));
    // A minus sign is refused even for zero.
    for (const char* text : {"", "+", "-0", "-1", "1.0", "1e3", " 1", "0x1"})
        EXPECT_FALSE(parse_unsigned_as<std::uint64_t>(text)) << text;
}

}  // namespace
}  // namespace ostrel::cli
