#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ostrel/core/text.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::text::debug_number;
using ostrel::text::fixed;
using ostrel::text::json_number;
using ostrel::text::message_number;
using ostrel_test::inf;
using ostrel_test::nan;

struct Case {
    double value;
    const char* expected;
};

TEST(NumberText, JsonForm) {
    const Case cases[] = {
        {0.25, "0.25"},
        {1.0, "1.0"},
        {1000.0, "1000.0"},
        {6.283185307179586, "6.283185307179586"},
        {3.617730884602323e-5, "0.00003617730884602323"},
        {1e-5, "0.00001"},
        {9.99e-6, "9.99e-6"},
        {1e-7, "1e-7"},
        {3.2e-10, "3.2e-10"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {nan, "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_number(c.value), c.expected) << c.value;
}

TEST(NumberText, DebugForm) {
    const Case cases[] = {
        {0.5, "0.5"},   {1.0, "1.0"},       {0.0, "0.0"},     {1e-4, "0.0001"}, {9e-5, "9e-5"},
        {1e-5, "1e-5"}, {2.5e16, "2.5e16"}, {1e16, "1e16"},   {9.5e15, "9500000000000000.0"},
        {-0.0, "-0.0"}, {-1e-7, "-1e-7"},   {nan, "NaN"},     {inf, "inf"},     {-inf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_number(c.value), c.expected) << c.value;
}

TEST(NumberText, MessageForm) {
    const Case cases[] = {
        {0.95, "0.95"}, {1.2, "1.2"},    {2.0, "2"},      {-0.5, "-0.5"},       {1e-7, "0.0000001"},
        {1e20, "100000000000000000000"}, {0.0, "0"},      {nan, "NaN"},         {inf, "inf"},
        {-inf, "-inf"}, {123.456, "123.456"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_number(c.value), c.expected) << c.value;
}

TEST(NumberText, FixedDecimals) {
    EXPECT_EQ(fixed(0.25, 4), "0.2500");
    EXPECT_EQ(fixed(3.14159265, 2, true), "+3.14");
    EXPECT_EQ(fixed(-1.005, 1, true), "-1.0");
    EXPECT_EQ(fixed(0.125, 2), "0.12");  // an exact tie rounds to even
    EXPECT_EQ(fixed(0.375, 2), "0.38");
    EXPECT_EQ(fixed(2.5, 0), "2");
    EXPECT_EQ(fixed(nan, 3), "NaN");
    EXPECT_EQ(fixed(inf, 1, true), "+inf");
    EXPECT_EQ(fixed(-inf, 1), "-inf");
}

TEST(AsciiCase, OnlyAsciiCapitalsChange) {
    using ostrel::text::ascii_lower;
    using ostrel::text::equal_ignoring_ascii_case;
    EXPECT_EQ(ascii_lower("Pot_MASK.PNG"), "pot_mask.png");
    EXPECT_EQ(ascii_lower("\xc3\x89t\xc3\xa9 @[`{"), "\xc3\x89t\xc3\xa9 @[`{") << "UTF-8 and the neighbours of A–Z";
    EXPECT_TRUE(equal_ignoring_ascii_case("Model3D", "model3d"));
    EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
    EXPECT_FALSE(equal_ignoring_ascii_case("stitch ", "stitch"));
    EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
}

}  // namespace
