#pragma once
// The joint refinement of all views of a stitch: features are matched, the
// views placed, tracks formed, and a bundle adjustment on the surface of
// revolution settles every camera; when it is accepted, the views are
// rebuilt from the refined cameras.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/prep/bands.hpp"
#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/detail/packed_mask.hpp"
#include "ostrel/stitch/detail/sor_ba/optimize.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

// The largest width, in pixels, of the arc-length patches the views are
// matched on: a stitch matches on larger patches than the previews, which
// only show each view's fit.
inline constexpr std::size_t kStitchPatch = 1400;
inline constexpr std::size_t kPreviewPatch = 1000;

// What the joint refinement reads of a view besides its pixels: the size
// of its working copy and the user's and the photograph's settings.
struct ViewShape {
    std::size_t width = 0;
    std::size_t height = 0;
    ViewOverrides overrides;
    std::optional<double> exif_focal_35mm;

    static ViewShape of(const View& view);
};

// View k's working copy, handed out when its pixels are needed: borrowed
// from a view held anyway, or made again (the same each time), so that the
// copies of all views need not be held at once.
using WorkingCopies = std::function<prep::WorkingView(std::size_t)>;

struct BaRefined {
    std::vector<std::vector<Feature>> features;
    PairMatches pairs;
    bool refined = false;  // the adjustment was accepted and every view rebuilt
};

// The silhouette the adjustment compares with a surface of revolution:
// with handles removed, the run of vessel pixels nearest the axis in every
// photograph row of mask A, holes filled, largest piece kept (mask B when
// that keeps under half of B's pixels); otherwise mask B.
std::vector<std::uint8_t> ba_silhouette(const Prepared& view, std::span<const std::uint8_t> mask_a,
                                        std::span<const std::uint8_t> mask_b, std::size_t width, std::size_t height);

// Up to six painted-band curves of the view in photograph pixels, each of
// more than five points; none when the band cue is weak.
std::vector<BandCurve> ba_band_curves(const Prepared& view);

// Whether the adjustment moved some camera far: a tilt by more than 4° or
// a focal length by more than 20 % (views without a finite positive focal
// length before are left out of the latter).
bool large_change(std::span<const Prepared> prepared, std::span<const sor_ba::BaViewResult> results);

// Every view rebuilt from its refined camera, or nothing when one of them
// cannot be.
std::optional<std::vector<Prepared>> rebuild_views(std::span<const View> views,
                                                   std::span<const std::vector<std::uint8_t>> masks_a,
                                                   std::span<const std::vector<std::uint8_t>> masks_b,
                                                   std::span<const Prepared> prepared,
                                                   std::span<const sor_ba::BaViewResult> results);
// The same in place: every view levelled first, each replaced by its
// rebuild only once all can be, its working copy taken from `copies` and
// its masks unpacked as it is rebuilt. False, with every view left as it
// was, when one cannot be rebuilt.
bool rebuild_views_in_place(std::span<const ViewShape> shapes, const WorkingCopies& copies,
                            std::span<const PackedMask> masks_a, std::span<const PackedMask> masks_b,
                            std::span<Prepared> prepared, std::span<const sor_ba::BaViewResult> results);

// Nothing when it does not apply (fewer than two views, or an orthographic
// one); an error text when matching fails; otherwise the matches, and the
// prepared views rebuilt when `refined`.
std::expected<std::optional<BaRefined>, std::string> refine_with_joint_ba(
    std::span<const View> views, std::span<const std::vector<std::uint8_t>> masks_a,
    std::span<const std::vector<std::uint8_t>> masks_b, std::span<Prepared> prepared, std::size_t reference,
    const StitchOptions& options, std::size_t max_patch, bool rematch, bool verbose);
// The same with the masks packed; each view's are unpacked only while
// they are read.
std::expected<std::optional<BaRefined>, std::string> refine_with_joint_ba(
    std::span<const View> views, std::span<const PackedMask> masks_a, std::span<const PackedMask> masks_b,
    std::span<Prepared> prepared, std::size_t reference, const StitchOptions& options, std::size_t max_patch,
    bool rematch, bool verbose);
// The same with the views given by their shapes, and their working copies
// taken from `copies` only for the rebuild.
std::expected<std::optional<BaRefined>, std::string> refine_with_joint_ba(
    std::span<const ViewShape> shapes, const WorkingCopies& copies, std::span<const PackedMask> masks_a,
    std::span<const PackedMask> masks_b, std::span<Prepared> prepared, std::size_t reference,
    const StitchOptions& options, std::size_t max_patch, bool rematch, bool verbose);

}  // namespace ostrel::stitch
