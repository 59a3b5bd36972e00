#pragma once
// A mask of one byte a pixel kept as runs of equal bytes while it waits to
// be read again: a vessel mask of a few regions takes kilobytes instead of
// a byte a pixel, which counts when every view of a large set keeps two.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/core/runs.hpp"

namespace ostrel::stitch {

class PackedMask {
public:
    PackedMask() = default;
    explicit PackedMask(std::span<const std::uint8_t> bytes);

    // The bytes as they were packed.
    std::vector<std::uint8_t> unpack() const;
    // The number of bytes packed.
    std::size_t size() const { return runs_.size(); }
    // The number of runs they take.
    std::size_t runs() const { return runs_.runs(); }

private:
    Runs<std::uint8_t> runs_;
};

}  // namespace ostrel::stitch
