#pragma once
// The painted band field of a levelled vessel photograph: a small working-size
// analysis that scores how well the photograph's horizontal colour edges
// follow the ellipses a horizontal circle of the vessel makes for a given
// camera tilt. From it the tilt of the camera is estimated and the painted
// bands are traced as point lists.
//
// Inputs (axis column, reference row, focal length) are in pixels of the
// levelled photograph; the field works at `scale` times that size, and every
// result is converted back to levelled-photograph pixels. Pixel (x, y) covers
// [x, x + 1) × [y, y + 1); rows from the top.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel {

namespace bands {

using Lab = std::array<float, 3>;         // L, a, b
using SrgbTable = std::array<float, 256>; // linear value of every 8-bit sRGB code

}  // namespace bands

// Coherence of the colour edges along the predicted band of one working row.
struct RowCoherence {
    double coherence = 0.0;
    double half_width = 0.0;  // c: the row's smoothed half-width (working pixels)
    double minor = 0.0;       // h: minor semi-axis of the predicted ellipse (working pixels)
};

struct TiltEstimate {
    double tilt = 0.0;  // radians, positive when the camera looks down
    double confidence = 0.0;
};

// One painted band, in levelled-photograph pixels.
struct BandRow {
    double centre_row = 0.0;
    double half_width = 0.0;
    double minor = 0.0;
    double strength = 0.0;  // square root of the row's coherence
};

// The points (x, y) of one traced band, from left to right across the front.
struct BandCurve {
    std::vector<std::array<double, 2>> points;
    double strength = 0.0;
};

struct BandField {
    std::vector<double> half_widths;     // per working row: smoothed half-width about the axis
    std::vector<std::uint8_t> interior;  // working mask eroded by a 9 × 9 square
    std::vector<bands::Lab> gy;          // vertical Lab gradient, length at most 30
    std::size_t width = 0;               // working size, each at least 16
    std::size_t height = 0;
    double scale = 1.0;  // working pixels per levelled-photograph pixel
    double cx = 0.0;     // axis column (working pixels)
    double cy = 0.0;     // reference row (working pixels): horizontal circles are edge-on there at tilt 0
    std::size_t row_start = 0;  // scored working rows, inclusive
    std::size_t row_end = 0;

    // The field of a levelled photograph with its silhouette mask (one flag a
    // pixel, 1 = vessel), axis column cx and reference row cy. Absent for a
    // photograph under 16 pixels on a side, a mask of another size, or a
    // silhouette too narrow or too short to score.
    static std::optional<BandField> create(const Texture& photo, std::span<const std::uint8_t> mask, double cx,
                                           double cy);

    // The coherence of working row `row` for a camera tilt (radians) and a
    // focal length in levelled-photograph pixels; a focal length that is not
    // finite means an orthographic view.
    RowCoherence row_coherence(std::size_t row, double tilt, double focal) const;
    // Mean of the best row coherences over the scored rows.
    double score(double tilt, double focal) const;
    // The tilt within ±max_tilt (radians) whose predicted ellipses collect the
    // most coherent colour edges, with its peak-to-median confidence; absent
    // when no tilt stands out. The grid is scored on the data-parallel pool.
    std::optional<TiltEstimate> estimate_tilt(double focal, double max_tilt) const;
    // At most `max_count` band rows, strongest first, kept apart by a least distance.
    std::vector<BandRow> extract_bands(double tilt, double focal, std::size_t max_count) const;
    // The bands of `extract_bands` followed into point lists.
    std::vector<BandCurve> extract_band_points(double tilt, double focal, std::size_t max_count) const;
    // Leaves out of the scoring every working pixel whose centre lies inside
    // the ellipse of centre (x0, y0) and semi-axes a, b, given in pixels of
    // the levelled photograph. Callers pass the rim ellipse: seen from above,
    // inside it the photograph shows the vessel's mouth (the inside, the
    // back of the rim), whose edges belong to no band of the outer wall.
    void leave_out_ellipse(double x0, double y0, double a, double b);
    // Leaves out of the scored rows those whose centre lies above `row`, a
    // row of the levelled photograph. Callers pass the centre row of the rim
    // ellipse: a horizontal circle of the outer wall is centred at or below
    // it, while above it the photograph shows the vessel's mouth (the back
    // of the rim, the inside seen from above), whose edges belong to no band
    // of the wall. False when 8 or fewer usable rows remain; the field then
    // has nothing to score.
    bool score_from_row(double row);
};

namespace bands {

// The linear value of every 8-bit sRGB code, in single precision.
SrgbTable srgb_table();

// Linear sRGB (D65) to CIE Lab, in single precision.
Lab rgb_lin_to_lab(float r, float g, float b);

// Bilinear sample of a width × height gradient image at (x, y), pixel
// centres at +0.5, the position clamped to the outer pixel centres.
Lab sample_gy(std::span<const Lab> gy, std::size_t width, std::size_t height, double x, double y);

// Moving mean over the entries i − radius … i + radius that exist.
std::vector<double> smooth_1d(std::span<const double> values, std::size_t radius);

// The photograph reduced to width × height by block averages of the linear
// colours (alpha ignored), as Lab; rows on the data-parallel pool.
std::vector<Lab> reduce_lab(const Texture& photo, std::size_t width, std::size_t height, const SrgbTable& table);

}  // namespace bands
}  // namespace ostrel
