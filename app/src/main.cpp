// Entry point of the ostrel2 command line.

#include <cstdio>
#include <cstring>
#include <string>

#include "ostrel/core/params.hpp"

namespace {

int usage() {
    std::fputs("Usage: ostrel2 defaults\n\nPrint the default parameter file.\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "defaults") == 0) {
        const std::string text = ostrel::Params::defaults().serialize(ostrel::json::Form::Pretty) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return usage();
}
