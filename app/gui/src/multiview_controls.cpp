#include "ostrel/gui/multiview_controls.hpp"

namespace ostrel::gui::multiview {}  // namespace ostrel::gui::multiview
