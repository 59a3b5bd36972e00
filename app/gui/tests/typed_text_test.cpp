// The value a finished text typed into a field names, by the one rule every
// slider and drag field of the window takes it by.

#include "ostrel/gui/typed_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::gui::typed_text {
namespace {

TEST(TypedText, ANumberIsTakenIntoItsRangeAndAnythingElseKeepsTheValueInUse) {
    // The output size's field: whole pixels from 200 to 12000.
    const Rules pixels{.whole = true, .lo = 200.0, .hi = 12000.0};
    // The vessel's height: free centimetres from 0.1 to 1000.
    const Rules height{.whole = false, .lo = 0.1, .hi = 1000.0};
    const Rules free{};
    const struct Case {
        const char* text;
        const Rules& rules;
        std::optional<double> taken;
    } cases[] = {
        {"250", pixels, 250.0},
        {"  250 ", pixels, 250.0},
        {"+250", pixels, 250.0},
        {"250.5", pixels, 251.0},
        {"249.4", pixels, 249.0},
        {"2.5e3", pixels, 2500.0},
        {"-5", pixels, 200.0},  // below the range: its lower end, not a wrapped unsigned
        {"0", pixels, 200.0},
        {"-0", pixels, 200.0},
        {"99999", pixels, 12000.0},
        {"1e9", pixels, 12000.0},
        {"1e999", pixels, std::nullopt},  // beyond any double: no value to take an end for
        {"-1e999", pixels, std::nullopt},
        {"1999", pixels, 1999.0},
        {"abc", pixels, std::nullopt},
        {"", pixels, std::nullopt},
        {"   ", pixels, std::nullopt},
        {"1e", pixels, std::nullopt},
        {"12px", pixels, std::nullopt},
        {"*2", pixels, std::nullopt},
        {"-", pixels, std::nullopt},
        {"nan", height, std::nullopt},
        {"-nan", height, std::nullopt},
        {"inf", height, std::nullopt},
        {"-inf", height, std::nullopt},
        {"infinity", height, std::nullopt},
        {"0x10", height, std::nullopt},
        {"1e-999", height, std::nullopt},
        {".5", height, 0.5},
        {"-.5", height, 0.1},
        {"12.5", height, 12.5},
        {"1e3", height, 1000.0},
        {"1000.01", height, 1000.0},
        {"0.05", height, 0.1},
        {"-3.25", free, -3.25},
        {"1e300", free, 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(value(c.text, c.rules), c.taken);
    }
}

}  // namespace
}  // namespace ostrel::gui::typed_text
