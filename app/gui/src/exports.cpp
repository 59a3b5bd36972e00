/*
 * Writes the unrolled image, the distortion maps and single textures to PNG files and reports each
 * outcome as a toast. The unrolled image is rendered by a task: export_image_dialog adds it to the
 * exports list, and poll_exports has to be called repeatedly to collect finished tasks and show
 * their messages. The maps and single textures are saved directly, before the call returns.
 */
#include <utility>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/gui/file_dialog.hpp"
#include "ostrel/gui/tasks.hpp"

namespace ostrel::gui {

namespace {

// An error's message and its causes, outermost first, joined by ": ".
std::string chain_text(const app::Error& error) {
    std::string text;
    for (const std::string& part : error.chain()) text += (text.empty() ? "" : ": ") + part;
    return text;
}

const std::vector<file_dialog::Filter>& png_filter() {
    static const std::vector<file_dialog::Filter> filter{{"PNG", {"png"}}};
    return filter;
}

// The file-name kinds of the five distortion maps, in the render's order.
constexpr std::array<const char*, 5> kMapKinds{"xerror", "yerror", "xyerror", "rerror", "aerror"};

}  // namespace

// A project at "/a/scan.v2.json" gives "scan.v2"; with no project path the fallback is used.
std::string OstrelApp::export_stem(std::string_view fallback) const {
    if (!project_path || project_path->empty()) return std::string(fallback);
    // The name up to its last dot; ".name" and ".." stay whole.
    return text::utf8_lossy(project_path->filename().stem().string());
}

// export_image_dialog relies on this check before it dereferences inputs.
bool OstrelApp::export_ready() const { return inputs.has_value() && !mask_error && params.validate().has_value(); }

void OstrelApp::export_image_dialog() {
    if (!export_ready()) return;
    auto chosen = file_dialog::save_one("Export the unrolled image", png_filter(),
                                        fmt::format("{}.png", export_stem("unrolling")));
    if (!chosen) {
        toast(chosen.error(), true);
        return;
    }
    // Two layers: the outer one holds a dialog error, the inner one is empty when the user
    // cancelled, which ends quietly.
    if (!*chosen) return;
    // The job gets its own copy of the parameters and shares the inputs, so
    // the window may go on changing both while it runs.
    exports.push_back(ExportTask::spawn(
        [p = params, path = **chosen, mask = inputs->mask, unrolling = inputs->texture] {
            return tasks::export_image(p, path, mask, unrolling);
        }));
}

void OstrelApp::poll_exports(Clock::time_point now) {
    // The index advances only past running tasks. Removing a finished one moves the last task into
    // its slot, and that task must be checked next: with A done, B running and C done, C takes A's
    // place and is looked at before B.
    for (std::size_t i = 0; i < exports.size();) {
        if (!exports[i].finished()) {
            ++i;
            continue;
        }
        ExportTask done = std::move(exports[i]);
        // The test avoids moving the last element onto itself.
        if (i + 1 != exports.size()) exports[i] = std::move(exports.back());
        exports.pop_back();
        // The outer layer tells whether the task delivered a result at all, the inner one whether
        // the export succeeded; both inner cases carry the text to show.
        auto result = done.join();
        if (!result) toast("Export failed.", true, now);
        else if (*result) toast(std::move(**result), false, now);
        else toast(std::move(result->error()), true, now);
    }
    // While tasks remain, another repaint is requested in 100 ms, so that a finished one can be
    // noticed without user input.
    if (!exports.empty()) platform_.repaint_after(std::chrono::milliseconds(100));
}

void OstrelApp::export_maps(const Path& folder, const std::string& stem) {
    const std::vector<Canvas>& maps = last_render.distortion_maps;
    if (maps.empty()) {
        toast("Enable distortion maps first.", true);
        return;
    }
    std::size_t written = 0;
    std::optional<std::string> failure;
    // Bounded by both lists, so neither is read past its end. A stem of "scan" gives
    // "scan_xerror.png" first.
    for (std::size_t i = 0; i < std::min(maps.size(), kMapKinds.size()); ++i) {
        auto saved = io::save_png(folder / fmt::format("{}_{}.png", stem, kMapKinds[i]), maps[i]);
        // A failed map does not stop the others, and a later failure replaces an earlier one: if
        // only the second of five fails, written ends at 4.
        if (saved) ++written;
        else failure = chain_text(saved.error());
    }
    if (failure) toast(fmt::format("Distortion maps: {} written, then failed: {}", written, *failure), true);
    else toast(fmt::format("Exported {} distortion maps to {}", written, text::utf8_lossy(folder.string())), false);
}

// Saves an image that already exists, so export_ready is not consulted and no task is started.
void OstrelApp::export_texture(const Texture& image, const std::string& file_name) {
    auto chosen = file_dialog::save_one("Export image", png_filter(), file_name);
    if (!chosen) {
        toast(chosen.error(), true);
        return;
    }
    if (!*chosen) return;
    const Path& path = **chosen;
    auto saved = io::save_png(path, image);
    if (saved) toast(fmt::format("Exported {}", text::utf8_lossy(path.string())), false);
    else toast(fmt::format("Export failed: {}", chain_text(saved.error())), true);
}

}  // namespace ostrel::gui
