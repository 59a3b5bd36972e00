/*
 * Covers the rest of the current window with an invisible button, turns the mouse state on it into
 * a Response and feeds the same facts to update(), which moves the zoom and pan state and returns
 * where the image lies. Nothing is painted by view(): the caller draws into image_rect. The
 * checkerboard is a separate step that reads the painter's clip rectangle, so a caller that wants
 * it limited to the canvas pushes its clip first.
 */
#include "ostrel/gui/canvas_view.hpp"

#include <algorithm>

namespace ostrel::gui::canvas {

CanvasView view(const char* id, CanvasState& state, float image_w, float image_h, bool primary_pans,
                std::array<float, 2> insets) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::GetContentRegionAvail();
    // ImGui asserts on an invisible button of zero size, so a collapsed window still gets an area
    // of 1 by 1.
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    // True when a button pressed on the area is released over it.
    const bool released_over = ImGui::InvisibleButton(
        id, size,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);

    CanvasView out;
    out.rect = Rect{{origin.x, origin.y}, {origin.x + size.x, origin.y + size.y}};
    Response& r = out.response;
    r.hovered = ImGui::IsItemHovered();
    r.active = ImGui::IsItemActive();
    r.clicked = released_over && io.MouseReleased[ImGuiMouseButton_Left];
    r.secondary_clicked = released_over && io.MouseReleased[ImGuiMouseButton_Right];
    r.double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    for (int b = 0; b < 3; ++b) {
        // Tied to active, not to hovered: a drag begun on the area goes on when the pointer leaves
        // it, while a press has to start over it.
        r.down[b] = r.active && io.MouseDown[b];
        r.pressed[b] = r.hovered && ImGui::IsMouseClicked(b);
    }
    if (ImGui::IsMousePosValid()) r.pointer = io.MousePos;
    r.delta = io.MouseDelta;

    Input input;
    input.double_clicked = r.double_clicked;
    input.hovered = r.hovered;
    if (r.pointer) input.pointer = Vec2{r.pointer->x, r.pointer->y};
    input.scroll = io.MouseWheel * kPointsPerNotch;
    // Right and middle drags pan in any case; the left button pans when the caller has no other
    // use for it, such as a brush.
    input.pan_drag = r.active && (r.down[1] || r.down[2] || (primary_pans && r.down[0]));
    input.drag_delta = Vec2{io.MouseDelta.x, io.MouseDelta.y};
    out.image_rect = update(state, out.rect, image_w, image_h, insets, input);
    return out;
}

void checkerboard(ImDrawList* painter, Rect rect, bool dark) {
    const ImVec2 clip_min = painter->GetClipRectMin();
    const ImVec2 clip_max = painter->GetClipRectMax();
    const Checkerboard board = checkerboard_cells(rect, Rect{{clip_min.x, clip_min.y}, {clip_max.x, clip_max.y}});
    if (!board.draw) return;
    const ImU32 base = dark ? IM_COL32(38, 38, 38, 255) : IM_COL32(250, 250, 250, 255);
    const ImU32 second = dark ? IM_COL32(46, 46, 46, 255) : IM_COL32(238, 238, 238, 255);
    painter->AddRectFilled(im(board.area.min), im(board.area.max), base);
    // The base colour already fills the area, so one set of squares on top of it makes the
    // pattern.
    for (const Rect& cell : board.cells) painter->AddRectFilled(im(cell.min), im(cell.max), second);
}

}  // namespace ostrel::gui::canvas
