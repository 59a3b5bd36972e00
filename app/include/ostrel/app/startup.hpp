#pragma once
// The start-up decision of the executable: the desktop window or one
// command-line run, taken from the raw process arguments alone.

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

// The text after the last full stop of the path's last component, when the
// component has one that is not its first character; "..", "." and a path
// without components have none. Compared byte for byte by the caller.
std::optional<std::string_view> extension(std::string_view path);

}  // namespace ostrel::startup
