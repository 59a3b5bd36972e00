// Arc-length patch of one prepared 2000 × 1500 ring view at the stitch's
// size limit (1400 pixels wide), and the built-in matching of a ring of
// eight 1200 × 900 views of a painted barrel, with one thread and with all
// cores. Built only with the tests, whose rendered scenes it uses.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/matcher.hpp"
#include "ostrel_test/scene.hpp"
#include "ring_views.hpp"
#include "threads.hpp"

namespace {

const ostrel::Prepared& prepared_view() {
    // The static local runs this lambda once, on the first call, so the benchmark's runs at
    // different thread counts share one prepared view.
    static const ostrel::Prepared view = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 1;
        o.width = 2000;
        o.height = 1500;
        // The angle is in radians: 0.15 is about 8.6 degrees.
        o.tilt = 0.15;
        const scene::Ring ring = scene::render_ring(o);
        ostrel::View v;
        v.image = ring.views[0].rendered.photo;
        v.mask = scene::mask_texture(ring.views[0]);
        ostrel::StitchOptions options;
        options.focal = ostrel::Focal::fixed(35.0);
        options.max_size = 0;
        auto p = ostrel::prep::prepare_view(v, options);
        // The function hands out a reference to a finished view and has no way to report a
        // failure, so the process ends here after printing the reason.
        if (!p) {
            std::fprintf(stderr, "preparation failed: %s\n", p.error().message.c_str());
            std::abort();
        }
        // The dereferenced result is an lvalue, so without the move the return would ask for a
        // copy of the prepared view.
        return std::move(*p);
    }();
    return view;
}

void BM_ArcPatch(benchmark::State& state) {
    // Taken before the thread limit and outside the loop, so rendering and preparing the view are
    // neither timed nor held to the thread count under test.
    const auto view = ostrel::matcher::SurfaceView::of(prepared_view());
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        auto patch = ostrel::matcher::ArcPatch::build(view, 80.0, 1400);
        benchmark::DoNotOptimize(patch.grey.data());
    }
}
BENCHMARK(BM_ArcPatch)->Apply(ostrel_bench::thread_args);

const std::vector<ostrel::Prepared>& prepared_ring() {
    static const std::vector<ostrel::Prepared> views = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 8;
        o.width = 1200;
        o.height = 900;
        o.tilt = 0.12;
        o.shading = true;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        return ostrel_bench::prepared_ring(o, ostrel::Focal::fixed(35.0));
    }();
    return views;
}

void BM_MatchRing(benchmark::State& state) {
    std::vector<ostrel::matcher::SurfaceView> views;
    // The ring lives in a static, so it outlasts these surface views, and building it on the first
    // call stays out of the timed loop.
    for (const auto& p : prepared_ring()) views.push_back(ostrel::matcher::SurfaceView::of(p));
    const auto limit = ostrel_bench::limit_threads(state);
    std::size_t matches = 0;
    for (auto _ : state) {
        const auto out = ostrel::matcher::extract_and_match(views, false, 80.0, 1400, std::nullopt);
        // Starting from zero in each iteration leaves the counter with the matches of the last run
        // alone: three runs finding 500 each report 500, not 1500.
        matches = 0;
        for (const auto& pair : out->pairs) matches += pair.second.size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_MatchRing)->Apply(ostrel_bench::thread_args);

}  // namespace
