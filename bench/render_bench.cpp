// The unrolled image of a 4000 × 3000 texture at input scale 1.

#include <vector>

#include "ostrel/core/model.hpp"
#include "ostrel/render/render.hpp"
#include "ostrel_test/masks.hpp"
#include "threads.hpp"

namespace {

// The contour and texture that both output resolutions render, kept together so that they are
// built once.
struct Scene {
    ostrel::Contour contour;
    ostrel::Texture texture;
};

const Scene& scene() {
    // Built on the first call, which render_at makes before its timed loop, so the mask, profile
    // and contour work stays out of the measurement.
    static const Scene s = [] {
        const auto m = ostrel_test::vase_mask(1200, 2900);
        auto profile = ostrel::Profile::from_mask_rgba(m.rgba, m.width, m.height);
        auto contour = ostrel::Contour::create(std::move(*profile), ostrel::Params{}.smoothing);
        const std::size_t w = 4000, h = 3000;
        std::vector<std::uint8_t> data(w * h * 4);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* p = data.data() + (y * w + x) * 4;
                // Red and green keep the low eight bits of the coordinates: x = 300 gives 44.
                p[0] = static_cast<std::uint8_t>(x);
                p[1] = static_cast<std::uint8_t>(y);
                // Blue is a checkerboard of 50-pixel squares: (60, 10) gives 1 + 0, odd, so 220;
                // (60, 60) gives 2, so 30.
                p[2] = static_cast<std::uint8_t>((x / 50 + y / 50) % 2 ? 220 : 30);
                p[3] = 255;
            }
        return Scene{std::move(*contour), ostrel::Texture::create(w, h, std::move(data))};
    }();
    return s;
}

void render_at(benchmark::State& state, std::uint32_t resolution) {
    const Scene& s = scene();
    const auto limit = ostrel_bench::limit_threads(state);
    ostrel::Params p;
    p.output_resolution = resolution;
    // The model is made once per run, outside the loop, so the loop times the render alone.
    const ostrel::Model m = *ostrel::Model::create(s.contour, p, s.texture.height);
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::render(m, s.texture));
}

void BM_Render4000x3000To1000(benchmark::State& state) { render_at(state, 1000); }
void BM_Render4000x3000To4000(benchmark::State& state) { render_at(state, 4000); }
BENCHMARK(BM_Render4000x3000To1000)->Apply(ostrel_bench::thread_args);
BENCHMARK(BM_Render4000x3000To4000)->Apply(ostrel_bench::thread_args);

}  // namespace
