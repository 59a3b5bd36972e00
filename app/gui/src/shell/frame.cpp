/*
 * Composes one frame of the interface: the top bar, the view of the current stage, then dialogs
 * and toasts. begin_panel and end_panel frame a fixed, borderless window and have to be called in
 * pairs, since the first leaves style entries pushed that the second pops.
 */
#include <imgui.h>

#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui {

void begin_panel(const char* name, float x, float y, float width, float height, bool dark) {
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::palette(dark).panel.vec());
    ImGui::SetNextWindowPos(ImVec2(x, y));
    // A panel squeezed by a small window can be given a negative size, which is raised to 0.
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, width), std::max(0.0f, height)));
    ImGui::Begin(name, nullptr, fixed);
}

void end_panel() {
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

bool draw_frame(OstrelApp& app, bool dark) {
    // Stays true unless the multi-view workflow, the one view that reports back, says otherwise.
    bool settled = true;
    app.top_bar(dark);
    switch (app.stage) {
        case Stage::Source: source::ui(app, dark); break;
        case Stage::Prepare:
            if (app.source_kind == SourceKind::Photographs && !app.workflow().state.accepted) settled = multiview::ui(app.workflow(), dark);
            else prepare::ui(app, dark);
            break;
        case Stage::Unroll: unroll::ui(app, dark); break;
    }
    app.dialogs();
    app.toasts_ui();
    return settled;
}

}  // namespace ostrel::gui
