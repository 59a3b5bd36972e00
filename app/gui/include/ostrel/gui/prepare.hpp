#pragma once
// The Prepare stage apart from the toolkit: the per-frame bookkeeping (show
// the model, brush size, when to rebuild the prepared inputs, the contour),
// the contour the model reads from the prepared mask, and the canvas's axis
// and brush arithmetic.

#include <array>
#include <optional>
#include <vector>

#include "ostrel/gui/app.hpp"
#include "ostrel/gui/canvas.hpp"

namespace ostrel::gui::prepare {

using Point = std::array<float, 2>;

// The right contour of a prepared mask as (row, column) points in its
// pixels; empty when no profile can be read from it.
std::vector<Point> extract_contour(const Texture& prepared);

// The contour as screen points over the prepared mask drawn at `top_left`
// with `scale` points per pixel; empty below two points, which draw no line.
std::vector<Vec2> contour_line(const std::vector<Point>& contour, Vec2 top_left, float scale);

// Whether the prepared inputs must be built again: never built, built with
// other settings, or dropped since.
bool needs_rebuild(const PrepareState& state, const MaskPrep& current, bool have_inputs);

// The view's steps before anything is drawn: the model shown while there is
// no mask, the brush size, the rebuild rule (held back while a stroke is
// painted with a button down) and the contour of new inputs.
void bookkeeping(OstrelApp& app, bool pointer_held);

// The axis line's x in points over the image rectangle.
float axis_x(const Rect& image, double center);
// Pointer distances from the axis that show the resize cursor and that
// start an axis drag.
inline constexpr float kAxisHover = 6.0f;
inline constexpr float kAxisGrab = 8.0f;
bool grabs_axis(float pointer_x, float axis, float limit);
// The axis position for a pointer at `pointer_x`, kept within [0.3, 0.7].
double dragged_center(float pointer_x, const Rect& image);
// The darkened (ignored) half of the image rectangle.
Rect ignored_half(const Rect& image, float axis, bool use_left_half);

// The image pixel under a point of the screen.
Point to_image(Vec2 point, const Rect& image, float image_width, float image_height);

// The brush colour of a tool; none erases.
std::optional<std::array<std::uint8_t, 3>> brush_colour(Tool tool);

// A stroke: its start saves the mask for undo (at most 30 entries, the
// oldest dropped), each step paints the brush's discs from the previous
// point, and
// its end reports the painted mask once.
void begin_stroke(OstrelApp& app);
void stroke_to(OstrelApp& app, Point q);
void end_stroke(OstrelApp& app);

}  // namespace ostrel::gui::prepare
