// The start-up decision between the window and the command line, and the
// data-parallel pool fitted to the threads that can be had.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "ostrel/app/startup.hpp"
#include "ostrel_test/process.hpp"

// LeakSanitizer's check at exit starts a thread of its own, which the
// child that holds every free thread through its exit cannot give it; that
// child turns the check off. Without the sanitizer nothing calls this.
namespace {
std::atomic<bool> leak_check_off{false};
}  // namespace
extern "C" int __lsan_is_turned_off() { return leak_check_off.load() ? 1 : 0; }

namespace ostrel::startup {
namespace {

TEST(Extension, OfTheLastComponent) {
    struct Case {
        const char* path;
        std::optional<std::string_view> ext;
    };
    for (const auto& c : {Case{"x.ostrel", "ostrel"}, Case{"dir/x.ostrel", "ostrel"}, Case{"/a/b.c/x.ostrel", "ostrel"},
                          Case{"x.tar.gz", "gz"}, Case{"x.", ""}, Case{".ostrel", std::nullopt},
                          Case{"dir/.ostrel", std::nullopt}, Case{"..ostrel", "ostrel"}, Case{"..", std::nullopt},
                          Case{"dir/..", std::nullopt}, Case{".", std::nullopt}, Case{"", std::nullopt},
                          Case{"/", std::nullopt}, Case{"noext", std::nullopt}, Case{"dir.d/noext", std::nullopt},
                          Case{"x.ostrel/", "ostrel"}, Case{"x.ostrel/.", "ostrel"}}) {
        EXPECT_EQ(extension(c.path), c.ext) << c.path;
    }
}

TEST(Decide, WindowOrCommandLine) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        std::optional<std::string> project;  // window with this project ("" = none)
        bool window;
    };
    for (const auto& c : {
             Case{{"ostrel2"}, std::nullopt, true},
             Case{{}, std::nullopt, true},
             Case{{"ostrel2", "x.ostrel"}, "x.ostrel", true},
             Case{{"ostrel2", "missing/dir/v.ostrel"}, "missing/dir/v.ostrel", true},
             Case{{"ostrel2", ".ostrel"}, std::nullopt, false},
             Case{{"ostrel2", "X.OSTREL"}, std::nullopt, false},
             Case{{"ostrel2", "x.Ostrel"}, std::nullopt, false},
             Case{{"ostrel2", "x.ostrel.bak"}, std::nullopt, false},
             Case{{"ostrel2", "x.ostrel", "extra"}, std::nullopt, false},
             Case{{"ostrel2", "defaults"}, std::nullopt, false},
             Case{{"ostrel2", "--help"}, std::nullopt, false},
         }) {
        const Decision d = decide(c.args);
        ASSERT_EQ(std::holds_alternative<Window>(d), c.window) << (c.args.size() > 1 ? c.args[1] : "");
        if (c.window) {
            Options expected;
            if (c.project) expected.project = std::filesystem::path(*c.project);
            EXPECT_EQ(std::get<Window>(d).options, expected);
        }
    }
}

TEST(OpensWindow, ByTheDecisionOrTheGuiSubcommand) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(opens_window(Args{"ostrel2"}));
    EXPECT_TRUE(opens_window(Args{"ostrel2", "x.ostrel"}));
    EXPECT_TRUE(opens_window(Args{"ostrel2", "gui", "--photo", "a.jpg"}));
    EXPECT_FALSE(opens_window(Args{"ostrel2", "stitch", "gui"}));
    EXPECT_FALSE(opens_window(Args{"ostrel2", "--help"}));
}

// The pool keeps kReservedThreads (4) of the threads that can be started
// for the program's own; it needs none of its own to work at all.
TEST(PoolSize, FittedToTheThreadsThatCanBeStarted) {
    struct Case {
        std::size_t cores, startable;
        std::optional<std::size_t> size;
    };
    const Case cases[] = {
        {8, 11, std::nullopt}, {8, 100, std::nullopt}, {8, 10, 7}, {8, 5, 2},
        {8, 4, 1},             {8, 0, 1},              {1, 4, std::nullopt}, {1, 3, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(pool_size(c.cores, c.startable), c.size) << c.cores << " " << c.startable;
}

TEST(StartableThreads, AsManyAsWantedWithoutALimit) {
    EXPECT_EQ(startable_threads(0), 0u);
    EXPECT_EQ(startable_threads(6), 6u);
}

// A thread that waits until it is let go.
void* wait_for_release(void* gate) {
    auto& open = *static_cast<std::atomic<bool>*>(gate);
    while (!open.load()) open.wait(false);
    return nullptr;
}

// Takes every thread the limit leaves free, as another process of the same
// user would, and holds them until `release` is called.
class ThreadTaker {
public:
    // Takes up to `most` threads.
    explicit ThreadTaker(std::size_t most) {
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstacksize(&attr, std::size_t{64} << 10);
        pthread_t t;
        while (taken_.size() < most && ::pthread_create(&t, &attr, wait_for_release, &gate_) == 0) taken_.push_back(t);
        ::pthread_attr_destroy(&attr);
        bound_ = taken_.size() < most;
    }
    ThreadTaker(const ThreadTaker&) = delete;
    ThreadTaker& operator=(const ThreadTaker&) = delete;
    ~ThreadTaker() { release(); }
    // Whether the limit stopped the taking.
    bool bound() const { return bound_; }
    void release() {
        gate_.store(true);
        gate_.notify_all();
        for (const pthread_t thread : taken_) ::pthread_join(thread, nullptr);
        taken_.clear();
    }

private:
    std::atomic<bool> gate_{false};
    std::vector<pthread_t> taken_;
    bool bound_ = false;
};

// Another process of the same user may take every thread the limit leaves
// free at any moment: between the count of threads at start-up and the
// start of the pool's workers; during the work; after it, holding them
// until the program has ended, where the program's statics go while work
// still waits for the pool. At each the pool ended the program ("pthread_
// create has failed", abort). With a limit that leaves fewer threads than
// wanted (a capped pool) and one that leaves enough; each run ends through
// a normal exit, with every static destroyed, in a child as a uid of the
// test's own (as root).
TEST(ThreadPoolLimit, ThreadsTakenByAnotherProcessAreNeverNeeded) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    if (cores < 2) GTEST_SKIP() << "one core: the pool has no worker";
    const ostrel_test::LimitedUser user;
    if (!user.available()) GTEST_SKIP() << "no uid is free to run the test's child as another user";
    enum class Moment { AtStartUp, DuringWork, ThroughExit };
    for (const Moment moment : {Moment::AtStartUp, Moment::DuringWork, Moment::ThroughExit}) {
        // A sanitizer's runtime starts the pool's threads itself: taken at
        // start-up, they are still refused.
        if (moment == Moment::AtStartUp && !detail::parks_pool_threads()) continue;
        for (const std::size_t free_threads : {cores / 2 + kReservedThreads, 2 * cores + kReservedThreads}) {
            const char* when = moment == Moment::AtStartUp    ? "at start-up"
                               : moment == Moment::DuringWork ? "during the work"
                                                              : "through exit";
            const std::string name = fmt::format("{}, {} free threads", when, free_threads);
            const rlim_t limit = static_cast<rlim_t>(user.tasks() + 1 + free_threads);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (!user.become_with_task_limit(limit)) ::_exit(2);
                int code = 0;
                std::optional<ThreadTaker> taker;
                const auto take = [&] {
                    taker.emplace(4 * free_threads);
                    if (!taker->bound()) code = 3;  // the limit did not bind
                };
                // What escapes is what would end the program (the pool's
                // "pthread_create has failed").
                try {
                    detail::run_in_pool(
                        [&] {
                            if (moment == Moment::DuringWork) take();
                            // Work for every worker of the pool.
                            std::atomic<std::size_t> sum{0};
                            tbb::parallel_for(std::size_t{0}, std::size_t{1} << 16,
                                              [&](std::size_t i) { sum += i % 7; });
                            if (code == 0 && sum.load() != 196603u) code = 4;
                            if (moment == Moment::DuringWork) taker->release();
                        },
                        moment == Moment::AtStartUp ? std::function<void()>(take) : std::function<void()>());
                } catch (const std::exception& e) {
                    const std::string text = std::string(e.what()) + "\n";
                    (void)!::write(2, text.data(), text.size());
                    ::_exit(5);
                }
                if (moment == Moment::AtStartUp) taker->release();
                if (moment == Moment::ThroughExit) {
                    // Work still waiting for the pool when the program ends:
                    // the pool wants every worker its cap allows.
                    static std::atomic<bool> never{false};
                    auto* pending = new tbb::task_group;
                    for (std::size_t i = 0; i < 2 * cores; ++i)
                        pending->run([] {
                            while (!never.load()) never.wait(false);
                        });
                    leak_check_off.store(true);
                    take();
                }
                // The taken threads, if any, still wait: the program ends
                // around them, as main's return would end it.
                std::exit(code);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (const auto why = user.skipped(status)) GTEST_SKIP() << *why;
            if (!WIFEXITED(status)) {
                ADD_FAILURE() << name << ": ended by signal " << WTERMSIG(status);
                continue;
            }
            EXPECT_EQ(WEXITSTATUS(status), 0) << name << " (5: the pool failed to start a worker)";
        }
    }
}

}  // namespace
}  // namespace ostrel::startup
