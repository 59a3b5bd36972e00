// The Levenberg-Marquardt loop: its damping and acceptance rules as tables,
// the step limits and bounds of every parameter, the back-substituted track
// steps, and the loop's trace on a synthetic problem.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/stitch/detail/sor_ba.hpp"
#include "ostrel_test/ba_problem.hpp"

namespace ostrel::sor_ba {
namespace {

constexpr double kLmTestNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLmTestInf = std::numeric_limits<double>::infinity();
constexpr double kLmTestPi = std::numbers::pi;

TEST(BaLmRules, Damping) {
    struct Case {
        const char* what;
        // All four rules map one damping value to another, so a single table can hold them as
        // plain function pointers.
        double (*rule)(double);
        double in, out;
    };
    // Acceptance multiplies by 0.35, rejection by 5 and failure by 10, each then held to its
    // limit: 2e-6 · 0.35 = 7e-7 is raised to 1e-6, and 3e7 · 5 = 1.5e8 is cut to 1e8. Track
    // damping is a hundredth of the input with a floor of 1e-6.
    for (const Case& c : {
             Case{"accept", damping_after_accept, 0.01, 0.0035},
             Case{"accept floor", damping_after_accept, 2e-6, 1e-6},
             Case{"reject", damping_after_reject, 0.01, 0.05},
             Case{"reject ceiling", damping_after_reject, 3e7, 1e8},
             Case{"failure", damping_after_failure, 0.01, 0.1},
             Case{"failure ceiling", damping_after_failure, 2e7, 1e8},
             Case{"track damping", track_damping, 0.01, 1e-4},
             Case{"track damping at 1e-4", track_damping, 1e-4, 1e-6},
             Case{"track damping floor", track_damping, 1e-5, 1e-6},
         })
        EXPECT_DOUBLE_EQ(c.rule(c.in), c.out) << c.what;
}

TEST(BaLmRules, AcceptanceAndStop) {
    struct Trial {
        double trial, current;
        bool accepted;
    };
    // A trial must be finite and strictly lower. Minus infinity is lower than 100 and is still
    // refused, while a finite trial beats an infinite current cost. Nothing beats a NaN current
    // cost.
    for (const Trial& c : {
             Trial{99.0, 100.0, true},
             Trial{100.0, 100.0, false},  // an equal cost is rejected
             Trial{101.0, 100.0, false},
             Trial{kLmTestNaN, 100.0, false},
             Trial{-kLmTestInf, 100.0, false},
             Trial{5.0, kLmTestInf, true},
             Trial{5.0, kLmTestNaN, false},
         })
        EXPECT_EQ(accepts_trial(c.trial, c.current), c.accepted) << c.trial << " against " << c.current;

    struct Stop {
        double rel, norm;
        bool stops;
    };
    // The last row places the limit on the relative change: 1e-6 stops, but 1e-5 does not, even
    // with a small step norm.
    for (const Stop& c : {
             Stop{1e-6, 1e-6, true},
             Stop{1e-6, 1e-3, false},  // both conditions are needed
             Stop{1e-3, 1e-6, false},
             Stop{1e-5, 1e-6, false},
         })
        EXPECT_EQ(lm_converged(c.rel, c.norm), c.stops) << c.rel << ", " << c.norm;
}

// Two views, the second with a free azimuth; the first has a free focal
// length, the second a fixed one.
struct StepFixture {
    BaState state;
    ParamLayout layout;

    StepFixture() {
        // The layout is built from these inputs, so the flags must be set before the call to
        // build; changing them afterwards would not move an index.
        std::vector<BaViewInput> views(2);
        views[1].theta0 = 3.0;
        views[1].focal_fixed = true;
        state.tracks = {{{{0, 1.0, 1.0}, {1, 2.0, 2.0}}, 3.0, 0.5}};
        layout = ParamLayout::build(views, 0, state.tracks);
        CamPose p;
        p.distance = 3.0;
        p.h = 0.5;
        p.focal_mm = 50.0;
        p.width = 1200;
        p.height = 900;
        state.poses = {p, p};
        // Brings the second pose in line with its theta0 above; both poses otherwise start as
        // copies of one.
        state.poses[1].theta = 3.0;
        // Well inside the range 0.01 to 2, so a coefficient meets a bound only where a test moves
        // it there.
        state.profile.coeffs.fill(0.3);
    }
    // Dereferences without a check, so ask only for parameters that are free in this layout: theta
    // is valid for view 1 here, not for view 0.
    std::size_t at(std::size_t view, std::size_t slot) const { return *layout.view_index[view][slot]; }
};

TEST(BaLmStep, LimitsAndBounds) {
    struct Case {
        const char* what;
        std::size_t view, slot;  // kFocalSlot for the focal length
        double start, step, expected;
    };
    // Distance and focal length step by a factor, the exponential of the limited entry, so a step
    // of −2 on distance 3 gives 3 · e^−0.35 ≈ 2.11.
    const double e35 = std::exp(-0.35);
    // Steps are limited first and the result is bounded or wrapped after. Tilt 0 + 1 stops at the
    // limit 0.2, whereas 0.5 + 0.2 = 0.7 passes the limit and is cut to 35 degrees. Pan and roll
    // are bounded at 30 and 25 degrees in the same way. Distance 190 · e^0.3 ≈ 256 is cut to 200.
    for (const Case& c : {
             Case{"theta limited", 1, kTheta, 0.2, 1.0, 0.55},
             Case{"theta wraps", 1, kTheta, 3.0, 0.35, 3.35 - 2.0 * kLmTestPi},
             Case{"theta wraps down", 1, kTheta, -3.0, -1.0, -3.35 + 2.0 * kLmTestPi},
             Case{"distance limited", 0, kDistance, 3.0, -2.0, 3.0 * e35},
             Case{"distance floor", 0, kDistance, 0.45, -0.3, 0.4},
             Case{"distance ceiling", 0, kDistance, 190.0, 0.3, 200.0},
             Case{"h limited", 0, kH, 0.5, 2.0, 1.0},
             Case{"h floor", 0, kH, -3.8, -0.5, -4.0},
             Case{"h ceiling", 0, kH, 4.8, 0.5, 5.0},
             Case{"tilt limited", 0, kTilt, 0.0, 1.0, 0.2},
             Case{"tilt bound", 0, kTilt, 0.5, 0.2, 0.6108652381980153},
             Case{"pan limited", 0, kPan, 0.0, -1.0, -0.15},
             Case{"pan bound", 0, kPan, -0.45, -0.15, -0.5235987755982988},
             Case{"roll limited", 0, kRoll, 0.0, 1.0, 0.15},
             Case{"roll bound", 0, kRoll, 0.4, 0.15, 0.4363323129985824},
             Case{"focal at 450 stays", 0, kFocalSlot, 450.0, 0.1, 450.0},
             Case{"focal raised to 22", 0, kFocalSlot, 30.0, -0.35, 22.0},
             Case{"focal limited", 0, kFocalSlot, 50.0, -1.0, 50.0 * e35},
         }) {
        StepFixture f;
        CamPose& p = f.state.poses[c.view];
        // A pointer to member lets one test body set and read whichever parameter the case names.
        double CamPose::*field = nullptr;
        std::size_t index = 0;
        switch (c.slot) {
            case kTheta: field = &CamPose::theta; break;
            case kDistance: field = &CamPose::distance; break;
            case kH: field = &CamPose::h; break;
            case kTilt: field = &CamPose::tilt; break;
            case kPan: field = &CamPose::pan; break;
            case kRoll: field = &CamPose::roll; break;
            default: field = &CamPose::focal_mm; break;
        }
        // The focal length has one index for the whole layout, not one per view, so it cannot be
        // looked up through the view's slots.
        index = c.slot == kFocalSlot ? *f.layout.focal_index : f.at(c.view, c.slot);
        p.*field = c.start;
        // Everything but the tested entry is zero, so the change in the pose comes from that entry
        // alone.
        std::vector<double> delta(f.layout.len, 0.0);
        delta[index] = c.step;
        // One record for the fixture's single track; what happens to the track is not checked
        // here.
        const std::vector<TrackElim> elims(1);
        apply_step(f.state, f.layout, elims, delta, 0);
        EXPECT_NEAR(f.state.poses[c.view].*field, c.expected, 1e-12) << c.what;
        // The view with a fixed focal length keeps it.
        EXPECT_EQ(f.state.poses[1].focal_mm, 50.0) << c.what;
    }
    // 30 · e^−0.35 ≈ 21.1 before the bound.
    EXPECT_LT(30.0 * e35, 22.0);
}

TEST(BaLmStep, ProfileCoefficientsAndTracks) {
    StepFixture f;
    // These two start next to their bounds, so steps of 0.05, within the limit of 0.08, still
    // cross them: 0.01 − 0.05 = −0.04 and 1.98 + 0.05 = 2.03.
    f.state.profile.coeffs[0] = 0.01;
    f.state.profile.coeffs[1] = 1.98;
    std::vector<double> delta(f.layout.len, 0.0);
    delta[f.layout.profile_offset + 0] = -0.05;  // the floor 0.01
    delta[f.layout.profile_offset + 1] = 0.05;   // the ceiling 2
    delta[f.layout.profile_offset + 2] = -0.5;   // limited to −0.08
    // A track record whose step is its own gradient (C⁻¹ = I, no coupling).
    TrackElim e;
    // The three numbers are the entries 00, 01 and 11 of a symmetric 2 × 2 inverse, here the
    // identity.
    e.inv = {1.0, 0.0, 1.0};
    e.track_grad = {-0.4, 0.2};
    f.state.tracks[0].theta = 3.0;
    f.state.tracks[0].t = 0.05;
    apply_step(f.state, f.layout, std::vector<TrackElim>{e}, delta, 0);
    EXPECT_DOUBLE_EQ(f.state.profile.coeffs[0], 0.01);
    EXPECT_DOUBLE_EQ(f.state.profile.coeffs[1], 2.0);
    // The fixture's 0.3 less the limited 0.08.
    EXPECT_DOUBLE_EQ(f.state.profile.coeffs[2], 0.22);
    // θ − clamp(−0.4) = 3.35, wrapped; t − clamp(0.2) = −0.1, raised to 0.01.
    EXPECT_NEAR(f.state.tracks[0].theta, 3.35 - 2.0 * kLmTestPi, 1e-12);
    // Pose and profile entries are added, but a track's step is subtracted, so a positive gradient
    // lowers t.
    EXPECT_DOUBLE_EQ(f.state.tracks[0].t, 0.01);
}

TEST(BaLmStep, TrackStepScalesItsOwnGradientPerAttempt) {
    TrackElim e;
    e.inv = {2.0, 0.5, 1.0};
    e.track_grad = {0.4, -0.2};
    // Each pair names an entry of delta and its weights on the two track components. The indices
    // are out of order on purpose of the check: the 3 must meet delta[1] = 0.01 and the 1 must
    // meet delta[0] = 0.1.
    e.coupling = {{1, {3.0, 0.0}}, {0, {0.0, 1.0}}};
    const std::vector<double> delta{0.1, 0.01};
    struct Case {
        std::size_t k;
        double scale;
    };
    for (const Case& c : {Case{0, 1.0}, Case{1, 0.5}, Case{2, 0.25}, Case{7, 1.0 / 128.0}}) {
        // Only the track's own gradient shrinks, by 2^−k; the coupling part stays whole because
        // delta is passed as it is. For k = 0, a = 0.43 and b = −0.1, so the step is (0.81,
        // 0.115).
        const double a = c.scale * 0.4 + 3.0 * 0.01, b = c.scale * -0.2 + 1.0 * 0.1;
        const auto s = track_step(e, delta, c.k);
        EXPECT_NEAR(s[0], 2.0 * a + 0.5 * b, 1e-15) << c.k;
        EXPECT_NEAR(s[1], 0.5 * a + 1.0 * b, 1e-15) << c.k;
    }
}

TEST(BaLmSolve, DampedDiagonalAndFailures) {
    // lhs = diag(4, 0.5), grad = (−4, 1): the damped diagonal is
    // 4 + 0.01·4 and 0.5 + 0.01·1 (the floor 1 of |A_ii|).
    SchurSystem sys;
    sys.len = 2;
    sys.lhs = {4.0, 0.0, 0.0, 0.5};
    sys.grad = {-4.0, 1.0};
    const auto d = solve_damped(sys, 0.01);
    ASSERT_TRUE(d);
    // The solution is taken against the gradient, hence +4 / 4.04 from a gradient of −4.
    EXPECT_NEAR((*d)[0], 4.0 / 4.04, 1e-14);
    EXPECT_NEAR((*d)[1], -1.0 / 0.51, 1e-14);

    struct Case {
        const char* what;
        std::vector<double> lhs;
    };
    // Damping cannot rescue the first matrix: −5 + 0.01 · 5 = −4.95 is still negative. The second
    // has NaN off the diagonal, so it must be refused although both diagonal entries are fine.
    for (const Case& c : {
             Case{"not positive", {1.0, 0.0, 0.0, -5.0}},
             Case{"NaN entry", {1.0, kLmTestNaN, kLmTestNaN, 1.0}},
         }) {
        sys.lhs = c.lhs;
        EXPECT_FALSE(solve_damped(sys, 0.01)) << c.what;
    }
    // A factorisable system whose step is not finite.
    sys.lhs = {1.0, 0.0, 0.0, 1.0};
    // The matrix factorises without trouble, so only a check on the solution itself can catch this
    // one.
    sys.grad = {kLmTestInf, 0.0};
    EXPECT_FALSE(solve_damped(sys, 0.01));
}

// ---- the loop on a synthetic problem ---------------------------------------

struct LmRun {
    BaState state;
    CostBreakdown cost;
    LmTrace trace;
};

// Takes the poses by value because the loop changes the state in place; the shared problem keeps
// its own poses, profile and tracks for the other tests.
LmRun run_from(const ostrel_test::ba::Problem& pb, std::vector<CamPose> poses, std::size_t iterations) {
    LmRun r{{std::move(poses), pb.profile, pb.tracks}, {}, {}};
    r.cost = run_lm(pb.problem, r.state, iterations, &r.trace);
    return r;
}

std::vector<CamPose> off_truth(const ostrel_test::ba::Problem& pb) {
    std::vector<CamPose> poses = pb.poses;
    // View 0 stays put. The others turn by −0.01 and +0.01 in alternation, so the error is not one
    // common rotation, and all of them rise by 0.01.
    for (std::size_t v = 1; v < poses.size(); ++v) {
        poses[v].theta += (v % 2 == 0 ? 1.0 : -1.0) * 0.01;
        poses[v].h += 0.01;
    }
    return poses;
}

TEST(BaLm, ZeroIterationsReturnTheInputUnchanged) {
    const auto& pb = ostrel_test::ba::six_views();
    const std::vector<CamPose> start = off_truth(pb);
    const LmRun r = run_from(pb, start, 0);
    // Exact equality over poses, profile and tracks: with no iterations not even rounding may
    // touch the state.
    EXPECT_EQ(r.state, (BaState{start, pb.profile, pb.tracks}));
    // The cost is still evaluated when no iteration runs.
    EXPECT_EQ(r.cost, pb.cost(start));
    EXPECT_TRUE(r.trace.attempts.empty());
    EXPECT_EQ(r.trace.stop, LmStop::NoIterations);
}

TEST(BaLm, TraceFollowsTheDampingRules) {
    const auto& pb = ostrel_test::ba::six_views();
    const std::vector<CamPose> start = off_truth(pb);
    const LmRun r = run_from(pb, start, 22);
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(r.trace.attempts.empty());
    EXPECT_LT(r.cost.total, pb.cost(start).total);

    const LmAttempt& first = r.trace.attempts.front();
    EXPECT_EQ(first.iteration, 0u);
    EXPECT_EQ(first.attempt, 0u);
    EXPECT_DOUBLE_EQ(first.lambda, 0.01);
    EXPECT_DOUBLE_EQ(first.track_damping, 1e-4);

    // From here the test replays the loop: it derives λ and the current cost from the recorded
    // outcomes alone and compares them with what each attempt reports.
    double lambda = 0.01;
    std::size_t iteration = 0, accepted = 0;
    double current = pb.cost(start).total;
    for (std::size_t i = 0; i < r.trace.attempts.size(); ++i) {
        const LmAttempt& a = r.trace.attempts[i];
        SCOPED_TRACE(testing::Message() << "attempt " << i);
        // A new iteration must follow the last one directly and begin again at attempt 0; a
        // skipped number fails.
        if (a.iteration != iteration) {
            EXPECT_EQ(a.iteration, iteration + 1);
            EXPECT_EQ(a.attempt, 0u);
            iteration = a.iteration;
        }
        EXPECT_DOUBLE_EQ(a.lambda, lambda);
        EXPECT_DOUBLE_EQ(a.track_damping, lambda <= 1e-4 && a.attempt == 0 ? 1e-6 : a.track_damping);
        switch (a.outcome) {
            case LmOutcome::Accepted:
                EXPECT_LT(a.trial_total, current);
                // The current cost moves only on acceptance, so each later attempt is measured
                // against the last accepted total.
                current = a.trial_total;
                lambda = damping_after_accept(lambda);
                ++accepted;
                break;
            case LmOutcome::Rejected:
                // Written as a negated comparison so that an equal or NaN trial also counts as
                // rightly rejected.
                EXPECT_FALSE(a.trial_total < current);
                lambda = damping_after_reject(lambda);
                break;
            // Every remaining outcome counts as a failure: λ grows by 10 instead of 5 and no trial
            // cost is looked at.
            default: lambda = damping_after_failure(lambda); break;
        }
    }
    EXPECT_GT(accepted, 2u);
    // The replayed λ includes the update after the last attempt, so the final value must include
    // it too.
    EXPECT_DOUBLE_EQ(r.trace.final_lambda, lambda);
    EXPECT_DOUBLE_EQ(r.cost.total, current);
    // The second iteration starts from 0.01 · 0.35 when the first accepted
    // at once.
    if (r.trace.attempts.size() > 1 && first.outcome == LmOutcome::Accepted) {
        EXPECT_DOUBLE_EQ(r.trace.attempts[1].lambda, 0.0035);
    }
    // Once λ ≤ 1e-4 at an iteration's start, its tracks are damped by 1e-6.
    for (const LmAttempt& a : r.trace.attempts)
        if (a.attempt == 0) {
            // Only first attempts are compared with their own λ. For example, λ = 0.0035 gives
            // 3.5e-5, and λ = 1e-4 just reaches the floor.
            EXPECT_DOUBLE_EQ(a.track_damping, std::max(0.01 * a.lambda, 1e-6));
        }
}

TEST(BaLm, NonFiniteStartIsNeverImproved) {
    const auto& pb = ostrel_test::ba::six_views();
    std::vector<CamPose> start = pb.poses;
    // One NaN height makes the starting cost non-finite, and no trial is accepted against a NaN
    // cost.
    start[1].h = kLmTestNaN;
    const LmRun r = run_from(pb, start, 5);
    EXPECT_FALSE(std::isfinite(r.cost.total));
    EXPECT_EQ(r.trace.stop, LmStop::NoAcceptableStep);
    // Five iterations are allowed, but the first uses up its attempts without an acceptance and
    // the loop ends there, so the trace holds one iteration's worth.
    EXPECT_EQ(r.trace.attempts.size(), kLmAttempts);
    for (const LmAttempt& a : r.trace.attempts) EXPECT_NE(a.outcome, LmOutcome::Accepted);
}

}  // namespace
}  // namespace ostrel::sor_ba
