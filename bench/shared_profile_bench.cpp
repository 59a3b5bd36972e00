// The shared radius profile of eight prepared 800 × 600 ring views of a vase,
// with one thread and with all cores: a camera-distance search runs it 25
// times. Built only with the tests, whose rendered scenes it uses.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/profile.hpp"
#include "ostrel_test/scene.hpp"
#include "ring_views.hpp"
#include "threads.hpp"

namespace {

std::vector<ostrel::Prepared>& prepared_views() {
    static std::vector<ostrel::Prepared> views = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 8;
        o.shape = scene::Shape::Vase;
        o.tilt = 0.15;
        return ostrel_bench::prepared_ring(o, ostrel::Focal::fixed(o.focal_mm));
    }();
    return views;
}

void BM_ShareProfiles(benchmark::State& state) {
    auto& views = prepared_views();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        ostrel::stitch::share_profiles(views, 0, false);
        benchmark::DoNotOptimize(views.front().left_radii.data());
    }
}
BENCHMARK(BM_ShareProfiles)->Apply(ostrel_bench::thread_args);

}  // namespace
