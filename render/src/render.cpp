/*
 * Draws the model's image, its grid lines and its distortion maps onto canvases, with each frame
 * fitted to the points that are drawn. An image passes through two stages: a layout maps the
 * lattice, fits the frame and bins the triangles from the texture's size alone, then the render
 * stage colours and fills those bins from the texture's pixels. The grid goes on last, over the
 * image or on a canvas of its own. A distortion map skips the layout and is drawn as a mesh
 * coloured per node. Lattice arrays are row by row, so node (c, r) sits at r * cols + c.
 */
#include "ostrel/render/render.hpp"

#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"

namespace ostrel {

std::string_view distortion_kind_name(DistortionKind kind) {
    switch (kind) {
    case DistortionKind::Horizontal: return "xerror";
    case DistortionKind::Vertical: return "yerror";
    case DistortionKind::Combined: return "xyerror";
    case DistortionKind::Ratio: return "rerror";
    case DistortionKind::Angle: return "aerror";
    }
    return "xerror";
}

// Scales each side by the input scale and by the share that the crops leave. With a width of 1000,
// a scale of 0.5 and crops of 0.25 left and right, cols is 0.5 * 500 = 250. Crops that sum to more
// than 1 make the product negative, where a plain cast to an unsigned type would be undefined.
std::pair<std::size_t, std::size_t> image_lattice_size(const Params& p, std::size_t width, std::size_t height) {
    const float scale = static_cast<float>(p.input_scale);
    const float cols = (1.0f - (static_cast<float>(p.crop.left) + static_cast<float>(p.crop.right))) *
                       (static_cast<float>(width) * scale);
    const float rows = (1.0f - (static_cast<float>(p.crop.top) + static_cast<float>(p.crop.bottom))) *
                       (static_cast<float>(height) * scale);
    return {saturating_cast<std::size_t>(cols), saturating_cast<std::size_t>(rows)};
}

namespace {

// The texture colour of one lattice node; white where the sample is not
// fully opaque.
struct NodeColors {
    const Params& p;
    const Texture& texture;
    std::size_t cols;
    std::size_t rows;

    std::array<float, 3> operator()(std::size_t c, std::size_t r) const {
        // Runs from 0 on the first row to 1 on the last, so that both crop edges are hit: with
        // crops of 0.2 at the top and 0.1 at the bottom, v goes from 0.2 to 0.9 before the shift.
        // A single row would divide by zero and takes the top edge instead.
        const double t = rows < 2 ? 0.0 : static_cast<double>(r) / static_cast<double>(rows - 1);
        const double v = ((1.0 - p.crop.bottom) * t + (1.0 - t) * p.crop.top) + p.vertical_shift;
        const double s = cols == 1 ? 0.0 : static_cast<double>(c) / static_cast<double>(cols - 1);
        const double u = (1.0 - p.rotation) + ((1.0 - p.crop.right) * s + (1.0 - s) * p.crop.left);
        const auto sample = texture::sample_bilinear_repeat(texture, u, v);
        // The sample blends four pixels, so one neighbour that is not opaque and has a noticeable
        // weight turns the node white.
        return sample[3] < 1.0f ? std::array<float, 3>{1.0f, 1.0f, 1.0f}
                                : std::array<float, 3>{sample[0], sample[1], sample[2]};
    }
};

}  // namespace

FillVector<std::array<float, 3>> lattice_colors(const Model& model, const Texture& texture, std::size_t cols,
                                                std::size_t rows) {
    const NodeColors color{model.params, texture, cols, rows};
    FillVector<std::array<float, 3>> out(cols * rows);
    // Each task writes only the rows of its own range, so the shared output needs no lock.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const auto& range) {
        for (std::size_t r = range.begin(); r != range.end(); ++r)
            for (std::size_t c = 0; c < cols; ++c) out[r * cols + c] = color(c, r);
    });
    return out;
}

void draw_grid(const Frame& frame, Canvas& canvas, const GridCurves& grid, std::uint32_t thickness) {
    // The spans only view the points held by the grid, which must stay alive until the lines are
    // drawn.
    std::vector<std::span<const Point>> lines;
    lines.reserve(grid.horizontal.size() + grid.vertical.size());
    for (const auto& line : grid.horizontal) lines.emplace_back(line);
    for (const auto& line : grid.vertical) lines.emplace_back(line);
    raster::draw_lines(frame, canvas, lines, static_cast<double>(thickness), {0, 0, 0, 255});
}

std::optional<ImageLayout> image_layout(const Model& model, std::size_t width, std::size_t height) {
    const Params& p = model.params;
    if (!p.image_enabled) return std::nullopt;
    const auto [cols, rows] = image_lattice_size(p, width, height);
    // A mesh cell needs two nodes each way.
    if (cols < 2 || rows < 2) return std::nullopt;
    const Tables tables = model.tables(cols, rows, false);
    PointList positions = model.map_lattice(tables);
    const Frame frame = Frame::fit(positions, p.output_resolution);
    Canvas canvas = Canvas::create(frame.width, frame.height);
    raster::Bins bins = raster::bin_mesh(frame, canvas, positions, cols, rows);
    return ImageLayout{width, height, cols, rows, std::move(positions), frame, std::move(canvas), std::move(bins)};
}

std::optional<Rendered> render(const Model& model, const Texture& texture) {
    return render(model, image_layout(model, texture.width, texture.height), texture);
}

// Uses up the layout, whose canvas moves into the result. The result is empty only if there is
// neither a layout nor an enabled grid.
std::optional<Rendered> render(const Model& model, std::optional<ImageLayout> layout, const Texture& texture) {
    const Params& p = model.params;
    const std::size_t resolution = p.output_resolution;
    std::optional<Rendered> out;

    if (layout) {
        // The lattice was sized from the texture's width and height, so a layout fits only
        // textures of that size.
        if (layout->texture_width != texture.width || layout->texture_height != texture.height)
            invariant_failed("image layout made for another texture size");
        const std::size_t cols = layout->cols;
        const std::size_t rows = layout->rows;
        raster::draw_binned_mesh(layout->canvas, layout->bins, layout->positions, NodeColors{p, texture, cols, rows},
                                 cols, rows);
        layout->positions = PointList{};  // not needed for the grid
        layout->bins = raster::Bins{};
        out = Rendered{std::move(layout->canvas), layout->frame};
    }

    if (p.grid.enabled) {
        const GridCurves grid = model.grid();
        // Over an image the grid keeps the image's frame, so that lines and picture share one
        // mapping; alone, it gets a frame fitted to its own points.
        if (!out) {
            const Frame frame = Frame::fit(grid.all_points(), resolution);
            out = Rendered{Canvas::create(frame.width, frame.height), frame};
        }
        draw_grid(out->frame, out->canvas, grid, p.grid.thickness);
    }
    return out;
}

Rendered render_distortion(const DistortionMap& map, DistortionKind kind, std::uint32_t resolution) {
    const std::size_t n = map.positions.size();
    FillVector<std::array<float, 3>> colors(n);  // every element written below
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& range) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            Rgb c{1.0, 1.0, 1.0};
            switch (kind) {
            case DistortionKind::Horizontal: c = distortion_color(map.horizontal[k]); break;
            case DistortionKind::Vertical: c = distortion_color(map.vertical[k]); break;
            case DistortionKind::Ratio: c = distortion_color(map.ratio[k]); break;
            case DistortionKind::Angle: c = distortion_color(map.angle[k]); break;
            case DistortionKind::Combined: {
                const Rgb a = distortion_color(map.horizontal[k]);
                const Rgb b = distortion_color(map.vertical[k]);
                // Averages the two colours channel by channel: (1, 0, 0) and (1, 1, 1) give (1,
                // 0.5, 0.5).
                c = {(a.r + b.r) * 0.5, (a.g + b.g) * 0.5, (a.b + b.b) * 0.5};
                break;
            }
            }
            colors[k] = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
        }
    });
    const Frame frame = Frame::fit(map.positions, resolution);
    Canvas canvas = Canvas::create(frame.width, frame.height);
    raster::draw_mesh(frame, canvas, map.positions, colors, map.width, map.height);
    return Rendered{std::move(canvas), frame};
}

}  // namespace ostrel
