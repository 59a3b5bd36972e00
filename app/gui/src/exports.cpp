#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

// Exports are not available yet.
void OstrelApp::export_image_dialog() {}

}  // namespace ostrel::gui
