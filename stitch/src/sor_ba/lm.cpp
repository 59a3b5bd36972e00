// The Levenberg-Marquardt loop: damped solves of the reduced system with
// the dense Cholesky helper, back-substituted track steps, and trial states
// judged by the cost itself.

#include <algorithm>
#include <cmath>
#include <limits>

#include "linalg/llt.hpp"
#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/stitch/sor_ba/lm.hpp"

namespace ostrel::sor_ba {
namespace {

// Marks step_norm and trial_total in an attempt record that ended before they were computed.
constexpr double kLmNaN = std::numeric_limits<double>::quiet_NaN();

// Bounds of one step and of the result.
constexpr double kFocalStep = 0.35, kFocalMin = 22.0, kFocalMax = 450.0;
constexpr double kThetaStep = 0.35;
// This step, like the focal one, limits the change of the logarithm: 0.35 allows a factor of at
// most about 1.42 either way.
constexpr double kDistanceStep = 0.35, kDistanceMin = 0.4, kDistanceMax = 200.0;
constexpr double kHStep = 0.5, kHMin = -4.0, kHMax = 5.0;
constexpr double kTiltStep = 0.2, kTiltBound = 0.6108652381980153;
constexpr double kPanStep = 0.15, kPanBound = 0.5235987755982988;
constexpr double kRollStep = 0.15, kRollBound = 0.4363323129985824;
constexpr double kCoeffStep = 0.08, kCoeffMin = 0.01, kCoeffMax = 2.0;
constexpr double kTrackThetaStep = 0.35;
constexpr double kTrackTStep = 0.15, kTrackTMin = 0.01, kTrackTMax = 0.99;

double limited(double s, double limit) { return std::clamp(s, -limit, limit); }

// Norm of the reduced step as solved, before apply_step limits it; the track steps are not part of
// it.
double step_norm(std::span<const double> delta) {
    double sum = 0.0;
    for (const double d : delta) sum += d * d;
    return std::sqrt(sum);
}

// The damped solve of one attempt, telling a failed factorisation from a
// step that is not finite (`Accepted` stands for a usable step here).
struct DampedStep {
    LmOutcome outcome = LmOutcome::Accepted;
    std::vector<double> delta;
};
// Solves (A + damping) x = -grad, so the result is added to the parameters.
DampedStep damped_step(const SchurSystem& sys, double lambda) {
    const auto n = static_cast<Eigen::Index>(sys.len);
    Eigen::MatrixXd a(n, n);
    Eigen::VectorXd rhs(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index k = 0; k < n; ++k)
            a(i, k) = sys.at(static_cast<std::size_t>(i), static_cast<std::size_t>(k));
        // Damping scales with the diagonal but never takes it as less than 1: at lambda 0.01 an
        // entry of 200 becomes 202 and an entry of 0 becomes 0.01, so a parameter the data says
        // nothing about still gets a positive diagonal.
        a(i, i) += lambda * std::max(std::fabs(a(i, i)), 1.0);
        rhs[i] = -sys.grad[static_cast<std::size_t>(i)];
    }
    const auto llt = stitch::linalg::factorise(a);
    if (!llt) return {LmOutcome::FactorisationFailed, {}};
    const Eigen::VectorXd x = llt->solve(rhs);
    DampedStep step{LmOutcome::Accepted, std::vector<double>(x.data(), x.data() + x.size())};
    // std::clamp passes NaN through, so the step limits in apply_step would not stop such an entry
    // from reaching the state.
    for (const double d : step.delta)
        if (!std::isfinite(d)) return {LmOutcome::StepNotFinite, {}};
    return step;
}

}  // namespace

// Success shrinks the damping towards Gauss-Newton steps, and the two functions below raise it,
// more strongly after a failed solve than after a worse cost. The bounds keep lambda from
// vanishing or growing without end.
double damping_after_accept(double lambda) { return std::max(0.35 * lambda, kLambdaMin); }
double damping_after_reject(double lambda) { return std::min(5.0 * lambda, kLambdaMax); }
double damping_after_failure(double lambda) { return std::min(10.0 * lambda, kLambdaMax); }
// The floor takes over once lambda falls below 1e-4.
double track_damping(double lambda) { return std::max(0.01 * lambda, 1e-6); }

// An equal total is refused too, so the cost falls strictly from one accepted state to the next.
bool accepts_trial(double trial_total, double current_total) {
    return std::isfinite(trial_total) && trial_total < current_total;
}

// Both must be small: a tiny gain from a long step, or a short step that still gains, keeps the
// loop going.
bool lm_converged(double relative_decrease, double norm) { return relative_decrease < 1e-5 && norm < 1e-5; }

std::optional<std::vector<double>> solve_damped(const SchurSystem& sys, double lambda) {
    DampedStep step = damped_step(sys, lambda);
    if (step.outcome != LmOutcome::Accepted) return std::nullopt;
    return std::move(step.delta);
}

// Recovers a track's own step from the reduced one: its gradient plus the coupling to the shared
// parameters, times the symmetric 2x2 inverse stored as three numbers. The inverse stays the same
// for all attempts of an iteration, so the gradient part is halved per attempt instead: 1, 0.5,
// 0.25. The caller must subtract the result.
std::array<double, 2> track_step(const TrackElim& elim, std::span<const double> delta, std::size_t attempt) {
    const double scale = std::pow(0.5, static_cast<double>(attempt));
    double a = scale * elim.track_grad[0], b = scale * elim.track_grad[1];
    for (const TrackElim::Coupling& c : elim.coupling) {
        a += c.w[0] * delta[c.index];
        b += c.w[1] * delta[c.index];
    }
    return {elim.inv[0] * a + elim.inv[1] * b, elim.inv[1] * a + elim.inv[2] * b};
}

void apply_step(std::vector<CamPose>& poses, ProfileSpline& profile, std::vector<BaTrack>& tracks,
                const ParamLayout& layout, std::span<const TrackElim> elims, std::span<const double> delta,
                std::size_t attempt) {
    if (delta.size() != layout.len || elims.size() != tracks.size() || layout.view_index.size() != poses.size())
        invariant_failed("apply_step: the step does not fit the state");

    if (layout.focal_index) {
        const double s = limited(delta[*layout.focal_index], kFocalStep);
        // Free views all get the same logarithmic step, which keeps equal focal lengths equal.
        for (std::size_t v = 0; v < poses.size(); ++v)
            if (layout.focal_free[v])
                poses[v].focal_mm = std::clamp(std::exp(std::log(poses[v].focal_mm) + s), kFocalMin, kFocalMax);
    }

    for (std::size_t v = 0; v < poses.size(); ++v) {
        CamPose& p = poses[v];
        const auto& idx = layout.view_index[v];
        // Dereferences the slot, so it may be called only behind the idx check on each line below.
        const auto step = [&](std::size_t slot, double limit) { return limited(delta[*idx[slot]], limit); };
        if (idx[kTheta]) p.theta = wrap_angle_closed(p.theta + step(kTheta, kThetaStep));
        if (idx[kDistance])
            p.distance =
                std::clamp(std::exp(std::log(p.distance) + step(kDistance, kDistanceStep)), kDistanceMin, kDistanceMax);
        if (idx[kH]) p.h = std::clamp(p.h + step(kH, kHStep), kHMin, kHMax);
        if (idx[kTilt]) p.tilt = std::clamp(p.tilt + step(kTilt, kTiltStep), -kTiltBound, kTiltBound);
        if (idx[kPan]) p.pan = std::clamp(p.pan + step(kPan, kPanStep), -kPanBound, kPanBound);
        if (idx[kRoll]) p.roll = std::clamp(p.roll + step(kRoll, kRollStep), -kRollBound, kRollBound);
    }

    for (std::size_t j = 0; j < ProfileSpline::kCoeffs; ++j)
        profile.coeffs[j] =
            std::clamp(profile.coeffs[j] + limited(delta[layout.profile_offset + j], kCoeffStep), kCoeffMin, kCoeffMax);

    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Uses delta as solved, not the limited changes just applied to poses and profile.
        const auto s = track_step(elims[i], delta, attempt);
        // Subtracted, because track_step returns the step with the gradient's sign, whereas delta
        // already carries the minus.
        tracks[i].theta = wrap_angle_closed(tracks[i].theta - limited(s[0], kTrackThetaStep));
        tracks[i].t = std::clamp(tracks[i].t - limited(s[1], kTrackTStep), kTrackTMin, kTrackTMax);
    }
}

// Updates poses, profile and tracks in place, but only with accepted trials, so on return they are
// the state the returned cost belongs to.
CostBreakdown run_lm(std::vector<CamPose>& poses, ProfileSpline& profile, std::vector<BaTrack>& tracks,
                     std::span<const SignedDistField> fields, std::span<const std::vector<BandObs>> bands,
                     const ParamLayout& layout, std::span<const double> initial_tilts, double f0,
                     std::size_t iterations, LmTrace* trace) {
    CostBreakdown cost = eval_cost(poses, profile, tracks, fields, bands, layout, initial_tilts, f0);
    double lambda = kLambdaStart;
    // Captures lambda and cost by reference, so the trace shows their values at the moment of
    // stopping.
    const auto finish = [&](LmStop stop) {
        if (trace) {
            trace->stop = stop;
            trace->final_lambda = lambda;
        }
        return cost;
    };
    if (iterations == 0) return finish(LmStop::NoIterations);

    for (std::size_t it = 0; it < iterations; ++it) {
        const double lambda_t = track_damping(lambda);
        // Built once per iteration: a rejected attempt leaves the state unchanged, so the system
        // stays valid and only the damping of the solve differs. The track damping inside it stays
        // at lambda_t throughout.
        const SchurSystem sys =
            build_schur_system(poses, profile, tracks, fields, bands, layout, initial_tilts, f0, lambda_t);
        bool accepted = false;
        for (std::size_t k = 0; k < kLmAttempts && !accepted; ++k) {
            LmAttempt record{it, k, lambda, lambda_t, LmOutcome::Rejected, kLmNaN, kLmNaN};
            const DampedStep solved = damped_step(sys, lambda);
            if (solved.outcome != LmOutcome::Accepted) {
                record.outcome = solved.outcome;
                lambda = damping_after_failure(lambda);
                if (trace) trace->attempts.push_back(record);
                continue;
            }
            const std::vector<double>& delta = solved.delta;
            record.step_norm = step_norm(delta);

            // Work on copies, so a rejected trial needs no undoing.
            std::vector<CamPose> trial_poses = poses;
            ProfileSpline trial_profile = profile;
            std::vector<BaTrack> trial_tracks = tracks;
            // k also shortens the track steps, so later attempts are more cautious in both parts.
            apply_step(trial_poses, trial_profile, trial_tracks, layout, sys.tracks, delta, k);
            const CostBreakdown trial =
                eval_cost(trial_poses, trial_profile, trial_tracks, fields, bands, layout, initial_tilts, f0);
            record.trial_total = trial.total;
            if (!accepts_trial(trial.total, cost.total)) {
                lambda = damping_after_reject(lambda);
                if (trace) trace->attempts.push_back(record);
                continue;
            }

            record.outcome = LmOutcome::Accepted;
            if (trace) trace->attempts.push_back(record);
            accepted = true;
            // A fall from 200 to 199.9 gives 0.0005, still far above the convergence limit. The
            // floor avoids dividing by a zero cost.
            const double rel = (cost.total - trial.total) / std::max(cost.total, 1e-9);
            poses = std::move(trial_poses);
            profile = trial_profile;
            tracks = std::move(trial_tracks);
            // The trial's cost becomes the new reference, which saves evaluating the accepted
            // state again.
            cost = trial;
            lambda = damping_after_accept(lambda);
            if (lm_converged(rel, record.step_norm)) return finish(LmStop::Converged);
        }
        // The next iteration would start from the same state, so the loop ends once all
        // kLmAttempts have failed.
        if (!accepted) return finish(LmStop::NoAcceptableStep);
    }
    return finish(LmStop::IterationsUsed);
}

}  // namespace ostrel::sor_ba
