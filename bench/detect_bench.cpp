// Vessel detection on a generated 6000 × 4000 photograph: the detection
// itself at full size, and a whole detect-vessel run (read the PNG, reduce
// to the default working size of 2000, detect, scale the mask up, write it).
// Built only with the tests, whose rendered scenes it uses.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ostrel/app/cli.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;

// A vase with a handle on a wall and table, 6000 × 4000.
const scene::Rendered& photo() {
    static const scene::Rendered r = [] {
        scene::Scene s;
        s.camera.width = 6000;
        s.camera.height = 4000;
        s.backdrop = scene::Backdrop::Busy;
        s.vessel.height = 2600.0;
        s.vessel.radius = 720.0;
        s.vessel.distance = 6000.0;
        s.vessel.handle = scene::Handle{.top = 0.25, .bottom = 0.5};
        return scene::render(s);
    }();
    return r;
}

double coverage(const std::vector<std::uint8_t>& flags) {
    std::size_t n = 0;
    for (const auto f : flags) n += f;
    return static_cast<double>(n) / static_cast<double>(flags.size());
}

void BM_DetectVessel6000x4000(benchmark::State& state) {
    const scene::Rendered& r = photo();
    const auto limit = ostrel_bench::limit_threads(state);
    double covered = 0.0;
    for (auto _ : state) {
        const auto flags = ostrel::detect::detect_vessel(r.photo);
        covered = flags ? coverage(*flags) : 0.0;
        benchmark::DoNotOptimize(covered);
    }
    state.counters["coverage"] = covered;
}
BENCHMARK(BM_DetectVessel6000x4000)->Apply(ostrel_bench::thread_args)->Iterations(3);

// The photograph as a PNG file in a folder of its own.
const fs::path& photo_file() {
    static const fs::path file = [] {
        const fs::path dir = fs::temp_directory_path() / ("ostrel_detect_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path f = dir / "photo.png";
        if (!ostrel::io::save_png(f, photo().photo)) std::fprintf(stderr, "cannot write %s\n", f.c_str());
        return f;
    }();
    return file;
}

void BM_DetectVesselRun6000x4000(benchmark::State& state) {
    const fs::path& file = photo_file();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        ostrel::cli::DetectArgs args;
        args.photos = {file};
        const auto done = ostrel::cli::detect_vessel(args);
        if (!done) state.SkipWithError(done.error().message.c_str());
    }
    std::error_code ec;
    fs::remove(file.parent_path() / "photo_mask.png", ec);
}
BENCHMARK(BM_DetectVesselRun6000x4000)->Apply(ostrel_bench::thread_args)->Iterations(3);

}  // namespace
