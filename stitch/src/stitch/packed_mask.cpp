#include "ostrel/stitch/detail/packed_mask.hpp"

#include <algorithm>
#include <limits>

namespace ostrel::stitch {

PackedMask::PackedMask(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
    constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t k = 0; k < bytes.size();) {
        const std::uint8_t value = bytes[k];
        const std::size_t end = std::min(bytes.size(), k + kLongest);
        std::size_t next = k + 1;
        while (next < end && bytes[next] == value) ++next;
        runs_.push_back({static_cast<std::uint32_t>(next - k), value});
        k = next;
    }
    runs_.shrink_to_fit();
}

std::vector<std::uint8_t> PackedMask::unpack() const {
    std::vector<std::uint8_t> out(size_);
    auto at = out.begin();
    for (const Run& run : runs_) at = std::fill_n(at, run.length, run.value);
    return out;
}

}  // namespace ostrel::stitch
