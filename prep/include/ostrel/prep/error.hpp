#pragma once
// The preparation library's error: one variant carrying a message, shown
// as the message alone.

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::prep {

struct Error {
    std::string message;  // the Invalid variant's message
    // The index of the input photograph the error belongs to, when it
    // belongs to one, so that callers can name that photograph.
    std::optional<std::size_t> view;

    static Error invalid(std::string message) { return Error{std::move(message), std::nullopt}; }
    // The same error, belonging to input photograph `index`.
    Error of_view(std::size_t index) && {
        view = index;
        return std::move(*this);
    }
    const std::string& display() const { return message; }
    // "Invalid(\"...\")"
    std::string debug() const;
    bool operator==(const Error&) const = default;
};

}  // namespace ostrel::prep
