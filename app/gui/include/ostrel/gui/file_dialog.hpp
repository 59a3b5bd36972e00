#pragma once
// The desktop's native file dialogs, run as a child process (zenity, else
// kdialog) started from an argument list, never through a shell. Every call
// blocks until the dialog closes. A cancelled dialog gives no path (an
// empty list); a missing dialog program or a dialog that fails gives an
// error text for a notice.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui::file_dialog {

using Path = std::filesystem::path;

// One entry of a dialog's file-type list: its name and the extensions
// (without the dot) it shows.
struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// One filter named "Image" over the image files the window reads.
const std::vector<Filter>& image_filter();

std::expected<std::optional<Path>, std::string> open_one(const std::string& title, const std::vector<Filter>& filters);
std::expected<std::vector<Path>, std::string> open_many(const std::string& title, const std::vector<Filter>& filters);
// `file_name` is the suggested name; an existing file is replaced only after
// the dialog asked.
std::expected<std::optional<Path>, std::string> save_one(const std::string& title, const std::vector<Filter>& filters,
                                                         const std::string& file_name);
std::expected<std::optional<Path>, std::string> pick_folder(const std::string& title);

}  // namespace ostrel::gui::file_dialog
