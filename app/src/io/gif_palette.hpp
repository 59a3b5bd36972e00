#pragma once
// Indexed colour for the GIF writers (single images and animation frames).

#include <gif_lib.h>

#include <expected>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"

namespace ostrel::io::detail {

// An image in indexed colour: a palette whose size is a power of two (at
// least 2) and one index per pixel.
struct GifIndexed {
    std::vector<GifColorType> palette;
    std::vector<GifPixelType> pixels;
    int transparent = NO_TRANSPARENT_COLOR;  // index of the transparent entry, if any
};

// Pixels with alpha below 128 take a transparent entry of their own. The
// other colours are kept exactly when they fit the palette; otherwise giflib's
// median cut reduces them, and each entry is then set to the mean of the
// pixels mapped to it, so that large even areas keep their true colour
// instead of the quantiser's 5-bit grid value.
std::expected<GifIndexed, std::string> index_for_gif(RgbaView image);

}  // namespace ostrel::io::detail
