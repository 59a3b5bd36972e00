// The search for the camera distance over a ring of eight photographs of a
// painted barrel taken at 35 mm, six largest radii from the axis, prepared
// from working copies of 800 pixels with the default focal length (the
// situation in which a stitch searches), and the 25 shared-profile passes
// such a search makes. With one thread and with all cores.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/detail/distance.hpp"
#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/detail/profile.hpp"
#include "ostrel_test/rings.hpp"
#include "ostrel_test/scene.hpp"
#include "ring_views.hpp"
#include "threads.hpp"

namespace {

struct Problem {
    std::vector<ostrel::Prepared> views;
    ostrel::stitch::ExtractedMatches matches;
};

const Problem& problem() {
    static const Problem p = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 8;
        o.width = 1200;
        o.height = 900;
        o.vessel_height = 540.0;
        o.distance = 6.0 * o.radius_share * o.vessel_height;
        o.camera_height = 0.5;
        o.shading = true;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        Problem out;
        out.views = ostrel_bench::prepared_ring(o, ostrel::Focal::automatic(), 800);
        ostrel::stitch::for_detection(out.views, 0, false);
        auto m = ostrel::stitch::extract_and_match_prepared(out.views, 80.0, false, 1400, std::nullopt);
        if (!m) std::abort();
        out.matches = std::move(*m);
        ostrel::stitch::set_focal(out.views, out.matches.features, 0, false);
        return out;
    }();
    return p;
}

std::vector<ostrel::Prepared> fresh_views() {
    std::vector<ostrel::Prepared> views;
    for (const auto& v : problem().views) views.push_back(ostrel_test::rings::copy_of(v));
    return views;
}

void BM_DistanceSearch(benchmark::State& state) {
    const Problem& p = problem();
    const auto limit = ostrel_bench::limit_threads(state);
    double factor = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ostrel::Prepared> views = fresh_views();
        auto features = p.matches.features;
        state.ResumeTiming();
        ostrel::stitch::DistanceSearch search{.views = views, .features = features, .pairs = &p.matches.pairs,
                                              .reference = 0, .min_inliers = 8, .debug = false, .best = std::nullopt};
        factor = ostrel::stitch::find_camera_distance(search).first;
        benchmark::DoNotOptimize(factor);
    }
    state.counters["factor"] = factor;
}
BENCHMARK(BM_DistanceSearch)->Apply(ostrel_bench::thread_args);

// The shared-profile passes of one search: 25 of them.
void BM_SearchShareProfiles(benchmark::State& state) {
    const auto limit = ostrel_bench::limit_threads(state);
    std::vector<ostrel::Prepared> views = fresh_views();
    for (auto _ : state) {
        for (int k = 0; k < 25; ++k) ostrel::stitch::share_profiles(views, 0, false);
        benchmark::DoNotOptimize(views[0].left_radii.data());
    }
}
BENCHMARK(BM_SearchShareProfiles)->Apply(ostrel_bench::thread_args);

}  // namespace
