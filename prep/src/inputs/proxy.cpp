#include "ostrel/prep/proxy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <tbb/parallel_for.h>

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

bool fits_32_bits(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

// Rows of one strip of the component search.
constexpr std::size_t kStripRows = 64;

// The part of a 4-connected component that lies in one strip of rows.
struct StripPiece {
    std::size_t size = 0;   // pixels
    std::size_t first = 0;  // the first pixel in row-major order
    bool border = false;    // holds a pixel of the image's border
};

// The 4-connected components of the pixels whose flag equals `value`, found
// strip by strip on the pool and joined across the strips' edges. A
// component is the same set of pixels however it was found, so nothing
// depends on the number of threads.
class StripComponents {
public:
    StripComponents(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height, std::uint8_t value)
        : width_(width), strips_((height + kStripRows - 1) / kStripRows) {
        // Within its strip every piece gets the label 1 + its index in the
        // strip's list; the strip's tasks zero their own rows of the label
        // map first, so that its pages are first touched in parallel.
        labels_.resize(width * height);
        std::vector<std::vector<StripPiece>> pieces(strips_);
        tbb::parallel_for(std::size_t{0}, strips_, [&](std::size_t s) {
            const std::size_t y0 = s * kStripRows;
            const std::size_t rows = std::min(kStripRows, height - y0);
            const std::size_t base = y0 * width;
            const std::size_t n = rows * width;
            std::uint32_t* labels = labels_.data() + base;
            std::fill_n(labels, n, 0u);
            const std::uint8_t* flags = mask.data() + base;
            auto& list = pieces[s];
            auto open = [&](std::size_t j) { return flags[j] == value && labels[j] == 0; };
            auto label_pieces = [&](auto index_type) {
                std::vector<decltype(index_type)> stack;
                for (std::size_t start = 0; start < n; ++start) {
                    if (!open(start)) continue;
                    if (list.size() == std::numeric_limits<std::uint32_t>::max())
                        invariant_failed("too many mask components");
                    const auto label = static_cast<std::uint32_t>(list.size() + 1);
                    const std::size_t size =
                        flood(start, width, rows, stack, open, [&](std::size_t j) { labels[j] = label; });
                    list.push_back({size, base + start, false});
                }
            };
            if (fits_32_bits(n)) label_pieces(std::uint32_t{});
            else label_pieces(std::size_t{});
            // The image's border: the first and last column of every row,
            // the first and the last row of the image.
            auto mark = [&](std::size_t j) {
                if (labels[j] != 0) list[labels[j] - 1].border = true;
            };
            for (std::size_t y = 0; y < rows; ++y) {
                mark(y * width);
                mark(y * width + width - 1);
            }
            if (s == 0)
                for (std::size_t x = 0; x < width; ++x) mark(x);
            if (s + 1 == strips_)
                for (std::size_t x = 0; x < width; ++x) mark((rows - 1) * width + x);
        });

        // Number the pieces strip after strip, then join the pieces that
        // meet across the edge between two strips.
        first_piece_.resize(strips_ + 1, 0);
        for (std::size_t s = 0; s < strips_; ++s) first_piece_[s + 1] = first_piece_[s] + pieces[s].size();
        parent_.resize(first_piece_[strips_]);
        for (std::size_t k = 0; k < parent_.size(); ++k) parent_[k] = k;
        for (std::size_t s = 0; s + 1 < strips_; ++s) {
            const std::uint32_t* above = labels_.data() + ((s + 1) * kStripRows - 1) * width;
            const std::uint32_t* below = above + width;
            for (std::size_t x = 0; x < width; ++x)
                if (above[x] != 0 && below[x] != 0)
                    join(first_piece_[s] + above[x] - 1, first_piece_[s + 1] + below[x] - 1);
        }
        // Every piece points at its component's root; the root carries the
        // component's size, first pixel and border flag.
        components_.resize(parent_.size());
        for (std::size_t s = 0; s < strips_; ++s)
            for (std::size_t k = 0; k < pieces[s].size(); ++k) {
                const std::size_t id = first_piece_[s] + k;
                parent_[id] = find(id);
                StripPiece& c = components_[parent_[id]];
                const StripPiece& p = pieces[s][k];
                if (c.size == 0) c.first = p.first;  // pieces come in row-major order of their first pixels
                c.size += p.size;
                c.border = c.border || p.border;
            }
    }

    // The roots: one piece of every component.
    std::vector<std::size_t> roots() const {
        std::vector<std::size_t> out;
        for (std::size_t k = 0; k < parent_.size(); ++k)
            if (parent_[k] == k) out.push_back(k);
        return out;
    }
    const StripPiece& info(std::size_t root) const { return components_[root]; }

    // Rewrites the mask row by row on the pool: a pixel of a component gets
    // flag(the component's root), any other pixel `other`.
    template <class Flag>
    void rewrite(std::span<std::uint8_t> mask, std::size_t height, Flag&& flag, std::uint8_t other) const {
        std::vector<std::uint8_t> by_piece(parent_.size());
        for (std::size_t k = 0; k < parent_.size(); ++k) by_piece[k] = flag(parent_[k]);
        rows::for_each_row(height, [&](std::size_t y) {
            const std::uint8_t* piece = by_piece.data() + first_piece_[y / kStripRows];
            const std::uint32_t* labels = labels_.data() + y * width_;
            std::uint8_t* out = mask.data() + y * width_;
            for (std::size_t x = 0; x < width_; ++x) out[x] = labels[x] != 0 ? piece[labels[x] - 1] : other;
        });
    }

private:
    std::size_t find(std::size_t k) {
        while (parent_[k] != k) {
            parent_[k] = parent_[parent_[k]];
            k = parent_[k];
        }
        return k;
    }
    void join(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

    std::size_t width_;
    std::size_t strips_;
    FillVector<std::uint32_t> labels_;
    std::vector<std::size_t> first_piece_;  // per strip: the number of its first piece; one more entry at the end
    std::vector<std::size_t> parent_;       // per piece
    std::vector<StripPiece> components_;    // per root
};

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

std::vector<std::uint8_t> vessel_test(const Texture& image) {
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
    return mask;
}

std::vector<std::uint8_t> segment(const Texture& image) {
    return segment_from_test(vessel_test(image), image.width, image.height);
}

std::vector<std::uint8_t> segment_from_test(std::vector<std::uint8_t> mask, std::size_t width, std::size_t height) {
    if (width == 0 || height == 0) return mask;
    keep_largest_component(mask, width, height);
    fill_holes(mask, width, height);
    return mask;
}

void keep_largest_component(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    if (width * height == 0) return;
    const StripComponents components(mask, width, height, 1);
    // The largest component; of equal ones, the one whose first pixel comes
    // last in row-major order.
    std::optional<std::size_t> kept;
    for (std::size_t root : components.roots()) {
        const StripPiece& c = components.info(root);
        if (!kept || c.size > components.info(*kept).size ||
            (c.size == components.info(*kept).size && c.first > components.info(*kept).first))
            kept = root;
    }
    if (!kept) return;  // no vessel pixel: unchanged
    components.rewrite(mask, height, [&](std::size_t root) { return root == *kept ? 1 : 0; }, 0);
}

void fill_holes(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    if (width * height == 0) return;
    // Background stays background only in a component that reaches the border.
    const StripComponents components(mask, width, height, 0);
    components.rewrite(mask, height, [&](std::size_t root) { return components.info(root).border ? 0 : 1; }, 1);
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
