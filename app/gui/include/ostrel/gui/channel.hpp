#pragma once
// An unbounded queue between two threads: sending never waits, receiving
// waits or polls. Either side may close it; a closed queue refuses new items
// and, once drained, wakes every waiting receiver with nothing.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel::gui {

template <class T>
class Channel {
public:
    // False when the channel is closed; the item is then dropped.
    bool send(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }

    // Waits for an item; none once the channel is closed and empty.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return take(lock);
    }

    // The next item if one is waiting.
    std::optional<T> try_receive() {
        std::unique_lock lock(mutex_);
        return take(lock);
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    // g++ 12 warns that moving a variant holding shared pointers out of the
    // queue reads them uninitialised; the move constructs every member it
    // reads (a known false alarm of that compiler), so the warning is off here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::in_place, std::move(items_.front()));
        items_.pop_front();
        return item;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace ostrel::gui
