// The top bar drawn in a headless ImGui context: its menus open from their
// buttons, and choosing an entry closes the menu and acts.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_harness.hpp"
#include "headless_imgui.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

constexpr float kWidth = 1200.0f;
constexpr float kHeight = 800.0f;

class TopBarView : public ::testing::Test {
protected:
    // One frame, shown as the window shows it. A theme chosen while the
    // screen shows a menu drawn open (the frame before, while this one is
    // drawn; this one, once it is shown) is counted.
    void frame(ImVec2 pointer, bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer;
        io.MouseDown[0] = down;
        const ThemePreference before = f.app->theme;
        ImGui::NewFrame();
        f.app->top_bar(false);
        ImGui::Render();
        const bool menu_drawn = popup_drawn();
        if (f.app->theme != before && menu_shown_) ++chosen_over_an_open_menu_;
        menu_shown_ = menu_drawn;
        const ThemePreference drawn = f.app->theme;
        f.app->frame_shown();
        if (f.app->theme != drawn && menu_shown_) ++chosen_over_an_open_menu_;
    }

    // Whether the frame drew a pop-up window.
    static bool popup_drawn() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if ((w->Flags & ImGuiWindowFlags_Popup) != 0 && w->Active) return true;
        return false;
    }

    void click(ImVec2 at) {
        frame(at);
        frame(at, true);
        frame(at);
    }

    // The open menu's window; null when none is open.
    static ImGuiWindow* open_menu() {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }

    // The centre of the menu's entry `row` (separators counted as none).
    static ImVec2 entry(ImGuiWindow* menu, int row, int separators_before = 0) {
        const ImGuiStyle& s = ImGui::GetStyle();
        const float line = ImGui::GetTextLineHeight();
        const float y = menu->Pos.y + s.WindowPadding.y + static_cast<float>(row) * (line + s.ItemSpacing.y) +
                        static_cast<float>(separators_before) * (1.0f + s.ItemSpacing.y) + line / 2.0f;
        return ImVec2(menu->Pos.x + s.WindowPadding.x + 20.0f, y);
    }

    testing::HeadlessImGui imgui_{ImVec2(kWidth, kHeight)};
    AppHarness f;
    bool menu_shown_ = false;  // the frame on the screen drew a menu
    int chosen_over_an_open_menu_ = 0;
};

// The Theme button is the rightmost of the bar.
const ImVec2 kThemeButton(kWidth - 30.0f, 22.0f);

// A chosen entry closes its menu and acts once the screen shows the menu
// closed: an entry that opens a dialog, which the window waits for, would
// otherwise leave the menu drawn open over the whole dialog.
TEST_F(TopBarView, TheThemeMenuSetsThePreferenceOnceItIsShownClosed) {
    click(kThemeButton);
    ImGuiWindow* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_GT(menu->Pos.y, 30.0f) << "the menu opens below its button";
    const ImVec2 dark = entry(menu, 2);
    click(dark);
    EXPECT_EQ(open_menu(), nullptr);
    frame(dark);
    EXPECT_EQ(f.app->theme, ThemePreference::Dark);
    EXPECT_EQ(chosen_over_an_open_menu_, 0) << "chosen while the screen showed the menu open";
}

TEST_F(TopBarView, CopyAsCommandPutsTheCommandOnTheClipboard) {
    f.load_inputs(Path("/d/mask.png"), Path("/d/my unrolling.png"));
    click(kThemeButton);  // learn where the Theme button starts
    ImGuiWindow* theme = open_menu();
    ASSERT_NE(theme, nullptr);
    const float theme_left = theme->Pos.x;
    click(ImVec2(5.0f, 400.0f));  // elsewhere: closes the menu
    ASSERT_EQ(open_menu(), nullptr);

    click(ImVec2(theme_left - 8.0f - 20.0f, 22.0f));  // Export, left of Theme
    ImGuiWindow* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    click(entry(menu, 4, 1));
    frame(ImVec2(5.0f, 400.0f));
    const char* copied = ImGui::GetClipboardText();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::string(copied), f.app->cli_command());
    EXPECT_NE(std::string(copied).find("-u \"/d/my unrolling.png\""), std::string::npos);
    ASSERT_EQ(f.app->toasts.size(), 1u);
    EXPECT_EQ(f.app->toasts[0].text, "CLI command copied to the clipboard.");
}

}  // namespace
}  // namespace ostrel::gui
