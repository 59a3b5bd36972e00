#pragma once
// The entry of the bundle adjustment: initial poses and profile from the
// prepared views, silhouette fields and band observations, four focal starts
// when a focal length is free, the main Levenberg-Marquardt run, and the
// decision whether the result is accepted.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/prep/rectify.hpp"
#include "ostrel/stitch/detail/sor_ba/cost.hpp"
#include "ostrel/stitch/detail/sor_ba/layout.hpp"
#include "ostrel/stitch/detail/sor_ba/pose.hpp"
#include "ostrel/stitch/detail/sor_ba/tracks.hpp"

namespace ostrel::sor_ba {

// One view's refined camera.
struct BaViewResult {
    std::optional<double> theta;  // present only when the input had theta0
    Rotation rotation{};          // CamPose::rot_rect of the final pose
    Line axis;                    // CamPose::axis_line of the final pose
    double tilt = 0.0;
    double focal_px = 0.0;
    double focal_mm = 0.0;
    double distance = 0.0;  // profile heights
    double h = 0.0;
    FocalSource focal_source = FocalSource::Default;  // Joint when the view's focal length was free

    bool operator==(const BaViewResult&) const = default;
};

struct BaResult {
    std::vector<BaViewResult> views;  // input order
    ProfileSpline profile;
    double sil_rms = 0.0;  // pixels, 0 for an empty group
    double feat_rms = 0.0;
    double band_rms = 0.0;
    bool accepted = false;

    bool operator==(const BaResult&) const = default;
};

// Adjusts the views jointly. `profile_samples` are the reference view's mean
// radii per profile row in profile heights; the tracks are consumed;
// `reference` is clamped to the last view. None for fewer than 2 views,
// fewer than 4 samples, an orthographic view, a view with fewer than 2
// profile rows, or a silhouette without a distance field. A result that is
// not accepted is returned as well. With `verbose`, a summary line and one
// line per view go to standard error.
std::optional<BaResult> optimize(std::span<const BaViewInput> views, std::span<const double> profile_samples,
                                 std::vector<BaTrack> tracks, std::size_t reference, bool verbose);

// The focal lengths (mm) that the focal starts try.
inline constexpr std::array<double, 4> kFocalStarts{55.0, 95.0, 140.0, 220.0};
// At most this many tracks enter the adjustment.
inline constexpr std::size_t kMaxTracks = 600;

// The steps of `optimize`, exposed for tests.

// The initial pose of a view: its placement angle (or 0), distance
// max(f / rows, 0.5), height (cy − row0) / rows, the angles of its
// rectification's rotation, its 35 mm focal length within 15 … 600. None
// when the view has fewer than 2 profile rows.
std::optional<CamPose> initial_pose(const BaViewInput& view);

// The painted-band curves of more than 5 points, each at the mean levelled
// row of its points as a height within 0.05 … 0.95.
std::vector<BandObs> band_observations(const BaViewInput& view);

// More than 600 tracks are thinned to the 600 at positions floor(i · n / 600).
std::vector<BaTrack> thin_tracks(std::vector<BaTrack> tracks);

// The focal start whose final cost is the lowest finite one, the earlier on
// a tie; none when no cost is finite.
std::optional<std::size_t> best_focal_start(std::span<const double> costs);

// Accepted when the final cost is finite and at most 1.001 × the initial one.
bool accepts_result(double final_total, double initial_total);

// The verbose lines (without their line break).
std::string summary_line(double initial_total, const CostBreakdown& final_cost, std::size_t tracks, bool accepted);
std::string view_line(std::size_t view, const CamPose& pose);

}  // namespace ostrel::sor_ba
