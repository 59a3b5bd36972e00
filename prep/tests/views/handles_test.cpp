#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mask_images.hpp"
#include "ostrel/prep/handles.hpp"

namespace {

using namespace prep_test;
using ostrel::Handedness;
namespace prep = ostrel::prep;
namespace handles = ostrel::handles;

struct Removed {
    Handedness side;
    std::vector<std::string> mask;
};

Removed remove(const std::vector<std::string>& rows) {
    auto f = flags(rows);
    const Handedness side = prep::remove_handles(f.bits, f.width, f.height);
    return {side, text(f.bits, f.width, f.height)};
}

// ---------------------------------------------------------------- remove_handles

TEST(RemoveHandles, OneRunPerRowIsLeftAlone) {
    const std::vector<std::string> rows = {
        "..........",
        "...####...",
        "..######..",
        "..#######.",
        "....##....",
        "..........",
    };
    const auto r = remove(rows);
    EXPECT_EQ(r.side, Handedness::None);
    EXPECT_EQ(r.mask, rows);

    const std::vector<std::string> empty(4, std::string(6, '.'));
    EXPECT_EQ(remove(empty).side, Handedness::None);
    EXPECT_EQ(remove(empty).mask, empty);
}

TEST(RemoveHandles, RareSideRunsAreRemovedWithoutASide) {
    // 101 rows of body; one row carries a run on the left: 100 < 101.
    std::vector<std::string> rows(101, "....######..");
    rows[50] = "#...######..";
    const auto r = remove(rows);
    EXPECT_EQ(r.side, Handedness::None);
    EXPECT_EQ(r.mask, std::vector<std::string>(101, "....######.."));
    // With 100 rows the one row is 1 % and counts.
    rows.pop_back();
    EXPECT_EQ(remove(rows).side, Handedness::Left);
}

// The counters decide by the share of runs right of the chosen ones (runs
// that stand out of the wall's line, two columns from each side of the body
// in its bare rows, by more than 2 columns somewhere on their side).
TEST(RemoveHandles, SideFromTheCounters) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        Handedness side;
    };
    const Case cases[] = {
        {"left 3, right 2: ratio 0.4",
         {"#.#.####..#.", "....####..#.", "#...####....", "....####...."},
         Handedness::Double},
        {"left 2, right 3: ratio 0.6",
         {"#...####.#.#", "....####.#..", "#...####....", "....####...."},
         Handedness::Double},
        {"left 1, right 3", {"#...####.#.#", "....####.#..", "....####....", "....####...."}, Handedness::Right},
        {"left 0, right 5",
         {"....####.#.#", "....####.#.#", "....####.#..", "....####...."},
         Handedness::Right},
        {"left 4, right 0", {"#.#.####....", "#...####....", "..#.####....", "....####...."}, Handedness::Left},
    };
    for (const auto& c : cases) {
        const auto r = remove(c.rows);
        EXPECT_EQ(r.side, c.side) << c.name;
        // Every row keeps only its body run ...
        for (const auto& row : r.mask) EXPECT_EQ(row.substr(0, 4), "....") << c.name;
    }
}

TEST(RemoveHandles, EqualDistancesKeepTheLeftRun) {
    // Columns 0 … 9, mid = 4.5: runs ending at 2 and starting at 7 are 2.5 away.
    const auto r = remove({
        "##########",
        "###....###",
        "##########",
    });
    EXPECT_EQ(r.mask[1], "###.......");
}

// Ten valid rows with centres 1 … 10 in mixed order: the axis is the upper
// middle, 6, which the empty row inside the cut range reveals.
TEST(RemoveHandles, CutAxisIsTheUpperMedianAndFillsAnEmptyRow) {
    const std::vector<std::string> rows = {
        "##......................", // centre 1
        "######..................", // 3
        "##############........##", // 7, handle
        "####....................", // 2
        "##########..............", // 5
        "........................", // empty, inside the cut range
        "################......##", // 8, handle
        "########................", // 4
        "####################....", // 10
        "##################......", // 9
        "############............", // 6
    };
    const auto r = remove(rows);
    ASSERT_EQ(r.side, Handedness::Right);
    // The right handle side is cut to the mirror image of the left about 6.
    EXPECT_EQ(r.mask[2], "############............");
    EXPECT_EQ(r.mask[6], "############............");
    EXPECT_EQ(r.mask[5], "......#.................");
    // Below the handle rows the smoothed excess stays above 1 % of the width.
    EXPECT_EQ(r.mask[8], "############............");
    EXPECT_EQ(r.mask[9], "############............");
    // Rows whose right side is the narrower one keep their run.
    EXPECT_EQ(r.mask[3], rows[3]);
    EXPECT_EQ(r.mask[7], rows[7]);
}

// A handle on one side whose attachment widens the wall beyond the rows with
// separate runs: the cut grows over the widened rows while the smoothed
// excess stays above 1 % of the width.
TEST(RemoveHandles, CutRangeGrowsOverTheWidenedWall) {
    std::vector<std::string> rows(40, "..........##########..........");
    for (std::size_t r = 10; r < 14; ++r) rows[r] = "..........############........";
    for (std::size_t r = 14; r < 26; ++r) rows[r] = "..........##########..##......";
    for (std::size_t r = 26; r < 30; ++r) rows[r] = "..........############........";
    const auto r = remove(rows);
    ASSERT_EQ(r.side, Handedness::Right);
    for (std::size_t y = 0; y < 40; ++y) EXPECT_EQ(r.mask[y], "..........##########..........") << y;
}

// The axis within half a pixel of the right border: the cut run of an empty
// row would start at column w; it stays inside its row.
TEST(RemoveHandles, AxisAtTheRightBorderKeepsRunsInTheirRows) {
    const std::vector<std::string> rows = {
        "...................#",
        "...................#",
        "#.......############",  // centre 14, handle on the left
        "...................#",
        "....................",  // empty, inside the cut range
        "...................#",
        "#.......############",  // handle
        "...................#",
        "...................#",
        "...................#",
        "...................#",
        "....................",
    };
    const auto r = remove(rows);
    ASSERT_EQ(r.side, Handedness::Left);
    for (std::size_t y = 0; y + 1 < rows.size(); ++y) EXPECT_EQ(r.mask[y], "...................#") << y;
    EXPECT_EQ(r.mask.back(), rows.back());
}

// Runs beside the body name a side only where they stand out of the wall's
// line: specks a gap away from the wall (a ragged detected outline) and a
// sliver of the wall beyond a wedge of missing paint stay on it. Their twin,
// a handle in the same rows, stands out and names its side, specks or not.
TEST(RemoveHandles, RunsOnTheWallsLineNameNoSide) {
    struct Case {
        const char* name;
        bool specks_right;  // 1-pixel runs one column off the right wall
        bool sliver_right;  // the right wall parted from the body by a 2-column wedge
        bool specks_left;
        bool handle_right;  // a 3-column run 3 columns off the right wall
        Handedness side;
    };
    const Case cases[] = {
        {"specks off the right wall", true, false, false, false, Handedness::None},
        {"a sliver of the right wall", false, true, false, false, Handedness::None},
        {"a handle on the right", false, false, false, true, Handedness::Right},
        {"a handle on the right, specks off the left wall", false, false, true, true, Handedness::Right},
    };
    for (const auto& c : cases) {
        // Body columns 10 … 29 (axis 20, radius 10) in rows 0 … 39; the
        // pieces lie in rows 15 … 24.
        std::vector<std::string> rows(40, std::string(44, '.'));
        for (auto& row : rows)
            for (std::size_t x = 10; x < 30; ++x) row[x] = '#';
        for (std::size_t y = 15; y < 25; ++y) {
            if (c.specks_right && y % 2 == 0) rows[y][31] = '#';
            if (c.specks_left && y % 2 == 0) rows[y][8] = '#';
            if (c.sliver_right) rows[y][26] = rows[y][27] = '.';
            if (c.handle_right)
                for (std::size_t x = 33; x < 36; ++x) rows[y][x] = '#';
        }
        EXPECT_EQ(remove(rows).side, c.side) << c.name;
    }
}

// The cut for fitting the body's shape counts each side by its runs alone:
// with pieces on both sides (a handle on the left and specks on the right
// wall's line) it finds runs on both sides and leaves the widened left wall
// as it lies, where the naming of handles takes the left side alone and
// squares that wall to the right one. Its twin, the handle without the
// specks, is the left side to both and is squared by both.
TEST(RemoveHandles, TheCutForTheBodysShapeCountsRunsOnTheWallsLine) {
    struct Case {
        const char* name;
        bool specks_right;  // 1-pixel runs one column off the right wall
        Handedness named, cut;
        bool squared;  // the widened left wall cut back to the right one's mirror
    };
    const Case cases[] = {
        {"a handle on the left, specks off the right wall", true, Handedness::Left, Handedness::Double, false},
        {"a handle on the left", false, Handedness::Left, Handedness::Left, true},
    };
    for (const auto& c : cases) {
        // Body columns 10 … 29 (axis 20) in rows 0 … 39; in rows 15 … 24 the
        // left wall reaches column 8 and a handle stands at columns 3 … 5.
        std::vector<std::string> rows(40, std::string(44, '.'));
        for (auto& row : rows)
            for (std::size_t x = 10; x < 30; ++x) row[x] = '#';
        for (std::size_t y = 15; y < 25; ++y) {
            rows[y][8] = rows[y][9] = '#';
            for (std::size_t x = 3; x < 6; ++x) rows[y][x] = '#';
            if (c.specks_right) rows[y][31] = '#';
        }
        std::vector<std::string> body(40, std::string(44, '.'));
        for (std::size_t y = 0; y < 40; ++y)
            for (std::size_t x = 10; x < 30; ++x) body[y][x] = '#';
        auto widened = body;
        for (std::size_t y = 15; y < 25; ++y) widened[y][8] = widened[y][9] = '#';

        const auto named = remove(rows);
        EXPECT_EQ(named.side, c.named) << c.name;
        EXPECT_EQ(named.mask, body) << c.name;

        auto f = flags(rows);
        EXPECT_EQ(prep::remove_side_runs(f.bits, f.width, f.height), c.cut) << c.name;
        EXPECT_EQ(text(f.bits, f.width, f.height), c.squared ? body : widened) << c.name;
    }
}

// ---------------------------------------------------------------- split

struct Bulge {
    std::size_t row;
    bool right;
    std::size_t pixels;
};

// A symmetric body (columns axis − 20 … axis + 19 in rows 5 … h − 6) with
// bulges of the wall, each one run with the body: no separate runs, and
// every bulge of more than 2 pixels is trimmed away.
std::vector<std::uint8_t> bulging(std::size_t w, std::size_t h, const std::vector<Bulge>& bulges) {
    std::vector<std::uint8_t> m(w * h, 0);
    const std::size_t axis = w / 2;
    for (std::size_t y = 5; y + 5 < h; ++y)
        for (std::size_t x = axis - 20; x < axis + 20; ++x) m[y * w + x] = 1;
    for (const auto& b : bulges)
        for (std::size_t k = 0; k < b.pixels; ++k) m[b.row * w + (b.right ? axis + 20 + k : axis - 21 - k)] = 1;
    return m;
}

TEST(HandlesSplit, SideFromRemovedPixels) {
    struct Case {
        const char* name;
        std::size_t w, h;
        std::size_t left, right;
        Handedness side;
    };
    const Case cases[] = {
        {"200 × 300: 10 removed pixels reach the threshold", 200, 300, 0, 10, Handedness::Right},
        {"200 × 300: 9 do not", 200, 300, 0, 9, Handedness::None},
        {"2000 × 1000: 200 reach the threshold", 2000, 1000, 200, 0, Handedness::Left},
        {"2000 × 1000: 199 do not", 2000, 1000, 199, 0, Handedness::None},
        {"30 left, 90 right", 200, 300, 30, 90, Handedness::Double},
        {"29 left, 90 right", 200, 300, 29, 90, Handedness::Right},
        {"90 left, 29 right", 200, 300, 90, 29, Handedness::Left},
        {"4 left, 5 right", 200, 300, 4, 5, Handedness::None},
    };
    for (const auto& c : cases) {
        // Bulges of 3 to 5 pixels: every one is trimmed.
        std::vector<Bulge> bulges;
        std::size_t row = 10;
        auto add = [&](std::size_t total, bool right) {
            while (total > 0) {
                const std::size_t n = total >= 8 ? 5 : (total > 5 ? total - 3 : total);
                bulges.push_back({row++, right, n});
                total -= n;
            }
        };
        add(c.left, false);
        add(c.right, true);
        for (const auto& b : bulges) ASSERT_GE(b.pixels, 3u) << c.name;
        const auto mask = bulging(c.w, c.h, bulges);
        const auto s = handles::split(mask, c.w, c.h, static_cast<double>(c.w / 2));
        EXPECT_EQ(s.side, c.side) << c.name;
        EXPECT_EQ(s.full, mask) << c.name;
        EXPECT_EQ(s.body, bulging(c.w, c.h, {})) << c.name;
    }
}

TEST(HandlesSplit, SmallOpeningsAndOpeningsNearTheAxisStayFilled) {
    // Body columns 5 … 34 about axis 20: row radius 15, 0.3 × 15 = 4.5.
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> hole;  // (column, row)
        bool open;
    };
    const Case cases[] = {
        {"4 pixels beyond 4.5", {{25, 10}, {26, 10}, {27, 10}, {28, 10}}, true},
        {"one pixel at exactly 4.5", {{24, 10}, {25, 10}, {26, 10}, {27, 10}}, false},
        {"3 pixels", {{25, 10}, {26, 10}, {27, 10}}, false},
        {"2 × 2 square", {{28, 10}, {29, 10}, {28, 11}, {29, 11}}, true},
    };
    for (const auto& c : cases) {
        const std::size_t w = 40, h = 24;
        std::vector<std::uint8_t> mask(w * h, 0);
        for (std::size_t y = 2; y < 22; ++y)
            for (std::size_t x = 5; x < 35; ++x) mask[y * w + x] = 1;
        for (auto [x, y] : c.hole) mask[y * w + x] = 0;
        const auto s = handles::split(mask, w, h, 20.0);
        auto expected = mask;
        if (!c.open)
            for (auto [x, y] : c.hole) expected[y * w + x] = 1;
        EXPECT_EQ(s.full, expected) << c.name;
    }
}

TEST(HandlesSplit, RowWhollyOnOneSideOfTheAxis) {
    // One row holding one pixel, column 21: m = 0 and the tolerance 2; the
    // radii differ by 2.2, 1.8, 1, 1.8 and 2.2.
    struct Case {
        double axis;
        bool kept;
    };
    for (const auto& c : {Case{20.4, false}, Case{20.6, true}, Case{21.0, true}, Case{22.4, true}, Case{22.6, false}}) {
        std::vector<std::uint8_t> mask(40, 0);
        mask[21] = 1;
        const auto s = handles::split(mask, 40, 1, c.axis);
        EXPECT_EQ(s.body[21], c.kept ? 1 : 0) << c.axis;
        EXPECT_EQ(s.full, mask);
        EXPECT_EQ(s.side, Handedness::None) << "one removed pixel is under the threshold";
    }
}

TEST(HandlesSplit, HandleOpeningStaysOpenAndTheBodyIsOnePiece) {
    // A body with a loop handle on the right enclosing background.
    const std::vector<std::string> rows = {
        "........................",
        "....##########..........",
        "....##########..........",
        "....################....",
        "....##########.....##...",
        "....##########.....##...",
        "....##########.....##...",
        "....##########.....##...",
        "....################....",
        "....##########..........",
        "....##########..........",
        "....##########..........",
        "........................",
    };
    const auto in = flags(rows);
    const auto s = handles::split(in.bits, in.width, in.height, 9.0);
    EXPECT_EQ(text(s.full, in.width, in.height), rows);
    EXPECT_EQ(s.side, Handedness::Right);
    std::vector<std::string> body(rows.size(), "....##########..........");
    body.front() = body.back() = rows.front();
    EXPECT_EQ(text(s.body, in.width, in.height), body);
}

// A foot parted by something in front of it (a card, a label leaning on it)
// leaves runs on both sides of the axis and none across it: no handle is read
// from those rows. Their twins, a handle beside the foot and a wall bulging
// on one side at the foot, still name their side.
TEST(HandlesSplit, FootPartedAcrossTheAxisNamesNoHandle) {
    struct Case {
        const char* name;
        std::size_t left_leg_rows;  // rows of the notch that keep the left leg
        bool notch;
        std::size_t handle_rows;  // a separate run right of the foot
        std::size_t bulge_rows;   // the wall widened on the right at the foot
        Handedness side;
    };
    const Case cases[] = {
        {"both legs as long", 6, true, 0, 0, Handedness::None},
        {"the right leg longer", 2, true, 0, 0, Handedness::None},
        {"a handle beside the whole foot", 6, false, 8, 0, Handedness::Right},
        {"the wall bulging above the foot", 6, false, 0, 4, Handedness::Right},
    };
    for (const auto& c : cases) {
        // Body columns 10 … 29 about axis 20, rows 2 … 27; the notch clears
        // columns 14 … 25 of rows 22 … 27.
        std::vector<std::string> rows(30, std::string(40, '.'));
        for (std::size_t y = 2; y < 28; ++y) {
            for (std::size_t x = 10; x < 30; ++x) rows[y][x] = '#';
            if (c.notch && y >= 22) {
                for (std::size_t x = 14; x < 26; ++x) rows[y][x] = '.';
                if (y >= 22 + c.left_leg_rows)
                    for (std::size_t x = 10; x < 14; ++x) rows[y][x] = '.';
            }
        }
        for (std::size_t k = 0; k < c.handle_rows; ++k)
            for (std::size_t x = 33; x < 36; ++x) rows[18 + k][x] = '#';
        for (std::size_t k = 0; k < c.bulge_rows; ++k)
            for (std::size_t x = 30; x < 34; ++x) rows[16 + k][x] = '#';
        const auto in = flags(rows);
        EXPECT_EQ(handles::split(in.bits, in.width, in.height, 20.0).side, c.side) << c.name;
    }
}

// The symmetry trim takes the wall across from a bay or a cut foot as well
// as a bulge; only a wall that stands out of its own line above and below
// names a side. A foot widened on one side down to its last row (something
// under it or in front of it) has no wall below and names none either.
// Twins: the right wall bulging in the same rows, or just above the foot.
TEST(HandlesSplit, TheWallAcrossFromABayOrACutNamesNoSide) {
    struct Case {
        const char* name;
        std::size_t first, last;  // the rows changed
        bool right;               // the right wall widened, else the left one narrowed
        Handedness side;
    };
    const Case cases[] = {
        {"a bay in the left side", 15, 24, false, Handedness::None},
        {"the foot cut on the left", 32, 37, false, Handedness::None},
        {"the foot widened on the right", 32, 37, true, Handedness::None},
        {"the right wall bulging", 15, 24, true, Handedness::Right},
        {"the right wall bulging above the foot", 26, 31, true, Handedness::Right},
    };
    for (const auto& c : cases) {
        // Body columns 12 … 31 about axis 22, rows 2 … 37; the bay and the
        // bulge are 4 columns deep.
        std::vector<std::string> rows(40, std::string(44, '.'));
        for (std::size_t y = 2; y < 38; ++y)
            for (std::size_t x = 12; x < 32; ++x) rows[y][x] = '#';
        for (std::size_t y = c.first; y <= c.last; ++y)
            for (std::size_t k = 0; k < 4; ++k) rows[y][c.right ? 32 + k : 12 + k] = c.right ? '#' : '.';
        const auto in = flags(rows);
        EXPECT_EQ(handles::split(in.bits, in.width, in.height, 22.0).side, c.side) << c.name;
    }
}

TEST(HandlesSplit, MaskOfAnotherSizeStops) {
    std::vector<std::uint8_t> mask(29, 1);
    EXPECT_DEATH(prep::remove_handles(mask, 6, 5), "another size");
    EXPECT_DEATH(handles::split(mask, 6, 5, 3.0), "another size");
}

TEST(HandlesSplit, EmptyMask) {
    const std::vector<std::uint8_t> mask(30, 0);
    const auto s = handles::split(mask, 6, 5, 3.0);
    EXPECT_EQ(s.full, mask);
    EXPECT_EQ(s.body, mask);
    EXPECT_EQ(s.side, Handedness::None);
}

}  // namespace
