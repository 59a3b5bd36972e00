/*
 * Lays the command-line options over a Params that already holds values: an option that was not
 * given leaves its field as it was. Where two options set one field, the one applied later wins.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/app/cli_args.hpp"

namespace ostrel::cli {

// Exponential map from 0..1 to 1e-6..1 that meets both clamps without a jump; 0.5 gives (31.62 −
// 1) / 999, about 0.0307.
double smoothing_from_smoothness(double s) {
    if (s <= 0.0) return 1e-6;
    if (s >= 1.0) return 1.0;
    return (std::pow(1000.0, s) - 1.0) / 999.0 * 0.999999 + 1e-6;
}

app::Result<void> ParamArgs::apply(Params& p) const {
    if (interpolation_factor) p.interpolation_factor = *interpolation_factor;
    if (uniformity) p.uniformity = Uniformity::normalized(*uniformity);
    // Replaces the value from uniformity when both are given, as smoothness does with smoothing
    // below.
    if (beta_u) p.uniformity = Uniformity::beta_u(*beta_u);
    if (no_restrict) p.uniformity_restrict = false;
    if (radius_factor) p.radius_factor = *radius_factor;
    if (enforce_isotropy) p.enforce_isotropy = true;
    if (rotation) p.rotation = *rotation;
    if (vertical_shift) p.vertical_shift = *vertical_shift;
    if (crop_top) p.crop.top = *crop_top;
    if (crop_bottom) p.crop.bottom = *crop_bottom;
    if (crop_left) p.crop.left = *crop_left;
    if (crop_right) p.crop.right = *crop_right;
    if (input_scale) p.input_scale = *input_scale;
    if (output_resolution) p.output_resolution = *output_resolution;
    if (no_image) p.image_enabled = false;
    if (smoothing) p.smoothing = *smoothing;
    if (smoothness) p.smoothing = smoothing_from_smoothness(*smoothness);
    if (tilt) p.tilt = *tilt;
    if (grid) p.grid.enabled = true;
    if (grid_uniform) p.grid.uniform = true;
    if (grid_lines_vertical) p.grid.lines_vertical = *grid_lines_vertical;
    if (grid_lines_horizontal) p.grid.lines_horizontal = *grid_lines_horizontal;
    if (grid_thickness) p.grid.thickness = *grid_thickness;
    // A non-empty list sets all three switches: "alpha" alone turns the other two off. An empty
    // list keeps those in p.
    if (!optimize.empty()) {
        const auto has = [&](const char* name) { return std::ranges::find(optimize, name) != optimize.end(); };
        p.optimization.interpolation_factor = has("alpha");
        p.optimization.uniformity = has("uniformity");
        p.optimization.radius_factor = has("radius");
    }
    if (weights) {
        // Checked before the copy, which has no bound of its own. On this error p keeps the
        // changes made above.
        if (weights->size() != 4) return std::unexpected(app::Error("--weights needs exactly four values: H,V,R,A"));
        std::ranges::copy(*weights, p.optimization.weights.begin());
    }
    if (max_iterations) p.optimization.max_iterations = *max_iterations;
    if (seed) p.optimization.seed = *seed;
    return {};
}

}  // namespace ostrel::cli
