#pragma once
// The steps of handle detection, each with the figures it decides, so that
// they can be checked one by one.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <queue>
#include <span>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel::handles::steps {

// Pixel labels of the flood.
inline constexpr std::uint8_t contested = 0;  // left to the flood
inline constexpr std::uint8_t body_label = 1;
inline constexpr std::uint8_t handle_label = 2;
inline constexpr std::uint8_t excluded = 3;  // outside the silhouette or a dropped piece; never changes

// The penalty never falls below this.
inline constexpr std::uint32_t least_penalty = 40;

// Pieces of the silhouette outside the body smaller than this are no
// handles: 20 pixels, or one thousandth of the body's area when larger.
std::uint64_t least_piece_size(std::uint64_t body_sum);

// The kept pieces: `kept` is non-zero exactly on their pixels; `area` counts
// those pixels and `boundary` those that are not interior (a pixel is
// interior when all four neighbours lie inside the image, in the silhouette
// and outside the body).
struct Pieces {
    std::vector<std::uint8_t> kept;
    std::uint64_t area = 0;
    std::uint64_t boundary = 0;
};
Pieces find_pieces(std::span<const std::uint8_t> mask, std::span<const std::uint8_t> body, std::size_t w,
                   std::size_t h, std::uint64_t least_size);

// How far into the body the flood may contest pixels: three stroke widths
// (2 × area / boundary) of the pieces, at least 4 pixels and at most the
// larger of 24 pixels and 8 % of the image's longer side.
std::uint32_t reach(std::uint64_t area, std::uint64_t boundary, std::size_t w, std::size_t h);

// The label of every pixel: kept pieces are handle; pixels outside the
// silhouette or outside the body are excluded; body pixels farther than
// `reach` steps through the body from every piece, or in the inner half of
// their row's body, are body; the rest is contested.
std::vector<std::uint8_t> label(Pieces pieces, std::span<const std::uint8_t> mask,
                                std::span<const std::uint8_t> body, std::size_t w, std::size_t h, double axis,
                                std::uint32_t reach);

// The colour-edge strength at a pixel: 4 × the length of the central
// differences across and down over red, green and blue, in single
// precision, truncated; neighbours beyond the border are the pixel itself.
std::uint32_t edge_cost(const Texture& photo, std::size_t index);

// The penalty of a step into the handle: the 80th percentile (the value at
// ⌊4k / 5⌋ of the k costs in ascending order) of the contested pixels' edge
// costs, and at least 40.
std::uint32_t penalty(std::vector<std::uint32_t> costs);

// One entry of the flood queue; entries leave smallest first, and those of
// equal priority in the order they were pushed. The sequence is 64-bit so
// that it can never wrap, whatever the number of pushes.
struct FloodEntry {
    std::uint32_t priority;
    std::uint64_t sequence;
    std::uint32_t pixel;
    std::uint8_t label;

    auto operator<=>(const FloodEntry&) const = default;
};

// The seeded watershed: every body or handle pixel next to a contested one
// pushes it with its edge cost (plus the penalty for the handle), in pixel
// order and neighbour order (left, right, up, down); the smallest entry
// labels its pixel if still contested, which then pushes its own contested
// neighbours the same way. Contested pixels that no seed reaches stay
// contested. `cost(pixel)` gives a pixel's edge cost.
template <class Cost>
void flood(std::span<std::uint8_t> labels, std::size_t w, std::size_t h, std::uint32_t penalty, const Cost& cost) {
    // Only pixels next to a contested one seed: those within the box around
    // the contested pixels, grown by one. Scanning the box row by row keeps
    // the pixel order.
    std::size_t top = h, bottom = 0, left = w, right = 0;
    for (std::size_t r = 0; r < h; ++r) {
        const auto row = labels.subspan(r * w, w);
        const auto first = std::find(row.begin(), row.end(), contested);
        if (first == row.end()) continue;
        const auto last = std::find(row.rbegin(), row.rend(), contested);
        if (top == h) top = r;
        bottom = r;
        left = std::min(left, static_cast<std::size_t>(first - row.begin()));
        right = std::max(right, static_cast<std::size_t>(row.rend() - last) - 1);
    }
    if (top == h) return;
    top = top > 0 ? top - 1 : 0;
    bottom = std::min(bottom + 1, h - 1);
    left = left > 0 ? left - 1 : 0;
    right = std::min(right + 1, w - 1);

    std::priority_queue<FloodEntry, std::vector<FloodEntry>, std::greater<>> queue;
    std::uint64_t sequence = 0;
    auto push_contested_neighbours = [&](std::size_t i, std::uint8_t lab) {
        const std::size_t r = i / w;
        const std::size_t c = i - r * w;
        auto push = [&](std::size_t n) {
            if (labels[n] != contested) return;
            std::uint32_t priority = cost(n);
            if (lab == handle_label && __builtin_add_overflow(priority, penalty, &priority))
                priority = std::numeric_limits<std::uint32_t>::max();
            queue.push(FloodEntry{priority, sequence++, static_cast<std::uint32_t>(n), lab});
        };
        if (c > 0) push(i - 1);
        if (c + 1 < w) push(i + 1);
        if (r > 0) push(i - w);
        if (r + 1 < h) push(i + w);
    };

    for (std::size_t r = top; r <= bottom; ++r)
        for (std::size_t i = r * w + left, end = r * w + right; i <= end; ++i)
            if (labels[i] == body_label || labels[i] == handle_label) push_contested_neighbours(i, labels[i]);
    while (!queue.empty()) {
        const FloodEntry e = queue.top();
        queue.pop();
        if (labels[e.pixel] != contested) continue;
        labels[e.pixel] = e.label;
        push_contested_neighbours(e.pixel, e.label);
    }
}

}  // namespace ostrel::handles::steps
