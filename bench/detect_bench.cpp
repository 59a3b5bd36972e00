// Vessel detection on generated photographs: the detection itself on a
// 6000 × 4000 photograph and on a 2000 × 1333 one (the size a detect-vessel
// run works at by default), and whole detect-vessel runs (read the photograph,
// reduce it to the default working size of 2000, detect, scale the mask up,
// write it) of a PNG and of a JPEG photograph of 24 megapixels. The JPEG run
// is measured against its floor, the decoding of the photograph plus the
// encoding of the mask image alone, timed alternately with the run so that
// both see the same load on the machine.
// Built only with the tests, whose rendered scenes it uses.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ostrel/app/cli.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;

// A vase with a handle on a wall and table, the same view at any size: at
// 6000 × 4000 the vase is 2600 pixels high.
scene::Rendered vase(std::size_t width, std::size_t height) {
    const double k = static_cast<double>(width) / 6000.0;
    scene::Scene s;
    s.camera.width = width;
    s.camera.height = height;
    s.backdrop = scene::Backdrop::Busy;
    s.vessel.height = 2600.0 * k;
    s.vessel.radius = 720.0 * k;
    s.vessel.distance = 6000.0 * k;
    s.vessel.handle = scene::Handle{.top = 0.25, .bottom = 0.5};
    return scene::render(s);
}

const scene::Rendered& photo() {
    static const scene::Rendered r = vase(6000, 4000);
    return r;
}

const scene::Rendered& small_photo() {
    static const scene::Rendered r = vase(2000, 1333);
    return r;
}

double coverage(const std::vector<std::uint8_t>& flags) {
    std::size_t n = 0;
    for (const auto f : flags) n += f;
    return static_cast<double>(n) / static_cast<double>(flags.size());
}

// Detection of a rendered photograph, reporting the share it covers.
void detect(benchmark::State& state, const scene::Rendered& r) {
    const auto limit = ostrel_bench::limit_threads(state);
    double covered = 0.0;
    for (auto _ : state) {
        const auto flags = ostrel::detect::detect_vessel(r.photo);
        covered = flags ? coverage(*flags) : 0.0;
        benchmark::DoNotOptimize(covered);
    }
    state.counters["coverage"] = covered;
}

void BM_DetectVessel6000x4000(benchmark::State& state) { detect(state, photo()); }
BENCHMARK(BM_DetectVessel6000x4000)->Apply(ostrel_bench::thread_args)->Iterations(3);

void BM_DetectVessel2000x1333(benchmark::State& state) { detect(state, small_photo()); }
BENCHMARK(BM_DetectVessel2000x1333)->Apply(ostrel_bench::thread_args)->Iterations(10);

// A folder removed with everything in it when the program ends.
struct TempFolder {
    fs::path path;
    explicit TempFolder(fs::path p) : path(std::move(p)) { fs::create_directories(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The photograph as a PNG file in a folder of its own.
const fs::path& photo_file() {
    static const TempFolder dir(fs::temp_directory_path() / ("ostrel_detect_bench_" + std::to_string(::getpid())));
    static const fs::path file = [] {
        const fs::path f = dir.path / "photo.png";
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

// ---------------------------------------------------------------- a JPEG run and its floor

using Clock = std::chrono::steady_clock;

// One thread and every core, timed by the case itself.
void manual_thread_args(benchmark::internal::Benchmark* b) {
    b->Arg(1);
    b->Arg(tbb::info::default_concurrency());
    b->ArgName("threads");
    b->Unit(benchmark::kMillisecond);
    b->UseManualTime();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The 6000 × 4000 photograph as a JPEG file (quality 90), its bytes, and
// the mask image that a detect-vessel run of it writes, in a folder of
// their own.
struct JpegCase {
    fs::path file;
    std::vector<std::uint8_t> bytes;
    ostrel::Texture mask;
};

const JpegCase& jpeg_case() {
    static const TempFolder dir(fs::temp_directory_path() / ("ostrel_detect_bench_jpeg_" + std::to_string(::getpid())));
    static const JpegCase c = [] {
        JpegCase out;
        out.file = dir.path / "photo.jpg";
        const ostrel::Texture& image = photo().photo;
        out.bytes = ostrel_test::jpeg_bytes(
            static_cast<int>(image.width), static_cast<int>(image.height),
            [&](int x, int y, std::uint8_t* rgb) {
                std::copy_n(image.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y)), 3, rgb);
            },
            90);
        std::ofstream(out.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.bytes.data()), static_cast<std::streamsize>(out.bytes.size()));
        ostrel::cli::DetectArgs args;
        args.photos = {out.file};
        if (const auto done = ostrel::cli::detect_vessel(args); !done)
            std::fprintf(stderr, "detect-vessel failed: %s\n", done.error().message.c_str());
        auto mask = ostrel::io::load_rgba(dir.path / "photo_mask.png");
        if (mask) out.mask = std::move(*mask);
        else std::fprintf(stderr, "cannot read the mask: %s\n", mask.error().message.c_str());
        return out;
    }();
    return c;
}

// The floor of a run: the photograph decoded and the mask image encoded,
// from and to memory. Seconds.
double floor_once(const JpegCase& c) {
    const Clock::time_point start = Clock::now();
    auto image = ostrel::io::decode(ostrel::io::ImageFormat::Jpeg, c.bytes);
    auto png = ostrel::io::encode(ostrel::io::ImageFormat::Png, {c.mask.data.data(), c.mask.width, c.mask.height});
    const double s = seconds_since(start);
    benchmark::DoNotOptimize(image);
    benchmark::DoNotOptimize(png);
    return s;
}

// A whole run of the program's detect-vessel on the JPEG file. Seconds.
double run_once(const JpegCase& c, benchmark::State& state) {
    const Clock::time_point start = Clock::now();
    ostrel::cli::DetectArgs args;
    args.photos = {c.file};
    if (const auto done = ostrel::cli::detect_vessel(args); !done) state.SkipWithError(done.error().message.c_str());
    return seconds_since(start);
}

void BM_DetectVesselFloorJpeg24MP(benchmark::State& state) {
    const JpegCase& c = jpeg_case();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) state.SetIterationTime(floor_once(c));
}
BENCHMARK(BM_DetectVesselFloorJpeg24MP)->Apply(manual_thread_args)->Iterations(5);

// The run timed alternately with its floor; the iteration time is the run's,
// the counters give the least floor and the ratio of the least run to it.
void BM_DetectVesselRunJpeg24MP(benchmark::State& state) {
    const JpegCase& c = jpeg_case();
    const auto limit = ostrel_bench::limit_threads(state);
    double best_run = std::numeric_limits<double>::infinity();
    double best_floor = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        const double run = run_once(c, state);
        state.SetIterationTime(run);
        best_run = std::min(best_run, run);
        state.PauseTiming();
        best_floor = std::min(best_floor, floor_once(c));
        state.ResumeTiming();
    }
    state.counters["best_run_ms"] = best_run * 1e3;
    state.counters["floor_ms"] = best_floor * 1e3;
    state.counters["ratio"] = best_run / best_floor;
}
BENCHMARK(BM_DetectVesselRunJpeg24MP)->Apply(manual_thread_args)->Iterations(5);

}  // namespace
