/*
 * Checks the mask operations on small synthetic images whose expected pixels can be worked out by
 * hand. The geometric tests use a picture in which a pixel's colour encodes its own position, so
 * decoding an output pixel tells which input pixel it was copied from. The filling, painting and
 * colour tests set a few chosen pixels on a plain background and compare the result with a rule or
 * a table. Tests share no state: they build their own images, and sizes are asserted before loops
 * that index by the expected size. The last test repeats a set of operations under two thread
 * limits and expects identical bytes.
 */
#include <limits>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "mask_images.hpp"
#include "ostrel/prep/mask.hpp"

namespace {

using namespace prep_test;
namespace mask = ostrel::mask;

// An image whose every pixel names its own column and row.
ostrel::Texture coordinates(std::size_t w, std::size_t h) {
    // Red and green hold the low eight bits of column and row, blue the next four bits of both, so
    // positions are unique up to 4096 pixels a side. Column 299, row 199 becomes red 43, green
    // 199, blue 1.
    auto t = filled(w, h, black);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            put(t, x, y,
                {static_cast<std::uint8_t>(x & 255), static_cast<std::uint8_t>(y & 255),
                 static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4)), 255});
    return t;
}

std::pair<std::size_t, std::size_t> source_of(const ostrel::Texture& t, std::size_t x, std::size_t y) {
    // Reverses the packing of coordinates(): red 43 with blue 1 gives 43 + 256 = column 299. The
    // result means something only for pixels copied unchanged, since a blended colour decodes to
    // an unrelated position.
    const Rgba p = at(t, x, y);
    return {p[0] | ((p[2] & 15u) << 8), p[1] | ((p[2] >> 4) << 8)};
}

// ---------------------------------------------------------------- side filling

TEST(MaskFillHoles, EachSideFromItsOutermostWhitePixelToTheAxis) {
    // A colour that is neither black nor white. Placed outside the white runs, it shows that those
    // pixels keep their colour and do not start a run themselves.
    constexpr Rgba marker{1, 2, 3, 255};
    auto m = filled(100, 4, black);
    put(m, 5, 0, marker);
    put(m, 10, 0, white);
    // The second white pixel on the same side must not matter: the run starts at column 10, the
    // one farther from the axis at column 50.
    put(m, 40, 0, white);
    put(m, 60, 1, white);
    put(m, 90, 1, white);
    put(m, 95, 1, marker);
    put(m, 20, 2, {255, 255, 255, 0});  // alpha is not looked at
    put(m, 30, 3, {254, 255, 255, 255});  // not white
    const auto out = mask::fill_holes(m, 0.5);
    ASSERT_EQ(out.width, 100u);
    ASSERT_EQ(out.height, 4u);
    for (std::size_t x = 0; x < 100; ++x) {
        // Row 0: columns 10 to 49 become white; 0 to 9 keep their colour;
        // the right side has no white pixel and stays.
        EXPECT_EQ(at(out, x, 0), (x >= 10 && x < 50) ? white : at(m, x, 0)) << x;
        // Row 1: the left side stays; columns 50 to 90 become white.
        EXPECT_EQ(at(out, x, 1), (x >= 50 && x <= 90) ? white : at(m, x, 1)) << x;
        // Row 2: the transparent white pixel starts an opaque white run.
        EXPECT_EQ(at(out, x, 2), (x >= 20 && x < 50) ? white : at(m, x, 2)) << x;
        EXPECT_EQ(at(out, x, 3), at(m, x, 3)) << x;
    }
}

TEST(MaskFillHoles, AxisBetweenColumns) {
    // Axis at x = 50.5: the left side is columns 0 to 50, the right 51 to 99.
    auto m = filled(100, 2, black);
    // Row 0 has white only at the left edge and row 1 only at the right, so each row tests one
    // side. Column x belongs to the left when x is below width × centre: column 50 is on the right
    // for an axis at 50, but on the left for 50.5.
    put(m, 0, 0, white);
    put(m, 99, 1, white);
    const auto out = mask::fill_holes(m, 0.505);
    EXPECT_EQ(at(out, 50, 0), white);
    EXPECT_EQ(at(out, 51, 0), black);
    EXPECT_EQ(at(out, 51, 1), white);
    EXPECT_EQ(at(out, 50, 1), black);
    // An axis beyond either edge leaves one side covering the whole row, and
    // one that is not a number leaves everything as it is.
    EXPECT_EQ(at(mask::fill_holes(m, 2.0), 99, 0), white);
    // Now the whole row counts as the right side, so the white pixel at column 99 fills back to
    // column 0.
    EXPECT_EQ(at(mask::fill_holes(m, -1.0), 0, 1), white);
    EXPECT_EQ(mask::fill_holes(m, std::numeric_limits<double>::quiet_NaN()).data, m.data);
}

// ---------------------------------------------------------------- mirroring

TEST(MaskMirrorHalf, KeptPartBesideItsMirrorImage) {
    // The odd width makes the halves unequal: with s = 100 the left part keeps 100 columns and
    // gives 200, the right part keeps 101 and gives 202.
    const auto m = coordinates(201, 3);
    const auto left = mask::mirror_half(m, true, 0.5);  // s = floor(100.5) = 100
    ASSERT_EQ(left.width, 200u);
    ASSERT_EQ(left.height, 3u);
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t i = 0; i < 100; ++i) {
            EXPECT_EQ(source_of(left, i, y), (std::pair{i, y}));
            // The column at the split appears twice: output columns 99 and 100 both show source
            // column 99.
            EXPECT_EQ(source_of(left, 199 - i, y), (std::pair{i, y}));
        }
    const auto right = mask::mirror_half(m, false, 0.5);
    ASSERT_EQ(right.width, 202u);
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t i = 0; i < 101; ++i) {
            // The kept part stands on the right here, with its mirror image before it. Output
            // columns 100 and 101 both show source column 100.
            EXPECT_EQ(source_of(right, 201 - i, y), (std::pair{200 - i, y}));
            EXPECT_EQ(source_of(right, i, y), (std::pair{200 - i, y}));
        }
}

TEST(MaskMirrorHalf, OutputWidths) {
    const auto m = coordinates(201, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double center;
        bool left;
        std::size_t width;
    };
    // With s = floor(201 × center), the left part gives 2s columns and the right 2(201 − s). For
    // 0.05, s = 10 and the width is 20; for 0.95, s = 190 and the width is 2 × 11 = 22. A centre
    // that is not a number acts like s = 0.
    const Case cases[] = {
        {0.5, true, 200},  {0.5, false, 202}, {0.0, true, 0},    {0.0, false, 402},
        {1.0, true, 402},  {1.0, false, 0},   {0.05, true, 20},  {0.95, false, 22},
        // Outside [0, 1] the split column is held within the image.
        {1.5, true, 402},  {1.5, false, 0},   {-0.3, true, 0},   {-0.3, false, 402},
        {nan, true, 0},    {nan, false, 402},
    };
    for (const auto& c : cases) {
        const auto out = mask::mirror_half(m, c.left, c.center);
        EXPECT_EQ(out.width, c.width) << c.center << (c.left ? " left" : " right");
        EXPECT_EQ(out.height, 2u);
        EXPECT_EQ(out.data.size(), out.width * 2 * 4);
    }
}

// ---------------------------------------------------------------- rotation

TEST(MaskRotate, QuarterAndHalfTurnsMoveEveryPixel) {
    // Unequal sides reveal a missing swap of width and height, and a side above 255 makes the high
    // bits in blue count.
    const auto m = coordinates(300, 200);
    struct Case {
        double degrees;
        std::size_t w, h;
        // Takes an output column j and row i and returns the input column and row expected there.
        std::pair<std::size_t, std::size_t> (*source)(std::size_t j, std::size_t i);
    };
    const Case cases[] = {
        // Clockwise: a point right of the centre moves below it.
        {90.0, 200, 300, [](std::size_t j, std::size_t i) { return std::pair{i, 199 - j}; }},
        {180.0, 300, 200, [](std::size_t j, std::size_t i) { return std::pair{299 - j, 199 - i}; }},
        {-90.0, 200, 300, [](std::size_t j, std::size_t i) { return std::pair{299 - i, j}; }},
        {0.0, 300, 200, [](std::size_t j, std::size_t i) { return std::pair{j, i}; }},
    };
    for (const auto& c : cases) {
        const auto out = mask::rotate(m, c.degrees);
        ASSERT_EQ(out.width, c.w) << c.degrees;
        ASSERT_EQ(out.height, c.h) << c.degrees;
        // Counting mismatches gives one failure per angle instead of up to 60000 messages.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < c.h; ++i)
            for (std::size_t j = 0; j < c.w; ++j) wrong += source_of(out, j, i) != c.source(j, i);
        EXPECT_EQ(wrong, 0u) << c.degrees;
    }
    // Spelled out without the lambdas above: after a clockwise quarter turn the bottom-left pixel
    // is at the top left.
    EXPECT_EQ(source_of(mask::rotate(m, 90.0), 0, 0), (std::pair<std::size_t, std::size_t>{0, 199}));
    EXPECT_EQ(source_of(mask::rotate(m, 180.0), 0, 0), (std::pair<std::size_t, std::size_t>{299, 199}));
}

TEST(MaskRotate, EnlargedCanvasFilledWithTheTopLeftPixel) {
    auto photo = coordinates(300, 200);
    // This colour decodes to column 3594, row 456, far outside the photo, so the fill cannot be
    // mistaken for a copied coordinate pixel.
    constexpr Rgba corner{10, 200, 30, 255};
    put(photo, 0, 0, corner);
    const auto out = mask::rotate(photo, 30.0);
    // The canvas is the bounding box of the turned photo: 300 cos 30° + 200 sin 30° = 259.8 + 100
    // wide and 300 sin 30° + 200 cos 30° = 150 + 173.2 high.
    EXPECT_EQ(out.width, 359u);   // 359.8 truncated
    EXPECT_EQ(out.height, 323u);  // 323.2 truncated
    for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{0, 0}, {358, 0}, {0, 322}, {358, 322}})
        EXPECT_EQ(at(out, x, y), corner) << x << "," << y;
    // The centre stays the centre.
    EXPECT_EQ(source_of(out, 179, 161), (std::pair<std::size_t, std::size_t>{150, 100}));
}

TEST(MaskRotate, AngleThatIsNotANumberGivesAnEmptyImage) {
    const auto m = coordinates(30, 20);
    // Infinity belongs here too, because its sine and cosine are not numbers.
    for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto out = mask::rotate(m, d);
        EXPECT_EQ(out.width, 0u);
        EXPECT_EQ(out.height, 0u);
        EXPECT_TRUE(out.data.empty());
    }
}

// ---------------------------------------------------------------- painting

TEST(MaskPaintDisc, PaintsPixelsWhoseCentresLieWithinTheRadius) {
    using Pixels = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* name;
        double cx, cy, r;
        // In row order, left to right, because the scan below collects pixels that way and the
        // lists are compared element by element.
        Pixels painted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pixel (x, y) has its centre at (x + 0.5, y + 0.5). In the corner case with radius 2, pixel
    // (1, 0) is in, as 1.5² + 0.5² = 2.5 ≤ 4, while (1, 1) is out at 4.5.
    const Case cases[] = {
        {"radius 0.5 on a pixel centre", 3.5, 2.5, 0.5, {{3, 2}}},
        {"radius 0 on a pixel centre", 3.5, 2.5, 0.0, {{3, 2}}},
        {"radius 1 includes the boundary", 3.5, 2.5, 1.0, {{3, 1}, {2, 2}, {3, 2}, {4, 2}, {3, 3}}},
        {"clipped at the corner", 0.0, 0.0, 2.0, {{0, 0}, {1, 0}, {0, 1}}},
        {"clipped at the far edges", 8.0, 6.0, 1.0, {{7, 5}}},
        {"wholly outside", -10.0, -10.0, 3.0, {}},
        {"wholly outside beyond the far edges", 100.0, 3.0, 5.0, {}},
        {"centre not a number", nan, 2.5, 4.0, {}},
    };
    for (const auto& c : cases) {
        // The empty optional erases, leaving black with alpha 0; a given colour is written with
        // alpha 255.
        for (const auto& colour : {std::optional<std::array<std::uint8_t, 3>>{{255, 255, 255}},
                                   std::optional<std::array<std::uint8_t, 3>>{{0, 0, 0}},
                                   std::optional<std::array<std::uint8_t, 3>>{}}) {
            // The background differs from all three results in every channel, so a pixel still
            // equal to it was not painted, and a painted one must have had its alpha written as
            // well.
            auto m = filled(8, 6, {9, 9, 9, 9});
            mask::paint_disc(m, c.cx, c.cy, c.r, colour);
            const Rgba expected = colour ? Rgba{(*colour)[0], (*colour)[1], (*colour)[2], 255} : Rgba{0, 0, 0, 0};
            Pixels painted;
            for (std::size_t y = 0; y < 6; ++y)
                for (std::size_t x = 0; x < 8; ++x) {
                    const Rgba p = at(m, x, y);
                    if (p == Rgba{9, 9, 9, 9}) continue;
                    EXPECT_EQ(p, expected) << c.name;
                    painted.emplace_back(x, y);
                }
            EXPECT_EQ(painted, c.painted) << c.name;
        }
    }
}

// ---------------------------------------------------------------- photographs

TEST(MaskFromPhoto, SegmentedVesselWhiteOnOpaqueBlack) {
    auto photo = filled(40, 30, {128, 128, 128, 255});
    for (std::size_t y = 0; y < 30; ++y)
        for (std::size_t x = 0; x < 40; ++x)
            if (in_disc(x, y, 20.0, 14.0, 9.0)) put(photo, x, y, {220, 30, 30, 255});
    // The expected mask below uses the same disc test that drew the vessel, so the outline has to
    // match to the pixel.
    const auto m = mask::mask_from_photo(photo);
    ASSERT_EQ(m.width, 40u);
    ASSERT_EQ(m.height, 30u);
    for (std::size_t y = 0; y < 30; ++y)
        for (std::size_t x = 0; x < 40; ++x) EXPECT_EQ(at(m, x, y), in_disc(x, y, 20.0, 14.0, 9.0) ? white : black);
}

// ---------------------------------------------------------------- colours

TEST(MaskColours, MoreThanTwoCountsRedGreenAndBlueOnly) {
    struct Case {
        const char* name;
        std::vector<Rgba> pixels;
        bool more;
    };
    const Case cases[] = {
        {"one colour", {white, white, white}, false},
        {"white on black", {black, white, black, white}, false},
        {"white on blue", {{0, 0, 255, 255}, white, {0, 0, 255, 255}}, false},
        {"erased pixels are black without alpha", {black, white, {0, 0, 0, 0}, black}, false},
        {"a third colour at the end", {black, white, white, black, {254, 255, 255, 255}}, true},
        {"a third colour at the start", {{1, 0, 0, 255}, black, white}, true},
        {"no pixels", {}, false},
    };
    for (const Case& c : cases) {
        // The case without pixels becomes a 0 × 0 image.
        auto image = filled(c.pixels.size(), c.pixels.empty() ? 0 : 1, black);
        for (std::size_t x = 0; x < c.pixels.size(); ++x) put(image, x, 0, c.pixels[x]);
        EXPECT_EQ(mask::has_more_than_two_colours(image), c.more) << c.name;
    }
}

TEST(MaskColours, ThresholdKeepsOpaqueBrightPixels) {
    // Pairs of input and expected output. White needs both R + G + B of at least 382 and alpha of
    // at least 128; everything else turns opaque black, transparent pixels included.
    const std::pair<Rgba, Rgba> cases[] = {
        {{128, 127, 126, 255}, black},  // R + G + B = 381 is not bright
        {{128, 128, 126, 255}, white},  // 382
        {{127, 127, 127, 255}, black},  // 381
        {{255, 255, 255, 128}, white},
        {{255, 255, 255, 127}, black},
        {{250, 252, 255, 255}, white},  // JPEG noise on white
        {{6, 0, 3, 255}, black},        // and on black
        {{0, 0, 0, 0}, black},
    };
    auto image = filled(std::size(cases), 1, black);
    for (std::size_t x = 0; x < std::size(cases); ++x) put(image, x, 0, cases[x].first);
    const auto t = mask::threshold(image);
    ASSERT_EQ(t.width, std::size(cases));
    ASSERT_EQ(t.height, 1u);
    for (std::size_t x = 0; x < std::size(cases); ++x) EXPECT_EQ(at(t, x, 0), cases[x].second) << x;
    EXPECT_FALSE(mask::has_more_than_two_colours(t));
}

TEST(MaskOperations, SameImagesOnAnyNumberOfThreads) {
    const auto photo = photograph(320, 240, 11);
    auto run = [&](std::size_t threads) {
        // The limit holds while gc lives, which covers all four operations, and ends when the
        // lambda returns.
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads);
        const auto m = mask::mask_from_photo(photo);
        return std::vector<ostrel::Texture>{m, mask::rotate(photo, 17.0), mask::fill_holes(m, 0.45),
                                            mask::mirror_half(m, true, 0.55)};
    };
    const auto one = run(1);
    const auto many = run(8);
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        // Equal bytes alone would not tell a 2 × 6 image from a 3 × 4 one.
        EXPECT_EQ(one[i].width, many[i].width) << i;
        EXPECT_EQ(one[i].data, many[i].data) << i;
    }
}

}  // namespace
