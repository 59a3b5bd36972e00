// The animate and gui subcommands.

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

app::Result<void> animate(AnimateArgs) {
    return std::unexpected(app::Error("the animate subcommand is not available yet"));
}

app::Result<void> gui(GuiArgs) { return std::unexpected(app::Error("the gui subcommand is not available yet")); }

}  // namespace ostrel::cli
