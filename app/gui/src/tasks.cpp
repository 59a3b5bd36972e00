#include "ostrel/gui/tasks.hpp"

// Placeholders until the task bodies are built.
namespace ostrel::gui::tasks {

std::expected<std::pair<Texture, Texture>, std::string> convert_photo(Texture, double, double) {
    return std::unexpected("not available yet");
}
std::optional<Texture> detect_vessel(Texture) { return std::nullopt; }
std::expected<prep::Mesh, std::string> load_model(std::filesystem::path) { return std::unexpected("not available yet"); }
std::expected<std::string, std::string> export_image(Params, std::filesystem::path, std::shared_ptr<const Texture>,
                                                     std::shared_ptr<const Texture>) {
    return std::unexpected("Export failed: not available yet");
}

}  // namespace ostrel::gui::tasks
