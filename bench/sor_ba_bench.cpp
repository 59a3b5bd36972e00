// The bundle adjustment on a synthetic problem of eight 1200 × 900 views of
// a barrel, 600 tracks of three observations and six band curves of 13
// points per view: one evaluation of its cost, and one whole adjustment
// (four focal starts and the main run) started with every focal length 25 %
// short; with one thread and with all cores; and the main run of the
// Levenberg-Marquardt loop from three starts, with the cost it reaches.
// Built only with the tests, whose rendered scenes it uses.

#include <cmath>
#include <vector>

#include "ostrel/stitch/detail/sor_ba.hpp"
#include "ostrel_test/ba_inputs.hpp"
#include "ostrel_test/ba_problem.hpp"
#include "threads.hpp"

namespace {

const ostrel_test::ba::Problem& eight_views() {
    static const ostrel_test::ba::Problem problem = [] {
        ostrel_test::ba::ProblemOptions o;
        o.views = 8;
        o.tracks = 600;
        o.min_observations = 3;
        o.max_observations = 3;
        o.bands = 6;
        return ostrel_test::ba::make_problem(o);
    }();
    return problem;
}

void BM_EvalCost(benchmark::State& state) {
    const auto& pb = eight_views();
    // A state off the truth, so that the band fits iterate as they do in
    // the adjustment.
    ostrel::sor_ba::BaState at = pb.truth();
    for (auto& p : at.poses) {
        p.h += 0.01;
        p.tilt += 0.005;
        p.distance *= 1.02;
    }
    const auto limit = ostrel_bench::limit_threads(state);
    ostrel::sor_ba::CostBreakdown cost;
    for (auto _ : state) {
        cost = ostrel::sor_ba::eval_cost(pb.problem, at);
        benchmark::DoNotOptimize(cost.total);
    }
    state.counters["sil"] = static_cast<double>(cost.sil_count);
    state.counters["feat"] = static_cast<double>(cost.feat_count);
    state.counters["band"] = static_cast<double>(cost.band_count);
}
BENCHMARK(BM_EvalCost)->Apply(ostrel_bench::thread_args);

void BM_Optimize(benchmark::State& state) {
    const auto& pb = eight_views();
    ostrel_test::ba::DriverInputs in = ostrel_test::ba::driver_inputs(pb);
    for (std::size_t v = 0; v < in.views.size(); ++v) in.perturb(v, 0.75, 0.0, 0.0);
    const auto limit = ostrel_bench::limit_threads(state);
    bool accepted = false;
    double feat_rms = 0.0;
    for (auto _ : state) {
        const auto r = ostrel::sor_ba::optimize(in.views, in.samples, in.tracks, 0, false);
        accepted = r && r->accepted;
        feat_rms = r ? r->feat_rms : 0.0;
        benchmark::DoNotOptimize(accepted);
    }
    state.counters["accepted"] = accepted ? 1.0 : 0.0;
    state.counters["feat_rms"] = feat_rms;
}
BENCHMARK(BM_Optimize)->Apply(ostrel_bench::thread_args);

// The main run of the loop (22 iterations) on the eight-view problem from
// its truth moved off: tilts, azimuths and camera heights moved and the
// profile bent by up to 5 %, with every focal length and distance kept
// (start 0), 10 % short (1) or 25 % short (2). Counters: the cost at the
// start and at the end, the iterations run, and whether the loop ended
// because no attempt of an iteration lowered the cost.
void BM_LmMainRun(benchmark::State& state) {
    const auto& pb = eight_views();
    const double scale = state.range(0) == 0 ? 1.0 : state.range(0) == 1 ? 0.9 : 0.75;
    std::vector<ostrel::sor_ba::CamPose> start = pb.poses;
    for (std::size_t v = 0; v < start.size(); ++v) {
        ostrel::sor_ba::CamPose& p = start[v];
        p.focal_mm *= scale;
        p.distance *= scale;
        p.tilt += 0.02 * std::sin(static_cast<double>(v));
        if (v != 0) p.theta += 0.03 * std::cos(static_cast<double>(v));
        p.h += 0.02;
    }
    ostrel::sor_ba::ProfileSpline profile = pb.profile;
    for (std::size_t j = 0; j < profile.coeffs.size(); ++j)
        profile.coeffs[j] *= 1.0 + 0.05 * std::sin(static_cast<double>(j));
    const double initial = pb.cost(start).total;
    ostrel::sor_ba::CostBreakdown cost;
    ostrel::sor_ba::LmTrace trace;
    for (auto _ : state) {
        ostrel::sor_ba::BaState at{start, profile, pb.tracks};
        trace = {};
        cost = ostrel::sor_ba::run_lm(pb.problem, at, 22, &trace);
        const double total = cost.total;
        benchmark::DoNotOptimize(total);
    }
    state.counters["cost_start"] = initial;
    state.counters["cost_end"] = cost.total;
    state.counters["iterations"] =
        trace.attempts.empty() ? 0.0 : static_cast<double>(trace.attempts.back().iteration + 1);
    state.counters["no_acceptable_step"] = trace.stop == ostrel::sor_ba::LmStop::NoAcceptableStep ? 1.0 : 0.0;
}
BENCHMARK(BM_LmMainRun)->ArgName("start")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
