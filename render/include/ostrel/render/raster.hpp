#pragma once
// The software rasteriser on which all drawing rests: the canvas that
// rendering draws into, the frame that maps the unrolled plane onto it, and a
// fixed-point triangle rasteriser with two front ends (colour triangles into a
// canvas, attribute triangles with a depth test into a per-pixel list).
//
// Points are `Point`s (x, y). Plane points have y pointing up; canvas
// positions have y pointing down, pixel (c, r) covering
// [c, c + 1) × [r, r + 1) with its centre at (c + 0.5, r + 0.5).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/core/numeric.hpp"

namespace ostrel {

// An RGBA image that rendering draws into: rows from the top, four bytes a
// pixel (R, G, B, A), data.size() == width × height × 4.
struct Canvas {
    FillVector<std::uint8_t> data;
    std::size_t width = 0;
    std::size_t height = 0;

    // A transparent white canvas: every pixel (255, 255, 255, 0), written in
    // parallel on the pool.
    static Canvas create(std::size_t width, std::size_t height);

    const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return data.data() + (y * width + x) * 4; }
    std::uint8_t* pixel(std::size_t x, std::size_t y) { return data.data() + (y * width + x) * 4; }
};

// The rectangle of the plane that a canvas shows, and the canvas size.
struct Frame {
    double min_x = 0.0;
    double min_y = 0.0;  // lower edge: the canvas's bottom row
    double max_x = 0.0;
    double max_y = 0.0;  // upper edge: the canvas's top row
    std::size_t width = 0;
    std::size_t height = 0;

    // Bounding box of points, each coordinate over its non-NaN values only;
    // without any it stays at min = +infinity, max = −infinity.
    struct Bounds {
        double min_x = std::numeric_limits<double>::infinity();
        double min_y = std::numeric_limits<double>::infinity();
        double max_x = -std::numeric_limits<double>::infinity();
        double max_y = -std::numeric_limits<double>::infinity();

        void add(const Point& p) {
            min_x = nan_min(min_x, p.x);
            max_x = nan_max(max_x, p.x);
            min_y = nan_min(min_y, p.y);
            max_y = nan_max(max_y, p.y);
        }

        // The box of a list of points, long lists in parallel: the NaN-ignoring
        // minimum and maximum give the same bits in any grouping.
        static Bounds of(std::span<const Point> points);
    };

    // The frame of the points' bounding box, sized so that its longer side
    // has `resolution` pixels (each side at least 1 pixel). The box is kept
    // exactly as found: no margin, no rounding to the pixel grid.
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<R>, Point>
    static Frame fit(R&& points, std::size_t resolution) {
        if constexpr (std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                      std::same_as<std::ranges::range_value_t<R>, Point>) {
            return fit_bounds(Bounds::of(std::span<const Point>(std::ranges::data(points), std::ranges::size(points))),
                              resolution);
        } else {
            Bounds bounds;
            for (const Point p : points) bounds.add(p);
            return fit_bounds(bounds, resolution);
        }
    }

    static Frame fit_bounds(const Bounds& bounds, std::size_t resolution);

    // Plane point → canvas position.
    Point to_canvas(const Point& p) const {
        return {((p.x - min_x) / (max_x - min_x)) * static_cast<double>(width),
                ((max_y - p.y) / (max_y - min_y)) * static_cast<double>(height)};
    }
};

// One colour triangle: vertex positions in canvas coordinates and vertex
// colours R, G, B, A, nominally in [0, 1].
struct Tri {
    std::array<Point, 3> positions;
    std::array<std::array<float, 4>, 3> colors;
};

namespace raster {

// Draws the triangles in list order into the canvas (a later triangle wins
// where they overlap); covered pixels are overwritten, alpha included.
// Triangles with a non-finite vertex coordinate or one beyond 10,000,000
// pixels are not drawn.
void raster_triangles(Canvas& canvas, std::span<const Tri> triangles);

// Draws a lattice of width × height nodes (row by row, plane units) as two
// triangles per cell with the node colours interpolated, every covered pixel
// opaque. Lattices narrower than two nodes either way draw nothing.
void draw_mesh(const Frame& frame, Canvas& canvas, std::span<const Point> positions,
               std::span<const std::array<float, 3>> colors, std::size_t width, std::size_t height);

// The colour of lattice node (column, row).
using NodeColor = std::function<std::array<float, 3>(std::size_t column, std::size_t row)>;

// As draw_mesh, for lattices far larger than the canvas: the positions are
// turned into canvas positions in place (they are left so), and a node's
// colour is asked for only where a triangle of the node may cover a pixel
// centre, or once for every node when most triangles do. The same pixels as
// draw_mesh with the colours of every node.
void draw_mesh_in_place(const Frame& frame, Canvas& canvas, std::span<Point> positions, const NodeColor& color,
                        std::size_t width, std::size_t height);

// Triangle indices per band of 32 canvas rows, each band's in increasing
// order: band b holds items[start[b]] up to items[start[b + 1]]. Triangles
// that cover no pixel centre are in no band.
struct Bins {
    std::vector<std::size_t> start;
    FillVector<std::uint32_t> items;
};

// draw_mesh_in_place in two steps, so that the colours may arrive after the
// positions: bin_mesh maps the positions in place and sorts the lattice's
// triangles into the canvas's bands; draw_binned_mesh draws them with the
// positions as bin_mesh left them.
Bins bin_mesh(const Frame& frame, const Canvas& canvas, std::span<Point> positions, std::size_t width,
              std::size_t height);
void draw_binned_mesh(Canvas& canvas, const Bins& bins, std::span<const Point> positions, const NodeColor& color,
                      std::size_t width, std::size_t height);

// Draws every segment of the polylines (plane units) as a band max(thickness,
// 1) pixels wide, measured along x for steep segments and along y for flat
// ones, in the given colour.
void draw_lines(const Frame& frame, Canvas& canvas, std::span<const std::span<const Point>> polylines,
                double thickness, std::array<std::uint8_t, 4> color);

// One entry per output pixel, row by row from the top: the interpolated
// attributes of the nearest triangle (largest interpolated depth) that covers
// the pixel's centre, or nothing.
// Held in huge-page memory, which keeps the page faults of a large image out
// of the way.
using AttributeImage = FillVector<std::optional<std::array<float, 4>>>;

// Rasterises the triangles given as consecutive index triples (a trailing
// incomplete triple is ignored) into a width × height list. At equal depth the
// triangle that comes first keeps the pixel; a NaN depth never wins.
AttributeImage raster_attributes(std::size_t width, std::size_t height, const Frame& frame,
                                 std::span<const Point> positions, std::span<const float> depth,
                                 std::span<const std::array<float, 4>> attributes,
                                 std::span<const std::size_t> indices);

}  // namespace raster

}  // namespace ostrel
