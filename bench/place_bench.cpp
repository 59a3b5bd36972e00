// Angular placement of generated rings of views (feature lists drawn without
// images, a fifth of the matches wrong), with one thread and with all cores:
// the distance search places the views 25 times per stitch. Built only with
// the tests, whose feature generator it uses.

#include "ostrel/stitch/detail/placement.hpp"
#include "ostrel_test/feature_gen.hpp"
#include "threads.hpp"

namespace {

// 8 views 45° apart: about 150 true matches per neighbour pair, or
// `scale` times as many.
const ostrel_test::FeatureScene& ring(int scale) {
    static const ostrel_test::FeatureScene plain = [] { return ostrel_test::make_feature_scene({}); }();
    static const ostrel_test::FeatureScene dense = [] {
        ostrel_test::FeatureSceneOptions o;
        o.points = 2400 * 4;
        o.matches_at_45 = 150.0 * 4;
        o.matches_at_90 = 50.0 * 4;
        return ostrel_test::make_feature_scene(o);
    }();
    return scale == 1 ? plain : dense;
}

void place_ring(benchmark::State& state, int scale) {
    const auto& scene = ring(scale);
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        auto p = ostrel::stitch::place(scene.features, scene.pairs, 0, 8, false);
        benchmark::DoNotOptimize(p.angles.data());
    }
}

void BM_PlaceRing8(benchmark::State& state) { place_ring(state, 1); }
void BM_PlaceRing8Dense(benchmark::State& state) { place_ring(state, 4); }
BENCHMARK(BM_PlaceRing8)->Apply(ostrel_bench::thread_args);
BENCHMARK(BM_PlaceRing8Dense)->Apply(ostrel_bench::thread_args);

void BM_RelaxRing8(benchmark::State& state) {
    const auto& scene = ring(1);
    const auto placed = ostrel::stitch::place(scene.features, scene.pairs, 0, 8, false);
    for (auto _ : state) {
        auto p = placed;
        ostrel::stitch::relax(p, 0);
        benchmark::DoNotOptimize(p.angles.data());
    }
}
BENCHMARK(BM_RelaxRing8)->Unit(benchmark::kMillisecond);

}  // namespace
