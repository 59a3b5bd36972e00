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

    ostrel::app::Result<void> result;
    auto decision = ostrel::startup::decide(args);
    if (auto* window = std::get_if<ostrel::startup::Window>(&decision)) {
        ostrel::startup::limit_window_arenas();
        result = ostrel::gui::run(std::move(window->options));
    } else {
        // A console program already writes to the calling terminal: there is
        // no console to attach to here.
        result = ostrel::cli::run(args);
    }
    if (result) return 0;
    const std::string report = "Error: " + result.error().report() + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
}
