/*
 * Keeps an error as its outermost message plus the causes beneath it, outermost first, which chain
 * lists and report lays out as text.
 */
#include "ostrel/app/error.hpp"

#include <fmt/format.h>

namespace ostrel::app {

Error Error::from_errno(int code) { return from_error_code(std::error_code(code, std::system_category())); }

Error Error::from_error_code(const std::error_code& code) { return Error(code.message()); }

Error Error::context(std::string outer) && {
    // The old message must move into causes before the new one replaces it.
    causes.insert(causes.begin(), std::move(message));
    message = std::move(outer);
    return std::move(*this);
}

// The temporary copy selects the && overload, leaving this error unchanged.
Error Error::context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

std::vector<std::string> Error::chain() const {
    std::vector<std::string> all;
    all.reserve(causes.size() + 1);
    all.push_back(message);
    all.insert(all.end(), causes.begin(), causes.end());
    return all;
}

std::string Error::report() const {
    std::string out = message;
    if (causes.empty()) return out;
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes.size(); ++i) {
        out += '\n';
        // A single cause is only indented; several are numbered from 0, the first as "    0: ".
        out += causes.size() == 1 ? std::string("    ") : fmt::format("{:>5}: ", i);
        out += causes[i];
    }
    return out;
}

}  // namespace ostrel::app
