// The background-task bodies: photograph conversion, vessel detection, mesh
// reading and image export, and how a task that throws is seen.

#include "ostrel/gui/tasks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/gui/task.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/mask_prep.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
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

// A dark vessel painted all round with a white band as light as the
// backdrop: the segmentation would keep the piece below the band alone. No
// mask and unrolling of a piece; the message names the detection instead,
// and the rotation asked for, which the stitching view cannot make, is to be
// made to the photograph first. The vessel lies on its side in the
// photograph turned by the rotation's opposite.
TEST(ConvertPhoto, AVesselThatLightPaintPartsIsRefused) {
    const Texture upright = ostrel_test::banded_vessel_photo(120, 160, {{70, 77}});
    const std::string why = "light paint as light as the background parts the vessel into 2 pieces; the mask from the "
                            "uniform background keeps 56 % of them; detect the vessel instead: ";
    struct Case {
        double rotation;
        std::string way_on;
    };
    const Case cases[] = {
        {0.0, "open the photograph for stitching (one is enough), where the vessel is detected"},
        {90.0,
         "the stitching view cannot turn a photograph, so turn it 90° clockwise first, as the rotation did here; "
         "then open the photograph for stitching (one is enough), where the vessel is detected"},
        {-90.0,
         "the stitching view cannot turn a photograph, so turn it 90° anticlockwise first, as the rotation did "
         "here; then open the photograph for stitching (one is enough), where the vessel is detected"},
    };
    for (const Case& c : cases) {
        const Texture photo = c.rotation == 0.0 ? upright : mask::rotate(upright, -c.rotation);
        auto r = tasks::convert_photo(photo, c.rotation, 0.5);
        ASSERT_FALSE(r) << c.rotation;
        EXPECT_EQ(r.error(), why + c.way_on) << c.rotation;
    }
}

// The window's conversion, prepare-photo and the stitch of a photograph
// without a mask share the whole-vessel check: on each of the twins its
// rules tell apart (the lower body below a band of nearly the backdrop's
// colour and a card under the foot, a motif of nearly that colour, a bay
// of the backdrop's own colour and a missing sherd whose broken edge shows,
// a goblet's cream stem and foot and a cream plinth wider
// than the foot) all three write or refuse alike, and their refusals say
// the same.
TEST(ConvertPhoto, GivesTheVerdictOfPreparePhotoAndOfStitchWithoutAMask) {
    using Rgba = std::array<std::uint8_t, 4>;
    const auto painted = [](Texture photo, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, Rgba c) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x)
                for (std::size_t k = 0; k < 4; ++k) photo.pixel(x, y)[k] = c[k];
        return photo;
    };
    constexpr Rgba dark{70, 45, 35, 255}, grey{205, 205, 205, 255}, near_grey{208, 206, 205, 255};
    constexpr Rgba cream{224, 218, 204, 255};
    constexpr Rgba broken{172, 136, 104, 255};  // a sherd's broken edge: the fired clay inside the glaze
    // 120 × 160: the vessel covers columns 40 to 79 and rows 20 to 139.
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    Texture goblet = painted(plain, 40, 80, 100, 140, grey);
    goblet = painted(painted(goblet, 57, 63, 100, 125, cream), 42, 78, 125, 138, cream);
    struct Case {
        const char* name;
        Texture photo;
        bool refused;
    };
    const Case cases[] = {
        {"a whole vessel", plain, false},
        {"a band of nearly the backdrop's colour", painted(plain, 40, 80, 90, 98, near_grey), true},
        {"a card under the foot, the backdrop between", painted(plain, 50, 70, 146, 158, dark), false},
        {"a motif of nearly the backdrop's colour at the left", painted(plain, 40, 48, 60, 90, near_grey), true},
        {"a missing sherd at the left, its broken edge seen", painted(painted(plain, 40, 48, 60, 90, grey), 48, 51, 60, 90, broken),
         false},
        {"a bay of the backdrop's colour at the left, no broken edge seen", painted(plain, 40, 48, 60, 90, grey), true},
        {"a cream stem and foot under the body", goblet, true},
        {"a cream plinth wider than the foot under it", painted(plain, 30, 90, 140, 150, cream), false},
    };
    const fs::path folder = ostrel_test::fresh_test_folder("ostrel_convert_verdict_");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto converted = tasks::convert_photo(c.photo, 0.0, 0.5);
        EXPECT_EQ(!converted, c.refused) << (converted ? std::string() : converted.error());

        ASSERT_TRUE(io::save_png(folder / "p.png", c.photo));
        const ostrel_test::Outcome prepared =
            ostrel_test::run_program(OSTREL2_EXE, {"prepare-photo", "--photo", "p.png"}, folder.string());
        EXPECT_EQ(prepared.status != 0, c.refused) << prepared.err;

        View view;
        view.image = c.photo;
        const auto stitched = prep::prepare_view_with_masks(view, StitchOptions{});
        EXPECT_EQ(!stitched, c.refused) << (stitched ? std::string() : stitched.error().message);
        if (converted || !stitched) {
            EXPECT_TRUE(converted || !stitched) << "written by the window, refused by the stitch";
            if (!converted && !stitched) {
                EXPECT_TRUE(photo::refused_as_not_whole(stitched.error().message)) << stitched.error().message;
                // The same words before each path's way on.
                EXPECT_EQ(converted.error().rfind(stitched.error().message, 0), 0u) << converted.error();
                EXPECT_NE(prepared.err.find("p.png: " + stitched.error().message + "; nothing is written."),
                          std::string::npos)
                    << prepared.err;
            }
        }
        fs::remove(folder / "mask.png");
        fs::remove(folder / "unrolling.png");
    }
    fs::remove_all(folder);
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

// The bounded workers of the photographs: jobs run in the order queued on
// no more threads than the bound, a job that runs out of memory ends in
// its failure value, queued jobs can be dropped, and the pool's end does
// not wait for a job that never returns.
TEST(JobPoolTest, RunsJobsInOrderOnBoundedThreads) {
    JobPool pool(2);
    auto order = std::make_shared<std::vector<int>>();
    auto mutex = std::make_shared<std::mutex>();
    auto running = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 12; ++i)
        tasks.push_back(pool.submit<int>([=] {
            const int now = ++*running;
            for (int seen = *most; now > seen && !most->compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard lock(*mutex);
                order->push_back(i);
            }
            --*running;
            return i * 10;
        }));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tasks[static_cast<std::size_t>(i)].join(), i * 10);
    EXPECT_LE(most->load(), 2);
    EXPECT_LE(pool.threads(), 2u);
    ASSERT_EQ(order->size(), 12u);
    // One thread takes the jobs in the order they were queued.
    JobPool one(1);
    order->clear();
    tasks.clear();
    for (int i = 0; i < 6; ++i)
        tasks.push_back(one.submit<int>([=] {
            std::lock_guard lock(*mutex);
            order->push_back(i);
            return i;
        }));
    for (Task<int>& t : tasks) t.join();
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(JobPoolTest, FailuresDropsAndTheEndOfThePool) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    Task<std::string> blocked, queued, starved;
    const auto start = std::chrono::steady_clock::now();
    {
        JobPool pool(1);
        auto failed = [](const std::string& why) { return "failed: " + why; };
        auto no_memory = pool.submit<std::string>([]() -> std::string { throw std::bad_alloc(); }, failed);
        EXPECT_EQ(no_memory.join(), "failed: not enough memory");
        auto broken = pool.submit<std::string>([]() -> std::string { throw std::runtime_error("x"); }, failed);
        EXPECT_EQ(broken.join(), "failed: x");
        auto odd = pool.submit<std::string>([]() -> std::string { throw 3; }, failed);
        EXPECT_EQ(odd.join(), std::nullopt) << "anything else: ended abnormally";

        auto started = std::make_shared<std::atomic<bool>>(false);
        blocked = pool.submit<std::string>([release, started] {
            *started = true;
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::string("done");
        });
        while (!started->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queued = pool.submit<std::string>([] { return std::string("ran"); });
        EXPECT_EQ(pool.queued(), 1u);
        pool.drop_queued();
        EXPECT_EQ(pool.queued(), 0u);
        EXPECT_TRUE(queued.finished());
        EXPECT_EQ(queued.join(), std::nullopt);
        // The pool goes while its job still runs.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(blocked.finished());
    release->store(true);
    EXPECT_EQ(blocked.join(), "done") << "the job finished unobserved by the pool";
}

}  // namespace
}  // namespace ostrel::gui
