#include "ostrel/core/angle.hpp"

#include <cmath>

namespace ostrel {

double wrap_angle_closed(double angle) noexcept {
    if (!std::isfinite(angle)) return angle;
    // Far-off angles are first brought near the range; repeated steps of
    // 2π would take too long for them.
    if (std::fabs(angle) > 64.0 * kPi) angle = std::remainder(angle, kTwoPi);
    while (angle > kPi) angle -= kTwoPi;
    while (angle < -kPi) angle += kTwoPi;
    return angle;
}

}  // namespace ostrel
