// Mesh loading on its own thread, the frame loop's look at it, and
// retexturing the 3D model view.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;

// An ASCII PLY file of `triangles` triangles in a row, with texture
// coordinates.
std::string ply_text(int triangles) {
    // The counts in the header must agree with the rows written below. Triangles share no corner,
    // so ply_text(2) declares 6 vertices and 2 faces.
    std::string s = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(triangles * 3) +
                    "\nproperty float x\nproperty float y\nproperty float z\nproperty float s\nproperty float t\n"
                    "element face " +
                    std::to_string(triangles) + "\nproperty list uchar int vertex_indices\nend_header\n";
    // Triangle i has the corners (i, 0, 0), (i + 1, 0, 0) and (i, 1, 0.5), and its last two
    // columns give the texture coordinates (0, 0), (1, 0) and (0, 1).
    for (int i = 0; i < triangles; ++i)
        s += std::to_string(i) + " 0 0 0 0\n" + std::to_string(i + 1) + " 0 0 1 0\n" + std::to_string(i) +
             " 1 0.5 0 1\n";
    // The leading 3 is the length of the index list. Face 1 becomes "3 3 4 5", the second group of
    // three vertex rows.
    for (int i = 0; i < triangles; ++i)
        s += "3 " + std::to_string(3 * i) + " " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + "\n";
    return s;
}

class ModelLoading : public ostrel_test::FolderTest {
protected:
    // Returns the full path, so a test can write a file and pass it to load_model in one
    // expression.
    fs::path write(const std::string& name, const std::string& text) {
        ostrel_test::write_text(folder_ / name, text);
        return folder_ / name;
    }
};

TEST_F(ModelLoading, ATextFileIsReportedAndTheSourceIsAlreadyMesh) {
    const fs::path path = write("x.PLY", "hello\n");
    AppHarness f;
    f.app->load_model(path);
    // Checked before a frame has run: load_model itself switches the source, and the failure
    // reported later does not switch it back.
    EXPECT_EQ(f.app->source_kind, SourceKind::Mesh);
    // The slot stays filled until a frame collects the result, so this holds even if the thread
    // has already finished reading.
    ASSERT_TRUE(f.app->model_loading);
    f.frames_until_loaded();
    EXPECT_EQ(f.notices(), std::vector<std::string>{"E: Cannot load model: not a PLY file"});
    EXPECT_FALSE(f.app->model_state);
    EXPECT_EQ(f.app->source_kind, SourceKind::Mesh);
}

TEST_F(ModelLoading, ThroughLoadFileTheExtensionIsReadWithoutLetterCase) {
    const fs::path path = write("x.PLY", "hello\n");
    AppHarness f;
    f.app->load_file(path);
    // load_file has to choose a loader from the name. Mesh here shows that ".PLY" was taken as a
    // model, although the content is no PLY file at all.
    EXPECT_EQ(f.app->source_kind, SourceKind::Mesh);
    f.frames_until_loaded();
    EXPECT_EQ(f.notices(), std::vector<std::string>{"E: Cannot load model: not a PLY file"});
}

TEST_F(ModelLoading, ASuccessInstallsTheModelWithANoticeAndAsksForRepaints) {
    const fs::path path = write("pot.ply", ply_text(2));
    AppHarness f;
    f.app->load_model(path);
    // Counted after load_model, so that a repaint asked for by the start of the load cannot
    // satisfy the check below.
    const int before = f.platform.repaints;
    f.frame();
    // The first frame may already collect so short a file. The repaint request is only due while
    // the load is still running, hence the condition.
    if (f.app->model_loading) {
        EXPECT_GT(f.platform.repaints, before) << "a running load repaints after 100 ms";
    }
    f.frames_until_loaded();
    EXPECT_EQ(f.notices(), std::vector<std::string>{"I: Loaded pot.ply (2 triangles)"});
    ASSERT_TRUE(f.app->model_state);
    // Two triangles of three indices each.
    EXPECT_EQ(f.app->model_state->mesh->indices.size(), 6u);
    EXPECT_TRUE(f.app->prepare_state.show_model);
    EXPECT_FALSE(f.app->model_loading);
}

TEST_F(ModelLoading, OfTwoLoadsInARowOnlyTheSecondApplies) {
    // The first file has 60,000 vertices and the second 9, which makes it likely that the older
    // load ends after the newer one.
    const fs::path big = write("big.ply", ply_text(20000));
    const fs::path small = write("small.ply", ply_text(3));
    AppHarness f;
    f.app->load_model(big);
    f.app->load_model(small);
    f.frames_until_loaded();
    // Frames go on while the first one may still be reading.
    for (int i = 0; i < 50; ++i) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(f.notices(), std::vector<std::string>{"I: Loaded small.ply (3 triangles)"});
    ASSERT_TRUE(f.app->model_state);
    EXPECT_EQ(f.app->model_state->mesh->indices.size(), 9u);
}

TEST_F(ModelLoading, AUvTextureSetBeforeAnyMeshServesTheNextOne) {
    AppHarness f;
    f.app->model_texture = std::make_shared<const Texture>(ostrel_test::pattern_texture(8, 8));
    // Without a model there is nothing to retexture, and the call must not create a state. The
    // texture stays in the app, where the next load picks it up.
    f.app->retexture_model();
    EXPECT_FALSE(f.app->model_state);
    f.app->load_model(write("pot.ply", ply_text(1)));
    f.frames_until_loaded();
    ASSERT_TRUE(f.app->model_state);
    // Compares the shared pointers: the state refers to the same texture object, not to an equal
    // copy.
    EXPECT_EQ(f.app->model_state->uv_texture, f.app->model_texture);
}

TEST_F(ModelLoading, RetexturingKeepsTheViewAndSettings) {
    AppHarness f;
    f.app->load_model(write("pot.ply", ply_text(4)));
    f.frames_until_loaded();
    ASSERT_TRUE(f.app->model_state);
    ModelState& s = *f.app->model_state;
    // A state built afresh from the mesh would lose these edits, so each one is checked again
    // after retexturing.
    s.orbit.rotate(0.3, -0.2);
    s.orbit.distance = 7.5;
    s.orbit.target = {0.1, 0.2, 0.3};
    s.width = 1234;
    s.brightness = 2.0;
    s.axis_set = true;
    // Taken before retexturing, since `s` refers into the state that retexture_model may replace.
    const model::Orbit orbit = s.orbit;
    const auto mesh = s.mesh;

    f.app->model_texture = std::make_shared<const Texture>(ostrel_test::pattern_texture(8, 8));
    f.app->retexture_model();
    const ModelState& t = *f.app->model_state;
    EXPECT_EQ(t.uv_texture, f.app->model_texture);
    EXPECT_EQ(t.orbit.rotation, orbit.rotation);
    EXPECT_EQ(t.orbit.target, orbit.target);
    EXPECT_EQ(t.orbit.distance, 7.5);
    EXPECT_EQ(t.width, 1234u);
    EXPECT_EQ(t.brightness, 2.0);
    EXPECT_TRUE(t.axis_set);
    EXPECT_EQ(t.mesh->positions, mesh->positions);
    // As many entries of the plain tone as there are sampled points. The comparison passes as soon
    // as one point has taken another colour.
    const std::vector<std::array<std::uint8_t, 3>> uncoloured(t.sample.size(), kUncolouredPoint);
    EXPECT_NE(t.sample_colors, uncoloured) << "the points take their colours from the new texture";
}

TEST_F(ModelLoading, ALoaderThreadThatEndsAbnormallyIsReported) {
    AppHarness f;
    auto old = f.app->model_state.has_value();
    // Filled by hand instead of through load_model. The task throws rather than returning an error
    // string, so the frame loop has to turn the exception into its own notice. The file is never
    // written, as the task does not read it.
    f.app->model_loading = model_view::Loading{
        folder_ / "any.ply", Task<std::expected<model::Mesh, std::string>>::spawn(
                                 []() -> std::expected<model::Mesh, std::string> { throw std::bad_alloc(); })};
    f.frames_until_loaded();
    EXPECT_EQ(f.notices(), std::vector<std::string>{"E: Loading the model failed."});
    EXPECT_EQ(f.app->model_state.has_value(), old);
}

TEST_F(ModelLoading, AtStartUpTheModelIsThereForTheFirstFrameAndFailuresAreSilent) {
    Options good;
    good.model = write("pot.ply", ply_text(2));
    AppHarness a(good);
    // No frame has run yet: the constructor finishes the load before it returns, leaving neither a
    // pending load nor a notice.
    EXPECT_TRUE(a.app->model_state);
    EXPECT_FALSE(a.app->model_loading);
    EXPECT_TRUE(a.notices().empty());

    Options bad;
    bad.model = write("bad.ply", "nope");
    AppHarness b(bad);
    EXPECT_FALSE(b.app->model_state);
    EXPECT_TRUE(b.notices().empty());
    // As with a load by hand, the source is Mesh even though the file could not be read.
    EXPECT_EQ(b.app->source_kind, SourceKind::Mesh);
}

}  // namespace
}  // namespace ostrel::gui
