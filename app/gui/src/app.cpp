#include "ostrel/gui/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/profile.hpp"
#include "ostrel/spline/spline.hpp"

namespace ostrel::gui {

namespace {

constexpr auto kTaskRepaint = std::chrono::milliseconds(100);
constexpr auto kToastRepaint = std::chrono::milliseconds(250);
constexpr auto kScriptRepaint = std::chrono::milliseconds(30);
constexpr auto kToastLife = std::chrono::seconds(5);

bool is_image_name(const Path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return false;
    std::string lower;
    for (char c : ext.substr(1)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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

OstrelApp::OstrelApp(Options opts, Platform& platform) : options(std::move(opts)), platform_(platform) {}

OstrelApp::~OstrelApp() {
    // A running optimisation stops at its next evaluation, so that the
    // worker can be joined promptly.
    if (optimisation) optimisation->cancel = true;
}

std::unique_ptr<OstrelApp> OstrelApp::create(Options options, Platform& platform, std::optional<Worker> worker) {
    std::unique_ptr<OstrelApp> app(new OstrelApp(std::move(options), platform));
    const Options& o = app->options;
    app->close_confirmed = o.screenshot.has_value();
    if (o.theme) app->theme = *o.theme ? ThemePreference::Dark : ThemePreference::Light;
    app->params = o.params.value_or(Params::defaults());
    app->undo_anchor = app->params;
    app->worker_ = worker ? std::move(*worker) : Worker::spawn([&platform] { platform.wake(); });

    if (o.project) app->open_project(*o.project);
    if (o.mask) app->load_file(*o.mask, FileRole::Mask);
    if (o.texture) app->load_file(*o.texture, FileRole::Unrolling);
    if (o.photo) app->load_file(*o.photo, FileRole::Photograph);
    if (o.model) app->load_model(*o.model);
    if (o.params) {
        app->params = *o.params;
        app->undo_anchor = *o.params;
    }
    // Photographs to stitch wait for the multi-view workflow.
    if (!o.stitch.empty()) app->open_photos(o.stitch);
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
                             (app->source_kind == SourceKind::Photographs && !app->stitch_state.photos.empty());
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
    poll_model_job(input.now);
    // Steps for model loading, the multi-view jobs, exports and
    // the animation export join here as they are built.
    if (optimising) platform_.repaint_after(kTaskRepaint);

    if (input.close_requested && !close_confirmed && is_dirty()) {
        platform_.cancel_close();
        pending = Pending{Pending::Kind::Quit, {}};
    }
    if (!input.dropped.empty()) handle_drops(input.dropped);
    if (!pending && !about_open) handle_shortcuts(input.keys);
    advance_playback(input.now);
    upload_images();
}

void OstrelApp::end_frame(const FrameInput& input) {
    const bool dragging = input.pointer_held;
    record_undo(dragging);
    request_render(dragging);

    std::erase_if(toasts, [&](const Toast& t) { return t.expires && *t.expires <= input.now; });
    if (std::any_of(toasts.begin(), toasts.end(), [](const Toast& t) { return t.expires.has_value(); }))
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

void OstrelApp::handle_drops(const std::vector<Path>& dropped) {
    std::vector<Path> images;
    for (const Path& p : dropped) {
        if (is_image_name(p.filename())) images.push_back(p);
        else load_file(p);
    }
    if (images.size() <= 1) {
        for (const Path& p : images) load_file(p);
        return;
    }
    // Telling a mask from a photograph needs the file roles of the change
    // tracking; until then two images are taken as mask and unrolling when
    // one of their names says "mask".
    if (images.size() == 2) {
        for (const Path& p : images) {
            std::string name = p.filename().string();
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (name.find("MASK") != std::string::npos) {
                for (const Path& q : images) load_file(q);
                return;
            }
        }
    }
    open_photos(images);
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
    if (s.new_project) {
        if (!is_dirty()) perform(Pending{Pending::Kind::New, {}});
        else pending = Pending{Pending::Kind::New, {}};
    }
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
    const bool settled = !rendering && !optimising && !stitch_state.busy() && !stitch_state.stitch_when_ready &&
                         !screenshot_requested && frames_waited > kScreenshotFrames;
    if (settled) {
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
            std::fprintf(stderr, "screenshot failed: %s\n", text.c_str());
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
    texture = std::make_shared<const Texture>(std::move(t));
    texture_path = std::move(path);
    upload_texture = true;
    ++input_edits;
    inputs.reset();
}

// Stand-ins for the working-input bookkeeping built with the undo of the
// window: enough for the Prepare canvas to paint and undo.
void OstrelApp::raw_mask_changed() {
    upload_mask = true;
    ++input_edits;
    inputs.reset();
}

void OstrelApp::prepare_undo() {
    if (prepare_state.brush_undo.empty()) return;
    raw_mask = std::move(prepare_state.brush_undo.back());
    prepare_state.brush_undo.pop_back();
    raw_mask_changed();
}

void OstrelApp::rebuild_prepared() {
    if (!raw_mask || !texture) {
        inputs.reset();
        return;
    }
    auto prepared = mask_prep.apply(*raw_mask);
    std::shared_ptr<const Texture> mask;
    if (prepared) {
        mask = std::make_shared<const Texture>(std::move(*prepared));
        auto profile = Profile::from_mask_rgba(mask->data, mask->width, mask->height);
        if (profile) mask_error.reset();
        else mask_error = profile.error().display();
    } else {
        mask = std::make_shared<const Texture>(*raw_mask);
        mask_error = prepared.error().display();
    }
    input_revision = ++revision_counter;
    inputs = worker::Inputs{std::move(mask), texture};
    prepared_image.clear(platform_);
}

void OstrelApp::undo_here() {
    switch (stage) {
        case Stage::Source: return;
        case Stage::Unroll:
            if (undo.empty() || optimising || playback) return;
            redo.push_back(params);
            params = undo.back();
            undo.pop_back();
            undo_anchor = params;
            return;
        case Stage::Prepare:
            if (source_kind == SourceKind::Photographs && !stitch_state.accepted) return;
            if (prepare_state.brush_undo.empty()) return;
            raw_mask = std::move(prepare_state.brush_undo.back());
            prepare_state.brush_undo.pop_back();
            upload_mask = true;
            ++input_edits;
            inputs.reset();
            return;
    }
}

void OstrelApp::toast(std::string text, bool error, Clock::time_point now) {
    Toast t{++next_toast_id, std::move(text), error, std::nullopt};
    if (!error) t.expires = now + kToastLife;
    toasts.push_back(std::move(t));
}

std::string OstrelApp::title() const {
    const bool dirty = is_dirty();
    if (!project_path || project_path->filename().empty()) return dirty ? "Unsaved * — Ostrel2" : "Ostrel2";
    return utf8_lossy(project_path->filename().string()) + (dirty ? " *" : "") + " — Ostrel2";
}

// Change tracking arrives with the project files; until then nothing counts
// as unsaved.
std::string OstrelApp::fingerprint() const { return {}; }

void OstrelApp::load_file(const Path& path, std::optional<FileRole> role) {
    // A photograph goes to the multi-view workflow; the other roles load
    // once the file handling is built.
    if (role == FileRole::Photograph) open_photos({path});
}

void OstrelApp::open_photos(const std::vector<Path>&) {
    toast("Several photographs need the multi-view workflow, which is not available yet.", true);
}

void OstrelApp::save() {}
void OstrelApp::save_dialog() {}
void OstrelApp::open_dialog() {}
void OstrelApp::perform(const Pending&) {}
void OstrelApp::request(const Pending&) {}
void OstrelApp::go_to(Stage) {}
void OstrelApp::start_playback() {}
void OstrelApp::stop_playback() {}
void OstrelApp::start_optimisation() {}
void OstrelApp::cancel_optimisation() {}
std::uint64_t OstrelApp::optimisation_progress() const { return 0; }

}  // namespace ostrel::gui
