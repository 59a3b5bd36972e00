/*
 * Exercises the image-to-outline pipeline stage by stage: segmentation of a picture into a mask of
 * 0 and 1 flags, the two mask clean-ups, the smoothing of outlines, the building and querying of a
 * Proxy, and bilinear sampling. Inputs are small pictures painted pixel by pixel or masks drawn as
 * rows of text, so most expected values can be worked out by hand and compared exactly. Random
 * masks are checked against a slow flood fill written here, and two tests repeat the work under
 * different thread limits and require equal results. The tests share no mutable state, so they can
 * run in any order.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "mask_images.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using namespace prep_test;
using ostrel::Proxy;
namespace proxy = ostrel::proxy;
using ostrel_test::inf;
using ostrel_test::nan;

// Turns the mask into rows of text, '#' for vessel and '.' for background, so that a failed
// comparison prints as a picture.
std::vector<std::string> segmented(const ostrel::Texture& image) {
    return text(proxy::segment(image), image.width, image.height);
}

// ---------------------------------------------------------------- segmentation

TEST(ProxySegment, RedDiscOnGreySegmentsExactly) {
    auto image = filled(64, 48, {128, 128, 128, 255});
    // The disc spans about 14.7 to 45.3 across and 9.7 to 40.3 down, clear of the border. The
    // border is therefore uniform grey, and red lies 92 + 98 + 98 = 288 from it, far over the
    // minimum threshold of 45.
    for (std::size_t y = 0; y < 48; ++y)
        for (std::size_t x = 0; x < 64; ++x)
            if (in_disc(x, y, 30.0, 25.0, 15.3)) put(image, x, y, {220, 30, 30, 255});
    const auto mask = proxy::segment(image);
    ASSERT_EQ(mask.size(), 64u * 48u);
    std::size_t set = 0;
    for (std::size_t y = 0; y < 48; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            EXPECT_EQ(mask[y * 64 + x], in_disc(x, y, 30.0, 25.0, 15.3) ? 1 : 0) << x << "," << y;
            set += mask[y * 64 + x];
        }
    // The disc covers about 735 pixels (pi times 15.3 squared). This bound keeps the loop above
    // from passing on a disc that was hardly drawn.
    EXPECT_GT(set, 600u);
}

// One centre pixel on a uniform background is the whole vessel or nothing:
// the threshold is t = max(3m, 45), strictly exceeded, and alpha must be at
// least 128.
TEST(ProxySegment, VesselTestAtTheThreshold) {
    struct Case {
        const char* name;
        Rgba pixel;
        bool vessel;
    };
    // Distance is the sum of the absolute differences in red, green and blue: {116, 115, 115}
    // against 100 gives 16 + 15 + 15 = 46, and {85, 84, 85} gives 46 from below. The alpha 127
    // case has distance 355, so only its alpha can reject it.
    const Case cases[] = {
        {"distance 45 equals the threshold", {115, 115, 115, 255}, false},
        {"distance 46 exceeds it", {116, 115, 115, 255}, true},
        {"below the background counts the same", {85, 84, 85, 255}, true},
        {"alpha 127 is background whatever the colour", {255, 0, 0, 127}, false},
        {"alpha 128 is enough", {255, 0, 0, 128}, true},
    };
    for (const auto& c : cases) {
        auto image = filled(9, 7, {100, 100, 100, 255});
        // Pixel (4, 3) is not on the border of the 9 × 7 image, so the background estimate and the
        // spread stay the same in all cases.
        put(image, 4, 3, c.pixel);
        const auto mask = proxy::segment(image);
        std::size_t set = 0;
        // Adding the flags counts the vessel pixels only because each flag is 0 or 1.
        for (auto f : mask) set += f;
        EXPECT_EQ(set, c.vessel ? 1u : 0u) << c.name;
        EXPECT_EQ(mask[3 * 9 + 4], c.vessel ? 1 : 0) << c.name;
    }
}

// A 10 × 10 image has 40 border entries; the spread is entry 36 of their
// sorted distances, so four entries at distance 20 raise the threshold to 60.
TEST(ProxySegment, ThresholdRisesWithTheBorderSpread) {
    struct Case {
        int distance;
        bool vessel;
    };
    // With a spread of 20 the threshold is max(3 × 20, 45) = 60, which distance 60 only equals and
    // distance 61 exceeds.
    for (const Case c : {Case{60, false}, Case{61, true}}) {
        auto image = filled(10, 10, {100, 100, 100, 255});
        // Corners belong to a row and a column and count twice, which is how 36 border pixels give
        // 40 entries. The four odd pixels avoid the corners, so each adds one entry: 36 zeros fill
        // places 0 to 35 and the first 20 lands at place 36.
        for (std::size_t x : {2, 4, 6}) put(image, x, 0, {120, 100, 100, 255});
        put(image, 0, 5, {100, 120, 100, 255});
        put(image, 5, 5, {static_cast<std::uint8_t>(100 + c.distance), 100, 100, 255});
        EXPECT_EQ(proxy::segment(image)[5 * 10 + 5], c.vessel ? 1 : 0) << c.distance;
    }
    // Three such entries leave entry 36 at 0 and the threshold at 45.
    auto image = filled(10, 10, {100, 100, 100, 255});
    for (std::size_t x : {2, 4, 6}) put(image, x, 0, {120, 100, 100, 255});
    put(image, 5, 5, {146, 100, 100, 255});
    EXPECT_EQ(proxy::segment(image)[5 * 10 + 5], 1);
}

// Half of the border entries at 100 and half at 110: the median of an even
// count is the upper middle, 110, and the spread is 30, so t = 90. A pixel at
// 79 is 93 from 110 (vessel) but would be 63 from 100; one at 80 is exactly 90.
TEST(ProxySegment, BackgroundIsTheUpperMiddleOfTheBorder) {
    for (const auto& [grey, vessel] : {std::pair{79, true}, std::pair{80, false}}) {
        auto image = filled(6, 5, {100, 100, 100, 255});
        // Counting corners twice, the 110 entries are six from the bottom row, four from the right
        // column and one from the left column: 11 of 22. Entry 11 of the sorted values is thus the
        // first 110, and changing either loop would upset the tie.
        for (std::size_t x = 0; x < 6; ++x) put(image, x, 4, {110, 110, 110, 255});
        for (std::size_t y = 1; y < 4; ++y) put(image, 5, y, {110, 110, 110, 255});
        const auto g = static_cast<std::uint8_t>(grey);
        put(image, 2, 2, {g, g, g, 255});
        EXPECT_EQ(proxy::segment(image)[2 * 6 + 2], vessel ? 1 : 0) << grey;
    }
}

TEST(ProxySegment, VesselTouchingTheBorderKeepsItsBorderPixels) {
    auto image = filled(20, 20, {50, 60, 70, 255});
    // Only three of the 80 border entries take the vessel's colour, too few to move the median
    // away from the background.
    for (std::size_t y = 8; y < 11; ++y)
        for (std::size_t x = 0; x < 6; ++x) put(image, x, y, {250, 250, 250, 255});
    const auto rows = segmented(image);
    for (std::size_t y = 0; y < 20; ++y)
        EXPECT_EQ(rows[y], (y >= 8 && y < 11) ? "######.............." : "....................") << y;
}

TEST(ProxySegment, KeepsTheLargestPieceAndFillsItsHoles) {
    // A ring of vessel colour (hole in the middle), and a smaller blob apart.
    auto image = filled(16, 12, {30, 30, 200, 255});
    const std::vector<std::string> drawing = {
        "................",
        ".######.........",
        ".#....#.........",
        ".#....#.....##..",
        ".#....#.....##..",
        ".######.........",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
    };
    // The ring has 18 pixels and the blob 4, so the ring wins whether or not its hole has been
    // filled first. This test therefore does not fix the order of the two clean-ups.
    for (std::size_t y = 0; y < 12; ++y)
        for (std::size_t x = 0; x < 16; ++x)
            if (drawing[y][x] == '#') put(image, x, y, {240, 240, 60, 255});
    const std::vector<std::string> expected = {
        "................",
        ".######.........",
        ".######.........",
        ".######.........",
        ".######.........",
        ".######.........",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
    };
    EXPECT_EQ(segmented(image), expected);
}

TEST(ProxySegment, NothingToFindGivesAllBackground) {
    const auto image = filled(7, 5, {10, 200, 10, 255});
    EXPECT_EQ(proxy::segment(image), std::vector<std::uint8_t>(35, 0));
    // A single row and a single column are their own border, twice.
    EXPECT_EQ(proxy::segment(filled(5, 1, {1, 2, 3, 255})), std::vector<std::uint8_t>(5, 0));
    EXPECT_EQ(proxy::segment(filled(1, 4, {1, 2, 3, 255})), std::vector<std::uint8_t>(4, 0));
}

TEST(ProxySegment, SameMaskOnAnyNumberOfThreads) {
    const auto photo = photograph(600, 400, 7);
    std::vector<std::uint8_t> one, many;
    {
        // The limit lasts as long as the object. When several are alive the smallest value
        // applies, so each run has its own block; otherwise this limit of 1 would still govern the
        // run meant for 8.
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        one = proxy::segment(photo);
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        many = proxy::segment(photo);
    }
    EXPECT_EQ(one, many);
    // The photograph's vessel is found: a solid piece with the handle's loop
    // filled and the specks gone.
    std::size_t set = 0;
    for (auto f : one) set += f;
    EXPECT_GT(set, 600u * 400u / 10u);
    // Row 200, column 5 lies near the left edge, outside the vessel. It guards against a mask that
    // passes the size check by covering everything.
    EXPECT_EQ(one[200 * 600 + 5], 0);
}

// ---------------------------------------------------------------- clean-ups

struct FlagCase {
    const char* name;
    // Drawings with '#' for vessel and '.' for background. Both must have the same size, since the
    // clean-ups work in place and the result is compared row by row.
    std::vector<std::string> in;
    std::vector<std::string> out;
};

TEST(ProxyKeepLargestComponent, Cases) {
    // Pixels join only across shared edges, and among equal pieces the one whose first pixel comes
    // later in row order wins. In the corner case, joining diagonally would make the two squares
    // one piece of 8 and beat the row of 5. In the winding case, the two runs of the first row
    // meet only in the third.
    const FlagCase cases[] = {
        {"of two equal pieces the later one wins",
         {"##....", "##....", "....##", "....##"},
         {"......", "......", "....##", "....##"}},
        {"equal pieces on one row: the one starting later wins",
         {"##.##.", "......"},
         {"...##.", "......"}},
        {"pieces touching at a corner are two components",
         {"##....", "##....", "..##..", "..##..", "......", "#####."},
         {"......", "......", "......", "......", "......", "#####."}},
        {"a larger earlier piece beats a smaller later one",
         {"###...", "##....", ".....#", ".....#"},
         {"###...", "##....", "......", "......"}},
        {"a winding piece is one component",
         {"#.###.", "#.#.#.", "###.##", "......"},
         {"#.###.", "#.#.#.", "###.##", "......"}},
        {"a mask without vessel is unchanged", {"....", "...."}, {"....", "...."}},
    };
    for (const auto& c : cases) {
        auto f = flags(c.in);
        proxy::keep_largest_component(f.bits, f.width, f.height);
        EXPECT_EQ(text(f.bits, f.width, f.height), c.out) << c.name;
    }
    // Two tall pieces of 70 pixels each, long enough to be searched in
    // parts: the one in column 0 starts in row 10, after the one in column 3,
    // and wins, though its part below row 63 starts first.
    std::vector<std::uint8_t> tall(6 * 80, 0);
    for (std::size_t y = 0; y < 70; ++y) tall[y * 6 + 3] = 1;
    // This piece starts at index 60 and the other at index 3, so it is the later one. From row 64
    // on, column 0 precedes column 3, so a tie settled by where a part starts, not the whole
    // joined piece, would pick the wrong column.
    for (std::size_t y = 10; y < 80; ++y) tall[y * 6] = 1;
    auto expected = tall;
    for (std::size_t y = 0; y < 70; ++y) expected[y * 6 + 3] = 0;
    proxy::keep_largest_component(tall, 6, 80);
    EXPECT_EQ(tall, expected);
}

TEST(ProxyFillHoles, Cases) {
    // Background too joins only across shared edges. In the diagonal case the border pixel (0, 0)
    // touches the bay only at the corner of (1, 1), so the bay counts as closed and is filled.
    const FlagCase cases[] = {
        {"a ring becomes a disc",
         {".......", "..###..", ".#...#.", ".#...#.", ".#...#.", "..###..", "......."},
         {".......", "..###..", ".#####.", ".#####.", ".#####.", "..###..", "......."}},
        {"a bay reaching the border through a one-pixel channel stays",
         {"#####", "#...#", "#...#", "##.##", "##.##"},
         {"#####", "#...#", "#...#", "##.##", "##.##"}},
        {"a bay reaching it only diagonally is filled",
         {".####", "#...#", "#...#", "#####"},
         {".####", "#####", "#####", "#####"}},
        {"background on the border is never filled", {"#.#", "...", "#.#"}, {"#.#", "...", "#.#"}},
        {"an all-background mask stays background", {"...", "..."}, {"...", "..."}},
    };
    for (const auto& c : cases) {
        auto f = flags(c.in);
        proxy::fill_holes(f.bits, f.width, f.height);
        EXPECT_EQ(text(f.bits, f.width, f.height), c.out) << c.name;
    }
    // Any non-zero flag ends up 1.
    std::vector<std::uint8_t> bits = {0, 2, 0, 255, 7, 3, 0, 9, 0};
    // There is no hole here: the centre is already set and the corners are border background. Only
    // the change of non-zero flags to 1 is visible.
    proxy::fill_holes(bits, 3, 3);
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{0, 1, 0, 1, 1, 1, 0, 1, 0}));
}

// Plain pixel-by-pixel versions of both clean-ups, to check the fast ones on
// random masks whose regions wind and branch.
std::vector<std::vector<std::size_t>> reference_components(const std::vector<std::uint8_t>& m, std::size_t w,
                                                           std::size_t h, std::uint8_t value) {
    // Start pixels are tried in rising index order, so components come out sorted by their first
    // pixel. The tie rule in the random test depends on that order.
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> seen(m.size(), false);
    for (std::size_t s = 0; s < m.size(); ++s) {
        if (m[s] != value || seen[s]) continue;
        std::vector<std::size_t> comp{s}, stack{s};
        // A pixel is marked when it is pushed, not when it is popped. Otherwise two neighbours
        // could both push it and it would be counted twice in the component.
        seen[s] = true;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::size_t x = i % w, y = i / w;
            std::vector<std::size_t> next;
            // The column checks stop a step from wrapping into another row: with w = 5, index 5 is
            // column 0, and index 4 is the end of the row above.
            if (x > 0) next.push_back(i - 1);
            if (x + 1 < w) next.push_back(i + 1);
            if (y > 0) next.push_back(i - w);
            if (y + 1 < h) next.push_back(i + w);
            for (std::size_t j : next)
                if (m[j] == value && !seen[j]) {
                    seen[j] = true;
                    comp.push_back(j);
                    stack.push_back(j);
                }
        }
        out.push_back(std::move(comp));
    }
    return out;
}

TEST(ProxyCleanUps, AgreeWithPixelByPixelFloodsOnRandomMasks) {
    // The seed is constant and one generator feeds all 330 masks in turn, so adding or reordering
    // sizes or densities changes every mask drawn after that point.
    Lcg rng{99};
    // The tall ones span several strips of the search, whose pieces are joined.
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1},   {1, 17},  {23, 1},   {7, 5},  {40, 30},
                                                         {64, 9},  {13, 50}, {1, 150},  {3, 129}, {30, 200},
                                                         {90, 140}};
    for (const auto& [w, h] : sizes)
        for (std::uint32_t density : {30u, 50u, 58u, 65u, 80u})
            for (int round = 0; round < 6; ++round) {
                std::vector<std::uint8_t> m(w * h);
                for (auto& f : m) f = rng.next() % 100 < density ? 1 : 0;

                std::vector<std::uint8_t> expected(w * h, 0);
                const auto comps = reference_components(m, w, h, 1);
                std::size_t best = 0;
                // The >= lets a later component replace an equal one, matching the rule that the
                // later start wins.
                for (std::size_t k = 0; k < comps.size(); ++k)
                    if (comps[k].size() >= comps[best].size()) best = k;
                // Without any component, comps[best] would be out of range. The expected result is
                // then the mask itself, which is all background.
                if (comps.empty()) expected = m;
                else
                    for (std::size_t i : comps[best]) expected[i] = 1;
                auto kept = m;
                proxy::keep_largest_component(kept, w, h);
                ASSERT_EQ(kept, expected) << w << "x" << h << " density " << density << " round " << round;

                // Start from all vessel and reopen only the background components that reach the
                // border. Vessel pixels and enclosed holes are then both left at 1.
                expected.assign(w * h, 1);
                for (const auto& comp : reference_components(m, w, h, 0)) {
                    const bool open = std::any_of(comp.begin(), comp.end(), [&](std::size_t i) {
                        const std::size_t x = i % w, y = i / w;
                        return x == 0 || y == 0 || x + 1 == w || y + 1 == h;
                    });
                    if (open)
                        for (std::size_t i : comp) expected[i] = 0;
                }
                auto holes = m;
                proxy::fill_holes(holes, w, h);
                ASSERT_EQ(holes, expected) << w << "x" << h << " density " << density << " round " << round;
            }
}

// ---------------------------------------------------------------- outlines

TEST(ProxyFillGaps, Cases) {
    struct Case {
        std::vector<double> in;
        std::vector<double> out;
    };
    // Infinities count as gaps just like NaN. Inner gaps are filled linearly between their finite
    // neighbours, gaps at the ends repeat the nearest finite value, and a list with no finite
    // value becomes 0.5 throughout.
    const Case cases[] = {
        {{nan, 2, nan, nan, 5, nan}, {2, 2, 3, 4, 5, 5}},
        {{nan, nan, nan}, {0.5, 0.5, 0.5}},
        {{1, 7, -3}, {1, 7, -3}},
        {{inf, 4, -inf, 8, nan}, {4, 4, 6, 8, 8}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto v = c.in;
        proxy::fill_gaps(v);
        EXPECT_EQ(v, c.out);
    }
}

TEST(ProxySmoothOutline, ShortListsComeBackUnchanged) {
    for (const std::vector<double>& v : {std::vector<double>{}, {3.5}, {nan, -2}}) {
        const auto out = proxy::smooth_outline(v, 1000);
        ASSERT_EQ(out.size(), v.size());
        // Bits are compared because a NaN is not equal to itself, so the list {nan, -2} would fail
        // an ordinary comparison even when unchanged.
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(v[i]));
    }
}

TEST(ProxySmoothOutline, MedianRemovesOutliersAndEndsStayLevel) {
    // A lone outlier, a NaN (sorted last by total order) and a short run of
    // three (the half-width is at least 3) all vanish from a level list; the
    // renormalised kernel keeps the ends level too.
    std::vector<double> v(40, 10.0);
    v[0] = 90.0;
    v[7] = nan;
    // At the smallest window of seven entries, three low ones still leave four at 10, so the
    // median stays 10.
    v[20] = v[21] = v[22] = -50.0;
    v[39] = 1e9;
    for (std::size_t size : {10u, 700u, 5000u}) {
        const auto out = proxy::smooth_outline(v, size);
        ASSERT_EQ(out.size(), v.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], 10.0, 1e-12) << size << ":" << i;
    }
    // The windows shrink at the ends, and an even-length window takes its
    // upper middle: [0, 0, 5, 5] gives 5, so two low entries at each end vanish.
    std::vector<double> ends(20, 5.0);
    ends[0] = ends[1] = ends[18] = ends[19] = 0.0;
    for (double x : proxy::smooth_outline(ends, 100)) EXPECT_NEAR(x, 5.0, 1e-12);
    // A run of four survives the half-width 3 (sizes below 400) but not 5 (size 500).
    std::vector<double> step(40, 0.0);
    for (std::size_t i = 18; i < 22; ++i) step[i] = 8.0;
    // Around index 20 the window of seven holds all four entries of 8, a majority, so the median
    // keeps them; the Gaussian then lowers the peak, hence the loose bound. With half-width 5 they
    // are four of eleven and vanish.
    EXPECT_GT(proxy::smooth_outline(step, 300)[20], 1.0);
    EXPECT_NEAR(proxy::smooth_outline(step, 500)[20], 0.0, 1e-12);
}

TEST(ProxySmoothOutline, GaussianSpreadsAStepSymmetrically) {
    std::vector<double> v(60, 0.0);
    for (std::size_t i = 30; i < 60; ++i) v[i] = 6.0;
    // The median leaves this step as it is. With radius 3, index 26 sees only entries up to 29,
    // all 0, while 27 reaches the first 6 at index 30; likewise 32 still sees a 0 and 33 does not.
    const auto out = proxy::smooth_outline(v, 100);  // sigma 1, kernel radius 3
    EXPECT_NEAR(out[26], 0.0, 1e-12);
    EXPECT_GT(out[27], 0.0);
    EXPECT_LT(out[32], 6.0);
    EXPECT_NEAR(out[33], 6.0, 1e-12);
    // Indices 29 - k and 30 + k mirror each other about the step, so a symmetric kernel with
    // weights adding to 1 makes each pair sum to 6.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(out[29 - k] + out[30 + k], 6.0, 1e-12);
}

// ---------------------------------------------------------------- proxy

TEST(ProxyFromMask, EmptyMaskHasNoProxy) {
    const auto f = flags({"....", "...."});
    EXPECT_FALSE(Proxy::from_mask(f.bits, f.width, f.height).has_value());
    EXPECT_FALSE(Proxy::from_mask(f.bits, f.width, f.height, 2.0).has_value());
}

TEST(ProxyFromMask, OneRowMask) {
    const auto f = flags({"........", "..####..", "........"});
    const auto p = Proxy::from_mask(f.bits, f.width, f.height);
    ASSERT_TRUE(p);
    // Outlines run along pixel edges: columns 2 to 5 cover 2.0 to 6.0, so the midpoint is 4 and
    // both radii are 2. Top and bottom are both inclusive row numbers.
    EXPECT_EQ(p->axis, 4.0);
    EXPECT_EQ(p->top, 1u);
    EXPECT_EQ(p->bottom, 1u);
    EXPECT_EQ(p->left_raw, std::vector<double>{2.0});
    EXPECT_EQ(p->right_raw, std::vector<double>{2.0});
    EXPECT_EQ(p->left, std::vector<double>{2.0});
    EXPECT_EQ(p->right, std::vector<double>{2.0});
}

TEST(ProxyFromMask, GapsInsideTheOutlineAndBetweenRows) {
    // Rows 1 and 5 hold vessel pixels, rows 2 to 4 none; background inside a
    // row's outline is ignored.
    const auto f = flags({
        "..........",
        "...#..#...",
        "..........",
        "..........",
        "..........",
        ".####.....",
        "..........",
    });
    const auto p = Proxy::from_mask(f.bits, f.width, f.height, 5.0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->axis, 5.0);
    EXPECT_EQ(p->top, 1u);
    EXPECT_EQ(p->bottom, 5u);
    // Row 1 covers 3 to 7 and row 5 covers 1 to 5, giving left distances 2 and 4 from the axis at
    // 5. The three empty rows between are interpolated.
    EXPECT_EQ(p->left_raw, (std::vector<double>{2, 2.5, 3, 3.5, 4}));
    EXPECT_EQ(p->right_raw, (std::vector<double>{2, 1.5, 1, 0.5, 0}));
    ASSERT_EQ(p->left.size(), 5u);
    ASSERT_EQ(p->right.size(), 5u);
    // The raw right radius falls to 0 in the last row, but the smoothed one is held at 0.5 or
    // more.
    for (double r : p->right) EXPECT_GE(r, 0.5);
}

TEST(ProxyFromMask, AxisIsTheUpperMedianOfTheMidpoints) {
    // Midpoints 5, 2, 6 and 3: the entry at index 2 of the sorted four is 5.
    const auto f = flags({"....##....", "####......", "...######.", "..##......"});
    const auto p = Proxy::from_mask(f.bits, f.width, f.height);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->axis, 5.0);
    EXPECT_EQ(p->left_raw, (std::vector<double>{1, 5, 2, 3}));
    // Raw radii keep their sign. The second row ends at edge 4, left of the axis at 5, so its
    // right radius is -1.
    EXPECT_EQ(p->right_raw, (std::vector<double>{1, -1, 4, -1}));
}

TEST(ProxyFromMask, SmoothedRadiiAreAtLeastOneHalf) {
    // Two rows are too few to smooth: the raw radii are only raised to 0.5.
    const auto f = flags({"###.......", "#####....."});
    const auto p = Proxy::from_mask(f.bits, f.width, f.height, 4.0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->right_raw, (std::vector<double>{-1, 1}));
    EXPECT_EQ(p->right, (std::vector<double>{0.5, 1}));
    EXPECT_EQ(p->left, (std::vector<double>{4, 4}));
    // An axis that is not a number leaves no finite distance: all become 0.5.
    const auto q = Proxy::from_mask(f.bits, f.width, f.height, nan);
    ASSERT_TRUE(q);
    // The raw lists have their gaps filled as well, so they hold 0.5 here and not NaN.
    EXPECT_EQ(q->left_raw, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(q->left, (std::vector<double>{0.5, 0.5}));
}

TEST(ProxyQueries, InterpolateBetweenRowCentresAndHoldTheEnds) {
    Proxy p;
    p.top = 10;
    p.bottom = 12;
    p.axis = 20.0;
    p.left = {4, 6, 10};
    p.right = {1, 3, 5};
    // The raw lists differ from the smoothed ones so that a mix-up shows: radii() answers from the
    // smoothed lists, raw_bounds() from the raw ones as positions, axis minus left and axis plus
    // right.
    p.left_raw = {3, 5, 9};
    p.right_raw = {2, 2, 8};
    struct Case {
        double y;
        std::pair<double, double> radii, bounds;
    };
    // Row r has its centre at r + 0.5. Thus y = 12.25 is three quarters of the way from row 11 to
    // row 12: left 6 + 0.75 × 4 = 9, and raw right 2 + 0.75 × 6 = 6.5, which gives the bound 26.5.
    const Case cases[] = {
        {10.5, {4, 1}, {17, 22}},      {-100.0, {4, 1}, {17, 22}},  {11.0, {5, 2}, {16, 22}},
        {11.5, {6, 3}, {15, 22}},      {12.25, {9, 4.5}, {12, 26.5}}, {12.5, {10, 5}, {11, 28}},
        {1e9, {10, 5}, {11, 28}},      {inf, {10, 5}, {11, 28}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.radii(c.y), c.radii) << c.y;
        EXPECT_EQ(p.raw_bounds(c.y), c.bounds) << c.y;
    }
}

TEST(ProxyFromMask, SameProxyOnAnyNumberOfThreads) {
    const auto photo = photograph(300, 500, 3);
    // The mask is made once, outside both limits, so any difference must come from from_mask.
    const auto mask = proxy::segment(photo);
    std::optional<Proxy> one, many;
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        one = Proxy::from_mask(mask, 300, 500);
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        many = Proxy::from_mask(mask, 300, 500);
    }
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, *many);
    EXPECT_EQ(one->top, 50u);
    EXPECT_EQ(one->bottom, 449u);
    EXPECT_NEAR(one->axis, 150.0, 1.0);
}

// ---------------------------------------------------------------- sampling

TEST(ProxySample, BilinearAndClampedAtTheEdges) {
    auto image = filled(2, 2, {0, 0, 0, 0});
    put(image, 0, 0, {0, 10, 200, 255});
    put(image, 1, 0, {100, 10, 0, 255});
    put(image, 0, 1, {0, 30, 100, 0});
    put(image, 1, 1, {100, 30, 50, 0});
    using F4 = std::array<float, 4>;
    struct Case {
        double x, y;
        F4 rgba;
    };
    // Pixel centres lie at half-integers. At (0.75, 9) the row is clamped to the lower one and x
    // is a quarter of the way across, so blue is 100 - 0.25 × 50 = 87.5. Colours are not weighted
    // by alpha, and a NaN coordinate reads the first column.
    const Case cases[] = {
        {0.5, 0.5, {0, 10, 200, 255}},          // a pixel centre exactly
        {1.5, 1.5, {100, 30, 50, 0}},
        {1.0, 0.5, {50, 10, 100, 255}},         // halfway along a row
        {1.0, 1.0, {50, 20, 87.5, 127.5}},      // the middle, alpha interpolated too
        {-5.0, -5.0, {0, 10, 200, 255}},        // outside: the nearest edge
        {9.0, 0.5, {100, 10, 0, 255}},
        {0.75, 9.0, {25, 30, 87.5, 0}},
        {nan, 0.5, {0, 10, 200, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy::sample(image, c.x, c.y), c.rgba) << c.x << "," << c.y;
    const auto one = filled(1, 1, {9, 8, 7, 6});
    EXPECT_EQ(proxy::sample(one, 0.2, 0.9), (F4{9, 8, 7, 6}));
}

TEST(ProxySampleDeathTest, ImageWithoutPixelsStops) {
    const ostrel::Texture empty;
    // The call runs in a child process, which must die with this text in its error output. The
    // DeathTest suffix makes GoogleTest run the suite ahead of the ordinary ones.
    EXPECT_DEATH(proxy::sample(empty, 0.5, 0.5), "without pixels");
}

}  // namespace
