// The cost of one state of the adjustment. Every view's silhouette samples
// and band curves, then every track's observations, are computed on the
// data-parallel pool into their own slots; the sums are then taken serially
// in the fixed order silhouettes (view by view), features (track by track),
// bands (view by view), priors, so the result is the same for every thread
// count.

#include <algorithm>
#include <cmath>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/stitch/detail/sor_ba/cost.hpp"
#include "ostrel/stitch/detail/sor_ba/residuals.hpp"

namespace ostrel::sor_ba {
namespace {

// What one view contributes, kept apart until the serial sums.
struct ViewTerms {
    std::array<double, kMaxSilhouetteSamples> sil_cost{};  // weighted loss of each sample
    std::array<double, kMaxSilhouetteSamples> sil_d{};     // its signed distance
    std::size_t sil_count = 0;
};

// One feature observation's share; not counted when behind the camera.
struct FeatureTerm {
    double cost = 0.0;
    double sum = 0.0;
    bool counted = false;
};

AlphaSolution solve_alpha(const PoseCamera& cam, double distance, double h, double t, double rho, double x) {
    const double lim = band_alpha_limit(rho, distance);
    const auto column = [&](double a) { return cam.project(surface_point(a, t, rho, distance, h)); };
    double alpha = 0.0;
    for (int update = 0; update < 6; ++update) {
        const auto at = column(alpha);
        if (!at) return {false, alpha};
        const double err = at->x - x;
        if (std::fabs(err) < 1e-4) return {true, alpha};
        const double up = std::min(alpha + 1e-4, lim), down = std::max(alpha - 1e-4, -lim);
        const auto at_up = column(up), at_down = column(down);
        if (!at_up || !at_down) return {false, alpha};
        const double slope = (at_up->x - at_down->x) / std::max(up - down, 1e-6);
        if (std::fabs(slope) < 0.001) break;
        alpha = std::clamp(alpha - err / slope, -lim, lim);
    }
    const auto at = column(alpha);
    return {at && std::fabs(at->x - x) < 8.0, alpha};
}

std::optional<BandFit> band_curve(const CamPose& pose, const PoseCamera& cam, const ProfileSpline& profile,
                                  std::span<const std::array<double, 2>> points, double t0) {
    double t = std::clamp(t0, 0.03, 0.97);
    if (points.empty()) return std::nullopt;
    const double dist = pose.distance, h = pose.h;
    for (int step = 0; step < 4; ++step) {
        const double rho = floored_radius(profile, t);
        const double t2 = std::min(t + 0.001, 0.99);
        const double rho2 = floored_radius(profile, t2);
        double sum_r = 0.0, sum_d = 0.0;
        std::size_t used = 0;
        for (const auto& [x, y] : points) {
            const AlphaSolution a = solve_alpha(cam, dist, h, t, rho, x);
            if (!a.found) continue;
            const auto p1 = cam.project(surface_point(a.alpha, t, rho, dist, h));
            const auto p2 = cam.project(surface_point(a.alpha, t2, rho2, dist, h));
            if (!p1 || !p2) continue;
            sum_r += p1->y - y;
            sum_d += (p2->y - p1->y) / 0.001;
            ++used;
        }
        if (used < 5 || std::fabs(sum_d) < 0.001) return std::nullopt;
        t = std::clamp(t - sum_r / sum_d, kBandHeightMin, kBandHeightMax);
    }

    const double rho = floored_radius(profile, t);
    BandFit fit;
    fit.t = t;
    fit.residuals.reserve(points.size());
    for (const auto& [x, y] : points) {
        const AlphaSolution a = solve_alpha(cam, dist, h, t, rho, x);
        if (!a.found) return std::nullopt;
        const auto p = cam.project(surface_point(a.alpha, t, rho, dist, h));
        if (!p) return std::nullopt;
        fit.residuals.push_back({a.alpha, p->y - y});
    }
    return fit;
}

// The silhouette terms of one view, sample by sample.
void silhouette_terms(const CamPose& pose, const PoseCamera& cam, const ProfileSpline& profile,
                      const SignedDistField& field, ViewTerms& out) {
    for_each_silhouette_sample(pose, profile, [&](const SilhouetteSample& s) {
        const auto d = silhouette_residual(cam, pose, field, s.alpha, s.t, s.rho);
        if (!d) return;
        out.sil_cost[out.sil_count] = s.weight * kSilhouetteLoss.value(*d);
        out.sil_d[out.sil_count] = *d;
        ++out.sil_count;
    });
}

}  // namespace

void check_agreement(const BaProblem& problem, const BaState& state, const char* who) {
    const std::size_t n = state.poses.size();
    const ParamLayout& layout = problem.layout;
    if (problem.fields.size() != n || problem.bands.size() != n || problem.initial_tilts.size() != n ||
        layout.view_index.size() != n || layout.focal_free.size() != n)
        invariant_failed((std::string(who) + ": per-view inputs disagree with the number of poses").c_str());
    for (const BaTrack& track : state.tracks)
        for (const TrackObservation& o : track.observations)
            if (o.view >= n) invariant_failed((std::string(who) + ": a track observes a view beyond the poses").c_str());
}

double CostBreakdown::sil_rms() const {
    return sil_count ? std::sqrt(sil_sum / static_cast<double>(sil_count)) : 0.0;
}
double CostBreakdown::feat_rms() const {
    return feat_count ? std::sqrt(feat_sum / static_cast<double>(feat_count)) : 0.0;
}
double CostBreakdown::band_rms() const {
    return band_count ? std::sqrt(band_sum / static_cast<double>(band_count)) : 0.0;
}

AlphaSolution solve_band_alpha(const CamPose& pose, const Rotation& rotation, double f_px, double t, double rho,
                               double x) {
    const PoseCamera cam{rotation, f_px, static_cast<double>(pose.width) / 2.0, static_cast<double>(pose.height) / 2.0};
    return solve_alpha(cam, pose.distance, pose.h, t, rho, x);
}

std::optional<BandFit> eval_band_curve(const CamPose& pose, const ProfileSpline& profile,
                                       std::span<const std::array<double, 2>> points, double t0) {
    return band_curve(pose, PoseCamera::of(pose), profile, points, t0);
}

CostBreakdown eval_cost(const BaProblem& problem, const BaState& state) {
    check_agreement(problem, state, "eval_cost");
    const std::span<const CamPose> poses = state.poses;
    const ProfileSpline& profile = state.profile;
    const std::span<const BaTrack> tracks = state.tracks;
    const std::span<const std::vector<BandObs>> bands = problem.bands;
    const ParamLayout& layout = problem.layout;
    const std::size_t n = poses.size();

    // Per view: its camera and silhouette terms; band fits in a flat list,
    // view after view.
    std::vector<PoseCamera> cams(n);
    std::vector<ViewTerms> terms(n);
    std::vector<std::size_t> band_start(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) band_start[v + 1] = band_start[v] + bands[v].size();
    std::vector<std::optional<BandFit>> fits(band_start[n]);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t v) {
        cams[v] = PoseCamera::of(poses[v]);
        silhouette_terms(poses[v], cams[v], profile, problem.fields[v], terms[v]);
        for (std::size_t b = 0; b < bands[v].size(); ++b)
            fits[band_start[v] + b] = band_curve(poses[v], cams[v], profile, bands[v][b].points, bands[v][b].t);
    });

    CostBreakdown cost;
    for (std::size_t v = 0; v < n; ++v) {
        for (std::size_t s = 0; s < terms[v].sil_count; ++s) {
            cost.total += terms[v].sil_cost[s];
            cost.sil_sum += terms[v].sil_d[s] * terms[v].sil_d[s];
        }
        cost.sil_count += terms[v].sil_count;
    }

    // Feature observations, track after track, each into its own slot.
    std::vector<std::size_t> obs_start(tracks.size() + 1, 0);
    for (std::size_t k = 0; k < tracks.size(); ++k) obs_start[k + 1] = obs_start[k] + tracks[k].observations.size();
    std::vector<FeatureTerm> feats(obs_start.back());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tracks.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const BaTrack& track = tracks[k];
            const double rho = floored_radius(profile, track.t);
            for (std::size_t i = 0; i < track.observations.size(); ++i) {
                const TrackObservation& o = track.observations[i];
                const auto at = track_image(cams[o.view], poses[o.view], track.theta, track.t, rho);
                FeatureTerm& term = feats[obs_start[k] + i];
                if (!at) continue;
                const auto [rx, ry] = feature_residual(*at, o);
                term = {kFeatureWeight * (kFeatureLoss.value(rx) + kFeatureLoss.value(ry)), (rx * rx + ry * ry) / 2.0,
                        true};
            }
        }
    });
    for (const FeatureTerm& term : feats) {
        if (!term.counted) continue;
        cost.total += term.cost;
        cost.feat_sum += term.sum;
        ++cost.feat_count;
    }

    for (std::size_t v = 0; v < n; ++v) {
        for (std::size_t b = 0; b < bands[v].size(); ++b) {
            const auto& fit = fits[band_start[v] + b];
            if (!fit || fit->residuals.empty()) continue;
            const double weight = band_weight(bands[v][b].strength);
            const double mean = band_mean(fit->residuals);
            for (const BandResidual& r : fit->residuals) {
                const double e = r.r - mean;
                cost.total += weight * kBandLoss.value(e);
                cost.band_sum += e * e;
            }
            cost.band_count += fit->residuals.size();
        }
    }

    // The priors are quadratic: w·r²/2 each, the smoothness summed first.
    double roughness = 0.0;
    for (std::size_t i = 0; i + 2 < ProfileSpline::kCoeffs; ++i) {
        const double d = smoothness_residual(profile, i);
        roughness += d * d;
    }
    cost.total += kSmoothnessWeight / 2.0 * roughness;

    if (const auto v = focal_prior_view(layout)) {
        const double l = focal_residual(poses[*v], problem.f0);
        cost.total += kFocalPriorWeight / 2.0 * l * l;
    }

    for (std::size_t v = 0; v < n; ++v) {
        if (!layout.view_index[v][kTilt]) continue;
        const double d = tilt_residual(poses[v], problem.initial_tilts[v]);
        cost.total += kTiltPriorWeight / 2.0 * d * d;
    }
    return cost;
}

}  // namespace ostrel::sor_ba
