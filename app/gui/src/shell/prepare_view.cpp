#include <imgui.h>

#include "ostrel/gui/views.hpp"

namespace ostrel::gui::prepare {

// The stage's view is not drawn yet: an empty panel below the top bar.
void ui(OstrelApp&, bool dark) {
    const ImGuiIO& io = ImGui::GetIO();
    begin_panel("central", 0.0f, kTopBarHeight, io.DisplaySize.x, io.DisplaySize.y - kTopBarHeight, dark);
    end_panel();
}

}  // namespace ostrel::gui::prepare
