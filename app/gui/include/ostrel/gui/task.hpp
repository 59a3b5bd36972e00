#pragma once
// A short-lived job on a thread of its own: the window starts it, polls it
// once per frame without blocking and joins it only once it has finished.
// The job's return value is its whole result. An exception escaping the job
// marks the thread as ended abnormally instead of terminating the program.
// Dropping or replacing a handle whose job still runs lets that job finish
// unobserved; its result is discarded.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel::gui {

template <class T>
class Task {
public:
    Task() = default;

    // Starts `body` (callable with no arguments, returning T) on a new thread.
    template <class F>
    static Task spawn(F&& body) {
        Task task;
        task.state_ = std::make_shared<State>();
        task.thread_ = std::thread([state = task.state_, job = std::forward<F>(body)]() mutable {
            try {
                state->value.emplace(job());
            } catch (...) {
                // Left empty: the join reports a thread that ended abnormally.
            }
            state->done.store(true, std::memory_order_release);
        });
        return task;
    }

    Task(Task&& other) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            abandon();
            state_ = std::move(other.state_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { abandon(); }

    // Whether the handle holds a job that has not been joined yet.
    bool valid() const { return thread_.joinable(); }

    // Whether the job has returned (or thrown); never blocks.
    bool finished() const { return state_ && state_->done.load(std::memory_order_acquire); }

    // Joins the job and hands over its result: the returned value, or none
    // when the job ended abnormally. Blocks until the job has finished, so
    // the frame loop calls it only once `finished` says so. Afterwards the
    // handle is empty.
    std::optional<T> join() {
        if (thread_.joinable()) thread_.join();
        std::optional<T> result;
        if (state_) result = std::move(state_->value);
        state_.reset();
        return result;
    }

private:
    struct State {
        std::atomic<bool> done{false};
        std::optional<T> value;
    };

    void abandon() {
        if (thread_.joinable()) thread_.detach();
        state_.reset();
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Jobs whose results nobody wants any more but whose threads must not
// outlive their owner: each is kept until it has finished and is then
// joined. `collect` joins the finished ones without blocking; `join_all`
// (also run by the destructor) waits for the rest.
class Reaper {
public:
    Reaper() = default;
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    ~Reaper() { join_all(); }

    // Takes over a running job; an empty or already joined handle is
    // dropped at once.
    template <class T>
    void adopt(Task<T>&& task) {
        if (!task.valid()) return;
        jobs_.push_back(std::make_unique<Held<T>>(std::move(task)));
    }

    // Joins every job that has finished; never blocks.
    void collect() {
        std::erase_if(jobs_, [](const std::unique_ptr<Base>& job) {
            if (!job->finished()) return false;
            job->join();
            return true;
        });
    }

    void join_all() {
        for (auto& job : jobs_) job->join();
        jobs_.clear();
    }

    std::size_t size() const { return jobs_.size(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual bool finished() const = 0;
        virtual void join() = 0;
    };
    template <class T>
    struct Held final : Base {
        explicit Held(Task<T>&& t) : task(std::move(t)) {}
        bool finished() const override { return task.finished(); }
        void join() override { (void)task.join(); }
        Task<T> task;
    };
    std::vector<std::unique_ptr<Base>> jobs_;
};

}  // namespace ostrel::gui
