/*
 * Runs a benchmark with one thread and with the default concurrency; each benchmark holds the
 * returned TBB cap through its timing loop.
 */
#pragma once
// Thread-count argument shared by the benchmarks: 1, then every core.

#include <cstddef>
#include <memory>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

namespace ostrel_bench {

inline void thread_args(benchmark::internal::Benchmark* b) {
    b->Arg(1);
    b->Arg(tbb::info::default_concurrency());
    b->ArgName("threads");
    b->Unit(benchmark::kMillisecond);
    // Wall time counts, since the main thread's CPU time would miss work done on TBB's workers.
    b->UseRealTime();
}

inline std::unique_ptr<tbb::global_control> limit_threads(const benchmark::State& state) {
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 static_cast<std::size_t>(state.range(0)));
}

}  // namespace ostrel_bench
