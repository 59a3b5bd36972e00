// View preparation: the vessel mask, the focal choice, the levelled view with
// its handles split off, and the rendered photograph's prepared view with its
// handle re-detection.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace scene = ostrel_test::scene;
using ostrel::Focal;
using ostrel::FocalSource;
using ostrel::Handedness;
using ostrel::StitchOptions;
using ostrel::Texture;
using ostrel::View;
namespace prep = ostrel::prep;

namespace {

using ostrel_test::deg;
using ostrel_test::inf;
using Bytes = std::vector<std::uint8_t>;

// Only the value 1 counts as set, so a 2 in either mask is treated as background. The loop runs
// over the length of `a`, so `b` must be at least as long.
double mask_iou(const Bytes& a, const Bytes& b) {
    std::size_t both = 0, either = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        both += (a[i] == 1) && (b[i] == 1);
        either += (a[i] == 1) || (b[i] == 1);
    }
    // Two masks without a set pixel agree fully and give 1, which also avoids dividing zero by
    // zero. With 3 pixels shared and 4 set in either mask the result is 0.75.
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

// A mask image of the flags: `on` where set, `off` elsewhere.
Texture mask_image(const Bytes& flags, std::size_t w, std::size_t h, std::array<std::uint8_t, 4> on,
                   std::array<std::uint8_t, 4> off) {
    // Four bytes per pixel, with alpha last. A non-zero flag of any value selects `on`, unlike
    // `mask_iou`, which accepts only 1.
    std::vector<std::uint8_t> data(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i)
        for (std::size_t c = 0; c < 4; ++c) data[i * 4 + c] = flags[i] ? on[c] : off[c];
    return Texture::create(w, h, std::move(data));
}

// Fills the whole image with one colour. As a mask it is wholly set or wholly unset, depending on
// the colour's brightness and alpha.
Texture uniform(std::size_t w, std::size_t h, std::array<std::uint8_t, 4> colour) {
    std::vector<std::uint8_t> data(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i)
        for (std::size_t c = 0; c < 4; ++c) data[i * 4 + c] = colour[c];
    return Texture::create(w, h, std::move(data));
}

// A small photograph of a barrel with a handle on the right, on a uniform
// background, seen level from 600 pixels.
const scene::Rendered& small_scene() {
    // Rendered on the first call and kept until the program ends, so the tests share one image and
    // the returned reference stays valid.
    static const scene::Rendered r = [] {
        scene::Scene s;
        s.camera = {400, 300, 600.0, 0.0, 0.0};
        s.vessel.shape = scene::Shape::Barrel;
        s.vessel.height = 180.0;
        s.vessel.radius = 70.0;
        // The distance equals the focal length of 600 pixels, so one unit at the axis covers about
        // one pixel. The body is therefore roughly 140 pixels wide and 180 high in the 400 × 300
        // frame.
        s.vessel.distance = 600.0;
        s.vessel.handle = scene::Handle{};
        return scene::render(s);
    }();
    return r;
}

// Each call returns a new view with its own copy of the photograph and no mask or overrides, so a
// test can change it without affecting the others.
View small_view() {
    View v;
    v.image = small_scene().photo;
    return v;
}

}  // namespace

// ---------------------------------------------------------------- focal choice

TEST(FocalChoice, TableOfPrecedence) {
    // `own` is the view's override, `exif` the value read from the photograph and `focal` the
    // option for the whole run. An empty optional means that the value was not given.
    struct Case {
        const char* name;
        std::optional<double> own;
        std::optional<double> exif;
        Focal focal;
        double mm;
        FocalSource source;
    };
    // The view's own value wins, then the run's option, and EXIF counts only when that option is
    // automatic. In the first row 50 beats both EXIF 28 and the orthographic option. An unusable
    // EXIF value falls back to 135, whereas an own value that is infinite, NaN or at least 100000
    // means orthographic.
    const Case cases[] = {
        {"own focal", 50.0, 28.0, Focal::orthographic(), 50.0, FocalSource::Manual},
        {"own 100000 is orthographic", 100000.0, 28.0, Focal::fixed(50.0), inf, FocalSource::Orthographic},
        {"own infinite is orthographic", inf, std::nullopt, Focal::automatic(), inf, FocalSource::Orthographic},
        {"own NaN is orthographic", std::nan(""), std::nullopt, Focal::automatic(), inf, FocalSource::Orthographic},
        {"own just below 100000", 99999.0, std::nullopt, Focal::orthographic(), 99999.0, FocalSource::Manual},
        {"auto with exif", std::nullopt, 28.0, Focal::automatic(), 28.0, FocalSource::Exif},
        {"auto with exif 0", std::nullopt, 0.0, Focal::automatic(), 135.0, FocalSource::Default},
        {"auto with negative exif", std::nullopt, -3.0, Focal::automatic(), 135.0, FocalSource::Default},
        {"auto with infinite exif", std::nullopt, inf, Focal::automatic(), 135.0, FocalSource::Default},
        {"auto with NaN exif", std::nullopt, std::nan(""), Focal::automatic(), 135.0, FocalSource::Default},
        {"auto without exif", std::nullopt, std::nullopt, Focal::automatic(), 135.0, FocalSource::Default},
        {"fixed ignores exif", std::nullopt, 28.0, Focal::fixed(70.0), 70.0, FocalSource::Manual},
        {"fixed 100000", std::nullopt, std::nullopt, Focal::fixed(100000.0), inf, FocalSource::Orthographic},
        {"fixed infinite", std::nullopt, std::nullopt, Focal::fixed(inf), inf, FocalSource::Orthographic},
        {"orthographic", std::nullopt, 28.0, Focal::orthographic(), inf, FocalSource::Orthographic},
    };
    for (const auto& c : cases) {
        View v;
        v.overrides.focal_35mm = c.own;
        v.exif_focal_35mm = c.exif;
        StitchOptions o;
        o.focal = c.focal;
        const auto got = prep::choose_focal(v, o);
        // Exact comparison works for the orthographic rows too, because infinity equals itself. A
        // NaN override has to come out as infinity, since NaN would equal nothing.
        EXPECT_EQ(got.mm, c.mm) << c.name;
        EXPECT_EQ(got.source, c.source) << c.name;
    }
}

TEST(FocalChoice, PixelsFromTheDiagonal) {
    // The diagonal of 4000 × 3000 is 5000 pixels, and 5000 · 50 / 43.266615 gives about 5778.1.
    EXPECT_NEAR(prep::focal_pixels(4000, 3000, 50.0), 5778.1, 0.05);
    EXPECT_DOUBLE_EQ(prep::focal_pixels(4000, 3000, 50.0), 5000.0 * (50.0 / 43.266615));
    // Infinity passes through the conversion unchanged, so an orthographic view gets an infinite
    // camera distance.
    EXPECT_EQ(prep::focal_pixels(4000, 3000, inf), inf);
    // Squares summed in 64 bits: 100000² + 100000² overflows 32 bits.
    EXPECT_DOUBLE_EQ(prep::focal_pixels(100000, 100000, 43.266615), std::sqrt(2e10));
    // 135 mm is the default's factor of the diagonal.
    EXPECT_NEAR(prep::focal_pixels(3, 4, 135.0), 5.0 * 3.1201886258030584, 1e-12);
}

// Checks that the chosen focal length reaches the levelling in pixels and the tilt in radians,
// while an axis or tilt that was not given stays empty.
TEST(FocalChoice, OverridesForTheLevelling) {
    View v;
    // The size makes the diagonal 5000 pixels, the length from which the expected focal length
    // below is computed.
    v.image = uniform(4000, 3000, {0, 0, 0, 255});
    StitchOptions o;
    // With no override and no EXIF value the focal length is still set, to the default of 135 mm,
    // so the levelling always has one here.
    auto r = prep::rectify_overrides(v, o);
    ASSERT_TRUE(r.focal);
    EXPECT_DOUBLE_EQ(*r.focal, 5000.0 * (135.0 / 43.266615));
    EXPECT_FALSE(r.axis);
    EXPECT_FALSE(r.tilt);
    EXPECT_FALSE(r.debug);

    o.diagnostics.rectify = true;
    EXPECT_TRUE(prep::rectify_overrides(v, o).debug);
    v.overrides.focal_35mm = inf;
    v.overrides.tilt_deg = 8.0;
    v.overrides.axis = ostrel::Line{{10.0, 20.0}, {30.0, 400.0}};
    r = prep::rectify_overrides(v, o);
    // An orthographic view hands over a set optional holding infinity, not an empty one. Code that
    // reads it must keep the two apart.
    EXPECT_EQ(r.focal, inf);
    ASSERT_TRUE(r.tilt);
    // The override is in degrees and the levelling works in radians: 8° becomes about 0.1396.
    EXPECT_DOUBLE_EQ(*r.tilt, 8.0 * std::numbers::pi / 180.0);
    EXPECT_EQ(r.axis, v.overrides.axis);
}

// Goes through all four combinations. The view can only opt out: handles are removed only when the
// run asks for it and the view does not keep them.
TEST(FocalChoice, HandleRemovalFlag) {
    for (bool remove : {false, true})
        for (bool keep : {false, true}) {
            View v;
            v.overrides.keep_handles = keep;
            StitchOptions o;
            o.remove_handles = remove;
            EXPECT_EQ(prep::removes_handles(v, o), remove && !keep) << remove << keep;
        }
}

// ---------------------------------------------------------------- masks

TEST(MaskBits, AlphaAndBrightness) {
    struct Case {
        std::array<std::uint8_t, 4> px;
        std::uint8_t want;
    };
    // The cases pin both limits. Alpha 127 is unset and 128 is set. Colour counts by the plain sum
    // of its channels: 127 + 127 + 127 = 381 is unset, 128 + 127 + 127 = 382 is set. The pairs
    // 255, 127, 0 and 255, 126, 0 have the same two sums, which rules out a weighting by channel.
    const Case cases[] = {
        {{127, 127, 127, 255}, 0}, {{128, 127, 127, 255}, 1}, {{255, 255, 255, 127}, 0},
        {{255, 255, 255, 128}, 1}, {{255, 255, 255, 255}, 1}, {{0, 0, 0, 255}, 0},
        {{255, 127, 0, 255}, 1},   {{255, 126, 0, 255}, 0},
    };
    std::vector<std::uint8_t> data;
    for (const auto& c : cases) data.insert(data.end(), c.px.begin(), c.px.end());
    // The cases form an image one row high, so the index of a result bit is also the index of its
    // case.
    const auto bits = prep::mask_bits(Texture::create(std::size(cases), 1, data));
    ASSERT_EQ(bits.size(), std::size(cases));
    for (std::size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(bits[i], cases[i].want) << i;
}

// ---------------------------------------------------------------- preparation

TEST(PrepareView, Errors) {
    StitchOptions o;
    {
        // A uniform photograph would segment to nothing: the size is checked first.
        View v;
        v.image = uniform(40, 30, {90, 90, 90, 255});
        // One row too many, while the next mask below has one column too many, so each dimension
        // is tested alone. The photograph itself holds no vessel, so getting the size message also
        // proves the order of the checks.
        v.mask = uniform(40, 31, {255, 255, 255, 255});
        const auto r = prep::prepare_view_with_masks(v, o);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "mask and photograph differ in size");
        v.mask = uniform(41, 30, {255, 255, 255, 255});
        EXPECT_EQ(prep::prepare_view(v, o).error().message, "mask and photograph differ in size");
    }
    const auto& s = small_scene();
    // Three ways to have no set pixel: black, white below the alpha limit, and grey whose channel
    // sum of 381 is just under the brightness limit.
    const Texture masks[] = {
        uniform(s.width, s.height, {0, 0, 0, 255}),
        uniform(s.width, s.height, {255, 255, 255, 127}),
        uniform(s.width, s.height, {127, 127, 127, 255}),
    };
    for (const auto& m : masks) {
        View v = small_view();
        v.mask = m;
        const auto r = prep::prepare_view_with_masks(v, o);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "no vessel found in a photograph");
    }
    // No mask and nothing but background, or no pixel at all: the
    // uniform-background rule finds no vessel.
    View v;
    // Without a mask the failure has its own message, which tells it apart from a given mask that
    // is empty.
    v.image = uniform(60, 50, {206, 210, 214, 255});
    EXPECT_EQ(prep::prepare_view(v, o).error().message, "no vessel found against a uniform background");
    v.image = Texture::create(0, 0, {});
    EXPECT_EQ(prep::prepare_view(v, o).error().message, "no vessel found against a uniform background");
    // Photographs too small for a levelled view fail with the same message
    // (or give a view), never stop the program.
    for (std::size_t n : {1, 2, 5}) {
        // The mask covers the whole photograph, so neither the size check nor an empty mask can
        // cause a failure here.
        View tiny;
        tiny.image = uniform(n, n, {90, 90, 90, 255});
        tiny.mask = uniform(n, n, {255, 255, 255, 255});
        const auto r = prep::prepare_view(tiny, o);
        // Both outcomes are accepted. Only the message is fixed, and only if the preparation
        // fails.
        if (!r) {
            EXPECT_EQ(r.error().message, "no vessel found in a photograph") << n;
        }
    }
}

TEST(PrepareView, SegmentedWithoutMask) {
    const auto& s = small_scene();
    const auto r = prep::prepare_view_with_masks(small_view(), StitchOptions{});
    ASSERT_TRUE(r) << r.error().message;
    // The segmentation fills the handle's opening itself.
    const double seg_iou = mask_iou(r->vessel_mask, s.flags(scene::kBody | scene::kHandle | scene::kOpening));
    std::printf("[ figure   ] segmentation IoU %.4f\n", seg_iou);
    EXPECT_GE(seg_iou, 0.97);
    // Filling has nothing left to add, because the segmented mask already covers the handle's
    // opening.
    EXPECT_EQ(r->filled_mask, r->vessel_mask);
    const auto& p = r->prepared;
    EXPECT_TRUE(p.handles_removed);
    EXPECT_EQ(p.handedness, Handedness::Right);
    EXPECT_EQ(p.focal_source, FocalSource::Default);
    EXPECT_EQ(p.rectification.focal_source, FocalSource::Default);
    // The preparation is not told the scene's focal length of 600. It takes 135 mm over the
    // 500-pixel diagonal, which gives a distance of about 1560 pixels.
    EXPECT_DOUBLE_EQ(p.distance, prep::focal_pixels(s.width, s.height, 135.0));
    // Preparation finds the side and takes the handle off the body but marks no handle pixels.
    // Those appear only once `update_handles` has run.
    EXPECT_EQ(p.handle_mask, Bytes(p.image.width * p.image.height, 0));
    EXPECT_FALSE(p.left_radii.empty());
    EXPECT_EQ(p.left_slopes.size(), p.left_radii.size());
    // Both end rows belong to the silhouette, hence the + 1: rows 10 to 12 hold three entries.
    EXPECT_EQ(p.silhouette_left.size(), p.bottom_row - p.top_row + 1);
    // The axis column and the camera row repeat the origin of the rectification and have to stay
    // equal to it.
    EXPECT_EQ(p.cx, p.rectification.origin.x);
    EXPECT_EQ(p.cy, p.rectification.origin.y);
    // The rectification keeps the angle in radians and the prepared view keeps it in degrees. The
    // factor is 180 / π.
    EXPECT_DOUBLE_EQ(p.axis_deg, p.rectification.axis_angle * 57.29577951308232);
}

// Without a mask the uniform-background rule keeps its largest region,
// whatever it is; only one that can be a whole upright vessel is taken. The
// same scenes with their exact masks are prepared.
TEST(PrepareView, DefaultMaskOnlyWhenItIsAWholeVessel) {
    struct Case {
        const char* name;
        scene::Backdrop backdrop;
        double tilt_deg;
        bool taken;
    };
    // The vessel is the same barrel in every row, so only the backdrop and the camera's tilt
    // decide whether the default mask is taken.
    const Case cases[] = {
        {"plain backdrop", scene::Backdrop::Plain, 0.0, true},
        {"plain backdrop, camera looking down", scene::Backdrop::Plain, 6.0, true},
        // Looking down so far that the rim leaves the frame: no whole vessel.
        {"plain backdrop, rim cut off", scene::Backdrop::Plain, 12.0, false},
        {"wall and table with gradients", scene::Backdrop::Busy, 0.0, false},
        {"wall and table, camera looking down", scene::Backdrop::Busy, 5.0, false},
        {"brick wall", scene::Backdrop::Brick, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s;
        s.camera = {400, 300, 600.0, c.tilt_deg * std::numbers::pi / 180.0, 0.0};
        s.vessel.shape = scene::Shape::Barrel;
        s.vessel.height = 130.0;
        s.vessel.radius = 50.0;
        s.vessel.distance = 600.0;
        s.backdrop = c.backdrop;
        const scene::Rendered r = scene::render(s);
        View v;
        v.image = r.photo;
        const auto made = prep::prepare_view_with_masks(v, StitchOptions{});
        // The message is read only on failure, because `error()` may not be called on a result
        // that holds a value.
        EXPECT_EQ(static_cast<bool>(made), c.taken) << (made ? "" : made.error().message);
        if (!made) {
            EXPECT_EQ(made.error().message, "no vessel found against a uniform background");
            // A single view prepared alone carries no view in its error.
            EXPECT_FALSE(made.error().view);
        } else {
            // This barrel has no handle, so the body label alone is the whole vessel.
            EXPECT_GE(mask_iou(made->vessel_mask, r.flags(scene::kBody)), 0.95);
        }
        // The exact mask replaces the default one in every case, including those accepted without
        // it. The refusals above therefore come from the default mask and not from the levelling.
        v.mask = mask_image(r.flags(scene::kBody), r.photo.width, r.photo.height, {255, 255, 255, 255},
                            {0, 0, 0, 255});
        EXPECT_TRUE(prep::prepare_view_with_masks(v, StitchOptions{}));
    }
}

TEST(PrepareView, GivenMaskGreyLevelsAndTwoBlobs) {
    const auto& s = small_scene();
    // A copy of the flags, so the blob added below does not reach the shared scene.
    Bytes flags = s.vessel();
    // A second, smaller blob in a corner.
    for (std::size_t y = 5; y < 15; ++y)
        for (std::size_t x = 5; x < 15; ++x) flags[y * s.width + x] = 1;
    View v = small_view();
    // The two colours lie on either side of the brightness limit, with channel sums of 382 and
    // 381, so the given mask is read correctly only if the limit is exact.
    v.mask = mask_image(flags, s.width, s.height, {128, 127, 127, 255}, {127, 127, 127, 255});
    const auto r = prep::prepare_view_with_masks(v, StitchOptions{});
    ASSERT_TRUE(r) << r.error().message;
    // Only the largest connected region remains. The 10 × 10 blob is gone and the vessel's pixels
    // are unchanged.
    EXPECT_EQ(r->vessel_mask, s.vessel());
    EXPECT_EQ(r->vessel_mask[10 * s.width + 10], 0);
}

// Follows the focal choice through a complete preparation, from the view and the options to the
// stored source and distance.
TEST(PrepareView, SourceStoredIsTheChoice) {
    const auto& s = small_scene();
    struct Case {
        const char* name;
        std::optional<double> own;
        std::optional<double> exif;
        Focal focal;
        FocalSource source;
        double mm;
    };
    // The last column is the focal length from which the distance has to follow. EXIF 28 over the
    // 500-pixel diagonal gives about 323.6 pixels.
    const Case cases[] = {
        {"auto, exif 28", std::nullopt, 28.0, Focal::automatic(), FocalSource::Exif, 28.0},
        {"auto, exif 0", std::nullopt, 0.0, Focal::automatic(), FocalSource::Default, 135.0},
        {"own 50", 50.0, 28.0, Focal::automatic(), FocalSource::Manual, 50.0},
        {"own 100000", 100000.0, std::nullopt, Focal::fixed(50.0), FocalSource::Orthographic, inf},
        {"own infinite", inf, std::nullopt, Focal::automatic(), FocalSource::Orthographic, inf},
    };
    for (const auto& c : cases) {
        View v = small_view();
        v.exif_focal_35mm = c.exif;
        v.overrides.focal_35mm = c.own;
        StitchOptions o;
        o.focal = c.focal;
        const auto r = prep::prepare_view(v, o);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(r->focal_source, c.source) << c.name;
        // The source is stored in the prepared view and again in its rectification, and the two
        // must agree.
        EXPECT_EQ(r->rectification.focal_source, c.source) << c.name;
        // Compared without tolerance, which also lets the infinite distance of the orthographic
        // cases match.
        EXPECT_EQ(r->distance, prep::focal_pixels(s.width, s.height, c.mm)) << c.name;
    }
}

TEST(PrepareView, KeepHandles) {
    // The view's override and the run's option must each be enough to keep the handles.
    for (int variant = 0; variant < 2; ++variant) {
        View v = small_view();
        StitchOptions o;
        if (variant == 0) v.overrides.keep_handles = true;
        else o.remove_handles = false;
        const auto r = prep::prepare_view_with_masks(v, o);
        ASSERT_TRUE(r) << r.error().message;
        const auto& p = r->prepared;
        EXPECT_FALSE(p.handles_removed);
        // The scene does have a handle on the right, but no side is reported when handles are
        // kept.
        EXPECT_EQ(p.handedness, Handedness::None);
        EXPECT_EQ(p.body_mask, p.full_mask);
        // The filled mask was carried into the levelled view.
        EXPECT_EQ(p.full_mask, p.rectification.warp_mask(r->filled_mask, v.image.width, v.image.height));
    }
}

TEST(PrepareView, BuildFromRectificationFailsOnEmptyBody) {
    // A normal preparation supplies a valid rectification, so only the empty masks can make the
    // calls below fail.
    const auto r = prep::prepare_view_with_masks(small_view(), StitchOptions{});
    ASSERT_TRUE(r);
    const Bytes empty(r->vessel_mask.size(), 0);
    // The check for an empty body has to work on both paths, with and without handle removal.
    for (bool remove : {false, true}) {
        const auto p = prep::build_prepared_from_rect(small_view().image, empty, empty, remove,
                                                        r->prepared.rectification, FocalSource::Loop);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().message, "no vessel found in a photograph");
    }
    // The same masks and rectification give the same view back, with the
    // source handed in.
    const auto again = prep::build_prepared_from_rect(small_view().image, r->vessel_mask, r->filled_mask, true,
                                                        r->prepared.rectification, FocalSource::Loop);
    ASSERT_TRUE(again);
    // Masks and radii match exactly, so this step depends on nothing but its arguments.
    EXPECT_EQ(again->body_mask, r->prepared.body_mask);
    EXPECT_EQ(again->left_radii, r->prepared.left_radii);
    // The source comes from the argument, not from the rectification, which was made with the
    // default focal length.
    EXPECT_EQ(again->focal_source, FocalSource::Loop);
}

TEST(PrepareView, HandleUpdatesShareNothing) {
    // Several equal views give the parallel run a chance to overlap. Any state shared between the
    // updates could then show up as a difference from the serial run.
    constexpr std::size_t kViews = 6;
    std::vector<ostrel::Prepared> serial, parallel;
    for (std::size_t i = 0; i < kViews; ++i) {
        // The two lists are prepared separately from the same input, so the comparison also relies
        // on the preparation repeating exactly.
        serial.push_back(std::move(*prep::prepare_view(small_view(), StitchOptions{})));
        parallel.push_back(std::move(*prep::prepare_view(small_view(), StitchOptions{})));
    }
    for (auto& p : serial) p.update_handles();
    // Each task changes only its own element and the vector keeps its size, so no lock is needed.
    tbb::parallel_for(std::size_t{0}, kViews, [&](std::size_t i) { parallel[i].update_handles(); });
    for (std::size_t i = 0; i < kViews; ++i) {
        EXPECT_EQ(parallel[i].body_mask, serial[i].body_mask);
        EXPECT_EQ(parallel[i].handle_mask, serial[i].handle_mask);
        EXPECT_EQ(parallel[i].body_proxy, serial[i].body_proxy);
    }
}

// ---------------------------------------------------------------- rendered photograph

namespace {

// The diagonal of 2000 × 1500 is exactly 2500 pixels, the number used to convert the focal length
// in `rendered_view`.
constexpr std::size_t kWidth = 2000, kHeight = 1500;
constexpr double kFocal = 3000.0;
constexpr double kPitch = 8.0 * deg;
constexpr double kRoll = 3.0 * deg;

// The scene is kept beside its rendering because the true image of the axis is computed from the
// scene, not from the pixels.
struct Photograph {
    scene::Scene scene;
    scene::Rendered rendered;
};

// A barrel with a handle on the right, its axis through the principal point,
// seen by a camera pitched 8° and rolled 3°.
const Photograph& photograph() {
    static const Photograph p = [] {
        scene::Scene s;
        s.camera = {kWidth, kHeight, kFocal, kPitch, kRoll};
        s.vessel.shape = scene::Shape::Barrel;
        s.vessel.height = 1000.0;
        s.vessel.radius = 360.0;
        s.vessel.handle = scene::Handle{};
        // Has to come before the rendering, so that the stored scene and the image describe the
        // same placement.
        scene::centre_on_optical_axis(s);
        return Photograph{s, scene::render(s)};
    }();
    return p;
}

View rendered_view() {
    View v;
    v.image = photograph().rendered.photo;
    // 35 mm equivalent of the rendering's focal length over its 2500-pixel diagonal.
    v.overrides.focal_35mm = kFocal * 43.266615 / 2500.0;
    return v;
}

}  // namespace

// Flags of the pixels whose label is one of `labels` exactly.
Bytes labelled(const scene::Rendered& r, std::initializer_list<std::uint8_t> labels) {
    // A label that combines two parts is not matched by either part alone, so a pixel marked as
    // both body and handle is left out when only the handle is asked for.
    Bytes out(r.width * r.height, 0);
    for (std::size_t i = 0; i < out.size(); ++i)
        for (auto l : labels) out[i] = out[i] || r.truth[i] == l ? 1 : 0;
    return out;
}

// Without a mask the segmentation fills the opening between handle and
// wall, so the handle found there is the handle with its opening; with the
// rendered vessel as the mask the opening stays open.
TEST(PrepareRendered, HandleOnTheRightPitchedAndRolled) {
    const auto& ph = photograph();
    // A vessel cut off by the frame would make the comparisons with the truth below meaningless.
    ASSERT_FALSE(ph.rendered.touches_border());
    for (bool given_mask : {false, true}) {
        SCOPED_TRACE(given_mask ? "rendered mask" : "segmented");
        View v = rendered_view();
        if (given_mask)
            v.mask = mask_image(ph.rendered.vessel(), kWidth, kHeight, {255, 255, 255, 255}, {0, 0, 0, 255});
        auto r = prep::prepare_view_with_masks(v, StitchOptions{});
        ASSERT_TRUE(r) << r.error().message;
        // Taken out of the result because `update_handles` changes the view in place further down.
        ostrel::Prepared p = std::move(r->prepared);
        const auto& rect = p.rectification;

        EXPECT_TRUE(p.handles_removed);
        EXPECT_EQ(p.handedness, Handedness::Right);
        EXPECT_EQ(p.focal_source, FocalSource::Manual);
        // The focal length went to millimetres and back, so a rounding error is allowed.
        EXPECT_NEAR(p.distance, kFocal, 1e-9);

        // The truth is warped with the rectification that was found, so the overlap measures how
        // well the body was separated and not how well the view was levelled.
        const Bytes true_body = rect.warp_mask(ph.rendered.flags(scene::kBody), kWidth, kHeight);
        const double body_iou = mask_iou(p.body_mask, true_body);
        const auto ends = scene::imaged_axis(ph.scene);
        // The horizontal difference comes first, so the angle is measured from the image's
        // vertical: 0 for an upright axis, and about 2.9° for 10 pixels across over 200 down.
        const double true_axis = std::atan2(ends[1][0] - ends[0][0], ends[1][1] - ends[0][1]) / deg;
        const double tilt = rect.tilt / deg;
        std::printf("[ figure   ] %s: body IoU %.4f, axis %.3f° (true %.3f°), tilt %.3f° (true %.1f°)\n",
                    given_mask ? "mask" : "segmented", body_iou, p.axis_deg, true_axis, tilt, kPitch / deg);
        EXPECT_GE(body_iou, 0.97);
        EXPECT_NEAR(p.axis_deg, true_axis, 0.3);
        EXPECT_NEAR(tilt, kPitch / deg, 1.0);

        // The rendered handle: pixels whose ray meets the handle and not the
        // body (the truth also marks the handle's ends hidden in the wall).
        const Bytes true_handle = rect.warp_mask(labelled(ph.rendered, {scene::kHandle}), kWidth, kHeight);
        const Bytes handle_and_opening =
            rect.warp_mask(labelled(ph.rendered, {scene::kHandle, scene::kOpening}), kWidth, kHeight);
        // Kept to show that the update redistributes pixels between body and handle without
        // touching the full mask.
        const Bytes full_before = p.full_mask;
        p.update_handles();
        const double handle_iou = mask_iou(p.handle_mask, true_handle);
        const double with_opening_iou = mask_iou(p.handle_mask, handle_and_opening);
        std::printf("[ figure   ] %s, update_handles: handle IoU %.4f, with the opening %.4f; body IoU %.4f\n",
                    given_mask ? "mask" : "segmented", handle_iou, with_opening_iou, mask_iou(p.body_mask, true_body));
        // The segmented mask has the opening filled, so its handle is compared with handle and
        // opening together. The given mask leaves the opening free and is compared with the handle
        // alone.
        EXPECT_GE(given_mask ? handle_iou : with_opening_iou, 0.8);
        EXPECT_EQ(p.handedness, Handedness::Right);
        EXPECT_EQ(p.full_mask, full_before);
    }
}

// The levelling's hypotheses, the ellipse fits, the component searches and
// the warps run on the pool: every field comes out the same on one thread.
TEST(PrepareRendered, SameViewWithOneThreadAndAll) {
    const View v = rendered_view();
    // Runs before the limit is set, so it may use every thread of the pool.
    auto all = prep::prepare_view_with_masks(v, StitchOptions{});
    ASSERT_TRUE(all) << all.error().message;
    // Declared outside the block and filled inside it, so the result outlives the thread limit.
    std::optional<std::expected<prep::PreparedView, ostrel::prep::Error>> one;
    {
        // The limit holds only while this object exists. The braces end it before the comparisons
        // and before later tests.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = prep::prepare_view_with_masks(v, StitchOptions{});
    }
    ASSERT_TRUE(*one);
    const ostrel::Prepared& a = all->prepared;
    const ostrel::Prepared& b = (*one)->prepared;
    // Equality is exact here and for the radii and slopes below, so a parallel sum whose rounding
    // depends on how the work is split would fail.
    EXPECT_EQ(a.rectification, b.rectification);
    // Makes sure that both ellipses were found. Otherwise two views lacking them would compare
    // equal without testing the fits.
    EXPECT_TRUE(a.rectification.rim && a.rectification.foot);
    EXPECT_EQ(a.image.data, b.image.data);
    EXPECT_EQ(a.body_mask, b.body_mask);
    EXPECT_EQ(a.full_mask, b.full_mask);
    EXPECT_EQ(a.handle_mask, b.handle_mask);
    EXPECT_EQ(a.silhouette_left, b.silhouette_left);
    EXPECT_EQ(a.silhouette_right, b.silhouette_right);
    EXPECT_EQ(a.body_proxy, b.body_proxy);
    EXPECT_EQ(a.left_radii, b.left_radii);
    EXPECT_EQ(a.right_radii, b.right_radii);
    EXPECT_EQ(a.left_slopes, b.left_slopes);
    EXPECT_EQ(a.right_slopes, b.right_slopes);
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.top_row, b.top_row);
    EXPECT_EQ(a.bottom_row, b.bottom_row);
    EXPECT_EQ(a.cy, b.cy);
    EXPECT_EQ(a.handedness, b.handedness);
    EXPECT_EQ(all->vessel_mask, (*one)->vessel_mask);
    EXPECT_EQ(all->filled_mask, (*one)->filled_mask);
}

// ---------------------------------------------------------------- vessels seen from above

// Studio photographs with exact masks of vessels seen from above: a bowl from
// 20°, squat pots from 10°, and a tall vase as the ordinary case. The model
// built from the silhouette, projected back into the levelled view, stays
// on the vessel's own outline: on the strongly curved lower wall of a bowl or
// a squat pot the limb correction must not swing into radii far beyond the
// outline, which make the model bulge out of the silhouette and place the
// features there at wrong heights and azimuths.
TEST(PrepareView, ModelOutlineOfVesselsSeenFromAboveStaysOnTheSilhouette) {
    struct Case {
        const char* name;
        scene::Shape shape;
        double radius_share, tilt_deg, vessel_height;
        double largest_overshoot;  // share of the widest half-width
    };
    // The bowls are seen from a steeper angle and may overshoot by 15 % of the widest half-width,
    // the other shapes by 10 %.
    const Case cases[] = {
        {"bowl, 20 deg above", scene::Shape::Bowl, 0.9, 20.0, 0.0, 0.15},
        {"bowl, 20 deg above, shallow", scene::Shape::Bowl, 0.9, 20.0, 180.0, 0.15},
        {"squat pot, 10 deg above", scene::Shape::Barrel, 0.615, 10.0, 0.0, 0.1},
        {"tall vase, 10 deg above", scene::Shape::Vase, 0.35, 10.0, 0.0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::RingOptions o;
        o.views = 1;
        o.width = 800;
        o.height = 600;
        o.focal_mm = 50.0;
        o.shape = c.shape;
        o.radius_share = c.radius_share;
        o.vessel_height = c.vessel_height;
        o.tilt = c.tilt_deg * deg;
        o.backdrop = scene::Backdrop::Sweep;
        o.shading = true;
        const scene::Ring ring = scene::render_ring(o);
        ASSERT_FALSE(ring.views[0].rendered.touches_border());
        View v;
        v.image = ring.views[0].rendered.photo;
        v.mask = scene::mask_texture(ring.views[0]);
        StitchOptions options;
        // The same 50 mm as the rendering, so an overshoot cannot come from a wrong focal length.
        options.focal = Focal::fixed(50.0);
        const auto made = prep::prepare_view(v, options);
        ASSERT_TRUE(made) << made.error().message;
        const auto& p = *made;
        // Entry k of the outline belongs to image row `first + k` and holds the left and right
        // edge of the projected model.
        const auto [first, outline] = p.outline_rows();
        ASSERT_FALSE(outline.empty());
        const std::size_t W = p.image.width;
        // Starting at 1 keeps the final limit above zero even if no row can be measured.
        double widest = 1.0, overshoot = 0.0;
        for (std::size_t k = 0; k < outline.size(); ++k) {
            const std::size_t row = first + k;
            if (row >= p.image.height) break;
            // `left` = W marks a row without a set pixel. `right` is one past the last set pixel,
            // so the two are the outer edges of the row.
            std::size_t left = W, right = 0;
            for (std::size_t x = 0; x < W; ++x) {
                if (p.full_mask[row * W + x] != 1) continue;
                left = std::min(left, x);
                right = x + 1;
            }
            // A row the silhouette does not reach has no edge to measure from and is left out.
            if (left == W) continue;
            const double l = static_cast<double>(left), r = static_cast<double>(right);
            widest = std::max({widest, p.cx - l, r - p.cx});
            // Only an outline outside the silhouette counts. With edges 100 and 300 and an outline
            // from 96 to 303 the overshoots are 4 and 3, so 4 is kept. An outline that stays
            // inside gives negative values, which the starting 0 hides.
            overshoot = std::max({overshoot, l - outline[k].first, outline[k].second - r});
        }
        std::printf("%s: the model's outline reaches %.1f px beyond the silhouette (widest half-width %.1f px)\n",
                    c.name, overshoot, widest);
        // The limit grows with the vessel: a widest half-width of 200 pixels and a share of 0.15
        // allow less than 30 pixels.
        EXPECT_LT(overshoot, c.largest_overshoot * widest);
    }
}
