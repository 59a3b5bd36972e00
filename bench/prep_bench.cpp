// Segmentation of a photograph on a uniform background, and the check that
// the mask it gives holds the whole vessel (detection as its second witness).

#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/proxy.hpp"
#include "threads.hpp"

namespace {

// A 6000 × 4000 photograph (or the same scene `scale` times as wide): a
// shaded vase with a handle on a grey, noisy background, the vessel
// covering about a third of the frame.
ostrel::Texture draw(double scale) {
    const auto w = static_cast<std::size_t>(6000.0 * scale), h = static_cast<std::size_t>(4000.0 * scale);
    std::vector<std::uint8_t> data(w * h * 4);
    std::uint64_t state = 12345;
    auto noise = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % 9) - 4;
    };
    auto byte = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (std::size_t y = 0; y < h; ++y) {
        const double fy = (static_cast<double>(y) + 0.5 - 400.0 * scale) / (3200.0 * scale);
        const double radius = 6000.0 * scale * (0.15 + 0.08 * std::sin(3.0 * fy + 0.3));
        for (std::size_t x = 0; x < w; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - 3000.0 * scale;
            const double hx = (dx - radius) / (500.0 * scale);
            const double hy = (fy - 0.45) / 0.15;
            const double ring = std::sqrt(hx * hx + hy * hy);
            const bool inside = fy >= 0.0 && fy <= 1.0 &&
                                (std::abs(dx) <= radius || (dx > radius && ring > 0.7 && ring < 1.0));
            const double shade = inside ? 0.6 + 0.4 * std::cos(dx / (radius + 600.0 * scale)) : 1.0;
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            p[0] = byte(static_cast<int>((inside ? 170.0 : 205.0) * shade) + noise());
            p[1] = byte(static_cast<int>((inside ? 95.0 : 205.0) * shade) + noise());
            p[2] = byte(static_cast<int>((inside ? 50.0 : 200.0) * shade) + noise());
            p[3] = 255;
        }
    }
    return ostrel::Texture::create(w, h, std::move(data));
}

const ostrel::Texture& photograph() {
    static const ostrel::Texture photo = draw(1.0);
    return photo;
}

const ostrel::Texture& small_photograph() {
    static const ostrel::Texture photo = draw(0.2887);  // 1732 × 1154, 2 MP
    return photo;
}

void BM_Segment24Megapixels(benchmark::State& state) {
    const ostrel::Texture& photo = photograph();
    const auto limit = ostrel_bench::limit_threads(state);
    std::size_t vessel = 0;
    for (auto _ : state) {
        const auto mask = ostrel::proxy::segment(photo);
        vessel = 0;
        for (auto f : mask) vessel += f;
        benchmark::DoNotOptimize(vessel);
    }
    state.counters["vessel_share"] = static_cast<double>(vessel) / static_cast<double>(photo.width * photo.height);
}
BENCHMARK(BM_Segment24Megapixels)->Apply(ostrel_bench::thread_args);

// What prepare-photo does before it unrolls: the pixel test, the mask, and
// the check of that mask against detection.
void check(benchmark::State& state, const ostrel::Texture& photo) {
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        const std::vector<std::uint8_t> test = ostrel::proxy::vessel_test(photo);
        const std::vector<std::uint8_t> mask = ostrel::proxy::segment_from_test(test, photo.width, photo.height);
        const auto checked = ostrel::photo::check_whole_vessel(photo, mask, test);
        benchmark::DoNotOptimize(checked);
        if (!checked) state.SkipWithError(checked.error().message.c_str());
    }
}
void BM_CheckWholeVessel2Megapixels(benchmark::State& state) { check(state, small_photograph()); }
void BM_CheckWholeVessel24Megapixels(benchmark::State& state) { check(state, photograph()); }
BENCHMARK(BM_CheckWholeVessel2Megapixels)->Apply(ostrel_bench::thread_args);
BENCHMARK(BM_CheckWholeVessel24Megapixels)->Apply(ostrel_bench::thread_args);

}  // namespace
