#pragma once
// Pictures of a surface model: the unrolled image with its grid, and the
// distortion maps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ostrel/core/buffer.hpp"
#include "ostrel/core/distortion.hpp"
#include "ostrel/core/grid.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/render/raster.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel {

// A drawn canvas with the rectangle of the plane it shows.
struct Rendered {
    Canvas canvas;
    Frame frame;
};

enum class DistortionKind { Horizontal, Vertical, Combined, Ratio, Angle };

inline constexpr std::array<DistortionKind, 5> distortion_kinds{
    DistortionKind::Horizontal, DistortionKind::Vertical, DistortionKind::Combined, DistortionKind::Ratio,
    DistortionKind::Angle};

// "xerror", "yerror", "xyerror", "rerror", "aerror": the name in file names.
std::string_view distortion_kind_name(DistortionKind kind);

// Columns and rows of the image lattice for a texture of width × height:
// (1 − (left + right)) × (width × input_scale) and the same for rows, every
// operand narrowed to a 32-bit float, truncated with saturation.
std::pair<std::size_t, std::size_t> image_lattice_size(const Params& params, std::size_t width, std::size_t height);

// The unrolled image (when enabled and the lattice is at least 2 × 2) with the
// grid on top (when enabled); nothing when neither was drawn.
std::optional<Rendered> render(const Model& model, const Texture& texture);

// The part of the unrolled image that needs only the texture's size: the
// lattice mapped onto the canvas, the frame, the blank canvas and the
// lattice's triangles binned for drawing.
struct ImageLayout {
    std::size_t texture_width = 0;
    std::size_t texture_height = 0;
    std::size_t cols = 0;
    std::size_t rows = 0;
    PointList positions;  // canvas positions
    Frame frame;
    Canvas canvas;
    raster::Bins bins;
};

// The layout of the image of a texture of width × height, when the image is
// enabled and its lattice is at least 2 × 2.
std::optional<ImageLayout> image_layout(const Model& model, std::size_t width, std::size_t height);

// render() with the layout already made (or found to be nothing) for a
// texture of this one's size.
std::optional<Rendered> render(const Model& model, std::optional<ImageLayout> layout, const Texture& texture);

// One distortion map as a mesh coloured by the distortion colour ramp.
Rendered render_distortion(const DistortionMap& map, DistortionKind kind, std::uint32_t resolution);

// Texture colour of every lattice node, row by row; white where the sample
// is not fully opaque.
FillVector<std::array<float, 3>> lattice_colors(const Model& model, const Texture& texture, std::size_t cols,
                                                std::size_t rows);

// The grid's polylines as opaque black bands.
void draw_grid(const Frame& frame, Canvas& canvas, const GridCurves& grid, std::uint32_t thickness);

}  // namespace ostrel
