#pragma once
// The start-up decision of the executable: the desktop window or one
// command-line run, taken from the raw process arguments alone.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ostrel/app/options.hpp"

namespace ostrel::startup {

// Open the desktop window with these options.
struct Window {
    Options options;
};
// Run the command line on the full argument list.
struct CommandLine {};

using Decision = std::variant<Window, CommandLine>;

// `args` includes the program name as its first element. No argument opens
// the window empty; a single argument whose extension is exactly "ostrel"
// opens it on that project (as given, not checked); anything else runs the
// command line.
Decision decide(std::span<const std::string> args);

// The C library allocator's arenas that the window may use. glibc gives
// every thread that allocates an arena of its own, up to eight per core, and
// reserves 64 MiB of address space for each: the window's threads (Mesa's
// rasterisers, the data-parallel pool, the render worker) reserved about
// 1.3 GB that way for a few megabytes of use, so that under an address-space
// limit of 1.5 GB the window could not even open the bundled example.
inline constexpr int kWindowArenas = 2;

// Caps the allocator at kWindowArenas arenas. Called before the window
// starts its threads; only the C library that has such arenas is told.
void limit_window_arenas();

// Whether the run opens the window: `decide` chooses it, or the command
// line's "gui" subcommand (the only one that comes first) does.
bool opens_window(std::span<const std::string> args);

// The data-parallel pool fitted to the threads this process may start. A
// per-user process limit or a container's limit on tasks can leave fewer
// free threads than there are cores, and another process of the same user
// may take the free ones at any moment; the pool ends the program when it
// cannot start a worker of its own. So at start-up, before any other
// thread exists, as many threads as the pool and the program's own threads
// would want are started: those the pool's workers need stay parked until
// the pool asks for a worker, which then runs on a parked thread instead of
// a new one; the rest end again. When fewer could be had, the pool is capped
// so that kReservedThreads of them stay for the program's own threads,
// which cope with a thread refused, and the size is returned: the caller
// then runs its work in an arena of that size. The cap is never lifted, not
// even at exit. Without such a limit nothing is capped and nothing is
// returned. Builds with a sanitizer, whose runtime starts threads itself,
// park none.
inline constexpr std::size_t kReservedThreads = 4;
std::optional<std::size_t> fit_thread_pool();
// Runs `work` on this thread in an arena of the data-parallel pool fitted
// by fit_thread_pool (of one thread a core without a limit), whose workers
// are all started, on the parked threads, before `work` begins and kept
// until it ends: the pool then needs no thread after start-up, which
// another process of the same user could have taken, where its worker
// refused ended the program. The program's other threads use the same
// workers.
void run_in_pool(const std::function<void()>& work);
namespace detail {
// run_in_pool with `between` called once the threads that can be had were
// counted and before the pool's workers start: a test's stand-in for
// another process that takes the free threads at that moment.
void run_in_pool(const std::function<void()>& work, const std::function<void()>& between);
// Whether this build runs the pool's workers on parked threads (not with a
// sanitizer).
bool parks_pool_threads();
}  // namespace detail

// Whether fit_thread_pool found fewer threads than wanted: work that could
// go to a thread of its own (encoding an image) is then done where it is
// asked for.
bool threads_are_scarce();

// The window's software renderer (Mesa's llvmpipe, used where there is no
// graphics hardware) starts a thread per core and waits for ever for one it
// could not start. When fewer threads can be started than it, the pool and
// the program's own threads would want together, it is asked to draw on the
// window's own thread, unless the environment chose a number already.
// Called before the window opens.
void limit_window_threads();

// The pool's size (threads working at once, the caller's own included) for
// `cores` cores when only `startable` further threads can be started; none
// when all that are wanted can be had.
std::optional<std::size_t> pool_size(std::size_t cores, std::size_t startable);

// How many threads, up to `wanted`, can be running at once besides the
// caller's; each is ended before this returns.
std::size_t startable_threads(std::size_t wanted);

// The text after the last full stop of the path's last component, when the
// component has one that is not its first character; "..", "." and a path
// without components have none. Compared byte for byte by the caller.
std::optional<std::string_view> extension(std::string_view path);

}  // namespace ostrel::startup
