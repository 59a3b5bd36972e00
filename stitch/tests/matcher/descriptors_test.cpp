// Brute-force descriptor matching: the ratio test, the mutual test and the
// first of equal distances, on descriptors whose distances are set by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel::matcher {
namespace {

// A descriptor with `count` bits set from bit `first` on: two of them
// differ in the bits that only one sets.
Descriptor bits(std::size_t count, std::size_t first = 0) {
    Descriptor d{};
    for (std::size_t b = first; b < first + count; ++b) d[b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
    return d;
}

TEST(Hamming, CountsTheDifferingBitsOfAllSixtyFourBytes) {
    EXPECT_EQ(hamming(bits(0), bits(0)), 0u);
    EXPECT_EQ(hamming(bits(512), bits(0)), 512u);
    EXPECT_EQ(hamming(bits(10, 0), bits(10, 5)), 10u);
    EXPECT_EQ(hamming(bits(1, 511), bits(0)), 1u);
}

TEST(MatchDescriptors, Cases) {
    using Matches = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::string what;
        std::vector<Descriptor> a, b;
        Matches want;
    };
    const Case cases[] = {
        {"no descriptors in A", {}, {bits(3)}, {}},
        {"no descriptors in B", {bits(3)}, {}, {}},
        {"a tie between the best two", {bits(0)}, {bits(5, 0), bits(5, 100)}, {}},
        {"best 8, second 10: 0.8 × 10 is not above 8", {bits(0)}, {bits(8, 0), bits(10, 100)}, {}},
        {"best 8, second 11: kept", {bits(0)}, {bits(8, 0), bits(11, 100)}, {{0, 0}}},
        {"one descriptor in B: the ratio test passes whatever the distance", {bits(0)}, {bits(200)}, {{0, 0}}},
        {"one descriptor in B: only the mutual best", {bits(10), bits(5)}, {bits(0)}, {{1, 0}}},
        {"equal distances from B: the first of A is its best", {bits(5, 0), bits(5, 100)}, {bits(0), bits(100, 300)},
         {{0, 0}}},
        {"ordered by A", {bits(64, 0), bits(64, 200)}, {bits(64, 200), bits(64, 0)}, {{0, 1}, {1, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(match_descriptors(c.a, c.b), c.want) << c.what;
}

}  // namespace
}  // namespace ostrel::matcher
