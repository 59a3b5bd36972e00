/*
 * Draws the screen for preparing a mask: tools on the left, a resizable preview on the right and
 * the canvas in between, all laid out anew each frame by `ui`. The panels keep almost nothing
 * themselves. Widgets write straight into `prepare_state` and `mask_prep` of the application, and
 * the panels drawn later in the frame read the new values from there. The brush works as a stroke
 * that is begun, extended and ended on the canvas, and a stroke must be ended for its painting to
 * reach the inputs. The Unroll button leaves this screen by changing the application's stage.
 */
#include <algorithm>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "gpu_texture.hpp"
#include "ostrel/gui/canvas_view.hpp"
#include "ostrel/gui/model_view_ui.hpp"
#include "ostrel/gui/prepare.hpp"
#include "ostrel/gui/views.hpp"
#include "view_text.hpp"

namespace ostrel::gui::prepare {

namespace {

constexpr float kToolsWidth = 290.0f;
// The width at the start only; dragging the panel's edge replaces it in `ui`.
constexpr float kPreviewWidth = 300.0f;

// A selectable label bound to one value of a choice.
template <class T>
void choice(const char* label, T& value, T option, const char* hover_text = nullptr) {
    // The item is as wide as its label, since a width of zero would take the rest of the line and
    // leave no room for the next choice after `SameLine`.
    if (ImGui::Selectable(label, value == option, 0, ImVec2(ImGui::CalcTextSize(label).x, 0.0f))) value = option;
    view_text::hover(hover_text);
}

// A rounded box around `content`, as wide as the panel: the panel's own
// fill with an outline, as the extreme fill would hide the sliders' rails
// inside the box.
void boxed(bool dark, const std::function<void()>& content) {
    style::boxed({.width = ImGui::GetContentRegionAvail().x,
                  .inset = 6.0f,
                  .rounding = 8.0f,
                  .fill = style::palette(dark).panel.u32(),
                  .outline = ImGui::GetColorU32(ImGuiCol_Border),
                  .min_height = 0.0f,
                  .fit_content = true},
                 content);
}

// Changes settings in place without computing anything from them. The tool panel is drawn first,
// so the canvas shows a moved axis or another half in the same frame.
void mask_section(OstrelApp& app, bool dark) {
    PrepareState& s = app.prepare_state;
    MaskPrep& prep = app.mask_prep;
    view_text::strong("Symmetry", 15.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Use half");
    ImGui::SameLine();
    // Both labels are bound to one bool, so exactly one of them is highlighted.
    choice("Left", prep.use_left_half, true);
    ImGui::SameLine();
    choice("Right", prep.use_left_half, false);

    ImGui::TextUnformatted("Axis position");
    view_text::hover("Position of the symmetry axis as a fraction of the width. You can also drag the axis line.");
    ImGui::SetNextItemWidth(-1.0f);
    // The slider's ends are fractions of the width: on a mask 1000 pixels wide they stand for
    // columns 300 and 700.
    style::slider_exact("##center", prep.center, 0.3, 0.7, "%.3f", 0, 0.0, std::nullopt, style::into(prep.center));
    ImGui::TextUnformatted("Rotation (degrees)");
    view_text::hover("Rotates the mask (and the photo) clockwise to make the axis vertical.");
    ImGui::SetNextItemWidth(-1.0f);
    style::slider_exact("##rotation", prep.rotation_deg, -45.0, 45.0, "%.1f", 0, 0.0, std::nullopt,
                        style::into(prep.rotation_deg));
    view_text::text("The mask is rotated after mirroring: see “Prepared mask” on the right.", 14.0f,
                    view_text::note(dark));
    ImGui::Checkbox("Fill holes towards the axis", &prep.fill_holes);
    // Replaces the half, the axis, the rotation and the hole filling together. The brush tool and
    // its size belong to `PrepareState` and stay as they are.
    if (ImGui::SmallButton("Reset")) prep = MaskPrep::defaults();
    view_text::space(10.0f);
    ImGui::Separator();

    view_text::strong("Brush", 15.0f);
    // ImGui returns false for a table that is clipped away, and `EndTable` may then not be called,
    // so it stands inside the branch.
    if (ImGui::BeginTable("brush_tools", 2)) {
        ImGui::TableNextColumn();
        choice("Pan / move axis", s.tool, Tool::Pan, "Drag to pan the image; drag the orange line to move the axis");
        ImGui::TableNextColumn();
        choice("Add vessel", s.tool, Tool::PaintWhite, "Paints white: the vessel in a mask");
        ImGui::TableNextColumn();
        choice("Add background", s.tool, Tool::PaintBlack, "Paints black: the background in a mask");
        ImGui::TableNextColumn();
        choice("Erase", s.tool, Tool::Erase, "Makes pixels transparent");
        ImGui::EndTable();
    }
    ImGui::TextUnformatted("Brush size (px)");
    ImGui::SetNextItemWidth(-1.0f);
    // The shared slider: a click gives it the keyboard focus, and the
    // arrow keys then step the size by one pixel.
    double size = s.brush_size;
    if (style::slider_exact("##brush", size, 1.0, 120.0, "%.0f", 0, 1.0, style::TypedRange{1.0, 120.0},
                            style::into(s.brush_size))
            .changed)
        s.brush_size = static_cast<float>(size);

    // With nothing to undo the button takes no click, so `prepare_undo` is called from here only
    // with at least one step stored. `EndDisabled` must follow in either case.
    ImGui::BeginDisabled(s.brush_undo.empty());
    if (ImGui::Button("Undo")) app.prepare_undo();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    view_text::text(fmt::format("{} steps", s.brush_undo.size()).c_str(), 14.0f, view_text::note(dark), nullptr,
                    false);
    view_text::text("Right-drag or wheel to pan and zoom; double-click to fit.", 14.0f, view_text::note(dark));
    view_text::space(10.0f);
    ImGui::Separator();
}

void tool_panel(OstrelApp& app, bool dark) {
    PrepareState& s = app.prepare_state;
    const bool mesh = app.source_kind == SourceKind::Mesh;
    view_text::space(8.0f);
    if (app.source_kind == SourceKind::Photographs) {
        // Only the flag is cleared here; the rest of the workflow's state is left for the user to
        // come back to.
        if (ImGui::Button("← Back to the photographs")) app.workflow().state.accepted = false;
        view_text::space(8.0f);
        for (const std::string& warning : app.workflow().state.accepted_warnings) {
            view_text::words(warning, 14.0f, view_text::accent(dark));
            view_text::space(8.0f);
        }
    }
    view_text::strong("Prepare inputs", 18.0f);
    view_text::text("The model uses one half of the mask, mirrored at the symmetry axis.", 14.0f,
                    view_text::note(dark));
    view_text::space(10.0f);
    if (mesh) {
        boxed(dark, [&] {
            model_view::tools(app, dark);
            // Without a mask there is nothing to switch to, so the choice appears only once one
            // exists.
            if (app.raw_mask) {
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted("Show:");
                ImGui::SameLine();
                choice("3D model", s.show_model, true);
                ImGui::SameLine();
                choice("Mask", s.show_model, false);
            }
        });
        view_text::space(8.0f);
    }
    // The axis and the brush act on the mask's canvas, so their controls go away while the 3D
    // model takes its place. `canvas_panel` tests the same condition, and the two must stay in
    // step.
    if (!(mesh && s.show_model)) mask_section(app, dark);

    // An error is reported ahead of everything else, even if inputs are present; without one, the
    // text depends on whether there are inputs.
    if (!app.mask_error) {
        if (!app.inputs) {
            view_text::text("Load a mask and an unrolling, or create them from the photo.", 14.0f,
                            view_text::note(dark));
        } else {
            view_text::text("Profile detected", 14.0f, view_text::success(dark));
            view_text::text(fmt::format("{} contour samples", s.contour.size()).c_str(), 14.0f,
                            view_text::note(dark));
        }
    } else {
        view_text::text("Mask not usable", 14.0f, view_text::error(dark));
        view_text::text(app.mask_error->c_str(), 14.0f, view_text::normal());
    }
    view_text::space(12.0f);
    const bool can_unroll = app.inputs && !app.mask_error;
    // `style::primary` has to come first in this condition: it draws the button, and a test before
    // it that failed would make the button vanish. The tests after it keep a click from going on
    // without a mask and a texture.
    if (style::primary("Unroll", ImGui::GetContentRegionAvail().x, can_unroll) && can_unroll && app.raw_mask &&
        app.texture) {
        // The prepared inputs are brought up to date before the stage changes, so that the next
        // stage starts from the settings shown here.
        app.rebuild_prepared();
        app.unroll_canvas.fit = true;
        app.stage = Stage::Unroll;
    }
}

// `img` scaled to show whole within `width` × `height`: its size on the
// screen and the scale.
struct Fitted {
    ImVec2 size;
    // Screen points per image pixel, the same in both directions so that the proportions hold.
    float scale;
};

Fitted fit(const GpuImage& img, float width, float height) {
    const float iw = std::max(1.0f, static_cast<float>(img.width));
    const float ih = std::max(1.0f, static_cast<float>(img.height));
    const float s = std::min(width / iw, height / ih);
    return {ImVec2(iw * s, ih * s), s};
}

// The two pictures are independent: either may be missing, and a note then stands in its place.
void preview_panel(OstrelApp& app, bool dark) {
    view_text::space(8.0f);
    view_text::strong("Prepared mask", 15.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    if (app.prepared_image.empty()) {
        view_text::text("Not created yet.", 14.0f, view_text::note(dark));
    } else {
        const GpuImage& img = app.prepared_image;
        const Fitted shown = fit(img, avail, 360.0f);
        // Read before `ImGui::Image` moves the cursor on, as the contour is laid over the picture
        // from this same corner and with the same scale.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Image(texture_id(img), shown.size);
        const std::vector<Vec2> line = contour_line(app.prepare_state.contour, Vec2{at.x, at.y}, shown.scale);
        if (!line.empty()) {
            std::vector<ImVec2> points;
            points.reserve(line.size());
            for (const Vec2& p : line) points.push_back(canvas::im(p));
            ImGui::GetWindowDrawList()->AddPolyline(points.data(), static_cast<int>(points.size()),
                                                    view_text::accent(dark), 0, 2.0f);
        }
        view_text::text("Orange: right contour as read by the model.", 14.0f, view_text::note(dark));
    }
    view_text::space(12.0f);
    view_text::strong("Cylindrical unrolling", 15.0f);
    if (app.texture_image.empty()) {
        view_text::text("Not created yet.", 14.0f, view_text::note(dark));
    } else {
        const GpuImage& img = app.texture_image;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 size = fit(img, avail, 240.0f).size;
        // Drawn before the image, so that it lies beneath and shows through where the unrolling is
        // transparent.
        canvas::checkerboard(ImGui::GetWindowDrawList(), Rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}}, dark);
        ImGui::Image(texture_id(img), size);
    }
}

// The central canvas: the mask with its axis and ignored half, axis
// dragging and the brush; or the 3D model view.
void canvas_panel(OstrelApp& app, bool dark) {
    PrepareState& s = app.prepare_state;
    const bool model = app.source_kind == SourceKind::Mesh && s.show_model;
    // A stroke cut short (the tool, the content or the image changed under
    // it) still ends once, so that its painting reaches the inputs.
    if (s.stroke_active && (model || app.mask_image.empty() || s.tool == Tool::Pan)) end_stroke(app);
    if (model) {
        model_view::view(app, dark);
        return;
    }
    // Without an image the text is centred by half the space left over: 400 points of room and 60
    // of text give an offset of 170. Returning here also means that no axis or brush input is
    // handled.
    if (app.mask_image.empty()) {
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 extent = ImGui::CalcTextSize("No image");
        ImGui::SetCursorScreenPos(ImVec2(min.x + (avail.x - extent.x) * 0.5f, min.y + (avail.y - extent.y) * 0.5f));
        ImGui::TextUnformatted("No image");
        return;
    }
    const GpuImage& img = app.mask_image;
    // A copy of the pan and zoom from before `canvas::view` applies this frame's input, kept so
    // that a pan can be undone below.
    const CanvasState before = app.prepare_canvas;
    // The left button pans only with the Pan tool and while the axis is not held; with a brush it
    // paints. `axis_dragging` still has last frame's value here.
    const bool primary_pans = s.tool == Tool::Pan && !s.axis_dragging;
    const canvas::CanvasView cv = canvas::view("prep_canvas", app.prepare_canvas, static_cast<float>(img.width),
                                               static_cast<float>(img.height), primary_pans);
    const Rect& r = cv.image_rect;
    const canvas::Response& in = cv.response;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // A zoomed image can reach far beyond the canvas and would cover the panels beside it. There
    // must be no return before the matching pop at the end.
    painter->PushClipRect(canvas::im(cv.rect.min), canvas::im(cv.rect.max), true);
    // Later shapes cover earlier ones: the checkerboard, the image, the shade over the ignored
    // half, then the axis line.
    canvas::checkerboard(painter, r, dark);
    painter->AddImage(texture_id(img), canvas::im(r.min), canvas::im(r.max));
    // Taken before the drag is handled below, so a dragged line is drawn at its new place one
    // frame later.
    const float ax = axis_x(r, app.mask_prep.center);
    const Rect shade = ignored_half(r, ax, app.mask_prep.use_left_half);
    if (shade.width() > 0.0f) painter->AddRectFilled(canvas::im(shade.min), canvas::im(shade.max), IM_COL32(0, 0, 0, 110));
    const ImU32 accent = view_text::accent(dark);
    painter->AddLine(ImVec2(ax, r.min.y), ImVec2(ax, r.max.y), accent, 2.0f);
    painter->AddText(ImGui::GetFont(), 12.0f, ImVec2(ax + 6.0f, r.min.y + 6.0f), accent, "axis");

    if (s.tool == Tool::Pan) {
        if (in.hovered && in.pointer && grabs_axis(in.pointer->x, ax, kAxisHover))
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // Whether the drag takes the axis or pans is settled at the press, so a pan that later
        // crosses the line does not pick it up.
        if (in.pressed[0] && in.pointer) {
            s.axis_dragging = grabs_axis(in.pointer->x, ax, kAxisGrab);
            // The canvas panned this first frame of the drag; take it back.
            if (s.axis_dragging) app.prepare_canvas = before;
        }
        if (s.axis_dragging && in.pointer) app.mask_prep.center = dragged_center(in.pointer->x, r);
    } else {
        // The brush size is a radius in image pixels, so the ring grows with the zoom: 20 pixels
        // at a zoom of 1.5 make a ring of radius 30 on the screen.
        if (in.hovered && in.pointer)
            painter->AddCircle(*in.pointer, s.brush_size * app.prepare_canvas.zoom, accent, 0, 1.0f);
        if (in.pressed[0]) begin_stroke(app);
        if (s.stroke_active) {
            // The stroke goes on only while the canvas holds the mouse and the left button is
            // down. Otherwise this frame still adds its last point, and the stroke ends after it.
            const bool dragging = in.active && in.down[0];
            // An active canvas keeps its pointer even outside its area, so a stroke that runs over
            // the edge is not broken there.
            const std::optional<ImVec2> p = (in.hovered || in.active) ? in.pointer : std::nullopt;
            if (p) {
                stroke_to(app, to_image(Vec2{p->x, p->y}, r, static_cast<float>(img.width),
                                        static_cast<float>(img.height)));
            }
            if (!dragging) end_stroke(app);
        }
    }
    // Stands outside the tool branches, so that letting go ends the drag whichever tool is chosen
    // by then.
    if (!in.active) s.axis_dragging = false;
    painter->PopClipRect();
}

// A thin strip on the left edge of the preview panel that resizes it;
// returns the panel's width after this frame's drag.
float resize_handle(float x, float height, float width) {
    // The strip reaches 3 points to each side of the edge: with the edge at 980 it covers 977 to
    // 983, which is easier to hit than a line.
    constexpr float half = 3.0f;
    ImGui::SetNextWindowPos(ImVec2(x - half, kTopBarHeight));
    ImGui::SetNextWindowSize(ImVec2(2.0f * half, height));
    // Without padding the button fills the strip from its corner. The style must be pushed before
    // `Begin`, which reads it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("prep_preview_edge", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove);
    // ImGui does not accept an item of zero size, which a very low window could otherwise ask for.
    ImGui::InvisibleButton("edge", ImVec2(2.0f * half, std::max(1.0f, height)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The panel is fixed to the right side, so moving left widens it: a movement of -10 turns 300
    // into 310. The limits are applied by `ui` in the next frame.
    if (ImGui::IsItemActive()) width -= ImGui::GetIO().MouseDelta.x;
    ImGui::End();
    ImGui::PopStyleVar();
    return width;
}

}  // namespace

// Runs the bookkeeping before any panel, then draws the tools, the preview with its edge, and the
// canvas in what is left between them.
void ui(OstrelApp& app, bool dark) {
    bookkeeping(app, ImGui::IsAnyMouseDown());
    const ImGuiIO& io = ImGui::GetIO();
    const float height = io.DisplaySize.y - kTopBarHeight;
    // The preview panel is resized by dragging its left edge, down to 96
    // points and never over the tool panel.
    static float preview_setting = kPreviewWidth;
    // In a window 1200 wide the panel may grow to 1200 - 290 = 910. The inner `max` keeps the
    // upper limit from falling below 96 in a narrow window, as `std::clamp` requires its limits in
    // order.
    const float preview_width = std::clamp(preview_setting, 96.0f, std::max(96.0f, io.DisplaySize.x - kToolsWidth));

    begin_panel("prep_tools", 0.0f, kTopBarHeight, kToolsWidth, height, dark);
    // The child lets the tools scroll within the panel when the window is too low. `EndChild` is
    // due whatever `BeginChild` returns.
    ImGui::BeginChild("prep_tools_scroll");
    tool_panel(app, dark);
    ImGui::EndChild();
    end_panel();

    begin_panel("prep_preview", io.DisplaySize.x - preview_width, kTopBarHeight, preview_width, height, dark);
    preview_panel(app, dark);
    end_panel();
    // The drag starts from the limited width, so movement past a limit does not pile up in the
    // setting. The new width counts from the next frame; the canvas below still uses the one the
    // panel was drawn with, which leaves no gap.
    preview_setting = resize_handle(io.DisplaySize.x - preview_width, height, preview_width);

    const float centre_width = io.DisplaySize.x - kToolsWidth - preview_width;
    begin_panel("central", kToolsWidth, kTopBarHeight, centre_width, height, dark);
    canvas_panel(app, dark);
    end_panel();
}

}  // namespace ostrel::gui::prepare
