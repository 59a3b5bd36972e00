#pragma once
// Handle detection in a levelled view of a vessel: which pixels of the view
// belong to handles, given the silhouette and the body that the vessel's
// profile predicts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel::handles {

// The handle pixels of a w × h view, one flag a pixel (1 = handle), rows from
// the top. `mask` is the view's silhouette and `body` the expected body
// without handles (flags, 1 = set); `axis` is the x of the vessel's axis.
//
// The silhouette outside the body, in 4-connected pieces large enough to be
// a handle, is always part of the result. Body pixels near those pieces, away
// from the inner half of their row, are shared out by a flood from both
// sides over the colour edges of `photo`: steps into the handle pay a
// penalty, so the body keeps everything the handle cannot reach across an
// edge. Empty when w × h is 0; all zeros when no piece is large enough.
//
// `photo` must be w × h pixels and both masks hold w × h flags, with
// w × h < 2^32; anything else stops the program. Calls share nothing, so
// views may be handled concurrently.
std::vector<std::uint8_t> detect(const Texture& photo, std::span<const std::uint8_t> mask,
                                 std::span<const std::uint8_t> body, std::size_t w, std::size_t h, double axis);

}  // namespace ostrel::handles
