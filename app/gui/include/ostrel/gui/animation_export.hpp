#pragma once
// The keyframe animation of the Unroll stage apart from the toolkit: the
// requests made on the keyframe cards, the frame count, and the export of
// every frame as an animated GIF or numbered PNG files on a thread of its
// own.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/app/animation.hpp"
#include "ostrel/gui/task.hpp"

namespace ostrel::gui {

class OstrelApp;

// A running animation export. The thread stores the frames rendered into
// `done` and stops after the frame in hand once `cancel` is set. Its result
// is the success message, or the error with its causes joined by ": ".
struct AnimJob {
    std::shared_ptr<std::atomic<std::uint64_t>> done;
    std::shared_ptr<std::atomic<bool>> cancel;
    Task<std::expected<std::string, std::string>> thread;
    std::uint64_t total = 0;
};

namespace unroll {

// Requests made while the keyframe cards are drawn, carried out after them
// in the order go to, removal, exchange.
struct KeyframeRequests {
    std::optional<std::size_t> go_to;
    std::optional<std::size_t> remove;
    std::optional<std::size_t> swap;  // exchanges keyframes i and i + 1
};
// Applies the requests to the animation and the current parameters;
// indices beyond the list are ignored.
void apply(const KeyframeRequests& requests, Animation& animation, Params& params);

// "Add keyframe": a snapshot of the parameters, 1 s to the next keyframe.
void add_keyframe(Animation& animation, const Params& params);
// "Update": the keyframe takes the parameters and keeps its duration.
void update_keyframe(Animation& animation, std::size_t index, const Params& params);

// "{n} frames" for the animation as it stands.
std::string frames_label(const Animation& animation);

// Whether the export buttons work: two keyframes or more, no export running,
// prepared inputs, no preview playing.
bool can_export(const OstrelApp& app);

// Starts exporting every frame to a GIF file (`gif`) or as frame_00000.png …
// into a folder, replacing a running export, whose thread then finishes
// unobserved. Without prepared inputs nothing happens.
void start_export(OstrelApp& app, const std::filesystem::path& path, bool gif);

// The frame loop's step for a finished export: its notice. Returns whether
// an export is still running.
bool poll_export(OstrelApp& app, std::chrono::steady_clock::time_point now);

}  // namespace unroll
}  // namespace ostrel::gui
