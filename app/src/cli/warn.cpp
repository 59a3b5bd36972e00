// Warnings of the command line, kept apart from the dispatcher so that code
// which warns does not pull every runner into a program.

#include <cstdio>
#include <string>

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

void warn(const std::string& text) {
    const std::string line = "Warning: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ostrel::cli
