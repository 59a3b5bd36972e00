#pragma once
// Elastic correction of placed views. One rigid angle and one height map per
// view leave the two features of a match a little apart in the unrolling.
// Every kept match of the placement's edges becomes a control point of each
// of its two views, pulling both features towards the point halfway between
// them; each view with control points gets a smooth displacement field over
// the unrolling that its rendering reads through.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/detail/placement.hpp"

namespace ostrel::stitch {

// A displacement in common unrolling coordinates.
struct ElasticOffset {
    double angle = 0.0;   // radians
    double height = 0.0;  // normalised height

    bool operator==(const ElasticOffset&) const = default;
};

// A view's displacement over the unrolling: kRows × kColumns cells, row by
// row. Cell (row i, column j) lies at the normalised height i / 159 and the
// angle j / 720 · 2π − π: the rows span the heights 0 to 1 inclusive, the
// columns go once around the vessel and wrap (column 0 follows 719).
struct ElasticField {
    static constexpr std::size_t kColumns = 720;
    static constexpr std::size_t kRows = 160;

    std::vector<ElasticOffset> cells = std::vector<ElasticOffset>(kRows * kColumns);

    const ElasticOffset& at(std::size_t row, std::size_t column) const { return cells[row * kColumns + column]; }
    ElasticOffset& at(std::size_t row, std::size_t column) { return cells[row * kColumns + column]; }

    bool operator==(const ElasticField&) const = default;
};

// A point pulling on one view's field: where it sits in common coordinates
// (the angle not wrapped) and the view's displacement there.
struct ControlPoint {
    double angle = 0.0;
    double height = 0.0;
    ElasticOffset offset;

    bool operator==(const ControlPoint&) const = default;
};

// The middle of a list of differences and the bound of its inliers.
struct Spread {
    double median = 0.0;
    double threshold = 0.0;

    bool operator==(const Spread&) const = default;
};

// The median of the values (element n / 2 of the values sorted with NaN
// after every number, the upper one for an even count) and
// max(3.7064999999999997 · M, floor), M being the same element of the
// sorted absolute deviations from the median. A NaN median (more than half
// of the values NaN) gives a NaN threshold too. An empty list has no middle:
// both are NaN, so that nothing passes a test against them.
Spread robust_spread(std::span<const double> values, double floor);

// Each view's control points, gathered edge by edge in the placement's edge
// order from the inlier pairs of edges whose two views are placed: the
// mismatch of every pair is tested against the robust spread of its edge
// (0.2° and 0.002 floors) and a consistent pair gives its first view half
// the mismatch and its second view minus that half. Edges without inlier
// pairs, and edges whose median is NaN, give nothing. The feature indices
// of the inliers must lie within `features`.
std::vector<std::vector<ControlPoint>> control_points(std::size_t views, const Placement& placement,
                                                      std::span<const std::vector<Feature>> features);

// The field of a non-empty list of control points: each cell is the sum of
// the points' offsets weighted by exp(−d² / 2), d the distance in spreads of
// 6° and 0.04 (angles compared through the wrap; points beyond d² = 25
// count nothing), divided by 1 + the sum of the weights, then capped at
// ±2.5° and ±0.012. Cells are computed in parallel; each sums its points in
// list order.
ElasticField field_of(std::span<const ControlPoint> points);

// The optional field of each of `views` views, in view order: absent for
// every view when `enabled` is false or the placement has no edges, and for
// a view that received no control point. The fields are computed in
// parallel.
std::vector<std::optional<ElasticField>> elastic_fields(std::size_t views, const Placement& placement,
                                                        std::span<const std::vector<Feature>> features,
                                                        bool enabled);

}  // namespace ostrel::stitch
