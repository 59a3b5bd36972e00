#include "ostrel/gui/file_dialog.hpp"

// Placeholder until the dialog program is driven: every dialog reports that
// none is available.
namespace ostrel::gui::file_dialog {

namespace {
std::string unavailable() { return "no file dialog program (zenity or kdialog) was found"; }
}  // namespace

std::expected<std::optional<Path>, std::string> open_one(const std::string&, const std::vector<Filter>&) {
    return std::unexpected(unavailable());
}
std::expected<std::vector<Path>, std::string> open_many(const std::string&, const std::vector<Filter>&) {
    return std::unexpected(unavailable());
}
std::expected<std::optional<Path>, std::string> save_one(const std::string&, const std::vector<Filter>&,
                                                         const std::string&) {
    return std::unexpected(unavailable());
}
std::expected<std::optional<Path>, std::string> pick_folder(const std::string&) {
    return std::unexpected(unavailable());
}

}  // namespace ostrel::gui::file_dialog
