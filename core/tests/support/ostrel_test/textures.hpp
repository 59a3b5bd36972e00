#pragma once
// Unrollings generated for tests (for tests of libraries that have Texture).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel_test {

// An opaque texture with a colour ramp across and bands down.
inline ostrel::Texture pattern_texture(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> data(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::size_t>(w - 1, 1));
            p[1] = (y / 8) % 2 ? 200 : 40;
            p[2] = static_cast<std::uint8_t>(255 - y * 255 / std::max<std::size_t>(h - 1, 1));
            p[3] = 255;
        }
    return ostrel::Texture::create(w, h, std::move(data));
}

}  // namespace ostrel_test
