// The 3D proxy view without a window: presets, the frame's orbit, pan and
// zoom, the render size, when the image is rendered and uploaded again, and
// the marks over the image (the photograph's camera, gizmo, information
// line).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "ostrel/gui/proxy_view3d.hpp"
#include "ostrel_test/proxy_previews.hpp"
#include "app_harness.hpp"

namespace ostrel::gui {
namespace {

using proxy3d::Camera3D;
using proxy3d::Proxy3D;
using proxy_view3d::Input;
using proxy_view3d::Preset;
using testing::FakePlatform;

// Yaw and pitch are held in radians, so angles given in degrees are multiplied by this. The
// camera's last field, the field of view, is in degrees and is written as it is.
constexpr double kDegree = std::numbers::pi / 180.0;

// A cylinder of 200 rows and radius 60, photographed from 2000 pixels;
// `rise` rows between the profile's middle and the camera's eye level.
Proxy3D cylinder(double rise = 0.0, double focal = 2000.0) {
    // The row count and radius are repeated as 200 and 60 where the marks are worked out by hand,
    // so a change here has to be carried over to those numbers.
    auto v = proxy3d::testing::cylinder_preview(200, 60.0, focal);
    v.cy -= rise;
    // The result is dereferenced at once, so pass only values from which from_preview gives a
    // proxy.
    return *Proxy3D::from_preview(v);
}

// The area starts at (10, 20) instead of the origin, so a mix-up of window and area coordinates
// would show. It is hovered because the wheel is ignored otherwise, and the other inputs keep
// their defaults for each test to set.
Input area(float w, float h) {
    Input in;
    in.area = {{10.0f, 20.0f}, {10.0f + w, 20.0f + h}};
    in.hovered = true;
    return in;
}

TEST(ProxyView3DPresets, SetEveryCameraFieldAndPhotoNeedsAProxy) {
    struct Case {
        Preset preset;
        double yaw_deg, pitch_deg;
    };
    const Case cases[] = {{Preset::ThreeQuarter, 34, 10}, {Preset::Side, 82, 6}, {Preset::Top, 0, 62}, {Preset::Back, 155, 12}};
    for (const Case& c : cases) {
        ProxyView3DState s;
        // Each field starts at a value that none of the presets below sets, so a field that apply
        // forgets to write makes the comparison fail.
        s.camera = {5.0, -7.0, 1.0, 0.3, 4.0, 60.0};
        ASSERT_TRUE(s.apply(c.preset, nullptr));
        EXPECT_EQ(s.camera, (Camera3D{0.0, 0.0, c.yaw_deg * kDegree, c.pitch_deg * kDegree, 1.0, 35.0}));
    }
    EXPECT_EQ(ProxyView3DState{}.camera, (Camera3D{0.0, 0.0, 34.0 * kDegree, 10.0 * kDegree, 1.0, 35.0}));

    ProxyView3DState s;
    // The pan makes this camera differ from the default one, so a refused preset that reset the
    // camera would be noticed. It also has to be gone once the photo preset succeeds.
    s.camera.pan_x = 3.0;
    const Camera3D before = s.camera;
    EXPECT_FALSE(s.apply(Preset::Photo, nullptr));
    EXPECT_EQ(s.camera, before);
    const Proxy3D p = cylinder(300.0);
    ASSERT_TRUE(s.apply(Preset::Photo, &p));
    EXPECT_EQ(s.camera, Camera3D::from_photo(p));
    EXPECT_EQ(s.camera.zoom, 1.0);
    EXPECT_EQ(s.camera.pan_x, 0.0);

    // The size is asserted first because the lines below index the table. The order counts as
    // well: the preset buttons are laid out by index, with Photo at 0.
    ASSERT_EQ(proxy_view3d::kPresets.size(), 5u);
    EXPECT_STREQ(proxy_view3d::kPresets[0].label, "Photo");
    EXPECT_STREQ(proxy_view3d::kPresets[0].hover, "Snap to the estimated photograph camera viewpoint");
}

TEST(ProxyView3DInput, PrimaryDragOrbitsWrappingYawAndStoppingPitch) {
    const Proxy3D p = cylinder();
    struct Case {
        double yaw, pitch;
        float dx, dy;
        double want_yaw, want_pitch;
    };
    const double y34 = 34.0 * kDegree, p10 = 10.0 * kDegree;
    // A drag turns the camera by 0.008 radians per point, so 100 points give 0.8 and 50 give 0.4.
    // From a yaw of −3.0, 100 points to the right reach −3.8, which wraps to about 2.48. Pitch
    // does not wrap: 1000 points would add 8 radians, and it stops at 85 degrees.
    const Case cases[] = {
        {y34, p10, 100.0f, 0.0f, y34 - 0.8, p10},                        // right lowers the yaw
        {-3.0, 0.0, 100.0f, 0.0f, -3.8 + 2.0 * std::numbers::pi, 0.0},  // wrapped into [−π, π)
        {3.0, 0.0, -100.0f, 0.0f, 3.8 - 2.0 * std::numbers::pi, 0.0},
        {0.0, p10, 0.0f, 50.0f, 0.0, p10 + 0.4},                         // down raises the pitch
        {0.0, p10, 0.0f, 1000.0f, 0.0, 85.0 * kDegree},
        {0.0, p10, 0.0f, -1000.0f, 0.0, -85.0 * kDegree},
    };
    for (const Case& c : cases) {
        ProxyView3DState s;
        s.camera.yaw = c.yaw;
        s.camera.pitch = c.pitch;
        Input in = area(400, 300);
        in.primary_drag = {c.dx, c.dy};
        // step works out the frame, including the camera after the input, and leaves storing it to
        // show. The two zeros are the photograph's index and the preview's generation.
        const auto f = s.step(p, 0, 0, in);
        EXPECT_NEAR(f.camera.yaw, c.want_yaw, 1e-9) << c.yaw << " by " << c.dx;
        EXPECT_NEAR(f.camera.pitch, c.want_pitch, 1e-9) << c.pitch << " by " << c.dy;
        EXPECT_EQ(s.camera.yaw, c.yaw);  // step changes nothing
    }
}

TEST(ProxyView3DInput, WheelZoomsWithinAQuarterAndSixteen) {
    const Proxy3D p = cylinder();
    FakePlatform platform;
    ProxyView3DState s;
    Input in = area(200, 100);
    in.scroll = 100.0f;
    // show is used here because it keeps the new camera, so the zoom builds up over calls. One
    // frame with 100 points of scroll multiplies it by exp(0.25), and two give exp(0.5), about
    // 1.65.
    s.show(platform, p, 0, 0, in);
    s.show(platform, p, 0, 0, in);
    EXPECT_NEAR(s.camera.zoom, std::exp(0.5), 1e-12);

    // The stops are compared exactly because the zoom is cut to the limit itself. Going from 16
    // down to 0.25 is a factor of 64, which takes 17 frames at exp(0.25) each, so 100 frames are
    // ample.
    for (int i = 0; i < 100; ++i) s.show(platform, p, 0, 0, in);
    EXPECT_EQ(s.camera.zoom, 16.0);
    in.scroll = -100.0f;
    for (int i = 0; i < 100; ++i) s.show(platform, p, 0, 0, in);
    EXPECT_EQ(s.camera.zoom, 0.25);

    // Not hovered: the wheel belongs to something else.
    in.hovered = false;
    // The scroll points away from the limit the zoom rests on. If hovering were not checked, the
    // zoom would rise to about 0.53; a negative scroll would be hidden by the stop at 0.25.
    in.scroll = 300.0f;
    EXPECT_EQ(s.step(p, 0, 0, in).camera.zoom, 0.25);
}

TEST(ProxyView3DInput, SecondaryDragPansTheTargetWithThePointer) {
    // At one pixel per point the target follows the pointer on screen.
    const Proxy3D p = cylinder();
    ProxyView3DState s;
    // With a turned camera the pan has to follow the screen's axes as seen from that yaw, which a
    // camera looking straight ahead would not test.
    s.camera.yaw = 0.4;
    Input in = area(400, 300);
    in.secondary_drag = {25.0f, -10.0f};
    const auto f = s.step(p, 0, 0, in);
    // Without a pan the scene's origin projects to the middle of the image, (200, 150). After a
    // drag of (25, −10) it has to be at (225, 140), with y growing downwards.
    const auto at = f.camera.project_point(p.scene_size(), 400.0, 300.0, {0.0, 0.0, 0.0});
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->x, 200.0 + 25.0, 1e-6);
    EXPECT_NEAR(at->y, 150.0 - 10.0, 1e-6);
    EXPECT_EQ(f.camera.yaw, s.camera.yaw);
    EXPECT_EQ(f.camera.zoom, s.camera.zoom);
}

TEST(ProxyView3DInput, DoubleClickRestoresThreeQuarter) {
    const Proxy3D p = cylinder();
    ProxyView3DState s;
    // Each field is off its three-quarter value, pan and field of view included, so a double click
    // that restored just the angles would fail.
    s.camera = {12.0, -4.0, 2.0, -0.5, 7.0, 50.0};
    Input in = area(400, 300);
    in.double_clicked = true;
    EXPECT_EQ(s.step(p, 0, 0, in).camera, proxy_view3d::three_quarter());
}

TEST(ProxyView3DRenderSize, LongerSideAtMostAThousandEachSideAtLeastSixteen) {
    struct Case {
        float w, h, ppp;
        std::uint32_t want_w, want_h;
    };
    // Points times pixels per point give the size, which is then scaled down if the longer side
    // exceeds 1000: 1600 × 800 at 1.25 is 2000 × 1000, halved to 1000 × 500. 3000 × 100 shrinks to
    // a height of 33.3, cut to 33. The minimum of 16 applies to each side by itself, so an empty
    // area still gives an image that can be rendered.
    const Case cases[] = {
        {1600, 800, 1.25f, 1000, 500}, {10, 10, 1.0f, 16, 16},    {800, 600, 1.0f, 800, 600},
        {400, 300, 2.0f, 800, 600},    {3000, 100, 1.0f, 1000, 33}, {100, 3000, 1.0f, 33, 1000},
        {0, 0, 1.0f, 16, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxy_view3d::render_size(c.w, c.h, c.ppp), (proxy_view3d::RenderSize{c.want_w, c.want_h}))
            << c.w << " x " << c.h << " at " << c.ppp;
}

// The first upload creates the texture and later ones replace it, so the sum is the number of
// uploads.
int uploads(const FakePlatform& p) { return static_cast<int>(p.created.size()) + p.replaced; }

TEST(ProxyView3DUpload, RendersOnlyWhenTheKeyChanges) {
    const Proxy3D p = cylinder();
    FakePlatform platform;
    ProxyView3DState s;
    const Input in = area(300, 200);
    const auto first = s.show(platform, p, 2, 7, in);
    EXPECT_TRUE(first.render);
    ASSERT_EQ(platform.created, std::vector<std::string>{"mv_proxy_3d"});
    EXPECT_EQ(s.render_image.width, 300u);
    EXPECT_EQ(s.render_image.height, 200u);
    // Asserted because the next line dereferences it. The stored key is what the following frames
    // are compared with.
    ASSERT_TRUE(s.rendered_key);
    EXPECT_EQ(*s.rendered_key, first.key);

    for (int i = 0; i < 3; ++i) EXPECT_FALSE(s.show(platform, p, 2, 7, in).render);
    EXPECT_EQ(uploads(platform), 1);

    // Each change renders once and is then reused.
    struct Change {
        const char* what;
        // Each change edits one thing the key is built from, or drops the stored key. The
        // references reach the state, the input, the photograph's index and the preview's
        // generation.
        std::function<void(ProxyView3DState&, Input&, std::size_t&, std::uint64_t&)> apply;
    };
    const Change changes[] = {
        {"camera", [](ProxyView3DState&, Input& i, std::size_t&, std::uint64_t&) { i.primary_drag = {3.0f, 0.0f}; }},
        {"rendered key cleared", [](ProxyView3DState& s, Input&, std::size_t&, std::uint64_t&) { s.rendered_key.reset(); }},
        {"theme", [](ProxyView3DState&, Input& i, std::size_t&, std::uint64_t&) { i.dark = !i.dark; }},
        {"photograph", [](ProxyView3DState&, Input&, std::size_t& photo, std::uint64_t&) { ++photo; }},
        {"new preview", [](ProxyView3DState&, Input&, std::size_t&, std::uint64_t& g) { ++g; }},
        {"grid", [](ProxyView3DState& s, Input&, std::size_t&, std::uint64_t&) { s.show_grid = !s.show_grid; }},
        {"mask", [](ProxyView3DState& s, Input&, std::size_t&, std::uint64_t&) { s.clip_to_mask = !s.clip_to_mask; }},
        {"shading", [](ProxyView3DState& s, Input&, std::size_t&, std::uint64_t&) { s.shading = !s.shading; }},
        {"axis", [](ProxyView3DState& s, Input&, std::size_t&, std::uint64_t&) { s.show_axis = !s.show_axis; }},
        {"resize", [](ProxyView3DState&, Input& i, std::size_t&, std::uint64_t&) { i.area.max.x += 1.0f; }},
        {"pixels per point", [](ProxyView3DState&, Input& i, std::size_t&, std::uint64_t&) { i.pixels_per_point = 2.0f; }},
    };
    for (const Change& c : changes) {
        // A new platform and state for each change keep the counts apart: one texture created by
        // the first frame, one replacement by the change.
        FakePlatform fresh;
        ProxyView3DState state;
        Input input = area(300, 200);
        std::size_t photo = 2;
        std::uint64_t generation = 7;
        state.show(fresh, p, photo, generation, input);
        c.apply(state, input, photo, generation);
        EXPECT_TRUE(state.show(fresh, p, photo, generation, input).render) << c.what;
        // A drag left in the input would turn the camera again on the next frame and cause another
        // render. The camera already turned stays in the state, so clearing the drag does not undo
        // the change.
        input.primary_drag = {};
        EXPECT_FALSE(state.show(fresh, p, photo, generation, input).render) << c.what;
        EXPECT_EQ(fresh.created.size(), 1u) << c.what;
        EXPECT_EQ(fresh.replaced, 1) << c.what;
    }
}

TEST(ProxyView3DUpload, TheKeyComparesTheCameraBitForBit) {
    const Proxy3D p = cylinder();
    FakePlatform platform;
    ProxyView3DState s;
    s.show(platform, p, 0, 0, area(100, 100));
    // The next double after 1.0 differs in the last bit alone, so a comparison with a tolerance
    // would miss it.
    s.camera.zoom = std::nextafter(s.camera.zoom, 2.0);
    EXPECT_TRUE(s.show(platform, p, 0, 0, area(100, 100)).render);
    s.camera.pan_y = -0.0;  // equal to +0 but another bit pattern
    EXPECT_TRUE(s.show(platform, p, 0, 0, area(100, 100)).render);
    // The background is part of the key's options, which is how a change of theme leads to a new
    // render.
    EXPECT_EQ(s.rendered_key->options.background, (std::array<std::uint8_t, 4>{24, 25, 29, 255}));
    Input light = area(100, 100);
    light.dark = false;
    s.show(platform, p, 0, 0, light);
    EXPECT_EQ(s.rendered_key->options.background, (std::array<std::uint8_t, 4>{64, 66, 70, 255}));
}

// ---------------------------------------------------------------------------
// Marks

bool has_label(const proxy_view3d::Marks& m, const std::string& text) {
    // The whole text has to match, so a short label such as "X" is not found inside a longer one.
    return std::any_of(m.labels.begin(), m.labels.end(), [&](const auto& l) { return l.text == text; });
}

TEST(ProxyView3DMarks, InformationLineTexts) {
    using proxy_view3d::PhotoInfo;
    struct Case {
        PhotoInfo info;
        const char* want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Angles have one decimal: −0.25 lies exactly between two and goes to the even digit, −0.2,
    // while 1.05 is stored slightly above the middle and gives 1.1. A focal length that is
    // infinite or not a number reads "far away", and its source still follows in brackets.
    const Case cases[] = {
        {{12.345, -0.25, 50.0, FocalSource::Exif}, "tilt 12.3° · roll -0.2° · 50 mm (EXIF)"},
        // Focal lengths in whole millimetres, as the cards and the camera
        // line write them, whatever digits the arithmetic left behind.
        {{0.0, 0.0, 50.00000000000001, FocalSource::Manual}, "tilt 0.0° · roll 0.0° · 50 mm (set)"},
        {{0.0, 0.0, 35.4, FocalSource::Manual}, "tilt 0.0° · roll 0.0° · 35 mm (set)"},
        {{3.0, 1.05, 0.1 + 0.2, FocalSource::Loop}, "tilt 3.0° · roll 1.1° · 0 mm (from the loop of views)"},
        {{-4.0, 0.0, 135.0, FocalSource::Joint}, "tilt -4.0° · roll 0.0° · 135 mm (from multiple views)"},
        {{0.0, 0.0, 135.0, FocalSource::Default}, "tilt 0.0° · roll 0.0° · 135 mm (assumed)"},
        {{10.0, 0.0, inf, FocalSource::Orthographic}, "tilt 10.0° · roll 0.0° · far away (orthographic)"},
        {{10.0, 0.0, std::nan(""), FocalSource::Default}, "tilt 10.0° · roll 0.0° · far away (assumed)"},
    };
    for (const Case& c : cases) EXPECT_EQ(proxy_view3d::info_line(c.info), c.want) << c.info.focal_35mm;
}

TEST(ProxyView3DMarks, PhotographCameraGlyphLinesAndLabels) {
    // The photograph's camera 300 rows above eye level with the middle:
    // with the foot lines.
    const Proxy3D p = cylinder(300.0);
    const Rect r{{0.0f, 0.0f}, {400.0f, 300.0f}};
    const proxy_view3d::RenderSize size{400, 300};
    proxy_view3d::PhotoInfo info;
    const auto m = proxy_view3d::marks(proxy_view3d::three_quarter(), p, r, size, true, info);
    EXPECT_TRUE(has_label(m, "axis"));
    EXPECT_TRUE(has_label(m, "photo camera"));
    ASSERT_EQ(m.dots.size(), 1u);
    // C → origin, foot → origin, C → foot, 4 frustum edges + 4 rectangle
    // edges, 3 gizmo axes.
    EXPECT_EQ(m.lines.size(), 3u + 8u + 3u);
    // The first three lines are told apart by colour, which fixes their order: the foot lines come
    // straight after the line from C to the origin.
    EXPECT_EQ(m.lines[0].colour, (proxy_view3d::Colour{229, 134, 92, 140}));
    EXPECT_EQ(m.lines[1].colour, (proxy_view3d::Colour{255, 255, 255, 45}));
    EXPECT_EQ(m.lines[2].colour, (proxy_view3d::Colour{229, 134, 92, 89}));

    // The dot sits where C projects, C at the larger of 0.18 rows + 1.35
    // max radius and the eye distance (capped at 0.95 S) along the
    // camera's direction.
    const double dc = std::max(0.18 * 200.0 + 1.35 * 60.0, std::min(p.photo_eye_distance(), 0.95 * p.scene_size()));
    const auto dir = p.photo_camera_dir();
    const auto c = proxy_view3d::to_screen(proxy_view3d::three_quarter(), p, r, size, {0.0, dc * dir[1], dc * dir[2]});
    ASSERT_TRUE(c);
    EXPECT_EQ(m.dots[0].centre, *c);
    EXPECT_EQ(m.lines[0].from, *c);

    // At eye level: no foot lines.
    const auto level = proxy_view3d::marks(proxy_view3d::three_quarter(), cylinder(0.0), r, size, true, info);
    // The foot lines are left out, so 12 lines remain instead of 14.
    EXPECT_EQ(level.lines.size(), 1u + 8u + 3u);

    // Axis off: only the gizmo and the information line.
    const auto off = proxy_view3d::marks(proxy_view3d::three_quarter(), p, r, size, false, info);
    EXPECT_EQ(off.lines.size(), 3u);
    EXPECT_TRUE(off.dots.empty());
    // Three gizmo letters and the information line.
    EXPECT_EQ(off.labels.size(), 4u);
}

TEST(ProxyView3DMarks, CameraPointWithinTheNearDistanceDrawsNoGlyph) {
    // From the photograph's direction at the closest zoom the eye is nearer
    // than C: C lies behind it.
    const Proxy3D p = cylinder(300.0);
    Camera3D close = Camera3D::from_photo(p);
    close.zoom = 16.0;
    // The field of view is fixed so that the eye's distance does not hang on the one taken from
    // the photograph.
    close.fov_deg = 35.0;
    const Rect r{{0.0f, 0.0f}, {400.0f, 300.0f}};
    proxy_view3d::PhotoInfo info;
    info.focal_35mm = std::numeric_limits<double>::infinity();
    info.focal_source = FocalSource::Orthographic;
    const auto m = proxy_view3d::marks(close, p, r, {400, 300}, true, info);
    EXPECT_FALSE(has_label(m, "photo camera"));
    EXPECT_TRUE(m.dots.empty());
    // When C cannot be projected, the lines that start from it go too, not just the dot and the
    // label.
    EXPECT_EQ(m.lines.size(), 3u);  // the gizmo only
    EXPECT_TRUE(has_label(m, "X"));
    EXPECT_TRUE(has_label(m, "Y"));
    EXPECT_TRUE(has_label(m, "Z"));
    EXPECT_TRUE(has_label(m, "tilt 0.0° · roll 0.0° · far away (orthographic)"));
}

TEST(ProxyView3DMarks, GizmoAndInformationLinePlaces) {
    const Proxy3D p = cylinder();
    const Rect r{{10.0f, 20.0f}, {410.0f, 320.0f}};
    Camera3D front;  // yaw 0, pitch 0: X to the right, Y up, Z at the viewer
    const auto m = proxy_view3d::marks(front, p, r, {400, 300}, false, {});
    ASSERT_EQ(m.lines.size(), 3u);
    // The gizmo's origin is 50 points in from the area's left and bottom edges: 10 + 50 and 320 −
    // 50. Its arms are 30 points long, with the letter 8 points past the end, so X ends at 90 and
    // its letter is centred at 98.
    const Vec2 origin{60.0f, 270.0f};
    for (const auto& l : m.lines) EXPECT_EQ(l.from, origin);
    EXPECT_EQ(m.lines[0].to, (Vec2{90.0f, 270.0f}));
    EXPECT_EQ(m.lines[1].to, (Vec2{60.0f, 240.0f}));
    // Z points straight at the viewer, so its arm shrinks to no length but is still in the list.
    EXPECT_EQ(m.lines[2].to, origin);
    EXPECT_EQ(m.lines[0].colour, (proxy_view3d::Colour{230, 80, 70, 255}));
    EXPECT_EQ(m.lines[0].width, 2.0f);
    ASSERT_EQ(m.labels.size(), 4u);
    EXPECT_EQ(m.labels[0].text, "X");
    EXPECT_EQ(m.labels[0].at, (Vec2{98.0f, 270.0f}));
    EXPECT_EQ(m.labels[0].anchor, proxy_view3d::Anchor::Centre);
    // The information line comes after the three letters, 12 points right of and 10 below the
    // area's top left corner.
    EXPECT_EQ(m.labels[3].at, (Vec2{22.0f, 30.0f}));
    EXPECT_EQ(m.labels[3].anchor, proxy_view3d::Anchor::TopLeft);
    EXPECT_EQ(m.labels[3].colour, (proxy_view3d::Colour{255, 255, 255, 200}));
}

TEST(ProxyView3DMarks, ModelPointsStretchFromTheImageOverTheArea) {
    // The image is 200 × 100 pixels stretched over 400 × 300 points.
    const Proxy3D p = cylinder();
    const Rect r{{10.0f, 20.0f}, {410.0f, 320.0f}};
    Camera3D cam;
    const auto target = proxy_view3d::to_screen(cam, p, r, {200, 100}, {0.0, 0.0, 0.0});
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (Vec2{210.0f, 170.0f}));
    // The offsets are 10 image pixels right and 5 up. Stretched by 400 / 200 and 300 / 100 they
    // become 20 and 15 points, and the different factors would expose a single scale used for both
    // directions. Up in the model is a smaller y on screen.
    const double u = cam.units_per_pixel(p.scene_size(), 200.0, 100.0);
    const auto moved = proxy_view3d::to_screen(cam, p, r, {200, 100}, {10.0 * u, 5.0 * u, 0.0});
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->x, 210.0f + 20.0f, 1e-3);
    EXPECT_NEAR(moved->y, 170.0f - 15.0f, 1e-3);
    // The axis label's left-centre 6 points right of the axis' upper end.
    const auto top = proxy_view3d::to_screen(cam, p, r, {200, 100}, {0.0, 0.58 * p.rows, 0.0});
    const auto m = proxy_view3d::marks(cam, p, r, {200, 100}, true, {});
    ASSERT_TRUE(top && has_label(m, "axis"));
    // With the axis shown its label comes first in the list; with it off, index 0 is the gizmo's
    // X.
    EXPECT_EQ(m.labels[0].at, (Vec2{top->x + 6.0f, top->y}));
    EXPECT_EQ(m.labels[0].anchor, proxy_view3d::Anchor::LeftCentre);
}

}  // namespace
}  // namespace ostrel::gui
