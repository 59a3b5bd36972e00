/*
 * Checks how a handle is separated from a vessel's body in a view, first one step at a time and
 * then through the whole detection. The step tests feed tiny hand-drawn masks, label strings and
 * cost lists to the piece search, the reach, the labelling, the edge cost, the penalty and the
 * flood, and compare exact results. The later tests draw synthetic vessels with a known true
 * handle and compare the flags that detection returns with it. Most expectations are exact
 * integers, so a change in rounding, tie-breaking or push order in the steps shows up here as a
 * failure.
 */
#include "ostrel/prep/handle_detect.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "views/handle_detect_steps.hpp"
#include "mask_images.hpp"

namespace {

using namespace prep_test;
namespace handles = ostrel::handles;
namespace steps = ostrel::handles::steps;

// A small view drawn as text: '.' background, 'B' body (in the silhouette
// and the body), 'H' silhouette outside the body, 'b' body outside the
// silhouette.
struct Picture {
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> body;
    std::size_t w = 0;
    std::size_t h = 0;
};

// The width comes from the first row alone, so all rows must have the same length, or the pixels
// after a shorter or longer row shift against the grid. A character other than 'B', 'H' and 'b'
// gives 0 in both masks.
Picture picture(const std::vector<std::string>& rows) {
    Picture p;
    p.w = rows.empty() ? 0 : rows[0].size();
    p.h = rows.size();
    for (const auto& row : rows)
        for (const char ch : row) {
            p.mask.push_back(ch == 'B' || ch == 'H' ? 1 : 0);
            p.body.push_back(ch == 'B' || ch == 'b' ? 1 : 0);
        }
    return p;
}

// Labels as text: '0' contested, '1' body, '2' handle, '3' excluded.
std::vector<std::string> label_text(const std::vector<std::uint8_t>& labels, std::size_t w) {
    std::vector<std::string> rows;
    // Each pass reads w labels, so the length must be a multiple of w, and w must be above zero
    // whenever there are labels, since it is also the loop's step.
    for (std::size_t i = 0; i < labels.size(); i += w) {
        std::string row;
        for (std::size_t c = 0; c < w; ++c) row.push_back(static_cast<char>('0' + labels[i + c]));
        rows.push_back(row);
    }
    return rows;
}

// The inverse of label_text for the digits '0' to '3'. The rows are joined without a separator, so
// the caller has to pass the width on to whatever reads the labels.
std::vector<std::uint8_t> labels_from(const std::vector<std::string>& rows) {
    std::vector<std::uint8_t> labels;
    for (const auto& row : rows)
        for (const char ch : row) labels.push_back(static_cast<std::uint8_t>(ch - '0'));
    return labels;
}

// ---------------------------------------------------------------- steps

TEST(HandleDetectSteps, LeastPieceSizeGrowsWithTheBody) {
    // The least size is a thousandth of the body's pixel count, rounded down, and at least 20:
    // 20999 / 1000 gives 20, 21000 gives 21, and 5000 would give 5 but is raised to 20.
    const struct {
        std::uint64_t body;
        std::uint64_t least;
    } cases[] = {{0, 20}, {5000, 20}, {20999, 20}, {21000, 21}, {150000, 150}, {3000000, 3000}};
    for (const auto& c : cases) EXPECT_EQ(steps::least_piece_size(c.body), c.least) << c.body;
}

TEST(HandleDetectSteps, PiecesKeepTheirAreaAndBoundary) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::uint64_t least;
        std::uint64_t area;
        std::uint64_t boundary;
    };
    // A margin of two background pixels keeps the square off the image border, so its boundary
    // comes from the background alone: 100 pixels less the 8 x 8 interior leaves 36.
    std::vector<std::string> square(14, std::string(14, '.'));
    for (std::size_t r = 2; r < 12; ++r)
        for (std::size_t c = 2; c < 12; ++c) square[r][c] = 'H';
    // A pixel is on the boundary when one of its four neighbours is not a candidate or lies beyond
    // the image. In the 5 x 5 cases with a hole, 16 pixels lie on the outer ring and 4 touch the
    // hole by a side, which gives 20 of 24. The 4 pixels that touch the hole only by a corner do
    // not count. What fills the hole makes no difference.
    const Case cases[] = {
        {"a 10 x 10 square", square, 20, 100, 36},
        {"a line one pixel wide", {"..........", ".HHHHHHHH.", ".........."}, 1, 8, 8},
        {"the image border is a boundary", {"HHHH", "HHHH", "HHHH", "HHHH"}, 1, 16, 12},
        {"pixels next to the body are on the boundary",
         {".......", ".HHHHH.", ".HHHHH.", ".HHBHH.", ".HHHHH.", ".HHHHH.", "......."},
         1,
         24,
         20},
        {"pixels next to body outside the silhouette are on the boundary",
         {".......", ".HHHHH.", ".HHHHH.", ".HHbHH.", ".HHHHH.", ".HHHHH.", "......."},
         1,
         24,
         20},
        {"pixels next to the background are on the boundary",
         {".......", ".HHHHH.", ".HHHHH.", ".HH.HH.", ".HHHHH.", ".HHHHH.", "......."},
         1,
         24,
         20},
        {"a small piece is dropped, a large one kept", {"HH.HHHHH", "........"}, 3, 5, 5},
        {"diagonal neighbours are separate pieces", {"H...", ".H..", "..H.", "...H"}, 2, 0, 0},
        {"pieces that are just large enough", {"HH.HH.H"}, 2, 4, 4},
        {"no silhouette outside the body", {"BBB", "BBB"}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const Picture p = picture(c.rows);
        const auto pieces = steps::find_pieces(p.mask, p.body, p.w, p.h, c.least);
        EXPECT_EQ(pieces.area, c.area) << c.name;
        EXPECT_EQ(pieces.boundary, c.boundary) << c.name;
        // Counts nonzero flags rather than summing them, so the check holds whatever nonzero value
        // marks a kept pixel. The count ties the reported area to the pixels actually kept, and
        // dropped pieces must be missing from both.
        std::uint64_t kept = 0;
        for (const auto k : pieces.kept) kept += k != 0;
        EXPECT_EQ(kept, c.area) << c.name;
    }
}

// Only the value 1 marks the silhouette, and only 0 leaves a pixel outside
// the body.
TEST(HandleDetectSteps, CandidatesAreSilhouetteOneAndBodyZero) {
    // Pixels 1 and 4 fail because their mask values are 255 and 2, pixel 2 because its body value
    // is 2. That leaves 0, 3 and 5 as three separate pieces of one pixel, which the least size of
    // 1 lets through.
    const std::vector<std::uint8_t> mask = {1, 255, 1, 1, 2, 1};
    const std::vector<std::uint8_t> body = {0, 0, 2, 0, 0, 0};
    const auto pieces = steps::find_pieces(mask, body, 6, 1, 1);
    EXPECT_EQ(pieces.kept[0] != 0, true);
    EXPECT_EQ(pieces.kept[1] != 0, false);
    EXPECT_EQ(pieces.kept[2] != 0, false);
    EXPECT_EQ(pieces.kept[3] != 0, true);
    EXPECT_EQ(pieces.kept[4] != 0, false);
    EXPECT_EQ(pieces.kept[5] != 0, true);
    EXPECT_EQ(pieces.area, 3u);
}

TEST(HandleDetectSteps, ReachIsThreeStrokeWidthsWithinBounds) {
    // The expected values follow 6 x area / boundary, rounded down and then bounded. The square
    // gives 600 / 36 = 16, a line one pixel wide gives 6 at any length, and area 1 with boundary 2
    // gives 3, raised to 4. The upper bound grows with the image and is the same when width and
    // height are swapped.
    const struct {
        const char* name;
        std::uint64_t area;
        std::uint64_t boundary;
        std::size_t w;
        std::size_t h;
        std::uint32_t reach;
    } cases[] = {
        {"a 10 x 10 square on 300 x 400", 100, 36, 300, 400, 16},
        {"one pixel wide, small", 20, 20, 300, 400, 6},
        {"one pixel wide, large", 50000, 50000, 2000, 1500, 6},
        {"upper bound on 2000 x 1500", 10000000, 1, 2000, 1500, 160},
        {"upper bound on 1500 x 2000", 10000000, 1, 1500, 2000, 160},
        {"upper bound of 24 on small images", 10000000, 1, 200, 100, 24},
        {"lower bound of 4", 1, 2, 300, 400, 4},
        {"no boundary counts as one", 3, 0, 300, 400, 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(steps::reach(c.area, c.boundary, c.w, c.h), c.reach) << c.name;
}

// The reach of whole views: a 10 x 10 piece on 300 x 400 reaches 16 pixels;
// pieces one pixel wide reach 6, however long.
TEST(HandleDetectSteps, ReachOfPiecesInAView) {
    const struct {
        const char* name;
        std::size_t piece_w;
        std::size_t piece_h;
        std::uint32_t reach;
    } cases[] = {{"a 10 x 10 square", 10, 10, 16}, {"a line across", 250, 1, 6}, {"a line down", 1, 300, 6}};
    for (const auto& c : cases) {
        const std::size_t w = 300, h = 400;
        std::vector<std::uint8_t> mask(w * h, 0), body(w * h, 0);
        for (std::size_t y = 20; y < 20 + c.piece_h; ++y)
            for (std::size_t x = 20; x < 20 + c.piece_w; ++x) mask[y * w + x] = 1;
        // A body of 0 pixels gives the least size of 20, and the pieces of 100, 250 and 300 pixels
        // all pass it. On this image size the upper bound stays out of play, so the shape of the
        // piece alone decides the reach.
        const auto pieces = steps::find_pieces(mask, body, w, h, steps::least_piece_size(0));
        EXPECT_EQ(pieces.area, c.piece_w * c.piece_h) << c.name;
        EXPECT_EQ(steps::reach(pieces.area, pieces.boundary, w, h), c.reach) << c.name;
    }
}

// Body columns 0 to 11 about the axis at 6 (row radius 6, inner half
// columns 3 to 8) and a piece on the right of row 2; distances count
// through body pixels only.
TEST(HandleDetectSteps, LabelsFollowReachAndInnerHalf) {
    const std::vector<std::string> view = {
        "BBBBBBBBBBBB....",
        "BBBBBBBBBBBB....",
        "BBBBBBBBBBBBHHHH",
        "BBBBBBBBBBBB....",
        "BBBBBBBBBBbB....",
        "................",
    };
    // A body pixel is contested when it is fewer than `reach` steps from a kept piece. With reach
    // 3, columns 11 and 10 of row 2 are one and two steps away and become contested, while column
    // 9 at three steps stays body. With reach 8, column 8 is only four steps away but belongs to
    // the inner half, so it stays body. The 'b' pixel in row 4 is excluded in both cases.
    const struct {
        const char* name;
        std::uint32_t reach;
        std::vector<std::string> labels;
    } cases[] = {
        {"reach 3",
         3,
         {
             "1111111111113333",
             "1111111111103333",
             "1111111111002222",
             "1111111111103333",
             "1111111111313333",
             "3333333333333333",
         }},
        {"reach 8 stops at the inner half",
         8,
         {
             "1111111110003333",
             "1111111110003333",
             "1111111110002222",
             "1111111110003333",
             "1111111110303333",
             "3333333333333333",
         }},
    };
    const Picture p = picture(view);
    const auto pieces = steps::find_pieces(p.mask, p.body, p.w, p.h, 1);
    for (const auto& c : cases)
        EXPECT_EQ(label_text(steps::label(pieces, p.mask, p.body, p.w, p.h, 6.0, c.reach), p.w), c.labels) << c.name;
}

// A body blob that the pieces cannot reach through body pixels stays body
// however close it lies; a dropped piece is excluded.
TEST(HandleDetectSteps, UnreachedBodyAndDroppedPieces) {
    // Column 5 of row 0 is three columns from the piece, within the reach of 4, but background
    // lies between them, so it stays body. The blob in columns 7 to 10 touches the piece and is
    // contested throughout; its farthest pixel, column 7 of row 2, is three steps away. The single
    // 'H' in the last row is below the least size of 2.
    const Picture p = picture({
        "BBBBBB..HHHH",
        "BBBBBB.BBBBH",
        "BBBBBB.BBBB.",
        "BBBBBB....H.",
    });
    const auto pieces = steps::find_pieces(p.mask, p.body, p.w, p.h, 2);
    EXPECT_EQ(pieces.area, 5u);
    const std::vector<std::string> expected = {
        "111111332222",
        "111111300002",
        "111111300003",
        "111111333333",
    };
    EXPECT_EQ(label_text(steps::label(pieces, p.mask, p.body, p.w, p.h, 3.0, 4), p.w), expected);
}

TEST(HandleDetectSteps, EdgeCostFromCentralDifferences) {
    // The cost is 4 times the length of the vector of right-minus-left and below-minus-above
    // differences over the three colour channels, truncated. The differences are not halved: a
    // step of 10 costs 40. The largest cost has six differences of 255, and 4 x sqrt(6 x 255 x
    // 255) is about 2498.5, so 2498. In the case with channels adding, the centre's own value of 9
    // has no effect, because only its neighbours are read.
    const struct {
        const char* name;
        std::vector<Rgba> pixels;  // a 3 x 3 photograph, row by row
        std::size_t index;
        std::uint32_t cost;
    } cases[] = {
        {"uniform", std::vector<Rgba>(9, Rgba{90, 40, 200, 255}), 4, 0},
        {"a red step across",
         {Rgba{0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255},
          {0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255}},
         4,
         40},
        {"the left border takes the pixel itself",
         {Rgba{0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255},
          {0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255}},
         3,
         0},
        {"the right border takes the pixel itself",
         {Rgba{0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255},
          {0, 0, 0, 255}, {0, 0, 0, 255}, {10, 0, 0, 255}},
         5,
         40},
        {"channels add: 4 x |(3, 4, 0)|",
         {Rgba{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {9, 9, 9, 255}, {3, 4, 0, 255},
          {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
         4,
         20},
        {"across and down add, truncated: 4 x sqrt(2)",
         {Rgba{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {1, 0, 0, 255},
          {0, 0, 0, 255}, {1, 0, 0, 255}, {0, 0, 0, 255}},
         4,
         5},
        {"alpha is not read",
         {Rgba{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 255},
          {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         4,
         0},
        {"the largest cost",
         {Rgba{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255},
          {255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}},
         4,
         2498},
    };
    for (const auto& c : cases) {
        auto photo = filled(3, 3, {0, 0, 0, 255});
        // Index i is column i % 3 and row i / 3, the same row-by-row order in which edge_cost
        // takes its pixel index, so index 4 is the centre and 3 and 5 lie on the left and right
        // borders.
        for (std::size_t i = 0; i < 9; ++i) put(photo, i % 3, i / 3, c.pixels[i]);
        EXPECT_EQ(steps::edge_cost(photo, c.index), c.cost) << c.name;
    }
}

TEST(HandleDetectSteps, PenaltyIsTheEightiethPercentileAndAtLeast40) {
    // Eleven costs put the percentile at index 4 x 11 / 5 = 8 of the sorted list, which is 18, so
    // the lower bound of 40 decides.
    std::vector<std::uint32_t> low;
    for (std::uint32_t v = 10; v <= 20; ++v) low.push_back(v);
    // The lists are deliberately unsorted, since the percentile is taken by rank. Ten costs give
    // index 8, and in sorted order 95 stands there with only 200 above it. An empty list has no
    // rank to read and falls back to 40.
    const struct {
        const char* name;
        std::vector<std::uint32_t> costs;
        std::uint32_t penalty;
    } cases[] = {
        {"no contested pixel", {}, 40},
        {"costs of 10 to 20", low, 40},
        {"80th percentile of 95", {95, 3, 1, 200, 7, 2, 5, 4, 6, 8}, 95},
        {"a single cost", {70}, 70},
        {"index 4k/5 of five is the largest", {90, 50, 80, 60, 70}, 90},
        {"all zero", {0, 0, 0}, 40},
    };
    for (const auto& c : cases) EXPECT_EQ(steps::penalty(c.costs), c.penalty) << c.name;
}

TEST(HandleDetectSteps, FloodSharesContestedPixels) {
    // An entry's priority is the pixel's cost, plus the penalty if it comes from the handle, and
    // the lowest goes first. In "10002" the body must pay 500 for pixel 1, so the handle takes
    // pixels 3 and 2 at 40 each; pixel 1 then goes to the body at 500 against 540. In "100002" a
    // path sum would have given pixel 4 to the handle, 70 against 120, but each body entry costs
    // just 30.
    const struct {
        const char* name;
        std::string labels;
        std::vector<std::uint32_t> costs;
        std::uint32_t penalty;
        std::string result;
    } cases[] = {
        {"cost 30 against penalty 40: the body", "102", {0, 30, 0}, 40, "112"},
        {"the body also when the handle seed comes first", "201", {0, 30, 0}, 40, "211"},
        {"equal priorities: the body pushed first", "102", {0, 30, 0}, 0, "112"},
        {"equal priorities: the handle pushed first", "201", {0, 30, 0}, 0, "221"},
        {"the handle takes what lies behind a strong edge", "10002", {0, 500, 0, 0, 0}, 40, "11222"},
        {"priority is a pixel's own cost, not a path sum", "100002", {0, 30, 30, 30, 30, 0}, 40, "111112"},
        {"uniform costs: the body takes everything", "1000002", {0, 0, 0, 0, 0, 0, 0}, 40, "1111112"},
        {"no seed: contested stays contested", "30003", {0, 0, 0, 0, 0}, 40, "30003"},
        {"excluded pixels block the flood", "12300", {0, 0, 0, 0, 0}, 40, "12300"},
        {"excluded pixels stop the handle too", "13002", {0, 0, 0, 0, 0}, 40, "13222"},
    };
    for (const auto& c : cases) {
        auto labels = labels_from({c.labels});
        // The labels form an image one row high, so the flood can spread only left and right. It
        // rewrites the labels in place, which is why each case builds a fresh copy from its
        // string.
        steps::flood(std::span<std::uint8_t>(labels), labels.size(), 1, c.penalty,
                     [&](std::size_t i) { return c.costs[i]; });
        EXPECT_EQ(label_text(labels, labels.size())[0], c.result) << c.name;
    }
}

// Seeds push in pixel order and each pixel's neighbours in the order left,
// right, up, down: of two equal entries for the centre pixel, the one of
// the earlier seed pixel wins.
TEST(HandleDetectSteps, FloodSeedsInPixelOrder) {
    const struct {
        const char* name;
        std::vector<std::string> labels;
        std::vector<std::string> result;
    } cases[] = {
        {"the seed above comes first", {"313", "202", "313"}, {"313", "212", "313"}},
        {"the seed on the left comes first", {"333", "201", "333"}, {"333", "221", "333"}},
        {"the seed on the left before the one below", {"333", "103", "323"}, {"333", "113", "323"}},
    };
    for (const auto& c : cases) {
        auto labels = labels_from(c.labels);
        // A constant cost and no penalty make all entries tie, so the result depends on push order
        // alone. A queue that did not break ties by insertion order would fail here.
        steps::flood(std::span<std::uint8_t>(labels), 3, 3, 0, [](std::size_t) { return 7u; });
        EXPECT_EQ(label_text(labels, 3), c.result) << c.name;
    }
}

// ---------------------------------------------------------------- views

// A vessel seen from the side: a body of `radius` about the axis from row
// `top` to row `bottom`, and on the right a handle loop whose ring overlaps
// the body's edge. The photograph shows the body, the handle and the
// background in three colours (or one colour when `uniform`); `body` is the
// expected body `body_radius` wide, which may be wider than the true body.
struct View {
    ostrel::Texture photo;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> handle;  // the true handle: silhouette outside the true body
    std::size_t w = 0;
    std::size_t h = 0;
    double axis = 0.0;
};

// The ring's centre lies 0.08 h beyond the true body's edge and its outer radius is 0.16 h, so the
// loop always overlaps the body by about 0.08 h and is attached to it. For 400 x 300 and radius
// 80, the axis is at 160, the body ends at 240 and the ring spans 216 to 312. With body_radius 92
// the expected body ends at 252 and hides the ring's pixels between 240 and 252.
View vessel_view(std::size_t w, std::size_t h, double radius, double body_radius, bool uniform) {
    View v;
    v.w = w;
    v.h = h;
    v.axis = static_cast<double>(w) * 0.4;
    const double top = static_cast<double>(h) * 0.1;
    const double bottom = static_cast<double>(h) * 0.9;
    const double ring_x = v.axis + radius + static_cast<double>(h) * 0.08;
    const double ring_y = static_cast<double>(h) * 0.45;
    const double outer = static_cast<double>(h) * 0.16;
    const double inner = static_cast<double>(h) * 0.11;
    v.photo = filled(w, h, {127, 127, 127, 255});
    v.mask.assign(w * h, 0);
    v.body.assign(w * h, 0);
    v.handle.assign(w * h, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Distances are measured from pixel centres, half a pixel in from the index, so a body
            // about a whole-number axis covers equally many columns on both sides.
            const double cx = static_cast<double>(x) + 0.5;
            const double cy = static_cast<double>(y) + 0.5;
            const bool rows = cy >= top && cy <= bottom;
            const bool in_body = rows && std::abs(cx - v.axis) <= radius;
            const double d = std::hypot(cx - ring_x, cy - ring_y);
            const bool in_ring = d <= outer && d >= inner;
            const std::size_t i = y * w + x;
            // The silhouette uses the true body while the expected body uses body_radius. Where
            // the latter is wider, its extra pixels are either handle or background outside the
            // silhouette.
            v.mask[i] = in_body || in_ring ? 1 : 0;
            v.body[i] = rows && std::abs(cx - v.axis) <= body_radius ? 1 : 0;
            v.handle[i] = in_ring && !in_body ? 1 : 0;
            if (uniform) continue;
            if (in_body) put(v.photo, x, y, {180, 120, 70, 255});
            else if (in_ring) put(v.photo, x, y, {60, 90, 160, 255});
        }
    return v;
}

// The candidate pixels for pieces, without the size filter. Tests may treat them as the kept
// pieces only where each piece is large enough to be kept.
std::vector<std::uint8_t> outside_body(const View& v) {
    std::vector<std::uint8_t> out(v.w * v.h);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = v.mask[i] == 1 && v.body[i] == 0 ? 1 : 0;
    return out;
}

// Shared flags divided by flags set in either. Two empty sets count as identical and give 1, which
// also avoids dividing by zero. Both vectors must be of the same length, since only the first
// one's is read.
double flag_iou(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t both = 0, either = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        both += a[i] && b[i];
        either += a[i] || b[i];
    }
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

std::size_t count_set(const std::vector<std::uint8_t>& flags) {
    std::size_t n = 0;
    for (const auto f : flags) n += f != 0;
    return n;
}

TEST(HandleDetect, EmptyViewGivesEmptyResult) {
    const auto photo = filled(0, 0, {0, 0, 0, 255});
    EXPECT_TRUE(handles::detect(photo, {}, {}, 0, 0, 0.0).empty());
    // One zero side is enough for an empty view, even when the other is not zero.
    const auto row = ostrel::Texture::create(0, 5, {});
    EXPECT_TRUE(handles::detect(row, {}, {}, 0, 5, 0.0).empty());
}

// A body of exactly B pixels and, apart from it, a piece of s − 1 or s
// pixels in the silhouette: only the piece of s pixels is a handle.
TEST(HandleDetect, LeastPieceSizeFollowsTheBody) {
    // A body of 5000 pixels still gets the lower bound of 20, while 150000 pixels require 150.
    // Each is tried one pixel below the limit and exactly on it.
    const struct {
        std::size_t body_w;
        std::size_t body_h;
        std::size_t piece;
        bool kept;
    } cases[] = {
        {50, 100, 19, false}, {50, 100, 20, true}, {300, 500, 149, false}, {300, 500, 150, true},
    };
    for (const auto& c : cases) {
        const std::size_t w = c.body_w + 20, h = c.body_h + 4;
        std::vector<std::uint8_t> mask(w * h, 0), body(w * h, 0), piece(w * h, 0);
        for (std::size_t y = 2; y < 2 + c.body_h; ++y)
            for (std::size_t x = 2; x < 2 + c.body_w; ++x) mask[y * w + x] = body[y * w + x] = 1;
        for (std::size_t k = 0; k < c.piece; ++k) {
            // The piece fills rows of ten pixels, the last one perhaps partly, so it stays
            // connected. It starts four columns to the right of the body, so no body pixel touches
            // it and the result must be exactly the piece or nothing.
            const std::size_t i = (2 + k / 10) * w + c.body_w + 6 + k % 10;
            mask[i] = piece[i] = 1;
        }
        const auto photo = filled(w, h, {127, 127, 127, 255});
        const auto result = handles::detect(photo, mask, body, w, h, 2.0 + static_cast<double>(c.body_w) / 2.0);
        ASSERT_EQ(result.size(), w * h);
        if (c.kept) EXPECT_EQ(result, piece) << c.piece;
        else EXPECT_EQ(count_set(result), 0u) << c.piece;
    }
}

// Pieces below the least size are no handles whatever the photograph shows.
TEST(HandleDetect, OnlySmallPiecesGiveZeros) {
    View v = vessel_view(160, 120, 30.0, 30.0, false);
    for (std::size_t i = 0; i < v.mask.size(); ++i)
        if (v.handle[i]) v.mask[i] = 0;
    // Small specks around the body, each of 19 pixels or fewer.
    for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t j = 0; j < 3 + 3 * k; ++j) {
            // Speck k is three pixels wide and k + 1 rows high, so the largest has 18 pixels,
            // below the least size of 20 for this body. Starting rows 15 apart keep the specks
            // from joining into a larger piece, and at least two empty columns separate them from
            // the body.
            const std::size_t x = static_cast<std::size_t>(v.axis) + 32 + j % 3 + (k % 2) * 5;
            const std::size_t y = 15 + 15 * k + j / 3;
            v.mask[y * v.w + x] = 1;
        }
    Lcg rng{5};
    // Noise gives strong colour edges everywhere, which must not matter when no piece is kept. The
    // fixed seed makes the run repeatable.
    for (auto& b : v.photo.data) b = static_cast<std::uint8_t>(rng.next());
    const auto result = handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis);
    EXPECT_EQ(result, std::vector<std::uint8_t>(v.w * v.h, 0));
}

// With no colour edges the body's entries always cost 0 against the
// handle's penalty: the body takes every contested pixel.
TEST(HandleDetect, UniformPhotographLeavesOnlyThePieces) {
    // The expected body is 8 pixels wider than the true one, so some of the handle is contested
    // and there is something for the body to take.
    const View v = vessel_view(200, 150, 40.0, 48.0, true);
    const auto result = handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis);
    EXPECT_EQ(result, outside_body(v));
    EXPECT_GT(count_set(result), 100u);
}

// The expected body is too wide, so part of the handle lies inside it. The
// handle's colour differs from the body's: the handle takes its pixels
// inside the body up to the colour edge, the body keeps its own.
TEST(HandleDetect, HandleTakesItsColourInsideTheBody) {
    const View v = vessel_view(400, 300, 80.0, 92.0, false);
    const auto result = handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis);
    const auto pieces = outside_body(v);
    // Makes sure the wide body really hides part of the handle. Otherwise the pieces alone would
    // already be the full answer and the checks below would prove nothing about the flood.
    ASSERT_LT(count_set(pieces), count_set(v.handle));
    for (std::size_t i = 0; i < result.size(); ++i)
        if (pieces[i]) {
            ASSERT_EQ(result[i], 1) << "a kept piece pixel is always handle";
        }
    EXPECT_GE(flag_iou(result, v.handle), 0.97);
    // At most the column on the edge goes to the body.
    std::size_t missed = 0, wrong = 0;
    // Errors are counted by direction, because the overlap ratio cannot tell them apart. No body
    // or background pixel may turn into handle, while the handle may lose up to h pixels, one per
    // row on average.
    for (std::size_t i = 0; i < result.size(); ++i) {
        missed += v.handle[i] && !result[i];
        wrong += result[i] && !v.handle[i];
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_LE(missed, v.h);
}

// Views handled at once give what they give one by one.
TEST(HandleDetect, ViewsAtOnceAgreeWithOneByOne) {
    std::vector<View> views;
    // Sizes, radii and colouring differ from view to view, with views 2 and 5 uniform, so state
    // leaking from one call into another would be likely to change a result.
    for (std::size_t k = 0; k < 6; ++k)
        views.push_back(vessel_view(180 + 20 * k, 140 + 10 * k, 30.0 + 2.0 * static_cast<double>(k),
                                    36.0 + 2.0 * static_cast<double>(k), k % 3 == 2));
    // at_once gets its full size up front, so each parallel task assigns only its own element and
    // the vector never grows while tasks run.
    std::vector<std::vector<std::uint8_t>> one_by_one, at_once(views.size());
    for (const auto& v : views) one_by_one.push_back(handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis));
    tbb::parallel_for(std::size_t{0}, views.size(), [&](std::size_t k) {
        const View& v = views[k];
        at_once[k] = handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis);
    });
    EXPECT_EQ(at_once, one_by_one);
    // Nor does the number of threads change a result.
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    // The limit on threads holds while one_thread exists, so it has to outlive this loop.
    for (std::size_t k = 0; k < views.size(); ++k) {
        const View& v = views[k];
        EXPECT_EQ(handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis), one_by_one[k]) << k;
    }
}

TEST(HandleDetectDeath, MismatchedSizesStopTheProgram) {
    const View v = vessel_view(40, 30, 8.0, 8.0, true);
    // One element fewer is enough to trigger the size check, whose message must contain the given
    // text.
    const std::vector<std::uint8_t> short_mask(v.mask.begin(), v.mask.end() - 1);
    EXPECT_DEATH(handles::detect(v.photo, short_mask, v.body, v.w, v.h, v.axis), "differ in size");
    // The empty pattern matches any output, so this only requires that the call ends the program.
    // Here the claimed width disagrees with the photograph and both masks.
    EXPECT_DEATH(handles::detect(v.photo, v.mask, v.body, v.w + 1, v.h, v.axis), "");
}

}  // namespace
