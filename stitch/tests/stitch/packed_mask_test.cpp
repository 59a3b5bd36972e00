// Masks kept as runs: every byte comes back as it was packed, whatever its
// value, where runs begin and end, and at the ends of the mask.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/stitch/detail/packed_mask.hpp"

namespace ostrel::stitch {
namespace {

std::vector<std::uint8_t> vessel_mask(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> m(w * h, 0);
    for (std::size_t y = h / 4; y < 3 * h / 4; ++y)
        for (std::size_t x = w / 3; x < 2 * w / 3 + y % 3; ++x) m[y * w + x] = 1;
    return m;
}

TEST(PackedMask, GivesBackEveryByte) {
    const struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        std::size_t runs;
    } cases[] = {
        {"empty", {}, 0},
        {"one byte", {1}, 1},
        {"one run", std::vector<std::uint8_t>(1000, 0), 1},
        {"runs at both ends", {1, 1, 0, 0, 0, 1}, 3},
        {"every byte its own run", {0, 1, 0, 1, 0}, 5},
        {"values other than flags", {255, 255, 7, 0, 0, 7, 200}, 5},
        {"a vessel of 400 × 300", vessel_mask(400, 300), 2 * 150 + 1},
    };
    for (const Case& c : cases) {
        const PackedMask packed(c.bytes);
        EXPECT_EQ(packed.size(), c.bytes.size()) << c.what;
        EXPECT_EQ(packed.runs(), c.runs) << c.what;
        EXPECT_EQ(packed.unpack(), c.bytes) << c.what;
    }
    EXPECT_TRUE(PackedMask().unpack().empty());
}

}  // namespace
}  // namespace ostrel::stitch
