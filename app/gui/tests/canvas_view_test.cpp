// The image canvas driven through a headless ImGui context: the toolkit's
// mouse input turned into fit, zoom and pan, and the response the views'
// own tools read.

#include "ostrel/gui/canvas_view.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>

#include "headless_imgui.hpp"

namespace ostrel::gui {
namespace {

// Runs the canvas inside real ImGui frames without a window, by writing the mouse state and
// checking the response and the CanvasState. One call of frame() is one complete ImGui frame, and
// the state lives on between calls, so a press, a move and a release are separate calls in that
// order. ImGui derives clicks and movement by comparing frames, which is why tests place the
// pointer first and press afterwards. The last test draws a checkerboard and reads the vertices
// from the draw list.
constexpr float kWidth = 800.0f;
constexpr float kHeight = 600.0f;

// One ImGui context whose single window is the canvas, filling the display.
class CanvasView : public ::testing::Test {
protected:
    // ImGui takes this position as no mouse at all. The context already exists here, because the
    // fixture's members are built before SetUp runs.
    void SetUp() override { ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); }

    // One frame with the pointer at `pos`, the buttons held as given and
    // `wheel` notches of scrolling.
    canvas::CanvasView frame(ImVec2 pos, std::array<bool, 3> down = {}, float wheel = 0.0f,
                             bool primary_pans = false, std::array<float, 2> insets = {0, 0}) {
        // The mouse has to be written before NewFrame, which works out presses, releases and
        // movement from it.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pos;
        for (int b = 0; b < 3; ++b) io.MouseDown[b] = down[b];
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        // Without padding the canvas starts at (0, 0) and fills the display, so pointer positions
        // are also canvas positions. The matching pop comes after End.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("stage", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings);
        // The image is 1000 x 500 throughout. The width limits the fit: 776 / 1000 = 0.776,
        // against 576 / 500 for the height.
        canvas::CanvasView v = canvas::view("canvas", state, 1000.0f, 500.0f, primary_pans, insets);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        return v;
    }

    // Each test gets a new fixture and so its own context. It is declared before the state and
    // outlives every frame of the test.
    testing::HeadlessImGui imgui_{ImVec2(kWidth, kHeight)};
    CanvasState state;
};

TEST_F(CanvasView, TakesTheFreeSpaceAndFitsTheImage) {
    const auto v = frame(ImVec2(-FLT_MAX, -FLT_MAX));
    EXPECT_EQ(v.rect, (Rect{{0, 0}, {kWidth, kHeight}}));
    EXPECT_NEAR(state.zoom, (kWidth - 24.0f) / 1000.0f, 1e-6f);
    EXPECT_NEAR(v.image_rect.center().x, 400.0f, 1e-3f);
    EXPECT_NEAR(v.image_rect.center().y, 300.0f, 1e-3f);
    EXPECT_FALSE(v.response.pointer);

    const auto inset = frame(ImVec2(-FLT_MAX, -FLT_MAX), {}, 0.0f, false, {34, 74});
    // The insets leave 492 points, so the centre is at 34 + 246 = 280 instead of 300.
    EXPECT_NEAR(inset.image_rect.center().y, 34.0f + (600.0f - 34.0f - 74.0f) / 2.0f, 1e-3f);
}

TEST_F(CanvasView, OneWheelNotchIsFiftyPointsOfZoomAroundThePointer) {
    // Settles the fit and puts the pointer in place, so the next frame differs only by the wheel.
    frame(ImVec2(300, 200));
    const float fitted = state.zoom;
    const auto v = frame(ImVec2(300, 200), {}, 1.0f);
    EXPECT_TRUE(v.response.hovered);
    EXPECT_FALSE(state.fit);
    EXPECT_NEAR(state.zoom, fitted * std::exp(0.0025f * 50.0f), 1e-5f);
    // The pointer is 100 points left of the centre. At a factor of about 1.133 the image has to
    // move about 13.3 points right for the same image point to stay under it, and likewise down.
    EXPECT_NEAR(state.pan[0], (300.0f - 400.0f) * (1.0f - state.zoom / fitted), 1e-3f);
    EXPECT_NEAR(state.pan[1], (200.0f - 300.0f) * (1.0f - state.zoom / fitted), 1e-3f);

    // Outside the canvas the wheel does nothing.
    const CanvasState before = state;
    // The display is 800 x 600, so this point is outside on both axes.
    frame(ImVec2(900, 700), {}, 3.0f);
    EXPECT_EQ(state, before);
}

TEST_F(CanvasView, DragsPanWithTheSecondaryAndMiddleButtonAndThePrimaryOnlyWhenAllowed) {
    const struct {
        const char* name;
        int button;
        bool primary_pans;
        bool pans;
    } cases[] = {
        {"primary, not allowed", 0, false, false},
        {"primary, allowed", 0, true, true},
        {"secondary", 1, false, true},
        {"middle", 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's state is shared by all cases, so the pan of one case would carry over into
        // the next.
        state = CanvasState{};
        std::array<bool, 3> held{};
        held[c.button] = true;
        frame(ImVec2(100, 100), {}, 0.0f, c.primary_pans);
        // Pressed at the same point as the frame before, so the press brings no movement with it.
        // The whole drag happens in the next frame.
        const auto pressed = frame(ImVec2(100, 100), held, 0.0f, c.primary_pans);
        EXPECT_TRUE(pressed.response.active);
        EXPECT_TRUE(pressed.response.pressed[c.button]);
        const auto moved = frame(ImVec2(130, 90), held, 0.0f, c.primary_pans);
        EXPECT_TRUE(moved.response.down[c.button]);
        // The movement is reported even when the canvas does not pan, so that a view's own tool
        // can use a primary drag.
        EXPECT_EQ(moved.response.delta.x, 30.0f);
        if (c.pans) {
            EXPECT_FALSE(state.fit);
            EXPECT_EQ(state.pan, (std::array<float, 2>{30, -10}));
        } else {
            EXPECT_TRUE(state.fit);
            EXPECT_EQ(state.pan, (std::array<float, 2>{0, 0}));
        }
        // Lets go of the button, or the next case would start with it still held.
        frame(ImVec2(130, 90), {}, 0.0f, c.primary_pans);
    }
}

TEST_F(CanvasView, ClicksAreReportedOnReleaseAndADoubleClickRefits) {
    frame(ImVec2(200, 200));
    frame(ImVec2(200, 200), {}, -2.0f);  // zoomed: no longer fitted
    ASSERT_FALSE(state.fit);

    // The press alone is not yet a click. It becomes one when the button comes up without a move.
    const auto press = frame(ImVec2(200, 200), {true, false, false});
    EXPECT_FALSE(press.response.clicked);
    const auto release = frame(ImVec2(200, 200));
    EXPECT_TRUE(release.response.clicked);
    EXPECT_FALSE(release.response.secondary_clicked);
    EXPECT_FALSE(state.fit) << "a single click does not fit";

    // Follows the first click at the same spot. A double click is reported on the press, so the
    // refit does not wait for the release.
    const auto second = frame(ImVec2(200, 200), {true, false, false});
    EXPECT_TRUE(second.response.double_clicked);
    EXPECT_TRUE(state.fit);
    EXPECT_NEAR(state.zoom, (kWidth - 24.0f) / 1000.0f, 1e-6f);
    // Releases the primary button, so that the right click after it stands alone.
    frame(ImVec2(200, 200));

    frame(ImVec2(250, 200), {false, true, false});
    const auto right = frame(ImVec2(250, 200));
    EXPECT_TRUE(right.response.secondary_clicked);
    EXPECT_FALSE(right.response.clicked);
}


// The checkerboard as painted: the base fill, then one rectangle per even
// cell, in the theme's two greys; nothing outside the clip.
TEST_F(CanvasView, TheCheckerboardPaintsItsCellsInTheThemesGreys) {
    struct Case {
        const char* name;
        Rect rect;
        bool dark;
        // The base counts as one. 24 points make 2 x 2 cells, of which two are even, so three
        // rectangles are expected.
        std::size_t rects;  // filled rectangles drawn
        ImU32 base, second;
    } cases[] = {
        {"light, 2 x 2 cells", Rect{{10, 10}, {34, 34}}, false, 3, IM_COL32(250, 250, 250, 255),
         IM_COL32(238, 238, 238, 255)},
        {"dark, 2 x 2 cells", Rect{{10, 10}, {34, 34}}, true, 3, IM_COL32(38, 38, 38, 255), IM_COL32(46, 46, 46, 255)},
        {"outside the window's clip", Rect{{2700, 100}, {2750, 150}}, false, 0, 0, 0},
        {"beyond 40 000 visible cells: the base only", Rect{{-3000, -3000}, {3000, 3000}}, true, 1,
         IM_COL32(38, 38, 38, 255), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A window large enough to show more than 40 000 cells.
        ImGui::GetIO().DisplaySize = ImVec2(2600, 2600);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(2600, 2600));
        ImGui::Begin("board", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The window may have put its own vertices in the list already, so only what is added from
        // here on counts.
        const int before = dl->VtxBuffer.Size;
        canvas::checkerboard(dl, c.rect, c.dark);
        const int added = dl->VtxBuffer.Size - before;
        EXPECT_EQ(added, static_cast<int>(c.rects * 4)) << "square corners: four vertices a rectangle";
        // Nothing may have been drawn, and then there is no vertex at this index to read.
        if (c.rects > 0) {
            EXPECT_EQ(dl->VtxBuffer[before].col, c.base);
        }
        if (c.rects > 1) {
            // The base takes the first four vertices, so the next one belongs to the first even
            // cell.
            EXPECT_EQ(dl->VtxBuffer[before + 4].col, c.second);
        }
        ImGui::End();
        ImGui::Render();
    }
}

}  // namespace
}  // namespace ostrel::gui
