// The multi-view workflow run to its end on rendered photographs of a
// painted vessel: the stitch asked for at start-up, the cases in which it
// gives up, and the accepted result against the command line's stitch of
// the same photographs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/gui/multiview_controls.hpp"
#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel_test/env.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;
namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;

constexpr double kDegree = std::numbers::pi / 180.0;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Three 800 × 600 photographs of a painted barrel 40° apart, pitched down
// 8° and rolled 2°, as camera JPEGs "view_0{n}.jpg" with their exact masks
// "view_0{n}_mask.png", written into `folder`.
std::vector<Path> write_photographs(const fs::path& folder) {
    static const scene::Ring ring = [] {
        scene::RingOptions o;
        o.views = 3;
        o.azimuths = {0.0, 40.0 * kDegree, 80.0 * kDegree};
        o.width = 800;
        o.height = 600;
        o.focal_mm = 50.0;
        o.tilt = 8.0 * kDegree;
        o.roll = 2.0 * kDegree;
        o.shading = true;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        return scene::render_ring(o);
    }();
    std::vector<Path> paths;
    for (std::size_t i = 0; i < ring.views.size(); ++i) {
        const auto& v = ring.views[i];
        const Path photo = folder / fmt::format("view_0{}.jpg", i + 1);
        write_bytes(photo, ostrel_test::jpeg_bytes(v.rendered.photo.width, v.rendered.photo.height, v.rendered.photo.data));
        EXPECT_TRUE(io::save_png(folder / fmt::format("view_0{}_mask.png", i + 1), scene::mask_texture(v)));
        paths.push_back(photo);
    }
    return paths;
}

// Frames until the scripted screenshot is asked for, at most `limit`.
// Returns whether a stitched result was there when it was.
bool frames_until_screenshot(AppHarness& h, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (h.platform.screenshots == 0 && std::chrono::steady_clock::now() < end) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool result = h.app->workflow().state.result.has_value();
    for (int i = 0; i < 5; ++i) h.frame();  // asked once only
    return result;
}

// Draws frames until `done` holds, five minutes at the most.
template <class Done>
void frames_while_not(AppHarness& h, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!done() && std::chrono::steady_clock::now() < end) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class MultiviewStitchRun : public ostrel_test::FolderTest {};

TEST_F(MultiviewStitchRun, StartupStitchAcceptedEqualsTheCommandLine) {
    const std::vector<Path> photos = write_photographs(folder_);
    Options o;
    o.stitch = photos;
    o.screenshot = folder_ / "s.png";
    AppHarness h(o);
    const StitchState& s = h.app->workflow().state;
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
    EXPECT_TRUE(s.stitch_when_ready);
    EXPECT_TRUE(h.notices().empty());
    ASSERT_EQ(s.photos.size(), 3u);
    for (const Photo& p : s.photos) EXPECT_TRUE(p.mask_file);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(frames_until_screenshot(h)) << "the screenshot waits for the result";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "loaded, previewed and stitched in %.1f s\n", seconds);
    EXPECT_EQ(h.platform.screenshots, 1);
    ASSERT_TRUE(s.result) << ::testing::PrintToString(h.notices());
    EXPECT_EQ(s.step, Step::Stitch);
    // Three photographs 40° apart close no loop round the vessel, and
    // nothing gives their focal length: the one the stitch measured is
    // uncertain, and the window says so beside the result.
    EXPECT_EQ(h.notices(), (std::vector<std::string>{"I: Photographs stitched with warnings. See them beside the "
                                                     "result."}));
    ASSERT_EQ(s.warnings.size(), 1u) << ::testing::PrintToString(s.warnings);
    EXPECT_EQ(s.warnings[0].rfind("The focal length ", 0), 0u) << s.warnings[0];
    EXPECT_FALSE(s.stitch_when_ready);
    EXPECT_FALSE(s.busy());
    for (const Photo& p : s.photos) {
        EXPECT_TRUE(p.preview) << p.name();
        EXPECT_FALSE(p.error) << *p.error;
    }
    for (const std::string& line : s.report) std::fprintf(stderr, "%s\n", line.c_str());
    ASSERT_GE(s.report.size(), 5u);
    EXPECT_EQ(s.report[0].rfind("view_01.jpg: ", 0), 0u) << s.report[0];

    h.app->workflow().accept_stitch();
    ASSERT_TRUE(h.app->raw_mask && h.app->texture);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_TRUE(s.accepted);

    std::vector<std::string> words{"stitch"};
    for (const Path& p : photos) words.push_back(p.filename().string());
    for (const char* w : {"--mask", "m.png", "--unrolling", "u.png"}) words.push_back(w);
    const ostrel_test::Outcome cli = ostrel_test::run_program(OSTREL2_EXE, words, folder_.string());
    ASSERT_EQ(cli.status, 0) << cli.err;
    auto mask = io::load_rgba(folder_ / "m.png");
    auto unrolling = io::load_rgba(folder_ / "u.png");
    ASSERT_TRUE(mask && unrolling);
    auto compare = [](const Texture& window, const Texture& command, const char* what) {
        ASSERT_EQ(window.width, command.width) << what;
        ASSERT_EQ(window.height, command.height) << what;
        std::size_t differing = 0;
        int largest = 0;
        for (std::size_t i = 0; i < window.data.size(); ++i) {
            const int d = std::abs(int(window.data[i]) - int(command.data[i]));
            differing += d != 0;
            largest = std::max(largest, d);
        }
        EXPECT_EQ(differing, 0u) << what << ": " << differing << " bytes differ, by at most " << largest;
    };
    compare(*h.app->raw_mask, *mask, "mask");
    compare(*h.app->texture, *unrolling, "unrolling");
}

TEST_F(MultiviewStitchRun, AnUndecodablePhotographGivesUp) {
    std::vector<Path> photos = write_photographs(folder_);
    ostrel_test::write_text(photos[1], "these are no image bytes");
    Options o;
    o.stitch = photos;
    o.screenshot = folder_ / "s.png";
    AppHarness h(o);
    EXPECT_FALSE(frames_until_screenshot(h));
    EXPECT_EQ(h.platform.screenshots, 1);
    EXPECT_EQ(h.notices(), (std::vector<std::string>{"E: Stitching failed: photograph 2: " + photos[1].string() +
                                                     ": cannot decode image"}));
    EXPECT_FALSE(h.app->workflow().state.stitch_when_ready);
}

TEST_F(MultiviewStitchRun, AStitchEndingInAnErrorSaysSo) {
    const std::vector<Path> photos = write_photographs(folder_);
    Options o;
    o.stitch = {photos[0]};
    o.screenshot = folder_ / "s.png";
    AppHarness h(o);
    StitchState& s = h.app->workflow().state;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!s.stitch_job && std::chrono::steady_clock::now() < end) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(s.stitch_job) << ::testing::PrintToString(h.notices());
    // The job's end replaced by an error.
    Task<multiview::StitchOutcome> real = std::move(*s.stitch_job);
    s.stitch_job = Task<multiview::StitchOutcome>::spawn(
        [] { return multiview::StitchOutcome(std::unexpected(std::string("x"))); });
    (void)real.join();
    EXPECT_FALSE(frames_until_screenshot(h));
    EXPECT_EQ(h.platform.screenshots, 1);
    EXPECT_EQ(h.notices(), (std::vector<std::string>{"E: Stitching failed: x"}));
}

// A stitch that covers none of the circumference is no result, as on the
// command line: the Stitch step says why and how to go on, and there is
// nothing to use; one photograph's "Use this unrolling" takes nothing.
TEST_F(MultiviewStitchRun, AStitchThatCoversNothingIsAFailureWithNoResultToUse) {
    const std::vector<Path> photos = write_photographs(folder_);
    const std::string failed =
        "E: Stitching failed: the stitch covers none of the circumference: \"Largest angle used from each photo\" "
        "at 0.5° keeps too little of each photograph. Give a larger angle in the Unroll step (80° by default).";
    for (const std::size_t count : {2u, 1u}) {
        AppHarness h;
        h.app->open_photos(std::vector<Path>(photos.begin(), photos.begin() + static_cast<std::ptrdiff_t>(count)));
        StitchState& s = h.app->workflow().state;
        auto frames_until = [&](auto done) { frames_while_not(h, done); };
        frames_until([&] { return s.previews_ready(); });
        ASSERT_TRUE(s.previews_ready()) << ::testing::PrintToString(h.notices());
        ASSERT_TRUE(multiview::set_max_view_angle(s, 0.5));
        frames_until([&] { return s.previews_ready(); });
        ASSERT_TRUE(s.previews_ready()) << ::testing::PrintToString(h.notices());
        s.step = Step::Unroll;
        if (count == 1) {
            multiview::use_single(h.app->workflow());
        } else {
            multiview::go_next(h.app->workflow());
            EXPECT_EQ(s.step, Step::Stitch);
        }
        ASSERT_TRUE(s.stitch_job);
        frames_until([&] { return !s.busy(); });
        EXPECT_EQ(h.notices(), std::vector<std::string>{failed}) << count;
        EXPECT_FALSE(s.result) << count;
        EXPECT_FALSE(s.accepted) << count;
        EXPECT_EQ(h.app->stage, Stage::Prepare) << count;
        EXPECT_FALSE(h.app->raw_mask) << count;
        const multiview::StitchPanel panel = multiview::stitch_panel(s);
        EXPECT_FALSE(panel.use_enabled) << count;
        EXPECT_TRUE(panel.can_stitch) << count << ": the way on is open";
    }
}

// One photograph: once previewed, "Use this unrolling" stitches it alone
// and takes the result at once, without the notice of a stitch to check.
TEST_F(MultiviewStitchRun, OnePhotographIsUsedThroughItsOwnStitch) {
    const std::vector<Path> photos = write_photographs(folder_);
    AppHarness h;
    h.app->open_photos({photos[1]});
    StitchState& s = h.app->workflow().state;
    auto frames_until = [&](auto done) { frames_while_not(h, done); };
    frames_until([&] { return s.previews_ready(); });
    ASSERT_TRUE(s.previews_ready()) << ::testing::PrintToString(h.notices());
    s.step = Step::Unroll;
    ASSERT_TRUE(multiview::can_use_single(s));
    multiview::use_single(h.app->workflow());
    frames_until([&] { return !s.busy(); });
    EXPECT_TRUE(s.accepted);
    EXPECT_FALSE(s.accept_when_done);
    EXPECT_EQ(s.step, Step::Unroll);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
    ASSERT_TRUE(h.app->raw_mask && h.app->texture && s.result);
    EXPECT_EQ(h.app->texture->width, s.result->unrolling.width);
    EXPECT_EQ(h.app->params.rotation, s.result->rotation);
    EXPECT_TRUE(h.notices().empty()) << ::testing::PrintToString(h.notices());
}

// Closing while the external matcher hangs: the matcher is ended and the
// application is gone within a few seconds, not when the matcher would
// have finished. A matcher that is a wrapper (a shell script that runs the
// program as its child, without exec) ends with the program it runs.
TEST_F(MultiviewStitchRun, ClosingEndsAHangingMatcherAtOnce) {
    const std::vector<Path> photos = write_photographs(folder_);
    // A program left behind by a wrapper comes to this process, which reaps it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        const char* name;
        const char* script;  // writes the id of the hanging program to the file "$1"
    };
    const Case cases[] = {
        {"the program itself", "echo $$ > \"$1\"\nexec sleep 30\n"},
        {"a wrapper", "sleep 30 &\necho $! > \"$1\"\nwait\n"},
    };
    for (const Case& c : cases) {
        const Path pid_file = folder_ / fmt::format("matcher_{}.pid", &c - cases);
        ostrel_test::write_text(folder_ / "hang.sh", c.script);
        const ostrel_test::ScopedEnv command(
            "OSTREL_XFEAT_CMD", fmt::format("/bin/sh {} {}", (folder_ / "hang.sh").string(), pid_file.string()).c_str());
        auto h = std::make_unique<AppHarness>();
        h->app->open_photos({photos[0], photos[1]});
        StitchState& s = h->app->workflow().state;
        auto frames_until = [&](auto done) { frames_while_not(*h, done); };
        frames_until([&] { return s.previews_ready(); });
        ASSERT_TRUE(s.previews_ready()) << ::testing::PrintToString(h->notices());
        s.matcher_kind = MatcherKind::XFeatLighterGlue;
        h->app->workflow().start_stitch();
        frames_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
        ASSERT_TRUE(fs::exists(pid_file)) << c.name << ": the matcher never started";
        const pid_t matcher = std::stoi(ostrel_test::read_text(pid_file));

        const auto start = std::chrono::steady_clock::now();
        h.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        bool ended = false;
        for (int k = 0; k < 300 && !ended; ++k) {
            ended = ::waitpid(matcher, nullptr, WNOHANG) == matcher || ::kill(matcher, 0) != 0;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended) << c.name << ": the matcher still runs";
        if (!ended) {
            ::kill(matcher, SIGKILL);
            ::waitpid(matcher, nullptr, 0);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace ostrel::gui
