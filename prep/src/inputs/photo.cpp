#include "ostrel/prep/photo.hpp"

#include <algorithm>
#include <cmath>
#include <new>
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

    const detect::Components pieces = detect::components(proxy::vessel_test(photo), w, h);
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
    const std::vector<std::uint8_t> unshadowed = detect::segment_without_contact_shadow(photo);
    std::size_t unshadowed_area = 0;
    bool within = unshadowed.size() == n;
    for (std::size_t i = 0; within && i < n; ++i) {
        unshadowed_area += unshadowed[i];
        within = unshadowed[i] == 0 || vessel[i] != 0;
    }
    const detect::RowSpans outline_rows =
        within && 10 * unshadowed_area >= 9 * kept_area ? detect::row_spans(unshadowed, w, h) : kept_rows;
    detect::RowSpans highest = outline_rows, lowest = outline_rows;  // the vessel's top and bottom pieces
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
            const bool below = b.y1 > bottom && b.y0 > lowest.top;
            const bool above = b.y0 < top && b.y1 + 1 < highest.top + highest.spans.size();
            if (!below && !above) continue;
            const detect::RowSpans piece =
                detect::row_spans(pieces, w, static_cast<std::uint32_t>(label), b);
            if (below ? !detect::continues_outline(lowest, piece) : !detect::continues_outline(piece, highest))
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
        if (detect::plausible_mask(vessel, w, h)) return {};
        return std::unexpected(prep::Error::invalid(
            "the region that the uniform background leaves cannot be one whole upright vessel (part of the vessel "
            "may be too close to the background's colour)"));
    }
    const double share = 100.0 * static_cast<double>(kept_area) / static_cast<double>(kept_area + parted_area);
    return std::unexpected(prep::Error::invalid(
        fmt::format("{} into {} pieces on its axis, whose outlines continue one another across the light rows; the "
                    "mask from the uniform background keeps {:.0f} % of them",
                    kPartedByPaint, parted + 1, share)));
}

}  // namespace ostrel::photo
