#include <imgui.h>

#include "multiview_view.hpp"
#include "ostrel/gui/multiview_canvas.hpp"

namespace ostrel::gui::multiview {

void canvas_ui(OstrelApp&, bool) {}

}  // namespace ostrel::gui::multiview
