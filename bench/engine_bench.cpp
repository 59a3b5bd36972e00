// Lattice mapping and distortion measures.

#include "ostrel/core/distortion.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/core/optimize.hpp"
#include "ostrel_test/masks.hpp"
#include "threads.hpp"

namespace {

// Times lattice mapping, distortion measures and one optimiser objective over a single synthetic
// vase contour. The contour is built from a 1200 × 2900 mask on the first call and returned by
// reference afterwards, so the benchmarks share it.
const ostrel::Contour& contour() {
    static const ostrel::Contour c = [] {
        const auto m = ostrel_test::vase_mask(1200, 2900);
        auto profile = ostrel::Profile::from_mask_rgba(m.rgba, m.width, m.height);
        return std::move(*ostrel::Contour::create(std::move(*profile), ostrel::Params{}.smoothing));
    }();
    return c;
}

ostrel::Model model(bool isotropy) {
    ostrel::Params p;
    p.enforce_isotropy = isotropy;
    return *ostrel::Model::create(contour(), p, 3000);
}

void BM_MapLattice4000x3000(benchmark::State& state) {
    // The named result lives until the function returns, so it spans the set-up as well as the
    // loop.
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::Model m = model(false);
    // Model and tables are built ahead of the loop, which leaves only map_lattice in the measured
    // time.
    const ostrel::Tables t = m.tables(4000, 3000, false);
    for (auto _ : state) benchmark::DoNotOptimize(m.map_lattice(t));
}
BENCHMARK(BM_MapLattice4000x3000)->Apply(ostrel_bench::thread_args);

void BM_Distortion500(benchmark::State& state) {
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::Model m = model(false);
    for (auto _ : state) benchmark::DoNotOptimize(m.distortion_wh(500, 500));
}
BENCHMARK(BM_Distortion500)->Apply(ostrel_bench::thread_args);

// Same 500 × 500 request as BM_Distortion500 with enforce_isotropy set, so comparing the two shows
// what that flag costs.
void BM_Distortion500Isotropy(benchmark::State& state) {
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::Model m = model(true);
    for (auto _ : state) benchmark::DoNotOptimize(m.distortion_wh(500, 500));
}
BENCHMARK(BM_Distortion500Isotropy)->Apply(ostrel_bench::thread_args);

}  // namespace

namespace {

// One optimiser evaluation: a model for a 3000-row texture and the weighted
// distortion sum on 100 × 100 cells.
void BM_OptimizerEvaluation(benchmark::State& state) {
    const auto limit = ostrel_bench::limit_threads(state);
    ostrel::Params p;
    p.interpolation_factor = 0.4;
    // The parameters stay fixed, so each iteration evaluates the same point.
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::optimize::objective(contour(), p, 3000));
    // kIsRate divides the count by the measured time: 200 iterations in 4 s report 50 evaluations
    // per second.
    state.counters["evaluations"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OptimizerEvaluation)->Apply(ostrel_bench::thread_args);

}  // namespace
