#include "ostrel/prep/proxy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ostrel/core/buffer.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "rows.hpp"

namespace ostrel {
namespace {

int l1_distance(const std::uint8_t* p, const std::array<int, 3>& bg) {
    return std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]);
}

// Scanline flood fill from `seed` over the 4-connected pixels for which
// `open(i)` holds; `take(i)` claims a pixel so that `open` no longer holds
// for it. Works row runs at a time with an explicit stack of pixel indices,
// one entry per run, so the rows are read in order rather than pixel by
// pixel in a random walk. Returns the number of pixels taken. The set of
// pixels reached does not depend on the order in which runs are worked off.
template <class Index, class Open, class Take>
std::size_t flood(std::size_t seed, std::size_t width, std::size_t height, std::vector<Index>& stack, Open&& open,
                  Take&& take) {
    std::size_t taken = 0;
    stack.push_back(static_cast<Index>(seed));
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        if (!open(i)) continue;
        const std::size_t y = i / width;
        const std::size_t row = y * width;
        std::size_t xl = i - row;
        std::size_t xr = xl;
        while (xl > 0 && open(row + xl - 1)) --xl;
        while (xr + 1 < width && open(row + xr + 1)) ++xr;
        for (std::size_t x = xl; x <= xr; ++x) take(row + x);
        taken += xr - xl + 1;
        // One seed for every run of open pixels next to this run, above and below.
        auto seed_runs = [&](std::size_t other) {
            bool in_run = false;
            for (std::size_t x = xl; x <= xr; ++x) {
                const bool o = open(other + x);
                if (o && !in_run) stack.push_back(static_cast<Index>(other + x));
                in_run = o;
            }
        };
        if (y > 0) seed_runs(row - width);
        if (y + 1 < height) seed_runs(row + width);
    }
    return taken;
}

// Labels the 4-connected vessel regions in row-major order of their first
// pixel and returns the label of the largest (the highest label among
// equals), or 0 when there is none. `Index` is the pixel index type: 32 bits
// whenever the mask is small enough.
template <class Index>
std::uint32_t label_components(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                               FillVector<std::uint32_t>& labels) {
    const std::size_t n = width * height;
    std::vector<Index> stack;
    std::uint32_t next = 0;
    std::uint32_t kept = 0;
    std::size_t kept_size = 0;
    for (std::size_t start = 0; start < n; ++start) {
        if (mask[start] != 1 || labels[start] != 0) continue;
        if (next == std::numeric_limits<std::uint32_t>::max()) invariant_failed("too many mask components");
        const std::uint32_t label = ++next;
        const std::size_t size = flood(
            start, width, height, stack, [&](std::size_t j) { return mask[j] == 1 && labels[j] == 0; },
            [&](std::size_t j) { labels[j] = label; });
        if (size >= kept_size) {
            kept = label;
            kept_size = size;
        }
    }
    return kept;
}

// Marks the background pixels that are 4-connected through background to
// the image border.
template <class Index>
void reach_from_border(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                       FillVector<std::uint8_t>& visited) {
    std::vector<Index> stack;
    auto open = [&](std::size_t j) { return mask[j] == 0 && visited[j] == 0; };
    auto take = [&](std::size_t j) { visited[j] = 1; };
    auto from = [&](std::size_t j) {
        if (open(j)) flood(j, width, height, stack, open, take);
    };
    for (std::size_t x = 0; x < width; ++x) {
        from(x);
        from((height - 1) * width + x);
    }
    for (std::size_t y = 0; y < height; ++y) {
        from(y * width);
        from(y * width + width - 1);
    }
}

bool fits_32_bits(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

// Linear interpolation of `v` at t in [0, n − 1] between the entries around it.
double interpolate(const std::vector<double>& v, double t) {
    const std::size_t n = v.size();
    const double tc = std::fmin(std::fmax(t, 0.0), static_cast<double>(n - 1));
    const std::size_t i0 = saturating_cast<std::size_t>(std::floor(tc));
    const std::size_t i1 = std::min(i0 + 1, n - 1);
    const double f = tc - static_cast<double>(i0);
    return v[i0] * (1.0 - f) + v[i1] * f;
}

}  // namespace

// ---------------------------------------------------------------- proxy

std::optional<Proxy> Proxy::from_mask(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                      std::optional<double> axis) {
    // Leftmost and rightmost vessel column of every row; width marks an
    // empty row.
    std::vector<std::size_t> first(height, width);
    std::vector<std::size_t> last(height, width);
    rows::for_each_row(height, [&](std::size_t y) {
        const std::uint8_t* row = mask.data() + y * width;
        std::size_t l = 0;
        while (l < width && row[l] == 0) ++l;
        if (l == width) return;
        std::size_t r = width - 1;
        while (row[r] == 0) --r;
        first[y] = l;
        last[y] = r;
    });

    std::size_t top = height;
    std::size_t bottom = 0;
    for (std::size_t y = 0; y < height; ++y) {
        if (first[y] == width) continue;
        if (top == height) top = y;
        bottom = y;
    }
    if (top == height) return std::nullopt;

    Proxy p;
    p.top = top;
    p.bottom = bottom;
    if (axis) {
        p.axis = *axis;
    } else {
        std::vector<double> mids;
        for (std::size_t y = top; y <= bottom; ++y)
            if (first[y] != width)
                mids.push_back((static_cast<double>(first[y]) + static_cast<double>(last[y]) + 1.0) / 2.0);
        std::sort(mids.begin(), mids.end());
        p.axis = mids[mids.size() / 2];
    }

    const std::size_t n_rows = bottom - top + 1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    p.left_raw.assign(n_rows, nan);
    p.right_raw.assign(n_rows, nan);
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::size_t y = top + i;
        if (first[y] == width) continue;
        p.left_raw[i] = p.axis - static_cast<double>(first[y]);
        p.right_raw[i] = static_cast<double>(last[y] + 1) - p.axis;
    }
    proxy::fill_gaps(p.left_raw);
    proxy::fill_gaps(p.right_raw);

    auto smoothed = [&](const std::vector<double>& raw) {
        std::vector<double> out = proxy::smooth_outline(raw, height);
        for (double& v : out)
            if (!(v >= 0.5)) v = 0.5;  // also replaces NaN
        return out;
    };
    p.left = smoothed(p.left_raw);
    p.right = smoothed(p.right_raw);
    return p;
}

std::pair<double, double> Proxy::radii(double y) const {
    const double t = y - static_cast<double>(top) - 0.5;
    return {interpolate(left, t), interpolate(right, t)};
}

std::pair<double, double> Proxy::raw_bounds(double y) const {
    const double t = y - static_cast<double>(top) - 0.5;
    return {axis - interpolate(left_raw, t), axis + interpolate(right_raw, t)};
}

namespace proxy {

// ---------------------------------------------------------------- segmentation

std::vector<std::uint8_t> segment(const Texture& image) {
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    std::vector<std::uint8_t> mask(w * h, 0);
    if (w == 0 || h == 0) return mask;

    // Border entries: top and bottom pixel of each column, then the left and
    // right pixel of each row (corners, and a single row or column, twice).
    std::vector<const std::uint8_t*> border;
    border.reserve(2 * w + 2 * h);
    for (std::size_t x = 0; x < w; ++x) {
        border.push_back(image.pixel(x, 0));
        border.push_back(image.pixel(x, h - 1));
    }
    for (std::size_t y = 0; y < h; ++y) {
        border.push_back(image.pixel(0, y));
        border.push_back(image.pixel(w - 1, y));
    }
    const std::size_t count = border.size();

    // Background colour: the per-channel median (upper middle for an even count).
    std::array<int, 3> bg{};
    std::vector<int> values(count);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < count; ++i) values[i] = border[i][c];
        std::sort(values.begin(), values.end());
        bg[static_cast<std::size_t>(c)] = values[count / 2];
    }

    // Threshold from the border's 90th-percentile distance to it.
    for (std::size_t i = 0; i < count; ++i) values[i] = l1_distance(border[i], bg);
    std::sort(values.begin(), values.end());
    const int m = values[9 * count / 10];
    const int t = std::max(3 * m, 45);

    rows::for_each_row(h, [&](std::size_t y) {
        const std::uint8_t* p = image.pixel(0, y);
        std::uint8_t* out = mask.data() + y * w;
        for (std::size_t x = 0; x < w; ++x, p += 4) out[x] = (p[3] >= 128 && l1_distance(p, bg) > t) ? 1 : 0;
    });

    keep_largest_component(mask, w, h);
    fill_holes(mask, w, h);
    return mask;
}

void keep_largest_component(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    const std::size_t n = width * height;
    if (n == 0) return;
    // The label map is zeroed by the row tasks, so that its pages are first
    // touched in parallel.
    FillVector<std::uint32_t> labels;
    labels.resize(n);
    rows::for_each_row(height, [&](std::size_t y) { std::fill_n(labels.data() + y * width, width, 0u); });
    const std::uint32_t kept = fits_32_bits(n) ? label_components<std::uint32_t>(mask, width, height, labels)
                                               : label_components<std::size_t>(mask, width, height, labels);
    if (kept == 0) return;  // no vessel pixel: unchanged
    rows::for_each_row(height, [&](std::size_t y) {
        for (std::size_t i = y * width, e = i + width; i < e; ++i) mask[i] = labels[i] == kept ? 1 : 0;
    });
}

void fill_holes(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    const std::size_t n = width * height;
    if (n == 0) return;
    FillVector<std::uint8_t> visited;
    visited.resize(n);
    rows::for_each_row(height, [&](std::size_t y) { std::fill_n(visited.data() + y * width, width, 0); });
    if (fits_32_bits(n)) reach_from_border<std::uint32_t>(mask, width, height, visited);
    else reach_from_border<std::size_t>(mask, width, height, visited);
    rows::for_each_row(height, [&](std::size_t y) {
        for (std::size_t i = y * width, e = i + width; i < e; ++i) mask[i] = visited[i] ? 0 : 1;
    });
}

// ---------------------------------------------------------------- outlines

void fill_gaps(std::vector<double>& values) {
    std::vector<std::size_t> valid;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isfinite(values[i])) valid.push_back(i);
    if (valid.empty()) {
        std::fill(values.begin(), values.end(), 0.5);
        return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isfinite(values[i])) continue;
        const auto after = std::lower_bound(valid.begin(), valid.end(), i);
        if (after == valid.begin()) {
            values[i] = values[valid.front()];
        } else if (after == valid.end()) {
            values[i] = values[valid.back()];
        } else {
            const std::size_t a = *(after - 1);
            const std::size_t b = *after;
            values[i] = values[a] + static_cast<double>(i - a) * (values[b] - values[a]) / static_cast<double>(b - a);
        }
    }
}

std::vector<double> smooth_outline(std::span<const double> values, std::size_t size) {
    const std::size_t n = values.size();
    if (n < 3) return {values.begin(), values.end()};

    const std::size_t r1 = std::clamp<std::size_t>(size / 100, 3, 30);
    std::vector<double> median(n);
    std::vector<double> window;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i >= r1 ? i - r1 : 0;
        const std::size_t hi = std::min(i + r1, n - 1);
        window.assign(values.begin() + static_cast<std::ptrdiff_t>(lo), values.begin() + static_cast<std::ptrdiff_t>(hi + 1));
        std::sort(window.begin(), window.end(), TotalOrderLess{});
        median[i] = window[window.size() / 2];
    }

    const double sigma = std::max(static_cast<double>(size) / 600.0, 1.0);
    const auto r2 = static_cast<std::ptrdiff_t>(std::ceil(3.0 * sigma));
    std::vector<double> weights(static_cast<std::size_t>(2 * r2 + 1));
    for (std::ptrdiff_t k = -r2; k <= r2; ++k) {
        const double q = static_cast<double>(k) / sigma;
        weights[static_cast<std::size_t>(k + r2)] = std::exp(-0.5 * (q * q));
    }
    std::vector<double> out(n);
    const auto sn = static_cast<std::ptrdiff_t>(n);
    for (std::ptrdiff_t i = 0; i < sn; ++i) {
        double num = 0.0;
        double den = 0.0;
        for (std::ptrdiff_t k = -r2; k <= r2; ++k) {
            const std::ptrdiff_t j = i + k;
            if (j < 0 || j >= sn) continue;
            const double wk = weights[static_cast<std::size_t>(k + r2)];
            num += wk * median[static_cast<std::size_t>(j)];
            den += wk;
        }
        out[static_cast<std::size_t>(i)] = num / den;
    }
    return out;
}

// ---------------------------------------------------------------- sampling

std::array<float, 4> sample(const Texture& image, double x, double y) {
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    if (w == 0 || h == 0) invariant_failed("sample of an image without pixels");
    // fmax/fmin also bring a position that is not a number to the first pixel.
    // The clamped positions are not negative: the casts truncate to the floor.
    const double fx = std::fmin(std::fmax(x - 0.5, 0.0), static_cast<double>(w - 1));
    const double fy = std::fmin(std::fmax(y - 0.5, 0.0), static_cast<double>(h - 1));
    const auto x0 = static_cast<std::size_t>(fx);
    const auto y0 = static_cast<std::size_t>(fy);
    const std::size_t x1 = std::min(x0 + 1, w - 1);
    const std::size_t y1 = std::min(y0 + 1, h - 1);
    const auto tx = static_cast<float>(fx - static_cast<double>(x0));
    const auto ty = static_cast<float>(fy - static_cast<double>(y0));
    const std::uint8_t* p00 = image.pixel(x0, y0);
    const std::uint8_t* p10 = image.pixel(x1, y0);
    const std::uint8_t* p01 = image.pixel(x0, y1);
    const std::uint8_t* p11 = image.pixel(x1, y1);
    std::array<float, 4> out{};
    for (std::size_t c = 0; c < 4; ++c) {
        const float a = p00[c], b = p10[c], d = p01[c], e = p11[c];
        const float upper = a + (b - a) * tx;
        const float lower = d + (e - d) * tx;
        out[c] = upper + (lower - upper) * ty;
    }
    return out;
}

}  // namespace proxy
}  // namespace ostrel
