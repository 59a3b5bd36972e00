#pragma once
// The start-up options that the `gui` subcommand hands to the desktop
// application, built from its arguments.

#include <optional>

#include "ostrel/app/cli_args.hpp"
#include "ostrel/app/error.hpp"
#include "ostrel/app/options.hpp"
#include "ostrel/core/params.hpp"

namespace ostrel::cli {

// Copies the paths, the stage, the overlay and the photographs to stitch
// unchanged; `params` is the already read record; the theme is dark exactly
// for "dark" and light for any other text; the size is (width, height).
Options gui_options(const GuiArgs& args, std::optional<Params> params);

// As above, reading the parameter file that `args.params` names first. Its
// read and parse errors come back bare: the system's or the JSON reader's
// text; a pipe or device is refused before it is opened, with
// "{path}: not a regular file".
app::Result<Options> gui_options(const GuiArgs& args);

}  // namespace ostrel::cli
