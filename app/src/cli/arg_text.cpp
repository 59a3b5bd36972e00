/*
 * Turns command-line words into numbers and yields an empty optional for text that is not wholly a
 * number. The real-number parsers share one template that takes off the sign, recognises infinity
 * and NaN by name, lets is_decimal judge the spelling and only then converts. The unsigned parser
 * takes digits with an optional plus sign and compares the result with the caller's limit.
 */
#include "ostrel/app/arg_text.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "ostrel/core/text.hpp"

namespace ostrel::cli {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `body` (no sign) is digits with an optional fraction and exponent.
bool is_decimal(std::string_view body) {
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    // Digits on either side of the point count, so ".5" and "5." pass, but "." has none and fails.
    if (mantissa_digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == body.size();
}

template <class T>
std::optional<T> parse_real(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = text;
    // std::from_chars accepts no leading plus sign, so the sign is cut off here and a minus is
    // applied at the end; "+-5" leaves "-5", which is_decimal refuses.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    T value{};
    if (text::equal_ignoring_ascii_case(body, "inf") || text::equal_ignoring_ascii_case(body, "infinity")) {
        value = std::numeric_limits<T>::infinity();
    } else if (text::equal_ignoring_ascii_case(body, "nan")) {
        value = std::numeric_limits<T>::quiet_NaN();
    } else if (is_decimal(body)) {
        const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                               std::chars_format::general);
        // On this error std::from_chars leaves value untouched, so it would stay 0 for "1e999" as
        // well as for "1e-999".
        if (ec == std::errc::result_out_of_range) {
            // Beyond the range: the C library rounds to infinity or to zero
            // (or the nearest subnormal) as IEEE arithmetic does.
            const std::string copy(body);
            errno = 0;
            if constexpr (std::is_same_v<T, float>) value = std::strtof(copy.c_str(), nullptr);
            else value = std::strtod(copy.c_str(), nullptr);
        } else if (ec != std::errc() || end != body.data() + body.size()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) { return parse_real<double>(text); }

std::optional<float> parse_f32(std::string_view text) { return parse_real<float>(text); }

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for 64 bits fails through ec; one that fits but exceeds max, such as 300
    // with max 255, fails in the last test.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace ostrel::cli
