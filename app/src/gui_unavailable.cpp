// Stand-in for the desktop application until it is built: every attempt to
// open the window fails with the usual message and a plain reason.

#include "ostrel/app/gui.hpp"

namespace ostrel::gui {

app::Result<void> run(Options) {
    return std::unexpected(
        app::Error("cannot start the user interface: this build has no desktop window yet; use a subcommand "
                   "(see `ostrel2 --help`)"));
}

}  // namespace ostrel::gui
