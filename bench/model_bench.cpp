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
#include "vase_ply.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = ostrel::model;

// A vase turned about Z with vertex colours: 1000 columns × 501 rings of
// vertices, 1,000,000 triangles, written once as binary little-endian PLY.
class VaseFile {
public:
    // The process id in the name keeps two benchmark processes running at once from overwriting or
    // deleting each other's file.
    VaseFile() : path_(fs::temp_directory_path() / ("ostrel_bench_vase_" + std::to_string(::getpid()) + ".ply")) {
        // 501 rings bound 500 bands of 1000 quads, and two triangles a quad give 500 × 1000 × 2 =
        // 1,000,000.
        const std::string bytes = ostrel_bench::vase_ply_bytes(1000, 501);
        // The stream is a temporary destroyed at the end of this statement, which flushes and
        // closes the file before a benchmark opens it.
        std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~VaseFile() {
        std::error_code ec;
        // The overload taking an error code reports a failed removal without throwing; an
        // exception leaving this destructor would end the program.
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& vase_file() {
    // Written on the first call and removed when static objects are destroyed at exit, so the path
    // stays usable for every benchmark in between.
    static const VaseFile file;
    return file.path();
}

const ostrel::model::Mesh& vase() {
    static const ostrel::model::Mesh mesh = [] {
        auto m = ostrel::ply::load(vase_file());
        if (!m) std::abort();
        // Centring belongs to the cached setup, so the benchmarks that share this mesh time only
        // the rasterising.
        m->center();
        return std::move(*m);
    }();
    return mesh;
}

void BM_LoadPly1MTriangles(benchmark::State& state) {
    const fs::path& path = vase_file();
    const auto limit = ostrel_bench::limit_threads(state);
    // The loaded mesh is a temporary destroyed within the iteration, so the time includes freeing
    // it.
    for (auto _ : state) benchmark::DoNotOptimize(ostrel::ply::load(path));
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
        // Centring changes the mesh in place, so each iteration loads its own; reading the file is
        // part of the measured time.
        auto mesh = ostrel::ply::load(path);
        mesh->center();
        mesh->center();
        benchmark::DoNotOptimize(model::render_mask(*mesh));
        benchmark::DoNotOptimize(model::unroll_cylindrical(*mesh, nullptr, 2000, std::numbers::pi));
    }
}
BENCHMARK(BM_LoadAndRasterise1MTriangles)->Apply(ostrel_bench::thread_args);

}  // namespace
