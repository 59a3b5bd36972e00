#pragma once
// The vessel as a surface of revolution: the contour splines fitted to a
// profile, and the surface model of one render or optimiser evaluation.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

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
};

// Number of lattice rows an image render samples: (1 − crop.bottom − crop.top)
// × input_scale × rows, in 32-bit floats, truncated with saturation.
std::size_t lattice_rows(const Params& params, std::size_t rows);

}  // namespace ostrel
