#pragma once
// Loading the inputs of one unrolling from the command line's arguments.

#include <memory>

#include "ostrel/app/cli_args.hpp"
#include "ostrel/app/error.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::cli {

// Everything the engine needs for one unrolling.
struct Loaded {
    Params params;
    Contour contour;
    Texture texture;
};

// The parameter file's record, or the defaults without one.
app::Result<Params> load_params(const Inputs& inputs);

// Whether any mask-preparation option was given.
bool wants_mask_prep(const Inputs& inputs);

// Prepares the mask as the mask options say: use_left_half when --mask-half
// is "left", centre (default 0.5, which must lie in [0.05, 0.95]), rotation
// and hole filling. A mask of more than two colours is thresholded first.
app::Result<Texture> prepare_mask(const Inputs& inputs, const Texture& mask);

// The mask whose profile is taken: prepared when any mask-preparation option
// was given, otherwise the mask as loaded, with a warning naming --mask-prep
// when it holds more than two colours.
app::Result<Texture> mask_for_profile(const Inputs& inputs, Texture mask);

// Parameters (file, overrides, validation), the mask (prepared and saved when
// asked), its profile and contour, and the unrolling, in this order.
app::Result<Loaded> load(const Inputs& inputs, const ParamArgs& flags);

// As Loaded, with the unrolling's pixels still being decoded.
struct LoadedLater {
    Params params;
    Contour contour;
    io::PendingImage texture;
};

// As load, but the unrolling's pixels may arrive later (io::load_rgba_later):
// its reading starts once the parameters are valid, before the mask is read;
// its errors come after the mask's, as with load.
app::Result<LoadedLater> load_later(const Inputs& inputs, const ParamArgs& flags);

}  // namespace ostrel::cli
