// The external learned matcher: the arc-length patches go to a worker
// process as PPM files, one JSON request goes to its standard input, and
// its JSON reply is located back on the views' surfaces.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "matcher/child_process.hpp"
#include "matcher/xfeat_worker.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/termination.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel::matcher {

namespace {

constexpr std::string_view kScriptName = "xfeat_lighterglue.py";
// Reported as the method when the reply names no backend.
constexpr std::string_view kDefaultBackend = "xfeat-lighterglue";
// How often a taken folder name is tried again with a new clock reading.
constexpr int kFolderAttempts = 32;
// The margin, in patch pixels, that a returned point must keep from the
// edges of what its view sees.
constexpr double kWorkerMargin = 10.0;

}  // namespace

// The limit grows with the number of unordered view pairs: 4 views give 12 / 2 = 6 pairs, so
// kReplyBase + 6 * kReplyPerPair. Fewer than two views leave the base alone, and an overflow at
// any step gives the largest size instead of a small wrapped one.
std::size_t reply_limit(std::size_t views) {
    std::size_t pairs = 0, bytes = 0, limit = 0;
    if (views >= 2 && __builtin_mul_overflow(views, views - 1, &pairs)) return SIZE_MAX;
    if (__builtin_mul_overflow(pairs / 2, kReplyPerPair, &bytes)) return SIZE_MAX;
    if (__builtin_add_overflow(kReplyBase, bytes, &limit)) return SIZE_MAX;
    return limit;
}

// Makes worker output fit for a message: broken UTF-8 is replaced and control characters are
// escaped. The text may come already cut into head and tail with a count of dropped bytes, or
// whole in head, in which case an overlong one is cut here.
std::string shown_worker_text(std::string_view head, std::string_view tail, std::uint64_t left_out, bool trim) {
    if (tail.empty() && left_out == 0 && head.size() > 2 * kShownEdge) {
        // The tail and the count are taken before head is shortened, since both need its full
        // length. A head of 5 * kShownEdge bytes keeps one edge at each end and leaves out 3 *
        // kShownEdge.
        tail = head.substr(head.size() - kShownEdge);
        left_out = head.size() - 2 * kShownEdge;
        head = head.substr(0, kShownEdge);
    }
    const bool cut = left_out > 0 || !tail.empty();
    if (!cut) {
        const std::string text = ostrel::text::utf8_lossy(head);
        return ostrel::text::escape_controls(trim ? ostrel::text::trim_unicode(text) : std::string_view(text));
    }
    // Neither part starts or ends inside a character: the bytes of a split
    // one count as left out.
    const std::size_t head_end = ostrel::text::without_split_end(head);
    const std::size_t tail_start = ostrel::text::split_start(tail);
    // The count is in bytes of the raw text, so it is completed before the lossy conversion, which
    // can change lengths.
    left_out += (head.size() - head_end) + tail_start;
    const std::string first = ostrel::text::utf8_lossy(head.substr(0, head_end));
    const std::string last = ostrel::text::utf8_lossy(tail.substr(tail_start));
    std::string_view first_shown = first, last_shown = last;
    if (trim) {
        // Only the outer ends are trimmed: white space at the cut is text.
        const std::string_view trimmed_first = ostrel::text::trim_unicode(first);
        // The view runs from the first kept character to the end of the untrimmed string, which
        // keeps white space before the cut. It points into first, which therefore has to live
        // until shown is built.
        first_shown = std::string_view(trimmed_first.data(), first.data() + first.size() - trimmed_first.data());
        const std::string_view trimmed_last = ostrel::text::trim_unicode(last);
        last_shown = trimmed_last.empty()
                         ? std::string_view()
                         : std::string_view(last.data(), trimmed_last.data() + trimmed_last.size() - last.data());
    }
    std::string shown = ostrel::text::escape_controls(first_shown);
    // The space before the mark is dropped when nothing precedes it, so the text does not start
    // with a blank.
    shown += fmt::format("{}… [{} bytes left out] …", shown.empty() ? "" : " ", left_out);
    if (!last_shown.empty()) shown += " " + ostrel::text::escape_controls(last_shown);
    return shown;
}

std::vector<std::filesystem::path> script_search_roots() {
    namespace fs = std::filesystem;
    // The working folder is left out: a script lying in whatever folder the
    // user happens to stand in (a shared or downloaded one) would run with
    // the user's rights.
    std::vector<fs::path> roots;
    std::error_code ec;
    // The link names the running program itself, so the search does not depend on how or from
    // where it was started. If it cannot be read, these two roots are simply left out.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        const fs::path folder = exe.parent_path();
        roots.push_back(folder);
        // For a program in /opt/x/bin this adds /opt/x after /opt/x/bin. A program lying directly
        // in / has no folder above to add.
        if (folder.has_relative_path()) roots.push_back(folder.parent_path());
    }
#ifdef OSTREL_SOURCE_ROOT
    if (std::string_view(OSTREL_SOURCE_ROOT).size() > 0) roots.emplace_back(OSTREL_SOURCE_ROOT);
#endif
    return roots;
}

namespace {

// The first existing file (folders do not count) named by the worker
// script in one of the search roots, in their order.
std::optional<std::filesystem::path> find_script(std::span<const std::filesystem::path> roots) {
    namespace fs = std::filesystem;
    for (const fs::path& root : roots) {
        // The scripts subfolder is tried before the root itself, and both before the next root.
        for (const fs::path& candidate : {root / "scripts" / kScriptName, root / kScriptName}) {
            std::error_code file_ec;
            // With an error code passed in, an unreadable or absent path counts as no file instead
            // of throwing.
            if (fs::is_regular_file(candidate, file_ec)) return candidate;
        }
    }
    return std::nullopt;
}

// The first of the usual Python interpreter names that can be started.
std::optional<std::string> find_interpreter() {
    for (const char* name : {"python", "python3", "py"}) {
        // A name is refused only when the launch itself fails. An interpreter that starts and then
        // fails in a later stage still counts as found, because the probe asks just whether it can
        // be started.
        const auto probe = run_child(name, {"--version"}, "", StreamLimits{.out = 0, .err = 0, .edge = kShownEdge});
        if (probe || probe.error().stage != ChildStage::Launch) return std::string(name);
    }
    return std::nullopt;
}

// Writes one patch as a binary PPM, created anew; the system's error text.
std::expected<void, std::string> write_ppm(const std::filesystem::path& path, const ArcPatch& patch) {
    // O_CLOEXEC keeps the descriptor out of a child that another thread may start while the file
    // is open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    const std::string header = fmt::format("P6\n{} {}\n255\n", patch.width, patch.height);
    // A single write may take fewer bytes than asked, so the rest is sent in further rounds. An
    // interrupted call is repeated, and any other failure returns its errno; 0 means everything
    // was written.
    const auto put = [fd](const void* data, std::size_t size) -> int {
        const auto* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return 0;
    };
    int error = put(header.data(), header.size());
    if (error == 0) error = put(patch.rgb.data(), patch.rgb.size());
    // The file is closed whether or not writing worked, and close can itself report a failed
    // write. The first error is kept, as it is nearer the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return std::unexpected(std::string(std::strerror(error)));
    return {};
}

// Readers of the reply's values. Each refuses a value of another form.
bool read_text_field(const json::Value& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// N follows from the element type of out: 2 for keypoints, 3 for indices, 5 for matches. One row
// of another length or with a non-number fails the whole list; out may then hold the earlier rows,
// and the callers discard it.
template <std::size_t N>
bool read_number_rows(const json::Value& v, std::vector<std::array<double, N>>& out) {
    if (!v.is_array()) return false;
    out.reserve(v.size());
    for (const json::Value& row : v) {
        if (!row.is_array() || row.size() != N) return false;
        std::array<double, N> numbers{};
        for (std::size_t k = 0; k < N; ++k) {
            if (!row[k].is_number()) return false;
            numbers[k] = row[k].get<double>();
        }
        out.push_back(numbers);
    }
    return true;
}

bool read_index(const json::Value& v, std::optional<std::uint64_t>& out) {
    const auto index = json::read_u64(v, {});
    if (!index) return false;
    out = *index;
    return true;
}

// Both i and j are required, while matches and indices may be absent and stay empty. Unknown keys
// are passed over, so a worker may send additional ones. Whether i and j name real views is left
// to pair_in_range, since the number of views is not known here.
std::optional<WorkerPair> read_worker_pair(const json::Value& v) {
    if (!v.is_object() || !json::unique_keys(v, {})) return std::nullopt;
    WorkerPair pair;
    std::optional<std::uint64_t> i, j;
    for (const auto& [key, item] : v.items()) {
        bool ok = true;
        if (key == "i") ok = read_index(item, i);
        else if (key == "j") ok = read_index(item, j);
        else if (key == "matches") ok = read_number_rows(item, pair.matches);
        else if (key == "indices") ok = read_number_rows(item, pair.indices);
        if (!ok) return std::nullopt;
    }
    if (!i || !j) return std::nullopt;
    pair.i = *i;
    pair.j = *j;
    return pair;
}

// The index of a reply keypoint named by a real number: nearest integer,
// halves away from zero, saturated, NaN as 0; nothing when it names no
// point of that view.
std::optional<std::size_t> reply_index(double value, std::size_t count) {
    const std::int64_t k = saturating_round<std::int64_t>(value);
    // A value of -0.4 rounds to 0 and names the first point, while -0.6 rounds to -1 and names
    // none. The sign is tested before the cast, which would turn -1 into a huge number.
    if (k < 0 || static_cast<std::uint64_t>(k) >= count) return std::nullopt;
    return static_cast<std::size_t>(k);
}

// Whether a reply pair names two different views of this stitch.
bool pair_in_range(const WorkerPair& pair, std::size_t n) { return pair.i < n && pair.j < n && pair.i != pair.j; }

}  // namespace

// Turns the worker's patch coordinates into keypoints on the surfaces, dropping points that
// to_keypoint refuses. The patches must be in the same order as the views, because v, i and j
// index both. A reply can carry its matches as indices into keypoint lists or as coordinates, and
// one form is chosen for the whole reply.
MatchOutput locate_reply(const WorkerResponse& reply, std::span<const SurfaceView> views,
                         std::span<const ArcPatch> patches) {
    const std::size_t n = views.size();
    MatchOutput result;
    result.keypoints.resize(n);
    result.method = reply.backend.empty() ? std::string(kDefaultBackend) : reply.backend;

    bool any_indices = false, any_matches = false;
    for (const WorkerPair& p : reply.pairs) {
        any_indices = any_indices || !p.indices.empty();
        any_matches = any_matches || !p.matches.empty();
    }
    // Index form needs one keypoint list per view. If a reply has both forms, indices win; if it
    // has only coordinate matches, its keypoint lists are not used. A reply with neither still
    // goes this way, so its keypoints are located even though nothing matches.
    const bool by_index = reply.keypoints.size() == n && (any_indices || !any_matches);

    if (by_index) {
        // Reply index → index among the kept keypoints, nothing when the
        // point does not lie well on the surface.
        std::vector<std::vector<std::optional<std::size_t>>> kept(n);
        // A refused point leaves an empty entry so that later reply indices keep their place. If
        // the second of three points is refused, kept reads 0, nothing, 1, and reply index 2 leads
        // to stored keypoint 1.
        for (std::size_t v = 0; v < n; ++v) {
            kept[v].reserve(reply.keypoints[v].size());
            for (const auto& [x, y] : reply.keypoints[v]) {
                const auto kp = patches[v].to_keypoint(views[v], x, y, kWorkerMargin);
                if (!kp) {
                    kept[v].push_back(std::nullopt);
                    continue;
                }
                // The size before the push is the index the new keypoint will get, so these two
                // lines cannot be swapped.
                kept[v].push_back(result.keypoints[v].size());
                result.keypoints[v].push_back(*kp);
            }
        }
        for (const WorkerPair& p : reply.pairs) {
            // This check comes before the narrowing casts and before i and j are used as indices.
            // A pair naming an unknown view or the same view twice is skipped without failing the
            // reply.
            if (!pair_in_range(p, n)) continue;
            const auto i = static_cast<std::size_t>(p.i), j = static_cast<std::size_t>(p.j);
            std::vector<std::pair<std::size_t, std::size_t>> matches;
            for (const auto& [k0, k1, score] : p.indices) {
                const auto a = reply_index(k0, kept[i].size());
                const auto b = reply_index(k1, kept[j].size());
                if (!a || !b || !kept[i][*a] || !kept[j][*b]) continue;
                matches.emplace_back(*kept[i][*a], *kept[j][*b]);
            }
            // The pair is recorded even when no match survived, with an empty list.
            result.pairs.push_back({{i, j}, std::move(matches)});
        }
        return result;
    }

    // Coordinate form has no shared point list, so every match adds its own two keypoints. A point
    // that takes part in matches of two pairs is therefore stored twice.
    for (const WorkerPair& p : reply.pairs) {
        if (!pair_in_range(p, n)) continue;
        const auto i = static_cast<std::size_t>(p.i), j = static_cast<std::size_t>(p.j);
        std::vector<std::pair<std::size_t, std::size_t>> matches;
        for (const auto& [x0, y0, x1, y1, score] : p.matches) {
            const auto a = patches[i].to_keypoint(views[i], x0, y0, kWorkerMargin);
            const auto b = patches[j].to_keypoint(views[j], x1, y1, kWorkerMargin);
            // Both ends must lie on their surfaces before either is stored; otherwise a keypoint
            // without a partner would remain.
            if (!a || !b) continue;
            matches.emplace_back(result.keypoints[i].size(), result.keypoints[j].size());
            result.keypoints[i].push_back(*a);
            result.keypoints[j].push_back(*b);
        }
        result.pairs.push_back({{i, j}, std::move(matches)});
    }
    return result;
}

// Asks for each unordered pair once with i < j: three images give (0,1), (0,2) and (1,2). Path
// bytes that are not UTF-8 are replaced, since the request is JSON text.
WorkerRequest WorkerRequest::for_images(const std::vector<std::filesystem::path>& images) {
    WorkerRequest request;
    request.images.reserve(images.size());
    for (const auto& path : images) request.images.push_back(ostrel::text::utf8_lossy(path.native()));
    const std::size_t n = images.size();
    request.pairs.reserve(n < 2 ? 0 : n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) request.pairs.push_back({i, j});
    return request;
}

// Exceptions raised while the JSON is built or written become an error text, so callers have a
// single way to handle failure.
std::expected<std::string, std::string> WorkerRequest::encode() const {
    try {
        json::Value root = json::object(3);
        // Declared after root so that it is destroyed first, while root still exists.
        json::ReleaseOnUnwind guard(root);
        json::Value list = json::Value::array();
        for (const std::string& image : images) json::append(list, json::Value(image));
        json::put(root, "images", std::move(list));
        json::Value pair_list = json::Value::array();
        for (const auto& [i, j] : pairs) json::append(pair_list, json::Value::array({i, j}));
        json::put(root, "pairs", std::move(pair_list));
        json::put(root, "top_k", json::Value(top_k));
        return json::write(std::move(root), json::Form::Compact);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Reads the reply strictly in form but loosely in content: a known key with a value of the wrong
// shape refuses the whole reply, while unknown keys are ignored and absent ones leave their fields
// at the default. Counts and index ranges are checked later, in locate_reply.
std::optional<WorkerResponse> WorkerResponse::read(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    // Like the guard in encode, this must come after the value it refers to, so that it goes first
    // on every return.
    json::ReleaseOnExit drop(*parsed);
    const json::Value& root = *parsed;
    if (!root.is_object() || !json::unique_keys(root, {})) return std::nullopt;
    WorkerResponse reply;
    for (const auto& [key, item] : root.items()) {
        if (key == "backend") {
            if (!read_text_field(item, reply.backend)) return std::nullopt;
        } else if (key == "keypoints") {
            if (!item.is_array()) return std::nullopt;
            reply.keypoints.reserve(item.size());
            for (const json::Value& view : item) {
                // A list is added for each view, even an empty one, so that a list's position
                // stays the view's index.
                reply.keypoints.emplace_back();
                if (!read_number_rows(view, reply.keypoints.back())) return std::nullopt;
            }
        } else if (key == "pairs") {
            if (!item.is_array()) return std::nullopt;
            reply.pairs.reserve(item.size());
            for (const json::Value& entry : item) {
                auto pair = read_worker_pair(entry);
                if (!pair) return std::nullopt;
                reply.pairs.push_back(std::move(*pair));
            }
        } else if (key == "error") {
            // A null error means success, so a worker can send the key in every reply.
            if (item.is_null()) continue;
            std::string message;
            if (!read_text_field(item, message)) return std::nullopt;
            reply.error = std::move(message);
        }
    }
    return reply;
}

namespace {

// Exchange folders in use, where a signal handler can read them: a slot's
// path is complete whenever its state says ready.
struct FolderSlot {
    // Making a slot go through 1 before 2 keeps the handler from reading a path that is half
    // copied.
    std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 ready
    char path[PATH_MAX];
};
// Static storage lets the signal handler reach the paths without allocating or taking a lock.
std::array<FolderSlot, 16> folder_slots;

// Removes the files of a folder and then the folder, with calls that are
// safe in a signal handler. A file written meanwhile is taken on a second
// round.
void remove_folder_now(const char* path) {
    for (int round = 0; round < 3; ++round) {
        // The folder is opened again in every round, so its listing starts from the beginning and
        // includes files that appeared since.
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        alignas(dirent64) char buffer[4096];
        // Entries are read with the raw call because opendir allocates memory, which a signal
        // handler must not do.
        for (ssize_t n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                const char* name = entry->d_name;
                const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                // Without AT_REMOVEDIR this removes files but not subfolders, so a folder that
                // holds one survives all three rounds.
                if (!dots) ::unlinkat(fd, name, 0);
                at += entry->d_reclen;
            }
        }
        ::close(fd);
        // Another round follows only when the folder was not empty; after success or any other
        // error there is nothing more to try.
        if (::rmdir(path) == 0 || errno != ENOTEMPTY) return;
    }
}

// What a signal that ends the program does for an exchange in progress: the
// worker is ended first, so that it writes nothing more into its folder,
// and then the folder goes.
void end_exchanges() {
    kill_running_children();
    // The acquire load pairs with the release store in note_folder, so a slot seen as 2 has its
    // complete path. Slots in state 0 or 1 are passed over.
    for (FolderSlot& slot : folder_slots)
        if (slot.state.load(std::memory_order_acquire) == 2) remove_folder_now(slot.path);
}

// Enters the folder in a free slot and returns that slot, or null when the path is too long or all
// slots are taken. A null result costs only the cleanup on a signal, as TempDirGuard still removes
// the folder. The handler is registered once, on the first call.
FolderSlot* note_folder(const std::filesystem::path& folder) {
    static std::once_flag once;
    std::call_once(once, [] { termination::on_ending_signals(end_exchanges); });
    const std::string& text = folder.native();
    if (text.size() >= PATH_MAX) return nullptr;  // too long to note: removed when the call ends only
    for (FolderSlot& slot : folder_slots) {
        int expected = 0;
        // The exchange lets just one thread take a free slot, even when several start at the same
        // moment.
        if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
        std::memcpy(slot.path, text.c_str(), text.size() + 1);
        // The release store makes the copied path visible to whoever reads state 2, so it has to
        // follow the copy.
        slot.state.store(2, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

}  // namespace

// noted_ is set from folder_, so folder_ must be declared before it in the class: members are
// initialised in the order of their declaration.
TempDirGuard::TempDirGuard(std::filesystem::path folder)
    : folder_(std::move(folder)), noted_(note_folder(folder_)) {}

TempDirGuard::~TempDirGuard() {
    std::error_code ec;
    // The folder is removed before its slot is freed, so a signal arriving in between still finds
    // the path. The error code keeps file system errors from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ec);
    if (noted_) static_cast<FolderSlot*>(noted_)->state.store(0, std::memory_order_release);
}

// Splits at Unicode white space and gives quotes no meaning, so a path containing a space becomes
// two words. Text that is not valid UTF-8 and text of white space alone both give nothing.
std::optional<std::vector<std::string>> command_words(std::string_view text) {
    if (ostrel::text::utf8_lossy(text) != text) return std::nullopt;
    std::vector<std::string> words;
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, len] = ostrel::text::decode_utf8(text, at);
        if (ostrel::text::is_unicode_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            word.clear();
        } else {
            word.append(text.substr(at, len));
        }
        at += len;
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    return words;
}

std::expected<WorkerCommand, std::string> find_worker_command(const std::optional<std::string>& command) {
    return find_worker_command(command, script_search_roots());
}

std::expected<WorkerCommand, std::string> find_worker_command(const std::optional<std::string>& given,
                                                              std::span<const std::filesystem::path> roots) {
    // A given command goes ahead of the search and is not tested here; if it cannot be started,
    // that shows at launch. One that yields no words is treated as not given.
    if (given) {
        if (auto words = command_words(*given)) {
            WorkerCommand command{.program = std::move(words->front()), .args = {}};
            command.args.assign(std::make_move_iterator(words->begin() + 1), std::make_move_iterator(words->end()));
            return command;
        }
    }
    const auto script = find_script(roots);
    if (!script)
        return std::unexpected(std::string(
            "XFeat + LighterGlue worker script (scripts/xfeat_lighterglue.py) not found. Set OSTREL_XFEAT_CMD or "
            "place scripts/xfeat_lighterglue.py next to the executable."));
    // Probing starts child processes, so it waits until a script has been found.
    auto interpreter = find_interpreter();
    if (!interpreter)
        return std::unexpected(std::string(
            "Python interpreter not found on PATH for XFeat + LighterGlue matcher. Install Python or set "
            "OSTREL_XFEAT_CMD."));
    return WorkerCommand{.program = std::move(*interpreter), .args = {script->native()}};
}

std::filesystem::path system_temp_folder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty is skipped in favour of the next name.
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

std::uint64_t unix_nanoseconds() {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which would wrap to a huge number; it reads
    // as 0 instead.
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::expected<std::filesystem::path, std::string> make_exchange_folder(
    const std::filesystem::path& parent, const std::function<std::uint64_t()>& nanoseconds_now) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(ec.message());
    // Starting from EEXIST lets the loop run its first attempt. It goes on only while the name is
    // taken; other errors end it at once.
    int error = EEXIST;
    for (int attempt = 0; attempt < kFolderAttempts && error == EEXIST; ++attempt) {
        std::filesystem::path folder = parent / fmt::format("ostrel_xfeat_{}_{}", ::getpid(), nanoseconds_now());
        // mkdir creates the folder or fails in one step, so two runs cannot both take the same
        // name. Mode 0700 keeps other users out.
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        error = errno;
    }
    return std::unexpected(std::string(std::strerror(error)));
}

// Runs one exchange from start to end: find the command, write the patches, send the request, read
// the reply and locate its points. Every failure comes back as text ready to show; just the
// mismatch of patches and views is treated as a programming error.
std::expected<MatchOutput, std::string> match_xfeat(std::span<const SurfaceView> views,
                                                    std::span<const ArcPatch> patches,
                                                    const std::optional<std::string>& xfeat_command) {
    if (patches.size() != views.size()) invariant_failed("one arc-length patch per view");
    const auto command = find_worker_command(xfeat_command);
    if (!command) return std::unexpected(command.error());

    const auto folder = make_exchange_folder(system_temp_folder(), unix_nanoseconds);
    if (!folder) return std::unexpected(fmt::format("failed to create temp dir for XFeat: {}", folder.error()));
    // Created before the first patch is written, so that each later return, early or not, also
    // removes the folder. It lives until the reply has been located.
    const TempDirGuard remove_afterwards(*folder);

    std::vector<std::filesystem::path> images;
    images.reserve(patches.size());
    for (std::size_t v = 0; v < patches.size(); ++v) {
        // The file number is the view's index, and the order of images is what the i and j of the
        // request refer to.
        images.push_back(*folder / fmt::format("patch_{}.ppm", v));
        if (auto written = write_ppm(images.back(), patches[v]); !written)
            return std::unexpected(fmt::format("failed to write XFeat patch: {}", written.error()));
    }

    const auto request = WorkerRequest::for_images(images).encode();
    if (!request) return std::unexpected(fmt::format("failed to encode XFeat request: {}", request.error()));

    // The same limit is named in the message below when a reply passes it.
    const StreamLimits limits{.out = reply_limit(views.size()), .err = 0, .edge = kShownEdge};
    const auto run = run_child(command->program, command->args, *request, limits);
    if (!run) {
        switch (run.error().stage) {
            case ChildStage::Launch:
                return std::unexpected(
                    fmt::format("failed to launch XFeat worker `{}`: {}", command->program, run.error().message));
            case ChildStage::Send:
                return std::unexpected(fmt::format("failed to send data to XFeat worker: {}", run.error().message));
            case ChildStage::Wait:
                return std::unexpected(fmt::format("XFeat worker failed: {}", run.error().message));
        }
    }

    // A failure reads as a sentence: what went wrong with the reply, how
    // the worker ended, then what it wrote on its error output and, when
    // there is any, the output that was no reply.
    const std::string err = shown_worker_text(run->err.head, run->err.tail, run->err.left_out);
    const std::string out = shown_worker_text(run->out.head, run->out.tail, run->out.left_out);
    const auto failed = [&](const std::string& what) {
        std::string said;
        // The remark that nothing was written appears only when both texts are empty. With output
        // but no error text, the output alone is quoted.
        if (!err.empty())
            said = "; its error output: " + err;
        else if (out.empty())
            said = " and wrote nothing on its error output";
        if (!out.empty()) said += "; its output: " + out;
        return std::unexpected(fmt::format("XFeat + LighterGlue worker failed: {} ({}){}", what, run->status, said));
    };
    // Checked before parsing, because an overlong reply is held only in part and would be reported
    // as unreadable instead of too long.
    if (!run->out.whole())
        return failed(fmt::format("its reply of {} bytes passes the limit of {} bytes",
                                  run->out.head.size() + run->out.left_out + run->out.tail.size(), limits.out));
    const auto reply = WorkerResponse::read(run->out.head);
    if (!reply) return failed(out.empty() ? "it ended without a reply" : "its reply cannot be read");
    // An error reported by the worker ends the call even when the reply also holds pairs. Its text
    // goes through shown_worker_text, which shortens a long message and escapes control
    // characters.
    if (reply->error)
        return std::unexpected(
            fmt::format("XFeat + LighterGlue: {}", shown_worker_text(*reply->error, {}, 0, false)));
    return locate_reply(*reply, views, patches);
}

}  // namespace ostrel::matcher
