#include "ostrel/gui/multiview_canvas.hpp"

namespace ostrel::gui::multiview {}  // namespace ostrel::gui::multiview
