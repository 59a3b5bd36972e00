/*
 * Draws the bar across the top of the window in one left-to-right pass: title, stage tabs, then a
 * right-hand group of spinner, Undo, Redo and three drop-down menus. The width of that group is
 * added up before it is drawn, so its gaps and labels must match the ones used in the sum. The
 * small helpers rely on ImGui's cursor and last item, so each is called directly before or after
 * the widget it concerns. Undo and redo clicks are remembered and carried out once the panel is
 * closed.
 */
#include "ostrel/gui/top_bar.hpp"

#include <cmath>
#include <string>

#include <imgui.h>

#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui {

namespace {

constexpr float kTitleSize = 18.0f;
constexpr float kTabGap = 16.0f;
constexpr float kEdgeGap = 4.0f;
constexpr float kMenuGap = 8.0f;
constexpr const char* kMenuPad = "      ";  // room for the drop-down mark

// Places the next item so that an item `height` high is centred in the bar.
void centre_next(float bar_top, float height) {
    // Only y changes; x stays where SameLine left it. With 24 points of spare height the item
    // starts 12 below the bar's top.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, bar_top + (kTopBarHeight - height) / 2.0f));
}

// Call directly after the item. Empty text shows no tooltip, disabled items still show theirs, and
// the explicit length is needed because a string_view need not end in a null byte.
void hover_text(std::string_view text) {
    if (!text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

float button_width(const char* label) {
    // Must give the width ImGui::Button will take: the text without any "##" suffix, plus the
    // frame padding on both sides.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// A stage tab: a button drawn on the selection fill, white text, when selected.
bool tab_button(const char* label, bool selected, const style::Palette& p) {
    const ImVec4 clear(0, 0, 0, 0);
    int colours = 0;
    if (selected) {
        // The same fill for all three button states, so the selected tab does not change under the
        // pointer.
        ImGui::PushStyleColor(ImGuiCol_Button, p.selection.vec());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.selection.vec());
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.selection.vec());
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        colours = 4;
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, clear);
        colours = 1;
    }
    const bool clicked = ImGui::Button(label);
    // The number popped must equal the number pushed in the branch above, or ImGui's colour stack
    // goes out of balance.
    ImGui::PopStyleColor(colours);
    return clicked;
}

// The busy indicator: a turning arc in the text colour.
void spinner(float size) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c(at.x + size / 2.0f, at.y + size / 2.0f);
    // With a size of 20 the radius is 8, and the stroke of width 2 covers 7 to 9, inside the
    // reserved square.
    const float r = size / 2.0f - 2.0f;
    // Six radians a second is nearly one turn a second; the arc spans 4.2 radians, about two
    // thirds of a circle.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    dl->PathArcTo(c, r, start, start + 4.2f, 24);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), false, 2.0f);
}

}  // namespace

void OstrelApp::top_bar(bool dark) {
    const ImGuiIO& io = ImGui::GetIO();
    const style::Palette& p = style::palette(dark);
    // Stays pushed until after end_panel, because the right edge computed below reads
    // WindowPadding again.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 6.0f));
    begin_panel("top", 0.0f, 0.0f, io.DisplaySize.x, kTopBarHeight, dark);
    const float top = ImGui::GetWindowPos().y;
    const float frame = ImGui::GetFrameHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;

    // Left: title and stage tabs.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + kEdgeGap, top));
    ImFont* strong = style::strong_font();
    if (strong) ImGui::PushFont(strong);
    // Measured after the strong font is pushed, so the title comes out at kTitleSize in either
    // font: a 15 point font gives a scale of 1.2.
    const float scale = kTitleSize / ImGui::GetFontSize();
    ImGui::SetWindowFontScale(scale);
    // The line height already includes the scale set above; centring before scaling would use the
    // wrong height.
    centre_next(top, ImGui::GetTextLineHeight());
    ImGui::TextColored(p.accent.vec(), "Ostrel2");
    ImGui::SetWindowFontScale(1.0f);
    if (strong) ImGui::PopFont();
    ImGui::SameLine(0.0f, kTabGap);

    for (Stage s : {Stage::Source, Stage::Prepare, Stage::Unroll}) {
        if (s != Stage::Source) {
            ImGui::SameLine();
            // On the tabs' text line: a frame's height, text at its padding.
            centre_next(top, frame);
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(p.weak_text.vec(), "/");
            ImGui::SameLine();
        }
        const top_bar::Control c = top_bar::tab(*this, s);
        // A std::string copy supplies the null-terminated text that ImGui::Button needs.
        const std::string label(top_bar::tab_label(s));
        centre_next(top, frame);
        ImGui::BeginDisabled(!c.enabled);
        const bool clicked = tab_button(label.c_str(), stage == s, p);
        ImGui::EndDisabled();
        hover_text(c.hover);
        if (clicked && c.enabled) go_to(s);
    }

    // Right: spinner, Undo, Redo, then the three menus, measured from the
    // right edge.
    const bool spinning = top_bar::busy(*this);
    const std::string file = std::string("File") + kMenuPad;
    const std::string exp = std::string("Export") + kMenuPad;
    const std::string theme_label = std::string("Theme") + kMenuPad;
    // The terms mirror the drawing order below from right to left. A button or gap added there
    // must be added here too, or the group no longer ends at the right edge.
    float width = kEdgeGap + button_width(theme_label.c_str()) + spacing + button_width(exp.c_str()) + spacing +
                  button_width(file.c_str()) + kMenuGap + button_width("Redo") + spacing + button_width("Undo");
    if (spinning) width += spacing + frame;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x;
    ImGui::SameLine();
    // In a narrow window the group starts after the tabs instead of being drawn over them.
    ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, right - width), top));

    if (spinning) {
        centre_next(top, frame);
        spinner(frame);
        ImGui::SameLine();
    }
    const top_bar::Control u = top_bar::undo(*this);
    centre_next(top, frame);
    ImGui::BeginDisabled(!u.enabled);
    const bool undo_clicked = ImGui::Button("Undo");
    ImGui::EndDisabled();
    hover_text(u.hover);
    ImGui::SameLine();
    const top_bar::Control r = top_bar::redo(*this);
    centre_next(top, frame);
    ImGui::BeginDisabled(!r.enabled);
    const bool redo_clicked = ImGui::Button("Redo");
    ImGui::EndDisabled();
    hover_text(r.hover);
    ImGui::SameLine(0.0f, kMenuGap);

    struct Menu {
        // Points to the local strings above, which outlive the menu loop.
        const std::string* label;
        const char* id;
        void (OstrelApp::*draw)();
    };
    const Menu menus[] = {{&file, "file_menu", &OstrelApp::file_menu},
                          {&exp, "export_menu", &OstrelApp::export_menu},
                          {&theme_label, "theme_menu", &OstrelApp::theme_menu}};
    bool first = true;
    for (const Menu& m : menus) {
        if (!first) ImGui::SameLine();
        first = false;
        centre_next(top, frame);
        // OpenPopup and BeginPopup have to see the same id at the same level of the ID stack, so
        // both stay in this window.
        if (ImGui::Button(m.label->c_str())) ImGui::OpenPopup(m.id);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // The mark lies 9 to 17 points from the button's right edge, in the room that kMenuPad's
        // spaces leave.
        const float x = max.x - 13.0f;
        const float y = (min.y + max.y) / 2.0f + 0.5f;
        ImGui::GetWindowDrawList()->AddTriangleFilled(ImVec2(x - 4.0f, y - 2.0f), ImVec2(x + 4.0f, y - 2.0f),
                                                      ImVec2(x, y + 3.0f), ImGui::GetColorU32(ImGuiCol_Text));
        // Hangs the popup from the button's lower left corner, set when it appears and not on
        // later frames.
        ImGui::SetNextWindowPos(ImVec2(min.x, max.y), ImGuiCond_Appearing);
        if (ImGui::BeginPopup(m.id)) {
            (this->*m.draw)();
            ImGui::EndPopup();
        }
    }
    end_panel();
    ImGui::PopStyleVar();

    // Actions after drawing, so that a stage switch never changes the bar
    // half-way through.
    if (undo_clicked) undo_here();
    if (redo_clicked) top_bar::redo_here(*this);
}

}  // namespace ostrel::gui
