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

// n zero bytes in a plain vector, for results that have to be one. New
// memory costs far more to fault in than to zero, so the pages are advised
// as huge pages and faulted in by the pool's tasks before the vector zeroes
// them on the calling thread. Memory that was in use before is only zeroed.
inline std::vector<std::uint8_t> zeroed_bytes(std::size_t n) {
    std::vector<std::uint8_t> out;
    out.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t end = begin + n;
    if (n >= 2 * huge_page) {
        const std::uintptr_t huge_begin = (begin + huge_page - 1) / huge_page * huge_page;
        const std::uintptr_t huge_end = end / huge_page * huge_page;
        ::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
        // Whole pages only: a failure (an older kernel) leaves the faults to
        // the zeroing.
        const std::uintptr_t first = (begin + page - 1) / page * page;
        const std::uintptr_t last = end / page * page;
        const std::size_t chunks = (last - first + huge_page - 1) / huge_page;
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t k) {
            const std::uintptr_t a = first + k * huge_page;
            const std::uintptr_t b = std::min(a + huge_page, last);
            ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
        });
    }
#endif
    out.resize(n);
    return out;
}

}  // namespace ostrel::rows
