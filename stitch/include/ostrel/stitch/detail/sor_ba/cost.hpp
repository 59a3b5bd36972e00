#pragma once
// The objective of the adjustment: the projected outline of the surface of
// revolution against each photograph's silhouette field, projected track
// points against their observations, projected horizontal circles against
// the painted-band curves, and priors on the profile's smoothness, the
// shared focal length and the free tilts. The residuals themselves, their
// weights and their losses are in residuals.hpp, shared with the normal
// equations.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/stitch/detail/sor_ba/dist_field.hpp"
#include "ostrel/stitch/detail/sor_ba/layout.hpp"
#include "ostrel/stitch/detail/sor_ba/pose.hpp"
#include "ostrel/stitch/detail/sor_ba/tracks.hpp"

namespace ostrel::sor_ba {

struct CostBreakdown {
    double total = 0.0;
    double sil_sum = 0.0;  // Σ d² over silhouette samples (px²)
    std::size_t sil_count = 0;
    double feat_sum = 0.0;  // Σ (rx² + ry²) / 2 over feature observations (px²)
    std::size_t feat_count = 0;
    double band_sum = 0.0;  // Σ e² over centred band residuals (px²)
    std::size_t band_count = 0;

    // sqrt(sum / count) of each group, 0 when it is empty.
    double sil_rms() const;
    double feat_rms() const;
    double band_rms() const;

    bool operator==(const CostBreakdown&) const = default;
};

// One painted-band curve of one view.
struct BandObs {
    std::vector<std::array<double, 2>> points;  // source photograph pixels
    double strength = 0.0;
    double t = 0.0;  // starting normalised height of the band
};

// The fixed inputs of one adjustment, one entry per view in view order:
// its silhouette field, its band curves and its initial tilt; the layout
// of the free parameters, which also says which views share the free focal
// length (whose prior pulls it to f0, in millimetres) and which have a
// free tilt.
struct BaProblem {
    std::vector<SignedDistField> fields;
    std::vector<std::vector<BandObs>> bands;
    ParamLayout layout;
    std::vector<double> initial_tilts;
    double f0 = 0.0;
};

// One state of the adjustment: what it moves.
struct BaState {
    std::vector<CamPose> poses;  // one per view
    ProfileSpline profile;
    std::vector<BaTrack> tracks;

    bool operator==(const BaState&) const = default;
};

// The cost of a state. The problem must have one entry per pose and
// observations must refer to views below the number of poses; a
// disagreement stops the program. Views and tracks are evaluated on the
// data-parallel pool and summed in their order, so the result does not
// depend on the thread count. A pose or profile that is not finite gives a
// cost that is not finite.
CostBreakdown eval_cost(const BaProblem& problem, const BaState& state);

// One band point's azimuth on the fitted circle and its vertical misfit
// (projected row − observed row), in pixels.
struct BandResidual {
    double alpha = 0.0;
    double r = 0.0;
};
struct BandFit {
    double t = 0.0;  // fitted normalised height of the band
    std::vector<BandResidual> residuals;  // one per point, in order
};

// Fits the height of the horizontal circle that passes the band's points
// (four Newton steps on the mean vertical misfit from t0) and gives each
// point's residual. None when there are no points, a step has fewer than 5
// usable points or a flat response, or a point cannot be placed on the
// circle at the final height.
std::optional<BandFit> eval_band_curve(const CamPose& pose, const ProfileSpline& profile,
                                       std::span<const std::array<double, 2>> points, double t0);

// The azimuth at which the horizontal circle of radius rho at height t
// projects to image column x, searched by at most six Newton steps within
// the visible front half (less 0.02 rad); found when that column is within
// 8 pixels of x.
struct AlphaSolution {
    bool found = false;
    double alpha = 0.0;
};
AlphaSolution solve_band_alpha(const CamPose& pose, const Rotation& rotation, double f_px, double t, double rho,
                               double x);

}  // namespace ostrel::sor_ba
