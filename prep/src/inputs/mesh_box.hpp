#pragma once
// What the mesh operations and the mesh rasteriser share: the bounding box of
// a mesh's positions and the number of positions one task handles.

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace ostrel::model::detail {

// Positions per task in the loops over a mesh's positions.
inline constexpr std::size_t grain = 4096;

struct Box {
    std::array<double, 3> min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()};
    std::array<double, 3> max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
};

// The bounding box of the positions in 64-bit; coordinates that are not a
// number take no part. nan_min / nan_max fold associatively, so the split
// across threads does not change the result.
Box bounding_box(const std::vector<std::array<float, 3>>& positions);

}  // namespace ostrel::model::detail
