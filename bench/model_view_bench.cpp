// The 3D model view's point preview: building the view state of a mesh of
// 1.2 million coloured vertices (centring, sampling, sRGB colours) and
// rendering its 400 000 sampled points into the largest preview image,
// 1100 × 825 pixels. The render runs on the GUI thread whenever the orbit
// or the area changes, so its time is what a drag costs per frame.

#include <cmath>
#include <numbers>

#include "ostrel/gui/model_view.hpp"
#include "threads.hpp"

namespace {

ostrel::model::Mesh coloured_cylinder(int segments, int rings) {
    ostrel::model::Mesh m;
    std::vector<std::array<std::uint8_t, 3>> colours;
    for (int k = 0; k < rings; ++k) {
        for (int i = 0; i < segments; ++i) {
            const double a = 2.0 * std::numbers::pi * i / segments;
            const double r = 1.0 + 0.3 * std::sin(k * 0.01);
            m.positions.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                                   static_cast<float>(k) * 0.002f});
            colours.push_back({static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(k % 256), 90});
        }
    }
    m.colors = std::move(colours);
    return m;
}

const ostrel::model::Mesh& mesh() {
    static const ostrel::model::Mesh m = coloured_cylinder(1200, 1000);
    return m;
}

void BM_ModelStateCreate(benchmark::State& state) {
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        auto s = ostrel::gui::ModelState::create(mesh().clone(), nullptr);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ModelStateCreate)->Apply(ostrel_bench::thread_args);

void BM_PreviewRender(benchmark::State& state) {
    const auto limit = ostrel_bench::limit_threads(state);
    ostrel::gui::ModelState s = ostrel::gui::ModelState::create(mesh().clone(), nullptr);
    ostrel::gui::model_view::look_along(s, 0);
    for (auto _ : state) {
        auto p = ostrel::gui::model_view::render_points(*s.mesh, s.sample, s.sample_colors, s.orbit, 1100, 825);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_PreviewRender)->Apply(ostrel_bench::thread_args);

}  // namespace
