/*
 * Decides what the canvas shows for the current step, converts between image pixels and screen
 * points, and applies two pointer gestures to the selected photograph: brush strokes on its
 * working mask and dragging an end of its axis. All of it works on one StitchState, where painting
 * and axis_drag say which gesture is open. A stroke runs begin_stroke, stroke_to, end_stroke; a
 * drag runs start_axis_drag, drag_axis, end_axis_drag. The work of marking the photograph stale is
 * left to the ending call, and settle makes that call when the canvas no longer shows what the
 * gesture needs.
 */
#include "ostrel/gui/multiview_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/gui/brush.hpp"

namespace ostrel::gui::multiview {

namespace {

// With no photographs even index 0 fails this test, so an empty list needs no case of its own.
bool canvas_selection_valid(const StitchState& state) { return state.selected < state.photos.size(); }

// Screen units per image pixel. A size of 0 pixels counts as 1, which keeps the division finite.
float canvas_scale_of(float extent, float pixels) { return extent / (pixels == 0.0f ? 1.0f : pixels); }

float canvas_distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

namespace {

// A picture that is not there: a spinner while it may still come, the
// photograph's error when nothing is being made for it (it failed to load,
// its detection failed, or its preview did).
CanvasShow missing(const StitchState& state, const Photo& photo) {
    // Without an error the answer is a spinner even if no job is running yet. A load or detection
    // under way outranks an old error, since it may still bring the picture.
    if (!photo.error || photo.loader_job || photo.detection_job) return CanvasShow::Spinner;
    // A running previews job counts only if it lists this photograph's path; after a failed
    // detection it does not count at all.
    const bool previewing = state.previews_job && !photo.detection_failed &&
                            std::find(state.previews_job->paths.begin(), state.previews_job->paths.end(),
                                      photo.path) != state.previews_job->paths.end();
    return previewing ? CanvasShow::Spinner : CanvasShow::Failed;
}

}  // namespace

// Stitch depends on the result and its job, and Unroll on the selected photograph's unrolled
// image. The other four steps leave the switch and share the code below it.
CanvasShow canvas_show(const StitchState& state) {
    const Photo* photo = canvas_selection_valid(state) ? &state.photos[state.selected] : nullptr;
    switch (state.step) {
        case Step::Unroll:
            if (photo == nullptr) return CanvasShow::Nothing;
            return photo->unroll_image.empty() ? missing(state, *photo) : CanvasShow::Unrolling;
        case Step::Stitch:
            // Only the current result: a discarded one's image is not shown.
            if (state.result && !state.result_image.empty()) return CanvasShow::Result;
            // A result whose image is still empty ends up here too, and reads as NoResult once no
            // stitch is running.
            return state.stitch_job ? CanvasShow::Spinner : CanvasShow::NoResult;
        case Step::Photos:
        case Step::Vessels:
        case Step::Proxy:
        case Step::Handles: break;
    }
    if (photo == nullptr) return CanvasShow::AskForPhotos;
    const bool proxy = state.step == Step::Proxy;
    // The 3D view needs only the preview, while the straightened view below needs both the preview
    // and the upright image.
    if (proxy && state.proxy_view == ProxyView::ThreeD) return photo->preview ? CanvasShow::ThreeD : missing(state, *photo);
    if (state.step == Step::Handles || (proxy && state.proxy_view == ProxyView::Straightened))
        return photo->upright_image.empty() || !photo->preview ? missing(state, *photo) : CanvasShow::Straightened;
    return photo->photo_image.empty() ? missing(state, *photo) : CanvasShow::Photograph;
}

Photo* canvas_photo(StitchState& state) {
    return canvas_selection_valid(state) ? &state.photos[state.selected] : nullptr;
}

const Photo* canvas_photo(const StitchState& state) {
    return canvas_selection_valid(state) ? &state.photos[state.selected] : nullptr;
}

proxy_view3d::PhotoInfo view3d_info(const stitch::ViewPreview& preview) {
    proxy_view3d::PhotoInfo info;
    info.tilt_deg = preview.tilt_deg;
    info.roll_deg = preview.axis_deg;
    info.focal_35mm = preview.focal_35mm;
    info.focal_source = preview.focal_source;
    return info;
}

// Scales each axis on its own and adds the rectangle's corner. With an 800 pixel wide image in a
// rectangle from x = 100 to 500 the scale is 0.5, so pixel 200 lands at 100 + 0.5 * 200 = 200.
Vec2 to_screen(Rect image, float image_w, float image_h, double x, double y) {
    const double sx = canvas_scale_of(image.width(), image_w);
    const double sy = canvas_scale_of(image.height(), image_h);
    return {static_cast<float>(image.min.x + sx * x), static_cast<float>(image.min.y + sy * y)};
}

Point2 to_pixels(Rect image, float image_w, float image_h, Vec2 point) {
    // The inverse of to_screen; an image rectangle without extent maps
    // every point to the image's corner rather than to a division by zero.
    const double w = image.width();
    const double h = image.height();
    return {w != 0.0 ? static_cast<double>(point.x - image.min.x) * image_w / w : 0.0,
            h != 0.0 ? static_cast<double>(point.y - image.min.y) * image_h / h : 0.0};
}

// The outline is made for either step; the axis, eye level and ellipses are added only when
// proxy_step is set.
StraightenedMarks straightened_marks(const stitch::ViewPreview& preview, Rect image, float image_w, float image_h,
                                     bool proxy_step) {
    StraightenedMarks marks;
    const auto at = [&](double x, double y) { return to_screen(image, image_w, image_h, x, y); };
    const double row0 = static_cast<double>(preview.outline_row0);
    // Every second outline row is enough for the drawn line. Entry i belongs to image row
    // outline_row0 + i, and the 0.5 puts the point at the row's centre: row0 = 10 and i = 4 give y
    // = 14.5. Each pair holds the distances to the left and right of the axis.
    for (std::size_t i = 0; i < preview.outline.size(); i += 2) {
        const double y = row0 + static_cast<double>(i) + 0.5;
        marks.outline_left.push_back(at(preview.axis_x - preview.outline[i].first, y));
        marks.outline_right.push_back(at(preview.axis_x + preview.outline[i].second, y));
    }
    if (!proxy_step) return marks;

    // Only x is used from this point, so the y passed in does not matter; the line itself spans
    // the rectangle from top to bottom.
    const float axis = at(preview.axis_x, 0.0).x;
    marks.axis = std::array<Vec2, 2>{Vec2{axis, image.min.y}, Vec2{axis, image.max.y}};
    marks.axis_label = Vec2{axis + 6.0f, image.min.y + 6.0f};
    const float eye = at(0.0, preview.cy).y;
    // An eye level on or beyond the image's edge gets neither line nor label, so both stay unset
    // together.
    if (image.min.y < eye && eye < image.max.y) {
        marks.eye_level = std::array<Vec2, 2>{Vec2{image.min.x, eye}, Vec2{image.max.x, eye}};
        marks.eye_label = Vec2{image.min.x + 6.0f, eye - 4.0f};
    }
    for (const std::optional<Cap>& cap : {preview.rim, preview.foot}) {
        if (!cap) continue;
        std::vector<Vec2> points;
        points.reserve(kEllipsePoints);
        for (std::size_t k = 0; k < kEllipsePoints; ++k) {
            const double t = 2.0 * std::numbers::pi * static_cast<double>(k) / 96.0;
            points.push_back(at(preview.axis_x + cap->a * std::cos(t), cap->yc + cap->b * std::sin(t)));
        }
        marks.ellipses.push_back(std::move(points));
    }
    return marks;
}

bool brush_active(const StitchState& state) {
    return state.step == Step::Vessels && state.brush_tool != Tool::Move;
}

// Returns false, leaving the state untouched, when no photograph is selected or it has no working
// mask. The mask is put on the undo list before the first paint, so one undo entry covers a whole
// stroke.
bool begin_stroke(StitchState& state) {
    Photo* photo = canvas_photo(state);
    if (photo == nullptr || !photo->working_mask) return false;
    state.mask_undo.push_back(MaskUndo{photo->path, *photo->working_mask});
    // The oldest entry goes first once the list grows past kMaxMaskUndo.
    if (state.mask_undo.size() > kMaxMaskUndo) state.mask_undo.erase(state.mask_undo.begin());
    state.painting = true;
    // Without this reset the new stroke would be joined by a line to the end of the previous one.
    state.last_brush_point.reset();
    return true;
}

void stroke_to(StitchState& state, BrushPoint p) {
    Photo* photo = canvas_photo(state);
    if (!state.painting || photo == nullptr || !photo->working_mask) return;
    const std::array<std::uint8_t, 3> colour = state.brush_tool == Tool::Remove
                                                   ? std::array<std::uint8_t, 3>{0, 0, 0}
                                                   : std::array<std::uint8_t, 3>{255, 255, 255};
    // The first point of a stroke has no predecessor, so the step runs from p to p; later steps
    // start where the last one ended, which leaves no gaps between pointer positions.
    const BrushPoint q = state.last_brush_point.value_or(p);
    brush::paint_step(photo->working_mask.edit(), {q.first, q.second}, {p.first, p.second}, state.brush, colour);
    state.last_brush_point = p;
    photo->mask_dirty = true;
    state.mask_changed(*photo);
}

// The generation moves on once per stroke rather than per step. The mask is now hand-made, so both
// flags naming an automatic origin are cleared, and the photograph becomes stale.
void end_stroke(StitchState& state) {
    state.painting = false;
    ++state.mask_generation;
    if (Photo* photo = canvas_photo(state)) {
        state.mask_edited(*photo);
        photo->segmented = false;
        photo->detected = false;
        photo->stale = true;
    }
}

// An axis set by hand wins over the preview's own, yet without a preview there is no axis to edit
// even if an override exists.
std::optional<AxisEnds> axis_ends(const Photo& photo) {
    if (!photo.preview) return std::nullopt;
    const Line& line = photo.overrides.axis ? *photo.overrides.axis : photo.preview->axis;
    return AxisEnds{line.a, line.b};
}

AxisEditor axis_editor(const AxisEnds& ends, Rect image, float image_w, float image_h) {
    AxisEditor e;
    e.a = to_screen(image, image_w, image_h, ends[0].x, ends[0].y);
    e.b = to_screen(image, image_w, image_h, ends[1].x, ends[1].y);
    const Vec2 d{e.b.x - e.a.x, e.b.y - e.a.y};
    // The drawn line runs past both handles by kAxisExtension times their distance, in the
    // direction from a to b.
    e.line_from = {e.a.x - kAxisExtension * d.x, e.a.y - kAxisExtension * d.y};
    e.line_to = {e.b.x + kAxisExtension * d.x, e.b.y + kAxisExtension * d.y};
    return e;
}

// Distances are in screen units, so the grab radius does not change with the image's scale. Where
// both ends are in reach, end 0 wins.
std::optional<std::size_t> grabbed_end(const AxisEditor& editor, Vec2 pointer) {
    if (canvas_distance(pointer, editor.a) <= kAxisGrab) return 0;
    if (canvas_distance(pointer, editor.b) <= kAxisGrab) return 1;
    return std::nullopt;
}

// Puts back the view passed in as before, dropping any change made to it since. An end index above
// 1 is taken as 1.
void start_axis_drag(StitchState& state, std::size_t end, const CanvasState& before) {
    state.axis_drag = std::min<std::size_t>(end, 1);
    state.canvas_view = before;
    ++state.mask_generation;
}

void drag_axis(StitchState& state, Point2 pixel) {
    Photo* photo = canvas_photo(state);
    if (!state.axis_drag || photo == nullptr) return;
    // Starting from the axis in effect keeps the other end in place: the first move copies the
    // preview's axis into the override with one end replaced.
    const std::optional<AxisEnds> ends = axis_ends(*photo);
    if (!ends) return;
    Line line{(*ends)[0], (*ends)[1]};
    (*state.axis_drag == 0 ? line.a : line.b) = pixel;
    photo->overrides.axis = line;
}

void end_axis_drag(StitchState& state) {
    state.axis_drag.reset();
    if (Photo* photo = canvas_photo(state)) photo->stale = true;
}

// Closes a gesture whose surroundings are gone. Moving from Vessels to Proxy in mid-stroke, for
// instance, makes brush_active false and ends the stroke; an axis drag ends when the preview
// disappears or the photograph is no longer shown.
void settle(StitchState& state, CanvasShow show) {
    const bool photograph = show == CanvasShow::Photograph;
    if (state.painting && !(photograph && brush_active(state))) end_stroke(state);
    if (state.axis_drag) {
        const Photo* photo = canvas_photo(state);
        const bool editor = photograph && state.step == Step::Proxy && photo != nullptr && photo->preview;
        if (!editor) end_axis_drag(state);
    }
}

}  // namespace ostrel::gui::multiview
