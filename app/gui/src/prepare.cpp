/*
 * Supplies the geometry and per-stroke state changes for preparing a vessel mask. The app calls
 * bookkeeping to compare the current preparation settings with those last applied, rebuild if they
 * differ, and re-extract the contour when the input revision has moved. A brush stroke runs
 * through begin_stroke, stroke_to and end_stroke, which share stroke_active and last_point in
 * PrepareState, and bookkeeping reads stroke_active to hold a rebuild back. The other functions
 * are plain conversions between screen rectangles and image pixels.
 */
#include "ostrel/gui/prepare.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/core/profile.hpp"
#include "ostrel/gui/brush.hpp"

namespace ostrel::gui::prepare {

// Points come out as {row, column}, which is why contour_line takes x from p[1]. With a width of
// 200, a radius of 30 lands at column 100 + 30 + 0.5 = 130.5.
std::vector<Point> extract_contour(const Texture& prepared) {
    std::vector<Point> points;
    auto profile = Profile::from_mask_rgba(prepared.data, prepared.width, prepared.height);
    if (!profile) return points;

    // The vessel's top: the first row of the centre column whose colour
    // differs from the row above.
    std::size_t offset = 0;
    const std::size_t column = prepared.width / 2;
    // The width test keeps pixel() from being asked for a column of an empty image. Without a
    // colour change the offset stays 0.
    for (std::size_t r = 1; r < prepared.height && prepared.width > 0; ++r) {
        const std::uint8_t* above = prepared.pixel(column, r - 1);
        const std::uint8_t* here = prepared.pixel(column, r);
        if (above[0] != here[0] || above[1] != here[1] || above[2] != here[2]) {
            offset = r;
            break;
        }
    }
    const std::size_t n = std::min(profile->heights.size(), profile->radii.size());
    points.reserve(n);
    const double half_width = static_cast<double>(prepared.width) * 0.5;
    for (std::size_t i = 0; i < n; ++i) {
        points.push_back({static_cast<float>(profile->heights[i] + static_cast<double>(offset) + 0.5),
                          static_cast<float>(profile->radii[i] + half_width + 0.5)});
    }
    return points;
}

std::vector<Vec2> contour_line(const std::vector<Point>& contour, Vec2 top_left, float scale) {
    std::vector<Vec2> line;
    if (contour.size() < 2) return line;
    line.reserve(contour.size());
    for (const Point& p : contour) line.push_back({top_left.x + p[1] * scale, top_left.y + p[0] * scale});
    return line;
}

bool needs_rebuild(const PrepareState& state, const MaskPrep& current, bool have_inputs) {
    return !state.applied_prep || *state.applied_prep != current || !have_inputs;
}

void bookkeeping(OstrelApp& app, bool pointer_held) {
    PrepareState& s = app.prepare_state;
    if (app.source_kind == SourceKind::Mesh && !app.raw_mask) s.show_model = true;
    if (s.brush_size == 0.0f) s.brush_size = 8.0f;
    if (needs_rebuild(s, app.mask_prep, app.inputs.has_value())) {
        // Recorded before the rebuild, so a rebuild that leaves no inputs is tried again through
        // the have_inputs test.
        s.applied_prep = app.mask_prep;
        if (!(s.stroke_active && pointer_held)) app.rebuild_prepared();
    }
    if (app.inputs && app.input_revision != s.contour_revision) {
        s.contour = extract_contour(*app.inputs->mask);
        s.contour_revision = app.input_revision;
    }
}

float axis_x(const Rect& image, double center) {
    return image.min.x + static_cast<float>(center) * (image.max.x - image.min.x);
}

bool grabs_axis(float pointer_x, float axis, float limit) { return std::fabs(pointer_x - axis) < limit; }

// For an image from x = 100 to 500, a pointer at 340 gives 240 / 400 = 0.6, and one at 120 gives
// 0.05, raised to 0.3.
double dragged_center(float pointer_x, const Rect& image) {
    const double fraction = static_cast<double>(pointer_x - image.min.x) / static_cast<double>(image.width());
    // fmin/fmax: an image without width gives the middle of the range's end.
    return std::fmin(std::fmax(fraction, 0.3), 0.7);
}

Rect ignored_half(const Rect& image, float axis, bool use_left_half) {
    if (use_left_half) return Rect{{std::max(axis, image.min.x), image.min.y}, image.max};
    return Rect{image.min, {std::min(axis, image.max.x), image.max.y}};
}

// The result is {x, y}, unlike the {row, column} contour points, and it is not clamped to the
// image.
Point to_image(Vec2 point, const Rect& image, float image_width, float image_height) {
    return {(point.x - image.min.x) / image.width() * image_width,
            (point.y - image.min.y) / image.height() * image_height};
}

std::optional<std::array<std::uint8_t, 3>> brush_colour(Tool tool) {
    switch (tool) {
        case Tool::PaintWhite: return std::array<std::uint8_t, 3>{255, 255, 255};
        case Tool::PaintBlack: return std::array<std::uint8_t, 3>{0, 0, 0};
        case Tool::Erase:
        case Tool::Pan: break;
    }
    return std::nullopt;
}

void begin_stroke(OstrelApp& app) {
    PrepareState& s = app.prepare_state;
    if (app.raw_mask) {
        // The whole mask is copied before the first dab; beyond the limit the oldest copy goes.
        s.brush_undo.push_back(*app.raw_mask);
        if (s.brush_undo.size() > kMaxBrushUndo) s.brush_undo.erase(s.brush_undo.begin());
    }
    s.stroke_active = true;
    // Without the reset, the new stroke would be joined to the end of the previous one.
    s.last_point.reset();
}

void stroke_to(OstrelApp& app, Point q) {
    PrepareState& s = app.prepare_state;
    // The first step has no earlier point, so it paints from q to q.
    const Point a = s.last_point.value_or(q);
    if (app.raw_mask) brush::paint_step(*app.raw_mask, a, q, s.brush_size, brush_colour(s.tool));
    s.last_point = q;
    app.upload_mask = true;
}

void end_stroke(OstrelApp& app) {
    app.prepare_state.stroke_active = false;
    app.raw_mask_changed();
}

}  // namespace ostrel::gui::prepare
