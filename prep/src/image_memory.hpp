#pragma once
// Size checks made before a large image is allocated, so that an image no
// machine could hold is refused with an error instead of ending the process.

#include <cstddef>
#include <initializer_list>
#include <optional>

#include <unistd.h>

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

// Whether one working set of `bytes` could be held at all: no more than the
// machine's physical memory. Beyond it the allocation either fails or the
// system ends the process while the pages are filled; refusing up front
// gives a clear error instead. When the memory size is unknown only the
// allocation itself decides.
inline bool fits(std::size_t bytes) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return true;
    const auto total = product({static_cast<std::size_t>(pages), static_cast<std::size_t>(page_size)});
    return !total || bytes <= *total;
}

}  // namespace ostrel::prep::image_memory
