// Signed distance field of a silhouette: nearest-neighbour reduction of the
// mask to at most 512 cells a side, the exact squared Euclidean distance to
// the boundary cells by two passes of the one-dimensional lower envelope of
// parabolas (columns, then rows), and bilinear reading.

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/stitch/detail/sor_ba/dist_field.hpp"

namespace ostrel::sor_ba {
namespace {

// Squared distance of a cell that is no boundary cell; values from 1e11 on
// mark a position without a source.
constexpr double kFar = 1e12;
constexpr double kNoSource = 1e11;

}  // namespace

void edt_1d(std::span<const double> f, std::span<double> out, std::span<std::size_t> v, std::span<double> z) {
    const std::size_t n = f.size();
    if (out.size() < n || v.size() < n || z.size() < n + 1) invariant_failed("edt_1d: scratch too small");
    if (n == 0) return;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::size_t k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (std::size_t q = 1; q < n; ++q) {
        if (!(f[q] < kNoSource)) continue;
        const double dq = static_cast<double>(q);
        double s = 0.0;
        for (;;) {
            const double dv = static_cast<double>(v[k]);
            s = ((f[q] + dq * dq) - (f[v[k]] + dv * dv)) / (2.0 * (dq - dv));
            if (s > z[k] || k == 0) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = inf;
    }
    k = 0;
    for (std::size_t q = 0; q < n; ++q) {
        const double dq = static_cast<double>(q);
        while (z[k + 1] < dq) ++k;
        const double d = dq - static_cast<double>(v[k]);
        out[q] = d * d + f[v[k]];
    }
}

std::optional<SignedDistField> SignedDistField::from_mask(std::span<const std::uint8_t> mask, std::size_t w,
                                                           std::size_t h) {
    if (w <= 7 || h <= 7 || mask.size() != w * h) return std::nullopt;
    const double s = std::min(512.0 / static_cast<double>(std::max(w, h)), 1.0);
    const std::size_t gw = std::max<std::size_t>(saturating_round<std::size_t>(s * static_cast<double>(w)), 8);
    const std::size_t gh = std::max<std::size_t>(saturating_round<std::size_t>(s * static_cast<double>(h)), 8);

    // Nearest-neighbour reduction: cell (i, j) takes the pixel under its
    // centre.
    std::vector<std::size_t> src_col(gw);
    for (std::size_t j = 0; j < gw; ++j)
        src_col[j] = std::min(saturating_cast<std::size_t>(std::floor((static_cast<double>(j) + 0.5) / s)), w - 1);
    std::vector<std::uint8_t> cells(gw * gh);
    bool any = false;
    for (std::size_t i = 0; i < gh; ++i) {
        const std::size_t row = std::min(saturating_cast<std::size_t>(std::floor((static_cast<double>(i) + 0.5) / s)), h - 1);
        for (std::size_t j = 0; j < gw; ++j) {
            const bool vessel = mask[row * w + src_col[j]] == 1;
            cells[i * gw + j] = vessel ? 1 : 0;
            any = any || vessel;
        }
    }
    if (!any) return std::nullopt;

    // Boundary cells: vessel cells on the grid's edge or beside a
    // non-vessel cell.
    std::vector<double> d2(gw * gh, kFar);
    bool boundary = false;
    for (std::size_t i = 0; i < gh; ++i) {
        for (std::size_t j = 0; j < gw; ++j) {
            if (cells[i * gw + j] != 1) continue;
            const bool edge = i == 0 || j == 0 || i + 1 == gh || j + 1 == gw || cells[(i - 1) * gw + j] != 1 ||
                              cells[(i + 1) * gw + j] != 1 || cells[i * gw + j - 1] != 1 || cells[i * gw + j + 1] != 1;
            if (edge) {
                d2[i * gw + j] = 0.0;
                boundary = true;
            }
        }
    }
    if (!boundary) return std::nullopt;

    // Columns, then rows; every task keeps its own line buffers and writes
    // only its own lines.
    const std::size_t longest = std::max(gw, gh);
    std::vector<double> cols(gw * gh);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, gw, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<double> line(gh), out(gh), z(longest + 1);
        std::vector<std::size_t> v(longest);
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            for (std::size_t i = 0; i < gh; ++i) line[i] = d2[i * gw + j];
            edt_1d(line, out, v, z);
            for (std::size_t i = 0; i < gh; ++i) cols[i * gw + j] = out[i];
        }
    });

    SignedDistField field;
    field.values.resize(gw * gh);
    field.grid_w = gw;
    field.grid_h = gh;
    field.scale = s;
    field.width = static_cast<double>(w);
    field.height = static_cast<double>(h);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, gh, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<double> out(gw), z(longest + 1);
        std::vector<std::size_t> v(longest);
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::span<const double> line(cols.data() + i * gw, gw);
            edt_1d(line, out, v, z);
            for (std::size_t j = 0; j < gw; ++j) {
                const double dist = std::sqrt(std::max(out[j], 0.0)) / s;
                const bool vessel = cells[i * gw + j] == 1;
                field.values[i * gw + j] = static_cast<float>(vessel ? -dist : dist);
            }
        }
    });
    return field;
}

double SignedDistField::sample(double x, double y) const {
    const double cx = std::clamp(x, 0.0, width), cy = std::clamp(y, 0.0, height);
    const double outside = std::hypot(x - cx, y - cy);
    const double gx = std::clamp(cx * scale - 0.5, 0.0, static_cast<double>(grid_w - 1));
    const double gy = std::clamp(cy * scale - 0.5, 0.0, static_cast<double>(grid_h - 1));
    // A coordinate that is not a number reads cell 0 with NaN weights, so
    // the result stays NaN.
    const std::size_t x0 = saturating_cast<std::size_t>(std::floor(gx));
    const std::size_t y0 = saturating_cast<std::size_t>(std::floor(gy));
    const std::size_t x1 = std::min(x0 + 1, grid_w - 1), y1 = std::min(y0 + 1, grid_h - 1);
    const double fx = gx - static_cast<double>(x0), fy = gy - static_cast<double>(y0);
    const auto at = [&](std::size_t cx_, std::size_t cy_) { return static_cast<double>(values[cy_ * grid_w + cx_]); };
    const double top = at(x0, y0) * (1.0 - fx) + at(x1, y0) * fx;
    const double bottom = at(x0, y1) * (1.0 - fx) + at(x1, y1) * fx;
    return outside + (top * (1.0 - fy) + bottom * fy);
}

}  // namespace ostrel::sor_ba
