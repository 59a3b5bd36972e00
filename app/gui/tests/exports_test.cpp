// Exports: the file-name stem, when an export can start, the distortion
// maps written into a folder, and the reports of export jobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/top_bar.hpp"
#include "ostrel_test/files.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

TEST(ExportStem, TheProjectNameUpToItsLastDot) {
    // The argument "unrolling" is the fallback for no project and for an empty path. Otherwise the
    // file name is cut at its last dot, except that a leading dot does not count as one, so
    // .ostrel stays whole, as does "..". A byte that is not valid UTF-8 becomes the replacement
    // character U+FFFD, three bytes long.
    const struct {
        std::optional<Path> project;
        const char* stem;
    } cases[] = {
        {std::nullopt, "unrolling"},
        {Path(), "unrolling"},
        {Path("/p/vase.ostrel"), "vase"},
        {Path("/p/vase.v2.ostrel"), "vase.v2"},
        {Path("/p/noext"), "noext"},
        {Path("/p/.ostrel"), ".ostrel"},
        {Path("/p/.."), ".."},
        {Path("/p/bad\xff.ostrel"), "bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        AppHarness f;
        f.app->project_path = c.project;
        EXPECT_EQ(f.app->export_stem("unrolling"), c.stem);
    }
}

TEST(ExportReady, NeedsPreparedInputsWithoutErrorAndValidParameters) {
    AppHarness f;
    EXPECT_FALSE(f.app->export_ready());
    f.load_inputs();
    EXPECT_FALSE(f.app->export_ready()) << "loaded but not prepared";
    f.app->rebuild_prepared();
    ASSERT_TRUE(f.app->inputs);
    EXPECT_TRUE(f.app->export_ready());
    // The two crops add up to 1.4, which the parameter check rejects although the prepared inputs
    // are still there.
    f.app->params.crop.top = 0.7;
    f.app->params.crop.bottom = 0.7;
    EXPECT_FALSE(f.app->export_ready()) << "invalid parameters";
    // Valid parameters again, so that the mask error set next is the one thing blocking the
    // export.
    f.app->params = Params::defaults();
    f.app->mask_error = "no vessel";
    EXPECT_FALSE(f.app->export_ready()) << "mask preparation error";
}

TEST(ExportImageDialog, DoesNothingUntilReady) {
    AppHarness f;
    f.app->export_image_dialog();
    EXPECT_TRUE(f.app->exports.empty());
    EXPECT_TRUE(f.app->toasts.empty()) << "no dialog was even asked for";
}

// Five small maps of different sizes, so each file can be told apart.
std::vector<Canvas> five_maps() {
    std::vector<Canvas> maps;
    // Widths run from 3 to 7, all with height 2.
    for (std::size_t i = 0; i < 5; ++i) maps.push_back(Canvas::create(3 + i, 2));
    return maps;
}

class MapsExport : public ostrel_test::FolderTest {};

TEST_F(MapsExport, WithoutMapsAsksToEnableThem) {
    AppHarness f;
    f.app->export_maps(folder_, "unrolling");
    EXPECT_EQ(f.notices(), std::vector<std::string>{"E: Enable distortion maps first."});
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(MapsExport, WritesAllFiveNamedByStemAndKind) {
    AppHarness f;
    f.app->last_render.distortion_maps = five_maps();
    f.app->export_maps(folder_, "vase");
    EXPECT_EQ(f.notices(), std::vector<std::string>{"I: Exported 5 distortion maps to " + folder_.string()});
    // In the order of the maps in last_render: the index links a name to its width, so xyerror at
    // index 2 must be 5 wide. Swapped names would fail the width check.
    const char* kinds[] = {"xerror", "yerror", "xyerror", "rerror", "aerror"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto image = io::load_rgba(folder_ / ("vase_" + std::string(kinds[i]) + ".png"));
        ASSERT_TRUE(image) << kinds[i];
        EXPECT_EQ(image->width, 3 + i);
    }
}

TEST_F(MapsExport, AFailedMapStillLetsTheLaterOnesBeWritten) {
    AppHarness f;
    f.app->last_render.distortion_maps = five_maps();
    // A folder already holding the third map's name makes that one write fail, while the maps
    // before and after it can still be written.
    fs::create_directory(folder_ / "unrolling_xyerror.png");
    f.app->export_maps(folder_, "unrolling");
    ASSERT_EQ(f.app->toasts.size(), 1u);
    EXPECT_TRUE(f.app->toasts[0].error);
    EXPECT_EQ(f.app->toasts[0].text.rfind("Distortion maps: 4 written, then failed: ", 0), 0u) << f.app->toasts[0].text;
    for (const char* kind : {"xerror", "yerror", "rerror", "aerror"})
        EXPECT_TRUE(fs::is_regular_file(folder_ / ("unrolling_" + std::string(kind) + ".png"))) << kind;
    EXPECT_TRUE(fs::is_directory(folder_ / "unrolling_xyerror.png"));
    EXPECT_TRUE(fs::is_empty(folder_ / "unrolling_xyerror.png"));
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder_)) {
        (void)e;
        ++entries;
    }
    // Four images and the blocking folder make five; a leftover of the failed write would be a
    // sixth.
    EXPECT_EQ(entries, 5u) << "no temporary file is left";
}

// Export jobs are polled by the frame loop: each reports once, whatever
// order they end in, and a job that ended abnormally reports too.
TEST(ExportJobs, EveryFinishedJobReportsOnce) {
    AppHarness f;
    using Result = std::expected<std::string, std::string>;
    // The three ways a job can end: a value becomes an information notice, an error becomes an
    // error notice with its own text, and an exception becomes a plain "Export failed." without
    // the exception's message.
    f.app->exports.push_back(OstrelApp::ExportTask::spawn([] { return Result("Exported /a.png"); }));
    f.app->exports.push_back(
        OstrelApp::ExportTask::spawn([] { return Result(std::unexpected("Export failed: disk full")); }));
    f.app->exports.push_back(OstrelApp::ExportTask::spawn([]() -> Result { throw std::runtime_error("boom"); }));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f.app->exports.empty() && std::chrono::steady_clock::now() < limit) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(f.app->exports.empty());
    auto notices = f.notices();
    // Sorting makes the order of completion irrelevant. "Export failed." comes before "Export
    // failed: disk full" because '.' sorts before ':'.
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices,
              (std::vector<std::string>{"E: Export failed.", "E: Export failed: disk full", "I: Exported /a.png"}));
    // One more frame after the list is empty must not report any job again.
    f.frame();
    EXPECT_EQ(f.app->toasts.size(), 3u);
}

TEST(ExportJobs, ARunningJobKeepsTheWindowRepaintingAndBusy) {
    AppHarness f;
    // Holds the job open until the test sets it, so the checks in between cannot race with its
    // end. The job reads it by reference from its own thread, hence the atomic. The checks before
    // the release are EXPECTs, which carry on after a failure; an ASSERT would return with the job
    // still looping on a destroyed flag.
    std::atomic<bool> release{false};
    f.app->exports.push_back(OstrelApp::ExportTask::spawn([&release] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::expected<std::string, std::string>("Exported /b.png");
    }));
    const int before = f.platform.repaints;
    f.frame();
    EXPECT_GT(f.platform.repaints, before);
    EXPECT_EQ(f.app->exports.size(), 1u);
    EXPECT_TRUE(top_bar::busy(*f.app));
    // From here the job can end, and further frames collect its result; the time limit keeps a
    // stuck job from hanging this loop.
    release = true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f.app->exports.empty() && std::chrono::steady_clock::now() < limit) f.frame();
    EXPECT_EQ(f.notices(), std::vector<std::string>{"I: Exported /b.png"});
    EXPECT_FALSE(top_bar::busy(*f.app));
}

}  // namespace
}  // namespace ostrel::gui
