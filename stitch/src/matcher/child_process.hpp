#pragma once
// A child process fed one input on its standard input while both of its
// output streams are collected, without a deadlock whichever stream the
// child fills first.

#include <expected>
#include <string>
#include <vector>

namespace ostrel::matcher {

// What a finished child left behind.
struct ChildOutcome {
    std::string status;  // "exit status: 3", "signal: 9"
    std::string out;     // everything it wrote to standard output
    std::string err;     // everything it wrote to standard error
};

// Where running a child failed.
enum class ChildStage {
    Launch,  // the program could not be started
    Send,    // the input could not be written to it in full
    Wait,    // reading its output or waiting for its exit failed
};

struct ChildFailure {
    ChildStage stage;
    std::string message;  // the system's error text
};

// Starts `program` (looked up on PATH unless it holds a slash) with
// `args` after it, writes `input` to its standard input and closes it, and
// reads its standard output and error until it exits. The child is always
// reaped: after a failure to send or to read it is killed first. Writing to
// a child that has gone away fails with the system's broken-pipe text and
// never raises SIGPIPE in this process; the calling thread's signal mask is
// as it was afterwards. Our ends of the pipes are closed on exec, so no
// other child inherits them.
std::expected<ChildOutcome, ChildFailure> run_child(const std::string& program, const std::vector<std::string>& args,
                                                    const std::string& input);

// The wording of a wait status: "exit status: {}", "signal: {}" (with
// " (core dumped)" when it dumped core).
std::string describe_wait_status(int status);

}  // namespace ostrel::matcher
