// Entry point of ostrel2: the desktop window or one command-line run.

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/app/cli.hpp"
#include "ostrel/app/gui.hpp"
#include "ostrel/app/startup.hpp"

int main(int argc, char** argv) {
    // The arguments stay raw bytes: paths are passed on without decoding.
    const std::vector<std::string> args(argv, argv + argc);

    const auto run = [&]() -> ostrel::app::Result<void> {
        auto decision = ostrel::startup::decide(args);
        if (auto* window = std::get_if<ostrel::startup::Window>(&decision)) {
            ostrel::startup::limit_window_threads();
            return ostrel::gui::run(std::move(window->options));
        }
        // A console program already writes to the calling terminal: there
        // is no console to attach to here.
        return ostrel::cli::run(args);
    };
    ostrel::app::Result<void> result;
    // The window's allocator arenas are capped before any thread exists:
    // a thread gets its arena at its first allocation, the pool's workers
    // when they start.
    if (ostrel::startup::opens_window(args)) ostrel::startup::limit_window_arenas();
    // The work runs in an arena that starts no more workers than may be
    // had, all of them before the work begins.
    ostrel::startup::run_in_pool([&] { result = run(); });
    if (result) return 0;
    const std::string report = "Error: " + result.error().report() + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
}
