#pragma once
// The residuals of the adjustment, each defined once, for the cost that sums
// them and the normal equations that linearise them: the silhouette samples
// and their signed distances, the feature and band points, the priors, the
// weight of every group, and the robust losses kept apart from the
// residuals they are wrapped around.
//
// One convention for every weight: a residual r of weight w costs w·ρ(r),
// where the loss ρ is r²/2 near zero (the quadratic priors are ρ(r) = r²/2
// throughout), and enters the normal equations with the reweighting
// w·ρ'(r)/r, so the system is that of ½·Σ w·r² at the current residuals.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/detail/sor_ba/cost.hpp"
#include "ostrel/stitch/detail/sor_ba/dist_field.hpp"
#include "ostrel/stitch/detail/sor_ba/layout.hpp"
#include "ostrel/stitch/detail/sor_ba/pose.hpp"
#include "ostrel/stitch/detail/sor_ba/tracks.hpp"

namespace ostrel::sor_ba {

// ---- robust losses ---------------------------------------------------------

// The Cauchy loss with scale s (pixels): (s²/2)·ln(1 + (r/s)²).
struct CauchyLoss {
    double scale = 1.0;

    double value(double r) const {
        const double u = r / scale;
        return scale * scale / 2.0 * std::log(1.0 + u * u);
    }
    // The reweighting of w·value(r): w / (1 + (r/s)²).
    double weight(double w, double r) const {
        const double u = r / scale;
        return w / (1.0 + u * u);
    }
};

// The Huber loss with threshold k (pixels): r²/2 when |r| ≤ k, else
// k·(|r| − k/2).
struct HuberLoss {
    double threshold = 1.0;

    double value(double r) const {
        return std::fabs(r) <= threshold ? r * r / 2.0 : threshold * (std::fabs(r) - threshold / 2.0);
    }
    // The reweighting of w·value(r): w when |r| ≤ k, else w·k/|r|.
    double weight(double w, double r) const {
        return std::fabs(r) <= threshold ? w : w * (threshold / std::fabs(r));
    }
};

inline constexpr CauchyLoss kSilhouetteLoss{4.0};
inline constexpr HuberLoss kFeatureLoss{3.0};
inline constexpr HuberLoss kBandLoss{2.0};

// ---- weights of the groups and priors --------------------------------------

// A limb sample and an end-circle sample of the silhouette.
inline constexpr double kLimbWeight = 1.0;
inline constexpr double kEndWeight = 0.7;
// Each image coordinate of a feature observation.
inline constexpr double kFeatureWeight = 2.0;
// The profile's second differences, the logarithm of the shared focal
// length against f0, and a free tilt against its initial value.
inline constexpr double kSmoothnessWeight = 2500.0;
inline constexpr double kFocalPriorWeight = 2.0;
inline constexpr double kTiltPriorWeight = 1.5;

// A band curve's weight: 1.8 × its strength clamped to [0.5, 2.5], at
// most 4.
inline double band_weight(double strength) { return std::min(1.8 * std::clamp(strength, 0.5, 2.5), 4.0); }

// ---- geometry shared by the residuals --------------------------------------

// The smallest radius a residual is taken at.
inline constexpr double kMinRadius = 0.005;

// ρ(t) floored at the smallest radius.
inline double floored_radius(const ProfileSpline& profile, double t) { return std::max(profile.radius(t), kMinRadius); }

// The half-width in azimuth of the part of a circle of radius rho that
// faces a camera at `distance`: acos(ρ / D) with ρ / D clamped to ±0.95.
inline double facing_half_width(double rho, double distance) {
    return std::acos(std::clamp(rho / distance, -0.95, 0.95));
}

// The bound of a band point's azimuth: the facing half-width less 0.02 rad.
inline double band_alpha_limit(double rho, double distance) { return facing_half_width(rho, distance) - 0.02; }

// The image point of the surface point at azimuth alpha (relative to the
// view), height t and radius rho; none when it lies behind the camera.
inline std::optional<Point2> surface_image(const PoseCamera& camera, const CamPose& pose, double alpha, double t,
                                           double rho) {
    return camera.project(surface_point(alpha, t, rho, pose.distance, pose.h));
}

// ---- silhouette ------------------------------------------------------------

inline constexpr std::size_t kLimbHeights = 56;
inline constexpr std::size_t kEndPoints = 12;
inline constexpr std::size_t kMaxSilhouetteSamples = 2 * kLimbHeights + 2 * kEndPoints;
// A height whose grazing cosine c reaches this (in size) has no limb.
inline constexpr double kGrazingLimit = 0.96;
// The share of its arc that the end points of a circle span.
inline constexpr double kEndArc = 0.85;

// One silhouette sample: its azimuth relative to the view, its height, its
// weight in the cost (kLimbWeight or kEndWeight) and its floored radius.
struct SilhouetteSample {
    double alpha = 0.0;
    double t = 0.0;
    double weight = 0.0;
    double rho = 0.0;
};

// Calls fn(sample) for the silhouette samples of a pose in order: for each
// of 56 heights where a grazing ray exists (c = (ρ − ρ'·(t − h)) / D with
// |c| < 0.96; a c that is not a number keeps its samples, so that a broken
// state shows in the cost) the left then the right limb, then 12 points of
// the t = 0 circle and 12 of the t = 1 circle, each on the arc facing the
// camera's side of that end (the near arc when h ≥ 0 for t = 0 and h ≤ 1
// for t = 1, else the far arc).
template <class Fn>
void for_each_silhouette_sample(const CamPose& pose, const ProfileSpline& profile, Fn&& fn) {
    const double dist = pose.distance, h = pose.h;
    for (std::size_t k = 0; k < kLimbHeights; ++k) {
        const double t = (static_cast<double>(k) + 0.5) / static_cast<double>(kLimbHeights);
        const auto [r, dr] = profile.radius_and_slope(t);
        const double rho = std::max(r, kMinRadius);
        const double c = (rho - dr * (t - h)) / dist;
        if (std::fabs(c) >= kGrazingLimit) continue;
        const double phi = std::acos(c);
        fn(SilhouetteSample{-phi, t, kLimbWeight, rho});
        fn(SilhouetteSample{phi, t, kLimbWeight, rho});
    }
    for (const double t : {0.0, 1.0}) {
        const double rho = floored_radius(profile, t);
        const double a = facing_half_width(rho, dist);
        const bool near = t == 0.0 ? h >= 0.0 : h <= 1.0;
        for (std::size_t i = 0; i < kEndPoints; ++i) {
            const double m = ((static_cast<double>(i) + 0.5) / static_cast<double>(kEndPoints) * 2.0 - 1.0) * kEndArc;
            const double beta = near ? a * m : kPi + m * (kPi - a);
            fn(SilhouetteSample{beta, t, kEndWeight, rho});
        }
    }
}

// The silhouette samples of a pose as a list.
inline std::vector<SilhouetteSample> silhouette_samples(const CamPose& pose, const ProfileSpline& profile) {
    std::vector<SilhouetteSample> out;
    out.reserve(kMaxSilhouetteSamples);
    for_each_silhouette_sample(pose, profile, [&](const SilhouetteSample& s) { out.push_back(s); });
    return out;
}

// The silhouette residual of the surface point (alpha, t, rho): the signed
// distance (pixels) that the view's field reads at its image point; none
// when the point lies behind the camera.
inline std::optional<double> silhouette_residual(const PoseCamera& camera, const CamPose& pose,
                                                 const SignedDistField& field, double alpha, double t, double rho) {
    const auto at = surface_image(camera, pose, alpha, t, rho);
    if (!at) return std::nullopt;
    return field.sample(at->x, at->y);
}

// ---- features --------------------------------------------------------------

// A track's azimuth relative to a view, wrapped into [−π, π].
inline double track_azimuth(double track_theta, double view_theta) { return wrap_angle_closed(track_theta - view_theta); }

// The image point of a track (azimuth θ, height t, floored radius rho) in a
// view; none when it lies behind the camera.
inline std::optional<Point2> track_image(const PoseCamera& camera, const CamPose& pose, double theta, double t,
                                         double rho) {
    return surface_image(camera, pose, track_azimuth(theta, pose.theta), t, rho);
}

// The feature residual of an observation: projected less observed, pixels.
inline std::array<double, 2> feature_residual(const Point2& at, const TrackObservation& o) {
    return {at.x - o.x, at.y - o.y};
}

// ---- bands -----------------------------------------------------------------

// The mean of a band's residuals; the band's residuals enter centred on it,
// which leaves the band's height to its fit.
inline double band_mean(std::span<const BandResidual> residuals) {
    double mean = 0.0;
    for (const BandResidual& r : residuals) mean += r.r;
    return mean / static_cast<double>(residuals.size());
}

// The bounds within which the band fit keeps a band's height.
inline constexpr double kBandHeightMin = 0.02;
inline constexpr double kBandHeightMax = 0.98;

// ---- priors ----------------------------------------------------------------

// The profile's second difference at coefficient i (i + 2 < 20), whose
// Jacobian row is (1, −2, 1) over coefficients i, i + 1, i + 2.
inline double smoothness_residual(const ProfileSpline& profile, std::size_t i) {
    return profile.coeffs[i] - 2.0 * profile.coeffs[i + 1] + profile.coeffs[i + 2];
}

// The view whose focal length the focal prior reads: the first that
// follows the shared focal parameter; none without one.
inline std::optional<std::size_t> focal_prior_view(const ParamLayout& layout) {
    if (!layout.focal_index) return std::nullopt;
    for (std::size_t v = 0; v < layout.focal_free.size(); ++v)
        if (layout.focal_free[v]) return v;
    return std::nullopt;
}

// The focal prior's residual: ln(focal_mm / f0).
inline double focal_residual(const CamPose& pose, double f0) { return std::log(pose.focal_mm / f0); }

// A free tilt's prior residual: its distance from the initial tilt.
inline double tilt_residual(const CamPose& pose, double initial_tilt) { return pose.tilt - initial_tilt; }

// Stops the program unless the problem has one field, band list, initial
// tilt and layout entry per pose and every observation sees a view below
// the number of poses; `who` names the caller in the message.
void check_agreement(const BaProblem& problem, const BaState& state, const char* who);

}  // namespace ostrel::sor_ba
