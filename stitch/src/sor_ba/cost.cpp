// The cost of one state of the adjustment. Every view's silhouette samples
// and band curves, then every track's observations, are computed on the
// data-parallel pool into their own slots; the sums are then taken serially
// in the fixed order silhouettes (view by view), features (track by track),
// bands (view by view), priors, so the result is the same for every thread
// count.

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/stitch/sor_ba/cost.hpp"

namespace ostrel::sor_ba {
namespace {

// Limb heights and end-circle points of the silhouette term.
constexpr std::size_t kLimbHeights = 56;
constexpr std::size_t kEndPoints = 12;
// Upper bound on the add calls silhouette_terms makes per view: 2 * 56 limb points plus 2 * 12 end
// points is 136. add writes without a bounds check, so sampling more points there needs a larger
// bound here.
constexpr std::size_t kMaxSilSamples = 2 * kLimbHeights + 2 * kEndPoints;
constexpr double kEndWeight = 0.7;
// Smallest radius a sample is taken at.
constexpr double kMinRadius = 0.005;

// What one view contributes, kept apart until the serial sums.
struct ViewTerms {
    std::array<double, kMaxSilSamples> sil_cost{};  // weighted loss of each sample
    std::array<double, kMaxSilSamples> sil_d{};     // its signed distance
    // Only the first sil_count slots of both arrays hold samples; the rest stay zero and must not
    // be read as distances.
    std::size_t sil_count = 0;
};

// One feature observation's share; not counted when behind the camera.
struct FeatureTerm {
    double cost = 0.0;
    // Half the squared miss in both coordinates, without the Huber loss, so the RMS reports plain
    // error.
    double sum = 0.0;
    bool counted = false;
};

// Finds the angle whose projected column is x by Newton steps from alpha = 0, with the slope taken
// by finite differences. The search stays 0.02 inside the limb angle acos(rho / distance), where
// the column stops moving with alpha; for rho 0.5 and distance 2 that is 1.318, so lim is 1.298.
AlphaSolution solve_alpha(const PoseCamera& cam, double distance, double h, double t, double rho, double x) {
    const double lim = std::acos(std::clamp(rho / distance, -0.95, 0.95)) - 0.02;
    const auto column = [&](double a) { return cam.project(surface_point(a, t, rho, distance, h)); };
    double alpha = 0.0;
    for (int update = 0; update < 6; ++update) {
        const auto at = column(alpha);
        if (!at) return {false, alpha};
        const double err = at->x - x;
        if (std::fabs(err) < 1e-4) return {true, alpha};
        // At the limit one side is cut off and the difference becomes one-sided, so the slope
        // divides by the real gap, up - down, and not by a fixed 2e-4.
        const double up = std::min(alpha + 1e-4, lim), down = std::max(alpha - 1e-4, -lim);
        const auto at_up = column(up), at_down = column(down);
        if (!at_up || !at_down) return {false, alpha};
        const double slope = (at_up->x - at_down->x) / std::max(up - down, 1e-6);
        // A nearly flat slope would throw alpha far off; stop here and let the looser final check
        // decide.
        if (std::fabs(slope) < 0.001) break;
        alpha = std::clamp(alpha - err / slope, -lim, lim);
    }
    // The last update moved alpha after its column was measured, so project again. A miss below
    // 8.0 still counts as found: an alpha held at the limit 5 columns short is accepted, one 9
    // short is not.
    const auto at = column(alpha);
    return {at && std::fabs(at->x - x) < 8.0, alpha};
}

// Fits one height t to the points of a band. Four Newton steps drive the summed vertical miss
// towards zero, solving alpha afresh for each point at the current height; a last pass then
// records the miss of each point at the final t.
std::optional<BandFit> band_curve(const CamPose& pose, const PoseCamera& cam, const ProfileSpline& profile,
                                  std::span<const std::array<double, 2>> points, double t0) {
    double t = std::clamp(t0, 0.03, 0.97);
    if (points.empty()) return std::nullopt;
    const double dist = pose.distance, h = pose.h;
    for (int step = 0; step < 4; ++step) {
        const double rho = std::max(profile.radius(t), kMinRadius);
        // t is at most 0.98 here, so t2 is t + 0.001 and agrees with the fixed divisor of sum_d
        // below. Raising the upper clamp of t past 0.989 would break that.
        const double t2 = std::min(t + 0.001, 0.99);
        const double rho2 = std::max(profile.radius(t2), kMinRadius);
        double sum_r = 0.0, sum_d = 0.0;
        std::size_t used = 0;
        for (const auto& [x, y] : points) {
            const AlphaSolution a = solve_alpha(cam, dist, h, t, rho, x);
            if (!a.found) continue;
            const auto p1 = cam.project(surface_point(a.alpha, t, rho, dist, h));
            // The same alpha at a slightly different height gives the change of y with t alone.
            const auto p2 = cam.project(surface_point(a.alpha, t2, rho2, dist, h));
            if (!p1 || !p2) continue;
            sum_r += p1->y - y;
            sum_d += (p2->y - p1->y) / 0.001;
            ++used;
        }
        // Fewer than five usable points, or a summed slope near zero, cannot fix the height.
        if (used < 5 || std::fabs(sum_d) < 0.001) return std::nullopt;
        // With ten points each 2 too large in y and a slope of 400 each, this is 20 / 4000, so t
        // drops by 0.005.
        t = std::clamp(t - sum_r / sum_d, 0.02, 0.98);
    }

    const double rho = std::max(profile.radius(t), kMinRadius);
    BandFit fit;
    fit.t = t;
    fit.residuals.reserve(points.size());
    for (const auto& [x, y] : points) {
        const AlphaSolution a = solve_alpha(cam, dist, h, t, rho, x);
        // Unlike the steps above, which skip a point they cannot solve, one failure here drops the
        // whole fit. A returned fit therefore has exactly one residual per input point, in input
        // order.
        if (!a.found) return std::nullopt;
        const auto p = cam.project(surface_point(a.alpha, t, rho, dist, h));
        if (!p) return std::nullopt;
        fit.residuals.push_back({a.alpha, p->y - y});
    }
    return fit;
}

// The silhouette samples of one view: limb points at 56 heights (left, then
// right), then 12 points of the t = 0 circle and 12 of the t = 1 circle,
// each on the arc that faces the camera's side of that end.
void silhouette_terms(const CamPose& pose, const PoseCamera& cam, const ProfileSpline& profile,
                      const SignedDistField& field, ViewTerms& out) {
    const double dist = pose.distance, h = pose.h;
    // Points that do not project are skipped without leaving a gap, so a slot number does not
    // identify a particular height or side.
    const auto add = [&](const Vec3& p, double weight) {
        const auto at = cam.project(p);
        if (!at) return;
        const double d = field.sample(at->x, at->y);
        out.sil_cost[out.sil_count] = weight * silhouette_loss(d);
        out.sil_d[out.sil_count] = d;
        ++out.sil_count;
    };

    for (std::size_t k = 0; k < kLimbHeights; ++k) {
        // Cell midpoints, from 0.0089 to 0.9911, leave the two ends to the circles below.
        const double t = (static_cast<double>(k) + 0.5) / static_cast<double>(kLimbHeights);
        const auto [r, dr] = profile.radius_and_slope(t);
        const double rho = std::max(r, kMinRadius);
        const double v = t - h;
        // Cosine of the angle at which the line of sight grazes the surface, with the slope dr
        // tilting the normal. A straight wall with rho 0.5 at distance 2 gives 0.25; with dr = 1
        // and v = 0.4 it is (0.5 - 0.4) / 2 = 0.05.
        const double c = (rho - dr * v) / dist;
        // Beyond 1 no tangent point exists, and close to 1 the left and right points run together,
        // so such heights give no samples.
        if (std::fabs(c) >= 0.96) continue;
        const double phi = std::acos(c);
        const double side = rho * std::sin(phi), depth = dist - rho * std::cos(phi);
        add({-side, v, depth}, 1.0);
        add({side, v, depth}, 1.0);
    }

    for (const double t : {0.0, 1.0}) {
        const double v = t - h;
        const double rho = std::max(profile.radius(t), kMinRadius);
        const double a = std::acos(std::clamp(rho / dist, -0.95, 0.95));
        // With h between 0 and 1 both ends use the arc around angle 0. With h = 1.2 the t = 1
        // circle switches to the arc around pi, while t = 0 keeps the near one.
        const bool near = t == 0.0 ? h >= 0.0 : h <= 1.0;
        for (std::size_t i = 0; i < kEndPoints; ++i) {
            // Spreads the points evenly over -0.779 to 0.779, clear of the arc's ends, where it
            // meets the limb.
            const double w = ((static_cast<double>(i) + 0.5) / static_cast<double>(kEndPoints) * 2.0 - 1.0) * 0.85;
            const double beta = near ? a * w : kPi + w * (kPi - a);
            add({rho * std::sin(beta), v, dist - rho * std::cos(beta)}, kEndWeight);
        }
    }
}

}  // namespace

// Logarithmic loss that behaves like d * d / 2 for small distances but grows slowly for large
// ones: d = 4 costs 5.5, and d = 40 costs about 36.9 where the square would cost 800.
double silhouette_loss(double d) {
    const double u = 0.25 * d;
    return 8.0 * std::log(1.0 + u * u);
}

// The quadratic and linear parts meet at |r| = 3 with value 4.5 and slope 3, so a changed
// threshold needs all three constants changed together.
double huber3(double r) { return std::fabs(r) <= 3.0 ? r * r / 2.0 : 3.0 * (std::fabs(r) - 1.5); }

double huber2(double r) { return std::fabs(r) <= 2.0 ? r * r / 2.0 : 2.0 * (std::fabs(r) - 1.0); }

// Zero also when no sample was counted, so read it together with sil_count.
double CostBreakdown::sil_rms() const {
    return sil_count ? std::sqrt(sil_sum / static_cast<double>(sil_count)) : 0.0;
}
// feat_sum holds half squares, which makes this an error per coordinate: one observation off by 3
// and 4 gives sqrt(12.5), about 3.54.
double CostBreakdown::feat_rms() const {
    return feat_count ? std::sqrt(feat_sum / static_cast<double>(feat_count)) : 0.0;
}
double CostBreakdown::band_rms() const {
    return band_count ? std::sqrt(band_sum / static_cast<double>(band_count)) : 0.0;
}

// Takes rotation and focal length from the arguments instead of the pose, so a caller can vary
// them; the pose still gives distance, h and the image size, whose middle is the principal point.
AlphaSolution solve_band_alpha(const CamPose& pose, const Rotation& rotation, double f_px, double t, double rho,
                               double x) {
    const PoseCamera cam{rotation, f_px, static_cast<double>(pose.width) / 2.0, static_cast<double>(pose.height) / 2.0};
    return solve_alpha(cam, pose.distance, pose.h, t, rho, x);
}

// Runs the same fit as eval_cost, so residuals obtained here match those behind the band cost.
std::optional<BandFit> eval_band_curve(const CamPose& pose, const ProfileSpline& profile,
                                       std::span<const std::array<double, 2>> points, double t0) {
    return band_curve(pose, PoseCamera::of(pose), profile, points, t0);
}

CostBreakdown eval_cost(std::span<const CamPose> poses, const ProfileSpline& profile, std::span<const BaTrack> tracks,
                        std::span<const SignedDistField> fields, std::span<const std::vector<BandObs>> bands,
                        const ParamLayout& layout, std::span<const double> initial_tilts, double f0) {
    // The loops below index all per-view inputs by the same v without further checks, so a size
    // mismatch has to be caught first.
    const std::size_t n = poses.size();
    if (fields.size() != n || bands.size() != n || initial_tilts.size() != n || layout.view_index.size() != n ||
        layout.focal_free.size() != n)
        invariant_failed("eval_cost: per-view inputs disagree with the number of poses");
    for (const BaTrack& track : tracks)
        for (const TrackObservation& o : track.observations)
            if (o.view >= n) invariant_failed("eval_cost: a track observes a view beyond the poses");

    // Per view: its camera and silhouette terms; band fits in a flat list,
    // view after view.
    std::vector<PoseCamera> cams(n);
    std::vector<ViewTerms> terms(n);
    std::vector<std::size_t> band_start(n + 1, 0);
    // Running totals: views with 2, 0 and 3 bands give 0, 2, 2, 5, so band b of view v owns slot
    // band_start[v] + b.
    for (std::size_t v = 0; v < n; ++v) band_start[v + 1] = band_start[v] + bands[v].size();
    std::vector<std::optional<BandFit>> fits(band_start[n]);
    // Must finish before the feature loop, which reads cams for whichever views a track observes;
    // parallel_for returns only once all views are done.
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t v) {
        cams[v] = PoseCamera::of(poses[v]);
        silhouette_terms(poses[v], cams[v], profile, fields[v], terms[v]);
        for (std::size_t b = 0; b < bands[v].size(); ++b)
            fits[band_start[v] + b] = band_curve(poses[v], cams[v], profile, bands[v][b].points, bands[v][b].t);
    });

    CostBreakdown cost;
    for (std::size_t v = 0; v < n; ++v) {
        for (std::size_t s = 0; s < terms[v].sil_count; ++s) {
            cost.total += terms[v].sil_cost[s];
            // Unweighted, so the silhouette RMS ignores both the loss and kEndWeight.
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
            const double rho = std::max(profile.radius(track.t), kMinRadius);
            for (std::size_t i = 0; i < track.observations.size(); ++i) {
                const TrackObservation& o = track.observations[i];
                const CamPose& pose = poses[o.view];
                // A track's theta is shared by all views; subtracting the view's own theta gives
                // the angle relative to that camera.
                const double alpha = wrap_angle_closed(track.theta - pose.theta);
                const auto at = cams[o.view].project(surface_point(alpha, track.t, rho, pose.distance, pose.h));
                FeatureTerm& term = feats[obs_start[k] + i];
                // The slot keeps its default, uncounted state, so the observation enters neither
                // the cost nor the RMS.
                if (!at) continue;
                const double rx = at->x - o.x, ry = at->y - o.y;
                // Misses of 1 and 5 cost 2 * (0.5 + 10.5) = 22, while the RMS share is (1 + 25) /
                // 2 = 13.
                term = {2.0 * (huber3(rx) + huber3(ry)), (rx * rx + ry * ry) / 2.0, true};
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
            // Ranges from 0.9 to 4: strength 1 gives 1.8, and 2.5 would give 4.5 but is capped.
            const double weight = std::min(1.8 * std::clamp(bands[v][b].strength, 0.5, 2.5), 4.0);
            double mean = 0.0;
            for (const BandResidual& r : fit->residuals) mean += r.r;
            mean /= static_cast<double>(fit->residuals.size());
            for (const BandResidual& r : fit->residuals) {
                // Only the shape of the curve is charged, not a leftover shift: residuals 3, 4, 5
                // count as -1, 0, 1.
                const double e = r.r - mean;
                cost.total += weight * huber2(e);
                cost.band_sum += e * e;
            }
            cost.band_count += fit->residuals.size();
        }
    }

    double roughness = 0.0;
    for (std::size_t i = 0; i + 2 < ProfileSpline::kCoeffs; ++i) {
        // Second difference, zero where the coefficients run in a straight line. One triple 0.3,
        // 0.4, 0.3 gives -0.2 and adds 1250 * 0.04 = 50.
        const double d = profile.coeffs[i] - 2.0 * profile.coeffs[i + 1] + profile.coeffs[i + 2];
        roughness += d * d;
    }
    cost.total += 1250.0 * roughness;

    if (layout.focal_index) {
        for (std::size_t v = 0; v < n; ++v) {
            if (!layout.focal_free[v]) continue;
            // Measured on the logarithm, so doubling and halving f0 cost the same, about 0.48. The
            // focal length is a single shared parameter, hence the break after the first free
            // view.
            const double l = std::log(poses[v].focal_mm / f0);
            cost.total += l * l;
            break;
        }
    }

    for (std::size_t v = 0; v < n; ++v) {
        // A fixed tilt has no slot and gets no prior.
        if (!layout.view_index[v][kTilt]) continue;
        const double d = poses[v].tilt - initial_tilts[v];
        cost.total += 0.75 * d * d;
    }
    return cost;
}

}  // namespace ostrel::sor_ba
