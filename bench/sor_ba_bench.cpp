// The bundle adjustment on a synthetic problem of eight 1200 × 900 views of
// a barrel, 600 tracks of three observations and six band curves of 13
// points per view: one evaluation of its cost, and one whole adjustment
// (four focal starts and the main run) started with every focal length 25 %
// short; with one thread and with all cores. Built only with the tests,
// whose rendered scenes it uses.

#include "ostrel/stitch/sor_ba.hpp"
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
    std::vector<ostrel::sor_ba::CamPose> poses = pb.poses;
    for (auto& p : poses) {
        p.h += 0.01;
        p.tilt += 0.005;
        p.distance *= 1.02;
    }
    const auto limit = ostrel_bench::limit_threads(state);
    ostrel::sor_ba::CostBreakdown cost;
    for (auto _ : state) {
        cost = pb.cost(poses);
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

}  // namespace
