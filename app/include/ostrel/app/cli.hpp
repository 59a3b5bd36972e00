#pragma once
// The command line: parsing the process arguments into a subcommand record
// and running that subcommand.

#include <span>
#include <string>
#include <variant>

#include "ostrel/app/cli_args.hpp"
#include "ostrel/app/error.hpp"

namespace ostrel::cli {

// What the parser does instead of returning a record: help and version text
// on standard output with status 0, or a usage error on standard error with
// status 2.
struct ParseExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Parses `args` (the first element is the program name) against the
// command definition.
std::variant<Cli, ParseExit> parse(std::span<const std::string> args);

// Parses and runs exactly one subcommand. Help, version and usage errors end
// the process inside, with status 0 or 2.
app::Result<void> run(std::span<const std::string> args);

// Prints "Warning: " and the text as one line on standard error: the run
// goes on, but its result may not be what the user meant.
void warn(const std::string& text);

// Hands the record to its subcommand's runner.
app::Result<void> dispatch(Command command);

// The runners, one per subcommand.
app::Result<void> render(RenderArgs args);
app::Result<void> info(InfoArgs args);
app::Result<void> defaults();
app::Result<void> gui(GuiArgs args);
app::Result<void> stitch(StitchArgs args);
app::Result<void> animate(AnimateArgs args);
app::Result<void> prepare_model(ModelArgs args);
app::Result<void> prepare_photo(PhotoArgs args);
app::Result<void> detect_vessel(DetectArgs args);
app::Result<void> fit_proxy(FitArgs args);

}  // namespace ostrel::cli
