#pragma once
// The 8-bit RGBA image that passes between all parts of the program:
// unrollings, masks and photographs.

#include <array>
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

namespace texture {

// Bilinear sample at (u, v), where 0 to 1 spans the width and 0 to 1 spans the
// height from the top row; coordinates outside wrap around, so the last and
// the first column (and row) blend across the seam. Returns R, G, B, A in
// [0, 1]. The texture must not be empty.
std::array<float, 4> sample_bilinear_repeat(const Texture& texture, double u, double v);

}  // namespace texture

}  // namespace ostrel
