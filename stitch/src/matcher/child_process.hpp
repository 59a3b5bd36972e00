#pragma once
// A child process fed one input on its standard input while both of its
// output streams are collected, without a deadlock whichever stream the
// child fills first.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ostrel::matcher {

// What a child wrote on one of its output streams: all of it while it stays
// within the stream's limit; beyond that only its first and last bytes, with
// the number of bytes left out between them.
struct StreamText {
    std::string head;            // the whole stream, or its first bytes when some were left out
    std::string tail;            // its last bytes when some were left out, else empty
    std::uint64_t left_out = 0;  // bytes written between `head` and `tail` and not kept

    bool whole() const { return left_out == 0; }
};

// How much of each output stream is kept (see `StreamCapture`).
struct StreamLimits {
    std::size_t out = std::size_t{1} << 20;
    std::size_t err = std::size_t{1} << 20;
    std::size_t edge = std::size_t{4} << 10;
};

// Collects one stream as `StreamText`: everything while the total stays
// within `limit` bytes; once it passes, only the first and the last `edge`
// bytes are kept, so that what is held never passes max(limit, 2 edge) plus
// one read. A limit below 2 edge counts as 2 edge.
class StreamCapture {
public:
    StreamCapture(std::size_t limit, std::size_t edge);
    void append(const char* data, std::size_t size);
    StreamText finish() &&;

private:
    std::size_t limit_, edge_;
    std::uint64_t total_ = 0;
    bool cut_ = false;
    std::string kept_;  // the whole stream, or its first `edge_` bytes once cut
    std::string tail_;  // once cut: the last bytes, at most 2 edge_ of them
};

// What a finished child left behind.
struct ChildOutcome {
    std::string status;  // "exit status 3", "killed by signal 9"
    StreamText out;      // its standard output
    StreamText err;      // its standard error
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
// `args` after it, in a process group of its own, writes `input` to its
// standard input and closes it, and reads its standard output and error
// until it exits, keeping of each what `limits` allow (the rest is read and
// dropped). The child is always reaped: after a failure to send or to read
// it is killed first, with every process of its group. The group is led by
// a watcher process, forked before the child, that kills the whole group
// when this call is over and when this process ends, however it ends
// (SIGKILL and SIGQUIT included): what the child started and left running
// does not outlive the call, nor does a child outlive this process. Writing to
// a child that has gone away fails with the system's broken-pipe text and
// never raises SIGPIPE in this process; the calling thread's signal mask is
// as it was afterwards. Our ends of the pipes are closed on exec, so no
// other child inherits them.
std::expected<ChildOutcome, ChildFailure> run_child(const std::string& program, const std::vector<std::string>& args,
                                                    const std::string& input, const StreamLimits& limits = {});

// Kills (SIGKILL) the children that run_child is running now, with every
// process of their groups, without reaping them; safe in a signal handler,
// for a program that is ending.
void kill_running_children();

// The wording of a wait status, to stand in a sentence: "exit status {}",
// "killed by signal {}" (with ", core dumped" when it dumped core).
std::string describe_wait_status(int status);

}  // namespace ostrel::matcher
