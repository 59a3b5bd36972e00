// Arc-length patch of one prepared 2000 × 1500 ring view at the stitch's
// size limit (1400 pixels wide), with one thread and with all cores. Built
// only with the tests, whose rendered scenes it uses.

#include <cstdio>
#include <cstdlib>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/matcher.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

const ostrel::Prepared& prepared_view() {
    static const ostrel::Prepared view = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 1;
        o.width = 2000;
        o.height = 1500;
        o.tilt = 0.15;
        const scene::Ring ring = scene::render_ring(o);
        ostrel::View v;
        v.image = ring.views[0].rendered.photo;
        v.mask = scene::mask_texture(ring.views[0]);
        ostrel::StitchOptions options;
        options.focal = ostrel::Focal::fixed(35.0);
        options.max_size = 0;
        auto p = ostrel::stitch::prepare_view(v, options);
        if (!p) {
            std::fprintf(stderr, "preparation failed: %s\n", p.error().message.c_str());
            std::abort();
        }
        return std::move(*p);
    }();
    return view;
}

void BM_ArcPatch(benchmark::State& state) {
    const auto view = ostrel::matcher::SurfaceView::of(prepared_view());
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        auto patch = ostrel::matcher::ArcPatch::build(view, 80.0, 1400);
        benchmark::DoNotOptimize(patch.grey.data());
    }
}
BENCHMARK(BM_ArcPatch)->Apply(ostrel_bench::thread_args);

}  // namespace
