#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

// Project files are not read or written yet.
void OstrelApp::open_project(const Path&) {}
void OstrelApp::save_project(const Path&) {}

}  // namespace ostrel::gui
