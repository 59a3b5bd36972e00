// The multi-view step bar, photo cards and navigation apart from the
// toolkit: texts, done steps, the busy label, the status lines, the frame's
// corrections and what "Next" does.

#include "ostrel/gui/multiview_ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "app_harness.hpp"

namespace ostrel::gui::multiview {
namespace {

using testing::AppHarness;

// Four bytes a pixel, all set to the same v, so an 8 × 6 texture takes 192 bytes and the fourth
// channel holds the same value as the others. With v = 255 the result serves as a mask that covers
// the whole picture.
Texture grey(std::size_t w, std::size_t h, std::uint8_t v = 128) {
    return Texture::create(w, h, std::vector<std::uint8_t>(w * h * 4, v));
}

// The starting point of nearly every case: a photograph with image, mask and up-to-date preview,
// for which step_done holds from Photos to Unroll. A case then spoils one or two fields, so what
// the test sees comes from those fields alone. The mask has the size of the image, and the 120 ×
// 40 unrolling is the size that the status of the Unroll and Stitch steps quotes.
Photo ready_photo(const char* path) {
    Photo p;
    p.path = path;
    p.working_image = std::make_shared<const Texture>(grey(8, 6));
    p.working_mask = grey(8, 6, 255);
    // Left at its defaults, the preview has no tilt and no roll, which is why cases that set
    // neither expect "+0.0°" for both.
    p.preview = stitch::ViewPreview{};
    p.preview->unrolling = grey(120, 40);
    // Without this the preview would count as out of date: the statuses would read "fitting the
    // proxy…" or "unrolling…", and Proxy would not be a done step.
    p.stale = false;
    return p;
}

// A job that is still unfinished while a test looks at the state: it sleeps for the given time
// before it returns. The time has to outlast the checks made on it, so the tests give 200 ms for
// detections and 50 ms for a stitch.
template <class T>
Task<T> running_for(std::chrono::milliseconds time, T value) {
    return Task<T>::spawn([time, v = std::move(value)]() mutable {
        std::this_thread::sleep_for(time);
        // The captured v is a member of the closure, not a local variable, so a plain return would
        // copy it. The lambda has to be mutable for the move to take the value out.
        return std::move(v);
    });
}

// A job that has ended but whose result nobody has fetched. Put in a job field it still counts as
// work in hand, since the state goes by the job being there until its result is taken. That lets
// the tests show "loading…" or "stitching…" without depending on time.
template <class T>
Task<T> done(T value) {
    // The value is moved through the task, so T may be a type that cannot be copied, provided the
    // task itself can hold such a closure.
    auto t = Task<T>::spawn([v = std::move(value)]() mutable { return std::move(v); });
    while (!t.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return t;
}

TEST(MultiviewTexts, FocalStepsAndHeadings) {
    const double inf = std::numeric_limits<double>::infinity();
    // Whole millimetres, rounded and not cut off: 49.5 and 50.4 both give 50. Neither infinity nor
    // NaN may reach the number formatting, and NaN needs its own row because every ordered
    // comparison with it is false.
    const std::pair<double, const char*> focal[] = {
        {50.4, "50 mm"}, {49.5, "50 mm"}, {135.0, "135 mm"}, {inf, "far away"}, {-inf, "far away"},
        {std::numeric_limits<double>::quiet_NaN(), "far away"},
    };
    for (const auto& [mm, text] : focal) EXPECT_EQ(focal_text(mm), text) << mm;
    // The number is the step's place in the bar counted from 1, so inserting or moving a step
    // changes these texts.
    EXPECT_EQ(step_button_text(Step::Photos), "1  Photos");
    EXPECT_EQ(step_button_text(Step::Proxy), "3  Proxy");
    EXPECT_EQ(step_button_text(Step::Stitch), "6  Stitch");
    // The second argument is true for a single photograph and picks the singular wording. The
    // headings are C strings, so STREQ compares their characters where EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(heading(Step::Unroll, true), "Unroll the photograph");
    EXPECT_STREQ(heading(Step::Unroll, false), "Unroll each photograph");
    EXPECT_STREQ(heading(Step::Photos, false), "Photographs");
    EXPECT_STREQ(heading(Step::Handles, true), "Remove handles");
    EXPECT_STREQ(description(Step::Stitch), "The unrollings are placed around the vessel and blended into one.");
}

TEST(MultiviewTexts, PhotoStatus) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each case changes a fresh ready photograph through setup, then asks for its status in one
    // step. previews_running is passed separately because it belongs to the whole list and not to
    // one photograph.
    struct Case {
        const char* what;
        std::function<void(Photo&)> setup;
        Step step;
        bool previews_running;
        std::string status;
    };
    const Case cases[] = {
        {"an error wins", [](Photo& p) {
             // Both an error and a loader job are present, so the case fixes their order: the card
             // shows the error first. next_reason decides the other way round and keeps waiting
             // while the loader job is there.
             p.error = "cannot load";
             p.loader_job = done(multiview::LoadResult(std::unexpected(std::string("x"))));
         },
         Step::Proxy, false, "cannot load"},
        // A proxy that could not be fitted with corrections set by hand:
        // the fit's words, which would blame the mask, give way to them.
        {"no proxy with a tilt and focal length set", [](Photo& p) {
             // Three things come together here: no preview, a correction set by hand and the fit's
             // own error. The next cases take one of them away or change it, to show when the
             // error is printed as it stands.
             p.preview.reset();
             p.overrides.tilt_deg = 60.0;
             p.overrides.focal_35mm = 600.0;
             p.error = "no vessel found in a photograph";
         },
         Step::Proxy, false, "no proxy with the corrections set by hand"},
        {"no proxy with an axis set", [](Photo& p) {
             p.preview.reset();
             // One correction is enough, whichever it is, and the wording is the same in the
             // Handles step as in the Proxy step.
             p.overrides.axis = Line{{1.0, 2.0}, {1.0, 60.0}};
             p.error = "no vessel found in a photograph";
         },
         Step::Handles, false, "no proxy with the corrections set by hand"},
        {"no proxy without corrections", [](Photo& p) {
             p.preview.reset();
             // Keeping the handles is a choice and not a correction of the camera, so it must not
             // turn the fit's error into the sentence about corrections.
             p.overrides.keep_handles = true;
             p.error = "no vessel found in a photograph";
         },
         Step::Proxy, false, "no vessel found in a photograph"},
        {"no vessel detected, corrections set", [](Photo& p) {
             // The preview is still there in this case and the next. A tilt set by hand does not
             // hide an error that comes from detection or from the matcher, since changing the
             // tilt would not cure it.
             p.overrides.tilt_deg = 60.0;
             p.error = "no vessel detected: paint the mask with Add";
         },
         Step::Vessels, false, "no vessel detected: paint the mask with Add"},
        {"the external matcher failed, corrections set", [](Photo& p) {
             p.overrides.tilt_deg = 60.0;
             p.error = "XFeat + LighterGlue: no python3";
         },
         Step::Proxy, false, "XFeat + LighterGlue: no python3"},
        {"loading", [](Photo& p) { p.loader_job = done(multiview::LoadResult(std::unexpected(std::string("x")))); },
         Step::Vessels, false, "loading…"},
        {"detecting", [](Photo& p) { p.detection_job = done(std::optional<detect::MaskDetection>()); }, Step::Photos, false,
         "detecting the vessel…"},
        {"a photograph", [](Photo&) {}, Step::Photos, false, "photograph"},
        {"a mask file", [](Photo& p) { p.mask_file = "a_mask.png"; }, Step::Photos, false, "mask file"},
        {"a mask file and EXIF", [](Photo& p) {
             // The EXIF focal length is added after the source of the mask and written in whole
             // millimetres, 50.4 as 50.
             p.mask_file = "a_mask.png";
             p.exif_focal = 50.4;
         },
         Step::Photos, false, "mask file, 50 mm (EXIF)"},
        {"EXIF only", [](Photo& p) { p.exif_focal = 24.0; }, Step::Photos, false, "photograph, 24 mm (EXIF)"},
        {"detected", [](Photo& p) {
             // All three origins of a mask are set at once: the detection is named before the
             // uniform background and before the mask file.
             p.detected = p.segmented = true;
             p.mask_file = "m.png";
         },
         Step::Vessels, false, "vessel detected"},
        {"detected, rows in doubt", [](Photo& p) {
             // The ranges are listed in their order and joined with commas, whatever the kind of
             // doubt: 812 to 870 and 900 to 930 become one phrase.
             p.detected = p.segmented = true;
             p.detection_doubts = {{detect::Doubt::Kind::FootOrObjectInFront, 812, 870},
                                   {detect::Doubt::Kind::BodyOrShadow, 900, 930}};
         },
         Step::Vessels, false, "vessel detected; rows 812–870, 900–930 in doubt"},
        {"edited after a detection in doubt", [](Photo& p) {
             // The doubts are left over but detected is no longer set, so they are not shown: the
             // rows they name belong to a mask that has since been changed.
             p.segmented = true;
             p.detection_doubts = {{detect::Doubt::Kind::FootOrObjectInFront, 812, 870}};
         },
         Step::Vessels, false, "uniform background"},
        {"segmented", [](Photo& p) { p.segmented = true; }, Step::Vessels, false, "uniform background"},
        {"mask file", [](Photo& p) { p.mask_file = "m.png"; }, Step::Vessels, false, "mask file"},
        {"edited", [](Photo&) {}, Step::Vessels, false, "mask edited"},
        {"proxy", [&](Photo& p) {
             // One decimal and a sign in front: 2.04 becomes +2.0 and -0.36 becomes -0.4. The
             // field axis_deg is what the card calls roll, and an infinite focal length reads "far
             // away" as in focal_text.
             p.preview->tilt_deg = 2.04;
             p.preview->axis_deg = -0.36;
             p.preview->focal_35mm = inf;
         },
         Step::Proxy, false, "tilt +2.0°, roll -0.4°, far away"},
        // Values that round to zero are written without a minus sign.
        {"proxy level and upright", [&](Photo& p) {
             // -0.04 and -0.049 both round to -0.0 at one decimal, and the card must show +0.0.
             // The sign therefore has to be chosen after rounding, not from the raw value.
             p.preview->tilt_deg = -0.04;
             p.preview->axis_deg = -0.049;
             p.preview->focal_35mm = 52.0;
             p.preview->rim = Cap{};
         },
         Step::Proxy, false, "tilt +0.0°, roll +0.0°, 52 mm"},
        {"proxy corrected", [](Photo& p) {
             // The number shown is the preview's tilt, 0.0, and not the 3.0 set by hand. The
             // override only adds "corrected" and stops the tilt from being called not measured.
             p.preview->focal_35mm = 52.0;
             p.overrides.tilt_deg = 3.0;
         },
         Step::Proxy, false, "tilt +0.0°, roll +0.0°, 52 mm, corrected"},
        {"keep handles does not count as corrected", [](Photo& p) {
             p.preview->focal_35mm = 52.0;
             p.preview->rim = Cap{};
             p.overrides.keep_handles = true;
         },
         Step::Proxy, false, "tilt +0.0°, roll +0.0°, 52 mm"},
        // No ellipse measured the tilt and none was given: 0° is assumed.
        {"tilt not measured", [](Photo& p) {
             // Compare the cases with a rim or a foot: with either cap present the same tilt of
             // zero is printed as +0.0°. Here both are empty and no tilt override exists, so the
             // zero must not look like a finding.
             p.preview->focal_35mm = 52.0;
             p.preview->focal_px = 1500.0;
         },
         Step::Proxy, false, "tilt not measured (0° assumed), roll +0.0°, 52 mm"},
        {"tilt from a foot that may be a belly", [](Photo& p) {
             p.preview->focal_35mm = 52.0;
             p.preview->focal_px = 1500.0;
             p.preview->foot = Cap{};
             // 11.67 is written as 11.7, and the doubt follows the number instead of replacing it.
             // The foot alone gave this tilt, as no rim is set.
             p.preview->tilt_deg = 11.67;
             p.preview->tilt_uncertain = true;
         },
         Step::Proxy, false, "tilt +11.7° (uncertain), roll +0.0°, 52 mm"},
        {"tilt found from the foot", [](Photo& p) {
             p.preview->focal_35mm = 52.0;
             p.preview->foot = Cap{};
         },
         Step::Proxy, false, "tilt +0.0°, roll +0.0°, 52 mm"},
        {"proxy being fitted", [](Photo&) {}, Step::Proxy, true, "fitting the proxy…"},
        {"proxy stale", [](Photo& p) { p.stale = true; }, Step::Proxy, false, "fitting the proxy…"},
        {"no preview", [](Photo& p) { p.preview.reset(); }, Step::Handles, false, "fitting the proxy…"},
        {"double handles", [](Photo& p) { p.preview->handles = Handedness::Double; }, Step::Handles, false,
         "handle: double"},
        {"left handle", [](Photo& p) { p.preview->handles = Handedness::Left; }, Step::Handles, false, "handle: left"},
        {"handles kept", [](Photo& p) {
             // The handles found stay in the preview while keep_handles is set, so the flag has to
             // be looked at before the handedness. Otherwise the card would read "handle: double".
             p.preview->handles = Handedness::Double;
             p.overrides.keep_handles = true;
         },
         Step::Handles, false, "handles kept"},
        {"no handle", [](Photo&) {}, Step::Handles, false, "no handle found"},
        {"unrolled", [](Photo&) {}, Step::Unroll, false, "unrolling 120 × 40 px"},
        {"stitch step", [](Photo&) {}, Step::Stitch, false, "unrolling 120 × 40 px"},
        {"unrolling", [](Photo& p) { p.stale = true; }, Step::Stitch, false, "unrolling…"},
        {"unrolling while the previews run", [](Photo&) {}, Step::Unroll, true, "unrolling…"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because setup changes the photograph and may give it jobs or
        // an error that would leak into the next row.
        Photo p = ready_photo("/p/a.jpg");
        c.setup(p);
        EXPECT_EQ(photo_status(p, c.step, c.previews_running), c.status) << c.what;
    }
}

TEST(MultiviewTexts, PlacementInTheStitchStep) {
    StitchState s;
    s.photos.push_back(ready_photo("a"));
    s.photos.push_back(ready_photo("b"));
    s.photos.push_back(ready_photo("c"));
    // Before any stitch there is nothing to say, which is an empty optional and not the text "not
    // placed".
    EXPECT_FALSE(placement(s, 0));
    s.result.emplace();
    s.result->reports.resize(2);
    s.result->reports[0].azimuth_deg = 123.4;
    s.result->reports[1].azimuth_deg = -0.4;
    // reports and result_paths run side by side: the report at an index belongs to the path at
    // that index. A change to one needs the same change to the other, or the cards would show
    // another photograph's angle.
    s.result_paths = {"a", "b"};
    const auto a = placement(s, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "placed at +123°");
    EXPECT_TRUE(a->placed);
    EXPECT_EQ(placement(s, 1)->text, "placed at +0°") << "no negative zero";
    // A report without an azimuth means the photograph took part but found no place. It still
    // gives a text, with placed false, unlike a photograph that was not in the stitch.
    s.result->reports[1].azimuth_deg.reset();
    EXPECT_EQ(placement(s, 1)->text, "not placed");
    EXPECT_FALSE(placement(s, 1)->placed);
    EXPECT_FALSE(placement(s, 2)) << "a photograph the result was not made from";
    EXPECT_FALSE(placement(s, 3)) << "beyond the list";

    // Each card shows its own photograph's report, found by path, when the
    // list has changed since the stitch.
    s.result->reports.resize(3);
    s.result->reports[1].azimuth_deg = 40.0;
    s.result->reports[2].azimuth_deg = 200.0;
    // The list is still a, b, c. Photograph b sits at index 1, where the report says 40°, but that
    // report belongs to x, so b must get nothing. Looking up by index would show "placed at +40°".
    s.result_paths = {"a", "x", "c"};
    EXPECT_EQ(placement(s, 0)->text, "placed at +123°");
    EXPECT_FALSE(placement(s, 1)) << "b was not in that stitch";
    EXPECT_EQ(placement(s, 2)->text, "placed at +200°");
}

TEST(MultiviewSteps, DoneAndBusy) {
    StitchState s;
    EXPECT_FALSE(step_done(s, Step::Photos));
    EXPECT_FALSE(busy_label(s));
    s.photos.push_back(ready_photo("a"));
    s.photos.push_back(ready_photo("b"));
    // These five depend only on the photographs, and ready ones satisfy them all. Stitch also
    // needs a result, which is checked from here on.
    for (Step st : {Step::Photos, Step::Vessels, Step::Proxy, Step::Handles, Step::Unroll})
        EXPECT_TRUE(step_done(s, st)) << step::label(st);
    EXPECT_FALSE(step_done(s, Step::Stitch));
    s.result.emplace();
    EXPECT_FALSE(step_done(s, Step::Stitch)) << "a result without its key is stale";
    // A result counts as current only with the photographs and settings it was made from written
    // beside it. Both are taken from the state as it is now, so they match until something
    // changes.
    s.result_paths = s.paths();
    s.result_key = s.settings_key();
    EXPECT_TRUE(step_done(s, Step::Stitch));
    // A changed blend setting gives another settings key, so the stored result goes stale although
    // nobody removed it.
    s.blend_levels = 2;
    EXPECT_FALSE(step_done(s, Step::Stitch));

    // One stale photograph out of two is enough to undo Proxy, while Vessels stays done because
    // the masks are untouched.
    s.photos[1].stale = true;
    EXPECT_TRUE(step_done(s, Step::Vessels));
    EXPECT_FALSE(step_done(s, Step::Proxy));
    s.photos[1].working_mask.reset();
    EXPECT_FALSE(step_done(s, Step::Vessels));

    // From here the jobs pile up and none is removed, so each label also shows which job outranks
    // those already there: previews come last, then loading, then detection, and the stitch comes
    // first.
    s.previews_job = PreviewsJob{{}, done(multiview::PreviewResults{})};
    EXPECT_STREQ(*busy_label(s), "fitting proxies…");
    s.photos[0].loader_job = done(multiview::LoadResult(std::unexpected(std::string("x"))));
    EXPECT_STREQ(*busy_label(s), "loading…");
    // Both photographs still have their images, but the loader job on the first one alone keeps
    // the Photos step from being done.
    EXPECT_FALSE(step_done(s, Step::Photos));
    s.photos[1].detection_job = done(std::optional<detect::MaskDetection>());
    EXPECT_STREQ(*busy_label(s), "detecting vessels…");
    s.stitch_job = done(multiview::StitchOutcome(std::unexpected(std::string("x"))));
    EXPECT_STREQ(*busy_label(s), "stitching…") << "while a photograph is also loading";
}

// correct brings the selection and the step back to what the photographs allow: the selection is
// held to the last index, so 5 of three becomes 2, and the step falls back to the furthest one
// that can still be shown. An empty list gives selection 0 and the Photos step.
TEST(MultiviewSteps, CorrectionsOfEachFrame) {
    struct Case {
        const char* what;
        std::size_t photos;
        std::size_t selected;
        Step step;
        std::function<void(StitchState&)> setup;
        std::size_t want_selected;
        Step want_step;
    };
    const Case cases[] = {
        {"empty", 0, 4, Step::Stitch, {}, 0, Step::Photos},
        {"selection beyond the list", 3, 5, Step::Proxy, {}, 2, Step::Proxy},
        {"one photograph cannot stitch", 1, 0, Step::Stitch, {}, 0, Step::Unroll},
        {"a preview went stale: stitching waits, the earlier steps stay", 2, 1, Step::Stitch,
         [](StitchState& s) { s.photos[1].stale = true; }, 1, Step::Unroll},
        {"a mask lost", 2, 0, Step::Handles, [](StitchState& s) { s.photos[0].working_mask.reset(); }, 0,
         Step::Vessels},
        {"a photograph loading", 2, 0, Step::Unroll,
         [](StitchState& s) { s.photos[0].working_image.reset(); }, 0, Step::Photos},
    };
    for (const Case& c : cases) {
        StitchState s;
        for (std::size_t i = 0; i < c.photos; ++i) s.photos.push_back(ready_photo(std::to_string(i).c_str()));
        s.selected = c.selected;
        s.step = c.step;
        // The rows written with {} hold an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (c.setup) c.setup(s);
        correct(s);
        EXPECT_EQ(s.selected, c.want_selected) << c.what;
        EXPECT_EQ(s.step, c.want_step) << c.what;
    }
}

TEST(MultiviewSteps, StepAndPhotographClicksFit) {
    StitchState s;
    s.photos.push_back(ready_photo("a"));
    s.photos.push_back(ready_photo("b"));
    // Stands for a view the user has zoomed or moved. It is cleared before each click so that a
    // later true can only come from that click.
    s.canvas_view.fit = false;
    select_photo(s, 0);
    EXPECT_FALSE(s.canvas_view.fit) << "the selected one: nothing changes";
    select_photo(s, 1);
    EXPECT_EQ(s.selected, 1u);
    EXPECT_TRUE(s.canvas_view.fit);
    s.canvas_view.fit = false;
    // The photograph without a mask is not the selected one, yet it closes the Proxy step: every
    // photograph in the list must have a mask. A refused click leaves both the step and the view
    // alone. Vessels needs only the images, so it can still be opened.
    s.photos[0].working_mask.reset();
    select_step(s, Step::Proxy);
    EXPECT_EQ(s.step, Step::Photos) << "not reachable";
    EXPECT_FALSE(s.canvas_view.fit);
    select_step(s, Step::Vessels);
    EXPECT_EQ(s.step, Step::Vessels);
    EXPECT_TRUE(s.canvas_view.fit);
}

// next_reason returns nothing when the way is free and otherwise one sentence. The cases follow
// its order of questions: is there a photograph, are they loaded, have they masks, are the proxies
// ready, are there two.
TEST(MultiviewSteps, WhyTheNextStepWaits) {
    struct Case {
        const char* what;
        std::function<void(StitchState&)> setup;
        Step next;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"empty", [](StitchState&) {}, Step::Vessels, "Add photographs first."},
        {"loading", [](StitchState& s) { s.photos.emplace_back(); }, Step::Vessels,
         "Waiting for the photographs to load."},
        // A photograph that failed to load will never load: its own error.
        {"a photograph that cannot be read", [](StitchState& s) {
             // Three photographs: one ready, one failed, one still without an image. The failed
             // one is named before the wait for the third, because waiting would not help. Index 1
             // is told to the user as photograph 2.
             s.photos.push_back(ready_photo("a"));
             s.photos.emplace_back();
             s.photos[1].error = "/p/b.jpg: cannot decode image";
             s.photos.emplace_back();
         },
         Step::Vessels, "Photograph 2 cannot be used: /p/b.jpg: cannot decode image. Remove it to go on."},
        {"an error while still loading", [](StitchState& s) {
             s.photos.emplace_back();
             s.photos[0].error = "old";
             // While the loader job is present the old error does not count, since the load may
             // yet succeed. The answer is to wait, not to remove the photograph.
             s.photos[0].loader_job = done(multiview::LoadResult(std::unexpected(std::string("x"))));
         },
         Step::Vessels, "Waiting for the photographs to load."},
        {"loaded", [](StitchState& s) { s.photos.push_back(ready_photo("a")); }, Step::Vessels, std::nullopt},
        {"no mask", [](StitchState& s) {
             s.photos.push_back(ready_photo("a"));
             s.photos[0].working_mask.reset();
         },
         Step::Proxy, "Waiting for every photograph to have a mask."},
        {"stale", [](StitchState& s) {
             // Two photographs, so that the stale proxy is the reason and not the missing second
             // photograph.
             s.photos.push_back(ready_photo("a"));
             s.photos.push_back(ready_photo("b"));
             s.photos[1].stale = true;
         },
         Step::Stitch, "Waiting for the proxies of all photographs."},
        {"one photograph", [](StitchState& s) { s.photos.push_back(ready_photo("a")); }, Step::Stitch,
         "Stitching needs at least two photographs."},
        {"handles need only masks", [](StitchState& s) {
             // Stale previews hold back Stitch but not Handles, which opens as soon as the masks
             // are there.
             s.photos.push_back(ready_photo("a"));
             s.photos[0].stale = true;
         },
         Step::Handles, std::nullopt},
    };
    for (const Case& c : cases) {
        StitchState s;
        c.setup(s);
        const auto reason = next_reason(s, c.next);
        EXPECT_EQ(reason ? std::optional<std::string>(*reason) : std::nullopt, c.reason) << c.what;
    }
    EXPECT_EQ(next_step(Step::Unroll), Step::Stitch);
    EXPECT_EQ(next_step(Step::Photos), Step::Vessels);
}

// Once nothing runs that could make them, the photographs without a proxy
// are named with the reason and what to do, not waited for; the steps
// built on the proxies then have no highlighted way on.
TEST(MultiviewSteps, PhotographsLeftWithoutAProxyAreNamedNotWaitedFor) {
    const std::string no_vessel = "no vessel detected: paint the mask with Add";
    // Three photographs after a detection pass, the first two of them
    // without a vessel and the third as `third` leaves it.
    const auto failed_pass = [&](std::function<void(Photo&)> third) {
        StitchState s;
        s.detection_run = true;
        for (const char* name : {"a", "b", "c"}) s.photos.push_back(ready_photo(name));
        for (std::size_t i = 0; i < 2; ++i) {
            Photo& p = s.photos[i];
            p.error = no_vessel;
            p.detection_failed = true;
            p.segmented = true;
            p.stale = true;
            // An error, a stale mark and no preview together are what a failed detection leaves
            // here. The error is what separates these photographs from one whose preview is merely
            // due.
            p.preview.reset();
        }
        third(s.photos[2]);
        return s;
    };
    const std::string advice = ". Paint or give their masks in the Vessels step, or remove them in the Photos step.";
    struct Case {
        const char* what;
        std::function<void(Photo&)> third;
        std::optional<std::string> missing;
    };
    // Photographs with the same reason share one bracket, "1, 2 (…)", and a different reason
    // starts a new group after a semicolon. The numbers count from 1 in list order.
    const Case cases[] = {
        {"the third fine", [](Photo&) {}, "No proxy for photograph 1, 2 (" + no_vessel + ")" + advice},
        {"every detection failed", [&](Photo& p) {
             p.error = no_vessel;
             p.detection_failed = true;
             p.preview.reset();
         },
         "No proxy for photograph 1, 2, 3 (" + no_vessel + ")" + advice},
        {"the third's proxy failed", [](Photo& p) { p.error = "the proxy could not be fitted"; },
         "No proxy for photograph 1, 2 (" + no_vessel + "); 3 (the proxy could not be fitted)" + advice},
        {"the third's preview due", [](Photo& p) {
             // Stale without an error means a preview is still to come. As long as one photograph
             // may get its proxy, the two failed ones are not reported either and the answer is
             // empty.
             p.stale = true;
         },
         std::nullopt},
        {"the third detecting", [](Photo& p) {
             p.detection_job = running_for(std::chrono::milliseconds(200), std::optional<detect::MaskDetection>());
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        StitchState s = failed_pass(c.third);
        EXPECT_EQ(missing_proxies(s), c.missing) << c.what;
        // proxies_failed reads the current step from the state, so the step is set before each
        // call. It agrees with missing_proxies in the three steps built on the proxies, and is
        // false in Vessels whatever is missing.
        for (const Step step : {Step::Proxy, Step::Handles, Step::Unroll}) {
            s.step = step;
            EXPECT_EQ(proxies_failed(s), c.missing.has_value()) << c.what;
        }
        if (c.missing) {
            EXPECT_EQ(next_reason(s, Step::Stitch), c.missing) << c.what << ": said, not waited for";
            s.step = Step::Vessels;
            EXPECT_FALSE(proxies_failed(s)) << c.what << ": the Vessels step is where the masks are mended";
        }
    }
    // One photograph alone is told of in the singular.
    StitchState one;
    one.detection_run = true;
    for (const char* name : {"a", "b"}) one.photos.push_back(ready_photo(name));
    // The preview stays in place: the error alone makes the photograph count as one without a
    // proxy.
    one.photos[1].error = "the proxy could not be fitted";
    EXPECT_EQ(missing_proxies(one), "No proxy for photograph 2 (the proxy could not be fitted). Paint or give its mask "
                                    "in the Vessels step, or remove the photograph in the Photos step.");
}

// A proxy missing for a cause the window knows names that cause's way on,
// not the brush: corrections set by hand (a tilt no photograph can be
// levelled at), the external matcher that failed for every photograph.
// Each photograph's reason is the one its card gives: the fit's "no vessel
// found", which would blame the mask, only without corrections.
TEST(MultiviewSteps, AProxyMissingForACauseTheWindowKnowsNamesItsWayOn) {
    const std::string no_vessel = "no vessel found in a photograph";
    // The card's "no proxy with the corrections set by hand", without the
    // "no proxy" the sentence begins with.
    const std::string corrected = "with the corrections set by hand";
    const std::string worker =
        "XFeat + LighterGlue worker failed: it ended without a reply (exit status 0) and wrote nothing on its error "
        "output";
    // Starts with a space because it is appended to a finished sentence, after the advice on the
    // corrections.
    const std::string mask_advice =
        " Paint or give its mask in the Vessels step, or remove the photograph in the Photos step.";
    struct Case {
        const char* what;
        std::function<void(StitchState&)> setup;
        std::string missing;
    };
    const Case cases[] = {
        {"a tilt set by hand",
         [&](StitchState& s) {
             // Only the second photograph has an error, so the sentence names its correction with
             // the value, +60.0°, and gives no advice about masks: the tilt is the likelier cause.
             s.photos[1].overrides.tilt_deg = 60.0;
             s.photos[1].error = no_vessel;
         },
         "No proxy for photograph 2 (" + corrected + "). The corrections set by hand on photograph 2 (camera tilt "
         "+60.0°) may be why: change them in the Proxy step, or use \"Reset corrections\" there."},
        {"every correction, and another photograph's mask",
         [&](StitchState& s) {
             // Photograph 1 has all three corrections, joined as "tilt, focal length and axis",
             // and photograph 3 has none. Both ways on are then given, the corrections first and
             // the mask after. Photograph 2 is fine and is not mentioned.
             s.photos[0].overrides.tilt_deg = -12.5;
             s.photos[0].overrides.focal_35mm = 600.0;
             s.photos[0].overrides.axis = Line{{1.0, 2.0}, {3.0, 40.0}};
             s.photos[0].error = no_vessel;
             s.photos[2].error = no_vessel;
         },
         "No proxy for photograph 1 (" + corrected + "); 3 (" + no_vessel + "). The corrections set by hand on "
         "photograph 1 (camera tilt -12.5°, focal length 600 mm and axis) may be why: change them in the Proxy step, or use \"Reset "
         "corrections\" there." + mask_advice},
        {"two photographs' corrections",
         [&](StitchState& s) {
             // With more than one corrected photograph the sentence lists their numbers and leaves
             // out the values, which could differ from one to the next.
             for (std::size_t i : {0u, 2u}) {
                 s.photos[i].overrides.focal_35mm = 10.0;
                 s.photos[i].error = no_vessel;
             }
         },
         "No proxy for photograph 1, 3 (" + corrected + "). The corrections set by hand on photographs 1, 3 may be "
         "why: change them in the Proxy step, or use \"Reset corrections\" there."},
        {"the external matcher",
         [&](StitchState& s) {
             // The matcher's failure is common to all three, so it is told once. The tilt on the
             // second photograph changes nothing: its reason stays the matcher's words, and the
             // advice is about the matcher and not the corrections.
             s.matcher_kind = MatcherKind::XFeatLighterGlue;
             for (Photo& p : s.photos) p.error = worker;
             s.photos[1].overrides.tilt_deg = 5.0;
         },
         "No proxy for photograph 1, 2, 3 (" + worker + "). The XFeat + LighterGlue matcher failed: choose "
         "\"Built-in\" as the matcher in the Proxy step."},
    };
    for (const Case& c : cases) {
        StitchState s;
        s.detection_run = true;
        for (const char* name : {"a", "b", "c"}) s.photos.push_back(ready_photo(name));
        c.setup(s);
        // Runs after setup, so that whatever photograph the case gave an error also loses its
        // preview, as after a failed fit.
        for (Photo& p : s.photos)
            if (p.error) p.preview.reset();
        EXPECT_EQ(missing_proxies(s), c.missing) << c.what;
    }
}

TEST(MultiviewSteps, NextIntoStitchStitchesOnlyWithoutAnUpToDateResult) {
    struct Case {
        const char* what;
        std::function<void(StitchState&)> setup;
        // Whether go_next is to start a stitch of its own. The step changes to Stitch in each of
        // these cases; only the start of the job differs.
        bool stitches;
    };
    const Case cases[] = {
        {"no result", [](StitchState&) {}, true},
        {"an up-to-date result", [](StitchState& s) {
             s.result.emplace();
             s.result_paths = s.paths();
             s.result_key = s.settings_key();
         },
         false},
        {"a stale result", [](StitchState& s) {
             s.result.emplace();
             s.result_paths = s.paths();
             s.result_key = s.settings_key();
             // Changed after the key was stored, so the key no longer fits the settings and the
             // result must be made again.
             s.elastic = false;
         },
         true},
        {"a stitch running", [](StitchState& s) {
             // A task that is still running when go_next is called. It has to stay where it is: no
             // second stitch starts and none is put aside as retired.
             s.stitch_job = running_for(std::chrono::milliseconds(50),
                                        multiview::StitchOutcome(std::unexpected(std::string("x"))));
         },
         false},
    };
    for (const Case& c : cases) {
        AppHarness h;
        // A reference into the harness's application, valid only as long as h lives, and go_next
        // works on this same state.
        StitchState& s = h.app->workflow().state;
        s.photos.push_back(ready_photo("a"));
        s.photos.push_back(ready_photo("b"));
        s.step = Step::Unroll;
        c.setup(s);
        // Taken before go_next, which may start a job itself. Afterwards a job from the setup
        // could not be told from a new one.
        const bool had_job = s.stitch_job.has_value();
        s.canvas_view.fit = false;
        go_next(h.app->workflow());
        EXPECT_EQ(s.step, Step::Stitch) << c.what;
        EXPECT_TRUE(s.canvas_view.fit) << c.what;
        EXPECT_EQ(h.app->workflow().retired_jobs(), 0u) << c.what << ": a running stitch is never replaced";
        // A new stitch shows as a job together with the basis it was started from. The stitch that
        // was already running is kept out by had_job.
        EXPECT_EQ(s.stitch_basis.has_value() && s.stitch_job.has_value() && !had_job, c.stitches) << c.what;
    }

    // With one photograph the click is refused altogether: the step stays at Unroll and no job is
    // started.
    AppHarness h;
    h.app->workflow().state.photos.push_back(ready_photo("a"));
    h.app->workflow().state.step = Step::Unroll;
    go_next(h.app->workflow());
    EXPECT_EQ(h.app->workflow().state.step, Step::Unroll) << "one photograph has no Stitch step";
    EXPECT_FALSE(h.app->workflow().state.stitch_job);
}

// The single unrolling may be used only when there is exactly one photograph, with mask, fresh
// preview and no error, and no job is at work. Each row breaks one of these conditions, and the
// finished but unfetched jobs count as work too.
TEST(MultiviewSteps, UseThisUnrolling) {
    struct Case {
        const char* what;
        std::function<void(StitchState&)> setup;
        bool enabled;
    };
    const Case cases[] = {
        {"ready", [](StitchState&) {}, true},
        {"two photographs", [](StitchState& s) { s.photos.push_back(ready_photo("b")); }, false},
        {"stale", [](StitchState& s) { s.photos[0].stale = true; }, false},
        {"an error", [](StitchState& s) { s.photos[0].error = "x"; }, false},
        {"no mask", [](StitchState& s) { s.photos[0].working_mask.reset(); }, false},
        {"being detected", [](StitchState& s) { s.photos[0].detection_job = done(std::optional<detect::MaskDetection>()); }, false},
        {"previews running", [](StitchState& s) { s.previews_job = PreviewsJob{{}, done(multiview::PreviewResults{})}; },
         false},
        {"a stitch running", [](StitchState& s) {
             s.stitch_job = done(multiview::StitchOutcome(std::unexpected(std::string("x"))));
         },
         false},
    };
    for (const Case& c : cases) {
        StitchState s;
        s.photos.push_back(ready_photo("a"));
        c.setup(s);
        EXPECT_EQ(can_use_single(s), c.enabled) << c.what;
    }
    AppHarness h;
    h.app->workflow().state.photos.push_back(ready_photo("a"));
    // The result does not come at once: a stitch job is started even for one photograph, and
    // accept_when_done records that its outcome is to be taken over when it ends.
    use_single(h.app->workflow());
    EXPECT_TRUE(h.app->workflow().state.accept_when_done);
    EXPECT_TRUE(h.app->workflow().state.stitch_job);
}

// A card's status breaks only between words, measured here one unit a
// character: never after the full stop of a number, where the toolkit's
// own wrapping would.
TEST(MultiviewTexts, CardTextBreaksOnlyBetweenWords) {
    // Counts the bytes that begin a UTF-8 character; continuation bytes have 10 as their top two
    // bits and are skipped. The degree sign takes two bytes but counts as one, so "tilt +9.3°,"
    // measures 11 and not 12.
    const auto characters = [](std::string_view t) {
        return static_cast<float>(std::count_if(t.begin(), t.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    struct Case {
        const char* text;
        float width;
        const char* lines;
    };
    // A line may fill its width exactly: "tilt +9.3°," is 11 wide and fits in 11. In 20, "tilt
    // +9.3°, roll" takes 16 and the next word would make 23, so it moves down. In 5, "+9.3°," is
    // too wide by one and stands alone, uncut. A line break already in the text is kept.
    const Case cases[] = {
        {"tilt +9.3°, roll -0.1°, 50 mm", 30.0f, "tilt +9.3°, roll -0.1°, 50 mm"},
        // "tilt +9.3°, roll -0." fits in 20; the number goes on whole.
        {"tilt +9.3°, roll -0.1°, 50 mm", 20.0f, "tilt +9.3°, roll\n-0.1°, 50 mm"},
        {"tilt +9.3°, roll -0.1°, 50 mm", 11.0f, "tilt +9.3°,\nroll -0.1°,\n50 mm"},
        {"tilt +9.3°, roll -0.1°, 50 mm, corrected", 5.0f, "tilt\n+9.3°,\nroll\n-0.1°,\n50\nmm,\ncorrected"},
        {"no vessel detected\npaint the mask", 12.0f, "no vessel\ndetected\npaint the\nmask"},
        {"", 10.0f, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(break_between_words(c.text, c.width, characters), c.lines) << c.text;
}

// When detection found no vessel in any photograph, the Vessels step's way
// on is the brush, not "Next"; one photograph with a vessel, a detection
// still running or another step leave "Next" as it is.
TEST(MultiviewSteps, PaintingIsTheWayOnWhenEveryDetectionFailed) {
    // The first `failed` of the photographs get the detection error, and the rest stay ready. With
    // no photographs the answer must be false, although "every one failed" would hold for an empty
    // list.
    struct Case {
        const char* what;
        std::size_t photos;
        std::size_t failed;
        Step step;
        bool detecting;
        bool paint;
    };
    const Case cases[] = {
        {"every detection failed", 3, 3, Step::Vessels, false, true},
        {"the only photograph failed", 1, 1, Step::Vessels, false, true},
        {"one photograph has its vessel", 3, 2, Step::Vessels, false, false},
        {"a detection still running", 3, 3, Step::Vessels, true, false},
        {"in the Photos step", 3, 3, Step::Photos, false, false},
        {"in the Proxy step", 3, 3, Step::Proxy, false, false},
        {"no photographs", 0, 0, Step::Vessels, false, false},
    };
    for (const Case& c : cases) {
        StitchState s;
        s.step = c.step;
        for (std::size_t i = 0; i < c.photos; ++i) {
            s.photos.push_back(ready_photo(i == 0 ? "a" : i == 1 ? "b" : "c"));
            if (i < c.failed) {
                s.photos[i].error = "no vessel detected: paint the mask with Add";
                s.photos[i].detection_failed = true;
            }
        }
        // The first photograph keeps its error and its detection_failed mark, so the running job
        // is the only difference from the first case. It alone must turn the answer to false,
        // since a new detection may still find the vessel.
        if (c.detecting) s.photos[0].detection_job = running_for(std::chrono::milliseconds(200), std::optional<detect::MaskDetection>());
        EXPECT_EQ(paint_first(s), c.paint) << c.what;
    }
}

}  // namespace
}  // namespace ostrel::gui::multiview
