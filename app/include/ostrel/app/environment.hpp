#pragma once
// The environment variables that switch on the libraries' diagnostic lines
// and name the external matcher's command. Only the program reads them: the
// command line once per run, the window each time photographs are opened;
// the libraries get them in their options.

#include <functional>
#include <optional>
#include <string>

#include "ostrel/prep/stitch_options.hpp"

namespace ostrel::app {

// How an environment variable is read: its bytes, or none when it is not
// set. Replaceable so that tests need not touch the process environment.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_variable(const char* name);

// What a stitch or its previews take from the environment. Each switch is on
// when its variable is present, whatever its value (the empty one included):
// OSTREL_STITCH_DEBUG, OSTREL_STITCH_DEBUG2, OSTREL_PROXY_DEBUG and
// OSTREL_RECTIFY_DEBUG. The external matcher's command is the bytes of
// OSTREL_XFEAT_CMD as they are; the matcher itself decides whether they
// give a command.
struct StitchEnvironment {
    StitchDiagnostics diagnostics;
    std::optional<std::string> xfeat_command;

    // `options` with these switches and this command.
    void apply(StitchOptions& options) const;

    bool operator==(const StitchEnvironment&) const = default;
};

// Reads the variables above; an empty reader reads nothing.
StitchEnvironment stitch_environment(const Environment& read);

}  // namespace ostrel::app
