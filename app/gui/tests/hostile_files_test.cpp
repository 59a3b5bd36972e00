// Files a hostile user hands the window: images that are links to endless
// streams and images without pixels, loaded alone or embedded in projects.
// Each ends in an error notice with the work and the window as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel_test/files.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

// What an open or a load that fails must leave as it was.
struct State {
    std::optional<std::vector<std::uint8_t>> mask;
    std::optional<std::vector<std::uint8_t>> texture;
    Params params;
    std::uint64_t input_edits = 0;
    std::optional<Path> project_path;
    Stage stage = Stage::Source;
    bool operator==(const State&) const = default;
};

State state_of(const OstrelApp& app) {
    State s;
    if (app.raw_mask) s.mask = std::vector<std::uint8_t>(app.raw_mask->data.begin(), app.raw_mask->data.end());
    if (app.texture) s.texture = std::vector<std::uint8_t>(app.texture->data.begin(), app.texture->data.end());
    s.params = app.params;
    s.input_edits = app.input_edits;
    s.project_path = app.project_path;
    s.stage = app.stage;
    return s;
}

std::vector<std::uint8_t> encoded(io::ImageFormat format, const Texture& image) {
    auto bytes = io::encode(format, io::RgbaView{image.data.data(), image.width, image.height});
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A 2 × 2 BMP whose header states a width of 0.
std::vector<std::uint8_t> zero_width_bmp() {
    std::vector<std::uint8_t> bmp = encoded(io::ImageFormat::Bmp, ostrel_test::pattern_texture(2, 2));
    for (std::size_t i = 18; i < 22; ++i) bmp[i] = 0;
    return bmp;
}

// A project of the current layout holding these two images as Base64.
std::string project_text(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& texture) {
    return R"({"format": "ostrel2-project", "version": 1, "params": {}, "mask_prep": {}, "mask_png": ")" +
           project::base64_encode(mask) + R"(", "texture_png": ")" + project::base64_encode(texture) + "\"}";
}

class HostileFiles : public ostrel_test::FolderTest {
protected:
    // A window with work in it: the inputs and a changed setting.
    static void with_work(AppHarness& h) {
        h.load_inputs();
        h.app->params.tilt = 0.25;
        h.app->stage = Stage::Unroll;
        h.frame();
        h.app->toasts.clear();
    }
};

TEST_F(HostileFiles, ImageThatIsAnEndlessStreamIsReportedAndNothingChanges) {
    const fs::path zero = folder_ / "zero.png";
    fs::create_symlink("/dev/zero", zero);
    AppHarness h;
    with_work(h);
    const State before = state_of(*h.app);
    h.app->load_file(zero, FileRole::Mask);
    EXPECT_EQ(state_of(*h.app), before);
    ASSERT_EQ(h.notices().size(), 1u);
    const std::string notice = h.notices()[0];
    EXPECT_TRUE(notice == "E: " + zero.string() + ": the file is larger than 1280 MiB" ||
                notice == "E: " + zero.string() + ": not enough memory to read the file")
        << notice;
}

TEST_F(HostileFiles, ImagesWithoutPixelsAreRefused) {
    const std::vector<std::uint8_t> empty_bmp = zero_width_bmp();
    const std::vector<std::uint8_t> good = encoded(io::ImageFormat::Png, ostrel_test::pattern_texture(8, 4));
    const fs::path bmp = folder_ / "empty.bmp";
    ostrel_test::write_text(bmp, std::string(empty_bmp.begin(), empty_bmp.end()));
    struct Case {
        const char* name;
        std::function<void(OstrelApp&)> act;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"as the mask", [&](OstrelApp& app) { app.load_file(bmp, FileRole::Mask); },
         "E: " + bmp.string() + ": cannot decode image"},
        {"as the unrolling", [&](OstrelApp& app) { app.load_file(bmp, FileRole::Unrolling); },
         "E: " + bmp.string() + ": cannot decode image"},
        {"as a project's mask",
         [&](OstrelApp& app) {
             ostrel_test::write_text(folder_ / "m.ostrel", project_text(empty_bmp, good));
             app.open_project(folder_ / "m.ostrel");
         },
         "E: Cannot open project: cannot decode image: the image of 0 × 2 pixels is empty"},
        {"as a project's unrolling",
         [&](OstrelApp& app) {
             ostrel_test::write_text(folder_ / "u.ostrel", project_text(good, empty_bmp));
             app.open_project(folder_ / "u.ostrel");
         },
         "E: Cannot open project: cannot decode image: the image of 0 × 2 pixels is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        with_work(h);
        const State before = state_of(*h.app);
        c.act(*h.app);
        EXPECT_EQ(state_of(*h.app), before);
        EXPECT_EQ(h.notices(), std::vector<std::string>{c.notice});
    }
}

}  // namespace
}  // namespace ostrel::gui
