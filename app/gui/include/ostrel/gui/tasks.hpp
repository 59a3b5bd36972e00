#pragma once
// The bodies of the window's short-lived background tasks. Each owns its
// inputs (shared images are read-only) and returns its whole result; the
// application runs them on a `Task` and polls it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ostrel/core/params.hpp"
#include "ostrel/prep/model.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::gui::tasks {

// The single photograph turned into (mask, unrolling), or the error text.
std::expected<std::pair<Texture, Texture>, std::string> convert_photo(Texture photo, double rotation_deg,
                                                                      double center);
// The photograph with its background whitened, or none without a vessel.
std::optional<Texture> detect_vessel(Texture photo);
// A PLY mesh, or the reader's message.
std::expected<model::Mesh, std::string> load_model(const std::filesystem::path& path);
// Renders and writes the unrolled image: "Exported {path}" or
// "Export failed: {cause chain}".
std::expected<std::string, std::string> export_image(Params params, std::filesystem::path path,
                                                     std::shared_ptr<const Texture> mask,
                                                     std::shared_ptr<const Texture> unrolling);

}  // namespace ostrel::gui::tasks
