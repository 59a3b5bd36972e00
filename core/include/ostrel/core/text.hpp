#pragma once
// The four ways numbers become text (each output form of the program uses
// exactly one of them), ASCII case, and the UTF-8 helpers used to show
// foreign bytes (file names, a child process's output) safely.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// `fixed` with the sign always shown, where a value that rounds to zero is
// "+0.00" rather than "-0.00": a measured angle of −0.001° is no angle.
std::string fixed_signed(double value, int decimals);

// The text with its ASCII capitals made small; other bytes (UTF-8 among
// them) are kept.
std::string ascii_lower(std::string text);
// Equal texts once their ASCII capitals are made small.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Decodes bytes as UTF-8, replacing every invalid sequence (a maximal prefix
// of a valid one counts once) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code point that starts at byte `at` of valid UTF-8 and its length in
// bytes (`at` < text.size()). Meant for valid UTF-8 (utf8_lossy's output is);
// on other text it never reads past the end: a sequence cut short by the end
// decodes as U+FFFD of one byte.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t at);

// Unicode's White_Space code points.
bool is_unicode_space(char32_t c);

// Valid UTF-8 without the white space at its ends.
std::string_view trim_unicode(std::string_view text);

// The length of `text` without an incomplete UTF-8 sequence at its end.
std::size_t without_split_end(std::string_view text);

// The number of UTF-8 continuation bytes (at most 3) that `text` starts with.
std::size_t split_start(std::string_view text);

// Whether a code point is shown escaped: C0 controls other than tab and
// line feed, DEL, C1 controls, and the bidirectional embeddings, overrides
// and isolates, which can make a line read otherwise than it is.
bool is_escaped(char32_t c);

// Valid UTF-8 with the escaped code points written "\x1b" (below 0x80) or
// "\u009b".
std::string escape_controls(std::string_view text);

}  // namespace ostrel::text
