#pragma once
// Operations on mask images and photographs held as textures. Mask images
// have white vessel pixels (255, 255, 255, 255) on opaque black; painting may
// also leave erased pixels (0, 0, 0, 0). The axis of a mask lies at
// x = center × width in continuous image coordinates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <tbb/parallel_for.h>

#include "ostrel/render/texture.hpp"

namespace ostrel::mask {

// Each row made solid from its outermost white pixel (R, G and B at 255,
// alpha not looked at) to the axis, on each side separately; a side without
// a white pixel is left as it is.
Texture fill_holes(const Texture& mask, double center);

// The part left of column floor(center × width) beside its mirror image, or
// the mirror image beside the part right of it. The split column is held
// within the image, so a centre outside [0, 1] keeps all or nothing.
Texture mirror_half(const Texture& mask, bool use_left_half, double center);

// The image turned clockwise on screen by `degrees` about its centre, onto a
// canvas enlarged to hold it (sizes truncated); nearest-neighbour samples,
// the corners filled with the input's top-left pixel. An angle that is not a
// number gives a 0 × 0 image.
Texture rotate(const Texture& image, double degrees);

// Paints every pixel whose centre lies within `radius` of (cx, cy) with the
// colour at alpha 255, or erases it to (0, 0, 0, 0) without a colour. The
// disc is clipped to the image.
void paint_disc(Texture& mask, double cx, double cy, double radius,
                std::optional<std::array<std::uint8_t, 3>> colour);

// The mask of a photograph on a uniform background: its segmented vessel
// white on opaque black, of the photograph's size.
Texture mask_from_photo(const Texture& photo);

// Whether the image holds more than two distinct colours, alpha not looked
// at: a mask saved as JPEG or drawn with soft edges does, and the profile,
// which follows colour changes, misreads it.
bool has_more_than_two_colours(const Texture& image);

// The image made a mask of two colours: white (255, 255, 255, 255) where a
// pixel is opaque and bright (alpha ≥ 128 and R + G + B > 381), opaque black
// elsewhere.
Texture threshold(const Texture& image);

// A mask image of width × height: white (255, 255, 255, 255) where
// `is_vessel(pixel index)` holds, opaque black elsewhere; rows in parallel.
template <class IsVessel>
Texture mask_image(std::size_t width, std::size_t height, const IsVessel& is_vessel) {
    FillVector<std::uint8_t> data(width * height * 4);  // every byte written below
    tbb::parallel_for(std::size_t{0}, height, [&](std::size_t y) {
        for (std::size_t i = y * width, e = i + width; i < e; ++i) {
            const std::uint8_t v = is_vessel(i) ? 255 : 0;
            data[i * 4] = v;
            data[i * 4 + 1] = v;
            data[i * 4 + 2] = v;
            data[i * 4 + 3] = 255;
        }
    });
    return Texture::create(width, height, std::move(data));
}

}  // namespace ostrel::mask
