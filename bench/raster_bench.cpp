// The triangle rasteriser: a lattice mesh of the size an image render of a
// 4000 × 3000 texture draws (24 million triangles) at output resolutions 1000
// and 4000, and an attribute mesh with depth, each with one thread and with
// every core.

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "ostrel/render/raster.hpp"
#include "threads.hpp"

namespace {

struct Lattice {
    std::size_t width = 4000;
    std::size_t height = 3000;
    std::vector<ostrel::Point> positions;
    std::vector<std::array<float, 3>> colors;
};

// A gently bent lattice, as the mapped nodes of an unrolling are.
const Lattice& lattice() {
    static const Lattice l = [] {
        Lattice out;
        out.positions.reserve(out.width * out.height);
        out.colors.reserve(out.width * out.height);
        for (std::size_t j = 0; j < out.height; ++j)
            for (std::size_t k = 0; k < out.width; ++k) {
                const auto x = static_cast<double>(k);
                const auto y = static_cast<double>(out.height - j);
                out.positions.push_back({x * (1.0 + 0.1 * std::sin(y * 0.001)), y + 20.0 * std::cos(x * 0.002)});
                out.colors.push_back(
                    {static_cast<float>(k % 256) / 255.0f, static_cast<float>(j % 256) / 255.0f, 0.5f});
            }
        return out;
    }();
    return l;
}

template <std::size_t Resolution>
void BM_DrawMesh4000x3000(benchmark::State& state) {
    const Lattice& l = lattice();
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::Frame frame = ostrel::Frame::fit(l.positions, Resolution);
    for (auto _ : state) {
        ostrel::Canvas canvas = ostrel::Canvas::create(frame.width, frame.height);
        ostrel::raster::draw_mesh(frame, canvas, l.positions, l.colors, l.width, l.height);
        benchmark::DoNotOptimize(canvas.data.data());
    }
}
BENCHMARK(BM_DrawMesh4000x3000<1000>)->Apply(ostrel_bench::thread_args);
BENCHMARK(BM_DrawMesh4000x3000<4000>)->Apply(ostrel_bench::thread_args);

// A closed band of 1000 × 1000 vertices seen from the side into a 2000 × 2000
// attribute image, half of it hidden behind the other half.
void BM_RasterAttributes2000(benchmark::State& state) {
    const std::size_t n = 1000;
    std::vector<ostrel::Point> positions;
    std::vector<float> depth;
    std::vector<std::array<float, 4>> attributes;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k) {
            const double a = static_cast<double>(k) / static_cast<double>(n) * 6.283185307179586;
            positions.push_back({500.0 + 400.0 * std::sin(a), static_cast<double>(j)});
            depth.push_back(static_cast<float>(std::cos(a)));
            attributes.push_back({static_cast<float>(k), static_cast<float>(j), 0.0f, 1.0f});
        }
    std::vector<std::size_t> indices;
    for (std::size_t j = 0; j + 1 < n; ++j)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t k1 = (k + 1) % n;
            indices.insert(indices.end(), {j * n + k, j * n + k1, (j + 1) * n + k});
            indices.insert(indices.end(), {j * n + k1, (j + 1) * n + k1, (j + 1) * n + k});
        }
    const ostrel::Frame frame{0.0, 0.0, 1000.0, 1000.0, 2000, 2000};
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ostrel::raster::raster_attributes(2000, 2000, frame, positions, depth, attributes, indices));
}
BENCHMARK(BM_RasterAttributes2000)->Apply(ostrel_bench::thread_args);

}  // namespace
