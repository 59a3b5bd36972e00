// The style's colours and the exact-value slider, in an ImGui context
// without a window, the mouse simulated.

#include "ostrel/gui/style.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <optional>

namespace ostrel::gui::style {
namespace {

TEST(Style, SelectionFillIsTheAccentScaledPerTheme) {
    EXPECT_EQ(palette(false).selection, (Rgba{156, 72, 41, 217}));
    EXPECT_EQ(palette(true).selection, (Rgba{172, 101, 69, 191}));
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400.0f, 300.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        apply(themes_);
        use(themes_, false);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame with the mouse at `t` of the slider's rail (none: away) and
    // the button as given.
    SliderResponse frame(double& value, std::optional<double> t, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = t ? ImVec2(min_x_ + static_cast<float>(*t) * (max_x_ - min_x_), mid_y_) : ImVec2(-100, -100);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        const SliderResponse r = slider_exact("##alpha", value, 0.0, 1.0, "%.3f");
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        // The grab's centre covers the rail less half a grab on each end.
        const float grab = ImGui::GetStyle().GrabMinSize * 0.5f + 2.0f;
        min_x_ = a.x + grab;
        max_x_ = b.x - grab;
        mid_y_ = (a.y + b.y) * 0.5f;
        ImGui::End();
        ImGui::Render();
        return r;
    }

    Themes themes_;
    float min_x_ = 0, max_x_ = 0, mid_y_ = 0;
};

TEST_F(Headless, OutOfRangeValueIsShownClampedAndNeverWritten) {
    double value = 5.0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(frame(value, std::nullopt, false).changed);
        EXPECT_EQ(value, 5.0);
    }
    // Hovering and even holding the button without moving writes nothing.
    frame(value, 0.5, false);
    EXPECT_EQ(value, 5.0);
}

TEST_F(Headless, FirstFrameAfterAnOutsideChangeNeverWrites) {
    double value = 0.5;
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false);
    value = 0.3;  // changed elsewhere (undo, an optimisation, a project)
    EXPECT_FALSE(frame(value, 0.8, true).changed);
    EXPECT_EQ(value, 0.3);
    // Moving on while held writes.
    EXPECT_TRUE(frame(value, 0.6, true).changed);
    EXPECT_NEAR(value, 0.6, 0.05);
}

TEST_F(Headless, DragWritesOnlyOnFramesThatChange) {
    double value = 0.5;
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false);
    EXPECT_TRUE(frame(value, 0.2, true).changed);
    EXPECT_NEAR(value, 0.2, 0.05);
    const double held = value;
    EXPECT_FALSE(frame(value, 0.2, true).changed);
    EXPECT_EQ(value, held);
    EXPECT_TRUE(frame(value, 0.7, true).changed);
    EXPECT_NEAR(value, 0.7, 0.05);
    EXPECT_FALSE(frame(value, 0.7, false).changed);
    EXPECT_NEAR(value, 0.7, 0.05);
}

TEST_F(Headless, BothThemesShareSizesAndDifferInColour) {
    EXPECT_EQ(themes_.light.ItemSpacing.x, themes_.dark.ItemSpacing.x);
    EXPECT_EQ(themes_.light.FrameRounding, 6.0f);
    EXPECT_EQ(themes_.dark.WindowRounding, 10.0f);
    EXPECT_EQ(themes_.light.PopupRounding, 8.0f);
    const ImVec4 light = themes_.light.Colors[ImGuiCol_WindowBg];
    const ImVec4 dark = themes_.dark.Colors[ImGuiCol_WindowBg];
    EXPECT_NEAR(light.x * 255.0f, 246.0f, 0.01f);
    EXPECT_NEAR(dark.x * 255.0f, 30.0f, 0.01f);
}

}  // namespace
}  // namespace ostrel::gui::style
