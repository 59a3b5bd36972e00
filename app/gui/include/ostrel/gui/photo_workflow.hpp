#pragma once
// The window's photographs workflow as one object: the photographs' state,
// the jobs that load, detect, preview and stitch them, the environment it
// reads, and the operations the views and the frame loop call. It knows the
// rest of the window only through the platform (its image slots and
// repaints), the sink of its notices, and the sink that takes an accepted
// stitch as the single-view inputs. Nothing here draws.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/app/environment.hpp"
#include "ostrel/gui/multiview.hpp"
#include "ostrel/gui/platform.hpp"
#include "ostrel/gui/task.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel::gui {

using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;

// How long closing the window waits for work still running.
inline constexpr auto kCloseGrace = std::chrono::milliseconds(2000);

// What a notice of the workflow is about: the set of photographs it was
// raised for, and the photographs it names by their numbers (index and
// path). It is out of date once the set is replaced or one of the numbers
// no longer stands for the same photograph.
struct NoticeSubject {
    std::uint64_t set = 0;
    std::vector<std::pair<std::size_t, Path>> photos;
};

class PhotoWorkflow {
public:
    // Raises a notice: its text, whether it is an error, the time it is
    // raised at, and the photographs it is about (none for a notice that
    // concerns no photograph).
    using Notify = std::function<void(std::string text, bool error, Clock::time_point now,
                                      std::optional<NoticeSubject> about)>;
    // Takes an accepted stitch as the inputs of the single-view stages.
    using Accept = std::function<void(const stitch::StitchResult& result)>;

    PhotoWorkflow(Platform& platform, Notify notify, Accept accept);
    // Ends the work as `end_work(kCloseGrace)` does, unless it has ended.
    ~PhotoWorkflow();
    PhotoWorkflow(const PhotoWorkflow&) = delete;
    PhotoWorkflow& operator=(const PhotoWorkflow&) = delete;

    // Photographs enter through `open_photos` (which also reads the
    // workflow's environment variables) or `add_stitch_photos`;
    // `poll_stitch`, once per frame, collects the finished jobs, starts
    // previews and detection when due, and uploads what changed.
    void open_photos(const std::vector<Path>& paths);
    void add_stitch_photos(const std::vector<Path>& paths);
    void poll_stitch(Clock::time_point now = Clock::now());
    // Vessel detection for one photograph, or for every photograph without
    // a mask file or with an automatic mask.
    void detect_vessels(std::optional<std::size_t> index = std::nullopt);
    // The automatic pass once a new set of photographs has loaded: as
    // `detect_vessels` for every photograph, except that a mask the user
    // made is never replaced.
    void detect_new_vessels();
    void start_stitch();
    // Hands the stored result to the accept sink and marks it accepted.
    void accept_stitch();
    void stitch_undo();
    bool stitch_can_undo() const;
    // Takes photograph `index` out of the workflow: its undo entries and
    // slots go, the result is discarded, the indices follow.
    void remove_stitch_photo(std::size_t index);
    // The workflow back to its start: every slot freed, every job let go.
    void reset_stitch();
    // Multi-view jobs let go (replaced, removed, reset) that still run.
    std::size_t retired_jobs() const { return retired_.size(); }
    // The bounded workers that load photographs and detect their vessels;
    // the window also has them look at dropped images.
    const JobPool& photo_jobs() const { return photo_jobs_; }
    JobPool& photo_jobs() { return photo_jobs_; }
    // Before the window goes: running worker processes (the external
    // matcher) are ended, queued photograph work is dropped, and the jobs
    // still running are waited for at most `grace`; the rest are let go.
    // Returns how many were let go. Only the first call does anything.
    std::size_t end_work(std::chrono::milliseconds grace);

    // Raises a notice through the sink.
    void toast(std::string text, bool error, Clock::time_point now = Clock::now(),
               std::optional<NoticeSubject> about = std::nullopt);
    // The subject of a notice about the current set of photographs that
    // names the photographs at `indices` (those beyond the list are left out).
    NoticeSubject subject(const std::vector<std::size_t>& indices = {}) const;
    // Whether a notice about `about` still describes the photographs.
    bool current(const NoticeSubject& about) const;
    // The window, for the views' own image slots.
    Platform& platform() { return platform_; }

    StitchState state;
    // How the workflow reads its environment variables.
    multiview::Environment environment = app::process_variable;

private:
    // The photograph with a load or preview error that keeps a stitch
    // asked for at start-up from ever starting, as "photograph {n}: {error}".
    std::string stitch_blocker() const;
    // The index of the photograph `stitch_blocker` names, when it names one.
    std::vector<std::size_t> blocker_index() const;
    // The steps of `poll_stitch` that tell the user or start work: the
    // notice of a detection pass, a stitch that finished, and the stitch
    // asked for at start-up.
    void tell_detection_pass(const std::vector<Path>& failed, std::size_t detected, const std::vector<Path>& doubted,
                             Clock::time_point now);
    void take_finished_stitch(Clock::time_point now);
    void start_stitch_when_ready(Clock::time_point now);

    // Multi-view threads whose results are no longer wanted; joined once
    // finished, and before the workflow ends unless they outlast the grace
    // of `end_work`.
    Reaper retired_;
    // Loads and detections of the photographs.
    JobPool photo_jobs_{multiview::photo_workers()};
    bool work_ended_ = false;
    // Counts the sets of photographs: raised whenever the workflow starts
    // again with none.
    std::uint64_t photo_set_ = 0;

    Platform& platform_;
    Notify notify_;
    Accept accept_;
};

}  // namespace ostrel::gui
