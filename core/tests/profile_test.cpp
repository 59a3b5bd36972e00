/*
 * Checks how Profile::from_mask_rgba turns a mask picture into parallel lists of heights, radii
 * and arc lengths, and which masks it refuses. The masks are drawn with symmetric_mask, which
 * takes the last white column of each vessel row, and some are then altered pixel by pixel.
 * Accepted masks are compared with hand-worked numbers, refused ones by their exact message.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "ostrel/core/profile.hpp"
#include "ostrel_test/masks.hpp"

namespace {

using ostrel::Profile;
using ostrel_test::MaskImage;
using ostrel_test::symmetric_mask;

// For masks that must be refused. If one is accepted, the failure is recorded and the early return
// keeps error() from being read on a result that holds a value.
std::string mask_error(const MaskImage& m) {
    auto p = Profile::from_mask_rgba(m.rgba, m.width, m.height);
    EXPECT_FALSE(p);
    if (p) return "";
    EXPECT_EQ(p.error().kind, ostrel::Error::Kind::Mask);
    return p.error().message;
}

const std::string edge_text =
    "mask does not contain a valid top and bottom edge; make sure the inner part is solid white and the outer part "
    "a single solid colour, with background above and below the vessel";

TEST(ProfileFromMask, StaircaseReductionAndFloatArcLengths) {
    // Radii 10, 10, 11, 11, 11, 12, 12 about the middle line 20 of a 40-wide mask.
    const MaskImage m = symmetric_mask(40, 12, 2, {30, 30, 31, 31, 31, 32, 32});
    auto p = Profile::from_mask_rgba(m.rgba, m.width, m.height);
    ASSERT_TRUE(p) << p.error().display();
    // A row is kept when it is the first, the last, or the start of a new radius. Offsets 0, 2, 5
    // and 6 remain of seven rows.
    EXPECT_EQ(p->heights, (std::vector<double>{0, 2, 5, 6}));
    EXPECT_EQ(p->radii, (std::vector<double>{10, 11, 12, 12}));
    ASSERT_EQ(p->arc_lengths.size(), 4u);
    EXPECT_EQ(p->arc_lengths[0], 0.0);
    // The first step is 2 down and 1 out, so its length is the root of 5, taken in single
    // precision. The next adds the root of 10 and the last adds 1. Double precision throughout
    // would miss these exact values.
    EXPECT_EQ(p->arc_lengths[1], static_cast<double>(std::sqrt(5.0f)));
    EXPECT_NEAR(p->arc_lengths[1], 2.2360680103302, 1e-12);
    EXPECT_EQ(p->arc_lengths[2], 5.398345947265625);
    EXPECT_EQ(p->arc_lengths[3], 6.398345947265625);
    EXPECT_EQ(p->height(), 6.0);
    EXPECT_EQ(p->arc_length(), 6.398345947265625);
}

TEST(ProfileFromMask, CylinderKeepsTwoSamples) {
    const MaskImage m = symmetric_mask(50, 30, 5, std::vector<std::size_t>(20, 40));
    auto p = Profile::from_mask_rgba(m.rgba, m.width, m.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->heights, (std::vector<double>{0, 19}));
    // The radius stays at 40 - 25 = 15, so only the end rows remain and the arc length equals the
    // height.
    EXPECT_EQ(p->arc_lengths, (std::vector<double>{0, 19}));
    EXPECT_EQ(p->radii, (std::vector<double>{15, 15}));
}

TEST(ProfileFromMask, TwoRowVessel) {
    const MaskImage m = symmetric_mask(10, 6, 2, {7, 8});
    auto p = Profile::from_mask_rgba(m.rgba, m.width, m.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->heights.size(), 2u);
}

TEST(ProfileFromMask, OddWidthMiddleLine) {
    // Width 201: centre column 100, middle line 100.5; a white centre pixel has radius -0.5.
    MaskImage m = symmetric_mask(201, 8, 2, {100, 100, 150});
    auto p = Profile::from_mask_rgba(m.rgba, m.width, m.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->radii.front(), -0.5);
    EXPECT_EQ(p->radii.back(), 49.5);
}

TEST(ProfileFromMask, AlphaIsIgnored) {
    MaskImage m = symmetric_mask(20, 10, 2, {15, 15, 16, 16});
    // Transparent white still counts as white; rows differing only in alpha are no edge.
    for (std::size_t x = 0; x < m.width; ++x) {
        // The fourth byte of a pixel is its alpha. Row 3 lies inside the vessel and row 0 in the
        // background above, so a reader that looked at alpha could find false edges in both
        // places.
        m.rgba[(3 * m.width + x) * 4 + 3] = 0;
        m.rgba[(0 * m.width + x) * 4 + 3] = 7;
    }
    auto p = Profile::from_mask_rgba(m.rgba, m.width, m.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->heights, (std::vector<double>{0, 2, 3}));
}

TEST(ProfileFromMask, OnlyFirstTwoCentreChangesCount) {
    // A hole on the centre column below row 5 ends the vessel there; the white rows below are ignored.
    MaskImage m = symmetric_mask(20, 14, 2, std::vector<std::size_t>(10, 15));
    // The vessel covers rows 2 to 11, but the centre column changes at row 2 and again at row 6.
    // That leaves rows 2 to 5, a height of 3.
    for (std::size_t y = 6; y < 8; ++y) m.set(10, y, 90, 90, 90);
    auto p = Profile::from_mask_rgba(m.rgba, m.width, m.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->height(), 3.0);
}

TEST(ProfileFromMask, Failures) {
    const std::string dims = "mask image has invalid dimensions";
    const MaskImage ok = symmetric_mask(20, 10, 2, {15, 15, 16});
    struct Case {
        const char* name;
        MaskImage mask;
        std::string message;
    };
    MaskImage short_bytes = ok;
    short_bytes.rgba.pop_back();
    MaskImage narrow = symmetric_mask(1, 10, 2, {0, 0});
    MaskImage low{std::vector<std::uint8_t>(20 * 2 * 4, 255), 20, 2};
    // The byte count of this size is a multiple of 2 to the power 64, so in a 64-bit size it wraps
    // to 0 and would match the empty buffer. The overflow must be caught before the sizes are
    // compared.
    MaskImage huge{{}, std::size_t{1} << 62, 8};
    MaskImage touches_top = symmetric_mask(20, 10, 0, {15, 15, 15});
    // Rows 7 to 9 reach the last row of the mask, so no background follows to mark the lower edge.
    MaskImage touches_bottom = symmetric_mask(20, 10, 7, {15, 15, 15});
    MaskImage single_row = symmetric_mask(20, 10, 4, {15});
    // The centre column is off-white down the whole vessel (so it holds no
    // edge); row 3 is white only left of it.
    MaskImage left_only = symmetric_mask(20, 10, 2, {15, 15, 15});
    for (std::size_t y = 2; y < 5; ++y) left_only.set(10, y, 255, 255, 254);
    // Row 3 keeps white only in columns 4 to 9, while rows 2 and 4 are still white in columns 11
    // to 15. The message must therefore name row 3.
    for (std::size_t x = 11; x < 20; ++x) left_only.set(x, 3, 90, 90, 90);
    const Case cases[] = {
        {"short data", short_bytes, dims},
        {"width 1", narrow, dims},
        {"height 2", low, dims},
        {"overflowing size", huge, dims},
        {"touches top", touches_top, edge_text},
        {"touches bottom", touches_bottom, edge_text},
        {"uniform", MaskImage{std::vector<std::uint8_t>(20 * 10 * 4, 255), 20, 10}, edge_text},
        {"single row", single_row, "mask vessel must span at least two rows"},
        {"left half only", left_only,
         "mask row 3 has no white pixel in the right half; make sure the inner part is solid white and the correct "
         "half of the mask is used"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_error(c.mask), c.message) << c.name;
}

}  // namespace
