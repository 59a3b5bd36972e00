/*
 * Shows a photograph's 3D proxy in the space left in the current ImGui window, and offers buttons
 * that set its camera. `view` gathers the mouse input, hands it to the state's `show`, then paints
 * the background, the rendered image and the marks over it. `show` has to come before the
 * painting, since the image and the camera are read from the state afterwards. `controls` works on
 * the same state through `apply`.
 */
#include <algorithm>
#include <cstdint>

#include <imgui.h>

#include "gpu_texture.hpp"
#include "ostrel/gui/canvas.hpp"
#include "ostrel/gui/proxy_view3d.hpp"
#include "ostrel/gui/proxy_view3d_ui.hpp"
#include "view_text.hpp"

namespace ostrel::gui::proxy_view3d {

namespace {

ImU32 im_colour(Colour c) { return IM_COL32(c.r, c.g, c.b, c.a); }
ImVec2 im_point(Vec2 p) { return ImVec2(p.x, p.y); }

// The label's top-left corner for its anchor.
ImVec2 label_corner(const Label& label, ImVec2 extent) {
    // A centred label at (100, 50) with an extent of 40 × 10 starts at (80, 45). `TopLeft` needs
    // no shift and leaves the switch for the plain point below.
    switch (label.anchor) {
        case Anchor::LeftCentre: return ImVec2(label.at.x, label.at.y - extent.y * 0.5f);
        case Anchor::Centre: return ImVec2(label.at.x - extent.x * 0.5f, label.at.y - extent.y * 0.5f);
        case Anchor::BottomCentre: return ImVec2(label.at.x - extent.x * 0.5f, label.at.y - extent.y);
        case Anchor::TopLeft: break;
    }
    return im_point(label.at);
}

}  // namespace

void view(ProxyView3DState& state, Platform& platform, std::size_t photo, const proxy3d::Proxy3D& proxy,
          std::uint64_t preview_generation, const PhotoInfo& info, bool dark) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::GetContentRegionAvail();
    // `InvisibleButton` needs a size above zero, which a collapsed panel would not give.
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    // The button claims all three mouse buttons, so a drag stays with the view even when the
    // pointer leaves it. The two queries below refer to the last item and must follow directly.
    ImGui::InvisibleButton("proxy_view3d", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();

    Input in;
    in.area = {{min.x, min.y}, {max.x, max.y}};
    in.pixels_per_point = io.DisplayFramebufferScale.y > 0.0f ? io.DisplayFramebufferScale.y : 1.0f;
    in.dark = dark;
    in.hovered = hovered;
    in.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // A drag starts where the button went down: the pointer's movement in
    // the frame of the press (from wherever it was before) turns nothing.
    const bool pressed = io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2];
    // A press of any button counts, so a second button going down in the middle of a drag also
    // skips that frame's movement.
    if (active && !pressed && io.MouseDown[0]) in.primary_drag = {io.MouseDelta.x, io.MouseDelta.y};
    if (active && !pressed && (io.MouseDown[1] || io.MouseDown[2]))
        in.secondary_drag = {io.MouseDelta.x, io.MouseDelta.y};
    // Passed on wherever the pointer is; `in.hovered` goes along with it.
    in.scroll = io.MouseWheel * canvas::kPointsPerNotch;

    const Frame frame = state.show(platform, proxy, photo, preview_generation, in);

    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(min, max, true);
    const auto bg = background(dark);
    painter->AddRectFilled(min, max, IM_COL32(bg[0], bg[1], bg[2], bg[3]));
    // Without a rendered image the background stays bare, and the marks are still drawn over it.
    if (!state.render_image.empty()) {
        const auto id = texture_id(state.render_image);
        painter->AddImage(id, min, max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
    }

    // Uses the camera as `show` left it, so that the marks belong to this frame's input and not
    // the last one's.
    const Marks m = marks(state.camera, proxy, in.area, frame.size, state.show_axis, info);
    for (const Line& l : m.lines) painter->AddLine(im_point(l.from), im_point(l.to), im_colour(l.colour), l.width);
    for (const Dot& d : m.dots) painter->AddCircleFilled(im_point(d.centre), d.radius, im_colour(d.colour));
    ImFont* font = ImGui::GetFont();
    for (const Label& l : m.labels) {
        // Measured at the label's own size, not the current font size, or the anchors would be
        // off.
        const ImVec2 extent = font->CalcTextSizeA(l.size, FLT_MAX, 0.0f, l.text.c_str());
        painter->AddText(font, l.size, label_corner(l, extent), im_colour(l.colour), l.text.c_str());
    }
    painter->PopClipRect();
}

// `proxy` may be null; the buttons are drawn all the same.
void controls(ProxyView3DState& state, const proxy3d::Proxy3D* proxy) {
    ImGui::PushID("proxy_view3d_presets");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    bool first = true;
    for (const PresetButton& b : kPresets) {
        if (!first) ImGui::SameLine();
        first = false;
        // Only the Photo preset is closed off without a proxy; the others then pass null on to
        // `apply`.
        const bool usable = b.preset != Preset::Photo || proxy != nullptr;
        ImGui::BeginDisabled(!usable);
        if (ImGui::SmallButton(b.label)) state.apply(b.preset, proxy);
        ImGui::EndDisabled();
        if (b.hover != nullptr) view_text::hover(b.hover);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

}  // namespace ostrel::gui::proxy_view3d
