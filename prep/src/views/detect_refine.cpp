// Vessel detection at the photograph's full resolution: the erosion, the
// working mask scaled up, its outline refined by a watershed on the
// photograph's colour edges, the largest piece, and the hole filling that
// leaves the handle openings open.
//
// The full-resolution steps run inside the box around the scaled-up mask,
// grown by the outer erosion's radius and two pixels more and clipped to the
// photograph. Beyond that radius the outer erosion already makes every pixel
// background, so nothing outside the box can change. Inside it each step
// gives exactly what it gives over the whole photograph: positions are the
// photograph's (the nearest-pixel lookups into the working size, the clamped
// neighbours of the colour smoothing), and a box edge that is not an edge of
// the photograph goes on as background beyond it (unset for the mask, set
// for its complement), where an edge of the photograph counts as set for
// both, as the erosion's border rule wants.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/detect.hpp"
#include "rows.hpp"

namespace ostrel::detect {

namespace {

void require_flags(std::size_t have, std::size_t width, std::size_t height, const char* what) {
    if (have < width * height) invariant_failed(what);
}

// Keeps, along one line of `count` flags `stride` apart, the set flags whose
// runs of set flags to either side are longer than r. Beyond its start and
// its end the line goes on set (a run reaching that end is unbounded) or
// unset. `Complement` erodes the flags that are not set instead.
template <bool Complement>
void erode_line(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t stride, std::ptrdiff_t r,
                bool set_before, bool set_after) {
    const auto n = static_cast<std::ptrdiff_t>(count);
    const auto step = static_cast<std::ptrdiff_t>(stride);
    const auto set = [&](std::ptrdiff_t i) { return (in[i * step] == 1) != Complement; };
    std::ptrdiff_t last_unset = set_before ? -r - 1 : -1;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const bool on = set(i);
        if (!on) last_unset = i;
        out[i * step] = on && i - last_unset > r ? 1 : 0;
    }
    std::ptrdiff_t next_unset = set_after ? n + r : n;
    for (std::ptrdiff_t i = n; i-- > 0;) {
        if (!set(i)) next_unset = i;
        if (next_unset - i <= r) out[i * step] = 0;
    }
}

// Columns are swept in runs of this many, row by row within a run, so that
// each task reads whole cache lines.
constexpr std::size_t kColumnRun = 64;

template <class F>
void for_each_column_run(std::size_t width, F&& body) {
    const std::size_t runs = (width + kColumnRun - 1) / kColumnRun;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) body(k * kColumnRun, std::min(width, (k + 1) * kColumnRun));
    });
}

// The working column (or row) nearest to each of `count` full-resolution
// ones from `first` on: min(x × n / full, n − 1).
std::vector<std::size_t> nearest_working(std::size_t first, std::size_t count, std::size_t n, std::size_t full) {
    std::vector<std::size_t> out(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = std::min((first + k) * n / full, n - 1);
    return out;
}

// The full-resolution lines [first, last] whose nearest working line lies
// in [lo, hi]; nothing when none does.
std::optional<std::pair<std::size_t, std::size_t>> lines_onto(std::size_t lo, std::size_t hi, std::size_t n,
                                                               std::size_t full) {
    std::optional<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t x = 0; x < full; ++x) {
        const std::size_t k = std::min(x * n / full, n - 1);
        if (k < lo || k > hi) continue;
        if (!out) out = std::pair{x, x};
        out->second = x;
    }
    return out;
}

// An empty box (nothing set) in a width × height frame.
BoxedMask empty_box(std::size_t width, std::size_t height) {
    BoxedMask out;
    out.width = width;
    out.height = height;
    return out;
}

// The box around the working mask scaled up to width × height, grown by
// `margin` and clipped to the frame; flags not yet allocated.
BoxedMask box_around(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh, std::size_t width,
                     std::size_t height, std::size_t margin) {
    std::size_t x0 = ww, x1 = 0, y0 = hh, y1 = 0;
    for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < ww; ++x)
            if (working[y * ww + x] == 1) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x0 > x1 || y0 > y1) return empty_box(width, height);
    const auto columns = lines_onto(x0, x1, ww, width);
    const auto rows_ = lines_onto(y0, y1, hh, height);
    if (!columns || !rows_) return empty_box(width, height);
    BoxedMask out = empty_box(width, height);
    out.left = columns->first > margin ? columns->first - margin : 0;
    out.top = rows_->first > margin ? rows_->first - margin : 0;
    out.box_width = std::min(columns->second + margin + 1, width) - out.left;
    out.box_height = std::min(rows_->second + margin + 1, height) - out.top;
    return out;
}

// ---------------------------------------------------------------- growth costs

// Colour of (x, y) smoothed by the 3 × 3 binomial kernel, coordinates
// clamped to the photograph.
std::array<float, 3> smoothed_colour(const Texture& photo, std::size_t x, std::size_t y) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const std::array<std::size_t, 3> xs{x > 0 ? x - 1 : 0, x, std::min(x + 1, w - 1)};
    const std::array<std::size_t, 3> ys{y > 0 ? y - 1 : 0, y, std::min(y + 1, h - 1)};
    constexpr std::array<std::array<float, 3>, 3> kWeights{
        {{0.0625f, 0.125f, 0.0625f}, {0.125f, 0.25f, 0.125f}, {0.0625f, 0.125f, 0.0625f}}};
    std::array<float, 3> c{};
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 3; ++i) {
            const std::uint8_t* p = photo.pixel(xs[i], ys[j]);
            for (std::size_t ch = 0; ch < 3; ++ch) c[ch] += kWeights[j][i] * static_cast<float>(p[ch]);
        }
    return c;
}

// The largest growth cost: the smoothed colours lie in 0 … 255, so the six
// squared differences add up to at most 6 × 255², and 8 × √(6 × 255²) is
// 4996.96.
constexpr std::uint32_t kMaxCost = 4996;

// Growth cost of (x, y): 8 × the length of the smoothed colour's central
// differences, neighbours clamped to the photograph.
std::uint16_t edge_cost(const Texture& photo, std::size_t x, std::size_t y) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const auto l = smoothed_colour(photo, x > 0 ? x - 1 : 0, y);
    const auto r = smoothed_colour(photo, std::min(x + 1, w - 1), y);
    const auto u = smoothed_colour(photo, x, y > 0 ? y - 1 : 0);
    const auto d = smoothed_colour(photo, x, std::min(y + 1, h - 1));
    float sum = 0.0f;
    for (std::size_t c = 0; c < 3; ++c) sum += (r[c] - l[c]) * (r[c] - l[c]);
    for (std::size_t c = 0; c < 3; ++c) sum += (d[c] - u[c]) * (d[c] - u[c]);
    const auto cost = saturating_cast<std::uint32_t>(8.0f * std::sqrt(sum));
    if (cost > kMaxCost) invariant_failed("refine: growth cost beyond its bound");
    return static_cast<std::uint16_t>(cost);
}

// ---------------------------------------------------------------- flood fill

// Scanline flood fill over a w × h image from `seed` through the 4-connected
// pixels for which `open(i)` holds; `take(i)` claims a pixel so that `open`
// no longer holds for it. One stack entry per run of pixels. Returns the
// number of pixels taken; which pixels are taken does not depend on the
// order in which the runs are worked off.
template <class Open, class Take>
std::size_t flood_runs(std::size_t seed, std::size_t w, std::size_t h, std::vector<std::uint32_t>& stack, Open&& open,
                       Take&& take) {
    std::size_t taken = 0;
    stack.push_back(static_cast<std::uint32_t>(seed));
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        if (!open(i)) continue;
        const std::size_t y = i / w;
        const std::size_t row = y * w;
        std::size_t xl = i - row;
        std::size_t xr = xl;
        while (xl > 0 && open(row + xl - 1)) --xl;
        while (xr + 1 < w && open(row + xr + 1)) ++xr;
        for (std::size_t x = xl; x <= xr; ++x) take(row + x);
        taken += xr - xl + 1;
        const auto seed_runs = [&](std::size_t other) {
            bool in_run = false;
            for (std::size_t x = xl; x <= xr; ++x) {
                const bool o = open(other + x);
                if (o && !in_run) stack.push_back(static_cast<std::uint32_t>(other + x));
                in_run = o;
            }
        };
        if (y > 0) seed_runs(row - w);
        if (y + 1 < h) seed_runs(row + w);
    }
    return taken;
}

// The first index from `from` on whose byte is `value`, or n.
std::size_t find_byte(const std::uint8_t* bytes, std::size_t from, std::size_t n, std::uint8_t value) {
    if (from >= n) return n;
    const void* hit = std::memchr(bytes + from, value, n - from);
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes) : n;
}

void check_box(const BoxedMask& mask) {
    if (mask.flags.size() != mask.box_width * mask.box_height) invariant_failed("boxed mask: flags do not fill the box");
    if (mask.left + mask.box_width > mask.width || mask.top + mask.box_height > mask.height)
        invariant_failed("boxed mask: box beyond the frame");
    if (mask.flags.size() > std::numeric_limits<std::uint32_t>::max())
        invariant_failed("boxed mask: box too large for 32-bit pixel indices");
}

}  // namespace

// ---------------------------------------------------------------- erosion

std::vector<std::uint8_t> erode(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                std::size_t radius) {
    const std::size_t n = width * height;
    require_flags(mask.size(), width, height, "erode: mask smaller than its image");
    if (radius == 0) return {mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n)};
    // A radius beyond every line behaves like one just beyond the longest.
    const auto r = static_cast<std::ptrdiff_t>(std::min(radius, std::max(width, height)));
    FillVector<std::uint8_t> across;
    across.resize(n);
    rows::for_each_row(height, [&](std::size_t y) {
        erode_line<false>(mask.data() + y * width, across.data() + y * width, width, 1, r, true, true);
    });
    std::vector<std::uint8_t> out = rows::large_vector<std::uint8_t>(n);
    for_each_column_run(width, [&](std::size_t x0, std::size_t x1) {
        for (std::size_t x = x0; x < x1; ++x) erode_line<false>(across.data() + x, out.data() + x, height, width, r, true, true);
    });
    return out;
}

// ---------------------------------------------------------------- scale-up

std::vector<std::uint8_t> scale_up(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                   std::size_t out_width, std::size_t out_height) {
    require_flags(mask.size(), width, height, "scale up: mask smaller than its image");
    std::vector<std::uint8_t> out = rows::large_vector<std::uint8_t>(out_width * out_height);
    if (width == 0 || height == 0) return out;
    const std::vector<std::size_t> columns = nearest_working(0, out_width, width, out_width);
    rows::for_each_row(out_height, [&](std::size_t y) {
        const std::uint8_t* in = mask.data() + std::min(y * height / out_height, height - 1) * width;
        std::uint8_t* o = out.data() + y * out_width;
        for (std::size_t x = 0; x < out_width; ++x) o[x] = in[columns[x]];
    });
    return out;
}

BandRadii band_radii(std::size_t width, std::size_t height, std::size_t ww, std::size_t hh) {
    const double s = static_cast<double>(std::max(width, height)) / static_cast<double>(std::max(ww, hh));
    return {saturating_cast<std::size_t>(std::ceil(3.0 * s)) + 1, saturating_cast<std::size_t>(std::ceil(1.5 * s)) + 1};
}

// ---------------------------------------------------------------- boxed masks

BoxedMask BoxedMask::whole(std::span<const std::uint8_t> flags, std::size_t width, std::size_t height) {
    require_flags(flags.size(), width, height, "boxed mask: flags smaller than the frame");
    BoxedMask out = empty_box(width, height);
    out.box_width = width;
    out.box_height = height;
    out.flags.resize(width * height);
    for (std::size_t i = 0; i < width * height; ++i) out.flags[i] = flags[i] == 1 ? 1 : 0;
    return out;
}

std::vector<std::uint8_t> BoxedMask::frame() const {
    check_box(*this);
    std::vector<std::uint8_t> out = rows::large_vector<std::uint8_t>(width * height);
    rows::for_each_row(box_height, [&](std::size_t y) {
        std::memcpy(out.data() + (top + y) * width + left, flags.data() + y * box_width, box_width);
    });
    return out;
}

std::size_t BoxedMask::count() const {
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), std::uint8_t{1}));
}

// ---------------------------------------------------------------- refinement

BoxedMask refine_in_box(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh, const Texture& photo) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    if (photo.data.size() / 4 != w * h || photo.data.size() % 4 != 0) invariant_failed("texture size mismatch");
    require_flags(working.size(), ww, hh, "refine: working mask smaller than its size");
    if (w == 0 || h == 0 || ww == 0 || hh == 0) return empty_box(w, h);

    // The undecided band: about three working pixels into the coarse region
    // and one and a half out of it. Beyond the outer radius from the scaled-up
    // mask every pixel is background.
    const BandRadii radii = band_radii(w, h, ww, hh);
    BoxedMask out = box_around(working, ww, hh, w, h, radii.outer + 2);
    const std::size_t bw = out.box_width;
    const std::size_t bh = out.box_height;
    const std::size_t n = bw * bh;
    if (n == 0) return out;
    if (n > std::numeric_limits<std::uint32_t>::max()) invariant_failed("refine: box too large for 32-bit pixel indices");
    const std::size_t longest = std::max(w, h);
    const auto r_in = static_cast<std::ptrdiff_t>(std::min(radii.inner, longest));
    const auto r_out = static_cast<std::ptrdiff_t>(std::min(radii.outer, longest));

    // One byte a pixel: first the two row erosions (bit 0: the scaled-up
    // mask by the inner radius, bit 1: its complement by the outer radius),
    // then the label (2 vessel, 1 background, 0 undecided) and the queued
    // flag.
    constexpr std::uint8_t kQueued = 4;
    FillVector<std::uint8_t> cell;
    cell.resize(n);
    const std::vector<std::size_t> columns = nearest_working(out.left, bw, ww, w);
    const bool mask_left = out.left == 0;  // beyond the photograph's edge the mask counts as set
    const bool mask_right = out.left + bw == w;
    const bool mask_above = out.top == 0;
    const bool mask_below = out.top + bh == h;

    // Scale-up and the erosions along the rows. Rows with the same working
    // row are alike.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bh, 16), [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<std::uint8_t> line(bw), inner(bw), outer(bw);
        std::size_t done = hh;  // the working row of the last row made here
        const std::uint8_t* last = nullptr;
        for (std::size_t y = range.begin(); y != range.end(); ++y) {
            std::uint8_t* row = cell.data() + y * bw;
            const std::size_t wy = std::min((out.top + y) * hh / h, hh - 1);
            if (wy == done) {
                std::memcpy(row, last, bw);
                last = row;
                continue;
            }
            const std::uint8_t* in = working.data() + wy * ww;
            for (std::size_t x = 0; x < bw; ++x) line[x] = in[columns[x]];
            erode_line<false>(line.data(), inner.data(), bw, 1, r_in, mask_left, mask_right);
            erode_line<true>(line.data(), outer.data(), bw, 1, r_out, true, true);
            for (std::size_t x = 0; x < bw; ++x) row[x] = static_cast<std::uint8_t>(inner[x] | (outer[x] << 1));
            done = wy;
            last = row;
        }
    });

    // The erosions along the columns, in place: the forward sweep adds its
    // verdicts as bits 2 and 3, the backward sweep turns each pixel into its
    // label.
    for_each_column_run(bw, [&](std::size_t x0, std::size_t x1) {
        const std::size_t k = x1 - x0;
        std::vector<std::ptrdiff_t> unset_in(k, mask_above ? -r_in - 1 : -1);
        std::vector<std::ptrdiff_t> unset_out(k, -r_out - 1);
        for (std::size_t y = 0; y < bh; ++y) {
            const auto yy = static_cast<std::ptrdiff_t>(y);
            std::uint8_t* row = cell.data() + y * bw + x0;
            for (std::size_t c = 0; c < k; ++c) {
                const std::uint8_t b = row[c];
                if (!(b & 1)) unset_in[c] = yy;
                if (!(b & 2)) unset_out[c] = yy;
                const bool keep_in = (b & 1) && yy - unset_in[c] > r_in;
                const bool keep_out = (b & 2) && yy - unset_out[c] > r_out;
                row[c] = static_cast<std::uint8_t>(b | (keep_in ? 4 : 0) | (keep_out ? 8 : 0));
            }
        }
        const auto end = static_cast<std::ptrdiff_t>(bh);
        std::fill(unset_in.begin(), unset_in.end(), mask_below ? end + r_in : end);
        std::fill(unset_out.begin(), unset_out.end(), end + r_out);
        for (std::size_t y = bh; y-- > 0;) {
            const auto yy = static_cast<std::ptrdiff_t>(y);
            std::uint8_t* row = cell.data() + y * bw + x0;
            for (std::size_t c = 0; c < k; ++c) {
                const std::uint8_t b = row[c];
                if (!(b & 1)) unset_in[c] = yy;
                if (!(b & 2)) unset_out[c] = yy;
                const bool inner = (b & 4) && unset_in[c] - yy > r_in;
                const bool outer = (b & 8) && unset_out[c] - yy > r_out;
                row[c] = inner ? 2 : (outer ? 1 : 0);
            }
        }
    });

    // Costs of the undecided pixels, and the seeds: undecided pixels beside
    // a decided one, listed per run of rows in raster order. Beyond a box
    // edge inside the photograph lies decided background.
    FillVector<std::uint16_t> cost;
    cost.resize(n);
    constexpr std::size_t kSeedRows = 16;
    std::vector<std::vector<std::uint32_t>> seeds((bh + kSeedRows - 1) / kSeedRows);
    tbb::parallel_for(std::size_t{0}, seeds.size(), [&](std::size_t chunk) {
        const std::size_t y_end = std::min(bh, (chunk + 1) * kSeedRows);
        for (std::size_t y = chunk * kSeedRows; y < y_end; ++y) {
            const std::uint8_t* row = cell.data() + y * bw;
            for (std::size_t x = 0; x < bw; ++x) {
                if (row[x] != 0) continue;
                const std::size_t i = y * bw + x;
                cost[i] = edge_cost(photo, out.left + x, out.top + y);
                const bool seed = (x > 0 ? row[x - 1] != 0 : !mask_left) || (x + 1 < bw ? row[x + 1] != 0 : !mask_right) ||
                                  (y > 0 ? cell[i - bw] != 0 : !mask_above) ||
                                  (y + 1 < bh ? cell[i + bw] != 0 : !mask_below);
                if (seed) seeds[chunk].push_back(static_cast<std::uint32_t>(i));
            }
        }
    });

    // Growth: cost first, then the order of entry. A pixel enters with a cost
    // never below the one being served, so a first-in first-out list per cost
    // serves the entries in exactly that order.
    std::vector<std::vector<std::uint32_t>> queue(kMaxCost + 1);
    for (const auto& run : seeds)
        for (const std::uint32_t i : run) {
            cell[i] = kQueued;
            queue[cost[i]].push_back(i);
        }
    seeds = {};
    for (std::uint32_t c = 0; c <= kMaxCost; ++c) {
        for (std::size_t k = 0; k < queue[c].size(); ++k) {
            const std::size_t i = queue[c][k];
            const std::size_t x = i % bw;
            const std::size_t y = i / bw;
            const auto label = [&](std::size_t j) { return cell[j] & 3; };
            const bool vessel = (x > 0 && label(i - 1) == 2) || (x + 1 < bw && label(i + 1) == 2) ||
                                (y > 0 && label(i - bw) == 2) || (y + 1 < bh && label(i + bw) == 2);
            cell[i] = static_cast<std::uint8_t>((vessel ? 2 : 1) | kQueued);
            const auto grow = [&](std::size_t j) {
                if (cell[j] != 0) return;  // decided or queued
                cell[j] = kQueued;
                queue[std::max<std::uint32_t>(cost[j], c)].push_back(static_cast<std::uint32_t>(j));
            };
            if (x > 0) grow(i - 1);
            if (x + 1 < bw) grow(i + 1);
            if (y > 0) grow(i - bw);
            if (y + 1 < bh) grow(i + bw);
        }
        queue[c] = {};
    }

    rows::for_each_row(bh, [&](std::size_t y) {
        for (std::size_t i = y * bw, e = i + bw; i < e; ++i) cell[i] = (cell[i] & 3) == 2 ? 1 : 0;
    });
    out.flags = std::move(cell);
    return out;
}

std::vector<std::uint8_t> refine(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh,
                                 const Texture& photo) {
    return refine_in_box(working, ww, hh, photo).frame();
}

// ---------------------------------------------------------------- largest piece and holes

void keep_largest_component(BoxedMask& mask) {
    check_box(mask);
    const std::size_t w = mask.box_width;
    const std::size_t h = mask.box_height;
    const std::size_t n = w * h;
    std::uint8_t* flags = mask.flags.data();
    // Pieces are marked 2 as they are measured, the kept one 3.
    std::vector<std::uint32_t> stack;
    std::size_t kept = n;
    std::size_t kept_size = 0;
    for (std::size_t start = find_byte(flags, 0, n, 1); start < n; start = find_byte(flags, start + 1, n, 1)) {
        const std::size_t size = flood_runs(
            start, w, h, stack, [&](std::size_t j) { return flags[j] == 1; }, [&](std::size_t j) { flags[j] = 2; });
        if (size >= kept_size) {
            kept = start;
            kept_size = size;
        }
    }
    if (kept_size == 0) return;  // no vessel pixel: unchanged
    flood_runs(kept, w, h, stack, [&](std::size_t j) { return flags[j] == 2; }, [&](std::size_t j) { flags[j] = 3; });
    rows::for_each_row(h, [&](std::size_t y) {
        for (std::size_t i = y * w, e = i + w; i < e; ++i) flags[i] = flags[i] == 3 ? 1 : 0;
    });
}

void fill_holes_except(BoxedMask& mask, std::span<const std::uint8_t> openings, std::size_t ww, std::size_t hh) {
    check_box(mask);
    require_flags(openings.size(), ww, hh, "fill holes: opening mask smaller than its size");
    const std::size_t w = mask.box_width;
    const std::size_t h = mask.box_height;
    const std::size_t n = w * h;
    if (n == 0) return;
    std::uint8_t* flags = mask.flags.data();

    // Background reached from the box's border is marked 2: a box edge inside
    // the frame borders on the background around the box, which reaches the
    // frame's border.
    std::vector<std::uint32_t> stack;
    const auto outside = [&](std::size_t j) { return flags[j] == 0; };
    const auto take_outside = [&](std::size_t j) { flags[j] = 2; };
    const auto from = [&](std::size_t j) {
        if (flags[j] == 0) flood_runs(j, w, h, stack, outside, take_outside);
    };
    for (std::size_t x = 0; x < w; ++x) {
        from(x);
        from((h - 1) * w + x);
    }
    for (std::size_t y = 0; y < h; ++y) {
        from(y * w);
        from(y * w + w - 1);
    }

    // What is left at 0 are the holes. A hole that holds an opening pixel
    // (the nearest working pixel is one) stays background; the rest are
    // filled.
    const auto opening_end = openings.begin() + static_cast<std::ptrdiff_t>(ww * hh);
    if (std::find(openings.begin(), opening_end, 1) != opening_end) {
        const std::vector<std::size_t> columns = nearest_working(mask.left, w, ww, mask.width);
        const std::vector<std::size_t> rows_of = nearest_working(mask.top, h, hh, mask.height);
        std::vector<std::uint32_t> piece;
        for (std::size_t start = find_byte(flags, 0, n, 0); start < n; start = find_byte(flags, start + 1, n, 0)) {
            piece.clear();
            bool keep_open = false;
            flood_runs(
                start, w, h, stack, [&](std::size_t j) { return flags[j] == 0; },
                [&](std::size_t j) {
                    flags[j] = 3;
                    piece.push_back(static_cast<std::uint32_t>(j));
                    keep_open = keep_open || openings[rows_of[j / w] * ww + columns[j % w]] == 1;
                });
            const std::uint8_t mark = keep_open ? 2 : 1;
            for (const std::uint32_t j : piece) flags[j] = mark;
        }
    }
    rows::for_each_row(h, [&](std::size_t y) {
        for (std::size_t i = y * w, e = i + w; i < e; ++i) flags[i] = flags[i] == 2 ? 0 : 1;
    });
}

void fill_holes_except(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                       std::span<const std::uint8_t> openings, std::size_t ww, std::size_t hh) {
    require_flags(mask.size(), width, height, "fill holes: mask smaller than its image");
    BoxedMask boxed = BoxedMask::whole(mask, width, height);
    fill_holes_except(boxed, openings, ww, hh);
    std::copy(boxed.flags.begin(), boxed.flags.end(), mask.begin());
}

}  // namespace ostrel::detect
