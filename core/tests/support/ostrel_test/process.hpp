#pragma once
// Runs a program for a test and collects its exit status and output.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace ostrel_test {

struct Outcome {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs `program` with `words` as its arguments, in `folder` when one is given.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& words,
                           const std::string& folder = {}) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    Outcome outcome;
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return outcome;
    }
    std::thread err_reader([&] { outcome.err = drain(err_pipe[0]); });
    outcome.out = drain(out_pipe[0]);
    err_reader.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Threads (tasks) that processes of the real user `uid` run now: what a
// per-user process limit (RLIMIT_NPROC) counts.
inline std::size_t tasks_of_user(uid_t uid) {
    std::size_t count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::ifstream status(it->path() / "status");
        std::string line;
        bool mine = false;
        std::size_t threads = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) == 0) mine = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
            if (line.rfind("Threads:", 0) == 0) threads = std::strtoul(line.c_str() + 8, nullptr, 10);
        }
        if (mine) count += threads;
    }
    return count;
}

// Whether another user may pass through every folder from the root down to
// `folder` (each lets others search it).
inline bool others_may_enter(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(folder, ec);
    if (ec) return false;
    std::filesystem::path walked;
    for (const auto& part : whole) {
        walked /= part;
        struct stat st{};
        if (::stat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

// A folder of a test's own that another user may enter and write in: the
// children that run as another user work there, and run a copy of the
// program from there, since the build tree (and the temporary folder) may
// lie in a folder only its owner may enter. Removed, with everything in it,
// at the end.
class SharedFolder {
public:
    explicit SharedFolder(const std::string& prefix) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = prefix;
        if (info) name += std::string(info->test_suite_name()) + "_" + info->name() + "_";
        for (char& c : name)
            if (c == '/') c = '_';
        name += std::to_string(::getpid());
        std::error_code ec;
        std::vector<std::filesystem::path> roots{std::filesystem::temp_directory_path(ec)};
        roots.insert(roots.end(), {"/tmp", "/var/tmp", "/dev/shm"});
        for (const auto& root : roots) {
            if (root.empty() || !others_may_enter(root)) continue;
            const std::filesystem::path folder = root / name;
            std::filesystem::remove_all(folder, ec);
            if (!std::filesystem::create_directories(folder, ec) || ec) continue;
            std::filesystem::permissions(folder, std::filesystem::perms::all, ec);
            if (ec) continue;
            path_ = folder;
            break;
        }
    }
    ~SharedFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    // Empty when no folder that others may enter could be made.
    const std::filesystem::path& path() const { return path_; }

    // Copies `program` into the folder, runnable by everyone; its path, or
    // none when it cannot be copied.
    std::optional<std::filesystem::path> copy_program(const std::filesystem::path& program) const {
        if (path_.empty()) return std::nullopt;
        const std::filesystem::path bin = path_ / ".program";
        const std::filesystem::path copy = bin / program.filename();
        std::error_code ec;
        std::filesystem::create_directories(bin, ec);
        if (!ec) std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
        // Both readable and runnable by anyone: rwxr-xr-x.
        using std::filesystem::perms;
        const perms shared = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                             perms::others_exec;
        if (!ec) std::filesystem::permissions(bin, shared, ec);
        if (!ec) std::filesystem::permissions(copy, shared, ec);
        if (ec) return std::nullopt;
        return copy;
    }

private:
    std::filesystem::path path_;
};

// The user whose processes a test that sets a per-user process limit
// (RLIMIT_NPROC) runs its children as. The limit counts every task of that
// user, so as root it is a uid of the test's own, that no account has and
// that no other test holds at the same time (each claims its uid with a
// lock that lasts as long as this object): nothing else counts against the
// limit. Without root it is the current user, whose other processes the
// limit counts too: such tests are registered to run alone.
class LimitedUser {
public:
    LimitedUser() {
        if (::geteuid() != 0) {
            uid_ = ::getuid();
            gid_ = ::getgid();
            return;
        }
        // Far above the accounts' ranges; the starting point differs by
        // process, so that tests started together seldom try the same uids.
        constexpr uid_t kFirst = 1'700'000'000;
        constexpr uid_t kCount = 1u << 20;
        std::error_code ec;
        std::filesystem::path locks = std::filesystem::temp_directory_path(ec);
        if (ec) locks = "/tmp";
        const uid_t start = static_cast<uid_t>(::getpid()) * 64u % kCount;
        for (uid_t i = 0; i < 4096; ++i) {
            const uid_t uid = kFirst + (start + i) % kCount;
            if (::getpwuid(uid) != nullptr || ::getgrgid(uid) != nullptr) continue;
            std::string lock = (locks / ("ostrel-test-uid-" + std::to_string(uid) + ".lock")).string();
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            // The lock file goes with its holder: one locked after its
            // holder removed it is no longer the one others find by name.
            struct stat held{}, named{};
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(lock.c_str(), &named) != 0 ||
                held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
                ::close(fd);
                continue;
            }
            // Left over from a test that was killed: not a uid of its own.
            if (tasks_of_user(uid) != 0) {
                ::unlink(lock.c_str());
                ::close(fd);
                continue;
            }
            uid_ = uid;
            gid_ = uid;
            lock_ = fd;
            lock_path_ = std::move(lock);
            holder_ = ::getpid();
            return;
        }
    }
    ~LimitedUser() {
        if (lock_ < 0) return;
        // Removed while still locked, so that no one takes the uid through
        // the file between its removal and its unlocking; by the process
        // that took it, not by a child that inherited the object.
        if (::getpid() == holder_) ::unlink(lock_path_.c_str());
        ::close(lock_);
    }
    LimitedUser(const LimitedUser&) = delete;
    LimitedUser& operator=(const LimitedUser&) = delete;

    // Whether a user could be had (as root, a free uid was found).
    bool available() const { return ::geteuid() != 0 || lock_ >= 0; }
    // Whether the children run as another user than the test.
    bool other() const { return lock_ >= 0; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Threads (tasks) the user runs now.
    std::size_t tasks() const { return tasks_of_user(uid_); }

    // In a child, between fork and exec (async-signal-safe): becomes the
    // user. Without root there is nothing to become.
    bool become() const noexcept {
        if (lock_ < 0) return true;
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid_) == 0 && ::setuid(uid_) == 0;
    }

    // `become`, then allows the user `tasks` running tasks at the most (the
    // per-user process limit, which counts threads); in a forked child.
    bool become_with_task_limit(rlim_t tasks) const noexcept {
        const rlimit nproc{tasks, tasks};
        return become() && ::setrlimit(RLIMIT_NPROC, &nproc) == 0;
    }

    // Why a test whose child ended with `status` is skipped: the child ends
    // with 2 when it could not become the user with its limit, and with 3
    // when the limit did not bind it.
    std::optional<std::string> skipped(int status) const {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            return "the thread limit cannot be set for the user " + std::to_string(uid_) + " here";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            return "the thread limit does not bind the user " + std::to_string(uid_) + " here";
        return std::nullopt;
    }

    // The arguments of setpriv(1) that start a program as the user (none
    // without root).
    std::vector<std::string> setpriv() const {
        if (lock_ < 0) return {};
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                "--clear-groups"};
    }

private:
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int lock_ = -1;
    std::string lock_path_;
    pid_t holder_ = 0;
};

}  // namespace ostrel_test
