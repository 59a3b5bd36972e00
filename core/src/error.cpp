/*
 * Turns an Error into text in two forms: display() gives a sentence with a prefix per kind,
 * debug() a constructor-like form whose message is escaped by quoted().
 */
#include "ostrel/core/error.hpp"

#include <fmt/format.h>

namespace ostrel {

std::string Error::display() const {
    switch (kind) {
    case Kind::Mask: return "invalid mask: " + message;
    case Kind::InvalidParam: return "invalid parameter: " + message;
    case Kind::Alglib: return AlglibError{message}.display();
    }
    // Reached only when kind holds none of the listed values; the bare message is returned then.
    return message;
}

std::string Error::debug() const {
    switch (kind) {
    case Kind::Mask: return "Mask(" + ostrel::quoted(message) + ")";
    case Kind::InvalidParam: return "InvalidParam(" + ostrel::quoted(message) + ")";
    case Kind::Alglib: return "Alglib(AlglibError(" + ostrel::quoted(message) + "))";
    }
    return message;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

}  // namespace ostrel
