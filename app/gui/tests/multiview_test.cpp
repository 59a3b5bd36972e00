// The multi-view workflow's state, its queries and the poll of its jobs,
// with finished stand-in jobs put into the slots, and the loader on small
// image files.

#include "ostrel/gui/multiview.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/app/startup.hpp"
#include "ostrel/gui/multiview_canvas.hpp"
#include "ostrel/gui/multiview_controls.hpp"
#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel/gui/photo_workflow.hpp"
#include "ostrel/gui/top_bar.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;
using testing::photos_named;
using testing::undo_entry;
namespace fs = std::filesystem;

// Polls `finished` rather than joining, so the task stays in its slot and the poll under test is
// what collects it. There is no time limit: a job held by a Gate has to be released before it is
// waited for, or the test stands still here.
template <class T>
void wait_for(const Task<T>& task) {
    while (!task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A job that has already returned `value`.
template <class T>
Task<T> finished(T value) {
    // The lambda is mutable because it moves its capture out; in an ordinary lambda the capture
    // would be const and the move would quietly become a copy. The value can be given out once,
    // which is enough for a task that runs its function once.
    auto task = Task<T>::spawn([v = std::move(value)]() mutable { return std::move(v); });
    // Waiting here makes the job finished by the time a test puts it into a slot. Without it the
    // next poll might still find the thread running, and the outcome would depend on the machine's
    // timing.
    wait_for(task);
    return task;
}

using Detected = std::optional<detect::MaskDetection>;

// A detection that has already found this mask, or nothing.
Task<Detected> detected(std::optional<Texture> mask) {
    // An absent mask gives a job that ended normally with nothing found, which is a different path
    // through the poll from `crashed<Detected>()`, where the job throws. The list of doubts is
    // left empty; the test about doubts builds its MaskDetection itself.
    return finished(mask ? Detected(detect::MaskDetection{std::move(*mask), {}}) : Detected());
}

// A job that has already ended abnormally, by throwing `thrown` (a
// runtime error "broken" unless given).
template <class T, class Thrown = std::runtime_error>
Task<T> crashed(Thrown thrown = std::runtime_error("broken")) {
    // The return type has to be spelled out: the body holds no return statement, so it would be
    // deduced as void and the task would have the wrong type. `thrown` can be of any copyable
    // type; the tests also throw std::bad_alloc and the plain int 42, which carries no message for
    // the poll to show.
    auto task = Task<T>::spawn([thrown]() -> T { throw thrown; });
    wait_for(task);
    return task;
}

// A job that runs until the test opens its gate, so that a poll surely
// finds it running however slow the machine.
struct Gate {
    // The flag is shared, not held by value, because a job can outlive its gate: tests declare the
    // gate after the Workflow, so it is destroyed first while the workflow may still hold the job.
    // Destroying a gate does not open it, so each test calls `release` before it ends; the
    // application waits for its jobs as it closes.
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    template <class T>
    Task<T> job(T value) const {
        // Captures a copy of the shared pointer instead of `this`, so the running job never looks
        // into a Gate that has already gone out of scope.
        return Task<T>::spawn([gate = open, v = std::move(value)]() mutable {
            while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::move(v);
        });
    }
    // Only sets the flag. The job sees it at its next look, about a millisecond later, so a test
    // that needs the result in the following poll calls `wait_for` on the job in between.
    void release() const { open->store(true); }
};

// An opaque w × h image of one grey.
Texture flat(std::size_t w, std::size_t h, std::uint8_t grey = 128) {
    // Four bytes a pixel in the order red, green, blue, alpha, row after row, so pixel i starts at
    // byte 4i and a 8 × 6 image takes 192 bytes.
    FillVector<std::uint8_t> data(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        // All three colours take the same value, so the texture serves as a photograph and as a
        // mask alike: 255 is a mask full of vessel. The tests also use odd greys such as 200 or 33
        // as marks, to tell by the first byte which mask ended up where.
        data[i * 4] = data[i * 4 + 1] = data[i * 4 + 2] = grey;
        data[i * 4 + 3] = 255;
    }
    return Texture::create(w, h, std::move(data));
}

// A photograph of the list as if loaded, with a mask, previewed or not.
Photo loaded(const Path& path, bool previewed = false) {
    // Sets by hand the fields that a joined load would fill, so no file and no loader thread is
    // involved. `segmented`, `detected` and `edited` keep their defaults; a test that is about
    // automatic masks sets `segmented` itself.
    Photo p;
    p.path = path;
    p.working_image = std::make_shared<const Texture>(flat(8, 6));
    p.working_mask = flat(8, 6, 255);
    // Stale means a preview is due. A set loaded without previews therefore makes the next poll
    // start a previews job, unless the test holds it back by setting `painting`.
    p.stale = !previewed;
    // Marks the mask as not uploaded yet, so that the first poll makes the overlay texture for the
    // selected photograph.
    p.mask_dirty = true;
    // An empty preview is enough for the queries that ask only whether there is one. Tests that
    // look at the preview's images put `small_preview()` here and set `preview_dirty`, so that the
    // poll uploads them.
    if (previewed) p.preview = stitch::ViewPreview{};
    return p;
}

// A 4 × 3 preview whose first three pixels cover the cases of the handles overlay: pixel 0 is
// background, pixel 1 is background flagged as handle, pixel 2 is vessel. The unrolling has
// another width, 6, so a mix-up of the two images shows in the sizes.
stitch::ViewPreview small_preview() {
    stitch::ViewPreview v;
    v.photo = flat(4, 3, 90);
    v.mask.assign(12, 1);
    v.mask[0] = 0;  // one background pixel
    v.mask[1] = 0;  // and one under a handle
    v.handle_flags.assign(12, 0);
    v.handle_flags[1] = 1;
    v.unrolling = flat(6, 3, 40);
    return v;
}

// A report with an azimuth counts as a placed view; `ViewReport{}` without one is the unplaced
// view in these tests. `link` holds the index of the view this one was tied to, counted from 0,
// and the number of matches: `{0, 17}` is shown as "17 matches with photo 1".
stitch::ViewReport placed(double azimuth, std::optional<std::pair<std::size_t, std::size_t>> link = std::nullopt,
                          double focal = 50.0, FocalSource source = FocalSource::Exif) {
    stitch::ViewReport r;
    r.azimuth_deg = azimuth;
    r.link = link;
    r.focal_35mm = focal;
    r.focal_source = source;
    return r;
}

// `owner` has one byte for each of the 6 × 2 pixels of the unrolling and names the view each pixel
// came from, with 255 for none. The mask is 5 wide and the unrolling 6, so tests can tell which
// went where. The coverage 0.5 and the rotation 0.375 are exact in binary, so they can be compared
// with plain equality.
stitch::StitchResult small_result(std::vector<stitch::ViewReport> reports = {placed(0.0)}) {
    stitch::StitchResult r;
    r.mask = flat(5, 7, 255);
    r.unrolling = flat(6, 2, 77);
    r.owner = {0, 1, 255, 9, 2, 255, 255, 255, 255, 255, 255, 255};
    r.reports = std::move(reports);
    r.coverage = 0.5;
    r.rotation = 0.375;
    return r;
}

// A harness whose workflow is past its detection pass and holds these
// photographs.
struct Workflow : AppHarness {
    // Fills the state directly instead of going through `open_photos`, so no loader starts and no
    // environment variable is read. With `detection_run` set the first poll starts no detection
    // pass; tests about that pass set it back to false before they poll.
    explicit Workflow(std::vector<Photo> photos) {
        app->workflow().state.photos = std::move(photos);
        app->workflow().state.detection_run = true;
        app->source_kind = SourceKind::Photographs;
        app->stage = Stage::Prepare;
    }
    StitchState& s() { return app->workflow().state; }
    // A stitch of the photographs as listed now, ending as `job` does.
    void stitching(Task<multiview::StitchOutcome> job) {
        s().stitch_job = std::move(job);
        // Takes the same four things a real start keeps: the paths, the clamped reference, the
        // settings key and the view angle. They are read at this moment, so photographs and
        // settings must be in place before the call; whatever the test changes afterwards makes
        // the coming result stale.
        s().stitch_basis = StitchBasis{s().paths(), s().reference_index(), s().settings_key(), s().max_view_angle};
    }
    void wait_previews() {
        // A fatal assertion only leaves the function it stands in, which must return void for it;
        // the calling test carries on. The wait does not join, so the job is still in its slot
        // afterwards and a test can exchange its task for a finished one before polling.
        ASSERT_TRUE(s().previews_job);
        wait_for(s().previews_job->task);
    }
};

// Photographs of the list not loaded yet, named by their paths.
std::vector<Photo> unloaded(std::initializer_list<const char*> names) {
    // Everything but the path keeps its default: no image, no mask and no loader job. The test
    // puts a job into the slot before it polls.
    std::vector<Photo> out;
    for (const char* n : names) {
        out.emplace_back();
        out.back().path = n;
    }
    return out;
}

// Keeps the order given. Only adding through the workflow sorts the list, so a test that names its
// photographs here can rely on their indices.
std::vector<Photo> loaded_set(std::initializer_list<const char*> names, bool previewed = false) {
    std::vector<Photo> out;
    for (const char* n : names) out.push_back(loaded(n, previewed));
    return out;
}

// ---------------------------------------------------------------- names

TEST(MultiviewNames, StepsByNameAndLabel) {
    // A name has to match as a whole, whatever its case. Blanks are not trimmed, and neither a
    // longer nor a shorter word is taken: "stitches" and "photo" give nothing although they
    // resemble a step.
    struct Case {
        const char* text;
        std::optional<Step> step;
    };
    const Case cases[] = {
        {"photos", Step::Photos}, {"VESSELS", Step::Vessels}, {"Proxy", Step::Proxy}, {"hAnDlEs", Step::Handles},
        {"unroll", Step::Unroll}, {"STITCH", Step::Stitch},   {" stitch", std::nullopt}, {"stitch ", std::nullopt},
        {"", std::nullopt},       {"stitches", std::nullopt}, {"photo", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(step::from_name(c.text), c.step) << '"' << c.text << '"';
    // The label is a C string, so it is compared by content; plain equality would compare two
    // addresses.
    EXPECT_STREQ(step::label(Step::Photos), "Photos");
    EXPECT_STREQ(step::label(Step::Stitch), "Stitch");
}

TEST(MultiviewNames, PhotoNameIsTheFileNameOrNothing) {
    // A path that ends in a slash has no file name part, so the name is empty and not that of the
    // folder. The empty path of a fresh photograph behaves the same.
    Photo p;
    EXPECT_EQ(p.name(), "");
    p.path = "/pots/";
    EXPECT_EQ(p.name(), "");
    p.path = "/pots/a.jpg";
    EXPECT_EQ(p.name(), "a.jpg");
    // The byte ff cannot occur in UTF-8, yet a file name on Linux may hold it. The name is text
    // for the window, so the byte is replaced by U+FFFD, which is ef bf bd in UTF-8, while the
    // path itself keeps the original byte for opening the file.
    p.path = "/pots/\xff.jpg";
    EXPECT_EQ(p.name(), "\xef\xbf\xbd.jpg");
}

TEST(MultiviewImages, HashReadsEveryNinetySeventhByte) {
    // Without any byte the hash is the starting value of the 64-bit FNV-1a hash, so an empty input
    // has a fixed, known result instead of being an error.
    EXPECT_EQ(multiview::hash({}), 0xcbf29ce484222325ull);
    // FNV-1a of the single byte "a".
    const std::uint8_t a[] = {'a'};
    EXPECT_EQ(multiview::hash(a), 0xaf63dc4c8601ec8cull);
    // Of 300 bytes the hash reads those at 0, 97, 194 and 291; the next would be 388, past the
    // end. The first loop changes their neighbours and the last byte, 299, and expects no
    // difference; the second changes the bytes read. An edit that touches few bytes can thus leave
    // the hash as it was.
    std::vector<std::uint8_t> bytes(300, 7);
    const std::uint64_t base = multiview::hash(bytes);
    for (std::size_t i : {1u, 96u, 98u, 193u, 299u}) {
        auto changed = bytes;
        changed[i] = 8;
        EXPECT_EQ(multiview::hash(changed), base) << "byte " << i;
    }
    for (std::size_t i : {0u, 97u, 194u, 291u}) {
        auto changed = bytes;
        changed[i] = 8;
        EXPECT_NE(multiview::hash(changed), base) << "byte " << i;
    }
}

TEST(MultiviewImages, BitsImageAndOverlays) {
    // Six flags for 3 × 2 pixels, row by row. Any value but zero gives white, which the 3 in the
    // first row checks, and zero gives black; both are opaque.
    const std::vector<std::uint8_t> flags{1, 0, 3, 0, 0, 1};
    const Texture bits = multiview::bits_image(flags, 3, 2);
    ASSERT_EQ(bits.width, 3u);
    // The bytes are copied into a std::vector so that they can be compared with a literal list and
    // printed when they differ.
    EXPECT_EQ(std::vector<std::uint8_t>(bits.data.begin(), bits.data.end()),
              (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255,  //
                                         0,   0,   0,   255, 0, 0, 0, 255, 255, 255, 255, 255}));

    Texture mask = flat(2, 1, 255);
    // Green and blue of this pixel stay at 255, so an overlay that averaged the channels would
    // take it for vessel. With red at 127 it has to be shaded as background, while its neighbour
    // at 255 stays fully transparent.
    mask.pixel(0, 0)[0] = 127;  // only red decides
    const Texture overlay = multiview::mask_overlay(mask);
    EXPECT_EQ(std::vector<std::uint8_t>(overlay.data.begin(), overlay.data.end()),
              (std::vector<std::uint8_t>{20, 30, 60, 150, 0, 0, 0, 0}));

    // Pixel 1 of the small preview is background and handle at once and must come out in the
    // handle's red: the flag goes before the background's dark shade. Pixel 2 is vessel and stays
    // transparent so that the photograph shows through.
    const Texture handles = multiview::handles_overlay(small_preview());
    ASSERT_EQ(handles.width, 4u);
    ASSERT_EQ(handles.height, 3u);
    // Copies the four bytes of one pixel, so that a failure prints the colours and not an address.
    auto px = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = handles.pixel(x, y);
        return std::vector<std::uint8_t>(p, p + 4);
    };
    EXPECT_EQ(px(0, 0), (std::vector<std::uint8_t>{20, 30, 60, 120}));
    EXPECT_EQ(px(1, 0), (std::vector<std::uint8_t>{230, 50, 40, 150}));
    EXPECT_EQ(px(2, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));

    // The first row of owners is 0, 1, 255, 9, 2. Owner 255 leaves the pixel transparent, and an
    // owner beyond the palette wraps round: 9 takes the colour of 1, so two views can share a
    // colour when there are more of them than colours.
    const Texture seams = multiview::seams_image(small_result());
    ASSERT_EQ(seams.width, 6u);
    auto seam = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = seams.pixel(x, y);
        return std::vector<std::uint8_t>(p, p + 4);
    };
    EXPECT_EQ(seam(0, 0), (std::vector<std::uint8_t>{230, 90, 60, 90}));
    EXPECT_EQ(seam(1, 0), (std::vector<std::uint8_t>{60, 140, 230, 90}));
    EXPECT_EQ(seam(2, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(seam(3, 0), (std::vector<std::uint8_t>{60, 140, 230, 90})) << "owner 9 takes palette entry 1";
    EXPECT_EQ(seam(4, 0), (std::vector<std::uint8_t>{70, 180, 110, 90}));
}

TEST(MultiviewImagesDeath, BitsImageOfTheWrongCountStops) {
    const std::vector<std::uint8_t> flags(5, 1);
    // Five flags cannot fill 3 × 2 = 6 pixels, and the call has to stop the program instead of
    // reading past the end or leaving a pixel undefined. The death test runs it in a child process
    // and looks for the text in what the child writes to standard error.
    EXPECT_DEATH(multiview::bits_image(flags, 3, 2), "texture size mismatch");
}

// One list of warnings about a stitched result, worded by each place that
// shows it: the command line numbers views from 0 and names its options;
// the window numbers photographs from 1 as its list does, names them by
// file name and names its own controls.
TEST(MultiviewReport, WarningsInTheWindowsWordsAndTheCommandLines) {
    // The warnings hold indices counted from 0, so index 3 is d.jpg, "photograph 4" in the window
    // and "view 3" on the command line. The paths have a folder so that the two wordings differ:
    // the window shows file names, the command line whole paths in most of its messages.
    const std::vector<Path> photos{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg"};
    // The advice that closes every warning of one kind is kept apart from the cases, which then
    // spell only what differs. The window's text consists of sentences and ends in a full stop;
    // the command line's is one clause without a full stop at the end.
    const std::string folded_cli =
        ". A pattern that repeats round the vessel matches views whole repeats apart; try more photographs taken "
        "closer together, a --reference whose photograph shows a side without the repeating pattern, or --views to "
        "look at each view's unrolling (mask files do not help here)";
    const std::string folded_window =
        ". A pattern that repeats round the vessel matches photographs whole repeats apart; try more photographs "
        "taken closer together, or as the reference (Photos step) a photograph that shows a side without the "
        "repeating pattern, and look at each photograph's unrolling in the Unroll step (masks do not help here).";
    const std::string doubt_cli =
        "; see them with --views, or give as --reference a view of a side without the pattern";
    const std::string doubt_window =
        ". Look at their unrollings in the Unroll step, or make a photograph of a side without the repeating pattern "
        "the reference (Photos step).";
    // One warning type with two shapes. With piles it lists which views share an azimuth and
    // ignores the other figures; without piles it tells how many views lie within `spread` degrees
    // and what share of the circumference they cover.
    const auto folded = [](std::vector<cli::PiledViews> piles, std::size_t views, double spread, double coverage) {
        cli::FoldedPlacement w;
        w.piles = std::move(piles);
        w.views = views;
        w.spread_deg = spread;
        w.coverage = coverage;
        return w;
    };
    // The same type filled for a repeat of the pattern. `pairs` is the count of all contradicting
    // pairs and `reasons` the ones spelled out, so 3 pairs with 2 reasons end in "and 1 more". A
    // pair holds two views, the angle as placed, the angle the matches say if there is one, the
    // matches, and those of the placing links if known.
    const auto repeat = [](cli::RepeatEvidence evidence, std::size_t pairs, std::vector<cli::MeasuredPair> reasons,
                           std::vector<std::size_t> misplaced = {}, std::optional<double> off = std::nullopt) {
        cli::FoldedPlacement w;
        w.evidence = evidence;
        w.pairs = pairs;
        w.reasons = std::move(reasons);
        w.misplaced = std::move(misplaced);
        w.off_deg = off;
        return w;
    };
    // Each case states one warning and both wordings. `command_line` has no leading capital and no
    // prefix, because it is a part of a longer line; `window` is complete as it stands.
    struct Case {
        const char* what;
        cli::StitchWarning warning;
        std::string window;
        std::string command_line;
    };
    // Figures are rounded for display: a spread of 38.2 becomes 38°, a coverage of 0.31 becomes 31
    // %, a focal length of 88.6 becomes 89 mm. An azimuth of -0.02 has to appear as +0.0°, so the
    // sign is chosen after rounding. With both a small angle and another reference given, only the
    // angle is mentioned.
    const Case cases[] = {
        {"unplaced, another reference to try",
         cli::UnplacedViews{.placed = 2, .views = 5, .other_reference = 3, .tied_others = 2, .small_angle_deg = {}},
         "Only 2 of 5 photographs were placed. Photograph 4 (d.jpg) is tied by reliable matches to 2 other "
         "photographs: make it the reference in the Photos step and stitch again.",
         "only 2 of 5 views were placed; /p/d.jpg is tied by reliable matches to 2 other photographs: try "
         "--reference 3"},
        {"unplaced, no other reference",
         cli::UnplacedViews{.placed = 4, .views = 5, .other_reference = std::nullopt, .tied_others = 0,
                            .small_angle_deg = {}},
         "Only 4 of 5 photographs were placed; no other reference photograph ties more of them together by "
         "reliable matches.",
         "only 4 of 5 views were placed; no other reference ties more photographs together by reliable matches"},
        // A small angle is the cause it names, before any other reference.
        {"unplaced with a small angle",
         cli::UnplacedViews{.placed = 1, .views = 8, .other_reference = 3, .tied_others = 2, .small_angle_deg = 12.5},
         "Only 1 of 8 photographs were placed: \"Largest angle used from each photo\" at 12.5° keeps too little of "
         "each photograph to match them by. Give a larger angle in the Unroll step (80° by default) and stitch "
         "again.",
         "only 1 of 8 views were placed; --max-view-angle 12.5° keeps too little of each view to match the views by; "
         "give a larger angle (80° by default)"},
        {"piled views",
         folded({{{0, 2, 4}, 0.0}, {{1, 3}, 14.7}}, 0, 0.0, 0.0),
         "The placement looks folded onto itself: different photographs were placed at one azimuth, photographs "
         "1, 3 and 5 (a.jpg, c.jpg, e.jpg) at +0.0°; photographs 2 and 4 (b.jpg, d.jpg) at +14.7°" + folded_window,
         "the placement looks folded onto itself: different photographs were placed at one azimuth, views 0, 2 and "
         "4 (/p/a.jpg, /p/c.jpg, /p/e.jpg) at +0.0°; views 1 and 3 (/p/b.jpg, /p/d.jpg) at +14.7°" + folded_cli},
        {"a pile just below zero",
         folded({{{0, 1}, -0.02}}, 0, 0.0, 0.0),
         "The placement looks folded onto itself: different photographs were placed at one azimuth, photographs "
         "1 and 2 (a.jpg, b.jpg) at +0.0°" + folded_window,
         "the placement looks folded onto itself: different photographs were placed at one azimuth, views 0 and 1 "
         "(/p/a.jpg, /p/b.jpg) at +0.0°" + folded_cli},
        {"views crowded onto one side",
         folded({}, 5, 38.2, 0.31),
         "The placement looks folded onto itself: all 5 placed photographs 1, 2, 3, 4 and 5 (a.jpg, b.jpg, c.jpg, "
         "d.jpg, e.jpg) lie within 38° of one another and cover 31 % of the circumference" + folded_window,
         "the placement looks folded onto itself: all 5 placed views 0, 1, 2, 3 and 4 (/p/a.jpg, /p/b.jpg, "
         "/p/c.jpg, /p/d.jpg, /p/e.jpg) lie within 38° of one another and cover 31 % of the circumference" +
             folded_cli},
        {"placed views contradict links of a ring that does not close",
         repeat(cli::RepeatEvidence::OpenRing, 1, {{2, 3, -96.5, 43.4, 12, std::nullopt}}),
         "The placement may stand a repeat of the pattern off: its ring does not close, and 1 link found between its "
         "photographs contradicts it: photographs 3 and 4 (c.jpg, d.jpg): placed -96.5° apart, 12 matches say "
         "+43.4°" + doubt_window,
         "the placement may stand a repeat of the pattern off: its ring does not close, and 1 link found between its "
         "views contradicts it: views 2 and 3 (c.jpg, d.jpg): placed -96.5° apart, 12 matches say +43.4°" +
             doubt_cli},
        {"a ring that closes, contradicted by far stronger links",
         repeat(cli::RepeatEvidence::StrongLinks, 3, {{0, 1, -115.0, 45.3, 73, 10}, {1, 2, -155.1, 45.2, 78, 11}}),
         "The placement may stand a repeat of the pattern off: its ring closes, but 3 links with many times the "
         "matches of the links that place their photographs apart contradict it: photographs 1 and 2 (a.jpg, b.jpg): "
         "placed -115.0° apart, 73 matches say +45.3° where the links that place them hold 10; photographs 2 and 3 "
         "(b.jpg, c.jpg): placed -155.1° apart, 78 matches say +45.2° where the links that place them hold 11; and 1 "
         "more" + doubt_window,
         "the placement may stand a repeat of the pattern off: its ring closes, but 3 links with many times the "
         "matches of the links that place their views apart contradict it: views 0 and 1 (a.jpg, b.jpg): placed "
         "-115.0° apart, 73 matches say +45.3° where the links that place them hold 10; views 1 and 2 (b.jpg, "
         "c.jpg): placed -155.1° apart, 78 matches say +45.2° where the links that place them hold 11; and 1 more" +
             doubt_cli},
        {"views placed close together but not matched",
         repeat(cli::RepeatEvidence::ClosePairs, 2,
                {{0, 2, -34.2, std::nullopt, 0, std::nullopt}, {1, 3, 34.3, std::nullopt, 0, std::nullopt}}),
         "The placement may stand a repeat of the pattern off: 2 pairs of photographs placed so close that they show "
         "most of the same side do not match there: photographs 1 and 3 (a.jpg, c.jpg): placed -34.2° apart, not "
         "matched; photographs 2 and 4 (b.jpg, d.jpg): placed +34.3° apart, not matched" + doubt_window,
         "the placement may stand a repeat of the pattern off: 2 pairs of views placed so close that they show most "
         "of the same side do not match there: views 0 and 2 (a.jpg, c.jpg): placed -34.2° apart, not matched; views "
         "1 and 3 (b.jpg, d.jpg): placed +34.3° apart, not matched" + doubt_cli},
        {"views singled out as misplaced, each photograph named",
         repeat(cli::RepeatEvidence::Misplaced, 3,
                {{0, 2, 90.0, -126.0, 14, std::nullopt}, {0, 4, -135.0, 9.0, 11, std::nullopt}}, {1, 2, 3, 4}, 144.0),
         "The placement may stand a repeat of the pattern off: photographs 2, 3, 4 and 5 (b.jpg, c.jpg, d.jpg, e.jpg) "
         "may stand 144° off, which every link found between them and the other photographs but the one that placed "
         "them says: photographs 1 and 3 (a.jpg, c.jpg): placed +90.0° apart, 14 matches say -126.0°; photographs 1 "
         "and 5 (a.jpg, e.jpg): placed -135.0° apart, 11 matches say +9.0°; and 1 more" + doubt_window,
         "the placement may stand a repeat of the pattern off: views 1, 2, 3 and 4 (b.jpg, c.jpg, d.jpg, e.jpg) may "
         "stand 144° off, which every link found between them and the other views but the one that placed them says: "
         "views 0 and 2 (a.jpg, c.jpg): placed +90.0° apart, 14 matches say -126.0°; views 0 and 4 (a.jpg, e.jpg): "
         "placed -135.0° apart, 11 matches say +9.0°; and 1 more" + doubt_cli},
        {"one tilt assumed", cli::AssumedTilt{{4}},
         "The camera tilt of photograph 5 (e.jpg) was not measured and 0° was assumed: give it with \"Set the "
         "camera tilt\" in the Proxy step.",
         "the camera tilt of view 4 (/p/e.jpg) was not measured and 0° was assumed; give it with --tilt"},
        {"several tilts assumed", cli::AssumedTilt{{0, 1, 3}},
         "The camera tilt of photographs 1, 2 and 4 (a.jpg, b.jpg, d.jpg) was not measured and 0° was assumed: give "
         "it with \"Set the camera tilt\" in the Proxy step.",
         "the camera tilt of view 0 (/p/a.jpg), view 1 (/p/b.jpg) and view 3 (/p/d.jpg) was not measured and 0° was "
         "assumed; give it with --tilt"},
        {"tilts from a foot that may be a belly", cli::UncertainTilt{{1, 2}},
         "The camera tilt of photographs 2 and 3 (b.jpg, c.jpg) was read from a foot ellipse at or just below the "
         "widest part of the vessel, where the underside of a belly looks the same, and is uncertain: give it with "
         "\"Set the camera tilt\" in the Proxy step.",
         "the camera tilt of view 1 (/p/b.jpg) and view 2 (/p/c.jpg) was read from a foot ellipse at or just below "
         "the widest part of the vessel, where the underside of a belly looks the same, and is uncertain; give it "
         "with --tilt"},
        {"focal length uncertain", cli::UncertainFocal{88.6},
         "The focal length 89 mm was estimated from photographs that do not close their loop round the vessel and "
         "is uncertain: choose \"Set\" for the focal length in the Proxy step and give the lens's (35 mm "
         "equivalent).",
         "the focal length 89 mm was estimated from views that do not close their loop round the vessel and is "
         "uncertain; give the lens's focal length with --focal (35 mm equivalent)"},
    };
    for (const Case& c : cases) {
        // The same warning object and the same paths go through both wordings, so neither can pass
        // by being given other data.
        const std::string window = multiview::warning_text(c.warning, photos);
        EXPECT_EQ(window, c.window) << c.what;
        // Guards the texts against a phrase borrowed from the command line: someone at the window
        // has no option to type. It also holds for a case added later whose expected window text
        // contains an option by mistake.
        EXPECT_EQ(window.find("--"), std::string::npos) << c.what << ": the window has no options";
        EXPECT_EQ(cli::warning_text(c.warning, photos), c.command_line) << c.what;
    }
}

TEST(MultiviewReport, LinesOfAStitch) {
    const std::vector<Path> photos{"/p/a.png", "/p/b.png", "/p/c.png"};
    // `reference` is an argument of its own because the reports do not say which view was chosen.
    // It decides whose camera is described; a placed view without a link is worded as the
    // reference whatever the index says.
    struct Case {
        const char* what;
        stitch::StitchResult result;
        std::size_t reference;
        std::vector<std::string> lines;
    };
    // Sets the two figures that vary from case to case on top of the small result. Without a loop
    // error the line about the loop is left out altogether, not shown as zero.
    auto result = [](std::vector<stitch::ViewReport> reports, std::optional<double> loop, double coverage) {
        stitch::StitchResult r = small_result(std::move(reports));
        r.loop_error_deg = loop;
        r.coverage = coverage;
        return r;
    };
    // An infinite focal length is how an orthographic camera is reported. The camera line has to
    // say "far away" for it instead of printing a number of millimetres.
    const double inf = std::numeric_limits<double>::infinity();
    // Traced: 123.45 is shown as +123.5°, 1.234 as 1.23° and 0.996 as 100 %. In the second case
    // the reference is index 1, so the camera is its 52.4 mm, shown as 52 mm, not the first view's
    // 50. In the last the reference 7 has no report, so there is no camera line, and the fourth
    // report has no photograph, so its name is empty.
    const Case cases[] = {
        {"reference far away, a link, one not placed, a loop",
         result({placed(0.0, std::nullopt, inf, FocalSource::Orthographic), placed(123.45, std::pair{0, 17}),
                 stitch::ViewReport{}},
                1.234, 0.996),
         0,
         {"a.png: +0.0°  (reference)", "b.png: +123.5°  (17 matches with photo 1)",
          "c.png: not placed — too few matches", "Camera: far away (orthographic)", "Loop closure error 1.23°",
          "100 % of the circumference covered"}},
        {"negative azimuth, the camera of the second view, no loop",
         result({placed(-45.04, std::pair{1, 9}), placed(0.0, std::nullopt, 52.4, FocalSource::Exif)}, std::nullopt,
                0.5),
         1,
         {"a.png: -45.0°  (9 matches with photo 2)", "b.png: +0.0°  (reference)", "Camera: 52 mm (EXIF)",
          "50 % of the circumference covered"}},
        {"azimuths that round to zero, without a minus sign",
         result({placed(-0.04), placed(-0.02, std::pair{0, 12})}, std::nullopt, 0.5), 0,
         {"a.png: +0.0°  (reference)", "b.png: +0.0°  (12 matches with photo 1)", "Camera: 50 mm (EXIF)",
          "50 % of the circumference covered"}},
        {"a reference beyond the reports, a report beyond the photographs",
         result({placed(0.0), placed(10.0), placed(20.0), stitch::ViewReport{}}, std::nullopt, 0.0), 7,
         {"a.png: +0.0°  (reference)", "b.png: +10.0°  (reference)", "c.png: +20.0°  (reference)",
          ": not placed — too few matches", "0 % of the circumference covered"}},
    };
    for (const Case& c : cases) EXPECT_EQ(multiview::report_lines(c.result, photos, c.reference), c.lines) << c.what;

    // Links a repeat of the pattern off close a ring as well: beside a
    // placement in doubt the window shows no closure figure.
    stitch::StitchResult doubted = result({placed(0.0), placed(20.0, std::pair{0, 9}), placed(38.0, std::pair{1, 11})},
                                          1.234, 0.7);
    for (stitch::ViewReport& r : doubted.reports) r.features = 300;
    // Views 0 and 2 stand 38° apart, as their azimuths 0 and 38 say, and were not matched with
    // each other directly. That puts the placement in doubt although a loop error of 1.234° was
    // measured.
    doubted.unmatched_neighbours = {{0, 2, 38.0}};
    EXPECT_EQ(multiview::report_lines(doubted, photos, 0)[4], "Loop closed, which does not rule out a repeat off");

    // Each source of a focal length has its own wording, so that someone at the window can tell a
    // measured figure from an assumed one.
    const std::pair<FocalSource, const char*> labels[] = {
        {FocalSource::Manual, "set"},           {FocalSource::Exif, "EXIF"},
        {FocalSource::Loop, "from the loop of views"}, {FocalSource::Joint, "from multiple views"},
        {FocalSource::Default, "assumed"},      {FocalSource::Orthographic, "orthographic"},
    };
    for (const auto& [source, label] : labels) {
        const auto lines = multiview::report_lines(result({placed(0.0, std::nullopt, 35.5, source)}, std::nullopt, 1.0),
                                                   photos, 0);
        EXPECT_EQ(lines[1], fmt::format("Camera: 36 mm ({})", label));
    }
}

// ---------------------------------------------------------------- queries

TEST(MultiviewQueries, Reachable) {
    // `setup` shapes an empty state and `reachable` has one entry for each step in the order of
    // the enumeration: Photos, Vessels, Proxy, Handles, Unroll, Stitch.
    struct Case {
        const char* what;
        std::function<void(StitchState&)> setup;
        std::array<bool, kStepCount> reachable;
    };
    // The rules the table pins down: Photos is open at all times; Vessels needs every photograph
    // loaded; Proxy, Handles and Unroll also need a mask on each and no detection under way.
    // Stitch needs two photographs with previews that are up to date and without error, or else a
    // stored result, which stays open to view even while something loads.
    const Case cases[] = {
        {"empty", [](StitchState&) {}, {true, false, false, false, false, false}},
        {"one previewed photograph", [](StitchState& s) { s.photos = loaded_set({"a"}, true); },
         {true, true, true, true, true, false}},
        {"two previewed", [](StitchState& s) { s.photos = loaded_set({"a", "b"}, true); },
         {true, true, true, true, true, true}},
        {"two, one stale", [](StitchState& s) {
             s.photos = loaded_set({"a", "b"}, true);
             s.photos[1].stale = true;
         },
         {true, true, true, true, true, false}},
        {"two, one with a preview error", [](StitchState& s) {
             s.photos = loaded_set({"a", "b"}, true);
             s.photos[0].error = "x";
         },
         {true, true, true, true, true, false}},
        {"two, one still loading, with a result", [](StitchState& s) {
             s.photos = loaded_set({"a", "b"}, true);
             // The job has ended but nobody has joined it. The query goes by the slot, not by the
             // thread, so the photograph counts as loading until a poll empties the slot; that is
             // also why no gate is needed here. The detection and preview cases below work the
             // same way.
             s.photos[1].loader_job = finished(multiview::LoadResult(std::unexpected(std::string("x"))));
             s.result = small_result();
         },
         {true, false, false, false, false, true}},
        {"two, one without a mask", [](StitchState& s) {
             s.photos = loaded_set({"a", "b"});
             s.photos[0].working_mask.reset();
         },
         {true, true, false, false, false, false}},
        {"two, one being detected", [](StitchState& s) {
             s.photos = loaded_set({"a", "b"}, true);
             s.photos[0].detection_job = detected(std::nullopt);
         },
         {true, true, false, false, false, false}},
        {"previews running, with a result", [](StitchState& s) {
             s.photos = loaded_set({"a", "b"}, true);
             s.previews_job = PreviewsJob{{}, finished(multiview::PreviewResults{})};
             s.result = small_result();
         },
         {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        StitchState s;
        c.setup(s);
        // Asks for every step by its number, so a step that is opened by accident fails as surely
        // as one that stays shut.
        for (std::size_t k = 0; k < kStepCount; ++k)
            EXPECT_EQ(s.reachable(static_cast<Step>(k)), c.reachable[k]) << c.what << ": " << step::label(static_cast<Step>(k));
    }
}

// A brush stroke on photograph `index` through the given points (image
// pixels), one frame each.
void stroke(StitchState& s, std::size_t index, float radius, std::vector<std::pair<float, float>> points,
            multiview::Tool tool = multiview::Tool::Add) {
    // A stroke works on the selected photograph in the Vessels step with the current tool and
    // radius, so all four are set first. The selection and the step stay changed afterwards, which
    // a caller that checks either has to keep in mind.
    s.selected = index;
    s.step = Step::Vessels;
    s.brush_tool = tool;
    s.brush = radius;
    // `begin_stroke` says whether a stroke could start; painting on after a refusal would test
    // nothing. The order is fixed: begin once, one `stroke_to` for each frame, then end.
    ASSERT_TRUE(multiview::begin_stroke(s));
    for (const auto& p : points) multiview::stroke_to(s, p);
    multiview::end_stroke(s);
}

TEST(MultiviewQueries, StaleComparesTheSettingsKey) {
    StitchState s;
    s.photos = loaded_set({"a", "b"}, true);
    // A mask of 20 × 10 pixels has 800 bytes, of which the image hash reads nine, from 0 to 776 in
    // steps of 97. Small strokes on such a mask can miss every one of them, which makes it the
    // right size for the cases further down.
    Texture mask = flat(20, 10, 255);
    s.photos[1].working_mask = mask;
    EXPECT_FALSE(s.stale()) << "no result";
    s.result = small_result();
    // A result is up to date only if it can show what it was made from. Without a stored key there
    // is nothing to compare, so it counts as stale; without a result there is nothing that could
    // be stale.
    EXPECT_TRUE(s.stale()) << "a result without a key";
    // Paths and key are both needed: the paths tell which photographs the result came from, the
    // key with which settings and masks.
    s.result_paths = s.paths();
    s.result_key = s.settings_key();
    EXPECT_FALSE(s.stale());

    struct Case {
        const char* what;
        std::function<void(StitchState&)> change;
        bool stale;
    };
    // A change counts only if it can alter the stitch. The focal length in millimetres matters in
    // the mode Set alone, so changing it in Auto leaves the result up to date, as do the selection
    // and the painting flag. Reference 9 in a list of two is clamped to 1, which differs from the
    // 0 the key was taken with.
    const Case cases[] = {
        {"blending levels", [](StitchState& x) { x.blend_levels = 4; }, true},
        {"elastic", [](StitchState& x) { x.elastic = false; }, true},
        {"handles", [](StitchState& x) { x.remove_handles = false; }, true},
        {"view angle", [](StitchState& x) { x.max_view_angle = 80.5; }, true},
        {"reference", [](StitchState& x) { x.reference = 1; }, true},
        {"reference beyond the list clamps to the last", [](StitchState& x) { x.reference = 9; }, true},
        {"matcher", [](StitchState& x) { x.matcher_kind = MatcherKind::XFeatLighterGlue; }, true},
        {"far away", [](StitchState& x) { x.focal_mode = FocalMode::FarAway; }, true},
        {"a set focal length", [](StitchState& x) { x.focal_mode = FocalMode::Set; }, true},
        {"the focal length outside Set", [](StitchState& x) { x.focal_mm = 85.0; }, false},
        {"a tilt override", [](StitchState& x) { x.photos[0].overrides.tilt_deg = 2.0; }, true},
        {"keep handles", [](StitchState& x) { x.photos[1].overrides.keep_handles = true; }, true},
        // Every edit of a mask counts, however few bytes it touches.
        {"a brush stroke of radius 1", [](StitchState& x) {
             // One dab with radius 1 changes a handful of pixels. Staleness must not depend on
             // whether one of their bytes happens to be sampled; otherwise a result made from the
             // old mask would be offered as current.
             stroke(x, 1, 1.0f, {{13.3f, 6.0f}}, multiview::Tool::Remove);
         },
         true},
        {"a brush stroke of radius 3 over two frames", [](StitchState& x) {
             stroke(x, 1, 3.0f, {{4.5f, 3.0f}, {6.5f, 4.0f}}, multiview::Tool::Remove);
         },
         true},
        {"a stroke that leaves every byte as it was", [](StitchState& x) { stroke(x, 1, 2.0f, {{5.0f, 5.0f}}); },
         true},
        {"a stroke on the other photograph", [](StitchState& x) { stroke(x, 0, 1.0f, {{2.0f, 2.0f}}); }, true},
        {"uniform background", [](StitchState& x) {
             // `uniform_background` works on the selected photograph, so the selection has to be
             // set first. The selection itself does not make a result stale, as a later case
             // shows, so the staleness here comes from the mask.
             x.selected = 1;
             multiview::uniform_background(x);
         },
         true},
        {"a mask lost", [](StitchState& x) { x.photos[1].working_mask.reset(); }, true},
        // A result made from other photographs is never up to date.
        {"a photograph's path", [](StitchState& x) { x.photos[0].path = "z"; }, true},
        {"a photograph more", [](StitchState& x) { x.photos.push_back(loaded("c", true)); }, true},
        {"selection and painting", [](StitchState& x) {
             x.selected = 1;
             x.painting = true;
         },
         false},
    };
    // Every case builds its own state and takes the paths and the key just before the change.
    // Changes therefore do not add up, and a difference can only come from the one line under
    // test.
    for (const Case& c : cases) {
        StitchState copy;
        copy.photos = loaded_set({"a", "b"}, true);
        copy.photos[1].working_mask = mask;
        copy.result = small_result();
        copy.result_paths = copy.paths();
        copy.result_key = copy.settings_key();
        c.change(copy);
        EXPECT_EQ(copy.stale(), c.stale) << c.what;
    }
    s.focal_mode = FocalMode::Set;
    s.focal_mm = 50.0;
    // The spaces on both sides make sure the focal length stands as a word of its own, and 50.0
    // keeps its decimal in the key.
    EXPECT_NE(s.settings_key().find(" Fixed(50.0) "), std::string::npos) << s.settings_key();
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. It
    // begins with the reference index 0 and contains the angle 80 and the 5 blending levels; the
    // part from the bracket on is left open here.
    EXPECT_EQ(s.settings_key().rfind("0 true 80 true 5 Fixed(50.0) Builtin [", 0), 0u) << s.settings_key();
}

TEST(MultiviewQueries, PreviewOptions) {
    const double inf = std::numeric_limits<double>::infinity();
    // `preview` is the focal length the previews are to be fitted with. `result` is optional
    // because in Auto the answer depends on what an earlier stitch measured.
    struct Case {
        const char* what;
        FocalMode mode;
        std::optional<std::vector<stitch::ViewReport>> result;
        Focal preview;
    };
    // In Auto the first report whose source is the loop decides: 42 is taken although a 30 from
    // EXIF stands before it and a 60 after it. If that first one is infinite, the search does not
    // go on to the 60 but falls back to automatic. Set and FarAway ignore the result altogether.
    const Case cases[] = {
        {"auto without a result", FocalMode::Auto, std::nullopt, Focal::automatic()},
        {"auto, a loop report of 42 mm", FocalMode::Auto,
         std::vector{placed(0.0, std::nullopt, 30.0, FocalSource::Exif), placed(1.0, std::nullopt, 42.0, FocalSource::Loop),
                     placed(2.0, std::nullopt, 60.0, FocalSource::Loop)},
         Focal::fixed(42.0)},
        {"auto, the first loop report not finite", FocalMode::Auto,
         std::vector{placed(1.0, std::nullopt, inf, FocalSource::Loop), placed(2.0, std::nullopt, 60.0, FocalSource::Loop)},
         Focal::automatic()},
        {"auto, no loop report", FocalMode::Auto, std::vector{placed(0.0, std::nullopt, 30.0, FocalSource::Joint)},
         Focal::automatic()},
        {"set", FocalMode::Set, std::vector{placed(1.0, std::nullopt, 42.0, FocalSource::Loop)}, Focal::fixed(70.0)},
        {"far away", FocalMode::FarAway, std::nullopt, Focal::orthographic()},
    };
    // Every setting gets a value other than its default, so an option that is not carried over
    // from the state shows up as a mismatch.
    for (const Case& c : cases) {
        StitchState s;
        s.photos = loaded_set({"a", "b", "c"});
        s.focal_mode = c.mode;
        s.focal_mm = 70.0;
        s.reference = 5;
        s.max_view_angle = 65.0;
        s.blend_levels = 3;
        s.remove_handles = false;
        s.elastic = false;
        s.matcher_kind = MatcherKind::XFeatLighterGlue;
        if (c.result) s.result = small_result(*c.result);
        const StitchOptions o = s.preview_options();
        EXPECT_EQ(o.focal, c.preview) << c.what;
        // Reference 5 in a list of three is clamped to the last index, 2, so the options never
        // point beyond the photographs they go with.
        EXPECT_EQ(o.reference, 2u);
        EXPECT_EQ(o.max_view_angle, 65.0);
        EXPECT_EQ(o.blend_levels, 3u);
        // This limit and the next are not settings of the state. The 2000 is also the longest side
        // the loader leaves a photograph, as the sizes in the loading tests show.
        EXPECT_EQ(o.min_inliers, 8u);
        EXPECT_EQ(o.max_size, 2000u);
        EXPECT_FALSE(o.remove_handles);
        EXPECT_FALSE(o.elastic);
        EXPECT_TRUE(o.use_xfeat);
        // Only in Auto do the two sets of options part: the previews use the loop's 42 mm, while a
        // new stitch starts from automatic and measures again, so one stitch's estimate does not
        // settle the next one's.
        const StitchOptions stitch = s.stitch_options();
        EXPECT_EQ(stitch.focal, c.mode == FocalMode::Auto ? Focal::automatic() : c.preview) << c.what;
    }
}

// ---------------------------------------------------------------- the environment

TEST(MultiviewEnvironment, VariablesReadWhenPhotographsAreOpened) {
    using Vars = std::map<std::string, std::string>;
    // `view` counts only in cases that set OSTREL_MV_PROXY_VIEW; in the others the view must stay
    // as it was, which the loop checks separately.
    struct Case {
        Vars vars;
        std::optional<Step> requested;
        ProxyView view;
        bool detect_on_load;
    };
    // OSTREL_MV_STEP takes a step's name in any case and goes before OSTREL_MV_SHOW, which knows
    // "proxy" in lower case only. An unknown step name still shuts out the other variable, whereas
    // one that is not valid UTF-8 counts as not set. OSTREL_MV_DETECT counts by being present,
    // even empty. An unknown or empty proxy view falls back to Straightened.
    const Case cases[] = {
        {{}, std::nullopt, ProxyView::Straightened, false},
        {{{"OSTREL_MV_SHOW", "proxy"}}, Step::Proxy, ProxyView::Straightened, false},
        {{{"OSTREL_MV_SHOW", "Proxy"}}, std::nullopt, ProxyView::Straightened, false},
        {{{"OSTREL_MV_SHOW", "proxy"}, {"OSTREL_MV_STEP", "somewhere"}}, std::nullopt, ProxyView::Straightened, false},
        {{{"OSTREL_MV_SHOW", "proxy"}, {"OSTREL_MV_STEP", "\xff"}}, Step::Proxy, ProxyView::Straightened, false},
        {{{"OSTREL_MV_STEP", "STITCH"}}, Step::Stitch, ProxyView::Straightened, false},
        {{{"OSTREL_MV_STEP", "vessels"}, {"OSTREL_MV_SHOW", "proxy"}}, Step::Vessels, ProxyView::Straightened, false},
        {{{"OSTREL_MV_PROXY_VIEW", "Model3D"}}, std::nullopt, ProxyView::ThreeD, false},
        {{{"OSTREL_MV_PROXY_VIEW", "3D"}}, std::nullopt, ProxyView::ThreeD, false},
        {{{"OSTREL_MV_PROXY_VIEW", "model"}}, std::nullopt, ProxyView::ThreeD, false},
        {{{"OSTREL_MV_PROXY_VIEW", "Photograph"}}, std::nullopt, ProxyView::Photograph, false},
        {{{"OSTREL_MV_PROXY_VIEW", "photo"}}, std::nullopt, ProxyView::Photograph, false},
        {{{"OSTREL_MV_PROXY_VIEW", ""}}, std::nullopt, ProxyView::Straightened, false},
        {{{"OSTREL_MV_PROXY_VIEW", "photos"}}, std::nullopt, ProxyView::Straightened, false},
        {{{"OSTREL_MV_DETECT", ""}}, std::nullopt, ProxyView::Straightened, true},
        {{{"OSTREL_MV_DETECT", "\xfe\xff"}}, std::nullopt, ProxyView::Straightened, true},
    };
    for (const Case& c : cases) {
        AppHarness h;
        // Replaces the look-up of variables for this one workflow, so the test leaves the real
        // environment of the process alone. An absent optional means "not set", which differs from
        // a variable set to the empty string.
        h.app->workflow().environment = [vars = c.vars](const char* name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        // Starts from a view that is not the fallback. Otherwise "set to Straightened" and "left
        // untouched" would look the same.
        h.app->workflow().state.proxy_view = ProxyView::Photograph;
        // An empty list is enough: opening photographs reads the variables and moves to the
        // Prepare stage even when there is nothing to load, so the test needs no files.
        h.app->open_photos({});
        const std::string what = ::testing::PrintToString(c.vars);
        EXPECT_EQ(h.app->workflow().state.requested_step, c.requested) << what;
        if (c.vars.contains("OSTREL_MV_PROXY_VIEW"))
            EXPECT_EQ(h.app->workflow().state.proxy_view, c.view) << what;
        else
            EXPECT_EQ(h.app->workflow().state.proxy_view, ProxyView::Photograph) << what << ": left as it was";
        EXPECT_EQ(h.app->workflow().state.detect_on_load, c.detect_on_load) << what;
        EXPECT_EQ(h.app->stage, Stage::Prepare);
        EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
        EXPECT_TRUE(h.app->prepare_canvas.fit);
    }
}

TEST(MultiviewEnvironment, DiagnosticsAndMatcherCommandReachEveryPreviewAndStitch) {
    AppHarness h;
    // The first variable is empty on purpose: a debug switch is on as soon as it exists. The
    // command, by contrast, is used for its text.
    const std::map<std::string, std::string> vars{
        {"OSTREL_STITCH_DEBUG", ""}, {"OSTREL_PROXY_DEBUG", "1"}, {"OSTREL_XFEAT_CMD", "worker --fast"}};
    h.app->workflow().environment = [&vars](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    StitchState& s = h.app->workflow().state;
    // The hook is in place by now, yet the options must still be the defaults: the variables are
    // read when photographs are opened, not when the workflow is made or the options are asked
    // for.
    EXPECT_EQ(s.stitch_options().diagnostics, StitchDiagnostics{}) << "nothing read before photographs are added";
    h.app->open_photos({});
    StitchDiagnostics expected;
    // Only these two switches were given, so the comparison with this whole value also checks that
    // no other diagnostic came on.
    expected.stitch = true;
    expected.profiles = true;
    // Both sets of options are checked, because previews and stitches run from different ones and
    // a variable could reach one and not the other.
    for (const StitchOptions& o : {s.stitch_options(), s.preview_options()}) {
        EXPECT_EQ(o.diagnostics, expected);
        EXPECT_EQ(o.xfeat_command, "worker --fast");
    }
    // The variables are read again as photographs are added, not while the
    // previews and stitches run.
    h.app->workflow().environment = nullptr;
    // The hook is gone, but the values read earlier are kept in the workflow, so work already set
    // up is not affected by it.
    EXPECT_EQ(s.stitch_options().diagnostics, expected);
    // Adding photographs reads the variables again, even with an empty list, and replaces the kept
    // values as a whole: both the switches and the command are gone.
    h.app->workflow().add_stitch_photos({});
    EXPECT_EQ(s.stitch_options().diagnostics, StitchDiagnostics{});
    EXPECT_FALSE(s.stitch_options().xfeat_command);
}

// ---------------------------------------------------------------- adding and loading

class MultiviewLoading : public ostrel_test::FolderTest {
protected:
    // A photograph of a dark vessel on a light, uniform background.
    void photograph(const std::string& name, std::size_t w, std::size_t h) {
        // The vessel is a rectangle round the centre, a third of the width and two thirds of the
        // height, in grey 60 on 220. In a picture of 1800 × 1200 it covers about x 600 to 1200 and
        // y 200 to 1000, so the centre lies in it and the corners do not.
        const auto bytes = ostrel_test::jpeg_bytes(static_cast<int>(w), static_cast<int>(h), [&](int x, int y, std::uint8_t* c) {
            const bool vessel = std::abs(x - static_cast<int>(w) / 2) < static_cast<int>(w) / 6 &&
                                std::abs(y - static_cast<int>(h) / 2) < static_cast<int>(h) / 3;
            c[0] = c[1] = c[2] = vessel ? 60 : 220;
        });
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before any loader thread can open it.
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    }
    void mask(const std::string& name, std::size_t w, std::size_t h) {
        // The mask is white throughout, so its content does not matter, only its size and its
        // name: the loader takes it for the photograph whose name it carries before "_mask".
        ASSERT_TRUE(io::save_png(path(name), flat(w, h, 255)));
    }

    // The loads finished and joined, without detection or previews.
    static void wait_loaded(AppHarness& h) {
        // Brings every load to its end and joins them in one poll. The test stops there:
        // photographs stay stale, and afterwards the state has `detection_run` and `painting` set,
        // which a test that goes on to those parts has to undo.
        StitchState& s = h.app->workflow().state;
        for (Photo& p : s.photos)
            if (p.loader_job) wait_for(*p.loader_job);
        // Set before the poll, not after it: the poll that joins the last load would otherwise
        // start the detection pass at once. `painting` does the same for the previews.
        s.detection_run = true;
        s.painting = true;
        h.app->workflow().poll_stitch();
    }

    Path path(const std::string& name) const { return folder_ / name; }
};

TEST_F(MultiviewLoading, MaskFilesAndRepeatsAreNotAdded) {
    photograph("pot.jpg", 30, 20);
    mask("pot_mask.png", 30, 20);
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> calls;
        std::vector<std::string> listed;
    };
    // A file whose name marks it as a mask is never listed as a photograph, whatever the case of
    // its letters or extension. Paths that do not exist, such as b.jpg, are listed all the same,
    // since their failure shows on the card later; a path listed already is not added twice,
    // neither within a call nor across calls.
    const Case cases[] = {
        {"mask names", {{"pot_Mask.PNG", "vase_mask_2.jpg"}}, {}},
        {"a photograph with its mask", {{"pot.jpg", "pot_mask.png"}}, {"pot.jpg"}},
        {"twice in one call", {{"pot.jpg", "pot.jpg"}}, {"pot.jpg"}},
        {"already listed", {{"pot.jpg"}, {"b.jpg", "pot.jpg"}}, {"b.jpg", "pot.jpg"}},
    };
    for (const Case& c : cases) {
        // A fresh application for each case, with its calls made one after another, so that
        // "already listed" meets the list left by the call before it.
        AppHarness h;
        for (const auto& call : c.calls) {
            std::vector<Path> paths;
            for (const auto& n : call) paths.push_back(path(n));
            h.app->workflow().add_stitch_photos(paths);
        }
        std::vector<std::string> listed;
        for (const Photo& p : h.app->workflow().state.photos) listed.push_back(p.name());
        EXPECT_EQ(listed, c.listed) << c.what;
        for (const Photo& p : h.app->workflow().state.photos) {
            if (p.name() == "pot.jpg") {
                // The mask is found beside the photograph on disk in every case, also in those
                // whose calls do not name it. Naming it in the call is neither needed nor harmful.
                ASSERT_TRUE(p.mask_file) << c.what;
                EXPECT_EQ(*p.mask_file, path("pot_mask.png"));
            }
        }
    }
}

TEST_F(MultiviewLoading, TheListStaysSortedAndTheSelectionFollows) {
    AppHarness h;
    StitchState& s = h.app->workflow().state;
    // None of the files in this test exist. The list, the selection and the reference are settled
    // when paths are added, before any load has ended, so failed loads do not disturb the test.
    h.app->workflow().add_stitch_photos({path("b.jpg")});
    EXPECT_EQ(s.selected, 0u);
    EXPECT_EQ(s.reference, 0u);
    // Puts the state where a user may have left it: a result taken, the detection pass over, the
    // picture zoomed. New photographs have to undo all three, since the result no longer covers
    // the set and the new ones need detection.
    s.accepted = true;
    s.detection_run = true;
    s.canvas_view.fit = false;
    h.app->workflow().add_stitch_photos({path("c.jpg"), path("a.jpg")});
    ASSERT_EQ(s.photos.size(), 3u);
    EXPECT_EQ(s.photos[0].name(), "a.jpg");
    EXPECT_EQ(s.photos[1].name(), "b.jpg");
    EXPECT_EQ(s.photos[2].name(), "c.jpg");
    // The index moves with the photograph: b.jpg was 0 and becomes 1 when a.jpg is sorted in
    // before it. An index left alone would silently select another photograph.
    EXPECT_EQ(s.selected, 1u) << "b.jpg stays selected";
    EXPECT_EQ(s.reference, 1u);
    EXPECT_FALSE(s.accepted);
    EXPECT_FALSE(s.detection_run);
    EXPECT_TRUE(s.canvas_view.fit);

    // Selection and reference now differ, so each has to be shifted by itself: 0.jpg sorts before
    // the letters, and 2 becomes 3 while 0 becomes 1.
    s.selected = 2;
    s.reference = 0;
    h.app->workflow().add_stitch_photos({path("0.jpg")});
    EXPECT_EQ(s.selected, 3u);
    EXPECT_EQ(s.reference, 1u);
    // No poll has run yet, so every loader job is still in its slot, whether or not its thread has
    // ended.
    for (const Photo& p : s.photos) EXPECT_TRUE(p.loader_job && p.stale);
}

TEST_F(MultiviewLoading, SizesMasksAndErrors) {
    // The loader brings the longer side down to 2000 and keeps the proportions: 4000 × 3000
    // becomes 2000 × 1500, and 300 × 2600 becomes 231 × 2000, since 300 · 2000 / 2600 is 230.8.
    // The 1800 × 1200 picture is below the limit and stays as it is.
    photograph("big.jpg", 4000, 3000);
    photograph("mid.jpg", 1800, 1200);
    photograph("tall.jpg", 300, 2600);
    photograph("odd.jpg", 40, 30);
    // One row more than its photograph. A mask that does not fit is refused and not stretched, and
    // the refusal fails the whole photograph.
    mask("odd_mask.png", 40, 31);
    photograph("masked.jpg", 40, 30);
    mask("masked_mask.png", 40, 30);
    ostrel_test::write_text(path("broken.jpg"), "not an image");
    // A photograph cut off part way: its card says so.
    photograph("cut.jpg", 400, 300);
    // Half of the bytes still begin like a proper JPEG. The message has to say that the file is
    // cut off, and no half picture may be taken for the photograph.
    const std::string cut = ostrel_test::read_text(path("cut.jpg"));
    ostrel_test::write_text(path("cut.jpg"), cut.substr(0, cut.size() / 2));

    AppHarness h;
    h.app->workflow().add_stitch_photos({path("big.jpg"), path("mid.jpg"), path("tall.jpg"), path("odd.jpg"), path("masked.jpg"),
                              path("broken.jpg"), path("missing.jpg"), path("cut.jpg")});
    wait_loaded(h);
    // `error` decides which of the other fields count: with an error there is no picture, so the
    // sizes are not looked at. `segmented` is true where the loader made the mask itself and false
    // where it came from a file.
    struct Want {
        const char* name;
        std::size_t w, h;
        bool segmented;
        std::optional<std::string> error;
    };
    // In the order of the sorted list, not of the call above, since the checks go by index.
    const Want wants[] = {
        {"big.jpg", 2000, 1500, true, std::nullopt},
        {"broken.jpg", 0, 0, false, path("broken.jpg").string() + ": cannot decode image"},
        {"cut.jpg", 0, 0, false, path("cut.jpg").string() + ": cannot decode image: the JPEG file is truncated"},
        {"masked.jpg", 40, 30, false, std::nullopt},
        {"mid.jpg", 1800, 1200, true, std::nullopt},
        {"missing.jpg", 0, 0, false, path("missing.jpg").string() + ": No such file or directory"},
        {"odd.jpg", 0, 0, false, "mask and photograph differ in size"},
        {"tall.jpg", 231, 2000, true, std::nullopt},
    };
    const StitchState& s = h.app->workflow().state;
    ASSERT_EQ(s.photos.size(), std::size(wants));
    for (std::size_t i = 0; i < std::size(wants); ++i) {
        const Photo& p = s.photos[i];
        const Want& w = wants[i];
        EXPECT_EQ(p.name(), w.name);
        EXPECT_EQ(p.error, w.error) << w.name;
        EXPECT_FALSE(p.loader_job) << w.name;
        // A failed load leaves no picture behind, so nothing later can work on half of a
        // photograph; the checks on size and mask would have nothing to read.
        if (w.error) {
            EXPECT_FALSE(p.working_image) << w.name;
            continue;
        }
        ASSERT_TRUE(p.working_image && p.working_mask) << w.name;
        EXPECT_EQ(p.working_image->width, w.w) << w.name;
        EXPECT_EQ(p.working_image->height, w.h) << w.name;
        EXPECT_EQ(p.working_mask->width, w.w) << w.name;
        EXPECT_EQ(p.working_mask->height, w.h) << w.name;
        EXPECT_EQ(p.segmented, w.segmented) << w.name;
        EXPECT_TRUE(p.stale) << w.name;
        EXPECT_FALSE(p.mask_dirty) << w.name << ": uploaded in the same poll";
    }
    // The segmented mask finds the dark vessel in the middle.
    const Texture& m = *s.photos[4].working_mask;
    // Index 4 is mid.jpg, which was not scaled, so the points are in the pixels it was drawn with:
    // the centre is in the vessel and the corner is background.
    EXPECT_EQ(m.pixel(900, 600)[0], 255);
    EXPECT_EQ(m.pixel(10, 10)[0], 0);
    // One failed photograph keeps the whole set from counting as loaded and shuts the steps after
    // Photos, until it is removed.
    EXPECT_FALSE(s.loaded()) << "a photograph that failed never loads";
    EXPECT_FALSE(s.reachable(Step::Vessels));
}

TEST_F(MultiviewLoading, LoadPhotoErrorTexts) {
    photograph("a.jpg", 20, 10);
    ostrel_test::write_text(path("bad_mask.png"), "nothing");
    struct Case {
        Path photo;
        std::optional<Path> mask;
        std::string error;
    };
    // The message names the file that is at fault: the mask's path when the photograph itself is
    // fine. For the folder only the beginning is checked here; the pipe test checks the whole
    // text.
    const Case cases[] = {
        {path("a.jpg"), path("nowhere.png"), path("nowhere.png").string() + ": No such file or directory"},
        {path("a.jpg"), path("bad_mask.png"), path("bad_mask.png").string() + ": cannot decode image"},
        {folder_, std::nullopt, folder_.string() + ": "},
    };
    for (const Case& c : cases) {
        // Calls the loader function directly on the test's thread, without a job, so its error is
        // seen as it is before the poll puts it on the card.
        const auto r = multiview::load_photo(c.photo, c.mask);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
    const auto ok = multiview::load_photo(path("a.jpg"), std::nullopt);
    ASSERT_TRUE(ok);
    // The JPEG made for the test carries no focal length, and that is no error: the field stays
    // empty and the load succeeds, with a mask made from the background.
    EXPECT_FALSE(ok->exif_focal);
    EXPECT_TRUE(ok->segmented);
}

// A pipe without a writer, as photograph or as mask, is refused before it
// is opened: opening it would wait for ever.
TEST_F(MultiviewLoading, APipeIsRefusedWithoutWaiting) {
    photograph("a.jpg", 20, 10);
    // A FIFO made by mkfifo has a name like any file, but opening it for reading blocks until
    // someone opens it for writing. Nothing here writes to it, so only a look at the file's type
    // beforehand can keep the loader from waiting.
    ASSERT_EQ(::mkfifo(path("pipe.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(path("pipe_mask.png").c_str(), 0600), 0);
    struct Case {
        Path photo;
        std::optional<Path> mask;
        std::string error;
    };
    const Case cases[] = {
        {path("pipe.jpg"), std::nullopt, path("pipe.jpg").string() + ": not a regular file"},
        {path("a.jpg"), path("pipe_mask.png"), path("pipe_mask.png").string() + ": not a regular file"},
        {folder_, std::nullopt, folder_.string() + ": not a regular file"},
    };
    for (const Case& c : cases) {
        // Should the loader wait in the pipe's open, a writer that comes
        // and goes after a while ends the wait, and the test with it.
        std::atomic<bool> done{false};
        // Waits up to 300 × 10 ms, that is 3 seconds, which is longer than the 2 seconds allowed
        // below. A loader that did wait is therefore let go only after it has already failed the
        // time check.
        std::thread unblock([&] {
            for (int k = 0; k < 300 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const char* name : {"pipe.jpg", "pipe_mask.png"}) {
                // With O_NONBLOCK, opening a pipe for writing fails at once when nobody reads it,
                // so this thread cannot get stuck itself. When a reader does wait, the open
                // succeeds, and the close right after gives that reader an end of file.
                const int fd = ::open(path(name).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const auto r = multiview::load_photo(c.photo, c.mask);
        // Set before the join; otherwise each case would take the full 3 seconds even though the
        // loader returned at once.
        done = true;
        unblock.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.error;
        // Fatal checks come only after the join. One that left the function earlier would destroy
        // a thread still joinable, and that ends the whole program.
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// A photograph opened in its role is not read on the GUI thread (its
// loader reads it, once): a pipe is refused with a notice at once, where
// the GUI thread used to wait in its open.
TEST_F(MultiviewLoading, APhotographInItsRoleIsLookedAtNotRead) {
    photograph("a.jpg", 20, 10);
    ASSERT_EQ(::mkfifo(path("pipe.jpg").c_str(), 0600), 0);
    AppHarness h;
    std::atomic<bool> done{false};
    // The same way out as in the test before, for a wait that would now happen in `load_file` on
    // the thread that runs the window.
    std::thread unblock([&] {
        for (int k = 0; k < 300 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int fd = ::open(path("pipe.jpg").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    h.app->load_file(path("pipe.jpg"), FileRole::Photograph);
    // The call is timed from start to return, since the promise is about the calling thread: the
    // window must not stand still while a file is looked at.
    done = true;
    unblock.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Fatal because the next line takes the last notice, and `back` of an empty list is undefined.
    // The refused pipe shows as a notice and is not put on the list, unlike a broken image, which
    // is listed with an error on its card.
    ASSERT_FALSE(h.app->toasts.empty());
    EXPECT_EQ(h.app->toasts.back().text, path("pipe.jpg").string() + ": not a regular file");
    EXPECT_TRUE(h.app->workflow().state.photos.empty());

    // The counterpart: an ordinary file is listed and its loader job is in the slot when the call
    // returns, so the reading is left to the job.
    h.app->load_file(path("a.jpg"), FileRole::Photograph);
    ASSERT_EQ(h.app->workflow().state.photos.size(), 1u);
    EXPECT_TRUE(h.app->workflow().state.photos[0].loader_job);
    EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
}

// Many photographs under an address space too small for a thread each:
// the loads go through the bounded workers, and whatever cannot start or
// allocate ends in the photograph's error, never in an abort.
class MultiviewTightLoading : public MultiviewLoading {
protected:
    // Exits 0 when every photograph loaded or failed with its own reason
    // (not the anonymous "cannot load" of a loader that ended abnormally).
    // The child's own folder goes with it.
    [[noreturn]] void load_all(const std::vector<Path>& paths) {
        // Everything happens inside the call, so the application and its threads are gone before
        // the folder is removed and the process ends.
        const int status = loaded_or_refused(paths) ? 0 : 1;
        std::error_code ec;
        fs::remove_all(folder_, ec);
        // `_Exit` leaves without running destructors or exit handlers, which might need memory
        // that the limit no longer grants. The fixture's own clearing up is skipped too, which is
        // why the folder is removed by hand above.
        std::_Exit(status);
    }
    bool loaded_or_refused(const std::vector<Path>& paths) {
        // The allocator capped as the window caps it before its threads
        // start: otherwise a worker's first allocation under the limit may
        // reserve an arena of its own, and fail inside the pool.
        ostrel::startup::limit_window_arenas();
        AppHarness h;
        // The data-parallel pool's threads are all up before the limit, as in
        // a window that has worked for a while: one task per slot, each held
        // until every slot has one, so every worker had to start. (A pool
        // still growing under the limit aborts in the pool itself, not in
        // our code.) The wait is bounded so a crowded machine cannot hang it.
        const int slots = tbb::this_task_arena::max_concurrency();
        std::atomic<int> started{0};
        tbb::parallel_for(
            tbb::blocked_range<int>(0, slots, 1),
            [&](const tbb::blocked_range<int>&) {
                // Counts itself in and then holds its slot. A task that returned at once would let
                // one quick thread take several, and the count could be reached with workers still
                // to be started later, under the limit.
                ++started;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (started.load() < slots && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            tbb::simple_partitioner());
        std::ifstream status("/proc/self/status");
        // Read after the harness and the pool are up, so the limit is measured from what the
        // process really uses. The seven characters of "VmSize:" are cut off; `stoul` skips the
        // blanks and stops before the unit kB.
        std::size_t kib = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) kib = std::stoul(line.substr(7));
        // Room for a few thread stacks at most.
        const rlim_t limit = static_cast<rlim_t>(kib + 64 * 1024) * 1024;
        // The hard limit is lowered together with the soft one, and an ordinary process cannot
        // raise it again. That is acceptable because this runs in the death test's child process
        // only.
        const rlimit tight{limit, limit};
        if (::setrlimit(RLIMIT_AS, &tight) != 0) return false;
        h.app->workflow().add_stitch_photos(paths);
        wait_loaded(h);
        for (const Photo& p : h.app->workflow().state.photos) {
            // Either outcome will do, since how many loads find memory depends on the machine.
            // What is ruled out is a photograph without picture and reason, or one with only the
            // general message.
            const bool loaded = p.working_image && !p.error;
            // Refused with its own reason: the photograph's path, then why.
            const bool refused = p.error && p.error->starts_with(p.path.string() + ": ");
            if (!loaded && !refused) {
                // The child's standard error is shown with the failed assertion, and it is the
                // only way to learn which photograph ended badly, as the process passes back
                // nothing but its exit status.
                std::fprintf(stderr, "%s: %s\n", p.name().c_str(), p.error.value_or("no error").c_str());
                return false;
            }
        }
        return true;
    }
};

TEST_F(MultiviewTightLoading, EveryPhotographLoadsOrSaysWhy) {
    std::vector<Path> paths;
    for (int i = 0; i < 40; ++i) {
        // Two digits keep the names in numerical order once they are sorted. The pictures are
        // tiny, so that threads and their stacks, not pixels, are what uses up the room.
        photograph(fmt::format("p{:02}.jpg", i), 64, 48);
        paths.push_back(path(fmt::format("p{:02}.jpg", i)));
    }
    // This style starts the test program anew for the child and runs this test from its beginning.
    // A plain fork would copy only the calling thread, and the pool would believe in workers that
    // do not exist there. The photographs are thus written again in the child's own folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_all(paths), ::testing::ExitedWithCode(0), "");
}

TEST_F(MultiviewLoading, TheSpinnerTurnsWhileAPhotographLoads) {
    photograph("a.jpg", 200, 100);
    AppHarness h;
    EXPECT_FALSE(top_bar::busy(*h.app));
    h.app->workflow().add_stitch_photos({path("a.jpg")});
    // The job stays in its slot until a poll joins it, so the spinner is expected to turn however
    // quickly this small picture loads; no gate is needed.
    EXPECT_TRUE(top_bar::busy(*h.app));
    EXPECT_TRUE(h.app->workflow().state.busy());
    wait_loaded(h);
    EXPECT_FALSE(top_bar::busy(*h.app));
}

// ---------------------------------------------------------------- the poll

TEST(MultiviewPoll, LoadsJoinedAndTheirFailures) {
    // Three ways a load can end in one poll: with a photograph, with an error of its own, and by
    // throwing. The last has no text made for the user, so its card gets the general "cannot
    // load".
    Workflow w(unloaded({"a", "b", "c"}));
    w.s().photos[0].loader_job = finished(multiview::LoadResult(multiview::LoadedPhoto{flat(4, 2), flat(4, 2, 255), true, 35.0}));
    w.s().photos[1].loader_job = finished(multiview::LoadResult(std::unexpected(std::string("b: gone"))));
    w.s().photos[2].loader_job = crashed<multiview::LoadResult>();
    w.app->workflow().poll_stitch();
    const auto& p = w.s().photos;
    ASSERT_TRUE(p[0].working_image);
    EXPECT_EQ(p[0].working_image->width, 4u);
    EXPECT_TRUE(p[0].segmented);
    EXPECT_EQ(p[0].exif_focal, 35.0);
    EXPECT_FALSE(p[0].error);
    EXPECT_EQ(p[1].error, "b: gone");
    EXPECT_EQ(p[2].error, "cannot load");
    for (const Photo& ph : p) EXPECT_FALSE(ph.loader_job);
    EXPECT_TRUE(w.notices().empty()) << "load errors show in the list only";
    // Only the first photograph has a picture, so only it gets textures: one for its card and,
    // being selected, the overlay of its mask. Failed loads upload nothing.
    EXPECT_EQ(w.platform.created, (std::vector<std::string>{"mv_photo0", "mv_overlay0"}));
}

TEST(MultiviewPoll, DetectionsOfOnePoll) {
    Workflow w(loaded_set({"a", "b", "c", "d"}, true));
    auto& p = w.s().photos;
    // The greys 200 and 201 mark which detection each mask came from. The four slots end in the
    // same poll in four different ways: found, found without an earlier mask, not found, and
    // thrown.
    p[0].detection_job = detected(flat(8, 6, 200));
    p[1].detection_job = detected(flat(8, 6, 201));
    p[1].working_mask.reset();  // no mask before: no undo entry
    p[2].detection_job = detected(std::nullopt);
    p[3].detection_job = crashed<Detected>();
    w.s().painting = true;  // no previews now
    w.app->workflow().poll_stitch();
    // Both failures share one notice, with the numbers counted from 1: indices 2 and 3 are
    // photographs 3 and 4. A job that threw is told like one that found nothing, since the way on
    // is the same: paint the mask.
    EXPECT_EQ(w.notices(), (std::vector<std::string>{
                               "E: No vessel detected in photograph 3, 4. Paint their masks with the Add brush."}));
    EXPECT_EQ(p[0].working_mask->data[0], 200);
    EXPECT_TRUE(p[0].segmented && p[0].detected && p[0].stale);
    EXPECT_EQ(p[2].error, "no vessel detected: paint the mask with Add");
    EXPECT_EQ(p[2].working_mask->data[0], 255) << "a failed detection keeps the mask";
    EXPECT_EQ(p[3].error, "no vessel detected: paint the mask with Add");
    // Only "a" had a mask that was replaced. "b" had none to go back to, and the two failed ones
    // kept theirs, so an entry for any of them would undo nothing.
    ASSERT_EQ(w.s().mask_undo.size(), 1u);
    EXPECT_EQ(w.s().mask_undo[0].path, "a");
    EXPECT_EQ(w.s().mask_undo[0].mask.unpack().data[0], 255);
    EXPECT_EQ(w.s().mask_generation, 1u) << "once per poll";

    // Only successes, none running any more: the notice.
    p[2].detection_job = detected(flat(8, 6, 202));
    p[3].detection_job = detected(flat(8, 6, 203));
    w.app->workflow().poll_stitch();
    EXPECT_EQ(w.notices().back(), "I: Vessels detected. Check the masks.");
    EXPECT_EQ(w.s().mask_generation, 2u);
    // Two more masks were replaced, those of "c" and "d", so two entries join the one of "a". The
    // generation goes up once more and not twice.
    EXPECT_EQ(w.s().mask_undo.size(), 3u);
    EXPECT_FALSE(p[2].error);

    // A success while another still runs: no notice yet.
    const auto before = w.notices().size();
    // One detection is finished and one is held by the gate. The mask is taken at once, but the
    // notice waits until the pass is over, so that it can speak for all photographs.
    p[0].detection_job = detected(flat(8, 6, 204));
    const Gate gate;
    p[1].detection_job = gate.job(Detected());
    w.app->workflow().poll_stitch();
    EXPECT_EQ(w.notices().size(), before);
    gate.release();
}

// Rows that detection kept in doubt are told once the pass is over: the
// photograph by its number and name, the rows in the photograph's own
// pixels (its working copy, which detection saw, is half as tall). A pass
// without doubts says only that the vessels were detected.
TEST(MultiviewPoll, DetectionsInDoubtAreToldWithTheirRows) {
    Workflow w(loaded_set({"a.jpg", "b.jpg"}, true));
    auto& p = w.s().photos;
    w.s().painting = true;
    // The working copy is 6 rows high and the photograph 12, so each row seen by detection stands
    // for two. Rows 4 to 5 become 8 to 11: the first is 4 · 2 and the last is 5 · 2 + 1.
    p[1].photo_height = 12;
    p[0].detection_job = detected(flat(8, 6, 200));
    p[1].detection_job =
        finished(Detected(detect::MaskDetection{flat(8, 6, 201), {{detect::Doubt::Kind::FootOrObjectInFront, 4, 5}}}));
    w.app->workflow().poll_stitch();
    EXPECT_EQ(w.notices(), (std::vector<std::string>{
                               "E: Vessels detected. Check the masks. photograph 2 (b.jpg): rows 8–11 of the mask may "
                               "be the vessel's own foot or an object standing in front of it; they are kept as the "
                               "vessel: check the mask there."}));
    EXPECT_TRUE(p[0].detection_doubts.empty());
    ASSERT_EQ(p[1].detection_doubts.size(), 1u);
    // The doubt is kept in the photograph's own rows, already converted, so the stored figure and
    // the notice agree.
    EXPECT_EQ(p[1].detection_doubts[0].first_row, 8u);

    // Detected again without doubt: the doubt goes, and so does the warning.
    p[1].detection_job = detected(flat(8, 6, 202));
    // The doubts belong to the latest detection and are replaced along with the mask. Otherwise
    // the warning would stay on for a mask that no longer exists.
    w.app->workflow().poll_stitch();
    EXPECT_EQ(w.notices().back(), "I: Vessels detected. Check the masks.");
    EXPECT_TRUE(p[1].detection_doubts.empty());
}

TEST(PackedTexture, GivesBackTheBytesPackedAndKeepsMasksSmall) {
    // A mask of a photograph's working size: an ellipse, each of its rows
    // three runs.
    const std::size_t w = 2000, h = 1333;
    // Unpacked, this mask takes 2000 · 1333 · 4 bytes, more than 10 MB, and the undo list holds up
    // to thirty of them. That is why they are stored packed.
    FillVector<std::uint8_t> ellipse(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double dx = (double(x) - 1000.0) / 600.0, dy = (double(y) - 666.0) / 500.0;
            const std::uint8_t v = dx * dx + dy * dy < 1.0 ? 255 : 0;
            std::uint8_t* px = ellipse.data() + 4 * (y * w + x);
            px[0] = px[1] = px[2] = v, px[3] = 255;
        }
    FillVector<std::uint8_t> noise(7 * 5 * 4);
    // The factor 37 shares no divisor with 251, so the 140 values are all different and no two
    // neighbouring pixels are equal. That is the worst input for an encoding by runs.
    for (std::size_t k = 0; k < noise.size(); ++k) noise[k] = static_cast<std::uint8_t>(k * 37 % 251);
    struct Case {
        std::string what;
        Texture image;
        std::size_t most_bytes;
    };
    std::vector<Case> cases;
    // The bounds follow eight bytes a run. Three runs in each of 1333 rows make at most 3999 runs
    // and 31 992 bytes, well within 64 KiB. One colour is a single run, 35 different pixels are 35
    // runs, and an image without pixels needs no byte at all.
    cases.push_back({"a mask", Texture::create(w, h, std::move(ellipse)), 64 * 1024});
    cases.push_back({"one colour", flat(8, 6, 7), 8});
    cases.push_back({"no two pixels alike", Texture::create(7, 5, std::move(noise)), 7 * 5 * 8});
    cases.push_back({"one pixel", Texture::create(1, 1, {1, 2, 3, 4}), 8});
    cases.push_back({"no pixels", Texture::create(0, 0, std::span<const std::uint8_t>{}), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PackedTexture packed(c.image);
        EXPECT_LE(packed.packed_bytes(), c.most_bytes);
        const Texture back = packed.unpack();
        EXPECT_EQ(back.width, c.image.width);
        EXPECT_EQ(back.height, c.image.height);
        // With four iterators the comparison also fails when the lengths differ, and it never
        // reads beyond the shorter one.
        EXPECT_TRUE(std::equal(back.data.begin(), back.data.end(), c.image.data.begin(), c.image.data.end()));
    }
}

TEST(MultiviewPoll, TheUndoListKeepsTheNewestThirty) {
    Workflow w(loaded_set({"a"}, true));
    w.s().painting = true;
    // Each round replaces the mask by one of grey i and stores the one before it. The entries are
    // therefore 255, 0, 1 and so on up to 33, and of these 35 the last thirty are 4 to 33: the
    // oldest fall out, and the latest mask, 34, is not in the list because it is the current one.
    for (int i = 0; i < 35; ++i) {
        w.s().photos[0].detection_job = detected(flat(8, 6, static_cast<std::uint8_t>(i)));
        w.app->workflow().poll_stitch();
    }
    ASSERT_EQ(w.s().mask_undo.size(), 30u);
    EXPECT_EQ(w.s().mask_undo.front().mask.unpack().data[0], 4) << "the masks before changes 6 to 35";
    EXPECT_EQ(w.s().mask_undo.back().mask.unpack().data[0], 33);
    EXPECT_EQ(w.s().mask_generation, 35u);
}

TEST(MultiviewPoll, UndoRestoresTheSelectedPhotographsNewestEntry) {
    Workflow w(loaded_set({"a", "b"}, true));
    StitchState& s = w.s();
    // Entries of two photographs are mixed in one list, the newest last. The greys 1 to 3 tell
    // which entry was taken back.
    s.mask_undo.push_back(MaskUndo{"b", flat(8, 6, 1)});
    s.mask_undo.push_back(MaskUndo{"a", flat(8, 6, 2)});
    s.mask_undo.push_back(MaskUndo{"b", flat(8, 6, 3)});
    s.selected = 1;
    // Set so that the undo has something to clear: the restored mask counts as the user's own and
    // not as one made automatically, so neither flag may survive.
    s.photos[1].segmented = s.photos[1].detected = true;
    s.photos[1].stale = false;
    ASSERT_TRUE(w.app->workflow().stitch_can_undo());
    // Takes the entry with grey 3, the newest of "b", and the next call the one with grey 1,
    // skipping the entry of "a" between them. Undo concerns the selected photograph and leaves the
    // others' histories alone.
    w.app->workflow().stitch_undo();
    EXPECT_EQ(s.photos[1].working_mask->data[0], 3);
    EXPECT_FALSE(s.photos[1].segmented || s.photos[1].detected);
    EXPECT_TRUE(s.photos[1].stale && s.photos[1].mask_dirty);
    EXPECT_EQ(s.mask_generation, 1u);
    w.app->workflow().stitch_undo();
    EXPECT_EQ(s.photos[1].working_mask->data[0], 1);
    ASSERT_EQ(s.mask_undo.size(), 1u);
    EXPECT_EQ(s.mask_undo[0].path, "a");
    EXPECT_FALSE(w.app->workflow().stitch_can_undo()) << "entries of another photograph only";
    // Calling it without an entry is allowed and changes nothing: the mask stays and the
    // generation stays at 2, so nothing is uploaded or fitted again for it.
    w.app->workflow().stitch_undo();
    EXPECT_EQ(s.photos[1].working_mask->data[0], 1);
    EXPECT_EQ(s.mask_generation, 2u);
    // An index beyond the list, as may be left behind by a removal, has to mean "nothing to undo"
    // and must not be used to read a photograph.
    s.selected = 5;
    EXPECT_FALSE(w.app->workflow().stitch_can_undo());
    w.app->workflow().stitch_undo();
    EXPECT_EQ(s.mask_undo.size(), 1u);

    // The application's undo in the multi-view Prepare stage goes here.
    s.selected = 0;
    w.app->undo_here();
    EXPECT_TRUE(s.mask_undo.empty());
    EXPECT_EQ(s.photos[0].working_mask->data[0], 2);
}

TEST(MultiviewPoll, MaskFilesOnlyThePassStartsNoThreadButThePreviewsFollow) {
    Workflow w(loaded_set({"a", "b"}));
    // The files need not exist: at this point only the knowledge that the mask came from a file
    // matters, and that excuses the photograph from the automatic detection.
    for (Photo& p : w.s().photos) p.mask_file = p.path.string() + "_mask.png";
    w.s().detection_run = false;
    w.app->workflow().poll_stitch();
    // The pass is marked as done although it had nothing to do; if it were not, every later poll
    // would begin it again and the previews would never get their turn.
    EXPECT_TRUE(w.s().detection_run);
    EXPECT_FALSE(w.s().detecting());
    EXPECT_FALSE(w.s().previews_job) << "the previews start on the next poll";
    // `waiting` says that work is due though nothing runs. It tells a scripted stitch not to give
    // up in the gap between the two polls.
    EXPECT_TRUE(w.s().waiting());
    w.app->workflow().poll_stitch();
    ASSERT_TRUE(w.s().previews_job);
    EXPECT_EQ(w.s().previews_job->paths, (std::vector<Path>{"a", "b"}));
    // The photographs stop being stale when the job takes them, not when it ends. A change made
    // while it runs sets the flag again and is thus not lost.
    for (const Photo& p : w.s().photos) EXPECT_FALSE(p.stale);
    EXPECT_FALSE(w.s().waiting());
    w.wait_previews();
}

TEST(MultiviewPoll, DetectionAskedForAPhotographStillLoading) {
    Workflow w(loaded_set({"a"}));
    w.s().photos.push_back(Photo{});
    w.s().photos[1].path = "b";
    w.app->workflow().detect_vessels(1);
    // An index beyond the list is answered like a photograph still loading instead of being used,
    // so the call can be made without checking first.
    w.app->workflow().detect_vessels(7);
    EXPECT_EQ(w.notices(), (std::vector<std::string>{"E: The photograph is still loading.",
                                                      "E: The photograph is still loading."}));
    w.s().detection_run = false;
    // The slot is taken, so asking again gives a third notice. The request also settles the
    // automatic pass: `detection_run` is true afterwards.
    w.s().photos[0].detection_job = Task<Detected>::spawn([] { return Detected(); });
    w.app->workflow().detect_vessels(0);
    EXPECT_EQ(w.notices().size(), 3u) << "already being detected";
    EXPECT_TRUE(w.s().detection_run);
}

TEST(MultiviewPoll, PreviewsMatchedByPath) {
    Workflow w(loaded_set({"a", "b", "c", "d"}));
    w.s().photos[3].preview = small_preview();
    // The job's paths are in another order than the list, and its results are parallel to the
    // job's paths. The error belongs to "d", index 3 of the list; a match by position would put it
    // on "a".
    w.s().previews_job = PreviewsJob{
        {"d", "b", "c", "a"},
        finished(multiview::PreviewResults{std::unexpected(std::string("no body")), small_preview(), small_preview(),
                                           small_preview()})};
    // As the start of a job leaves them, so that the photographs count as unchanged since the job
    // took them.
    for (Photo& p : w.s().photos) p.stale = false;
    // An old error and an old cached proxy on "c". Both describe the fit before this one and have
    // to go as its new preview arrives.
    w.s().photos[2].error = "old";
    w.s().photos[2].proxy_cache.emplace();
    w.s().painting = true;
    w.app->workflow().poll_stitch();
    const auto& p = w.s().photos;
    for (std::size_t i : {0u, 1u, 2u}) {
        EXPECT_TRUE(p[i].preview) << i;
        EXPECT_EQ(p[i].preview_generation, 1u) << i;
        EXPECT_FALSE(p[i].error) << i;
        EXPECT_FALSE(p[i].proxy_cache) << i;
    }
    EXPECT_EQ(p[3].error, "no body");
    EXPECT_FALSE(p[3].preview) << "an error leaves no earlier preview to show";
    EXPECT_EQ(p[3].preview_generation, 1u) << "the canvas notices the preview gone";
    EXPECT_FALSE(w.s().previews_ready());
    // Every photograph's own texture for its card; the overlay and the
    // preview's images only for the photograph in the canvas.
    EXPECT_EQ(w.platform.created,
              (std::vector<std::string>{"mv_photo0", "mv_overlay0", "mv_upright0", "mv_handles0", "mv_unroll0",
                                        "mv_photo1", "mv_photo2", "mv_photo3"}));
    // Another photograph selected: its images are made, the first one's freed.
    const std::vector<std::uint64_t> first{*p[0].overlay_image.handle, *p[0].upright_image.handle,
                                           *p[0].handles_image.handle, *p[0].unroll_image.handle};
    w.platform.created.clear();
    w.s().selected = 2;
    w.app->workflow().poll_stitch();
    EXPECT_EQ(w.platform.created,
              (std::vector<std::string>{"mv_overlay2", "mv_upright2", "mv_handles2", "mv_unroll2"}));
    // The order counts too: overlay, upright, handles, unroll. The texture of the first
    // photograph's card is not among them, as its card is still shown.
    EXPECT_EQ(w.platform.freed, first);
    EXPECT_TRUE(p[0].overlay_image.empty() && p[0].upright_image.empty());
    EXPECT_FALSE(p[0].photo_image.empty());

    // An abnormal end: every photograph of the job says so, with its
    // reason when it has one.
    const std::pair<std::function<Task<multiview::PreviewResults>()>, std::string> ends[] = {
        {[] { return crashed<multiview::PreviewResults>(); }, "broken"},
        {[] { return crashed<multiview::PreviewResults>(std::bad_alloc()); }, "not enough memory"},
        {[] { return crashed<multiview::PreviewResults>(42); }, "the proxy could not be fitted"},
    };
    // One job fits all photographs together, so when it breaks down none of them has a result, and
    // each card has to say so.
    for (const auto& [job, error] : ends) {
        w.s().previews_job = PreviewsJob{{"a", "b", "c", "d"}, job()};
        w.app->workflow().poll_stitch();
        for (const Photo& ph : p) EXPECT_EQ(ph.error, error);
    }
}

TEST(MultiviewPoll, ARemovalDuringThePreviewsRestartsThemAtOnce) {
    Workflow w(loaded_set({"a", "b", "c", "d"}));
    // The photographs were loaded without previews and are stale, so this poll starts a real
    // previews job for all four.
    w.app->workflow().poll_stitch();
    ASSERT_TRUE(w.s().previews_job);
    w.wait_previews();
    // The job's result stands in for the real one.
    w.s().previews_job->task = finished(multiview::PreviewResults(4, small_preview()));
    // The reference is the photograph removed next, and the selection stands behind it. The
    // selection moves from 3 to 2 and keeps its photograph; the reference has lost its own and
    // goes back to 0.
    w.s().selected = 3;
    w.s().reference = 2;
    w.s().result = small_result();
    w.app->workflow().remove_stitch_photo(2);
    EXPECT_EQ(w.s().selected, 2u);
    EXPECT_EQ(w.s().reference, 0u);
    EXPECT_FALSE(w.s().result);
    EXPECT_EQ(w.s().mask_generation, 1u);
    // Takes the finished previews by path, ignoring the one of "c", and starts the next job in the
    // same poll. The previews are fitted together, so with one photograph fewer the whole set has
    // to be fitted again.
    w.app->workflow().poll_stitch();
    ASSERT_TRUE(w.s().previews_job) << "started again in the same poll";
    EXPECT_EQ(w.s().previews_job->paths, (std::vector<Path>{"a", "b", "d"}));
    for (const Photo& p : w.s().photos) EXPECT_TRUE(p.preview);
    w.wait_previews();
}

TEST(MultiviewPoll, RemovalArithmeticAndSlots) {
    struct Case {
        // `selected` and `reference` are the state before the removal and the `want_` pair the
        // state after it.
        std::size_t count, removed, selected, reference;
        std::size_t want_selected, want_reference;
    };
    // An index behind the removed one goes down by one, one before it stays, and the removed one
    // itself goes to 0. So removing 1 of 4 with reference 3 gives 2, and removing 1 of 2 with
    // reference 1 gives 0.
    const Case cases[] = {
        {4, 2, 2, 2, 0, 0},
        {4, 0, 3, 0, 2, 0},
        {4, 1, 0, 3, 0, 2},
        {2, 1, 0, 1, 0, 0},
        {1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Photo> photos;
        for (std::size_t i = 0; i < c.count; ++i) photos.push_back(loaded(std::string(1, static_cast<char>('a' + i))));
        Workflow w(std::move(photos));
        w.s().painting = true;
        w.s().selected = c.removed;
        w.app->workflow().poll_stitch();  // uploads each photograph, and the overlay of the one to remove
        const Path removed = w.s().photos[c.removed].path;
        w.s().mask_undo.push_back(undo_entry(removed));
        // The second entry belongs to a photograph that stays, "b" if "a" is removed and "a"
        // otherwise, so the removal has both kinds before it. With a single photograph both
        // entries are its own.
        w.s().mask_undo.push_back(undo_entry(c.removed == 0 && c.count > 1 ? "b" : "a"));
        w.s().selected = c.selected;
        w.s().reference = c.reference;
        w.s().view3d.rendered_key = ProxyRenderKey{};
        // Read before the removal, since the photograph and its handles are gone afterwards and
        // only the list of freed textures can tell.
        const auto photo_slot = *w.s().photos[c.removed].photo_image.handle;
        const auto overlay_slot = *w.s().photos[c.removed].overlay_image.handle;
        w.app->workflow().remove_stitch_photo(c.removed);
        EXPECT_EQ(w.s().photos.size(), c.count - 1);
        EXPECT_EQ(w.s().selected, c.want_selected);
        EXPECT_EQ(w.s().reference, c.want_reference);
        EXPECT_EQ(w.platform.freed, (std::vector<std::uint64_t>{photo_slot, overlay_slot}));
        EXPECT_EQ(std::count_if(w.s().mask_undo.begin(), w.s().mask_undo.end(),
                                [&](const MaskUndo& e) { return e.path == removed; }),
                  0);
        // The 3D view remembers what it last rendered. With the indices shifted, the same key
        // could mean another photograph, so it is dropped and the view is drawn again.
        EXPECT_FALSE(w.s().view3d.rendered_key);
        EXPECT_EQ(w.s().mask_generation, 1u);
    }
}

// Only the photograph in the canvas holds its texture at full size; the
// others hold thumbnails for their cards, and the two change places when
// another photograph is selected.
TEST(MultiviewPoll, OnlyThePhotographInTheCanvasIsHeldAtFullSize) {
    std::vector<Photo> photos = loaded_set({"a", "b"});
    for (Photo& p : photos) {
        // Large enough to need a thumbnail: a longer side of 400 becomes 128 and 300 becomes 96.
        // At the usual 8 × 6 of these tests a picture and its thumbnail would be the same size.
        p.working_image = std::make_shared<const Texture>(flat(400, 300));
        p.working_mask = flat(400, 300, 255);
    }
    Workflow w(std::move(photos));
    w.s().painting = true;
    auto sizes = [&] {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const Photo& p : w.s().photos) out.emplace_back(p.photo_image.width, p.photo_image.height);
        return out;
    };
    using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    w.app->workflow().poll_stitch();
    EXPECT_EQ(sizes(), (Sizes{{400, 300}, {128, 96}}));
    EXPECT_FALSE(w.s().photos[0].overlay_image.empty());
    EXPECT_TRUE(w.s().photos[1].overlay_image.empty());
    w.s().selected = 1;
    w.app->workflow().poll_stitch();
    // The two sizes have changed places: the photograph left behind goes back to a thumbnail, so
    // at any time one picture at full size is held, however long the list is.
    EXPECT_EQ(sizes(), (Sizes{{128, 96}, {400, 300}}));
    EXPECT_TRUE(w.s().photos[0].overlay_image.empty());
    EXPECT_FALSE(w.s().photos[1].overlay_image.empty());
    // The count is taken after the change of selection. Another poll must not upload anything, or
    // the window would send full pictures to the graphics card in every frame.
    const int replaced = w.platform.replaced;
    w.app->workflow().poll_stitch();
    EXPECT_EQ(w.platform.replaced, replaced) << "nothing is made again while the selection stays";
    EXPECT_EQ(multiview::thumbnail(flat(8, 6)).width, 8u) << "a small photograph is its own thumbnail";
}

TEST(MultiviewPoll, StitchOutcomes) {
    struct Case {
        const char* what;
        std::size_t photos;
        std::function<Task<multiview::StitchOutcome>()> job;
        bool accept_when_done;
        std::vector<std::string> notices;
        Step step;
        bool result;
    };
    // With one photograph there is no Stitch step to go to, so the step stays. A result to be
    // taken at once neither moves the step nor gives a notice. The three abnormal ends differ in
    // their text: the exception's own, a plain sentence for std::bad_alloc, and no reason at all
    // for the int.
    const Case cases[] = {
        {"several", 2, [] { return finished(multiview::StitchOutcome(small_result({placed(0.0), placed(90.0, std::pair{0, 12})}))); },
         false, {"I: Photographs stitched. Check the result."}, Step::Stitch, true},
        {"one photograph", 1, [] { return finished(multiview::StitchOutcome(small_result())); }, false,
         {"I: Photographs stitched. Check the result."}, Step::Vessels, true},
        {"accepted when done", 2, [] { return finished(multiview::StitchOutcome(small_result())); }, true, {},
         Step::Vessels, true},
        {"an error", 2, [] { return finished(multiview::StitchOutcome(std::unexpected(std::string("x")))); }, true,
         {"E: Stitching failed: x"}, Step::Vessels, false},
        {"an abnormal end", 2, [] { return crashed<multiview::StitchOutcome>(); }, true,
         {"E: Stitching failed: broken"}, Step::Vessels, false},
        {"out of memory", 2, [] { return crashed<multiview::StitchOutcome>(std::bad_alloc()); }, true,
         {"E: Stitching failed: not enough memory"}, Step::Vessels, false},
        {"an abnormal end without a reason", 2, [] { return crashed<multiview::StitchOutcome>(42); }, true,
         {"E: Stitching failed."}, Step::Vessels, false},
    };
    for (const Case& c : cases) {
        std::vector<Photo> photos;
        for (std::size_t i = 0; i < c.photos; ++i) photos.push_back(loaded(fmt::format("/p/{}.png", i), true));
        Workflow w(std::move(photos));
        w.s().step = Step::Vessels;
        // The job is made anew in each case, and the basis is taken from the photographs just set
        // up, so the result is up to date when the poll stores it.
        w.stitching(c.job());
        w.s().accept_when_done = c.accept_when_done;
        w.app->workflow().poll_stitch();
        EXPECT_EQ(w.notices(), c.notices) << c.what;
        EXPECT_EQ(w.s().step, c.step) << c.what;
        EXPECT_EQ(w.s().result.has_value(), c.result) << c.what;
        // The wish to take the result holds for one stitch. It is cleared after a failure as well,
        // or a later stitch started for another reason would be taken without being asked for.
        EXPECT_FALSE(w.s().accept_when_done) << c.what;
        EXPECT_FALSE(w.s().stitch_job) << c.what;
        EXPECT_EQ(w.s().accepted, c.result && c.accept_when_done) << c.what;
        if (c.result) {
            // Only the beginning of the first line is compared, which is the same in all cases
            // that have a result: the first photograph is the reference at 0.
            EXPECT_EQ(w.s().report.front().rfind("0.png: +0.0°  (reference)", 0), 0u) << c.what;
            const auto& made = w.platform.created;
            EXPECT_NE(std::find(made.begin(), made.end(), "mv_result"), made.end()) << c.what;
            EXPECT_NE(std::find(made.begin(), made.end(), "mv_seams"), made.end()) << c.what;
        }
        // Only a focal length measured from a closed loop makes the previews due again; the
        // reports here are from EXIF, so the previews in place remain good.
        for (const Photo& p : w.s().photos) EXPECT_FALSE(p.stale) << c.what << ": no loop report";
    }
}

// "Use this unrolling" takes the one photograph's stitch at once, with no
// Stitch step to show what `stitch` warns about it: the warnings go with
// the accepted result, for the Prepare stage to show.
TEST(MultiviewPoll, TheOnePhotographsUnrollingKeepsItsWarningsWhenTaken) {
    for (const bool assumed : {true, false}) {
        std::vector<Photo> one;
        one.push_back(loaded("/p/a.png", true));
        Workflow w(std::move(one));
        stitch::ViewReport report = placed(0.0);
        // The only difference between the two rounds. A tilt that was assumed gives one warning; a
        // measured one gives none, so the list stays empty.
        report.tilt_assumed = assumed;
        w.stitching(finished(multiview::StitchOutcome(small_result({report}))));
        w.s().accept_when_done = true;
        w.app->workflow().poll_stitch();
        ASSERT_TRUE(w.s().accepted) << assumed;
        // The stored warnings equal those worked out from the result afresh, so the Prepare stage
        // says the same as the Stitch step would have.
        EXPECT_EQ(w.s().accepted_warnings,
                  multiview::result_warnings(*w.s().result, w.s().paths(), 0, w.s().max_view_angle))
            << assumed;
        ASSERT_EQ(w.s().accepted_warnings.size(), assumed ? 1u : 0u);
        if (assumed) {
            EXPECT_NE(w.s().accepted_warnings[0].find("a.png"), std::string::npos);
        }
    }
}

// A photograph whose new preview failed shows that failure in every step
// built on the proxy, not the proxy made before: its outline and tilt, its
// straightened view and its unrolling are gone.
TEST(MultiviewPoll, AFailedPreviewShowsTheFailureNotTheOldProxy) {
    for (const bool crashed_job : {false, true}) {
        Workflow w(loaded_set({"a", "b"}, true));
        w.s().photos[0].preview = small_preview();
        // Tells the poll that the preview's images have not been uploaded. Without it the textures
        // whose disappearance is tested would never have been made.
        w.s().photos[0].preview_dirty = true;
        w.s().painting = true;
        // The first poll brings the textures of the good preview into being; the second, with the
        // failed job, has to free them.
        w.app->workflow().poll_stitch();
        ASSERT_FALSE(w.s().photos[0].upright_image.empty());
        ASSERT_FALSE(w.s().photos[0].unroll_image.empty());
        // "Uniform background" refused: the job sends an error back.
        w.s().previews_job = PreviewsJob{
            {"a", "b"}, crashed_job ? crashed<multiview::PreviewResults>()
                                    : finished(multiview::PreviewResults{
                                          std::unexpected(std::string("no vessel found against a uniform background")),
                                          small_preview()})};
        w.app->workflow().poll_stitch();
        const Photo& p = w.s().photos[0];
        EXPECT_FALSE(p.preview) << crashed_job;
        EXPECT_TRUE(p.upright_image.empty() && p.handles_image.empty() && p.unroll_image.empty()) << crashed_job;
        // All three steps draw from the preview. With it gone each must show the failure; an empty
        // canvas or an old picture would suggest that the proxy is still valid.
        for (const Step step : {Step::Proxy, Step::Handles, Step::Unroll}) {
            w.s().step = step;
            EXPECT_EQ(multiview::canvas_show(w.s()), multiview::CanvasShow::Failed) << crashed_job;
        }
    }
}

// The previews are fitted together, so a photograph that drops out of the
// fit would move every other photograph's tilt. "Uniform background"
// refused on one photograph leaves the others' proxies as they were, and
// its undo brings the whole fit back; a photograph changed at the same time
// takes its new preview, and without a failure every photograph takes the
// new fit.
TEST(MultiviewPoll, AFailedPreviewLeavesTheOtherPhotographsTilts) {
    // A preview told apart by its tilt alone, wrapped as the kind of value a previews job returns
    // for one photograph.
    const auto tilted = [](double tilt) {
        stitch::ViewPreview v = small_preview();
        v.tilt_deg = tilt;
        return multiview::PreviewResults::value_type(std::move(v));
    };
    const auto refused = multiview::PreviewResults::value_type(
        std::unexpected(std::string("no vessel found against a uniform background")));
    struct Case {
        const char* what;
        std::vector<bool> changed;  // besides "b", whose background is made uniform
        bool c_left_out;            // detection failed on "c": it is not sent
        multiview::PreviewResults results;
        std::vector<std::optional<double>> tilts;  // shown afterwards; none: the failure
    };
    // All start at 9.5. With "b" refused, the unchanged "c" keeps 9.5 and does not take the 6.5
    // fitted without "b"; a changed "a" takes its 6.0, since its old preview no longer fits its
    // mask. With "c" left out the fit is incomplete as well: "a" keeps 9.5, while "b", which was
    // changed, takes its new 7.0.
    const Case cases[] = {
        {"b refused", {false, false, false}, false, {tilted(6.0), refused, tilted(6.5)}, {9.5, std::nullopt, 9.5}},
        {"b refused, a changed too", {true, false, false}, false, {tilted(6.0), refused, tilted(6.5)},
         {6.0, std::nullopt, 9.5}},
        {"b fitted", {false, false, false}, false, {tilted(6.0), tilted(7.0), tilted(6.5)}, {6.0, 7.0, 6.5}},
        {"c left out", {false, false, false}, true, {tilted(6.0), tilted(7.0)}, {9.5, 7.0, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workflow w(loaded_set({"a", "b", "c"}, true));
        for (Photo& p : w.s().photos) p.preview->tilt_deg = 9.5;
        // Puts "c" into the state a failed detection leaves: flagged, with its error and without a
        // preview. Such a photograph is not sent to the job, so the results of this case have two
        // entries.
        if (c.c_left_out) {
            Photo& p = w.s().photos[2];
            p.detection_failed = true;
            p.error = "no vessel detected: paint the mask with Add";
            p.preview.reset();
        }
        for (std::size_t i = 0; i < 3; ++i)
            if (c.changed[i]) w.s().photos[i].stale = true;
        w.s().selected = 1;
        ASSERT_TRUE(multiview::uniform_background(w.s()));
        // Starts a real job, which settles which photographs are sent and which count as changed.
        // Only its task is then exchanged for one with the tilts of the case.
        w.app->workflow().poll_stitch();
        w.wait_previews();
        const std::size_t sent = c.c_left_out ? 2 : 3;
        ASSERT_EQ(w.s().previews_job->paths.size(), sent);
        w.s().previews_job->task = finished(multiview::PreviewResults(c.results));
        w.app->workflow().poll_stitch();
        for (std::size_t i = 0; i < 3; ++i) {
            const Photo& p = w.s().photos[i];
            EXPECT_EQ(p.preview ? std::optional<double>(p.preview->tilt_deg) : std::nullopt, c.tilts[i]) << i;
        }
        // Undo: every photograph back in the fit, and every one takes it.
        if (c.results[1]) continue;
        // The undo gives "b" its earlier mask and makes it stale. The next fit has all three
        // photographs in it again, so everyone takes the new tilts.
        w.app->workflow().stitch_undo();
        w.app->workflow().poll_stitch();
        w.wait_previews();
        w.s().previews_job->task = finished(multiview::PreviewResults{tilted(9.4), tilted(9.6), tilted(9.8)});
        w.app->workflow().poll_stitch();
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(w.s().photos[i].preview) << i;
            // Compared with a tolerance of a few units in the last place, as 9.4 + 0.2 · i is
            // rounded differently from the literals 9.6 and 9.8.
            EXPECT_DOUBLE_EQ(w.s().photos[i].preview->tilt_deg, 9.4 + 0.2 * static_cast<double>(i)) << i;
        }
    }
}

// A stitch that leaves views unplaced is partial: the command line's
// warning stands beside the result, the notice says so (one that placed
// every view but warns says "with warnings", not "in part"), and "Use result"
// is no longer the highlighted way on. A complete one has none of that.
TEST(MultiviewPoll, APartialStitchSaysSoBesideTheResult) {
    // The two unplaced views are tied to each other by reliable matches:
    // more than the one placed view, so the other is advised as reference.
    stitch::ViewReport unplaced;
    // Three matches and no azimuth: a view that was looked at but not placed.
    unplaced.matches = 3;
    stitch::ViewReport unplaced_b = unplaced, unplaced_c = unplaced;
    // `tied` lists the other views by index. Views 1 and 2 name each other, so either would tie
    // one more photograph than the present reference does; the advice names the first of them,
    // index 1, as photograph 2.
    unplaced_b.tied = {2};
    unplaced_c.tied = {1};
    stitch::ViewReport level = placed(120.0, std::pair{0, 12});
    // The tilt of this view was not measured, which gives a warning although the view is placed.
    level.tilt_assumed = true;
    struct Case {
        const char* what;
        std::vector<stitch::ViewReport> reports;
        std::vector<std::string> warnings;
        std::string notice;
    };
    // The notice separates two kinds of doubt: views left out make the result partial, while a
    // complete result with an assumed tilt or an uncertain focal length is "with warnings".
    // Several warnings are listed in a fixed order, tilt before focal length.
    const Case cases[] = {
        {"every view placed", {placed(0.0), placed(120.0, std::pair{0, 12}), placed(240.0, std::pair{1, 9})}, {},
         "I: Photographs stitched. Check the result."},
        {"two views unplaced", {placed(0.0), unplaced_b, unplaced_c},
         {"Only 1 of 3 photographs were placed. Photograph 2 (b.jpg) is tied by reliable matches to 1 other "
          "photograph: make it the reference in the Photos step and stitch again."},
         "I: Photographs stitched in part: the result is partial. See the warnings beside it."},
        {"a tilt assumed, a focal length measured without a closed loop",
         {placed(0.0, std::nullopt, 61.4, FocalSource::Joint), level, placed(240.0, std::pair{1, 9})},
         {"The camera tilt of photograph 2 (b.jpg) was not measured and 0° was assumed: give it with \"Set the "
          "camera tilt\" in the Proxy step.",
          "The focal length 61 mm was estimated from photographs that do not close their loop round the vessel and "
          "is uncertain: choose \"Set\" for the focal length in the Proxy step and give the lens's (35 mm "
          "equivalent)."},
         "I: Photographs stitched with warnings. See them beside the result."},
    };
    for (const Case& c : cases) {
        Workflow w(loaded_set({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}, true));
        w.stitching(finished(multiview::StitchOutcome(small_result(c.reports))));
        w.s().painting = true;
        w.app->workflow().poll_stitch();
        EXPECT_EQ(w.s().warnings, c.warnings) << c.what;
        EXPECT_EQ(w.notices(), std::vector<std::string>{c.notice}) << c.what;
        const multiview::StitchPanel panel = multiview::stitch_panel(w.s());
        // The panel's `partial` is true for any warning, also when every view was placed, and "Use
        // result" loses its highlight with it but stays open to a press.
        EXPECT_EQ(panel.partial, !c.warnings.empty()) << c.what;
        EXPECT_EQ(panel.use_primary, c.warnings.empty()) << c.what;
        EXPECT_TRUE(panel.use_enabled) << c.what << ": a partial result can still be taken";
        w.app->workflow().remove_stitch_photo(2);
        EXPECT_TRUE(w.s().warnings.empty()) << c.what << ": the warnings go with the result";
    }
}

TEST(MultiviewPoll, ALoopFocalLengthMakesThePreviewsAgainWithIt) {
    Workflow w(loaded_set({"a", "b"}, true));
    // No basis is set here: the test is about the focal length of 42 mm found by closing the loop,
    // which makes every preview fitted with another one out of date.
    w.s().stitch_job = finished(multiview::StitchOutcome(
        small_result({placed(0.0, std::nullopt, 42.0, FocalSource::Loop), placed(180.0, std::pair{0, 30})})));
    w.app->workflow().poll_stitch();
    // The poll that ends the stitch only marks the photographs; the next one starts the job. A
    // test that expects the job at once has to poll twice.
    EXPECT_FALSE(w.s().previews_job) << "every photograph stale, previews started by the next poll";
    for (const Photo& p : w.s().photos) EXPECT_TRUE(p.stale);
    w.app->workflow().poll_stitch();
    ASSERT_TRUE(w.s().previews_job);
    EXPECT_EQ(w.s().preview_options().focal, Focal::fixed(42.0));
    w.wait_previews();
}

TEST(MultiviewPoll, RequestedSteps) {
    struct Case {
        std::size_t photos;
        Step requested;
        bool stitch_when_ready;
        Step want;
    };
    // A step that cannot be reached gives way to one that can: a single photograph asked for
    // Stitch ends at Unroll. While a scripted stitch is still to come the request is held back, so
    // the step stays at Photos and the request is kept.
    const Case cases[] = {
        {1, Step::Stitch, false, Step::Unroll},
        {2, Step::Stitch, false, Step::Stitch},
        {1, Step::Proxy, false, Step::Proxy},
        {2, Step::Handles, true, Step::Photos},
    };
    for (const Case& c : cases) {
        std::vector<Photo> photos;
        for (std::size_t i = 0; i < c.photos; ++i) photos.push_back(loaded(std::to_string(i), true));
        Workflow w(std::move(photos));
        w.s().requested_step = c.requested;
        w.s().stitch_when_ready = c.stitch_when_ready;
        // Runs for 200 ms, so the poll right after it finds the stitch under way and has to leave
        // the requested step alone.
        if (c.stitch_when_ready) w.s().stitch_job = Task<multiview::StitchOutcome>::spawn([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return multiview::StitchOutcome(std::unexpected(std::string("later")));
        });
        w.app->workflow().poll_stitch();
        EXPECT_EQ(w.s().step, c.want) << step::label(c.requested);
        EXPECT_EQ(w.s().requested_step.has_value(), c.stitch_when_ready);
    }
}

TEST(MultiviewPoll, RepaintsWhileAJobRuns) {
    Workflow w(loaded_set({"a"}, true));
    w.app->workflow().poll_stitch();
    // With nothing running and nothing due the poll asks for no further frame, so an idle window
    // uses no time.
    EXPECT_EQ(w.platform.repaints, 0);
    const Gate gate;
    w.s().stitch_job = gate.job(multiview::StitchOutcome(std::unexpected(std::string("x"))));
    w.app->workflow().poll_stitch();
    // The window draws only when asked to. While a job runs each poll has to ask for the next
    // frame, or the end of the job would go unnoticed until the mouse moved.
    EXPECT_EQ(w.platform.repaints, 1);
    gate.release();
    // A photograph's load that finishes leaves a detection pass started in
    // the same poll: the window keeps polling.
    Workflow v(unloaded({"p"}));
    v.s().photos[0].loader_job = finished(multiview::LoadResult(multiview::LoadedPhoto{flat(8, 6), flat(8, 6, 255), true, {}}));
    v.s().detection_run = false;
    v.app->workflow().poll_stitch();
    EXPECT_TRUE(v.s().detecting());
    // The load has ended and the detection has begun in one poll. Asking only for jobs that were
    // running when the poll began would have let the window fall asleep here.
    EXPECT_EQ(v.platform.repaints, 1);
    // Loads of photographs that all have mask files end in a detection pass
    // that starts nothing: the previews it makes due start on the next
    // poll, which the window is asked for.
    Workflow m(unloaded({"p", "q"}));
    for (Photo& p : m.s().photos) {
        p.mask_file = p.path.string() + "_mask.png";
        p.loader_job = finished(multiview::LoadResult(multiview::LoadedPhoto{flat(8, 6), flat(8, 6, 255), false, {}}));
    }
    m.s().detection_run = false;
    m.app->workflow().poll_stitch();
    // Nothing runs at this point: the loads are joined and the detection pass had no photograph to
    // look at. Going by `busy` alone, the poll would ask for no frame.
    EXPECT_FALSE(m.s().busy());
    EXPECT_TRUE(m.s().detection_run);
    EXPECT_EQ(m.platform.repaints, 1) << "the window would sleep with the previews due";
    m.app->workflow().poll_stitch();
    EXPECT_TRUE(m.s().previews_job) << "started by the poll asked for";
}

// Masks the user made (brush, "Uniform background", "Detect this vessel
// again", undo) are kept by the automatic pass that follows added
// photographs; automatic masks are made again; "Detect all vessels again"
// is asked for and replaces them all.
TEST(MultiviewPoll, TheAutomaticPassKeepsTheMasksTheUserMade) {
    // `edit` leaves the mask of photograph "b" in one of the ways a mask can come about;
    // `detected_again` tells whether the automatic pass may replace it.
    struct Case {
        const char* what;
        std::function<void(Workflow&)> edit;  // of photograph "b"
        bool detected_again;
    };
    // What counts is who asked for the mask, not how it was made. The same detection is kept when
    // it was asked for on its own and made again when it came from a pass over every photograph.
    const Case cases[] = {
        {"an automatic mask", [](Workflow&) {}, true},
        {"a brush stroke", [](Workflow& w) { stroke(w.s(), 1, 2.0f, {{3.0f, 3.0f}}, multiview::Tool::Remove); }, false},
        {"uniform background", [](Workflow& w) {
             w.s().selected = 1;
             multiview::uniform_background(w.s());
         },
         false},
        {"detected on its own", [](Workflow& w) {
             w.s().photos[1].detection_job = detected(flat(8, 6, 200));
             // This flag is the only thing that sets the case apart from the one after it. The
             // poll reads it as it joins the job and treats the mask as the user's.
             w.s().photos[1].detection_asked = true;
             w.app->workflow().poll_stitch();
         },
         false},
        {"detected in a pass over every photograph", [](Workflow& w) {
             w.s().photos[1].detection_job = detected(flat(8, 6, 200));
             w.app->workflow().poll_stitch();
         },
         true},
        {"an undo", [](Workflow& w) {
             w.s().mask_undo.push_back(MaskUndo{"b", flat(8, 6, 7)});
             w.s().selected = 1;
             w.app->workflow().stitch_undo();
         },
         false},
    };
    for (const Case& c : cases) {
        Workflow w(loaded_set({"a", "b"}, true));
        w.s().painting = true;  // no previews in between
        // Marks the masks as the loader's own work. Without it they would count as masks given by
        // a file or by hand, and the pass would leave them all alone.
        for (Photo& p : w.s().photos) p.segmented = true;
        c.edit(w);
        // A copy of the mask as the edit left it. The pass must only start jobs: the mask in place
        // stays until a detection has ended.
        const Texture before = *w.s().photos[1].working_mask;
        // Photographs added: once they have loaded, the automatic pass.
        w.s().detection_run = false;
        w.app->workflow().poll_stitch();
        // Photograph "a" is never edited, so its detection shows that the pass ran at all; without
        // it a kept mask on "b" would prove nothing.
        EXPECT_TRUE(w.s().photos[0].detection_job) << c.what;
        EXPECT_EQ(w.s().photos[1].detection_job.has_value(), c.detected_again) << c.what;
        EXPECT_EQ(w.s().photos[1].working_mask->data, before.data) << c.what;
        for (Photo& p : w.s().photos)
            if (p.detection_job) wait_for(*p.detection_job);
        // Asked for, every automatic or edited mask is found again.
        w.app->workflow().poll_stitch();
        // Called without an index it means every photograph. The request goes before the
        // protection of the user's masks, since it was made on purpose and each mask replaced can
        // be brought back by undo.
        w.app->workflow().detect_vessels();
        EXPECT_TRUE(w.s().photos[1].detection_job) << c.what;
        wait_for(*w.s().photos[1].detection_job);
    }
}

// A stitch is matched to its photographs by path: a removal while it runs
// leaves its result stale, its report and the cards' placements named
// after the photographs it was made from.
TEST(MultiviewPoll, AStitchThatEndsAfterARemovalIsStaleAndKeepsItsOwnNames) {
    // `placements` has one entry for each photograph still in the list, whereas `report` has the
    // lines of all those the stitch was made from.
    struct Case {
        const char* what;
        std::optional<std::size_t> removed;
        bool stale;
        std::vector<std::string> report;
        std::vector<std::optional<std::string>> placements;
    };
    // The report keeps "photo 1" and "photo 2" as they were numbered when the stitch began. The
    // cards go by path: with the second photograph removed, the card now at index 1 is c.png and
    // shows its own +200°, not the +100° of b.png.
    const Case cases[] = {
        {"nothing changed", std::nullopt, false,
         {"a.png: +0.0°  (reference)", "b.png: +100.0°  (5 matches with photo 1)",
          "c.png: +200.0°  (6 matches with photo 2)", "Camera: 50 mm (EXIF)", "50 % of the circumference covered"},
         {"placed at +0°", "placed at +100°", "placed at +200°"}},
        {"the second removed", 1, true,
         {"a.png: +0.0°  (reference)", "b.png: +100.0°  (5 matches with photo 1)",
          "c.png: +200.0°  (6 matches with photo 2)", "Camera: 50 mm (EXIF)", "50 % of the circumference covered"},
         {"placed at +0°", "placed at +200°"}},
        {"the reference removed", 0, true,
         {"a.png: +0.0°  (reference)", "b.png: +100.0°  (5 matches with photo 1)",
          "c.png: +200.0°  (6 matches with photo 2)", "Camera: 50 mm (EXIF)", "50 % of the circumference covered"},
         {"placed at +100°", "placed at +200°"}},
    };
    for (const Case& c : cases) {
        Workflow w(loaded_set({"/p/a.png", "/p/b.png", "/p/c.png"}, true));
        // A real start, since the basis it takes, and above all its paths, is what the coming
        // result is compared with.
        w.app->workflow().start_stitch();
        ASSERT_TRUE(w.s().stitch_job);
        // The real stitch of the flat stand-ins let go; this result instead.
        (void)w.s().stitch_job->join();
        w.s().stitch_job = finished(multiview::StitchOutcome(
            small_result({placed(0.0), placed(100.0, std::pair{0, 5}), placed(200.0, std::pair{1, 6})})));
        // Between start and end of the stitch, which is the moment that matters: the basis still
        // has three paths and the list now has two.
        if (c.removed) w.app->workflow().remove_stitch_photo(*c.removed);
        w.s().painting = true;
        w.app->workflow().poll_stitch();
        ASSERT_TRUE(w.s().result) << c.what;
        EXPECT_EQ(w.s().stale(), c.stale) << c.what;
        EXPECT_EQ(w.s().report, c.report) << c.what;
        std::vector<std::optional<std::string>> placements;
        // Asks by the present index. A placement looked up by position instead of path would be
        // wrong for every card behind the removed one.
        for (std::size_t i = 0; i < w.s().photos.size(); ++i) {
            const auto placed_at = multiview::placement(w.s(), i);
            placements.push_back(placed_at ? std::optional(placed_at->text) : std::nullopt);
        }
        EXPECT_EQ(placements, c.placements) << c.what;
        EXPECT_EQ(multiview::stitch_panel(w.s()).use_enabled, !c.stale) << c.what;
        EXPECT_EQ(multiview::stitch_panel(w.s()).warning, c.stale) << c.what;
        EXPECT_EQ(w.s().step, Step::Stitch) << c.what << ": a finished stitch is shown";
    }
}

// A single photograph's stitch whose photograph was painted on meanwhile is
// not taken as the application's inputs.
TEST(MultiviewPoll, AStitchToUseAtOnceIsNotTakenWhenItsPhotographChanged) {
    for (bool painted : {false, true}) {
        Workflow w(loaded_set({"a"}, true));
        w.s().accept_when_done = true;
        w.app->workflow().start_stitch();
        (void)w.s().stitch_job->join();
        w.s().stitch_job = finished(multiview::StitchOutcome(small_result()));
        // Comes after `start_stitch` has taken its key, so the key no longer matches the mask.
        // Painted before the start, the stroke would be part of the stitch and the result could be
        // taken.
        if (painted) stroke(w.s(), 0, 1.0f, {{1.0f, 1.0f}}, multiview::Tool::Remove);
        w.s().painting = true;
        w.app->workflow().poll_stitch();
        EXPECT_EQ(w.s().accepted, !painted) << painted;
        // Cleared although the result was not taken. The wish does not wait for a later stitch,
        // which would take the user by surprise.
        EXPECT_FALSE(w.s().accept_when_done);
        EXPECT_EQ(w.app->raw_mask.has_value(), !painted);
    }
}

// After a removal the Stitch step shows no discarded picture, and "Use
// result" has nothing to take.
TEST(MultiviewPoll, ARemovalTakesTheResultsPictureAndReportAway) {
    Workflow w(loaded_set({"a", "b", "c"}, true));
    w.stitching(finished(multiview::StitchOutcome(small_result({placed(0.0), placed(90.0), placed(180.0)}))));
    w.s().painting = true;
    w.app->workflow().poll_stitch();
    ASSERT_EQ(w.s().step, Step::Stitch);
    ASSERT_EQ(multiview::canvas_show(w.s()), multiview::CanvasShow::Result);
    // The handle is kept from before the removal, so that it can be looked for among the freed
    // textures once the image itself is empty.
    const auto result_slot = *w.s().result_image.handle;
    w.app->workflow().remove_stitch_photo(2);
    // Both the result and its picture go: a picture without a result would still look like
    // something that can be used.
    EXPECT_EQ(multiview::canvas_show(w.s()), multiview::CanvasShow::NoResult);
    EXPECT_TRUE(w.s().result_image.empty());
    EXPECT_TRUE(w.s().seams_image.empty());
    EXPECT_NE(std::find(w.platform.freed.begin(), w.platform.freed.end(), result_slot), w.platform.freed.end());
    EXPECT_TRUE(w.s().report.empty());
    EXPECT_FALSE(multiview::stitch_panel(w.s()).use_enabled);
}

// While a new stitch runs, the stored result keeps its own key and report:
// made with other settings it stays stale, and "Use result" is refused.
TEST(MultiviewPoll, UseResultWhileStitchingOnlyForAnUpToDateResultWithItsReport) {
    struct Case {
        const char* what;
        std::function<void(StitchState&)> change;
        bool use_enabled;
    };
    // The result stored first belongs to the settings before the change. Starting a new stitch
    // must not make it look current, even though the new stitch has the present settings.
    const Case cases[] = {
        {"stitched again as it was", [](StitchState&) {}, true},
        {"elastic correction changed", [](StitchState& s) { s.elastic = false; }, false},
        {"a mask painted", [](StitchState& s) { stroke(s, 0, 1.0f, {{1.0f, 1.0f}}, multiview::Tool::Remove); },
         false},
    };
    for (const Case& c : cases) {
        Workflow w(loaded_set({"a", "b"}, true));
        w.stitching(finished(multiview::StitchOutcome(small_result({placed(0.0), placed(90.0, std::pair{0, 9})}))));
        w.s().painting = true;
        w.app->workflow().poll_stitch();
        const std::vector<std::string> report = w.s().report;
        ASSERT_FALSE(report.empty());
        c.change(w.s());
        const Gate gate;
        w.app->workflow().start_stitch();
        (void)w.s().stitch_job->join();
        // Takes the place of the real job and is held by the gate, so the panel is looked at while
        // a stitch is surely running. It will fail, so the old result is never replaced.
        w.s().stitch_job = gate.job(multiview::StitchOutcome(std::unexpected(std::string("failed"))));
        w.app->workflow().poll_stitch();
        // Only the case without a change may be used while the new stitch runs: its result still
        // matches the photographs and the settings.
        EXPECT_EQ(multiview::stitch_panel(w.s()).use_enabled, c.use_enabled) << c.what;
        EXPECT_EQ(w.s().report, report) << c.what << ": the result's report is shown with it";
        // The new stitch fails: the old result is as stale as before.
        gate.release();
        wait_for(*w.s().stitch_job);
        // A failed stitch leaves no trace on the stored result: the key, the report and the answer
        // of the panel are what they were before it started.
        w.app->workflow().poll_stitch();
        EXPECT_EQ(multiview::stitch_panel(w.s()).use_enabled, c.use_enabled) << c.what;
        EXPECT_EQ(w.s().report, report) << c.what;
    }
}

// A photograph whose vessel was not found keeps its failure on its card
// and gets no preview from the automatic mask, until the user gives it a
// mask.
TEST(MultiviewPoll, AFailedDetectionStaysUntilTheUserGivesAMask) {
    // `give_mask` is any of the ways in which photograph "b" gets a mask that can be relied on;
    // each has to clear the failure and make the photograph due for a preview.
    struct Case {
        const char* what;
        std::function<void(Workflow&)> give_mask;  // to photograph "b"
    };
    const Case cases[] = {
        {"a brush stroke", [](Workflow& w) { stroke(w.s(), 1, 2.0f, {{3.0f, 3.0f}}); }},
        {"uniform background", [](Workflow& w) {
             w.s().selected = 1;
             multiview::uniform_background(w.s());
         }},
        {"an undo", [](Workflow& w) {
             w.s().mask_undo.push_back(MaskUndo{"b", flat(8, 6, 255)});
             w.s().selected = 1;
             w.app->workflow().stitch_undo();
         }},
        {"a detection that finds it", [](Workflow& w) {
             w.s().photos[1].detection_job = detected(flat(8, 6, 255));
             // Held while the detection is joined, so that the poll does not already start the
             // previews, which the test wants to see begin later. The flag is put back at once.
             w.s().painting = true;
             w.app->workflow().poll_stitch();
             w.s().painting = false;
         }},
    };
    const std::string failure = "no vessel detected: paint the mask with Add";
    for (const Case& c : cases) {
        Workflow w(loaded_set({"a", "b", "c"}));
        // The masks in place are the loader's guesses. Detection found no vessel in "b", so its
        // guess is not to be fitted; a mask by hand or from a file would be.
        for (Photo& p : w.s().photos) p.segmented = true;  // the loader's automatic masks
        w.s().photos[1].detection_job = detected(std::nullopt);
        w.s().reference = 2;
        // The failure is taken and the previews start in the same poll, so the job must already
        // leave "b" out.
        w.app->workflow().poll_stitch();
        const Photo& b = w.s().photos[1];
        EXPECT_EQ(b.error, failure) << c.what;
        ASSERT_TRUE(w.s().previews_job) << c.what;
        EXPECT_EQ(w.s().previews_job->paths, (std::vector<Path>{"a", "c"})) << c.what << ": no proxy from that mask";
        w.wait_previews();
        w.s().painting = true;
        // Joins the previews of "a" and "c". Neither they nor the joining may touch "b", which was
        // not in the job; its error would otherwise vanish with no preview to show for it.
        w.app->workflow().poll_stitch();
        EXPECT_EQ(b.error, failure) << c.what << ": the other previews do not clear it";
        EXPECT_FALSE(b.preview) << c.what;
        // With "b" left out there is nothing due. If it still counted, each poll would start a job
        // that could never satisfy it.
        EXPECT_FALSE(w.s().previews_job) << c.what << ": nothing more to preview";
        EXPECT_FALSE(w.s().previews_ready()) << c.what;
        w.s().step = Step::Proxy;
        w.s().selected = 1;
        EXPECT_EQ(multiview::canvas_show(w.s()), multiview::CanvasShow::Failed) << c.what;
        EXPECT_EQ(multiview::photo_status(b, Step::Proxy, false), failure) << c.what;

        c.give_mask(w);
        EXPECT_FALSE(b.error) << c.what;
        EXPECT_TRUE(b.stale) << c.what;
        w.s().painting = false;
        w.app->workflow().poll_stitch();
        ASSERT_TRUE(w.s().previews_job) << c.what;
        // All three are sent, not just "b": the photographs are fitted together, and now that "b"
        // has a mask it belongs to the fit again.
        EXPECT_EQ(w.s().previews_job->paths, (std::vector<Path>{"a", "b", "c"})) << c.what;
        w.wait_previews();
    }

    // Detection that fails while a previews job took the photograph: the
    // preview made from that mask is not kept.
    {
        Workflow w(loaded_set({"a", "b"}));
        for (Photo& p : w.s().photos) p.segmented = true;
        // Both jobs have ended before the poll, so one poll has to take the preview of "b" and
        // learn that its mask is worthless. Whichever it handles first, the failure has to win.
        w.s().previews_job = PreviewsJob{{"a", "b"}, finished(multiview::PreviewResults(2, small_preview()))};
        w.s().photos[1].detection_job = detected(std::nullopt);
        w.s().painting = true;
        w.app->workflow().poll_stitch();
        EXPECT_TRUE(w.s().photos[0].preview);
        EXPECT_FALSE(w.s().photos[1].preview);
        EXPECT_EQ(w.s().photos[1].error, failure);
    }

    // Detection that fails on a mask the user made, or on one from a mask
    // file, keeps that mask usable.
    for (bool edited : {true, false}) {
        Workflow w(loaded_set({"a"}));
        // Either the mask was edited or it came from a file; both were given on purpose. Detection
        // finding nothing is then no reason to reject the mask, and the previews job takes the
        // photograph.
        if (edited) w.s().photos[0].edited = true;
        else w.s().photos[0].mask_file = "a_mask.png";
        w.s().photos[0].detection_job = detected(std::nullopt);
        w.app->workflow().poll_stitch();
        EXPECT_FALSE(w.s().photos[0].detection_failed) << edited;
        ASSERT_TRUE(w.s().previews_job) << edited;
        EXPECT_EQ(w.s().previews_job->paths, std::vector<Path>{"a"});
        w.wait_previews();
    }
}

// A notice about photographs lasts only while it describes them: it goes
// when the set is replaced, or when a photograph it names is removed or
// takes another number; other notices stay.
TEST(MultiviewPoll, NoticesAboutPhotographsGoWithThem) {
    struct Case {
        const char* what;
        std::function<void(Workflow&)> change;
        bool kept;
    };
    // The notice says "photograph 3", so it holds as long as index 2 is that photograph. Removing
    // or adding something before it changes the number and makes the notice wrong; removing or
    // adding something behind it does not.
    const Case cases[] = {
        {"nothing changed", [](Workflow&) {}, true},
        {"a new project", [](Workflow& w) { w.app->perform(Pending{Pending::Kind::New, {}}); }, false},
        {"the set cleared", [](Workflow& w) { w.app->workflow().reset_stitch(); }, false},
        {"the photograph named removed", [](Workflow& w) { w.app->workflow().remove_stitch_photo(2); }, false},
        {"an earlier photograph removed", [](Workflow& w) { w.app->workflow().remove_stitch_photo(0); }, false},
        {"a later photograph removed", [](Workflow& w) { w.app->workflow().remove_stitch_photo(3); }, true},
        {"a photograph added before it", [](Workflow& w) { w.app->workflow().add_stitch_photos({"/p/0.jpg"}); },
         false},
        {"a photograph added after it", [](Workflow& w) { w.app->workflow().add_stitch_photos({"/p/e.jpg"}); },
         true},
    };
    for (const Case& c : cases) {
        Workflow w(loaded_set({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"}, true));
        w.s().photos[2].detection_job = detected(std::nullopt);
        w.s().painting = true;
        w.app->workflow().poll_stitch();
        // A notice that is not about a photograph. It has to outlast every one of the changes, so
        // clearing the whole list would fail the test.
        w.app->toast("Saved.", false);
        const std::vector<std::string> both{
            "E: No vessel detected in photograph 3. Paint its mask with the Add brush.", "I: Saved."};
        ASSERT_EQ(w.notices(), both) << c.what;
        c.change(w);
        // Set again because a new project or a cleared set starts from a fresh state. It keeps the
        // frame from starting previews.
        w.s().painting = true;
        // A whole frame and not just a poll, so the notices are compared as the window would leave
        // them after its next drawing.
        w.frame();
        EXPECT_EQ(w.notices(), c.kept ? both : std::vector<std::string>{"I: Saved."}) << c.what;
    }
}

// One detection pass, however its detections spread over the polls, tells
// its outcome once, naming every photograph without a vessel.
TEST(MultiviewPoll, OneNoticePerDetectionPass) {
    struct Case {
        const char* what;
        // The first list holds what the first poll sees, with an empty entry for a job still
        // running. The second holds the outcome of exactly those jobs; its other entries are empty
        // and never read.
        std::vector<std::optional<bool>> first, second;  // per photograph: found, not found, or still running
        std::vector<std::string> notices;
    };
    // In the mixed case only the failure is told: the notice about success would contradict it.
    // The three failures are named in the order of the list, not in the order in which they ended.
    const Case cases[] = {
        {"three failures over two polls", {false, std::nullopt, false}, {std::nullopt, false, std::nullopt},
         {"E: No vessel detected in photograph 1, 2, 3. Paint their masks with the Add brush."}},
        {"a failure, then successes", {false, std::nullopt, true}, {std::nullopt, true, std::nullopt},
         {"E: No vessel detected in photograph 1. Paint its mask with the Add brush."}},
        {"successes over two polls", {true, std::nullopt, true}, {std::nullopt, true, std::nullopt},
         {"I: Vessels detected. Check the masks."}},
    };
    for (const Case& c : cases) {
        Workflow w(loaded_set({"a", "b", "c"}));
        w.s().painting = true;
        const Gate gate;
        auto outcome = [](bool found) {
            return found ? Detected(detect::MaskDetection{flat(8, 6, 255), {}}) : Detected();
        };
        // The condition asks whether the first poll has an outcome at all, not whether a vessel
        // was found. Only where it has none is the second list read.
        for (std::size_t i = 0; i < 3; ++i)
            w.s().photos[i].detection_job =
                c.first[i] ? finished(outcome(*c.first[i])) : gate.job(outcome(*c.second[i]));
        w.app->workflow().poll_stitch();
        EXPECT_TRUE(w.notices().empty()) << c.what << ": the pass is not over";
        gate.release();
        for (Photo& p : w.s().photos)
            if (p.detection_job) wait_for(*p.detection_job);
        // Joins what was held back by the gate. The pass ends here, so this is the poll that
        // speaks, for the failures of the first one as well.
        w.app->workflow().poll_stitch();
        EXPECT_EQ(w.notices(), c.notices) << c.what;
        w.app->workflow().poll_stitch();
        EXPECT_EQ(w.notices(), c.notices) << c.what << ": told once";
    }
}

// The scripted screenshot shows what the last poll changed drawn in full:
// the notice of a finished stitch, and the step asked for at start-up.
TEST(MultiviewPoll, TheScriptedScreenshotWaitsForWhatTheLastPollChanged) {
    struct Case {
        const char* what;
        // A step asked for at start-up is carried out by a poll after the stitch has ended and
        // changes the picture once more, so it costs one further frame.
        std::optional<Step> requested;
        int frames_after;  // frames from the stitch's end to the screenshot
        Step shown;
    };
    // The counts are exact on purpose: fewer frames would mean a screenshot without the notice or
    // with the wrong step, and more would mean waiting for nothing.
    const Case cases[] = {
        {"the stitch's notice", std::nullopt, 2, Step::Stitch},
        {"a step asked for", Step::Proxy, 3, Step::Proxy},
    };
    for (const Case& c : cases) {
        Options o;
        // The path cannot be written to, which does no harm: the platform of the harness only
        // counts the screenshots asked for.
        o.screenshot = "/nonexistent/s.png";
        Workflow w(loaded_set({"a", "b"}, true));
        w.app->options = o;
        w.s().requested_step = c.requested;
        const Gate gate;
        w.stitching(gate.job(multiview::StitchOutcome(small_result({placed(0.0), placed(90.0, std::pair{0, 9})}))));
        // Forty frames are far more than the window needs to settle, so a screenshot that did not
        // wait for the stitch would have been taken by now.
        for (int i = 0; i < 40; ++i) w.frame();
        EXPECT_EQ(w.platform.screenshots, 0) << c.what;
        gate.release();
        wait_for(*w.s().stitch_job);
        int frames = 0;
        // The bound of ten frames lets the test fail on the count instead of running for ever when
        // no screenshot comes.
        while (w.platform.screenshots == 0 && frames < 10) {
            w.frame();
            ++frames;
        }
        EXPECT_EQ(frames, c.frames_after) << c.what;
        EXPECT_EQ(w.s().step, c.shown) << c.what;
        EXPECT_EQ(w.notices(), std::vector<std::string>{"I: Photographs stitched. Check the result."}) << c.what;
    }
}

// ---------------------------------------------------------------- starting and accepting

// A job is handed the photographs' images and masks as they are, without
// a copy on the GUI thread; a mask painted after the job took it is
// changed apart, so that the job's mask stays as it was.
TEST(MultiviewStitch, JobsShareTheImagesAndMasksAndKeepThemUnchanged) {
    Workflow w(loaded_set({"a", "b"}));
    Photo& p = w.s().photos[0];
    // Keeps its own share of image and mask, as a job does while it runs. While `source` lives,
    // the mask counts as shared.
    const multiview::ViewSource source = *p.view_source();
    EXPECT_EQ(source.image.get(), p.working_image.get());
    // Addresses are compared, not contents: equal bytes would also be found in a copy, and the
    // point is that none is made on the thread of the window.
    EXPECT_EQ(source.mask.get(), &*p.working_mask);
    const auto before = source.mask->data;
    // `edit` is the only way to write to the mask, and it first makes a copy if someone else holds
    // the same one. So the job never sees half of a stroke.
    p.working_mask.edit().data[0] ^= 0xff;  // a brush stroke while the job runs
    EXPECT_EQ(source.mask->data, before) << "the job's mask";
    EXPECT_NE(p.working_mask->data, before);
    // With no job holding it, the mask is changed in place.
    const Texture* own = &*p.working_mask;
    // By now the photograph's mask is its own, as `source` still holds the earlier one. Painting
    // on must not copy a whole mask for each frame of a stroke, so the address has to stay the
    // same.
    p.working_mask.edit().data[1] ^= 0xff;
    EXPECT_EQ(&*p.working_mask, own);
    // The view a job makes of it equals the photograph's own.
    const View made = source.view();
    // The job makes its full view on its own thread, and it shows the mask from before the stroke,
    // which is what the settings key taken at the start describes.
    EXPECT_EQ(made.image.data, p.working_image->data);
    EXPECT_EQ(made.mask->data, before);
    EXPECT_FALSE(w.s().photos[1].view_source()->mask == nullptr);
}

TEST(MultiviewStitch, StartNeedsEveryPhotograph) {
    Workflow w(loaded_set({"a", "b"}, true));
    // A photograph without image or mask, as it is while it loads. One of them is enough to refuse
    // the stitch; going on with the others would give a result for a set nobody asked for.
    w.s().photos.push_back(Photo{});
    w.app->workflow().start_stitch();
    EXPECT_EQ(w.notices(), (std::vector<std::string>{"E: Not all photographs are loaded yet."}));
    EXPECT_FALSE(w.s().stitch_job);
    // Nothing of the stored result is touched by the refusal, so no key appears where there was
    // none.
    EXPECT_FALSE(w.s().result_key);
}

// The notice of a stitch that one photograph made fail names it.
TEST(MultiviewStitch, AFailingPhotographIsNamedInTheNotice) {
    Workflow w(loaded_set({"dir/a.jpg", "dir/b.jpg"}, true));
    // A mask of 3 × 3 on an image of 8 × 6. The real stitch runs here and has to find this out
    // itself, since the loader, which usually checks it, was bypassed.
    w.s().photos[0].working_mask = flat(3, 3, 255);
    w.app->workflow().start_stitch();
    ASSERT_TRUE(w.s().stitch_job);
    wait_for(*w.s().stitch_job);
    w.app->workflow().poll_stitch();
    // The photograph is named by its path as listed, because the error comes from the stitching,
    // which knows the views by their names and not by the numbers of the window.
    EXPECT_EQ(w.notices(),
              (std::vector<std::string>{"E: Stitching failed: dir/a.jpg: mask and photograph differ in size"}));
}

// A mask the window took from a uniform background is left to the
// stitching, which makes the same one and refuses it when it is no vessel;
// detected, painted and file masks go as they are.
TEST(MultiviewStitch, DefaultMasksAreLeftToTheStitching) {
    struct Case {
        const char* what;
        bool segmented, detected;
        bool mask_given;
    };
    // Only the pair "segmented but not detected" means a mask from a uniform background. A
    // detected mask keeps `segmented` set as well, so that flag alone would not do.
    const Case cases[] = {
        {"uniform background", true, false, false},
        {"detected", true, true, true},
        {"mask file or painted", false, false, true},
    };
    for (const Case& c : cases) {
        Photo p = loaded("a.jpg");
        p.segmented = c.segmented;
        p.detected = c.detected;
        const std::optional<View> v = p.view();
        // There is a view in every case, as the photograph is loaded. Only the mask inside it may
        // be absent, and that tells the stitching to make its own.
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->mask.has_value(), c.mask_given) << c.what;
    }
}

TEST(MultiviewStitch, StartTakesTheKeyAndAReplacedJobIsKeptUntilItEnds) {
    Workflow w(loaded_set({"a", "b"}, true));
    // Marks the report of the stored result, so that it can be seen whether starting a stitch
    // wipes it.
    w.s().report = {"old"};
    // Still running when the next stitch starts. A running thread cannot be stopped from outside,
    // and waiting for it would freeze the window, so it has to be put aside.
    w.s().stitch_job = Task<multiview::StitchOutcome>::spawn([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return multiview::StitchOutcome(std::unexpected(std::string("old")));
    });
    w.app->workflow().start_stitch();
    ASSERT_TRUE(w.s().stitch_basis);
    // The key is the one of the moment of starting. The result will be compared with it, so that
    // whatever is changed during the stitch makes it stale.
    EXPECT_EQ(w.s().stitch_basis->key, w.s().settings_key());
    EXPECT_EQ(w.s().stitch_basis->paths, (std::vector<Path>{"a", "b"}));
    EXPECT_FALSE(w.s().result_key) << "the key goes with the result, once there is one";
    EXPECT_EQ(w.s().report, std::vector<std::string>{"old"}) << "the report goes with the stored result";
    ASSERT_TRUE(w.s().stitch_job);
    // The job of the first stitch was set aside and is still held, so its result, "old", never
    // reaches the notices; the single notice below comes from the second.
    EXPECT_EQ(w.app->workflow().retired_jobs(), 1u);
    wait_for(*w.s().stitch_job);
    w.app->workflow().poll_stitch();
    // Two 8 × 6 grey photographs: the stitch reports why it cannot work.
    ASSERT_EQ(w.notices().size(), 1u);
    // Only the beginning is checked, since the reason comes from the stitching itself and the test
    // needs no more than that there is one.
    EXPECT_EQ(w.notices()[0].rfind("E: Stitching failed: ", 0), 0u) << w.notices()[0];
}

TEST(MultiviewStitch, AcceptTakesTheResult) {
    AppHarness h;
    // Without a result the call has to do nothing at all: no inputs, no change of stage and no
    // counted edit, so a stray press cannot empty the project.
    h.app->workflow().accept_stitch();
    EXPECT_FALSE(h.app->raw_mask);
    EXPECT_FALSE(h.app->workflow().state.accepted);
    EXPECT_EQ(h.app->stage, Stage::Source);
    EXPECT_EQ(h.app->input_edits, 0u);

    h.app->source_kind = SourceKind::Photographs;
    h.app->workflow().state.result = small_result();
    h.app->prepare_canvas.fit = false;
    h.app->workflow().accept_stitch();
    ASSERT_TRUE(h.app->raw_mask && h.app->texture);
    // The mask of the result is 5 wide and its unrolling 6, so these two checks also show that
    // they were not exchanged.
    EXPECT_EQ(h.app->raw_mask->width, 5u);
    EXPECT_EQ(h.app->texture->width, 6u);
    // The inputs came from a stitch and not from files. An old path left here would name a file
    // that does not hold what is shown.
    EXPECT_FALSE(h.app->mask_path);
    EXPECT_FALSE(h.app->texture_path);
    // The rotation found by the stitch goes into the parameters along with the pictures, as it
    // belongs to this unrolling.
    EXPECT_EQ(h.app->params.rotation, 0.375);
    EXPECT_TRUE(h.app->workflow().state.accepted);
    EXPECT_TRUE(h.app->prepare_canvas.fit);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
}

// ---------------------------------------------------------------- start-up, reset and closing

TEST(MultiviewStartup, NoPhotographToStitchGivesUp) {
    Options o;
    // The only file given has the name of a mask and is not listed, so the stitch asked for on the
    // command line has no photograph to work on.
    o.stitch = {"only_mask.png"};
    o.screenshot = "/nonexistent/s.png";
    AppHarness h(o);
    EXPECT_TRUE(h.app->workflow().state.stitch_when_ready);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_TRUE(h.notices().empty());
    // The first frame runs the poll, and only there is the stitch given up. Waiting on would leave
    // a scripted run, which is to end with a screenshot, without an end.
    h.frame();
    EXPECT_EQ(h.notices(), (std::vector<std::string>{"E: Stitching failed: no photographs given"}));
    EXPECT_FALSE(h.app->workflow().state.stitch_when_ready);
}

TEST(MultiviewStartup, APhotographThatFailedToPreviewGivesUp) {
    Workflow w(loaded_set({"a", "b", "c"}, true));
    w.s().photos[1].error = "b: no vessel found";
    w.s().stitch_when_ready = true;
    // Keeps the previews from being made again, so the error stays as it is. The answer of
    // `waiting` is still no: a failed preview is not work to come.
    w.s().painting = true;
    EXPECT_FALSE(w.s().waiting());
    w.app->workflow().poll_stitch();
    // The notice gives the number in the list and then the error of the card, so that a run from a
    // script tells which photograph was to blame.
    EXPECT_EQ(w.notices(), (std::vector<std::string>{"E: Stitching failed: photograph 2: b: no vessel found"}));
    EXPECT_FALSE(w.s().stitch_when_ready);
}

TEST(MultiviewStartup, WaitsWhileWorkIsDueAndStartsOnceReady) {
    Workflow w(loaded_set({"a", "b"}, true));
    w.s().stitch_when_ready = true;
    w.s().photos[0].stale = true;
    w.s().painting = true;  // a stroke: the previews wait, and so does the stitch
    // The stale photograph is due for a preview that only the stroke holds up, so there is reason
    // to wait and none to give up, although no job runs.
    EXPECT_TRUE(w.s().waiting());
    w.app->workflow().poll_stitch();
    EXPECT_TRUE(w.s().stitch_when_ready);
    EXPECT_FALSE(w.s().stitch_job);
    EXPECT_TRUE(w.notices().empty());

    // As if the preview had been made in the meantime. Everything is ready now, and the next poll
    // starts the stitch and forgets the wish, so it starts once.
    w.s().painting = false;
    w.s().photos[0].stale = false;
    w.app->workflow().poll_stitch();
    EXPECT_FALSE(w.s().stitch_when_ready);
    ASSERT_TRUE(w.s().stitch_job);
    // Lets the real stitch end before the workflow is taken down; its outcome is of no interest
    // here.
    wait_for(*w.s().stitch_job);
}

TEST(MultiviewReset, ClearAndNewFreeEverySlotAndKeepNoThread) {
    for (bool use_new : {false, true}) {
        Workflow w(loaded_set({"a", "b"}));
        // Adds the three textures of a preview to those of photographs and result, so that the
        // reset has one of each kind to free.
        w.s().photos[0].preview = small_preview();
        w.s().photos[0].preview_dirty = true;
        w.s().stitch_job = finished(multiview::StitchOutcome(small_result()));
        w.app->workflow().poll_stitch();
        ASSERT_TRUE(w.s().previews_job);
        // A load that is surely still running at the reset, so that there is a thread which can
        // neither be joined at once nor be dropped.
        w.s().photos[1].loader_job = Task<multiview::LoadResult>::spawn([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return multiview::LoadResult(std::unexpected(std::string("late")));
        });
        GpuImage::set(w.s().view3d.render_image, w.platform, "mv_proxy_3d", flat(2, 2).data.data(), 2, 2);
        const std::size_t made = w.platform.created.size();
        // Five textures for the selected photograph (its picture, overlay, upright view, handles
        // and unrolling), one for the other card, two for the result and its seams, and the 3D
        // view: nine in all.
        EXPECT_EQ(made, 9u) << ::testing::PrintToString(w.platform.created);
        if (use_new) w.app->perform(Pending{Pending::Kind::New, {}});
        else w.app->workflow().reset_stitch();
        // Sorted, since the order of freeing does not matter here. The platform numbers its
        // textures from 1, so the list must be exactly 1 to 9: a number left out would be a leak,
        // a double one a texture freed twice.
        std::vector<std::uint64_t> freed = w.platform.freed;
        std::sort(freed.begin(), freed.end());
        std::vector<std::uint64_t> all(made);
        std::iota(all.begin(), all.end(), 1);
        EXPECT_EQ(freed, all) << (use_new ? "New" : "Clear");
        EXPECT_TRUE(w.s().photos.empty());
        EXPECT_FALSE(w.s().busy());
        // The stitch is not among them because the poll had joined it. The other two are held
        // until their threads end, since their results have no photographs to go to any more.
        EXPECT_EQ(w.app->workflow().retired_jobs(), 2u) << "the previews and the load, kept until they end";
    }
}

TEST(MultiviewReset, ClosingWhileJobsRunWaitsForThem) {
    // Shared with the jobs, so the counter lives as long as the last of them, whichever goes
    // first.
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        Workflow w(loaded_set({"a"}));
        w.s().stitch_job = Task<multiview::StitchOutcome>::spawn([ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ++*ran;
            return multiview::StitchOutcome(std::unexpected(std::string("x")));
        });
        // Puts the first job aside while it sleeps, so that one counted job is held apart and the
        // other, started below, sits in its slot as the application closes. Both places have to be
        // waited for.
        w.app->workflow().start_stitch();  // the first is let go
        w.s().photos[0].detection_job = Task<Detected>::spawn([ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++*ran;
            return Detected();
        });
    }
    // Read after the block has ended. A count below 2 would mean that a thread was still running
    // when the state it belongs to was destroyed.
    EXPECT_EQ(ran->load(), 2) << "every thread ended before the application did";
}

// The workflow on its own: what it tells and what it hands over goes
// through its two sinks, and it waits for its own jobs when it goes.
TEST(PhotoWorkflowAlone, NoticesAndAcceptanceGoThroughItsSinks) {
    // The platform and both lists are declared before the workflow and outlive it, since it holds
    // references to them through its sinks until it has closed.
    testing::FakePlatform platform;
    struct Notice {
        std::string text;
        bool error;
        Clock::time_point at;
    };
    std::vector<Notice> notices;
    std::vector<double> accepted;  // the rotation of each result handed over
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        // The first sink takes notices and the second accepted results; the workflow needs no
        // application around it. The subject that ties a notice to a photograph is ignored here.
        PhotoWorkflow workflow(
            platform,
            [&](std::string text, bool error, Clock::time_point at, std::optional<NoticeSubject>) {
                notices.push_back({std::move(text), error, at});
            },
            [&](const stitch::StitchResult& result) { accepted.push_back(result.rotation); });
        workflow.accept_stitch();
        EXPECT_TRUE(accepted.empty()) << "nothing to hand over without a result";
        EXPECT_FALSE(workflow.state.accepted);

        workflow.state.photos = loaded_set({"a", "b"}, true);
        workflow.state.detection_run = true;
        workflow.state.stitch_job = finished(multiview::StitchOutcome(std::unexpected(std::string("x"))));
        // A fixed time far from the present, so a workflow that asked the clock itself would be
        // found out by the comparison below.
        const Clock::time_point at = Clock::time_point{} + std::chrono::seconds(7);
        workflow.poll_stitch(at);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].text, "Stitching failed: x");
        EXPECT_TRUE(notices[0].error);
        EXPECT_EQ(notices[0].at, at) << "the notice carries the poll's time";

        StitchState& s = workflow.state;
        s.stitch_job = finished(multiview::StitchOutcome(small_result()));
        // The basis is needed for the result to count as up to date; a stale one would not be
        // handed over even though `accept_when_done` is set.
        s.stitch_basis = StitchBasis{s.paths(), s.reference_index(), s.settings_key(), s.max_view_angle};
        s.accept_when_done = true;
        workflow.poll_stitch(at);
        // Handed over exactly once, known by the rotation 0.375 of the small result.
        EXPECT_EQ(accepted, std::vector<double>{0.375});
        EXPECT_TRUE(workflow.state.accepted);
        EXPECT_EQ(notices.size(), 1u) << "a result taken at once is not announced";

        // Still asleep when the reset comes, so it is put aside and not joined, and the workflow
        // is destroyed while it may be running.
        workflow.state.photos[0].detection_job = Task<Detected>::spawn([ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++*ran;
            return Detected();
        });
        workflow.reset_stitch();
        EXPECT_EQ(workflow.retired_jobs(), 1u);
    }
    // The block ends with the workflow, so the count shows that its destructor waited for the job
    // put aside by the reset.
    EXPECT_EQ(ran->load(), 1) << "the workflow's jobs ended before it did";
}

}  // namespace
}  // namespace ostrel::gui
