#include "ostrel/gui/app.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/profile.hpp"
#include "ostrel/gui/change_tracking.hpp"
#include "ostrel/gui/multiview.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel/stitch/matcher.hpp"

namespace ostrel::gui {

namespace {

constexpr auto kTaskRepaint = std::chrono::milliseconds(100);
constexpr auto kToastRepaint = std::chrono::milliseconds(250);
constexpr auto kScriptRepaint = std::chrono::milliseconds(30);
constexpr auto kToastLife = std::chrono::seconds(5);
constexpr std::size_t kMaxToasts = 4;
// Frames a new notice is drawn in before the window may go idle.
constexpr int kToastSettleFrames = 3;
// Buffers at least this large are given back to the system when freed.
constexpr int kReturnedBufferSize = 1 << 20;

bool is_image_name(const Path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return false;
    const std::string lower = text::ascii_lower(ext.substr(1));
    for (std::string_view known : {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp"})
        if (lower == known) return true;
    return false;
}

}  // namespace

bool dark_theme(ThemePreference preference, const char* gtk_theme) {
    switch (preference) {
        case ThemePreference::Dark: return true;
        case ThemePreference::Light: return false;
        case ThemePreference::System: break;
    }
    return gtk_theme != nullptr && std::string_view(gtk_theme).ends_with(":dark");
}

void GpuImage::set(GpuImage& slot, Platform& platform, std::string_view name, const std::uint8_t* rgba,
                   std::size_t width, std::size_t height) {
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (slot.handle) platform.replace_texture(*slot.handle, rgba, w, h);
    else slot.handle = platform.create_texture(name, rgba, w, h);
    slot.width = w;
    slot.height = h;
}

void GpuImage::clear(Platform& platform) {
    if (handle) platform.free_texture(*handle);
    handle.reset();
    width = height = 0;
}

OstrelApp::OstrelApp(Options opts, Platform& platform)
    : options(std::move(opts)),
      workflow_(
          platform,
          [this](std::string text, bool error, Clock::time_point now, std::optional<NoticeSubject> about) {
              toast(std::move(text), error, now, std::move(about));
          },
          [this](const stitch::StitchResult& result) { accept_stitch_result(result); }),
      platform_(platform) {}

OstrelApp::~OstrelApp() {
    // A running optimisation stops at its next evaluation, so that the
    // worker can be joined promptly.
    if (optimisation) optimisation->cancel = true;
    // A running animation export stops after its current frame instead of
    // running on unobserved.
    if (anim_job) anim_job->cancel->store(true);
    // Image exports the user asked for are finished, so that their files are
    // written and no export thread outlives the window; each is one render
    // and one file. The animation export ends after its current frame.
    for (auto& e : exports) e.join();
    if (anim_job) anim_job->thread.join();
    end_work(kCloseGrace);
}

std::size_t OstrelApp::end_work(std::chrono::milliseconds grace) { return workflow_.end_work(grace); }

void OstrelApp::open_photos(const std::vector<Path>& paths) {
    workflow_.open_photos(paths);
    prepare_canvas.fit = true;
    stage = Stage::Prepare;
    source_kind = SourceKind::Photographs;
}

void OstrelApp::accept_stitch_result(const stitch::StitchResult& result) {
    set_raw_mask(result.mask, std::nullopt);
    set_texture(result.unrolling, std::nullopt);
    params.rotation = result.rotation;
    prepare_canvas.fit = true;
    stage = Stage::Prepare;
}

std::unique_ptr<OstrelApp> OstrelApp::create(Options options, Platform& platform, std::optional<Worker> worker) {
    std::unique_ptr<OstrelApp> app(new OstrelApp(std::move(options), platform));
    matcher::allow_worker_processes();
    // Photographs, masks and their textures are buffers of megabytes made
    // and freed on many threads. Left to itself, the allocator raises its
    // threshold for handing such buffers back to the system each time one
    // is freed, and then keeps freed ones in its heaps: the memory of
    // photographs long gone stays with the window. A fixed threshold gives
    // every buffer above it back when it is freed.
    mallopt(M_MMAP_THRESHOLD, kReturnedBufferSize);
    const Options& o = app->options;
    // Room for every notice at once: the notice that ends the opening of a
    // file is added after the state changed, where nothing may fail.
    app->toasts.reserve(kMaxToasts);
    app->close_confirmed = o.screenshot.has_value();
    if (o.theme) app->theme = *o.theme ? ThemePreference::Dark : ThemePreference::Light;
    app->params = o.params.value_or(Params::defaults());
    app->undo_anchor = app->params;
    app->worker_ = worker ? std::move(*worker) : Worker::spawn([&platform] { platform.wake(); });

    // Every file named here is looked at before anything opens it, as a
    // dropped file is: a pipe that nobody writes would hold the window in
    // its open before the first frame.
    const auto given = [&](const std::optional<Path>& file) { return file && !app->refuse_special_file(*file); };
    if (given(o.project)) app->open_project(*o.project);
    if (given(o.mask)) app->load_file(*o.mask, FileRole::Mask);
    if (given(o.texture)) app->load_file(*o.texture, FileRole::Unrolling);
    if (given(o.photo)) app->load_file(*o.photo, FileRole::Photograph);
    if (given(o.model)) app->load_model_at_startup(*o.model);
    if (o.params) {
        app->params = *o.params;
        app->undo_anchor = *o.params;
    }
    // Photographs to stitch: stitched as soon as their previews are ready.
    if (!o.stitch.empty()) {
        app->open_photos(o.stitch);
        app->workflow_.state.stitch_when_ready = true;
    }
    if (o.overlay) {
        app->view.distortion_enabled = true;
        app->view.overlay = std::min<std::size_t>(*o.overlay, 4);
    }
    if (o.stage) {
        const bool both = app->raw_mask && app->texture;
        if (*o.stage == "unroll" && both) {
            app->rebuild_prepared();
            app->stage = Stage::Unroll;
        } else if (*o.stage == "prepare") {
            const bool own = (app->source_kind == SourceKind::Mesh && app->model_state) ||
                             (app->source_kind == SourceKind::Photographs && !app->workflow_.state.photos.empty());
            if (own || both) app->stage = Stage::Prepare;
        }
    }
    app->saved_fingerprint = app->fingerprint();
    return app;
}

Shortcuts OstrelApp::shortcuts(std::vector<KeyPress>& keys) {
    Shortcuts s;
    auto take = [&](int key, bool shift) {
        bool found = false;
        std::erase_if(keys, [&](const KeyPress& k) {
            const bool match = k.key == key && k.ctrl && (!shift || k.shift);
            found = found || match;
            return match;
        });
        return found;
    };
    const bool redo_z = take('Z', true);
    const bool redo_y = take('Y', false);
    s.redo = redo_z || redo_y;
    s.undo = take('Z', false);
    s.save_as = take('S', true);
    s.save = take('S', false);
    s.open = take('O', false);
    s.new_project = take('N', false);
    s.export_image = take('E', false);
    return s;
}

void OstrelApp::begin_frame(FrameInput& input) {
    take_replies(input.now);
    // Before the views draw, so that a notice is never shown at or after
    // its expiry.
    expire_toasts(input.now);
    poll_model_loading(input.now);
    poll_model_job(input.now);
    if (!input.pointer_event) workflow_.poll_stitch(input.now);
    drop_outdated_toasts();
    poll_exports(input.now);
    const bool exporting_animation = unroll::poll_export(*this, input.now);
    if (optimising || model_loading || exporting_animation) platform_.repaint_after(kTaskRepaint);

    if (input.close_requested && !close_confirmed && is_dirty()) {
        platform_.cancel_close();
        pending = Pending{Pending::Kind::Quit, {}};
    }
    poll_pair_drops();
    if (!input.dropped.empty()) handle_drops(input.dropped);
    if (!pending && !about_open) handle_shortcuts(input.keys);
    advance_playback(input.now);
    upload_images();
}

void OstrelApp::end_frame(const FrameInput& input) {
    const bool dragging = input.pointer_held;
    record_undo(dragging);
    request_render(dragging);

    if (!settle_toasts() &&
        std::any_of(toasts.begin(), toasts.end(), [](const Toast& t) { return t.expires.has_value(); }))
        platform_.repaint_after(kToastRepaint);

    const std::string t = title();
    if (t != window_title) {
        window_title = t;
        platform_.set_title(t);
    }
    if (options.screenshot) scripted();
}

void OstrelApp::take_replies(Clock::time_point now) {
    while (auto reply = worker_.try_receive()) {
        if (auto* r = std::get_if<RenderReply>(&*reply)) {
            // An answer to a request sent before the last New.
            if (r->seq < first_current_seq_) continue;
            if (!r->result) {
                rendering = false;
                render_error = r->result.error();
                continue;
            }
            RenderOutput& out = **r->result;
            if (next_seq != 0 && out.seq == next_seq - 1) rendering = false;
            render_error.reset();
            if (out.image) {
                const Canvas& c = out.image->canvas;
                GpuImage::set(result_image, platform_, "result", c.data.data(), c.width, c.height);
            } else {
                result_image.clear(platform_);
            }
            if (out.distortion) {
                const auto& maps = out.distortion->maps;
                for (std::size_t i = 0; i < std::min(maps.size(), distortion_images.size()); ++i)
                    GpuImage::set(distortion_images[i], platform_, "distortion", maps[i].data.data(), maps[i].width,
                                  maps[i].height);
                last_render.distortion_maps = maps;
                last_render.penalties = out.distortion->penalties;
                last_render.means = out.distortion->means;
            }
            last_render.image = std::move(out.image);
            last_render.plots = std::move(out.plots);
            last_render.lattice = out.lattice;
            last_render.beta_u_lower = out.beta_u_lower;
            last_render.beta_u_upper = out.beta_u_upper;
            last_render.beta_u = out.beta_u;
            last_render.profile_height = out.profile_height;
            last_render.elapsed = out.elapsed;
            last_render.interactive = out.interactive;
            last_render.params = out.params;
        } else {
            auto& o = std::get<OptimiseReply>(*reply);
            if (optimisations_outstanding_ > 0) --optimisations_outstanding_;
            if (optimisation_replies_to_drop_ > 0) {
                --optimisation_replies_to_drop_;
                continue;
            }
            optimising = false;
            const std::shared_ptr<OptimizeProgress> record = std::move(optimisation);
            optimisation.reset();
            if (record && record->cancel) {
                toast("Optimisation cancelled.", false, now);
            } else if (!o.result) {
                toast("Optimisation failed: " + o.result.error(), true, now);
            } else {
                params.interpolation_factor = o.result->params.interpolation_factor;
                params.uniformity = o.result->params.uniformity;
                params.radius_factor = o.result->params.radius_factor;
                toast(fmt::format("Optimised in {} evaluations (objective {:.4f}).", o.result->evaluations,
                                  o.result->objective),
                      false, now);
            }
        }
    }
}

bool OstrelApp::refuse_special_file(const Path& path) {
    auto why = io::not_a_regular_file(path);
    if (!why || *why != io::kNotARegularFile) return false;
    toast(text::utf8_lossy(path.string()) + ": " + *why, true);
    return true;
}

void OstrelApp::handle_drops(const std::vector<Path>& dropped) {
    std::vector<Path> images;
    for (const Path& p : dropped) {
        if (refuse_special_file(p)) continue;
        if (is_image_name(p.filename())) images.push_back(p);
        else load_file(p);
    }
    if (images.size() <= 1) {
        for (const Path& p : images) load_file(p);
        return;
    }
    // Two images are a mask and its unrolling when either looks like a
    // mask; two colour photographs (or unreadable files) are a multi-view set.
    // Telling which reads both images: that is done by the photograph
    // workers, and the pair is opened once they have looked.
    if (images.size() == 2) {
        pair_drops_.push_back(PairDrop{
            images, workflow_.photo_jobs().submit<bool>([images] { return pair_has_mask(images); },
                                                        [](const std::string&) { return false; })});
        return;
    }
    open_photos(images);
}

bool OstrelApp::pair_has_mask(const std::vector<Path>& images) {
    for (const Path& p : images) {
        // An image too large to look at does not look like a mask; its
        // load reports the lack of memory.
        try {
            auto image = project::read_image(p);
            if (image && guess_role(p, image->data, false) == FileRole::Mask) return true;
        } catch (const std::bad_alloc&) {
        }
    }
    return false;
}

void OstrelApp::poll_pair_drops() {
    // Each pair as soon as it has been looked at: one whose files are slow
    // to read holds back no other.
    for (std::size_t k = 0; k < pair_drops_.size();) {
        if (!pair_drops_[k].mask.finished()) {
            ++k;
            continue;
        }
        PairDrop drop = std::move(pair_drops_[k]);
        pair_drops_.erase(pair_drops_.begin() + static_cast<std::ptrdiff_t>(k));
        if (drop.mask.join().value_or(false)) {
            for (const Path& q : drop.images) load_file(q);
        } else {
            open_photos(drop.images);
        }
    }
    if (!pair_drops_.empty()) platform_.repaint_after(kTaskRepaint);
}

void OstrelApp::handle_shortcuts(std::vector<KeyPress>& keys) {
    const Shortcuts s = shortcuts(keys);
    if (s.redo) {
        if (stage == Stage::Unroll && !redo.empty() && !optimising && !playback) {
            Params taken = redo.back();
            redo.pop_back();
            undo.push_back(params);
            params = taken;
            undo_anchor = taken;
        }
    } else if (s.undo) {
        undo_here();
    }
    if (raw_mask && texture) {
        if (s.save_as) save_dialog();
        else if (s.save) save();
    }
    if (s.open) open_dialog();
    if (s.new_project) request(Pending{Pending::Kind::New, {}});
    if (s.export_image) export_image_dialog();
}

void OstrelApp::advance_playback(Clock::time_point now) {
    if (!playback) return;
    const double seconds = std::chrono::duration<double>(now - playback->start).count();
    const double index = std::max(0.0, std::floor(seconds * playback->fps));
    if (stage == Stage::Unroll && index < static_cast<double>(playback->frames.size())) {
        params = playback->frames[static_cast<std::size_t>(index)];
    } else {
        params = playback->saved;
        playback.reset();
    }
    platform_.repaint_after(std::chrono::milliseconds(0));
}

void OstrelApp::upload_images() {
    if (upload_mask) {
        if (raw_mask) GpuImage::set(mask_image, platform_, "mask", raw_mask->data.data(), raw_mask->width, raw_mask->height);
        upload_mask = false;
    }
    if (upload_texture) {
        if (texture) GpuImage::set(texture_image, platform_, "texture", texture->data.data(), texture->width, texture->height);
        upload_texture = false;
    }
    if (prepared_image.empty() && inputs) {
        const Texture& m = *inputs->mask;
        GpuImage::set(prepared_image, platform_, "prepared", m.data.data(), m.width, m.height);
    }
}

void OstrelApp::record_undo(bool dragging) {
    if (playback || dragging || params == undo_anchor) return;
    undo.push_back(undo_anchor);
    if (undo.size() > kMaxUndo) undo.erase(undo.begin());
    redo.clear();
    undo_anchor = params;
}

void OstrelApp::request_render(bool dragging) {
    if (stage != Stage::Unroll || optimising) return;
    if (!inputs) rebuild_prepared();
    if (!inputs || mask_error) return;
    if (!params.validate()) return;
    RenderKey key{params, input_revision, dragging || playback.has_value(), view.distortion_enabled};
    if (last_sent && last_sent->revision == key.revision && last_sent->params == key.params) {
        const bool same_flags = last_sent->interactive == key.interactive && last_sent->distortion == key.distortion;
        const bool covered = key.interactive && !last_sent->interactive && last_sent->distortion == key.distortion;
        if (same_flags || covered) return;
    }
    const std::uint64_t seq = next_seq++;
    worker_.send(RenderRequest{params, *inputs, input_revision, seq, key.interactive, key.distortion});
    last_sent = std::move(key);
    rendering = true;
}

void OstrelApp::scripted() {
    ++frames_waited;
    const bool settled = !rendering && !optimising && exports.empty() && !workflow_.state.busy() &&
                         !workflow_.state.waiting() && !workflow_.state.stitch_when_ready;
    // What the last poll changed (a notice, a step) is drawn at its full
    // size one frame later: the window is taken in the second settled frame
    // in a row.
    settled_frames = settled ? settled_frames + 1 : 0;
    if (settled_frames > 1 && !screenshot_requested && frames_waited > kScreenshotFrames) {
        screenshot_requested = true;
        platform_.request_screenshot();
    }
    platform_.repaint_after(kScriptRepaint);
}

void OstrelApp::screenshot_ready(const std::uint8_t* rgba, std::size_t width, std::size_t height) {
    if (options.screenshot) {
        auto written = io::save_rgba(*options.screenshot, io::RgbaView{rgba, width, height});
        if (!written) {
            std::string text;
            for (const std::string& part : written.error().chain()) text += (text.empty() ? "" : ": ") + part;
            // The run ends with it, as a failure.
            screenshot_error = "screenshot failed: " + text;
        }
    }
    platform_.close();
}

void OstrelApp::set_raw_mask(Texture mask, std::optional<Path> path) {
    raw_mask = std::move(mask);
    mask_path = std::move(path);
    prepare_state.brush_undo.clear();
    upload_mask = true;
    ++input_edits;
    inputs.reset();
}

void OstrelApp::set_texture(Texture t, std::optional<Path> path) {
    set_texture(std::make_shared<const Texture>(std::move(t)), std::move(path));
}

void OstrelApp::set_texture(std::shared_ptr<const Texture> t, std::optional<Path> path) noexcept {
    texture = std::move(t);
    texture_path = std::move(path);
    upload_texture = true;
    ++input_edits;
    inputs.reset();
}

OstrelApp::PreparedMask OstrelApp::prepare_mask(const Texture& raw, const MaskPrep& prep) {
    PreparedMask out;
    auto prepared = prep.apply(raw);
    if (prepared) {
        out.mask = std::make_shared<const Texture>(std::move(*prepared));
        auto profile = Profile::from_mask_rgba(out.mask->data, out.mask->width, out.mask->height);
        if (!profile) out.error = profile.error().display();
    } else {
        out.mask = std::make_shared<const Texture>(raw);
        out.error = prepared.error().display();
    }
    return out;
}

void OstrelApp::install_inputs(PreparedMask prepared) {
    mask_error = std::move(prepared.error);
    input_revision = ++revision_counter;
    inputs = worker::Inputs{std::move(prepared.mask), texture};
    prepared_image.clear(platform_);
}

void OstrelApp::rebuild_prepared() {
    if (!raw_mask || !texture) {
        inputs.reset();
        return;
    }
    install_inputs(prepare_mask(*raw_mask, mask_prep));
}

void OstrelApp::raw_mask_changed() {
    upload_mask = true;
    ++input_edits;
    inputs.reset();
}

void OstrelApp::prepare_undo() {
    if (prepare_state.brush_undo.empty()) return;
    raw_mask = std::move(prepare_state.brush_undo.back());
    prepare_state.brush_undo.pop_back();
    upload_mask = true;
    ++input_edits;
    inputs.reset();
}

void OstrelApp::undo_here() {
    switch (stage) {
        case Stage::Source: return;
        case Stage::Unroll:
            if (undo.empty() || optimising || playback) return;
            redo.push_back(params);
            params = undo.back();
            undo.pop_back();
            // The anchor moves too, so that the undo is not recorded as a
            // change of its own.
            undo_anchor = params;
            return;
        case Stage::Prepare:
            if (source_kind == SourceKind::Photographs && !workflow_.state.accepted) {
                if (workflow_.stitch_can_undo()) workflow_.stitch_undo();
                return;
            }
            prepare_undo();
            return;
    }
}

void OstrelApp::toast(std::string text, bool error, Clock::time_point now, std::optional<NoticeSubject> about) {
    Toast t{++next_toast_id, std::move(text), error, std::nullopt, std::move(about)};
    if (!error) t.expires = now + kToastLife;
    // At most four cards: the oldest goes, whatever its kind.
    if (toasts.size() >= kMaxToasts) toasts.erase(toasts.begin());
    toasts.push_back(std::move(t));
}

void OstrelApp::toast(std::string_view text, bool error, Clock::time_point now) {
    toast(std::string(text), error, now);
}

void OstrelApp::expire_toasts(Clock::time_point now) {
    std::erase_if(toasts, [&](const Toast& t) { return t.expires && *t.expires <= now; });
}

bool OstrelApp::settle_toasts() {
    // The notices' area fits its cards a frame after they change: a card
    // that appears as the window goes idle would stay drawn at its first
    // frame's size, cut short, until the next input.
    std::vector<std::uint64_t> ids;
    ids.reserve(toasts.size());
    for (const Toast& t : toasts) ids.push_back(t.id);
    if (ids != drawn_toasts) {
        drawn_toasts = std::move(ids);
        toast_settle_frames = kToastSettleFrames;
    }
    if (toast_settle_frames == 0) return false;
    --toast_settle_frames;
    if (toasts.empty()) return false;
    platform_.repaint_after(std::chrono::milliseconds(0));
    return true;
}

void OstrelApp::drop_outdated_toasts() {
    std::erase_if(toasts, [&](const Toast& t) { return t.about && !workflow_.current(*t.about); });
}

void OstrelApp::dismiss_toast(std::uint64_t id) {
    std::erase_if(toasts, [&](const Toast& t) { return t.id == id; });
}

std::string OstrelApp::title() const {
    const bool dirty = is_dirty();
    if (!project_path || project_path->filename().empty()) return dirty ? "Unsaved * — Ostrel2" : "Ostrel2";
    return text::utf8_lossy(project_path->filename().string()) + (dirty ? " *" : "") + " — Ostrel2";
}

void OstrelApp::request(const Pending& action) {
    if (!is_dirty()) perform(action);
    else pending = action;
}

void OstrelApp::perform(const Pending& action) {
    switch (action.kind) {
        case Pending::Kind::Open: open_project(action.path); return;
        case Pending::Kind::Quit:
            close_confirmed = true;
            platform_.close();
            return;
        case Pending::Kind::New: break;
    }
    if (optimisation) optimisation->cancel = true;
    // Replies already waiting are dropped; a job still being computed
    // replies later, and those replies are recognised and ignored: renders
    // by their request number, optimisations by their count.
    while (auto reply = worker_.try_receive())
        if (std::holds_alternative<OptimiseReply>(*reply) && optimisations_outstanding_ > 0)
            --optimisations_outstanding_;
    optimisation_replies_to_drop_ = optimisations_outstanding_;
    first_current_seq_ = next_seq;

    optimising = false;
    optimisation.reset();
    rendering = false;
    last_sent.reset();
    render_error.reset();
    playback.reset();
    source_kind = SourceKind::ImageFiles;
    raw_mask.reset();
    texture.reset();
    mask_path.reset();
    texture_path.reset();
    inputs.reset();
    mask_error.reset();
    project_path.reset();
    last_render = LastRender{};
    result_image.clear(platform_);
    mask_image.clear(platform_);
    prepared_image.clear(platform_);
    texture_image.clear(platform_);
    for (GpuImage& slot : distortion_images) slot.clear(platform_);
    params = Params::defaults();
    undo_anchor = params;
    undo.clear();
    redo.clear();
    mask_prep = MaskPrep{};
    view = ViewSettings{};
    animation = Animation{24.0, {}};
    prepare_state = PrepareState{};
    unroll_canvas = CanvasState{};
    prepare_canvas = CanvasState{};
    model_state.reset();
    model_loading.reset();
    model_texture.reset();
    model_texture_name.reset();
    workflow_.reset_stitch();
    bottom_tab = BottomTab::Region;
    stage = Stage::Source;
    saved_fingerprint = fingerprint();
}

void OstrelApp::go_to(Stage target) {
    switch (target) {
        case Stage::Prepare:
            prepare_canvas.fit = true;
            stage = Stage::Prepare;
            return;
        case Stage::Unroll:
            if (!raw_mask || !texture) return;
            rebuild_prepared();
            unroll_canvas.fit = true;
            stage = Stage::Unroll;
            return;
        case Stage::Source: stage = Stage::Source; return;
    }
}

void OstrelApp::start_playback() { start_playback(Clock::now()); }

void OstrelApp::start_playback(Clock::time_point now) {
    std::vector<Params> frames = animation.frames();
    if (frames.size() < 2) return;
    const double fps = animation.fps >= 1.0 ? animation.fps : 1.0;  // also catches NaN
    playback = Playback{now, fps, std::move(frames), params};
}

void OstrelApp::stop_playback() {
    if (!playback) return;
    params = playback->saved;
    playback.reset();
}

void OstrelApp::start_optimisation() {
    if (!inputs) return;
    auto record = std::make_shared<OptimizeProgress>();
    optimising = true;
    optimisation = record;
    ++optimisations_outstanding_;
    worker_.send(OptimiseRequest{params, worker::Inputs{inputs->mask, inputs->texture}, input_revision,
                                 std::move(record)});
}

void OstrelApp::cancel_optimisation() {
    if (optimisation) optimisation->cancel = true;
}

std::uint64_t OstrelApp::optimisation_progress() const {
    return optimisation ? optimisation->evaluations.load() : 0;
}

}  // namespace ostrel::gui
