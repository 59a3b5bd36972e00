#include "ostrel/prep/caps.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/handles.hpp"

namespace ostrel {
namespace {

constexpr std::size_t kMinSpan = 8;
constexpr double kMinHalfWidth = 4.0;
constexpr double kMinSupport = 0.85;

// The b values searched without a prior: 0, then steps of 0.5 below 20 and
// of 1 from 20 on, up to b_max.
template <class F>
void for_each_b(double b_max, F&& f) {
    for (double b = 0.0; b <= b_max; b += b < 20.0 ? 0.5 : 1.0) f(b);
}

}  // namespace

std::string debug(const Cap& cap) {
    return fmt::format("Cap {{ yc: {}, a: {}, b: {}, support: {} }}", text::debug_number(cap.yc),
                       text::debug_number(cap.a), text::debug_number(cap.b), text::debug_number(cap.support));
}

std::string debug(const std::optional<Cap>& cap) { return cap ? "Some(" + debug(*cap) + ")" : "None"; }

double CapEnd::end_row() const {
    return top ? static_cast<double>(start) + 0.5
               : static_cast<double>(image_height) - static_cast<double>(start) - 0.5;
}

std::optional<CapEnd> CapEnd::create(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h,
                                     double axis_x, bool top) {
    if (mask.size() != w * h) invariant_failed("rim or foot of a mask of another size");
    if (w == 0 || h == 0) return std::nullopt;
    const std::size_t column = std::min(saturating_cast<std::size_t>(std::floor(axis_x)), w - 1);
    auto at = [&](std::size_t x, std::size_t y) { return mask[y * w + x]; };
    auto row_has_vessel = [&](std::size_t y) {
        const auto row = mask.subspan(y * w, w);
        return std::find(row.begin(), row.end(), std::uint8_t{1}) != row.end();
    };

    // End point on the axis column.
    std::size_t start = 0;
    while (start < h && at(column, top ? start : h - 1 - start) != 1) ++start;
    if (start == h) return std::nullopt;
    const std::size_t end_y = top ? start : h - 1 - start;

    // Opposite extent of the silhouette; it exists since the end row holds a pixel.
    std::size_t span = 0;
    if (top) {
        std::size_t y = h - 1;
        while (!row_has_vessel(y)) --y;
        span = y - end_y;
    } else {
        std::size_t y = 0;
        while (!row_has_vessel(y)) ++y;
        span = end_y - y;
    }
    if (span < kMinSpan) return std::nullopt;

    CapEnd e;
    e.axis_x = axis_x;
    e.image_height = h;
    e.image_width = w;
    e.start = start;
    e.top = top;
    e.rows = span / 2;
    e.band.assign(e.rows * w, 0);
    e.half_widths.assign(e.rows, 0.0);

    const std::size_t edge_row = top ? 0 : h - 1;
    for (std::size_t d = 0; d < e.rows; ++d) {
        const std::size_t y = e.image_row(d);
        // Band rows lie between the end point and the opposite extent, so the
        // inner neighbour row always exists.
        const std::size_t inner = top ? y + 1 : y - 1;
        for (std::size_t x = 0; x < w; ++x) {
            if (at(x, y) != 1) continue;
            bool boundary = x == 0 || x == w - 1 || y == edge_row || at(x - 1, y) != 1 || at(x + 1, y) != 1 ||
                            at(x, inner) == 0;
            if (!boundary) boundary = at(x, top ? y - 1 : y + 1) != 1;
            if (!boundary) continue;
            for (std::size_t dd = d == 0 ? 0 : d - 1; dd <= std::min(d + 1, e.rows - 1); ++dd)
                for (std::size_t xx = x == 0 ? 0 : x - 1; xx <= std::min(x + 1, w - 1); ++xx) e.band[dd * w + xx] = 1;
        }
        const auto row = mask.subspan(y * w, w);
        const auto first = std::find(row.begin(), row.end(), std::uint8_t{1});
        if (first == row.end()) continue;
        const auto last = std::find(row.rbegin(), row.rend(), std::uint8_t{1});
        const auto left = static_cast<double>(first - row.begin());
        const auto right = static_cast<double>(row.rend() - last - 1);
        e.half_widths[d] = std::max(axis_x - left, right + 1.0 - axis_x);
    }

    for (double hw : e.half_widths) e.max_half_width = std::max(e.max_half_width, hw);
    const std::size_t k = 12 * span < 400 ? 4 : std::min(12 * span / 100, e.rows);
    for (std::size_t d = 0; d < std::min(k, e.rows); ++d) e.end_half_width = std::max(e.end_half_width, e.half_widths[d]);
    if (e.max_half_width < kMinHalfWidth) return std::nullopt;
    return e;
}

std::optional<std::pair<double, Cap>> CapEnd::fit(bool rim, std::optional<CapPrior> prior) const {
    const double u = max_half_width;
    const double y_end = end_row();
    double a_min = std::max(0.2 * u, 3.0);
    if (prior) a_min = std::max(a_min, 0.55 * end_half_width);
    const auto band_rows = static_cast<double>(rows);

    std::optional<std::pair<double, Cap>> best;
    auto evaluate = [&](double a, double b) {
        const double perimeter = std::numbers::pi * std::sqrt((a * a + b * b) / 2.0);
        const std::size_t n = std::max<std::size_t>(8, saturating_cast<std::size_t>(std::ceil(perimeter)));
        std::size_t hits = 0;
        for (std::size_t j = 0; j <= n; ++j) {
            const double phi = static_cast<double>(j) * std::numbers::pi / static_cast<double>(n);
            const double xf = std::floor(a * std::cos(phi) + axis_x);
            const double yf = std::round(b * (1.0 - std::sin(phi)));
            if (!(xf >= 0.0 && xf < static_cast<double>(image_width) && yf >= 0.0 && yf < band_rows)) continue;
            hits += band[static_cast<std::size_t>(yf) * image_width + static_cast<std::size_t>(xf)];
        }
        const double support = static_cast<double>(hits) / static_cast<double>(n + 1);
        if (!(support > kMinSupport)) return;
        const double score = perimeter * support;
        if (best && !(score > best->first)) return;
        best = std::pair{score, Cap{top ? y_end + b : y_end - b, a, b, support}};
    };

    const double a_top = std::ceil(u);
    if (prior) {
        const double d = std::abs(prior->end_row - prior->principal_row);
        for (double a = 3.0; a <= a_top; a += 1.0) {
            const double s = std::sqrt(prior->focal * prior->focal + a * a);
            const double b = prior->end_row >= prior->principal_row ? d * a / (s + a) : d * a / std::max(s - a, 1.0);
            if (a < a_min || b < 0.0 || b > band_rows) continue;
            evaluate(a, b);
        }
        return best;
    }

    const double b_min = rim ? 1.0 : 0.0;
    const double b_max = std::min(1.2 * u, band_rows);
    for_each_b(b_max, [&](double b) {
        if (b > band_rows || b < b_min) return;
        if (rim) {
            const std::size_t d = std::min(saturating_round<std::size_t>(b), rows - 1);
            const double wb = half_widths[d];
            for (double a : {wb - 1.0, wb, wb + 1.0})
                if (a >= a_min) evaluate(a, b);
        } else {
            for (double a = 3.0; a <= a_top; a += 1.0)
                if (a >= a_min) evaluate(a, b);
        }
    });
    return best;
}

namespace rectify {

std::pair<std::optional<CapEnd>, std::optional<CapEnd>> cap_ends(const Rectification& rect,
                                                                 std::span<const std::uint8_t> mask,
                                                                 std::size_t photo_width, std::size_t photo_height) {
    auto levelled = rect.warp_mask(mask, photo_width, photo_height);
    stitch::remove_handles(levelled, rect.width, rect.height);
    return {CapEnd::create(levelled, rect.width, rect.height, rect.origin.x, true),
            CapEnd::create(levelled, rect.width, rect.height, rect.origin.x, false)};
}

}  // namespace rectify
}  // namespace ostrel
