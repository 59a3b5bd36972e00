/*
 * Shows the loaded 3D model and the controls for turning its axis into the vessel's axis. Both
 * entry points work on app.model_state: view() changes the orbit from mouse drags and the wheel
 * and then draws, while tools() changes it with buttons and also edits the width and brightness
 * before starting a job. The model is rendered to an image that is kept until the orbit or the
 * pixel size changes; the circles, cross and axis letters are drawn over it each frame. Without a
 * model, both show at most a loading or empty notice.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "gpu_texture.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/canvas.hpp"
#include "ostrel/gui/model_view.hpp"
#include "ostrel/gui/model_view_ui.hpp"
#include "view_text.hpp"

namespace ostrel::gui::model_view {

namespace {

// The text's own extent is taken off before halving: a text 40 wide between 0 and 200 starts at
// 80.
void centred_text(const char* s, ImVec2 min, ImVec2 max) {
    const ImVec2 extent = ImGui::CalcTextSize(s);
    ImGui::GetWindowDrawList()->AddText(
        ImVec2((min.x + max.x - extent.x) * 0.5f, (min.y + max.y - extent.y) * 0.5f), view_text::normal(), s);
}

}  // namespace

void view(OstrelApp& app, bool dark) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::GetContentRegionAvail();
    // Keeps the size above zero for the invisible button, which ImGui requires, and for the image
    // size worked out below.
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    if (!app.model_state) {
        if (app.model_loading) {
            // The cursor marks the spinner's top left corner, so it is set back by the radius of
            // 16 in both directions.
            ImGui::SetCursorScreenPos(ImVec2((min.x + max.x) * 0.5f - 16.0f, (min.y + max.y) * 0.5f - 16.0f));
            view_text::spinner(16.0f, view_text::accent(dark));
        } else {
            centred_text("No model loaded", min, max);
        }
        return;
    }
    ModelState& m = *app.model_state;
    ImGui::InvisibleButton("model_view", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    // Input is applied before the image is looked up, so a drag shows in the same frame. Drags
    // depend on active and so go on outside the area; the wheel needs the pointer over it.
    if (active && io.MouseDown[0]) orbit_drag(m, io.MouseDelta.x, io.MouseDelta.y);
    if (active && (io.MouseDown[1] || io.MouseDown[2])) pan_drag(m, io.MouseDelta.x, io.MouseDelta.y, size.y);
    if (hovered && io.MouseWheel != 0.0f) m.orbit.distance = zoomed(m.orbit.distance, io.MouseWheel * canvas::kPointsPerNotch);

    // The framebuffer scale goes in so that the image can match the display's real pixels on a
    // high-density screen.
    const ImageSize pixels = image_size(size.x, size.y, io.DisplayFramebufferScale.y);
    const PreviewKey key = key_of(m.orbit, pixels);
    // The key is made from the orbit and the pixel size alone. Code that replaces the mesh or its
    // sample in place therefore has to clear the cache or the image, or the old picture stays.
    if (!m.cache || *m.cache != key || m.image.empty()) {
        const Preview preview = render_points(*m.mesh, m.sample, m.sample_colors, m.orbit, pixels.width, pixels.height);
        GpuImage::set(m.image, app.platform(), "model_view", preview.rgba.data(), preview.width, preview.height);
        // Recorded after the upload, so the key describes the image now held.
        m.cache = key;
    }

    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(min, max, true);
    painter->AddRectFilled(min, max, dark ? IM_COL32(24, 24, 24, 255) : IM_COL32(60, 60, 60, 255));
    // Stretched over the whole area, whatever pixel size the preview was rendered at.
    painter->AddImage(texture_id(m.image), min, max);

    const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    // The radii depend on the distance and the area, not on panning. The circles stay in the
    // middle and the user pans the model until its axis meets them.
    const std::vector<float> radii = circle_radii(m.orbit.distance, size.x, size.y);
    for (std::size_t i = 0; i < radii.size(); ++i) {
        // Each fifth circle is brighter, as on a ruler: index 4 gives 5 % 5 == 0 and an alpha of
        // 90, index 0 gives 45.
        const int alpha = (i + 1) % 5 == 0 ? 90 : 45;
        painter->AddCircle(centre, radii[i], IM_COL32(255, 255, 255, alpha), 0, 1.0f);
    }
    const ImU32 cross = IM_COL32(229, 134, 92, 255);
    painter->AddLine(ImVec2(centre.x - 8.0f, centre.y), ImVec2(centre.x + 8.0f, centre.y), cross, 1.5f);
    painter->AddLine(ImVec2(centre.x, centre.y - 8.0f), ImVec2(centre.x, centre.y + 8.0f), cross, 1.5f);

    const ImVec2 origin(min.x + 50.0f, max.y - 50.0f);
    const auto directions = axis_directions(m.orbit.rotation);
    static const char* letters[3] = {"X", "Y", "Z"};
    const ImU32 colours[3] = {IM_COL32(230, 80, 70, 255), IM_COL32(90, 200, 100, 255), IM_COL32(80, 140, 240, 255)};
    ImFont* font = ImGui::GetFont();
    for (int axis = 0; axis < 3; ++axis) {
        // Just the two on-screen components are used, so an axis pointing at the viewer shrinks
        // towards the origin. The second is subtracted because screen y grows downwards: a
        // direction of (0, 1) ends 32 above the origin.
        const ImVec2 end(origin.x + 32.0f * static_cast<float>(directions[axis][0]),
                         origin.y - 32.0f * static_cast<float>(directions[axis][1]));
        painter->AddLine(origin, end, colours[axis], 2.0f);
        const ImVec2 extent = font->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, letters[axis]);
        painter->AddText(font, 12.0f, ImVec2(end.x - extent.x * 0.5f, end.y - extent.y * 0.5f), colours[axis],
                         letters[axis]);
    }
    const std::string spacing =
        fmt::format("circle spacing {} units", text::message_number(circle_spacing(m.orbit.distance)));
    painter->AddText(font, 11.5f, ImVec2(min.x + 12.0f, min.y + 10.0f), IM_COL32(255, 255, 255, 160),
                     spacing.c_str());
    painter->PopClipRect();
}

void tools(OstrelApp& app, bool dark) {
    if (!app.model_state) {
        if (app.model_loading) {
            view_text::spinner(8.0f, view_text::accent(dark));
            ImGui::SameLine();
            ImGui::TextUnformatted("Loading model…");
        }
        return;
    }
    ModelState& m = *app.model_state;
    // The enclosing box sets the item width to its inner width.
    const float width = ImGui::CalcItemWidth();
    view_text::strong("3D model", 15.0f);
    // A missing mesh counts as 0 vertices; three indices make one triangle.
    const std::size_t vertices = m.mesh ? m.mesh->positions.size() : 0;
    const std::size_t triangles = m.mesh ? m.mesh->indices.size() / 3 : 0;
    view_text::text(fmt::format("{} vertices, {} triangles", vertices, triangles).c_str(), 14.0f,
                    view_text::note(dark));
    view_text::text("1. Look along the vessel's axis so that the rim lines up with the circles.", 12.0f,
                    view_text::normal(), view_text::small_font());

    // The X, Y and Z buttons occur twice in this window. The pushed names keep their ImGui
    // identifiers apart, without which a click could not be told between the two rows.
    ImGui::PushID("look");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Look along");
    for (int axis = 0; axis < 3; ++axis) {
        ImGui::SameLine();
        if (ImGui::SmallButton(axis == 0 ? "X" : axis == 1 ? "Y" : "Z")) look_along(m, axis);
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Reset")) reset_view(m);
    ImGui::PopID();

    ImGui::PushID("turn");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Rotate 90°");
    for (int axis = 0; axis < 3; ++axis) {
        ImGui::SameLine();
        if (ImGui::SmallButton(axis == 0 ? "X" : axis == 1 ? "Y" : "Z")) rotate_quarter(m, axis);
    }
    ImGui::PopID();
    view_text::text("Left-drag rotates, right-drag pans (centre the axis), wheel zooms.", 12.0f,
                    view_text::note(dark), view_text::small_font());

    view_text::text("2. Use the current view direction as the axis.", 12.0f, view_text::normal(),
                    view_text::small_font());
    if (ImGui::Button("Set central axis", ImVec2(width, 28.0f))) set_central_axis(m);
    if (m.axis_set)
        view_text::text("Axis set (now +Z).", 12.0f, view_text::success(dark), view_text::small_font());

    view_text::text("3. Create the inputs.", 12.0f, view_text::normal(), view_text::small_font());
    ImGui::TextUnformatted("Unrolling width (px)");
    // The slider edits an int, so the unsigned width is first capped at 2^30, which an int can
    // hold.
    int w = static_cast<int>(std::min<std::uint32_t>(m.width, 1u << 30));
    ImGui::SetNextItemWidth(width);
    const int width_lo = 500, width_hi = 5000;
    // A typed value left unseen goes to the model shown then, if any.
    const auto to_tens = [](int v) { return static_cast<std::uint32_t>((v + 5) / 10 * 10); };
    // Values are rounded to the nearest ten before they are stored: 1234 becomes 1230 and 1235
    // becomes 1240. The callback looks the model up through app instead of using m, which may be
    // gone by the time it runs.
    if (style::slider("##width", ImGuiDataType_S32, &w, &width_lo, &width_hi, "%d", 0,
                      [&app, to_tens](double v) {
                          if (app.model_state) app.model_state->width = to_tens(static_cast<int>(v));
                      }))
        m.width = to_tens(w);
    ImGui::TextUnformatted("Brightness");
    view_text::hover("Ambient light intensity of the unrolling; π reproduces the colours stored in the model.");
    ImGui::SetNextItemWidth(width);
    style::slider_exact("##brightness", m.brightness, 0.0, 6.0, "%.3f", 0, 0.0, std::nullopt, [&app](double v) {
        if (app.model_state) app.model_state->brightness = v;
    });

    const bool running = m.job.has_value();
    // The second test of running keeps a new job from starting while one is held, whatever the
    // button returns.
    if (style::primary(running ? "Creating…" : "Create mask + unrolling", width, !running) && !running)
        start_job(m);
}

}  // namespace ostrel::gui::model_view
