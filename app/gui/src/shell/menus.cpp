#include "ostrel/gui/menus.hpp"

#include <optional>
#include <vector>

#include <imgui.h>

namespace ostrel::gui {

namespace {

// Draws the entries of one menu pop-up; the chosen entry closes the menu
// and its action runs afterwards, so a file dialog opens over a closed menu.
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
    if (auto text = menus::choose(app, *chosen)) ImGui::SetClipboardText(text->c_str());
}

}  // namespace

void OstrelApp::file_menu() { run_menu(*this, menus::file_entries(*this)); }
void OstrelApp::export_menu() { run_menu(*this, menus::export_entries(*this)); }
void OstrelApp::theme_menu() { run_menu(*this, menus::theme_entries(theme)); }

}  // namespace ostrel::gui
