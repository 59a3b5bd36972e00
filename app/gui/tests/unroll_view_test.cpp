// The Unroll stage drawn in a headless ImGui context over a real
// application object: the pointer is moved and pressed the way the window
// would, and the effects on the parameters and undo are checked.

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ostrel/gui/app.hpp"
#include "ostrel/gui/unroll.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui {
namespace {

struct NoWindow : Platform {
    void set_title(const std::string&) override {}
    void close() override {}
    void cancel_close() override {}
    void repaint_after(std::chrono::milliseconds) override {}
    void request_screenshot() override {}
    void wake() override {}
    std::uint64_t create_texture(std::string_view, const std::uint8_t*, std::uint32_t, std::uint32_t) override {
        return ++next_id;
    }
    void replace_texture(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t) override {}
    void free_texture(std::uint64_t) override {}
    std::uint64_t next_id = 0;
};

class UnrollView : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1400, 900);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        app = OstrelApp::create({}, platform, Worker::attach(jobs, replies));
        app->stage = Stage::Unroll;
        frame();
    }
    void TearDown() override {
        app.reset();
        ImGui::DestroyContext();
    }

    // One frame with the pointer at `pointer`, the primary button as given.
    void frame(std::optional<ImVec2> pointer = std::nullopt, bool down = false, std::vector<KeyPress> keys = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        FrameInput in;
        in.pointer_held = down;
        in.keys = std::move(keys);
        app->begin_frame(in);
        unroll::ui(*app, false);
        ImGui::Render();
        app->end_frame(in);
    }

    // The inspector's scroll area, where the controls live.
    ImGuiWindow* inspector() {
        ImGuiWindow* panel = ImGui::FindWindowByName("inspector");
        EXPECT_NE(panel, nullptr);
        const ImGuiID child = panel->GetID("inspector_scroll");
        ImGuiWindow* scroll = ImGui::FindWindowByName(fmt::format("inspector/inspector_scroll_{:08X}", child).c_str());
        EXPECT_NE(scroll, nullptr);
        return scroll;
    }

    // Where the pointer hovers the inspector's item of `label`: found by
    // moving down the panel near its left edge and down its middle.
    std::optional<ImVec2> find(const char* label) {
        ImGuiWindow* scroll = inspector();
        const ImGuiID id = scroll->GetID(label);
        for (float x : {scroll->Pos.x + 40.0f, scroll->Pos.x + scroll->Size.x / 2})
            for (float y = scroll->Pos.y; y < scroll->Pos.y + scroll->Size.y; y += 3.0f) {
                frame(ImVec2(x, y));
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }

    // Opens a closed section, as a click on its header would.
    void open_section(const char* title) {
        ImGuiWindow* scroll = inspector();
        scroll->DC.StateStorage->SetInt(scroll->GetID(title), 1);
        frame();
    }

    NoWindow platform;
    std::shared_ptr<Channel<Job>> jobs = std::make_shared<Channel<Job>>();
    std::shared_ptr<Channel<Reply>> replies = std::make_shared<Channel<Reply>>();
    std::unique_ptr<OstrelApp> app;
};

TEST_F(UnrollView, HoldingTheAlphaSliderWhileItMovesIsOneUndoStep) {
    const auto at = find("##alpha");
    ASSERT_TRUE(at) << "the α slider was not found";
    const double before = app->params.interpolation_factor;
    ASSERT_TRUE(app->undo.empty());
    frame(at, true);
    for (float dx : {20.0f, 40.0f, 60.0f}) {
        frame(ImVec2(at->x + dx, at->y), true);
        EXPECT_TRUE(app->undo.empty()) << "undo recorded while the pointer is held";
    }
    const double moved = app->params.interpolation_factor;
    EXPECT_GT(moved, before);
    frame(ImVec2(at->x + 60, at->y), false);
    ASSERT_EQ(app->undo.size(), 1u);
    EXPECT_EQ(app->params.interpolation_factor, moved);

    frame(std::nullopt, false, {KeyPress{'Z', true, false, false}});
    EXPECT_EQ(app->params.interpolation_factor, before);
}

TEST_F(UnrollView, DrawingChangesNoParameter) {
    // Values the sliders cannot show exactly, and a crop pair beyond the
    // limit as a parameter file may hold it: all kept while nobody touches them.
    app->params.crop.top = 0.5;
    app->params.crop.bottom = 0.6;
    app->params.interpolation_factor = 0.123456789;
    app->undo_anchor = app->params;
    for (const char* s : {"Image", "Grid", "Distortion", "Optimisation", "Contour & plots"}) open_section(s);
    const Params before = app->params;
    const ViewSettings view = app->view;
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(app->params, before);
    EXPECT_EQ(app->view, view);
    EXPECT_TRUE(app->undo.empty());
}

TEST_F(UnrollView, MovingOneCropSideMovesTheOppositeOnlyThen) {
    app->params.crop.top = 0.5;
    app->params.crop.bottom = 0.6;
    app->undo_anchor = app->params;
    open_section("Image");
    const auto at = find("##crop_top");
    ASSERT_TRUE(at) << "the crop top slider was not found";
    EXPECT_EQ(app->params.crop.bottom, 0.6);
    // A press near the right end takes the top to about 0.9: the bottom
    // gives way. Moving the top back up then leaves the bottom alone.
    const ImVec2 right(inspector()->Pos.x + inspector()->Size.x - 40.0f, at->y);
    frame(right, true);
    const double pressed = app->params.crop.top;
    ASSERT_GT(pressed, 0.8);
    EXPECT_DOUBLE_EQ(app->params.crop.bottom, std::max(0.95 - pressed, 0.0));
    const double bottom = app->params.crop.bottom;
    frame(ImVec2(right.x - 150, at->y), true);
    frame(ImVec2(right.x - 150, at->y), false);
    EXPECT_LT(app->params.crop.top, pressed);
    EXPECT_EQ(app->params.crop.bottom, bottom);
}

TEST_F(UnrollView, ResetParametersKeepsTheViewSettings) {
    app->params.interpolation_factor = 0.7;
    app->params.rotation = 0.3;
    app->view.overlay = 2;
    app->view.distortion_enabled = true;
    app->view.overlay_opacity = 0.8f;
    app->view.show_scale = true;
    app->view.height_cm = 12.5;
    const ViewSettings view = app->view;
    const auto at = find("Reset parameters");
    ASSERT_TRUE(at) << "the reset button was not found";
    frame(at, true);
    frame(at, false);
    EXPECT_EQ(app->params, Params::defaults());
    EXPECT_EQ(app->view, view);
}

TEST_F(UnrollView, OptimiseStartsAndCancelStopsTheSearch) {
    GTEST_SKIP() << "needs OstrelApp::start_optimisation";
    app->params.optimization.radius_factor = true;
    app->undo_anchor = app->params;
    open_section("Optimisation");
    const auto at = find("Optimise");
    ASSERT_TRUE(at) << "the Optimise button was not found";
    frame(at, true);
    frame(at, false);
    ASSERT_TRUE(app->optimising);
    ASSERT_TRUE(app->optimisation);
    const auto cancel = find("Cancel");
    ASSERT_TRUE(cancel) << "the Cancel button was not found";
    frame(cancel, true);
    frame(cancel, false);
    EXPECT_TRUE(app->optimisation->cancel.load());
}

}  // namespace
}  // namespace ostrel::gui
