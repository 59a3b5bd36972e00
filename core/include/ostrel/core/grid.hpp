#pragma once
// Grid lines of the unrolled image as smooth curves on the plane.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "ostrel/core/model.hpp"

namespace ostrel {

using Polyline = std::vector<Point>;

struct GridCurves {
    std::vector<Polyline> horizontal;  // one per row sample, top to bottom, each left to right
    std::vector<Polyline> vertical;    // one per column sample, left to right, each top to bottom

    // Every point of the horizontal polylines, then of the vertical ones.
    template <class F>
    void for_each_point(F&& f) const {
        for (const auto& line : horizontal)
            for (const Point& p : line) f(p);
        for (const auto& line : vertical)
            for (const Point& p : line) f(p);
    }
    std::vector<Point> all_points() const;
};

namespace grid {

inline constexpr std::size_t curve_points = 100;

// Interpolating clamped quadratic B-spline through the nodes (straight
// segments for one or two nodes), sampled at 100 points.
Polyline interpolate_curve(std::span<const Point> nodes);

// The three non-zero quadratic basis values on knot span i.
std::array<double, 3> basis_functions(double u, std::size_t i, std::span<const double> knots);

}  // namespace grid
}  // namespace ostrel
