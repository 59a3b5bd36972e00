// One whole bundle adjustment (four focal starts and the main run) of a
// synthetic problem of eight 1200 × 900 views of a barrel: 600 tracks of
// three observations and six band curves of 13 points per view, started
// with every focal length 25 % short, with one thread and with all cores.
// Built only with the tests, whose rendered scenes it uses.

#include "ostrel/stitch/sor_ba.hpp"
#include "ostrel_test/ba_inputs.hpp"
#include "ostrel_test/ba_problem.hpp"
#include "threads.hpp"

namespace {

const ostrel_test::ba::Problem& solver_problem() {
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

void BM_Optimize(benchmark::State& state) {
    const auto& pb = solver_problem();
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
