#pragma once
// The vessel as a surface of revolution: the contour splines fitted to a
// profile, and the surface model of one render or optimiser evaluation.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/core/profile.hpp"
#include "ostrel/spline/spline.hpp"

namespace ostrel {

// A profile with its two splines: arc length as a function of height and
// radius as a function of arc length. Immutable once built; shared between
// threads read-only (callers that keep one hold a shared_ptr<const Contour>).
struct Contour {
    Profile profile;
    double smoothing;
    Spline1d height_to_arc;
    Spline1d arc_to_radius;

    static std::expected<Contour, Error> create(Profile profile, double smoothing);

    double height() const { return profile.height(); }
    double arc_length() const { return profile.arc_length(); }
};

// Number of basis functions of the radius fit for n profile samples.
std::size_t contour_basis_count(std::size_t samples);

// Sampling tables of one lattice: per column its horizontal texture
// coordinate u in [-1, 1] and integrated blend weight, per row its arc
// position, contour radius, cone radius and vertical coordinate.
struct Tables {
    std::vector<double> column_coords;
    std::vector<double> column_cubic;
    std::vector<double> row_arcs;
    std::vector<double> row_radii;
    std::vector<double> row_cone_radii;
    std::vector<double> row_heights;
};

// A point of the unrolled plane, in mask pixels, y pointing up.
struct Point {
    double x;
    double y;
    bool operator==(const Point&) const = default;
};

// Mapped lattice nodes, row-major.
using PointList = FillVector<Point>;

struct GridCurves;
struct DistortionMap;

struct Model {
    Params params;
    const Contour* contour;  // not owned: the model must not outlive it
    double h_top;
    double h_bot;
    double s_top;
    double s_bot;
    double regression_slope;
    double regression_intercept;
    double beta_u_lower;
    double beta_u_upper;
    double if_curve_a;
    double beta_u;

    // `rows` is the height in pixels of the texture that will be unrolled.
    static std::expected<Model, Error> create(const Contour& contour, const Params& params, std::size_t rows);

    // Horizontal scale at the centre column relative to the true radius.
    double kh_centre(double s) const;

    // With isotropy enforced: the integral of kh_centre from arc length 0 to
    // each position, every stretch between consecutive distinct positions
    // integrated once. Otherwise a copy of the positions.
    std::vector<double> effective_heights(std::span<const double> positions) const;

    // Integrated blend weight of a column at horizontal coordinate u.
    double column_cubic(double u) const;

    // Lattice of C columns across the cropped texture and R rows down it,
    // evenly spaced in arc length (uniform) or in mask height.
    Tables tables(std::size_t columns, std::size_t rows, bool uniform) const;
    // Completes the per-row values for the given columns and rows.
    Tables tables_from(std::vector<double> column_coords, std::vector<double> column_cubic,
                       std::vector<double> row_arcs) const;

    // Position of node (column i, row j) on the plane. Allocation-free and
    // evaluates no spline; an index outside the tables stops the program.
    Point map(const Tables& tables, std::size_t i, std::size_t j) const;
    // Every node, row-major, computed in parallel.
    PointList map_lattice(const Tables& tables) const;

    // Distortion measures on a lattice of w columns by h rows.
    DistortionMap distortion_wh(std::size_t w, std::size_t h) const;
    // The same into `out`, whose buffers are reused: every value is
    // overwritten, and no memory is allocated once they are large enough.
    void distortion_into(std::size_t w, std::size_t h, DistortionMap& out) const;
    DistortionMap distortion(std::size_t n) const;

    // The grid lines of the model's grid settings as curves on the plane.
    GridCurves grid() const;
};

// Number of lattice rows an image render samples: (1 − crop.bottom − crop.top)
// × input_scale × rows, in 32-bit floats, truncated with saturation.
std::size_t lattice_rows(const Params& params, std::size_t rows);

}  // namespace ostrel
