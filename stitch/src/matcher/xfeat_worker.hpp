#pragma once
// The exchange with the external learned matcher: the command that runs
// it, the folder its patch files go into, the request it reads and the
// reply it writes.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel::matcher {

// The request on the worker's standard input: the patch files in view
// order, every view pair i < j, and how many features it may keep per view.
struct WorkerRequest {
    std::vector<std::string> images;
    std::vector<std::array<std::size_t, 2>> pairs;
    std::uint32_t top_k = 2048;

    // The request for these patch files: all pairs (0, 1), (0, 2), …,
    // (n − 2, n − 1); a path's bytes that are not UTF-8 become U+FFFD.
    static WorkerRequest for_images(const std::vector<std::filesystem::path>& images);
    // Compact JSON, keys in the order "images", "pairs", "top_k"; the
    // encoder's failure text otherwise.
    std::expected<std::string, std::string> encode() const;
};

// One view pair of the reply: points matched by position or by index into
// the reply's keypoints. Scores are carried along, never used.
struct WorkerPair {
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    std::vector<std::array<double, 5>> matches;  // x0, y0, x1, y1, score
    std::vector<std::array<double, 3>> indices;  // k0, k1, score
};

// The reply on the worker's standard output.
struct WorkerResponse {
    std::string backend;
    std::vector<std::vector<std::array<double, 2>>> keypoints;  // per view, points [x, y]
    std::vector<WorkerPair> pairs;
    std::optional<std::string> error;

    // The reply in `text`: one JSON object with white space around it at
    // most. Nothing when it is not such an object, when it or one of its
    // pairs holds a key twice, or when a known key holds a value of the
    // wrong form; unknown keys are skipped whatever they hold.
    static std::optional<WorkerResponse> read(std::string_view text);
};

// The most the worker may write on its standard output for a request of
// `views` views: 64 MiB and 1 MiB per view pair (saturating). A pair holds
// at most top_k = 2048 matches; written in both forms (five numbers and
// three), at up to 64 bytes a number (the longest number text and its
// separators and indentation), that is 1 MiB. The 64 MiB hold the keypoint
// lists (256 KiB a view in the same reckoning), the other keys and unknown
// ones. A longer output is read to its end and dropped: it is no reply.
std::size_t reply_limit(std::size_t views);
inline constexpr std::size_t kReplyBase = std::size_t{64} << 20;
inline constexpr std::size_t kReplyPerPair = std::size_t{1} << 20;

// How much of the worker's own text an error message shows at each end.
inline constexpr std::size_t kShownEdge = std::size_t{4} << 10;

// The worker's text (a stream of bytes, or the reply's "error") as an error
// message shows it: `head`, then `left_out` bytes not kept, then `tail`.
// Decoded as UTF-8 with invalid bytes replaced; with `trim`, white space
// trimmed at both outer ends. A text of more than 2 kShownEdge bytes keeps
// only its first and last kShownEdge bytes; whenever bytes are left out,
// " … [N bytes left out] … " stands between the two parts, N counting every
// byte not shown (those of a character split by the cut too). C0 controls
// other than tab and line feed, DEL, C1 controls and the bidirectional
// embeddings, overrides and isolates are shown escaped, "\x1b" below 0x80
// and "\u009b" above.
std::string shown_worker_text(std::string_view head, std::string_view tail, std::uint64_t left_out,
                              bool trim = true);

// The reply located on the views' surfaces, one patch per view: in index
// mode when the reply has one keypoint list per view and either some pair
// has indices or none has matches, else in coordinate mode. Points off the
// surface, index entries naming no kept point and pairs that name no two
// different views are left out; every pair index names a kept keypoint.
MatchOutput locate_reply(const WorkerResponse& reply, std::span<const SurfaceView> views,
                         std::span<const ArcPatch> patches);

// Removes a folder with everything in it when dropped; errors are ignored.
// While it lives, a SIGINT, SIGHUP or SIGTERM that ends the program ends the
// worker processes still running, with the processes they started, and
// removes the folder first.
class TempDirGuard {
public:
    explicit TempDirGuard(std::filesystem::path folder);
    TempDirGuard(const TempDirGuard&) = delete;
    TempDirGuard& operator=(const TempDirGuard&) = delete;
    ~TempDirGuard();

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    void* noted_;  // where a signal handler finds the folder, if anywhere
};

// The program and arguments that run the worker.
struct WorkerCommand {
    std::string program;
    std::vector<std::string> args;
};

// The worker's command: the words of the given command line (the program
// reads it from OSTREL_XFEAT_CMD) when it holds any (valid UTF-8 only),
// else a Python interpreter found on PATH running the worker script found
// in the first of the search roots that holds it. The error text says what
// is missing.
std::expected<WorkerCommand, std::string> find_worker_command(const std::optional<std::string>& command);
// As above, with the script looked for in `roots`, in their order: in each,
// "scripts/xfeat_lighterglue.py" and then "xfeat_lighterglue.py".
std::expected<WorkerCommand, std::string> find_worker_command(const std::optional<std::string>& command,
                                                              std::span<const std::filesystem::path> roots);

// Where the worker script is looked for: the running executable's folder,
// that folder's parent and the source tree the program was built from, in
// this order; never the working folder. A root that cannot be determined is
// left out.
std::vector<std::filesystem::path> script_search_roots();

// The words of a command line split at white space (Unicode's), with no
// quoting; nothing when the text is not valid UTF-8 or holds no word.
std::optional<std::vector<std::string>> command_words(std::string_view text);

// The system's folder for temporary files: TMPDIR (or TMP, TEMP, TEMPDIR),
// else /tmp, whether or not it exists yet.
std::filesystem::path system_temp_folder();

// Makes a fresh folder "ostrel_xfeat_{pid}_{nanoseconds}" inside `parent`,
// creating missing parents first. The folder itself is created anew with
// mode 0700: one that exists already (made by anyone, perhaps planted) is
// never used; the name is tried again with a new clock reading a bounded
// number of times. The error is the system's text.
std::expected<std::filesystem::path, std::string> make_exchange_folder(
    const std::filesystem::path& parent, const std::function<std::uint64_t()>& nanoseconds_now);

// Nanoseconds since 1970-01-01 00:00 UTC, 0 for an earlier clock.
std::uint64_t unix_nanoseconds();

}  // namespace ostrel::matcher
