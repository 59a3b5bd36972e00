// The painted band field of a levelled photograph and its tilt estimate.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ostrel/prep/bands.hpp"
#include "threads.hpp"

namespace {

constexpr std::size_t kWidth = 2000, kHeight = 1500;

// A levelled 2000 × 1500 photograph: a barrel-shaped vessel about the middle
// column with five painted zones whose edges are the ellipses of a camera
// looking down by about 12°, on a pale background.
struct Scene {
    ostrel::Texture photo;
    std::vector<std::uint8_t> mask;
};

const Scene& scene() {
    static const Scene s = [] {
        std::vector<std::uint8_t> data(kWidth * kHeight * 4);
        std::vector<std::uint8_t> mask(kWidth * kHeight, 0);
        const double cx = kWidth / 2.0;
        const double edges[] = {420.0, 620.0, 860.0, 1080.0};
        const std::uint8_t paint[5][3] = {{190, 70, 40}, {35, 40, 150}, {235, 210, 70}, {25, 110, 45}, {120, 30, 100}};
        const double sag = std::sin(12.0 * std::numbers::pi / 180.0);
        for (std::size_t y = 0; y < kHeight; ++y) {
            const double fy = (static_cast<double>(y) + 0.5 - 200.0) / 1100.0;
            const double radius = 420.0 + 120.0 * std::sin(std::numbers::pi * fy);
            for (std::size_t x = 0; x < kWidth; ++x) {
                std::uint8_t* p = data.data() + (y * kWidth + x) * 4;
                const double dx = static_cast<double>(x) + 0.5 - cx;
                p[3] = 255;
                if (fy < 0.0 || fy > 1.0 || std::abs(dx) >= radius) {
                    p[0] = p[1] = p[2] = 235;
                    continue;
                }
                mask[y * kWidth + x] = 1;
                const double front = std::sqrt(1.0 - (dx / radius) * (dx / radius));
                const double shade = 0.55 + 0.45 * front;
                std::size_t zone = 0;
                for (double e : edges)
                    if (static_cast<double>(y) + 0.5 > e + radius * sag * front) ++zone;
                for (std::size_t c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(paint[zone][c] * shade);
            }
        }
        return Scene{ostrel::Texture::create(kWidth, kHeight, std::move(data)), std::move(mask)};
    }();
    return s;
}

void BM_BandFieldAndTilt(benchmark::State& state) {
    const Scene& s = scene();
    const auto limit = ostrel_bench::limit_threads(state);
    double tilt = 0.0, confidence = 0.0;
    for (auto _ : state) {
        const auto field = ostrel::BandField::create(s.photo, s.mask, kWidth / 2.0, kHeight / 2.0);
        const auto est = field ? field->estimate_tilt(1500.0, 27.0 * std::numbers::pi / 180.0) : std::nullopt;
        tilt = est ? est->tilt : 0.0;
        confidence = est ? est->confidence : 0.0;
        benchmark::DoNotOptimize(tilt);
    }
    state.counters["tilt_deg"] = tilt * 180.0 / std::numbers::pi;
    state.counters["confidence"] = confidence;
}
BENCHMARK(BM_BandFieldAndTilt)->Apply(ostrel_bench::thread_args);

}  // namespace
