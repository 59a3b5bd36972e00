/*
 * Prints the message to stderr and aborts the process, so callers never continue past it.
 */
#include "ostrel/core/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace ostrel {

void invariant_failed(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace ostrel
