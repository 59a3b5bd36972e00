#pragma once
// The desktop application's entry: opens the window with the start-up
// options and returns once it has closed. When no window can be opened the
// error reads "cannot start the user interface: " and the reason.

#include "ostrel/app/error.hpp"
#include "ostrel/app/options.hpp"

namespace ostrel::gui {

app::Result<void> run(Options options);

}  // namespace ostrel::gui
