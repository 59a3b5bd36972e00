#pragma once
// Where the mask of a photograph is looked for, and the file stem that the
// per-photograph outputs are named after. Shared by the multi-view
// subcommands and the window's photograph loading.

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::cli {

// The file name without its last extension, as text (bytes that are not
// valid UTF-8 replaced). A name whose only full stop is its first character
// is kept whole. Trailing separators and "." components are ignored; a path
// without a file name ("", "/", "..", "a/..") has no stem.
std::optional<std::string> file_stem(const std::filesystem::path& path);

// The folder holding the path's file name ("" for a bare file name).
std::filesystem::path parent_folder(const std::filesystem::path& path);

// The first existing "{stem}_mask.{png,jpg,tif}" beside the photograph, for
// the stem and then, when the stem ends in "-e" or "_e", for the stem
// without those two characters. Only looks at the file system's entries.
std::optional<std::filesystem::path> find_mask(const std::filesystem::path& photo);

}  // namespace ostrel::cli
