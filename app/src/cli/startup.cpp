#include "ostrel/app/startup.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace ostrel::startup {

std::optional<std::string_view> extension(std::string_view path) {
    // The last component: empty parts (repeated or trailing separators) and
    // "." parts do not count as components.
    std::string_view last;
    bool found = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
            found = true;
        }
        start = end + 1;
    }
    if (!found || last == "..") return std::nullopt;
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return last.substr(dot + 1);
}

Decision decide(std::span<const std::string> args) {
    if (args.size() < 2) return Window{};
    if (args.size() == 2) {
        if (const auto ext = extension(args[1]); ext && *ext == "ostrel") {
            Options options;
            options.project = std::filesystem::path(args[1]);
            return Window{std::move(options)};
        }
    }
    return CommandLine{};
}

bool opens_window(std::span<const std::string> args) {
    return std::holds_alternative<Window>(decide(args)) || (args.size() > 1 && args[1] == "gui");
}

void limit_window_arenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, kWindowArenas);
#endif
}

namespace {

// A probe thread notes its id and waits until it is let go.
struct Gate {
    std::atomic<bool> open{false};
};
struct Probe {
    Gate* gate;
    std::atomic<pid_t> id{0};
};

void* wait_at_gate(void* arg) {
    auto& probe = *static_cast<Probe*>(arg);
    probe.id.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_release);
    Gate& gate = *probe.gate;
    while (!gate.open.load(std::memory_order_acquire)) gate.open.wait(false, std::memory_order_acquire);
    return nullptr;
}

// A joined thread still counts against the limit until the system has
// released it, a little after the join returns: its entry among the
// process's tasks goes at that moment. Waits for that, within a bound.
void wait_until_released(pid_t id) {
    if (id == 0) return;
    const std::string entry = fmt::format("/proc/self/task/{}", id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (::access(entry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace

std::size_t startable_threads(std::size_t wanted) {
    Gate gate;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return 0;
    // Only the number of threads is asked about, not their stacks.
    ::pthread_attr_setstacksize(&attr, std::size_t{64} << 10);
    std::deque<Probe> probes;
    std::vector<pthread_t> started;
    started.reserve(wanted);
    while (started.size() < wanted) {
        Probe& probe = probes.emplace_back(&gate);
        pthread_t thread;
        if (::pthread_create(&thread, &attr, wait_at_gate, &probe) != 0) break;
        started.push_back(thread);
    }
    ::pthread_attr_destroy(&attr);
    gate.open.store(true, std::memory_order_release);
    gate.open.notify_all();
    for (const pthread_t thread : started) ::pthread_join(thread, nullptr);
    for (const Probe& probe : probes) wait_until_released(probe.id.load(std::memory_order_acquire));
    return started.size();
}

namespace {

std::atomic<bool> scarce{false};

std::size_t pool_cores() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

}  // namespace

std::optional<std::size_t> pool_size(std::size_t cores, std::size_t startable) {
    if (startable >= cores - 1 + kReservedThreads) return std::nullopt;
    return startable > kReservedThreads ? startable - kReservedThreads + 1 : 1;
}

std::optional<std::size_t> fit_thread_pool() {
    const std::size_t cores = pool_cores();
    const auto size = pool_size(cores, startable_threads(cores - 1 + kReservedThreads));
    if (!size) return std::nullopt;
    scarce.store(true, std::memory_order_relaxed);
    // Lives as long as the process: the cap holds for every later use.
    static std::unique_ptr<tbb::global_control> cap;
    cap = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, *size);
    return size;
}

bool threads_are_scarce() { return scarce.load(std::memory_order_relaxed); }

namespace {

// Makes the pool start its workers now: `size` tasks, one per thread of
// the arena, each held until all have begun, so that every worker has to
// join. A worker that never comes (the pool gave fewer) is waited for only
// a bounded time. Once started, the pool's workers sleep between jobs
// rather than end, for as long as an arena of the pool lives.
void start_pool_workers(std::size_t size) {
    if (size < 2) return;
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t arrived = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto meet = [&] {
        std::unique_lock lock(mutex);
        if (++arrived == size) all_in.notify_all();
        all_in.wait_until(lock, until, [&] { return arrived >= size; });
    };
    tbb::task_group group;
    for (std::size_t i = 1; i < size; ++i) group.run(meet);
    group.run_and_wait(meet);
}

}  // namespace

void run_in_pool(const std::function<void()>& work) {
    const auto fitted = fit_thread_pool();
    const std::size_t size = fitted ? *fitted : pool_cores();
    tbb::task_arena arena(static_cast<int>(size), 1);
    arena.execute([&] {
        start_pool_workers(size);
        work();
    });
}

void limit_window_threads() {
    // The renderer's threads come on top of the pool's and the program's.
    const std::size_t cores = pool_cores();
    const std::size_t wanted = cores + (cores - 1) + kReservedThreads;
    if (threads_are_scarce() || startable_threads(wanted) < wanted) ::setenv("LP_NUM_THREADS", "0", 0);
}

}  // namespace ostrel::startup
