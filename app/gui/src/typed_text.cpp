#include "ostrel/gui/typed_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace ostrel::gui::typed_text {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> value(std::string_view text, const Rules& rules) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // A plus sign, which the reader below does not take, is read as none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Only a number written in digits: the reader also takes "nan", "inf"
    // and "infinity", which name no value to use.
    if (text.empty() || !(digit(text.front()) || text.front() == '.' || text.front() == '-')) return std::nullopt;
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
    if (rules.whole) v = std::round(v);
    // fmax and fmin keep the value where a bound is no number.
    return std::fmin(std::fmax(v, rules.lo), rules.hi);
}

}  // namespace ostrel::gui::typed_text
