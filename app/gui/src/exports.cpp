#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

// Exports are not available yet.
void OstrelApp::export_image_dialog() {}
std::string OstrelApp::cli_command() const { return {}; }

}  // namespace ostrel::gui
