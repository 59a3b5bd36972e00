#pragma once
// Making overlapping view layers of a stitch agree in brightness before they
// are blended: first a smooth brightness factor over each view's angle (its
// shading, fitted robustly on luminance ratios where views overlap), then a
// gain per view and colour channel (its exposure). Weights never change.
//
// A view's shading model is a log-brightness excess over its own angle φ
// (the column's angle minus the view's placement angle, wrapped into
// [−π, π)): f(φ) = a + b_sin · sin φ + c_cos · (cos φ − 1); its columns are
// multiplied by exp(−f).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/stitch/detail/layers.hpp"

namespace ostrel::stitch {

struct ShadingModel {
    double a = 0.0;
    double b_sin = 0.0;
    double c_cos = 0.0;

    bool operator==(const ShadingModel&) const = default;
};

// The shading models of the layers (placed at `angles`, radians; one per
// layer) fitted on the luminance ratios of every overlapping pair at every
// second row and column, in three robustly reweighted least-squares solves,
// and levelled so that the model of the strongest layer at each pixel
// averages to 0. Absent when there are too few usable overlaps (fewer than
// 32 samples, or a negligible total weight) or a solve fails: the layers are
// then left as they are, exposure included.
std::optional<std::vector<ShadingModel>> fit_shading(std::span<const ViewLayer> layers,
                                                     std::span<const double> angles, std::size_t width,
                                                     std::size_t height);

// The shading factor of each of the `width` columns for a view at `angle`:
// exp(−f), clamped to [0.55, 1.85] (f32).
std::vector<float> shading_factors(const ShadingModel& model, double angle, std::size_t width);

// The gain of each layer per channel (R, G, B), in [0.88, 1.14], fitted on
// the channel ratios of every overlapping pair at every fourth row and
// column; 1 for a channel with no usable overlap or a failed solve.
std::vector<std::array<float, 3>> exposure_gains(std::span<const ViewLayer> layers, std::size_t width,
                                                 std::size_t height);

// Equalises the layers' colours in place: the shading fit and its factors,
// then the exposure gains fitted on the corrected colours. Covered pixels
// stay in [0, 255]; uncovered ones are not touched. With `debug`, writes
// "shading view <view>: a=…, b_sin=…, c_cos=…" per layer to standard error,
// naming each layer by its entry of `views`.
void equalize_exposure_and_shading(std::span<ViewLayer> layers, std::span<const double> angles,
                                   std::span<const std::size_t> views, std::size_t width, std::size_t height,
                                   bool debug);

}  // namespace ostrel::stitch
