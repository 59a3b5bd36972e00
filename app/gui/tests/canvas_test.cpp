// The image canvas's arithmetic: fitting, wheel zoom around the pointer,
// drag panning, insets, and the checkerboard's cells.

#include "ostrel/gui/canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

using canvas::Input;

// Feeds hand-made input to canvas::update and checks the state and image rectangle that come out,
// then checks how a checkerboard is cut into cells. The CanvasState lives across calls: while fit
// is set the zoom is worked out afresh from the area, and a wheel step or pan drag clears it. A
// double click sets it again. No toolkit is involved, so all expected numbers follow from the
// sizes given. Rectangles here are written as position and size, though Rect itself holds two
// corners.
Rect rect_of(float x, float y, float w, float h) { return Rect{{x, y}, {x + w, y + h}}; }

// A wheel step of `notches` over `at`.
Input wheel(float notches, Vec2 at) {
    Input in;
    // A wheel step counts only with hover, a pointer and a scroll all present, so the helper sets
    // all three and tests take one away.
    in.hovered = true;
    in.pointer = at;
    in.scroll = notches * canvas::kPointsPerNotch;
    return in;
}

TEST(Canvas, FitsTheImageCentredInTheUsableArea) {
    const struct {
        const char* name;
        Rect area;
        float w, h;
        // Space kept free at the top and at the bottom, in that order. With 34 and 74 in a height
        // of 732, 624 remain and the centre lies at 34 + 312.
        std::array<float, 2> insets;
        // The smaller of the two side ratios after taking 24 points off each side of the sum. For
        // 4000 x 2000 in 1224 x 624 both are equal: 1200 / 4000 = 600 / 2000 = 0.3.
        float zoom;
        Vec2 centre;
    } cases[] = {
        {"4000 x 2000 in 1224 x 624", rect_of(0, 44, 1224, 624), 4000, 2000, {0, 0}, 0.3f, {612, 356}},
        {"10 x 10 in 900 x 900, above the wheel's limit", rect_of(0, 0, 900, 900), 10, 10, {0, 0}, 87.6f, {450, 450}},
        {"insets 34 and 74", rect_of(100, 0, 1024, 732), 1000, 600, {34, 74}, 1.0f, {612, 34 + 312}},
        {"no room left: at least 0.01", rect_of(0, 0, 10, 10), 100, 100, {0, 0}, 0.01f, {5, 5}},
        {"insets larger than the area: one point high", rect_of(0, 0, 200, 100), 10, 10, {80, 80}, 0.01f, {100, 80.5f}},
        {"an empty image counts as 1 x 1", rect_of(0, 0, 124, 224), 0, 0, {0, 0}, 100.0f, {62, 112}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasState s;
        s.pan = {30, -40};  // a fit forgets the pan
        const Rect image = canvas::update(s, c.area, c.w, c.h, c.insets, Input{});
        EXPECT_TRUE(s.fit) << "the request stays until the user zooms or pans";
        EXPECT_NEAR(s.zoom, c.zoom, 1e-4f);
        EXPECT_EQ(s.pan, (std::array<float, 2>{0, 0}));
        EXPECT_NEAR(image.center().x, c.centre.x, 1e-3f);
        EXPECT_NEAR(image.center().y, c.centre.y, 1e-3f);
        // An image without size is treated as one pixel wide, so the expected width needs the same
        // lower bound.
        EXPECT_NEAR(image.width(), std::max(c.w, 1.0f) * s.zoom, 1e-2f);
        EXPECT_NEAR(image.height(), std::max(c.h, 1.0f) * s.zoom, 1e-2f);
    }
}

TEST(Canvas, WheelZoomsAroundThePointerWithinItsLimits) {
    CanvasState s;
    const Rect area = rect_of(0, 0, 900, 900);
    canvas::update(s, area, 10, 10, {0, 0}, Input{});
    ASSERT_NEAR(s.zoom, 87.6f, 1e-4f);

    // The first step from a fit above the limit clamps, whichever way it goes.
    const Vec2 at{500, 420};
    // A fit may exceed the wheel's limit, here 87.6, but a wheel step may not. Zooming out
    // therefore also ends at or below kMaxZoom.
    canvas::update(s, area, 10, 10, {0, 0}, wheel(-1, at));
    EXPECT_FALSE(s.fit);
    EXPECT_LE(s.zoom, canvas::kMaxZoom);

    CanvasState z;
    z.fit = false;
    z.zoom = 2.0f;
    z.pan = {10, 20};
    // The image point under the pointer stays under it.
    const auto image_point = [&](const CanvasState& st, Vec2 p) {
        const Vec2 c{450 + st.pan[0], 450 + st.pan[1]};
        return Vec2{(p.x - c.x) / st.zoom, (p.y - c.y) / st.zoom};
    };
    const Vec2 before = image_point(z, at);
    canvas::update(z, area, 100, 100, {0, 0}, wheel(1, at));
    // One notch is 50 points, so the factor is exp(0.125), about 1.133, and the zoom goes from 2
    // to about 2.266.
    EXPECT_NEAR(z.zoom, 2.0f * std::exp(0.0025f * 50.0f), 1e-5f);
    const Vec2 after = image_point(z, at);
    EXPECT_NEAR(after.x, before.x, 1e-3f);
    EXPECT_NEAR(after.y, before.y, 1e-3f);

    // Far more steps than needed to reach the limit. The zoom is clamped to the limit itself,
    // which is why exact equality holds here and at the lower end.
    for (int i = 0; i < 200; ++i) canvas::update(z, area, 100, 100, {0, 0}, wheel(5, at));
    EXPECT_EQ(z.zoom, canvas::kMaxZoom);
    for (int i = 0; i < 400; ++i) canvas::update(z, area, 100, 100, {0, 0}, wheel(-5, at));
    EXPECT_EQ(z.zoom, canvas::kMinZoom);
}

TEST(Canvas, WheelNeedsHoverAPointerAndAScroll) {
    const Rect area = rect_of(0, 0, 400, 300);
    Input no_hover = wheel(1, {10, 10});
    no_hover.hovered = false;
    Input no_pointer = wheel(1, {10, 10});
    no_pointer.pointer.reset();
    Input no_scroll = wheel(0, {10, 10});
    // Each input lacks exactly one of the three conditions. A fresh state keeps fit set only if
    // the step was ignored.
    for (const Input& in : {no_hover, no_pointer, no_scroll}) {
        CanvasState s;
        canvas::update(s, area, 100, 100, {0, 0}, in);
        EXPECT_TRUE(s.fit);
    }
}

TEST(Canvas, AfterAZoomTheCanvasNoLongerRefitsUntilADoubleClick) {
    CanvasState s;
    canvas::update(s, rect_of(0, 0, 400, 300), 100, 100, {0, 0}, wheel(1, {200, 150}));
    const float zoom = s.zoom;
    // The larger area would give a different fit, so an equal zoom shows that none was made.
    canvas::update(s, rect_of(0, 0, 1400, 1300), 100, 100, {0, 0}, Input{});  // window resized
    EXPECT_EQ(s.zoom, zoom);
    Input dbl;
    dbl.double_clicked = true;
    canvas::update(s, rect_of(0, 0, 1400, 1300), 100, 100, {0, 0}, dbl);
    EXPECT_TRUE(s.fit);
    // The height is the tighter side: 1276 / 100 = 12.76 against 1376 / 100 for the width.
    EXPECT_NEAR(s.zoom, (1300.0f - 24.0f) / 100.0f, 1e-4f);
}

TEST(Canvas, ADoubleClickFitsFirstAndAWheelInTheSameFrameWins) {
    CanvasState s;
    s.fit = false;
    s.zoom = 5.0f;
    Input in = wheel(1, {200, 150});
    in.double_clicked = true;
    canvas::update(s, rect_of(0, 0, 400, 300), 100, 100, {0, 0}, in);
    EXPECT_FALSE(s.fit);
    // The fit replaces the old zoom of 5 by 276 / 100 = 2.76, then the wheel multiplies that by
    // about 1.133. In the opposite order the wheel step would be lost.
    EXPECT_NEAR(s.zoom, (300.0f - 24.0f) / 100.0f * std::exp(0.125f), 1e-4f);
}

TEST(Canvas, APanDragMovesTheImageAndCancelsTheFit) {
    CanvasState s;
    Input drag;
    drag.pan_drag = true;
    drag.drag_delta = {15, -5};
    // This first call settles the fit, so the two rectangles differ by the drag alone. The zoom
    // stays the same, and the corner moves by exactly the pan.
    const Rect before = canvas::update(s, rect_of(0, 0, 400, 300), 100, 100, {0, 0}, Input{});
    const Rect after = canvas::update(s, rect_of(0, 0, 400, 300), 100, 100, {0, 0}, drag);
    EXPECT_FALSE(s.fit);
    EXPECT_EQ(s.pan, (std::array<float, 2>{15, -5}));
    EXPECT_NEAR(after.min.x - before.min.x, 15, 1e-4f);
    EXPECT_NEAR(after.min.y - before.min.y, -5, 1e-4f);
}

TEST(Checkerboard, CellsAlignedToTheRectangleAndClipped) {
    // 30 x 20 points: 3 columns by 2 rows, even cells (0,0), (0,2), (1,1).
    const auto board = canvas::checkerboard_cells(rect_of(10, 10, 30, 20), rect_of(0, 0, 100, 100));
    ASSERT_TRUE(board.draw);
    EXPECT_EQ(board.area, rect_of(10, 10, 30, 20));
    EXPECT_EQ(board.cells, (std::vector<Rect>{rect_of(10, 10, 12, 12), rect_of(34, 10, 6, 12),
                                              rect_of(22, 22, 12, 8)}));

    // Clipped on the top-left: the cells keep the rectangle's alignment.
    const auto clipped = canvas::checkerboard_cells(rect_of(0, 0, 48, 48), rect_of(18, 18, 100, 100));
    ASSERT_TRUE(clipped.draw);
    EXPECT_EQ(clipped.area, rect_of(18, 18, 30, 30));
    EXPECT_EQ(clipped.cells.front(), rect_of(18, 18, 6, 6));  // cell (1, 1)
    for (const Rect& c : clipped.cells) {
        EXPECT_GE(c.min.x, 18.0f);
        EXPECT_GE(c.min.y, 18.0f);
    }
}

TEST(Checkerboard, NothingWhenClippedAwayAndOnlyTheBaseBeyondTheCellLimit) {
    const struct {
        const char* name;
        Rect rect, clip;
        bool draw;
        // Only even cells are listed, since the base fill shows through for the others. 2400 / 12
        // gives 200 x 200 = 40000 cells and so 20000 entries; one more point adds a column and
        // passes the limit.
        int cells;  // -1: some
    } cases[] = {
        {"clipped away", rect_of(0, 0, 100, 100), rect_of(200, 200, 50, 50), false, 0},
        {"touching edge only", rect_of(0, 0, 100, 100), rect_of(100, 0, 50, 50), false, 0},
        {"zero width", rect_of(0, 0, 0, 100), rect_of(0, 0, 500, 500), false, 0},
        {"NaN rectangle", rect_of(std::nanf(""), 0, 10, 10), rect_of(0, 0, 500, 500), false, 0},
        {"exactly 40 000 cells", rect_of(0, 0, 2400, 2400), rect_of(0, 0, 3000, 3000), true, 20000},
        {"just over 40 000 cells", rect_of(0, 0, 2401, 2400), rect_of(0, 0, 3000, 3000), true, 0},
        {"huge image, small clip", rect_of(-1e6f, -1e6f, 4e6f, 4e6f), rect_of(0, 0, 120, 120), true, -1},
        {"far beyond any cell index", rect_of(-1e30f, -1e30f, 2e30f, 2e30f), rect_of(0, 0, 120, 120), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto board = canvas::checkerboard_cells(c.rect, c.clip);
        EXPECT_EQ(board.draw, c.draw);
        // The huge image is accepted because the limit counts the cells inside the clip, not those
        // of the whole image. Their exact number is left open.
        if (c.cells < 0) EXPECT_FALSE(board.cells.empty());
        else EXPECT_EQ(board.cells.size(), static_cast<std::size_t>(c.cells));
    }
}

}  // namespace
}  // namespace ostrel::gui
