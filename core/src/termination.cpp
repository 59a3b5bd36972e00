#include "ostrel/core/termination.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace ostrel::termination {

namespace {

constexpr int kSignals = 65;  // signal numbers 1 to 64
constexpr std::size_t kPerSignal = 8;

struct Registry {
    std::array<std::array<std::atomic<Cleanup>, kPerSignal>, kSignals> cleanups{};
    std::array<bool, kSignals> looked_at{};  // under `mutex`
    std::mutex mutex;
};

Registry& registry() {
    static Registry r;
    return r;
}

extern "C" void run_cleanups_and_end(int signal_number) {
    const int saved = errno;
    for (const auto& slot : registry().cleanups[static_cast<std::size_t>(signal_number)])
        if (const Cleanup cleanup = slot.load(std::memory_order_acquire)) cleanup();
    errno = saved;
    // Installed to run once: the signal's default action now ends the
    // process, as soon as this handler returns.
    ::raise(signal_number);
}

}  // namespace

void on_signal(int signal_number, Cleanup cleanup) {
    if (signal_number <= 0 || signal_number >= kSignals || cleanup == nullptr) return;
    Registry& r = registry();
    // The registry exists before any handler can read it.
    const auto index = static_cast<std::size_t>(signal_number);
    std::lock_guard lock(r.mutex);
    auto& slots = r.cleanups[index];
    for (auto& slot : slots) {
        const Cleanup held = slot.load(std::memory_order_relaxed);
        if (held == cleanup) break;
        if (held == nullptr) {
            slot.store(cleanup, std::memory_order_release);
            break;
        }
    }
    if (r.looked_at[index]) return;
    r.looked_at[index] = true;
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) return;
    // Leave a signal that is ignored (nohup) or handled elsewhere alone.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = run_cleanups_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
}

void on_ending_signals(Cleanup cleanup) {
    for (const int signal_number : kEndingSignals) on_signal(signal_number, cleanup);
}

}  // namespace ostrel::termination
