// The multi-view canvas without a window: what each step shows, the marks
// of the straightened view, the mask brush's strokes with their undo
// entries (its discs are in brush_test.cpp), and the axis editor's ends,
// grab and drag.

#include "ostrel/gui/multiview_canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "ostrel_test/proxy_previews.hpp"

namespace ostrel::gui {
namespace {
// Apart from the neighbouring tests built in the same batch.
namespace canvas_logic {

using multiview::CanvasShow;
using testing::undo_entry;

// An opaque w × h mask of one grey.
Texture grey_mask(std::size_t w, std::size_t h, std::uint8_t grey) {
    // The three colour channels are equal and alpha is 255, so reading one channel is enough to
    // tell what a stroke painted.
    return proxy3d::testing::solid_texture(w, h, {grey, grey, grey, 255});
}

// Reads the red channel alone. The test of the Remove tool compares all four channels, because red
// would not show a change of alpha.
std::uint8_t red_at(const Texture& t, std::size_t x, std::size_t y) { return t.pixel(x, y)[0]; }

// No texture stands behind the id. The dispatch tests need an image that counts as uploaded, and
// state_of gives its four pictures different ids, 1 to 4.
GpuImage slot(std::uint64_t id, std::uint32_t w, std::uint32_t h) { return GpuImage{id, w, h}; }

// What the canvas is given to show; everything else stays at its default.
struct Shown {
    // The cases set these members by designated initialisers, which C++ accepts only in
    // declaration order, so moving a member here can stop the table below from compiling.
    Step step = Step::Photos;
    ProxyView proxy_view = ProxyView::Straightened;
    bool photo = true;  // one photograph in the list, selected
    // An index into a list of one photograph or none, so 1 and 2 lie beyond its end.
    std::size_t selected = 0;
    bool photo_image = false;
    bool upright_image = false;
    bool unroll_image = false;
    // Independent of the image flags, so a case can have the preview without its picture or the
    // picture without its preview.
    bool preview = false;
    bool result = false;  // the current result, with its image uploaded
    // Sets the image but leaves the result empty, which is the state after a result has been
    // discarded.
    bool result_image = false;
    bool stitch_job = false;
    const char* error = nullptr;  // of the photograph
    // Gives the photograph its working image. An error without it stands for a file that failed to
    // load, an error with it for a later stage that failed.
    bool loaded = false;
    bool detection_failed = false;
    bool previewing = false;  // a previews job takes the photograph
};

// Turns the flags into a real state. With photo false the list stays empty and the flags of the
// photograph have no effect, while the result and the stitch job are set either way.
StitchState state_of(const Shown& c) {
    StitchState s;
    s.step = c.step;
    s.proxy_view = c.proxy_view;
    s.selected = c.selected;
    if (c.photo) {
        Photo p;
        p.path = "a.jpg";
        if (c.photo_image) p.photo_image = slot(1, 10, 10);
        if (c.upright_image) p.upright_image = slot(2, 10, 10);
        if (c.unroll_image) p.unroll_image = slot(3, 10, 10);
        // A default preview is enough, since these cases turn on whether there is one and not on
        // its contents.
        if (c.preview) p.preview = stitch::ViewPreview{};
        if (c.error) p.error = c.error;
        if (c.loaded) p.working_image = std::make_shared<const Texture>(grey_mask(10, 10, 9));
        p.detection_failed = c.detection_failed;
        // The job names photographs by path, so this must be the same path that the photograph was
        // given above.
        if (c.previewing) s.previews_job = PreviewsJob{{"a.jpg"}, {}};
        s.photos.push_back(std::move(p));
    }
    if (c.result) s.result.emplace();
    // A current result brings its image along. The image alone leaves s.result empty, so the two
    // cases differ in nothing but the result.
    if (c.result || c.result_image) s.result_image = slot(4, 10, 10);
    if (c.stitch_job) s.stitch_job.emplace();
    return s;
}

// Checks which state wins when several hold at once: a result over a running stitch, a running
// previews job over an old error, and a detection error over the uploaded photograph except in the
// Vessels step, where the user needs the photograph to paint on.
TEST(MultiviewCanvasDispatch, EachStepShowsItsPictureOrWhatStandsInForIt) {
    struct Case {
        const char* name;
        Shown setup;
        CanvasShow expected;
    };
    // The last cases cover the Handles step with the view selector left on another view: it shows
    // the straightened picture whatever the selector says, and waits for that picture even when
    // the photograph itself is uploaded.
    const std::vector<Case> cases = {
        {"unroll, empty list", {.step = Step::Unroll, .photo = false}, CanvasShow::Nothing},
        {"unroll, selection beyond the list", {.step = Step::Unroll, .selected = 1, .unroll_image = true},
         CanvasShow::Nothing},
        {"unroll, not uploaded yet", {.step = Step::Unroll}, CanvasShow::Spinner},
        {"unroll", {.step = Step::Unroll, .unroll_image = true}, CanvasShow::Unrolling},
        {"stitch, nothing made or running", {.step = Step::Stitch}, CanvasShow::NoResult},
        {"stitch, no photographs either", {.step = Step::Stitch, .photo = false}, CanvasShow::NoResult},
        {"stitch, running", {.step = Step::Stitch, .stitch_job = true}, CanvasShow::Spinner},
        {"stitch, result while another runs", {.step = Step::Stitch, .result = true, .stitch_job = true},
         CanvasShow::Result},
        {"stitch, result without photographs", {.step = Step::Stitch, .photo = false, .result = true},
         CanvasShow::Result},
        // The image of a result that was discarded is not shown as one.
        {"stitch, a discarded result's image", {.step = Step::Stitch, .result_image = true}, CanvasShow::NoResult},
        {"stitch, a discarded result's image while a stitch runs",
         {.step = Step::Stitch, .result_image = true, .stitch_job = true}, CanvasShow::Spinner},
        // A picture that will never come: the photograph's error, not a
        // spinner.
        {"photos, a photograph that failed to load", {.step = Step::Photos, .error = "a.jpg: cannot decode image"},
         CanvasShow::Failed},
        {"proxy 3D, detection failed",
         {.step = Step::Proxy, .proxy_view = ProxyView::ThreeD, .photo_image = true, .error = "no vessel",
          .loaded = true, .detection_failed = true},
         CanvasShow::Failed},
        {"proxy, straightened, detection failed",
         {.step = Step::Proxy, .photo_image = true, .error = "no vessel", .loaded = true, .detection_failed = true},
         CanvasShow::Failed},
        {"unroll, detection failed", {.step = Step::Unroll, .error = "no vessel", .loaded = true,
                                      .detection_failed = true},
         CanvasShow::Failed},
        {"handles, the preview failed", {.step = Step::Handles, .error = "no outline", .loaded = true},
         CanvasShow::Failed},
        {"handles, the failed preview being made again",
         {.step = Step::Handles, .error = "no outline", .loaded = true, .previewing = true}, CanvasShow::Spinner},
        {"vessels, detection failed: the photograph to paint on",
         {.step = Step::Vessels, .photo_image = true, .error = "no vessel", .loaded = true, .detection_failed = true},
         CanvasShow::Photograph},
        {"photos, empty list", {.step = Step::Photos, .photo = false}, CanvasShow::AskForPhotos},
        {"vessels, selection beyond the list", {.step = Step::Vessels, .selected = 2, .photo_image = true},
         CanvasShow::AskForPhotos},
        {"handles, empty list", {.step = Step::Handles, .photo = false}, CanvasShow::AskForPhotos},
        {"photos, not uploaded yet", {.step = Step::Photos}, CanvasShow::Spinner},
        {"photos", {.step = Step::Photos, .photo_image = true}, CanvasShow::Photograph},
        {"vessels", {.step = Step::Vessels, .photo_image = true}, CanvasShow::Photograph},
        {"proxy, photograph view",
         {.step = Step::Proxy, .proxy_view = ProxyView::Photograph, .photo_image = true},
         CanvasShow::Photograph},
        {"proxy, straightened without its image",
         {.step = Step::Proxy, .photo_image = true, .preview = true}, CanvasShow::Spinner},
        {"proxy, straightened without a preview", {.step = Step::Proxy, .upright_image = true},
         CanvasShow::Spinner},
        {"proxy, straightened", {.step = Step::Proxy, .upright_image = true, .preview = true},
         CanvasShow::Straightened},
        {"proxy, 3D without a preview",
         {.step = Step::Proxy, .proxy_view = ProxyView::ThreeD, .upright_image = true}, CanvasShow::Spinner},
        {"proxy, 3D", {.step = Step::Proxy, .proxy_view = ProxyView::ThreeD, .preview = true}, CanvasShow::ThreeD},
        {"handles, selector on 3D",
         {.step = Step::Handles, .proxy_view = ProxyView::ThreeD, .upright_image = true, .preview = true},
         CanvasShow::Straightened},
        {"handles, selector on photograph",
         {.step = Step::Handles, .proxy_view = ProxyView::Photograph, .photo_image = true, .upright_image = true,
          .preview = true},
         CanvasShow::Straightened},
        {"handles, selector on 3D, not previewed yet",
         {.step = Step::Handles, .proxy_view = ProxyView::ThreeD, .photo_image = true}, CanvasShow::Spinner},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
    // which row failed.
    for (const Case& c : cases) EXPECT_EQ(multiview::canvas_show(state_of(c.setup)), c.expected) << c.name;
}

TEST(MultiviewCanvasProxy, IsBuiltFromThePreviewOnceAndTriedAgainWhileItCannotBe) {
    Photo photo;
    EXPECT_EQ(multiview::ensure_proxy(photo), nullptr);  // no preview

    // Radius lists of different lengths make no proxy; the cache stays
    // empty, so the next frame tries again.
    photo.preview = proxy3d::testing::hand_preview({10, 10, 10}, {10, 10}, 2000.0);
    // Three radii on one side and two on the other cannot be paired, so the result is null and
    // nothing is cached.
    EXPECT_EQ(multiview::ensure_proxy(photo), nullptr);
    EXPECT_FALSE(photo.proxy_cache);

    photo.preview = proxy3d::testing::cylinder_preview(40, 12.0, 2000.0);
    const proxy3d::Proxy3D* built = multiview::ensure_proxy(photo);
    ASSERT_NE(built, nullptr);
    // The pointer leads into the photograph's own cache, so it is good only as long as that cache
    // is neither emptied nor destroyed.
    EXPECT_EQ(built, &*photo.proxy_cache);
    // A cached proxy is kept even when the preview could no longer make one.
    photo.preview = proxy3d::testing::hand_preview({1}, {1}, 2000.0);
    // The cache is returned without regard to the preview. Replacing a preview therefore does not
    // rebuild the proxy; the cache has to be emptied for that.
    EXPECT_EQ(multiview::ensure_proxy(photo), built);
}

// A levelled image of 100 × 80 pixels drawn at (200, 100) twice its size.
constexpr Rect kUpright{{200.0f, 100.0f}, {400.0f, 260.0f}};

// The outline pairs are distances to the left and right of the axis. Row 0 has 5 and 6 about
// column 50, so it spans columns 45 to 56, which kUpright puts at 200 + 2 × 45 = 290 and 200 + 2 ×
// 56 = 312.
stitch::ViewPreview marked_preview() {
    stitch::ViewPreview v;
    v.axis_x = 50.0;
    v.outline_row0 = 10;
    v.outline = {{5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}};
    v.cy = 40.0;
    return v;
}

TEST(MultiviewCanvasStraightened, TheOutlineFollowsEverySecondRowAboutTheAxis) {
    // The outline is the one mark both steps share, so it must come out the same with the flag on
    // and off.
    for (bool proxy_step : {true, false}) {
        // For row 2 the pair {9, 10} gives columns 41 and 60, thus x 282 and 320, and its centre
        // 10 + 2 + 0.5 = 12.5 gives y 100 + 25 = 125. The pairs {7, 8} and {11, 12} of the odd
        // rows must not appear.
        const auto m = multiview::straightened_marks(marked_preview(), kUpright, 100, 80, proxy_step);
        // Rows 0, 2 and 4 at their centres (row0 + i + 0.5).
        const std::vector<Vec2> left{{290, 121}, {282, 125}, {274, 129}};
        const std::vector<Vec2> right{{312, 121}, {320, 125}, {328, 129}};
        EXPECT_EQ(m.outline_left, left);
        EXPECT_EQ(m.outline_right, right);
    }
    // Row 0 is taken whatever the length, so an outline of a single row still yields one point on
    // the left.
    stitch::ViewPreview one_row = marked_preview();
    one_row.outline.resize(1);
    EXPECT_EQ(multiview::straightened_marks(one_row, kUpright, 100, 80, false).outline_left.size(), 1u);
}

TEST(MultiviewCanvasStraightened, TheHandlesStepDrawsOnlyTheOutline) {
    stitch::ViewPreview v = marked_preview();
    // Both caps are present and the eye level of 40 lies inside the image, so the marks can be
    // missing only because of the flag passed below.
    v.rim = Cap{10.0, 30.0, 5.0, 1.0};
    v.foot = Cap{70.0, 25.0, 4.0, 1.0};
    const auto m = multiview::straightened_marks(v, kUpright, 100, 80, false);
    EXPECT_FALSE(m.axis);
    EXPECT_FALSE(m.axis_label);
    EXPECT_FALSE(m.eye_level);
    EXPECT_FALSE(m.eye_label);
    EXPECT_TRUE(m.ellipses.empty());
}

// Both edges count as outside: 0.5 and 79.5 show the line, 0 and 80 do not. NaN fails every
// ordered comparison, so it counts as outside only while the check asks whether the value is
// inside, not whether it is outside.
TEST(MultiviewCanvasStraightened, TheEyeLevelShowsOnlyStrictlyInsideTheImageTheAxisAlways) {
    struct Case {
        double cy;
        bool shown;
    };
    // Rows of the image: 0 (top edge) to 80 (bottom edge).
    for (const Case c : {Case{40.0, true}, Case{0.5, true}, Case{79.5, true}, Case{0.0, false}, Case{80.0, false},
                         Case{-3.0, false}, Case{200.0, false},
                         Case{std::numeric_limits<double>::quiet_NaN(), false}}) {
        stitch::ViewPreview v = marked_preview();
        v.cy = c.cy;
        const auto m = multiview::straightened_marks(v, kUpright, 100, 80, true);
        // ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(m.axis) << c.cy;
        // Column 50 lands at 200 + 2 × 50 = 300, and the line spans the full height of the drawn
        // image, 100 to 260.
        EXPECT_EQ((*m.axis)[0], (Vec2{300, 100})) << c.cy;
        EXPECT_EQ((*m.axis)[1], (Vec2{300, 260})) << c.cy;
        // The label sits 6 points right of the line and 6 below its top end.
        EXPECT_EQ(m.axis_label, (Vec2{306, 106})) << c.cy;
        EXPECT_EQ(m.eye_level.has_value(), c.shown) << c.cy;
        EXPECT_EQ(m.eye_label.has_value(), c.shown) << c.cy;
        if (!c.shown) continue;
        // Row 40 gives 180, row 0.5 gives 101 and row 79.5 gives 259, the last two one point
        // inside the drawn edges.
        const auto y = static_cast<float>(100.0 + 2.0 * c.cy);
        EXPECT_EQ((*m.eye_level)[0], (Vec2{200, y})) << c.cy;
        EXPECT_EQ((*m.eye_level)[1], (Vec2{400, y})) << c.cy;
        // The label starts 6 points in from the left edge and 4 above the line.
        EXPECT_EQ(m.eye_label, (Vec2{206, y - 4})) << c.cy;
    }
}

TEST(MultiviewCanvasStraightened, RimAndFootEllipsesAreClosedPolylinesOf97Points) {
    stitch::ViewPreview v = marked_preview();
    v.foot = Cap{70.0, 25.0, 4.0, 1.0};
    auto m = multiview::straightened_marks(v, kUpright, 100, 80, true);
    // A missing rim leaves no empty entry behind, so an index into this list tells rim from foot
    // only when both caps are there.
    ASSERT_EQ(m.ellipses.size(), 1u);  // the foot alone

    v.rim = Cap{10.0, 30.0, 5.0, 1.0};
    m = multiview::straightened_marks(v, kUpright, 100, 80, true);
    ASSERT_EQ(m.ellipses.size(), 2u);
    // Refers into m, so m must not be assigned again while rim is in use.
    const std::vector<Vec2>& rim = m.ellipses[0];
    // 96 steps of 3.75 degrees plus a last point that closes the curve. Index 24 is thus a quarter
    // turn, 48 a half turn and 96 the start again.
    ASSERT_EQ(rim.size(), 97u);
    // Screen = (200, 100) + 2 × (50 + 30 cos t, 10 + 5 sin t).
    EXPECT_EQ(rim[0], (Vec2{360, 120}));
    EXPECT_NEAR(rim[24].x, 300.0f, 1e-3f);  // a quarter turn: straight below the centre
    EXPECT_NEAR(rim[24].y, 130.0f, 1e-3f);
    // Half a turn: column 50 − 30 = 20 lands at 200 + 40 = 240, on the row of the centre.
    EXPECT_NEAR(rim[48].x, 240.0f, 1e-3f);
    EXPECT_NEAR(rim[48].y, 120.0f, 1e-3f);
    // Sine and cosine of a full turn come out with a rounding error, so the closing point is
    // compared within a tolerance.
    EXPECT_NEAR(rim[96].x, rim[0].x, 1e-3f);
    EXPECT_NEAR(rim[96].y, rim[0].y, 1e-3f);
    EXPECT_NEAR(m.ellipses[1][0].x, 350.0f, 1e-3f);  // the foot: 50 + 25
    EXPECT_NEAR(m.ellipses[1][0].y, 240.0f, 1e-3f);
}

// One selected photograph with a black 40 × 30 mask among two.
class MultiviewCanvasStroke : public ::testing::Test {
protected:
    // The second photograph is the selected one, so a stroke that went to the front of the list
    // would be noticed. The flags start as the opposite of what a finished stroke leaves, which
    // makes each change visible.
    MultiviewCanvasStroke() {
        StitchState& s = h_.app->workflow().state;
        for (const char* name : {"a.jpg", "b.jpg"}) {
            Photo p;
            p.path = name;
            p.working_mask = grey_mask(40, 30, 0);
            p.segmented = true;
            p.detected = true;
            p.stale = false;
            s.photos.push_back(std::move(p));
        }
        s.selected = 1;
        s.step = Step::Vessels;
        s.brush_tool = multiview::Tool::Add;
        s.brush = 3.0f;
        // Starts above zero, so that a later 8 proves an increment and not a fixed value.
        s.mask_generation = 7;
    }
    StitchState& s() { return h_.app->workflow().state; }
    Photo& photo() { return s().photos[1]; }
    // Dereferences the optional mask, so a test that resets the mask must not call this.
    const Texture& mask() { return *photo().working_mask; }

    testing::AppHarness h_;
};

TEST_F(MultiviewCanvasStroke, AClickPaintsOnePlaceAndIsOneUndoEntry) {
    // A copy, because mask() returns a reference to the texture the stroke is about to change.
    const Texture before = mask();
    ASSERT_TRUE(multiview::begin_stroke(s()));
    EXPECT_TRUE(s().painting);
    // With no previous point the first stroke_to paints a single disc instead of a line from
    // somewhere else.
    EXPECT_FALSE(s().last_brush_point);
    multiview::stroke_to(s(), {20.5f, 15.5f});
    multiview::end_stroke(s());

    // The click is at the centre of pixel (20, 15). Pixel (23, 15) has its centre exactly 3 away
    // and is painted, so the radius is inclusive; (24, 15) and (20, 11) are 4 away and stay black.
    EXPECT_EQ(red_at(mask(), 20, 15), 255);
    EXPECT_EQ(red_at(mask(), 23, 15), 255);  // radius 3
    EXPECT_EQ(red_at(mask(), 24, 15), 0);
    EXPECT_EQ(red_at(mask(), 20, 11), 0);
    EXPECT_FALSE(s().painting);
    // One step for the whole stroke, not one for every point or disc painted.
    EXPECT_EQ(s().mask_generation, 8u);
    EXPECT_TRUE(photo().mask_dirty);
    // What was derived from the old mask no longer holds, so both flags drop and the photograph
    // becomes stale.
    EXPECT_FALSE(photo().segmented);
    EXPECT_FALSE(photo().detected);
    EXPECT_TRUE(photo().stale);
    // The other photograph is left alone.
    EXPECT_TRUE(s().photos[0].segmented);
    EXPECT_FALSE(s().photos[0].stale);
    ASSERT_EQ(s().mask_undo.size(), 1u);
    // The entry names its photograph by path and not by its place in the list.
    EXPECT_EQ(s().mask_undo[0].path, photo().path);
    EXPECT_TRUE(s().mask_undo[0].mask.unpack().data == before.data);

    // The entry holds the mask from before the stroke.
    h_.app->workflow().stitch_undo();
    EXPECT_TRUE(mask().data == before.data);
}

TEST_F(MultiviewCanvasStroke, ALongStrokePaintsWithoutGapsAndStillMakesOneEntry) {
    multiview::begin_stroke(s());
    multiview::stroke_to(s(), {2.5f, 10.5f});
    // One frame 30 pixels on: the discs 1.5 pixels apart leave no gap.
    multiview::stroke_to(s(), {32.5f, 10.5f});
    // The last point follows the pointer, so the next call paints on from here and the stroke
    // turns a corner at (32, 10).
    EXPECT_EQ(s().last_brush_point, (multiview::BrushPoint{32.5f, 10.5f}));
    multiview::stroke_to(s(), {32.5f, 25.5f});
    multiview::end_stroke(s());
    for (std::size_t x = 2; x <= 32; ++x) EXPECT_EQ(red_at(mask(), x, 10), 255) << x;
    for (std::size_t y = 10; y <= 25; ++y) EXPECT_EQ(red_at(mask(), 32, y), 255) << y;
    // Ten rows below the first leg and 22 columns left of the second, far outside the radius of 3.
    EXPECT_EQ(red_at(mask(), 10, 20), 0);
    EXPECT_EQ(s().mask_undo.size(), 1u);
    EXPECT_EQ(s().mask_generation, 8u);
}

TEST_F(MultiviewCanvasStroke, RemovePaintsOpaqueBlack) {
    // Starts white so that black paint shows.
    photo().working_mask = grey_mask(40, 30, 255);
    s().brush_tool = multiview::Tool::Remove;
    multiview::begin_stroke(s());
    multiview::stroke_to(s(), {10.5f, 10.5f});
    multiview::end_stroke(s());
    const std::uint8_t* px = mask().pixel(10, 10);
    // Alpha must stay 255: removing paints black over the mask and does not make it transparent.
    EXPECT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(red_at(mask(), 20, 20), 255);
}

TEST_F(MultiviewCanvasStroke, APhotographWithoutAMaskIgnoresTheBrush) {
    photo().working_mask.reset();
    EXPECT_FALSE(multiview::begin_stroke(s()));
    EXPECT_FALSE(s().painting);
    EXPECT_TRUE(s().mask_undo.empty());
    // Must be harmless although begin_stroke refused, since a pointer that is still held down can
    // go on sending points.
    multiview::stroke_to(s(), {1, 1});
    EXPECT_FALSE(photo().mask_dirty);
    EXPECT_FALSE(s().last_brush_point);
}

// The history holds 30 entries for all photographs together. The two rounds put the other
// photograph's entry and the painted one's own entry at the front, and either must give way.
TEST_F(MultiviewCanvasStroke, TheThirtyFirstEntryDropsTheOldestWhicheverPhotographItBelongsTo) {
    for (const char* oldest : {"a.jpg", "b.jpg"}) {
        s().mask_undo.clear();
        s().mask_undo.push_back(undo_entry(oldest));
        // Adds 29 entries to the one above, which fills the history to its limit. Odd places
        // belong to b.jpg and even ones to a.jpg.
        for (int i = 1; i < 30; ++i) s().mask_undo.push_back(undo_entry(i % 2 == 0 ? "a.jpg" : "b.jpg"));
        // A copy, because the stroke removes the front entry and shifts the others.
        const Path second = s().mask_undo[1].path;
        multiview::begin_stroke(s());
        // No point is painted in between: beginning a stroke is enough to make the entry.
        multiview::end_stroke(s());
        ASSERT_EQ(s().mask_undo.size(), 30u) << oldest;
        EXPECT_EQ(s().mask_undo.front().path, second) << oldest;
        EXPECT_EQ(s().mask_undo.back().path, photo().path) << oldest;
        EXPECT_EQ(s().mask_undo.back().mask.width(), 40u) << oldest;
    }
}

TEST_F(MultiviewCanvasStroke, AStrokeOrDragTheCanvasNoLongerShowsIsEnded) {
    struct Case {
        const char* name;
        Step step;
        multiview::Tool tool;
        CanvasShow show;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"still painting", Step::Vessels, multiview::Tool::Add, CanvasShow::Photograph, false},
        {"the tool became Move", Step::Vessels, multiview::Tool::Move, CanvasShow::Photograph, true},
        {"another step", Step::Proxy, multiview::Tool::Add, CanvasShow::Straightened, true},
        {"the picture went away", Step::Vessels, multiview::Tool::Remove, CanvasShow::Spinner, true},
    };
    for (const Case& c : cases) {
        // Set by hand instead of through begin_stroke, so settle alone accounts for the changes
        // checked below.
        s().painting = true;
        photo().stale = false;
        // Read anew for each case, since every case that ends a stroke has raised it.
        const std::uint64_t generation = s().mask_generation;
        s().step = c.step;
        s().brush_tool = c.tool;
        multiview::settle(s(), c.show);
        EXPECT_EQ(s().painting, !c.ends) << c.name;
        // A stroke cut short counts like one that was released: the generation rises by one and
        // the photograph becomes stale, so what was painted so far is not lost on later steps.
        EXPECT_EQ(s().mask_generation, generation + (c.ends ? 1 : 0)) << c.name;
        EXPECT_EQ(photo().stale, c.ends) << c.name;
    }

    // An axis drag lasts only while the Proxy step's photograph view shows
    // a preview.
    s().painting = false;
    photo().preview = stitch::ViewPreview{};
    // The value is the index of the held end, so 1 is the second end and an empty optional means
    // no drag.
    s().axis_drag = 1;
    s().step = Step::Proxy;
    photo().stale = false;
    multiview::settle(s(), CanvasShow::Photograph);
    EXPECT_EQ(s().axis_drag, 1u);
    // Nothing but the picture passed in differs from the call before, and that is enough to end
    // the drag and mark the photograph stale.
    multiview::settle(s(), CanvasShow::Straightened);
    EXPECT_FALSE(s().axis_drag);
    EXPECT_TRUE(photo().stale);
}

// A preview whose axis runs from (50, 10) to (50, 70) in a 100 × 80
// photograph, drawn at (0, 0) twice its size.
constexpr Rect kPhoto{{0.0f, 0.0f}, {200.0f, 160.0f}};

// Starts out not stale, so the tests can see the end of a drag set the flag.
Photo axis_photo() {
    Photo p;
    p.path = "axis.jpg";
    p.preview = stitch::ViewPreview{};
    p.preview->axis = Line{{50, 10}, {50, 70}};
    p.stale = false;
    return p;
}

TEST(MultiviewCanvasAxis, EndsComeFromTheOverrideElseThePreview) {
    Photo p;
    EXPECT_FALSE(multiview::axis_ends(p));
    p.overrides.axis = Line{{1, 2}, {3, 4}};
    EXPECT_FALSE(multiview::axis_ends(p));  // an override alone shows no editor

    p = axis_photo();
    EXPECT_EQ(multiview::axis_ends(p), (multiview::AxisEnds{Point2{50, 10}, Point2{50, 70}}));
    p.overrides.axis = Line{{1, 2}, {3, 4}};
    // The override replaces both ends at once; none of the preview's coordinates are mixed in.
    EXPECT_EQ(multiview::axis_ends(p), (multiview::AxisEnds{Point2{1, 2}, Point2{3, 4}}));
}

TEST(MultiviewCanvasAxis, TheLineRunsOnBeyondBothEnds) {
    const auto e = multiview::axis_editor({Point2{50, 10}, Point2{50, 70}}, kPhoto, 100, 80);
    EXPECT_EQ(e.a, (Vec2{100, 20}));
    EXPECT_EQ(e.b, (Vec2{100, 140}));
    EXPECT_NEAR(e.line_from.y, 20.0f - 18.0f, 1e-4f);  // 0.15 × 120
    EXPECT_NEAR(e.line_to.y, 140.0f + 18.0f, 1e-4f);
    // The extension follows the direction of the axis, so a vertical line stays at x = 100.
    EXPECT_EQ(e.line_from.x, 100.0f);
    EXPECT_EQ(e.line_to.x, 100.0f);
}

TEST(MultiviewCanvasAxis, APressGrabsTheFirstEndWithinTenPoints) {
    struct Case {
        const char* name;
        Vec2 a;
        Vec2 b;
        Vec2 pointer;
        std::optional<std::size_t> grabbed;
    };
    // The reach includes its limit: (106, 28) is 6 and 8 off the first end, exactly 10. The
    // pointer at (100, 27) is 7 from the first end and 1 from the second, yet the first wins, so
    // order decides and not distance.
    const std::vector<Case> cases = {
        {"on the first end", {100, 20}, {100, 140}, {100, 20}, 0},
        {"ten points from the first", {100, 20}, {100, 140}, {106, 28}, 0},
        {"near the second", {100, 20}, {100, 140}, {95, 135}, 1},
        {"near both takes the first", {100, 20}, {100, 28}, {100, 27}, 0},
        {"just beyond both", {100, 20}, {100, 140}, {100, 30.5f}, std::nullopt},
        {"between them", {100, 20}, {100, 140}, {100, 80}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The other two points simply repeat the ends, because a press is measured against the
        // ends and not the line.
        const multiview::AxisEditor e{c.a, c.b, c.a, c.b};
        EXPECT_EQ(multiview::grabbed_end(e, c.pointer), c.grabbed) << c.name;
    }
}

TEST(MultiviewCanvasAxis, ADragWritesTheOverrideAndItsEndMarksThePreviewStale) {
    for (std::size_t end : {0u, 1u}) {
        StitchState s;
        s.step = Step::Proxy;
        s.proxy_view = ProxyView::Photograph;
        s.photos.push_back(axis_photo());
        // The grab raises this to 4 and dragging leaves it there, unlike a brush stroke, which is
        // counted when it ends.
        s.mask_generation = 3;
        CanvasState before;
        before.zoom = 2.0f;
        before.pan = {5.0f, -4.0f};
        before.fit = false;
        s.canvas_view.pan = {25.0f, -4.0f};  // this frame's pan, taken back by the grab

        // Takes the view as it was before this frame, so that the press that grabs an end does not
        // also shift the picture.
        multiview::start_axis_drag(s, end, before);
        EXPECT_EQ(s.axis_drag, end);
        EXPECT_EQ(s.canvas_view, before);
        EXPECT_EQ(s.mask_generation, 4u);

        // Without an override the other end comes from the preview, then
        // from the override.
        multiview::drag_axis(s, Point2{60, 12});
        // For the first end the pointer's (60, 12) replaces a and the preview's (50, 70) stays as
        // b; for the second end it is the other way round.
        const Line first = end == 0 ? Line{{60, 12}, {50, 70}} : Line{{50, 10}, {60, 12}};
        EXPECT_EQ(s.photos[0].overrides.axis, first) << end;
        s.photos[0].preview->axis = Line{{0, 0}, {0, 0}};  // a new preview does not move the other end
        multiview::drag_axis(s, Point2{61, 13});
        const Line second = end == 0 ? Line{{61, 13}, {50, 70}} : Line{{50, 10}, {61, 13}};
        EXPECT_EQ(s.photos[0].overrides.axis, second) << end;
        // The photograph stays fresh while the end is held and turns stale at the release.
        EXPECT_FALSE(s.photos[0].stale);
        EXPECT_EQ(s.mask_generation, 4u);

        multiview::end_axis_drag(s);
        EXPECT_FALSE(s.axis_drag);
        EXPECT_TRUE(s.photos[0].stale);
        // The release keeps the line from the last move and writes no new one.
        EXPECT_EQ(s.photos[0].overrides.axis, second);
    }
}

}  // namespace canvas_logic
}  // namespace
}  // namespace ostrel::gui
