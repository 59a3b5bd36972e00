#pragma once
// The Gauss-Newton normal equations of the adjustment's cost at one state,
// over the global parameter vector of `ParamLayout`. Every track's own two
// parameters (azimuth and height) are eliminated as soon as its observations
// are in (a Schur complement of its 2 × 2 block), so the dense system keeps
// only the view parameters, the shared focal length and the profile; the
// eliminated blocks are kept for the back-substitution of the track steps.
//
// Every derivative is a forward difference of 1e-6 in the entry's own unit
// (radians, profile heights, or the natural logarithm of a distance or focal
// length). Each residual enters with the reweighting of its robust loss, so
// the system is that of ½·Σ w·r² at the current residuals.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "ostrel/stitch/detail/sor_ba/cost.hpp"
#include "ostrel/stitch/detail/sor_ba/dist_field.hpp"
#include "ostrel/stitch/detail/sor_ba/layout.hpp"
#include "ostrel/stitch/detail/sor_ba/pose.hpp"
#include "ostrel/stitch/detail/sor_ba/residuals.hpp"
#include "ostrel/stitch/detail/sor_ba/tracks.hpp"

namespace ostrel::sor_ba {

// The forward-difference step of every derivative.
inline constexpr double kDiffStep = 1e-6;

// What back-substitution needs of one eliminated track.
struct TrackElim {
    // b = Σ w·r·J_T over the track's residuals: azimuth first, height second.
    std::array<double, 2> track_grad{};
    // Entries (0, 0), (0, 1) and (1, 1) of the inverse of the track's damped
    // symmetric 2 × 2 block C.
    std::array<double, 3> inv{};
    // W: per global index, Σ w·J_p·J_T (one value per track parameter), one
    // entry per index in order of first appearance.
    struct Coupling {
        std::size_t index = 0;
        std::array<double, 2> w{};
        bool operator==(const Coupling&) const = default;
    };
    std::vector<Coupling> coupling;

    bool operator==(const TrackElim&) const = default;
};

struct SchurSystem {
    std::size_t len = 0;
    // len × len, row-major: Σ w·J·Jᵀ over all rows less the eliminated
    // track blocks. Both triangles are written.
    std::vector<double> lhs;
    // Σ w·r·J over all rows less the eliminated track blocks.
    std::vector<double> grad;
    // One record per track, in track order. A track whose block could not
    // be inverted keeps an all-zero record (its step is then zero).
    std::vector<TrackElim> tracks;

    double& at(std::size_t i, std::size_t k) { return lhs[i * len + k]; }
    double at(std::size_t i, std::size_t k) const { return lhs[i * len + k]; }
};

// One free parameter of a view: its global index and its slot (0 … 5 as in
// `Slot`, or kFocalSlot for the shared focal length).
inline constexpr std::size_t kFocalSlot = 6;
struct ViewParam {
    std::size_t index = 0;
    std::size_t slot = 0;
    bool operator==(const ViewParam&) const = default;
};

// The view's free parameters: the shared focal length first when the view
// follows it, then every present slot in slot order. At most seven.
std::vector<ViewParam> view_params(const ParamLayout& layout, std::size_t view);

// A view's pose with one parameter stepped by kDiffStep (`distance` and
// `focal_mm` multiplied by exp(1e-6)), with its camera built once.
struct SteppedPose {
    std::size_t index = 0;  // global index of the stepped parameter
    CamPose pose;
    Rotation rotation{};
    double f_px = 0.0;

    PoseCamera camera() const {
        return PoseCamera{rotation, f_px, static_cast<double>(pose.width) / 2.0,
                          static_cast<double>(pose.height) / 2.0};
    }
};

// One stepped pose per entry, in list order.
std::vector<SteppedPose> stepped_poses(const CamPose& pose, std::span<const ViewParam> params);

// The camera (rotation, f_px, principal point) of the unstepped pose.
PoseCamera pose_camera(const CamPose& pose);

// One entry of a Jacobian row.
struct RowEntry {
    std::size_t index = 0;
    double value = 0.0;
};

// Adds one residual row: grad[i] += r·(w·J_i) and lhs[i][k] += J_k·(w·J_i)
// for every pair of entries of the row (both triangles). `lhs` is
// grad.size() squared, row-major.
void add_row(std::span<double> lhs, std::span<double> grad, std::span<const RowEntry> row, double r, double w);

// What the silhouette rows of one view read.
struct SilhouetteView {
    const CamPose* pose = nullptr;
    PoseCamera camera;
    const SignedDistField* field = nullptr;
    std::span<const SteppedPose> stepped;  // the view's free parameters but its azimuth
    const ProfileSpline* profile = nullptr;
    std::size_t profile_offset = 0;
};

// Linearises one silhouette sample (its azimuth and height held fixed) and
// adds its row with the silhouette loss's reweighting w / (1 + (d/4)²). False, adding
// nothing, when the sample lies behind the camera.
bool add_silhouette_sample(std::span<double> lhs, std::span<double> grad, const SilhouetteView& view, double alpha,
                           double t, double weight);

// The reduced normal equations of the problem at this state. The problem
// must have one entry per pose and every observation must refer to a view
// below the number of poses; a disagreement stops the program.
// `track_damping` (λ_t) starts every track block at λ_t·I. Runs on the
// calling thread.
SchurSystem build_schur_system(const BaProblem& problem, const BaState& state, double track_damping);

}  // namespace ostrel::sor_ba
