#include "ostrel/prep/photo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/memory.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel::photo {

namespace {


Texture unroll(const Texture& photo, const Proxy& proxy, double axis, std::size_t side) {
    const double s = static_cast<double>(side);
    const double top = static_cast<double>(proxy.top);
    const double bottom = static_cast<double>(proxy.bottom);
    const double proxy_rows = static_cast<double>(proxy.bottom - proxy.top + 1);

    FillVector<std::uint8_t> data(side * side * 4);  // every byte written below
    rows::for_each_row(side, [&](std::size_t y) {
        // The output rows divide the proxy's rows, from the top edge of the
        // first to the bottom edge of the last, into equal steps.
        const double p = (static_cast<double>(y) + 0.5) / s * proxy_rows + top;
        const auto [rl, rr] = proxy.radii(p);
        // One pixel inside the smoothed outline for the radius, one pixel
        // inside the unsmoothed outline for the clamp, so that a ragged edge
        // never makes the sample leave the vessel.
        const double left = std::max(rl - 1.0, 0.5);
        const double right = std::max(rr - 1.0, 0.5);
        const double ys = std::clamp(p, top + 0.5, bottom + 0.5);
        const auto [xl, xr] = proxy.raw_bounds(ys);
        const double lo = xl + 1.0;
        const double hi = xr - 1.0;

        std::uint8_t* out = data.data() + y * side * 4;
        for (std::size_t i = 0; i < side; ++i, out += 4) {
            out[3] = 255;
            const double theta = ((static_cast<double>(i) + 0.5) / s) * 2.0 * kPi - kPi;
            if (std::abs(theta) > kPi / 2.0) {  // the back half is opaque black
                out[0] = out[1] = out[2] = 0;
                continue;
            }
            const double x = axis + (theta < 0.0 ? left : right) * std::sin(theta);
            // A row at most two pixels wide is sampled on the axis.
            const double at = lo >= hi ? proxy.axis : std::clamp(x, lo, hi);
            const std::array<float, 4> c = proxy::sample(photo, at, ys);
            for (std::size_t ch = 0; ch < 3; ++ch)
                out[ch] = static_cast<std::uint8_t>(std::clamp(saturating_round<int>(c[ch]), 0, 255));
        }
    });
    return Texture::create(side, side, std::move(data));
}

// A bay cut into one side of a kept mask from its outline: over a run of
// rows the side reaches nearer the axis than the other side by more than
// kBayPixels and kBayShare of the longer reach, with rows above and below
// where the two agree again; the side reaches nearer there than at those
// rows by more than the other side reaches beyond its own at them (so that
// it is this side that is cut, not the other that a handle widens); and
// the rows the other side reaches beyond it hold at least kBayArea of the
// mask. Light paint that meets the outline cuts such a bay; a vessel seen
// from the side has none.
constexpr double kBayPixels = 2.0;
constexpr double kBayShare = 0.05;
constexpr double kBayArea = 0.04;
constexpr std::size_t kBayBound = 3;  // rows above and below the run whose reaches are taken

struct Bay {
    bool left = false;
    std::size_t first = 0, last = 0;  // rows
    double depth = 0.0;               // pixels, the most the other side reaches beyond
    double pixels = 0.0;
};

std::optional<Bay> find_bay(const detect::RowSpans& kept, std::size_t kept_area) {
    const std::size_t n = kept.spans.size();
    std::vector<std::array<double, 2>> centres;
    for (std::size_t i = 0; i < n; ++i)
        if (kept.spans[i][0] <= kept.spans[i][1])
            centres.push_back({static_cast<double>(kept.top + i),
                               (static_cast<double>(kept.spans[i][0]) + static_cast<double>(kept.spans[i][1]) + 1.0) /
                                   2.0});
    if (centres.size() < 8) return std::nullopt;
    const detect::CentreLine axis = detect::fit_centre_line(centres);
    // Each row's reach to the left and to the right of the axis; NaN for a
    // row the mask misses.
    std::vector<std::array<double, 2>> reach(n, {std::nan(""), std::nan("")});
    for (std::size_t i = 0; i < n; ++i) {
        const auto& span = kept.spans[i];
        if (span[0] > span[1]) continue;
        const double a = axis.b + axis.k * static_cast<double>(kept.top + i);
        reach[i] = {a - static_cast<double>(span[0]), static_cast<double>(span[1]) + 1.0 - a};
    }
    const auto apart = [&](std::size_t i, std::size_t side) {  // how far the other side reaches beyond
        const double d = reach[i][1 - side] - reach[i][side];
        return std::isnan(d) ? 0.0 : d;
    };
    const auto limit = [&](std::size_t i) { return kBayPixels + kBayShare * std::max(reach[i][0], reach[i][1]); };
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < n;) {
            if (!(apart(i, side) > limit(i))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            double pixels = 0.0, depth = 0.0, nearest = std::numeric_limits<double>::infinity();
            double farthest_other = 0.0;
            for (; j < n && apart(j, side) > limit(j); ++j) {
                pixels += apart(j, side);
                depth = std::max(depth, apart(j, side));
                nearest = std::min(nearest, reach[j][side]);
                farthest_other = std::max(farthest_other, reach[j][1 - side]);
            }
            const std::size_t first = i, last = j - 1;
            i = j;
            // Bounded above and below by rows where both sides agree.
            if (first < kBayBound || last + kBayBound >= n) continue;
            bool agree = true;
            double this_bound = std::numeric_limits<double>::infinity(), other_bound = 0.0;
            for (std::size_t k = 1; k <= kBayBound; ++k)
                for (const std::size_t r : {first - k, last + k}) {
                    agree = agree && !std::isnan(reach[r][0]) && std::abs(reach[r][0] - reach[r][1]) <= limit(r);
                    this_bound = std::min(this_bound, reach[r][side]);
                    other_bound = std::max(other_bound, reach[r][1 - side]);
                }
            if (!agree || pixels < kBayArea * static_cast<double>(kept_area)) continue;
            const double cut_in = this_bound - nearest, widened = farthest_other - other_bound;
            if (!(cut_in > widened + limit(first))) continue;
            return Bay{side == 0, kept.top + first, kept.top + last, depth, pixels};
        }
    }
    return std::nullopt;
}

// A bay cut into the kept mask from below: columns whose lowest mask pixel
// lies higher than the mask reaches down to on both sides of them, by
// kBayPixels and more, holding together at least kBayArea of the mask. The
// underside of a vessel seen from the side, its foot's front arc and a
// belly over a narrower foot, goes down towards the middle without rising
// again; light paint over part of the foot cuts such a bay.
struct FootBay {
    std::size_t first = 0, last = 0;  // columns
    double depth = 0.0, pixels = 0.0;
};

std::optional<FootBay> find_foot_bay(std::span<const std::uint8_t> vessel, std::size_t w, std::size_t h,
                                     std::size_t kept_area) {
    // The lowest row of each column, and how far below it the mask reaches
    // on either side.
    std::vector<double> lowest(w, -1.0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (vessel[y * w + x] != 0) lowest[x] = static_cast<double>(y);
    std::vector<double> from_left(w, -1.0), from_right(w, -1.0);
    for (std::size_t x = 0; x < w; ++x) from_left[x] = std::max(lowest[x], x > 0 ? from_left[x - 1] : -1.0);
    for (std::size_t x = w; x-- > 0;) from_right[x] = std::max(lowest[x], x + 1 < w ? from_right[x + 1] : -1.0);
    const auto deep = [&](std::size_t c) {
        return lowest[c] >= 0.0 && std::min(from_left[c], from_right[c]) - lowest[c] > kBayPixels;
    };
    FootBay bay;
    for (std::size_t x = 0; x < w;) {
        if (!deep(x)) {
            ++x;
            continue;
        }
        FootBay run{x, x, 0.0, 0.0};
        for (; x < w && deep(x); ++x) {
            const double d = std::min(from_left[x], from_right[x]) - lowest[x];
            run.last = x;
            run.pixels += d;
            run.depth = std::max(run.depth, d);
        }
        if (run.pixels > bay.pixels) bay = run;
    }
    if (bay.pixels < kBayArea * static_cast<double>(kept_area)) return std::nullopt;
    return bay;
}

// Light paint that reaches the foot: right below the kept mask, between
// where its outline stands in its lowest rows (the outermost columns of the
// last kLowRows share of its rows) and a few pixels within it, the
// photograph differs from the backdrop beside those columns (kBeside pixels
// wide, a few pixels out, the two sides averaged) by at least kFootContrast
// (the sum of the three channels' mean differences) without being darker
// than it (a shadow is), over at least kFootRows of the mask's height, every
// row from the first, and the pixel test takes those pixels for
// background. A foot stands on backdrop, in its shadow or on a plinth wider
// than itself; an object under it is apart from it or passes the pixel
// test.
constexpr double kLowRows = 0.1;
constexpr std::size_t kInset = 3;
constexpr std::size_t kBeside = 10;
constexpr double kFootContrast = 12.0;
constexpr double kFootRows = 0.05;

// The number of rows below the mask that show light paint, 0 when they
// show none.
std::size_t light_below(const Texture& photo, std::span<const std::uint8_t> pixel_test, const detect::RowSpans& kept) {
    const std::size_t w = photo.width, h = photo.height, n = kept.spans.size();
    const auto low = static_cast<std::size_t>(std::ceil(kLowRows * static_cast<double>(n)));
    std::size_t x0 = w, x1 = 0;
    for (std::size_t i = n - low; i < n; ++i)
        if (kept.spans[i][0] <= kept.spans[i][1]) {
            x0 = std::min(x0, kept.spans[i][0]);
            x1 = std::max(x1, kept.spans[i][1]);
        }
    if (x0 > x1 || x0 < kInset + kBeside || x1 + kInset + kBeside >= w || x1 - x0 < 4 * kInset) return 0;
    const auto needed = static_cast<std::size_t>(std::ceil(kFootRows * static_cast<double>(n)));
    const auto mean = [&](std::size_t y, std::size_t from, std::size_t to) {
        std::array<double, 3> sum{};
        for (std::size_t x = from; x < to; ++x)
            for (std::size_t c = 0; c < 3; ++c) sum[c] += photo.pixel(x, y)[c];
        for (double& v : sum) v /= static_cast<double>(to - from);
        return sum;
    };
    const auto distance = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    std::size_t rows = 0;
    for (std::size_t y = kept.top + n; y < h; ++y, ++rows) {
        const std::size_t in0 = x0 + kInset, in1 = x1 + 1 - kInset;
        std::size_t background = 0;
        for (std::size_t x = in0; x < in1; ++x) background += pixel_test[y * w + x] == 0 ? 1 : 0;
        if (10 * background < 9 * (in1 - in0)) break;
        const auto inside = mean(y, in0, in1);
        const auto left = mean(y, x0 - kInset - kBeside, x0 - kInset);
        const auto right = mean(y, x1 + 1 + kInset, x1 + 1 + kInset + kBeside);
        // The backdrop between the two sides, where a gradient runs across.
        const std::array<double, 3> beside{(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0,
                                           (left[2] + right[2]) / 2.0};
        const double contrast = distance(inside, beside);
        const double lighter = (inside[0] + inside[1] + inside[2]) - (beside[0] + beside[1] + beside[2]);
        if (contrast < kFootContrast || lighter < -kFootContrast / 2.0) break;
    }
    return rows >= needed ? rows : 0;
}

}  // namespace

std::expected<Texture, prep::Error> unroll_photo_cylindrical(const Texture& photo, double center) {
    if (!std::isfinite(center))
        return std::unexpected(prep::Error::invalid(
            fmt::format("the axis position must be a finite fraction of the width, got {}", text::message_number(center))));
    return unroll_photo_cylindrical(photo, proxy::segment(photo), center);
}

std::expected<Texture, prep::Error> unroll_photo_cylindrical(const Texture& photo,
                                                             std::span<const std::uint8_t> vessel, double center) {
    if (!std::isfinite(center))
        return std::unexpected(prep::Error::invalid(
            fmt::format("the axis position must be a finite fraction of the width, got {}", text::message_number(center))));

    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    if (vessel.size() != w * h) invariant_failed("segmentation size mismatch");
    const double axis = std::floor(static_cast<double>(w) * center) + 0.5;
    const std::optional<Proxy> proxy = Proxy::from_mask(vessel, w, h, axis);
    if (!proxy)
        return std::unexpected(
            prep::Error::invalid("no object found in the photo (the background must be one uniform colour)"));

    const std::size_t side = std::max(w, h);
    const auto bytes = memory::product({side, side, 4});
    const auto too_large = [&] {
        return prep::Error::invalid(
            fmt::format("the unrolling of {} × {} pixels is too large for this machine's memory", side, side));
    };
    if (!bytes || !memory::fits(*bytes)) return std::unexpected(too_large());
    try {
        return unroll(photo, *proxy, axis, side);
    } catch (const std::bad_alloc&) {
        return std::unexpected(too_large());
    }
}

std::expected<void, prep::Error> check_vessel_size(const Texture& mask) {
    std::size_t pixels = 0;
    std::size_t first_row = mask.height;
    std::size_t last_row = 0;
    for (std::size_t y = 0; y < mask.height; ++y) {
        std::size_t in_row = 0;
        for (std::size_t x = 0; x < mask.width; ++x) in_row += mask.pixel(x, y)[0] == 255 ? 1 : 0;
        if (in_row == 0) continue;
        pixels += in_row;
        first_row = std::min(first_row, y);
        last_row = y;
    }
    if (pixels == 0) return {};
    const std::size_t rows = last_row - first_row + 1;
    // pixels / (width × height) < 1 % and rows / height < 10 %, in integers;
    // the products stay far below the range for any image held in memory.
    if (pixels * 100 < mask.width * mask.height || rows * 10 < mask.height)
        return std::unexpected(prep::Error::invalid(fmt::format(
            "no vessel found against a uniform background (the largest region covers {} pixels); photograph the "
            "vessel against a plain backdrop or prepare the mask yourself",
            pixels)));
    return {};
}

std::expected<void, prep::Error> check_whole_vessel(const Texture& photo, std::span<const std::uint8_t> vessel) {
    const std::size_t w = photo.width, h = photo.height, n = w * h;
    if (n == 0) return {};
    if (vessel.size() < n) invariant_failed("whole vessel check: mask smaller than its photograph");

    detect::ComponentBox kept;
    std::size_t kept_area = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (vessel[i] == 0) continue;
        ++kept_area;
        kept.x0 = std::min(kept.x0, i % w);
        kept.x1 = std::max(kept.x1, i % w);
        kept.y0 = std::min(kept.y0, i / w);
        kept.y1 = std::max(kept.y1, i / w);
    }
    if (kept_area == 0) return {};

    const std::vector<std::uint8_t> test = proxy::vessel_test(photo);
    const detect::Components pieces = detect::components(test, w, h);
    const std::vector<detect::ComponentBox> boxes = detect::component_boxes(pieces, w);
    std::vector<bool> touches(boxes.size(), false);  // the piece touches the kept mask
    for (std::size_t i = 0; i < n; ++i)
        if (vessel[i] != 0) touches[pieces.labels[i]] = true;

    // A piece on the kept vessel's axis: at least half of its columns among
    // the kept mask's, its rows above or below the vessel's rows at most
    // half the kept height away, and its outline continuing the outline of
    // the vessel's piece it faces across the rows between them: the same
    // body parted by light paint, not an object photographed with it. Each
    // piece found extends the vessel, so that a stack parted by several
    // bands is found whole.
    const std::size_t kept_height = kept.y1 - kept.y0 + 1;
    std::size_t top = kept.y0, bottom = kept.y1;
    const detect::RowSpans kept_rows = detect::row_spans(vessel, w, h);
    // Whether a piece goes on from the vessel is told from the vessel's own
    // outline: the kept mask without the soft contact shadow under its foot,
    // which widens the foot into a blob that a bar under it may seem to go on
    // from. When the peel takes more than a shadow's worth, the kept mask.
    // The peel segments the photograph again, so it is made only once a
    // piece near the vessel calls for it: most photographs have none.
    std::optional<detect::RowSpans> highest, lowest;  // the vessel's top and bottom pieces
    const auto start_outline = [&] {
        if (highest) return;
        const std::vector<std::uint8_t> unshadowed = detect::segment_without_contact_shadow(photo);
        std::size_t unshadowed_area = 0;
        bool within = unshadowed.size() == n;
        for (std::size_t i = 0; within && i < n; ++i) {
            unshadowed_area += unshadowed[i];
            within = unshadowed[i] == 0 || vessel[i] != 0;
        }
        highest = within && 10 * unshadowed_area >= 9 * kept_area ? detect::row_spans(unshadowed, w, h) : kept_rows;
        lowest = highest;
    };
    std::size_t parted = 0, parted_area = 0;
    std::vector<bool> counted(boxes.size(), false);
    for (bool grown = true; grown;) {
        grown = false;
        for (std::size_t label = 1; label < boxes.size(); ++label) {
            const detect::ComponentBox& b = boxes[label];
            if (counted[label] || touches[label] || pieces.sizes[label] * 50 < kept_area) continue;
            const std::size_t lo = std::max(b.x0, kept.x0), hi = std::min(b.x1, kept.x1);
            const std::size_t shared = hi >= lo ? hi - lo + 1 : 0;
            if (2 * shared < b.x1 - b.x0 + 1) continue;
            const std::size_t gap = b.y0 > bottom ? b.y0 - bottom : top > b.y1 ? top - b.y1 : 0;
            if (2 * gap > kept_height) continue;
            start_outline();
            const bool below = b.y1 > bottom && b.y0 > lowest->top;
            const bool above = b.y0 < top && b.y1 + 1 < highest->top + highest->spans.size();
            if (!below && !above) continue;
            const detect::RowSpans piece =
                detect::row_spans(pieces, w, static_cast<std::uint32_t>(label), b);
            if (below ? !detect::continues_outline(*lowest, piece) : !detect::continues_outline(piece, *highest))
                continue;
            (below ? lowest : highest) = piece;
            counted[label] = true;
            ++parted;
            parted_area += pieces.sizes[label];
            top = std::min(top, b.y0);
            bottom = std::max(bottom, b.y1);
            grown = true;
        }
    }
    if (parted == 0) {
        if (!detect::plausible_mask(vessel, w, h))
            return std::unexpected(prep::Error::invalid(
                "the region that the uniform background leaves cannot be one whole upright vessel (part of the "
                "vessel may be too close to the background's colour)"));
        if (const auto bay = find_bay(kept_rows, kept_area))
            return std::unexpected(prep::Error::invalid(fmt::format(
                "the mask from the uniform background has a bay {:.0f} pixels deep cut into its {} side over rows "
                "{} to {} ({:.0f} % of the mask) that its {} side does not have; light paint as light as the "
                "background may meet the outline there",
                bay->depth, bay->left ? "left" : "right", bay->first, bay->last,
                100.0 * bay->pixels / static_cast<double>(kept_area), bay->left ? "right" : "left")));
        if (const auto bay = find_foot_bay(vessel, w, h, kept_area))
            return std::unexpected(prep::Error::invalid(fmt::format(
                "the mask from the uniform background has a bay {:.0f} pixels deep cut into its foot over columns {} "
                "to {} ({:.0f} % of the mask); light paint as light as the background may reach the foot there",
                bay->depth, bay->first, bay->last, 100.0 * bay->pixels / static_cast<double>(kept_area))));
        if (const std::size_t rows = light_below(photo, test, kept_rows); rows > 0)
            return std::unexpected(prep::Error::invalid(fmt::format(
                "below the mask from the uniform background, {} rows between where its outline stands differ from "
                "the backdrop beside them; light paint as light as the background may reach the foot",
                rows)));
        return {};
    }
    const double share = 100.0 * static_cast<double>(kept_area) / static_cast<double>(kept_area + parted_area);
    return std::unexpected(prep::Error::invalid(
        fmt::format("{} into {} pieces on its axis, whose outlines continue one another across the light rows; the "
                    "mask from the uniform background keeps {:.0f} % of them",
                    kPartedByPaint, parted + 1, share)));
}

}  // namespace ostrel::photo
