// The shared radius profile of eight prepared 800 × 600 ring views of a vase,
// with one thread and with all cores: a camera-distance search runs it 25
// times. Built only with the tests, whose rendered scenes it uses.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/profile.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

std::vector<ostrel::Prepared>& prepared_views() {
    static std::vector<ostrel::Prepared> views = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 8;
        o.shape = scene::Shape::Vase;
        o.tilt = 0.15;
        const scene::Ring ring = scene::render_ring(o);
        ostrel::StitchOptions options;
        options.focal = ostrel::Focal::fixed(o.focal_mm);
        options.max_size = 0;
        std::vector<ostrel::Prepared> out;
        for (const scene::RingView& rv : ring.views) {
            ostrel::View v;
            v.image = rv.rendered.photo;
            v.mask = scene::mask_texture(rv);
            auto p = ostrel::stitch::prepare_view(v, options);
            if (!p) {
                std::fprintf(stderr, "preparation failed: %s\n", p.error().message.c_str());
                std::abort();
            }
            out.push_back(std::move(*p));
        }
        return out;
    }();
    return views;
}

void BM_ShareProfiles(benchmark::State& state) {
    auto& views = prepared_views();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        ostrel::stitch::share_profiles(views, 0);
        benchmark::DoNotOptimize(views.front().left_radii.data());
    }
}
BENCHMARK(BM_ShareProfiles)->Apply(ostrel_bench::thread_args);

}  // namespace
