// The prepare-model and prepare-photo subcommands: the two input images of
// `render` made from a PLY mesh or from one photograph.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/cli.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/app/output_check.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/model.hpp"
#include "ostrel/prep/model_raster.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/ply.hpp"
#include "ostrel/prep/proxy.hpp"

namespace ostrel::cli {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    const auto elapsed = Clock::now() - start;
    if (elapsed <= Clock::duration::zero()) return 0.0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

void progress(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::optional<int> axis_number(const std::string& letter) {
    if (letter == "x") return 0;
    if (letter == "y") return 1;
    if (letter == "z") return 2;
    return std::nullopt;
}

app::Result<void> run_prepare_model(const ModelArgs& args) {
    // The preparation library would refuse it too, but only after the mesh
    // has been read.
    if (args.width == 0) return std::unexpected(app::Error("--width must be at least 1"));
    {
        std::vector<Path> inputs{args.model};
        if (args.model_texture) inputs.push_back(*args.model_texture);
        if (auto checked = check_outputs(inputs, std::vector<PlannedOutput>{{args.mask, "--mask"},
                                                                            {args.unrolling, "--unrolling"}});
            !checked)
            return checked;
    }

    const Clock::time_point start = Clock::now();
    auto loaded = ply::load(args.model);
    if (!loaded) return std::unexpected(app::Error(loaded.error()));
    model::Mesh mesh = std::move(*loaded);
    progress(fmt::format("loaded {} vertices, {} triangles in {:.1f} s", mesh.positions.size(),
                         mesh.indices.size() / 3, seconds_since(start)));

    // Without colours the unrolling is black; texture coordinates say that
    // the colour lives in an image the user has not given.
    if (model::colour_needs_texture(mesh, args.model_texture.has_value()))
        warn("the mesh has texture coordinates but no vertex colours, so its unrolling comes out black; "
             "--model-texture gives the texture image that colours it");

    mesh.center();
    // Each turn applies to the already turned mesh, in the order given.
    for (const std::string& letter : args.rotate) {
        const std::optional<int> axis = axis_number(letter);
        if (!axis) return std::unexpected(app::Error(fmt::format("--rotate: unknown axis {}", letter)));
        mesh.transform(model::rotate90(*axis));
    }
    mesh.center();

    std::optional<Texture> texture;
    if (args.model_texture) {
        auto read = io::load_rgba(*args.model_texture);
        if (!read) return std::unexpected(std::move(read).error());
        texture = std::move(*read);
    }

    // Both images are made before either is written, so that an unrolling
    // that cannot be made leaves no mask behind; the mask is compressed
    // meanwhile.
    const Texture mask = model::render_mask(mesh);
    io::ImageWriter writer;
    writer.add(args.mask, mask);
    auto unrolling =
        model::unroll_cylindrical(mesh, texture ? &*texture : nullptr, args.width, args.brightness);
    if (!unrolling) return std::unexpected(app::Error(unrolling.error()));

    writer.add(args.unrolling, *unrolling);
    if (auto written = writer.write(); !written) return written;
    progress(fmt::format("done in {:.1f} s", seconds_since(start)));
    return {};
}

// The way on from a photograph refused for its mask from a uniform
// background: the detection of `stitch`, with the options of this run that
// it takes. `stitch` cannot turn a photograph, so a rotation asked for here
// must be made to the photograph first; it finds the vessel's axis itself,
// so a --center given here has no part there.
std::string detection_way_on(const PhotoArgs& args) {
    const PhotoArgs defaults;
    std::string command = "stitch --detect-vessel " + args.photo.string();
    if (args.mask != defaults.mask) command += " --mask " + args.mask.string();
    if (args.unrolling != defaults.unrolling) command += " --unrolling " + args.unrolling.string();
    std::string text = "Detect the vessel instead: ";
    if (args.rotation != 0.0)
        text += fmt::format("`stitch` cannot turn a photograph, so turn it {}° {} first, as --rotation did here; then ",
                            text::message_number(std::abs(args.rotation)),
                            args.rotation < 0.0 ? "anticlockwise" : "clockwise");
    text += fmt::format("`{}`{} makes the mask and unrolling of a single photograph too", command,
                        args.rotation != 0.0 ? ", run on the turned photograph," : "");
    if (args.center != defaults.center)
        text += "; `stitch` finds the vessel's axis itself, so --center has no part there";
    return text;
}

app::Result<void> run_prepare_photo(const PhotoArgs& args) {
    // The unrolling puts the axis at a fraction of the width; a value that
    // is not a finite number has no place in the image.
    if (!std::isfinite(args.center))
        return std::unexpected(
            app::Error(fmt::format("--center must be a finite number, got {}", text::message_number(args.center))));
    if (auto checked = check_outputs(std::vector<Path>{args.photo}, std::vector<PlannedOutput>{
                                                                        {args.mask, "--mask"},
                                                                        {args.unrolling, "--unrolling"}});
        !checked)
        return checked;

    auto loaded = io::load_rgba(args.photo);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    Texture photo = std::move(*loaded);
    // Exactly 0 (or −0) keeps the photograph as loaded, without resampling;
    // anything else, a value that is not a number included, turns it.
    if (args.rotation != 0.0) photo = mask::rotate(photo, args.rotation);

    // One segmentation serves the mask and the unrolling; the mask is
    // compressed while the unrolling is made.
    std::vector<std::uint8_t> test = proxy::vessel_test(photo);
    std::vector<std::uint8_t> segmented = proxy::segment_from_test(test, photo.width, photo.height);
    // A sliver or a shadow is no vessel, and light paint parts the vessel or
    // what is kept cannot be one whole upright vessel: the mask and unrolling
    // would be useless or lack part of it. The detection tells the vessel
    // from its backdrop by its outline instead.
    const auto refuse = [&](const prep::Error& error) {
        return std::unexpected(app::Error(fmt::format("{}: {}; nothing is written. {}", args.photo.string(),
                                                      error.message, detection_way_on(args))));
    };
    const auto image_of = [&](const std::vector<std::uint8_t>& flags) {
        return mask::mask_image(photo.width, photo.height, [&](std::size_t i) { return flags[i] != 0; });
    };
    Texture mask = image_of(segmented);
    if (auto found = photo::check_vessel_size(mask); !found) return refuse(found.error());
    // The vessel's mask: the segmentation's, with the outline closed across
    // the gap of a missing sherd.
    auto whole = photo::check_whole_vessel(photo, segmented, test);
    if (!whole) return refuse(whole.error());
    std::vector<std::uint8_t>().swap(test);
    if (!whole->empty()) {
        photo::close_gaps(segmented, *whole);
        mask = image_of(segmented);
    }
    io::ImageWriter writer;
    writer.add(args.mask, mask);
    auto unrolling = photo::unroll_photo_cylindrical(photo, segmented, args.center);
    if (!unrolling) return std::unexpected(app::Error(unrolling.error()));

    writer.add(args.unrolling, *unrolling);
    return writer.write();
}

}  // namespace

app::Result<void> prepare_model(ModelArgs args) {
    try {
        return run_prepare_model(args);
    } catch (const std::bad_alloc&) {
        return std::unexpected(app::Error("not enough memory to prepare the model"));
    }
}

app::Result<void> prepare_photo(PhotoArgs args) {
    try {
        return run_prepare_photo(args);
    } catch (const std::bad_alloc&) {
        return std::unexpected(app::Error("not enough memory to prepare the photo"));
    }
}

}  // namespace ostrel::cli
