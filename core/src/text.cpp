/*
 * Turns doubles into text in several notations and works on ASCII and UTF-8 strings. json_number,
 * debug_number and message_number settle non-finite values and zero first, then lay out the result
 * of shortest_digits through plain or exponent; fixed leaves the digits to fmt. trim_unicode and
 * escape_controls step through text with decode_utf8, moving on by the length it returns, while
 * without_split_end and split_start look at raw bytes near a cut.
 */
#include "ostrel/core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "ostrel/spline/utf8.hpp"

namespace ostrel::text {
namespace {

// Shortest round-trip digits of a finite, non-zero |value| and its decimal
// exponent: value = 0.d1d2d3... × 10^(exp + 1), i.e. d1.d2d3... × 10^exp.
struct Digits {
    std::string digits;
    int exp = 0;
};

// Takes the digits from std::to_chars, which without a precision writes the shortest form that
// reads back as the same double. For 1250.0 it writes "1.25e+03", which becomes digits "125" and
// exp 3. The sign is lost through fabs, so callers add it themselves.
Digits shortest_digits(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = s.find('e');
    Digits d;
    for (char c : s.substr(0, e))
        if (c != '.') d.digits.push_back(c);
    // atoi accepts the explicit sign and leading zero of the exponent: "+03" gives 3 and "-05"
    // gives -5.
    d.exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Plain notation of the digits; `point_zero` adds ".0" to whole numbers.
std::string plain(const Digits& d, bool point_zero) {
    std::string out;
    const int n = static_cast<int>(d.digits.size());
    // Below 1 the zeros after the point come from the exponent: digits "12" with exp -3 get two
    // zeros and give "0.0012".
    if (d.exp < 0) {
        out = "0.";
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out += d.digits;
    } else if (d.exp + 1 >= n) {
        // The digits end at or before the units place, so zeros fill the gap: "12" with exp 3
        // gives "1200".
        out = d.digits;
        out.append(static_cast<std::size_t>(d.exp + 1 - n), '0');
        if (point_zero) out += ".0";
    } else {
        // The point falls inside the digits: "125" with exp 1 splits after two digits into "12.5".
        out = d.digits.substr(0, static_cast<std::size_t>(d.exp + 1));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exp + 1));
    }
    return out;
}

// Writes one digit before the point and drops the point when no other digit follows: "1" with exp
// 16 gives "1e+16" with `plus` set and "1e16" without. A negative exponent has its minus sign
// either way.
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

// JSON has no notation for NaN or infinity, so these become null. Zero is handled before
// shortest_digits, whose input must be non-zero, and keeps its sign as "-0.0".
std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) return sign + "0.0";
    const Digits d = shortest_digits(value);
    // The bounds are on the decimal exponent: 1e-5 is written "0.00001" and 1e15 as digits with
    // ".0", while 1e-6 and 1e16 go to exponent notation.
    if (d.exp >= -5 && d.exp <= 15) return sign + plain(d, true);
    return sign + exponent(d, true);
}

std::string debug_number(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0) return sign + "0.0";
    const double mag = std::fabs(value);
    const Digits d = shortest_digits(value);
    // Plain notation starts at 1e-4 here, a decade later than in json_number, so 1e-5 is written
    // "1e-5" and not "0.00001".
    if (mag >= 1e-4 && mag < 1e16) return sign + plain(d, true);
    return sign + exponent(d, false);
}

// Uses plain notation at any magnitude, so 1e20 comes out as a 1 and twenty zeros, and whole
// numbers get no ".0": 3.0 gives "3".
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

std::string fixed_signed(double value, int decimals) {
    std::string t = fixed(value, decimals, true);
    // A small negative value can round to zero and leave "-0.00"; when nothing but zeros and the
    // point follow the minus, it becomes a plus. "-0.01" and "-inf" hold other characters and keep
    // their sign.
    if (t.size() > 1 && t.front() == '-' && t.find_first_not_of("0.", 1) == std::string::npos) t.front() = '+';
    return t;
}

namespace {
char small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text) c = small(c);
    return text;
}

// Bytes outside A to Z must match exactly, so accented letters in different case count as
// different. The size check also keeps b[i] in range.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (small(a[i]) != small(b[i])) return false;
    return true;
}

std::string utf8_lossy(std::string_view bytes) { return ostrel::utf8_lossy(bytes); }

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns the code point at `at` and its length in bytes. `at` must be less than text.size(),
// since the first byte is read unchecked. For the bytes E2 82 AC the payload bits join to 0x20AC
// with length 3.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at) {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + k])); };
    const char32_t c = b(0);
    if (c < 0x80) return {c, 1};
    // A lead byte whose sequence the text cuts short is taken as one byte of
    // its own, so invalid text can never make the decoder read past its end.
    const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (length > text.size() - at) return {0xFFFD, 1};
    if (c < 0xE0) return {((c & 0x1F) << 6) | (b(1) & 0x3F), 2};
    if (c < 0xF0) return {((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    return {((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
}

// Scans forwards for both ends, because code points are decoded from their lead byte. For "  a b "
// `first` stops at 2 and `last` ends at 5, giving "a b"; text of spaces alone gives an empty view.
std::string_view trim_unicode(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        const auto [c, len] = decode_utf8(text, first);
        if (!is_unicode_space(c)) break;
        first += len;
    }
    std::size_t last = first;  // end of the last non-space code point
    for (std::size_t at = first; at < text.size();) {
        const auto [c, len] = decode_utf8(text, at);
        at += len;
        if (!is_unicode_space(c)) last = at;
    }
    return text.substr(first, last - first);
}

// Returns how many bytes to keep so that the text does not end inside a character. It steps back
// over at most three continuation bytes to the lead and compares the length the lead announces
// with what is there: "a" followed by E2 82 needs three bytes, has two, and gives 1.
std::size_t without_split_end(std::string_view text) {
    std::size_t start = text.size();
    std::size_t continuations = 0;
    while (continuations < 3 && start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuations;
    }
    if (start == 0) return text.size();
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > 1 && length > continuations + 1 ? start - 1 : text.size();
}

// Counts the continuation bytes at the start, the tail of a character begun before this text.
// Three is the most a UTF-8 character can have.
std::size_t split_start(std::string_view text) {
    std::size_t k = 0;
    while (k < 3 && k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) ++k;
    return k;
}

// Covers control characters other than tab and newline, DEL with the C1 range, and the
// bidirectional embedding, override and isolate marks, which could reorder the displayed text.
bool is_escaped(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, len] = decode_utf8(text, at);
        if (!is_escaped(c)) out.append(text.substr(at, len));
        else if (c < 0x80) out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        else out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        at += len;
    }
    return out;
}

}  // namespace ostrel::text
