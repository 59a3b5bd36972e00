// The desktop window under a virtual X display: start-up, the scripted
// screenshot, the theme's panel fill, and the error without a display. Each
// test starts its own Xvfb on a free display number.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/sanitizers.hpp"
#include "ostrel_test/scene.hpp"
#include "ostrel_test/textures.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeLimitSeconds = 120;

struct Outcome {
    int status = -1;
    std::string err;
};

// Spawns `argv` with `env`; standard error is collected, standard output
// dropped. Killed when it outlives the time limit.
Outcome run_with_env(std::vector<std::string> args, std::vector<std::string> env, const fs::path& folder,
                     int time_limit_seconds = kTimeLimitSeconds) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err_pipe[2];
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    Outcome o;
    if (spawned != 0) {
        ::close(err_pipe[0]);
        ADD_FAILURE() << "cannot start " << args[0];
        return o;
    }
    std::thread reader([&] { o.err = ostrel_test::drain(err_pipe[0]); });
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the window run exceeded its time limit";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// A virtual display of its own, with a temporary folder for the run.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (for_another_user_) {
            shared_.emplace("ostrel_window_");
            folder_ = shared_->path();
            ASSERT_FALSE(folder_.empty()) << "no folder that another user may enter";
        } else {
            folder_ = ostrel_test::fresh_test_folder("ostrel_window_");
        }
        fs::create_directories(folder_ / "data");
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten",
                                      "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&xvfb_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ASSERT_EQ(spawned, 0) << "cannot start Xvfb";
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
        display_ = ":" + number;
    }

    void TearDown() override {
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    // ostrel2 with the given arguments on this display, without GTK_THEME;
    // started through `launcher` when one is given.
    Outcome run(std::vector<std::string> words, bool with_display = true, std::vector<std::string> launcher = {},
                std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env;
        std::string asan = "ASAN_OPTIONS=detect_leaks=0";
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("DISPLAY=") || entry.starts_with("GTK_THEME=") ||
                entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("WAYLAND_DISPLAY="))
                continue;
            // Mesa leaks at exit: a sanitizer build checks the window for
            // everything but leaks.
            if (entry.starts_with("ASAN_OPTIONS=")) {
                asan = entry + ":detect_leaks=0";
                continue;
            }
            env.push_back(entry);
        }
        env.push_back(asan);
        if (with_display) env.push_back("DISPLAY=" + display_);
        env.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        words.insert(words.begin(), program_.string());
        words.insert(words.begin(), launcher.begin(), launcher.end());
        return run_with_env(words, env, folder_, time_limit_seconds_);
    }

    // The run folder is one that another user may enter and write in (see
    // ostrel_test::SharedFolder), set before SetUp.
    bool for_another_user_ = false;
    // How long a run may take before it is killed as hanging.
    int time_limit_seconds_ = kTimeLimitSeconds;
    std::optional<ostrel_test::SharedFolder> shared_;
    fs::path program_ = OSTREL2_EXE;
    fs::path folder_;
    std::string display_;
    pid_t xvfb_ = 0;
};

void expect_panel_edge(const fs::path& shot, std::array<std::uint8_t, 3> fill) {
    auto image = ostrel::io::load_rgba(shot);
    ASSERT_TRUE(image) << image.error().report();
    ASSERT_EQ(image->width, 1200u);
    ASSERT_EQ(image->height, 800u);
    for (std::size_t i = 3; i < image->data.size(); i += 4) ASSERT_EQ(image->data[i], 255) << "pixel " << i / 4;
    for (std::size_t y = 0; y < 44; ++y) {
        const std::uint8_t* p = image->pixel(0, y);
        EXPECT_EQ((std::array<std::uint8_t, 3>{p[0], p[1], p[2]}), fill) << "row " << y;
    }
}

TEST_F(Window, ScreenshotOfTheLightWindowLeavesTheDataFolderEmpty) {
    const Outcome o = run({"gui", "--size", "1200", "800", "--screenshot", "s.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    expect_panel_edge(folder_ / "s.png", {246, 244, 241});
    EXPECT_TRUE(fs::is_empty(folder_ / "data"));
}

TEST_F(Window, DarkThemeFillsThePanelsDark) {
    const Outcome o = run({"gui", "--size", "1200", "800", "--theme", "dark", "--screenshot", "s.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    expect_panel_edge(folder_ / "s.png", {30, 31, 34});
}

// A screenshot that cannot be written is refused before the window opens
// (told without a display), with the message its writing would give; one
// whose writing fails once the window has rendered (a link to a device
// that is full) ends the run as a failure.
TEST_F(Window, AScreenshotThatCannotBeWrittenEndsTheRunAsAFailure) {
    ostrel_test::write_text(folder_ / "file.txt", "text");
    struct Case {
        std::string path;
        std::string err;
    };
    const Case cases[] = {
        {"s.jpg", "Error: cannot write s.jpg\n\nCaused by:\n    the JPEG format cannot store RGBA images with their "
                  "alpha channel\n"},
        {"s", "Error: cannot write s\n\nCaused by:\n    the file name has no extension that names an image format\n"},
        {"file.txt/s.png", "Error: cannot create file.txt\n\nCaused by:\n    Not a directory\n"},
        {"file.txt/more/s.png", "Error: cannot create file.txt/more\n\nCaused by:\n    Not a directory\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run({"gui", "--size", "1200", "800", "--screenshot", c.path}, false);
        EXPECT_EQ(o.status, 1) << c.path;
        EXPECT_EQ(o.err, c.err) << c.path;
        EXPECT_FALSE(fs::exists(folder_ / c.path)) << c.path;
    }
    fs::create_symlink("/dev/full", folder_ / "s.png");
    const Outcome o = run({"gui", "--size", "1200", "800", "--screenshot", "s.png"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err.rfind("Error: screenshot failed: cannot write s.png: ", 0), 0u) << o.err;
}

TEST_F(Window, WithoutADisplayTheWindowCannotStart) {
    const Outcome o = run({"gui", "--size", "1200", "800", "--screenshot", "s.png"}, false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("Error: cannot start the user interface: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("DISPLAY"), std::string::npos) << o.err;  // GLFW's reason
    EXPECT_FALSE(fs::exists(folder_ / "s.png"));
}

}  // namespace

namespace {

// Pixels of the error red in the band of the notices: the bottom 100 rows
// of the window, its middle half.
std::size_t error_text_pixels(const ostrel::Texture& shot) {
    std::size_t red = 0;
    for (std::size_t y = shot.height - std::min<std::size_t>(100, shot.height); y < shot.height; ++y)
        for (std::size_t x = shot.width / 4; x < shot.width * 3 / 4; ++x) {
            const std::uint8_t* p = shot.pixel(x, y);
            if (p[0] >= 190 && p[1] <= 110 && p[2] <= 100) ++red;
        }
    return red;
}

// One photograph opens the multi-view workflow: the scripted screenshot
// waits until it has loaded, its vessel has been found and its preview
// made, and no error is shown.
TEST_F(Window, APhotographOpensTheMultiViewWorkflow) {
    const ostrel::Texture photo = ostrel_test::pattern_texture(64, 48);
    ASSERT_TRUE(ostrel::io::save_rgba(folder_ / "a.png", {photo.data.data(), photo.width, photo.height}));
    const Outcome o = run({"gui", "--size", "1200", "800", "--photo", "a.png", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    EXPECT_EQ(error_text_pixels(*image), 0u);
}

}  // namespace

namespace {

// A mask that cannot be read: an error card centred near the bottom, its
// text in the error red. The 14-point glyphs are anti-aliased and never
// cover a whole pixel, so the text's colour is recovered from its most
// covered pixels: each is the card's fill blended towards the text colour,
// and for the error red all three channels give the same coverage.
TEST_F(Window, AnUnreadableMaskShowsAnErrorCardCentredNearTheBottom) {
    const Outcome o = run({"gui", "--mask", "missing.png", "--size", "1200", "800", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    auto reddish = [](const std::uint8_t* p) { return p[0] > p[1] + 60 && p[0] > p[2] + 60; };
    std::size_t min_x = image->width, max_x = 0, min_y = image->height, max_y = 0;
    // The bottom band only: the title and the cards' marks above are drawn
    // in the (reddish) accent.
    for (std::size_t y = image->height - 150; y < image->height; ++y)
        for (std::size_t x = 0; x < image->width; ++x)
            if (reddish(image->pixel(x, y))) {
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
    ASSERT_LE(min_x, max_x) << "no red text";
    EXPECT_GT(min_y, 700u);  // near the bottom
    EXPECT_LT(max_y, 790u);
    const double centre = (static_cast<double>(min_x) + static_cast<double>(max_x)) / 2.0;
    EXPECT_NEAR(centre, 600.0, 40.0);  // the text, a little left of the card's centre for its button

    // The card's fill: the commonest colour just above the text.
    std::map<std::array<int, 3>, int> counts;
    for (std::size_t x = min_x; x <= max_x; ++x) {
        const std::uint8_t* p = image->pixel(x, min_y - 2);
        ++counts[{p[0], p[1], p[2]}];
    }
    const auto fill = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first;
    const std::array<double, 3> red{208, 69, 58};
    double best = 0.0;
    for (std::size_t y = min_y; y <= max_y; ++y)
        for (std::size_t x = min_x; x <= max_x; ++x) {
            const std::uint8_t* p = image->pixel(x, y);
            if (!reddish(p)) continue;
            std::array<double, 3> cover{};
            for (int c = 0; c < 3; ++c) cover[c] = (fill[c] - p[c]) / (fill[c] - red[c]);
            const auto [lo, hi] = std::minmax({cover[0], cover[1], cover[2]});
            if (hi - lo < 0.06) best = std::max(best, lo);
        }
    EXPECT_GT(best, 0.8) << "the most covered text pixels are not the error red on the card";
}

// Pixels of the top bar (the top 44 rows) within `tolerance` of `colour`:
// their count and mean x.
struct Found {
    std::size_t count = 0;
    double mean_x = 0.0;
};

Found find_in_top_bar(const fs::path& shot, std::array<int, 3> colour, int tolerance, std::size_t x_end = 1200) {
    Found f;
    auto image = ostrel::io::load_rgba(shot);
    EXPECT_TRUE(image) << image.error().report();
    if (!image) return f;
    double sum = 0.0;
    for (std::size_t y = 0; y < 44; ++y)
        for (std::size_t x = 0; x < std::min<std::size_t>(x_end, image->width); ++x) {
            const std::uint8_t* p = image->pixel(x, y);
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - colour[c]) <= tolerance;
            if (near) {
                ++f.count;
                sum += static_cast<double>(x);
            }
        }
    if (f.count) f.mean_x = sum / static_cast<double>(f.count);
    return f;
}

TEST_F(Window, TheTopBarShowsTheTitleInTheAccentAndTheSourceTabSelected) {
    const Outcome o = run({"gui", "--size", "1200", "800", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Found title = find_in_top_bar(folder_ / "s.png", {184, 85, 48}, 6, 150);
    EXPECT_GT(title.count, 20u);
    const Found tab = find_in_top_bar(folder_ / "s.png", {169, 98, 71}, 3);
    EXPECT_GT(tab.count, 300u) << "the selected tab's fill";
    EXPECT_GT(tab.mean_x, 80.0);
    EXPECT_LT(tab.mean_x, 250.0);
}

TEST_F(Window, TheDarkThemeSelectsTheTabOnItsOwnFill) {
    const Outcome o = run({"gui", "--size", "1200", "800", "--theme", "dark", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_GT(find_in_top_bar(folder_ / "s.png", {136, 83, 60}, 3).count, 300u);
    EXPECT_GT(find_in_top_bar(folder_ / "s.png", {229, 134, 92}, 6, 150).count, 20u) << "the dark accent";
}

TEST_F(Window, WithBothInputsTheUnrollTabIsSelected) {
    auto mask = ostrel_test::vase_mask(120, 160);
    ASSERT_TRUE(ostrel::io::save_rgba(folder_ / "m.png", {mask.rgba.data(), mask.width, mask.height}));
    const auto texture = ostrel_test::pattern_texture(64, 32);
    ASSERT_TRUE(ostrel::io::save_png(folder_ / "u.png", texture));
    const Outcome o = run({"gui", "--size", "1200", "800", "--mask", "m.png", "--texture", "u.png", "--stage",
                           "unroll", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Found tab = find_in_top_bar(folder_ / "s.png", {169, 98, 71}, 3);
    EXPECT_GT(tab.count, 300u);
    EXPECT_GT(tab.mean_x, 250.0) << "the third tab";
}

// The Unroll stage of a vase whose unrolling has four saturated bands.
class UnrollWindow : public Window {
protected:
    void SetUp() override {
        Window::SetUp();
        if (HasFatalFailure()) return;
        const auto m = ostrel_test::vase_mask(200, 300);
        ASSERT_TRUE(ostrel::io::save_rgba(folder_ / "m.png", ostrel::io::RgbaView{m.rgba.data(), m.width, m.height}));
        constexpr std::size_t w = 400, h = 200;
        const std::uint8_t bands[4][3] = {{230, 20, 20}, {20, 200, 40}, {30, 40, 230}, {240, 220, 10}};
        std::vector<std::uint8_t> u(w * h * 4, 255);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                std::copy_n(bands[x * 4 / w], 3, u.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 4));
        ASSERT_TRUE(ostrel::io::save_rgba(folder_ / "u.png", ostrel::io::RgbaView{u.data(), w, h}));
    }

    Outcome unroll(std::vector<std::string> extra = {}) {
        std::vector<std::string> words{"gui",  "--mask", "m.png",  "--texture", "u.png", "--stage", "unroll",
                                       "--size", "1400", "900", "--screenshot", "s.png"};
        words.insert(words.end(), extra.begin(), extra.end());
        return run(words);
    }
};

constexpr std::size_t kWidth = 1400, kHeight = 900;
// The central area: below the top bar, left of the inspector, above the strip.
constexpr std::size_t kCentralRight = kWidth - 360, kCentralTop = 44, kCentralBottom = kHeight - 270;

bool saturated(const std::uint8_t* p) {
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    return hi - lo > 120;
}

TEST_F(UnrollWindow, TheResultShowsTheRenderedImageAndTheStripItsFrame) {
    const Outcome o = unroll();
    ASSERT_EQ(o.status, 0) << o.err;
    auto shot = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(shot) << shot.error().report();
    ASSERT_EQ(shot->width, kWidth);
    ASSERT_EQ(shot->height, kHeight);

    // The same unrolling from the command line.
    const Outcome r = run({"render", "-m", "m.png", "-u", "u.png", "--mask-prep", "-o", "r.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto ref = ostrel::io::load_rgba(folder_ / "r.png");
    ASSERT_TRUE(ref) << ref.error().report();
    std::size_t rx0 = ref->width, ry0 = ref->height, rx1 = 0, ry1 = 0;
    for (std::size_t y = 0; y < ref->height; ++y)
        for (std::size_t x = 0; x < ref->width; ++x)
            if (ref->pixel(x, y)[3] == 255) {
                rx0 = std::min(rx0, x), ry0 = std::min(ry0, y), rx1 = std::max(rx1, x + 1), ry1 = std::max(ry1, y + 1);
            }
    ASSERT_LT(rx0, rx1);

    // The box of the saturated colours in the central area.
    std::size_t sx0 = kWidth, sy0 = kHeight, sx1 = 0, sy1 = 0;
    for (std::size_t y = kCentralTop; y < kCentralBottom; ++y)
        for (std::size_t x = 0; x < kCentralRight; ++x)
            if (saturated(shot->pixel(x, y))) {
                sx0 = std::min(sx0, x), sy0 = std::min(sy0, y), sx1 = std::max(sx1, x + 1), sy1 = std::max(sy1, y + 1);
            }
    ASSERT_LT(sx0, sx1) << "no result image in the central area";
    ASSERT_GT(sx1 - sx0, 100u);
    const double ref_aspect = double(rx1 - rx0) / double(ry1 - ry0);
    const double shot_aspect = double(sx1 - sx0) / double(sy1 - sy0);
    EXPECT_NEAR(shot_aspect / ref_aspect, 1.0, 0.02) << shot_aspect << " vs " << ref_aspect;

    // The reference scaled to the box, compared where it is opaque.
    double diff = 0;
    std::size_t count = 0;
    for (std::size_t y = sy0; y < sy1; ++y)
        for (std::size_t x = sx0; x < sx1; ++x) {
            const std::size_t qx = rx0 + (x - sx0) * (rx1 - rx0) / (sx1 - sx0);
            const std::size_t qy = ry0 + (y - sy0) * (ry1 - ry0) / (sy1 - sy0);
            const std::uint8_t* q = ref->pixel(qx, qy);
            if (q[3] != 255) continue;
            const std::uint8_t* p = shot->pixel(x, y);
            for (int c = 0; c < 3; ++c) diff += std::abs(int(p[c]) - int(q[c]));
            count += 3;
        }
    ASSERT_GT(count, 0u);
    EXPECT_LE(diff / double(count), 12.0);

    // The strip's frame in the light theme's accent.
    std::size_t accent = 0;
    for (std::size_t y = kCentralBottom; y < kHeight; ++y)
        for (std::size_t x = 0; x < kCentralRight; ++x) {
            const std::uint8_t* p = shot->pixel(x, y);
            if (std::abs(p[0] - 184) <= 6 && std::abs(p[1] - 85) <= 6 && std::abs(p[2] - 48) <= 6) ++accent;
        }
    EXPECT_GT(accent, 200u);
}

// The window once reserved 1.9 GB of address space, most of it one
// allocator arena per thread, and could not open under a limit of 1.5 GB
// that the command line runs in. AddressSanitizer reserves terabytes for its
// shadow, so its builds do not try.
TEST_F(UnrollWindow, TheResultShowsUnderAnAddressSpaceLimitOf1Point5GB) {
#if defined(OSTREL_TEST_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit the limit";
#endif
    const Outcome o = run({"gui", "--mask", "m.png", "--texture", "u.png", "--stage", "unroll", "--size", "1400",
                           "900", "--screenshot", "s.png"},
                          true, {"/bin/sh", "-c", "ulimit -v 1500000 && exec \"$0\" \"$@\""});
    ASSERT_EQ(o.status, 0) << o.err;
    auto shot = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(shot) << shot.error().report();
    std::size_t result = 0;
    for (std::size_t y = kCentralTop; y < kCentralBottom; ++y)
        for (std::size_t x = 0; x < kCentralRight; ++x) result += saturated(shot->pixel(x, y)) ? 1 : 0;
    EXPECT_GT(result, 10000u) << "no result image";
}

TEST_F(UnrollWindow, TheLegendBarRunsFromDeepBlueToDarkRed) {
    const Outcome o = unroll({"--overlay", "0"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto shot = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(shot) << shot.error().report();
    // The bar spans x from R − 244 to R − 24 and y from B − 42 to B − 32.
    const std::size_t R = kCentralRight, B = kCentralBottom, y = B - 37;
    const std::uint8_t* first = shot->pixel(R - 242, y);
    const std::uint8_t* last = shot->pixel(R - 26, y);
    EXPECT_EQ((std::array<int, 3>{first[0], first[1], first[2]}), (std::array<int, 3>{0, 29, 139}));
    EXPECT_EQ((std::array<int, 3>{last[0], last[1], last[2]}), (std::array<int, 3>{142, 0, 4}));
}

// A project whose grid of 50 million lines cannot be drawn: the window opens
// it and shows, in place of the result, the render's refusal in the error
// red, then closes normally after its screenshot.
TEST_F(UnrollWindow, AGridTooLargeToDrawIsRefusedInPlaceOfTheResult) {
    auto mask = ostrel::io::load_rgba(folder_ / "m.png");
    auto unrolling = ostrel::io::load_rgba(folder_ / "u.png");
    ASSERT_TRUE(mask && unrolling);
    ostrel::Params params;
    params.grid.enabled = true;
    params.grid.lines_vertical = 50000000;
    auto text = ostrel::gui::project::write_text(params, ostrel::prep::MaskPrep{}, ostrel::gui::ViewSettings{}, *mask,
                                                 *unrolling, ostrel::Animation{24.0, {}});
    ASSERT_TRUE(text) << text.error();
    ostrel_test::write_text(folder_ / "grid.ostrel", *text);

    const Outcome o = run({"gui", "grid.ostrel", "--size", "1400", "900", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    auto shot = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(shot) << shot.error().report();
    std::size_t red = 0, result = 0;
    for (std::size_t y = kCentralTop; y < kCentralBottom; ++y)
        for (std::size_t x = 0; x < kCentralRight; ++x) {
            const std::uint8_t* p = shot->pixel(x, y);
            if (p[0] >= 190 && p[1] <= 110 && p[2] <= 100) ++red;
            if (saturated(p) && !(p[0] >= 190 && p[1] <= 110 && p[2] <= 100)) ++result;
        }
    EXPECT_GT(red, 100u) << "no message in the error red";
    EXPECT_LT(result, 50u) << "a result image is shown";
}

// A project that cannot be opened at start-up leaves the window in the
// Source stage with the error notice at the bottom, in the error red.
TEST_F(Window, ABrokenProjectShowsItsErrorAndTheSourceStage) {
    ostrel_test::write_text(folder_ / "broken.ostrel", "{\"format\": \"ostrel2-project\",");
    const Outcome o = run({"gui", "broken.ostrel", "--size", "1200", "800", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    expect_panel_edge(folder_ / "s.png", {246, 244, 241});
    EXPECT_GT(error_text_pixels(*image), 20u);
}

// A damaged project whose Base64 runs on to the end of the file: the notice
// quotes only the start of it, wraps to the window's width and stays inside
// a small window with its "×".
TEST_F(Window, ADamagedProjectsNoticeStaysInsideASmallWindowWithItsButton) {
    std::string text = "{\n  \"format\": \"ostrel2-project\",\n  \"version\": 1,\n  \"mask_png\": \"iVBORw0KGgo";
    text.append(200000, 'A');
    ostrel_test::write_text(folder_ / "damaged.ostrel", text);
    const Outcome o = run({"gui", "damaged.ostrel", "--size", "980", "620", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    ASSERT_EQ(image->width, 980u);
    ASSERT_EQ(image->height, 620u);
    struct Box {
        std::size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;
        std::size_t count = 0;
        void add(std::size_t x, std::size_t y) {
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            ++count;
        }
    };
    auto find = [&](const Box& within, auto&& wanted) {
        Box found;
        for (std::size_t y = within.y0; y <= within.y1; ++y)
            for (std::size_t x = within.x0; x <= within.x1; ++x)
                if (wanted(image->pixel(x, y))) found.add(x, y);
        return found;
    };
    // The card: the pop-up white of the light theme in the lower half.
    const Box card = find(Box{0, 310, 979, 619}, [](const std::uint8_t* p) {
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    });
    ASSERT_GT(card.count, 1000u) << "no notice card";
    EXPECT_GT(card.x0, 0u);
    EXPECT_LT(card.x1, 979u);
    EXPECT_LT(card.y1, 620u - 20u);
    EXPECT_GT(card.x1 - card.x0, 700u) << "wrapped to the window's width";
    // Its text in the error red, on two lines.
    const Box red = find(card, [](const std::uint8_t* p) {
        return p[0] >= 205 && p[0] > p[1] + 60 && p[0] > p[2] + 60;
    });
    ASSERT_GT(red.count, 100u);
    EXPECT_GT(red.y1 - red.y0, 20u) << "one line only";
    // Its button: a grey box at the card's right end holding the dark "×".
    const Box button = find(card, [](const std::uint8_t* p) { return p[0] == 222 && p[1] == 222 && p[2] == 222; });
    ASSERT_GT(button.count, 100u) << "no button";
    EXPECT_GT(button.x0, red.x1);
    EXPECT_LT(button.x1, card.x1);
    EXPECT_GT(find(button, [](const std::uint8_t* p) { return std::max({p[0], p[1], p[2]}) < 100; }).count, 5u)
        << "no × on the button";
}

using Rgb = std::array<std::uint8_t, 3>;

Rgb rgb_at(const ostrel::Texture& image, std::size_t x, std::size_t y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2]};
}

// Runs of at least `min_length` pixels of exactly `colour` along row `y`,
// as (start, length).
std::vector<std::pair<std::size_t, std::size_t>> runs(const ostrel::Texture& image, std::size_t y, Rgb colour,
                                                      std::size_t min_length) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t start = 0;
    for (std::size_t x = 0; x <= image.width; ++x) {
        const bool inside = x < image.width && rgb_at(image, x, y) == colour;
        if (inside) continue;
        if (x - start >= min_length) out.emplace_back(start, x - start);
        start = x + 1;
    }
    return out;
}

// The start page holds the three cards in one row: some row crosses three
// equally wide blocks of the light card fill.
TEST_F(Window, TheStartPageShowsThreeEqualCardsSideBySide) {
    const Outcome o = run({"gui", "--size", "1480", "920", "--theme", "light", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    bool found = false;
    for (std::size_t y = 100; y < 800 && !found; ++y) {
        const auto r = runs(*image, y, {236, 233, 228}, 300);
        if (r.size() != 3) continue;
        const bool equal = r[0].second == r[1].second && r[1].second == r[2].second;
        const bool evenly = r[1].first - r[0].first == r[2].first - r[1].first;
        found = equal && evenly;
    }
    EXPECT_TRUE(found) << "no row with three equal card blocks";
}

// A white vase on black as the mask, and a plain unrolling.
void write_inputs(const fs::path& folder) {
    const std::size_t w = 200, h = 300;
    ostrel::Texture mask = ostrel::Texture::create(w, h, std::vector<std::uint8_t>(w * h * 4, 0));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = mask.pixel(x, y);
            const double t = static_cast<double>(y) / h;
            const bool vessel = y >= 20 && y < 280 && std::abs(static_cast<double>(x) + 0.5 - 100.0) < 40.0 + 30.0 * t;
            p[0] = p[1] = p[2] = vessel ? 255 : 0;
            p[3] = 255;
        }
    ostrel::Texture unrolling = ostrel::Texture::create(64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 200));
    ASSERT_TRUE(ostrel::io::save_png(folder / "m.png", mask));
    ASSERT_TRUE(ostrel::io::save_png(folder / "u.png", unrolling));
}

TEST_F(Window, ThePrepareStageDarkensTheIgnoredHalfAndShowsAxisAndContour) {
    write_inputs(folder_);
    const Outcome o = run({"gui", "--size", "1480", "920", "--theme", "light", "--mask", "m.png", "--texture",
                           "u.png", "--stage", "prepare", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    const Rgb accent{184, 85, 48};
    // The axis: a column of the central canvas (290 to 1180) with a long
    // vertical run of the accent colour.
    std::size_t axis = 0, longest = 0;
    for (std::size_t x = 290; x < 1180; ++x) {
        std::size_t run = 0, best = 0;
        for (std::size_t y = 44; y < 920; ++y) {
            run = rgb_at(*image, x, y) == accent ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best > longest) longest = best, axis = x;
    }
    ASSERT_GT(longest, 200u) << "no axis line";
    // Halfway down the line the vessel is white to the right of the axis and
    // darkened to the left.
    std::size_t top = 44;
    while (top < 920 && rgb_at(*image, axis, top) != accent) ++top;
    const std::size_t mid = top + longest / 2;
    const Rgb right = rgb_at(*image, axis + 6, mid);
    const Rgb left = rgb_at(*image, axis - 6, mid);
    EXPECT_EQ(right, (Rgb{255, 255, 255}));
    EXPECT_LT(left[0], 170);
    EXPECT_GT(left[0], 120);
    // The contour over the prepared mask in the right panel.
    std::size_t contour = 0;
    for (std::size_t y = 44; y < 500; ++y)
        for (std::size_t x = 1180; x < 1480; ++x) contour += rgb_at(*image, x, y) == accent ? 1 : 0;
    EXPECT_GT(contour, 50u);
}

TEST_F(Window, TheModelViewDrawsPointsOverItsPreviewWithLighterGuideCircles) {
    {
        // A cylinder of 20 rings of 100 vertices, without colours.
        std::ofstream ply(folder_ / "vase.ply");
        ply << "ply\nformat ascii 1.0\nelement vertex 2000\nproperty float x\nproperty float y\nproperty float z\n"
               "element face 3800\nproperty list uchar int vertex_indices\nend_header\n";
        for (int i = 0; i < 2000; ++i) {
            const double a = 2.0 * 3.141592653589793 * (i % 100) / 100.0;
            ply << std::cos(a) << " " << std::sin(a) << " " << (i / 100) * 0.2 << "\n";
        }
        for (int k = 0; k < 19; ++k)
            for (int i = 0; i < 100; ++i) {
                const int a = k * 100 + i, b = k * 100 + (i + 1) % 100;
                ply << "3 " << a << " " << b << " " << b + 100 << "\n3 " << a << " " << b + 100 << " " << a + 100 << "\n";
            }
    }
    const Outcome o = run({"gui", "--size", "1480", "920", "--theme", "light", "--model", "vase.ply", "--stage",
                           "prepare", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    std::size_t points = 0, background = 0, lighter = 0;
    for (std::size_t y = 44; y < 920; ++y)
        for (std::size_t x = 290; x < 1180; ++x) {
            const Rgb c = rgb_at(*image, x, y);
            if (c == Rgb{200, 190, 180}) ++points;
            else if (c == Rgb{60, 60, 60}) ++background;
            else if (c[0] == c[1] && c[1] == c[2] && c[0] > 60 && c[0] < 120) ++lighter;
        }
    EXPECT_GT(points, 100u);
    EXPECT_GT(background, 100000u);
    EXPECT_GT(lighter, 100u) << "no guide circles";
}

}  // namespace

// ---- The multi-view workflow -------------------------------------------------

namespace {

namespace scene = ostrel_test::scene;

bool saturated_colour(const std::uint8_t* p) {
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    return hi - lo > 120;
}

struct Box {
    std::size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;
    void add(std::size_t x, std::size_t y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    double aspect() const { return double(x1 - x0) / double(y1 - y0); }
};

// Boxes of the 8-connected regions of pixels in [x0, x1) × [y0, y1) that
// `wanted` holds of.
template <class Wanted>
std::vector<Box> regions(const ostrel::Texture& image, std::size_t x0, std::size_t y0, std::size_t x1,
                         std::size_t y1, Wanted&& wanted) {
    const std::size_t w = x1 - x0, h = y1 - y0;
    std::vector<char> seen(w * h, 0);
    std::vector<Box> out;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            if (seen[y * w + x] || !wanted(image.pixel(x0 + x, y0 + y))) continue;
            Box box;
            std::vector<std::pair<std::size_t, std::size_t>> open{{x, y}};
            seen[y * w + x] = 1;
            while (!open.empty()) {
                const auto [cx, cy] = open.back();
                open.pop_back();
                box.add(x0 + cx, y0 + cy);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const std::size_t nx = cx + static_cast<std::size_t>(dx), ny = cy + static_cast<std::size_t>(dy);
                        if (nx >= w || ny >= h || seen[ny * w + nx]) continue;
                        if (!wanted(image.pixel(x0 + nx, y0 + ny))) continue;
                        seen[ny * w + nx] = 1;
                        open.emplace_back(nx, ny);
                    }
            }
            out.push_back(box);
        }
    return out;
}

// A mask and an unrolling chosen: the mask card's two file slots stand
// level side by side. Each holds its remove button, a square of the plain
// button grey, 4 points below its top; the second slot once sat 4 points
// lower than the first, pushed down by the first slot's button.
TEST_F(Window, TheSourcePagesFileSlotsStandLevel) {
    write_inputs(folder_);
    const Outcome o = run({"gui", "--size", "1400", "900", "--mask", "m.png", "--texture", "u.png", "--stage",
                           "source", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto image = ostrel::io::load_rgba(folder_ / "s.png");
    ASSERT_TRUE(image) << image.error().report();
    // The mask card is the row's first, in the left third of the page.
    std::vector<Box> buttons;
    for (const Box& b : regions(*image, 0, 100, 500, 600, [](const std::uint8_t* p) {
             return p[0] == 222 && p[1] == 222 && p[2] == 222;
         }))
        if (b.x1 - b.x0 >= 16 && b.x1 - b.x0 <= 26 && b.y1 - b.y0 >= 16 && b.y1 - b.y0 <= 26) buttons.push_back(b);
    ASSERT_EQ(buttons.size(), 2u) << "the two slots' remove buttons";
    std::sort(buttons.begin(), buttons.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    EXPECT_LT(buttons[0].x1, buttons[1].x0) << "side by side";
    EXPECT_EQ(buttons[0].y0, buttons[1].y0) << "the slots' tops";
    EXPECT_EQ(buttons[0].y1, buttons[1].y1);
}

// `views` views, evenly around, of a painted, side-lit barrel at 50 mm,
// pitched down 8° and rolled `roll_deg`, 800 × 600 each.
scene::Ring barrel_ring(std::size_t views, double roll_deg) {
    scene::RingOptions o;
    o.views = views;
    o.width = 800;
    o.height = 600;
    o.focal_mm = 50.0;
    o.tilt = 8.0 * std::numbers::pi / 180.0;
    o.roll = roll_deg * std::numbers::pi / 180.0;
    o.shading = true;
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    return scene::render_ring(o);
}

// Photographs of a painted, side-lit barrel at 50 mm, pitched down 8° and
// rolled 2°, 800 × 600 camera JPEGs named "view_0{n}.jpg" (n from 1) with
// their exact masks "view_0{n}_mask.png": eight 45° apart, rendered once.
class MultiviewWindow : public Window {
protected:
    static const scene::Ring& ring() {
        static const scene::Ring r = barrel_ring(8, 2.0);
        return r;
    }

    // View i's photograph as `name`.jpg with `name`_mask.png beside it, of
    // `from` (the eight views of `ring` unless given).
    void photograph(std::size_t i, const std::string& name, const scene::Ring* from = nullptr) {
        const auto& v = (from != nullptr ? *from : ring()).views[i];
        const auto bytes = ostrel_test::jpeg_bytes(v.rendered.photo.width, v.rendered.photo.height, v.rendered.photo.data);
        std::ofstream(folder_ / (name + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(ostrel::io::save_png(folder_ / (name + "_mask.png"), scene::mask_texture(v)));
    }

    std::vector<std::string> all_photographs() {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::string name = "view_0" + std::to_string(i + 1);
            photograph(i, name);
            names.push_back(name + ".jpg");
        }
        return names;
    }

    std::optional<ostrel::Texture> shot() {
        auto image = ostrel::io::load_rgba(folder_ / "s.png");
        EXPECT_TRUE(image) << image.error().report();
        if (!image) return std::nullopt;
        return std::move(*image);
    }

    // A photograph without a vessel as `name`: a pole through the whole
    // frame on a light wall, with noise from `seed`.
    void pole_photograph(const std::string& name, std::uint32_t seed = 12345) {
        const std::size_t w = 800, h = 600;
        std::vector<std::uint8_t> data(w * h * 4);
        std::uint32_t noise = seed;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>(noise >> 29) - 4;
                const bool pole = x > 380 && x < 420;
                std::uint8_t* p = data.data() + (y * w + x) * 4;
                p[0] = static_cast<std::uint8_t>((pole ? 60 : 220) + n);
                p[1] = static_cast<std::uint8_t>((pole ? 60 : 218) + n);
                p[2] = static_cast<std::uint8_t>((pole ? 60 : 214) + n);
                p[3] = 255;
            }
        ASSERT_TRUE(ostrel::io::save_rgba(folder_ / name, {data.data(), w, h}));
    }

    // The start-up screenshot of the Vessels step with photograph 0 alone;
    // none when the window failed.
    std::optional<ostrel::Texture> vessels_step_shot() {
        photograph(0, "a");
        const Outcome o = run({"gui", "--photo", "a.jpg", "--size", "1400", "900", "--screenshot", "s.png"}, true, {},
                              {"OSTREL_MV_STEP=vessels"});
        EXPECT_EQ(o.status, 0) << o.err;
        if (o.status != 0) return std::nullopt;
        return shot();
    }
};

// The window under a limit on the threads its user may run (as a
// container's limit on tasks would leave). The limit binds the user the
// window runs as, and not the superuser: run as root, the window runs as a
// uid of the test's own, whose limit counts only the window's threads, from
// a copy of the program in a folder that uid may enter; otherwise it counts
// every thread of the current user, and these tests run alone.
class WindowThreadLimit : public MultiviewWindow {
protected:
    // A whole stitch on one thread, as few threads leave it, may take
    // minutes on a loaded machine: only a run that hangs is killed.
    WindowThreadLimit() {
        for_another_user_ = true;
        time_limit_seconds_ = 540;
    }

    void SetUp() override {
        if (!user_.available()) GTEST_SKIP() << "no uid is free to run the window as another user";
        for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
        MultiviewWindow::SetUp();
        if (HasFatalFailure()) return;
        fs::permissions(folder_ / "data", fs::perms::all);
        const auto copy = shared_->copy_program(OSTREL2_EXE);
        ASSERT_TRUE(copy) << "cannot copy the program";
        program_ = *copy;
    }

    // The window with `words`, started as the user with `free_threads`
    // threads free besides its main one.
    Outcome run_with_free_threads(const std::vector<std::string>& words, std::size_t free_threads) {
        // Run as the test's own user, the thread that reads the window's
        // errors counts against the limit too.
        const std::size_t limit = user_.tasks() + 1 + free_threads + (user_.other() ? 0 : 1);
        std::vector<std::string> launcher = user_.setpriv();
        launcher.insert(launcher.end(), {"/usr/bin/prlimit", "--nproc=" + std::to_string(limit)});
        // Mesa's shader cache writes from a thread of its own where the
        // user's home may be written: the threads counted are the window's.
        return run(words, true, launcher, {"MESA_SHADER_CACHE_DISABLE=true"});
    }

    ostrel_test::LimitedUser user_;
};

// With fewer free threads than the window, its software renderer and the
// data-parallel pool would start, the window opens, renders and writes its
// screenshot.
TEST_F(WindowThreadLimit, OpensWithFewerFreeThreadsThanItWouldStart) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    for (const std::size_t free_threads : {std::size_t{3}, 2 * cores}) {
        const std::string shot = "s" + std::to_string(free_threads) + ".png";
        const Outcome o = run_with_free_threads({"gui", "--size", "1200", "800", "--screenshot", shot}, free_threads);
        EXPECT_EQ(o.status, 0) << free_threads << " free threads: " << o.err;
        EXPECT_TRUE(fs::exists(folder_ / shot)) << free_threads << " free threads";
    }
}

// Two photographs stitched with two or three free threads: the previews
// and the stitch run on the threads that can be had, and no photograph
// shows an error, where both cards used to read "the proxy could not be
// fitted" for a thread of the previews job that could not start.
TEST_F(WindowThreadLimit, StitchesTwoPhotographsWithTwoOrThreeFreeThreads) {
    photograph(0, "a");
    photograph(1, "b");
    for (const std::size_t free_threads : {std::size_t{2}, std::size_t{3}}) {
        fs::remove(folder_ / "s.png");
        const Outcome o = run_with_free_threads(
            {"gui", "--stitch", "a.jpg", "b.jpg", "--size", "1400", "900", "--screenshot", "s.png"}, free_threads);
        ASSERT_EQ(o.status, 0) << free_threads << " free threads: " << o.err;
        const auto image = shot();
        ASSERT_TRUE(image);
        EXPECT_EQ(error_text_pixels(*image), 0u) << free_threads << " free threads";
    }
}

constexpr std::size_t kMvWidth = 1400, kMvHeight = 900;
// Right of the side panel, below the top bar and the step bar.
constexpr std::size_t kMvCanvasLeft = 310, kMvCanvasTop = 100;

TEST_F(MultiviewWindow, AScriptedStitchShowsTheResultAsTheCommandLineMakesIt) {
    const std::vector<std::string> photos = all_photographs();
    std::vector<std::string> words{"gui", "--stitch"};
    words.insert(words.end(), photos.begin(), photos.end());
    for (const char* w : {"--size", "1400", "900", "--screenshot", "s.png"}) words.push_back(w);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run(words);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "the window loaded, previewed and stitched eight photographs in %.1f s\n", seconds);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto image = shot();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, kMvWidth);
    ASSERT_EQ(image->height, kMvHeight);
    EXPECT_EQ(error_text_pixels(*image), 0u);

    std::vector<std::string> cli{"stitch"};
    cli.insert(cli.end(), photos.begin(), photos.end());
    for (const char* w : {"--mask", "m.png", "--unrolling", "u.png"}) cli.push_back(w);
    const Outcome r = run(cli);
    ASSERT_EQ(r.status, 0) << r.err;
    auto ref = ostrel::io::load_rgba(folder_ / "u.png");
    ASSERT_TRUE(ref) << ref.error().report();

    // The boxes of the saturated colours: of the command line's unrolling
    // where opaque, and of the canvas.
    Box want, got;
    for (std::size_t y = 0; y < ref->height; ++y)
        for (std::size_t x = 0; x < ref->width; ++x)
            if (ref->pixel(x, y)[3] == 255 && saturated_colour(ref->pixel(x, y))) want.add(x, y);
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y)
        for (std::size_t x = kMvCanvasLeft; x < kMvWidth; ++x)
            if (saturated_colour(image->pixel(x, y))) got.add(x, y);
    ASSERT_FALSE(want.empty()) << "the unrolling has no saturated colour";
    ASSERT_FALSE(got.empty()) << "no result in the canvas";
    ASSERT_GT(got.x1 - got.x0, 200u);
    EXPECT_NEAR(got.aspect() / want.aspect(), 1.0, 0.02) << got.aspect() << " vs " << want.aspect();

    double diff = 0;
    std::size_t count = 0;
    for (std::size_t y = got.y0; y < got.y1; ++y)
        for (std::size_t x = got.x0; x < got.x1; ++x) {
            const std::size_t qx = want.x0 + (x - got.x0) * (want.x1 - want.x0) / (got.x1 - got.x0);
            const std::size_t qy = want.y0 + (y - got.y0) * (want.y1 - want.y0) / (got.y1 - got.y0);
            const std::uint8_t* q = ref->pixel(qx, qy);
            if (q[3] != 255) continue;
            const std::uint8_t* p = image->pixel(x, y);
            for (int c = 0; c < 3; ++c) diff += std::abs(int(p[c]) - int(q[c]));
            count += 3;
        }
    ASSERT_GT(count, 0u);
    EXPECT_LE(diff / double(count), 12.0);
}

TEST_F(MultiviewWindow, AScriptedStitchWithAnUnreadablePhotographSaysWhy) {
    std::vector<std::string> photos = all_photographs();
    ostrel_test::write_text(folder_ / photos[1], "no image format at all");
    std::vector<std::string> words{"gui", "--stitch"};
    words.insert(words.end(), photos.begin(), photos.end());
    for (const char* w : {"--size", "1400", "900", "--screenshot", "s.png"}) words.push_back(w);
    const Outcome o = run(words);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto image = shot();
    ASSERT_TRUE(image);
    EXPECT_GT(error_text_pixels(*image), 20u);
}

// A photograph that is a pipe without a writer is refused before it is
// opened: its card says why and the scripted screenshot is taken, where
// the loader used to wait in the pipe's open for ever.
TEST_F(MultiviewWindow, APipeAmongThePhotographsShowsItsErrorInsteadOfWaiting) {
    photograph(0, "a");
    ASSERT_EQ(::mkfifo((folder_ / "b.jpg").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run({"gui", "--stitch", "a.jpg", "b.jpg", "--size", "1400", "900", "--screenshot", "s.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const auto image = shot();
    ASSERT_TRUE(image);
    EXPECT_GT(error_text_pixels(*image), 20u);
}

// Pixels within `tolerance` of `colour` in the box [x0, x1) × [y0, y1).
std::size_t count_colour(const ostrel::Texture& image, std::array<int, 3> colour, int tolerance, std::size_t x0,
                         std::size_t y0, std::size_t x1, std::size_t y1) {
    std::size_t n = 0;
    for (std::size_t y = y0; y < std::min(y1, image.height); ++y)
        for (std::size_t x = x0; x < std::min(x1, image.width); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (std::abs(p[0] - colour[0]) <= tolerance && std::abs(p[1] - colour[1]) <= tolerance &&
                std::abs(p[2] - colour[2]) <= tolerance)
                ++n;
        }
    return n;
}

TEST_F(MultiviewWindow, TheProxyStepShowsThe3DViewOrTheStraightenedOne) {
    photograph(1, "a");
    {
        const Outcome o = run({"gui", "--photo", "a.jpg", "--size", "1400", "900", "--screenshot", "s.png"}, true, {},
                              {"OSTREL_MV_STEP=proxy", "OSTREL_MV_PROXY_VIEW=3d"});
        ASSERT_EQ(o.status, 0) << o.err;
        const auto image = shot();
        ASSERT_TRUE(image);
        EXPECT_GT(count_colour(*image, {64, 66, 70}, 2, kMvCanvasLeft, kMvCanvasTop, kMvWidth, kMvHeight), 20000u)
            << "the 3D view's background";
        // The orientation gizmo near the canvas's lower left.
        const std::size_t x0 = kMvCanvasLeft, x1 = kMvCanvasLeft + 200, y0 = kMvHeight - 200, y1 = kMvHeight;
        for (const auto& c : {std::array<int, 3>{230, 80, 70}, {90, 200, 100}, {80, 140, 240}})
            EXPECT_GT(count_colour(*image, c, 12, x0, y0, x1, y1), 10u) << c[0] << ", " << c[1] << ", " << c[2];
    }
    {
        const Outcome o = run({"gui", "--photo", "a.jpg", "--size", "1400", "900", "--screenshot", "s.png"}, true, {},
                              {"OSTREL_MV_STEP=proxy", "OSTREL_MV_PROXY_VIEW=straightened"});
        ASSERT_EQ(o.status, 0) << o.err;
        const auto image = shot();
        ASSERT_TRUE(image);
        EXPECT_GT(count_colour(*image, {58, 123, 213}, 10, kMvCanvasLeft, kMvCanvasTop, kMvWidth, kMvHeight), 300u)
            << "the outline";
        EXPECT_GT(count_colour(*image, {184, 85, 48}, 10, kMvCanvasLeft, kMvCanvasTop, kMvWidth, kMvHeight), 300u)
            << "the axis in the accent";
        EXPECT_EQ(error_text_pixels(*image), 0u);
    }
}

TEST_F(MultiviewWindow, TheVesselsStepDarkensThePhotographOutsideItsMask) {
    const auto image = vessels_step_shot();
    ASSERT_TRUE(image);
    EXPECT_EQ(error_text_pixels(*image), 0u);
    // The plain backdrop of the photograph, and the same seen through the
    // overlay (20, 30, 60) at alpha 150: much darker.
    const std::uint8_t* backdrop = ring().views[0].rendered.photo.pixel(5, 5);
    std::array<int, 3> dark{};
    for (int c = 0; c < 3; ++c) {
        const int overlay = c == 0 ? 20 : c == 1 ? 30 : 60;
        dark[static_cast<std::size_t>(c)] = static_cast<int>(std::lround((overlay * 150 + backdrop[c] * 105) / 255.0));
    }
    EXPECT_GT(count_colour(*image, dark, 8, kMvCanvasLeft, kMvCanvasTop, kMvWidth, kMvHeight), 50000u)
        << "darkened backdrop " << dark[0] << ", " << dark[1] << ", " << dark[2];
}

// Rows of the side panel that hold at least `min_count` pixels of exactly
// `colour`, from `y0` down.
std::vector<std::size_t> panel_rows_with(const ostrel::Texture& image, Rgb colour, std::size_t min_count,
                                         std::size_t y0 = kMvCanvasTop) {
    std::vector<std::size_t> rows;
    for (std::size_t y = y0; y < image.height; ++y) {
        std::size_t n = 0;
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) n += rgb_at(image, x, y) == colour ? 1 : 0;
        if (n >= min_count) rows.push_back(y);
    }
    return rows;
}

// The brush-size slider of the Vessels step shows its value (12) where the
// grab, in the accent, does not cover it.
TEST_F(MultiviewWindow, TheBrushSizeSlidersValueStaysClearOfItsGrab) {
    const auto image = vessels_step_shot();
    ASSERT_TRUE(image);
    // The slider's frame: the rows that the field fill crosses almost
    // from one side of the panel to the other.
    const std::vector<std::size_t> rows = panel_rows_with(*image, {236, 233, 228}, 250);
    ASSERT_GE(rows.size(), 18u) << "no slider";
    const std::size_t top = rows.front(), bottom = rows.back() + 1;
    ASSERT_EQ(bottom - top, rows.size()) << "one slider only";
    Box grab, text;
    for (std::size_t y = top; y < bottom; ++y)
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) {
            const std::uint8_t* p = image->pixel(x, y);
            if (rgb_at(*image, x, y) == Rgb{184, 85, 48}) grab.add(x, y);
            if (std::max({p[0], p[1], p[2]}) < 110) text.add(x, y);
        }
    ASSERT_FALSE(grab.empty()) << "no grab";
    ASSERT_FALSE(text.empty()) << "no value";
    EXPECT_TRUE(text.x1 < grab.x0 || text.x0 > grab.x1)
        << "the value spans x " << text.x0 << " to " << text.x1 << ", the grab " << grab.x0 << " to " << grab.x1;
}

// The Stitch step of two photographs, with their stitched result: each
// card names what its size is the size of, and the long label of the
// checkbox below the stitch button wraps inside the side panel instead of
// running past its edge.
TEST_F(MultiviewWindow, TheStitchStepsTextsStayWholeInTheSidePanel) {
    photograph(0, "a");
    photograph(1, "b");
    const Outcome o = run({"gui", "--stitch", "a.jpg", "b.jpg", "--size", "1400", "900", "--screenshot", "s.png"},
                          true, {}, {"OSTREL_MV_STEP=stitch"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto image = shot();
    ASSERT_TRUE(image);
    const Rgb panel{246, 244, 241};
    auto ink = [&](std::size_t x, std::size_t y) {
        const Rgb p = rgb_at(*image, x, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(panel[c])) > 60) return true;
        return false;
    };
    // The lines of text (runs of rows with ink) in the columns from x0 to
    // x1 of the side panel, from y0 down, as [first, last] rows.
    auto lines = [&](std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t y = y0; y < y1; ++y) {
            bool any = false;
            for (std::size_t x = x0; x < x1 && !any; ++x) any = ink(x, y);
            if (!any) continue;
            if (out.empty() || y > out.back().second + 1) out.emplace_back(y, y);
            else out.back().second = y;
        }
        return out;
    };
    auto extent = [&](std::pair<std::size_t, std::size_t> line, std::size_t x0, std::size_t x1) {
        Box b;
        for (std::size_t y = line.first; y <= line.second; ++y)
            for (std::size_t x = x0; x < x1; ++x)
                if (ink(x, y)) b.add(x, y);
        return b;
    };

    // The checkbox: the field fill's square at the panel's left margin.
    std::vector<std::size_t> box_rows;
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y) {
        std::size_t run = 0, longest = 0;
        for (std::size_t x = 0; x < 40; ++x) {
            run = rgb_at(*image, x, y) == Rgb{236, 233, 228} ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= 16 && longest <= 24) box_rows.push_back(y);
    }
    ASSERT_FALSE(box_rows.empty()) << "no checkbox";
    const std::size_t box_top = box_rows.front();
    std::size_t box_bottom = box_top + 1;
    while (std::find(box_rows.begin(), box_rows.end(), box_bottom) != box_rows.end()) ++box_bottom;
    ASSERT_GE(box_bottom - box_top, 16u) << "no checkbox";
    // Its label's first line, in the checkbox's rows, ends inside the
    // panel; the rest of it is the next line, which starts where the label
    // starts, not at the panel's margin like the report below.
    const Box first = extent({box_top, box_bottom - 1}, 32, kMvCanvasLeft);
    ASSERT_FALSE(first.empty()) << "no label";
    EXPECT_LT(first.x1, 298u) << "the label runs to the panel's edge";
    const auto below = lines(0, kMvCanvasLeft, box_bottom, kMvHeight);
    ASSERT_FALSE(below.empty());
    const Box second = extent(below.front(), 0, kMvCanvasLeft);
    EXPECT_GE(second.x0 + 3, first.x0) << "the line below the checkbox starts at x " << second.x0;

    // The second card (the first is selected and filled): its title, then
    // its status line in grey, as wide as "unrolling" and the size take;
    // the size alone, "352 × 366 px", is about 80 points wide.
    // The list starts with the selected card's fill at the panel's margin,
    // taller than any line of text.
    std::size_t list_top = kMvCanvasTop;
    auto filled = [&](std::size_t y) {
        for (std::size_t k = 0; k < 40; ++k)
            if (rgb_at(*image, 12, y + k) == panel || rgb_at(*image, 12, y + k) != rgb_at(*image, 12, y)) return false;
        return true;
    };
    while (list_top < box_top && !filled(list_top)) ++list_top;
    ASSERT_LT(list_top, box_top) << "no selected card";
    const auto card_lines = lines(56, 280, list_top, box_top);
    std::optional<Box> status;
    for (std::size_t k = 1; k + 1 < card_lines.size() && !status; ++k) {
        // A line of one colour only in the note grey, after a title line.
        const Box b = extent(card_lines[k], 56, 280);
        bool grey = true;
        for (std::size_t y = b.y0; y < b.y1 && grey; ++y)
            for (std::size_t x = b.x0; x < b.x1 && grey; ++x) {
                const Rgb p = rgb_at(*image, x, y);
                grey = std::abs(int(p[0]) - int(p[2])) <= 12 && std::min({p[0], p[1], p[2]}) >= 85;
            }
        const Box above = extent(card_lines[k - 1], 56, 280);
        bool black = false;
        for (std::size_t y = above.y0; y < above.y1; ++y)
            for (std::size_t x = above.x0; x < above.x1; ++x) {
                const std::uint8_t* p = image->pixel(x, y);
                black = black || std::max({p[0], p[1], p[2]}) < 60;
            }
        if (grey && black) status = b;
    }
    ASSERT_TRUE(status) << "no status line under a card's title";
    EXPECT_GT(status->x1 - status->x0, 130u) << "the status line is " << status->x1 - status->x0 << " wide";
}

}  // namespace

namespace {

// A photograph without a vessel: a pole through the whole frame on a light
// wall. Its card keeps the failure in red and no proxy is made from the
// automatic mask (the uniform-background segmentation finds the pole), so
// the Proxy step asked for is never entered and no outline is drawn.
TEST_F(MultiviewWindow, APhotographWithoutAVesselKeepsItsFailureOnItsCard) {
    pole_photograph("pole.png");
    const Outcome o = run({"gui", "--photo", "pole.png", "--size", "1400", "900", "--screenshot", "s.png"}, true, {},
                          {"OSTREL_MV_STEP=proxy", "OSTREL_MV_PROXY_VIEW=straightened"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto image = shot();
    ASSERT_TRUE(image);
    // The card's status line in the error red, in the side panel.
    std::size_t card_red = 0;
    for (std::size_t y = kMvCanvasTop; y < kMvCanvasTop + 300; ++y)
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) {
            const std::uint8_t* p = image->pixel(x, y);
            if (p[0] >= 170 && p[1] <= 120 && p[2] <= 110 && p[0] - p[1] > 80) ++card_red;
        }
    EXPECT_GT(card_red, 40u) << "the card's failure";
    EXPECT_EQ(count_colour(*image, {58, 123, 213}, 10, kMvCanvasLeft, kMvCanvasTop, kMvWidth, kMvHeight), 0u)
        << "no outline of a proxy from the automatic mask";
    EXPECT_GT(error_text_pixels(*image), 20u) << "the notice of the detection";
}

// The scripted screenshot of a stitch is taken once what its end changed is
// drawn: the step asked for at start-up, and the notice in full.
TEST_F(MultiviewWindow, AScriptedStitchShowsTheStepAskedForAndItsWholeNotice) {
    const std::vector<std::string> photos = all_photographs();
    std::vector<std::string> words{"gui", "--stitch"};
    words.insert(words.end(), photos.begin(), photos.end());
    for (const char* w : {"--size", "1400", "900", "--screenshot", "s.png"}) words.push_back(w);
    const Outcome o = run(words, true, {}, {"OSTREL_MV_STEP=proxy", "OSTREL_MV_PROXY_VIEW=straightened"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto image = shot();
    ASSERT_TRUE(image);
    EXPECT_GT(count_colour(*image, {58, 123, 213}, 10, kMvCanvasLeft, kMvCanvasTop, kMvWidth, kMvHeight), 300u)
        << "the Proxy step's straightened view with its outline";
    // The notice's card: a band of the pop-up fill (white in the light
    // theme) left of the bottom's middle, as high as a line of text and its
    // margins, ending a little above the bottom edge.
    const std::size_t x = kMvWidth / 2;
    std::size_t top = kMvHeight, bottom = 0;
    for (std::size_t y = kMvHeight - 120; y < kMvHeight; ++y) {
        const std::uint8_t* p = image->pixel(x - 100, y);
        if (p[0] >= 250 && p[1] >= 250 && p[2] >= 250) {
            top = std::min(top, y);
            bottom = std::max(bottom, y + 1);
        }
    }
    ASSERT_LT(top, bottom) << "no notice";
    EXPECT_GE(bottom - top, 24u) << "the whole card";
    EXPECT_LE(bottom, kMvHeight - 24);
    EXPECT_GE(bottom, kMvHeight - 40);
}

}  // namespace

namespace {

// The pointer of a virtual display moved and pressed as a user would
// (through the XTEST extension), and the screen read back. The X libraries
// are opened at run time, so that building the tests needs only their
// headers.
class Pointer {
    // The few X types used, opaque: the X headers' names (Window, None, …)
    // would clash with this file's.
    struct XDisplay;
    struct XImage;
    using XId = unsigned long;

public:
    explicit Pointer(const std::string& display) {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (x11_ == nullptr || xtst_ == nullptr) return;
        open_ = reinterpret_cast<XDisplay* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(XDisplay*)>(::dlsym(x11_, "XCloseDisplay"));
        sync_ = reinterpret_cast<int (*)(XDisplay*, int)>(::dlsym(x11_, "XSync"));
        root_ = reinterpret_cast<XId (*)(XDisplay*)>(::dlsym(x11_, "XDefaultRootWindow"));
        image_ = reinterpret_cast<XImage* (*)(XDisplay*, XId, int, int, unsigned, unsigned, unsigned long, int)>(
            ::dlsym(x11_, "XGetImage"));
        pixel_ = reinterpret_cast<unsigned long (*)(XImage*, int, int)>(::dlsym(x11_, "XGetPixel"));
        destroy_ = reinterpret_cast<int (*)(XImage*)>(::dlsym(x11_, "XDestroyImage"));
        motion_ = reinterpret_cast<int (*)(XDisplay*, int, int, int, unsigned long)>(
            ::dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<int (*)(XDisplay*, unsigned, int, unsigned long)>(
            ::dlsym(xtst_, "XTestFakeButtonEvent"));
        key_ = reinterpret_cast<int (*)(XDisplay*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeKeyEvent"));
        keycode_ = reinterpret_cast<unsigned char (*)(XDisplay*, XId)>(::dlsym(x11_, "XKeysymToKeycode"));
        if (open_ && close_ && sync_ && root_ && image_ && pixel_ && destroy_ && motion_ && button_ && key_ && keycode_)
            display_ = open_(display.c_str());
    }
    ~Pointer() {
        if (display_ != nullptr) close_(display_);
        if (xtst_ != nullptr) ::dlclose(xtst_);
        if (x11_ != nullptr) ::dlclose(x11_);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    bool usable() const { return display_ != nullptr; }

    // Each event reaches the display before the call returns; the window
    // takes it in its own time, so a caller that depends on the window
    // having seen it waits for what it draws in answer.
    void move(int x, int y) {
        motion_(display_, -1, x, y, 0);
        sync_(display_, 0);
    }
    void press() {
        button_(display_, 1, 1, 0);
        sync_(display_, 0);
    }
    void release() {
        button_(display_, 1, 0, 0);
        sync_(display_, 0);
    }
    // A key of the keyboard, by its X key symbol (a character's code for
    // the printable ones), pressed or released.
    static constexpr unsigned long kControl = 0xffe3, kReturn = 0xff0d;
    void key(unsigned long symbol, bool down) {
        key_(display_, keycode_(display_, symbol), down ? 1 : 0, 0);
        sync_(display_, 0);
    }
    // Characters typed: each key pressed and released at once. The window
    // keeps the characters until a frame takes them, however many come
    // between two frames.
    void type(std::string_view text) {
        for (const char c : text) {
            key(static_cast<unsigned char>(c), true);
            key(static_cast<unsigned char>(c), false);
        }
    }

    // A press and release seen in one frame still make a click: the
    // window's toolkit keeps a press until a frame has seen it.
    void click(int x, int y) {
        move(x, y);
        press();
        release();
    }

    // The top-left w × h pixels of the screen, opaque RGBA.
    ostrel::Texture screen(unsigned w, unsigned h) { return screen(0, 0, w, h); }
    // The w × h pixels of the screen from (x0, y0) on, opaque RGBA.
    ostrel::Texture screen(int x0, int y0, unsigned w, unsigned h) {
        constexpr unsigned long kAllPlanes = ~0ul;
        constexpr int kZPixmap = 2;
        XImage* im = image_(display_, root_(display_), x0, y0, w, h, kAllPlanes, kZPixmap);
        std::vector<std::uint8_t> data(std::size_t{w} * h * 4, 255);
        for (unsigned y = 0; y < h && im != nullptr; ++y)
            for (unsigned x = 0; x < w; ++x) {
                const unsigned long v = pixel_(im, static_cast<int>(x), static_cast<int>(y));
                std::uint8_t* p = data.data() + (std::size_t{y} * w + x) * 4;
                p[0] = static_cast<std::uint8_t>((v >> 16) & 0xff);
                p[1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
                p[2] = static_cast<std::uint8_t>(v & 0xff);
            }
        if (im != nullptr) destroy_(im);
        return ostrel::Texture::create(w, h, std::move(data));
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    XDisplay* display_ = nullptr;
    XDisplay* (*open_)(const char*) = nullptr;
    int (*close_)(XDisplay*) = nullptr;
    int (*sync_)(XDisplay*, int) = nullptr;
    XId (*root_)(XDisplay*) = nullptr;
    XImage* (*image_)(XDisplay*, XId, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    unsigned long (*pixel_)(XImage*, int, int) = nullptr;
    int (*destroy_)(XImage*) = nullptr;
    int (*motion_)(XDisplay*, int, int, int, unsigned long) = nullptr;
    int (*button_)(XDisplay*, unsigned, int, unsigned long) = nullptr;
    int (*key_)(XDisplay*, unsigned, int, unsigned long) = nullptr;
    unsigned char (*keycode_)(XDisplay*, XId) = nullptr;
};

// The mean difference of two screens over the box [x0, x1) × [y0, y1).
double mean_difference(const ostrel::Texture& a, const ostrel::Texture& b, std::size_t x0, std::size_t y0,
                       std::size_t x1, std::size_t y1) {
    double sum = 0.0;
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c]));
    return sum / double((x1 - x0) * (y1 - y0) * 3);
}

// The window driven by the pointer while the test watches the screen.
class DrivenWindow : public MultiviewWindow {
protected:
    // ostrel2 with `words` on this display, not waited for.
    pid_t start(std::vector<std::string> words, const std::string& path = {}) {
        std::vector<std::string> env;
        if (!path.empty()) env.push_back(path);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if ((!path.empty() && entry.starts_with("PATH=")) || entry.starts_with("DISPLAY=") ||
                entry.starts_with("GTK_THEME=") ||
                entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                entry.starts_with("ASAN_OPTIONS="))
                continue;
            env.push_back(entry);
        }
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("DISPLAY=" + display_);
        env.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
        // OSTREL_DRIVEN_EXE names another build of the program to drive,
        // for comparing builds.
        const char* exe = std::getenv("OSTREL_DRIVEN_EXE");
        words.insert(words.begin(), exe != nullptr && *exe != '\0' ? exe : OSTREL2_EXE);
        std::vector<char*> argv, envp;
        for (auto& a : words) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        return spawned == 0 ? pid : 0;
    }

    void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    // Screens taken every 100 ms until `done` holds of one (at most `seconds`).
    // The screen is the window's size, `width` × `height`. The last screen
    // of a wait that ends without one is kept, in the folder that
    // OSTREL_KEEP_SHOTS names, as "<test>_waited<k>.png".
    std::optional<ostrel::Texture> wait_for_screen(Pointer& pointer, const std::function<bool(const ostrel::Texture&)>& done,
                                                   int seconds, std::size_t width = kMvWidth,
                                                   std::size_t height = kMvHeight) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::optional<ostrel::Texture> last;
        while (std::chrono::steady_clock::now() < end) {
            ostrel::Texture screen =
                pointer.screen(static_cast<unsigned>(width), static_cast<unsigned>(height));
            if (done(screen)) return screen;
            last = std::move(screen);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (const char* dir = std::getenv("OSTREL_KEEP_SHOTS"); dir && last) {
            const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                     "_waited" + std::to_string(++waits_kept_) + ".png";
            (void)ostrel::io::save_rgba(fs::path(dir) / name, {last->data.data(), last->width, last->height});
        }
        return std::nullopt;
    }
    int waits_kept_ = 0;

    // A click that the window sees whole: the pointer rests over the spot
    // before the press and after the release, so that neither is taken
    // where the pointer was before or goes after.
    static void steady_click(Pointer& pointer, int x, int y) {
        pointer.move(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pointer.click(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // How long the window may take to answer one step of the pointer.
    static constexpr int kStepSeconds = 30;

    // A screen whose `box` holds at least 100 pixels of the fill of a
    // selected step button or tool, which is also the fill of one under
    // the pointer.
    static bool filled(const ostrel::Texture& s, Box box) {
        return count_colour(s, {170, 97, 71}, 3, box.x0, box.y0, box.x1, box.y1) > 100;
    }

    // A click on a step button, once the window has shown the step: its
    // heading at the top of the side panel changed. The button's fill
    // alone does not tell, since the pointer over it fills it too.
    bool click_step(Pointer& pointer, int x, int y) {
        const ostrel::Texture shown = pointer.screen(kMvWidth, kMvHeight);
        pointer.click(x, y);
        return wait_for_screen(pointer, [&](const ostrel::Texture& s) {
            return mean_difference(shown, s, 0, kMvCanvasTop, kMvCanvasLeft, kMvCanvasTop + 40) > 2.0;
        }, kStepSeconds).has_value();
    }

    // The side panel once it holds still: two screens agree over it. The
    // window drops a press that reaches the frames right after the panel's
    // layout changed (a step's first frame, cards that grew), where it would
    // be taken by whatever moved under the pointer; a click that follows
    // such a change waits for this.
    std::optional<ostrel::Texture> settled_panel(Pointer& pointer) {
        return wait_for_screen(pointer, steady({0, kMvCanvasTop, kMvCanvasLeft, kMvHeight}), kStepSeconds);
    }

    // Whether the screen names a job of the photographs beside the steps
    // ("fitting proxies…" with its spinner, right of "6 Stitch"): anything
    // there but the bar's own fill.
    static bool job_shown(const ostrel::Texture& s) {
        const std::uint8_t* bar = s.pixel(990, 72);
        return count_colour(s, {bar[0], bar[1], bar[2]}, 30, 580, 52, 990, 92) < 410u * 40u;
    }

    // A screen that agrees with the one taken before it over `box`: the
    // window has drawn there what it had to.
    static std::function<bool(const ostrel::Texture&)> steady(Box box) {
        return [box, last = std::optional<ostrel::Texture>()](const ostrel::Texture& s) mutable {
            const bool same = last && mean_difference(*last, s, box.x0, box.y0, box.x1, box.y1) == 0.0;
            last = s;
            return same;
        };
    }

    // A stroke of the primary button over the canvas along row `y`, from
    // x `from` to x `to` on its right, in steps of 10 pixels; `before` is
    // the screen with the pointer away from the canvas. Each step is taken
    // once the window has drawn the pointer at the last one, which shows at
    // the right end of the brush's outline, a circle about the pointer:
    // neither the outline nor the paint of any earlier position reaches
    // there. False when the window does not answer a step.
    bool stroke(Pointer& pointer, const ostrel::Texture& before, int from, int to, int y) {
        // Polls the pixels of [x0, x0 + w) × [y - 3, y + 3] until one
        // differs clearly from `before`; its x, or none.
        auto first_change = [&](int x0, int w, bool rightmost) -> std::optional<int> {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kStepSeconds);
            while (std::chrono::steady_clock::now() < end) {
                const ostrel::Texture part = pointer.screen(x0, y - 3, static_cast<unsigned>(w), 7);
                for (int k = 0; k < w; ++k) {
                    const int dx = rightmost ? w - 1 - k : k;
                    for (std::size_t dy = 0; dy < 7; ++dy) {
                        const std::uint8_t* p = part.pixel(static_cast<std::size_t>(dx), dy);
                        const std::uint8_t* q = before.pixel(static_cast<std::size_t>(x0 + dx),
                                                             static_cast<std::size_t>(y - 3) + dy);
                        int diff = 0;
                        for (int c = 0; c < 3; ++c) diff += std::abs(int(p[c]) - int(q[c]));
                        if (diff > 30) return x0 + dx;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return std::nullopt;
        };
        pointer.move(from, y);
        // The outline's radius: from the pointer to the farthest pixel on
        // its right that it changed.
        const std::optional<int> edge = first_change(from + 3, 80, true);
        if (!edge) return false;
        const int radius = *edge - from;
        pointer.press();
        bool answered = true;
        for (int x = from; x < to && answered;) {
            x = std::min(x + 10, to);
            pointer.move(x, y);
            answered = first_change(x + radius - 2, 4, false).has_value();
        }
        pointer.release();
        return answered;
    }
};

// A mask painted with the brush survives the detection pass that follows
// photographs added with "Add…" (through a stand-in for the file dialog).
TEST_F(DrivenWindow, AddingPhotographsKeepsAPaintedMask) {
    photograph(0, "a");
    photograph(2, "b");
    fs::remove(folder_ / "a_mask.png");
    fs::remove(folder_ / "b_mask.png");
    fs::create_directories(folder_ / "bin");
    ostrel_test::write_text(folder_ / "bin" / "zenity", "#!/bin/sh\necho " + (folder_ / "b.jpg").string() + "\n");
    fs::permissions(folder_ / "bin" / "zenity", fs::perms::owner_all);
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    const pid_t pid =
        start({"gui", "--photo", "a.jpg", "--size", "1400", "900"}, "PATH=" + (folder_ / "bin").string() + ":/usr/bin:/bin");
    const auto green_vessels = [](const ostrel::Texture& s) {
        return count_colour(s, {76, 175, 122}, 6, 100, 60, 600, 86) > 20;
    };
    ASSERT_TRUE(wait_for_screen(pointer, green_vessels, 60)) << "the vessel was not found";
    // The band: rows 494 to 506 over the vessel's middle.
    const std::size_t x0 = 760, x1 = 940, y0 = 494, y1 = 506;

    ASSERT_TRUE(click_step(pointer, 158, 73)) << "no Vessels step";  // "2 Vessels"
    ASSERT_TRUE(settled_panel(pointer)) << "the Vessels step's panel never held still";
    steady_click(pointer, 105, 436);  // the "Remove" brush
    // The tool selected: "Move", left of it, no longer is.
    ASSERT_TRUE(wait_for_screen(pointer, [](const ostrel::Texture& s) {
        return filled(s, {80, 426, 135, 446}) && !filled(s, {6, 426, 44, 446});
    }, kStepSeconds)) << "no \"Remove\" brush";
    pointer.move(40, 800);
    const auto before = wait_for_screen(pointer, steady({x0, y0, x1, y1}), kStepSeconds);
    ASSERT_TRUE(before);
    ASSERT_TRUE(stroke(pointer, *before, 720, 980, 500));  // a band across the vessel
    pointer.move(40, 800);
    const auto painted = wait_for_screen(pointer, [&, settled = steady({x0, y0, x1, y1})](const ostrel::Texture& s) {
        return settled(s) && mean_difference(*before, s, x0, y0, x1, y1) > 20.0;
    }, kStepSeconds);
    ASSERT_TRUE(painted) << "nothing painted";

    ASSERT_TRUE(click_step(pointer, 46, 73)) << "no Photos step";  // "1 Photos"
    ASSERT_TRUE(settled_panel(pointer)) << "the Photos step's panel never held still";
    steady_click(pointer, 272, 209);  // "Add…": the stand-in chooses b.jpg
    // b.jpg in the list: the second card's "Remove" under the first one's.
    const auto two_cards = [](const ostrel::Texture& s) {
        std::size_t buttons = 0;
        for (const Box& b : regions(s, 130, 200, 230, 500, [](const std::uint8_t* p) {
                 return p[0] == 222 && p[1] == 222 && p[2] == 222;
             }))
            buttons += b.x1 - b.x0 >= 40 && b.y1 - b.y0 >= 12 ? 1 : 0;
        return buttons == 2;
    };
    ASSERT_TRUE(wait_for_screen(pointer, two_cards, kStepSeconds)) << "b.jpg was not added";
    // b.jpg loaded and its vessel found, and no detection running.
    ASSERT_TRUE(wait_for_screen(pointer, green_vessels, 60));
    ASSERT_TRUE(click_step(pointer, 158, 73)) << "no Vessels step";  // "2 Vessels", a.jpg still selected
    pointer.move(40, 800);
    const auto after = wait_for_screen(pointer, steady({x0, y0, x1, y1}), kStepSeconds);
    stop(pid);
    ASSERT_TRUE(after);
    EXPECT_LT(mean_difference(*painted, *after, x0, y0, x1, y1), 5.0) << "the painted band is gone";
}

// Removing a photograph while the stitch runs: the stitch that ends
// afterwards is shown as stale, with the report of the photographs it was
// made from, and "Use result" refused.
TEST_F(DrivenWindow, AStitchEndingAfterARemovalIsShownStale) {
    const std::vector<std::string> photos = all_photographs();
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    std::vector<std::string> words{"gui", "--stitch"};
    words.insert(words.end(), photos.begin(), photos.end());
    for (const char* w : {"--size", "1400", "900"}) words.push_back(w);
    const pid_t pid = start(words);
    // The later steps turn green once every preview is ready: the stitch
    // starts in that frame.
    const auto stitching = wait_for_screen(pointer, [](const ostrel::Texture& s) {
        return count_colour(s, {76, 175, 122}, 6, 200, 60, 600, 86) > 20;
    }, 90);
    ASSERT_TRUE(stitching);
    // The cards hold still, while the stitch runs.
    ASSERT_TRUE(settled_panel(pointer)) << "the cards never held still";
    pointer.click(184, 365);  // "Remove" of the second card
    // The finished stitch moves to the Stitch step, its button selected in
    // the accent.
    const auto done = wait_for_screen(pointer, [](const ostrel::Texture& s) {
        return count_colour(s, {170, 97, 71}, 3, 480, 60, 620, 86) > 200;
    }, 90);
    stop(pid);
    ASSERT_TRUE(done) << "the stitch did not end";
    // The rows of the side panel filled with the primary buttons' accent:
    // "Stitch again" (30 points short of the panel's width) is the primary
    // button of a stale result, and "Use result" (the whole width) is not.
    std::size_t primary_rows = 0, right = 0;
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y) {
        std::size_t n = 0, last = 0;
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) {
            const std::uint8_t* p = done->pixel(x, y);
            if (std::abs(p[0] - 184) <= 2 && std::abs(p[1] - 85) <= 2 && std::abs(p[2] - 48) <= 2) ++n, last = x;
        }
        if (n > 150) ++primary_rows, right = std::max(right, last);
    }
    EXPECT_GT(primary_rows, 10u) << "\"Stitch again\" as the primary button";
    EXPECT_LT(right, 280u) << "\"Use result\" refused";

    // The report keeps the names of the photographs it was made from: its
    // last photograph line, three lines above the orange warning (below it
    // the camera line and the coverage), is "view_08.jpg: …", as wide as
    // the panel, not a nameless ": …".
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // rows of text, [first, last]
    std::size_t warning = 0;
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y) {
        bool dark = false;
        std::size_t orange = 0;  // a few pixels in a line of text, most of the row in a button's fill
        for (std::size_t x = 0; x < 300; ++x) {
            const std::uint8_t* p = done->pixel(x, y);
            dark = dark || (p[0] < 110 && p[1] < 110 && p[2] < 110);
            if (p[0] > 150 && p[1] < 130 && p[2] < 110 && p[0] - p[2] > 90) ++orange;
        }
        if (orange > 0 && orange < 100 && !dark && !lines.empty() && y > lines.back().second + 1) warning = y;
        if (warning != 0) break;
        if (!dark) continue;
        if (lines.empty() || y > lines.back().second + 1) lines.emplace_back(y, y);
        else lines.back().second = y;
    }
    ASSERT_NE(warning, 0u) << "no warning line";
    ASSERT_GE(lines.size(), 3u);
    const auto [first, last] = lines[lines.size() - 3];
    std::size_t widest = 0;
    for (std::size_t y = first; y <= last; ++y)
        for (std::size_t x = 0; x < 300; ++x) {
            const std::uint8_t* p = done->pixel(x, y);
            if (p[0] < 110 && p[1] < 110 && p[2] < 110) widest = std::max(widest, x);
        }
    EXPECT_GT(widest, 260u) << "the last photograph line of the report, rows " << first << " to " << last;
}

}  // namespace

namespace {

// Keeps a screen for looking at by hand (development aid).
void keep_shot(const ostrel::Texture& image, const std::string& name) {
    if (const char* dir = std::getenv("OSTREL_KEEP_SHOTS"))
        (void)ostrel::io::save_rgba(fs::path(dir) / (name + ".png"), {image.data.data(), image.width, image.height});
}

// The sum of the channels' differences of two colours.
int distance(Rgb a, Rgb b) {
    int d = 0;
    for (std::size_t c = 0; c < 3; ++c) d += std::abs(int(a[c]) - int(b[c]));
    return d;
}

// The side panel's rows filled with the primary button's accent across
// most of their width, as [first, last] runs.
std::vector<std::pair<std::size_t, std::size_t>> primary_button_rows(const ostrel::Texture& image, Rgb accent,
                                                                     std::size_t panel_width = kMvCanvasLeft) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t y = kMvCanvasTop; y < image.height; ++y) {
        std::size_t n = 0;
        for (std::size_t x = 0; x < panel_width; ++x) n += rgb_at(image, x, y) == accent ? 1 : 0;
        if (n <= 150) continue;
        if (runs.empty() || y > runs.back().second + 1) runs.emplace_back(y, y);
        else runs.back().second = y;
    }
    return runs;
}

// Pixels of the side panel below row `y0` whose colour is close to `text`
// and far from the panel's fill: the anti-aliased glyphs of text in that
// colour.
std::size_t panel_text_pixels(const ostrel::Texture& image, Rgb text, std::size_t y0, std::size_t y1) {
    std::size_t n = 0;
    for (std::size_t y = y0; y < std::min(y1, image.height); ++y)
        for (std::size_t x = 0; x < kMvCanvasLeft - 12; ++x) {
            n += distance(rgb_at(image, x, y), text) <= 60 ? 1 : 0;
        }
    return n;
}

struct Theme {
    const char* name;
    Rgb accent;
    Rgb button;  // a plain button's fill
    Rgb step;    // the selected step's fill in the step bar
};
constexpr Theme kThemes[] = {{"light", {184, 85, 48}, {222, 222, 222}, {170, 97, 71}},
                             {"dark", {229, 134, 92}, {60, 60, 60}, {137, 84, 61}}};

// The first rows of the side panel, from the top, filled with a plain
// button's colour across most of the panel's width: a wide plain button.
std::optional<std::pair<std::size_t, std::size_t>> plain_button_rows(const ostrel::Texture& image, Rgb button) {
    std::optional<std::pair<std::size_t, std::size_t>> run;
    for (std::size_t y = kMvCanvasTop; y < image.height; ++y) {
        std::size_t n = 0;
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) n += rgb_at(image, x, y) == button ? 1 : 0;
        if (n > 200) {
            if (!run) run.emplace(y, y);
            else run->second = y;
        } else if (run) {
            break;
        }
    }
    return run;
}

// A stitch of photographs from opposite sides places one of them: the
// Stitch step shows the command line's warning beside the result in the
// accent, and "Use result" is no longer the accent button.
TEST_F(MultiviewWindow, APartialStitchShowsItsWarningAndNoHighlightedWayOn) {
    photograph(0, "a");
    photograph(4, "b");
    for (const Theme& theme : kThemes) {
        const Outcome o = run({"gui", "--stitch", "a.jpg", "b.jpg", "--size", "1400", "900", "--theme", theme.name,
                               "--screenshot", "s.png"});
        ASSERT_EQ(o.status, 0) << o.err;
        const auto image = shot();
        ASSERT_TRUE(image);
        keep_shot(*image, std::string("partial_stitch_") + theme.name);
        // The report's last line and the warning below it: accent text
        // over several lines, below the cards.
        EXPECT_TRUE(primary_button_rows(*image, theme.accent).empty())
            << theme.name << ": no accent button in the side panel";
        EXPECT_GT(panel_text_pixels(*image, theme.accent, kMvCanvasTop + 150, kMvHeight), 150u)
            << theme.name << ": the warning in the accent";
    }
}

}  // namespace

namespace {

// The last row of the side panel with something drawn on it (far from the
// panel's fill), from the panel's top down.
std::size_t last_panel_row(const ostrel::Texture& image, Rgb fill) {
    std::size_t last = kMvCanvasTop;
    for (std::size_t y = kMvCanvasTop; y < image.height; ++y)
        for (std::size_t x = 0; x < kMvCanvasLeft - 12; ++x) {
            if (distance(rgb_at(image, x, y), fill) > 90) {
                last = y;
                break;
            }
        }
    return last;
}

// Pixels of the error red's glyphs in the side panel, rows [y0, y1).
std::size_t panel_red_pixels(const ostrel::Texture& image, std::size_t y0, std::size_t y1) {
    std::size_t n = 0;
    for (std::size_t y = y0; y < std::min(y1, image.height); ++y)
        for (std::size_t x = 0; x < kMvCanvasLeft - 12; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += p[0] >= 150 && p[0] - p[1] > 70 && p[0] - p[2] > 70 ? 1 : 0;
        }
    return n;
}

// Two photographs in which no vessel is found: once the detection has
// failed nothing more runs, and the steps built on the proxies say so
// instead of waiting. In the Proxy step "Next" is not the accent button; in
// the Unroll step the side panel ends with the reason in the error red.
TEST_F(DrivenWindow, WhenEveryDetectionFailedTheStepsSaySoInsteadOfWaiting) {
    pole_photograph("pole_a.png", 1);
    pole_photograph("pole_b.png", 2);
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    struct Fill {
        const Theme& theme;
        Rgb panel;
    };
    for (const Fill& f : {Fill{kThemes[0], {246, 244, 241}}, Fill{kThemes[1], {30, 31, 34}}}) {
        const pid_t pid = start({"gui", "--stitch", "pole_a.png", "pole_b.png", "--size", "1400", "900", "--theme",
                                 f.theme.name});
        // The detection's notice, once nothing changes any more.
        const auto failed = wait_for_screen(pointer, [&, settled = steady({0, 0, kMvWidth, kMvHeight})](
                                                         const ostrel::Texture& s) mutable {
            return error_text_pixels(s) > 20 && settled(s);
        }, 90);
        if (!failed) stop(pid);
        ASSERT_TRUE(failed) << f.theme.name << ": no notice of the failed detection";
        const bool proxy = click_step(pointer, 241, 73);  // "3 Proxy"
        pointer.move(700, 880);
        const Box panel{0, kMvCanvasTop, kMvCanvasLeft, kMvHeight};
        const auto in_proxy = wait_for_screen(pointer, steady(panel), kStepSeconds);
        const bool unroll = click_step(pointer, 438, 73);  // "5 Unroll"
        pointer.move(700, 880);
        const auto in_unroll = wait_for_screen(pointer, steady(panel), kStepSeconds);
        const bool vessels = click_step(pointer, 142, 73);  // "2 Vessels"
        pointer.move(700, 880);
        const auto in_vessels = wait_for_screen(pointer, steady(panel), kStepSeconds);
        stop(pid);
        ASSERT_TRUE(proxy && in_proxy) << f.theme.name << ": no Proxy step";
        ASSERT_TRUE(unroll && in_unroll) << f.theme.name << ": no Unroll step";
        keep_shot(*in_proxy, std::string("failed_proxy_") + f.theme.name);
        keep_shot(*in_unroll, std::string("failed_unroll_") + f.theme.name);
        EXPECT_TRUE(primary_button_rows(*in_proxy, f.theme.accent).empty())
            << f.theme.name << ": \"Next: Handles\" is not the highlighted way on";
        const std::size_t last = last_panel_row(*in_unroll, f.panel);
        EXPECT_GT(panel_red_pixels(*in_unroll, last - 40, last + 1), 60u)
            << f.theme.name << ": the reason under \"Next: Stitch\", in red";
        // In the Vessels step the way on is the brush: "Next: Proxy" is a
        // plain button, and the accent fills the "Add" tool instead.
        ASSERT_TRUE(vessels && in_vessels) << f.theme.name << ": no Vessels step";
        keep_shot(*in_vessels, std::string("failed_vessels_") + f.theme.name);
        EXPECT_TRUE(primary_button_rows(*in_vessels, f.theme.accent).empty())
            << f.theme.name << ": \"Next: Proxy\" is not the highlighted way on";
        const Rgb a = f.theme.accent;
        EXPECT_GT(count_colour(*in_vessels, {a[0], a[1], a[2]}, 0, 0, kMvCanvasTop + 150, kMvCanvasLeft, kMvHeight), 200u)
            << f.theme.name << ": the \"Add\" tool filled with the accent";
    }
}

// One photograph whose tilt no ellipse measures (a spindle: its ends are
// points): "Use this unrolling" takes its unrolling at once, and the Prepare
// stage shows what `stitch` warns about it, in the accent, under the way
// back to the photographs.
TEST_F(DrivenWindow, TheOnePhotographsWarningsStandWithItsUnrolling) {
    const std::size_t w = 800, h = 600;
    std::vector<std::uint8_t> photo(w * h * 4), mask(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double u = std::abs(static_cast<double>(x) + 0.5 - 400.0) / 120.0;
            const double v = std::abs(static_cast<double>(y) + 0.5 - 300.0) / 220.0;
            const bool inside = u + v <= 1.0;
            std::uint8_t* p = photo.data() + (y * w + x) * 4;
            p[0] = inside ? 120 : 200;
            p[1] = inside ? 80 : 204;
            p[2] = inside ? 50 : 208;
            p[3] = 255;
            std::uint8_t* m = mask.data() + (y * w + x) * 4;
            m[0] = m[1] = m[2] = inside ? 255 : 0;
            m[3] = 255;
        }
    ASSERT_TRUE(ostrel::io::save_rgba(folder_ / "spindle.png", {photo.data(), w, h}));
    ASSERT_TRUE(ostrel::io::save_rgba(folder_ / "spindle_mask.png", {mask.data(), w, h}));
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    for (const Theme& theme : kThemes) {
        const pid_t pid =
            start({"gui", "--photo", "spindle.png", "--size", "1400", "900", "--theme", theme.name}, "OSTREL_MV_STEP=unroll");
        // The Unroll step once the proxy is fitted: "5 Unroll" selected, no
        // job named beside the steps, and its one accent button, "Use this
        // unrolling", where it settles. An accent button alone does not
        // tell: the Photos step's "Next: Vessels" is one too, shown while
        // the proxy is fitted, and a window slowed by other work draws so
        // seldom then that two screens 100 ms apart agree.
        const Rgb step = theme.step;
        const auto ready = wait_for_screen(pointer, [&, settled = steady({0, 0, kMvWidth, kMvHeight})](
                                                        const ostrel::Texture& s) mutable {
            const bool still = settled(s);
            return still && count_colour(s, {step[0], step[1], step[2]}, 3, 390, 60, 490, 86) > 200 &&
                   !job_shown(s) && primary_button_rows(s, theme.accent).size() == 1;
        }, 90);
        std::optional<ostrel::Texture> taken;
        if (ready) {
            const auto rows = primary_button_rows(*ready, theme.accent);
            steady_click(pointer, 150, static_cast<int>((rows[0].first + rows[0].second) / 2));
            pointer.move(700, 880);
            // The Prepare stage with the warning under the way back (where
            // the step bar stood), nothing moving any more.
            taken = wait_for_screen(pointer, [&, settled = steady({0, 0, kMvWidth, kMvHeight})](
                                                 const ostrel::Texture& s) mutable {
                return panel_text_pixels(s, theme.accent, 100, 160) > 100 && settled(s);
            }, 60);
        }
        stop(pid);
        ASSERT_TRUE(ready) << theme.name << ": no \"Use this unrolling\"";
        ASSERT_TRUE(taken) << theme.name << ": no warning in the accent under the way back to the photographs";
        keep_shot(*taken, std::string("one_photograph_warning_") + theme.name);
    }
}

// A notice that appears as the window goes idle is drawn whole: moving the
// pointer afterwards changes nothing in the notices. It goes once the
// photograph it names is removed.
//
// Idle is what the window reports: the notice shown, no job named beside
// the steps (a proxy fitted meanwhile still ends in a notice that the
// stitch failed), and nothing moving any more. Each later step waits for
// the window to have drawn it: the pointer over "Add…" lights the button,
// the removed photograph's card is gone.
TEST_F(DrivenWindow, ANoticeIsDrawnWholeAndGoesWithThePhotographItNames) {
    photograph(0, "a");
    pole_photograph("pole.png");
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(700, 300);
    const pid_t pid = start({"gui", "--stitch", "a.jpg", "pole.png", "--size", "1400", "900"});
    const Box notices{kMvWidth / 4, kMvHeight - 100, kMvWidth * 3 / 4, kMvHeight};
    const auto idle = wait_for_screen(pointer, [&, settled = steady({0, 0, kMvWidth, kMvHeight})](
                                                   const ostrel::Texture& s) mutable {
        return error_text_pixels(s) > 20 && !job_shown(s) && settled(s);
    }, 90);
    if (!idle) stop(pid);
    ASSERT_TRUE(idle) << "no notice of the failed detection with the window idle";
    // Frames drawn by the pointer's moving: over "Add…", which lights up.
    const Box add{240, 198, 300, 220};
    pointer.move(272, 209);
    const auto moved = wait_for_screen(pointer, [&, settled = steady({0, 0, kMvWidth, kMvHeight})](
                                                    const ostrel::Texture& s) mutable {
        return mean_difference(*idle, s, add.x0, add.y0, add.x1, add.y1) > 1.0 && settled(s);
    }, kStepSeconds);
    if (!moved) stop(pid);
    ASSERT_TRUE(moved) << "\"Add…\" never showed the pointer over it";
    keep_shot(*idle, "notice_idle");
    keep_shot(*moved, "notice_moved");
    EXPECT_EQ(mean_difference(*idle, *moved, notices.x0, notices.y0, notices.x1, notices.y1), 0.0)
        << "the notices changed once the pointer moved";

    // The second card's "Remove": the lowest button of the list ("Add…"
    // above the cards and the first card's "Remove" are higher up).
    std::optional<Box> second;
    for (const Box& b : regions(*moved, 130, 200, 300, 600, [](const std::uint8_t* p) {
             return p[0] == 222 && p[1] == 222 && p[2] == 222;
         }))
        if (b.x1 - b.x0 >= 40 && b.y1 - b.y0 >= 12 && (!second || b.y0 > second->y0)) second = b;
    if (!second) stop(pid);
    ASSERT_TRUE(second) << "no \"Remove\" button";
    // The pointer stays on the button until the card has gone, so that the
    // window takes the click there however late it draws.
    const int x = static_cast<int>((second->x0 + second->x1) / 2), y = static_cast<int>((second->y0 + second->y1) / 2);
    steady_click(pointer, x, y);
    const auto removed = wait_for_screen(pointer, [&](const ostrel::Texture& s) {
        return count_colour(s, {222, 222, 222}, 0, second->x0, second->y0, second->x1, second->y1) == 0 &&
               error_text_pixels(s) == 0;
    }, kStepSeconds);
    stop(pid);
    EXPECT_TRUE(removed) << "the notices about photograph 2 outlived it";
}

// A value typed into "Largest angle used from each photo" below the
// slider's range is the value the photographs are unrolled with: the
// result stitched before is out of date, so the Stitch step makes "Stitch
// again" its main button instead of "Use result". The first key alone (0,
// no angle, which the workflow turns down) is taken and drawn before the
// rest of the value comes at once with Enter.
TEST_F(DrivenWindow, AnAngleTypedBelowTheRangeOutdatesTheResult) {
    std::vector<std::string> words{"gui", "--stitch"};
    for (std::size_t i = 0; i < 3; ++i) {
        photograph(i, "view_" + std::to_string(i + 1));
        words.push_back("view_" + std::to_string(i + 1) + ".jpg");
    }
    for (const char* w : {"--size", "1400", "900"}) words.push_back(w);
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(700, 880);
    const pid_t pid = start(words);
    const Box window{0, 0, kMvWidth, kMvHeight};
    // The stitch done: the Stitch step selected, no job left.
    const auto stitched = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
        return count_colour(s, {170, 97, 71}, 3, 480, 60, 620, 86) > 200 && !job_shown(s) && settled(s);
    }, 180);
    if (!stitched) stop(pid);
    ASSERT_TRUE(stitched) << "the photographs were not stitched";
    keep_shot(*stitched, "typed_angle_stitched");
    const bool unroll_step = click_step(pointer, 450, 72);
    pointer.move(700, 880);
    const auto unroll = wait_for_screen(pointer, steady(window), kStepSeconds);
    if (!unroll_step || !unroll) stop(pid);
    ASSERT_TRUE(unroll_step && unroll) << "no Unroll step";
    keep_shot(*unroll, "typed_angle_unroll");

    // Each key is held until the window has drawn what it does, since the
    // window sees a key only while a frame finds it down; the characters
    // typed are kept until a frame takes them.
    const Box slider{8, 456, 300, 478};
    // The card of the first photograph, its line "unrolling 352 × 366 px".
    const Box card{55, 238, 300, 256};
    const auto changed_in = [&](const Box& box, const ostrel::Texture& before) {
        return [&, box, settled = steady(window)](const ostrel::Texture& s) mutable {
            return mean_difference(before, s, box.x0, box.y0, box.x1, box.y1) > 0.5 && settled(s);
        };
    };
    // Ctrl+click: the slider becomes a text field.
    pointer.move(150, 467);
    pointer.key(Pointer::kControl, true);
    pointer.press();
    const auto field = wait_for_screen(pointer, changed_in(slider, *unroll), kStepSeconds);
    pointer.release();
    pointer.key(Pointer::kControl, false);
    // "0", drawn in the field, then ".5" at once and Enter.
    std::optional<ostrel::Texture> zero, typed;
    if (field) {
        pointer.type("0");
        zero = wait_for_screen(pointer, changed_in(slider, *field), kStepSeconds);
    }
    if (zero) {
        pointer.type(".5");
        pointer.key(Pointer::kReturn, true);
        typed = wait_for_screen(pointer, changed_in(slider, *zero), kStepSeconds);
        pointer.key(Pointer::kReturn, false);
    }
    if (!typed) stop(pid);
    ASSERT_TRUE(field) << "Ctrl+click made no text field of the slider";
    ASSERT_TRUE(zero) << "the text field did not take \"0\"";
    ASSERT_TRUE(typed) << "the text field did not end with Enter";
    // The photographs unrolled again with the angle: the first card's size
    // line changed, once no job is left.
    const auto used = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
        return !job_shown(s) && settled(s) && mean_difference(*unroll, s, card.x0, card.y0, card.x1, card.y1) > 0.5;
    }, 120);
    const ostrel::Texture after = used ? *used : pointer.screen(kMvWidth, kMvHeight);
    keep_shot(*typed, "typed_angle_typed");
    keep_shot(after, "typed_angle_after");
    const bool stitch_step = click_step(pointer, 543, 72);
    pointer.move(700, 880);
    const auto stitch = wait_for_screen(pointer, steady(window), kStepSeconds);
    stop(pid);
    EXPECT_TRUE(used) << "the typed angle was shown but not used";
    ASSERT_TRUE(stitch_step && stitch) << "no Stitch step";
    keep_shot(*stitch, "typed_angle_stitch");
    // The rows of the side panel filled with the primary buttons' accent:
    // "Stitch again" (30 points short of the panel's width), not "Use
    // result" (the whole width).
    std::size_t primary_rows = 0, right = 0;
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y) {
        std::size_t n = 0, last = 0;
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) {
            const std::uint8_t* p = stitch->pixel(x, y);
            if (std::abs(p[0] - 184) <= 2 && std::abs(p[1] - 85) <= 2 && std::abs(p[2] - 48) <= 2) ++n, last = x;
        }
        if (n > 150) ++primary_rows, right = std::max(right, last);
    }
    EXPECT_GT(primary_rows, 10u) << "the result made before the typed angle is shown as current";
    EXPECT_LT(right, 280u) << "\"Use result\" offered for a result made before the typed angle";
}

// Keys pressed and let go between two frames are taken, each once and in
// order, as characters are: "12.7", a tap of Backspace, "5" and a tap of
// Enter, all sent at once, leave the angle slider showing what "12.5" and
// Enter held until drawn leave it showing. The window used to read each
// key's state once a frame, so that the taps were lost: 12.75 used, the
// field still open.
TEST_F(DrivenWindow, KeysTappedBetweenTwoFramesAreTakenInOrder) {
    photograph(0, "a");
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(700, 880);
    const pid_t pid = start({"gui", "--photo", "a.jpg", "--size", "1400", "900"});
    const Box window{0, 0, kMvWidth, kMvHeight};
    // The proxy ready: "5 Unroll" done, in the green.
    const auto ready = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
        return count_colour(s, {76, 175, 122}, 30, 400, 60, 480, 86) > 10 && !job_shown(s) && settled(s);
    }, 120);
    const bool unroll_step = ready && click_step(pointer, 430, 72);
    pointer.move(700, 880);
    const auto unroll = unroll_step ? wait_for_screen(pointer, steady(window), kStepSeconds) : std::nullopt;
    if (!unroll) stop(pid);
    ASSERT_TRUE(ready) << "the photograph's proxy was not fitted";
    ASSERT_TRUE(unroll) << "no Unroll step";
    // The slider's grab: the side panel's rows with a few pixels of the
    // accent (a primary button fills most of a row).
    std::size_t grab_top = 0, grab_bottom = 0;
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y) {
        const std::size_t n = count_colour(*unroll, {184, 85, 48}, 2, 0, y, kMvCanvasLeft, y + 1);
        if (n < 4 || n > 40) continue;
        if (grab_top == 0) grab_top = y;
        grab_bottom = y;
    }
    if (grab_top == 0) stop(pid);
    ASSERT_NE(grab_top, 0u) << "no slider in the Unroll step";
    const int y = static_cast<int>((grab_top + grab_bottom) / 2);
    const Box slider{8, grab_top - 6, 300, grab_bottom + 6};
    const auto changed_in = [&](const Box& box, const ostrel::Texture& before) {
        return [&, box, settled = steady(window)](const ostrel::Texture& s) mutable {
            return mean_difference(before, s, box.x0, box.y0, box.x1, box.y1) > 0.5 && settled(s);
        };
    };
    // Ctrl+click: the slider becomes a text field, its text selected.
    const auto open_field = [&](const ostrel::Texture& before) {
        pointer.move(150, y);
        pointer.key(Pointer::kControl, true);
        pointer.press();
        const auto field = wait_for_screen(pointer, changed_in(slider, before), kStepSeconds);
        pointer.release();
        pointer.key(Pointer::kControl, false);
        pointer.move(700, 880);
        return field;
    };
    // The reference: "12.5", Enter held until the field has closed.
    std::optional<ostrel::Texture> reference, tapped;
    if (const auto field = open_field(*unroll)) {
        pointer.type("12.5");
        const auto typed = wait_for_screen(pointer, changed_in(slider, *field), kStepSeconds);
        pointer.key(Pointer::kReturn, true);
        if (typed) reference = wait_for_screen(pointer, changed_in(slider, *typed), kStepSeconds);
        pointer.key(Pointer::kReturn, false);
    }
    // The taps, all sent at once.
    if (reference) {
        if (const auto field = open_field(*reference)) {
            constexpr unsigned long kBackspace = 0xff08;
            pointer.type("12.7");
            pointer.key(kBackspace, true);
            pointer.key(kBackspace, false);
            pointer.type("5");
            pointer.key(Pointer::kReturn, true);
            pointer.key(Pointer::kReturn, false);
            // Drawn as the reference, or settled otherwise.
            tapped = wait_for_screen(pointer, [&, settled = steady(slider)](const ostrel::Texture& s) mutable {
                const bool same = mean_difference(*reference, s, slider.x0, slider.y0, slider.x1, slider.y1) == 0.0;
                return settled(s) && (same || mean_difference(*field, s, slider.x0, slider.y0, slider.x1,
                                                              slider.y1) > 0.5);
            }, kStepSeconds);
            if (tapped && mean_difference(*reference, *tapped, slider.x0, slider.y0, slider.x1, slider.y1) != 0.0) {
                // Give a late frame its time before judging.
                std::this_thread::sleep_for(std::chrono::seconds(2));
                tapped = pointer.screen(kMvWidth, kMvHeight);
            }
        }
    }
    stop(pid);
    ASSERT_TRUE(reference) << "the slider did not take \"12.5\" and Enter";
    ASSERT_TRUE(tapped) << "the slider drew nothing after the taps";
    keep_shot(*reference, "taps_reference");
    keep_shot(*tapped, "taps_tapped");
    EXPECT_EQ(mean_difference(*reference, *tapped, slider.x0, slider.y0, slider.x1, slider.y1), 0.0)
        << "the slider after the taps differs from \"12.5\" and Enter: a tap was lost";
}

}  // namespace

namespace {

// Twelve photographs, as the README advises for faintly decorated vessels,
// at the window's default size: each step keeps its way on in view, the
// Proxy step's "Next: Handles" and the Stitch step's "Use result" whole
// above the window's bottom edge, in both themes.
const scene::Ring& twelve_ring() {
    static const scene::Ring r = barrel_ring(12, 0.0);
    return r;
}

constexpr unsigned kDefaultWidth = 1480, kDefaultHeight = 920;

}  // namespace

namespace {

// The same in a session: the photographs added with "Add…", the Proxy step
// opened while their proxies are still being fitted and the Stitch step
// entered with "Next"; what arrives afterwards, with the pointer still,
// leaves the way on in view.
class TwelveDriven : public DrivenWindow {
protected:
    // One theme a test: each has its own share of the suite's time, and the
    // waits are long enough for a machine busy with other work, returning as
    // soon as the window is ready.
    void add_twelve_and_stitch(const Theme& theme) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 12; ++i) {
            const std::string name = (i + 1 < 10 ? "view_0" : "view_") + std::to_string(i + 1);
            photograph(i, name, &twelve_ring());
            names.push_back(name + ".jpg");
        }
        std::string chosen;
        for (std::size_t i = 1; i < names.size(); ++i) chosen += (folder_ / names[i]).string() + "\\n";
        fs::create_directories(folder_ / "bin");
        ostrel_test::write_text(folder_ / "bin" / "zenity", "#!/bin/sh\nprintf '" + chosen + "'\n");
        fs::permissions(folder_ / "bin" / "zenity", fs::perms::owner_all);
        Pointer pointer(display_);
        if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
        const pid_t pid = start({"gui", "--photo", names[0], "--size", "1480", "920", "--theme", theme.name},
                                "PATH=" + (folder_ / "bin").string() + ":/usr/bin:/bin");
        const auto wait = [&](const std::function<bool(const ostrel::Texture&)>& done, int seconds) {
            return wait_for_screen(pointer, done, seconds, kDefaultWidth, kDefaultHeight);
        };
        const Box window{0, 0, kDefaultWidth, kDefaultHeight};
        // A step done: its text in the green, in the step bar from x0 to x1.
        const auto green = [](const ostrel::Texture& s, std::size_t x0, std::size_t x1) {
            return count_colour(s, {76, 175, 122}, 30, x0, 60, x1, 86) > 10;
        };
        // The sixth step shown, right of the fifth: several photographs.
        const auto six_steps = [](const ostrel::Texture& s) {
            const std::uint8_t* bar = s.pixel(470, 62);
            return count_colour(s, {bar[0], bar[1], bar[2]}, 60, 480, 60, 620, 86) < 140u * 26u - 20u;
        };
        std::optional<ostrel::Texture> proxy, stitch;
        // The first photograph loaded ("2 Vessels" done), then the others
        // added with "Add…" and loaded (their masks are files: no detection
        // runs).
        const auto loaded = [&](const ostrel::Texture& s) { return green(s, 100, 220); };
        const Box panel{0, kMvCanvasTop, kMvCanvasLeft, kDefaultHeight};
        if (wait([&, settled = steady(panel)](const ostrel::Texture& s) mutable { return loaded(s) && settled(s); },
                 60)) {
            steady_click(pointer, 272, 209);  // "Add…"
            pointer.move(900, 880);
            if (wait(six_steps, kStepSeconds) && wait(loaded, 60)) {
                steady_click(pointer, 241, 73);  // "3 Proxy", while the proxies are fitted
                pointer.move(900, 880);
                // The proxies ready ("4 Handles" done), nothing moving any more.
                proxy = wait([&, settled = steady(window)](const ostrel::Texture& s) mutable {
                    return green(s, 300, 400) && settled(s);
                }, 300);
            }
        }
        if (proxy) {
            steady_click(pointer, 430, 73);  // "5 Unroll"
            pointer.move(900, 880);
            // "Next: Stitch" where it settles: the first frames of a step
            // measure the cards and draw it higher up.
            const auto unroll = wait(steady(window), kStepSeconds);
            const auto rows = unroll ? primary_button_rows(*unroll, theme.accent)
                                     : std::vector<std::pair<std::size_t, std::size_t>>{};
            if (!rows.empty()) {
                steady_click(pointer, 150, static_cast<int>((rows[0].first + rows[0].second) / 2));  // "Next: Stitch"
                pointer.move(900, 880);
                // The result in the canvas, and nothing moving any more.
                stitch = wait([&, settled = steady(window)](const ostrel::Texture& s) mutable {
                    std::size_t colourful = 0;
                    for (std::size_t y = 200; y < 700; y += 4)
                        for (std::size_t x = 400; x < 1400; x += 4)
                            colourful += saturated_colour(s.pixel(x, y)) ? 1 : 0;
                    // The Stitch step, with its "Stitch again".
                    return colourful > 1000 && plain_button_rows(s, theme.button) && settled(s);
                }, 420);
            }
        }
        // "Stitching options" opened: the header just above "Stitch again",
        // the one wide plain button of the step. The report lines then
        // wrap and the panel overflows; the way on stays in view.
        std::optional<ostrel::Texture> options;
        std::optional<std::pair<std::size_t, std::size_t>> stitch_again;
        if (stitch) {
            stitch_again = plain_button_rows(*stitch, theme.button);
            // Clicked where "Stitch again" stands on a settled screen; a
            // window slowed by other work may still have drawn the result's
            // last lines after the screen above, or not yet taken the click,
            // so a settled screen that shows the options still closed gets
            // the click again.
            for (int attempt = 0; stitch_again && !options && attempt < 3; ++attempt) {
                const auto now = wait(steady(window), kStepSeconds);
                const auto at = now ? plain_button_rows(*now, theme.button) : std::nullopt;
                if (!at) break;
                if (at->first > stitch_again->first + 40) {
                    options = now;  // opened by the click before
                    break;
                }
                steady_click(pointer, 100, static_cast<int>(at->first) - 20);
                pointer.move(900, 880);
                options = wait([&, settled = steady(window)](const ostrel::Texture& s) mutable {
                    const auto moved = plain_button_rows(s, theme.button);
                    return moved && moved->first > at->first + 40 && settled(s);
                }, kStepSeconds);
            }
        }
        stop(pid);
        ASSERT_TRUE(proxy) << theme.name << ": the Proxy step with every proxy";
        ASSERT_TRUE(stitch) << theme.name << ": the Stitch step with its result";
        keep_shot(*proxy, std::string("twelve_proxy_") + theme.name);
        keep_shot(*stitch, std::string("twelve_stitch_") + theme.name);
        ASSERT_TRUE(stitch_again) << theme.name << ": no \"Stitch again\"";
        ASSERT_TRUE(options) << theme.name << ": the options did not open";
        keep_shot(*options, std::string("twelve_options_") + theme.name);
        // The accent button, as tall as a primary button (34 points) and above
        // the bottom edge.
        for (const auto& [name, image] :
             {std::pair{"proxy", &*proxy}, std::pair{"stitch", &*stitch}, std::pair{"options open", &*options}}) {
            const auto rows = primary_button_rows(*image, theme.accent);
            ASSERT_EQ(rows.size(), 1u) << theme.name << ", " << name << ": one accent button in the side panel";
            EXPECT_GE(rows[0].second - rows[0].first + 1, 30u) << theme.name << ", " << name << ": cut by the bottom";
            EXPECT_LT(rows[0].second + 4, kDefaultHeight) << theme.name << ", " << name;
        }
    }
};

TEST_F(TwelveDriven, AddedPhotographsKeepTheWayOnInViewLight) { add_twelve_and_stitch(kThemes[0]); }

TEST_F(TwelveDriven, AddedPhotographsKeepTheWayOnInViewDark) { add_twelve_and_stitch(kThemes[1]); }

}  // namespace

namespace {

// Clicks on the step bar and the way on of the steps ("Next: …"), made
// however the window's frames come: each press and release is taken, in
// order, by what the screen showed under the pointer when it was made, or
// what the clicks before it put there. Three photographs are stitched; then
// each step's tab and its way on are clicked while the window is stopped
// (so that both clicks come in what is one frame for it), and a walk of
// 48 clicks goes from step to step at 0.3 to 1 s between clicks.
//
// For figures beside a loaded machine: OSTREL_PRESS_REPEATS sets how many
// times each step's pair is clicked (2 by default), and OSTREL_PRESS_GAP_MS
// (when set) clicks each pair that many milliseconds apart with the window
// running instead of stopped.
class PressedSteps : public DrivenWindow {
protected:
    // The step buttons' middles, "1 Photos" to "6 Stitch", at the window's
    // 1400 × 900 points.
    static constexpr int kTabY = 73;
    static constexpr std::array<int, 6> kTabX{46, 145, 242, 340, 438, 535};
    static constexpr std::array<Box, 6> kTabBox{Box{14, 62, 80, 84},   Box{116, 62, 174, 84},
                                                Box{218, 62, 266, 84}, Box{310, 62, 370, 84},
                                                Box{414, 62, 462, 84}, Box{494, 62, 578, 84}};

    // Whether step k (0 for Photos) is the one shown, settled: its button
    // filled, the side panel still.
    std::optional<ostrel::Texture> shown(Pointer& pointer, std::size_t k, int seconds = kStepSeconds) {
        return wait_for_screen(pointer, [&, settled = steady({0, kMvCanvasTop, kMvCanvasLeft, kMvHeight})](
                                            const ostrel::Texture& s) mutable {
            return filled(s, kTabBox[k]) && settled(s);
        }, seconds);
    }

    // The middle row of the primary button in the side panel (the way on of
    // steps 1 to 5), or none.
    static std::optional<int> way_on_row(const ostrel::Texture& s) {
        std::vector<std::size_t> rows;
        for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y)
            if (count_colour(s, {184, 85, 48}, 2, 8, y, 300, y + 1) > 200) rows.push_back(y);
        if (rows.size() < 20) return std::nullopt;
        return static_cast<int>((rows.front() + rows.back()) / 2);
    }

    void stop_window(pid_t pid, bool stopped) { ::kill(pid, stopped ? SIGSTOP : SIGCONT); }
};

TEST_F(PressedSteps, ATabAndTheStepsWayOnAreTakenAsTwoClicksHoweverTheFramesCome) {
    std::vector<std::string> words{"gui", "--stitch"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = "view_0" + std::to_string(i + 1);
        photograph(i, name);
        words.push_back(name + ".jpg");
    }
    for (const char* w : {"--size", "1400", "900"}) words.push_back(w);
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(900, 880);
    const pid_t pid = start(words);
    const int repeats = [] {
        const char* r = std::getenv("OSTREL_PRESS_REPEATS");
        return r != nullptr ? std::max(1, std::atoi(r)) : 2;
    }();
    const char* gap_text = std::getenv("OSTREL_PRESS_GAP_MS");
    const int gap_ms = gap_text != nullptr ? std::max(0, std::atoi(gap_text)) : -1;

    // The stitch done: the Stitch step shown.
    const bool stitched = shown(pointer, 5, 240).has_value();
    // Each step's way on, from its panel shown.
    std::array<int, 5> way_on{};
    bool measured = stitched;
    for (std::size_t k = 0; k < 5 && measured; ++k) {
        // Clicked, the pointer resting before and after, again until the
        // step is shown: this is no figure.
        std::optional<ostrel::Texture> screen;
        for (int attempt = 0; attempt < 3 && !screen; ++attempt) {
            steady_click(pointer, kTabX[k], kTabY);
            pointer.move(900, 880);
            screen = shown(pointer, k, 10);
        }
        const auto row = screen ? way_on_row(*screen) : std::nullopt;
        if (screen) keep_shot(*screen, "pressed_step" + std::to_string(k + 1));
        measured = row.has_value();
        if (row) way_on[k] = *row;
    }
    if (!measured) stop(pid);
    ASSERT_TRUE(stitched) << "the three photographs were not stitched";
    ASSERT_TRUE(measured) << "a step without its way on in the accent";

    // Each step's tab and its way on, from another step.
    std::array<int, 5> taken{};
    for (int r = 0; r < repeats; ++r)
        for (std::size_t k = 0; k < 5; ++k) {
            const std::size_t from = k == 0 ? 5 : 0;
            bool there = false;
            for (int attempt = 0; attempt < 3 && !there; ++attempt) {
                steady_click(pointer, kTabX[from], kTabY);
                pointer.move(900, 880);
                there = shown(pointer, from, 10).has_value();
            }
            if (!there) continue;
            if (gap_ms < 0) stop_window(pid, true);
            pointer.click(kTabX[k], kTabY);
            if (gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            pointer.click(150, way_on[k]);
            if (gap_ms < 0) stop_window(pid, false);
            const bool next = shown(pointer, k + 1).has_value();
            if (next) ++taken[k];
            std::printf("[ pair     ] step %zu: %s\n", k + 1, next ? "taken" : "lost");
            std::fflush(stdout);
        }

    // The walk: a step's tab, its way on, the next step's tab, …, each
    // click 0.3 to 1 s after the one before.
    int walked = 0;
    constexpr std::array<int, 7> kGaps{300, 650, 1000, 450, 800, 350, 900};
    for (int pair = 0; pair < 24; ++pair) {
        const std::size_t k = static_cast<std::size_t>(pair) % 5;
        pointer.click(kTabX[k], kTabY);
        std::this_thread::sleep_for(std::chrono::milliseconds(kGaps[static_cast<std::size_t>(pair) % kGaps.size()]));
        pointer.click(150, way_on[k]);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(kGaps[static_cast<std::size_t>(pair + 3) % kGaps.size()]));
        const bool next = shown(pointer, k + 1).has_value();
        if (next) ++walked;
        std::printf("[ walk     ] pair %d, step %zu: %s\n", pair + 1, k + 1, next ? "taken" : "lost");
        std::fflush(stdout);
    }
    stop(pid);
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_EQ(taken[k], repeats) << "step " << k + 1 << ": its tab and then its way on";
    EXPECT_EQ(walked, 24) << "pairs of the walk taken whole";
    std::printf("[ figures  ] pairs taken per step %d %d %d %d %d of %d; walk %d of 24 pairs\n", taken[0], taken[1],
                taken[2], taken[3], taken[4], repeats, walked);
}

// Before the first stitch the Stitch step's way on is "Stitch" in the
// accent (the primary button, 30 points short of the panel's width for the
// spinner beside it), as every other step's way on is, and the only bar of
// the accent's hue in the side panel; the photographs
// are added with "Add…" (a stand-in for the file dialog), so that nothing
// stitches them.
TEST_F(PressedSteps, BeforeTheFirstStitchStitchIsTheAccentButton) {
    photograph(0, "a");
    photograph(2, "b");
    fs::create_directories(folder_ / "bin");
    ostrel_test::write_text(folder_ / "bin" / "zenity", "#!/bin/sh\necho " + (folder_ / "b.jpg").string() + "\n");
    fs::permissions(folder_ / "bin" / "zenity", fs::perms::owner_all);
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(900, 880);
    const pid_t pid =
        start({"gui", "--photo", "a.jpg", "--size", "1400", "900"}, "PATH=" + (folder_ / "bin").string() + ":/usr/bin:/bin");
    // The one photograph's proxy ready ("5 Unroll" done, in the green),
    // then b.jpg added and its proxy fitted: six steps, "6 Stitch" done
    // is not, but reachable.
    const auto unroll_done = [](const ostrel::Texture& s) {
        return count_colour(s, {76, 175, 122}, 30, 400, 60, 480, 86) > 10 && !job_shown(s);
    };
    bool added = false;
    if (wait_for_screen(pointer, unroll_done, 120) && shown(pointer, 0)) {
        steady_click(pointer, 272, 209);  // "Add…"
        pointer.move(900, 880);
        added = wait_for_screen(pointer, [&](const ostrel::Texture& s) {
            return unroll_done(s) && count_colour(s, {60, 60, 60}, 60, 494, 62, 578, 84) > 20;
        }, 120).has_value();
    }
    std::optional<ostrel::Texture> stitch;
    for (int attempt = 0; attempt < 3 && added && !stitch; ++attempt) {
        steady_click(pointer, kTabX[5], kTabY);
        pointer.move(900, 880);
        stitch = shown(pointer, 5, 10);
    }
    stop(pid);
    ASSERT_TRUE(added) << "b.jpg was not added and fitted";
    ASSERT_TRUE(stitch) << "no Stitch step";
    keep_shot(*stitch, "stitch_before_the_first");
    // The rows of the side panel filled with the accent, and where they end.
    std::size_t rows = 0, right = 0;
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y) {
        std::size_t n = 0, last = 0;
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) {
            const std::uint8_t* p = stitch->pixel(x, y);
            if (std::abs(p[0] - 184) <= 2 && std::abs(p[1] - 85) <= 2 && std::abs(p[2] - 48) <= 2) ++n, last = x;
        }
        if (n > 150) ++rows, right = std::max(right, last);
    }
    EXPECT_GE(rows, 28u) << "\"Stitch\" is not the accent button";
    EXPECT_LT(right, 275u) << "the accent rows are not those of \"Stitch\"";
    // One bar of the accent's hue in the side panel, "Stitch": the header
    // of "Stitching options" above it is not filled with the selection's
    // shade of the accent.
    std::vector<std::pair<std::size_t, std::size_t>> bars;
    for (std::size_t y = kMvCanvasTop; y < kMvHeight; ++y) {
        std::size_t n = 0;
        for (std::size_t x = 0; x < kMvCanvasLeft; ++x) {
            const std::uint8_t* p = stitch->pixel(x, y);
            n += p[0] - p[1] > 60 && p[0] - p[2] > 90 ? 1 : 0;
        }
        if (n <= 150) continue;
        if (bars.empty() || y > bars.back().second + 1) bars.emplace_back(y, y);
        else bars.back().second = y;
    }
    EXPECT_EQ(bars.size(), 1u) << "bars of the accent's hue in the side panel";
}

}  // namespace

namespace {

// Loops that keep one processor busy, with the window started on that
// processor alone: the window gets a share of one processor, as on a
// machine busy with other work, and draws a frame or two a second.
class BusyProcessor {
public:
    BusyProcessor() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &allowed)) cpu_ = c;
    }
    ~BusyProcessor() { stop(); }
    BusyProcessor(const BusyProcessor&) = delete;
    BusyProcessor& operator=(const BusyProcessor&) = delete;

    // Runs `f` on the busy processor, so that a process it starts runs
    // there too; the caller's processors are restored afterwards.
    template <class F>
    auto on_it(F&& f) {
        cpu_set_t before;
        CPU_ZERO(&before);
        ::sched_getaffinity(0, sizeof before, &before);
        pin();
        auto result = f();
        ::sched_setaffinity(0, sizeof before, &before);
        return result;
    }

    void start(int loops) {
        stop();
        running_ = true;
        for (int i = 0; i < loops; ++i)
            loops_.emplace_back([this] {
                pin();
                while (running_.load(std::memory_order_relaxed)) {
                }
            });
    }
    void stop() {
        running_ = false;
        for (std::thread& t : loops_) t.join();
        loops_.clear();
    }

private:
    void pin() const {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }

    int cpu_ = 0;
    std::atomic<bool> running_{false};
    std::vector<std::thread> loops_;
};

// Values typed into the sliders as a person types, one key a frame (each
// key once the window has drawn the one before), with the window on a
// processor kept busy by two other loops: on every slider that takes typed
// values (the brush's size, the camera's focal length, a photograph's tilt
// and own focal length, the largest angle used from each photograph),
// "50", then "1e999", "-1e999" and "75" with Escape, which leave the slider
// showing what "50" left, then "12.7", Backspace, "5" and "135", each
// taken. No key before the text is finished starts a refit of the proxy
// (a job shown beside the steps); the finished text starts at most one.
// "12.5" typed at once is the reference for what the slider shows after
// "12.7", Backspace, "5".
//
// The window used to take each key's text as it stood: "1e99" on the way
// to "1e999" took the end of the range and refitted the proxy, and "5" on
// the way to "50" took 15 mm and refitted it.
class TypedSliders : public DrivenWindow {
protected:
    static constexpr unsigned long kBackspace = 0xff08, kEscape = 0xff1b;

    // The key symbols of `text`: '\b' Backspace, '\n' Enter, '\x1b' Escape.
    static std::vector<unsigned long> keys_of(std::string_view text) {
        std::vector<unsigned long> keys;
        for (const char c : text)
            keys.push_back(c == '\b' ? kBackspace : c == '\n' ? Pointer::kReturn : c == '\x1b' ? kEscape
                                                                                      : static_cast<unsigned char>(c));
        return keys;
    }

    // The first rows of the side panel's sliders, top to bottom: runs of at
    // least 16 rows mostly filled with the field fill.
    static std::vector<std::size_t> slider_tops(const ostrel::Texture& s) {
        std::vector<std::size_t> tops;
        std::size_t run = 0;
        for (std::size_t y = kMvCanvasTop; y < s.height; ++y) {
            const bool field = count_colour(s, {236, 233, 228}, 0, 0, y, kMvCanvasLeft, y + 1) >= 180;
            run = field ? run + 1 : 0;
            if (run == 16) tops.push_back(y - 15);
        }
        return tops;
    }
    static constexpr std::size_t kSliderHeight = 22;

    // The middle row of the first checkbox of the side panel that is not
    // ticked: at least 16 rows whose field fill at the panel's left margin
    // runs 16 to 24 pixels (a tick breaks the runs of a ticked one).
    static std::optional<int> unticked_checkbox(const ostrel::Texture& s) {
        std::size_t run = 0;
        for (std::size_t y = kMvCanvasTop; y < s.height; ++y) {
            std::size_t longest = 0, here = 0;
            for (std::size_t x = 0; x < 40; ++x) {
                here = rgb_at(s, x, y) == Rgb{236, 233, 228} ? here + 1 : 0;
                longest = std::max(longest, here);
            }
            run = longest >= 16 && longest <= 24 ? run + 1 : 0;
            if (run >= 16 && (y + 1 == s.height || count_colour(s, {236, 233, 228}, 0, 0, y + 1, 40, y + 2) < 16))
                return static_cast<int>(y - run / 2);
        }
        return std::nullopt;
    }

    // The mean difference of the slider at row `ta` of `a` and the one at
    // row `tb` of `b`.
    static double slider_difference(const ostrel::Texture& a, std::size_t ta, const ostrel::Texture& b,
                                    std::size_t tb) {
        double sum = 0.0;
        for (std::size_t y = 0; y < kSliderHeight; ++y)
            for (std::size_t x = 8; x < 300; ++x)
                for (int c = 0; c < 3; ++c) sum += std::abs(int(a.pixel(x, ta + y)[c]) - int(b.pixel(x, tb + y)[c]));
        return sum / double(kSliderHeight * 292 * 3);
    }

    // Screens that showed a job of the photographs beside the steps, and
    // how many times one began.
    struct Jobs {
        int screens = 0;
        int begun = 0;
        bool shown = false;
        void see(const ostrel::Texture& s) {
            const bool now = job_shown(s);
            screens += now ? 1 : 0;
            begun += now && !shown ? 1 : 0;
            shown = now;
        }
    };

    // What typing into a slider left.
    struct Typed {
        Jobs while_typing;  // from the Ctrl+click to the last key
        Jobs finished;      // from the last key until the window is idle
        ostrel::Texture screen;
    };

    // Ctrl+click on the `index`th slider of `before` (a settled screen),
    // then the keys of `text`: one a frame, each once the window has drawn
    // the one before, or all at once. Then the window is watched until it
    // has been idle (no job shown, nothing moving) for a second.
    std::optional<Typed> type_into(Pointer& pointer, const ostrel::Texture& before, std::size_t index,
                                   std::string_view text, bool one_a_frame) {
        const std::vector<std::size_t> tops = slider_tops(before);
        if (index >= tops.size()) {
            ADD_FAILURE() << "no slider " << index << " among " << tops.size();
            return std::nullopt;
        }
        const std::size_t top = tops[index];
        const Box slider{8, top, 300, top + kSliderHeight};
        Typed out;
        Jobs* jobs = &out.while_typing;
        // The key's effect: the slider changed, and the same on the next
        // screen (a key may take two frames to show, the field's first
        // frame one more).
        const auto drawn_after = [&](const ostrel::Texture& shown) {
            return [&, box = slider, settled = steady(slider)](const ostrel::Texture& s) mutable {
                jobs->see(s);
                return mean_difference(shown, s, box.x0, box.y0, box.x1, box.y1) > 0.5 && settled(s);
            };
        };
        pointer.move(150, static_cast<int>(top + kSliderHeight / 2));
        pointer.key(Pointer::kControl, true);
        pointer.press();
        std::optional<ostrel::Texture> shown = wait_for_screen(pointer, drawn_after(before), kStepSeconds);
        pointer.release();
        pointer.key(Pointer::kControl, false);
        pointer.move(700, 880);
        if (!shown) {
            ADD_FAILURE() << "Ctrl+click made no text field of slider " << index;
            return std::nullopt;
        }
        const std::vector<unsigned long> keys = keys_of(text);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const bool last = k + 1 == keys.size();
            pointer.key(keys[k], true);
            pointer.key(keys[k], false);
            if (last) jobs = &out.finished;
            if (!one_a_frame && !last) continue;
            shown = wait_for_screen(pointer, drawn_after(*shown), kStepSeconds);
            if (!shown) {
                ADD_FAILURE() << "key " << k + 1 << " of \"" << text << "\" drew nothing in slider " << index;
                return std::nullopt;
            }
        }
        // Idle for a second: a refit that the text started has begun (it
        // shows with the field closed) and ended.
        std::optional<std::chrono::steady_clock::time_point> idle_since;
        const auto idle = wait_for_screen(pointer, [&, settled = steady({0, 0, kMvWidth, kMvHeight})](
                                                       const ostrel::Texture& s) mutable {
            jobs->see(s);
            const bool still = settled(s) && !job_shown(s);
            if (!still) idle_since.reset();
            else if (!idle_since) idle_since = std::chrono::steady_clock::now();
            return idle_since && std::chrono::steady_clock::now() - *idle_since > std::chrono::seconds(1);
        }, 120);
        if (!idle) {
            ADD_FAILURE() << "the window did not come to rest after \"" << text << "\"";
            return std::nullopt;
        }
        out.screen = *idle;
        return out;
    }
};

TEST_F(TypedSliders, ATypedValueIsUsedOnceItIsFinishedEvenOnABusyMachine) {
    photograph(0, "a");
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(700, 880);
    BusyProcessor busy;
    const pid_t pid = busy.on_it([&] { return start({"gui", "--photo", "a.jpg", "--size", "1400", "900"}); });
    const Box window{0, 0, kMvWidth, kMvHeight};
    // The proxy ready: "5 Unroll" done, in the green.
    const auto ready = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
        return count_colour(s, {76, 175, 122}, 30, 400, 60, 480, 86) > 10 && !job_shown(s) && settled(s);
    }, 120);
    if (!ready) stop(pid);
    ASSERT_TRUE(ready) << "the photograph's proxy was not fitted";
    busy.start(2);

    // A step's tab clicked until the step is shown and its panel at rest
    // with at least `sliders` sliders; the settled screen.
    const auto step = [&](int tab_x, std::size_t sliders) -> std::optional<ostrel::Texture> {
        for (int attempt = 0; attempt < 3; ++attempt) {
            steady_click(pointer, tab_x, 73);
            pointer.move(700, 880);
            const auto s = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& shot) mutable {
                return settled(shot) && !job_shown(shot) && slider_tops(shot).size() >= sliders;
            }, kStepSeconds);
            if (s) return s;
        }
        return std::nullopt;
    };
    // A checkbox (or a selectable) at `at` clicked, and the window idle
    // again with one slider more.
    const auto add_slider = [&](const ostrel::Texture& before, int x, int y) -> std::optional<ostrel::Texture> {
        const std::size_t had = slider_tops(before).size();
        steady_click(pointer, x, y);
        pointer.move(700, 880);
        std::optional<std::chrono::steady_clock::time_point> idle_since;
        return wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
            const bool still = settled(s) && !job_shown(s) && slider_tops(s).size() == had + 1;
            if (!still) idle_since.reset();
            else if (!idle_since) idle_since = std::chrono::steady_clock::now();
            return idle_since && std::chrono::steady_clock::now() - *idle_since > std::chrono::seconds(1);
        }, 120);
    };

    struct Slider {
        const char* name;
        std::size_t index;  // among the step's sliders
        bool refits;        // a value taken refits the proxy
    };
    struct Figures {
        int typings = 0, typed_with_a_job = 0, most_begun = 0;
    } figures;
    // The sequence of typings on one slider, on the settled screen `at`;
    // the screen it leaves.
    const auto run = [&](const Slider& sl, ostrel::Texture at) -> std::optional<ostrel::Texture> {
        SCOPED_TRACE(sl.name);
        struct Step {
            const char* text;
            bool one_a_frame;
        };
        const auto typed = [&](const Step& st) -> std::optional<Typed> {
            const auto t = type_into(pointer, at, sl.index, st.text, st.one_a_frame);
            if (!t) return std::nullopt;
            ++figures.typings;
            figures.typed_with_a_job += t->while_typing.screens > 0 ? 1 : 0;
            figures.most_begun = std::max(figures.most_begun, t->finished.begun);
            std::string shown;
            for (const char c : std::string_view(st.text))
                shown += c == '\n' ? std::string(" Enter") : c == '\b' ? std::string(" Backspace ")
                                                     : c == '\x1b' ? std::string(" Escape") : std::string(1, c);
            std::printf("[ typed    ] %s, \"%s\"%s: %d screens with a job while typed, %d jobs begun after\n", sl.name,
                        shown.c_str(), st.one_a_frame ? " a key a frame" : " at once", t->while_typing.screens,
                        t->finished.begun);
            std::fflush(stdout);
            EXPECT_EQ(t->while_typing.screens, 0) << "\"" << st.text << "\": a refit began before the text was finished";
            EXPECT_LE(t->finished.begun, 1) << "\"" << st.text << "\": more than one refit";
            if (!sl.refits) {
                EXPECT_EQ(t->finished.begun, 0) << "\"" << st.text << "\"";
            }
            at = t->screen;
            return t;
        };
        // Whether the slider shows the same on two screens.
        const auto same = [&](const ostrel::Texture& a, const ostrel::Texture& b) {
            const std::vector<std::size_t> ta = slider_tops(a), tb = slider_tops(b);
            if (sl.index >= ta.size() || sl.index >= tb.size()) {
                ADD_FAILURE() << "the slider is gone";
                return false;
            }
            return slider_difference(a, ta[sl.index], b, tb[sl.index]) == 0.0;
        };
        // "50", then texts that leave it: no finite number, or Escape.
        const auto fifty = typed({"50\n", true});
        if (!fifty) return std::nullopt;
        for (const char* unused : {"1e999\n", "-1e999\n", "75\x1b"}) {
            const auto t = typed({unused, true});
            if (!t) return std::nullopt;
            EXPECT_TRUE(same(t->screen, fifty->screen)) << "\"" << unused << "\" changed the value shown";
        }
        const auto backspace = typed({"12.7\b5\n", true});
        if (!backspace) return std::nullopt;
        EXPECT_FALSE(same(backspace->screen, fifty->screen)) << "\"12.5\" was not taken";
        const auto big = typed({"135\n", true});
        if (!big) return std::nullopt;
        EXPECT_FALSE(same(big->screen, backspace->screen)) << "\"135\" was not taken";
        std::string shot = std::string("typed_") + sl.name;
        std::replace(shot.begin(), shot.end(), ' ', '_');
        keep_shot(big->screen, shot);
        // The same text typed at once shows what the keys typed one a
        // frame left.
        const auto at_once = typed({"12.5\n", false});
        if (!at_once) return std::nullopt;
        EXPECT_TRUE(same(at_once->screen, backspace->screen)) << "\"12.5\" typed at once shows otherwise";
        return at;
    };

    std::optional<ostrel::Texture> screen = step(145, 1);  // "2 Vessels"
    if (screen) screen = run({"brush size", 0, false}, *screen);
    // The Proxy step: the camera's focal length "Set", then the tilt and the
    // photograph's own focal length ticked, each slider below the one before.
    if (screen) screen = step(242, 0);  // "3 Proxy"
    if (screen) screen = add_slider(*screen, 136, 363);  // "Set"
    for (int box = 0; box < 2 && screen; ++box) {
        const std::optional<int> y = unticked_checkbox(*screen);
        if (!y) ADD_FAILURE() << "no checkbox " << box + 1 << " to tick";
        screen = y ? add_slider(*screen, 18, *y) : std::nullopt;
    }
    if (screen) keep_shot(*screen, "typed_proxy_sliders");
    if (screen) screen = run({"camera focal length", 0, true}, *screen);
    if (screen) screen = run({"camera tilt", 1, true}, *screen);
    if (screen) screen = run({"own focal length", 2, true}, *screen);
    if (screen) screen = step(438, 1);  // "5 Unroll"
    if (screen) screen = run({"largest angle", 0, true}, *screen);
    stop(pid);
    busy.stop();
    ASSERT_TRUE(screen);
    std::printf("[ figures  ] %d typings, %d with a job while typed, at most %d jobs begun after one\n",
                figures.typings, figures.typed_with_a_job, figures.most_begun);
}

}  // namespace

namespace {

// The error red's text of a part of the screen as coverage: at each pixel,
// how far it goes from the part's background (its commonest colour) to the
// error red (208, 69, 58), read on the green channel; 0 where a pixel is
// not reddish, as on other text.
struct RedInk {
    std::size_t x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<float> a;
    float at(std::size_t x, std::size_t y) const { return a[y * width + x]; }

    RedInk(const ostrel::Texture& s, Box box) : x0(box.x0), y0(box.y0), width(box.x1 - box.x0), height(box.y1 - box.y0) {
        std::map<std::uint32_t, std::size_t> counts;
        for (std::size_t y = box.y0; y < box.y1; ++y)
            for (std::size_t x = box.x0; x < box.x1; ++x) {
                const std::uint8_t* p = s.pixel(x, y);
                ++counts[(std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]];
            }
        std::uint32_t background = 0;
        std::size_t most = 0;
        for (const auto& [colour, n] : counts)
            if (n > most) most = n, background = colour;
        const float g0 = static_cast<float>((background >> 8) & 0xff);
        a.assign(width * height, 0.0f);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* p = s.pixel(x0 + x, y0 + y);
                if (p[0] - p[1] <= 25) continue;
                a[y * width + x] = std::clamp((g0 - p[1]) / (g0 - 69.0f), 0.0f, 1.0f);
            }
    }
    RedInk(const RedInk& from, Box part) : x0(part.x0), y0(part.y0), width(part.x1 - part.x0), height(part.y1 - part.y0) {
        a.assign(width * height, 0.0f);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) a[y * width + x] = from.at(part.x0 - from.x0 + x, part.y0 - from.y0 + y);
    }

    bool row_inked(std::size_t y) const {
        for (std::size_t x = 0; x < width; ++x)
            if (at(x, y) > 0.0f) return true;
        return false;
    }
    // The lines of text, as boxes in screen rows and columns: rows with ink
    // in runs.
    std::vector<Box> lines() const {
        std::vector<Box> out;
        for (std::size_t y = 0; y < height; ++y) {
            if (!row_inked(y)) continue;
            if (out.empty() || y0 + y > out.back().y1) out.push_back({x0, y0 + y, x0 + width, y0 + y + 1});
            else out.back().y1 = y0 + y + 1;
        }
        return out;
    }
    // The words of the line `line`: runs of columns with ink parted by at
    // least three columns without.
    std::vector<Box> words(Box line) const {
        std::vector<Box> out;
        std::size_t gap = 3;
        for (std::size_t x = line.x0; x < line.x1; ++x) {
            bool inked = false;
            for (std::size_t y = line.y0; y < line.y1 && !inked; ++y) inked = at(x - x0, y - y0) > 0.0f;
            if (!inked) {
                ++gap;
                continue;
            }
            if (gap >= 3) out.push_back({x, line.y0, x + 1, line.y1});
            else out.back().x1 = x + 1;
            gap = 0;
        }
        return out;
    }
    // The coverage spread over the columns beside, so that a glyph drawn a
    // fraction of a pixel apart from another reads alike.
    std::vector<float> spread() const {
        std::vector<float> out(a.size(), 0.0f);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const float left = x > 0 ? at(x - 1, y) : 0.0f, right = x + 1 < width ? at(x + 1, y) : 0.0f;
                out[y * width + x] = (left + 2.0f * at(x, y) + right) / 4.0f;
            }
        return out;
    }
    // How many times `word` stands in this text: places where its spread
    // coverage correlates with the text's by more than 0.85, each taken
    // once. (The same word reads above 0.9, another, "Proxy" for "proxy"
    // say, below 0.8.)
    int count(const RedInk& word) const {
        const std::size_t w = word.width, h = word.height;
        if (w > width || h > height) return 0;
        const std::vector<float> text = spread(), shape = word.spread();
        const auto at_text = [&](std::size_t x, std::size_t y) { return text[y * width + x]; };
        float mean_w = 0.0f;
        for (float v : shape) mean_w += v;
        mean_w /= static_cast<float>(w * h);
        float var_w = 0.0f;
        for (float v : shape) var_w += (v - mean_w) * (v - mean_w);
        std::vector<std::pair<float, std::pair<std::size_t, std::size_t>>> found;
        for (std::size_t y = 0; y + h <= height; ++y)
            for (std::size_t x = 0; x + w <= width; ++x) {
                float mean = 0.0f;
                for (std::size_t j = 0; j < h; ++j)
                    for (std::size_t i = 0; i < w; ++i) mean += at_text(x + i, y + j);
                mean /= static_cast<float>(w * h);
                float cov = 0.0f, var = 0.0f;
                for (std::size_t j = 0; j < h; ++j)
                    for (std::size_t i = 0; i < w; ++i) {
                        const float d = at_text(x + i, y + j) - mean;
                        cov += d * (shape[j * w + i] - mean_w);
                        var += d * d;
                    }
                if (var <= 0.0f) continue;
                const float r = cov / std::sqrt(var * var_w);
                if (r > 0.85f) found.push_back({r, {x, y}});
            }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::pair<std::size_t, std::size_t>> taken;
        for (const auto& [r, at_xy] : found) {
            const bool near = std::any_of(taken.begin(), taken.end(), [&](const auto& t) {
                return (at_xy.first > t.first ? at_xy.first - t.first : t.first - at_xy.first) < w &&
                       (at_xy.second > t.second ? at_xy.second - t.second : t.second - at_xy.second) < h;
            });
            if (!near) taken.push_back(at_xy);
        }
        return static_cast<int>(taken.size());
    }
};

// A photograph whose proxy cannot be fitted with the tilt set by hand
// (-60°, as the slider takes it from "-60"): the canvas and the reason
// under the way on say what its card says, "no proxy with the corrections
// set by hand", not the fit's "no vessel found in a photograph", which
// would blame the mask. The card's words "proxy" and "corrections" are
// found in the canvas's message once each, and "proxy" once in the reason
// ("No proxy for photograph 1 (with the corrections set by hand). …"),
// which used to say "no proxy" twice.
TEST_F(TypedSliders, AProxyThatFailsWithATiltSetByHandIsNamedAsItsCardNamesIt) {
    photograph(0, "a");
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(700, 880);
    const pid_t pid = start({"gui", "--photo", "a.jpg", "--size", "1400", "900"}, "OSTREL_MV_STEP=proxy");
    const Box window{0, 0, kMvWidth, kMvHeight};
    const auto ready = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
        return count_colour(s, {76, 175, 122}, 30, 400, 60, 480, 86) > 10 && !job_shown(s) && settled(s);
    }, 120);
    const std::optional<int> box = ready ? unticked_checkbox(*ready) : std::nullopt;
    std::optional<ostrel::Texture> ticked;
    if (box) {
        steady_click(pointer, 18, *box);  // "Set the camera tilt"
        pointer.move(700, 880);
        ticked = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
            return settled(s) && !job_shown(s) && slider_tops(s).size() == 1;
        }, kStepSeconds);
    }
    const std::optional<Typed> failed = ticked ? type_into(pointer, *ticked, 0, "-60\n", false) : std::nullopt;
    stop(pid);
    ASSERT_TRUE(ready) << "the photograph's proxy was not fitted";
    ASSERT_TRUE(box) << "no checkbox \"Set the camera tilt\"";
    ASSERT_TRUE(ticked) << "no tilt slider";
    ASSERT_TRUE(failed);
    keep_shot(failed->screen, "no_proxy_with_corrections");

    // The side panel's red text right of the cards' thumbnails: the card's
    // status first, then the reason under the way on, apart by more than a
    // line.
    const RedInk panel(failed->screen, {56, kMvCanvasTop, 300, kMvHeight});
    const std::vector<Box> lines = panel.lines();
    ASSERT_GE(lines.size(), 3u) << "red lines in the side panel";
    std::size_t card_lines = 1;
    while (card_lines < lines.size() && lines[card_lines].y0 < lines[card_lines - 1].y1 + 12) ++card_lines;
    ASSERT_LT(card_lines, lines.size()) << "no reason under the way on";
    const std::vector<Box> words = panel.words(lines[0]);
    ASSERT_EQ(words.size(), 7u) << "words of the card's first line, \"no proxy with the corrections set by\"";
    const RedInk proxy(panel, words[1]), corrections(panel, words[4]);
    const RedInk canvas(failed->screen, {kMvCanvasLeft, kMvCanvasTop, kMvWidth, kMvHeight});
    const RedInk reason(failed->screen, {8, lines[card_lines].y0, 300, lines.back().y1});
    EXPECT_EQ(canvas.count(proxy), 1) << "\"proxy\" in the canvas's message";
    EXPECT_EQ(canvas.count(corrections), 1) << "\"corrections\" in the canvas's message";
    EXPECT_EQ(reason.count(proxy), 1) << "\"proxy\" in the reason under the way on";
}

}  // namespace

namespace {

// "Save as…" chosen in the File menu: while its file dialog is up (a
// stand-in for it that waits), the window, which waits for the dialog,
// shows the menu closed, not drawn open over the page.
TEST_F(DrivenWindow, TheFileMenuIsShownClosedWhileItsDialogIsUp) {
    write_inputs(folder_);
    fs::create_directories(folder_ / "bin");
    ostrel_test::write_text(folder_ / "bin" / "zenity",
                            "#!/bin/sh\ntouch '" + (folder_ / "dialog_up").string() + "'\nsleep 4\nexit 1\n");
    fs::permissions(folder_ / "bin" / "zenity", fs::perms::owner_all);
    Pointer pointer(display_);
    if (!pointer.usable()) GTEST_SKIP() << "no XTEST on this display";
    pointer.move(700, 880);
    const pid_t pid = start({"gui", "--size", "1400", "900", "--mask", "m.png", "--texture", "u.png"},
                            "PATH=" + (folder_ / "bin").string() + ":/usr/bin:/bin");
    const Box window{0, 0, kMvWidth, kMvHeight};
    // The menu's pop-up: the pop-up's white below the File button, where
    // the page has none.
    const Box below_file{1143, 35, 1387, 144};
    const auto menu_drawn = [&](const ostrel::Texture& s) {
        return count_colour(s, {255, 255, 255}, 1, below_file.x0, below_file.y0, below_file.x1, below_file.y1) >
               10000;
    };
    // The page drawn: the File button's grey in the top bar, nothing
    // moving any more.
    const auto page = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
        return count_colour(s, {222, 222, 222}, 0, 1140, 12, 1200, 32) > 300 && settled(s);
    }, 60);
    std::optional<ostrel::Texture> open, during;
    if (page) {
        EXPECT_FALSE(menu_drawn(*page)) << "the page has the menu's white";
    }
    // Clicked again while a window slowed by other work has not taken it.
    for (int attempt = 0; attempt < 3 && page && !open; ++attempt) {
        steady_click(pointer, 1160, 22);  // "File"
        open = wait_for_screen(pointer, [&, settled = steady(window)](const ostrel::Texture& s) mutable {
            return menu_drawn(s) && settled(s);
        }, 10);
    }
    for (int attempt = 0; attempt < 3 && open && !fs::exists(folder_ / "dialog_up"); ++attempt) {
        steady_click(pointer, 1178, 106);  // "Save as…"
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(folder_ / "dialog_up") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fs::exists(folder_ / "dialog_up")) {
        // The window waits for the dialog: what it shows now stays.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        during = pointer.screen(kMvWidth, kMvHeight);
    }
    stop(pid);
    ASSERT_TRUE(page) << "the window never held still";
    ASSERT_TRUE(open) << "the File menu did not open";
    ASSERT_TRUE(during) << "\"Save as…\" opened no dialog";
    keep_shot(*open, "file_menu_open");
    keep_shot(*during, "file_menu_during_dialog");
    EXPECT_FALSE(menu_drawn(*during)) << "the File menu is drawn open while its dialog is up";
}

}  // namespace
