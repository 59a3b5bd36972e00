// The render, info and defaults subcommands.

#include <cstdio>

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

app::Result<void> render(RenderArgs) {
    return std::unexpected(app::Error("the render subcommand is not available yet"));
}

app::Result<void> info(InfoArgs) { return std::unexpected(app::Error("the info subcommand is not available yet")); }

app::Result<void> defaults() {
    const std::string text = Params::defaults().serialize(json::Form::Pretty) + "\n";
    // fwrite may only fill the stdio buffer, so a full disk can first show at the flush. Both
    // results are checked, or cut-off output would pass for success.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return std::unexpected(app::Error("cannot write to standard output"));
    return {};
}

}  // namespace ostrel::cli
