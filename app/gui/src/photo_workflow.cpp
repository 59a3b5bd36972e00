// The photographs workflow's operations: photographs entering the
// workflow, the per-frame poll of its jobs, detection, stitching,
// acceptance, mask undo, removal and reset.

#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ostrel/app/find_mask.hpp"
#include "ostrel/app/multiview_report.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/photo_workflow.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/stitch/matcher.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/stitch.hpp"

namespace ostrel::gui {

PhotoWorkflow::PhotoWorkflow(Platform& platform, Notify notify, Accept accept)
    : platform_(platform), notify_(std::move(notify)), accept_(std::move(accept)) {}

PhotoWorkflow::~PhotoWorkflow() { end_work(kCloseGrace); }

std::size_t PhotoWorkflow::end_work(std::chrono::milliseconds grace) {
    if (work_ended_) return 0;
    work_ended_ = true;
    // A worker process (the external matcher) may wait for ever: it is
    // ended, and the stitch or previews job waiting for it fails.
    matcher::end_worker_processes();
    photo_jobs_.drop_queued();
    state.retire_jobs(retired_);
    // A loader blocked in a read (a hung network mount) cannot be stopped:
    // it is let go once the grace is over, and the shell ends the process.
    return retired_.join_until(Clock::now() + grace);
}

namespace {

constexpr auto kStitchRepaint = std::chrono::milliseconds(120);

// Paths compare as paths, element by element.
bool same_path(const Path& a, const Path& b) { return a == b; }

// An environment variable that is set and valid UTF-8.
std::optional<std::string> text_variable(const multiview::Environment& environment, const char* name) {
    if (!environment) return std::nullopt;
    auto value = environment(name);
    if (!value || text::utf8_lossy(*value) != *value) return std::nullopt;
    return value;
}

void upload(GpuImage& slot, Platform& platform, const std::string& name, const Texture& image) {
    GpuImage::set(slot, platform, name, image.data.data(), image.width, image.height);
}

// What the poll found among the finished loads and detections.
struct FinishedPhotoWork {
    std::vector<MaskUndo> new_undo;  // masks that detection replaced
    std::vector<Path> failed;        // photographs in which detection found no vessel
    std::size_t detected = 0;        // photographs in which it found one
    std::vector<Path> doubted;       // photographs whose detected mask is in doubt somewhere
    bool photo_work = false;         // a load or a detection is still running
};

// Takes the results of the loads and detections that finished into their
// photographs.
FinishedPhotoWork collect_photo_jobs(StitchState& s) {
    std::vector<MaskUndo> new_undo;
    std::vector<Path> failed, doubted;
    std::size_t detected = 0;
    bool photo_work = false;
    for (std::size_t i = 0; i < s.photos.size(); ++i) {
        Photo& p = s.photos[i];
        if (p.detection_job && p.detection_job->finished()) {
            std::optional<std::optional<detect::MaskDetection>> found = p.detection_job->join();
            p.detection_job.reset();
            const bool asked = std::exchange(p.detection_asked, false);
            if (found && *found) {
                if (p.working_mask) new_undo.push_back(MaskUndo{p.path, p.working_mask.take()});
                const std::size_t height = (*found)->mask.height;
                p.working_mask = std::move((*found)->mask);
                p.detection_doubts.clear();
                for (const detect::Doubt& doubt : (*found)->doubts)
                    p.detection_doubts.push_back(
                        detect::rows_at(doubt, height, p.photo_height != 0 ? p.photo_height : height));
                if (!p.detection_doubts.empty()) doubted.push_back(p.path);
                p.segmented = true;
                p.detected = true;
                p.error.reset();
                p.stale = true;
                p.mask_dirty = true;
                // "Detect this vessel again" is the user's choice of mask;
                // a pass over every photograph makes an automatic one.
                s.mask_changed(p);
                p.edited = asked;
                p.detection_failed = false;
                ++detected;
            } else {
                p.error = std::string(kNoVesselDetected);
                failed.push_back(p.path);
                // The mask left is the automatic fallback that detection
                // could not confirm: nothing is made from it until the user
                // gives the photograph a mask.
                if (!p.edited && p.segmented && !p.detected) {
                    p.detection_failed = true;
                    p.preview.reset();
                    p.proxy_cache.reset();
                }
            }
        }
        if (p.loader_job && p.loader_job->finished()) {
            std::optional<multiview::LoadResult> loaded = p.loader_job->join();
            p.loader_job.reset();
            if (!loaded) {
                p.error = "cannot load";
            } else if (!*loaded) {
                p.error = std::move(loaded->error());
            } else {
                multiview::LoadedPhoto& photo = **loaded;
                p.photo_height = photo.photo_height;
                p.working_image = std::make_shared<const Texture>(std::move(photo.image));
                p.working_mask = std::move(photo.mask);
                p.segmented = photo.segmented;
                p.exif_focal = photo.exif_focal;
                p.stale = true;
                p.mask_dirty = true;
                s.mask_changed(p);
            }
        }
        photo_work = photo_work || p.loader_job || p.detection_job;
    }
    return {std::move(new_undo), std::move(failed), detected, std::move(doubted), photo_work};
}

// Takes the previews of a finished previews job into the photographs they
// were made for, matched by path.
void collect_previews(StitchState& s) {
    if (s.previews_job && s.previews_job->task.finished()) {
        PreviewsJob job = std::move(*s.previews_job);
        s.previews_job.reset();
        std::expected<multiview::PreviewResults, std::string> results = job.task.join_or_failure();
        // An abnormal end leaves every entry empty, and gives its reason
        // when it has one.
        std::vector<std::optional<std::expected<stitch::ViewPreview, std::string>>> entries(job.paths.size());
        if (results)
            for (std::size_t k = 0; k < std::min(entries.size(), results->size()); ++k)
                entries[k] = std::move((*results)[k]);
        const std::string failure =
            results || results.error().empty() ? std::string("the proxy could not be fitted") : results.error();
        // The previews are fitted together (one focal length and every
        // camera refined from the views that could be prepared): a
        // photograph that failed, or was left out, takes its views out of
        // that fit and would move the others' tilts and focal lengths. Those
        // whose own previews were up to date keep them then; only the ones
        // asked for take the new.
        const bool some_failed =
            std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e || !*e; }) ||
            !std::all_of(s.photos.begin(), s.photos.end(), &StitchState::previewable);
        std::vector<bool> taken(job.paths.size(), false);
        for (Photo& p : s.photos) {
            const auto at = std::find_if(job.paths.begin(), job.paths.end(),
                                         [&](const Path& q) { return same_path(q, p.path); });
            const std::size_t k = static_cast<std::size_t>(at - job.paths.begin());
            if (at == job.paths.end() || taken[k]) {
                p.stale = true;
                continue;
            }
            taken[k] = true;
            auto& entry = entries[k];
            // Detection failed while the job ran: its error stays and no
            // proxy is kept from the unconfirmed mask.
            if (p.detection_failed) continue;
            if (!entry || !*entry) {
                // The failure is shown, not the proxy of an earlier mask or
                // setting: its outline, ellipses, tilt and unrolling go.
                p.error = entry ? std::move(entry->error()) : failure;
                if (p.preview) ++p.preview_generation;
                p.preview.reset();
                p.proxy_cache.reset();
                p.preview_dirty = false;
            } else if (some_failed && k < job.asked.size() && !job.asked[k] && p.preview && !p.error) {
                continue;
            } else {
                p.preview = std::move(**entry);
                p.proxy_cache.reset();
                ++p.preview_generation;
                p.error.reset();
                p.preview_dirty = true;
            }
        }
        const auto previewable = static_cast<std::size_t>(
            std::count_if(s.photos.begin(), s.photos.end(), &StitchState::previewable));
        if (previewable != job.paths.size())
            for (Photo& p : s.photos) p.stale = true;
    }
}

// Starts `body` (returning T) on a thread of its own or, when none can be
// started (a limit on the user's threads), queued on the photographs' job
// pool, whose threads are already had: the job then runs on the threads
// there are, as the command line's does.
template <class T, class F>
Task<T> start_job(JobPool& pool, F&& body) {
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    Task<T> task = Task<T>::spawn([shared] { return (*shared)(); });
    if (!task.refused()) return task;
    return pool.submit<T>([shared] { return (*shared)(); });
}

// Starts the previews job. The job gets the photographs' images and masks
// as they are, shared, and makes its views itself: nothing is copied on
// this thread.
void start_previews(StitchState& s, const StitchOptions& options, JobPool& pool) {
    std::vector<multiview::ViewSource> sources;
    std::vector<Path> paths;
    std::vector<bool> asked;
    sources.reserve(s.photos.size());
    // The reference counted among the photographs the job takes (the
    // first one when the reference itself is left out).
    StitchOptions job_options = options;
    job_options.reference = 0;
    for (std::size_t i = 0; i < s.photos.size(); ++i) {
        Photo& p = s.photos[i];
        if (!StitchState::previewable(p)) continue;
        if (i == options.reference) job_options.reference = sources.size();
        sources.push_back(*p.view_source());
        paths.push_back(p.path);
        asked.push_back(p.stale);
        p.stale = false;
    }
    auto task = start_job<multiview::PreviewResults>(pool, [sources = std::move(sources), options = job_options] {
        multiview::PreviewResults out;
        // Each view is copied from its shared image when the previews need
        // it, rather than every one at once.
        const auto make = [&](std::size_t i) { return sources[i].view(); };
        for (auto& entry : stitch::previews(sources.size(), make, options)) {
            if (entry) out.emplace_back(std::move(*entry));
            else out.emplace_back(std::unexpected(entry.error().display()));
        }
        return out;
    });
    s.previews_job = PreviewsJob{std::move(paths), std::move(task), std::move(asked)};
}

// Keeps the masks that detection replaced on the undo list, the oldest
// dropped beyond its limit.
void keep_detection_undo(StitchState& s, std::vector<MaskUndo> new_undo) {
    if (!new_undo.empty()) {
        ++s.mask_generation;
        for (MaskUndo& entry : new_undo) s.mask_undo.push_back(std::move(entry));
    }
    if (s.mask_undo.size() > multiview::kMaxMaskUndo)
        s.mask_undo.erase(s.mask_undo.begin(),
                          s.mask_undo.begin() + static_cast<std::ptrdiff_t>(s.mask_undo.size() - multiview::kMaxMaskUndo));
}

// Moves to the step asked for at start-up once the previews are ready.
void enter_requested_step(StitchState& s) {
    if (s.requested_step_due()) {
        const Step last = s.photos.size() == 1 ? Step::Unroll : Step::Stitch;
        s.step = std::min(*s.requested_step, last);
        s.requested_step.reset();
    }
}

// Uploads the images that changed. Only the photograph in the canvas is
// drawn at its size: it holds its texture at full size, its overlays and its
// preview's images. The others hold a thumbnail for their cards; their other
// images are freed and made again when they are selected.
void upload_changed_images(StitchState& s, Platform& platform) {
    for (std::size_t i = 0; i < s.photos.size(); ++i) {
        Photo& p = s.photos[i];
        const bool shown = i == s.selected;
        if (!shown) {
            for (GpuImage* slot : {&p.overlay_image, &p.upright_image, &p.handles_image, &p.unroll_image})
                slot->clear(platform);
        }
        if (p.working_image && p.working_mask && (p.mask_dirty || !p.photo_image.empty())) {
            const Texture& image = *p.working_image;
            const bool small = std::max(image.width, image.height) <= multiview::kThumbnailSize;
            const bool full = p.photo_image.width == image.width && p.photo_image.height == image.height;
            if (p.photo_image.empty() || full != (shown || small))
                upload(p.photo_image, platform, fmt::format("mv_photo{}", i),
                       shown ? image : multiview::thumbnail(image));
        }
        if ((p.mask_dirty || (shown && p.overlay_image.empty())) && p.working_image && p.working_mask) {
            if (shown)
                upload(p.overlay_image, platform, fmt::format("mv_overlay{}", i),
                       multiview::mask_overlay(*p.working_mask));
            p.mask_dirty = false;
        }
        // A photograph without a preview shows none of an earlier one.
        if (!p.preview)
            for (GpuImage* slot : {&p.upright_image, &p.handles_image, &p.unroll_image}) slot->clear(platform);
        if ((p.preview_dirty || (shown && p.upright_image.empty())) && p.preview) {
            if (shown) {
                upload(p.upright_image, platform, fmt::format("mv_upright{}", i), p.preview->photo);
                upload(p.handles_image, platform, fmt::format("mv_handles{}", i),
                       multiview::handles_overlay(*p.preview));
                upload(p.unroll_image, platform, fmt::format("mv_unroll{}", i), p.preview->unrolling);
            }
            p.preview_dirty = false;
        }
    }
    if (s.result_dirty && s.result) {
        upload(s.result_image, platform, "mv_result", s.result->unrolling);
        upload(s.seams_image, platform, "mv_seams", multiview::seams_image(*s.result));
        s.result_dirty = false;
    }
}

}  // namespace

void PhotoWorkflow::open_photos(const std::vector<Path>& paths) {
    add_stitch_photos(paths);
    StitchState& s = state;
    if (auto show = text_variable(environment, "OSTREL_MV_SHOW"); show && *show == "proxy")
        s.requested_step = Step::Proxy;
    if (auto name = text_variable(environment, "OSTREL_MV_STEP")) s.requested_step = step::from_name(*name);
    if (auto view_name = text_variable(environment, "OSTREL_MV_PROXY_VIEW")) {
        const std::string v = text::ascii_lower(*view_name);
        if (v == "3d" || v == "model" || v == "model3d") s.proxy_view = ProxyView::ThreeD;
        else if (v == "photo" || v == "photograph") s.proxy_view = ProxyView::Photograph;
        else s.proxy_view = ProxyView::Straightened;
    }
    if (environment && environment("OSTREL_MV_DETECT")) s.detect_on_load = true;
}

void PhotoWorkflow::add_stitch_photos(const std::vector<Path>& paths) {
    StitchState& s = state;
    s.environment_options = app::stitch_environment(environment);
    std::optional<Path> selected_path, reference_path;
    if (s.selected < s.photos.size()) selected_path = s.photos[s.selected].path;
    if (s.reference < s.photos.size()) reference_path = s.photos[s.reference].path;

    for (const Path& path : paths) {
        // Mask files are never photographs.
        if (text::ascii_lower(text::utf8_lossy(path.filename().string())).find("_mask") != std::string::npos) continue;
        if (std::any_of(s.photos.begin(), s.photos.end(), [&](const Photo& p) { return same_path(p.path, path); }))
            continue;
        Photo photo;
        photo.path = path;
        photo.mask_file = cli::find_mask(path);
        // Loaded by the bounded set of photograph workers; a loader that
        // cannot start or allocate ends in the photograph's error.
        photo.loader_job = photo_jobs_.submit<multiview::LoadResult>(
            [path, mask = photo.mask_file] { return multiview::load_photo(path, mask); },
            [path](const std::string& why) -> multiview::LoadResult {
                return std::unexpected(path.string() + ": " + why);
            });
        s.photos.push_back(std::move(photo));
    }
    std::stable_sort(s.photos.begin(), s.photos.end(), [](const Photo& a, const Photo& b) { return a.path < b.path; });

    auto index_of = [&](const std::optional<Path>& path) -> std::size_t {
        if (!path) return 0;
        for (std::size_t i = 0; i < s.photos.size(); ++i)
            if (same_path(s.photos[i].path, *path)) return i;
        return 0;
    };
    s.selected = index_of(selected_path);
    s.reference = index_of(reference_path);
    s.accepted = false;
    s.detection_run = false;
    s.canvas_view.fit = true;
}

void PhotoWorkflow::poll_stitch(Clock::time_point now) {
    StitchState& s = state;
    retired_.collect();

    // 1. What this poll's decisions read as they were at its start.
    const StitchOptions options = s.preview_options();
    const bool painting = s.painting;

    // 2. Detections and loads that finished.
    FinishedPhotoWork finished = collect_photo_jobs(s);

    // 3. Previews that finished, matched to the photographs by path.
    collect_previews(s);

    // 4. Previews of stale photographs, once a detection pass was asked for
    // and every photograph is ready for one. (Steps 2 and 3 leave
    // `detection_run` as step 1 read it.)
    if (!painting && s.previews_due()) start_previews(s, options, photo_jobs_);

    // 5. Masks replaced by detection can be undone.
    keep_detection_undo(s, std::move(finished.new_undo));

    // 6. What a detection pass found, told once when the pass has ended.
    tell_detection_pass(finished.failed, finished.detected, finished.doubted, now);

    // 7. One detection pass once every photograph of a new set has loaded.
    if (s.detection_due()) {
        s.detect_on_load = false;
        detect_new_vessels();
    }

    // 8. The step asked for at start-up, once the previews are ready.
    enter_requested_step(s);

    // 9. A stitch that finished.
    take_finished_stitch(now);

    // 10. The stitch asked for at start-up, once every preview is ready; or,
    // when a photograph failed so that they never will be, the reason.
    start_stitch_when_ready(now);

    // 11. Finished jobs are noticed without input. A job started by this
    // poll counts too, and so do previews that this poll made due (the
    // detection pass of photographs that all have mask files starts no job,
    // and a focal length measured from the loop outdates every preview):
    // the next poll starts them. Otherwise the window would sleep through
    // them until some input came.
    if (finished.photo_work || s.busy() || (!s.painting && s.previews_due()))
        platform_.repaint_after(kStitchRepaint);

    // 12. Images that changed.
    upload_changed_images(s, platform_);
}

// What a detection pass found, told once when the pass has ended, however
// its detections were spread over the polls.
void PhotoWorkflow::tell_detection_pass(const std::vector<Path>& failed, std::size_t detected,
                                        const std::vector<Path>& doubted, Clock::time_point now) {
    StitchState& s = state;
    s.pass_failed.insert(s.pass_failed.end(), failed.begin(), failed.end());
    s.pass_detected += detected;
    s.pass_doubted.insert(s.pass_doubted.end(), doubted.begin(), doubted.end());
    if (!s.detecting() && (!s.pass_failed.empty() || s.pass_detected > 0)) {
        const auto in_pass = [&](const std::vector<Path>& paths, const Photo& p) {
            return std::any_of(paths.begin(), paths.end(), [&](const Path& q) { return same_path(q, p.path); });
        };
        std::vector<std::size_t> failed_at, numbers, doubted_at;
        // What detection kept in doubt is told with the masks it found: the
        // photograph, the rows and what they may be.
        std::vector<std::string> doubts;
        for (std::size_t i = 0; i < s.photos.size(); ++i) {
            const Photo& p = s.photos[i];
            if (in_pass(s.pass_failed, p)) {
                failed_at.push_back(i);
                numbers.push_back(i + 1);
            } else if (p.detected && !p.detection_doubts.empty() && in_pass(s.pass_doubted, p)) {
                doubted_at.push_back(i);
                for (const detect::Doubt& doubt : p.detection_doubts)
                    doubts.push_back(cli::doubt_text(fmt::format("photograph {} ({})", i + 1, p.name()), doubt));
            }
        }
        if (!numbers.empty())
            toast(fmt::format("No vessel detected in photograph {}. Paint {} with the Add brush.",
                              fmt::join(numbers, ", "), numbers.size() == 1 ? "its mask" : "their masks"),
                  true, now, subject(failed_at));
        else if (!doubts.empty())
            toast(fmt::format("Vessels detected. Check the masks. {}.", fmt::join(doubts, ". ")), true, now,
                  subject(doubted_at));
        else if (s.pass_detected > 0)
            toast("Vessels detected. Check the masks.", false, now, subject());
        s.pass_failed.clear();
        s.pass_detected = 0;
        s.pass_doubted.clear();
    }
}

void PhotoWorkflow::take_finished_stitch(Clock::time_point now) {
    StitchState& s = state;
    if (s.stitch_job && s.stitch_job->finished()) {
        std::expected<multiview::StitchOutcome, std::string> outcome = s.stitch_job->join_or_failure();
        s.stitch_job.reset();
        // Without a record of what it was made from, a result is never up
        // to date.
        std::optional<StitchBasis> basis = std::exchange(s.stitch_basis, std::nullopt);
        if (!outcome) {
            s.accept_when_done = false;
            toast(outcome.error().empty() ? std::string("Stitching failed.") : "Stitching failed: " + outcome.error(),
                  true, now, subject());
        } else if (!*outcome) {
            s.accept_when_done = false;
            toast("Stitching failed: " + outcome->error(), true, now, subject());
        } else {
            // Named and keyed by the photographs it was made from: when the
            // list changed meanwhile, the result is stale, not relabelled.
            s.report = multiview::report_lines(**outcome, basis ? basis->paths : std::vector<Path>{},
                                               basis ? basis->reference : 0);
            s.warnings = multiview::result_warnings(**outcome, basis ? basis->paths : std::vector<Path>{},
                                                    basis ? basis->reference : 0,
                                                    basis ? basis->max_view_angle : StitchOptions{}.max_view_angle);
            s.result = std::move(**outcome);
            s.result_key = basis ? std::optional<std::string>(std::move(basis->key)) : std::nullopt;
            s.result_paths = basis ? std::move(basis->paths) : std::vector<Path>{};
            s.result_dirty = true;
            // A focal length measured from the loop of views: the previews
            // are made again with it.
            const auto& reports = s.result->reports;
            if (std::any_of(reports.begin(), reports.end(),
                            [](const stitch::ViewReport& r) { return r.focal_source == FocalSource::Loop; }))
                for (Photo& p : s.photos) p.stale = true;
            if (std::exchange(s.accept_when_done, false) && !s.stale()) {
                accept_stitch();
            } else {
                if (s.photos.size() > 1) s.step = Step::Stitch;
                // "In part" only when photographs were left out; a result with
                // every photograph placed may still carry warnings (an assumed
                // tilt, an uncertain focal length) without being partial.
                const bool unplaced = std::any_of(reports.begin(), reports.end(), [](const stitch::ViewReport& r) {
                    return !r.azimuth_deg.has_value();
                });
                toast(s.warnings.empty() ? "Photographs stitched. Check the result."
                      : unplaced         ? "Photographs stitched in part: the result is partial. See the warnings "
                                           "beside it."
                                         : "Photographs stitched with warnings. See them beside the result.",
                      false, now, subject());
            }
        }
    }
}

void PhotoWorkflow::start_stitch_when_ready(Clock::time_point now) {
    StitchState& s = state;
    if (s.stitch_when_ready && s.previews_ready() && !s.stitch_job && !s.detect_on_load) {
        s.stitch_when_ready = false;
        start_stitch();
    } else if (s.stitch_when_ready && !s.busy() && !s.waiting() && !s.previews_ready()) {
        s.stitch_when_ready = false;
        toast("Stitching failed: " + stitch_blocker(), true, now, subject(blocker_index()));
    }
}

std::vector<std::size_t> PhotoWorkflow::blocker_index() const {
    for (std::size_t i = 0; i < state.photos.size(); ++i)
        if (state.photos[i].error) return {i};
    return {};
}

std::string PhotoWorkflow::stitch_blocker() const {
    const auto& photos = state.photos;
    if (photos.empty()) return "no photographs given";
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (photos[i].error) return fmt::format("photograph {}: {}", i + 1, *photos[i].error);
    return "the photographs could not be prepared";
}

namespace {

// Detection runs on the bounded pool of photograph workers.
void start_detection(JobPool& pool, Photo& p) {
    p.detection_asked = false;
    p.detection_job = pool.submit<std::optional<detect::MaskDetection>>(
        [image = p.working_image] { return detect::detect_mask_with_doubts(*image); });
}

}  // namespace

void PhotoWorkflow::detect_vessels(std::optional<std::size_t> index) {
    StitchState& s = state;
    s.detection_run = true;
    if (index) {
        if (*index < s.photos.size() && !s.photos[*index].detection_job && s.photos[*index].working_image) {
            start_detection(photo_jobs_, s.photos[*index]);
            s.photos[*index].detection_asked = true;
        } else {
            toast("The photograph is still loading.", true);
        }
        return;
    }
    for (Photo& p : s.photos)
        if ((!p.mask_file || p.segmented) && !p.detection_job && p.working_image) start_detection(photo_jobs_, p);
}

void PhotoWorkflow::detect_new_vessels() {
    StitchState& s = state;
    s.detection_run = true;
    for (Photo& p : s.photos)
        if ((!p.mask_file || p.segmented) && !p.edited && !p.detection_job && p.working_image) start_detection(photo_jobs_, p);
}

void PhotoWorkflow::start_stitch() {
    StitchState& s = state;
    std::vector<multiview::ViewSource> sources;
    sources.reserve(s.photos.size());
    for (const Photo& p : s.photos) {
        std::optional<multiview::ViewSource> v = p.view_source();
        if (!v) {
            toast("Not all photographs are loaded yet.", true);
            return;
        }
        sources.push_back(std::move(*v));
    }
    const StitchOptions options = s.stitch_options();
    // The stored result keeps its key and report until this stitch's
    // result replaces it: "Use result" never takes an old result under the
    // new settings' key.
    s.stitch_basis = StitchBasis{s.paths(), s.reference_index(), s.settings_key(), options.max_view_angle};
    std::vector<std::string> names;
    for (const Photo& p : s.photos) names.push_back(p.path.string());
    // A stitch already running finishes unobserved.
    if (s.stitch_job) retired_.adopt(std::move(*s.stitch_job));
    s.stitch_job = start_job<multiview::StitchOutcome>(
        photo_jobs_, [sources = std::move(sources), names = std::move(names), options]() -> multiview::StitchOutcome {
            auto result = stitch::stitch(multiview::views_of(sources), options);
            if (!result) {
                // An error of one photograph names it.
                const prep::Error& e = result.error();
                if (e.view && *e.view < names.size()) return std::unexpected(names[*e.view] + ": " + e.display());
                return std::unexpected(e.display());
            }
            // A stitch that covers nothing is no result to use, as on the
            // command line.
            if (const auto empty = cli::empty_stitch(*result, options.max_view_angle))
                return std::unexpected(multiview::empty_stitch_text(*empty));
            return std::move(*result);
        });
}

void PhotoWorkflow::accept_stitch() {
    StitchState& s = state;
    if (!s.result) return;
    accept_(*s.result);
    s.accepted = true;
    s.accepted_warnings = s.warnings;
}

void PhotoWorkflow::stitch_undo() {
    StitchState& s = state;
    if (s.selected >= s.photos.size() || s.mask_undo.empty()) return;
    Photo& photo = s.photos[s.selected];
    const auto newest = std::find_if(s.mask_undo.rbegin(), s.mask_undo.rend(),
                                     [&](const MaskUndo& e) { return same_path(e.path, photo.path); });
    if (newest == s.mask_undo.rend()) return;
    const auto at = std::next(newest).base();
    // The kept mask is packed: unpacked first, so that a lack of memory
    // leaves the mask and the undo list as they were.
    std::optional<Texture> restored;
    try {
        restored = at->mask.unpack();
    } catch (const std::bad_alloc&) {
        toast("Not enough memory to undo the mask change.", true);
        return;
    }
    photo.working_mask = std::move(*restored);
    s.mask_undo.erase(at);
    s.mask_edited(photo);
    photo.segmented = false;
    photo.detected = false;
    photo.stale = true;
    photo.mask_dirty = true;
    ++s.mask_generation;
}

bool PhotoWorkflow::stitch_can_undo() const {
    const StitchState& s = state;
    if (s.selected >= s.photos.size()) return false;
    const Path& photo = s.photos[s.selected].path;
    return std::any_of(s.mask_undo.begin(), s.mask_undo.end(),
                       [&](const MaskUndo& e) { return same_path(e.path, photo); });
}

void PhotoWorkflow::remove_stitch_photo(std::size_t index) {
    StitchState& s = state;
    if (index >= s.photos.size()) return;
    Photo removed = std::move(s.photos[index]);
    s.photos.erase(s.photos.begin() + static_cast<std::ptrdiff_t>(index));
    for (GpuImage* slot : removed.slots()) slot->clear(platform_);
    if (removed.loader_job) retired_.adopt(std::move(*removed.loader_job));
    if (removed.detection_job) retired_.adopt(std::move(*removed.detection_job));
    std::erase_if(s.mask_undo, [&](const MaskUndo& e) { return same_path(e.path, removed.path); });
    auto follow = [&](std::size_t& i) {
        if (i == index) i = 0;
        else if (i > index) --i;
    };
    follow(s.reference);
    follow(s.selected);
    // The result goes with everything shown of it.
    s.result.reset();
    s.result_key.reset();
    s.result_paths.clear();
    s.report.clear();
    s.warnings.clear();
    s.result_image.clear(platform_);
    s.seams_image.clear(platform_);
    s.result_dirty = false;
    s.view3d.rendered_key.reset();
    ++s.mask_generation;
}

void PhotoWorkflow::reset_stitch() {
    state.free_slots(platform_);
    state.retire_jobs(retired_);
    state = StitchState{};
    ++photo_set_;
}

void PhotoWorkflow::toast(std::string text, bool error, Clock::time_point now, std::optional<NoticeSubject> about) {
    notify_(std::move(text), error, now, std::move(about));
}

NoticeSubject PhotoWorkflow::subject(const std::vector<std::size_t>& indices) const {
    NoticeSubject about{photo_set_, {}};
    for (std::size_t i : indices)
        if (i < state.photos.size()) about.photos.emplace_back(i, state.photos[i].path);
    return about;
}

bool PhotoWorkflow::current(const NoticeSubject& about) const {
    if (about.set != photo_set_) return false;
    return std::all_of(about.photos.begin(), about.photos.end(), [&](const auto& named) {
        return named.first < state.photos.size() && same_path(state.photos[named.first].path, named.second);
    });
}

}  // namespace ostrel::gui
