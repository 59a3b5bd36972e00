#pragma once
// The 8-bit RGBA image that passes between all parts of the program:
// unrollings, masks and photographs.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ostrel/core/invariant.hpp"

namespace ostrel {

struct Texture {
    std::vector<std::uint8_t> data;  // rows from the top, four bytes a pixel: R, G, B, A
    std::size_t width = 0;
    std::size_t height = 0;

    // Takes the bytes over; stops the program with "texture size mismatch"
    // when their count is not width × height × 4.
    static Texture create(std::size_t width, std::size_t height, std::vector<std::uint8_t> data);

    const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return data.data() + (y * width + x) * 4; }
    std::uint8_t* pixel(std::size_t x, std::size_t y) { return data.data() + (y * width + x) * 4; }
};


}  // namespace ostrel
