#include "ostrel/render/texture.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace ostrel {

Texture Texture::create(std::size_t width, std::size_t height, std::vector<std::uint8_t> data) {
    // The product is checked so that a huge width and height cannot wrap
    // around to a matching byte count.
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    if ((width != 0 && height > max / width) || width * height > max / 4 || data.size() != width * height * 4)
        invariant_failed("texture size mismatch");
    return Texture{std::move(data), width, height};
}

}  // namespace ostrel
