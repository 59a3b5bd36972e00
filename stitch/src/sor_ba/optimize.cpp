// The bundle adjustment's driver. The distance fields are built one task
// per view and the four focal starts run as four tasks, each on its own
// copies of poses, profile and tracks; fields, band observations, layout and
// anchors are shared read-only. Every task writes only its own slot and the
// winner is chosen serially, so the result does not depend on the thread
// count.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/sor_ba/lm.hpp"
#include "ostrel/stitch/sor_ba/optimize.hpp"

namespace ostrel::sor_ba {
namespace {

// Passed to run_lm as its last argument: each focal start gets 12, and the run that continues from
// the chosen state gets 22. The winner of the starts therefore goes through both runs, one after
// the other.
constexpr std::size_t kStartIterations = 12;
constexpr std::size_t kMainIterations = 22;
constexpr double kDegPerRad = 57.29577951308232;

// Stops on a missing prepared view instead of returning an empty result. optimize calls this for
// every view before any task starts, which is why the distance field tasks can dereference
// view.prepared directly.
const Rectification& rectification_of(const BaViewInput& view) {
    if (!view.prepared) invariant_failed("optimize: a view input without its prepared view");
    return view.prepared->rectification;
}

// The state one run of the loop works on.
struct RunState {
    std::vector<CamPose> poses;
    ProfileSpline profile;
    std::vector<BaTrack> tracks;
    // Filled in only for the focal starts, where it decides the winner. The main run keeps its
    // breakdown in final_cost instead.
    CostBreakdown cost;
};

}  // namespace

std::optional<CamPose> initial_pose(const BaViewInput& view) {
    // Written as a negated comparison so that a NaN row count is refused too. Both divisions by
    // view.rows below rely on this check.
    if (!(view.rows >= 2.0)) return std::nullopt;
    const Rectification& rect = rectification_of(view);
    const double f = rect.focal;
    CamPose p;
    p.theta = view.theta0.value_or(0.0);
    // Lengths are in units of the vessel's height: a height of 1 seen from distance D spans about
    // f / D pixels, so D = f / rows. With f = 3000 and 600 rows the start is 5.0; the floor of 0.5
    // keeps the camera from starting too close.
    p.distance = std::max(f / view.rows, 0.5);
    // The camera's height on the same scale, 0 at row0 and 1 at row0 + rows. With cy = 1000, row0
    // = 700 and 600 rows it is 0.5; values outside 0 to 1 are kept as they are.
    p.h = (view.cy - view.row0) / view.rows;
    // pose_angles is the inverse of CamPose::rot_rect, so the pose reproduces the rectifying
    // rotation as long as the pan is not near ±90°. A change to the order of the angles has to be
    // made in both.
    const PoseAngles a = pose_angles(rect.rotation);
    p.tilt = a.tilt;
    p.pan = a.pan;
    p.roll = a.roll;
    p.focal_mm = std::clamp(focal_mm_from_pixels(f, rect.src_width, rect.src_height), 15.0, 600.0);
    p.width = rect.src_width;
    p.height = rect.src_height;
    return p;
}

// Curves with five points or fewer are dropped, so the result can be shorter than view.bands and
// its indices do not match the input's.
std::vector<BandObs> band_observations(const BaViewInput& view) {
    std::vector<BandObs> out;
    const Rectification& rect = rectification_of(view);
    for (const BandCurve& curve : view.bands) {
        if (curve.points.size() <= 5) continue;
        double sum = 0.0;
        for (const auto& [x, y] : curve.points)
            if (const auto at = rect.to_rect(x, y)) sum += at->y;
        const double mean = sum / static_cast<double>(curve.points.size());
        BandObs o;
        o.points = curve.points;
        o.strength = curve.strength;
        // Only a starting height: add_bands hands it to eval_band_curve and goes on with the
        // height that the fit returns. The clamp keeps the start off both ends of the profile.
        o.t = std::clamp((mean - view.row0) / view.rows, 0.05, 0.95);
        out.push_back(std::move(o));
    }
    return out;
}

// Thins by an even stride instead of cutting off the tail, so the kept tracks are spread over the
// whole input and stay in order. The stride s is above 1 here, so the floored indices are distinct
// and no track is moved from twice. With 2.5 times the limit, the picks are 0, 2, 5, 7 and so on.
std::vector<BaTrack> thin_tracks(std::vector<BaTrack> tracks) {
    if (tracks.size() <= kMaxTracks) return tracks;
    const double s = static_cast<double>(tracks.size()) / static_cast<double>(kMaxTracks);
    std::vector<BaTrack> kept;
    kept.reserve(kMaxTracks);
    for (std::size_t i = 0; i < kMaxTracks; ++i) {
        const auto at = static_cast<std::size_t>(std::floor(static_cast<double>(i) * s));
        kept.push_back(std::move(tracks[at]));
    }
    return kept;
}

// Skips costs that are infinite or NaN and returns nothing if no finite one is left. The strict
// comparison lets the earliest start win a tie, so the choice is repeatable.
std::optional<std::size_t> best_focal_start(std::span<const double> costs) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < costs.size(); ++i) {
        if (!std::isfinite(costs[i])) continue;
        if (!best || costs[i] < costs[*best]) best = i;
    }
    return best;
}

// Allows a rise of 0.1 %: from 1000.0 a final cost of 1001.0 still passes and 1001.1 does not. A
// NaN initial cost makes the comparison false, so the result is refused.
bool accepts_result(double final_total, double initial_total) {
    return std::isfinite(final_total) && final_total <= 1.001 * initial_total;
}

std::string summary_line(double initial_total, const CostBreakdown& c, std::size_t tracks, bool accepted) {
    return fmt::format(
        "SoR BA: cost {:.1f} -> {:.1f} (sil RMS {:.2f} px [{}], feat RMS {:.2f} px [{} tracks], band RMS {:.2f} px "
        "[{}]), accepted={}",
        initial_total, c.total, c.sil_rms(), c.sil_count, c.feat_rms(), tracks, c.band_rms(), c.band_count,
        accepted ? "true" : "false");
}

std::string view_line(std::size_t view, const CamPose& p) {
    return fmt::format("  BA view {}: theta {:+.1f}°, f {:.1f} mm, tilt {:+.2f}°, pan {:+.2f}°, roll {:+.2f}°, D {:.2f}, h {:.2f}",
                       view, p.theta * kDegPerRad, p.focal_mm, p.tilt * kDegPerRad, p.pan * kDegPerRad,
                       p.roll * kDegPerRad, p.distance, p.h);
}

std::optional<BaResult> optimize(std::span<const BaViewInput> views, std::span<const double> profile_samples,
                                 std::vector<BaTrack> tracks, std::size_t reference, bool verbose) {
    const std::size_t n = views.size();
    if (n < 2 || profile_samples.size() < 4) return std::nullopt;
    // Runs ahead of initial_pose because std::clamp and std::max would otherwise be fed a focal
    // length that is not a number.
    for (const BaViewInput& v : views)
        if (!std::isfinite(rectification_of(v).focal)) return std::nullopt;
    // An index past the end falls back to the last view; n is at least 2 here, so n - 1 cannot
    // wrap.
    reference = std::min(reference, n - 1);

    RunState state;
    for (const BaViewInput& v : views) {
        auto pose = initial_pose(v);
        if (!pose) return std::nullopt;
        state.poses.push_back(*pose);
    }
    state.profile = ProfileSpline::fit_from_samples(profile_samples);

    // Optional slots let each task report a mask that gives no field without touching the others.
    // The serial loop below unwraps them in view order, and one empty slot ends the whole
    // adjustment.
    std::vector<std::optional<SignedDistField>> built(n);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t v) {
        const Rectification& rect = views[v].prepared->rectification;
        built[v] = SignedDistField::from_mask(views[v].mask, rect.src_width, rect.src_height);
    });
    std::vector<SignedDistField> fields;
    fields.reserve(n);
    for (auto& f : built) {
        if (!f) return std::nullopt;
        fields.push_back(std::move(*f));
    }

    // Thinning comes before the layout is built, so the layout and all runs see the same tracks.
    state.tracks = thin_tracks(std::move(tracks));
    std::vector<std::vector<BandObs>> bands(n);
    for (std::size_t v = 0; v < n; ++v) bands[v] = band_observations(views[v]);

    const ParamLayout layout = ParamLayout::build(views, reference, state.tracks);

    // Both are taken before any run changes the poses: the tilt prior pulls towards these values,
    // and the focal prior towards f0, in the starts and in the main run alike.
    std::vector<double> initial_tilts(n);
    std::vector<double> focals(n);
    for (std::size_t v = 0; v < n; ++v) {
        initial_tilts[v] = state.poses[v].tilt;
        focals[v] = state.poses[v].focal_mm;
    }
    std::sort(focals.begin(), focals.end());
    // The upper median: with focal lengths 35, 50, 85 and 100 mm it is 85, and with two views it
    // is the longer one.
    const double f0 = focals[n / 2];

    // The cost of the untouched initial state. It is the bar that a focal start has to beat and
    // the reference for the final acceptance.
    const double c0 = eval_cost(state.poses, state.profile, state.tracks, fields, bands, layout, initial_tilts, f0).total;

    // Without a shared free focal length the starts would have nothing to vary, so the main run
    // begins from the initial state.
    if (layout.focal_index) {
        std::array<RunState, kFocalStarts.size()> starts;
        tbb::parallel_for(std::size_t{0}, kFocalStarts.size(), [&](std::size_t s) {
            RunState& run = starts[s];
            run.poses = state.poses;
            for (std::size_t v = 0; v < n; ++v) {
                if (!layout.focal_free[v]) continue;
                CamPose& p = run.poses[v];
                // Distance grows with the focal length so that the vessel keeps its apparent size,
                // and the offset of h from mid-height grows along with it to keep the direction to
                // the vessel's middle. Going from 50 to 100 mm gives r = 2: distance 10 becomes 20
                // and h = 0.3 becomes 0.1. Beyond the clamps this holds only roughly.
                const double r = kFocalStarts[s] / p.focal_mm;
                p.focal_mm = kFocalStarts[s];
                p.distance = std::clamp(r * p.distance, 0.5, 200.0);
                p.h = 0.5 - (0.5 - p.h) * std::clamp(r, 0.4, 2.5);
            }
            run.profile = state.profile;
            run.tracks = state.tracks;
            run.cost = run_lm(run.poses, run.profile, run.tracks, fields, bands, layout, initial_tilts, f0,
                              kStartIterations);
        });
        std::array<double, kFocalStarts.size()> costs{};
        for (std::size_t s = 0; s < costs.size(); ++s) costs[s] = starts[s].cost.total;
        // A start replaces the initial state only when it is strictly cheaper than c0. Otherwise
        // the state is left as it was, with each view's own focal length.
        if (const auto best = best_focal_start(costs); best && c0 > costs[*best]) {
            state.poses = std::move(starts[*best].poses);
            state.profile = starts[*best].profile;
            state.tracks = std::move(starts[*best].tracks);
        }
    }

    const CostBreakdown final_cost =
        run_lm(state.poses, state.profile, state.tracks, fields, bands, layout, initial_tilts, f0, kMainIterations);

    BaResult result;
    result.profile = state.profile;
    result.sil_rms = final_cost.sil_rms();
    result.feat_rms = final_cost.feat_rms();
    result.band_rms = final_cost.band_rms();
    // A refused result is still returned in full with accepted set to false; the caller has to
    // look at the flag.
    result.accepted = accepts_result(final_cost.total, c0);

    if (verbose) {
        std::string text = summary_line(c0, final_cost, state.tracks.size(), result.accepted) + "\n";
        for (std::size_t v = 0; v < n; ++v) text += view_line(v, state.poses[v]) + "\n";
        std::fputs(text.c_str(), stderr);
    }

    result.views.reserve(n);
    for (std::size_t v = 0; v < n; ++v) {
        const CamPose& p = state.poses[v];
        BaViewResult r;
        // A view that came without an azimuth was started at 0.0 only as a filler, so no azimuth
        // is reported for it.
        if (views[v].theta0) r.theta = p.theta;
        r.rotation = p.rot_rect();
        r.axis = p.axis_line();
        r.tilt = p.tilt;
        r.focal_px = p.focal_px();
        r.focal_mm = p.focal_mm;
        r.distance = p.distance;
        r.h = p.h;
        r.focal_source = layout.focal_free[v] ? FocalSource::Joint : views[v].focal_source;
        result.views.push_back(r);
    }
    return result;
}

}  // namespace ostrel::sor_ba
