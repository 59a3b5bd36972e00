#pragma once
// How much memory a large allocation may count on, so that work whose
// buffers cannot be held is refused with a clear error before it starts
// instead of failing part-way or being ended by the system.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace ostrel::memory {

// Bytes that can be allocated now: the memory the system reports as
// available, lowered to the room left under the process's address-space
// limit when one is set. Nothing when neither can be read.
std::optional<std::uint64_t> available();

// Whether `bytes` more can be held now; true when the amount available is
// unknown (the allocation itself then decides).
bool fits(std::uint64_t bytes);

// The product or sum of the terms, or nothing when it overflows 64 bits.
std::optional<std::uint64_t> product(std::initializer_list<std::uint64_t> factors);
std::optional<std::uint64_t> sum(std::initializer_list<std::uint64_t> terms);

// A byte count for messages: "512 bytes", "3.5 KiB", "1.2 GiB".
std::string size_text(std::uint64_t bytes);

}  // namespace ostrel::memory
