// The mask brush shared by the Prepare stage and the Vessels step: the disc
// centres of one stroke step and the discs painted along it.

#include "ostrel/gui/brush.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace ostrel::gui::brush {
namespace {

// Checks how one pointer movement becomes a row of brush discs, first as bare centres from
// disc_centres and then as pixels changed by paint_step. The centres decide whether a fast stroke
// has gaps, so their number, ends and spacing are pinned down before any painting. Movements that
// are not finite or need too many discs have to finish without filling the gap.
TEST(Brush, DiscsAreSpacedAtMostHalfTheRadiusAndAtLeastHalfAPixelWithBothEnds) {
    struct Case {
        const char* name;
        Point from, to;
        float radius;
        // One more than the number of gaps. The gaps are the distance divided by the larger of
        // half the radius and 0.5, rounded up, and at least one: 30 pixels at radius 12 give 30 /
        // 6 = 5 gaps and 6 discs.
        std::size_t discs;
        // The distance actually left after rounding up. 6.5 pixels with a limit of 6 need 2 gaps,
        // so each is 3.25.
        float spacing;
    };
    const std::vector<Case> cases = {
        {"10 pixels at radius 1", {0, 0}, {10, 0}, 1.0f, 21, 0.5f},
        {"10 pixels at radius 40", {0, 0}, {10, 0}, 40.0f, 2, 10.0f},
        {"30 pixels at radius 12", {0, 0}, {30, 0}, 12.0f, 6, 6.0f},
        {"30 pixels at radius 0.4", {0, 0}, {30, 0}, 0.4f, 61, 0.5f},
        {"radius 1 is the smallest half", {0, 0}, {2, 0}, 1.0f, 5, 0.5f},
        {"radius 0.5 on a diagonal", {0, 0}, {3, 4}, 0.5f, 11, 0.5f},
        {"a click without moving", {7, 9}, {7, 9}, 12.0f, 2, 0.0f},
        {"shorter than the spacing", {0, 0}, {1, 0}, 12.0f, 2, 1.0f},
        {"diagonal, backwards", {3, 4}, {0, 0}, 2.0f, 6, 1.0f},
        {"a step just over the spacing", {0, 0}, {6.5f, 0}, 12.0f, 3, 3.25f},
        {"far from the origin", {1000.25f, 2000.5f}, {1003.25f, 2004.5f}, 2.0f, 6, 1.0f},
    };
    for (const Case& c : cases) {
        const std::vector<Point> d = disc_centres(c.from, c.to, c.radius);
        // Has to stop the test on failure, since front() and back() need at least one disc.
        ASSERT_EQ(d.size(), c.discs) << c.name;
        EXPECT_EQ(d.front(), c.from) << c.name;
        EXPECT_EQ(d.back(), c.to) << c.name;
        for (std::size_t i = 1; i < d.size(); ++i)
            EXPECT_NEAR(std::hypot(d[i][0] - d[i - 1][0], d[i][1] - d[i - 1][1]), c.spacing, 1e-4f)
                << c.name << " " << i;
    }
}

TEST(Brush, AStepThatCannotBePaintedPaintsItsTwoEndsOnly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Point to;
        float radius;
    };
    // The last case needs 6.0e5 / 0.5 = 1.2 million spacings, above the limit of a million.
    for (const Case& c : {Case{"not a number", {nan, 0}, 12.0f}, Case{"infinitely far", {inf, 0}, 12.0f},
                          Case{"a radius that is not a number", {30, 0}, nan},
                          Case{"more than a million spacings", {6.0e5f, 0}, 1.0f}})
        EXPECT_EQ(disc_centres({0, 0}, c.to, c.radius).size(), 2u) << c.name;
    EXPECT_EQ(disc_centres({0, 0}, {6.0e5f, 0}, 1.0f), (std::vector<Point>{{0, 0}, {6.0e5f, 0}}));
    // Painting such a step leaves the mask as it was, and returns.
    Texture mask = Texture::create(8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 90));
    // The start lies inside the 8 x 8 mask, so an unchanged mask shows that its finite end is not
    // painted either.
    paint_step(mask, {4, 4}, {nan, 4}, 2.0f, std::array<std::uint8_t, 3>{255, 255, 255});
    paint_step(mask, {inf, 4}, {inf, 4}, 2.0f, std::array<std::uint8_t, 3>{255, 255, 255});
    EXPECT_EQ(mask.data, Texture::create(8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 90)).data);
    // Just below the limit every spacing is filled.
    EXPECT_EQ(disc_centres({0, 0}, {4.0e5f, 0}, 1.0f).size(), 800001u);
}

TEST(Brush, AStepPaintsAnUnbrokenBandOrErasesIt) {
    struct Case {
        const char* name;
        std::optional<std::array<std::uint8_t, 3>> colour;
        std::array<std::uint8_t, 4> painted;
    };
    // Black paints opaque, while erasing also clears the alpha. The two differ only in the last
    // byte.
    for (const Case& c : {Case{"white", std::array<std::uint8_t, 3>{255, 255, 255}, {255, 255, 255, 255}},
                          Case{"black", std::array<std::uint8_t, 3>{0, 0, 0}, {0, 0, 0, 255}},
                          Case{"erase", std::nullopt, {0, 0, 0, 0}}}) {
        // The fill of 90 differs from all three painted results, so an untouched pixel always
        // shows.
        Texture mask = Texture::create(40, 12, std::vector<std::uint8_t>(40 * 12 * 4, 90));
        // A fast step: 30 pixels in one frame with a brush of radius 1.
        paint_step(mask, {5.5f, 5.5f}, {35.5f, 5.5f}, 1.0f, c.colour);
        for (std::size_t x = 5; x <= 35; ++x) {
            const std::uint8_t* p = mask.pixel(x, 5);
            EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.painted) << c.name << " x " << x;
        }
        // These three pixels lie two away from the stroke, past either end and above it, where a
        // radius of 1 cannot reach.
        EXPECT_EQ(mask.pixel(3, 5)[3], 90) << c.name;
        EXPECT_EQ(mask.pixel(37, 5)[3], 90) << c.name;
        EXPECT_EQ(mask.pixel(20, 3)[3], 90) << c.name;
    }
}

}  // namespace
}  // namespace ostrel::gui::brush
