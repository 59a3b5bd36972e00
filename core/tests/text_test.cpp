/*
 * Compares the number, letter-case and UTF-8 helpers of ostrel::text with literal results, for the
 * most part through small tables of inputs and expected values. The number tests run doubles
 * through formatters that differ in when they switch to an exponent and in how they write whole
 * numbers and non-finite values. The UTF-8 tests spell non-ASCII bytes as hex escapes, so their
 * inputs do not depend on the source encoding, and dwell on characters cut short at either end of
 * a text. The tests share no mutable state and can run in any order.
 */
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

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
    // The exponent form begins just below 1e-5 and by 1e16: 1e-5 is written out, 9.99e-6 is not.
    // Whole numbers keep a ".0", so they still read as floating point. JSON has no literal for NaN
    // or infinity, hence null. The sum 0.1 + 0.2 needs all 17 significant digits to read back as
    // the same double.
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
    // Differs from the JSON form in three ways: small values turn to an exponent below 1e-4
    // already (9e-5, where JSON still writes out 1e-5), a positive exponent has no plus sign, and
    // non-finite values are named.
    const Case cases[] = {
        {0.5, "0.5"},   {1.0, "1.0"},       {0.0, "0.0"},     {1e-4, "0.0001"}, {9e-5, "9e-5"},
        {1e-5, "1e-5"}, {2.5e16, "2.5e16"}, {1e16, "1e16"},   {9.5e15, "9500000000000000.0"},
        {-0.0, "-0.0"}, {-1e-7, "-1e-7"},   {nan, "NaN"},     {inf, "inf"},     {-inf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_number(c.value), c.expected) << c.value;
}

TEST(NumberText, MessageForm) {
    // Text for people: no exponent even at 1e-7 or 1e20, and a whole number drops its ".0", so 2.0
    // gives "2".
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
    // Also an exact tie, but here the even neighbour is the upper one. Together with 0.125 this
    // rules out both rounding ties up and rounding them down.
    EXPECT_EQ(fixed(0.375, 2), "0.38");
    EXPECT_EQ(fixed(2.5, 0), "2");
    EXPECT_EQ(fixed(nan, 3), "NaN");
    EXPECT_EQ(fixed(inf, 1, true), "+inf");
    EXPECT_EQ(fixed(-inf, 1), "-inf");
}

// Signed angles in reports: what rounds to zero is "+0.00", never "-0.00".
TEST(Text, FixedSignedHasNoNegativeZero) {
    using ostrel::text::fixed_signed;
    // The sign must follow the rounded text, not the input: -0.00499 rounds to zero and gets a
    // plus, while -0.0051 rounds to -0.01 and keeps its minus. 2.345 is no tie, as the nearest
    // double lies slightly above it.
    const std::pair<double, const char*> cases[] = {
        {-0.001, "+0.00"}, {-0.0, "+0.00"}, {0.0, "+0.00"}, {-0.00499, "+0.00"}, {-0.0051, "-0.01"},
        {0.004, "+0.00"},  {-1.0, "-1.00"}, {2.345, "+2.35"}, {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(fixed_signed(value, 2), text) << value;
    EXPECT_EQ(fixed_signed(-0.04, 1), "+0.0");
    EXPECT_EQ(fixed_signed(-0.04, 0), "+0");
}

TEST(AsciiCase, OnlyAsciiCapitalsChange) {
    using ostrel::text::ascii_lower;
    using ostrel::text::equal_ignoring_ascii_case;
    EXPECT_EQ(ascii_lower("Pot_MASK.PNG"), "pot_mask.png");
    // The four signs sit directly before and after the ranges A–Z and a–z, so a range check that
    // is off by one changes one of them.
    EXPECT_EQ(ascii_lower("\xc3\x89t\xc3\xa9 @[`{"), "\xc3\x89t\xc3\xa9 @[`{") << "UTF-8 and the neighbours of A–Z";
    EXPECT_TRUE(equal_ignoring_ascii_case("Model3D", "model3d"));
    EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
    EXPECT_FALSE(equal_ignoring_ascii_case("stitch ", "stitch"));
    // The second bytes, 0x89 and 0xa9, differ by 0x20, just as ASCII capitals differ from small
    // letters. Folding that bit on every byte would wrongly make these equal.
    EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
}

TEST(Utf8Text, DecodesOneCodePointOfEachLength) {
    struct Point {
        std::string_view text;
        // A byte offset, not a count of characters.
        std::size_t at;
        char32_t code;
        std::size_t length;
    };
    // For the three-byte case, e2 82 ac carries the bits 0x2, 0x02 and 0x2c: 0x2000 + 0x80 + 0x2c
    // = 0x20AC. A cut sequence still reports length 1, so a loop that advances by the length
    // always moves on.
    const Point cases[] = {
        {"a", 0, U'a', 1},
        {"x\xc3\xa9", 1, 0xE9, 2},
        {"\xe2\x82\xac!", 0, 0x20AC, 3},
        {"\xf0\x9f\x8f\xba", 0, 0x1F3FA, 4},
        {"\xf4\x8f\xbf\xbf", 0, 0x10FFFF, 4},
        // Sequences the end cuts short: one byte of U+FFFD, nothing read beyond.
        {"x\xc3", 1, 0xFFFD, 1},
        {"\xe2\x82", 0, 0xFFFD, 1},
        {"ab\xf0\x9f\x8f", 2, 0xFFFD, 1},
    };
    for (const Point& c : cases) {
        const auto [code, length] = ostrel::text::decode_utf8(c.text, c.at);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(Utf8Text, LossyDecodingKeepsValidTextAndMarksTheRest) {
    using ostrel::text::utf8_lossy;
    EXPECT_EQ(utf8_lossy("caf\xc3\xa9 \xe2\x82\xac"), "caf\xc3\xa9 \xe2\x82\xac");
    // Both bytes of the cut character become a single U+FFFD (ef bf bd), not one each.
    EXPECT_EQ(utf8_lossy("cut \xe2\x82"), "cut \xef\xbf\xbd");
    // The explicit length matters: built from the pointer alone, the view would end before the
    // zero byte.
    EXPECT_EQ(utf8_lossy(std::string_view("a\0b", 3)), std::string("a\0b", 3)) << "a zero byte is text";
}

TEST(Utf8Text, TextCutShortIsHandledWithinItsBytes) {
    // Each text is copied into a buffer of its exact size, so that a read past
    // the end shows under the address sanitizer.
    for (const std::string_view raw : {"\xc3", "a\xe2\x82", "\x1b[\xf0\x9f", " \xf0"}) {
        const std::vector<char> bytes(raw.begin(), raw.end());
        const std::string_view text(bytes.data(), bytes.size());
        // These two checks are loose on purpose of the reads: they make both functions walk the
        // whole text, and the exact results are left to other tests.
        EXPECT_FALSE(ostrel::text::escape_controls(text).empty()) << raw;
        EXPECT_LE(ostrel::text::trim_unicode(text).size(), text.size()) << raw;
    }
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\xa0a" would be one escape, not a byte and a letter.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\xc2\xa0" "a b\xe3\x80\x80", "a b"},   // no-break space and ideographic space
        {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},  // a zero-width space is not white space
        {"\xc2\x85x\xe2\x80\xa8", "x"},          // next line and line separator
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ostrel::text::trim_unicode(text), expected) << text;
}

TEST(Utf8Text, SplitCharactersAtTheCutsAreFound) {
    using ostrel::text::split_start;
    using ostrel::text::without_split_end;
    // The number is the length to keep. For "a\xe2\x82" the lead byte promises three bytes but two
    // are there, so only the "a" stays.
    const std::pair<std::string_view, std::size_t> ends[] = {
        {"ab", 2},
        {"a\xc3", 1},                  // lead byte alone
        {"a\xe2\x82", 1},              // two of three bytes
        {"a\xe2\x82\xac", 4},          // complete
        {"a\xf0\x9f\x8f", 1},          // three of four bytes
        {"\x80\x80\x80\x80", 4},       // only continuation bytes: nothing to cut
    };
    for (const auto& [text, length] : ends) EXPECT_EQ(without_split_end(text), length) << text;
    // The number is how many leading continuation bytes to skip. It stops at three, the most a
    // UTF-8 character can have after its lead byte, so four of them still give 3.
    const std::pair<std::string_view, std::size_t> starts[] = {
        {"ab", 0}, {"\xac" "b", 1}, {"\x82\xac", 2}, {"\x80\x80\x80\x80", 3}, {"", 0},
    };
    for (const auto& [text, skipped] : starts) EXPECT_EQ(split_start(text), skipped) << text;
}

TEST(Utf8Text, ControlsAndDirectionMarksAreShownEscaped) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"tab\tand\nline", "tab\tand\nline"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b" "c1", "\\u009bc1"},
        {"a\xe2\x80\xae" "b", "a\\u202eb"},          // right-to-left override
        {"\xe2\x81\xa6i\xe2\x81\xa9", "\\u2066i\\u2069"},  // isolates
        {"caf\xc3\xa9 \xe2\x80\x8f", "caf\xc3\xa9 \xe2\x80\x8f"},  // a plain right-to-left mark is kept
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ostrel::text::escape_controls(text), expected) << text;
}

}  // namespace
