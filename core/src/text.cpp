#include "ostrel/core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace ostrel::text {
namespace {

// Shortest round-trip digits of a finite, non-zero |value| and its decimal
// exponent: value = 0.d1d2d3... × 10^(exp + 1), i.e. d1.d2d3... × 10^exp.
struct Digits {
    std::string digits;
    int exp = 0;
};

Digits shortest_digits(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = s.find('e');
    Digits d;
    for (char c : s.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    d.exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Plain notation of the digits; `point_zero` adds ".0" to whole numbers.
std::string plain(const Digits& d, bool point_zero) {
    std::string out;
    const int n = static_cast<int>(d.digits.size());
    if (d.exp < 0) {
        out = "0.";
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out += d.digits;
    } else if (d.exp + 1 >= n) {
        out = d.digits;
        out.append(static_cast<std::size_t>(d.exp + 1 - n), '0');
        if (point_zero) out += ".0";
    } else {
        out = d.digits.substr(0, static_cast<std::size_t>(d.exp + 1));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exp + 1));
    }
    return out;
}

std::string exponent(const Digits& d, bool plus) {
    std::string out(1, d.digits[0]);
    if (d.digits.size() > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    if (d.exp < 0) out += '-';
    else if (plus) out += '+';
    out += std::to_string(std::abs(d.exp));
    return out;
}

const char* non_finite(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) return sign + "0.0";
    const Digits d = shortest_digits(value);
    if (d.exp >= -5 && d.exp <= 15) return sign + plain(d, true);
    return sign + exponent(d, true);
}

std::string debug_number(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) return sign + "0.0";
    const double mag = std::fabs(value);
    const Digits d = shortest_digits(value);
    if (mag >= 1e-4 && mag < 1e16) return sign + plain(d, true);
    return sign + exponent(d, false);
}

std::string message_number(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) return sign + "0";
    return sign + plain(shortest_digits(value), false);
}

std::string fixed(double value, int decimals, bool plus_sign) {
    if (!std::isfinite(value)) {
        if (std::isnan(value)) return "NaN";
        return value < 0 ? "-inf" : (plus_sign ? "+inf" : "inf");
    }
    return plus_sign ? fmt::format("{:+.{}f}", value, decimals) : fmt::format("{:.{}f}", value, decimals);
}

namespace {
char small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text) c = small(c);
    return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (small(a[i]) != small(b[i])) return false;
    return true;
}

}  // namespace ostrel::text
