/*
 * Builds an adjustment problem whose answer is known. A ring of views is rendered, and the true
 * poses, silhouette fields and a fitted profile are taken from it; track and band observations are
 * then projected from that profile through the true scenes, without noise. Poses, masks, fields,
 * bands and inputs share the view index. The profile has to be fitted before any observation is
 * made, and the parameter layout comes last because it takes the finished tracks.
 */
#include "ostrel_test/ba_problem.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/view_geometry.hpp"

namespace ostrel_test::ba {
namespace {

using ostrel::sor_ba::BandObs;
using ostrel::sor_ba::BaTrack;
using ostrel::sor_ba::CamPose;

constexpr double kPbPi = std::numbers::pi;

// splitmix64: the same draws everywhere.
struct ProblemRng {
    // Wraps modulo 2^64 by design; the same seed gives the same sequence on every platform, unlike
    // the standard distributions.
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) {
        // The top 53 bits divided by 2^53 give a share in [0, 1) that a double holds exactly.
        return lo + (hi - lo) * (static_cast<double>(next() >> 11) / 9007199254740992.0);
    }
};

// The world point of the vessel at azimuth psi and height s with the
// fitted profile's radius.
scene::Vec3 fitted_point(const scene::Vessel& v, const ostrel::sor_ba::ProfileSpline& profile, double psi, double s) {
    // The profile is in units of the vessel's height, so 0.25 on a height of 200 is a radius of
    // 50. At a = 0 the point faces the camera, at depth distance − r.
    const double r = profile.radius(s) * v.height, a = psi - v.azimuth;
    return {v.x + r * std::sin(a), v.rim_y() + s * v.height, v.distance - r * std::cos(a)};
}

bool in_frame(const scene::Scene& sc, const std::array<double, 2>& at) {
    // Half-open: a point at exactly the width or height is already outside.
    return at[0] >= 0.0 && at[1] >= 0.0 && at[0] < static_cast<double>(sc.camera.width) &&
           at[1] < static_cast<double>(sc.camera.height);
}

}  // namespace

CamPose true_pose(const scene::RingView& view) {
    const scene::Scene& sc = view.scene;
    CamPose p;
    p.theta = view.azimuth;
    // Lengths are in vessel heights, so the scene's absolute scale drops out.
    p.distance = sc.vessel.distance / sc.vessel.height;
    // The height fraction level with the camera, which sits at y = 0: a vessel of height 200
    // centred at y = 50 gives 0.25.
    p.h = 0.5 - sc.vessel.y / sc.vessel.height;
    p.tilt = view.tilt;
    p.pan = view.pan;
    p.roll = view.roll;
    // Pixels to millimetres by the frame's diagonal: in a 1200 × 1600 frame, 2000 px is exactly
    // one film diagonal.
    p.focal_mm = sc.camera.focal * ostrel::kFilmDiagonalMm /
                 std::hypot(static_cast<double>(sc.camera.width), static_cast<double>(sc.camera.height));
    p.width = sc.camera.width;
    p.height = sc.camera.height;
    return p;
}

// Only the poses vary here; the profile, tracks and bands stay as make_problem left them, so
// differences in cost come from the poses alone.
ostrel::sor_ba::CostBreakdown Problem::cost(const std::vector<CamPose>& at_poses) const {
    return ostrel::sor_ba::eval_cost(at_poses, profile, tracks, fields, bands, layout, initial_tilts, f0);
}

Problem make_problem(const ProblemOptions& options) {
    Problem pb;
    pb.options = options;

    scene::RingOptions ro;
    ro.views = options.views;
    ro.width = options.width;
    ro.height = options.height;
    ro.focal_mm = options.focal_mm;
    ro.shape = options.shape;
    ro.tilt = options.tilt;
    ro.pan = options.pan;
    ro.roll = options.roll;
    ro.texture.seed = options.seed;
    // The adjustment reads the silhouettes and the landmark dots, not the
    // painted marks, which are the dear part of rendering.
    ro.texture.marks = 0;
    // Evenly spaced azimuths with three dots each: 24 columns stand 15° apart and give 72 dots.
    // With 0 columns there are none.
    for (std::size_t c = 0; c < options.landmark_columns; ++c)
        for (const double s : {0.3, 0.5, 0.7})
            ro.texture.landmarks.push_back(
                {2.0 * kPbPi * static_cast<double>(c) / static_cast<double>(options.landmark_columns), s, 5.0});
    pb.ring = scene::render_ring(ro);
    const std::size_t n = pb.ring.views.size();
    // The first view's vessel stands for all of them when the profile is sampled; at() throws on
    // an empty ring, which also guards poses[0] below.
    const scene::Vessel& vessel0 = pb.ring.views.at(0).scene.vessel;

    for (const scene::RingView& v : pb.ring.views) {
        pb.poses.push_back(true_pose(v));
        pb.masks.push_back(v.rendered.flags(scene::kBody));
        auto field = ostrel::sor_ba::SignedDistField::from_mask(pb.masks.back(), v.rendered.width, v.rendered.height);
        if (!field) throw std::runtime_error("a ring view without a silhouette field");
        pb.fields.push_back(std::move(*field));
        pb.initial_tilts.push_back(v.tilt);
    }
    pb.f0 = pb.poses[0].focal_mm;

    constexpr std::size_t kSamples = 200;
    for (std::size_t i = 0; i < kSamples; ++i) {
        // Midpoints of 200 equal steps, from 0.0025 to 0.9975, so neither end of the vessel is
        // sampled itself.
        const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(kSamples);
        pb.samples.push_back(vessel0.radius * scene::profile_share(options.shape, t) / vessel0.height);
    }
    // Tracks and bands below use this fitted radius rather than the rendered shape's, so the error
    // of the fit does not show up as a residual at the true poses.
    pb.profile = ostrel::sor_ba::ProfileSpline::fit_from_samples(pb.samples);

    // Tracks: each drawn point kept when enough views see it near their
    // centre and inside their frame.
    ProblemRng rng{options.seed * 7919 + 17};
    const double max_alpha = 70.0 * ProblemOptions::kDegree;
    // Rejected draws do not count, so the options must leave some points that min_observations
    // views can see, or the loop does not end.
    while (pb.tracks.size() < options.tracks) {
        const double psi = rng.uniform(-kPbPi, kPbPi), s = rng.uniform(0.08, 0.92);
        std::vector<std::pair<double, ostrel::sor_ba::TrackObservation>> seen;
        for (std::size_t v = 0; v < n; ++v) {
            const scene::RingView& rv = pb.ring.views[v];
            // Wrapped so that views either side of ±π compare properly. With views 60° apart, a
            // point 5° from one view's centre passes in three views (5°, 55°, 65°), but one 20°
            // away only in two (20°, 40°).
            const double alpha = ostrel::wrap_angle_closed(psi - rv.azimuth);
            if (!(std::fabs(alpha) < max_alpha)) continue;
            const auto at = scene::project(rv.scene, fitted_point(rv.scene.vessel, pb.profile, psi, s));
            if (!at || !in_frame(rv.scene, *at)) continue;
            seen.push_back({std::fabs(alpha), {v, (*at)[0], (*at)[1]}});
        }
        if (seen.size() < options.min_observations) continue;
        // The most face-on views come first so that the cut below drops the most oblique; equal
        // angles keep view order. With a maximum of 3, angles of 50°, 10°, 30° and 60° in views 0
        // to 3 keep views 1, 2 and 0, which the second sort puts back as 0, 1, 2.
        std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        seen.resize(std::min(seen.size(), options.max_observations));
        std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second.view < b.second.view; });
        BaTrack track;
        track.theta = psi;
        track.t = s;
        for (const auto& o : seen) track.observations.push_back(o.second);
        pb.tracks.push_back(std::move(track));
    }

    // Band curves: circles at heights spread over [0.15, 0.85].
    pb.bands.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        const scene::RingView& rv = pb.ring.views[v];
        for (std::size_t b = 0; b < options.bands; ++b) {
            // A single band goes in the middle, which also avoids dividing by zero; three bands
            // lie at 0.15, 0.5 and 0.85.
            const double s = options.bands == 1 ? 0.5
                                                : 0.15 + 0.7 * static_cast<double>(b) / static_cast<double>(options.bands - 1);
            BandObs obs;
            obs.strength = 1.0;
            obs.t = s;
            for (std::size_t k = 0; k < 13; ++k) {
                // Thirteen points from about −58° to 58° around the view's centre, with k = 6 at
                // the centre itself. Unlike track points, they are not tested against the frame.
                const double a = -1.012291 + 2.024582 * static_cast<double>(k) / 12.0;
                const auto at = scene::project(rv.scene, fitted_point(rv.scene.vessel, pb.profile, rv.azimuth + a, s));
                if (!at) throw std::runtime_error("a band point behind the camera");
                obs.points.push_back({(*at)[0], (*at)[1]});
            }
            pb.bands[v].push_back(std::move(obs));
        }
    }

    pb.inputs.resize(n);
    for (std::size_t v = 0; v < n; ++v) pb.inputs[v].theta0 = pb.ring.views[v].azimuth;
    pb.layout = ostrel::sor_ba::ParamLayout::build(pb.inputs, 0, pb.tracks);
    return pb;
}

const Problem& six_views() {
    // Rendered once, on the first call, and shared by reference afterwards; a test that wants to
    // change something has to work on a copy.
    static const Problem problem = [] {
        ProblemOptions o;
        o.pan = 2.0 * ProblemOptions::kDegree;
        o.roll = 1.5 * ProblemOptions::kDegree;
        o.landmark_columns = 24;
        return make_problem(o);
    }();
    return problem;
}

}  // namespace ostrel_test::ba
