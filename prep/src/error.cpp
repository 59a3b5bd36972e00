/*
 * Gives an error's debug text: its quoted message wrapped in "Invalid(...)".
 */
#include "ostrel/prep/error.hpp"

#include "ostrel/core/error.hpp"

namespace ostrel::prep {

std::string Error::debug() const { return "Invalid(" + ostrel::quoted(message) + ")"; }

}  // namespace ostrel::prep
