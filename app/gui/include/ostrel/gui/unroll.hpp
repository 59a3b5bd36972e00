#pragma once
// The Unroll stage's decisions, apart from the toolkit: which message
// replaces the result, how the inspector's controls map onto the parameter
// record, the result canvas's scale bar, legend and status line. The shell
// (unroll_view.cpp) draws with these.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/core/params.hpp"

namespace ostrel::gui {

class OstrelApp;
struct LastRender;
struct ViewSettings;

namespace unroll {

// The message shown instead of the result, or none when it can be shown:
// a mask error, then invalid parameters, then texture and grid both off,
// then the last render's failure.
std::optional<std::string> blocker(const OstrelApp& app);

// Whether a render has succeeded, so that its summary (lattice, β_U and its
// bounds, the vessel height) can be shown.
bool has_summary(const LastRender& last);

// The smoothness slider stands for the contour smoothing on a logarithmic
// scale: s in [0, 1] ↔ smoothing in [1e-6, 1].
double smoothness_from_smoothing(double smoothing);
double smoothing_from_smoothness(double s);

// After the user moved one crop side to `changed`, the opposite side of the
// pair: max(0.95 − changed, 0) when the pair exceeds 0.95, else unchanged.
double coupled_crop(double changed, double opposite);

// The sign of the radius factor as the inspector shows it: -1 below zero,
// +1 otherwise (zero and NaN included).
int radius_sign(double radius_factor);
// The "|λ|" slider moved to `magnitude`; a magnitude that is not above 0
// is ignored. `sign` is the sign as it was before this frame's controls.
void set_radius_magnitude(Params& params, int sign, double magnitude);
// "Rolled up" 1, "2π", "10" and "Flat" 500, each with the current sign.
inline constexpr std::array<std::pair<std::string_view, double>, 4> kRadiusPresets{{
    {"Rolled up", 1.0}, {"2π", 6.283185307179586}, {"10", 10.0}, {"Flat", 500.0}}};

// "Relative": back to the position between the bounds of the last render;
// without a render summary nothing changes.
void choose_relative(Params& params, const LastRender& last);
// "Absolute": β_U of the last render, 0 without one.
void choose_absolute(Params& params, const LastRender& last);
// The absolute β_U slider's range: the last render's admissible bounds
// (0 to 1 without one), a bound that is not finite replaced by -2 (lower) or
// 2 (upper), ordered.
std::pair<double, double> beta_u_range(const LastRender& last);

// Selecting an overlay in the Distortion section: a measure also turns on
// the distortion maps, "None" (no index) leaves them as they are.
void choose_overlay(ViewSettings& view, std::optional<std::size_t> overlay);

// The five overlays' names, indexed as `ViewSettings::overlay`.
inline constexpr std::array<std::string_view, 5> kOverlayNames{"Horizontal", "Vertical", "Horiz. + vert.",
                                                               "Anisotropic", "Angular"};

// The overlay the result canvas shows, with its legend: the chosen index
// while the distortion maps are on; none for an index beyond the five maps
// (only a hand-edited project holds one).
std::optional<std::size_t> shown_overlay(const ViewSettings& view);

// An 8-bit opaque colour.
struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};
// The legend's 60 colour-bar cells: the distortion colour of 0.5 + i / 59.
inline constexpr std::size_t kLegendCells = 60;
std::array<Rgb8, kLegendCells> legend_colours();

// The overlay image's alpha: round(opacity × 255) within [0, 255].
std::uint8_t overlay_alpha(float opacity);

// The scale bar: the length in centimetres, its length on screen and its label.
struct ScaleBar {
    double cm = 0.0;
    float points = 0.0f;
    std::string label;
};
// Points per centimetre from the image's width on screen and in pixels, the
// frame's pixel width and extent in model units, and the vessel's height in
// model units and in centimetres; none when that is not a finite positive
// number.
std::optional<float> points_per_cm(double image_points, double canvas_pixels, double frame_pixels,
                                   double frame_extent, double model_height, double height_cm);
// The first of 0.1 … 100 cm that is at least 70 points long (100 cm when none is).
ScaleBar scale_bar(float points_per_cm);

// The result canvas's status line for a render summary: lattice, output size
// and duration, with "  ·  preview" after an interactive render.
std::string status_text(const LastRender& last, std::size_t width, std::size_t height);

}  // namespace unroll
}  // namespace ostrel::gui
