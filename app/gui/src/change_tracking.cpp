#include "ostrel/gui/change_tracking.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/gui/file_dialog.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel/spline/spline.hpp"

namespace ostrel::gui {

namespace {

constexpr std::size_t kRoleSampleStride = 97;
constexpr std::size_t kMaskColours = 4;

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The extension as lower-case text, empty when there is none. A name that
// starts with its only dot (".ostrel") has no extension.
std::string extension_of(const Path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return {};
    return ascii_lower(name.substr(dot + 1));
}

// A 32-bit float as the double that its shortest decimal form reads back
// as, so that 0.3f is written 0.3 rather than 0.30000001192092896.
double shortest_float(float value) {
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (end.ec != std::errc{}) return static_cast<double>(value);
    *end.ptr = '\0';
    return std::strtod(buffer.data(), nullptr);
}

json::Value view_json(const ViewSettings& v) {
    json::Value o = json::Value::object();
    o["distortion_enabled"] = v.distortion_enabled;
    o["overlay"] = v.overlay ? json::Value(static_cast<std::uint64_t>(*v.overlay)) : json::Value(nullptr);
    o["overlay_opacity"] = shortest_float(v.overlay_opacity);
    o["show_legend"] = v.show_legend;
    o["show_scale"] = v.show_scale;
    o["height_cm"] = v.height_cm;
    return o;
}

const std::vector<file_dialog::Filter>& open_filters() {
    static const std::vector<file_dialog::Filter> filters{
        {"Ostrel2 project, image or 3D model",
         {"ostrel", "json", "ply", "png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp"}}};
    return filters;
}

}  // namespace

bool has_extension(const Path& path, std::string_view lower_ext) { return extension_of(path) == lower_ext; }

FileRole guess_role(const Path& path, std::span<const std::uint8_t> rgba, bool has_mask) {
    const std::string name = ascii_lower(utf8_lossy(path.filename().string()));
    if (name.find("mask") != std::string::npos) return FileRole::Mask;
    std::set<std::array<std::uint8_t, 3>> colours;
    const std::size_t pixels = rgba.size() / 4;
    for (std::size_t i = 0; i < pixels; i += kRoleSampleStride) {
        const std::uint8_t* p = rgba.data() + i * 4;
        colours.insert({p[0], p[1], p[2]});
        if (colours.size() > kMaskColours) return FileRole::Unrolling;
    }
    return has_mask ? FileRole::Unrolling : FileRole::Mask;
}

std::string OstrelApp::fingerprint() const {
    try {
        json::Value state = json::Value::array();
        state.push_back(playback ? playback->saved.to_json() : params.to_json());
        state.push_back(mask_prep.to_json());
        state.push_back(view_json(view));
        state.push_back(animation.to_json());
        state.push_back(input_edits);
        state.push_back(stitch_state.mask_generation);
        return json::write(state, json::Form::Compact);
    } catch (const std::exception&) {
        return {};
    }
}

bool OstrelApp::is_dirty() const {
    const bool savable = (raw_mask && texture) || !stitch_state.photos.empty() ||
                         (source_kind == SourceKind::Mesh && model_state.has_value());
    if (!savable) return false;
    return fingerprint() != saved_fingerprint;
}

void OstrelApp::save() {
    if (project_path && has_extension(*project_path, "ostrel")) {
        save_project(Path(*project_path));
        return;
    }
    save_dialog();
}

void OstrelApp::save_dialog() {
    const std::string stem = project_path ? utf8_lossy(project_path->stem().string()) : std::string();
    const std::string name = (stem.empty() ? std::string("project") : stem) + ".ostrel";
    auto chosen = file_dialog::save_one("", {{"Ostrel2 project", {"ostrel"}}}, name);
    if (!chosen) {
        toast(chosen.error(), true);
        return;
    }
    if (*chosen) save_project(**chosen);
}

void OstrelApp::open_dialog() {
    auto chosen = file_dialog::open_one("", open_filters());
    if (!chosen) {
        toast(chosen.error(), true);
        return;
    }
    if (*chosen) load_file(**chosen);
}

void OstrelApp::load_file(const Path& path, std::optional<FileRole> role) {
    const std::string ext = extension_of(path);
    if (ext == "ply") {
        load_model(path);
        return;
    }
    if (ext == "ostrel" || ext == "json") {
        request(Pending{Pending::Kind::Open, path});
        return;
    }
    const bool was_dirty = is_dirty();
    // The format is told by the bytes, not by the name.
    auto image = project::read_image(path);
    if (!image) {
        // Only the outermost message: "cannot decode image", or the
        // system's text for a file that cannot be read.
        toast(utf8_lossy(path.string()) + ": " + image.error().message, true);
        return;
    }
    if (role == FileRole::Photograph) {
        // The multi-view workflow reads the file again on its own.
        open_photos({path});
        return;
    }
    const bool guessed = !role.has_value();
    const FileRole chosen = role.value_or(guess_role(path, image->data, raw_mask.has_value()));
    const bool as_mask = chosen == FileRole::Mask;
    if (as_mask) set_raw_mask(std::move(*image), path);
    else set_texture(std::move(*image), path);
    source_kind = SourceKind::ImageFiles;
    if (guessed)
        toast(fmt::format("{} loaded as {}.", utf8_lossy(path.filename().string()),
                          as_mask ? "the mask" : "the cylindrical unrolling"),
              false);
    if (!was_dirty) saved_fingerprint = fingerprint();
}

}  // namespace ostrel::gui
