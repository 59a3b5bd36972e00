/*
 * Turns the Unroll stage's state into what its controls and labels show, and turns control values
 * back into parameters. The functions keep no state of their own: they work on the parameters, the
 * view settings or the summary of the last render passed in. The two forms of uniformity are
 * converted through that summary, so the conversion depends on whether a render has been recorded.
 */
#include "ostrel/gui/unroll.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ostrel/core/distortion.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/gui/app.hpp"

namespace ostrel::gui::unroll {

namespace {

constexpr double kMinSmoothing = 1e-6;
constexpr double kLn1000 = 6.907755278982137;
constexpr double kCropLimit = 0.95;
constexpr float kMinBarPoints = 70.0f;
// Must stay in ascending order: scale_bar takes the first length that is long enough and falls
// back on the last.
constexpr std::array<double, 10> kBarLengths{0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100};

}  // namespace

// Gives the first reason that applies, so a mask error hides bad parameters, and a failed render
// is told only when nothing before it explains the missing result.
std::optional<std::string> blocker(const OstrelApp& app) {
    if (app.mask_error) return fmt::format("The mask cannot be used: {}. Fix it in the Prepare step.", *app.mask_error);
    if (auto valid = app.params.validate(); !valid) return "Invalid parameters: " + valid.error().display();
    if (!app.params.image_enabled && !app.params.grid.enabled)
        return std::string("Turn on the texture (Image) or the grid to see a result.");
    if (app.render_error) return *app.render_error;
    return std::nullopt;
}

bool has_summary(const LastRender& last) { return last.params.has_value(); }

// Inverse of smoothing_from_smoothness. The scale is logarithmic, to give small smoothing values
// more of the control's travel: smoothness 0.5 stands for a smoothing of about 0.031. The factor
// 0.999999 is 1 less kMinSmoothing, which makes the curve meet both fixed ends.
double smoothness_from_smoothing(double smoothing) {
    if (smoothing <= kMinSmoothing) return 0.0;
    if (smoothing >= 1.0) return 1.0;
    return std::log((smoothing - kMinSmoothing) / 0.999999 * 999.0 + 1.0) / kLn1000;
}

double smoothing_from_smoothness(double s) {
    if (s <= 0.0) return kMinSmoothing;
    if (s >= 1.0) return 1.0;
    return (std::pow(1000.0, s) - 1.0) / 999.0 * 0.999999 + kMinSmoothing;
}

// The side being changed wins and the opposite one gives way: 0.7 against 0.4 exceeds 0.95, so the
// opposite becomes 0.25. It never goes below 0.
double coupled_crop(double changed, double opposite) {
    if (changed + opposite > kCropLimit) return std::max(kCropLimit - changed, 0.0);
    return opposite;
}

int radius_sign(double radius_factor) { return radius_factor < 0.0 ? -1 : 1; }

void set_radius_magnitude(Params& params, int sign, double magnitude) {
    // Zero, negative and NaN magnitudes leave the factor as it was; a stored zero would lose a
    // negative sign, since radius_sign reads zero as positive.
    if (magnitude > 0.0) params.radius_factor = sign * magnitude;
}

void choose_relative(Params& params, const LastRender& last) {
    if (params.uniformity.is_normalized() || !has_summary(last)) return;
    const double span = last.beta_u_upper - last.beta_u_lower;
    // The position of the last render's β_U between its bounds. Infinite
    // bounds (restriction off) give no usable position: 0 then, as for an
    // empty span, never a NaN parameter.
    double c = span > 0.0 ? (last.beta_u - last.beta_u_lower) / span : 0.0;
    // Two infinite bounds divide infinity by infinity, and std::clamp would not remove the
    // resulting NaN.
    if (std::isnan(c)) c = 0.0;
    params.uniformity = Uniformity::normalized(std::clamp(c, 0.0, 1.0));
}

void choose_absolute(Params& params, const LastRender& last) {
    if (!params.uniformity.is_normalized()) return;
    params.uniformity = Uniformity::beta_u(has_summary(last) ? last.beta_u : 0.0);
}

std::pair<double, double> beta_u_range(const LastRender& last) {
    if (!has_summary(last)) return {0.0, 1.0};
    const double lo = std::isfinite(last.beta_u_lower) ? last.beta_u_lower : -2.0;
    const double hi = std::isfinite(last.beta_u_upper) ? last.beta_u_upper : 2.0;
    return {std::min(lo, hi), std::max(lo, hi)};
}

void choose_overlay(ViewSettings& view, std::optional<std::size_t> overlay) {
    view.overlay = overlay;
    // Picking an overlay also switches distortion on, without which shown_overlay reports none.
    // Picking none leaves the switch alone.
    if (overlay) view.distortion_enabled = true;
}

std::optional<std::size_t> shown_overlay(const ViewSettings& view) {
    if (!view.overlay || !view.distortion_enabled || *view.overlay >= kOverlayNames.size()) return std::nullopt;
    return view.overlay;
}

std::array<Rgb8, kLegendCells> legend_colours() {
    std::array<Rgb8, kLegendCells> out;
    for (std::size_t i = 0; i < kLegendCells; ++i) {
        // The cells run evenly from 0.5 to 1.5, both ends included.
        const Rgb c = distortion_color(0.5 + static_cast<double>(i) / static_cast<double>(kLegendCells - 1));
        auto byte = [](double v) { return saturating_cast<std::uint8_t>(std::clamp(v * 255.0, 0.0, 255.0)); };
        out[i] = Rgb8{byte(c.r), byte(c.g), byte(c.b)};
    }
    return out;
}

std::uint8_t overlay_alpha(float opacity) {
    return saturating_cast<std::uint8_t>(std::clamp(std::round(static_cast<double>(opacity) * 255.0), 0.0, 255.0));
}

std::optional<float> points_per_cm(double image_points, double canvas_pixels, double frame_pixels,
                                   double frame_extent, double model_height, double height_cm) {
    // Points per pixel, times pixels per model unit, times model units per centimetre: (500 /
    // 1000) * (800 / 2) * (1 / 20) gives 10 points per centimetre. A zero divisor ends as infinity
    // or NaN and is refused below.
    const double p = (image_points / canvas_pixels) * (frame_pixels / frame_extent) * (model_height / height_cm);
    if (!std::isfinite(p) || p <= 0.0) return std::nullopt;
    // Beyond the float range the conversion is undefined; such a scale
    // draws no bar either.
    if (p > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    const auto f = static_cast<float>(p);
    // A tiny positive double can become zero as a float.
    if (!(f > 0.0f)) return std::nullopt;
    return f;
}

// At 10 points per centimetre, 5 cm gives only 50 points, so the bar is 10 cm and 100 points long.
// When no length reaches the minimum, the longest is used, however short it is drawn.
ScaleBar scale_bar(float points_per_cm) {
    double cm = kBarLengths.back();
    for (double v : kBarLengths) {
        if (static_cast<float>(v) * points_per_cm >= kMinBarPoints) {
            cm = v;
            break;
        }
    }
    ScaleBar bar;
    bar.cm = cm;
    bar.points = static_cast<float>(cm) * points_per_cm;
    bar.label = cm < 1.0 ? fmt::format("{} mm", saturating_round<int>(cm * 10.0)) : fmt::format("{} cm", cm);
    return bar;
}

std::string status_text(const LastRender& last, std::size_t width, std::size_t height) {
    const double ms = std::chrono::duration<double, std::milli>(last.elapsed).count();
    std::string text =
        fmt::format("lattice {}×{}  ·  output {}×{}  ·  {:.0f} ms", last.lattice.first, last.lattice.second, width,
                    height, ms);
    if (last.interactive) text += "  ·  preview";
    return text;
}

}  // namespace ostrel::gui::unroll
