/*
 * Pairs up two lists of binary descriptors by exhaustive Hamming distance. match_descriptors scans
 * once from b to a and once from a to b, and keeps a pair only if each is the other's nearest and
 * the runner-up in b is clearly farther. The result is in ascending order of the index into a.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel::matcher {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Nearest {
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t second = std::numeric_limits<std::uint32_t>::max();
    std::size_t index = kNone;
};

// The nearest and second-nearest distance of `d` in `list`: a strictly
// smaller distance replaces the best, so the first of equal minima wins.
Nearest nearest_of(const Descriptor& d, std::span<const Descriptor> list) {
    Nearest n;
    for (std::size_t m = 0; m < list.size(); ++m) {
        const std::uint32_t dist = hamming(d, list[m]);
        if (dist < n.best) {
            n.second = n.best;
            n.best = dist;
            n.index = m;
        } else {
            n.second = std::min(n.second, dist);
        }
    }
    return n;
}

}  // namespace

unsigned hamming(const Descriptor& a, const Descriptor& b) {
    unsigned bits = 0;
    for (std::size_t w = 0; w < 8; ++w) {
        std::uint64_t x = 0, y = 0;
        // Copying into a word avoids an unaligned read; byte order does not change the bit count.
        std::memcpy(&x, a.data() + w * 8, 8);
        std::memcpy(&y, b.data() + w * 8, 8);
        bits += static_cast<unsigned>(std::popcount(x ^ y));
    }
    return bits;
}

std::vector<std::pair<std::size_t, std::size_t>> match_descriptors(std::span<const Descriptor> a,
                                                                   std::span<const Descriptor> b) {
    std::vector<std::size_t> back(b.size());
    for (std::size_t m = 0; m < b.size(); ++m) back[m] = nearest_of(b[m], a).index;
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const Nearest n = nearest_of(a[k], b);
        if (n.index == kNone) continue;
        // With a second of 50, a best of 39 passes and 40 fails. Equal distances fail, even 0 and
        // 0; a single candidate leaves second at its maximum and passes.
        if (!(0.8 * static_cast<double>(n.second) > static_cast<double>(n.best))) continue;
        if (back[n.index] != k) continue;
        out.emplace_back(k, n.index);
    }
    return out;
}

}  // namespace ostrel::matcher
