// The whole stitch of a ring of eight 1200 × 900 photographs of a painted
// barrel at 35 mm, with their exact masks and no focal length given, at the
// working size 800: preparation, joint refinement, distance search,
// re-preparation, unrolling, equalisation and blending. With one thread and
// with all cores.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/stitch.hpp"
#include "ostrel_test/scene.hpp"
#include "ring_views.hpp"
#include "threads.hpp"

namespace {

const std::vector<ostrel::View>& ring() {
    static const std::vector<ostrel::View> views = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 8;
        o.width = 1200;
        o.height = 900;
        o.tilt = 0.14;
        o.shading = true;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        return ostrel_bench::ring_views(o);
    }();
    return views;
}

void BM_StitchRing(benchmark::State& state) {
    const auto& views = ring();
    const auto limit = ostrel_bench::limit_threads(state);
    ostrel::StitchOptions options;
    options.max_size = 800;
    for (auto _ : state) {
        auto result = ostrel::stitch::stitch(views, options);
        if (!result) {
            std::fprintf(stderr, "stitch failed: %s\n", result.error().message.c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(result->unrolling.data.data());
    }
}
BENCHMARK(BM_StitchRing)->Apply(ostrel_bench::thread_args);

}  // namespace
