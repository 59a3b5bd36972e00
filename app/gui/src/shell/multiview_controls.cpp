#include <imgui.h>

#include "multiview_view.hpp"
#include "ostrel/gui/multiview_controls.hpp"

namespace ostrel::gui::multiview {

void vessel_controls(OstrelApp&, bool) {}
void proxy_controls(OstrelApp&, bool) {}
void handles_controls(OstrelApp&, bool) {}
void unroll_controls(OstrelApp&, bool) {}
void stitch_controls(OstrelApp&, bool) {}

}  // namespace ostrel::gui::multiview
