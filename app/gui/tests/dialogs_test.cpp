// The window's own modal dialogs and the notice cards in an ImGui context
// without a window: Escape and a click on the dimmed backdrop close the
// modals, a click inside does not; a card's "×" dismisses that card.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_harness.hpp"
#include "headless_imgui.hpp"
#include "ostrel/gui/style.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

constexpr int kEscape = 256;

class Shell : public ::testing::Test {
protected:
    void SetUp() override { ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscape; }

    enum class Input { None, Escape, ClickBackdrop, ClickInside };

    // One frame of the notices with the pointer at `mouse`, its button down or up.
    void draw(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        h_.app->toasts_ui();
        ImGui::Render();
    }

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

    testing::HeadlessImGui imgui_{ImVec2(1000.0f, 700.0f), testing::HeadlessImGui::Look::Styled};
    AppHarness h_;
};

TEST_F(Shell, UnsavedChangesDismissedOnlyByEscapeOrBackdropAsCancel) {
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

TEST_F(Shell, AboutClosesOnEscapeOrBackdropButNotOnAClickInside) {
    for (Input dismiss : {Input::Escape, Input::ClickBackdrop}) {
        h_.app->about_open = true;
        frame(dismiss);
        frame(Input::ClickInside);
        ASSERT_TRUE(h_.app->about_open);
        frame(dismiss);
        EXPECT_FALSE(h_.app->about_open);
    }
}

TEST_F(Shell, AboutWaitsWhileTheUnsavedChangesDialogIsShown) {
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

// The notices' cards: none drawn for an empty list; the "×" of a card
// dismisses that card alone, even when another has the same text.
TEST_F(Shell, NoticeCardsAndTheirDismissButtons) {
    draw(ImVec2(-1, -1), false);
    EXPECT_EQ(ImGui::FindWindowByName("toasts"), nullptr);

    h_.app->toast("Same.", true);
    h_.app->toast("Same.", false);
    for (int i = 0; i < 3; ++i) draw(ImVec2(-1, -1), false);  // settle the area's size
    const ImGuiWindow* area = ImGui::FindWindowByName("toasts");
    ASSERT_NE(area, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_NEAR(area->Pos.x + area->Size.x / 2.0f, 500.0f, 1.0f);  // centred
    EXPECT_LE(area->Pos.y + area->Size.y, 700.0f - 24.0f + 0.5f);  // 24 points above the bottom
    // The first card's button: at the right end of its row.
    const ImVec2 button(area->Pos.x + area->Size.x - style.WindowPadding.x - 5.0f,
                        area->Pos.y + style.WindowPadding.y + ImGui::GetFrameHeight() / 2.0f);
    const auto second = h_.app->toasts[1].id;
    draw(button, true);
    draw(button, false);
    ASSERT_EQ(h_.app->toasts.size(), 1u);
    EXPECT_EQ(h_.app->toasts[0].id, second);
}

// Long notices, such as a damaged project's error, wrap to the window's
// width; beyond a third of its height (or the card's share of it when four
// stack up) the text scrolls in its card. Every card stays in the window and
// the first card's "×", at the right end of its first row, dismisses it.
TEST_F(Shell, LongNoticesStayInTheWindowWithTheirDismissButtons) {
    std::string words;
    while (words.size() < 600) words += "the unrolling could not be read ";
    const std::string base64 = "Cannot open project: " + std::string(20000, 'Q');
    struct Case {
        const char* what;
        std::string text;
        int cards;
        bool scrolls;
    };
    const Case cases[] = {
        {"one line", "Saved.", 1, false},
        {"wrapped words", words, 1, false},
        {"pages of Base64", base64, 1, true},
        {"four cards of wrapped words", words, 4, false},
        {"four cards of Base64", base64, 4, true},
    };
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h_.app->toasts.clear();
        for (int i = 0; i < c.cards; ++i) h_.app->toast(c.text, true);
        for (int i = 0; i < 3; ++i) draw(ImVec2(-1, -1), false);
        const ImGuiWindow* area = ImGui::FindWindowByName("toasts");
        ASSERT_NE(area, nullptr);
        EXPECT_GE(area->Pos.x, 0.0f);
        EXPECT_GE(area->Pos.y, 0.0f);
        EXPECT_LE(area->Pos.x + area->Size.x, 1000.0f);
        EXPECT_LE(area->Pos.y + area->Size.y, 700.0f - 24.0f + 0.5f);
        if (c.text.size() > 100) { EXPECT_GT(area->Size.x, 900.0f) << "wrapped to the window's width"; }
        // A scrolled text is all there, below the card's fold.
        int scrolled = 0;
        for (const ImGuiWindow* child : area->DC.ChildWindows) {
            EXPECT_LE(child->Size.y, 700.0f / 3.0f + 0.5f);
            scrolled += child->ScrollMax.y > 0.0f ? 1 : 0;
        }
        EXPECT_EQ(scrolled, c.scrolls ? c.cards : 0);

        const ImVec2 button(area->Pos.x + area->Size.x - style.WindowPadding.x - 5.0f,
                            area->Pos.y + style.WindowPadding.y + ImGui::GetFrameHeight() / 2.0f);
        const auto first = h_.app->toasts.front().id;
        draw(button, true);
        draw(button, false);
        ASSERT_EQ(h_.app->toasts.size(), static_cast<std::size_t>(c.cards - 1));
        if (!h_.app->toasts.empty()) { EXPECT_NE(h_.app->toasts.front().id, first); }
    }
}

}  // namespace
}  // namespace ostrel::gui
