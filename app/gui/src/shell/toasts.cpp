#include <optional>

#include <imgui.h>

#include "ostrel/gui/views.hpp"

namespace ostrel::gui {

namespace {

constexpr ImU32 kErrorText = IM_COL32(208, 69, 58, 255);
constexpr float kBottomGap = 24.0f;

}  // namespace

// The notices, oldest first, as cards in the pop-up style stacked in an area
// centred 24 points above the bottom edge. Expired notices were removed
// before the views drew, and the frame loop asks for the repaint that lets
// timed ones vanish.
void OstrelApp::toasts_ui() {
    if (toasts.empty()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pad = style.WindowPadding;  // each card's, taken before the area drops its own
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - kBottomGap), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("toasts", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoMove);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    std::optional<std::uint64_t> dismissed;
    for (const Toast& t : toasts) {
        ImGui::PushID(static_cast<int>(t.id));
        // The card's frame goes behind its content once the content's size
        // is known.
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(start.x + pad.x, start.y + pad.y));
        ImGui::BeginGroup();
        ImGui::AlignTextToFramePadding();  // the row is as high as a widget
        if (t.error) ImGui::PushStyleColor(ImGuiCol_Text, kErrorText);
        ImGui::TextUnformatted(t.text.c_str());
        if (t.error) ImGui::PopStyleColor();
        ImGui::SameLine();
        if (ImGui::SmallButton("×")) dismissed = t.id;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Dismiss");
        ImGui::EndGroup();
        const ImVec2 inner_max = ImGui::GetItemRectMax();
        const ImVec2 max(inner_max.x + pad.x, inner_max.y + pad.y);
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(start, max, ImGui::GetColorU32(ImGuiCol_PopupBg), style.PopupRounding);
        if (style.PopupBorderSize > 0.0f)
            draw->AddRect(start, max, ImGui::GetColorU32(ImGuiCol_Border), style.PopupRounding, 0,
                          style.PopupBorderSize);
        draw->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(start.x, max.y + style.ItemSpacing.y));
        ImGui::Dummy(ImVec2(max.x - start.x, 0.0f));
        ImGui::PopID();
    }
    ImGui::End();
    ImGui::PopStyleVar();
    if (dismissed) dismiss_toast(*dismissed);
}

}  // namespace ostrel::gui
