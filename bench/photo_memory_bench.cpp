// Peak memory per photograph, in the window and on the command line: a
// timed command rather than a Google Benchmark, since it measures whole
// processes.
//
//   ostrel_bench_photo_memory [--photos N] [--size WxH] [--mode window|cli|both] [--folder DIR]
//
// Writes N camera JPEGs of W × H pixels of a painted vessel seen from N
// sides (without mask files) into DIR (a fresh temporary folder by default,
// removed afterwards), then
//  - window: opens them in the application object of the window, as a drop
//    of N photographs does, on a window whose textures are kept in memory
//    as a software OpenGL driver keeps them, and lets it load them, detect
//    their vessels and preview them until nothing runs;
//  - cli: stitches them with `ostrel2 stitch`.
// Each run is a process of its own; its peak resident size (and, for the
// window, its size at rest) is printed in total and per photograph.
//
// Goals: 60 photographs of 6000 × 4000 open in the window under 3 GB peak;
// 60 of 1600 × 1200 stitch under 3 GB.
//
// Measured on the 8-core test machine (MiB; per photograph in brackets):
//
//   run                              before            after
//   window, 8 of 6000 × 4000         peak 1551 (194)   peak 1173 (147), at rest 611
//   window, 60 of 6000 × 4000        peak 8071 (135)   peak 4748 (79),  at rest 2972
//                                    at rest 5672
//   stitch, 60 of 1600 × 1200        peak 6265 (104)   peak 5369 (89)
//
// Then, on the same machine under load (8 cores, the runs bound to 6 of
// them with taskset, oneTBB's default of one thread a core), 60 of
// 1600 × 1200 (MiB; per photograph in brackets):
//
//   run                              before            after
//   stitch                           peak 5236 (87)    peak 4199 (70)
//   window                           peak 3316 (55)    peak 3006 (50)
//                                    at rest 2086      at rest 1885
//
// The stitch now keeps each view's layer as the band of columns it covers,
// makes seam masks and filled colours for one layer at a time, keeps the
// per-view unrollings only when --views asks for them, and frees each
// levelled photograph once it is rendered and the preparation's masks once
// the joint refinement has used them. What still holds its peak is the
// preparation and the joint refinement: every view's working copy,
// prepared view and masks at once, and the rebuilt views beside the old
// ones while the adjustment's result is taken. The window's undo entries
// are packed runs (kilobytes instead of 4 bytes a pixel); its peak is the
// previews job holding every working copy and prepared view at once.
//
// Then the previews and the joint refinement over views in turn, measured
// on the same machine under the same load (6 of 8 cores, oneTBB's default
// of one thread a core: 6 threads), 60 photographs (MiB; per photograph in
// brackets):
//
//   run                              before            after
//   window, 60 of 6000 × 4000        peak 4153 (69)    peak 2314 (39)
//                                    at rest 2585      at rest 2305
//   window, 60 of 1600 × 1200        peak 3013 (50)    peak 1690 (28)
//                                    at rest 1827      at rest 1636
//   stitch, 60 of 1600 × 1200        peak 4183 (70)    peak 2484 (41)
//
// The window's previews job now makes each view from its shared image when
// the preparation or the joint refinement's rebuild needs it instead of
// copying every photograph at once, the preparation's two masks wait for
// the joint refinement as runs, the rebuild replaces each view in place once
// every view is known to rebuild (one view beside its old self at most),
// and a stored preview's body mask is one byte a pixel. Matching makes each
// view's arc-length patch only for its own detection. Through the
// preparation, matching, joint refinement and distance search the stitch
// of 60 photographs of 1600 × 1200 now stays under 1450 MiB. Its peak was
// then in the unrolling (4036 MiB): every placed view's layer (colours and
// weights as floats, 16 bytes a pixel of its band, about 1.5 GiB for 60
// views) and, on top of it, the shading equalisation's samples of every
// pair of layers that overlap at a pixel of its grid (every 2nd row and
// column), whose number grows with the square of the views seeing a pixel:
// 16 bytes each, held twice while they were joined, then with a weight of
// 8 bytes and two list entries of 4 bytes each. They are now made in place
// and kept alone (16 bytes a sample), which gives the figure above; the
// layers and those samples are what remains of the peak.
//
// "Before" is the window with one loader thread per photograph, every
// photograph's overlays and preview images held as textures, the full
// image texture of every photograph, the jobs' inputs copied on the GUI
// thread and the stitch and previews copying them again, and the
// allocator's dynamic threshold keeping freed buffers; the command line
// holding every photograph at full size and the stitch copying them and
// keeping the copies through its unrolling and blending. The
// window's peak now comes from the previews of all photographs at once
// (their working copies and prepared views, about 30 MiB a photograph at
// 2000 pixels), the stitch's from its per-view unrollings and blending.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "null_platform.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/scene.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

// A window whose textures live in the process, as with a software driver.
struct MemoryPlatform : ostrel_bench::NullPlatform {
    std::map<std::uint64_t, std::vector<std::uint8_t>> textures;
    std::uint64_t next = 0;
    std::uint64_t create_texture(std::string_view, const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) override {
        textures[++next].assign(rgba, rgba + std::size_t{w} * h * 4);
        return next;
    }
    void replace_texture(std::uint64_t id, const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) override {
        textures[id].assign(rgba, rgba + std::size_t{w} * h * 4);
    }
    void free_texture(std::uint64_t id) override { textures.erase(id); }
};

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::vector<fs::path> photographs(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".jpg") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The window's part, in its own process: prints "peak-free-line" figures.
int window_child(const fs::path& folder) {
    const std::vector<fs::path> paths = photographs(folder);
    MemoryPlatform platform;
    {
        std::unique_ptr<gui::OstrelApp> app = gui::OstrelApp::create(ostrel::Options{}, platform);
        const auto start = Clock::now();
        app->open_photos(paths);
        gui::StitchState& s = app->workflow().state;
        const auto limit = start + std::chrono::minutes(60);
        for (;;) {
            gui::FrameInput in;
            app->begin_frame(in);
            app->end_frame(in);
            const bool failed = std::any_of(s.photos.begin(), s.photos.end(), [](const gui::Photo& p) {
                return p.error.has_value() && !p.loader_job && !p.detection_job;
            });
            if ((s.previews_ready() || failed) && !s.busy() && !s.waiting()) break;
            if (Clock::now() > limit) {
                std::fprintf(stderr, "the window did not settle in time\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::size_t errors = 0;
        for (const gui::Photo& p : s.photos)
            if (p.error) ++errors, std::fprintf(stderr, "%s: %s\n", p.name().c_str(), p.error->c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("window: %zu photographs settled in %.1f s, %zu with an error; at rest %.0f MiB\n", paths.size(),
                    seconds, errors, resident_mib());
    }
    return 0;
}

struct Run {
    int status = -1;
    double peak_mib = 0.0;
    double seconds = 0.0;
};

Run run(std::vector<std::string> words, const fs::path& folder) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    Run r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return r;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return r;
}

// N photographs of a painted barrel from N sides, W × H camera JPEGs; the
// scene is rendered at most 1600 pixels wide and enlarged.
void write_photographs(const fs::path& folder, std::size_t n, std::size_t w, std::size_t h) {
    const double shrink = std::max(1.0, static_cast<double>(w) / 1600.0);
    ostrel_test::scene::RingOptions o;
    o.views = n;
    o.width = static_cast<std::size_t>(std::lround(static_cast<double>(w) / shrink));
    o.height = static_cast<std::size_t>(std::lround(static_cast<double>(h) / shrink));
    o.focal_mm = 50.0;
    o.tilt = 8.0 * std::numbers::pi / 180.0;
    o.shading = true;
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    const auto ring = ostrel_test::scene::render_ring(o);
    for (std::size_t i = 0; i < ring.views.size(); ++i) {
        const Texture& small = ring.views[i].rendered.photo;
        const auto bytes = ostrel_test::jpeg_bytes(static_cast<int>(w), static_cast<int>(h), [&](int x, int y, std::uint8_t* c) {
            const std::size_t sx = std::min(small.width - 1, static_cast<std::size_t>(x / shrink));
            const std::size_t sy = std::min(small.height - 1, static_cast<std::size_t>(y / shrink));
            const std::uint8_t* p = small.pixel(sx, sy);
            c[0] = p[0], c[1] = p[1], c[2] = p[2];
        });
        std::ofstream(folder / fmt::format("p{:03}.jpg", i), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = 8, w = 1600, h = 1200;
    std::string mode = "both";
    std::optional<fs::path> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window-child" && i + 1 < argc) return window_child(argv[i + 1]);
        if (a == "--photos" && i + 1 < argc) n = std::stoul(argv[++i]);
        else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%zux%zu", &w, &h);
        else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
        else if (a == "--folder" && i + 1 < argc) given = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--photos N] [--size WxH] [--mode window|cli|both] [--folder DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    const fs::path folder = fs::absolute(given ? *given : fs::temp_directory_path() / fmt::format("ostrel_photo_memory_{}", ::getpid()));
    fs::create_directories(folder);
    if (photographs(folder).size() != n) {
        for (const fs::path& p : photographs(folder)) fs::remove(p);
        const auto start = Clock::now();
        write_photographs(folder, n, w, h);
        std::printf("wrote %zu photographs of %zu × %zu in %.1f s\n", n, w, h,
                    std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::fflush(stdout);
    int status = 0;
    auto report = [&](const char* what, const Run& r) {
        std::printf("%s: exit %d, %.1f s, peak %.0f MiB, %.1f MiB per photograph\n", what, r.status, r.seconds,
                    r.peak_mib, r.peak_mib / static_cast<double>(n));
        std::fflush(stdout);
        if (r.status != 0) status = 1;
    };
    if (mode == "window" || mode == "both")
        report("window", run({fs::canonical("/proc/self/exe").string(), "--window-child", folder.string()}, folder));
    if (mode == "cli" || mode == "both") {
        std::vector<std::string> words{OSTREL_PROGRAM, "stitch"};
        for (const fs::path& p : photographs(folder)) words.push_back(p.filename().string());
        for (const char* word : {"--mask", "m.png", "--unrolling", "u.png"}) words.push_back(word);
        report("stitch", run(words, folder));
    }
    if (!given) fs::remove_all(folder);
    return status;
}
