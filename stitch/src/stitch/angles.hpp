#pragma once
// Angle constants shared by the placement sources.

#include <numbers>

namespace ostrel::stitch {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
// One degree in radians, and one radian in degrees.
inline constexpr double kDegree = std::numbers::pi / 180.0;
inline constexpr double kPerRadian = 180.0 / std::numbers::pi;

}  // namespace ostrel::stitch
