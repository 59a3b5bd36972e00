// Elastic fields of eight views with 1000 control points each, and the
// layers of eight prepared 1200 × 900 ring views rendered into a 2000 × 700
// unrolling, with one thread and with all cores. Built only with the tests,
// whose rendered scenes it uses.

#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <vector>

#include "ostrel/core/angle.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/elastic.hpp"
#include "ostrel/stitch/unroll.hpp"
#include "ostrel_test/scene.hpp"
#include "ring_views.hpp"
#include "threads.hpp"

namespace {

constexpr double kBenchPi = std::numbers::pi;

// Eight views 45° apart in a loop; each edge holds 500 matches with small
// mismatches, so that every view gets 1000 control points.
struct Loop {
    std::vector<std::vector<ostrel::stitch::Feature>> features;
    ostrel::stitch::Placement placement;
};

// The two features of a match point the same way: theta plus the view's angle agrees to within
// 0.005 rad, modulo a turn. The fixed seed gives every run the same matches.
Loop matched_loop() {
    Loop m;
    std::uint64_t state = 99;
    // The state wraps modulo 2^64 by unsigned overflow; its top 53 bits over 2^53 give a double in
    // [0, 1).
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    constexpr std::size_t views = 8;
    m.features.resize(views);
    m.placement.heights.assign(views, {1.0, 0.0});
    m.placement.links.assign(views, std::nullopt);
    for (std::size_t v = 0; v < views; ++v) {
        // Angles from half a turn on wrap: v = 4 becomes −π, and v = 5 goes from 5π/4 to −3π/4.
        m.placement.angles.push_back(ostrel::wrap_angle(static_cast<double>(v) * kBenchPi / 4.0));
        // The modulo closes the loop: view 7 is linked to view 0, so each view lies on two edges.
        const std::size_t w = (v + 1) % views;
        ostrel::stitch::PlacementEdge e{v, w, kBenchPi / 4.0, {}};
        for (std::size_t k = 0; k < 500; ++k) {
            const double theta = 0.1 + 0.6 * next();
            const double t = next();
            // The sizes are the indices that the two features get just below, so this must come
            // before both push_backs.
            e.inliers.emplace_back(m.features[v].size(), m.features[w].size());
            m.features[v].push_back({.theta = theta, .t = t});
            // The same point seen from a view 45° further on: theta in [0.1, 0.7) becomes about
            // −0.69 to −0.08, mismatch included; t moves by at most 0.002.
            m.features[w].push_back({.theta = theta - kBenchPi / 4.0 + 0.01 * (next() - 0.5),
                                     .t = t + 0.004 * (next() - 0.5)});
        }
        m.placement.edges.push_back(std::move(e));
    }
    return m;
}

void BM_ElasticFields(benchmark::State& state) {
    const Loop loop = matched_loop();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        auto fields = ostrel::stitch::elastic_fields(8, loop.placement, loop.features, true);
        benchmark::DoNotOptimize(fields.data());
    }
}
BENCHMARK(BM_ElasticFields)->Apply(ostrel_bench::thread_args);

const std::vector<ostrel::Prepared>& prepared_ring() {
    // Built once, on first use, and shared by the runs of both thread counts.
    static const std::vector<ostrel::Prepared> views = [] {
        namespace scene = ostrel_test::scene;
        scene::RingOptions o;
        o.views = 8;
        o.width = 1200;
        o.height = 900;
        o.tilt = 0.12;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        std::vector<ostrel::Prepared> out = ostrel_bench::prepared_ring(o, ostrel::Focal::fixed(35.0));
        for (ostrel::Prepared& p : out) p.update_handles();
        return out;
    }();
    return views;
}

void BM_RenderLayers(benchmark::State& state) {
    const auto& views = prepared_ring();
    const Loop loop = matched_loop();
    const auto fields = ostrel::stitch::elastic_fields(8, loop.placement, loop.features, true);
    // Heights, angles and fields come from the synthetic loop, not from these images; both have
    // eight views.
    const ostrel::stitch::UnrollContext context{views, loop.placement.heights, fields, 2000, 700,
                                                ostrel::stitch::largest_view_angle(80.0)};
    // Set only after the ring and the fields are ready, so that the one-thread run does not hold
    // this untimed preparation to one core.
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        auto layers = ostrel::stitch::render_views(context, loop.placement.angles);
        benchmark::DoNotOptimize(layers.data());
    }
}
BENCHMARK(BM_RenderLayers)->Apply(ostrel_bench::thread_args);

}  // namespace
