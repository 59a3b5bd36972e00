#pragma once
// Reading triangle meshes from PLY files: ASCII and binary of either byte
// order, with optional vertex colours and texture coordinates (per vertex or
// per face corner).

#include <expected>
#include <filesystem>

#include "ostrel/prep/error.hpp"
#include "ostrel/prep/model.hpp"

namespace ostrel::ply {

// Reads the mesh stored in the file, exactly as stored (neither centred nor
// turned). Polygons are split into triangle fans. Any malformed, truncated or
// inconsistent file gives an error ("not a PLY file" or "PLY: …"); the memory
// used stays in proportion to the file's real size whatever its header says.
std::expected<model::Mesh, prep::Error> load(const std::filesystem::path& path);

}  // namespace ostrel::ply
