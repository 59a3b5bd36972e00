#pragma once
// Per-row passes over images on the data-parallel pool. Each task handles a
// run of whole rows and may write only the output of those rows, so results
// never depend on the number of threads.

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace ostrel::rows {

template <class F>
void for_each_row(std::size_t height, F&& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height, 8), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t y = r.begin(); y != r.end(); ++y) body(y);
    });
}

}  // namespace ostrel::rows
