/*
 * Gathers the stitching settings through a lookup passed in by the caller, for apply to put on the
 * options.
 */
#include "ostrel/app/environment.hpp"

#include <cstdlib>

namespace ostrel::app {

std::optional<std::string> process_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // A variable set to nothing gives an empty string, not nullopt.
    return std::string(value);
}

// Overwrites both fields even when no variable was set.
void StitchEnvironment::apply(StitchOptions& options) const {
    options.diagnostics = diagnostics;
    options.xfeat_command = xfeat_command;
}

StitchEnvironment stitch_environment(const Environment& read) {
    StitchEnvironment out;
    if (!read) return out;
    // Presence alone counts, so a lookup returning "0" also switches a diagnostic on.
    out.diagnostics.stitch = read("OSTREL_STITCH_DEBUG").has_value();
    out.diagnostics.candidates = read("OSTREL_STITCH_DEBUG2").has_value();
    out.diagnostics.profiles = read("OSTREL_PROXY_DEBUG").has_value();
    out.diagnostics.rectify = read("OSTREL_RECTIFY_DEBUG").has_value();
    out.xfeat_command = read("OSTREL_XFEAT_CMD");
    return out;
}

}  // namespace ostrel::app
