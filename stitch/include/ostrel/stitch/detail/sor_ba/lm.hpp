#pragma once
// The Levenberg-Marquardt loop of the adjustment: per iteration one build of
// the reduced normal equations, then up to eight damped steps on them; the
// first trial whose cost is lower is kept. Every kind of parameter has its
// own limit on one step and its own bounds.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/stitch/detail/sor_ba/cost.hpp"
#include "ostrel/stitch/detail/sor_ba/schur.hpp"

namespace ostrel::sor_ba {

// Damping of the global system: its start, its bounds, and its change after
// an accepted trial (× 0.35), a rejected one (× 5) and a failed
// factorisation or non-finite step (× 10).
inline constexpr double kLambdaStart = 0.01;
inline constexpr double kLambdaMin = 1e-6;
inline constexpr double kLambdaMax = 1e8;
inline constexpr std::size_t kLmAttempts = 8;

double damping_after_accept(double lambda);
double damping_after_reject(double lambda);
double damping_after_failure(double lambda);
// The track damping of the build: max(0.01·λ, 1e-6).
double track_damping(double lambda);

// A trial is kept when its cost is finite and strictly lower.
bool accepts_trial(double trial_total, double current_total);
// After an accepted step, the loop stops when the relative decrease is below
// 1e-5 and the global step's norm is below 1e-5.
bool lm_converged(double relative_decrease, double step_norm);

// The global step of one attempt: the solution of (lhs + λ·max(|A_ii|, 1) on
// the diagonal)·δ = −grad. None when the factorisation fails or the step
// holds an entry that is not finite.
std::optional<std::vector<double>> solve_damped(const SchurSystem& sys, double lambda);

// A track's own step by back-substitution, before its limits:
// C⁻¹·(0.5^k·b + Σ W_i·δ_i). The state takes θ − s_θ and t − s_t.
std::array<double, 2> track_step(const TrackElim& elim, std::span<const double> delta, std::size_t attempt);

// Applies the global step δ (and each track's back-substituted step) to the
// state in place, with every parameter's step limit and bounds: the shared
// focal length ±0.35 in its logarithm within 22 … 450 mm; per view θ ±0.35
// (wrapped into [−π, π]), the distance's logarithm ±0.35 within 0.4 … 200,
// h ±0.5 within −4 … 5, tilt ±0.2 within ±35°, pan ±0.15 within ±30°, roll
// ±0.15 within ±25°; profile coefficients ±0.08 within 0.01 … 2; tracks θ
// ±0.35 (wrapped), t ±0.15 within 0.01 … 0.99. `elims` has one record per
// track.
void apply_step(BaState& state, const ParamLayout& layout, std::span<const TrackElim> elims,
                std::span<const double> delta, std::size_t attempt);

// What the loop did, attempt by attempt, for tests and diagnostics.
enum class LmOutcome { Accepted, Rejected, FactorisationFailed, StepNotFinite };
enum class LmStop { NoIterations, IterationsUsed, Converged, NoAcceptableStep };
struct LmAttempt {
    std::size_t iteration = 0;
    std::size_t attempt = 0;   // k
    double lambda = 0.0;       // the damping this attempt used
    double track_damping = 0.0;
    LmOutcome outcome = LmOutcome::Rejected;
    double trial_total = 0.0;  // the trial's cost (NaN when no trial was made)
    double step_norm = 0.0;    // Euclidean norm of the global step (NaN when none)
};
struct LmTrace {
    std::vector<LmAttempt> attempts;
    LmStop stop = LmStop::NoIterations;
    double final_lambda = 0.0;
};

// Minimises the problem's cost over the state (poses, profile and tracks),
// which holds the last accepted state on return; returns that state's
// cost. Zero iterations return the input's cost unchanged.
CostBreakdown run_lm(const BaProblem& problem, BaState& state, std::size_t iterations, LmTrace* trace = nullptr);

}  // namespace ostrel::sor_ba
