#pragma once
// The vessel's right-hand outline as read from a profile mask.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/core/error.hpp"

namespace ostrel {

struct Profile {
    std::vector<double> heights;      // mask rows below the vessel's top edge, strictly increasing
    std::vector<double> arc_lengths;  // cumulative outline length, non-decreasing
    std::vector<double> radii;        // distance of the outline from the mask's middle line

    // Reads the outline from RGBA bytes (rows from the top). The vessel is
    // the run of rows between the first two colour changes down the centre
    // column; each row's outline is its rightmost pure white pixel in the
    // right half. Rows of equal radius are reduced to the first of each run.
    static std::expected<Profile, Error> from_mask_rgba(std::span<const std::uint8_t> rgba, std::size_t width,
                                                        std::size_t height);

    double height() const { return heights.back(); }
    double arc_length() const { return arc_lengths.back(); }
};

}  // namespace ostrel
