#pragma once
// The rim and foot of a levelled vessel silhouette: each end's boundary band
// and row half-widths, and the half-ellipse through the end point that lies
// best on that band.
//
// Coordinates of the levelled view: x to the right, rows downwards, pixel
// (i, j) centred at (i + 0.5, j + 0.5). Masks hold one byte a pixel, 1 for
// vessel and 0 for background.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/prep/rectify.hpp"

namespace ostrel {

// "Cap { yc: 12.0, a: 3.5, b: 1.0, support: 0.9 }", each number in the
// shortest form that reads back to the same value.
std::string debug(const Cap& cap);
// "None", or "Some(" and the ellipse's text and ")".
std::string debug(const std::optional<Cap>& cap);

// What a prior tells the foot fit: a circle's vertical semi-axis from its
// horizontal one, seen by a camera of focal length `focal` (pixels, finite)
// whose principal point lies in row `principal_row`, for an end point in row
// `end_row`.
struct CapPrior {
    double focal = 0.0;
    double end_row = 0.0;        // y_e
    double principal_row = 0.0;  // y_0
};

// One end (rim or foot) of a levelled silhouette.
struct CapEnd {
    std::vector<std::uint8_t> band;   // rows × image_width: 1 within the 3 × 3 neighbourhood of a boundary pixel
    std::vector<double> half_widths;  // per band row: the silhouette's half-width about the axis
    double axis_x = 0.0;              // axis column
    std::size_t image_height = 0;
    std::size_t image_width = 0;
    std::size_t start = 0;  // rows between the image edge at this end and the end point
    std::size_t rows = 0;   // band depth, at least 4
    double max_half_width = 0.0;
    double end_half_width = 0.0;  // the largest half-width of the rows nearest the end
    bool top = false;             // the rim end (top of the image), else the foot end

    // The image row of band row d.
    std::size_t image_row(std::size_t d) const { return top ? start + d : image_height - 1 - start - d; }
    // Row coordinate of the end point.
    double end_row() const;

    // The end of a levelled w × h mask at the top (rim) or the bottom (foot).
    // Absent when the axis column holds no vessel pixel, the silhouette spans
    // fewer than 8 rows from the end point, or it is narrower than 4 pixels.
    static std::optional<CapEnd> create(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                        double axis_x, bool top);

    // The best-supported half-ellipse through the end point with its score
    // (perimeter estimate × support), or absent when no candidate lies on the
    // band with a support above 0.85. `rim` selects the rim search; a prior
    // ties the vertical semi-axis to the horizontal one. The candidates are
    // counted on the data-parallel pool; the result does not depend on the
    // number of threads.
    std::optional<std::pair<double, Cap>> fit(bool rim, std::optional<CapPrior> prior) const;
};

namespace rectify {

// The photograph's mask (photo_width × photo_height flags) carried into the
// levelled view, handles removed, and its (rim, foot) ends.
std::pair<std::optional<CapEnd>, std::optional<CapEnd>> cap_ends(const Rectification& rect,
                                                                 std::span<const std::uint8_t> mask,
                                                                 std::size_t photo_width, std::size_t photo_height);

}  // namespace rectify
}  // namespace ostrel
