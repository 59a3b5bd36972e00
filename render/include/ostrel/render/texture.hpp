#pragma once
// The 8-bit RGBA image that passes between all parts of the program:
// unrollings, masks and photographs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "ostrel/core/buffer.hpp"
#include "ostrel/core/invariant.hpp"

namespace ostrel {

// The pixels are a FillVector: a decoder or a parallel loop that writes them
// all does not pay for a serial zeroing pass first.
struct Texture {
    FillVector<std::uint8_t> data;  // rows from the top, four bytes a pixel: R, G, B, A
    std::size_t width = 0;
    std::size_t height = 0;

    // Takes the bytes over; stops the program with "texture size mismatch"
    // when their count is not width × height × 4.
    static Texture create(std::size_t width, std::size_t height, FillVector<std::uint8_t> data);
    // The same with a copy of the bytes, for small images made byte by byte.
    static Texture create(std::size_t width, std::size_t height, std::span<const std::uint8_t> data);
    static Texture create(std::size_t width, std::size_t height, std::initializer_list<std::uint8_t> data) {
        return create(width, height, std::span<const std::uint8_t>(data.begin(), data.size()));
    }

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
