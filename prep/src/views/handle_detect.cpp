/*
 * Finds the handle pixels of a vessel view, given its silhouette mask and a body mask. Silhouette
 * pixels outside the body are grouped into pieces, and their total area and boundary set how far
 * into the body the handle may claim pixels. Body pixels within that reach and away from the axis
 * are left contested, and a flood guided by colour edges in the photograph shares them out between
 * body and handle. One byte per pixel carries the state throughout, first as piece flags, then as
 * labels, and last as the 0/1 result.
 */
#include "ostrel/prep/handle_detect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "handle_detect_steps.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "rows.hpp"

namespace ostrel::handles {
namespace steps {

// The division drops the fraction, so 35,999 body pixels give 35, and bodies below 21,000 pixels
// give 20.
std::uint64_t least_piece_size(std::uint64_t body_sum) { return std::max<std::uint64_t>(20, body_sum / 1000); }

// Gathers 4-connected pieces by flood fill from each uncollected candidate in index order. Pixel
// indices are stored in 32 bits, so w * h must fit; `detect` checks this before calling.
Pieces find_pieces(std::span<const std::uint8_t> mask, std::span<const std::uint8_t> body, std::size_t w,
                   std::size_t h, std::uint64_t least_size) {
    const std::size_t n = w * h;
    auto is_candidate = [&](std::size_t i) { return mask[i] == 1 && body[i] == 0; };
    // 1: a candidate not yet collected; 2: collected into a kept piece;
    // dropped pieces go back to 0. Once the scan is done every candidate is
    // either kept or dropped.
    Pieces pieces;
    pieces.kept.resize(n);
    rows::for_each_row(h, [&](std::size_t r) {
        for (std::size_t i = r * w, end = i + w; i < end; ++i) pieces.kept[i] = is_candidate(i) ? 1 : 0;
    });

    std::vector<std::uint32_t> piece;
    for (std::size_t start = 0; start < n; ++start) {
        if (pieces.kept[start] != 1) continue;
        piece.clear();
        piece.push_back(static_cast<std::uint32_t>(start));
        pieces.kept[start] = 2;
        std::uint64_t boundary = 0;
        // The piece serves as its own queue. It grows while it is walked, so the loop goes by
        // index, as an iterator could be invalidated by a push.
        for (std::size_t k = 0; k < piece.size(); ++k) {
            const std::size_t i = piece[k];
            const std::size_t r = i / w;
            const std::size_t c = i - r * w;
            bool interior = c > 0 && c + 1 < w && r > 0 && r + 1 < h;
            auto visit = [&](std::size_t j) {
                // Asks the masks and not `kept`, because a neighbour already collected has flag 2
                // and still counts as inside the piece. A 5 × 5 square away from the border thus
                // has 9 interior and 16 boundary pixels.
                if (!is_candidate(j)) {
                    interior = false;
                    return;
                }
                if (pieces.kept[j] == 1) {
                    // Flagged when pushed, not when visited, so that a pixel with several
                    // collected neighbours enters the piece only once.
                    pieces.kept[j] = 2;
                    piece.push_back(static_cast<std::uint32_t>(j));
                }
            };
            if (c > 0) visit(i - 1);
            if (c + 1 < w) visit(i + 1);
            if (r > 0) visit(i - w);
            if (r + 1 < h) visit(i + w);
            if (!interior) ++boundary;
        }
        if (piece.size() < least_size) {
            // Back to 0 and not 1, or the scan would start again from the piece's later pixels.
            for (const std::uint32_t i : piece) pieces.kept[i] = 0;
        } else {
            pieces.area += piece.size();
            pieces.boundary += boundary;
        }
    }
    return pieces;
}

// An area of 300 with a boundary of 100 gives a stroke of 6 and a reach of 18. The upper limit
// stays at 24 until the longer side passes 300 pixels; at 1000 it is 80.
std::uint32_t reach(std::uint64_t area, std::uint64_t boundary, std::size_t w, std::size_t h) {
    const double upper = std::max(24.0, 0.08 * static_cast<double>(std::max(w, h)));
    const double stroke = 2.0 * static_cast<double>(area) / static_cast<double>(std::max<std::uint64_t>(boundary, 1));
    return saturating_cast<std::uint32_t>(std::min(upper, std::max(4.0, 3.0 * stroke)));
}

std::vector<std::uint8_t> label(Pieces pieces, std::span<const std::uint8_t> mask,
                                std::span<const std::uint8_t> body, std::size_t w, std::size_t h, double axis,
                                std::uint32_t reach) {
    // The flags of the kept pieces become the labels in place. Until the
    // labels are set, body pixels reached from the pieces in fewer steps
    // than the reach are marked `near`, those reached at the reach `far`.
    constexpr std::uint8_t near = 4;
    // Both marks lie outside the label values 0 to 3, so they can't be mistaken for the flag 2 of
    // a kept piece.
    constexpr std::uint8_t far = 5;
    std::vector<std::uint8_t> labels = std::move(pieces.kept);
    const std::size_t n = w * h;

    // Steps into the body from every kept piece, breadth first, one step a
    // round; pixels at the reach spread no further.
    std::vector<std::uint32_t> frontier;
    std::vector<std::uint32_t> next;
    for (std::size_t i = 0; i < n; ++i)
        if (labels[i] != 0) frontier.push_back(static_cast<std::uint32_t>(i));
    for (std::uint32_t d = 0; d < reach && !frontier.empty(); ++d) {
        // With a reach of 6, steps 1 to 5 are marked near and step 6 far.
        const std::uint8_t mark = d + 1 < reach ? near : far;
        next.clear();
        for (const std::uint32_t p : frontier) {
            const std::size_t i = p;
            const std::size_t r = i / w;
            const std::size_t c = i - r * w;
            auto visit = [&](std::size_t j) {
                if (body[j] == 1 && labels[j] == 0) {
                    labels[j] = mark;
                    next.push_back(static_cast<std::uint32_t>(j));
                }
            };
            if (c > 0) visit(i - 1);
            if (c + 1 < w) visit(i + 1);
            if (r > 0) visit(i - w);
            if (r + 1 < h) visit(i + w);
        }
        frontier.swap(next);
    }

    rows::for_each_row(h, [&](std::size_t r) {
        const std::size_t row = r * w;
        // The row's body radius: the farther outer edge of its first and last
        // body pixel from the axis.
        double radius = 0.0;
        const auto* first = std::find(body.data() + row, body.data() + row + w, std::uint8_t{1});
        if (first != body.data() + row + w) {
            // The backward search needs no lower bound, since the row is known to hold a body
            // pixel.
            std::size_t last = row + w - 1;
            while (body[last] != 1) --last;
            const double b = static_cast<double>(first - (body.data() + row));
            const double e = static_cast<double>(last - row);
            // With the axis at 5.0 and body columns 2 to 6, the radius is max(3, 2) = 3. Columns 4
            // and 5 have centres less than 1.5 from the axis and stay body; 2, 3 and 6 may be
            // contested.
            radius = std::max(axis - b, e + 1.0 - axis);
        }
        for (std::size_t c = 0; c < w; ++c) {
            const std::size_t i = row + c;
            std::uint8_t& l = labels[i];
            // The marks must be ruled out here, as they are non-zero too and would otherwise turn
            // into handle.
            if (l != 0 && l != near && l != far) l = handle_label;
            else if (mask[i] != 1 || body[i] != 1) l = excluded;
            else if (l != near) l = body_label;
            else l = 0.5 * radius > std::abs(static_cast<double>(c) + 0.5 - axis) ? body_label : contested;
        }
    });
    return labels;
}

std::uint32_t edge_cost(const Texture& photo, std::size_t index) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const std::size_t r = index / w;
    const std::size_t c = index - r * w;
    const std::uint8_t* left = photo.pixel(c > 0 ? c - 1 : 0, r);
    const std::uint8_t* right = photo.pixel(std::min(c + 1, w - 1), r);
    const std::uint8_t* up = photo.pixel(c, r > 0 ? r - 1 : 0);
    const std::uint8_t* down = photo.pixel(c, std::min(r + 1, h - 1));
    float sum = 0.0f;
    // The fourth channel is left out. A red step of 20 across and nothing else gives 4 × 20 = 80;
    // the largest possible result is 2498.
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const float dx = static_cast<float>(right[ch]) - static_cast<float>(left[ch]);
        const float dy = static_cast<float>(down[ch]) - static_cast<float>(up[ch]);
        sum += dx * dx + dy * dy;
    }
    return saturating_cast<std::uint32_t>(4.0f * std::sqrt(sum));
}

std::uint32_t penalty(std::vector<std::uint32_t> costs) {
    if (costs.empty()) return least_penalty;
    // The index is always below the size: 10 costs pick index 8, a single cost index 0.
    const auto at = costs.begin() + static_cast<std::ptrdiff_t>(costs.size() * 4 / 5);
    // Reorders the costs, which is why they are taken by value.
    std::nth_element(costs.begin(), at, costs.end());
    return std::max(least_penalty, *at);
}

}  // namespace steps

std::vector<std::uint8_t> detect(const Texture& photo, std::span<const std::uint8_t> mask,
                                 std::span<const std::uint8_t> body, std::size_t w, std::size_t h, double axis) {
    std::size_t n = 0;
    // The overflow test comes first, because a wrapped product could pass the range test.
    if (__builtin_mul_overflow(w, h, &n) || n > std::numeric_limits<std::uint32_t>::max())
        invariant_failed("handle detection: view too large for 32-bit pixel indices");
    if (photo.width != w || photo.height != h || photo.data.size() != n * 4 || mask.size() != n || body.size() != n)
        invariant_failed("handle detection: photograph and masks differ in size");
    // Leaves before the steps, which divide by w.
    if (n == 0) return {};

    std::uint64_t body_sum = 0;
    for (const std::uint8_t b : body) body_sum += b;
    steps::Pieces pieces = steps::find_pieces(mask, body, w, h, steps::least_piece_size(body_sum));
    if (pieces.area == 0) return std::move(pieces.kept);  // all zeros

    const std::uint32_t reach = steps::reach(pieces.area, pieces.boundary, w, h);
    std::vector<std::uint8_t> labels = steps::label(std::move(pieces), mask, body, w, h, axis, reach);

    // Collected before the flood, which relabels contested pixels and would leave too few to
    // measure.
    std::vector<std::uint32_t> costs;
    for (std::size_t i = 0; i < n; ++i)
        if (labels[i] == steps::contested) costs.push_back(steps::edge_cost(photo, i));
    const std::uint32_t penalty = steps::penalty(std::move(costs));
    // The penalty is added only to handle entries. At a pixel of cost 30 with a penalty of 40, the
    // handle bids 70 and the body 30, so the body wins unless its entry comes too late.
    steps::flood(std::span<std::uint8_t>(labels), w, h, penalty,
                 [&](std::size_t i) { return steps::edge_cost(photo, i); });

    // Contested pixels that the flood didn't reach become 0 along with body and excluded ones.
    for (std::uint8_t& l : labels) l = l == steps::handle_label ? 1 : 0;
    return labels;
}

}  // namespace ostrel::handles
