#pragma once
// Values kept as runs of equal values while they wait to be read again: a
// mask of a few regions takes kilobytes instead of a value a pixel. Runs
// are at most 2³² − 1 long.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ostrel {

template <class T>
class Runs {
public:
    Runs() = default;
    // The `count` values get(0), get(1), …, packed.
    template <class Get>
    Runs(std::size_t count, Get&& get) : size_(count) {
        constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t k = 0; k < count;) {
            const T value = get(k);
            const std::size_t end = count - k > kLongest ? k + kLongest : count;
            std::size_t next = k + 1;
            while (next < end && get(next) == value) ++next;
            runs_.push_back({static_cast<std::uint32_t>(next - k), value});
            k = next;
        }
        runs_.shrink_to_fit();
    }

    // Calls put(length, value) for every run, in order.
    template <class Put>
    void each(Put&& put) const {
        for (const Run& run : runs_) put(run.length, run.value);
    }
    // The number of values packed.
    std::size_t size() const { return size_; }
    // The number of runs they take.
    std::size_t runs() const { return runs_.size(); }
    // The bytes the runs take.
    std::size_t packed_bytes() const { return runs_.size() * sizeof(Run); }

private:
    struct Run {
        std::uint32_t length;
        T value;
    };
    std::vector<Run> runs_;
    std::size_t size_ = 0;
};

}  // namespace ostrel
