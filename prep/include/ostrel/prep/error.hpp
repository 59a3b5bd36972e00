#pragma once
// The preparation library's error: one variant carrying a message, shown
// as the message alone.

#include <string>

namespace ostrel::prep {

struct Error {
    std::string message;  // the Invalid variant's message

    static Error invalid(std::string message) { return Error{std::move(message)}; }
    const std::string& display() const { return message; }
    // "Invalid(\"...\")"
    std::string debug() const;
    bool operator==(const Error&) const = default;
};

}  // namespace ostrel::prep
