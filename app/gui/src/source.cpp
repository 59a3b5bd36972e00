/*
 * Works out the card grid of the source choice and changes the app's state as inputs are named,
 * removed or taken on to the Prepare stage. The functions keep nothing of their own: state lives
 * in OstrelApp, where a path gives the shown name and the loaded data decides whether the mask
 * card is ready.
 */
#include "ostrel/gui/source.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/app/io.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/project.hpp"

namespace ostrel::gui::source {

CardLayout card_layout(float available_width) {
    CardLayout layout;
    const float w = available_width;
    layout.per_row = w >= 842.0f ? 3 : 2;
    const auto n = static_cast<float>(layout.per_row);
    const float b = (w - kCardChrome * n - kCardGap * (n - 1.0f) - 48.0f) / n;
    // Unclamped, the row takes the width less 48, so the margin below comes to 24; at the 360
    // limit the margin grows, at the 220 limit it shrinks.
    layout.width = std::clamp(b, 220.0f, 360.0f);
    const float row = (layout.width + kCardChrome) * n + kCardGap * (n - 1.0f);
    // Zero when the row is wider than the window. Rounded to 1/32 point: 10.02 gives 321/32 =
    // 10.03125.
    layout.margin = std::round(std::max(0.0f, (w - row) / 2.0f) * 32.0f) / 32.0f;
    return layout;
}

// A path with a file name wins even when `present` is false; a path without one, such as "dir/",
// counts as no path.
std::optional<std::string> file_name(const std::optional<Path>& path, bool present) {
    if (path && !path->filename().empty()) return text::utf8_lossy(path->filename().string());
    if (present) return std::string("from project");
    return std::nullopt;
}

std::optional<std::string> mask_slot_name(const OstrelApp& app) {
    if (app.source_kind != SourceKind::ImageFiles) return std::nullopt;
    return file_name(app.mask_path, app.raw_mask.has_value());
}

std::optional<std::string> unrolling_slot_name(const OstrelApp& app) {
    if (app.source_kind != SourceKind::ImageFiles) return std::nullopt;
    return file_name(app.texture_path, app.texture != nullptr);
}

bool mask_card_ready(const OstrelApp& app) {
    return app.raw_mask && app.texture && app.source_kind == SourceKind::ImageFiles;
}

bool photos_card_ready(const OstrelApp& app) { return !app.workflow().state.photos.empty(); }

void remove_mask(OstrelApp& app) {
    app.raw_mask.reset();
    app.mask_path.reset();
    app.mask_image.clear(app.platform());
    app.inputs.reset();
}

void remove_unrolling(OstrelApp& app) {
    app.texture.reset();
    app.texture_path.reset();
    app.texture_image.clear(app.platform());
    app.inputs.reset();
}

void set_uv_texture(OstrelApp& app, const Path& path) {
    // The format is told by the bytes; a failure shows the error's own
    // message ("cannot decode image", or the system's text).
    auto image = project::read_image(path);
    // Returns before any change, so a failed read keeps the earlier texture and name.
    if (!image) {
        app.toast(image.error().message, true);
        return;
    }
    app.model_texture = std::make_shared<const Texture>(std::move(*image));
    // Cleared first, or a path without a file name would leave the old texture's name.
    app.model_texture_name.reset();
    if (!path.filename().empty()) app.model_texture_name = text::utf8_lossy(path.filename().string());
    app.retexture_model();
}

void remove_uv_texture(OstrelApp& app) {
    app.model_texture.reset();
    app.model_texture_name.reset();
    app.retexture_model();
}

// Leaves the source kind alone, as mask_card_ready holds only for ImageFiles.
void continue_with_files(OstrelApp& app) {
    app.prepare_canvas.fit = true;
    app.stage = Stage::Prepare;
}

void continue_with_photos(OstrelApp& app) {
    // An earlier acceptance must not carry over into Prepare.
    app.workflow().state.accepted = false;
    app.prepare_canvas.fit = true;
    app.source_kind = SourceKind::Photographs;
    app.stage = Stage::Prepare;
}

void continue_with_model(OstrelApp& app) {
    app.prepare_canvas.fit = true;
    app.source_kind = SourceKind::Mesh;
    app.stage = Stage::Prepare;
}

}  // namespace ostrel::gui::source
