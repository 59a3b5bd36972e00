// The stage views drawn into a headless ImGui context: whole frames of the
// Source and Prepare stages run without a window, the model preview is
// rendered again only when its key changes, and a mouse drag on the
// Prepare canvas moves the axis or pans the image.

#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>

#include "ostrel/gui/model_view.hpp"
#include "ostrel/gui/model_view_ui.hpp"
#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"
#include "app_harness.hpp"
#include "headless_imgui.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

class Views : public ::testing::Test {
protected:
    // One frame of the application with the mouse at `mouse`, the primary
    // button as given.
    void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        FrameInput in;
        in.pointer_held = down;
        h_.app->begin_frame(in);
        ImGui::NewFrame();
        draw_frame(*h_.app, false);
        ImGui::Render();
        h_.app->end_frame(in);
    }

    void with_mask_in_prepare() {
        auto m = ostrel_test::vase_mask(200, 300);
        h_.app->set_raw_mask(Texture::create(m.width, m.height, std::move(m.rgba)), std::nullopt);
        h_.app->set_texture(ostrel_test::pattern_texture(64, 32), std::nullopt);
        h_.app->stage = Stage::Prepare;
    }

    // A model of the given vertices and no triangles.
    static ModelState model_of(std::vector<std::array<float, 3>> positions) {
        model::Mesh mesh;
        mesh.positions = std::move(positions);
        return ModelState::create(std::move(mesh), nullptr);
    }
    static ModelState three_points() { return model_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 2}}); }

    void with_model_in_prepare(ModelState model = three_points()) {
        h_.app->model_state = std::move(model);
        h_.app->source_kind = SourceKind::Mesh;
        h_.app->stage = Stage::Prepare;
    }

    testing::HeadlessImGui imgui_{ImVec2(1480.0f, 920.0f), testing::HeadlessImGui::Look::Styled};
    AppHarness h_;
};

TEST_F(Views, EveryStageAndSourceKindDrawsAFrame) {
    for (int i = 0; i < 3; ++i) frame();
    h_.app->stitch_state.photos = {"a.jpg"};
    frame();
    with_mask_in_prepare();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(h_.app->inputs.has_value());
    EXPECT_FALSE(h_.app->prepare_state.contour.empty());
    h_.app->source_kind = SourceKind::Photographs;
    frame();
    h_.app->source_kind = SourceKind::Mesh;
    frame();  // no model: the tool box is empty, the mask section shows
    h_.app->model_state = three_points();
    h_.app->prepare_state.show_model = true;
    frame();
    h_.app->stage = Stage::Source;
    frame();
}

TEST_F(Views, TheModelPreviewIsRenderedAgainOnlyWhenItsKeyChanges) {
    with_model_in_prepare();
    frame();
    ASSERT_EQ(h_.platform.created, std::vector<std::string>{"model_view"});
    const int replaced = h_.platform.replaced;
    frame();
    frame();
    EXPECT_EQ(h_.platform.replaced, replaced);
    h_.app->model_state->orbit.distance *= 2.0;
    frame();
    EXPECT_EQ(h_.platform.replaced, replaced + 1);
    model_view::rotate_quarter(*h_.app->model_state, 0);
    frame();
    EXPECT_EQ(h_.platform.replaced, replaced + 2);
}

TEST_F(Views, EmptyOneVertexAndFlatMeshesDrawWithoutACrash) {
    for (const std::vector<std::array<float, 3>>& positions :
         {std::vector<std::array<float, 3>>{}, {{1, 2, 3}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}) {
        with_model_in_prepare(model_of(positions));
        frame();
        frame(ImVec2(700, 400), true);
        frame(ImVec2(740, 430), true);
        frame(ImVec2(740, 430), false);
    }
}

// The image's screen rectangle follows from the fit: find the axis by
// reading the centre the canvas draws.
TEST_F(Views, PressingNearTheAxisDragsItPressingFartherPans) {
    with_mask_in_prepare();
    frame();
    frame();
    // The central canvas spans x 290 to 1180, y 44 to 920; the 200 × 300
    // mask is fitted into it (margin 12), so its centre column is at 735.
    const CanvasState fitted = h_.app->prepare_canvas;
    const float zoom = fitted.zoom;
    const float axis = 735.0f;
    const float y = 482.0f;
    frame(ImVec2(axis + 7.0f, y), false);
    frame(ImVec2(axis + 7.0f, y), true);
    frame(ImVec2(axis + 7.0f + 20.0f * zoom, y), true);
    EXPECT_TRUE(h_.app->prepare_state.axis_dragging);
    frame(ImVec2(axis + 7.0f + 20.0f * zoom, y), false);
    EXPECT_FALSE(h_.app->prepare_state.axis_dragging);
    EXPECT_NEAR(h_.app->mask_prep.center, 0.5 + (7.0 + 20.0 * zoom) / (200.0 * zoom), 1e-3);
    EXPECT_EQ(h_.app->prepare_canvas.pan, fitted.pan);

    // Far beyond the image: clamped.
    const float moved = 735.0f + static_cast<float>(h_.app->mask_prep.center - 0.5) * 200.0f * zoom;
    frame(ImVec2(moved, y), false);
    frame(ImVec2(moved, y), true);
    frame(ImVec2(1170.0f, y), true);
    frame(ImVec2(1170.0f, y), false);
    EXPECT_DOUBLE_EQ(h_.app->mask_prep.center, 0.7);

    // Nine points away from the axis: the image pans.
    const float now_axis = 735.0f + 0.2f * 200.0f * zoom;
    frame(ImVec2(now_axis - 9.0f, y), false);
    frame(ImVec2(now_axis - 9.0f, y), true);
    frame(ImVec2(now_axis - 9.0f - 30.0f, y + 10.0f), true);
    frame(ImVec2(now_axis - 9.0f - 30.0f, y + 10.0f), false);
    EXPECT_DOUBLE_EQ(h_.app->mask_prep.center, 0.7);
    EXPECT_NE(h_.app->prepare_canvas.pan, fitted.pan);
}

TEST_F(Views, ABrushStrokeOnTheCanvasPaintsAndIsUndoneByOneStep) {
    with_mask_in_prepare();
    frame();
    frame();
    const Texture before = *h_.app->raw_mask;
    h_.app->prepare_state.tool = prepare::Tool::PaintBlack;
    h_.app->prepare_state.brush_size = 10.0f;
    frame(ImVec2(735.0f, 482.0f), false);
    frame(ImVec2(735.0f, 482.0f), true);
    frame(ImVec2(760.0f, 482.0f), true);
    EXPECT_TRUE(h_.app->prepare_state.stroke_active);
    frame(ImVec2(760.0f, 482.0f), false);
    EXPECT_FALSE(h_.app->prepare_state.stroke_active);
    EXPECT_EQ(h_.app->prepare_state.brush_undo.size(), 1u);
    EXPECT_FALSE(h_.app->raw_mask->data == before.data);
    // The inputs are rebuilt from the painted mask on the next frame.
    frame();
    EXPECT_TRUE(h_.app->inputs.has_value());
    h_.app->prepare_undo();
    EXPECT_TRUE(h_.app->raw_mask->data == before.data);
}

TEST_F(Views, AStrokeCutShortByAToolChangeStillEndsOnce) {
    with_mask_in_prepare();
    frame();
    frame();
    h_.app->prepare_state.tool = prepare::Tool::PaintWhite;
    frame(ImVec2(735.0f, 482.0f), false);
    frame(ImVec2(735.0f, 482.0f), true);
    ASSERT_TRUE(h_.app->prepare_state.stroke_active);
    const std::uint64_t edits = h_.app->input_edits;
    h_.app->prepare_state.tool = prepare::Tool::Pan;
    frame(ImVec2(740.0f, 482.0f), true);
    EXPECT_FALSE(h_.app->prepare_state.stroke_active);
    EXPECT_EQ(h_.app->input_edits, edits + 1);
}

TEST_F(Views, TwoWheelNotchesOverTheModelZoomByTheExponentialOfAHundredPoints) {
    with_model_in_prepare();
    frame(ImVec2(735.0f, 482.0f));
    const double before = h_.app->model_state->orbit.distance;
    ImGui::GetIO().MouseWheel = 2.0f;
    frame(ImVec2(735.0f, 482.0f));
    EXPECT_DOUBLE_EQ(h_.app->model_state->orbit.distance, before * std::exp(-0.2));
    // Outside the view the wheel does nothing to it.
    ImGui::GetIO().MouseWheel = 2.0f;
    frame(ImVec2(100.0f, 482.0f));
    EXPECT_DOUBLE_EQ(h_.app->model_state->orbit.distance, before * std::exp(-0.2));
}

}  // namespace
}  // namespace ostrel::gui
