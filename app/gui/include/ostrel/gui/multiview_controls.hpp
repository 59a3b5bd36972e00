#pragma once
// The multi-view side panel's step controls apart from the toolkit.

#include "ostrel/gui/app.hpp"
#include "ostrel/gui/multiview.hpp"

namespace ostrel::gui::multiview {}  // namespace ostrel::gui::multiview
