// Whole command-line runs against their floor.
//
// Generates a vase mask, a 4000 × 3000 and an 8000 × 6000 photographic-like
// unrolling, a 24-megapixel photograph of a vase on a uniform background (as
// PNG and as JPEG) and a PLY mesh of two million triangles, then runs the
// program on them, each
// run on one core and on every core (--repeat times each, the best wall time
// and least CPU time kept, the slowest shown too). For each run it prints the
// wall time, the child's CPU time (user and system, which other work on the
// machine disturbs less), the ratio of the wall time to the floor (the plain
// libpng decode of the run's
// input images plus the encode of its output images, one after the other),
// the peak resident memory of the child process and that memory's ratio to
// the pixel floor (the bytes of the input and output pixels), and a hash of
// each output's decoded pixels, so that two builds can be compared.
//
//   ostrel_bench_e2e [--program PATH] [--work FOLDER] [--repeat N] [--only WORD]
//   ostrel_bench_e2e --png-table FILE...
//
// The second form times PNG compression settings on the given images (the
// outputs of a run): size and encoding time of each, against the settings
// the program writes with.
//
// One thread means the child runs pinned to one CPU; the pool takes its size
// from the CPUs it may run on.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel_test/jpeg.hpp"
#include "vase_ply.hpp"

#ifndef OSTREL_PROGRAM
#define OSTREL_PROGRAM "ostrel2"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "ostrel_bench_e2e: %s\n", message.c_str());
    std::exit(1);
}

void save(const fs::path& path, const ostrel::Texture& image) {
    if (auto ok = ostrel::io::save_png(path, image); !ok) fail(ok.error().message);
}

ostrel::Texture load(const fs::path& path) {
    auto image = ostrel::io::load_rgba(path);
    if (!image) fail(image.error().message);
    return std::move(*image);
}

// Half-width of the vase at height fraction t in [0, 1], as a fraction of
// the half-width of the image.
double vase_radius(double t) {
    return 0.55 + 0.3 * std::sin(3.0 * t + 0.4) - 0.2 * std::exp(-30.0 * (t - 0.15) * (t - 0.15));
}

// White vase on opaque black with a margin of 2 % above and below.
ostrel::Texture vase_mask(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> data(w * h * 4);
    const double top = 0.02 * static_cast<double>(h), bottom = 0.98 * static_cast<double>(h);
    for (std::size_t y = 0; y < h; ++y) {
        const double t = (static_cast<double>(y) - top) / (bottom - top);
        const double half = static_cast<double>(w) * 0.5;
        const double r = t >= 0.0 && t <= 1.0 ? half * 0.9 * vase_radius(t) : -1.0;
        for (std::size_t x = 0; x < w; ++x) {
            const bool in = std::fabs(static_cast<double>(x) + 0.5 - half) <= r;
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            p[0] = p[1] = p[2] = in ? 255 : 0;
            p[3] = 255;
        }
    }
    return ostrel::Texture::create(w, h, std::move(data));
}

// Smooth colour fields with painted bands and a little sensor noise: it
// compresses like a photograph, not like a flat test pattern.
void paint(std::uint8_t* p, double u, double v, std::minstd_rand& random) {
    const double a = 0.5 + 0.5 * std::sin(6.0 * u + 2.0 * std::sin(9.0 * v));
    const double b = 0.5 + 0.5 * std::sin(23.0 * v + 3.0 * std::cos(4.0 * u));
    const double band = std::fmod(v * 12.0 + 0.2 * std::sin(40.0 * u), 1.0) < 0.15 ? 0.35 : 1.0;
    const int noise = static_cast<int>(random() % 9) - 4;
    const double base[3] = {170.0 * a + 60.0 * b, 110.0 * a + 50.0, 60.0 + 120.0 * b * (1.0 - a)};
    for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(base[c] * band) + noise, 0, 255));
    p[3] = 255;
}

ostrel::Texture unrolling(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> data(w * h * 4);
    std::minstd_rand random(7);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            paint(data.data() + (y * w + x) * 4, static_cast<double>(x) / static_cast<double>(w),
                  static_cast<double>(y) / static_cast<double>(h), random);
    return ostrel::Texture::create(w, h, std::move(data));
}

// A painted vase on a light grey background with a little noise.
ostrel::Texture photograph(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> data(w * h * 4);
    std::minstd_rand random(11);
    const double top = 0.1 * static_cast<double>(h), bottom = 0.9 * static_cast<double>(h);
    const double half = static_cast<double>(w) * 0.5;
    for (std::size_t y = 0; y < h; ++y) {
        const double t = (static_cast<double>(y) - top) / (bottom - top);
        const double r = t >= 0.0 && t <= 1.0 ? 0.8 * (bottom - top) * 0.5 * vase_radius(t) : -1.0;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            const double dx = static_cast<double>(x) + 0.5 - half;
            if (std::fabs(dx) <= r) {
                paint(p, 0.5 + std::asin(std::clamp(dx / r, -1.0, 1.0)) / std::numbers::pi, t, random);
            } else {
                const int g = 200 + static_cast<int>(random() % 5) - 2;
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(g);
                p[3] = 255;
            }
        }
    }
    return ostrel::Texture::create(w, h, std::move(data));
}

void save_jpeg(const fs::path& path, const ostrel::Texture& image) {
    const auto bytes = ostrel_test::jpeg_bytes(
        static_cast<int>(image.width), static_cast<int>(image.height),
        [&](int x, int y, std::uint8_t* rgb) {
            std::copy_n(image.pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y)), 3, rgb);
        },
        90);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_vase_ply(const fs::path& path, std::uint32_t columns, std::uint32_t rings) {
    const std::string bytes = ostrel_bench::vase_ply_bytes(columns, rings);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Run {
    double seconds = 0.0;
    double cpu_seconds = 0.0;  // user and system time of the child
    double peak_mb = 0.0;
};

// Runs the program with `args`, on one CPU when `one_cpu`; wall time and the
// child's peak resident memory.
Run run(const std::string& program, const std::vector<std::string>& args, bool one_cpu) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
        if (one_cpu) {
            cpu_set_t current;
            CPU_ZERO(&current);
            ::sched_getaffinity(0, sizeof current, &current);
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &current)) ++first;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            ::sched_setaffinity(0, sizeof one, &one);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) fail("wait4 failed");
    const double elapsed = seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& w : words) line += w + " ";
        fail("run failed: " + line);
    }
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {elapsed, cpu(usage.ru_utime) + cpu(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// FNV-1a of the decoded pixels.
std::uint64_t pixel_hash(const ostrel::Texture& t) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (std::size_t i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(t.width >> (8 * i)));
    for (const std::uint8_t b : t.data) mix(b);
    return h;
}

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<fs::path> inputs;   // images decoded by the floor
    std::vector<fs::path> outputs;  // images encoded by the floor
};

struct Floor {
    double seconds = 0.0;
    double pixel_mb = 0.0;
};

Floor floor_of(const Case& c) {
    std::vector<ostrel::Texture> outputs;
    double pixels = 0.0;
    for (const auto& path : c.outputs) outputs.push_back(load(path));
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& path : c.inputs) {
        std::ifstream in(path, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const Clock::time_point start = Clock::now();
    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto format = ostrel::io::format_of(c.inputs[k]);
        if (!format) fail("unknown image format: " + c.inputs[k].string());
        auto image = ostrel::io::decode(*format, files[k]);
        if (!image) fail(image.error());
        pixels += static_cast<double>(image->data.size());
    }
    for (const auto& image : outputs) {
        auto bytes = ostrel::io::encode(ostrel::io::ImageFormat::Png, {image.data.data(), image.width, image.height});
        if (!bytes) fail(bytes.error());
        pixels += static_cast<double>(image.data.size());
    }
    return {seconds(Clock::now() - start), pixels / (1024.0 * 1024.0)};
}

// Size and time of each PNG setting on each image, and the totals.
int png_table(const std::vector<fs::path>& files) {
    using ostrel::io::PngFilters;
    using ostrel::io::PngSettings;
    using ostrel::io::PngStrategy;
    struct Named {
        std::string name;
        PngSettings settings;
    };
    const std::vector<Named> table = {
        {"6 filtered all", {6, PngStrategy::Filtered, PngFilters::All}},
        {"4 filtered all", {4, PngStrategy::Filtered, PngFilters::All}},
        {"3 filtered all", {3, PngStrategy::Filtered, PngFilters::All}},
        {"2 filtered all", {2, PngStrategy::Filtered, PngFilters::All}},
        {"1 filtered all", {1, PngStrategy::Filtered, PngFilters::All}},
        {"1 default all", {1, PngStrategy::Default, PngFilters::All}},
        {"1 rle all", {1, PngStrategy::Rle, PngFilters::All}},
        {"1 filtered sub", {1, PngStrategy::Filtered, PngFilters::Sub}},
        {"1 filtered up", {1, PngStrategy::Filtered, PngFilters::Up}},
        {"1 filtered paeth", {1, PngStrategy::Filtered, PngFilters::Paeth}},
        {"1 rle sub", {1, PngStrategy::Rle, PngFilters::Sub}},
        {"1 rle up", {1, PngStrategy::Rle, PngFilters::Up}},
        {"3 filtered sub", {3, PngStrategy::Filtered, PngFilters::Sub}},
        {"2 filtered up", {2, PngStrategy::Filtered, PngFilters::Up}},
        {"3 filtered up", {3, PngStrategy::Filtered, PngFilters::Up}},
        {"4 filtered up", {4, PngStrategy::Filtered, PngFilters::Up}},
        {"2 rle up", {2, PngStrategy::Rle, PngFilters::Up}},
    };
    std::vector<ostrel::Texture> images;
    for (const auto& f : files) images.push_back(load(f));
    std::printf("%-18s", "settings");
    for (const auto& f : files) std::printf(" %24s", f.filename().c_str());
    std::printf(" %14s %9s\n", "total MB", "total s");
    for (const Named& n : table) {
        std::printf("%-18s", n.name.c_str());
        double total_bytes = 0.0, total_seconds = 0.0;
        for (const auto& image : images) {
            const Clock::time_point start = Clock::now();
            auto bytes = ostrel::io::encode_png({image.data.data(), image.width, image.height}, n.settings);
            const double s = seconds(Clock::now() - start);
            if (!bytes) fail(bytes.error());
            if (auto back = ostrel::io::decode(ostrel::io::ImageFormat::Png, *bytes); !back || back->data != image.data)
                fail("pixels changed under " + n.name);
            total_bytes += static_cast<double>(bytes->size());
            total_seconds += s;
            std::printf(" %12.2f MB %7.3f s", static_cast<double>(bytes->size()) / 1e6, s);
        }
        std::printf(" %14.2f %9.3f\n", total_bytes / 1e6, total_seconds);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--png-table")
        return png_table(std::vector<fs::path>(argv + 2, argv + argc));
    std::string program = OSTREL_PROGRAM;
    fs::path work;
    int repeat = 1;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--program") program = argv[++i];
        else if (i + 1 < argc && a == "--work") work = argv[++i];
        else if (i + 1 < argc && a == "--repeat") repeat = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && a == "--only") only = argv[++i];
        else fail("usage: ostrel_bench_e2e [--program PATH] [--work FOLDER] [--repeat N] [--only WORD]");
    }
    const bool temporary = work.empty();
    if (temporary) work = fs::temp_directory_path() / fmt::format("ostrel_bench_e2e_{}", ::getpid());
    fs::create_directories(work);
    const fs::path in = work / "in";
    const fs::path out = work / "out";
    fs::create_directories(in);
    fs::create_directories(out);

    // Inputs are made once per folder and kept when the folder is given.
    auto make = [&](const fs::path& path, auto&& build) {
        if (fs::exists(path)) return;
        std::fprintf(stderr, "generating %s\n", path.filename().c_str());
        build(path);
    };
    make(in / "mask.png", [](const fs::path& p) { save(p, vase_mask(1200, 2920)); });
    make(in / "u4000.png", [](const fs::path& p) { save(p, unrolling(4000, 3000)); });
    make(in / "u8000.png", [](const fs::path& p) { save(p, unrolling(8000, 6000)); });
    make(in / "photo24.png", [](const fs::path& p) { save(p, photograph(6000, 4000)); });
    make(in / "photo24.jpg", [&](const fs::path& p) { save_jpeg(p, load(in / "photo24.png")); });
    make(in / "vase2m.ply", [](const fs::path& p) { write_vase_ply(p, 2000, 501); });

    const std::string mask = (in / "mask.png").string();
    auto render_case = [&](const std::string& name, const std::string& texture, std::vector<std::string> extra,
                           std::vector<std::string> outputs) {
        const fs::path o = out / (name + ".png");
        Case c{name, {"render", "--mask", mask, "--unrolling", (in / texture).string(), "-o", o.string()},
               {in / "mask.png", in / texture}, {}};
        c.args.insert(c.args.end(), extra.begin(), extra.end());
        for (const auto& suffix : outputs) c.outputs.push_back(out / (name + suffix + ".png"));
        return c;
    };
    const std::vector<std::string> maps = {"", "_xerror", "_yerror", "_xyerror", "_rerror", "_aerror"};
    std::vector<Case> cases = {
        render_case("render4000", "u4000.png", {}, {""}),
        render_case("render8000", "u8000.png", {}, {""}),
        render_case("render8000_grid", "u8000.png", {"--grid"}, {""}),
        render_case("render8000_maps", "u8000.png",
                    {"--distortion-maps", "--stats", (out / "render8000_maps.json").string()}, maps),
        render_case("render4000_res4000", "u4000.png", {"--output-resolution", "4000"}, {""}),
        Case{"prepare_photo24",
             {"prepare-photo", "--photo", (in / "photo24.png").string(), "--mask", (out / "photo_mask.png").string(),
              "--unrolling", (out / "photo_unrolling.png").string()},
             {in / "photo24.png"},
             {out / "photo_mask.png", out / "photo_unrolling.png"}},
        Case{"detect_photo24",
             {"detect-vessel", (in / "photo24.jpg").string(), "--out-dir", out.string()},
             {in / "photo24.jpg"},
             {out / "photo24_mask.png"}},
        Case{"prepare_model2m",
             {"prepare-model", "--model", (in / "vase2m.ply").string(), "--mask", (out / "model_mask.png").string(),
              "--unrolling", (out / "model_unrolling.png").string()},
             {},
             {out / "model_mask.png", out / "model_unrolling.png"}},
    };

    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("%-20s %7s %9s %9s %9s %7s %9s %6s\n", "run", "threads", "seconds", "cpu s", "floor s", "ratio",
                "peak MB", "×pix");
    for (const Case& c : cases) {
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        std::vector<Run> runs[2];
        for (int r = 0; r < repeat; ++r)
            for (int k = 0; k < 2; ++k) runs[k].push_back(run(program, c.args, k == 0));
        const Floor f = floor_of(c);
        double best_one = 0.0;
        for (int k = 0; k < 2; ++k) {
            std::vector<double> times;
            double peak = 0.0;
            double cpu = 1e300;
            for (const Run& r : runs[k]) {
                times.push_back(r.seconds);
                peak = std::max(peak, r.peak_mb);
                cpu = std::min(cpu, r.cpu_seconds);
            }
            std::sort(times.begin(), times.end());
            const double best = times.front();
            if (k == 0) best_one = best;
            std::string spread;
            if (times.size() > 1) spread = fmt::format(" (max {:.2f})", times.back());
            std::printf("%-20s %7s %9.2f %9.2f %9.2f %7.2f %9.0f %6.1f%s%s\n", c.name.c_str(),
                        k == 0 ? "1" : std::to_string(cores).c_str(), best, cpu, f.seconds, best / f.seconds, peak,
                        peak / f.pixel_mb, spread.c_str(),
                        k == 1 ? fmt::format("  speed-up {:.2f}×", best_one / best).c_str() : "");
        }
        for (const auto& path : c.outputs)
            std::printf("    %s %016llx %llu bytes\n", path.filename().c_str(),
                        static_cast<unsigned long long>(pixel_hash(load(path))),
                        static_cast<unsigned long long>(fs::file_size(path)));
        std::fflush(stdout);
    }
    if (temporary) fs::remove_all(work);
    return 0;
}
