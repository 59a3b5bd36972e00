// The background-task bodies: photograph conversion, vessel detection, mesh
// reading and image export, and how a task that throws is seen.

#include "ostrel/gui/tasks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ostrel/app/io.hpp"
#include "ostrel/gui/task.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/mask_prep.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/photos.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

Texture uniform_photo(std::size_t w, std::size_t h) {
    return Texture::create(w, h, std::vector<std::uint8_t>(w * h * 4, 200));
}

TEST(ConvertPhoto, WithoutRotationThePhotographIsUsedAsItIs) {
    const Texture photo = ostrel_test::backdrop_photo(90, 120, 230, 230);
    auto r = tasks::convert_photo(photo, 0.0, 0.5);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->first.data, mask::mask_from_photo(photo).data);
    auto unrolled = photo::unroll_photo_cylindrical(photo, 0.5);
    ASSERT_TRUE(unrolled);
    EXPECT_EQ(r->second.data, unrolled->data);
}

TEST(ConvertPhoto, QuarterTurnWorksOnTheRotatedPhotograph) {
    const Texture photo = ostrel_test::backdrop_photo(90, 120, 230, 230);
    const Texture turned = mask::rotate(photo, 90.0);
    auto r = tasks::convert_photo(photo, 90.0, 0.5);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->first.width, turned.width);
    EXPECT_EQ(r->first.height, turned.height);
    EXPECT_EQ(r->first.data, mask::mask_from_photo(turned).data);
    auto unrolled = photo::unroll_photo_cylindrical(turned, 0.5);
    ASSERT_TRUE(unrolled);
    EXPECT_EQ(r->second.data, unrolled->data);
}

TEST(ConvertPhoto, NoObjectGivesTheSegmentationsMessageAndNoMask) {
    auto r = tasks::convert_photo(uniform_photo(40, 30), 0.0, 0.5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no object found in the photo (the background must be one uniform colour)");
}

TEST(DetectVessel, NothingWithoutAVessel) { EXPECT_FALSE(tasks::detect_vessel(uniform_photo(64, 48))); }

TEST(LoadModelTask, ReadersMessageForAFileThatIsNotPly) {
    const fs::path folder = ostrel_test::fresh_test_folder("ostrel_tasks_");
    ostrel_test::write_text(folder / "x.PLY", "just some text\n");
    auto r = tasks::load_model(folder / "x.PLY");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a PLY file");
    fs::remove_all(folder);
}

class ExportImage : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ostrel_test::fresh_test_folder("ostrel_export_");
        auto m = ostrel_test::vase_mask(120, 160);
        raw_mask_ = Texture::create(m.width, m.height, std::move(m.rgba));
        auto prepared = MaskPrep::defaults().apply(raw_mask_);
        ASSERT_TRUE(prepared);
        mask_ = std::make_shared<const Texture>(std::move(*prepared));
        unrolling_ = std::make_shared<const Texture>(ostrel_test::pattern_texture(64, 32));
        params_.output_resolution = 240;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    Texture raw_mask_;
    std::shared_ptr<const Texture> mask_;
    std::shared_ptr<const Texture> unrolling_;
    Params params_;
};

// The window's export and the command line it offers as its equivalent give
// the same pixels.
TEST_F(ExportImage, PixelsEqualTheCommandLineRendersWithMaskPreparation) {
    params_.grid.enabled = true;
    const fs::path out = folder_ / "window.png";
    auto r = tasks::export_image(params_, out, mask_, unrolling_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Exported " + out.string());

    ASSERT_TRUE(io::save_png(folder_ / "mask.png", raw_mask_));
    ASSERT_TRUE(io::save_png(folder_ / "cyl.png", *unrolling_));
    const auto run = ostrel_test::run_program(OSTREL2_EXE,
                                              {"render", "-m", "mask.png", "-u", "cyl.png", "-o", "cli.png",
                                               "--mask-prep", "--output-resolution", "240", "--grid"},
                                              folder_.string());
    ASSERT_EQ(run.status, 0) << run.err;
    auto window = io::load_rgba(out);
    auto cli = io::load_rgba(folder_ / "cli.png");
    ASSERT_TRUE(window && cli);
    EXPECT_EQ(window->width, cli->width);
    EXPECT_EQ(window->height, cli->height);
    EXPECT_TRUE(window->data == cli->data);
}

TEST_F(ExportImage, FailuresReadExportFailedWithTheirCause) {
    fs::create_directory(folder_ / "taken.png");
    ostrel_test::write_text(folder_ / "file", "x");
    Params nothing = params_;
    nothing.image_enabled = false;
    nothing.grid.enabled = false;
    Params invalid = params_;
    invalid.input_scale = -1.0;
    const auto blank = std::make_shared<const Texture>(uniform_photo(50, 50));
    Params huge_grid = params_;
    huge_grid.grid.enabled = true;
    huge_grid.grid.lines_vertical = 50000000;
    struct Case {
        std::string name;
        Params params;
        fs::path path;
        std::shared_ptr<const Texture> mask;
        std::string prefix;
    };
    const std::vector<Case> cases{
        {"nothing to render", nothing, folder_ / "a.png", mask_, "Export failed: nothing to render"},
        {"folder cannot be created", params_, folder_ / "file" / "sub" / "a.png", mask_,
         "Export failed: cannot create " + (folder_ / "file" / "sub").string() + ": "},
        {"path is a folder", params_, folder_ / "taken.png", mask_,
         "Export failed: cannot write " + (folder_ / "taken.png").string() + ": "},
        {"invalid parameters", invalid, folder_ / "a.png", mask_, "Export failed: invalid parameter: "},
        {"mask without a vessel", params_, folder_ / "a.png", blank, "Export failed: invalid mask: "},
        {"a grid too large to draw", huge_grid, folder_ / "a.png", mask_,
         "Export failed: a grid of 50000000 × 21 lines needs "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tasks::export_image(c.params, c.path, c.mask, unrolling_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
        EXPECT_FALSE(fs::exists(folder_ / "a.png"));
    }
}

TEST(TaskHandle, ABodyThatThrowsIsAFailedThread) {
    auto task = Task<std::expected<model::Mesh, std::string>>::spawn(
        []() -> std::expected<model::Mesh, std::string> { throw std::runtime_error("broken"); });
    while (!task.finished()) std::this_thread::yield();
    EXPECT_FALSE(task.join().has_value());
}

}  // namespace
}  // namespace ostrel::gui
