// The multi-view workflow's central canvas: the picture of the current
// step on the shared zoomable view, the marks over it, the mask brush and
// the axis editor.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "gpu_texture.hpp"
#include "multiview_view.hpp"
#include "ostrel/gui/canvas_view.hpp"
#include "ostrel/gui/multiview_canvas.hpp"
#include "ostrel/gui/proxy_view3d_ui.hpp"
#include "view_text.hpp"

namespace ostrel::gui::multiview {

// The shell's sources are compiled in batches: a namespace of their own
// keeps these helpers' names apart from their neighbours'.
namespace canvas_draw {
namespace {

constexpr ImU32 kOutlineBlue = IM_COL32(58, 123, 213, 255);
constexpr float kMarkTextSize = 12.0f;
constexpr float kCanvasSpinnerRadius = 16.0f;
// Shared by the image views, of which canvas_ui draws one per frame. They also share
// s.canvas_view, so zoom and pan are one state for all of them.
constexpr const char* kCanvasId = "mv_canvas";

float pixels(std::uint32_t n) { return static_cast<float>(n); }

// Clears the old alpha bits before setting the new ones, so the result does not depend on the
// alpha passed in.
ImU32 with_alpha(ImU32 colour, std::uint8_t alpha) {
    return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

// The area the canvas may fill: the rest of the current window's content.
Rect free_area() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // At least 1 by 1, so the far corner lies beyond the near one even when no room is left.
    return Rect{{min.x, min.y}, {min.x + std::max(avail.x, 1.0f), min.y + std::max(avail.y, 1.0f)}};
}

// The spinner is placed by its top left corner, hence the step back by its radius.
void centred_spinner(bool dark) {
    const Vec2 c = free_area().center();
    ImGui::SetCursorScreenPos(ImVec2(c.x - kCanvasSpinnerRadius, c.y - kCanvasSpinnerRadius));
    view_text::spinner(kCanvasSpinnerRadius, view_text::accent(dark));
}

void centred_message(const char* text, ImU32 colour) {
    const Rect area = free_area();
    const ImVec2 extent = ImGui::CalcTextSize(text);
    ImGui::GetWindowDrawList()->AddText(ImVec2((area.min.x + area.max.x - extent.x) * 0.5f,
                                               (area.min.y + area.max.y - extent.y) * 0.5f),
                                        colour, text);
}

// The type of the second argument picks the overload: a bool means the theme, with the note
// colour, and an ImU32 is the colour itself. A plain int would be ambiguous.
void centred_message(const char* text, bool dark) { centred_message(text, view_text::note(dark)); }

void mark_text(ImDrawList* painter, Vec2 top_left, ImU32 colour, const char* text) {
    // The overload that takes a font and size keeps the marks at 12 points, independent of the
    // window's font scale and the canvas zoom.
    painter->AddText(ImGui::GetFont(), kMarkTextSize, canvas::im(top_left), colour, text);
}

void polyline(ImDrawList* painter, const std::vector<Vec2>& points, ImU32 colour, float width) {
    // A single point makes no line. The flags value of 0 below leaves the line open, so its ends
    // are not joined.
    if (points.size() < 2) return;
    std::vector<ImVec2> line;
    line.reserve(points.size());
    for (const Vec2& p : points) line.push_back(canvas::im(p));
    painter->AddPolyline(line.data(), static_cast<int>(line.size()), colour, 0, width);
}

// An image on the checkerboard: the photograph's own unrolling or the
// stitched result, with the seams over it when given.
void checkered_image(StitchState& s, const GpuImage& image, const GpuImage* over, bool dark) {
    const canvas::CanvasView cv =
        canvas::view(kCanvasId, s.canvas_view, pixels(image.width), pixels(image.height), true);
    const Rect& r = cv.image_rect;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // The zoomed image can be larger than the canvas. The clip has to be pushed before the
    // checkerboard, which reads it to choose the cells it draws.
    painter->PushClipRect(canvas::im(cv.rect.min), canvas::im(cv.rect.max), true);
    canvas::checkerboard(painter, r, dark);
    painter->AddImage(texture_id(image), canvas::im(r.min), canvas::im(r.max), ImVec2(0, 0), ImVec2(1, 1));
    // Drawn in the same rectangle as the image, so the two stay aligned at any zoom. An image not
    // yet uploaded is skipped, since texture_id needs a texture.
    if (over != nullptr && !over->empty())
        painter->AddImage(texture_id(*over), canvas::im(r.min), canvas::im(r.max), ImVec2(0, 0), ImVec2(1, 1));
    painter->PopClipRect();
}

// Needs an uploaded upright_image and a photo.preview, both of which are used without a test.
void straightened_view(StitchState& s, const Photo& photo, bool dark) {
    const GpuImage& upright = photo.upright_image;
    const float w = pixels(upright.width);
    const float h = pixels(upright.height);
    const canvas::CanvasView cv = canvas::view(kCanvasId, s.canvas_view, w, h, true);
    const Rect& r = cv.image_rect;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(canvas::im(cv.rect.min), canvas::im(cv.rect.max), true);
    painter->AddImage(texture_id(upright), canvas::im(r.min), canvas::im(r.max));
    if (s.step == Step::Handles && !photo.handles_image.empty())
        painter->AddImage(texture_id(photo.handles_image), canvas::im(r.min), canvas::im(r.max));

    // The marks come back in screen coordinates, worked out from the image rectangle r of this
    // frame, so they follow zoom and pan while their line widths stay constant. The last argument
    // tells whether this is the Proxy step.
    const StraightenedMarks marks = straightened_marks(*photo.preview, r, w, h, s.step == Step::Proxy);
    polyline(painter, marks.outline_left, kOutlineBlue, 2.0f);
    polyline(painter, marks.outline_right, kOutlineBlue, 2.0f);
    const ImU32 accent = view_text::accent(dark);
    if (marks.axis) painter->AddLine(canvas::im((*marks.axis)[0]), canvas::im((*marks.axis)[1]), accent, 2.0f);
    // The line at eye level is the axis colour at an alpha of 153 out of 255, or 60 percent, to
    // keep it behind the axis.
    if (marks.eye_level) {
        painter->AddLine(canvas::im((*marks.eye_level)[0]), canvas::im((*marks.eye_level)[1]), with_alpha(accent, 153),
                         1.0f);
    }
    if (marks.eye_label) {
        const char* text = "camera height";
        // Text is placed by its top left corner. Taking off its height puts the label above the
        // point instead of below it.
        const float height = ImGui::GetFont()->CalcTextSizeA(kMarkTextSize, FLT_MAX, 0.0f, text).y;
        mark_text(painter, Vec2{marks.eye_label->x, marks.eye_label->y - height}, accent, text);
    }
    if (marks.axis_label) mark_text(painter, *marks.axis_label, accent, "axis");
    // The rim and foot ellipses in the views' green.
    for (const std::vector<Vec2>& ellipse : marks.ellipses)
        polyline(painter, ellipse, view_text::success(dark), 1.5f);
    painter->PopClipRect();
}

// The mask brush over the photograph view: its outline under the pointer
// and one stroke per press of the primary button.
void mask_brush(StitchState& s, const canvas::CanvasView& cv, float w, float h, bool dark) {
    const canvas::Response& in = cv.response;
    if (in.hovered && in.pointer) {
        // The brush size is in image pixels and the zoom turns it into screen units: a brush of 20
        // at a zoom of 0.5 is shown with a radius of 10.
        ImGui::GetWindowDrawList()->AddCircle(*in.pointer, s.brush * s.canvas_view.zoom, view_text::accent(dark), 0,
                                              1.0f);
    }
    // Begun before the pointer is added below, so the press itself leaves the first dab and a
    // click without movement still paints.
    if (in.pressed[0]) begin_stroke(s);
    if (!s.painting) return;
    // While the button is held the stroke also follows the pointer outside the canvas. No pointer
    // means no new point, but the stroke can still end.
    const std::optional<ImVec2> p = (in.active || in.hovered) ? in.pointer : std::nullopt;
    if (p) {
        // Strokes are kept in image pixels, so they stay in place when the view is zoomed or
        // panned.
        const Point2 px = to_pixels(cv.image_rect, w, h, Vec2{p->x, p->y});
        stroke_to(s, BrushPoint{static_cast<float>(px.x), static_cast<float>(px.y)});
    }
    // Comes after stroke_to, so that a release over the canvas still adds its last position.
    if (!(in.active && in.down[0])) end_stroke(s);
}

// The draggable symmetry axis of the Proxy step's photograph view.
void axis_editing(StitchState& s, const Photo& photo, const canvas::CanvasView& cv, const CanvasState& before, float w,
                  float h, bool dark) {
    const canvas::Response& in = cv.response;
    // A copy, because the frame in which a drag starts replaces it with the rectangle shown
    // before.
    Rect r = cv.image_rect;
    if (const std::optional<AxisEnds> ends = axis_ends(photo)) {
        const std::optional<Vec2> pointer = in.pointer ? std::optional<Vec2>(Vec2{in.pointer->x, in.pointer->y})
                                                       : std::nullopt;
        // The hand appears when the pointer is near enough to an end for a press to grab it.
        if (in.hovered && pointer && grabbed_end(axis_editor(*ends, r, w, h), *pointer))
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (in.pressed[0] && pointer) {
            // The press is matched against the ends where they were shown,
            // before this frame's pan moved the image under the pointer.
            CanvasState shown_view = before;
            // An empty Input on a copy of the old view gives the rectangle without any scroll, pan
            // or zoom, and leaves s.canvas_view alone.
            const Rect shown = canvas::update(shown_view, cv.rect, w, h, {0.0f, 0.0f}, canvas::Input{});
            if (const std::optional<std::size_t> end = grabbed_end(axis_editor(*ends, shown, w, h), *pointer)) {
                start_axis_drag(s, *end, before);
                // The rest of this frame, both the drag and the drawing, uses the rectangle the
                // end was grabbed in, so the axis does not jump on the press.
                r = shown;
            }
        }
        // Also runs in the frame of the press, since start_axis_drag came first. The pointer is
        // converted to image pixels, the units of the axis.
        if (s.axis_drag && pointer) drag_axis(s, to_pixels(r, w, h, *pointer));
        // Checked after the drag, so that the pointer's position on release is taken in. It does
        // not need a pointer, so losing it cannot leave a drag hanging.
        if (s.axis_drag && !(in.active && in.down[0])) end_axis_drag(s);
    }
    // Drawn after this frame's drag, so that the line follows the pointer.
    const std::optional<AxisEnds> ends = axis_ends(photo);
    // Without ends there is nothing to draw or to grab.
    if (!ends) return;
    const AxisEditor editor = axis_editor(*ends, r, w, h);
    const ImU32 accent = view_text::accent(dark);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddLine(canvas::im(editor.line_from), canvas::im(editor.line_to), accent, 2.0f);
    painter->AddCircleFilled(canvas::im(editor.a), 6.0f, accent);
    painter->AddCircleFilled(canvas::im(editor.b), 6.0f, accent);
}

void photograph_view(StitchState& s, const Photo& photo, bool dark) {
    const GpuImage& image = photo.photo_image;
    const float w = pixels(image.width);
    const float h = pixels(image.height);
    const bool brush = brush_active(s);
    // Has to be copied before canvas::view, which changes the state. axis_editing needs the view
    // as the user saw it when pressing.
    const CanvasState before = s.canvas_view;
    // The left button pans unless the brush or an axis drag has it. In the frame of a press on an
    // axis end the drag is not yet known, so the view may still pan; axis_editing allows for that
    // with the copy above.
    const canvas::CanvasView cv = canvas::view(kCanvasId, s.canvas_view, w, h, !brush && !s.axis_drag);
    const Rect& r = cv.image_rect;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(canvas::im(cv.rect.min), canvas::im(cv.rect.max), true);
    painter->AddImage(texture_id(image), canvas::im(r.min), canvas::im(r.max));
    if (s.step == Step::Vessels && !photo.overlay_image.empty())
        painter->AddImage(texture_id(photo.overlay_image), canvas::im(r.min), canvas::im(r.max));
    // The tools run after the images and inside the clip, so their marks lie on top and do not
    // spill over the neighbouring panels.
    if (brush) mask_brush(s, cv, w, h, dark);
    if (s.step == Step::Proxy && photo.preview) axis_editing(s, photo, cv, before, w, h, dark);
    painter->PopClipRect();
}

void three_d_view(PhotoWorkflow& workflow, Photo& photo, bool dark) {
    // A null result means that no proxy can be shown, and the user gets a message in its place.
    const proxy3d::Proxy3D* proxy = ensure_proxy(photo);
    if (proxy == nullptr) {
        centred_message("3D proxy unavailable for this photograph.", dark);
        return;
    }
    StitchState& s = workflow.state;
    // The selected photograph and its preview generation go along with the proxy, so the view has
    // the means to tell one proxy from the next.
    proxy_view3d::view(s.view3d, workflow.platform(), s.selected, *proxy, photo.preview_generation,
                       view3d_info(*photo.preview), dark);
}

}  // namespace
}  // namespace canvas_draw

void canvas_ui(PhotoWorkflow& workflow, bool dark) {
    using namespace canvas_draw;
    StitchState& s = workflow.state;
    // The choice is made first, settle() then adapts the state to it, and the photograph is looked
    // up last, so that it matches the settled state.
    const CanvasShow show = canvas_show(s);
    settle(s, show);
    Photo* photo = canvas_photo(s);
    // Cases that dereference photo rely on canvas_show picking them when canvas_photo has one to
    // give. There is no default case, which lets the compiler warn when a new CanvasShow value is
    // not handled.
    switch (show) {
        case CanvasShow::Nothing: return;
        case CanvasShow::Spinner: centred_spinner(dark); return;
        case CanvasShow::Unrolling: checkered_image(s, photo->unroll_image, nullptr, dark); return;
        case CanvasShow::Result:
            // The seams are laid over the result while show_source is set; a null pointer leaves
            // them out.
            checkered_image(s, s.result_image, s.show_source ? &s.seams_image : nullptr, dark);
            return;
        case CanvasShow::NoResult: centred_message(kNoResultNote, dark); return;
        case CanvasShow::Failed: centred_message(failure_text(*photo).c_str(), view_text::error(dark)); return;
        case CanvasShow::AskForPhotos: centred_message("Add photographs with “Add…”", dark); return;
        case CanvasShow::ThreeD: three_d_view(workflow, *photo, dark); return;
        case CanvasShow::Straightened: straightened_view(s, *photo, dark); return;
        case CanvasShow::Photograph: photograph_view(s, *photo, dark); return;
    }
}

}  // namespace ostrel::gui::multiview
