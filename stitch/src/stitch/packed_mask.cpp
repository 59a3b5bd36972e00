/*
 * Holds a byte mask as runs of one value, read byte by byte on construction and written back in
 * order by unpack.
 */
#include "ostrel/stitch/detail/packed_mask.hpp"

#include <algorithm>

namespace ostrel::stitch {

PackedMask::PackedMask(std::span<const std::uint8_t> bytes)
    : runs_(bytes.size(), [bytes](std::size_t k) { return bytes[k]; }) {}

std::vector<std::uint8_t> PackedMask::unpack() const {
    std::vector<std::uint8_t> out(runs_.size());
    auto at = out.begin();
    runs_.each([&](std::uint32_t length, std::uint8_t value) { at = std::fill_n(at, length, value); });
    return out;
}

}  // namespace ostrel::stitch
