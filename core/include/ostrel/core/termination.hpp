#pragma once
// Work undone when the process is asked to end by a signal (Ctrl+C, a
// closed terminal, kill): temporary files and folders removed, child
// processes ended. Several parts of the program register their own work;
// one handler per signal runs all of it and then lets the signal end the
// process as it would have without the handler.

#include <csignal>

namespace ostrel::termination {

// A cleanup runs inside a signal handler: it may only make calls that are
// safe there (unlink, rmdir, kill, open, close, …) and read state that is
// complete whenever the signal can come (atomics).
using Cleanup = void (*)();

// Runs `cleanup` when `signal_number` ends the process, before its default
// action does. The handler is installed with the first cleanup of a
// signal; a signal that is ignored (as under nohup) or already handled
// elsewhere is left alone, and so nothing runs for it. A cleanup
// registered twice for one signal runs once. At most 8 per signal.
void on_signal(int signal_number, Cleanup cleanup);

// The signals that ask the program to end: Ctrl+C, a closed terminal, kill.
inline constexpr int kEndingSignals[] = {SIGINT, SIGHUP, SIGTERM};

// Runs `cleanup` when any of the ending signals ends the process, as
// `on_signal` does for one.
void on_ending_signals(Cleanup cleanup);

}  // namespace ostrel::termination
