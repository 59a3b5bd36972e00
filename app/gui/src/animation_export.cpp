/*
 * Edits an animation's keyframe list and exports the animation as a GIF or a PNG sequence on a
 * background thread. The thread works on its own copy of the animation and shares two atomics with
 * the job kept in the application: the count of frames done and the cancel flag. `poll_export`,
 * called from `OstrelApp::begin_frame`, takes a finished job away and turns its outcome into a
 * notice.
 */
#include "ostrel/gui/animation_export.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui::unroll {

namespace {

// Joins the parts of the error's chain with colons: "a" and "b" give "a: b".
std::string joined(const app::Error& error) {
    std::string text;
    for (const std::string& part : error.chain()) text += (text.empty() ? "" : ": ") + part;
    return text;
}

}  // namespace

// The order matters when several requests come at once: the parameters are copied before the
// removal shifts the later keyframes, and a swap index counts in the list after the removal.
void apply(const KeyframeRequests& requests, Animation& animation, Params& params) {
    auto& keys = animation.keyframes;
    if (requests.go_to && *requests.go_to < keys.size()) params = keys[*requests.go_to].params;
    if (requests.remove && *requests.remove < keys.size())
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(*requests.remove));
    // Swaps with the following keyframe, so the last one is refused: of three keyframes, 0 and 1
    // can be swapped onwards, 2 cannot.
    if (requests.swap && *requests.swap + 1 < keys.size()) std::swap(keys[*requests.swap], keys[*requests.swap + 1]);
}

void add_keyframe(Animation& animation, const Params& params) { animation.keyframes.push_back({params, 1.0}); }

void update_keyframe(Animation& animation, std::size_t index, const Params& params) {
    if (index < animation.keyframes.size()) animation.keyframes[index].params = params;
}

std::string frames_label(const Animation& animation) { return fmt::format("{} frames", animation.frame_count()); }

bool can_export(const OstrelApp& app) {
    // `anim_job` holds a single export, so the next one has to wait until `poll_export` has
    // cleared it.
    return app.animation.keyframes.size() >= 2 && !app.anim_job && app.inputs && !app.playback;
}

void start_export(OstrelApp& app, const std::filesystem::path& path, bool gif) {
    if (!app.inputs) return;
    // Holding the shared images keeps them alive for the thread even when the application resets
    // `inputs` meanwhile.
    std::shared_ptr<const Texture> mask = app.inputs->mask;
    std::shared_ptr<const Texture> unrolling = app.inputs->texture;
    AnimJob job;
    job.done = std::make_shared<std::atomic<std::uint64_t>>(0);
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.total = app.animation.frame_count();
    try {
        job.thread = Task<std::expected<std::string, std::string>>::spawn(
            [animation = app.animation, mask, unrolling, path, gif, done = job.done,
             cancel = job.cancel]() -> std::expected<std::string, std::string> {
                auto frames = animation::render_frames(*mask, *unrolling, animation,
                                                       [&](std::size_t n, std::size_t) {
                                                           // Relaxed order is enough, as no other data is
                                                           // published through the counter or the flag; the
                                                           // result itself comes back through the join.
                                                           done->store(n, std::memory_order_relaxed);
                                                           return !cancel->load(std::memory_order_relaxed);
                                                       });
                if (!frames) return std::unexpected(joined(frames.error()));
                auto written = gif ? animation::write_gif(path, *frames, animation.fps)
                                   : animation::write_png_sequence(path, "frame", *frames);
                if (!written) return std::unexpected(joined(written.error()));
                return fmt::format("Exported {} frames to {}", frames->size(), path.string());
            });
    } catch (const std::system_error& e) {
        // No thread could be started: the export ends at once with its error.
        app.toast(fmt::format("Animation export failed: cannot start a thread: {}", e.what()), true);
        // `anim_job` is left as it was, so there is no job to poll.
        return;
    }
    app.anim_job = std::move(job);
}

bool poll_export(OstrelApp& app, std::chrono::steady_clock::time_point now) {
    if (!app.anim_job) return false;
    // Joining only a finished thread keeps the frame from blocking.
    if (!app.anim_job->thread.finished()) return true;
    const bool cancelled = app.anim_job->cancel->load();
    AnimJob job = std::move(*app.anim_job);
    app.anim_job.reset();
    auto outcome = job.thread.join();
    // Cancellation is tested first, so that a render stopped on request is not reported as a
    // failure.
    if (cancelled) app.toast("Animation export cancelled.", false, now);
    else if (!outcome) app.toast("Animation export failed.", true, now);
    else if (!*outcome) app.toast("Animation export failed: " + outcome->error(), true, now);
    else app.toast(**outcome, false, now);
    return false;
}

}  // namespace ostrel::gui::unroll
