// The ostrel2 executable under a limit on the threads its user may run (a
// per-user process limit, as a container's limit on tasks would leave):
// with fewer free threads than cores, every subcommand ends as it ends
// without the limit, never aborted by a thread that could not be started.
//
// The limit binds the user the program runs as, and not the superuser: run
// as root, the program is started as the user "nobody", whose limit then
// counts only its own threads.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/textures.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Ending {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    std::string err;
};

// Runs ostrel2 in `folder` as a user who may start only `free_threads`
// threads besides the program's main one (nothing when the limit cannot be
// set for this user).
std::optional<Ending> run_with_free_threads(const fs::path& folder, const std::vector<std::string>& words,
                                            std::optional<std::size_t> free_threads) {
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? kNobody : ::getuid();
    const fs::path err_file = folder / ".stderr";
    // The user's tasks now, and the one the program will be.
    const std::size_t running = ostrel_test::tasks_of_user(user) + 1;
    // The leak checker of a sanitizer build starts a thread of its own when
    // the program ends, which the limit may not leave room for: the leaks
    // are the other tests' business, these children run without it.
    std::vector<std::string> environment;
    bool asan_options = false;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.starts_with("ASAN_OPTIONS=")) {
            entry += ":detect_leaks=0";
            asan_options = true;
        }
        environment.push_back(std::move(entry));
    }
    if (!asan_options) environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{OSTREL2_EXE};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(120);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(121);
        if (free_threads) {
            const rlim_t limit = static_cast<rlim_t>(running + *free_threads);
            const rlimit nproc{limit, limit};
            if (::setrlimit(RLIMIT_NPROC, &nproc) != 0) ::_exit(122);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(123);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 120 && WEXITSTATUS(status) <= 123) return std::nullopt;
    Ending ending;
    ending.exited = WIFEXITED(status);
    ending.status = ending.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    ending.err = ostrel_test::read_text(err_file);
    return ending;
}

// The report of a failed run (progress lines hold times, which differ).
std::vector<std::string> error_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = std::min(err.find('\n', at), err.size());
        if (err.compare(at, 6, "Error:") == 0) lines.push_back(err.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

class ThreadLimit : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = ostrel_test::fresh_test_folder("ostrel_threads_");
        // Written by the program's user, who may be another one.
        fs::permissions(dir, fs::perms::all);
        const auto m = ostrel_test::vase_mask(80, 100);
        const ostrel::Texture mask = ostrel::Texture::create(m.width, m.height, m.rgba);
        ASSERT_TRUE(ostrel::io::save_png(dir / "mask.png", mask));
        ASSERT_TRUE(ostrel::io::save_png(dir / "unrolling.png", ostrel_test::pattern_texture(60, 50)));
        // A photograph: the vessel in colours on a uniform grey ground.
        std::vector<std::uint8_t> photo(mask.data.begin(), mask.data.end());
        for (std::size_t p = 0; p < m.width * m.height; ++p) {
            std::uint8_t* px = photo.data() + p * 4;
            const bool vessel = px[0] > 127;
            px[0] = vessel ? static_cast<std::uint8_t>(120 + p % 90) : 200;
            px[1] = vessel ? static_cast<std::uint8_t>(40 + p % 50) : 200;
            px[2] = vessel ? 30 : 200;
            px[3] = 255;
        }
        for (const char* name : {"p0.png", "p1.png"})
            ASSERT_TRUE(ostrel::io::save_png(dir / name, ostrel::Texture::create(m.width, m.height, photo)));
        ostrel_test::write_text(dir / "k.json", R"({"fps": 2, "keyframes": [
            {"params": {"output_resolution": 40}, "duration": 1.0},
            {"params": {"output_resolution": 50, "rotation": 0.25}, "duration": 1.0}]})");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST_F(ThreadLimit, EverySubcommandEndsAsItWouldWithoutTheLimit) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    if (cores < 3) GTEST_SKIP() << "too few cores to leave fewer free threads than cores";
    const std::vector<std::vector<std::string>> commands = {
        {"info", "-m", "mask.png", "-u", "unrolling.png"},
        {"render", "-m", "mask.png", "-u", "unrolling.png", "-o", "out.png", "--distortion-maps"},
        {"animate", "-m", "mask.png", "-u", "unrolling.png", "-k", "k.json", "--gif", "a.gif"},
        {"prepare-photo", "--photo", "p0.png", "--mask", "pm.png", "--unrolling", "pu.png"},
        {"detect-vessel", "p0.png", "--out-dir", "detected"},
        {"fit-proxy", "p0.png", "--overlay", "fit.png"},
        {"stitch", "p0.png", "p1.png", "--mask", "sm.png", "--unrolling", "su.png"},
    };
    // No free thread at all, one, and half the cores: the program's own
    // thread does the work alone, or with fewer helpers than cores.
    const std::size_t frees[] = {0, 1, cores / 2};
    for (const auto& words : commands) {
        const auto free = run_with_free_threads(dir, words, std::nullopt);
        if (!free) GTEST_SKIP() << "the program cannot be run as another user here";
        ASSERT_TRUE(free->exited) << words[0] << " ended by signal " << free->status << ": " << free->err;
        for (const std::size_t threads : frees) {
            const auto limited = run_with_free_threads(dir, words, threads);
            if (!limited) GTEST_SKIP() << "the thread limit cannot be set here";
            EXPECT_TRUE(limited->exited) << words[0] << " with " << threads << " free threads ended by signal "
                                         << limited->status << ": " << limited->err;
            EXPECT_EQ(limited->status, free->status)
                << words[0] << " with " << threads << " free threads: " << limited->err;
            EXPECT_EQ(error_lines(limited->err), error_lines(free->err))
                << words[0] << " with " << threads << " free threads";
        }
    }
}

}  // namespace
