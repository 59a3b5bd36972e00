#include "ostrel/prep/model_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/memory.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/render/raster.hpp"
#include "mesh_box.hpp"

namespace ostrel::model {

namespace {

using detail::grain;
constexpr std::size_t mask_side = 1000;

using Attribute = std::array<float, 4>;

template <class F>
void for_each_index(std::size_t n, F&& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
    });
}

// The mesh's complete index triples, widened for the rasteriser.
std::vector<std::size_t> triangle_indices(const Mesh& mesh) {
    std::vector<std::size_t> out(mesh.indices.size() / 3 * 3);
    for_each_index(out.size(), [&](std::size_t i) { out[i] = mesh.indices[i]; });
    return out;
}

prep::Error too_large(std::size_t width, double rows) {
    return prep::Error::invalid(fmt::format("the unrolling of {} × {} pixels is too large for this machine's memory",
                                            width, text::message_number(rows)));
}

}  // namespace

float srgb_to_linear(std::uint8_t byte) {
    const float c = static_cast<float>(byte) / 255.0f;
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t linear_to_srgb(float value) {
    const float v = std::clamp(value, 0.0f, 1.0f);
    const float s = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    // A value that is not a number passes the clamp and rounds to 0 here.
    return static_cast<std::uint8_t>(std::clamp(saturating_round<int>(s * 255.0f), 0, 255));
}

std::vector<std::array<float, 3>> vertex_colors_linear(const Mesh& mesh, const Texture* texture) {
    const std::size_t n = mesh.positions.size();
    std::vector<std::array<float, 3>> out(n);
    const bool textured = texture != nullptr && texture->width > 0 && texture->height > 0 && mesh.uvs &&
                          mesh.uvs->size() >= n;
    if (textured) {
        const double last_col = static_cast<double>(texture->width - 1);
        const double last_row = static_cast<double>(texture->height - 1);
        for_each_index(n, [&](std::size_t i) {
            const auto [u, v] = (*mesh.uvs)[i];
            // v runs upward, rows downward. A coordinate that is not a number
            // passes the clamp and saturates to the first texel.
            const auto col = saturating_cast<std::size_t>(std::floor(std::clamp(u, 0.0f, 1.0f) * last_col));
            const auto row = saturating_cast<std::size_t>(std::floor(std::clamp(1.0f - v, 0.0f, 1.0f) * last_row));
            const std::uint8_t* p = texture->pixel(col, row);
            out[i] = {srgb_to_linear(p[0]), srgb_to_linear(p[1]), srgb_to_linear(p[2])};
        });
    } else if (mesh.colors && mesh.colors->size() >= n) {
        for_each_index(n, [&](std::size_t i) {
            const auto& c = (*mesh.colors)[i];
            out[i] = {srgb_to_linear(c[0]), srgb_to_linear(c[1]), srgb_to_linear(c[2])};
        });
    }
    return out;
}

Texture render_mask(const Mesh& mesh) {
    const detail::Box box = detail::bounding_box(mesh.positions);
    double largest = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < 3; ++k) largest = nan_max(largest, box.max[k] - box.min[k]);
    const double side = 1.1 * largest;
    const double zc = (box.min[2] + box.max[2]) / 2.0;
    const Frame frame{-side / 2.0, zc - side / 2.0, side / 2.0, zc + side / 2.0, mask_side, mask_side};

    // Seen from +y: +x on the image's left, +z up, the nearest surface (largest y) in front.
    const std::size_t n = mesh.positions.size();
    std::vector<Point> points(n);
    std::vector<float> depth(n);
    for_each_index(n, [&](std::size_t i) {
        const auto& p = mesh.positions[i];
        points[i] = {-static_cast<double>(p[0]), static_cast<double>(p[2])};
        depth[i] = p[1];
    });
    const std::vector<Attribute> attributes(n, Attribute{1.0f, 1.0f, 1.0f, 1.0f});
    const std::vector<std::size_t> indices = triangle_indices(mesh);

    const raster::AttributeImage covered =
        raster::raster_attributes(mask_side, mask_side, frame, points, depth, attributes, indices);
    return mask::mask_image(mask_side, mask_side, [&](std::size_t i) { return covered[i].has_value(); });
}

namespace {

// The unrolling once its size is known to fit: projection, seam split,
// rasterisation at twice the size and reduction of each 2 × 2 block.
Texture unroll(const Mesh& mesh, const Texture* texture, std::size_t width, std::size_t rows, double radius,
               double z_min, double height, double brightness) {
    const std::size_t n = mesh.positions.size();
    const std::vector<std::array<float, 3>> colors = vertex_colors_linear(mesh, texture);
    const auto k = static_cast<float>(brightness / kPi);

    // Projection: u along the circumference at radius R, v the height about
    // the middle, depth the distance outside the cylinder of radius R.
    std::vector<double> u(n);
    std::vector<double> v(n);
    std::vector<float> depth_of(n);
    for_each_index(n, [&](std::size_t i) {
        const double x = mesh.positions[i][0];
        const double y = mesh.positions[i][1];
        const double z = mesh.positions[i][2];
        const double r = std::sqrt(x * x + y * y);
        const double theta = r == 0.0 ? 0.0 : std::atan2(x, y);
        u[i] = radius * theta;
        v[i] = (z - z_min) - height / 2.0;
        depth_of[i] = static_cast<float>(r - radius);
    });

    // Triangles whose corners spread over half a turn or more cross the cut
    // at ±π; each is drawn as two copies, one shifted onto each side.
    const std::size_t triangles = mesh.indices.size() / 3;
    const std::uint32_t* idx = mesh.indices.data();
    // Every mesh keeps its indices below the vertex count; the seam step
    // reads the projection through them before the rasteriser could check.
    for_each_index(3 * triangles, [&](std::size_t i) {
        if (idx[i] >= n) invariant_failed("triangle index out of range");
    });
    const double half_turn = kPi * radius;
    std::vector<std::uint8_t> crosses(triangles);
    for_each_index(triangles, [&](std::size_t t) {
        const double a = u[idx[3 * t]], b = u[idx[3 * t + 1]], c = u[idx[3 * t + 2]];
        const double spread = std::fmax(std::fmax(a, b), c) - std::fmin(std::fmin(a, b), c);
        crosses[t] = half_turn > spread ? 0 : 1;
    });
    std::size_t crossing = 0;
    for (const std::uint8_t c : crosses) crossing += c;

    const std::size_t vertices = n + 6 * crossing;
    std::vector<Point> points(vertices);
    std::vector<float> depth(vertices);
    std::vector<Attribute> attributes(vertices);
    // The image runs with increasing angle from right to left: u is negated.
    for_each_index(n, [&](std::size_t i) {
        points[i] = {-u[i], v[i]};
        depth[i] = depth_of[i];
        attributes[i] = {k * colors[i][0], k * colors[i][1], k * colors[i][2], 1.0f};
    });

    std::vector<std::size_t> indices(3 * (triangles + crossing));
    const double full_turn = 2.0 * kPi * radius;
    std::size_t next_vertex = n;
    std::size_t out = 0;
    for (std::size_t t = 0; t < triangles; ++t) {
        if (crosses[t] == 0) {
            for (std::size_t c = 0; c < 3; ++c) indices[out++] = idx[3 * t + c];
            continue;
        }
        for (const int side : {0, 1}) {
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t src = idx[3 * t + c];
                double shifted = u[src];
                if (side == 0 && shifted > 0.0) shifted -= full_turn;
                if (side == 1 && shifted < 0.0) shifted += full_turn;
                points[next_vertex] = {-shifted, v[src]};
                depth[next_vertex] = depth[src];
                attributes[next_vertex] = attributes[src];
                indices[out++] = next_vertex++;
            }
        }
    }

    const std::size_t wide = 2 * width;
    const std::size_t tall = 2 * rows;
    const Frame frame{-half_turn, -height / 2.0, half_turn, height / 2.0, wide, tall};
    const raster::AttributeImage samples =
        raster::raster_attributes(wide, tall, frame, points, depth, attributes, indices);

    FillVector<std::uint8_t> data(width * rows * 4);  // every byte written below
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 4), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            const auto* upper = samples.data() + (2 * j) * wide;
            const auto* lower = upper + wide;
            std::uint8_t* dst = data.data() + j * width * 4;
            for (std::size_t i = 0; i < width; ++i, dst += 4) {
                const std::optional<Attribute>* block[4] = {upper + 2 * i, upper + 2 * i + 1, lower + 2 * i,
                                                            lower + 2 * i + 1};
                int covered = 0;
                std::array<float, 3> sum{0.0f, 0.0f, 0.0f};
                for (const auto* s : block) {
                    if (!*s) continue;
                    ++covered;
                    for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += (**s)[ch];
                }
                if (covered == 0) {
                    std::fill_n(dst, 4, std::uint8_t{0});
                    continue;
                }
                const auto count = static_cast<float>(covered);
                for (std::size_t ch = 0; ch < 3; ++ch)
                    dst[ch] = linear_to_srgb(std::clamp(sum[ch] / count, 0.0f, 1.0f));
                dst[3] = static_cast<std::uint8_t>(std::round(static_cast<double>(covered) / 4.0 * 255.0));
            }
        }
    });
    return Texture::create(width, rows, std::move(data));
}

}  // namespace

std::expected<Texture, prep::Error> unroll_cylindrical(const Mesh& mesh, const Texture* texture, std::size_t width,
                                                       double brightness) {
    if (width == 0) return std::unexpected(prep::Error::invalid("the unrolling width must be at least 1"));

    const detail::Box box = detail::bounding_box(mesh.positions);
    const double radius = 0.5 * box.max[0];
    const double height = box.max[2] - box.min[2];
    if (radius == 0.0 && height > 0.0)
        return std::unexpected(
            prep::Error::invalid("the mesh has no horizontal extent (its largest x is 0), so its unrolling would be "
                           "infinitely tall"));

    // Negative and not-a-number heights give 0, raised to 1; an infinite
    // or enormous height saturates and fails the size check below.
    const double rows_real = std::floor(height / (2.0 * kPi * radius) * static_cast<double>(width));
    const std::size_t rows = std::max<std::size_t>(saturating_cast<std::size_t>(rows_real), 1);
    const double shown_rows = std::fmax(rows_real, 1.0);

    // The working set, every buffer of the unrolling counted before any is
    // made: the supersampled attribute image and its depth buffer (one float
    // a sample), the rasteriser's lists of triangles per sample row, the
    // vertex and index buffers (a triangle that crosses the seam is drawn
    // twice, with six more vertices) and the result.
    const std::size_t triangles = mesh.indices.size() / 3;
    const std::size_t vertex_bytes = sizeof(Point) + sizeof(float) + sizeof(Attribute) + 2 * sizeof(double);
    const auto samples = memory::product({2, width, 2, rows});
    const auto sample_bytes =
        samples ? memory::product({*samples, sizeof(raster::AttributeImage::value_type) + sizeof(float)})
                : std::nullopt;
    const auto row_lists = memory::product({2, rows, 4 * sizeof(std::size_t)});
    const auto vertices = memory::product({mesh.positions.size() + 6 * triangles, vertex_bytes});
    const auto index_bytes = memory::product({2 * 3 * triangles, sizeof(std::size_t) + 1});
    const auto result_bytes = memory::product({width, rows, 4});
    const auto total = sample_bytes && row_lists && vertices && index_bytes && result_bytes
                           ? memory::sum({*sample_bytes, *row_lists, *vertices, *index_bytes, *result_bytes})
                           : std::nullopt;
    if (!total || !memory::fits(*total)) return std::unexpected(too_large(width, shown_rows));

    try {
        return unroll(mesh, texture, width, rows, radius, box.min[2], height, brightness);
    } catch (const std::bad_alloc&) {
        return std::unexpected(too_large(width, shown_rows));
    }
}

}  // namespace ostrel::model
