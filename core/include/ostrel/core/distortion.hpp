#pragma once
// How much a model's mapping stretches and shears the vessel's surface,
// measured per cell of a lattice over the cropped texture.

#include <array>
#include <cstddef>
#include "ostrel/core/buffer.hpp"
#include "ostrel/core/model.hpp"

namespace ostrel {

// Finite-difference step: the 32-bit float nearest to 0.001, widened.
inline constexpr double distortion_step = static_cast<double>(0.001f);

// The measures are FillVectors: the parallel loop that computes them is the
// first to write their pages.
struct DistortionMap {
    FillVector<Point> positions;   // each cell's own node on the plane
    FillVector<double> horizontal;  // K_H
    FillVector<double> vertical;    // K_V
    FillVector<double> ratio;       // K_R = K_H / K_V
    FillVector<double> angle;       // K_A, 1 for a right angle
    std::size_t width = 0;
    std::size_t height = 0;

    // Weighted mean of the four clamped squared deviations from 1 of one
    // cell; weights: horizontal, vertical, ratio, angle.
    double weighted_error(std::size_t cell, const std::array<double, 4>& weights) const;
    // Sum of weighted_error over all cells, in cell order.
    double total_weighted_error(const std::array<double, 4>& weights) const;
};

struct Rgb {
    double r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Colour ramp of the distortion maps: white at 1, blue below, red above.
Rgb distortion_color(double value);

}  // namespace ostrel
