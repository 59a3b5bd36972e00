#pragma once
// Numeric conversions and comparisons whose results are fixed to the bit.

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace ostrel {

// Float to integer with saturation: the value truncated toward zero, NaN and
// values below the type's range give its minimum (0 for unsigned types),
// values above it give its maximum. A plain static_cast of such values is
// undefined behaviour.
template <std::integral T, std::floating_point F>
constexpr T saturating_cast(F value) noexcept {
    if (std::isnan(value)) return T{0};
    constexpr long double lo = static_cast<long double>(std::numeric_limits<T>::min());
    constexpr long double hi = static_cast<long double>(std::numeric_limits<T>::max());
    const long double v = std::trunc(static_cast<long double>(value));
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Round half away from zero, then saturate.
template <std::integral T, std::floating_point F>
constexpr T saturating_round(F value) noexcept {
    return saturating_cast<T>(std::round(value));
}

// Whether the double rounds to a finite 32-bit float: its magnitude lies
// below the halfway point between the largest float and the next power of
// two, 2^128 - 2^103.
constexpr bool fits_float(double value) noexcept { return std::fabs(value) < 0x1.ffffffp+127; }

// The nearest 32-bit float, with values beyond the float range taken to the
// largest finite float of their sign instead of to an infinity; NaN stays
// NaN.
constexpr float saturating_float(double value) noexcept {
    if (std::isnan(value) || fits_float(value)) return static_cast<float>(value);
    return std::signbit(value) ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
}

// Key whose signed order is IEEE 754 total order: -NaN < -inf < ... < -0 < +0
// < ... < +inf < +NaN.
constexpr std::int64_t total_order_key(double value) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(value);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Strict weak ordering by IEEE total order, for std::sort / std::stable_sort.
struct TotalOrderLess {
    constexpr bool operator()(double a, double b) const noexcept {
        return total_order_key(a) < total_order_key(b);
    }
};

// Minimum and maximum that ignore a NaN operand (the other one wins); NaN only
// when both are NaN. Equal operands (+0 and -0 included) give the first one,
// which makes a fold over a list associative: any grouping of the list gives
// the bits of the left-to-right fold, so such folds may be split across threads.
inline double nan_min(double a, double b) noexcept {
    if (std::isnan(b)) return a;
    if (std::isnan(a)) return b;
    return b < a ? b : a;
}
inline double nan_max(double a, double b) noexcept {
    if (std::isnan(b)) return a;
    if (std::isnan(a)) return b;
    return b > a ? b : a;
}

}  // namespace ostrel
