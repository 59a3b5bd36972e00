/*
 * Turns the command-line inputs into checked parameters, a contour and the unrolling's texture.
 * The parameters are settled first, then the mask is read, prepared if asked and reduced to its
 * profile, and the unrolling is read last. A bad flag is therefore reported before any image is
 * opened, and a bad mask before the unrolling is. The first failure ends the work and its error is
 * returned.
 */
#include "ostrel/app/load.hpp"

#include <string>

#include "ostrel/app/io.hpp"
#include "ostrel/core/profile.hpp"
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

// An option counts once it is given, even at its default: a centre of 0.5 still starts the
// preparation.
bool wants_mask_prep(const Inputs& in) {
    return in.mask_prep || in.mask_half || in.mask_center || in.mask_rotation || in.no_fill_holes;
}

app::Result<Texture> prepare_mask(const Inputs& in, const Texture& mask) {
    MaskPrep prep;
    prep.use_left_half = in.mask_half && *in.mask_half == "left";
    prep.center = in.mask_center.value_or(0.5);
    prep.rotation_deg = in.mask_rotation.value_or(0.0);
    prep.fill_holes = !in.no_fill_holes;
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well;
    // both ends are accepted.
    if (!(prep.center >= 0.05 && prep.center <= 0.95))
        return std::unexpected(app::Error("--mask-center must be in [0.05, 0.95]"));
    return app::convert(prep.apply(mask));
}

app::Result<Loaded> load(const Inputs& inputs, const ParamArgs& flags) {
    auto params = load_params(inputs);
    if (!params) return std::unexpected(params.error());
    // Flags are applied over the file's values, and validation follows both, so it judges the
    // final combination.
    if (auto ok = flags.apply(*params); !ok) return std::unexpected(ok.error());
    if (auto ok = params->validate(); !ok) return std::unexpected(app::Error(ok.error()));

    auto mask = io::load_rgba(inputs.mask);
    if (!mask) return std::unexpected(mask.error());
    if (wants_mask_prep(inputs)) {
        auto prepared = prepare_mask(inputs, *mask);
        if (!prepared) return std::unexpected(prepared.error());
        *mask = std::move(*prepared);
    }
    // Saved after the preparation, so the file shows the very mask the profile is taken from.
    if (inputs.save_mask)
        if (auto ok = io::save_png(*inputs.save_mask, *mask); !ok) return std::unexpected(ok.error());

    auto profile = Profile::from_mask_rgba(mask->data, mask->width, mask->height);
    if (!profile) return std::unexpected(app::Error(profile.error()));
    *mask = Texture{};  // the mask is not needed once its profile is taken
    auto contour = Contour::create(std::move(*profile), params->smoothing);
    if (!contour) return std::unexpected(app::Error(contour.error()));

    auto texture = io::load_rgba(inputs.unrolling);
    if (!texture) return std::unexpected(texture.error());
    return Loaded{*params, std::move(*contour), std::move(*texture)};
}

}  // namespace ostrel::cli
