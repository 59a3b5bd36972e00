/*
 * Checks the search for parameters that lower the distortion objective. The flags in
 * Params::optimization select the variables; a global search runs first, a local polish follows,
 * and its point is taken only if it is better. An objective call builds a model and a distortion
 * lattice from the trial parameters and yields a worst value when that fails, so the search can go
 * on. OptimizeProgress is shared with the caller, who reads the evaluation count and sets the
 * cancel flag while the search runs. Repeated runs must agree exactly, whatever the thread count.
 */
#include <bit>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ostrel/core/distortion.hpp"
#include "ostrel/core/optimize.hpp"
#include "ostrel_test/models.hpp"

namespace {

using ostrel::OptimizeProgress;
using ostrel::OptimizeResult;
using ostrel::Params;
using ostrel::Uniformity;
namespace optimize = ostrel::optimize;

class Optimize : public ::testing::Test {
protected:
    std::shared_ptr<const ostrel::Contour> contour = ostrel_test::vase_contour();
    static constexpr std::size_t rows = 300;
};

TEST(OptimizeRules, PolishLimitsWordsAndAlgorithms) {
    // The polish gets the caller's limit but at least 50 evaluations, so a tiny global budget
    // still leaves room for it.
    const std::pair<std::uint32_t, std::uint32_t> limits[] = {{0, 50}, {1, 50}, {50, 50}, {51, 51}, {1000, 1000}};
    for (auto [in, out] : limits) EXPECT_EQ(optimize::polish_max_eval(in), out) << in;
    EXPECT_EQ(optimize::outcome_word(1), "Success");
    EXPECT_EQ(optimize::outcome_word(5), "MaxEvalReached");
    EXPECT_EQ(optimize::outcome_word(-2), "InvalidArgs");
    EXPECT_EQ(optimize::outcome_word(-5), "ForcedStop");
    // Argument 1 selects DIRECT, while 2 and 3 select MLSL.
    EXPECT_EQ(optimize::global_algorithm_name(1), "GN_DIRECT");
    EXPECT_EQ(optimize::global_algorithm_name(2), "GN_MLSL");
    EXPECT_EQ(optimize::global_algorithm_name(3), "GN_MLSL");
}

TEST(OptimizeRules, VariablesWriteTheirCoordinates) {
    using Var = optimize::Var;
    Params p;
    p.uniformity = Uniformity::beta_u(0.3);
    // Values beyond the ends are clamped, so a step outside the box still writes a usable
    // parameter.
    Var{Var::Kind::InterpolationFactor}.apply(p, 1.7);
    EXPECT_EQ(p.interpolation_factor, 1.0);
    Var{Var::Kind::InterpolationFactor}.apply(p, -0.2);
    EXPECT_EQ(p.interpolation_factor, 0.0);
    Var{Var::Kind::UniformityPosition}.apply(p, 0.4);
    // The caller's direct beta_U is replaced by a normalized position, which has a place in the
    // interval whatever the other variables do to its ends.
    EXPECT_EQ(p.uniformity, Uniformity::normalized(0.4));
    Var{Var::Kind::RadiusFactor, -1.0}.apply(p, 100.0);
    // The radius factor is searched as a logarithm with a fixed sign. 100 is clamped to 6.2146,
    // the logarithm of 500, and the sign then makes it about -500.
    EXPECT_EQ(p.radius_factor, -std::exp(6.214608098422191));
    Var{Var::Kind::RadiusFactor, 1.0}.apply(p, -3.0);
    // -3 is clamped to the lower end 0, and exp(0) = 1 is the smallest magnitude.
    EXPECT_EQ(p.radius_factor, 1.0);
    EXPECT_EQ(Var{Var::Kind::RadiusFactor}.start(), 1.1447298858494002);
    EXPECT_EQ(Var{Var::Kind::RadiusFactor}.upper(), 6.214608098422191);
}

TEST_F(Optimize, ObjectiveFallsBackToWorstValue) {
    Params p;
    EXPECT_LT(optimize::objective(*contour, p, rows), optimize::worst);
    EXPECT_GE(optimize::objective(*contour, p, rows), 0.0);
    p.smoothing = -1.0;  // no model can be built
    // A failed model is reported as a value, not as an error, because the optimiser needs a number
    // for each point it tries.
    EXPECT_EQ(optimize::objective(*contour, p, rows), optimize::worst);
}

// The optimiser's evaluations reuse one distortion lattice: whatever the
// previous evaluation left in it, including a failed one, the value is that
// of a fresh lattice, to the bit.
TEST_F(Optimize, ReusedScratchGivesTheSameObjective) {
    ostrel::DistortionMap scratch;
    // The last pair repeats the first, so the same point is evaluated again after the scratch has
    // held other results.
    const double alphas[] = {0.5, 0.1, 0.9, 0.5};
    const double radii[] = {1.0, 3.0, 0.4, 1.0};
    for (std::size_t i = 0; i < 4; ++i) {
        Params p;
        p.interpolation_factor = alphas[i];
        p.radius_factor = radii[i];
        const double fresh = optimize::objective(*contour, p, rows);
        const double reused = optimize::objective(*contour, p, rows, scratch);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fresh), std::bit_cast<std::uint64_t>(reused)) << i;
        Params broken = p;
        broken.smoothing = -1.0;
        // Runs after the good evaluation, so the next pass starts from a scratch that a failed one
        // has just used.
        EXPECT_EQ(optimize::objective(*contour, broken, rows, scratch), optimize::worst);
    }
    EXPECT_EQ(scratch.width, 100u);
    // 100 * 100 nodes are still there although the last call failed, so the buffers are kept for
    // reuse.
    EXPECT_EQ(scratch.horizontal.size(), 10000u);
}

TEST_F(Optimize, Errors) {
    Params p;
    auto none = optimize::optimize(*contour, p, rows);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "invalid parameter: no parameter selected for optimisation");

    p.optimization.interpolation_factor = true;
    p.crop.top = 2.0;
    // Parameters are validated before any search starts, and the message names the field at fault.
    EXPECT_EQ(optimize::optimize(*contour, p, rows).error().message, "crop.top must be in [0, 0.95], got 2");

    Params bad_model;
    bad_model.optimization.radius_factor = true;
    bad_model.uniformity = Uniformity::beta_u(50.0);
    // The settings pass validation on their own; the fault appears only when the starting model is
    // built, and it comes back as an error instead of a search full of worst values.
    const auto err = optimize::optimize(*contour, bad_model, rows);
    ASSERT_FALSE(err);
    EXPECT_TRUE(err.error().message.starts_with("beta_U = 50 outside the admissible range"));
}

TEST_F(Optimize, CancelBeforeTheCall) {
    Params p;
    p.optimization.uniformity = true;
    OptimizeProgress progress;
    progress.cancel = true;
    auto r = optimize::optimize_with(*contour, p, rows, &progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "optimisation cancelled");
    // The flag is looked at before the first evaluation, so no work is counted.
    EXPECT_EQ(progress.evaluations.load(), 0u);
}

TEST_F(Optimize, CancelDuringTheRunReturnsPromptly) {
    Params p;
    p.optimization.interpolation_factor = true;
    p.optimization.uniformity = true;
    // Far more than the search can use up before the canceller acts, so it is the flag that ends
    // the run.
    p.optimization.max_iterations = 100000;
    OptimizeProgress progress;
    // Waits for five evaluations so that the flag is raised in the middle of the search. The
    // thread refers to progress by reference, which therefore has to outlive it.
    std::thread canceller([&] {
        while (progress.evaluations.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        progress.cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = optimize::optimize_with(*contour, p, rows, &progress);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "optimisation cancelled");
    // The remaining evaluations return at once, so the call ends well within
    // the search's own time limits.
    EXPECT_LT(elapsed, std::chrono::seconds(9));
}

// Without the time limits, which would end a slow run (a sanitizer build
// on a loaded machine) at a point of its own.
OptimizeResult run(const ostrel::Contour& c, const Params& p, std::size_t rows, int threads) {
    // The limit holds until this function returns, so it covers the whole search and does not leak
    // into the next run.
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    OptimizeProgress progress;
    auto r = optimize::optimize_with(c, p, rows, &progress, optimize::TimeLimits{0.0, 0.0});
    EXPECT_TRUE(r) << r.error().display();
    // The counter a caller watches and the count in the result must agree once the run is over.
    EXPECT_EQ(progress.evaluations.load(), r->evaluations);
    return *r;
}

TEST_F(Optimize, ReproducibleAndThreadIndependent) {
    Params p;
    p.optimization.interpolation_factor = true;
    p.optimization.uniformity = true;
    p.optimization.radius_factor = true;
    p.optimization.max_iterations = 60;
    p.optimization.seed = 7;
    // Starts from a direct beta_U so that the switch to a normalized position can be seen in the
    // result.
    p.uniformity = Uniformity::beta_u(0.1);
    const OptimizeResult a = run(*contour, p, rows, 8);
    const OptimizeResult b = run(*contour, p, rows, 8);
    // a and b show that a run repeats with the same seed; c shows that one thread takes the same
    // path as eight.
    const OptimizeResult c = run(*contour, p, rows, 1);
    for (const OptimizeResult* r : {&b, &c}) {
        EXPECT_EQ(r->params, a.params);
        EXPECT_EQ(r->objective, a.objective);
        EXPECT_EQ(r->status, a.status);
        EXPECT_EQ(r->evaluations, a.evaluations);
    }
    EXPECT_TRUE(a.params.uniformity.is_normalized());
    EXPECT_GE(a.params.uniformity.value, 0.0);
    EXPECT_LE(a.params.uniformity.value, 1.0);
    EXPECT_GE(a.params.interpolation_factor, 0.0);
    EXPECT_LE(a.params.interpolation_factor, 1.0);
    EXPECT_GE(std::fabs(a.params.radius_factor), 1.0);
    EXPECT_LE(std::fabs(a.params.radius_factor), 500.0);
    EXPECT_GT(a.evaluations, 60u);  // the polish counts on the same counter
    // The reported objective can be recomputed from the returned parameters to the last bit, so
    // both belong to the same point.
    EXPECT_EQ(a.objective, optimize::objective(*contour, a.params, rows));
    // Everything but the searched fields is the caller's.
    Params expected = p;
    expected.interpolation_factor = a.params.interpolation_factor;
    expected.uniformity = a.params.uniformity;
    expected.radius_factor = a.params.radius_factor;
    EXPECT_EQ(a.params, expected);
}

TEST_F(Optimize, EqualPolishValueKeepsTheGlobalResult) {
    // Zero weights make every point's objective 0: the polish cannot improve.
    Params p;
    p.optimization.interpolation_factor = true;
    p.optimization.uniformity = true;
    p.optimization.max_iterations = 20;
    p.optimization.weights = {0, 0, 0, 0};
    const OptimizeResult r = run(*contour, p, rows, 8);
    EXPECT_EQ(r.objective, 0.0);
    // The status gains its polish part only when the polish result is taken; an equal value is not
    // enough.
    EXPECT_EQ(r.status.find(" + polish "), std::string::npos) << r.status;
}

TEST_F(Optimize, SingleVariableImprovesTheObjective) {
    Params p;
    p.optimization.interpolation_factor = true;
    p.optimization.max_iterations = 40;
    const double before = optimize::objective(*contour, p, rows);
    const OptimizeResult r = run(*contour, p, rows, 8);
    // The result may not be worse than the starting point, even with only 40 iterations.
    EXPECT_LE(r.objective, before);
    EXPECT_NE(r.params.interpolation_factor, p.interpolation_factor);
}

TEST(OptimizeSign, NegativeSlopeGivesNegativeRadiusFactor) {
    // A cone narrowing downwards: the radius falls along the outline.
    std::vector<std::size_t> rightmost;
    // Integer division takes one pixel off every second row, from 180 in the first row down to 180
    // - 99 = 81 in the last.
    for (std::size_t k = 0; k < 200; ++k) rightmost.push_back(180 - k / 2);
    const auto mask = ostrel_test::symmetric_mask(200, 220, 10, rightmost);
    auto profile = ostrel::Profile::from_mask_rgba(mask.rgba, mask.width, mask.height);
    ASSERT_TRUE(profile);
    auto contour = ostrel::Contour::create(std::move(*profile), 1e-4);
    ASSERT_TRUE(contour);
    Params p;
    p.optimization.radius_factor = true;
    p.optimization.max_iterations = 30;
    // The sign of the radius factor follows this slope, so the test means something only if the
    // fitted line really falls.
    ASSERT_LT(ostrel::Model::create(*contour, p, 220)->regression_slope, 0.0);
    auto r = optimize::optimize(*contour, p, 220);
    ASSERT_TRUE(r) << r.error().display();
    // The search changes the magnitude between 1 and 500 and leaves the sign alone, so the result
    // stays within [-500, -1].
    EXPECT_LE(r->params.radius_factor, -1.0);
    EXPECT_GE(r->params.radius_factor, -500.0);
}

}  // namespace
