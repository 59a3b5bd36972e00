#pragma once
// Mesh rasterisation: a prepared mesh (centred, its vessel axis along Z)
// becomes the unrolling engine's two inputs, a side silhouette (white vessel
// on opaque black) and a cylindrical unrolling of its surface whose columns
// are angles about Z and whose rows are heights. Colours come from a UV
// texture, from the vertex colours or are black; they are averaged in linear
// light and written back through the sRGB curves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "ostrel/prep/error.hpp"
#include "ostrel/prep/model.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::model {

// The sRGB transfer curves, in 32-bit floats. `linear_to_srgb` clamps its
// argument to [0, 1] first; a value that is not a number gives 0.
float srgb_to_linear(std::uint8_t byte);
std::uint8_t linear_to_srgb(float value);

// One linear colour (red, green, blue) per position: the texel under each
// vertex's texture coordinates (nearest, no filtering) when a texture is
// given and the mesh has coordinates, else the vertex colours, else black.
// `texture` may be null; a texture without pixels counts as none.
std::vector<std::array<float, 3>> vertex_colors_linear(const Mesh& mesh, const Texture* texture);

// The vessel seen from the +y side, +x on the image's left and +z up, in a
// 1000 × 1000 square 1.1 times the mesh's largest extent, centred on x = 0
// and on the middle of the z range. Covered pixels are (255, 255, 255, 255),
// the rest (0, 0, 0, 255).
Texture render_mask(const Mesh& mesh);

// The surface unrolled about the Z axis, `width` pixels wide: angle 0 (the +y
// direction) on the middle column, +x on the left half, the top row at the
// highest z. The radius of the unrolling is half the largest x coordinate and
// the height follows from it: floor(height / (2π R) × width), at least 1.
// Drawn 2 × 2 supersampled; alpha is the coverage. `brightness` scales the
// linear colours by brightness / π.
//
// Fails, before any image memory is taken, when `width` is 0, when the mesh
// has no horizontal extent (R = 0) but a height, and when the image would not
// fit in memory (a tiny radius or a huge width); an allocation that fails on
// the way gives the same error.
std::expected<Texture, prep::Error> unroll_cylindrical(const Mesh& mesh, const Texture* texture, std::size_t width,
                                                       double brightness);

}  // namespace ostrel::model
