#include "ostrel/render/raster.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "ostrel/core/numeric.hpp"
#include "ostrel/core/buffer.hpp"
#include "ostrel/core/invariant.hpp"

namespace ostrel {

Canvas Canvas::create(std::size_t width, std::size_t height) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    if ((width != 0 && height > max / width) || width * height > max / 4) invariant_failed("canvas too large");
    FillVector<std::uint8_t> data(width * height * 4);
    std::uint8_t* const bytes = data.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, width * height, std::size_t{1} << 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              bytes[4 * i] = 255;
                              bytes[4 * i + 1] = 255;
                              bytes[4 * i + 2] = 255;
                              bytes[4 * i + 3] = 0;
                          }
                      });
    return Canvas{std::move(data), width, height};
}

Frame::Bounds Frame::Bounds::of(std::span<const Point> points) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, points.size(), std::size_t{1} << 16), Bounds{},
        [&](const tbb::blocked_range<std::size_t>& r, Bounds b) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) b.add(points[i]);
            return b;
        },
        [](const Bounds& a, const Bounds& b) {
            return Bounds{nan_min(a.min_x, b.min_x), nan_min(a.min_y, b.min_y), nan_max(a.max_x, b.max_x),
                          nan_max(a.max_y, b.max_y)};
        });
}

Frame Frame::fit_bounds(const Bounds& bounds, std::size_t resolution) {
    // The aspect ratio is taken in 32-bit floats; with no extent (a single
    // point, no points) it is NaN and the frame is resolution × 1.
    const auto a = static_cast<float>(bounds.max_y - bounds.min_y);
    const auto b = static_cast<float>(bounds.max_x - bounds.min_x);
    const float ratio = std::fabs(a / b);
    const auto r = static_cast<float>(resolution);
    std::size_t width = resolution;
    std::size_t height = resolution;
    if (ratio > 1.0f)
        width = saturating_cast<std::size_t>(r / ratio);
    else
        height = saturating_cast<std::size_t>(r * ratio);
    return Frame{bounds.min_x, bounds.min_y, bounds.max_x, bounds.max_y, std::max<std::size_t>(width, 1),
                 std::max<std::size_t>(height, 1)};
}

namespace raster {
namespace {

// Edge arithmetic of far-away vertices needs more than 64 bits: coordinate
// differences reach 2^33 fixed-point units inside the colour rasteriser's
// screen, and their products 2^66.
__extension__ typedef __int128 Int128;

constexpr std::size_t band_rows = 32;

// The colour rasteriser draws only vertices within this many pixels of the
// canvas origin.
constexpr double screen_limit = 10'000'000.0;

// No triangle with a fixed-point coordinate beyond 2^60 in magnitude (about
// 4.5e15 pixels) is drawn: below it every edge value fits in 128 bits. The
// colour rasteriser's screen keeps far below it; the attribute rasteriser,
// which has no screen, skips such triangles (infinite coordinates saturate
// beyond it).
constexpr std::int64_t wide_limit = std::int64_t{1} << 60;

// Up to 2^29 fixed-point units (about 2.1 million pixels) every edge value,
// increment and area fits in 64 bits, which keeps the common case fast.
constexpr std::int64_t narrow_limit = std::int64_t{1} << 29;

// Canvas coordinate → units of 1/256 pixel, rounded half away from zero,
// saturating, NaN giving 0. The common case avoids the library calls of the
// general conversion: below 2^62 the truncated value converts exactly, and so
// does the fraction left over (zero from 2^52 on, where every double is whole).
std::int64_t to_fixed(double c) {
    const double s = c * 256.0;
    if (!(std::fabs(s) < 0x1p62)) return saturating_round<std::int64_t>(s);
    const auto i = static_cast<std::int64_t>(s);
    const double fraction = s - static_cast<double>(i);
    // Without branches: the fraction's side of one half is unpredictable.
    return i + static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
}

// Index of the last pixel whose centre lies at or before a fixed-point value:
// floor((v − 128) / 256), exact for every 64-bit v.
std::int64_t last_centre(std::int64_t v) {
    return static_cast<std::int64_t>((static_cast<Int128>(v) - 128) >> 8);
}

// Index of the first pixel whose centre lies at or after a fixed-point value:
// ceil((v − 128) / 256).
std::int64_t first_centre(std::int64_t v) {
    return static_cast<std::int64_t>(-((128 - static_cast<Int128>(v)) >> 8));
}

// Rows [first, last] of an output of `height` rows that a triangle with these
// vertex y values may touch; false when it touches none.
bool row_range(const std::array<double, 3>& y, std::size_t height, std::size_t& first, std::size_t& last) {
    const double ymin = nan_min(nan_min(y[0], y[1]), y[2]);
    const double ymax = nan_max(nan_max(y[0], y[1]), y[2]);
    if (ymin > static_cast<double>(height) || !std::isfinite(ymin) || ymax < 0.0 || std::isinf(ymax)) return false;
    const std::int64_t lo = std::max<std::int64_t>(0, last_centre(to_fixed(ymin)));
    const std::int64_t hi = std::min(static_cast<std::int64_t>(height) - 1, last_centre(to_fixed(ymax)));
    if (hi < lo) return false;
    first = static_cast<std::size_t>(lo);
    last = static_cast<std::size_t>(hi);
    return true;
}

// Bins `count` triangles. `visit(t0, t1, f)` calls f(t, first_row, last_row)
// for t = t0 … t1 − 1 in order, skipping triangles that draw nothing;
// `rows_of(t, first_row, last_row)` gives one triangle's rows again (false for
// a skipped one). Runs in parallel over chunks of triangles: one pass counts
// each chunk's entries per band and marks the triangles it keeps, the next
// writes the kept ones at offsets that put the chunks in order, so the lists
// come out the same for any number of threads. Only the kept triangles, often
// a small part of a fine mesh, have their rows computed twice.
template <class Visit, class RowsOf>
Bins bin_triangles(std::size_t count, std::size_t height, const Visit& visit, const RowsOf& rows_of) {
    if (count > std::numeric_limits<std::uint32_t>::max()) invariant_failed("too many triangles to rasterise");
    const std::size_t bands = (height + band_rows - 1) / band_rows;
    std::size_t chunks = std::max<std::size_t>(1, (count + 16383) / 16384);
    chunks = std::min(chunks, std::max<std::size_t>(1, (std::size_t{1} << 22) / std::max<std::size_t>(bands, 1)));
    // Whole words of the kept-triangle marks belong to one chunk.
    std::size_t chunk_size = std::max<std::size_t>(1, (count + chunks - 1) / chunks);
    chunk_size = (chunk_size + 63) / 64 * 64;
    chunks = (count + chunk_size - 1) / chunk_size;

    FillVector<std::uint64_t> kept((count + 63) / 64);
    std::vector<std::size_t> slots(chunks * bands, 0);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        std::size_t* counts = slots.data() + c * bands;
        const std::size_t t0 = c * chunk_size;
        const std::size_t t1 = std::min(count, t0 + chunk_size);
        std::fill(kept.begin() + static_cast<std::ptrdiff_t>(t0 / 64),
                  kept.begin() + static_cast<std::ptrdiff_t>((t1 + 63) / 64), std::uint64_t{0});
        visit(t0, t1, [&](std::size_t t, std::size_t first, std::size_t last) {
            kept[t / 64] |= std::uint64_t{1} << (t % 64);
            for (std::size_t b = first / band_rows; b <= last / band_rows; ++b) ++counts[b];
        });
    });

    Bins bins;
    bins.start.resize(bands + 1);
    std::size_t total = 0;
    for (std::size_t b = 0; b < bands; ++b) {
        bins.start[b] = total;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t n = slots[c * bands + b];
            slots[c * bands + b] = total;
            total += n;
        }
    }
    bins.start[bands] = total;
    bins.items.resize(total);

    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        std::size_t* next = slots.data() + c * bands;
        const std::size_t t0 = c * chunk_size;
        const std::size_t t1 = std::min(count, t0 + chunk_size);
        for (std::size_t w = t0 / 64; w < (t1 + 63) / 64; ++w)
            for (std::uint64_t bits = kept[w]; bits != 0; bits &= bits - 1) {
                const std::size_t t = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                std::size_t first = 0;
                std::size_t last = 0;
                if (!rows_of(t, first, last)) invariant_failed("triangle rows changed while binning");
                for (std::size_t b = first / band_rows; b <= last / band_rows; ++b)
                    bins.items[next[b]++] = static_cast<std::uint32_t>(t);
            }
    });
    return bins;
}

// Runs `fn(first_row, last_row, triangles)` for every band, bands in parallel.
template <class Fn>
void for_each_band(const Bins& bins, std::size_t height, const Fn& fn) {
    const std::size_t bands = bins.start.size() - 1;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bands, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            const std::size_t first = b * band_rows;
            const std::size_t last = std::min(height, first + band_rows) - 1;
            const std::uint32_t* items = bins.items.data();
            fn(first, last, std::span<const std::uint32_t>(items + bins.start[b], items + bins.start[b + 1]));
        }
    });
}

// Vertex coordinates in units of 1/256 pixel.
struct FixedTri {
    std::array<std::int64_t, 3> x;
    std::array<std::int64_t, 3> y;
};

// The pixels whose centres lie in a triangle's bounding box, clipped.
struct PixelRange {
    std::int64_t c0, c1, r0, r1;
};

template <class I>
void cover_with(FixedTri v, const PixelRange& range, auto&& setup, auto&& plot) {
    I area = (I{v.x[1]} - v.x[0]) * (I{v.y[2]} - v.y[0]) - (I{v.x[2]} - v.x[0]) * (I{v.y[1]} - v.y[0]);
    if (area == 0) return;
    const bool swapped = area < 0;
    if (swapped) {
        std::swap(v.x[1], v.x[2]);
        std::swap(v.y[1], v.y[2]);
        area = -area;
    }
    // From here the vertices run clockwise on the canvas (y down).
    setup(swapped, 1.0 / static_cast<double>(area));

    // Edge functions of the directed edges 1→2, 2→0 and 0→1 at the first
    // centre, their steps per column and per row, and the fill-rule bias that
    // leaves centres on bottom and right edges to the neighbouring triangle.
    const I cx = I{range.c0} * 256 + 128;
    const I cy = I{range.r0} * 256 + 128;
    I row_value[3];
    I step_x[3];
    I step_y[3];
    I bias[3];
    constexpr int from[3] = {1, 2, 0};
    constexpr int to[3] = {2, 0, 1};
    for (int e = 0; e < 3; ++e) {
        const I dx = I{v.x[to[e]]} - v.x[from[e]];
        const I dy = I{v.y[to[e]]} - v.y[from[e]];
        row_value[e] = dx * (cy - v.y[from[e]]) - dy * (cx - v.x[from[e]]);
        step_x[e] = -256 * dy;
        step_y[e] = 256 * dx;
        bias[e] = (dy > 0 || (dy == 0 && dx <= 0)) ? 1 : 0;
    }
    for (std::int64_t row = range.r0; row <= range.r1; ++row) {
        I e0 = row_value[0];
        I e1 = row_value[1];
        I e2 = row_value[2];
        for (std::int64_t col = range.c0; col <= range.c1; ++col) {
            if (e0 >= bias[0] && e1 >= bias[1] && e2 >= bias[2])
                plot(static_cast<std::size_t>(col), static_cast<std::size_t>(row), static_cast<double>(e0),
                     static_cast<double>(e1), static_cast<double>(e2));
            e0 += step_x[0];
            e1 += step_x[1];
            e2 += step_x[2];
        }
        for (int e = 0; e < 3; ++e) row_value[e] += step_y[e];
    }
}

// Covers the pixel centres of one triangle (canvas positions, none NaN)
// within columns [0, last_col] and rows [first_row, last_row].
// `setup(swapped, 1 / area)` runs once when some centre may be covered
// (`swapped` tells that vertices 1 and 2 exchanged places to make the area
// positive); `plot(col, row, e0, e1, e2)` runs for every covered centre with
// the edge values opposite vertices 0, 1 and 2. Triangles with a fixed-point
// coordinate beyond 2^60 in magnitude are skipped.
void cover(const std::array<Point, 3>& p, std::int64_t last_col, std::int64_t first_row, std::int64_t last_row,
           auto&& setup, auto&& plot) {
    // Most triangles of a fine mesh cover no centre at all. The fixed-point
    // conversion is monotonic, so the extremes of the converted coordinates
    // are the converted extremes, and the box can be tested first; skipping a
    // triangle early or after its area leaves the same pixels.
    const auto [x_lo, x_hi] = std::minmax({p[0].x, p[1].x, p[2].x});
    const auto [y_lo, y_hi] = std::minmax({p[0].y, p[1].y, p[2].y});
    const PixelRange range{std::max<std::int64_t>(0, first_centre(to_fixed(x_lo))),
                           std::min(last_col, last_centre(to_fixed(x_hi))),
                           std::max(first_row, first_centre(to_fixed(y_lo))),
                           std::min(last_row, last_centre(to_fixed(y_hi)))};
    if (range.c0 > range.c1 || range.r0 > range.r1) return;

    const FixedTri v{{to_fixed(p[0].x), to_fixed(p[1].x), to_fixed(p[2].x)},
                     {to_fixed(p[0].y), to_fixed(p[1].y), to_fixed(p[2].y)}};
    bool within = true;
    bool narrow = true;
    for (int i = 0; i < 3; ++i)
        for (const std::int64_t c : {v.x[i], v.y[i]}) {
            within = within && c >= -wide_limit && c <= wide_limit;
            narrow = narrow && c >= -narrow_limit && c <= narrow_limit;
        }
    if (!within) return;
    if (narrow)
        cover_with<std::int64_t>(v, range, setup, plot);
    else
        cover_with<Int128>(v, range, setup, plot);
}

std::array<float, 3> weights(double e0, double e1, double e2, double inverse_area) {
    return {static_cast<float>(e0 * inverse_area), static_cast<float>(e1 * inverse_area),
            static_cast<float>(e2 * inverse_area)};
}

// min(1, max(0, v)) × 255 rounded half away from zero; NaN gives 0.
std::uint8_t to_byte(float v) {
    float c = v > 0.0f ? v : 0.0f;
    c = c < 1.0f ? c : 1.0f;
    const float x = c * 255.0f;
    auto i = static_cast<std::uint8_t>(x);
    if (x - static_cast<float>(i) >= 0.5f) ++i;
    return i;
}

bool on_screen(const std::array<Point, 3>& p) {
    for (const Point& q : p)
        if (!(std::fabs(q.x) <= screen_limit) || !(std::fabs(q.y) <= screen_limit)) return false;
    return true;
}

// The rows [first, last] of pixel centres that a colour triangle may cover:
// false when it covers none because it is off the screen or the centres of
// the canvas miss its bounding box. This is the test that `cover` makes before
// the edge set-up, made once for the whole canvas; a triangle it drops would
// draw nothing in any band.
bool colour_rows(const std::array<Point, 3>& p, std::int64_t last_col, std::int64_t last_row, std::size_t& first,
                 std::size_t& last) {
    if (!on_screen(p)) return false;
    // On the screen fixed-point values stay below 2^32 in magnitude, so the
    // centre indices need no 128-bit arithmetic: the same floor divisions by
    // 256 as last_centre and first_centre.
    const auto last_near = [](std::int64_t v) { return (v - 128) >> 8; };
    const auto first_near = [](std::int64_t v) { return -((128 - v) >> 8); };
    const auto [x_lo, x_hi] = std::minmax({p[0].x, p[1].x, p[2].x});
    if (std::max<std::int64_t>(0, first_near(to_fixed(x_lo))) > std::min(last_col, last_near(to_fixed(x_hi))))
        return false;
    const auto [y_lo, y_hi] = std::minmax({p[0].y, p[1].y, p[2].y});
    const std::int64_t r0 = std::max<std::int64_t>(0, first_near(to_fixed(y_lo)));
    const std::int64_t r1 = std::min(last_row, last_near(to_fixed(y_hi)));
    if (r0 > r1) return false;
    first = static_cast<std::size_t>(r0);
    last = static_cast<std::size_t>(r1);
    return true;
}

void check_canvas(const Canvas& canvas) {
    const std::size_t width = canvas.width;
    const std::size_t height = canvas.height;
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    if ((width != 0 && height > max / width) || width * height > max / 4 ||
        canvas.data.size() != width * height * 4)
        invariant_failed("canvas size mismatch");
}

// Bins `count` colour triangles for a canvas of width × height: `positions(t)`
// gives a triangle's canvas positions, `visit(t0, t1, f)` calls f(t, positions)
// for t = t0 … t1 − 1 in order.
template <class Positions, class Visit>
Bins colour_bins(std::size_t width, std::size_t height, std::size_t count, const Positions& positions,
                 const Visit& visit) {
    if (width == 0 || height == 0 || count == 0) return Bins{std::vector<std::size_t>(1, 0), {}};
    const auto last_col = static_cast<std::int64_t>(width - 1);
    const auto last_row = static_cast<std::int64_t>(height - 1);
    return bin_triangles(
        count, height,
        [&](std::size_t t0, std::size_t t1, auto&& f) {
            visit(t0, t1, [&](std::size_t t, const std::array<Point, 3>& p) {
                std::size_t first = 0;
                std::size_t last = 0;
                if (colour_rows(p, last_col, last_row, first, last)) f(t, first, last);
            });
        },
        [&](std::size_t t, std::size_t& first, std::size_t& last) {
            return colour_rows(positions(t), last_col, last_row, first, last);
        });
}

// Draws binned colour triangles; `colors(t)` gives a triangle's vertex
// colours and is asked only for triangles that may cover a centre.
template <class Positions, class Colors>
void draw_colour(Canvas& canvas, const Bins& bins, const Positions& positions, const Colors& colors) {
    const std::size_t width = canvas.width;
    const std::size_t height = canvas.height;
    if (width == 0 || height == 0 || bins.items.empty()) return;
    if (bins.start.size() != (height + band_rows - 1) / band_rows + 1) invariant_failed("bins made for another canvas");
    const auto last_col = static_cast<std::int64_t>(width - 1);
    std::uint8_t* const data = canvas.data.data();
    for_each_band(bins, height, [&](std::size_t first, std::size_t last, std::span<const std::uint32_t> tris) {
        for (const std::uint32_t t : tris) {
            std::array<std::array<float, 4>, 3> c;
            double inverse_area = 0.0;
            cover(
                positions(t), last_col, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last),
                [&](bool swapped, double inverse) {
                    c = colors(t);
                    if (swapped) std::swap(c[1], c[2]);
                    inverse_area = inverse;
                },
                [&](std::size_t col, std::size_t row, double e0, double e1, double e2) {
                    const auto [w0, w1, w2] = weights(e0, e1, e2, inverse_area);
                    std::uint8_t* px = data + (row * width + col) * 4;
                    for (int k = 0; k < 4; ++k) px[k] = to_byte(w0 * c[0][k] + w1 * c[1][k] + w2 * c[2][k]);
                });
        }
    });
}

// The points through the frame mapping, in place, in parallel.
void map_points(const Frame& frame, std::span<Point> points) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) points[i] = frame.to_canvas(points[i]);
                      });
}

// The triangles of a lattice of width × height nodes whose canvas positions
// are `mapped`. Triangle 2i is the upper-left half of cell i, triangle 2i + 1
// its lower-right half; cells run row by row. Both halves share the diagonal
// from node (j, k + 1) to node (j + 1, k). Corners are (row, column) pairs.
struct MeshTriangles {
    std::span<const Point> mapped;
    std::size_t width;
    std::size_t height;

    using Corners = std::array<std::array<std::size_t, 2>, 3>;

    std::size_t count() const {
        const std::size_t cells = (width - 1) * (height - 1);
        if (cells > std::numeric_limits<std::size_t>::max() / 2) invariant_failed("too many triangles to rasterise");
        return 2 * cells;
    }
    static Corners corners_of(std::size_t t, std::size_t j, std::size_t k) {
        return (t & 1) == 0 ? Corners{{{j, k}, {j, k + 1}, {j + 1, k}}}
                            : Corners{{{j, k + 1}, {j + 1, k + 1}, {j + 1, k}}};
    }
    std::array<Point, 3> points_of(const Corners& n) const {
        return {mapped[n[0][0] * width + n[0][1]], mapped[n[1][0] * width + n[1][1]],
                mapped[n[2][0] * width + n[2][1]]};
    }
    // The rasteriser takes at most 2^32 − 1 triangles, so cell indices and
    // row lengths fit in 32 bits, whose division is much cheaper.
    Corners corners(std::size_t t) const {
        const auto row_cells = static_cast<std::uint32_t>(width - 1);
        const auto cell = static_cast<std::uint32_t>(t >> 1);
        return corners_of(t, cell / row_cells, cell % row_cells);
    }
    std::array<Point, 3> positions(std::size_t t) const { return points_of(corners(t)); }
    // Binning walks the cells in order without a division per triangle.
    template <class F>
    void visit(std::size_t t0, std::size_t t1, F&& f) const {
        if (t0 >= t1) return;
        const auto row_cells = static_cast<std::uint32_t>(width - 1);
        const auto first_cell = static_cast<std::uint32_t>(t0 >> 1);
        std::size_t j = first_cell / row_cells;
        std::size_t k = first_cell % row_cells;
        for (std::size_t t = t0; t < t1; ++t) {
            f(t, points_of(corners_of(t, j, k)));
            if ((t & 1) != 0 && ++k == width - 1) {
                k = 0;
                ++j;
            }
        }
    }
    Bins bins(std::size_t canvas_width, std::size_t canvas_height) const {
        return colour_bins(
            canvas_width, canvas_height, count(), [&](std::size_t t) { return positions(t); },
            [&](std::size_t t0, std::size_t t1, auto&& f) { visit(t0, t1, f); });
    }
    // Draws the binned triangles; `color(column, row)` gives a node's colour.
    template <class Color>
    void draw(Canvas& canvas, const Bins& bins, const Color& color) const {
        draw_colour(
            canvas, bins, [&](std::size_t t) { return positions(t); },
            [&](std::size_t t) {
                const Corners n = corners(t);
                std::array<std::array<float, 4>, 3> c;
                for (int i = 0; i < 3; ++i) {
                    const std::array<float, 3> rgb = color(n[i][1], n[i][0]);
                    c[i] = {rgb[0], rgb[1], rgb[2], 1.0f};
                }
                return c;
            });
    }
};

void check_mesh(std::span<const Point> positions, std::size_t width, std::size_t height) {
    if (height > std::numeric_limits<std::size_t>::max() / width || positions.size() < width * height)
        invariant_failed("mesh has fewer positions than nodes");
}

}  // namespace

void raster_triangles(Canvas& canvas, std::span<const Tri> triangles) {
    check_canvas(canvas);
    const auto positions = [&](std::size_t t) -> const std::array<Point, 3>& { return triangles[t].positions; };
    const auto colors = [&](std::size_t t) -> const std::array<std::array<float, 4>, 3>& {
        return triangles[t].colors;
    };
    const auto visit = [&](std::size_t t0, std::size_t t1, auto&& f) {
        for (std::size_t t = t0; t < t1; ++t) f(t, triangles[t].positions);
    };
    const Bins bins = colour_bins(canvas.width, canvas.height, triangles.size(), positions, visit);
    draw_colour(canvas, bins, positions, colors);
}

void draw_mesh(const Frame& frame, Canvas& canvas, std::span<const Point> positions,
               std::span<const std::array<float, 3>> colors, std::size_t width, std::size_t height) {
    check_canvas(canvas);
    if (width < 2 || height < 2) return;
    if (height > std::numeric_limits<std::size_t>::max() / width || positions.size() < width * height ||
        colors.size() < width * height)
        invariant_failed("mesh has fewer positions or colours than nodes");
    const std::size_t nodes = width * height;
    FillVector<Point> mapped(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(nodes));
    map_points(frame, mapped);
    const MeshTriangles mesh{mapped, width, height};
    const Bins bins = mesh.bins(canvas.width, canvas.height);
    mesh.draw(canvas, bins, [&](std::size_t c, std::size_t r) { return colors[r * width + c]; });
}

Bins bin_mesh(const Frame& frame, const Canvas& canvas, std::span<Point> positions, std::size_t width,
              std::size_t height) {
    check_canvas(canvas);
    if (width < 2 || height < 2) return Bins{std::vector<std::size_t>(1, 0), {}};
    check_mesh(positions, width, height);
    map_points(frame, positions.first(width * height));
    return MeshTriangles{positions, width, height}.bins(canvas.width, canvas.height);
}

void draw_binned_mesh(Canvas& canvas, const Bins& bins, std::span<const Point> positions, const NodeColor& color,
                      std::size_t width, std::size_t height) {
    check_canvas(canvas);
    if (width < 2 || height < 2) return;
    check_mesh(positions, width, height);
    const std::size_t nodes = width * height;
    const MeshTriangles mesh{positions, width, height};
    // A drawn triangle asks for three colours. When the binning kept fewer
    // entries than a third of the nodes, the colours are computed as asked;
    // otherwise once per node, in parallel, before drawing.
    if (bins.items.size() < nodes / 3) {
        mesh.draw(canvas, bins, color);
        return;
    }
    FillVector<std::array<float, 3>> table(nodes);
    tbb::parallel_for(std::size_t{0}, height, [&](std::size_t r) {
        for (std::size_t c = 0; c < width; ++c) table[r * width + c] = color(c, r);
    });
    mesh.draw(canvas, bins, [&](std::size_t c, std::size_t r) { return table[r * width + c]; });
}

void draw_mesh_in_place(const Frame& frame, Canvas& canvas, std::span<Point> positions, const NodeColor& color,
                        std::size_t width, std::size_t height) {
    const Bins bins = bin_mesh(frame, canvas, positions, width, height);
    draw_binned_mesh(canvas, bins, positions, color, width, height);
}

void draw_lines(const Frame& frame, Canvas& canvas, std::span<const std::span<const Point>> polylines,
                double thickness, std::array<std::uint8_t, 4> color) {
    const double half = std::fmax(thickness, 1.0) * 0.5;
    std::array<float, 4> c{};
    for (int k = 0; k < 4; ++k) c[k] = static_cast<float>(color[k]) / 255.0f;
    std::vector<Tri> tris;
    for (const auto& line : polylines) {
        for (std::size_t i = 1; i < line.size(); ++i) {
            const Point a = frame.to_canvas(line[i - 1]);
            const Point b = frame.to_canvas(line[i]);
            // A steep segment (or one whose comparison fails on NaN) is widened
            // along x, a flat one along y.
            const bool flat = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
            const Point o = flat ? Point{0.0, half} : Point{half, 0.0};
            const Point a_minus{a.x - o.x, a.y - o.y};
            const Point a_plus{a.x + o.x, a.y + o.y};
            const Point b_minus{b.x - o.x, b.y - o.y};
            const Point b_plus{b.x + o.x, b.y + o.y};
            tris.push_back(Tri{{a_minus, b_minus, b_plus}, {c, c, c}});
            tris.push_back(Tri{{a_minus, b_plus, a_plus}, {c, c, c}});
        }
    }
    raster_triangles(canvas, tris);
}

AttributeImage raster_attributes(std::size_t width, std::size_t height, const Frame& frame,
                                 std::span<const Point> positions, std::span<const float> depth,
                                 std::span<const std::array<float, 4>> attributes,
                                 std::span<const std::size_t> indices) {
    if (width != 0 && height > std::numeric_limits<std::size_t>::max() / width)
        invariant_failed("attribute image too large");
    AttributeImage out(width * height);
    const std::size_t count = indices.size() / 3;
    if (width == 0 || height == 0 || count == 0) return out;

    const std::size_t vertices = std::min({positions.size(), depth.size(), attributes.size()});
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count * 3, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              if (indices[i] >= vertices) invariant_failed("triangle index out of range");
                      });
    FillVector<Point> mapped(positions.begin(), positions.end());
    map_points(frame, mapped);
    auto corners = [&](std::size_t t) {
        return std::array<std::size_t, 3>{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
    };

    const auto ys = [&](std::size_t t) {
        const auto n = corners(t);
        return std::array<double, 3>{mapped[n[0]].y, mapped[n[1]].y, mapped[n[2]].y};
    };
    const auto rows_of = [&](std::size_t t, std::size_t& first, std::size_t& last) {
        return row_range(ys(t), height, first, last);
    };
    const Bins bins = bin_triangles(
        count, height,
        [&](std::size_t t0, std::size_t t1, auto&& f) {
            for (std::size_t t = t0; t < t1; ++t) {
                std::size_t first = 0;
                std::size_t last = 0;
                if (rows_of(t, first, last)) f(t, first, last);
            }
        },
        rows_of);
    const auto last_col = static_cast<std::int64_t>(width - 1);
    for_each_band(bins, height, [&](std::size_t first, std::size_t last, std::span<const std::uint32_t> tris) {
        // Depth buffer of this band only.
        std::vector<float> nearest((last - first + 1) * width, -std::numeric_limits<float>::infinity());
        for (const std::uint32_t t : tris) {
            const auto n = corners(t);
            // A NaN coordinate converts to 0 in fixed point, like 0 itself.
            std::array<Point, 3> p{mapped[n[0]], mapped[n[1]], mapped[n[2]]};
            for (Point& q : p) {
                if (std::isnan(q.x)) q.x = 0.0;
                if (std::isnan(q.y)) q.y = 0.0;
            }
            std::array<float, 3> d{depth[n[0]], depth[n[1]], depth[n[2]]};
            std::array<std::array<float, 4>, 3> a{attributes[n[0]], attributes[n[1]], attributes[n[2]]};
            double inverse_area = 0.0;
            cover(
                p, last_col, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last),
                [&](bool swapped, double inverse) {
                    if (swapped) {
                        std::swap(d[1], d[2]);
                        std::swap(a[1], a[2]);
                    }
                    inverse_area = inverse;
                },
                [&](std::size_t col, std::size_t row, double e0, double e1, double e2) {
                    const auto [w0, w1, w2] = weights(e0, e1, e2, inverse_area);
                    const float z = w0 * d[0] + w1 * d[1] + w2 * d[2];
                    float& stored = nearest[(row - first) * width + col];
                    if (!(z > stored)) return;
                    stored = z;
                    std::array<float, 4> value{};
                    for (int k = 0; k < 4; ++k) value[k] = w0 * a[0][k] + w1 * a[1][k] + w2 * a[2][k];
                    out[row * width + col] = value;
                });
        }
    });
    return out;
}

}  // namespace raster

}  // namespace ostrel
