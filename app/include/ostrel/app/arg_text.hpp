#pragma once
// Number syntax of command-line values and of texts read like them.
//
// Reals: an optional sign, then digits with an optional fraction (".5",
// "1." and "1.5" are all numbers) and an optional exponent with e or E, or
// one of the words inf, infinity and nan in any letter case. No spaces, no
// hexadecimal. The value is the nearest representable one; beyond the range
// it is an infinity, below it zero.
//
// Unsigned integers: an optional plus sign and decimal digits, within the
// type's range.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::cli {

std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

template <class T>
std::optional<T> parse_unsigned_as(std::string_view text) {
    const auto v = parse_unsigned(text, static_cast<std::uint64_t>(static_cast<T>(~T{0})));
    if (!v) return std::nullopt;
    return static_cast<T>(*v);
}

}  // namespace ostrel::cli
