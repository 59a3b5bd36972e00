#include "ostrel/gui/multiview_ui.hpp"

namespace ostrel::gui::multiview {}  // namespace ostrel::gui::multiview
