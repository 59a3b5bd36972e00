// The keys and characters the window reports between two frames, fed to an
// ImGui context without a window a frame at a time: however short a press,
// and however many keys come between two frames, each is taken once and in
// the order typed.

#include "ostrel/gui/input_queue.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "headless_imgui.hpp"
#include "ostrel/gui/style.hpp"

namespace ostrel::gui {
namespace {

// A key pressed and let go at once, as a short tap between two frames.
void tap(InputQueue& queue, int code) {
    queue.key(code, true);
    queue.key(code, false);
}

// `text` typed between two frames: characters as they are, '\b' a tap of
// Backspace, '\n' one of Enter.
void type(InputQueue& queue, std::string_view text) {
    for (const char c : text) {
        if (c == '\b') tap(queue, GLFW_KEY_BACKSPACE);
        else if (c == '\n') tap(queue, GLFW_KEY_ENTER);
        else queue.character(static_cast<unsigned char>(c));
    }
}

// The window's exact slider over a setting that takes what it passes on;
// the input comes only through the queue, as the window's callbacks give it.
class QueuedTyping : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    }

    void frame(bool click = false) {
        ImGuiIO& io = ImGui::GetIO();
        queue_.feed(io);
        io.MousePos = click ? centre_ : ImVec2(-100, -100);
        io.MouseDown[0] = click;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        double angle = setting_;
        if (style::slider_exact("##angle", angle, 40.0, 88.0, "%.1f°", ImGuiSliderFlags_NoRoundToFormat).changed)
            setting_ = angle;
        id_ = ImGui::GetItemID();
        centre_ = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                         (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
        ImGui::End();
        ImGui::Render();
    }

    // Ctrl+click: the slider becomes a text field, its text selected.
    void open_field() {
        frame();
        queue_.key(GLFW_KEY_LEFT_CONTROL, true);
        frame(true);
        queue_.key(GLFW_KEY_LEFT_CONTROL, false);
        frame();
        ASSERT_TRUE(field_open());
    }

    bool field_open() const { return ImGui::TempInputIsActive(id_); }

    // Frames until the queue is empty, and one more.
    int drain() {
        int frames = 0;
        while (!queue_.empty() && frames < 100) {
            frame();
            ++frames;
        }
        frame();
        return frames;
    }

    testing::HeadlessImGui imgui_{ImVec2(400.0f, 300.0f)};
    InputQueue queue_;
    double setting_ = 80.0;
    ImVec2 centre_{-100, -100};
    ImGuiID id_ = 0;
};

TEST_F(QueuedTyping, KeysTappedBetweenTwoFramesAreEachTakenInOrder) {
    const struct Case {
        const char* name;
        const char* typed;
        double used;
        bool open;
    } cases[] = {
        {"Enter", "45.5\n", 45.5, false},
        {"Backspace, then more and Enter", "12.7\b5\n", 12.5, false},
        {"two Backspaces", "123\b\b4\n", 14.0, false},
        {"Backspace without Enter", "60\b7", 67.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting_ = 80.0;
        open_field();
        type(queue_, c.typed);
        drain();
        EXPECT_EQ(field_open(), c.open);
        if (field_open()) {
            // A text not finished leaves the value in use.
            EXPECT_EQ(setting_, 80.0);
            tap(queue_, GLFW_KEY_ENTER);
            drain();
            EXPECT_FALSE(field_open());
        }
        EXPECT_EQ(setting_, c.used);
    }
}

// The queue itself: a key's press and release fall into two frames, keys
// pressed together fall into one, a character typed after a key pressed
// waits for the next frame (ImGui takes a frame's characters first), and
// the modifiers follow their keys.
TEST(InputQueue, AFrameTakesEachKeyOnceAndKeepsTheOrderOfTheTyping) {
    testing::HeadlessImGui imgui{ImVec2(100.0f, 100.0f)};
    ImGuiIO& io = ImGui::GetIO();
    InputQueue queue;
    queue.character('a');
    queue.key(GLFW_KEY_LEFT_CONTROL, true);
    queue.key(GLFW_KEY_A, true);
    queue.key(GLFW_KEY_A, false);
    queue.key(GLFW_KEY_LEFT_CONTROL, false);
    queue.character('b');

    EXPECT_TRUE(queue.feed(io));
    EXPECT_TRUE(io.KeysDown[GLFW_KEY_A]);
    EXPECT_TRUE(io.KeyCtrl);
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'a');
    io.InputQueueCharacters.resize(0);

    EXPECT_FALSE(queue.feed(io));
    EXPECT_FALSE(io.KeysDown[GLFW_KEY_A]);
    EXPECT_FALSE(io.KeyCtrl);
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'b');
    EXPECT_TRUE(queue.empty());

    // A key held across frames stays down until its release comes.
    queue.key(GLFW_KEY_RIGHT_SHIFT, true);
    EXPECT_FALSE(queue.feed(io));
    EXPECT_TRUE(io.KeyShift);
    EXPECT_FALSE(queue.feed(io));
    EXPECT_TRUE(io.KeyShift);
    queue.key(GLFW_KEY_RIGHT_SHIFT, false);
    EXPECT_FALSE(queue.feed(io));
    EXPECT_FALSE(io.KeyShift);
}

// Clicks made between two frames, as a slow frame leaves them: each press
// and release gets a frame of its own, which sees the pointer where it was
// made, so two clicks stay two clicks, in order, each taken by the button
// under it; a release made elsewhere than its press is preceded by a frame
// that sees the pointer held there (the drag), and the buttons stay held as
// the queue handed them whatever the frame was given before.
TEST(InputQueue, ClicksBetweenTwoFramesAreEachTakenWhereTheyWereMade) {
    testing::HeadlessImGui imgui{ImVec2(400.0f, 300.0f)};
    ImGuiIO& io = ImGui::GetIO();
    InputQueue queue;
    std::vector<std::string> clicked;
    const auto frame = [&] {
        io.MousePos = ImVec2(390.0f, 290.0f);  // where the pointer is now
        io.MouseDown[0] = false;
        queue.feed(io);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(20.0f, 20.0f));
        if (ImGui::Button("first", ImVec2(80.0f, 30.0f))) clicked.emplace_back("first");
        ImGui::SetCursorScreenPos(ImVec2(20.0f, 120.0f));
        if (ImGui::Button("second", ImVec2(80.0f, 30.0f))) clicked.emplace_back("second");
        ImGui::End();
        ImGui::Render();
    };
    frame();
    queue.button(0, true, 50.0f, 30.0f);
    queue.button(0, false, 50.0f, 30.0f);
    queue.button(0, true, 50.0f, 130.0f);
    queue.button(0, false, 50.0f, 130.0f);
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(clicked, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(queue.empty());

    // Pressed on the first, let go on the second: held at the second for a
    // frame, then let go there; no click.
    clicked.clear();
    queue.button(0, true, 50.0f, 30.0f);
    queue.button(0, false, 50.0f, 130.0f);
    EXPECT_TRUE(queue.feed(io));
    EXPECT_TRUE(queue.pointer_event());
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.y, 30.0f);
    EXPECT_TRUE(queue.feed(io));
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.y, 130.0f);
    EXPECT_FALSE(queue.feed(io));
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.y, 130.0f);
    // No event: the pointer where it is, the buttons as handed.
    io.MousePos = ImVec2(7.0f, 8.0f);
    io.MouseDown[0] = true;
    EXPECT_FALSE(queue.feed(io));
    EXPECT_FALSE(queue.pointer_event());
    EXPECT_FALSE(queue.took_events());
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 7.0f);
}

}  // namespace
}  // namespace ostrel::gui
