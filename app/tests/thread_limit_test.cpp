// The ostrel2 executable under a limit on the threads its user may run (a
// per-user process limit, as a container's limit on tasks would leave):
// with fewer free threads than cores, every subcommand ends as it ends
// without the limit, never aborted by a thread that could not be started.
//
// The limit binds the user the program runs as, and not the superuser: run
// as root, the program is started as a uid of the test's own, whose limit
// then counts only the program's threads, from a copy of it in a folder
// that uid may enter. Otherwise the limit counts every thread of the
// current user, and the test runs alone.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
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

struct Ending {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    std::string err;
};

// How a run could not be made: the child could not become the user, the
// limit could not be set, or the program could not be started at all.
enum class Refusal { user, limit, start };

// Runs `program` in `folder` as `user`, who may start only `free_threads`
// threads besides the program's main one.
std::expected<Ending, Refusal> run_with_free_threads(const fs::path& program, const fs::path& folder,
                                                     const ostrel_test::LimitedUser& user,
                                                     const std::vector<std::string>& words,
                                                     std::optional<std::size_t> free_threads) {
    const fs::path err_file = folder / ".stderr";
    // The user's tasks now, and the one the program will be.
    const std::size_t running = user.tasks() + 1;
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
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(Refusal::start);
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(120);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        if (!user.become()) ::_exit(121);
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
    if (WIFEXITED(status) && WEXITSTATUS(status) == 121) return std::unexpected(Refusal::user);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 122) return std::unexpected(Refusal::limit);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 120 || WEXITSTATUS(status) == 123))
        return std::unexpected(Refusal::start);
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
    // Written by the program's user, who may be another one.
    ostrel_test::SharedFolder shared{"ostrel_threads_"};
    fs::path dir;
    ostrel_test::LimitedUser user;
    std::optional<fs::path> program;

    void SetUp() override {
        if (!user.available()) GTEST_SKIP() << "no uid is free to run the program as another user";
        dir = shared.path();
        ASSERT_FALSE(dir.empty()) << "no folder that another user may enter";
        program = shared.copy_program(OSTREL2_EXE);
        ASSERT_TRUE(program) << "cannot copy the program";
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
        const auto free = run_with_free_threads(*program, dir, user, words, std::nullopt);
        if (!free && free.error() == Refusal::user)
            GTEST_SKIP() << "the program cannot be run as the user " << user.uid() << " here";
        ASSERT_TRUE(free) << "cannot start " << *program << " as the user " << user.uid() << " in " << dir;
        ASSERT_TRUE(free->exited) << words[0] << " ended by signal " << free->status << ": " << free->err;
        for (const std::size_t threads : frees) {
            const auto limited = run_with_free_threads(*program, dir, user, words, threads);
            if (!limited && limited.error() == Refusal::limit) GTEST_SKIP() << "the thread limit cannot be set here";
            ASSERT_TRUE(limited) << "cannot start " << *program << " with " << threads << " free threads";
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

namespace {

// The uid a test claims as root is held by a lock file in the temporary
// folder for as long as the test holds it, and the file goes with it: runs
// of the suite leave none behind.
TEST(LimitedUserLock, TheLockFileGoesWithItsHolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root claims a uid of its own";
    fs::path file;
    {
        const ostrel_test::LimitedUser user;
        if (!user.other()) GTEST_SKIP() << "no uid is free";
        file = fs::temp_directory_path() / ("ostrel-test-uid-" + std::to_string(user.uid()) + ".lock");
        EXPECT_TRUE(fs::exists(file)) << file;
        // Another claim passes this uid by while it is held.
        const ostrel_test::LimitedUser other;
        EXPECT_NE(other.uid(), user.uid());
    }
    EXPECT_FALSE(fs::exists(file)) << file << " was left behind";
}

}  // namespace
