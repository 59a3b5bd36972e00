#pragma once
// Per-row passes over images on the data-parallel pool. Each task handles a
// run of whole rows and may write only the output of those rows, so results
// never depend on the number of threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ostrel::rows {

template <class F>
void for_each_row(std::size_t height, F&& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height, 8), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t y = r.begin(); y != r.end(); ++y) body(y);
    });
}

// A plain vector of n copies of `value` (value-initialised by default), for
// large results that have to be one. Its whole 2 MiB pages are advised as
// huge pages before the vector fills them: first touches of new memory cost
// far more than the writes themselves, and a huge page takes one fault
// instead of 512.
template <class T>
std::vector<T> large_vector(std::size_t n, const T& value = T{}) {
    std::vector<T> out;
    out.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t end = begin + n * sizeof(T);
    const std::uintptr_t first = (begin + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t last = end / huge_page * huge_page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    out.resize(n, value);
    return out;
}

}  // namespace ostrel::rows
