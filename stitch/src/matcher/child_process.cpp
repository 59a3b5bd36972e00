#include "matcher/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace ostrel::matcher {

namespace {

// One end of a pipe, closed when dropped.
class PipeEnd {
public:
    PipeEnd() = default;
    explicit PipeEnd(int fd) : fd_(fd) {}
    PipeEnd(PipeEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PipeEnd& operator=(PipeEnd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { close(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    PipeEnd read, write;
};

std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

std::string system_text(int error) { return std::strerror(error); }

// Ends a child and every process it started: the child runs in a process
// group of its own (see `GroupWatcher`), so that a worker that is a wrapper
// (a shell script without exec) takes the program it runs with it. Safe in
// a signal handler.
void end_group(pid_t group) { ::kill(-group, SIGKILL); }

// Waits for the child's end, retrying when a signal interrupts the wait.
// Returns the wait status, or the errno of a failed wait.
std::expected<int, int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return status;
}

// What the watcher of a group does in the forked process, with only the
// calls that are safe there (those safe in a signal handler), since the
// process it was forked from has other threads. It leads its group, keeps
// of all it inherited only the read end of its life pipe (so that the
// pipes of the worker, and of every other worker, reach their end when
// their writers close them), waits for that pipe's end and then kills its
// whole group, itself with it.
[[noreturn]] void watch_group(int life, int open_limit) {
    ::setpgid(0, 0);
    // The program's own handlers do the program's clean-up: here every
    // signal has its default action again, and none is blocked.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action {};
        if (::sigaction(signal_number, nullptr, &action) != 0) continue;
        if ((action.sa_flags & SA_SIGINFO) == 0 && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN))
            continue;
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        ::sigaction(signal_number, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (life != 0 && ::dup2(life, 0) != 0) ::_exit(1);
    if (::close_range(1, ~0U, 0) != 0)
        for (int fd = 1; fd < open_limit; ++fd) ::close(fd);

    char byte;
    for (ssize_t n; (n = ::read(0, &byte, 1)) != 0;)
        if (n < 0 && errno != EINTR) break;
    // Only the group this process leads: never the program's own, should
    // joining the new group have failed.
    ::kill(-::getpid(), SIGKILL);
    ::_exit(1);
}

// The leader of a worker's process group, started before the worker joins
// the group, so that no worker is ever without it: a process that waits on
// a pipe whose only writer is this process and kills the group when that
// pipe reaches its end, which happens when this process closes it after
// the call and also when this process ends in any way, even by SIGKILL,
// which no handler sees. The group's id is the watcher's process id, which
// stays reserved until the watcher is reaped, so the group can be killed
// by it until then without hitting a stranger's.
class GroupWatcher {
public:
    GroupWatcher() = default;
    GroupWatcher(const GroupWatcher&) = delete;
    GroupWatcher& operator=(const GroupWatcher&) = delete;
    ~GroupWatcher() {
        if (pid_ <= 0) return;
        life_.close();
        (void)wait_for(pid_);
    }

    // Starts the watcher; 0, or the errno of the failure.
    int start() {
        auto life = make_pipe();
        if (!life) return life.error();
        rlimit files{};
        const int open_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                   ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, INT_MAX))
                                   : 1 << 20;
        // No signal handler of the program may run in the forked process
        // before it has put the defaults back.
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        const pid_t pid = ::fork();
        if (pid == 0) watch_group(life->read.get(), open_limit);
        const int fork_error = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (pid < 0) return fork_error;
        // Also here, so that the group exists before the worker joins it,
        // whichever of the two processes runs first.
        ::setpgid(pid, pid);
        pid_ = pid;
        life_ = std::move(life->write);
        return 0;
    }

    pid_t group() const { return pid_; }

private:
    pid_t pid_ = 0;
    PipeEnd life_;  // its write end, held by this process alone (closed on exec)
};

// Kills and reaps a child that is left behind when running it fails
// half-way (or an exception unwinds), with its group, so that no zombie
// remains.
class ChildReaper {
public:
    ChildReaper(pid_t pid, pid_t group) : pid_(pid), group_(group) {}
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    ~ChildReaper() {
        if (pid_ <= 0) return;
        end_group(group_);
        (void)wait_for(pid_);
    }
    // The child will be waited for by the caller.
    pid_t release() { return std::exchange(pid_, 0); }

private:
    pid_t pid_;
    pid_t group_;
};

// Blocks SIGPIPE in the calling thread while the child is fed. A write to
// a pipe whose reader has gone then fails with EPIPE and leaves a pending
// SIGPIPE behind instead of ending the process; that signal is taken off
// the thread again before the old mask returns. A SIGPIPE that was already
// pending before is left alone. The process-wide disposition is never
// touched, so other threads are unaffected.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            ::sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec no_wait{0, 0};
                while (::sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
                }
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_only_;
    sigset_t old_;
    bool was_pending_ = false;
};

// The spawn settings of the child: the pipes on its standard streams, an
// empty signal mask and SIGPIPE at its default action, whatever this
// thread blocks or the process ignores, and the process group `group`.
class SpawnSetup {
public:
    SpawnSetup(int in, int out, int err, pid_t group) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_adddup2(&actions_, in, 0);
        posix_spawn_file_actions_adddup2(&actions_, out, 1);
        posix_spawn_file_actions_adddup2(&actions_, err, 2);
        posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setpgroup(&attr_, group);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

ChildFailure failure(ChildStage stage, int error) { return ChildFailure{stage, system_text(error)}; }

}  // namespace

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return fmt::format("killed by signal {}{}", WTERMSIG(status), WCOREDUMP(status) ? ", core dumped" : "");
    return fmt::format("wait status {}", status);
}

StreamCapture::StreamCapture(std::size_t limit, std::size_t edge)
    : limit_(std::max(limit, edge > SIZE_MAX / 2 ? SIZE_MAX : 2 * edge)), edge_(edge) {}

void StreamCapture::append(const char* data, std::size_t size) {
    total_ += size;
    if (!cut_) {
        if (size <= limit_ - kept_.size()) {
            kept_.append(data, size);
            return;
        }
        // Past the limit: the first bytes stay, the last of the rest start
        // the tail, and everything between is only counted.
        cut_ = true;
        if (kept_.size() > edge_) {
            tail_.assign(kept_, std::max(edge_, kept_.size() - edge_));
            kept_.resize(edge_);
            kept_.shrink_to_fit();
        } else {
            const std::size_t fill = std::min(edge_ - kept_.size(), size);
            kept_.append(data, fill);
            data += fill;
            size -= fill;
        }
    }
    if (size >= edge_) {
        tail_.assign(data + (size - edge_), edge_);
    } else {
        tail_.append(data, size);
        if (tail_.size() > 2 * edge_) tail_.erase(0, tail_.size() - edge_);
    }
}

StreamText StreamCapture::finish() && {
    StreamText text;
    if (!cut_) {
        text.head = std::move(kept_);
        return text;
    }
    if (tail_.size() > edge_) tail_.erase(0, tail_.size() - edge_);
    text.left_out = total_ - kept_.size() - tail_.size();
    text.head = std::move(kept_);
    text.tail = std::move(tail_);
    return text;
}

namespace {

// The groups of the children running now, so that a closing program can
// end them. A group is taken off the list before its watcher is reaped;
// while the list refuses children, one is killed as soon as it is started.
struct Children {
    std::mutex mutex;
    std::vector<pid_t> running;
    bool refused = false;
};
Children& children() {
    static Children c;
    return c;
}

// The same groups where a signal handler can read them: no lock, only
// atomic slots (a group beyond their number is not seen there).
std::array<std::atomic<pid_t>, 32> child_slots{};

class RunningChild {
public:
    explicit RunningChild(pid_t group) : pid_(group) {
        for (auto& slot : child_slots) {
            pid_t expected = 0;
            if (slot.compare_exchange_strong(expected, pid_, std::memory_order_acq_rel)) {
                slot_ = &slot;
                break;
            }
        }
        Children& c = children();
        std::lock_guard lock(c.mutex);
        if (c.refused) end_group(pid_);
        c.running.push_back(pid_);
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() {
        if (slot_) slot_->store(0, std::memory_order_release);
        Children& c = children();
        std::lock_guard lock(c.mutex);
        std::erase(c.running, pid_);
    }

private:
    pid_t pid_;
    std::atomic<pid_t>* slot_ = nullptr;
};

}  // namespace

void kill_running_children() {
    for (const auto& slot : child_slots)
        if (const pid_t group = slot.load(std::memory_order_acquire); group > 0) end_group(group);
}

void end_worker_processes() {
    Children& c = children();
    std::lock_guard lock(c.mutex);
    c.refused = true;
    for (const pid_t group : c.running) end_group(group);
}

void allow_worker_processes() {
    Children& c = children();
    std::lock_guard lock(c.mutex);
    c.refused = false;
}

std::expected<ChildOutcome, ChildFailure> run_child(const std::string& program, const std::vector<std::string>& args,
                                                    const std::string& input, const StreamLimits& limits) {
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    auto in = make_pipe();
    if (!in) return std::unexpected(failure(ChildStage::Launch, in.error()));
    auto out = make_pipe();
    if (!out) return std::unexpected(failure(ChildStage::Launch, out.error()));
    auto err = make_pipe();
    if (!err) return std::unexpected(failure(ChildStage::Launch, err.error()));

    GroupWatcher watcher;
    if (const int watching = watcher.start(); watching != 0)
        return std::unexpected(failure(ChildStage::Launch, watching));
    pid_t pid = 0;
    {
        const SpawnSetup setup(in->read.get(), out->write.get(), err->write.get(), watcher.group());
        const int spawned = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
        if (spawned != 0) return std::unexpected(failure(ChildStage::Launch, spawned));
    }
    ChildReaper reaper(pid, watcher.group());
    std::optional<RunningChild> running(std::in_place, watcher.group());
    // Only the child holds these now: its exit closes them, which ends our
    // reads and fails our writes.
    in->read.close();
    out->write.close();
    err->write.close();

    PipeEnd to_child = std::move(in->write);
    PipeEnd from_out = std::move(out->read);
    PipeEnd from_err = std::move(err->read);
    if (input.empty()) {
        to_child.close();
    } else if (::fcntl(to_child.get(), F_SETFL, ::fcntl(to_child.get(), F_GETFL) | O_NONBLOCK) != 0) {
        return std::unexpected(failure(ChildStage::Send, errno));
    }

    StreamCapture out_text(limits.out, limits.edge), err_text(limits.err, limits.edge);
    std::array<char, 1 << 16> buffer;
    std::size_t sent = 0;
    {
        const SigpipeBlock no_sigpipe;
        while (to_child.open() || from_out.open() || from_err.open()) {
            std::array<pollfd, 3> fds{{{to_child.get(), POLLOUT, 0}, {from_out.get(), POLLIN, 0}, {from_err.get(), POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(failure(ChildStage::Wait, errno));
            }
            if (fds[0].fd >= 0 && fds[0].revents != 0) {
                const std::size_t chunk = std::min<std::size_t>(input.size() - sent, buffer.size());
                const ssize_t n = ::write(to_child.get(), input.data() + sent, chunk);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    if (sent == input.size()) to_child.close();
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return std::unexpected(failure(ChildStage::Send, errno));
                }
            }
            const std::array<std::pair<PipeEnd*, StreamCapture*>, 2> readers{{{&from_out, &out_text},
                                                                              {&from_err, &err_text}}};
            for (std::size_t k = 0; k < readers.size(); ++k) {
                if (fds[k + 1].fd < 0 || fds[k + 1].revents == 0) continue;
                const ssize_t n = ::read(readers[k].first->get(), buffer.data(), buffer.size());
                if (n > 0) {
                    readers[k].second->append(buffer.data(), static_cast<std::size_t>(n));
                } else if (n == 0) {
                    readers[k].first->close();
                } else if (errno != EINTR && errno != EAGAIN) {
                    return std::unexpected(failure(ChildStage::Wait, errno));
                }
            }
        }
    }

    // The group stays listed until the worker is reaped: its id is the
    // watcher's, which is reaped only when `watcher` goes.
    const auto status = wait_for(reaper.release());
    running.reset();
    if (!status) return std::unexpected(failure(ChildStage::Wait, status.error()));
    ChildOutcome outcome;
    outcome.status = describe_wait_status(*status);
    outcome.out = std::move(out_text).finish();
    outcome.err = std::move(err_text).finish();
    return outcome;
}

}  // namespace ostrel::matcher
