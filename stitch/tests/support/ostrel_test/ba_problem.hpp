#pragma once
// Synthetic problems of the bundle adjustment on the surface of revolution,
// built from a rendered ring of photographs of one handle-less vessel: the
// true camera poses, the true profile fitted as a spline, feature tracks and
// painted-band curves projected with that spline's radius (so the true state
// is an exact zero of the feature and band terms), and the silhouette fields
// of the rendered body masks. Deterministic: the same options give the same
// problem on every platform.

#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ostrel/stitch/detail/sor_ba.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel_test::ba {

struct ProblemOptions {
    static constexpr double kDegree = std::numbers::pi / 180.0;

    // The ring: views evenly around the vessel, one camera pitched down.
    std::size_t views = 6;
    std::size_t width = 1200;
    std::size_t height = 900;
    double focal_mm = 50.0;
    double tilt = 10.0 * kDegree;
    double pan = 0.0;
    double roll = 0.0;
    scene::Shape shape = scene::Shape::Barrel;
    // Landmark dots painted on the texture, for checks against the
    // rendered photographs: a grid of this many azimuths × 3 heights.
    std::size_t landmark_columns = 0;

    // Tracks: surface points drawn uniformly in azimuth and in height
    // [0.08, 0.92], each observed by the views that see it within ±70° of
    // their centre, at most `max_observations` (the nearest ones) and at
    // least `min_observations` (points seen by fewer are drawn again).
    std::size_t tracks = 150;
    std::size_t min_observations = 2;
    std::size_t max_observations = 4;
    // Band curves per view: projected circles at evenly spread heights,
    // 13 points over ±1.012 rad, strength 1.
    std::size_t bands = 6;
    std::uint64_t seed = 1;
};

struct Problem {
    ProblemOptions options;
    scene::Ring ring;
    std::vector<ostrel::sor_ba::CamPose> poses;  // the truth
    std::vector<double> samples;                 // true radius at 200 heights, profile heights
    ostrel::sor_ba::ProfileSpline profile;       // fitted to `samples`
    std::vector<ostrel::sor_ba::BaTrack> tracks;
    std::vector<std::vector<std::uint8_t>> masks;  // body flags of each photograph
    // View inputs for the layout: placement angles and flags only (no
    // prepared views); view 0 is the reference and nothing is fixed.
    std::vector<ostrel::sor_ba::BaViewInput> inputs;
    // What the adjustment reads: the silhouette fields of the rendered body
    // masks, the band curves, the layout of `inputs`, the true tilts as the
    // initial ones and the true focal length (mm) as f0.
    ostrel::sor_ba::BaProblem problem;

    // The true state.
    ostrel::sor_ba::BaState truth() const { return {poses, profile, tracks}; }

    ostrel::sor_ba::CostBreakdown cost(const std::vector<ostrel::sor_ba::CamPose>& at_poses) const;
    ostrel::sor_ba::CostBreakdown cost() const { return cost(poses); }
};

// The true pose of a ring view in profile heights.
ostrel::sor_ba::CamPose true_pose(const scene::RingView& view);

Problem make_problem(const ProblemOptions& options);

// The six-view problem of 1200 × 900 photographs at 50 mm pitched 10°,
// built once per program.
const Problem& six_views();

}  // namespace ostrel_test::ba
