#include <imgui.h>

#include "multiview_view.hpp"
#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui::multiview {

void ui(OstrelApp&, bool) {}

}  // namespace ostrel::gui::multiview
