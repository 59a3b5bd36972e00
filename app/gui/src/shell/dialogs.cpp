#include <imgui.h>

#include "ostrel/gui/views.hpp"

namespace ostrel::gui {

// The unsaved-changes and About dialogs are not drawn yet.
void OstrelApp::dialogs() {}

}  // namespace ostrel::gui
