#include <algorithm>
#include <optional>

#include <imgui.h>

#include "ostrel/gui/views.hpp"

namespace ostrel::gui {

// The notices, centred near the bottom of the window; errors in red.
void OstrelApp::toasts_ui() {
    if (toasts.empty()) return;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - 24.0f), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::Begin("toasts", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    std::optional<std::uint64_t> dismissed;
    for (const Toast& t : toasts) {
        ImGui::PushID(static_cast<int>(t.id));
        if (t.error) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(208, 69, 58, 255));
        ImGui::TextUnformatted(t.text.c_str());
        if (t.error) ImGui::PopStyleColor();
        if (t.error) {
            ImGui::SameLine();
            if (ImGui::SmallButton("×")) dismissed = t.id;
        }
        ImGui::PopID();
    }
    ImGui::End();
    if (dismissed) std::erase_if(toasts, [&](const Toast& t) { return t.id == *dismissed; });
}

}  // namespace ostrel::gui
