// Equalising and blending the layers of a stitch: eight views of a painted
// pattern placed every 45° around a 2000 × 700 unrolling, each covering
// ±80° of its own angle with weight cos² φ, lit from the camera and exposed
// a little differently, with one thread and with all cores.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ostrel/stitch/detail/blend.hpp"
#include "ostrel/stitch/detail/equalize.hpp"
#include "threads.hpp"

namespace {

constexpr std::size_t kWidth = 2000, kHeight = 700, kViews = 8;
constexpr double kPi = std::numbers::pi;

struct Stitch {
    std::vector<ostrel::stitch::ViewLayer> layers;
    std::vector<double> angles;
    std::vector<std::size_t> views;
};

const Stitch& layers() {
    static const Stitch s = [] {
        Stitch out;
        for (std::size_t k = 0; k < kViews; ++k) {
            const double angle = static_cast<double>(k) * kPi / 4.0 - (k >= 4 ? 2.0 * kPi : 0.0);
            const double gain = 1.0 + 0.04 * std::sin(3.0 * static_cast<double>(k));
            ostrel::stitch::ViewLayer l;
            l.colour.assign(kWidth * kHeight * 3, 0.0f);
            l.weight.assign(kWidth * kHeight, 0.0f);
            for (std::size_t x = 0; x < kWidth; ++x) {
                const double a = (static_cast<double>(x) + 0.5) / kWidth * 2.0 * kPi - kPi;
                double phi = std::fmod(a - angle + kPi, 2.0 * kPi);
                if (phi < 0.0) phi += 2.0 * kPi;
                phi -= kPi;
                if (std::fabs(phi) > 80.0 * kPi / 180.0) continue;
                const double c = std::cos(phi);
                for (std::size_t y = 0; y < kHeight; ++y) {
                    const std::size_t p = y * kWidth + x;
                    l.weight[p] = std::max(static_cast<float>(c * c), 0.0001f);
                    const double t = static_cast<double>(y) / kHeight;
                    const double base[3] = {120.0 + 70.0 * std::sin(9.0 * a + 5.0 * t) * std::cos(23.0 * t),
                                            110.0 + 60.0 * std::cos(17.0 * a - 3.0 * t),
                                            90.0 + 50.0 * std::sin(31.0 * a * t + 2.0)};
                    for (std::size_t ch = 0; ch < 3; ++ch)
                        l.colour[p * 3 + ch] = static_cast<float>(std::clamp(base[ch] * gain * (0.4 + 0.6 * c), 0.0, 255.0));
                }
            }
            out.layers.push_back(std::move(l));
            out.angles.push_back(angle);
            out.views.push_back(k);
        }
        return out;
    }();
    return s;
}

void BM_Equalize(benchmark::State& state) {
    const Stitch& input = layers();
    const auto limit = ostrel_bench::limit_threads(state);
    // Refilled from the input before each run, reusing its memory.
    std::vector<ostrel::stitch::ViewLayer> work = input.layers;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t k = 0; k < work.size(); ++k) work[k].colour = input.layers[k].colour;
        state.ResumeTiming();
        ostrel::stitch::equalize_exposure_and_shading(work, input.angles, input.views, kWidth, kHeight, false);
        benchmark::DoNotOptimize(work.front().colour.data());
    }
}
BENCHMARK(BM_Equalize)->Apply(ostrel_bench::thread_args);

void BM_Blend(benchmark::State& state) {
    const Stitch& input = layers();
    const auto limit = ostrel_bench::limit_threads(state);
    const std::size_t levels = ostrel::stitch::blend_level_count(5, kWidth, kHeight);
    for (auto _ : state) {
        const auto masks = ostrel::stitch::seam_masks(input.layers, kWidth, kHeight);
        const auto filled = ostrel::stitch::fill_uncovered(input.layers, kWidth, kHeight);
        auto image = ostrel::stitch::blend(input.layers, filled, masks, levels, kWidth, kHeight);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_Blend)->Apply(ostrel_bench::thread_args);

}  // namespace
