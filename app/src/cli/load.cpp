#include "ostrel/app/load.hpp"

#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ostrel/app/cli.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/core/profile.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/mask_prep.hpp"

namespace ostrel::cli {

app::Result<Params> load_params(const Inputs& inputs) {
    if (!inputs.params) return Params::defaults();
    const auto& path = *inputs.params;
    auto text = io::read_text_file(path);
    if (!text) {
        // A system error is alone; a content error already names the file.
        if (!text.error().causes.empty()) return std::unexpected(std::move(text).error());
        return std::unexpected(std::move(text.error()).context("cannot read " + path.string()));
    }
    return app::with_context(Params::deserialize(*text), [&] { return "invalid parameter file " + path.string(); });
}

bool wants_mask_prep(const Inputs& in) {
    return in.mask_prep || in.mask_half || in.mask_center || in.mask_rotation || in.no_fill_holes;
}

app::Result<Texture> prepare_mask(const Inputs& in, const Texture& mask) {
    MaskPrep prep;
    prep.use_left_half = in.mask_half && *in.mask_half == "left";
    prep.center = in.mask_center.value_or(0.5);
    prep.rotation_deg = in.mask_rotation.value_or(0.0);
    prep.fill_holes = !in.no_fill_holes;
    if (!(prep.center >= 0.05 && prep.center <= 0.95))
        return std::unexpected(app::Error("--mask-center must be in [0.05, 0.95]"));
    // The profile follows colour changes and pure white: a mask saved as JPEG
    // or drawn with soft edges is made white on black first. A mask of two
    // colours is prepared as it is.
    if (mask::has_more_than_two_colours(mask)) return app::convert(prep.apply(mask::threshold(mask)));
    return app::convert(prep.apply(mask));
}

app::Result<Texture> mask_for_profile(const Inputs& in, Texture mask) {
    if (wants_mask_prep(in)) return prepare_mask(in, mask);
    if (mask::has_more_than_two_colours(mask))
        warn(fmt::format("mask {} holds more than two colours (saved as JPEG or drawn with soft edges?), so its "
                         "outline may be misread; --mask-prep thresholds it to white on black",
                         in.mask.string()));
    return mask;
}

namespace {

// Parameters, mask and contour: everything but the unrolling.
struct LoadedShape {
    Params params;
    Contour contour;
};

// `params_ready` runs once the parameters are known to be valid.
app::Result<LoadedShape> load_shape(const Inputs& inputs, const ParamArgs& flags,
                                    const std::function<void()>& params_ready = {}) {
    auto params = load_params(inputs);
    if (!params) return std::unexpected(params.error());
    if (auto ok = flags.apply(*params); !ok) return std::unexpected(ok.error());
    if (auto ok = params->validate(); !ok) return std::unexpected(app::Error(ok.error()));
    if (params_ready) params_ready();

    auto mask = io::load_rgba(inputs.mask);
    if (!mask) return std::unexpected(mask.error());
    mask = mask_for_profile(inputs, std::move(*mask));
    if (!mask) return std::unexpected(mask.error());
    if (inputs.save_mask)
        if (auto ok = io::save_png(*inputs.save_mask, *mask); !ok) return std::unexpected(ok.error());

    auto profile = Profile::from_mask_rgba(mask->data, mask->width, mask->height);
    if (!profile) return std::unexpected(app::Error(profile.error()));
    *mask = Texture{};  // the mask is not needed once its profile is taken
    auto contour = Contour::create(std::move(*profile), params->smoothing);
    if (!contour) return std::unexpected(app::Error(contour.error()));

    return LoadedShape{std::move(*params), std::move(*contour)};
}

}  // namespace

app::Result<Loaded> load(const Inputs& inputs, const ParamArgs& flags) {
    auto shape = load_shape(inputs, flags);
    if (!shape) return std::unexpected(shape.error());
    auto texture = io::load_rgba(inputs.unrolling);
    if (!texture) return std::unexpected(texture.error());
    return Loaded{std::move(shape->params), std::move(shape->contour), std::move(*texture)};
}

app::Result<LoadedLater> load_later(const Inputs& inputs, const ParamArgs& flags) {
    // The unrolling is decoded while the mask is read and its contour fitted;
    // its errors still come after theirs.
    std::optional<app::Result<io::PendingImage>> texture;
    auto shape = load_shape(inputs, flags, [&] { texture = io::load_rgba_later(inputs.unrolling); });
    if (!shape) return std::unexpected(shape.error());
    if (!*texture) return std::unexpected(texture->error());
    return LoadedLater{std::move(shape->params), std::move(shape->contour), std::move(**texture)};
}

}  // namespace ostrel::cli
