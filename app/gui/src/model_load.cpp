#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

// Meshes are not loaded yet.
void OstrelApp::load_model(const Path&) {}
void OstrelApp::retexture_model() {}

}  // namespace ostrel::gui
