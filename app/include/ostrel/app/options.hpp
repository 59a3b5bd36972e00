#pragma once
// The start-up options of the desktop application. An empty record opens the
// window in its default state; the entry point fills only `project`, the
// `gui` subcommand fills every field from its arguments.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/core/params.hpp"

namespace ostrel {

struct Options {
    std::optional<std::filesystem::path> project;  // project file to open
    std::optional<std::filesystem::path> mask;     // profile mask image
    std::optional<std::filesystem::path> texture;  // cylindrical unrolling image
    std::optional<std::filesystem::path> photo;    // single photograph to convert
    std::optional<std::filesystem::path> model;    // PLY mesh
    std::optional<Params> params;                  // already read and parsed
    std::vector<std::filesystem::path> stitch;     // photographs for multi-view stitching
    std::optional<std::size_t> overlay;            // distortion map shown as overlay (0..4)
    std::optional<std::string> stage;              // "source", "prepare" or "unroll"
    std::optional<bool> theme;                     // true dark, false light
    std::optional<std::pair<float, float>> size;   // inner window width and height
    std::optional<std::filesystem::path> screenshot;

    bool operator==(const Options&) const = default;
};

}  // namespace ostrel
