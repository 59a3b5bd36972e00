#include "ostrel/gui/menus.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

namespace ostrel::gui {

namespace {

// Draws the entries of one menu pop-up; the chosen entry closes the menu
// and its action runs once a frame showing the menu closed is on the
// screen (`OstrelApp::frame_shown`), so a file dialog opens over a closed
// menu.
void run_menu(OstrelApp& app, const std::vector<menus::Entry>& entries) {
    std::optional<menus::Action> chosen;
    for (const menus::Entry& e : entries) {
        if (e.separator_before) ImGui::Separator();
        bool clicked = false;
        if (e.action == menus::Action::ThemeSystem || e.action == menus::Action::ThemeLight ||
            e.action == menus::Action::ThemeDark) {
            clicked = ImGui::Selectable(e.label, e.selected);
        } else {
            clicked = ImGui::MenuItem(e.label, e.shortcut, false, e.enabled);
        }
        if (e.hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", e.hover);
        if (clicked && e.enabled) chosen = e.action;
    }
    if (!chosen) return;
    ImGui::CloseCurrentPopup();
    app.menu_chosen = *chosen;
    app.menu_chosen_frame = ImGui::GetFrameCount();
    // A frame drawn after this one shows the menu closed; it is asked for
    // in case nothing else draws one.
    app.platform().repaint_after(std::chrono::milliseconds(0));
}

}  // namespace

void OstrelApp::frame_shown() {
    if (!menu_chosen || ImGui::GetFrameCount() <= menu_chosen_frame) return;
    const menus::Action action = *std::exchange(menu_chosen, std::nullopt);
    if (auto text = menus::choose(*this, action)) ImGui::SetClipboardText(text->c_str());
}

void OstrelApp::file_menu() { run_menu(*this, menus::file_entries(*this)); }
void OstrelApp::export_menu() { run_menu(*this, menus::export_entries(*this)); }
void OstrelApp::theme_menu() { run_menu(*this, menus::theme_entries(theme)); }

}  // namespace ostrel::gui
