#include "ostrel/prep/caps.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

// The sample angles φ = j·π/n (j = 0 … n) of a half-ellipse with n + 1
// samples, as cos φ and 1 − sin φ, computed by the very expressions of the
// plain sampling. The fits try many candidates of each sample count, so the
// table of a count is built once for the process, on first use, and never
// changes; counts above kCapTabledSamples are computed where they are used.
struct CapDirection {
    double cos_phi;
    double one_minus_sin;
};

constexpr std::size_t kCapTabledSamples = 4096;

CapDirection cap_direction(std::size_t j, std::size_t n) {
    const double phi = static_cast<double>(j) * std::numbers::pi / static_cast<double>(n);
    return {std::cos(phi), 1.0 - std::sin(phi)};
}

// The table of n samples, n ≤ kCapTabledSamples. Safe to call from any
// thread: two threads that build the same table at once keep the first one.
const std::vector<CapDirection>& cap_directions(std::size_t n) {
    static std::array<std::atomic<const std::vector<CapDirection>*>, kCapTabledSamples + 1> tables{};
    std::atomic<const std::vector<CapDirection>*>& slot = tables[n];
    if (const auto* table = slot.load(std::memory_order_acquire)) return *table;
    auto fresh = std::make_unique<std::vector<CapDirection>>();
    fresh->reserve(n + 1);
    for (std::size_t j = 0; j <= n; ++j) fresh->push_back(cap_direction(j, n));
    const std::vector<CapDirection>* expected = nullptr;
    if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh.release();
    return *expected;
}

// One candidate half-ellipse of a fit: its semi-axes, its perimeter
// estimate, its sample count and its hits (kCapNotCounted when the counting
// stopped early).
struct CapCandidate {
    double a = 0.0;
    double b = 0.0;
    double perimeter = 0.0;
    std::size_t samples = 0;
    std::size_t hits = 0;
};

constexpr std::size_t kCapNotCounted = std::numeric_limits<std::size_t>::max();

// Counts the hits of a candidate on the band of `e`, unless its misses show
// that its score stays below `reached`, a score already reached by another
// candidate, or that it is not accepted; raises `reached` to its own score
// when it is accepted.
void count_cap_hits(const CapEnd& e, CapCandidate& c, std::atomic<double>& reached) {
    c.perimeter = std::numbers::pi * std::sqrt((c.a * c.a + c.b * c.b) / 2.0);
    const std::size_t n = std::max<std::size_t>(8, saturating_cast<std::size_t>(std::ceil(c.perimeter)));
    c.samples = n + 1;
    c.hits = kCapNotCounted;

    // The fewest hits that can make this candidate the result: a support
    // above 0.85 and a score not below the one reached. Both conditions grow
    // with the hit count, so bisection finds it.
    const double floor_score = reached.load(std::memory_order_relaxed);
    auto enough = [&](std::size_t hits) {
        const double support = static_cast<double>(hits) / static_cast<double>(c.samples);
        return support > kMinSupport && c.perimeter * support >= floor_score;
    };
    std::size_t lo = 0, hi = c.samples + 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (mid <= c.samples && enough(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo > c.samples) return;
    std::size_t misses_left = c.samples - lo;  // the misses the candidate can afford

    // A sample hits a column when floor(x) lies in [0, width), that is when x
    // does, and a band row when round(y) (halves away from zero) lies in
    // [0, rows), that is when y lies in (−0.5, rows − 0.5).
    const auto width = static_cast<double>(e.image_width);
    const double row_limit = static_cast<double>(e.rows) - 0.5;
    std::size_t hits = 0;
    auto sample = [&](const CapDirection& d) {
        const double x = c.a * d.cos_phi + e.axis_x;
        const double y = c.b * d.one_minus_sin;
        if (x >= 0.0 && x < width && y > -0.5 && y < row_limit) {
            // Both in range: the casts truncate x (its floor, as x ≥ 0) and y
            // (to 0 for y in (−0.5, 0)); y minus its truncation is exact.
            const auto col = static_cast<std::size_t>(x);
            auto row = static_cast<std::size_t>(y);
            if (y - static_cast<double>(row) >= 0.5) ++row;
            if (e.band[row * e.image_width + col] == 1) {
                ++hits;
                return true;
            }
        }
        if (misses_left == 0) return false;
        --misses_left;
        return true;
    };
    if (n <= kCapTabledSamples) {
        for (const CapDirection& d : cap_directions(n))
            if (!sample(d)) return;
    } else {
        for (std::size_t j = 0; j <= n; ++j)
            if (!sample(cap_direction(j, n))) return;
    }
    c.hits = hits;

    const double score = c.perimeter * (static_cast<double>(hits) / static_cast<double>(c.samples));
    double known = reached.load(std::memory_order_relaxed);
    while (score > known && !reached.compare_exchange_weak(known, score, std::memory_order_relaxed)) {
    }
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

    // The candidates in search order.
    std::vector<CapCandidate> candidates;
    auto add = [&](double a, double b) { candidates.push_back({a, b}); };
    const double a_top = std::ceil(u);
    if (prior) {
        const double d = std::abs(prior->end_row - prior->principal_row);
        for (double a = 3.0; a <= a_top; a += 1.0) {
            const double s = std::sqrt(prior->focal * prior->focal + a * a);
            const double b = prior->end_row >= prior->principal_row ? d * a / (s + a) : d * a / std::max(s - a, 1.0);
            if (a < a_min || b < 0.0 || b > band_rows) continue;
            add(a, b);
        }
    } else {
        const double b_min = rim ? 1.0 : 0.0;
        const double b_max = std::min(1.2 * u, band_rows);
        for_each_b(b_max, [&](double b) {
            if (b > band_rows || b < b_min) return;
            if (rim) {
                const std::size_t d = std::min(saturating_round<std::size_t>(b), rows - 1);
                const double wb = half_widths[d];
                for (double a : {wb - 1.0, wb, wb + 1.0})
                    if (a >= a_min) add(a, b);
            } else {
                for (double a = 3.0; a <= a_top; a += 1.0)
                    if (a >= a_min) add(a, b);
            }
        });
    }

    // The result is the first candidate in search order that reaches the
    // largest score among the accepted ones (support above 0.85): the first
    // accepted one becomes the result and a later one replaces it only with a
    // strictly larger score. A candidate whose score stays below a score
    // already reached can therefore never be the result, and its sampling
    // stops as soon as its misses prove that; any such score serves, so the
    // candidates are counted in parallel. The result is then picked from the
    // counts in search order, whichever counts were stopped. The counting
    // runs from the last candidate backwards: a later candidate of the same
    // score is then mostly counted first (always on one thread), and the stop
    // has to let an equal score go on.
    std::atomic<double> reached{-std::numeric_limits<double>::infinity()};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k != r.end(); ++k)
                              count_cap_hits(*this, candidates[candidates.size() - 1 - k], reached);
                      });

    std::optional<std::pair<double, Cap>> best;
    for (const CapCandidate& c : candidates) {
        if (c.hits == kCapNotCounted) continue;
        const double support = static_cast<double>(c.hits) / static_cast<double>(c.samples);
        if (!(support > kMinSupport)) continue;
        const double score = c.perimeter * support;
        if (best && !(score > best->first)) continue;
        best = std::pair{score, Cap{top ? y_end + c.b : y_end - c.b, c.a, c.b, support}};
    }
    return best;
}

namespace rectify {

std::pair<std::optional<CapEnd>, std::optional<CapEnd>> cap_ends(const Rectification& rect,
                                                                 std::span<const std::uint8_t> mask,
                                                                 std::size_t photo_width, std::size_t photo_height) {
    auto levelled = rect.warp_mask(mask, photo_width, photo_height);
    // The pieces beside the body are cut as they lie, not only those named
    // handles: the ends are fitted to the body's own outline.
    prep::remove_side_runs(levelled, rect.width, rect.height);
    return {CapEnd::create(levelled, rect.width, rect.height, rect.origin.x, true),
            CapEnd::create(levelled, rect.width, rect.height, rect.origin.x, false)};
}

}  // namespace rectify
}  // namespace ostrel
