#include "ostrel/gui/tasks.hpp"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/app/render_memory.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/core/profile.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/ply.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/render/render.hpp"

namespace ostrel::gui::tasks {

std::expected<std::pair<Texture, Texture>, std::string> convert_photo(Texture photo, double rotation_deg,
                                                                      double center) {
    // A rotation that is not a number counts as one to apply.
    if (rotation_deg != 0.0) photo = mask::rotate(photo, rotation_deg);
    // One segmentation serves the mask, the check and the unrolling.
    // Light paint parts the vessel, or what is left is no whole vessel: no
    // mask and unrolling of a piece of it. The stitching view, where the
    // vessel is detected instead, cannot turn a photograph: a rotation asked
    // for here must be made to the photograph before it is opened there.
    // The mask written closes the outline across a missing sherd's gap.
    std::vector<std::uint8_t> segmented = proxy::segment(photo);
    auto whole = photo::check_whole_vessel(photo, segmented);
    if (!whole)
        return std::unexpected(
            whole.error().message + "; detect the vessel instead: " +
            (rotation_deg != 0.0 ? fmt::format("the stitching view cannot turn a photograph, so turn it {}° {} first, "
                                               "as the rotation did here; then ",
                                               text::message_number(std::abs(rotation_deg)),
                                               rotation_deg < 0.0 ? "anticlockwise" : "clockwise")
                                 : std::string()) +
            "open the photograph for stitching (one is enough), where the vessel is detected");
    photo::close_gaps(segmented, *whole);
    Texture mask = mask::mask_image(photo.width, photo.height, [&](std::size_t i) { return segmented[i] != 0; });
    auto unrolling = photo::unroll_photo_cylindrical(photo, segmented, center);
    if (!unrolling) return std::unexpected(unrolling.error().display());
    return std::pair<Texture, Texture>{std::move(mask), std::move(*unrolling)};
}

std::optional<Texture> detect_vessel(Texture photo) { return detect::remove_background(photo); }

std::expected<model::Mesh, std::string> load_model(const std::filesystem::path& path) {
    try {
        auto mesh = ply::load(path);
        if (!mesh) return std::unexpected(mesh.error().display());
        return std::move(*mesh);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("not enough memory"));
    }
}

namespace {

app::Result<void> render_and_write(const Params& params, const std::filesystem::path& path, const Texture& mask,
                                   const Texture& unrolling) {
    auto profile = Profile::from_mask_rgba(mask.data, mask.width, mask.height);
    if (!profile) return std::unexpected(app::Error(profile.error()));
    auto contour = Contour::create(std::move(*profile), params.smoothing);
    if (!contour) return std::unexpected(app::Error(contour.error()));
    if (auto fits = app::check_render_memory(params, unrolling.width, unrolling.height, false); !fits) return fits;
    auto model = Model::create(*contour, params, unrolling.height);
    if (!model) return std::unexpected(app::Error(model.error()));
    auto rendered = render(*model, unrolling);
    if (!rendered) return std::unexpected(app::Error("nothing to render"));
    return io::save_png(path, rendered->canvas);
}

}  // namespace

std::expected<std::string, std::string> export_image(Params params, std::filesystem::path path,
                                                     std::shared_ptr<const Texture> mask,
                                                     std::shared_ptr<const Texture> unrolling) {
    if (!mask || !unrolling) return std::unexpected(std::string("Export failed: nothing to render"));
    auto done = render_and_write(params, path, *mask, *unrolling);
    if (!done) return std::unexpected("Export failed: " + project::chain_text(done.error()));
    return "Exported " + path.string();
}

}  // namespace ostrel::gui::tasks
