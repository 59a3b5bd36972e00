// Loading a binary PLY mesh of one million triangles and rasterising it into
// the silhouette mask and the cylindrical unrolling.

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/prep/model_raster.hpp"
#include "ostrel/prep/ply.hpp"
#include "threads.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = ostrel::prep::model;

// A vase turned about Z with vertex colours: 1000 columns × 501 rings of
// vertices, 1,000,000 triangles, written once as binary little-endian PLY.
class VaseFile {
public:
    VaseFile() : path_(fs::temp_directory_path() / ("ostrel_bench_vase_" + std::to_string(::getpid()) + ".ply")) {
        constexpr std::uint32_t columns = 1000, rings = 501;
        std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                            std::to_string(columns * rings) +
                            "\nproperty float x\nproperty float y\nproperty float z\n"
                            "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                            "element face " + std::to_string(2 * columns * (rings - 1)) +
                            "\nproperty list uchar int vertex_indices\nend_header\n";
        auto put = [&bytes](const auto& value) {
            char raw[sizeof value];
            std::memcpy(raw, &value, sizeof value);
            bytes.append(raw, sizeof value);
        };
        for (std::uint32_t k = 0; k < rings; ++k) {
            const double h = static_cast<double>(k) / (rings - 1);
            const double radius = 0.3 + 0.15 * std::sin(3.0 * h + 0.5) + 0.05 * std::cos(11.0 * h);
            for (std::uint32_t s = 0; s < columns; ++s) {
                const double a = 2.0 * std::numbers::pi * s / columns;
                put(static_cast<float>(radius * std::cos(a)));
                put(static_cast<float>(radius * std::sin(a)));
                put(static_cast<float>(h * 1.4));
                put(static_cast<std::uint8_t>(120 + 100 * std::sin(5.0 * a)));
                put(static_cast<std::uint8_t>(40 + 200 * h));
                put(static_cast<std::uint8_t>(60));
            }
        }
        for (std::uint32_t k = 0; k + 1 < rings; ++k)
            for (std::uint32_t s = 0; s < columns; ++s) {
                const auto a = static_cast<std::int32_t>(k * columns + s);
                const auto b = static_cast<std::int32_t>(k * columns + (s + 1) % columns);
                const std::int32_t c = a + static_cast<std::int32_t>(columns);
                const std::int32_t d = b + static_cast<std::int32_t>(columns);
                for (const std::array<std::int32_t, 3>& tri : {std::array{a, b, d}, std::array{a, d, c}}) {
                    put(std::uint8_t{3});
                    for (const std::int32_t i : tri) put(i);
                }
            }
        std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~VaseFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& vase_file() {
    static const VaseFile file;
    return file.path();
}

const ostrel::prep::Mesh& vase() {
    static const ostrel::prep::Mesh mesh = [] {
        auto m = ostrel::prep::ply::load(vase_file());
        if (!m) std::abort();
        m->center();
        return std::move(*m);
    }();
    return mesh;
}

void BM_LoadPly1MTriangles(benchmark::State& state) {
    const fs::path& path = vase_file();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::prep::ply::load(path));
}
BENCHMARK(BM_LoadPly1MTriangles)->Apply(ostrel_bench::thread_args);

void BM_RenderMask1MTriangles(benchmark::State& state) {
    const auto& mesh = vase();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) benchmark::DoNotOptimize(model::render_mask(mesh));
}
BENCHMARK(BM_RenderMask1MTriangles)->Apply(ostrel_bench::thread_args);

void BM_UnrollCylindrical1MTriangles2000(benchmark::State& state) {
    const auto& mesh = vase();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) benchmark::DoNotOptimize(model::unroll_cylindrical(mesh, nullptr, 2000, std::numbers::pi));
}
BENCHMARK(BM_UnrollCylindrical1MTriangles2000)->Apply(ostrel_bench::thread_args);

// What prepare-model does between reading the file and writing the images.
void BM_LoadAndRasterise1MTriangles(benchmark::State& state) {
    const fs::path& path = vase_file();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        auto mesh = ostrel::prep::ply::load(path);
        mesh->center();
        mesh->center();
        benchmark::DoNotOptimize(model::render_mask(*mesh));
        benchmark::DoNotOptimize(model::unroll_cylindrical(*mesh, nullptr, 2000, std::numbers::pi));
    }
}
BENCHMARK(BM_LoadAndRasterise1MTriangles)->Apply(ostrel_bench::thread_args);

}  // namespace
