#pragma once
// Size checks made before a large image is allocated, so that an image no
// machine could hold is refused with an error instead of ending the process.

#include <cstddef>
#include <initializer_list>
#include <optional>

#include "ostrel/core/memory.hpp"

namespace ostrel::prep::image_memory {

// The product of the factors, or nothing when it does not fit in a size.
inline std::optional<std::size_t> product(std::initializer_list<std::size_t> factors) {
    std::size_t p = 1;
    for (const std::size_t f : factors)
        if (__builtin_mul_overflow(p, f, &p)) return std::nullopt;
    return p;
}

// The sum of the terms, or nothing when it does not fit in a size.
inline std::optional<std::size_t> sum(std::initializer_list<std::size_t> terms) {
    std::size_t s = 0;
    for (const std::size_t t : terms)
        if (__builtin_add_overflow(s, t, &s)) return std::nullopt;
    return s;
}

// Whether one working set of `bytes` can be held now: no more than the memory
// available at this moment (see ostrel::memory). Beyond it the allocation
// either fails or the system ends the process while the pages are filled;
// refusing up front gives a clear error instead. When the amount is unknown
// only the allocation itself decides.
inline bool fits(std::size_t bytes) { return memory::fits(bytes); }

}  // namespace ostrel::prep::image_memory
