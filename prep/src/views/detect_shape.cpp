// Vessel detection, second stage: handle openings, floor shadows, the
// opening by one pixel, the refinement at full resolution, the hole filling
// that leaves the openings open, and the two image forms of the result.

#include <algorithm>
#include <array>
#include <cmath>
#include <queue>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel::detect {

namespace {

constexpr std::size_t kMinOpeningSpan = 8;     // last − first of a row below this: no candidates
constexpr float kOpeningColourDistance = 7.0f;  // Lab distance to the row's background below this
constexpr std::uint16_t kOpeningGradient = 47;  // and a gradient at most this
constexpr std::size_t kMinOpeningPixels = 6;
constexpr std::size_t kMinShadowFitRows = 8;

void check_size(std::size_t have, std::size_t width, std::size_t height, const char* what) {
    if (have < width * height) invariant_failed(what);
}

// First and last set column of a row, if any.
std::optional<std::pair<std::size_t, std::size_t>> row_extent(const std::uint8_t* row, std::size_t width) {
    std::size_t x = 0;
    while (x < width && row[x] != 1) ++x;
    if (x == width) return std::nullopt;
    std::size_t last = width - 1;
    while (row[last] != 1) --last;
    return std::pair{x, last};
}

// Keeps, along one line of `count` flags `stride` apart, the set flags whose
// runs of set flags to either side are longer than r (a run reaching the
// line's end counts as unbounded).
void erode_line(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t stride,
                std::ptrdiff_t r) {
    const auto n = static_cast<std::ptrdiff_t>(count);
    std::ptrdiff_t last_unset = -r - 1;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const bool set = in[i * static_cast<std::ptrdiff_t>(stride)] == 1;
        if (!set) last_unset = i;
        out[i * static_cast<std::ptrdiff_t>(stride)] = set && i - last_unset > r ? 1 : 0;
    }
    std::ptrdiff_t next_unset = n + r;
    for (std::ptrdiff_t i = n; i-- > 0;) {
        if (in[i * static_cast<std::ptrdiff_t>(stride)] != 1) next_unset = i;
        if (next_unset - i <= r) out[i * static_cast<std::ptrdiff_t>(stride)] = 0;
    }
}

}  // namespace

std::vector<std::uint8_t> handle_openings(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                                          std::span<const Lab> blurred, std::span<const std::uint16_t> gradient) {
    const std::size_t n = width * height;
    check_size(mask.size(), width, height, "handle openings: mask smaller than its image");
    check_size(blurred.size(), width, height, "handle openings: image smaller than its size");
    check_size(gradient.size(), width, height, "handle openings: gradient smaller than its image");
    const auto area = static_cast<std::size_t>(std::count(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n), 1));

    std::vector<std::uint8_t> candidates(n, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row = y * width;
        const auto extent = row_extent(mask.data() + row, width);
        if (!extent) continue;
        const auto [first, last] = *extent;
        if (last - first < kMinOpeningSpan) continue;

        // The background two to seven pixels outside either end of the span.
        Lab sum{};
        std::size_t samples = 0;
        const auto add = [&](std::size_t x) {
            for (std::size_t c = 0; c < 3; ++c) sum[c] += blurred[row + x][c];
            ++samples;
        };
        for (std::size_t k = 2; k <= 7; ++k)
            if (first >= k) add(first - k);
        for (std::size_t k = 2; k <= 7; ++k)
            if (last + k < width) add(last + k);
        if (samples == 0) continue;
        Lab mean{};
        for (std::size_t c = 0; c < 3; ++c) mean[c] = sum[c] / static_cast<float>(samples);

        const double middle = (static_cast<double>(first) + static_cast<double>(last)) / 2.0;
        const double quarter = static_cast<double>(last - first) / 4.0;
        for (std::size_t x = first; x <= last; ++x) {
            if (!(std::abs(static_cast<double>(x) - middle) > quarter)) continue;
            const Lab& v = blurred[row + x];
            float d2 = 0.0f;
            for (std::size_t c = 0; c < 3; ++c) d2 += (v[c] - mean[c]) * (v[c] - mean[c]);
            if (std::sqrt(d2) < kOpeningColourDistance && gradient[row + x] <= kOpeningGradient) candidates[row + x] = 1;
        }
    }

    const Components parts = components(candidates, width, height);
    std::vector<std::uint8_t> open_outside(parts.sizes.size(), 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = y * width + x;
            const std::uint32_t label = parts.labels[i];
            if (label == 0 || open_outside[label]) continue;
            const bool border = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
            const bool beside_background = (x > 0 && mask[i - 1] != 1) || (x + 1 < width && mask[i + 1] != 1) ||
                                           (y > 0 && mask[i - width] != 1) || (y + 1 < height && mask[i + width] != 1);
            if (border || beside_background) open_outside[label] = 1;
        }

    std::vector<std::uint8_t> openings(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t label = parts.labels[i];
        if (label == 0 || open_outside[label]) continue;
        const std::size_t size = parts.sizes[label];
        if (size < kMinOpeningPixels || 2000 * size < area) continue;
        openings[i] = 1;
        mask[i] = 0;
    }
    return openings;
}

CentreLine fit_centre_line(std::span<const std::array<double, 2>> fit) {
    const std::size_t count = fit.size();
    if (count == 0) return {};
    std::vector<double> sorted(count);
    for (std::size_t i = 0; i < count; ++i) sorted[i] = fit[i][1];
    std::sort(sorted.begin(), sorted.end());
    double b = sorted[count / 2];
    double k = 0.0;
    std::vector<double> residuals(count);
    for (int iteration = 0; iteration < 4; ++iteration) {
        for (std::size_t i = 0; i < count; ++i) residuals[i] = std::abs(fit[i][1] - b - k * fit[i][0]);
        sorted = residuals;
        std::sort(sorted.begin(), sorted.end());
        const double limit = 1.5 * sorted[count / 2] + 0.5;
        double inliers = 0.0, sy = 0.0, sc = 0.0, syy = 0.0, syc = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!(residuals[i] <= limit)) continue;
            const double y = fit[i][0];
            const double c = fit[i][1];
            inliers += 1.0;
            sy += y;
            sc += c;
            syy += y * y;
            syc += y * c;
        }
        const double det = inliers * syy - sy * sy;
        if (inliers < 4.0 || std::abs(det) < 1e-9) break;
        k = std::clamp((inliers * syc - sc * sy) / det, -0.36, 0.36);
        b = (sc - k * sy) / inliers;
    }
    return {b, k};
}

void clip_floor_shadows(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    check_size(mask.size(), width, height, "floor shadows: mask smaller than its image");
    struct Span {
        double y, first, end;
    };
    std::vector<Span> spans;
    for (std::size_t y = 0; y < height; ++y)
        if (const auto extent = row_extent(mask.data() + y * width, width))
            spans.push_back({static_cast<double>(y), static_cast<double>(extent->first),
                             static_cast<double>(extent->second + 1)});
    if (spans.empty()) return;

    const double y_first = spans.front().y;
    const double y_last = spans.back().y;
    const double y_cut = y_last - 0.35 * (y_last - y_first + 1.0);

    std::vector<std::array<double, 2>> fit;  // (y, centre)
    for (const Span& s : spans)
        if (s.y < y_cut) fit.push_back({s.y, (s.first + s.end) / 2.0});
    if (fit.size() < kMinShadowFitRows) return;

    const CentreLine line = fit_centre_line(fit);
    const double b = line.b, k = line.k;

    double widest = 0.0;
    for (const Span& s : spans) widest = std::max(widest, s.end - s.first);
    const double margin = 0.015 * widest + 1.5;
    for (const Span& s : spans) {
        if (s.y < y_cut) continue;
        const double p = k * s.y + b;
        const double half = std::min(p - s.first, s.end - p) + margin;
        if (!(half > margin)) continue;
        std::uint8_t* row = mask.data() + static_cast<std::size_t>(s.y) * width;
        for (std::size_t x = 0; x < width; ++x)
            if (std::abs(static_cast<double>(x) + 0.5 - p) > half) row[x] = 0;
    }
}

std::vector<std::uint8_t> erode(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                std::size_t radius) {
    const std::size_t n = width * height;
    check_size(mask.size(), width, height, "erode: mask smaller than its image");
    if (radius == 0) return {mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n)};
    // A radius beyond every line behaves like one just beyond the longest.
    const auto r = static_cast<std::ptrdiff_t>(std::min(radius, std::max(width, height)));

    std::vector<std::uint8_t> across(n);
    for (std::size_t y = 0; y < height; ++y) erode_line(mask.data() + y * width, across.data() + y * width, width, 1, r);

    // The columns are swept row by row, all columns at once, to read memory
    // in order.
    std::vector<std::uint8_t> out(n);
    std::vector<std::ptrdiff_t> unset(width, -r - 1);
    for (std::size_t y = 0; y < height; ++y) {
        const auto yy = static_cast<std::ptrdiff_t>(y);
        const std::uint8_t* in = across.data() + y * width;
        std::uint8_t* o = out.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const bool set = in[x] == 1;
            if (!set) unset[x] = yy;
            o[x] = set && yy - unset[x] > r ? 1 : 0;
        }
    }
    std::fill(unset.begin(), unset.end(), static_cast<std::ptrdiff_t>(height) + r);
    for (std::size_t y = height; y-- > 0;) {
        const auto yy = static_cast<std::ptrdiff_t>(y);
        const std::uint8_t* in = across.data() + y * width;
        std::uint8_t* o = out.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            if (in[x] != 1) unset[x] = yy;
            if (unset[x] - yy <= r) o[x] = 0;
        }
    }
    return out;
}

void open(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    check_size(mask.size(), width, height, "open: mask smaller than its image");
    std::vector<std::uint8_t> complement = erode(mask, width, height, 1);
    for (auto& f : complement) f = f == 1 ? 0 : 1;
    const std::vector<std::uint8_t> shrunk = erode(complement, width, height, 1);
    for (std::size_t i = 0; i < width * height; ++i) mask[i] = shrunk[i] == 1 ? 0 : 1;
}

std::vector<std::uint8_t> scale_up(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                   std::size_t out_width, std::size_t out_height) {
    check_size(mask.size(), width, height, "scale up: mask smaller than its image");
    if (width == 0 || height == 0) return std::vector<std::uint8_t>(out_width * out_height, 0);
    std::vector<std::size_t> columns(out_width);
    for (std::size_t x = 0; x < out_width; ++x) columns[x] = std::min(x * width / out_width, width - 1);
    std::vector<std::uint8_t> out(out_width * out_height);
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

std::vector<std::uint8_t> refine(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh,
                                 const Texture& photo) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const std::size_t n = w * h;
    if (photo.data.size() / 4 != n || photo.data.size() % 4 != 0) invariant_failed("texture size mismatch");
    check_size(working.size(), ww, hh, "refine: working mask smaller than its size");
    if (n == 0) return {};

    // The undecided band: about three working pixels into the coarse region
    // and one and a half out of it.
    std::vector<std::uint8_t> full = scale_up(working, ww, hh, w, h);
    const BandRadii radii = band_radii(w, h, ww, hh);
    std::vector<std::uint8_t> label = erode(full, w, h, radii.inner);  // becomes the labels: 2, 1 or 0
    for (auto& f : full) f = f == 1 ? 0 : 1;
    {
        const std::vector<std::uint8_t> outer = erode(full, w, h, radii.outer);
        for (std::size_t i = 0; i < n; ++i) label[i] = label[i] == 1 ? 2 : (outer[i] == 1 ? 1 : 0);
    }
    std::vector<std::uint8_t>& queued = full;
    std::fill(queued.begin(), queued.end(), 0);

    // Colour of (x, y) smoothed by the 3 × 3 binomial kernel, coordinates
    // clamped to the image.
    const auto smoothed = [&](std::size_t x, std::size_t y) {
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
    };
    const auto cost = [&](std::size_t i) {
        const std::size_t x = i % w;
        const std::size_t y = i / w;
        const auto l = smoothed(x > 0 ? x - 1 : 0, y);
        const auto r = smoothed(std::min(x + 1, w - 1), y);
        const auto u = smoothed(x, y > 0 ? y - 1 : 0);
        const auto d = smoothed(x, std::min(y + 1, h - 1));
        float sum = 0.0f;
        for (std::size_t c = 0; c < 3; ++c) sum += (r[c] - l[c]) * (r[c] - l[c]);
        for (std::size_t c = 0; c < 3; ++c) sum += (d[c] - u[c]) * (d[c] - u[c]);
        return saturating_cast<std::uint32_t>(8.0f * std::sqrt(sum));
    };

    // Growth queue: cost, then the order of entry.
    struct Entry {
        std::uint32_t cost;
        std::uint64_t sequence;
        std::size_t pixel;
        bool operator>(const Entry& o) const { return cost != o.cost ? cost > o.cost : sequence > o.sequence; }
    };
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    std::uint64_t sequence = 0;
    const auto enter = [&](std::size_t i, std::uint32_t c) {
        queued[i] = 1;
        queue.push({c, sequence++, i});
    };

    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            if (label[i] != 0) continue;
            const bool seed = (x > 0 && label[i - 1] != 0) || (x + 1 < w && label[i + 1] != 0) ||
                              (y > 0 && label[i - w] != 0) || (y + 1 < h && label[i + w] != 0);
            if (seed) enter(i, cost(i));
        }

    while (!queue.empty()) {
        const Entry e = queue.top();
        queue.pop();
        const std::size_t i = e.pixel;
        const std::size_t x = i % w;
        const std::size_t y = i / w;
        const bool vessel = (x > 0 && label[i - 1] == 2) || (x + 1 < w && label[i + 1] == 2) ||
                            (y > 0 && label[i - w] == 2) || (y + 1 < h && label[i + w] == 2);
        label[i] = vessel ? 2 : 1;
        const auto grow = [&](std::size_t j) {
            if (label[j] == 0 && !queued[j]) enter(j, std::max(cost(j), e.cost));
        };
        if (x > 0) grow(i - 1);
        if (x + 1 < w) grow(i + 1);
        if (y > 0) grow(i - w);
        if (y + 1 < h) grow(i + w);
    }

    for (auto& f : label) f = f == 2 ? 1 : 0;
    return label;
}

void fill_holes_except(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                       std::span<const std::uint8_t> openings, std::size_t ww, std::size_t hh) {
    const std::size_t n = width * height;
    check_size(mask.size(), width, height, "fill holes: mask smaller than its image");
    check_size(openings.size(), ww, hh, "fill holes: opening mask smaller than its size");
    const auto opening_end = openings.begin() + static_cast<std::ptrdiff_t>(ww * hh);
    if (std::find(openings.begin(), opening_end, 1) == opening_end) {
        proxy::fill_holes(mask.first(n), width, height);
        return;
    }

    // Holes: set once filled, not set now. Visited hole pixels are marked 2.
    std::vector<std::uint8_t> filled(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n));
    proxy::fill_holes(filled, width, height);
    const auto hole = [&](std::size_t i) { return filled[i] == 1 && mask[i] != 1; };
    // An opening pixel at full size: the nearest working pixel is one.
    std::vector<std::size_t> columns(width);
    for (std::size_t x = 0; x < width; ++x) columns[x] = std::min(x * ww / width, ww - 1);
    const auto in_opening = [&](std::size_t i) {
        const std::size_t y = std::min((i / width) * hh / height, hh - 1);
        return openings[y * ww + columns[i % width]] == 1;
    };

    std::vector<std::size_t> piece;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (!hole(start)) continue;
        piece.clear();
        filled[start] = 2;
        stack.push_back(start);
        bool keep_open = false;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            piece.push_back(i);
            keep_open = keep_open || in_opening(i);
            const std::size_t x = i % width;
            const std::size_t y = i / width;
            const auto push = [&](std::size_t j) {
                if (hole(j)) {
                    filled[j] = 2;
                    stack.push_back(j);
                }
            };
            if (x > 0) push(i - 1);
            if (x + 1 < width) push(i + 1);
            if (y > 0) push(i - width);
            if (y + 1 < height) push(i + width);
        }
        if (!keep_open)
            for (const std::size_t i : piece) mask[i] = 1;
    }
}

std::optional<Texture> detect_mask(const Texture& photo) {
    const auto flags = detect_vessel(photo);
    if (!flags) return std::nullopt;
    if (flags->size() * 4 != photo.width * photo.height * 4) invariant_failed("texture size mismatch");
    return mask::mask_image(photo.width, photo.height, [&](std::size_t i) { return (*flags)[i] == 1; });
}

std::optional<Texture> remove_background(const Texture& photo) {
    const auto flags = detect_vessel(photo);
    if (!flags) return std::nullopt;
    Texture out = photo;
    for (std::size_t i = 0; i < flags->size(); ++i)
        if ((*flags)[i] != 1) std::fill_n(out.data.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, 255);
    return out;
}

}  // namespace ostrel::detect
