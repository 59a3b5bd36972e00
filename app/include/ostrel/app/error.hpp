#pragma once
// The error of the command line and the desktop application: one message
// plus the chain of messages that caused it. Library errors (the engine's,
// the preparation library's, codec and system errors) convert into it, and each layer that knows which
// file or step was involved puts its own message in front with `context`.

#include <concepts>
#include <expected>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/prep/error.hpp"

namespace ostrel::app {

struct Error {
    std::string message;              // the outermost message
    std::vector<std::string> causes;  // what led to it, outermost first, innermost last

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    // The engine's error, as users read it ("invalid parameter: …").
    Error(const ostrel::Error& engine) : message(engine.display()) {}  // NOLINT: implicit on purpose
    // The preparation library's error, as its bare message.
    Error(const prep::Error& preparation) : message(preparation.display()) {}  // NOLINT: implicit on purpose

    // A system error as its text ("No such file or directory").
    static Error from_errno(int code);
    static Error from_error_code(const std::error_code& code);

    // This error as the cause of a new outer message.
    Error context(std::string outer) &&;
    Error context(std::string outer) const&;

    // Every message from the outermost to the innermost.
    std::vector<std::string> chain() const;

    // The message, then, when there are causes, a blank line, "Caused by:"
    // and one line per cause: indented by four spaces when there is one,
    // numbered from 0 in a right-aligned field of five when there are more.
    std::string report() const;

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Conversions of the error types that reach the command line.
inline Error to_error(Error e) { return e; }
inline Error to_error(const ostrel::Error& e) { return Error(e); }
inline Error to_error(const prep::Error& e) { return Error(e); }
inline Error to_error(std::string message) { return Error(std::move(message)); }
inline Error to_error(const char* message) { return Error(std::string(message)); }
inline Error to_error(const std::error_code& code) { return Error::from_error_code(code); }

template <class E>
concept ConvertibleToError = requires(E e) {
    { to_error(std::move(e)) } -> std::same_as<Error>;
};

// A failed result gets `outer` as its new outermost message; a success passes
// through unchanged.
template <class T, ConvertibleToError E>
Result<T> context(std::expected<T, E> result, std::string outer) {
    if (result) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*result);
    }
    return std::unexpected(to_error(std::move(result).error()).context(std::move(outer)));
}

// As `context`, with the outer message made only when the result failed.
template <class T, ConvertibleToError E, std::invocable F>
Result<T> with_context(std::expected<T, E> result, F&& make_outer) {
    if (result) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*result);
    }
    return std::unexpected(to_error(std::move(result).error()).context(std::string(make_outer())));
}

// A result whose error is converted without a new message.
template <class T, ConvertibleToError E>
Result<T> convert(std::expected<T, E> result) {
    if (result) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*result);
    }
    return std::unexpected(to_error(std::move(result).error()));
}

}  // namespace ostrel::app
