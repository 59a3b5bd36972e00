#pragma once
// Telling a mask from a cylindrical unrolling by looking at the image, for
// files opened or dropped without a role.

#include <cstdint>
#include <span>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

// A file whose name holds "mask" (any letter case) is the mask. Otherwise
// every 97th pixel is looked at: more than four distinct colours make an
// unrolling; a few flat colours are the mask, unless a mask is already
// loaded, in which case the image is taken as the unrolling. Never
// `FileRole::Photograph`.
FileRole guess_role(const Path& path, std::span<const std::uint8_t> rgba, bool has_mask);

// Whether the path's extension (after the last dot of a file name that does
// not start with that dot) is `lower_ext`, ignoring ASCII letter case.
bool has_extension(const Path& path, std::string_view lower_ext);

}  // namespace ostrel::gui
