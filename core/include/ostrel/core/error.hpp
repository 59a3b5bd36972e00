#pragma once
// The engine's error: what went wrong in building a profile, a contour, a
// model or an optimisation. It carries only its message and has no cause.

#include <string>

#include "ostrel/spline/spline.hpp"

namespace ostrel {

struct Error {
    enum class Kind { Mask, InvalidParam, Alglib };

    Kind kind;
    std::string message;  // for Alglib: the AlglibError's text

    static Error mask(std::string message) { return {Kind::Mask, std::move(message)}; }
    static Error invalid_param(std::string message) { return {Kind::InvalidParam, std::move(message)}; }
    static Error alglib(AlglibError e) { return {Kind::Alglib, std::move(e.text)}; }

    // The text users read: "invalid mask: …", "invalid parameter: …", "ALGLIB: …".
    std::string display() const;
    // Variant name and payload, the message quoted and escaped:
    // Mask("…"), InvalidParam("…"), Alglib(AlglibError("…")).
    std::string debug() const;

    bool operator==(const Error&) const = default;
};

// A string as a double-quoted literal with backslash escapes.
std::string quoted(std::string_view text);

}  // namespace ostrel
