// A new source arriving in a window that holds an open project: a model
// through the open dialog, the Source page's button, a drop or the start-up
// options; a mask and an unrolling through the Source page's slots, a drop
// or the start-up options; another project through a drop or the Source
// page's button. A model, a mask or an unrolling joins the open project:
// its path, mask preparation and parameters stay, the mesh's inputs replace
// only the mask and the unrolling, and Ctrl+S writes the file the title
// names. Another project replaces all of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "fake_dialog.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/model_view.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

// The open project's settings: the Prepare axis, the top crop and the
// rotation of the unrolling.
constexpr double kOpenAxis = 0.433;
constexpr double kOpenCropTop = 0.2;
constexpr double kOpenRotation = 0.8;

// A ring of twelve vertices at height 0 and twelve at height 1, radius 1,
// joined by triangles, every vertex the same colour: an ASCII PLY text.
std::string coloured_pot_ply() {
    std::string vertices, faces;
    for (int ring = 0; ring < 2; ++ring)
        for (int i = 0; i < 12; ++i) {
            const double a = 2.0 * 3.141592653589793 * i / 12.0;
            vertices += fmt::format("{} {} {} 200 120 60\n", std::cos(a), std::sin(a), ring);
        }
    for (int i = 0; i < 12; ++i) {
        const int j = (i + 1) % 12;
        faces += fmt::format("3 {} {} {}\n3 {} {} {}\n", i, j, 12 + j, i, 12 + j, 12 + i);
    }
    return "ply\nformat ascii 1.0\nelement vertex 24\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 24\n"
           "property list uchar int vertex_indices\nend_header\n" +
           vertices + faces;
}

Texture mask_texture(std::size_t width, std::size_t height) {
    auto m = ostrel_test::vase_mask(width, height);
    return Texture::create(m.width, m.height, std::move(m.rgba));
}

// What the source brings: a mesh, a mask and an unrolling, two images
// that both become the unrolling, or a project.
enum class Brings { Model, Images, TwoUnrollings, Project };

class NewSource : public ostrel_test::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        open_ = folder_ / "open.ostrel";
        other_ = folder_ / "other.ostrel";
        silhouette_ = folder_ / "vase_mask.png";
        outline_ = folder_ / "outline.png";
        painting_ = folder_ / "painting.png";
        pot_ = folder_ / "pot.ply";
        write_sources();
    }

    // The two projects, a mask, an unrolling and a mesh, written afresh for
    // each way in (saving rewrites a project).
    void write_sources() {
        {
            AppHarness f;
            f.load_inputs();
            f.app->mask_prep.center = kOpenAxis;
            f.app->params.crop.top = kOpenCropTop;
            f.app->params.rotation = kOpenRotation;
            f.app->save_project(open_);
        }
        {
            AppHarness f;
            f.app->set_raw_mask(mask_texture(80, 100), std::nullopt);
            f.app->set_texture(ostrel_test::pattern_texture(40, 20), std::nullopt);
            f.app->mask_prep.center = 0.55;
            f.app->params.crop.top = 0.05;
            f.app->params.rotation = 0.3;
            f.app->save_project(other_);
        }
        ASSERT_TRUE(io::save_png(silhouette_, mask_texture(90, 130)));
        ASSERT_TRUE(io::save_png(outline_, mask_texture(90, 130)));
        ASSERT_TRUE(io::save_png(painting_, ostrel_test::pattern_texture(48, 24)));
        ostrel_test::write_text(pot_, coloured_pot_ply());
    }

    // The window with the project open.
    std::unique_ptr<AppHarness> with_project_open() {
        auto h = std::make_unique<AppHarness>();
        h->app->open_project(open_);
        EXPECT_EQ(h->app->project_path, open_);
        return h;
    }

    static void drop(AppHarness& h, std::vector<Path> paths) {
        FrameInput in;
        in.dropped = std::move(paths);
        h.app->begin_frame(in);
        h.app->end_frame(in);
        // Two images are looked at by a worker: frames until they are opened.
        for (int i = 0; i < 1000 && h.app->drops_pending(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            h.frame();
        }
        ASSERT_FALSE(h.app->drops_pending());
    }

    // Frames until the mesh-to-inputs job has been collected, at most ten
    // seconds.
    static void until_inputs_made(AppHarness& h) {
        for (int i = 0; i < 1000 && h.app->model_state && h.app->model_state->job; ++i) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(h.app->model_state->job.has_value());
    }

    fs::path open_, other_, silhouette_, outline_, painting_, pot_;
};

TEST_F(NewSource, ModelsAndImagesJoinTheOpenProjectAnotherProjectReplacesIt) {
    struct Way {
        const char* name;
        std::function<std::unique_ptr<AppHarness>()> arrive;
        Brings brings;
    };
    const std::vector<Way> ways{
        {"File, Open… choosing the model",
         [&] {
             auto h = with_project_open();
             ostrel_test::FakeDialog fake;
             fake.reply(pot_.string() + "\n");
             h->app->open_dialog();
             h->frames_until_loaded();
             return h;
         },
         Brings::Model},
        {"the Source page's model button",
         [&] {
             auto h = with_project_open();
             h->app->load_model(pot_);
             h->frames_until_loaded();
             return h;
         },
         Brings::Model},
        {"a dropped model",
         [&] {
             auto h = with_project_open();
             drop(*h, {pot_});
             h->frames_until_loaded();
             return h;
         },
         Brings::Model},
        {"start-up options naming the project and the model",
         [&] {
             Options o;
             o.project = open_;
             o.model = pot_;
             return std::make_unique<AppHarness>(o);
         },
         Brings::Model},
        {"the Source page's mask and unrolling slots",
         [&] {
             auto h = with_project_open();
             h->app->load_file(silhouette_, FileRole::Mask);
             h->app->load_file(painting_, FileRole::Unrolling);
             return h;
         },
         Brings::Images},
        {"a dropped mask and unrolling",
         [&] {
             auto h = with_project_open();
             drop(*h, {painting_, silhouette_});
             return h;
         },
         Brings::Images},
        // Each of a dropped pair is judged as an image loaded on its own:
        // with the project's mask there, a mask whose name does not say so
        // counts as an unrolling too, and the later one stays.
        {"a dropped mask not named so, and an unrolling",
         [&] {
             auto h = with_project_open();
             drop(*h, {painting_, outline_});
             return h;
         },
         Brings::TwoUnrollings},
        {"start-up options naming the project, the mask and the unrolling",
         [&] {
             Options o;
             o.project = open_;
             o.mask = silhouette_;
             o.texture = painting_;
             return std::make_unique<AppHarness>(o);
         },
         Brings::Images},
        {"a dropped project",
         [&] {
             auto h = with_project_open();
             drop(*h, {other_});
             return h;
         },
         Brings::Project},
        {"the Source page's project button",
         [&] {
             auto h = with_project_open();
             h->app->request(Pending{Pending::Kind::Open, other_});
             return h;
         },
         Brings::Project},
    };

    AppHarness reference;
    reference.app->open_project(other_);
    const Texture other_mask = *reference.app->raw_mask;
    const Texture other_unrolling = *reference.app->texture;
    const Texture open_mask = mask_texture(120, 160);
    const Texture open_unrolling = ostrel_test::pattern_texture(64, 32);
    const Texture silhouette = mask_texture(90, 130);
    const Texture painting = ostrel_test::pattern_texture(48, 24);

    // The inputs each kind of source leaves: images and their paths.
    struct Inputs {
        const Texture* mask;
        std::optional<Path> mask_path;
        const Texture* unrolling;
        std::optional<Path> unrolling_path;
    };
    auto inputs_after = [&](Brings brings) -> Inputs {
        switch (brings) {
            // The project's inputs wait until the mesh's are made.
            case Brings::Model: return {&open_mask, std::nullopt, &open_unrolling, std::nullopt};
            case Brings::Images: return {&silhouette, silhouette_, &painting, painting_};
            case Brings::TwoUnrollings: return {&open_mask, std::nullopt, &silhouette, outline_};
            case Brings::Project: return {&other_mask, std::nullopt, &other_unrolling, std::nullopt};
        }
        return {};
    };

    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::unique_ptr<AppHarness> h = way.arrive();
        OstrelApp& app = *h->app;
        const bool replaced = way.brings == Brings::Project;
        const fs::path& project = replaced ? other_ : open_;
        EXPECT_EQ(app.project_path, project);
        EXPECT_EQ(app.title(), project.filename().string() + " — Ostrel2") << "nothing unsaved";
        EXPECT_DOUBLE_EQ(app.mask_prep.center, replaced ? 0.55 : kOpenAxis);
        EXPECT_DOUBLE_EQ(app.params.crop.top, replaced ? 0.05 : kOpenCropTop);
        EXPECT_DOUBLE_EQ(app.params.rotation, replaced ? 0.3 : kOpenRotation);
        EXPECT_EQ(app.source_kind, way.brings == Brings::Model ? SourceKind::Mesh : SourceKind::ImageFiles);
        EXPECT_EQ(app.model_state.has_value(), way.brings == Brings::Model);
        if (replaced) {
            EXPECT_EQ(app.stage, Stage::Unroll);
        }
        const Inputs want = inputs_after(way.brings);
        ASSERT_TRUE(app.raw_mask && app.texture);
        EXPECT_TRUE(app.raw_mask->data == want.mask->data);
        EXPECT_EQ(app.mask_path, want.mask_path);
        EXPECT_TRUE(app.texture->data == want.unrolling->data);
        EXPECT_EQ(app.texture_path, want.unrolling_path);

        if (way.brings == Brings::Model) {
            // "Create mask + unrolling": only the two images change.
            ASSERT_TRUE(app.model_state);
            app.model_state->width = 200;
            model_view::start_job(*app.model_state);
            until_inputs_made(*h);
            EXPECT_EQ(app.raw_mask->width, 1000u) << "the mesh's side silhouette";
            EXPECT_EQ(app.texture->width, 200u);
            EXPECT_FALSE(app.mask_path.has_value());
            EXPECT_FALSE(app.texture_path.has_value());
            EXPECT_EQ(app.project_path, open_);
            EXPECT_DOUBLE_EQ(app.mask_prep.center, kOpenAxis);
            EXPECT_DOUBLE_EQ(app.params.crop.top, kOpenCropTop);
            EXPECT_DOUBLE_EQ(app.params.rotation, kOpenRotation);
            EXPECT_EQ(app.title(), "open.ostrel * — Ostrel2");
        }

        // Ctrl+S writes the file the title names, without asking.
        ostrel_test::FakeDialog fake;
        fake.exit_with(1);
        h->frame(false, {KeyPress{'S', true, false, false}});
        EXPECT_FALSE(fake.ran());
        EXPECT_EQ(h->notices().back(), "I: Saved " + project.string());
        EXPECT_FALSE(app.is_dirty());
        AppHarness reopened;
        reopened.app->open_project(project);
        ASSERT_TRUE(reopened.app->raw_mask);
        EXPECT_TRUE(reopened.app->raw_mask->data == app.raw_mask->data);
        EXPECT_TRUE(reopened.app->texture->data == app.texture->data);
        EXPECT_EQ(reopened.app->params, app.params);
        EXPECT_EQ(reopened.app->mask_prep, app.mask_prep);

        // Each way starts from the same files.
        h.reset();
        write_sources();
    }
}

}  // namespace
}  // namespace ostrel::gui
