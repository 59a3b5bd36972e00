#pragma once
// The desktop application object and its per-frame decisions. Nothing here
// draws or touches the window system: the shell reads the input of a frame
// into a `FrameInput`, calls `begin_frame`, draws, calls `end_frame`, and
// carries out what the application asks of the `Platform`.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/app/animation.hpp"
#include "ostrel/app/options.hpp"
#include "ostrel/core/optimize.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/gui/animation_export.hpp"
#include "ostrel/gui/canvas.hpp"
#include "ostrel/gui/model_state.hpp"
#include "ostrel/gui/multiview.hpp"
#include "ostrel/gui/photo_workflow.hpp"
#include "ostrel/gui/platform.hpp"
#include "ostrel/gui/task.hpp"
#include "ostrel/gui/worker.hpp"
#include "ostrel/prep/mask_prep.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::gui {

enum class Stage : std::uint8_t { Source = 0, Prepare = 1, Unroll = 2 };
enum class SourceKind : std::uint8_t { ImageFiles = 0, Mesh = 2, Photographs = 3 };
// The role in which an image file is loaded; none means decide by the file.
enum class FileRole : std::uint8_t { Mask, Unrolling, Photograph };
// The Unroll stage's bottom strip: the region of the unrolling, or the
// keyframe animation.
enum class BottomTab : std::uint8_t { Region = 0, Animation = 1 };
enum class ThemePreference : std::uint8_t { System, Light, Dark };

// Whether the window is drawn dark: an explicit choice, or for "follow the
// system" the GTK theme variant named in GTK_THEME ("Adwaita:dark").
bool dark_theme(ThemePreference preference, const char* gtk_theme);

struct ViewSettings {
    bool distortion_enabled = false;
    std::optional<std::size_t> overlay;
    float overlay_opacity = 0.5f;
    bool show_legend = true;
    bool show_scale = false;
    double height_cm = 100.0;
    bool operator==(const ViewSettings&) const = default;

    // The object of the six fields in this order; no overlay is null and the
    // opacity is written as the shortest text of its 32-bit value.
    json::Value to_json() const;
    // An object (every key optional, other keys ignored, a key given twice
    // refused) or an array of up to six values in field order.
    static std::expected<ViewSettings, json::ReadError> from_json(const json::Value& value, const json::Path& at = {});
};

// The application's copy of the last successful render.
struct LastRender {
    std::optional<Params> params;
    std::optional<Rendered> image;
    std::vector<Canvas> distortion_maps;
    std::optional<std::array<double, 4>> penalties;
    std::optional<std::array<double, 4>> means;
    Plots plots;
    std::pair<std::size_t, std::size_t> lattice{0, 0};
    double beta_u_lower = 0.0;
    double beta_u_upper = 0.0;
    double beta_u = 0.0;
    double profile_height = 0.0;
    std::chrono::nanoseconds elapsed{0};
    bool interactive = false;
};

// What decides whether a render request is needed.
struct RenderKey {
    Params params;
    std::uint64_t revision = 0;
    bool interactive = false;
    bool distortion = false;
};

struct Pending {
    enum class Kind { New, Quit, Open };
    Kind kind = Kind::New;
    Path path;  // Open only
};

struct Playback {
    Clock::time_point start;
    double fps = 24.0;
    std::vector<Params> frames;
    Params saved;
};

struct Toast {
    std::uint64_t id = 0;
    std::string text;
    bool error = false;
    std::optional<Clock::time_point> expires;  // none for errors: they stay until dismissed
    // The photographs a notice of the photographs workflow is about: it
    // goes once they are replaced or renumbered.
    std::optional<NoticeSubject> about;
};

namespace menus {
enum class Action;
}  // namespace menus

namespace prepare {
// The brush tool of the Prepare canvas.
enum class Tool : std::uint8_t { Pan = 0, PaintWhite = 1, PaintBlack = 2, Erase = 3 };
inline constexpr std::size_t kMaxBrushUndo = 30;
}  // namespace prepare

// The Prepare view's state.
struct PrepareState {
    std::vector<Texture> brush_undo;  // the mask before each stroke, newest last, at most 30
    // Contour of the prepared mask, (row, column) in its pixels, and the
    // input revision it was read from.
    std::vector<std::array<float, 2>> contour;
    std::uint64_t contour_revision = 0;
    // The mask preparation the prepared inputs were last built with.
    std::optional<MaskPrep> applied_prep;
    std::optional<std::array<float, 2>> last_point;  // image pixels of the stroke's previous step
    bool stroke_active = false;
    bool show_model = false;
    bool axis_dragging = false;
    float brush_size = 0.0f;  // radius in image pixels; 0 until the view's first frame
    prepare::Tool tool = prepare::Tool::Pan;
};

// A key press as the shell saw it, the key as its upper-case ASCII letter.
struct KeyPress {
    int key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

struct Shortcuts {
    bool redo = false;
    bool undo = false;
    bool save_as = false;
    bool save = false;
    bool open = false;
    bool new_project = false;
    bool export_image = false;
};

// One frame's input from outside the views.
struct FrameInput {
    bool close_requested = false;
    std::vector<Path> dropped;
    bool pointer_held = false;
    // A pointer button was pressed or let go for this frame (or for the
    // frame this one draws again): it is taken by what the frame shown had
    // under the pointer, so the work that finished meanwhile is taken in a
    // later frame, not laid out under the pointer.
    bool pointer_event = false;
    std::vector<KeyPress> keys;  // presses not yet seen by any widget
    Clock::time_point now = Clock::now();
};

// The parts of the change-tracking fingerprint as last written, with the
// state each was written from. A part is written again only when its state
// changed bit for bit (so that 0.0 and -0.0, which write differently, count
// as different), which makes the check of a frame in which nothing changed a
// comparison instead of a serialisation of every keyframe.
struct FingerprintCache {
    bool valid = false;
    // The revision of the savable state: one more each time a change is seen.
    std::uint64_t revision = 0;
    Params params;
    MaskPrep mask_prep;
    ViewSettings view;
    double fps = 0.0;
    std::vector<Keyframe> keyframes;
    std::uint64_t input_edits = 0;
    std::uint64_t mask_generation = 0;
    std::string params_text;
    std::string mask_prep_text;
    std::string view_text;
    std::vector<std::string> keyframe_texts;
    std::string text;

    // The fingerprint of this state, the cached one when nothing changed.
    // Throws std::bad_alloc when a part cannot be written; the cache is then
    // marked stale, and the next call writes every part again.
    const std::string& update(const Params& params, const MaskPrep& mask_prep, const ViewSettings& view,
                              const Animation& animation, std::uint64_t input_edits, std::uint64_t mask_generation);
};

inline constexpr std::size_t kMaxUndo = 200;
inline constexpr std::uint32_t kScreenshotFrames = 30;

class OstrelApp {
public:
    // Builds the application with the start-up options applied. `worker`
    // replaces the render worker (tests); by default one is started.
    static std::unique_ptr<OstrelApp> create(Options options, Platform& platform,
                                             std::optional<Worker> worker = std::nullopt);
    ~OstrelApp();

    OstrelApp(const OstrelApp&) = delete;
    OstrelApp& operator=(const OstrelApp&) = delete;

    // The frame loop before the views draw: replies, finished tasks, timed
    // repaints, close request, dropped files, shortcuts, the animation
    // preview and texture uploads.
    void begin_frame(FrameInput& input);
    // After the views: undo recording, the render request, dialogs,
    // notices, the title and the scripted screenshot.
    void end_frame(const FrameInput& input);

    // The seven shortcut flags, consuming the matching presses from `keys`.
    static Shortcuts shortcuts(std::vector<KeyPress>& keys);
    // The pointer test of the Prepare view: held while its axis is dragged.
    bool ctx_dragging(const FrameInput& input) const { return prepare_state.axis_dragging && input.pointer_held; }

    // The scripted screenshot step, run at the end of every frame while a
    // screenshot was asked for.
    void scripted();
    // The window image for the scripted screenshot, RGBA rows from the top:
    // written to the path; a failure goes to standard error. Then the
    // window is closed.
    void screenshot_ready(const std::uint8_t* rgba, std::size_t width, std::size_t height);
    // Whether the shell should keep the toolkit's widget memory.
    bool keep_widget_memory() const { return !options.screenshot.has_value(); }

    // Working inputs.
    void set_raw_mask(Texture mask, std::optional<Path> path);
    void set_texture(Texture texture, std::optional<Path> path);
    void set_texture(std::shared_ptr<const Texture> texture, std::optional<Path> path) noexcept;
    // The raw mask was painted: upload it, count the edit, drop the inputs.
    void raw_mask_changed();
    void rebuild_prepared();
    // Puts the newest brush-undo entry back into the raw mask.
    void prepare_undo();
    void undo_here();

    // The photographs workflow, with its state, jobs and environment.
    PhotoWorkflow& workflow() { return workflow_; }
    const PhotoWorkflow& workflow() const { return workflow_; }
    // Two dropped images are being looked at before they are opened.
    bool drops_pending() const { return !pair_drops_.empty(); }
    // Before the window goes: the workflow's work is ended (see
    // `PhotoWorkflow::end_work`). Returns how many jobs were let go. The
    // destructor does the same.
    std::size_t end_work(std::chrono::milliseconds grace);

    // Notices.
    // Notices: the text taken over, or copied.
    void toast(std::string text, bool error, Clock::time_point now = Clock::now(),
               std::optional<NoticeSubject> about = std::nullopt);
    void toast(std::string_view text, bool error, Clock::time_point now = Clock::now());
    void toast(const char* text, bool error, Clock::time_point now = Clock::now()) {
        toast(std::string_view(text), error, now);
    }
    // Drops the notices whose time is up (at or after `expires`).
    void expire_toasts(Clock::time_point now);
    // Notices about photographs that were replaced, removed or renumbered
    // go.
    void drop_outdated_toasts();
    // Asks for the frames that the notices' area needs to settle after its
    // cards changed; true when it asked.
    bool settle_toasts();
    void dismiss_toast(std::uint64_t id);

    // The unsaved-changes dialog's answer for the action it was shown for.
    enum class UnsavedChoice { None, Save, Discard, Cancel };
    void answer_unsaved(UnsavedChoice choice, const Pending& action);
    // Whether the work can be saved: a project holds the mask and the
    // unrolling.
    bool can_save() const { return raw_mask.has_value() && texture != nullptr; }

    // Change tracking and files. The fingerprint of the savable state; the
    // empty text when it cannot be written for lack of memory. The reference
    // holds until the next call.
    const std::string& fingerprint() const;
    // The revision of the savable state as the fingerprint last saw it.
    std::uint64_t state_revision() const { return fingerprint_cache_.revision; }
    bool is_dirty() const;
    void load_file(const Path& path, std::optional<FileRole> role = std::nullopt);
    void open_project(const Path& path);
    void load_model(const Path& path);
    // Opens photographs in the workflow (see `PhotoWorkflow::open_photos`)
    // and shows it.
    void open_photos(const std::vector<Path>& paths);
    void save();
    void save_dialog();
    void open_dialog();
    void request(const Pending& action);
    void perform(const Pending& action);
    void go_to(Stage stage);
    void start_playback();
    void start_playback(Clock::time_point now);
    void stop_playback();
    void start_optimisation();
    void cancel_optimisation();
    std::uint64_t optimisation_progress() const;
    void export_image_dialog();
    void save_project(const Path& path);
    void retexture_model();
    // Collects a finished mesh-to-inputs job of the 3D model view.
    void poll_model_job(Clock::time_point now);
    // Applies a finished mesh load: the frame loop's look at a running one.
    void poll_model_loading(Clock::time_point now);

    // Exports and the equivalent command line.
    std::string cli_command() const;
    // The stem of the project file's name, or `fallback` without one.
    std::string export_stem(std::string_view fallback) const;
    bool export_ready() const;
    void export_maps(const Path& folder, const std::string& stem);
    void export_texture(const Texture& image, const std::string& file_name);
    // Joins the finished export jobs and reports each as a notice.
    void poll_exports(Clock::time_point now);

    // Drawn by the window shell.
    void top_bar(bool dark);
    void file_menu();
    void export_menu();
    void theme_menu();
    void dialogs();
    void toasts_ui();
    // Called by the window once the frame drawn is on the screen: a menu
    // entry chosen in an earlier frame is carried out now, with the menu
    // shown closed, so that a file dialog it opens (and waits for) does not
    // stand over a menu drawn open.
    void frame_shown();

    // The window, for the views' own image slots.
    Platform& platform() { return platform_; }

    // The title the window should show.
    std::string title() const;

    // Parameters and undo.
    Params params;
    Params undo_anchor;
    std::vector<Params> undo;
    std::vector<Params> redo;
    ViewSettings view;
    MaskPrep mask_prep;
    Animation animation{24.0, {}};
    std::optional<Playback> playback;
    std::optional<AnimJob> anim_job;

    // Inputs.
    std::optional<Texture> raw_mask;
    std::optional<Path> mask_path;
    std::shared_ptr<const Texture> texture;
    std::optional<Path> texture_path;
    std::optional<worker::Inputs> inputs;
    std::uint64_t input_revision = 0;
    std::uint64_t revision_counter = 0;
    std::uint64_t input_edits = 0;
    std::optional<std::string> mask_error;

    // Render worker.
    std::optional<RenderKey> last_sent;
    std::uint64_t next_seq = 1;
    bool rendering = false;
    bool optimising = false;
    std::optional<std::string> render_error;
    std::shared_ptr<OptimizeProgress> optimisation;
    LastRender last_render;

    // Running exports of the unrolled image; each ends in its notice text.
    using ExportTask = Task<std::expected<std::string, std::string>>;
    std::vector<ExportTask> exports;

    // GPU image slots.
    GpuImage result_image;
    std::array<GpuImage, 5> distortion_images;
    GpuImage mask_image;
    GpuImage prepared_image;
    GpuImage texture_image;
    bool upload_mask = false;
    bool upload_texture = false;

    // View states.
    PrepareState prepare_state;
    std::optional<ModelState> model_state;
    std::shared_ptr<const Texture> model_texture;  // the UV texture of meshes
    std::optional<std::string> model_texture_name;
    std::optional<model_view::Loading> model_loading;
    CanvasState prepare_canvas;
    CanvasState unroll_canvas;
    BottomTab bottom_tab = BottomTab::Region;

    // Shell state.
    Stage stage = Stage::Source;
    SourceKind source_kind = SourceKind::ImageFiles;
    std::optional<Path> project_path;
    std::string saved_fingerprint;
    std::string window_title;
    std::vector<Toast> toasts;
    std::uint64_t next_toast_id = 0;
    // The notices drawn in the last frame, and the frames still to draw
    // before their area has settled at its size after they changed.
    std::vector<std::uint64_t> drawn_toasts;
    int toast_settle_frames = 0;
    std::optional<Pending> pending;
    // A menu entry chosen, and the toolkit's frame in which it was chosen.
    std::optional<menus::Action> menu_chosen;
    int menu_chosen_frame = 0;
    bool about_open = false;
    bool close_confirmed = false;
    Options options;
    ThemePreference theme = ThemePreference::System;
    bool screenshot_requested = false;
    // Why the scripted screenshot could not be written, once it failed.
    std::optional<std::string> screenshot_error;
    std::uint32_t frames_waited = 0;
    std::uint32_t settled_frames = 0;  // settled frames in a row, for the scripted screenshot

private:
    OstrelApp(Options options, Platform& platform);
    void take_replies(Clock::time_point now);
    void handle_drops(const std::vector<Path>& dropped);
    // Refuses a file that is not a regular one (a pipe without a writer, a
    // device, a folder) with an error notice, before anything opens it: the
    // open could wait for ever. A file that cannot be looked at is left to
    // its loader, which names the reason. Whether the file was refused.
    bool refuse_special_file(const Path& path);
    // Whether either of two dropped images looks like a mask; read on a
    // photograph worker.
    static bool pair_has_mask(const std::vector<Path>& images);
    // Opens the dropped pairs whose images have been looked at.
    void poll_pair_drops();
    void handle_shortcuts(std::vector<KeyPress>& keys);
    void advance_playback(Clock::time_point now);
    void upload_images();
    // Late answers to work sent before the last New: render replies with a
    // smaller request number, and this many optimisation replies.
    std::uint64_t first_current_seq_ = 0;
    std::uint64_t optimisations_outstanding_ = 0;
    std::uint64_t optimisation_replies_to_drop_ = 0;
    void record_undo(bool dragging);
    void request_render(bool dragging);
    // Mesh loading: the start-up's synchronous load and the frame loop's
    // look at a running one.
    void load_model_at_startup(const Path& path);

    // Opening files: everything that needs memory is made first, then the
    // state changes without allocating, so that a failed allocation leaves
    // the state as it was (the public entry points report it).
    void open_project_unguarded(const Path& path);
    void load_image_unguarded(const Path& path, std::optional<FileRole> role);
    void save_project_unguarded(const Path& path);
    // The fingerprint, or std::bad_alloc when it cannot be written.
    const std::string& written_fingerprint() const;
    // The prepared mask of a raw mask under a mask preparation, and the
    // reason it cannot be used; made without touching the state.
    struct PreparedMask {
        std::shared_ptr<const Texture> mask;
        std::optional<std::string> error;
    };
    static PreparedMask prepare_mask(const Texture& raw, const MaskPrep& prep);
    // Publishes the prepared inputs as a new revision; allocates nothing
    // (the window only drops the prepared mask's image).
    void install_inputs(PreparedMask prepared);

    mutable FingerprintCache fingerprint_cache_;

    // An accepted stitch installed as the inputs: its mask and unrolling,
    // its rotation, and the Prepare stage shown.
    void accept_stitch_result(const stitch::StitchResult& result);
    PhotoWorkflow workflow_;
    // Two dropped images, opened as a mask and its unrolling or as
    // photographs once a worker has told whether either is a mask.
    struct PairDrop {
        std::vector<Path> images;
        Task<bool> mask;
    };
    std::vector<PairDrop> pair_drops_;

    Platform& platform_;
    // Last, so that it ends first: its thread may still wake the platform.
    Worker worker_;
};

}  // namespace ostrel::gui
