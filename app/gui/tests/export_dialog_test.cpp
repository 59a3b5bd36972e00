// The export operations through a stand-in zenity: the names the save
// dialogs suggest, cancelling, writing the chosen file, and export jobs
// started one after the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app_harness.hpp"
#include "fake_dialog.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/menus.hpp"
#include "ostrel_test/files.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

// Compares whole arguments, so a test names an option together with its value: "mask.png" is found
// only as the single string "--filename=mask.png".
bool has_arg(const std::vector<std::string>& args, const std::string& wanted) {
    return std::find(args.begin(), args.end(), wanted) != args.end();
}

// A fixture with prepared inputs and a dialog that cancels.
struct Prepared {
    ostrel_test::FakeDialog dialog;
    AppHarness f;
    Prepared() {
        // Loading alone does not make the app ready to export; rebuild_prepared() must follow, or
        // export_image_dialog() returns without asking for a file.
        f.load_inputs();
        f.app->rebuild_prepared();
        dialog.exit_with(1);
    }
};

TEST(ExportDialogs, SuggestTheirNamesAndACancelDoesNothing) {
    struct Case {
        const char* name;
        void (*act)(OstrelApp&);
        const char* suggested;
    };
    const Case cases[] = {
        {"unrolled image", [](OstrelApp& a) { a.export_image_dialog(); }, "--filename=unrolling.png"},
        {"unrolled image of a project",
         [](OstrelApp& a) {
             // Only the path is set and no such file is needed: the suggestion keeps the name up
             // to its last dot, so amphora.v2.ostrel gives amphora.v2.png.
             a.project_path = Path("/p/amphora.v2.ostrel");
             a.export_image_dialog();
         },
         "--filename=amphora.v2.png"},
        {"prepared mask", [](OstrelApp& a) { menus::choose(a, menus::Action::ExportMask); }, "--filename=mask.png"},
        {"cylindrical unrolling", [](OstrelApp& a) { menus::choose(a, menus::Action::ExportUnrolling); },
         "--filename=cylindrical.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app and dialog for each row, so a project path or recorded arguments from one row
        // cannot satisfy the next.
        Prepared p;
        c.act(*p.f.app);
        ASSERT_TRUE(p.dialog.ran());
        const auto args = p.dialog.args();
        EXPECT_TRUE(has_arg(args, "--save"));
        EXPECT_TRUE(has_arg(args, c.suggested));
        EXPECT_TRUE(has_arg(args, "--file-filter=PNG | *.png"));
        // A cancel is silent: no job is queued and no notice is shown, not even an error.
        EXPECT_TRUE(p.f.app->exports.empty());
        EXPECT_TRUE(p.f.app->toasts.empty());
    }
}

class ExportFiles : public ostrel_test::FolderTest {};

TEST_F(ExportFiles, AnImageIsWrittenWhereChosenOrTheFailureIsReported) {
    Prepared p;
    p.dialog.reply((folder_ / "c.png").string() + "\n");
    menus::choose(*p.f.app, menus::Action::ExportUnrolling);
    // No frame runs before this check: the unrolling is written and reported by the time choose()
    // returns, unlike export_image_dialog(), which leaves a job in exports. The newline that ends
    // the reply is not part of the reported path.
    EXPECT_EQ(p.f.notices(), std::vector<std::string>{"I: Exported " + (folder_ / "c.png").string()});
    auto written = io::load_rgba(folder_ / "c.png");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->width, 64u);

    p.f.app->toasts.clear();
    fs::create_directory(folder_ / "taken.png");  // a folder where the file would go
    p.dialog.reply((folder_ / "taken.png").string() + "\n");
    menus::choose(*p.f.app, menus::Action::ExportMask);
    ASSERT_EQ(p.f.app->toasts.size(), 1u);
    EXPECT_TRUE(p.f.app->toasts[0].error);
    // rfind() limited to position 0 tests for a prefix; the cause that follows it is not compared.
    EXPECT_EQ(p.f.app->toasts[0].text.rfind("Export failed: ", 0), 0u) << p.f.app->toasts[0].text;
    EXPECT_TRUE(fs::is_empty(folder_ / "taken.png"));
}

TEST_F(ExportFiles, DistortionMapsGoIntoThePickedFolderUnderTheProjectsStem) {
    Prepared p;
    // The maps are put straight into last_render, so no render has to run first.
    for (std::size_t i = 0; i < 5; ++i) p.f.app->last_render.distortion_maps.push_back(Canvas::create(2, 2));
    menus::choose(*p.f.app, menus::Action::ExportMaps);  // cancelled
    EXPECT_TRUE(has_arg(p.dialog.args(), "--directory"));
    EXPECT_TRUE(p.f.app->toasts.empty());
    EXPECT_TRUE(fs::is_empty(folder_));

    p.f.app->project_path = Path("/p/vase.ostrel");
    p.dialog.reply(folder_.string() + "\n");
    menus::choose(*p.f.app, menus::Action::ExportMaps);
    EXPECT_EQ(p.f.notices(), std::vector<std::string>{"I: Exported 5 distortion maps to " + folder_.string()});
    EXPECT_TRUE(fs::exists(folder_ / "vase_aerror.png"));
}

// Closing the window while an export runs still writes its file.
TEST_F(ExportFiles, AnExportRunningWhenTheWindowClosesIsFinished) {
    Prepared p;
    p.dialog.reply((folder_ / "late.png").string() + "\n");
    p.f.app->export_image_dialog();
    ASSERT_EQ(p.f.app->exports.size(), 1u);
    // Destroys the app with its job still listed, as no frame has polled it. The file can be
    // relied on right afterwards only because destruction waits for the job.
    p.f.app.reset();
    EXPECT_TRUE(fs::exists(folder_ / "late.png"));
}

TEST_F(ExportFiles, TwoImageExportsStartedBackToBackBothReport) {
    Prepared p;
    p.dialog.reply((folder_ / "a.png").string() + "\n");
    p.f.app->export_image_dialog();
    // The first call has already taken its answer when it returns, so the new reply affects the
    // second dialog alone. Without a frame in between, both jobs stay listed even if one has
    // ended.
    p.dialog.reply((folder_ / "b.png").string() + "\n");
    p.f.app->export_image_dialog();
    EXPECT_EQ(p.f.app->exports.size(), 2u);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!p.f.app->exports.empty() && std::chrono::steady_clock::now() < limit) {
        p.f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto notices = p.f.notices();
    ASSERT_EQ(notices.size(), 2u);
    // The jobs may end in either order, so the notices are sorted before comparing.
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<std::string>{"I: Exported " + (folder_ / "a.png").string(),
                                                 "I: Exported " + (folder_ / "b.png").string()}));
    EXPECT_TRUE(fs::exists(folder_ / "a.png"));
    EXPECT_TRUE(fs::exists(folder_ / "b.png"));
}

}  // namespace
}  // namespace ostrel::gui
