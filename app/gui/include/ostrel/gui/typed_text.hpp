#pragma once
// The value a text typed into a slider or drag field names once it is
// finished, apart from the toolkit: every field takes its typed text by
// this one rule.

#include <limits>
#include <optional>
#include <string_view>

namespace ostrel::gui::typed_text {

// What a field takes a finished text as: whole numbers only (the nearest
// is taken, halves away from zero), and the range a value is taken into
// (a value below it is its lower end, one above its upper end).
struct Rules {
    bool whole = false;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
};

// The value `text` names under `rules`: the decimal number it reads as,
// with blanks around it, an optional sign and an optional exponent
// ("-5", " 12.5", "1e3", "+.5"), taken to a whole number when the rules ask
// for one and then into the range. None when the text is no such number
// (empty, "abc", "1e", "*2", "nan", "inf") or one too large or too small
// for a double ("1e999", "1e-999"): the value in use then stays.
std::optional<double> value(std::string_view text, const Rules& rules);

}  // namespace ostrel::gui::typed_text
