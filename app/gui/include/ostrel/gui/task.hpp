#pragma once
// A short-lived job on a thread of its own: the window starts it, polls it
// once per frame without blocking and joins it only once it has finished.
// The job's return value is its whole result. An exception escaping the job
// marks the thread as ended abnormally instead of terminating the program,
// and so does a thread that cannot be started. Dropping or replacing a
// handle whose job still runs lets that job finish unobserved; its result is
// discarded.
//
// Jobs of which many may be asked for at once (one per photograph) run on a
// `JobPool` instead: a bounded set of threads taking the jobs in order, so
// that neither the threads nor the memory the jobs hold grow with the
// number of photographs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel::gui {

class JobPool;

// The reason given for a thread that could not be started.
inline std::string thread_failure(const std::exception& e) {
    if (const auto* error = dynamic_cast<const std::system_error*>(&e))
        return "cannot start a thread: " + error->code().message();
    return "cannot start a thread";
}

template <class T>
class Task {
public:
    Task() = default;

    // Starts `body` (callable with no arguments, returning T) on a new thread.
    // A thread that cannot be started gives a job that ended abnormally.
    template <class F>
    static Task spawn(F&& body) {
        Task task;
        task.state_ = std::make_shared<State>();
        try {
            task.thread_ = std::thread([state = task.state_, job = std::forward<F>(body)]() mutable {
                try {
                    state->value.emplace(job());
                } catch (const std::bad_alloc&) {
                    state->value.reset();
                    state->failure = "not enough memory";
                } catch (const std::exception& e) {
                    state->value.reset();
                    state->failure = e.what();
                } catch (...) {
                    // Left empty: the join reports a thread that ended abnormally.
                    state->value.reset();
                }
                state->finish();
            });
        } catch (const std::exception& e) {
            task.state_->failure = thread_failure(e);
            task.state_->refused = true;
            task.state_->finish();
        }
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
    bool valid() const { return thread_.joinable() || state_ != nullptr; }

    // Whether the job's thread could not be started (the job never ran).
    bool refused() const { return state_ && state_->refused; }

    // Whether the job has returned (or thrown); never blocks.
    bool finished() const { return state_ && state_->done.load(std::memory_order_acquire); }

    // Joins the job and hands over its result: the returned value, or none
    // when the job ended abnormally. Blocks until the job has finished, so
    // the frame loop calls it only once `finished` says so. Afterwards the
    // handle is empty.
    std::optional<T> join() {
        auto result = join_or_failure();
        if (!result) return std::nullopt;
        return std::move(*result);
    }

    // Like `join`, with the reason of an abnormal end in place of the
    // value: "not enough memory", "cannot start a thread: …" when its own
    // thread could not start, or the text of what the job threw; empty
    // when there is no reason to give.
    std::expected<T, std::string> join_or_failure() {
        if (thread_.joinable()) thread_.join();
        std::expected<T, std::string> result = std::unexpected(std::string());
        if (state_) {
            state_->done.wait(false, std::memory_order_acquire);
            if (state_->value) result = std::move(*state_->value);
            else if (state_->failure) result = std::unexpected(std::move(*state_->failure));
        }
        state_.reset();
        return result;
    }

private:
    friend class JobPool;

    struct State {
        std::atomic<bool> done{false};
        std::optional<T> value;
        std::optional<std::string> failure;  // why the job ended abnormally, when known
        bool refused = false;                // its thread could not be started
        void finish() {
            done.store(true, std::memory_order_release);
            done.notify_all();
        }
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

    // Joins the jobs that finish before `deadline`, polling; the others are
    // let go to finish unobserved. Returns how many were let go.
    std::size_t join_until(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            collect();
            if (jobs_.empty() || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::size_t left = jobs_.size();
        jobs_.clear();
        return left;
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

// A bounded set of worker threads that run queued jobs in the order they
// were queued. Threads are started as jobs arrive, up to the bound; when
// not even one can be started, a job ends at once with the result its
// `failed` function makes of the reason. The queue and the jobs live in
// state shared with the threads, so that a job still running when the pool
// goes is let go safely: its thread ends with it.
class JobPool {
public:
    explicit JobPool(std::size_t threads) : shared_(std::make_shared<Shared>()), bound_(std::max<std::size_t>(threads, 1)) {}
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;
    // Drops the queued jobs and lets the running ones finish unobserved.
    ~JobPool() {
        drop_queued();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
            threads.swap(shared_->threads);
        }
        shared_->wake.notify_all();
        for (std::thread& t : threads) t.detach();
    }

    // Queues `body` (callable with no arguments, returning T). A job that
    // throws std::bad_alloc ends with `failed("not enough memory")`, one
    // that throws another exception (a thread it needed could not start)
    // with `failed` of the exception's text, anything else as a job that
    // ended abnormally.
    template <class T, class F, class Failed>
    Task<T> submit(F&& body, Failed&& failed) {
        Task<T> task;
        auto state = std::make_shared<typename Task<T>::State>();
        task.state_ = state;
        auto make_failed = [state, failed = std::forward<Failed>(failed)](const std::string& why) {
            try {
                state->value.emplace(failed(why));
            } catch (...) {
                // An abnormal end, for the reason given.
                state->failure = why;
            }
            state->finish();
        };
        Job job;
        job.run = [state, body = std::forward<F>(body), make_failed]() mutable {
            try {
                state->value.emplace(body());
                state->finish();
            } catch (const std::bad_alloc&) {
                state->value.reset();
                make_failed("not enough memory");
            } catch (const std::exception& e) {
                // A thread the job needed could not start, or the like.
                state->value.reset();
                make_failed(e.what());
            } catch (...) {
                state->finish();
            }
        };
        job.drop = [state] { state->finish(); };
        {
            std::unique_lock lock(shared_->mutex);
            shared_->queue.push_back(std::move(job));
            if (shared_->idle < shared_->queue.size() && shared_->threads.size() < bound_) {
                try {
                    shared_->threads.emplace_back([shared = shared_] { work(*shared); });
                } catch (const std::exception& e) {
                    if (shared_->threads.empty()) {
                        // Nothing will ever take the job: it fails now.
                        Job lost = std::move(shared_->queue.back());
                        shared_->queue.pop_back();
                        lock.unlock();
                        make_failed(thread_failure(e));
                        return task;
                    }
                }
            }
        }
        shared_->wake.notify_one();
        return task;
    }

    // Jobs that end abnormally when they fail.
    template <class T, class F>
    Task<T> submit(F&& body) {
        return submit<T>(std::forward<F>(body), [](const std::string&) -> T { throw std::bad_alloc(); });
    }

    // Ends the queued jobs that have not started, as jobs that ended
    // abnormally; the running ones go on.
    void drop_queued() {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            dropped.swap(shared_->queue);
        }
        for (Job& job : dropped) job.drop();
    }

    // The threads started so far.
    std::size_t threads() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->threads.size();
    }
    // Jobs queued and not started yet.
    std::size_t queued() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->queue.size();
    }

private:
    struct Job {
        std::move_only_function<void()> run;
        std::move_only_function<void()> drop;
    };
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> queue;
        std::vector<std::thread> threads;
        std::size_t idle = 0;
        bool stopping = false;
    };

    static void work(Shared& shared) {
        std::unique_lock lock(shared.mutex);
        for (;;) {
            ++shared.idle;
            shared.wake.wait(lock, [&] { return shared.stopping || !shared.queue.empty(); });
            --shared.idle;
            if (shared.queue.empty()) return;  // stopping
            Job job = std::move(shared.queue.front());
            shared.queue.pop_front();
            lock.unlock();
            job.run();
            job = Job{};
            lock.lock();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::size_t bound_;
};

}  // namespace ostrel::gui
