// The Prepare stage without a window: the per-frame bookkeeping and its
// rebuild rule, the contour read from the prepared mask, and the canvas's
// axis handling, brush strokes and brush undo.

#include "ostrel/gui/prepare.hpp"

#include <gtest/gtest.h>

#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"
#include "app_harness.hpp"

namespace ostrel::gui::prepare {
namespace {

using testing::AppHarness;

// Taken by value so that the pixel buffer can be moved into the texture instead of copied; moving
// it leaves the width and height as they were.
Texture to_texture(ostrel_test::MaskImage m) { return Texture::create(m.width, m.height, std::move(m.rgba)); }

// Repeats one RGBA pixel w * h times, so the buffer holds four bytes for each pixel; a zero width
// or height gives an empty buffer.
Texture solid(std::size_t w, std::size_t h, std::array<std::uint8_t, 4> c) {
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < w * h; ++i) data.insert(data.end(), c.begin(), c.end());
    return Texture::create(w, h, std::move(data));
}

// Sets a mask, an unrolling and the Prepare stage; the tests then call bookkeeping themselves to
// have the inputs built from them.
void with_inputs(AppHarness& h) {
    h.app->set_raw_mask(to_texture(ostrel_test::vase_mask(120, 160)), std::nullopt);
    h.app->set_texture(ostrel_test::pattern_texture(64, 32), std::nullopt);
    h.app->stage = Stage::Prepare;
}

// The expected points come from the profile read from the same mask, so the test pins how profile
// values turn into mask positions and not the profile itself.
TEST(PrepareContour, FollowsTheRightEdgeBelowTheVesselsTop) {
    // 10 grey rows, then rows whose right edge is at column 30 + k.
    std::vector<std::size_t> rightmost;
    for (std::size_t k = 0; k < 12; ++k) rightmost.push_back(30 + k);
    const Texture mask = to_texture(ostrel_test::symmetric_mask(50, 30, 10, rightmost));
    const auto points = extract_contour(mask);
    auto profile = Profile::from_mask_rgba(mask.data, mask.width, mask.height);
    ASSERT_TRUE(profile.has_value());
    // A point needs both a height and a radius, so the shorter of the two lists sets the count.
    ASSERT_EQ(points.size(), std::min(profile->heights.size(), profile->radii.size()));
    ASSERT_FALSE(points.empty());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Heights count from the vessel's top, so the 10 rows above it are added, and the half
        // moves to the pixel's centre: height 0 gives row 10.5.
        EXPECT_FLOAT_EQ(points[i][0], static_cast<float>(profile->heights[i] + 10.0 + 0.5)) << i;
        // Radii count from the centre column, 25 in a mask 50 wide: a radius of 5 gives column
        // 30.5.
        EXPECT_FLOAT_EQ(points[i][1], static_cast<float>(profile->radii[i] + 25.0 + 0.5)) << i;
    }
}

TEST(PrepareContour, AUniformCentreColumnGivesOffsetZero) {
    // The vessel fills every row: nothing above it differs.
    const Texture mask = to_texture(ostrel_test::symmetric_mask(40, 20, 0, std::vector<std::size_t>(20, 29)));
    const auto points = extract_contour(mask);
    auto profile = Profile::from_mask_rgba(mask.data, mask.width, mask.height);
    // Both outcomes are accepted for a vessel without rows above it, but the contour must agree
    // with the profile: no profile, no points.
    if (!profile) {
        EXPECT_TRUE(points.empty());
        return;
    }
    ASSERT_FALSE(points.empty());
    EXPECT_FLOAT_EQ(points[0][0], static_cast<float>(profile->heights[0] + 0.5));
}

TEST(PrepareContour, AMaskWithoutAProfileGivesNoPoints) {
    // An opaque mask of one colour, a texture without pixels and a single white pixel: each must
    // give an empty contour, the last two at sizes where reading a centre column or a neighbour
    // could leave the buffer.
    for (const Texture& t : {solid(20, 20, {0, 0, 0, 255}), solid(0, 0, {0, 0, 0, 0}), solid(1, 1, {255, 255, 255, 255})})
        EXPECT_TRUE(extract_contour(t).empty()) << t.width;
}

TEST(PrepareContour, TheLineMapsColumnsRightAndRowsDownAndNeedsTwoPoints) {
    EXPECT_TRUE(contour_line({}, Vec2{10, 20}, 2.0f).empty());
    EXPECT_TRUE(contour_line({{5.5f, 7.5f}}, Vec2{10, 20}, 2.0f).empty());
    // Points hold the row first and the column second, while the line is in x and y. With the
    // origin at (10, 20) and scale 2, row 0.5 and column 3.5 give x = 10 + 3.5 * 2 = 17 and y = 20
    // + 0.5 * 2 = 21.
    const auto line = contour_line({{0.5f, 3.5f}, {4.5f, 6.5f}}, Vec2{10, 20}, 2.0f);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], (Vec2{17.0f, 21.0f}));
    EXPECT_EQ(line[1], (Vec2{23.0f, 29.0f}));
}

TEST(PrepareBookkeeping, AMeshWithoutMaskShowsTheModelAndTheBrushStartsAtEight) {
    AppHarness h;
    h.app->source_kind = SourceKind::Mesh;
    bookkeeping(*h.app, false);
    EXPECT_TRUE(h.app->prepare_state.show_model);
    EXPECT_EQ(h.app->prepare_state.brush_size, 8.0f);
    // With a mask the choice is the user's.
    h.app->set_raw_mask(solid(4, 4, {0, 0, 0, 255}), std::nullopt);
    // Both values differ from what the first bookkeeping set, so a second call that forced them
    // again would show.
    h.app->prepare_state.show_model = false;
    h.app->prepare_state.brush_size = 3.0f;
    bookkeeping(*h.app, false);
    EXPECT_FALSE(h.app->prepare_state.show_model);
    EXPECT_EQ(h.app->prepare_state.brush_size, 3.0f);
}

TEST(PrepareBookkeeping, SettingsChangesRebuildOnTheNextFrameAndFetchTheContourOnce) {
    AppHarness h;
    with_inputs(h);
    bookkeeping(*h.app, false);
    ASSERT_TRUE(h.app->inputs.has_value());
    // Later checks compare with this revision: an equal one means no rebuild, a greater one means
    // that the inputs were built again.
    const std::uint64_t first = h.app->input_revision;
    EXPECT_EQ(h.app->prepare_state.contour_revision, first);
    EXPECT_FALSE(h.app->prepare_state.contour.empty());
    // Nothing changed: no rebuild.
    bookkeeping(*h.app, false);
    EXPECT_EQ(h.app->input_revision, first);
    // The panel moves the axis after the bookkeeping ran: the inputs keep
    // the old settings until the next frame.
    h.app->mask_prep.center = 0.52;
    EXPECT_EQ(h.app->input_revision, first);
    // This call finds the settings different from the applied ones, rebuilds, and records both the
    // new settings and the revision its contour belongs to.
    bookkeeping(*h.app, false);
    EXPECT_GT(h.app->input_revision, first);
    EXPECT_EQ(h.app->prepare_state.applied_prep, h.app->mask_prep);
    EXPECT_EQ(h.app->prepare_state.contour_revision, h.app->input_revision);
}

TEST(PrepareBookkeeping, APaintedMaskRebuildsOnlyOnceTheButtonIsUp) {
    AppHarness h;
    with_inputs(h);
    bookkeeping(*h.app, false);
    h.app->prepare_state.tool = Tool::PaintBlack;
    // A stroke runs from begin_stroke through its stroke_to calls to end_stroke; here it stays
    // open across a bookkeeping call.
    begin_stroke(*h.app);
    stroke_to(*h.app, {60.0f, 80.0f});
    // Another change dropped the inputs while the stroke goes on.
    h.app->inputs.reset();
    // The second argument says that the mouse button is down. Missing inputs alone would call for
    // a rebuild, but it waits, so a half-painted mask is not processed on every frame.
    bookkeeping(*h.app, true);
    EXPECT_FALSE(h.app->inputs.has_value());
    end_stroke(*h.app);
    bookkeeping(*h.app, false);
    EXPECT_TRUE(h.app->inputs.has_value());
}

TEST(PrepareBookkeeping, ResetRestoresTheDefaultPreparation) {
    const MaskPrep d = MaskPrep::defaults();
    // The middle of the range from 0.3 to 0.7 to which dragging clamps the centre.
    EXPECT_EQ(d.center, 0.5);
    EXPECT_EQ(d.rotation_deg, 0.0);
    EXPECT_FALSE(d.use_left_half);
    EXPECT_TRUE(d.fill_holes);
}

TEST(PrepareAxis, SevenPointsGrabTheAxisNinePan) {
    const Rect image{{100.0f, 50.0f}, {300.0f, 250.0f}};
    // The image spans x from 100 to 300, so the centre 0.5 lies at 100 + 0.5 * 200 = 200.
    const float ax = axis_x(image, 0.5);
    EXPECT_FLOAT_EQ(ax, 200.0f);
    struct Case {
        float offset;
        bool grabs;
        bool hover;
    };
    // The offsets bracket both distances: the hover one lies between 5.9 and 7, the grab one
    // between 7 and 9. The -7 shows that the side of the axis does not matter.
    for (const Case c : {Case{0, true, true}, Case{5.9f, true, true}, Case{7, true, false}, Case{-7, true, false},
                         Case{9, false, false}}) {
        EXPECT_EQ(grabs_axis(ax + c.offset, ax, kAxisGrab), c.grabs) << c.offset;
        EXPECT_EQ(grabs_axis(ax + c.offset, ax, kAxisHover), c.hover) << c.offset;
    }
}

TEST(PrepareAxis, DraggingBeyondTheImageClampsTheCentre) {
    const Rect image{{100.0f, 50.0f}, {300.0f, 250.0f}};
    // Unclamped, this would be (-500 - 100) / 200 = -3, and the next one 24.5.
    EXPECT_DOUBLE_EQ(dragged_center(-500.0f, image), 0.3);
    EXPECT_DOUBLE_EQ(dragged_center(5000.0f, image), 0.7);
    // Inside the range the value passes unchanged: (190 - 100) / 200 = 0.45.
    EXPECT_DOUBLE_EQ(dragged_center(190.0f, image), 0.45);
    // An image squeezed to no width does not make a centre that is not a number.
    EXPECT_DOUBLE_EQ(dragged_center(100.0f, Rect{{100.0f, 0.0f}, {100.0f, 10.0f}}), 0.3);
}

TEST(PrepareAxis, TheDarkenedHalfIsTheOneTheModelIgnores) {
    const Rect image{{100.0f, 50.0f}, {300.0f, 250.0f}};
    EXPECT_EQ(ignored_half(image, 180.0f, false), (Rect{{100.0f, 50.0f}, {180.0f, 250.0f}}));
    EXPECT_EQ(ignored_half(image, 180.0f, true), (Rect{{180.0f, 50.0f}, {300.0f, 250.0f}}));
    // An axis off the image darkens nothing beyond it.
    EXPECT_EQ(ignored_half(image, 400.0f, false), image);
    // An axis left of the image is held to its left edge, so the half to its right is the whole
    // image and no more.
    EXPECT_EQ(ignored_half(image, 20.0f, true), image);
}

TEST(PrepareBrush, ImagePositionsScaleFromTheScreenRectangle) {
    const Rect image{{100.0f, 50.0f}, {300.0f, 150.0f}};
    // The rectangle is 200 by 100 on screen and the image 400 by 200 pixels, so offsets double:
    // (200 - 100) * 2 = 200 and (100 - 50) * 2 = 100.
    EXPECT_EQ(to_image(Vec2{200.0f, 100.0f}, image, 400.0f, 200.0f), (Point{200.0f, 100.0f}));
    EXPECT_EQ(to_image(Vec2{100.0f, 50.0f}, image, 400.0f, 200.0f), (Point{0.0f, 0.0f}));
}

TEST(PrepareBrush, ToolsPaintWhiteBlackOrTransparent) {
    struct Case {
        Tool tool;
        std::array<std::uint8_t, 4> pixel;
    };
    for (const Case c : {Case{Tool::PaintWhite, {255, 255, 255, 255}}, Case{Tool::PaintBlack, {0, 0, 0, 255}},
                         Case{Tool::Erase, {0, 0, 0, 0}}}) {
        AppHarness h;
        // Grey 90 differs from the result of all three tools, so a tool that painted nothing would
        // fail.
        h.app->set_raw_mask(solid(20, 20, {90, 90, 90, 255}), std::nullopt);
        h.app->prepare_state.tool = c.tool;
        h.app->prepare_state.brush_size = 3.0f;
        const std::uint64_t edits = h.app->input_edits;
        begin_stroke(*h.app);
        stroke_to(*h.app, {10.0f, 10.0f});
        // Checked before the stroke ends: the painted mask must be marked for upload while the
        // button is still down.
        EXPECT_TRUE(h.app->upload_mask);
        end_stroke(*h.app);
        const std::uint8_t* p = h.app->raw_mask->pixel(10, 10);
        EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.pixel) << static_cast<int>(c.tool);
        const std::uint8_t* far = h.app->raw_mask->pixel(0, 0);
        EXPECT_EQ(far[0], 90);
        // One edit for the whole stroke, and the inputs go.
        EXPECT_EQ(h.app->input_edits, edits + 1);
        EXPECT_FALSE(h.app->inputs.has_value());
        EXPECT_FALSE(h.app->prepare_state.stroke_active);
    }
}

TEST(PrepareBrush, StrokesJoinTheirStepsAndAStrokeWithoutMaskPaintsNothing) {
    AppHarness h;
    h.app->set_raw_mask(solid(40, 10, {0, 0, 0, 255}), std::nullopt);
    h.app->prepare_state.tool = Tool::PaintWhite;
    h.app->prepare_state.brush_size = 1.0f;
    begin_stroke(*h.app);
    stroke_to(*h.app, {5.0f, 5.0f});
    stroke_to(*h.app, {35.0f, 5.0f});
    end_stroke(*h.app);
    // The two positions are 30 columns apart, far more than the brush covers, so the columns
    // between are white only if the steps are joined. Row 4 spans y from 4 to 5 and so touches the
    // line at y = 5.
    for (std::size_t x = 5; x < 35; ++x) EXPECT_EQ(h.app->raw_mask->pixel(x, 4)[0], 255) << x;

    // Without a mask the same calls must neither fail, nor record an undo step, nor create a mask.
    AppHarness empty;
    begin_stroke(*empty.app);
    stroke_to(*empty.app, {1.0f, 1.0f});
    end_stroke(*empty.app);
    EXPECT_TRUE(empty.app->prepare_state.brush_undo.empty());
    EXPECT_FALSE(empty.app->raw_mask.has_value());
}

TEST(PrepareBrush, ThirtyUndosAfterThirtyOneStrokesRestoreTheImageBeforeTheSecond) {
    AppHarness h;
    h.app->set_raw_mask(solid(40, 40, {0, 0, 0, 255}), std::nullopt);
    h.app->prepare_state.tool = Tool::PaintWhite;
    h.app->prepare_state.brush_size = 0.6f;
    std::optional<Texture> before_second;
    for (int k = 0; k < 31; ++k) {
        // A copy taken after the first stroke, so later strokes and undos cannot change it.
        if (k == 1) before_second = *h.app->raw_mask;
        begin_stroke(*h.app);
        // Each stroke dabs the centre of the next pixel on the diagonal, so every one changes the
        // image and has its own state to undo.
        stroke_to(*h.app, {static_cast<float>(k) + 0.5f, static_cast<float>(k) + 0.5f});
        end_stroke(*h.app);
    }
    // 31 strokes exceed the limit, so the oldest step was dropped: 30 undos empty the list and end
    // at the image that already holds the first stroke.
    EXPECT_EQ(h.app->prepare_state.brush_undo.size(), kMaxBrushUndo);
    for (int k = 0; k < 30; ++k) h.app->prepare_undo();
    EXPECT_TRUE(h.app->prepare_state.brush_undo.empty());
    ASSERT_TRUE(before_second.has_value());
    EXPECT_TRUE(h.app->raw_mask->data == before_second->data);
    // One more does nothing.
    h.app->prepare_undo();
    EXPECT_TRUE(h.app->raw_mask->data == before_second->data);
}

}  // namespace
}  // namespace ostrel::gui::prepare
