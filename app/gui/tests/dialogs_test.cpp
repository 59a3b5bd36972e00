// The window's own modal dialogs in an ImGui context without a window:
// Escape and a click on the dimmed backdrop close them, a click inside does
// not.

#include <gtest/gtest.h>

#include <imgui.h>

#include "app_harness.hpp"
#include "ostrel/gui/style.hpp"

namespace ostrel::gui {
namespace {

constexpr int kEscape = 256;

class Modal : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000.0f, 700.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        style::load_fonts();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        style::apply(themes_);
        style::use(themes_, false);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    enum class Input { None, Escape, ClickBackdrop, ClickInside };

    // One frame of the dialogs with the given input (a click is a press in
    // this frame, released in the next).
    void frame(Input input = Input::None) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[kEscape] = input == Input::Escape;
        const bool click = input == Input::ClickBackdrop || input == Input::ClickInside;
        io.MouseDown[0] = click;
        io.MousePos = input == Input::ClickBackdrop ? ImVec2(5.0f, 5.0f) : ImVec2(500.0f, 350.0f);
        ImGui::NewFrame();
        h_.app->dialogs();
        ImGui::Render();
        if (click) {
            io.MouseDown[0] = false;
            ImGui::NewFrame();
            h_.app->dialogs();
            ImGui::Render();
        }
    }

    // Whether a modal of the dialogs' level is open, looked at in a frame.
    static bool popup_open(const char* id) {
        ImGui::NewFrame();
        const bool open = ImGui::IsPopupOpen(id);
        ImGui::Render();
        return open;
    }

    void unsaved_work() {
        h_.app->set_raw_mask(Texture::create(1, 1, {255, 255, 255, 255}), std::nullopt);
        h_.app->set_texture(ostrel_test::pattern_texture(8, 8), std::nullopt);
        h_.app->request(Pending{Pending::Kind::New, {}});
        ASSERT_TRUE(h_.app->pending);
    }

    style::Themes themes_;
    Harness h_;
};

TEST_F(Modal, UnsavedChangesDismissedOnlyByEscapeOrBackdropAsCancel) {
    for (Input dismiss : {Input::Escape, Input::ClickBackdrop}) {
        unsaved_work();
        frame(dismiss);  // the frame it appears in: a press there does not count
        ASSERT_TRUE(h_.app->pending);
        frame();
        frame(Input::ClickInside);
        ASSERT_TRUE(h_.app->pending);
        frame(dismiss);
        EXPECT_FALSE(h_.app->pending);
        EXPECT_TRUE(h_.app->raw_mask);  // cancelled: nothing was reset
        frame();
        EXPECT_FALSE(popup_open("unsaved"));
    }
}

TEST_F(Modal, AboutClosesOnEscapeOrBackdropButNotOnAClickInside) {
    for (Input dismiss : {Input::Escape, Input::ClickBackdrop}) {
        h_.app->about_open = true;
        frame(dismiss);
        frame(Input::ClickInside);
        ASSERT_TRUE(h_.app->about_open);
        frame(dismiss);
        EXPECT_FALSE(h_.app->about_open);
    }
}

TEST_F(Modal, AboutWaitsWhileTheUnsavedChangesDialogIsShown) {
    unsaved_work();
    h_.app->about_open = true;
    frame();
    frame();
    frame(Input::Escape);
    EXPECT_FALSE(h_.app->pending);
    EXPECT_TRUE(h_.app->about_open);
    frame();
    frame(Input::Escape);
    EXPECT_FALSE(h_.app->about_open);
}

}  // namespace
}  // namespace ostrel::gui
