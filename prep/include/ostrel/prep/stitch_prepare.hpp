#pragma once
// View preparation: one photograph of a multi-view stitch, at working
// resolution, becomes its prepared view. The vessel mask is settled (given,
// or segmented from a uniform background), the focal length is chosen, the
// photograph is levelled, photograph and mask are carried into the levelled
// view, the handles are split off when they are to be removed, and the
// outline proxy and the radius profile are built.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/prep/error.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel/prep/rectify_level.hpp"
#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::prep {

// A prepared view with the two masks it was made from, both one byte a
// photograph pixel: the vessel mask (the given mask's largest piece before
// hole filling, or the segmentation) and the same with its holes filled.
struct PreparedView {
    Prepared prepared;
    std::vector<std::uint8_t> vessel_mask;
    std::vector<std::uint8_t> filled_mask;
};

// The focal length chosen for a photograph, in millimetres (35 mm
// equivalent; infinite = orthographic), and where it came from.
struct FocalChoice {
    double mm = 0.0;
    FocalSource source = FocalSource::Default;
};

// The photograph's own focal length first (not finite or ≥ 100000 mm:
// orthographic), then the options: `Auto` takes a positive finite EXIF value, else
// 135 mm; `Fixed` its value (orthographic from 100000 mm on).
FocalChoice choose_focal(const View& view, const StitchOptions& options);

// The focal length in pixels of a w × h photograph: its diagonal (the squares
// summed as integers) times mm / 43.266615; infinite for an orthographic one.
double focal_pixels(std::size_t w, std::size_t h, double mm);

// What the levelling of the view is given: the chosen focal length in
// pixels, the view's axis as it is and its tilt in radians.
RectifyOverrides rectify_overrides(const View& view, const StitchOptions& options);

// Whether the handles of this view are removed: the options ask for it and
// the view does not keep them.
bool removes_handles(const View& view, const StitchOptions& options);

// A mask image as flags: 1 where alpha ≥ 128 and R + G + B > 381, else 0.
std::vector<std::uint8_t> mask_bits(const Texture& mask);

// The prepared view of a working view and its two masks. Fails with "mask
// and photograph differ in size", "no vessel found against a uniform
// background" (no mask given, and the uniform-background segmentation gives
// no region that can be one whole upright vessel) or "no vessel found in a
// photograph".
std::expected<PreparedView, prep::Error> prepare_view_with_masks(const View& view, const StitchOptions& options);

// The same without the masks.
std::expected<Prepared, prep::Error> prepare_view(const View& view, const StitchOptions& options);

// The prepared view of a photograph levelled by `rectification`, from the
// vessel mask (used when handles are removed) or the filled mask (when they
// are kept), both of the photograph's size. Fails with "no vessel found in a
// photograph" when the levelled body is empty.
std::expected<Prepared, prep::Error> build_prepared_from_rect(const Texture& photo,
                                                              std::span<const std::uint8_t> vessel_mask,
                                                              std::span<const std::uint8_t> filled_mask,
                                                              bool remove_handles,
                                                              const Rectification& rectification,
                                                              FocalSource focal_source);

// The part of `build_prepared_from_rect` that can fail, without the
// photograph's pixels: the levelled whole vessel and body, the handle side
// and the body's outline proxy.
struct LevelledMasks {
    std::vector<std::uint8_t> full;
    std::vector<std::uint8_t> body;
    Handedness side = Handedness::None;
    Proxy proxy;
};
std::expected<LevelledMasks, prep::Error> level_masks(std::size_t photo_width, std::size_t photo_height,
                                                      std::span<const std::uint8_t> vessel_mask,
                                                      std::span<const std::uint8_t> filled_mask,
                                                      bool remove_handles, const Rectification& rectification);
// The rest: the prepared view of the photograph from its levelled masks.
Prepared build_prepared_from_levelled(const Texture& photo, LevelledMasks masks, bool remove_handles,
                                      const Rectification& rectification, FocalSource focal_source);

}  // namespace ostrel::prep
