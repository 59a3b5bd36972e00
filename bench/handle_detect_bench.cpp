// Handle detection in a levelled 2000 × 1500 view, alone and for eight
// views at once as the stitching runs it.

#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/parallel_for.h>

#include "ostrel/prep/handle_detect.hpp"
#include "threads.hpp"

namespace {

struct View {
    ostrel::Texture photo;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> body;
    std::size_t w = 0;
    std::size_t h = 0;
    double axis = 0.0;
};

// A shaded vase with painted bands and a handle loop on the right, on a
// grey, noisy background. The expected body is a few pixels wider than the
// true one, as a model outline is, so part of the handle lies inside it.
const View& view() {
    static const View v = [] {
        View v;
        v.w = 2000;
        v.h = 1500;
        v.axis = 900.0;
        std::vector<std::uint8_t> data(v.w * v.h * 4);
        v.mask.assign(v.w * v.h, 0);
        v.body.assign(v.w * v.h, 0);
        std::uint64_t state = 99;
        auto noise = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<int>((state >> 33) % 9) - 4;
        };
        auto byte = [](double x) { return static_cast<std::uint8_t>(x < 0.0 ? 0.0 : (x > 255.0 ? 255.0 : x)); };
        for (std::size_t y = 0; y < v.h; ++y) {
            const double cy = static_cast<double>(y) + 0.5;
            const double t = (cy - 150.0) / 1200.0;
            const bool rows = t >= 0.0 && t <= 1.0;
            const double radius = 420.0 + 90.0 * std::sin(3.0 * t + 0.4);
            for (std::size_t x = 0; x < v.w; ++x) {
                const double cx = static_cast<double>(x) + 0.5;
                const double dx = cx - v.axis;
                const double ring = std::hypot((dx - radius - 90.0) / 200.0, (cy - 650.0) / 260.0);
                const bool in_body = rows && std::abs(dx) <= radius;
                const bool in_handle = !in_body && rows && ring >= 0.75 && ring <= 1.0;
                const std::size_t i = y * v.w + x;
                v.mask[i] = in_body || in_handle ? 1 : 0;
                v.body[i] = rows && std::abs(dx) <= radius + 6.0 ? 1 : 0;
                double r = 200.0, g = 200.0, b = 195.0;
                if (in_body || in_handle) {
                    const double shade = in_body ? 0.55 + 0.45 * std::cos(1.3 * dx / radius) : 0.8;
                    const bool band = std::fmod(t * 9.0, 1.0) < 0.18;
                    r = (band ? 60.0 : 175.0) * shade;
                    g = (band ? 40.0 : 100.0) * shade;
                    b = (band ? 30.0 : 55.0) * shade;
                }
                std::uint8_t* p = data.data() + i * 4;
                p[0] = byte(r + noise());
                p[1] = byte(g + noise());
                p[2] = byte(b + noise());
                p[3] = 255;
            }
        }
        v.photo = ostrel::Texture::create(v.w, v.h, std::move(data));
        return v;
    }();
    return v;
}

void BM_HandleDetectOneView(benchmark::State& state) {
    const View& v = view();
    const auto limit = ostrel_bench::limit_threads(state);
    std::size_t handle = 0;
    for (auto _ : state) {
        const auto result = ostrel::handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis);
        handle = 0;
        for (const auto f : result) handle += f;
        benchmark::DoNotOptimize(handle);
    }
    state.counters["handle_pixels"] = static_cast<double>(handle);
}
BENCHMARK(BM_HandleDetectOneView)->Apply(ostrel_bench::thread_args);

// One task per view, as the stitching re-detects the handles of its views.
void BM_HandleDetectEightViews(benchmark::State& state) {
    const View& v = view();
    const auto limit = ostrel_bench::limit_threads(state);
    std::vector<std::vector<std::uint8_t>> results(8);
    for (auto _ : state) {
        tbb::parallel_for(std::size_t{0}, results.size(), [&](std::size_t k) {
            results[k] = ostrel::handles::detect(v.photo, v.mask, v.body, v.w, v.h, v.axis);
        });
        benchmark::DoNotOptimize(results.data());
    }
}
BENCHMARK(BM_HandleDetectEightViews)->Apply(ostrel_bench::thread_args);

}  // namespace
