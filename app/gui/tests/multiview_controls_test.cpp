// The multi-view side panel's controls without a window: what each control
// does to the photographs' previews and the mask generation, the overrides
// it sets, the lines it writes from a preview, "Uniform background", and
// the requests of the Vessels and Stitch steps.

#include "ostrel/gui/multiview_controls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel_test/photos.hpp"
#include "ostrel_test/proxy_previews.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::gui::mvcontrols_test {
namespace {

using testing::AppHarness;
using testing::undo_entry;
namespace mv = multiview;

// The two values that slip through careless range checks: infinity is greater than any lower
// limit, and NaN makes every ordered comparison false, so a test such as "refuse if mm <= 1" would
// accept both. Infinity also has a meaning in a preview, where the focal line writes it as "far
// away".
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A job that has returned already.
template <class T>
Task<T> done_task(T value) {
    // The lambda is mutable so that the captured value can be moved out instead of copied, which
    // also lets a result type that cannot be copied pass through.
    auto task = Task<T>::spawn([v = std::move(value)]() mutable { return std::move(v); });
    while (!task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The task has finished but nobody has collected it. The state still holds the job, and the
    // tests below expect such a photograph or stitch to count as busy, so they get a steady
    // "running" state without a race against a worker thread.
    return task;
}

// An opaque image: white background with a dark grey block in the middle,
// which segmentation takes for the vessel.
Texture block_photo(std::size_t w = 24, std::size_t h = 20) {
    // Four bytes a pixel in the order red, green, blue, alpha. The loops write each byte, so
    // nothing depends on what the buffer holds at first.
    FillVector<std::uint8_t> data(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // The upper bounds are exclusive. At the default 24 x 20 the block covers x 6 to 17
            // and y 5 to 14, which is 120 of 480 pixels: (12, 10) lies inside it, (0, 0) and (23,
            // 19) outside. The mask checks of "Uniform background" use these three pixels.
            const bool inside = x >= w / 4 && x < w - w / 4 && y >= h / 4 && y < h - h / 4;
            // Rows are stored one after another without padding, so pixel (12, 10) of a 24 pixel
            // wide image starts at byte (10 * 24 + 12) * 4 = 1008.
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            p[0] = p[1] = p[2] = inside ? 60 : 250;
            p[3] = 255;
        }
    return Texture::create(w, h, std::move(data));
}

// A loaded, masked photograph with a fresh preview.
Photo ready_photo(const char* path) {
    // No loader or detection job is set and the preview is not stale, so whatever a test finds out
    // of date or busy afterwards comes from the control it called.
    Photo p;
    p.path = path;
    p.working_image = std::make_shared<const Texture>(block_photo());
    // The mask has the size of block_photo's default image and is white all over, background
    // included. A mask segmented from that image therefore differs from it, and a test can tell
    // whether the mask was replaced.
    p.working_mask = proxy3d::testing::solid_texture(24, 20, {255, 255, 255, 255});
    p.preview = stitch::ViewPreview{};
    // Tilt and focal length differ from 0° and from the camera's stored 50 mm, so an override that
    // starts from the preview can be told from one that starts from a fallback.
    p.preview->tilt_deg = 2.5;
    p.preview->focal_35mm = 52.0;
    p.stale = false;
    return p;
}

// A workflow of three fresh photographs with the middle one selected.
struct Three : AppHarness {
    // The selection sits in the middle so that a control reaching the wrong neighbour shows up on
    // either side. The generation starts at 10 rather than 0, so the tests expect 11 after one
    // change and would also notice a counter that was reset.
    Three() {
        for (const char* n : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) s().photos.push_back(ready_photo(n));
        s().selected = 1;
        s().mask_generation = 10;
    }
    // A reference into the live workflow, not a copy: what a test writes here is what the
    // workflow's own calls, such as stitch_undo, work on.
    StitchState& s() { return app->workflow().state; }
    // One flag a photograph in list order, to be compared as a whole with the patterns below. A
    // control that marks too many previews fails just as one that marks too few.
    std::vector<bool> stale() {
        std::vector<bool> out;
        for (const Photo& p : s().photos) out.push_back(p.stale);
        return out;
    }
};

const std::vector<bool> kNone{false, false, false};
const std::vector<bool> kAll{true, true, true};
// Matches the fixture's selection of index 1; a test that selects another photograph cannot use
// it.
const std::vector<bool> kThis{false, true, false};

// ---- Which previews each control puts out of date -------------------------

TEST(MultiviewControlsInvalidation, EachControlOutdatesTheRightPreviews) {
    // "before" prepares the state without going through a control, "act" is the control under
    // test, and "generations" is how far the counter moves from the fixture's 10.
    struct Case {
        const char* control;
        std::function<void(StitchState&)> before;  // the state the control meets
        std::function<void(StitchState&)> act;
        std::vector<bool> stale;
        std::uint64_t generations;
    };
    const auto nothing = [](StitchState&) {};
    // Where the axis runs does not matter to these cases, only that one is set: "Automatic" and
    // "Reset corrections" do nothing unless there is something to clear.
    const auto with_axis = [](StitchState& s) { s.photos[1].overrides.axis = Line{{1.0, 2.0}, {3.0, 40.0}}; };
    // The rules the table holds: choosing the value already set changes nothing; an option of the
    // whole set puts all three previews out of date, an option of one photograph only the selected
    // one; and a control raises the generation by one exactly when it outdates a preview.
    const std::vector<Case> cases{
        {"focal mode Auto to Set", nothing,
         [](StitchState& s) {
             mv::CameraChanges c;
             c.focal_mode(s, FocalMode::Set);
             c.finish(s);
         },
         kAll, 1},
        {"focal mode Set again", [](StitchState& s) { s.focal_mode = FocalMode::Set; },
         [](StitchState& s) {
             mv::CameraChanges c;
             c.focal_mode(s, FocalMode::Set);
             c.finish(s);
         },
         kNone, 0},
        {"mode, focal slider and matcher in one frame", nothing,
         [](StitchState& s) {
             // The changes are gathered and applied once by finish, so three of them in one frame
             // raise the generation to 11 and not to 13. Calling finish after each change would
             // start the previews over several times for one frame's input.
             mv::CameraChanges c;
             c.focal_mode(s, FocalMode::Set);
             c.focal_mm(s, 85.0);
             c.matcher(s, MatcherKind::XFeatLighterGlue);
             c.finish(s);
         },
         kAll, 1},
        {"matcher chosen again", nothing,
         [](StitchState& s) {
             mv::CameraChanges c;
             c.matcher(s, MatcherKind::Builtin);
             c.finish(s);
         },
         kNone, 0},
        {"far away", nothing,
         [](StitchState& s) {
             mv::CameraChanges c;
             c.focal_mode(s, FocalMode::FarAway);
             c.finish(s);
         },
         kAll, 1},
        {"remove handles off", nothing, [](StitchState& s) { mv::set_remove_handles(s, false); }, kAll, 1},
        {"remove handles on again", nothing, [](StitchState& s) { mv::set_remove_handles(s, true); }, kNone, 0},
        {"keep handles", nothing, [](StitchState& s) { mv::set_keep_handles(s, true); }, kThis, 1},
        {"keep handles unchanged", nothing, [](StitchState& s) { mv::set_keep_handles(s, false); }, kNone, 0},
        {"tilt ticked", nothing, [](StitchState& s) { mv::set_tilt_override(s, true); }, kThis, 1},
        {"tilt unticked", [](StitchState& s) { s.photos[1].overrides.tilt_deg = 3.0; },
         [](StitchState& s) { mv::set_tilt_override(s, false); }, kThis, 1},
        {"tilt ticked again", [](StitchState& s) { s.photos[1].overrides.tilt_deg = 3.0; },
         [](StitchState& s) { mv::set_tilt_override(s, true); }, kNone, 0},
        {"own focal ticked", nothing, [](StitchState& s) { mv::set_focal_override(s, true); }, kThis, 1},
        {"own focal ticked without a preview", [](StitchState& s) { s.photos[1].preview.reset(); },
         [](StitchState& s) { mv::set_focal_override(s, true); }, kNone, 0},
        {"a tilt or focal slider moved", nothing, [](StitchState& s) { mv::override_moved(s); }, kThis, 1},
        {"Automatic", with_axis, [](StitchState& s) { mv::automatic_axis(s); }, kThis, 1},
        {"Automatic without an axis", nothing, [](StitchState& s) { mv::automatic_axis(s); }, kNone, 0},
        {"Reset corrections", with_axis, [](StitchState& s) { mv::reset_corrections(s); }, kThis, 1},
        {"Reset corrections without any", nothing, [](StitchState& s) { mv::reset_corrections(s); }, kNone, 0},
        {"Uniform background", nothing, [](StitchState& s) { mv::uniform_background(s); }, kThis, 1},
        {"largest view angle", nothing, [](StitchState& s) { mv::invalidate_all(s); }, kAll, 1},
        {"a photograph beyond the list", [](StitchState& s) { s.selected = 3; },
         [](StitchState& s) {
             // Index 3 is one past the last of three photographs. Each of these four calls has to
             // check the selection before it touches a photograph, or it would reach outside the
             // list.
             mv::set_keep_handles(s, true);
             mv::set_tilt_override(s, true);
             mv::uniform_background(s);
             mv::override_moved(s);
         },
         kNone, 0},
    };
    // Each case gets a workflow of its own, since the flags and the counter would otherwise carry
    // over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        Three t;
        c.before(t.s());
        c.act(t.s());
        EXPECT_EQ(t.stale(), c.stale);
        EXPECT_EQ(t.s().mask_generation, 10 + c.generations);
    }
}

// Values typed into the sliders: usable ones are taken and put the right
// previews out of date, the others change nothing at all.
TEST(MultiviewControlsInvalidation, SlidersRefuseUnusableValues) {
    // The setter is a plain function pointer, so the table can name the controls directly; the
    // lambda below fits in as well because it captures nothing.
    struct Case {
        const char* what;
        bool (*set)(StitchState&, double);
        double value;
        bool taken;
        std::vector<bool> stale;
    };
    // The camera's focal length as its slider's frame takes it.
    const auto camera_focal = [](StitchState& s, double mm) {
        // The answer of focal_mm is kept before finish runs, since it alone tells whether the
        // value was taken. finish is called for a refused value too and must then leave previews
        // and generation as they are.
        mv::CameraChanges c;
        const bool taken = c.focal_mm(s, mm);
        c.finish(s);
        return taken;
    };
    // The limits as the cases pin them: a view angle must be above 0 and at most 90, so 90 is
    // taken and 90.01 is not. A focal length of 1 mm is refused while 1.5 is taken. An infinite
    // focal length is refused here because "far away" is a mode of its own, FocalMode::FarAway.
    const std::vector<Case> cases{
        {"view angle 60", mv::set_max_view_angle, 60.0, true, kAll},
        {"view angle 90", mv::set_max_view_angle, 90.0, true, kAll},
        {"view angle 0.5", mv::set_max_view_angle, 0.5, true, kAll},
        {"view angle 0", mv::set_max_view_angle, 0.0, false, kNone},
        {"view angle -10", mv::set_max_view_angle, -10.0, false, kNone},
        {"view angle 90.01", mv::set_max_view_angle, 90.01, false, kNone},
        {"view angle 1e308", mv::set_max_view_angle, 1e308, false, kNone},
        {"view angle NaN", mv::set_max_view_angle, kNaN, false, kNone},
        {"focal 35", camera_focal, 35.0, true, kAll},
        {"focal 1.5", camera_focal, 1.5, true, kAll},
        {"focal 1", camera_focal, 1.0, false, kNone},
        {"focal 0", camera_focal, 0.0, false, kNone},
        {"focal -50", camera_focal, -50.0, false, kNone},
        {"focal inf", camera_focal, kInf, false, kNone},
        {"focal NaN", camera_focal, kNaN, false, kNone},
        {"own focal 85", mv::set_own_focal, 85.0, true, kThis},
        {"own focal 0", mv::set_own_focal, 0.0, false, kNone},
        {"own focal -85", mv::set_own_focal, -85.0, false, kNone},
        {"own focal NaN", mv::set_own_focal, kNaN, false, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Three t;
        // The photograph's own focal length has to be set already, or set_own_focal would refuse
        // the usable 85 as well. The other setters are not affected by it.
        t.s().photos[1].overrides.focal_35mm = 52.0;
        // Read from the fresh state rather than written as numbers, so the check for refused
        // values holds whatever the defaults are.
        const double angle = t.s().max_view_angle, focal = t.s().focal_mm;
        EXPECT_EQ(c.set(t.s(), c.value), c.taken);
        EXPECT_EQ(t.stale(), c.stale);
        EXPECT_EQ(t.s().mask_generation, c.taken ? 11u : 10u);
        const double own = *t.s().photos[1].overrides.focal_35mm;
        // All three stored values are compared whichever setter ran, so a refused value that
        // landed in the wrong field would be noticed too.
        if (!c.taken) {
            EXPECT_EQ(t.s().max_view_angle, angle);
            EXPECT_EQ(t.s().focal_mm, focal);
            EXPECT_EQ(own, 52.0);
        }
    }
    // The photograph's own focal length is set only where it is ticked.
    Three t;
    // The same 85 mm that was taken in the table is refused here, because this fresh photograph
    // has no focal length of its own. The setter must not create the override as a side effect;
    // ticking the box does that.
    EXPECT_FALSE(mv::set_own_focal(t.s(), 85.0));
    EXPECT_FALSE(t.s().photos[1].overrides.focal_35mm);
}

// A value typed for one photograph's tilt or own focal length, its field
// left while another photograph is selected, goes to the photograph named
// by its path and puts only its preview out of date; nothing changes where
// that photograph is gone, its correction is no longer set by hand, or the
// value is unusable.
TEST(MultiviewControlsInvalidation, AValueTypedForAPhotographGoesToItWhicheverIsSelected) {
    // These setters name their photograph by path instead of using the selection, since a text
    // field can hand over its value after the selection has moved on.
    struct Case {
        const char* what;
        std::function<void(StitchState&)> before;
        bool (*set)(StitchState&, const std::filesystem::path&, double);
        const char* path;
        double value;
        bool taken;
    };
    // Sets both corrections on the first photograph while the second stays selected. The values 1
    // and 40 differ from the typed 33 and 80, so an accepted value is visible in the result.
    const auto corrected = [](StitchState& s) {
        s.photos[0].overrides.tilt_deg = 1.0;
        s.photos[0].overrides.focal_35mm = 40.0;
    };
    const auto nothing = [](StitchState&) {};
    const std::vector<Case> cases{
        {"tilt of a photograph not selected", corrected, mv::set_tilt_of, "/p/a.jpg", 33.0, true},
        {"own focal length of a photograph not selected", corrected, mv::set_own_focal_of, "/p/a.jpg", 80.0, true},
        {"tilt not set by hand", nothing, mv::set_tilt_of, "/p/a.jpg", 33.0, false},
        {"own focal length not set by hand", nothing, mv::set_own_focal_of, "/p/a.jpg", 80.0, false},
        {"tilt of a photograph removed", corrected, mv::set_tilt_of, "/p/gone.jpg", 33.0, false},
        {"tilt not a number", corrected, mv::set_tilt_of, "/p/a.jpg", kNaN, false},
        {"own focal length of 0", corrected, mv::set_own_focal_of, "/p/a.jpg", 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Three t;
        c.before(t.s());
        // A copy, because the setter changes the overrides in place; a reference would compare the
        // new values with themselves.
        const ViewOverrides before = t.s().photos[0].overrides;
        EXPECT_EQ(c.set(t.s(), c.path, c.value), c.taken);
        // Only the photograph at /p/a.jpg is outdated, not the selected one, whose preview does
        // not depend on the typed value.
        EXPECT_EQ(t.stale(), c.taken ? (std::vector<bool>{true, false, false}) : kNone);
        EXPECT_EQ(t.s().mask_generation, c.taken ? 11u : 10u);
        const ViewOverrides& now = t.s().photos[0].overrides;
        if (c.taken) {
            // Picks the field that belongs to the setter of this case. Both are optional, and an
            // empty optional is unequal to any number, so a correction that got lost fails here as
            // well.
            EXPECT_EQ(c.set == mv::set_tilt_of ? now.tilt_deg : now.focal_35mm, c.value);
        } else {
            EXPECT_EQ(now.tilt_deg, before.tilt_deg);
            EXPECT_EQ(now.focal_35mm, before.focal_35mm);
        }
        // The corrections of the selected photograph were empty at the start, so a setter that
        // went by the selection would leave a value here.
        EXPECT_FALSE(t.s().photos[1].overrides.tilt_deg) << "the selected photograph took it";
        EXPECT_FALSE(t.s().photos[1].overrides.focal_35mm);
    }
}

// Two steps with different effects: focal_mode writes the state at once, while finish alone marks
// the previews and raises the generation from 10 to 11.
TEST(MultiviewControlsInvalidation, AFocalModeIsWrittenAtOnceAndTheSliderKeepsItsValue) {
    Three t;
    mv::CameraChanges c;
    c.focal_mode(t.s(), FocalMode::Set);
    // The slider drawn next in the frame already sees the new mode, at the
    // stored focal length; the previews go out of date once the row is done.
    EXPECT_EQ(t.s().focal_mode, FocalMode::Set);
    EXPECT_EQ(t.s().focal_mm, 50.0);
    EXPECT_EQ(t.s().mask_generation, 10u);
    c.finish(t.s());
    EXPECT_EQ(t.s().mask_generation, 11u);
}

TEST(MultiviewControlsInvalidation, OnlyOptionsOfTheStitchLeaveThePreviewsAlone) {
    // Elastic correction and blending levels make the result stale through
    // the settings key only.
    Three t;
    // An empty result is enough, because staleness is judged from the recorded paths and settings
    // key. Both are taken from the present state, so the result starts out up to date and each
    // later change is the sole cause of what the panel reports.
    t.s().result = stitch::StitchResult{};
    t.s().result_paths = t.s().paths();
    t.s().result_key = t.s().settings_key();
    t.s().elastic = false;
    EXPECT_TRUE(mv::stitch_panel(t.s()).stale);
    // Turning elastic correction back on restores the settings the key was taken from; the second
    // check then rests on the blending levels alone.
    t.s().elastic = true;
    t.s().blend_levels = mv::blend_levels_value(2);
    EXPECT_TRUE(mv::stitch_panel(t.s()).stale);
    EXPECT_EQ(t.stale(), kNone);
    EXPECT_EQ(t.s().mask_generation, 10u);
}

// ---- Overrides -----------------------------------------------------------

TEST(MultiviewControlsOverrides, OwnFocalLengthStartsFromThePreview) {
    // A finite focal length is copied as it is, even one as long as 600.5 mm. Infinity of either
    // sign and NaN give nothing a slider could start from, so the override begins at 50 mm.
    struct Case {
        double preview_focal;
        double override_mm;
    };
    for (const Case& c : {Case{52.0, 52.0}, Case{600.5, 600.5}, Case{kInf, 50.0}, Case{-kInf, 50.0},
                          Case{kNaN, 50.0}}) {
        SCOPED_TRACE(c.preview_focal);
        Three t;
        t.s().photos[1].preview->focal_35mm = c.preview_focal;
        mv::set_focal_override(t.s(), true);
        // Stops the test before the next line reads an override that was not set.
        ASSERT_TRUE(t.s().photos[1].overrides.focal_35mm);
        EXPECT_EQ(*t.s().photos[1].overrides.focal_35mm, c.override_mm);
        mv::set_focal_override(t.s(), false);
        EXPECT_FALSE(t.s().photos[1].overrides.focal_35mm);
    }
}

// The sign has to survive: -7.25 is a camera tilt in the other direction, not a magnitude. It can
// be represented exactly, so comparing for equality is sound.
TEST(MultiviewControlsOverrides, TiltStartsFromThePreviewsTilt) {
    Three t;
    t.s().photos[1].preview->tilt_deg = -7.25;
    mv::set_tilt_override(t.s(), true);
    EXPECT_EQ(t.s().photos[1].overrides.tilt_deg, -7.25);
    EXPECT_FALSE(t.s().photos[0].overrides.tilt_deg);
    mv::set_tilt_override(t.s(), false);
    EXPECT_FALSE(t.s().photos[1].overrides.tilt_deg);
}

// Runs the same reset over each kind of override, alone and together, and checks has_corrections
// against it: what that function reports is what the reset clears.
TEST(MultiviewControlsOverrides, ResetClearsAxisTiltAndFocalButKeepsHandles) {
    struct Case {
        const char* set;
        ViewOverrides overrides;
        bool corrections;
    };
    ViewOverrides axis, tilt, focal, all, handles;
    axis.axis = Line{{1.0, 2.0}, {3.0, 40.0}};
    // A tilt of 0 given by hand is still a correction, since what counts is that a value is set.
    // Testing the value itself would take "level, by hand" for "not set".
    tilt.tilt_deg = 0.0;
    // Infinity stands for a photograph taken from far away, and as an override it counts like any
    // other focal length.
    focal.focal_35mm = kInf;
    all = axis;
    all.tilt_deg = 4.0;
    all.focal_35mm = 85.0;
    all.keep_handles = true;
    // Keeping the handles is a choice about the mask and not a corrected measurement, so on its
    // own it gives the reset nothing to do.
    handles.keep_handles = true;
    for (const Case& c : {Case{"none", {}, false}, Case{"axis", axis, true}, Case{"tilt of 0", tilt, true},
                          Case{"far focal", focal, true}, Case{"all", all, true}, Case{"handles only", handles, false}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(mv::has_corrections(c.overrides), c.corrections);
        Three t;
        t.s().photos[1].overrides = c.overrides;
        mv::reset_corrections(t.s());
        const ViewOverrides& now = t.s().photos[1].overrides;
        EXPECT_FALSE(now.axis);
        EXPECT_FALSE(now.tilt_deg);
        EXPECT_FALSE(now.focal_35mm);
        // Compared with the case's own value, so the reset may neither clear the flag nor set it.
        EXPECT_EQ(now.keep_handles, c.overrides.keep_handles);
        EXPECT_FALSE(mv::has_corrections(now));
    }
}

TEST(MultiviewControlsOverrides, AutomaticClearsOnlyTheAxis) {
    Three t;
    // The reference stays valid across the call because automatic_axis changes the overrides in
    // place and the list of photographs does not grow or shrink.
    ViewOverrides& o = t.s().photos[1].overrides;
    o.axis = Line{{1.0, 2.0}, {3.0, 40.0}};
    o.tilt_deg = 1.0;
    mv::automatic_axis(t.s());
    EXPECT_FALSE(o.axis);
    EXPECT_EQ(o.tilt_deg, 1.0);
}

// ---- Lines from a preview ------------------------------------------------

TEST(MultiviewControlsLines, FocalRollCapsAndTilt) {
    // One preview gives three lines. The table covers rounding, signs and missing ellipses in the
    // same rows, so a row often tests more than its focal length.
    struct Case {
        double focal;
        FocalSource source;
        double roll;
        double tilt;
        bool rim, foot;
        const char* focal_line;
        const char* caps_line;
        const char* tilt_line;
    };
    // Focal lengths are rounded to whole millimetres and angles to one decimal with a sign. 134.6
    // gives 135, and exact halves go to the even digit: 50.5 gives 50 and 10.25 gives +10.2. An
    // angle that rounds to zero is written +0.0°, so -0.04 does not appear as -0.0°. A focal
    // length of NaN reads "far away" just as infinity does.
    const std::vector<Case> cases{
        {52.0, FocalSource::Exif, 0.8, 2.04, true, true, "Focal length 52 mm (EXIF), roll +0.8°",
         "Rim ellipse: found   Foot ellipse: found", "Tilt from the rim / foot: +2.0°"},
        {kInf, FocalSource::Orthographic, -0.36, -12.0, true, false, "Focal length far away (orthographic), roll -0.4°",
         "Rim ellipse: found   Foot ellipse: —", "Tilt from the rim / foot: -12.0°"},
        {50.0, FocalSource::Exif, -0.04, -0.01, true, false, "Focal length 50 mm (EXIF), roll +0.0°",
         "Rim ellipse: found   Foot ellipse: —", "Tilt from the rim / foot: +0.0°"},
        {50.0, FocalSource::Joint, 0.0, -0.03, false, false, "Focal length 50 mm (from multiple views), roll +0.0°",
         "Rim ellipse: —   Foot ellipse: —", "Tilt from multiple views: +0.0°"},
        {134.6, FocalSource::Loop, 0.0, 0.0, false, true, "Focal length 135 mm (from the loop of views), roll +0.0°",
         "Rim ellipse: —   Foot ellipse: found", "Tilt from the rim / foot: +0.0°"},
        {kNaN, FocalSource::Joint, 10.25, 59.96, false, false,
         "Focal length far away (from multiple views), roll +10.2°", "Rim ellipse: —   Foot ellipse: —",
         "Tilt from multiple views: +60.0°"},
        // Neither ellipse, and a tilt all the same: the line does not
        // claim the ellipses for it.
        {135.0, FocalSource::Default, 1.0, 1.0, false, false, "Focal length 135 mm (assumed), roll +1.0°",
         "Rim ellipse: —   Foot ellipse: —", "Tilt from the painted bands: +1.0°"},
        {50.5, FocalSource::Manual, 1.0, 12.6, false, false, "Focal length 50 mm (set), roll +1.0°",
         "Rim ellipse: —   Foot ellipse: —", "Tilt from the painted bands: +12.6°"},
        // Neither ellipse and the level camera's 0°: nothing measured it.
        {135.0, FocalSource::Default, 0.5, 0.0, false, false, "Focal length 135 mm (assumed), roll +0.5°",
         "Rim ellipse: —   Foot ellipse: —", "Tilt not measured (no rim or foot ellipse): 0° assumed. Set the camera tilt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focal_line);
        // A new preview for each case, so a rim or foot left from the case before cannot decide
        // the wording.
        stitch::ViewPreview v;
        v.focal_35mm = c.focal;
        v.focal_source = c.source;
        // The roll in the focal line is the preview's axis angle, not a field of its own.
        v.axis_deg = c.roll;
        v.tilt_deg = c.tilt;
        // Default caps will do, since the lines tell only whether an ellipse is there and not what
        // it measures.
        if (c.rim) v.rim = Cap{};
        if (c.foot) v.foot = Cap{};
        EXPECT_EQ(mv::focal_line(v), c.focal_line);
        EXPECT_EQ(mv::caps_line(v), c.caps_line);
        EXPECT_EQ(mv::tilt_line(v), c.tilt_line);
    }
}

// Ellipses were found but none fitted a tilt, so the levelling kept the
// level camera's 0°: the line says the tilt was not measured.
TEST(MultiviewControlsLines, TiltNotMeasuredThoughEllipsesWereFound) {
    // The foot ellipse is present and the tilt is 0, so only tilt_measured can separate the two
    // wordings below.
    stitch::ViewPreview v;
    v.focal_35mm = 135.0;
    v.focal_px = 1500.0;
    v.foot = Cap{};
    v.tilt_measured = false;
    EXPECT_EQ(mv::tilt_line(v), "Tilt not measured (no rim or foot ellipse tells a tilt): 0° assumed. Set the camera tilt.");
    // The same tilt of 0 now reads as a measurement. The line must go by the flag and not by the
    // value, or a camera that really was level would be reported as not measured.
    v.tilt_measured = true;
    EXPECT_EQ(mv::tilt_line(v), "Tilt from the rim / foot: +0.0°");
}

// A tilt read from a foot ellipse that may be a belly's underside is kept,
// said to be uncertain, and the way to give it is named.
TEST(MultiviewControlsLines, TiltFromAFootThatMayBeABellyIsUncertain) {
    stitch::ViewPreview v;
    v.focal_35mm = 50.0;
    v.focal_px = 1500.0;
    v.foot = Cap{};
    v.tilt_deg = 14.21;
    // The flag adds a remark and leaves the number alone: 14.21 is written +14.2° with it and
    // without it.
    v.tilt_uncertain = true;
    EXPECT_EQ(mv::tilt_line(v), "Tilt from the rim / foot: +14.2°, uncertain (the foot ellipse may be the underside "
                                "of a belly). Set the camera tilt.");
    v.tilt_uncertain = false;
    EXPECT_EQ(mv::tilt_line(v), "Tilt from the rim / foot: +14.2°");
}

// Where the tilt line says the tilt came from, over the kinds of preview.
// A view the joint refinement rebuilt was levelled again at the tilt that
// fit set, and its ellipses were found again in it: the fit is named,
// whatever the focal length's source and whatever ellipses it shows.
TEST(MultiviewControlsLines, TiltLineNamesItsSourceForEachKindOfPreview) {
    // Beyond the ellipses and the focal length's source, the wording depends on three flags:
    // measured, uncertain and joint. The table sets them all in each row, so no case leans on a
    // default of the preview.
    struct Case {
        const char* kind;
        FocalSource source;
        bool rim, foot;
        double tilt;
        bool measured, uncertain, joint;
        const char* line;
    };
    // The joint flag goes before everything else: with an EXIF focal length and a rim the line
    // still names the multiple views. Without it the ellipses are named, provided they told a
    // tilt. The two "not measured" texts differ in whether there was no ellipse at all or only
    // none that tells a tilt.
    const std::vector<Case> cases{
        {"measured from the ellipses", FocalSource::Default, true, true, 14.21, true, false, false,
         "Tilt from the rim / foot: +14.2°"},
        {"measured from the foot with an EXIF focal length", FocalSource::Exif, false, true, 3.96, true, false, false,
         "Tilt from the rim / foot: +4.0°"},
        {"rebuilt by the joint fit, estimated focal length", FocalSource::Joint, true, true, 12.74, true, false, true,
         "Tilt from multiple views: +12.7°"},
        {"rebuilt by the joint fit, foot only", FocalSource::Joint, false, true, 13.16, true, false, true,
         "Tilt from multiple views: +13.2°"},
        {"rebuilt by the joint fit, EXIF focal length", FocalSource::Exif, true, false, -9.96, true, false, true,
         "Tilt from multiple views: -10.0°"},
        {"rebuilt by the joint fit, EXIF focal length, no ellipse", FocalSource::Exif, false, false, 7.5, true, false,
         true, "Tilt from multiple views: +7.5°"},
        {"uncertain", FocalSource::Default, false, true, 14.21, true, true, false,
         "Tilt from the rim / foot: +14.2°, uncertain (the foot ellipse may be the underside of a belly). Set the "
         "camera tilt."},
        {"assumed, no ellipse", FocalSource::Default, false, false, 0.0, true, false, false,
         "Tilt not measured (no rim or foot ellipse): 0° assumed. Set the camera tilt."},
        {"assumed, ellipses that tell no tilt", FocalSource::Exif, true, true, 0.0, false, false, false,
         "Tilt not measured (no rim or foot ellipse tells a tilt): 0° assumed. Set the camera tilt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        stitch::ViewPreview v;
        // The same focal length for all cases, so that the wording can differ only through the
        // fields the table sets.
        v.focal_35mm = 63.0;
        v.focal_px = 1800.0;
        v.focal_source = c.source;
        if (c.rim) v.rim = Cap{};
        if (c.foot) v.foot = Cap{};
        v.tilt_deg = c.tilt;
        v.tilt_measured = c.measured;
        v.tilt_uncertain = c.uncertain;
        v.joint_refined = c.joint;
        EXPECT_EQ(mv::tilt_line(v), c.line);
    }
}

TEST(MultiviewControlsLines, HandlePixels) {
    struct Case {
        const char* mask;
        std::vector<std::uint8_t> flags;
        const char* line;
    };
    // Sizes chosen for their shares: 1 of 12 is 8.33 %, written 8.3, and 1 of 3000 is 0.03 %,
    // written 0.0. The second must still read as a share and not as "No handle found", because
    // there is a handle pixel.
    std::vector<std::uint8_t> one_in_twelve(12, 0), one_in_3000(3000, 0), wide(8, 0);
    one_in_twelve[5] = 1;
    one_in_3000[2999] = 1;
    wide[0] = 255;  // the bytes are summed as they are
    // The share is the sum of the bytes over their number, so the flags are expected to be 0 or 1:
    // a byte of 255 among eight gives 255 / 8 = 31.875, or 3187.5 %. An empty list has no share to
    // compute and gets the same text as one without handles.
    const std::vector<Case> cases{
        {"empty", {}, "No handle found in this photograph."},
        {"all zero", std::vector<std::uint8_t>(40, 0), "No handle found in this photograph."},
        {"one of twelve", one_in_twelve, "Handle pixels: 8.3 % of the image"},
        {"all", std::vector<std::uint8_t>(7, 1), "Handle pixels: 100.0 % of the image"},
        {"too few to show", one_in_3000, "Handle pixels: 0.0 % of the image"},
        {"a byte of 255", wide, "Handle pixels: 3187.5 % of the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        stitch::ViewPreview v;
        v.handle_flags = c.flags;
        EXPECT_EQ(mv::handle_pixels_line(v), c.line);
    }
}

// ---- Uniform background --------------------------------------------------

// On a studio photograph the button's mask leaves out the soft shadow under
// the foot (the plain rule keeps most of it), as the stitch's own mask from a
// uniform background does: the shadow is no vessel and no handle.
TEST(MultiviewControlsUniform, LeavesTheContactShadowOut) {
    namespace scene = ostrel_test::scene;
    const scene::Ring ring = scene::render_ring(
        scene::studio_ring(scene::Shape::Barrel, 0.35, 0.0, 0.0, scene::Backdrop::Plain, 1));
    const scene::Rendered& r = ring.views[0].rendered;
    Three t;
    Photo& p = t.s().photos[1];
    // Only the image is replaced. The mask still has the fixture's 24 x 20, so the width check
    // after the call shows that a new mask was made for this image.
    p.working_image = std::make_shared<const Texture>(r.photo);
    // The call must have succeeded before the mask is read, hence ASSERT here and for the width:
    // the flags are counted against the rendering pixel by pixel, and a mask of another size would
    // make the counts meaningless.
    ASSERT_TRUE(mv::uniform_background(t.s()));
    ASSERT_EQ(p.working_mask->width, r.width);
    const std::vector<std::uint8_t> flags = prep::mask_bits(*p.working_mask);
    const std::size_t shadow = r.count(scene::kShadow), in_mask = r.count_in(flags, scene::kShadow);
    // Makes sure the scene has a real shadow. With hardly any shadow pixels the limit below would
    // say nothing; with 3000 it allows at most 390 of them in the mask.
    ASSERT_GT(shadow, 3000u);
    EXPECT_LE(static_cast<double>(in_mask), 0.13 * static_cast<double>(shadow));
    // Needed next to the shadow's limit, because an empty mask would keep the shadow out
    // perfectly. The overlap with the true vessel shows that the shadow was not removed at the
    // vessel's cost.
    EXPECT_GE(scene::iou(flags, r.vessel()), 0.95);
}

TEST(MultiviewControlsUniform, SegmentsTheImageIntoTheMask) {
    Three t;
    Photo& p = t.s().photos[1];
    // A copy of the whole texture, since the button replaces the mask and both the undo entry and
    // the restored mask are compared with the old pixels.
    const Texture before = *p.working_mask;
    // Both flags start as the opposite of what the button must leave behind, so the checks cannot
    // pass on values that were simply not touched.
    p.detected = true;
    p.mask_dirty = false;
    // A full undo list: the button adds past the poll's limit.
    for (std::size_t i = 0; i < mv::kMaxMaskUndo; ++i) t.s().mask_undo.push_back(undo_entry("/p/a.jpg"));

    // Checked with ASSERT because the lines after it read pixels of the new mask and the last
    // entry of the undo list.
    ASSERT_TRUE(mv::uniform_background(t.s()));
    ASSERT_TRUE(p.working_mask);
    const Texture& mask = *p.working_mask;
    ASSERT_EQ(mask.width, 24u);
    ASSERT_EQ(mask.height, 20u);
    // Returns the pixel as an array, so one comparison covers the colour and the alpha.
    const auto rgba = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* px = mask.pixel(x, y);
        return std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]};
    };
    EXPECT_EQ(rgba(12, 10), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << "the block is the vessel";
    // Background is opaque black and not transparent: the alpha stays 255 over the whole mask.
    EXPECT_EQ(rgba(0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(rgba(23, 19), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_TRUE(p.segmented);
    EXPECT_FALSE(p.detected);
    EXPECT_TRUE(p.mask_dirty);

    // One more than the limit shows that the button neither dropped an older entry nor refused to
    // add its own.
    ASSERT_EQ(t.s().mask_undo.size(), mv::kMaxMaskUndo + 1);
    EXPECT_EQ(t.s().mask_undo.back().path, Path("/p/b.jpg"));
    // The undo list holds masks in a packed form, so the entry is unpacked before it is compared
    // with the old pixels.
    EXPECT_EQ(t.s().mask_undo.back().mask.unpack().data, before.data);

    // Undo brings the previous mask back.
    t.app->workflow().stitch_undo();
    // The entry just added is the one undone, although the list also holds entries of another
    // photograph.
    EXPECT_EQ(p.working_mask->data, before.data);
}

// A vessel that light paint parts against the background keeps its mask:
// nothing changes, and the refusal says why and what to do instead.
TEST(MultiviewControlsUniform, AVesselThatLightPaintPartsKeepsItsMask) {
    Three t;
    Photo& p = t.s().photos[1];
    // Replaces the image by one of 120 x 160 while the mask stays 24 x 20. Had the refused
    // segmentation been stored all the same, the pixel data would no longer match the copy taken
    // below.
    p.working_image = std::make_shared<const Texture>(ostrel_test::banded_vessel_photo(120, 160, {{70, 77}}));
    const Texture before = *p.working_mask;
    p.segmented = false;
    p.mask_dirty = false;
    std::string refusal;
    // The refusal text comes back through an optional pointer; the other tests leave it out and go
    // by the return value alone.
    EXPECT_FALSE(mv::uniform_background(t.s(), &refusal));
    EXPECT_EQ(refusal,
              "light paint as light as the background parts the vessel into 2 pieces; the mask from the uniform "
              "background keeps 56 % of them; "
              "the mask is kept. Use \"Detect this vessel again\", or paint "
              "the vessel with Add");
    EXPECT_EQ(p.working_mask->data, before.data);
    EXPECT_FALSE(p.segmented);
    EXPECT_FALSE(p.mask_dirty);
    // A refusal must not leave an undo entry, or the next undo would appear to do nothing.
    EXPECT_TRUE(t.s().mask_undo.empty());
    EXPECT_EQ(t.stale(), kNone);
}

TEST(MultiviewControlsUniform, WithoutAMaskOrAnImage) {
    // The table separates the image, which the button needs, from the old mask, which it does not.
    struct Case {
        const char* photo;
        bool image, mask;
        bool changed;
        std::size_t undo_entries;
    };
    for (const Case& c : {Case{"loaded without a mask", true, false, true, 0},
                          Case{"still loading", false, false, false, 0},
                          Case{"a mask but no image", false, true, false, 0}}) {
        SCOPED_TRACE(c.photo);
        Three t;
        Photo& p = t.s().photos[1];
        if (!c.image) p.working_image.reset();
        if (!c.mask) p.working_mask.reset();
        p.segmented = false;
        EXPECT_EQ(mv::uniform_background(t.s()), c.changed);
        // No entry even where a mask was made: the photograph had none before, so there is nothing
        // an undo could bring back.
        EXPECT_EQ(t.s().mask_undo.size(), c.undo_entries);
        // A mask is there afterwards either because one was segmented from the image or because
        // the old one was left in place.
        EXPECT_EQ(p.working_mask.has_value(), c.image || c.mask);
        EXPECT_EQ(p.segmented, c.changed);
        EXPECT_EQ(p.mask_dirty, c.changed);
        EXPECT_EQ(t.stale(), c.changed ? kThis : kNone);
    }
}

// ---- Vessels ----------------------------------------------------------------

TEST(MultiviewControlsVessels, WhatTheButtonsAllow) {
    // The two answers are kept apart because they look at different photographs: detecting all
    // depends on the whole list, detecting this one on the selection alone.
    struct Case {
        const char* state;
        std::function<void(StitchState&)> make;
        bool detect_all;
        bool detect_this;
    };
    // One photograph that is loading or detecting blocks "all" but leaves "this" free if it is
    // another one. A selection beyond the list does the reverse, and an empty list blocks both.
    // The jobs used here have finished but still count, since it is their presence in the state
    // that matters.
    const std::vector<Case> cases{
        {"every photograph loaded", [](StitchState&) {}, true, true},
        {"no photograph", [](StitchState& s) { s.photos.clear(); }, false, false},
        {"another one loading",
         [](StitchState& s) { s.photos[2].loader_job = done_task<mv::LoadResult>(std::unexpected("x")); }, false, true},
        {"this one without an image", [](StitchState& s) { s.photos[1].working_image.reset(); }, false, false},
        {"another one detecting",
         [](StitchState& s) { s.photos[0].detection_job = done_task<std::optional<detect::MaskDetection>>(std::nullopt); }, false,
         true},
        {"this one detecting",
         [](StitchState& s) { s.photos[1].detection_job = done_task<std::optional<detect::MaskDetection>>(std::nullopt); }, false,
         false},
        {"the selection beyond the list", [](StitchState& s) { s.selected = 7; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Three t;
        c.make(t.s());
        EXPECT_EQ(mv::can_detect_all(t.s()), c.detect_all);
        EXPECT_EQ(mv::can_detect_this(t.s()), c.detect_this);
    }
}

TEST(MultiviewControlsVessels, TheDetectButtonMakesRoomForTheSpinner) {
    Three t;
    EXPECT_EQ(mv::detect_all_width(t.s(), 280.0f), 280.0f);
    // The detection belongs to a photograph that is not selected, and the button still gives up 30
    // of its 280 units, because the spinner stands for the whole list.
    t.s().photos[2].detection_job = done_task<std::optional<detect::MaskDetection>>(std::nullopt);
    EXPECT_EQ(mv::detect_all_width(t.s(), 280.0f), 250.0f);
}

TEST(MultiviewControlsVessels, RequestsRunAsUndoThenAllThenThisOne) {
    // Undo first: the restored mask counts as drawn by hand, so that a
    // detection of every photograph leaves this one (with its mask file)
    // alone.
    {
        Three t;
        Photo& p = t.s().photos[1];
        p.mask_file = Path("/p/b_mask.png");
        // Marked as segmented, the photograph would be up for a new detection although it has a
        // mask file. The undo has to take that mark away first, which makes the order of the two
        // requests visible.
        p.segmented = true;
        t.s().photos[0].mask_file = Path("/p/a_mask.png");
        t.s().photos[2].mask_file = Path("/p/c_mask.png");
        // A mask of a single pixel with the odd value 7, which neither the fixture nor a detection
        // of the 24 x 20 image would produce.
        const Texture old = Texture::create(1, 1, {7, 7, 7, 255});
        t.s().mask_undo.push_back(MaskUndo{p.path, old});
        mv::carry_out(t.app->workflow(), mv::VesselRequests{.undo = true, .detect_all = true, .detect_this = false});
        EXPECT_EQ(p.working_mask->data, old.data);
        EXPECT_FALSE(p.detection_job) << "detected before the undo";
        // Shows that the run over all photographs was started, so the missing job above means that
        // this one was skipped and not that nothing ran.
        EXPECT_TRUE(t.s().detection_run);
    }
    // Every photograph before this one: this one is detecting already when
    // its own request comes, which is refused with a notice.
    {
        Three t;
        mv::carry_out(t.app->workflow(), mv::VesselRequests{.undo = false, .detect_all = true, .detect_this = true});
        for (const Photo& p : t.s().photos) EXPECT_TRUE(p.detection_job);
        // Exactly one notice, from the second request; the first one, for all photographs, went
        // through without any.
        EXPECT_EQ(t.notices(), std::vector<std::string>{"E: The photograph is still loading."});
    }
    // This one alone.
    {
        // The other direction of the rule: a request for one photograph starts no job on its
        // neighbour and, with no detection under way, raises no notice.
        Three t;
        mv::carry_out(t.app->workflow(), mv::VesselRequests{.undo = false, .detect_all = false, .detect_this = true});
        EXPECT_FALSE(t.s().photos[0].detection_job);
        EXPECT_TRUE(t.s().photos[1].detection_job);
        EXPECT_TRUE(t.notices().empty());
    }
}

// ---- Proxy ---------------------------------------------------------------

TEST(MultiviewControlsProxy, TheMatcherNeedsTwoPhotographs) {
    // Goes down from three photographs to none, so both sides of the limit are met: two still show
    // the matcher, one does not.
    Three t;
    EXPECT_TRUE(mv::shows_matcher(t.s()));
    t.s().photos.pop_back();
    EXPECT_TRUE(mv::shows_matcher(t.s()));
    t.s().photos.pop_back();
    EXPECT_FALSE(mv::shows_matcher(t.s()));
    t.s().photos.clear();
    EXPECT_FALSE(mv::shows_matcher(t.s()));
}

// ---- Stitch --------------------------------------------------------------

TEST(MultiviewControlsStitch, BlendingLevelsAreWholeLevelsFromZeroToSeven) {
    struct Case {
        long long slider;
        std::size_t levels;
    };
    // Negative numbers have to be cut off while the value is still signed. Turned into a
    // std::size_t first, -3 would become a huge number and end up as 7 instead of 0.
    for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{1, 1}, Case{5, 5}, Case{7, 7}, Case{8, 7}, Case{1000, 7}}) {
        SCOPED_TRACE(c.slider);
        EXPECT_EQ(mv::blend_levels_value(c.slider), c.levels);
    }
}

TEST(MultiviewControlsStitch, HowThePanelLooks) {
    // The expected panel is written with all its fields named in each case, so a field added to
    // StitchPanel without a check below is easy to spot.
    struct Case {
        const char* state;
        std::function<void(StitchState&)> make;
        mv::StitchPanel panel;
    };
    // Records the result as if the present photographs and settings had made it. Anything a case
    // changes afterwards is then a difference from the stitch.
    const auto with_result = [](StitchState& s) {
        s.result = stitch::StitchResult{};
        s.result_paths = s.paths();
        s.result_key = s.settings_key();
    };
    const std::vector<Case> cases{
        // "Stitch" is the way on, in the accent, as on every other step.
        {"no result, previews ready", [](StitchState&) {},
         {.stale = false, .running = false, .can_stitch = true, .primary = true, .has_result = false,
          .warning = false, .use_enabled = false}},
        {"an up-to-date result", with_result,
         {.stale = false, .running = false, .can_stitch = true, .primary = false, .has_result = true,
          .warning = false, .use_enabled = true}},
        {"elastic correction turned off",
         [&](StitchState& s) {
             // Has to come before the change. If the key were taken after elastic correction is
             // off, it would match the settings and the result would not be stale.
             with_result(s);
             s.elastic = false;
         },
         {.stale = true, .running = false, .can_stitch = true, .primary = true, .has_result = true, .warning = true,
          .use_enabled = false}},
        {"a result whose stitch had no key",
         [](StitchState& s) { s.result = stitch::StitchResult{}; },
         {.stale = true, .running = false, .can_stitch = true, .primary = true, .has_result = true, .warning = true,
          .use_enabled = false}},
        {"a preview out of date",
         [&](StitchState& s) {
             with_result(s);
             // A preview waiting to be rebuilt blocks a new stitch but does not make the result
             // stale, because its paths and settings key still match. The result can therefore
             // still be used.
             s.photos[0].stale = true;
         },
         {.stale = false, .running = false, .can_stitch = false, .primary = false, .has_result = true,
          .warning = false, .use_enabled = true}},
        {"a stitch running",
         [&](StitchState& s) {
             with_result(s);
             // The job's outcome is an error, but it is not looked at here: as long as the job is
             // in the state, the panel shows a running stitch and keeps the earlier result usable.
             s.stitch_job = done_task<mv::StitchOutcome>(std::unexpected("x"));
         },
         {.stale = false, .running = true, .can_stitch = false, .primary = false, .has_result = true,
          .warning = false, .use_enabled = true}},
        {"a photograph's error",
         [](StitchState& s) { s.photos[2].error = "no vessel detected: paint the mask with Add"; },
         {.stale = false, .running = false, .can_stitch = false, .primary = true, .has_result = false,
          .warning = false, .use_enabled = false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Three t;
        c.make(t.s());
        // Read once, so all the fields compared below come from the same look at the state.
        const mv::StitchPanel got = mv::stitch_panel(t.s());
        EXPECT_EQ(got.stale, c.panel.stale);
        EXPECT_EQ(got.running, c.panel.running);
        EXPECT_EQ(got.can_stitch, c.panel.can_stitch);
        EXPECT_EQ(got.primary, c.panel.primary);
        EXPECT_EQ(got.has_result, c.panel.has_result);
        EXPECT_EQ(got.warning, c.panel.warning);
        EXPECT_EQ(got.use_enabled, c.panel.use_enabled);
    }
}

TEST(MultiviewControlsStitch, UseResultAcceptsAndNothingElse) {
    Three t;
    t.s().result = stitch::StitchResult{};
    t.s().result->mask = Texture::create(1, 1, {255, 255, 255, 255});
    t.s().result->unrolling = Texture::create(1, 1, {1, 2, 3, 255});
    // A marker and not a real settings key, so the last check can tell that accepting the result
    // left its key alone.
    t.s().result_key = "before";
    // Both requests in one frame: acceptance wins and the stitch is dropped. Starting one as well
    // would put a new job to work on a result that has just been handed over.
    mv::carry_out(t.app->workflow(), mv::StitchRequests{.stitch = true, .use = true});
    EXPECT_TRUE(t.s().accepted);
    EXPECT_FALSE(t.s().stitch_job) << "no stitch started in the frame of the acceptance";
    EXPECT_EQ(t.s().result_key, "before");
}

TEST(MultiviewControlsStitch, AStitchAskedForStarts) {
    Three t;
    // Two empty requests are what a frame without a click hands over; they must not start
    // anything.
    mv::carry_out(t.app->workflow(), mv::StitchRequests{.stitch = false, .use = false});
    EXPECT_FALSE(t.s().stitch_job);
    mv::carry_out(t.app->workflow(), mv::StitchRequests{.stitch = true, .use = false});
    EXPECT_TRUE(t.s().stitch_job);
    ASSERT_TRUE(t.s().stitch_basis);
    // The basis keeps the settings key from the moment the stitch starts. Nothing was changed
    // since, so it equals the present one; later changes to the options would make the two differ.
    EXPECT_EQ(t.s().stitch_basis->key, t.s().settings_key());
    EXPECT_FALSE(t.s().accepted);
}

}  // namespace
}  // namespace ostrel::gui::mvcontrols_test
