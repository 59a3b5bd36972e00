#pragma once
// Lossy UTF-8 decoding. It sits in this lowest library because the spline
// layer's error texts need it; code above the spline layer calls it through
// the text helpers of core (ostrel/core/text.hpp).

#include <string>
#include <string_view>

namespace ostrel {

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ostrel
