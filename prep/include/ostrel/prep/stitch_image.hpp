#pragma once
// The two image operations every step of a stitch relies on: area-average
// resizing and bilinear colour sampling.

#include <array>
#include <cstddef>

#include "ostrel/render/texture.hpp"

namespace ostrel::prep {

// The image resized to exactly width × height pixels (both at least 1): each
// output pixel is the area-weighted mean of the source pixels its rectangle
// overlaps, every channel (alpha too) on its own, rounded half away from
// zero. Rows are computed on the data-parallel pool.
Texture downscale(const Texture& image, std::size_t width, std::size_t height);

// R, G, B, A (0 to 255, not rounded) interpolated bilinearly at (x, y) in
// pixels, pixel centres at +0.5; positions beyond the outer pixel centres
// take the border pixels' values. The image holds at least one pixel.
std::array<float, 4> sample(const Texture& image, double x, double y);

}  // namespace ostrel::prep
