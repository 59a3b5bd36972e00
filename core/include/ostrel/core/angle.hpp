#pragma once
// Angles: π, the degree/radian conversions and the wrap into one turn.
// Angles are radians inside the program and degrees at its edges (options,
// reports, overrides); a record that holds both names its degree fields with
// `_deg`.
//
// Many results are pinned to the last bit, and the two ways of writing a
// conversion do not always agree there: x * (180/π) and x * 180 / π differ
// for some x. Each form therefore has its own spelling, and a caller keeps the
// one it was written with:
//   x * kRadiansPerDegree, x * kDegreesPerRadian   the product with the ratio;
//   to_radians(x), to_degrees(x)                   x * π / 180 and x * 180 / π.

#include <cmath>
#include <numbers>

namespace ostrel {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// One degree in radians, and one radian in degrees.
inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// Degrees to radians as x * π / 180, in that order.
constexpr double to_radians(double deg) noexcept { return deg * kPi / 180.0; }
// Radians to degrees as x * 180 / π, in that order.
constexpr double to_degrees(double rad) noexcept { return rad * 180.0 / kPi; }

// The angle congruent to `angle` in [−π, π): fmod(angle + π, 2π), plus 2π
// when that is negative, minus π. +π gives −π; NaN and infinities give NaN.
inline double wrap_angle(double angle) noexcept {
    double r = std::fmod(angle + kPi, kTwoPi);
    if (r < 0.0) r += kTwoPi;
    return r - kPi;
}

// wrap_angle's result, bit for bit, with the remainder skipped for angles
// within two turns of the range (the usual case for a difference of two
// wrapped angles): the remainder by 2π of a value in (−2π, 2π) is the value
// itself, and of one in [2π, 4π) the value less 2π, which that subtraction
// gives exactly.
inline double wrap_angle_near(double angle) noexcept {
    double r = angle + kPi;
    if (r >= kTwoPi && r < 2.0 * kTwoPi) {
        r -= kTwoPi;
    } else if (!(r > -kTwoPi && r < kTwoPi)) {
        return wrap_angle(angle);
    }
    if (r < 0.0) r += kTwoPi;
    return r - kPi;
}

// The angle congruent to `angle` in the closed range [−π, π], reached by
// whole turns added or taken away; ±π stay as they are. Angles beyond 64π
// are first brought near the range by the remainder by 2π. Non-finite
// angles are returned unchanged.
double wrap_angle_closed(double angle) noexcept;

}  // namespace ostrel
