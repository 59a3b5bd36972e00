#include "ostrel/app/startup.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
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

// Sanitizer runtimes intercept thread creation themselves: their builds
// leave it to them and park no threads for the pool.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer) && !__has_feature(memory_sanitizer)
#define OSTREL_PARKED_POOL_THREADS 1
#endif
#else
#define OSTREL_PARKED_POOL_THREADS 1
#endif
#endif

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

// The pool's workers are threads started at start-up, when the threads that
// can be had are counted, and parked until the pool asks for a worker: the
// pool then starts none of its own. A thread the pool started itself could
// be refused when another process of the same user took the free threads
// in the meantime, and the pool ends the program when a worker cannot be
// started. A parked thread runs the pool's worker routine in place of a new
// thread, under its own handle, which the pool joins or detaches as its
// own. Counting the threads that can be had, for the window's renderer,
// parks them too and ends them again.
enum CarrierState : int { kParked, kGiven, kLeave };
struct Carrier {
    std::atomic<int> state{kParked};
    void* (*routine)(void*) = nullptr;
    void* arg = nullptr;
    std::atomic<pid_t> id{0};
    pthread_t thread{};
};

void* carry(void* arg) {
    Carrier& carrier = *static_cast<Carrier*>(arg);
    carrier.id.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_release);
    int state = kParked;
    while ((state = carrier.state.load(std::memory_order_acquire)) == kParked)
        carrier.state.wait(kParked, std::memory_order_acquire);
    if (state == kLeave) return nullptr;
    return carrier.routine(carrier.arg);
}

// The pool's parked threads and their stack size. Never destroyed: a parked thread
// may still be waiting when the program ends.
struct Carriers {
    std::mutex mutex;
    std::deque<Carrier> all;
    std::vector<Carrier*> parked;
    std::size_t stack = 0;
};
Carriers& carriers() {
    static Carriers& c = *new Carriers;
    return c;
}

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Whether the pool's workers run on parked threads.
#ifdef OSTREL_PARKED_POOL_THREADS
constexpr bool kParking = true;
#else
constexpr bool kParking = false;
#endif

// The system's pthread_create, behind the one below that hands out parked
// threads.
CreateThread system_create_thread() {
#ifdef OSTREL_PARKED_POOL_THREADS
    static const CreateThread create = [] {
        void* found = ::dlsym(RTLD_NEXT, "pthread_create");
        return reinterpret_cast<CreateThread>(found);
    }();
    return create;
#else
    return &::pthread_create;
#endif
}

// Starts up to `wanted` parked threads with `stack` bytes of stack each
// (the system's default when 0) into `all`, noting each in `parked`;
// returns how many could be had.
std::size_t park(std::deque<Carrier>& all, std::vector<Carrier*>& parked, std::size_t wanted, std::size_t stack) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return 0;
    if (stack > 0) ::pthread_attr_setstacksize(&attr, stack);
    std::size_t started = 0;
    while (started < wanted) {
        Carrier& carrier = all.emplace_back();
        if (system_create_thread()(&carrier.thread, &attr, carry, &carrier) != 0) {
            all.pop_back();
            break;
        }
        parked.push_back(&carrier);
        ++started;
    }
    ::pthread_attr_destroy(&attr);
    return started;
}

// Ends these parked threads and waits until the system has released them,
// so that they count against no limit.
void end_parked(const std::vector<Carrier*>& leaving) {
    for (Carrier* carrier : leaving) {
        carrier->state.store(kLeave, std::memory_order_release);
        carrier->state.notify_one();
    }
    for (Carrier* carrier : leaving) ::pthread_join(carrier->thread, nullptr);
    for (Carrier* carrier : leaving) wait_until_released(carrier->id.load(std::memory_order_acquire));
}

}  // namespace

std::size_t startable_threads(std::size_t wanted) {
    std::deque<Carrier> all;
    std::vector<Carrier*> started;
    // Only the number of threads is asked about, not their stacks.
    const std::size_t count = park(all, started, wanted, std::size_t{64} << 10);
    end_parked(started);
    return count;
}

namespace {

std::atomic<bool> scarce{false};

std::size_t pool_cores() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

// Ends the pool's parked threads beyond the first `kept`.
void end_parked_beyond(std::size_t kept) {
    Carriers& c = carriers();
    std::vector<Carrier*> leaving;
    {
        std::lock_guard lock(c.mutex);
        while (c.parked.size() > kept) {
            leaving.push_back(c.parked.back());
            c.parked.pop_back();
        }
    }
    end_parked(leaving);
}

// Whether `address` lies in the pool's library.
bool in_pool_library(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    const char* base = std::strrchr(info.dli_fname, '/');
    return std::strncmp(base ? base + 1 : info.dli_fname, "libtbb.so", 9) == 0;
}

// Hands a parked thread to the pool's request for a new thread, when one
// with a large enough stack is parked.
bool give_parked(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
    Carriers& c = carriers();
    std::lock_guard lock(c.mutex);
    if (c.parked.empty()) return false;
    std::size_t stack = 0;
    if (attr && ::pthread_attr_getstacksize(attr, &stack) == 0 && stack > c.stack) return false;
    Carrier* carrier = c.parked.back();
    c.parked.pop_back();
    carrier->routine = routine;
    carrier->arg = arg;
    *thread = carrier->thread;
    carrier->state.store(kGiven, std::memory_order_release);
    carrier->state.notify_one();
    return true;
}

}  // namespace

std::optional<std::size_t> pool_size(std::size_t cores, std::size_t startable) {
    if (startable >= cores - 1 + kReservedThreads) return std::nullopt;
    return startable > kReservedThreads ? startable - kReservedThreads + 1 : 1;
}

std::optional<std::size_t> fit_thread_pool() {
    const std::size_t cores = pool_cores();
    std::size_t startable = 0;
    {
        Carriers& c = carriers();
        std::lock_guard lock(c.mutex);
        c.stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
        startable = park(c.all, c.parked, cores - 1 + kReservedThreads, c.stack);
    }
    const auto size = pool_size(cores, startable);
    // The pool's workers stay parked; the threads kept for the program's
    // own go back.
    end_parked_beyond(kParking ? (size ? *size : cores) - 1 : 0);
    if (!size) return std::nullopt;
    scarce.store(true, std::memory_order_relaxed);
    // The cap holds for every later use and is never lifted, not even as the
    // program ends: lifting it lets the pool start workers beyond its parked
    // ones while work is still waiting, and a refused start then ends the
    // program with an abort after its work is done.
    static tbb::global_control* const cap =
        new tbb::global_control(tbb::global_control::max_allowed_parallelism, *size);
    (void)cap;
    return size;
}

bool detail::parks_pool_threads() { return kParking; }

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

void run_in_pool(const std::function<void()>& work) { detail::run_in_pool(work, {}); }

void detail::run_in_pool(const std::function<void()>& work, const std::function<void()>& between) {
    const auto fitted = fit_thread_pool();
    if (between) between();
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

// The pool's requests for a new thread take a parked thread while one is
// left; every other thread, and the pool's beyond the parked ones, is
// started by the system as before.
#ifdef OSTREL_PARKED_POOL_THREADS
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                              void* arg) noexcept {
    if (ostrel::startup::in_pool_library(__builtin_return_address(0)) &&
        ostrel::startup::give_parked(thread, attr, routine, arg))
        return 0;
    return ostrel::startup::system_create_thread()(thread, attr, routine, arg);
}
#endif
