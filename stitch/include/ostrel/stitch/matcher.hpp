#pragma once
// What callers outside the stitching choose and control of the feature
// matcher: which matcher a stitch uses, and the external matcher's worker
// processes, which a closing window must not wait for.

#include <cstdint>

namespace ostrel::matcher {

// The matcher a stitch uses: the built-in binary features, or the external
// learned matcher.
enum class MatcherKind : std::uint8_t { Builtin = 0, XFeatLighterGlue = 1 };

// Ends the worker processes (the external matcher) running now, with the
// processes they started, and ends every one started later as soon as it
// starts, so that a closing window waits for none. `allow_worker_processes` lets them run again (a new
// window in the same process).
void end_worker_processes();
void allow_worker_processes();

}  // namespace ostrel::matcher
