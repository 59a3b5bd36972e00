#pragma once

namespace ostrel {

// Stops the program after printing a broken internal invariant's message
// (an index outside a table, an image whose byte count does not match its
// size). Never used for bad input.
[[noreturn]] void invariant_failed(const char* message);

}  // namespace ostrel
