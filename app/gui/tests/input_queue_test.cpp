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
        EXPECT_EQ(setting_, c.used);
        EXPECT_EQ(field_open(), c.open);
        if (field_open()) {
            tap(queue_, GLFW_KEY_ENTER);
            drain();
            EXPECT_FALSE(field_open());
        }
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

}  // namespace
}  // namespace ostrel::gui
