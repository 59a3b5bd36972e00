#include "ostrel/prep/handles.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/proxy.hpp"

namespace ostrel {
namespace {

struct Run {
    std::size_t first = 0;  // inclusive
    std::size_t last = 0;   // inclusive
};

double distance_to(const Run& run, double mid) {
    const auto first = static_cast<double>(run.first);
    const auto last = static_cast<double>(run.last);
    if (first <= mid && mid <= last) return 0.0;
    return std::min(std::abs(first - mid), std::abs(last - mid));
}

// The nearest integer (halves away from zero), negative values as 0.
std::size_t nearest_column(double x) { return saturating_round<std::size_t>(x); }

// First and last vessel column of a row, if any.
std::optional<Run> extent(const std::uint8_t* row, std::size_t w) {
    std::size_t b = 0;
    while (b < w && row[b] != 1) ++b;
    if (b == w) return std::nullopt;
    std::size_t c = w - 1;
    while (row[c] != 1) --c;
    return Run{b, c};
}

// The upper median of the centres of the rows' chosen runs; at least one row
// has a run.
double median_centre(const std::vector<std::optional<Run>>& chosen) {
    std::vector<double> centres;
    for (const auto& run : chosen)
        if (run) centres.push_back(static_cast<double>(run->first + run->last + 1) / 2.0);
    std::sort(centres.begin(), centres.end(), TotalOrderLess{});
    return centres[centres.size() / 2];
}

// Per row of the mask, the distance from `axis` to its outermost pixel on
// the left and on the right; 0 in a row without any.
struct OuterRadii {
    std::vector<double> left, right;
};
OuterRadii outer_radii(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h, double axis) {
    OuterRadii out{std::vector<double>(h, 0.0), std::vector<double>(h, 0.0)};
    for (std::size_t r = 0; r < h; ++r)
        if (const auto e = extent(mask.data() + r * w, w)) {
            out.left[r] = axis - static_cast<double>(e->first);
            out.right[r] = static_cast<double>(e->last + 1) - axis;
        }
    return out;
}

// Radii about the axis that differ by at most 4 % (or a pixel): the row
// shows the bare wall.
bool as_wide(double left, double right) {
    return std::abs(left - right) <= std::max(1.0, 0.04 * std::fmax(0.0, std::min(left, right)));
}

// Cuts the handle side of every row between the rows carrying runs on that
// side back to the mirror image of the other side about the silhouette's
// axis. `right` says the handles are at the larger columns.
void cut_back(std::vector<std::optional<Run>>& chosen, const std::vector<std::uint8_t>& flagged, bool right,
              std::size_t w) {
    std::vector<std::size_t> valid;
    for (std::size_t r = 0; r < chosen.size(); ++r)
        if (chosen[r]) valid.push_back(r);
    const std::size_t top = valid.front();
    const std::size_t bottom = valid.back();
    const std::size_t span = bottom - top + 1;

    const double axis = median_centre(chosen);

    auto radii = [&](std::size_t r) -> std::pair<double, double> {
        if (!chosen[r]) return {0.0, 0.0};
        return {axis - static_cast<double>(chosen[r]->first), static_cast<double>(chosen[r]->last + 1) - axis};
    };

    std::vector<double> excess(span);
    for (std::size_t i = 0; i < span; ++i) {
        const auto [left, right_radius] = radii(top + i);
        excess[i] = right ? right_radius - left : left - right_radius;
    }
    const std::size_t k = std::max<std::size_t>(2, span / 100);
    std::vector<double> smoothed(span);
    for (std::size_t i = 0; i < span; ++i) {
        const std::size_t lo = i >= k ? i - k : 0;
        const std::size_t hi = std::min(span - 1, i + k);
        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) sum += excess[j];
        smoothed[i] = sum / static_cast<double>(hi - lo + 1);
    }

    std::optional<std::size_t> first, last;
    for (std::size_t r = top; r <= bottom; ++r)
        if (flagged[r]) {
            if (!first) first = r;
            last = r;
        }
    if (!first) return;
    const double t = 0.01 * static_cast<double>(w);
    while (*first > top && smoothed[*first - 1 - top] > t) --*first;
    while (*last < bottom && smoothed[*last + 1 - top] > t) ++*last;

    for (std::size_t r = *first; r <= *last; ++r) {
        const auto [left, right_radius] = radii(r);
        const double m = std::min(left, right_radius);
        const std::size_t begin = nearest_column(right ? axis - left : axis - m);
        const std::size_t end = nearest_column(right ? axis + m : axis + right_radius);
        std::size_t last_column = std::min(end == 0 ? 0 : end - 1, w - 1);
        // With the axis within half a pixel of the right border the first
        // column can round to w: keep the run inside its row.
        const std::size_t first_column = std::min(begin, w - 1);
        chosen[r] = Run{first_column, std::max(first_column, last_column)};
    }
}

// Whether the silhouette's edge on one side leaves the line of the wall in
// some of the rows that name that side: a handle stands out of the outline,
// with the bare wall below it. `outer` is the side's outermost radius in
// every row, `clean` marks the rows that show the bare wall and `names` the
// rows that name the side. The line through a named row joins the nearest
// clean rows above and below it (above the topmost clean row it keeps that
// one: a handle can rise above the rim), and the edge leaves it by more than
// the trim's tolerance. Specks and slivers of the wall beside a crack or a
// missing piece of paint and the wall across from a bay or a cut stay within
// the line; a named row with no bare wall below it is the vessel's lower end
// (a foot cut, parted or widened by something in front of it or under it)
// and stands out of nothing. Without a clean row nothing can be told and the
// side stands.
bool leaves_the_wall(std::span<const double> outer, std::span<const std::uint8_t> clean,
                     std::span<const std::uint8_t> names) {
    const std::size_t h = outer.size();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> below(h, none);
    for (std::size_t r = h, next = none; r-- > 0;) {
        below[r] = next;
        if (clean[r]) next = r;
    }
    bool judged = false;
    for (std::size_t r = 0, above = none; r < h; ++r) {
        if (names[r]) {
            const std::size_t b = below[r];
            if (above == none && b == none) return true;
            judged = true;
            if (b == none) continue;
            double line = outer[b];
            if (above != none) {
                const double t = static_cast<double>(r - above) / static_cast<double>(b - above);
                line = outer[above] + t * (outer[b] - outer[above]);
            }
            if (outer[r] > line + std::max(2.0, 0.04 * line)) return true;
        }
        if (clean[r]) above = r;
    }
    return !judged;
}

// Keeps the runs nearest the middle and cuts back a single handle side.
// `judged`: a side counts only where its runs stand out of the wall's line
// (what names a handle); otherwise every side whose runs reach 1 % of the
// rows counts (what a fit of the body's shape removes).
Handedness keep_middle_runs(std::span<std::uint8_t> mask, std::size_t w, std::size_t h, bool judged) {
    if (mask.size() != w * h) invariant_failed("handle removal on a mask of another size");
    std::optional<std::size_t> min_col, max_col;
    for (std::size_t r = 0; r < h; ++r)
        if (const auto e = extent(mask.data() + r * w, w)) {
            min_col = std::min(min_col.value_or(e->first), e->first);
            max_col = std::max(max_col.value_or(e->last), e->last);
        }
    if (!min_col) return Handedness::None;
    const double mid = static_cast<double>(*min_col + *max_col) / 2.0;

    // The lowest row with a run across the middle.
    std::optional<std::size_t> foot;
    for (std::size_t r = 0; r < h; ++r) {
        const std::uint8_t* row = mask.data() + r * w;
        const std::size_t c = std::min(w - 1, static_cast<std::size_t>(mid));
        if (row[c] == 1 && (static_cast<double>(c) == mid || row[std::min(w - 1, c + 1)] == 1)) foot = r;
    }

    std::vector<std::optional<Run>> chosen(h);
    std::vector<std::uint8_t> single(h, 0);    // one run only
    std::vector<std::uint8_t> left_flag(h, 0), right_flag(h, 0);
    std::size_t left_count = 0, right_count = 0;
    std::size_t rows = 0, left_rows = 0, right_rows = 0;
    std::vector<Run> runs;
    for (std::size_t r = 0; r < h; ++r) {
        const std::uint8_t* row = mask.data() + r * w;
        runs.clear();
        for (std::size_t c = 0; c < w;) {
            if (row[c] != 1) {
                ++c;
                continue;
            }
            const std::size_t start = c;
            while (c < w && row[c] == 1) ++c;
            runs.push_back({start, c - 1});
        }
        if (runs.empty()) continue;
        std::size_t best = 0;
        double best_distance = distance_to(runs[0], mid);
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const double d = distance_to(runs[i], mid);
            if (d < best_distance) {
                best = i;
                best_distance = d;
            }
        }
        chosen[r] = runs[best];
        single[r] = runs.size() == 1 ? 1 : 0;
        ++rows;
        // A row below every row that crosses the middle, with runs on both
        // sides of it, is the foot parted by something standing in front of
        // it (a card, a label): its runs are no handles.
        const bool parted = foot && r > *foot && static_cast<double>(runs.front().last) < mid &&
                            static_cast<double>(runs.back().first) > mid;
        if (parted) continue;
        left_flag[r] = best > 0 ? 1 : 0;
        right_flag[r] = best + 1 < runs.size() ? 1 : 0;
        left_rows += left_flag[r];
        right_rows += right_flag[r];
        left_count += best;
        right_count += runs.size() - 1 - best;
    }

    // A side counts only when at least 1 % of the rows carry runs on it.
    rows = std::max<std::size_t>(rows, 1);
    if (left_rows * 100 < rows) left_count = 0;
    if (right_rows * 100 < rows) right_count = 0;

    // And only where its runs stand out of the wall's line. The wall shows
    // in the rows of one run as wide on both sides of the silhouette's axis
    // (the middle of the rows' chosen runs).
    if (judged && left_count + right_count > 0) {
        const OuterRadii outer = outer_radii(mask, w, h, median_centre(chosen));
        std::vector<std::uint8_t> clean(h, 0);
        for (std::size_t r = 0; r < h; ++r) clean[r] = single[r] && as_wide(outer.left[r], outer.right[r]) ? 1 : 0;
        if (left_count > 0 && !leaves_the_wall(outer.left, clean, left_flag)) left_count = 0;
        if (right_count > 0 && !leaves_the_wall(outer.right, clean, right_flag)) right_count = 0;
    }

    Handedness side = Handedness::None;
    if (left_count + right_count > 0) {
        const double ratio = static_cast<double>(right_count) / static_cast<double>(left_count + right_count);
        side = ratio < 0.4 ? Handedness::Left : ratio > 0.6 ? Handedness::Right : Handedness::Double;
    }
    if (side == Handedness::Left) cut_back(chosen, left_flag, false, w);
    if (side == Handedness::Right) cut_back(chosen, right_flag, true, w);

    for (std::size_t r = 0; r < h; ++r) {
        std::uint8_t* row = mask.data() + r * w;
        std::fill(row, row + w, std::uint8_t{0});
        if (chosen[r]) std::fill(row + chosen[r]->first, row + chosen[r]->last + 1, std::uint8_t{1});
    }
    return side;
}

}  // namespace

namespace prep {

Handedness remove_handles(std::span<std::uint8_t> mask, std::size_t w, std::size_t h) {
    return keep_middle_runs(mask, w, h, true);
}

Handedness remove_side_runs(std::span<std::uint8_t> mask, std::size_t w, std::size_t h) {
    return keep_middle_runs(mask, w, h, false);
}

}  // namespace prep

namespace handles {

Split split(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h, double axis) {
    const std::size_t n = w * h;
    if (mask.size() != n) invariant_failed("handle split of a mask of another size");
    Split out;
    out.full.assign(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n));
    proxy::fill_holes(out.full, w, h);

    // Row radius about the axis.
    std::vector<double> radius(h, 0.0);
    for (std::size_t r = 0; r < h; ++r)
        if (const auto e = extent(out.full.data() + r * w, w))
            radius[r] = std::max(axis - static_cast<double>(e->first), static_cast<double>(e->last + 1) - axis);

    // Re-open the openings enclosed by handles: filled pieces that keep away
    // from the axis and are not mere specks.
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::size_t> piece;
    for (std::size_t start = 0; start < n; ++start) {
        if (out.full[start] != 1 || mask[start] != 0 || visited[start]) continue;
        piece.clear();
        piece.push_back(start);
        visited[start] = 1;
        for (std::size_t head = 0; head < piece.size(); ++head) {
            const std::size_t i = piece[head];
            const std::size_t x = i % w;
            const std::size_t y = i / w;
            auto visit = [&](std::size_t j) {
                if (out.full[j] == 1 && mask[j] == 0 && !visited[j]) {
                    visited[j] = 1;
                    piece.push_back(j);
                }
            };
            if (x > 0) visit(i - 1);
            if (x + 1 < w) visit(i + 1);
            if (y > 0) visit(i - w);
            if (y + 1 < h) visit(i + w);
        }
        const bool away = std::all_of(piece.begin(), piece.end(), [&](std::size_t i) {
            return std::abs(static_cast<double>(i % w) + 0.5 - axis) > 0.3 * radius[i / w];
        });
        if (away && piece.size() >= 4)
            for (std::size_t i : piece) out.full[i] = 0;
    }

    out.body = out.full;
    out.side = prep::remove_handles(out.body, w, h);

    // Rows clearly lopsided about the axis are made symmetric.
    bool trimmed = false;
    for (std::size_t r = 0; r < h; ++r) {
        std::uint8_t* row = out.body.data() + r * w;
        const auto e = extent(row, w);
        if (!e) continue;
        const double rl = axis - static_cast<double>(e->first);
        const double rr = static_cast<double>(e->last + 1) - axis;
        const double m = std::fmax(0.0, std::min(rl, rr));
        const double tolerance = std::max(2.0, 0.04 * m);
        if (!(std::abs(rl - rr) > tolerance)) continue;
        const std::size_t lo = std::min(nearest_column(axis - m), w);
        const std::size_t hi = std::min(nearest_column(axis + m), w);
        std::fill(row, row + std::min(lo, w), std::uint8_t{0});
        std::fill(row + std::max(lo, hi), row + w, std::uint8_t{0});
        trimmed = true;
    }
    proxy::fill_holes(out.body, w, h);
    if (std::find(out.body.begin(), out.body.end(), std::uint8_t{1}) != out.body.end())
        proxy::keep_largest_component(out.body, w, h);

    // Without separate handle runs, the side is read from what the trim removed.
    if (out.side == Handedness::None && trimmed) {
        // Rows below the lowest one across the axis (the foot parted by
        // something in front of it) tell no side.
        const std::size_t axis_column = std::min(w - 1, static_cast<std::size_t>(std::fmax(0.0, axis)));
        std::size_t end = n;
        for (std::size_t r = h; r-- > 0;)
            if (out.full[r * w + axis_column] == 1) {
                end = (r + 1) * w;
                break;
            }
        std::size_t left = 0, right = 0;
        std::vector<std::uint8_t> left_rows(h, 0), right_rows(h, 0), clean(h, 0);
        for (std::size_t i = 0; i < end; ++i)
            if (out.full[i] == 1 && out.body[i] != 1) {
                if (static_cast<double>(i % w) < axis) {
                    ++left;
                    left_rows[i / w] = 1;
                } else {
                    ++right;
                    right_rows[i / w] = 1;
                }
            }
        // Only what stands out of the wall's line names a side: the trim
        // also takes the wall across from a bay or a cut in the other side.
        // The wall shows in the rows the trim left whole.
        const OuterRadii outer = outer_radii(out.full, w, h, axis);
        for (std::size_t r = 0; r < h; ++r) {
            const std::uint8_t* full = out.full.data() + r * w;
            const std::uint8_t* body = out.body.data() + r * w;
            clean[r] = extent(full, w) && std::equal(full, full + w, body) ? 1 : 0;
        }
        if (left > 0 && !leaves_the_wall(outer.left, clean, left_rows)) left = 0;
        if (right > 0 && !leaves_the_wall(outer.right, clean, right_rows)) right = 0;
        const std::size_t threshold = std::max<std::size_t>(10, n / 10000);
        if (left + right >= threshold)
            out.side = 3 * left < right ? Handedness::Right
                       : 3 * right < left ? Handedness::Left
                                          : Handedness::Double;
    }
    return out;
}

}  // namespace handles
}  // namespace ostrel
