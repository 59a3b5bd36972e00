#pragma once
// The four ways numbers become text. Each output form of the program uses
// exactly one of them.

#include <string>
#include <string_view>

namespace ostrel::text {

// Number in files written as JSON: shortest round-trip digits; plain notation
// with at least one fractional digit for decimal exponents -5..15
// ("1000.0", "0.00003617730884602323"), else "1e-7", "1.5e+16"; "-0.0";
// non-finite values as "null".
std::string json_number(double value);

// Debug form (uniformity text, report lines): plain with at least one
// fractional digit when 1e-4 <= |x| < 1e16 or x == 0, else "1e-5", "2.5e16";
// "NaN", "inf", "-inf".
std::string debug_number(double value);

// Message form (error texts): always plain, shortest digits, no ".0" on whole
// numbers ("2", "0.0000001", "-0.5"); "NaN", "inf", "-inf".
std::string message_number(double value);

// Fixed number of decimals, ties to even on the exact binary value, with an
// optional explicit plus sign; "NaN", "inf", "-inf" (or "+inf").
std::string fixed(double value, int decimals, bool plus_sign = false);

// The text with its ASCII capitals made small; other bytes (UTF-8 among
// them) are kept.
std::string ascii_lower(std::string text);
// Equal texts once their ASCII capitals are made small.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace ostrel::text
