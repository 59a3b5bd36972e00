#pragma once
// Constants the tests of every library write their expectations with.

#include <limits>
#include <numbers>

namespace ostrel_test {

inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double pi = std::numbers::pi;
inline constexpr double deg = pi / 180.0;  // one degree in radians

}  // namespace ostrel_test
