#pragma once
// The multi-view workflow's state: the photographs of one vessel, each
// loaded, given a mask and previewed on threads of its own, the stitching
// settings, the jobs and their results, and the queries the views ask of
// it every frame. The jobs are started and collected by the photographs
// workflow (photo_workflow.hpp); nothing here draws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/app/environment.hpp"
#include "ostrel/app/multiview_report.hpp"
#include "ostrel/core/runs.hpp"
#include "ostrel/gui/canvas.hpp"
#include "ostrel/gui/platform.hpp"
#include "ostrel/gui/proxy_view3d.hpp"
#include "ostrel/gui/task.hpp"
#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/render/texture.hpp"
#include "ostrel/stitch/matcher.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/proxy3d.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel::gui {

// The workflow's six steps, in order.
enum class Step : std::uint8_t { Photos = 0, Vessels = 1, Proxy = 2, Handles = 3, Unroll = 4, Stitch = 5 };
inline constexpr std::size_t kStepCount = 6;

// A photograph's error when its vessel detection found nothing.
inline constexpr std::string_view kNoVesselDetected = "no vessel detected: paint the mask with Add";

namespace step {
// The step named (ASCII letter case ignored) "photos", "vessels", "proxy",
// "handles", "unroll" or "stitch"; none for any other text.
std::optional<Step> from_name(std::string_view name);
// "Photos", "Vessels", "Proxy", "Handles", "Unroll", "Stitch".
const char* label(Step step);
}  // namespace step

// Where the stitch's focal length comes from.
enum class FocalMode : std::uint8_t { Auto = 0, Set = 1, FarAway = 2 };
// What the canvas shows in the Proxy step.
enum class ProxyView : std::uint8_t { Straightened = 0, Photograph = 1, ThreeD = 2 };
// The feature matcher of a stitch is the matcher's own choice.
using matcher::MatcherKind;

namespace multiview {
// The mask brush of the Vessels step.
enum class Tool : std::uint8_t { Move = 0, Add = 1, Remove = 2 };

// A photograph as its loader thread hands it over: at working resolution,
// with its mask (from its mask file, or segmented from a uniform
// background) and its EXIF focal length.
struct LoadedPhoto {
    Texture image;
    Texture mask;
    bool segmented = false;
    std::optional<double> exif_focal;
    // The photograph's own height (0: the image's), for the rows that
    // detection warns of.
    std::size_t photo_height = 0;
};
using LoadResult = std::expected<LoadedPhoto, std::string>;
using PreviewResults = std::vector<std::expected<stitch::ViewPreview, std::string>>;
using StitchOutcome = std::expected<stitch::StitchResult, std::string>;

// A photograph as a job takes it from the GUI thread: its image and mask
// shared as they are (nothing copied there), made into a `View` by the job.
struct ViewSource {
    std::optional<double> exif_focal;
    ViewOverrides overrides;
    std::shared_ptr<const Texture> image;
    std::shared_ptr<const Texture> mask;
    View view() const;
};
// The views of the sources, made on the calling thread.
std::vector<View> views_of(const std::vector<ViewSource>& sources);

// The longest side of a photograph once loaded.
inline constexpr std::size_t kWorkingSize = 2000;
// Mask changes that can be undone.
inline constexpr std::size_t kMaxMaskUndo = 30;

// The loader's body: the photograph and its mask file read, decoded,
// checked to be of one size, reduced to the working size, and the mask
// segmented when there is no file. Errors: "{path}: {system message}",
// "{path}: not a regular file" (checked before the file is opened),
// "{path}: {decoder message}", "mask and photograph differ in size".
LoadResult load_photo(const std::filesystem::path& photo, const std::optional<std::filesystem::path>& mask_file);
// Loaders and detections that run at once: each holds a photograph at full
// size while it is decoded, so their number bounds the memory.
std::size_t photo_workers();

// Opaque white where a flag is non-zero, opaque black elsewhere. Stops the
// program with "texture size mismatch" unless there are width × height
// flags.
Texture bits_image(std::span<const std::uint8_t> flags, std::size_t width, std::size_t height);

// 64-bit FNV-1a over the bytes at 0, 97, 194, …. A sample only: it misses
// most small edits, so the settings key counts mask revisions instead.
std::uint64_t hash(std::span<const std::uint8_t> bytes);

// The longest side of a photograph's texture while it is not in the canvas
// (its card shows it 48 points high).
inline constexpr std::size_t kThumbnailSize = 128;
// The photograph reduced to at most kThumbnailSize pixels a side, by area
// average; a smaller one as it is.
Texture thumbnail(const Texture& image);

// The mask overlay of a photograph: background (red below 128)
// (20, 30, 60, 150), vessel transparent.
Texture mask_overlay(const Texture& mask);
// The handles overlay of a preview over its levelled photograph: handle
// pixels (230, 50, 40, 150), other background (20, 30, 60, 120), vessel
// transparent.
Texture handles_overlay(const stitch::ViewPreview& preview);
// Every owned pixel of the unrolling in its photograph's palette colour
// (owner modulo 8) with alpha 90; pixels without an owner transparent.
Texture seams_image(const stitch::StitchResult& result);

// How an environment variable is read (see app::Environment).
using Environment = app::Environment;
}  // namespace multiview

// A photograph's mask, held so that a job can be handed the mask as it is
// without a copy: the texture itself is never changed while shared. It
// reads like an optional texture; `edit` gives a texture of its own to
// change, copied first only when a job still holds the current one.
class SharedMask {
public:
    SharedMask() = default;
    SharedMask(std::nullopt_t) {}  // NOLINT: reads like an optional
    SharedMask(Texture mask) : texture_(std::make_shared<Texture>(std::move(mask))) {}  // NOLINT
    SharedMask(std::optional<Texture> mask) {  // NOLINT
        if (mask) texture_ = std::make_shared<Texture>(std::move(*mask));
    }
    SharedMask& operator=(std::nullopt_t) {
        texture_.reset();
        return *this;
    }

    bool has_value() const { return texture_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const Texture& operator*() const { return *texture_; }
    const Texture* operator->() const { return texture_.get(); }
    void reset() { texture_.reset(); }

    // The mask to change in place; a job holding the current one keeps it.
    Texture& edit() {
        if (texture_.use_count() > 1) texture_ = std::make_shared<Texture>(*texture_);
        return *texture_;
    }
    // The mask taken out: moved when nothing else holds it, else copied.
    Texture take() {
        Texture out = texture_.use_count() > 1 ? Texture(*texture_) : std::move(*texture_);
        texture_.reset();
        return out;
    }
    // The mask for a job, unchanged from now on.
    std::shared_ptr<const Texture> share() const { return texture_; }

private:
    std::shared_ptr<Texture> texture_;
};

// One photograph of the workflow.
struct Photo {
    std::optional<double> exif_focal;
    ViewOverrides overrides;
    std::optional<stitch::ViewPreview> preview;
    GpuImage photo_image;    // "mv_photo{}"
    GpuImage overlay_image;  // "mv_overlay{}"
    GpuImage upright_image;  // "mv_upright{}"
    GpuImage handles_image;  // "mv_handles{}"
    GpuImage unroll_image;   // "mv_unroll{}"
    std::filesystem::path path;
    std::optional<std::filesystem::path> mask_file;
    SharedMask working_mask;
    std::optional<proxy3d::Proxy3D> proxy_cache;
    std::optional<std::string> error;
    std::shared_ptr<const Texture> working_image;
    std::uint64_t preview_generation = 0;
    std::optional<Task<multiview::LoadResult>> loader_job;
    std::optional<Task<std::optional<detect::MaskDetection>>> detection_job;
    // The photograph's own height (0: the working image's), and the rows of
    // the detected mask that detection kept in doubt, in its pixels.
    std::size_t photo_height = 0;
    std::vector<detect::Doubt> detection_doubts;
    // Changes with every change of the mask, taken from the workflow's
    // counter (`StitchState::mask_changed`): the settings key of a stitch
    // holds it, so that every edit makes a stitched result stale.
    std::uint64_t mask_revision = 0;
    bool segmented = false;
    bool detected = false;
    bool stale = true;
    bool mask_dirty = false;
    bool preview_dirty = false;
    // The user made the mask (brush, "Uniform background", "Detect this
    // vessel again", undo): an automatic detection pass leaves it alone.
    bool edited = false;
    // Detection found no vessel and the mask is still the automatic
    // fallback: no preview is made from it and the error stays on the card
    // until the user gives the photograph a mask.
    bool detection_failed = false;
    // The running detection was asked for this photograph alone.
    bool detection_asked = false;

    // The file name of the path as text, invalid characters replaced; the
    // empty text when the path has none.
    std::string name() const;
    // The photograph as stitching takes it: none until it is loaded.
    std::optional<View> view() const;
    // The same without a copy, for a job to make the view on its own
    // thread: the image and the mask as they are now, shared.
    std::optional<multiview::ViewSource> view_source() const;
    bool loaded() const { return working_image != nullptr && !loader_job; }
    // The five image slots, for freeing.
    std::array<GpuImage*, 5> slots() { return {&photo_image, &overlay_image, &upright_image, &handles_image, &unroll_image}; }
};

namespace multiview {
// The report of a finished stitch: one line per view report named by the
// file name of the photograph at its index in the stitch's own list, the reference camera (when `reference` has a
// report), the loop closure error (when there is one) and the coverage.
std::vector<std::string> report_lines(const stitch::StitchResult& result,
                                      std::span<const std::filesystem::path> photos, std::size_t reference);
// A warning about a stitched result in the window's words: photographs
// named by their number in the list (from 1) and their file name, and the
// window's own controls as the ways on.
std::string warning_text(const cli::StitchWarning& warning, std::span<const std::filesystem::path> photos);
// Every warning about a stitched result (the command line's list), in the
// window's words; `photos` are the paths the stitch was made from, and
// `max_view_angle` its largest view angle.
std::vector<std::string> result_warnings(const stitch::StitchResult& result,
                                         std::span<const std::filesystem::path> photos, std::size_t reference,
                                         double max_view_angle);
// Why a stitch that covers nothing is no result, in the window's words
// (after "Stitching failed: "), naming its control for the angle.
std::string empty_stitch_text(const cli::EmptyStitch& empty);

// A photograph's 3D proxy, built from its preview into the cache when the
// cache is empty; none without a preview or when none can be built from it
// (the build is tried again on the next call).
const proxy3d::Proxy3D* ensure_proxy(Photo& photo);
}  // namespace multiview

// An image kept small while it waits to be used again, as a mask in the
// undo list: its pixels as runs of equal pixels, row after row. A mask of
// a few regions takes some kilobytes instead of four bytes a pixel.
class PackedTexture {
public:
    PackedTexture() = default;
    PackedTexture(const Texture& image);  // NOLINT: packs, reads like the texture it holds
    // The image as it was packed, byte for byte; std::bad_alloc when it
    // cannot be held.
    Texture unpack() const;
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    // The bytes the runs take.
    std::size_t packed_bytes() const { return runs_.packed_bytes(); }

private:
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    Runs<std::uint32_t> runs_;  // pixels as their four bytes
};

// A photograph's mask before a change.
struct MaskUndo {
    std::filesystem::path path;
    PackedTexture mask;
};

// The previews job: the photographs' paths as sent, in list order, and the
// thread computing one preview (or error) per path. `asked` tells, per path,
// whether that photograph's preview was out of date when the job started; a
// path without an entry counts as asked.
struct PreviewsJob {
    std::vector<std::filesystem::path> paths;
    Task<multiview::PreviewResults> task;
    std::vector<bool> asked = {};
};

// What a stitch was started from: the photographs' paths in list order,
// the reference index and the settings key. A finished stitch is matched to
// the photographs by these paths, never by the list as it is then.
struct StitchBasis {
    std::vector<std::filesystem::path> paths;
    std::size_t reference = 0;
    std::string key;
    double max_view_angle = StitchOptions{}.max_view_angle;  // degrees
};

struct StitchState {
    // Photographs and selection.
    std::vector<Photo> photos;  // sorted by path
    std::size_t reference = 0;
    std::size_t selected = 0;
    std::vector<MaskUndo> mask_undo;  // newest last
    std::uint64_t mask_generation = 0;
    std::uint64_t mask_revisions = 0;  // the last `Photo::mask_revision` handed out

    // Stitching settings.
    FocalMode focal_mode = FocalMode::Auto;
    double focal_mm = 50.0;
    double max_view_angle = 80.0;
    std::size_t blend_levels = 5;
    bool remove_handles = true;
    bool elastic = true;
    MatcherKind matcher_kind = MatcherKind::Builtin;

    // Jobs and results.
    std::optional<PreviewsJob> previews_job;
    std::optional<Task<multiview::StitchOutcome>> stitch_job;
    std::optional<StitchBasis> stitch_basis;  // of the running `stitch_job`
    std::optional<stitch::StitchResult> result;
    // The settings key and the photographs' paths the stored result was
    // made from.
    std::optional<std::string> result_key;
    std::vector<std::filesystem::path> result_paths;
    std::vector<std::string> report;  // of the stored result
    // What the command line's stitch would warn about the stored result
    // (views left unplaced, …): shown beside it, which is then partial.
    std::vector<std::string> warnings;
    // The warnings of the result taken as the inputs, shown with it in the
    // Prepare stage: with one photograph, whose unrolling is taken at once,
    // nothing else shows them.
    std::vector<std::string> accepted_warnings;
    GpuImage result_image;  // "mv_result"
    GpuImage seams_image;   // "mv_seams"
    bool result_dirty = false;
    bool accepted = false;
    bool accept_when_done = false;
    bool stitch_when_ready = false;
    bool detection_run = false;
    bool detect_on_load = false;
    // The diagnostic switches and the external matcher's command, read from
    // the environment as photographs are added and passed to every preview
    // and stitch.
    app::StitchEnvironment environment_options;
    // The detection pass under way: the photographs it found no vessel in
    // and its successes, told in one notice once no detection runs.
    std::vector<std::filesystem::path> pass_failed;
    std::size_t pass_detected = 0;
    std::vector<std::filesystem::path> pass_doubted;

    // Navigation and view.
    Step step = Step::Photos;
    std::optional<Step> requested_step;
    ProxyView proxy_view = ProxyView::Straightened;
    ProxyView3DState view3d;
    CanvasState canvas_view;
    bool show_source = false;
    bool options_open = false;  // the Stitch step's "Stitching options"
    multiview::Tool brush_tool = multiview::Tool::Move;
    float brush = 12.0f;
    bool painting = false;
    std::optional<std::pair<float, float>> last_brush_point;
    std::optional<std::size_t> axis_drag;

    // Every photograph loaded (and at least one).
    bool loaded() const;
    // Some photograph's vessel is being detected.
    bool detecting() const;
    // A job of the workflow runs.
    bool busy() const;
    // Every photograph previewed from its current mask and settings.
    bool previews_ready() const;
    bool reachable(Step step) const;
    // The settings a stitch depends on, as one text compared for equality.
    std::string settings_key() const;
    // A result is held that was made with other settings or from other
    // photographs.
    bool stale() const;
    // The paths of the photographs in list order.
    std::vector<std::filesystem::path> paths() const;
    // A photograph's mask changed: it gets a new revision.
    void mask_changed(Photo& photo);
    // The user gave a photograph its mask: a new revision, the mask kept
    // from automatic passes, and a failed detection's error lifted.
    void mask_edited(Photo& photo);
    // The index of a photograph's report in the stored result (matched by
    // path); none without a result or when the result has no report for it.
    std::optional<std::size_t> report_index(const Photo& photo) const;
    StitchOptions preview_options() const;
    // The options of a stitch: as the previews', except that the automatic
    // focal setting never takes a measured focal length.
    StitchOptions stitch_options() const;
    // A detection pass is due: asked for on load, or none run for this set
    // yet, and every photograph loaded.
    bool detection_due() const;
    // A previews job is due (a brush stroke aside, which holds it back): a
    // detection pass was asked for, none runs, some photograph is stale and
    // every one has its image with nothing loading or detecting.
    bool previews_due() const;
    // The step asked for at start-up is due: the previews are ready and no
    // stitch is running or waiting to start.
    bool requested_step_due() const;
    // The next poll starts work by itself (previews or a detection pass) or
    // moves to the step asked for at start-up.
    bool waiting() const { return detection_due() || previews_due() || requested_step_due(); }
    // Whether a previews job takes the photograph: not while its detection
    // failed on the automatic mask.
    static bool previewable(const Photo& photo) { return !photo.detection_failed; }
    // `reference` within the list (0 when it is empty).
    std::size_t reference_index() const;

    // Frees every GPU slot of the workflow.
    void free_slots(Platform& platform);
    // Hands every running job to the reaper, leaving no handle behind.
    void retire_jobs(Reaper& reaper);
};

}  // namespace ostrel::gui
