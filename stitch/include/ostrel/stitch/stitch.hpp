#pragma once
// Stitching several photographs of one vessel, taken from different sides,
// into one profile mask and one cylindrical unrolling.

#include <expected>
#include <span>
#include <vector>

#include "ostrel/prep/error.hpp"
#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel::stitch {

// The whole stitch: preparation, matching, placement, the camera distance
// when no focal length is known, unrolling, equalisation and blending. Fails
// with a short text: "no photographs given", a photograph's preparation
// error (its `view` the photograph's index), a matching error, or "no view
// could be placed". Diagnostic lines go to standard error when
// OSTREL_STITCH_DEBUG is present. A mask of another size than its
// photograph fails with "mask and photograph differ in size", however the
// working copy reduces them.
std::expected<StitchResult, prep::Error> stitch(std::span<const View> views, const StitchOptions& options);
// The same with the views handed over: each is reduced to its working copy
// in place, so that no second copy of the photographs is made.
std::expected<StitchResult, prep::Error> stitch(std::vector<View>&& views, const StitchOptions& options);

}  // namespace ostrel::stitch
