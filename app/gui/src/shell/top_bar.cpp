#include <imgui.h>

#include "ostrel/gui/views.hpp"

namespace ostrel::gui {

// The top bar; its title, tabs and menus are not drawn yet.
void OstrelApp::top_bar(bool dark) {
    const ImGuiIO& io = ImGui::GetIO();
    begin_panel("top", 0.0f, 0.0f, io.DisplaySize.x, kTopBarHeight, dark);
    end_panel();
}

}  // namespace ostrel::gui
