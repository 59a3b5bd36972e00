#pragma once
// What the multi-view subcommands print and draw from the stitching's
// results: a stitched view's report line, a preview's lines and its overlay
// on the levelled photograph, and the numbered names of per-photograph
// outputs.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/prep/detect.hpp"
#include "ostrel/render/texture.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel::cli {

// "{:.0} mm" for a finite 35 mm equivalent focal length, else
// "∞ (orthographic)".
std::string focal_text(double focal_35mm);

// The line of stitched view i: where it was placed and against which view,
// or that it was not placed.
std::string report_line(std::size_t i, const stitch::ViewReport& report);

// What follows the camera distance: ", loop closure error {:.2}°" when the
// views close the ring round the vessel, else ", loop not closed". A ring
// whose placement may stand a repeat of the pattern off (`in_doubt`) gets
// no figure: links a repeat off close a ring as well as right ones.
std::string loop_text(const std::optional<double>& loop_error_deg, bool in_doubt = false);

// The centring rotation as `render --rotation` takes it: rounded to three
// decimals, wrapped into [0, 1) (a value that rounds to 1 is 0), without
// trailing zeros ("0.25", "0").
std::string rotation_text(double rotation);

// What a stitched result is warned of, as data: the command line and the
// window word each warning in their own terms (views numbered from 0 here,
// in the stitch's order; photographs from 1 in the window).

// Views were left unplaced: how many were placed, and another reference
// to try only when it is likely to place more: a view of the largest group
// of unplaced views tied together by reliable matches, when that group is
// larger than the placed views (the view tied to the most others, then the
// one with the most matches, then the first).
struct UnplacedViews {
    std::size_t placed = 0;
    std::size_t views = 0;
    std::optional<std::size_t> other_reference;
    std::size_t tied_others = 0;  // the views tied to `other_reference`, itself not counted
    // The largest view angle of the stitch, when below the default: it keeps
    // a narrow strip of each view, too little to match the views by, and is
    // named as the cause before any other reference.
    std::optional<double> small_angle_deg;
    bool operator==(const UnplacedViews&) const = default;
};

// Different photographs placed at one azimuth.
struct PiledViews {
    std::vector<std::size_t> views;
    double azimuth_deg = 0.0;
    bool operator==(const PiledViews&) const = default;
};

// A placement that cannot be that of photographs taken round the vessel:
// piles of different photographs taken from one height at one azimuth (or
// of views a link found between them places apart); or, without piles,
// every one of `views` views placed within `spread_deg` of one another
// while the stitch covers far less of the circumference than so many views
// tied by reliable matches do. Or one that may stand a repeat of the
// pattern off: without either, placed views that contradict links found
// between them (`contradicted`, most matches first) while the placement
// does not close its ring round the vessel; or, without that, views placed
// so close that they show most of the same side but not matched there
// (`unmatched`).
struct FoldedPlacement {
    std::vector<PiledViews> piles;
    std::size_t views = 0;
    double spread_deg = 0.0;
    double coverage = 0.0;
    std::vector<stitch::ContradictedLink> contradicted;
    std::vector<stitch::UnmatchedNeighbours> unmatched;
    // With `contradicted` or `unmatched`: the views the warning doubts, in
    // increasing order. Per named pair, the weakest link of the placement's
    // chain between its two views is taken for the one a repeat off; the
    // views it carries, on the far side from the reference, are doubted.
    std::vector<std::size_t> doubted;
    bool operator==(const FoldedPlacement&) const = default;
};

// Views whose levelling assumed the level camera's 0° (no rim or foot
// ellipse measured it, and no joint refinement did).
struct AssumedTilt {
    std::vector<std::size_t> views;
    bool operator==(const AssumedTilt&) const = default;
};

// Views whose levelling read the tilt from a foot ellipse at the widest
// part of the vessel, which the underside of a belly shows as well (and no
// joint refinement measured it after).
struct UncertainTilt {
    std::vector<std::size_t> views;
    bool operator==(const UncertainTilt&) const = default;
};

// A focal length that the stitch measured itself (nothing gave it: no
// EXIF, no --focal) from views that do not close their loop round the
// vessel: nothing checks it, and the figure may be far from the lens.
struct UncertainFocal {
    double focal_35mm = 0.0;  // the figure the report gives
    bool operator==(const UncertainFocal&) const = default;
};

using StitchWarning = std::variant<UnplacedViews, FoldedPlacement, AssumedTilt, UncertainTilt, UncertainFocal>;

std::optional<UnplacedViews> unplaced_views(std::span<const stitch::ViewReport> reports, std::size_t reference);
// The photographs tell one file named twice (it looks from one side by
// right) from different ones.
std::optional<FoldedPlacement> folded_placement(const stitch::StitchResult& result,
                                                std::span<const std::filesystem::path> photos);
// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items);

// What a folded placement shows, without its advice: its piles and their
// azimuths, or the views bunched together; `name` names a set of views in
// the words of the place that shows it.
std::string folded_what(const FoldedPlacement& w,
                        const std::function<std::string(const std::vector<std::size_t>&)>& name);
// Whether the placement may stand a repeat of the pattern off (links say
// so) rather than look folded onto itself (the azimuths alone say so).
bool may_stand_a_repeat_off(const FoldedPlacement& w);
// The views that carry too few features to be matched by: fewer than
// this share of the median over the placed views. A plain side shows so
// little, and two views of it that stand close yet are not matched say
// nothing of a repeat.
inline constexpr double kSparseFeatureShare = 0.5;
// What a repeat warning names, without its lead and advice: the doubted
// views (in `name`'s words, with their files) and, from the strongest link
// they contradict, by how much they may stand off; then the pairs that say
// so (in `bare`'s words, without files).
std::string repeat_what(const FoldedPlacement& w,
                        const std::function<std::string(const std::vector<std::size_t>&)>& name,
                        const std::function<std::string(const std::vector<std::size_t>&)>& bare);
// Whether the result is warned of a placement folded onto itself or one
// that may stand a repeat off: its loop closure figure shows nothing then.
bool placement_in_doubt(const stitch::StitchResult& result, std::span<const std::filesystem::path> photos);
std::optional<AssumedTilt> assumed_tilts(std::span<const stitch::ViewReport> reports);
std::optional<UncertainTilt> uncertain_tilts(std::span<const stitch::ViewReport> reports);
// Why a tilt read from such a foot ellipse is uncertain, the same words
// wherever it is said.
extern const char* const kBellyFootReason;
// Some placed view's focal length came from the joint refinement or the
// loop search, and the result closes no loop (which also covers placed
// views that do not go all the way round); the figure is the reference's
// when its own was measured so, else the first such view's.
std::optional<UncertainFocal> uncertain_focal(const stitch::StitchResult& result, std::size_t reference);

// Every warning about a result made with the largest view angle
// `max_view_angle` (degrees), in the order the command line prints them;
// empty for a result that needs none.
std::vector<StitchWarning> stitch_warnings(const stitch::StitchResult& result,
                                           std::span<const std::filesystem::path> photos, std::size_t reference,
                                           double max_view_angle);

// A warning in the command line's words (without the "Warning: " put
// before it), naming views by their number from 0 and their photographs as
// given, and the command line's options.
std::string warning_text(const StitchWarning& warning, std::span<const std::filesystem::path> photos);

// The command line's words for each kind of warning; nothing when there is
// none of that kind.
std::optional<std::string> unplaced_warning(std::span<const stitch::ViewReport> reports,
                                            std::span<const std::filesystem::path> photos, std::size_t reference);
std::optional<std::string> assumed_tilt_warning(std::span<const stitch::ViewReport> reports,
                                                std::span<const std::filesystem::path> photos);
std::optional<std::string> folded_warning(const stitch::StitchResult& result,
                                          std::span<const std::filesystem::path> photos);

// Every warning that `stitch` prints about a result made with the largest
// view angle `max_view_angle`, in the order it prints them, in its words.
std::vector<std::string> result_warnings(const stitch::StitchResult& result,
                                         std::span<const std::filesystem::path> photos, std::size_t reference,
                                         double max_view_angle);

// A stitch that covers none of the circumference, as the report prints it
// (below half a per cent, a few columns at most), has nothing to show and
// is no result. Below the default largest view angle, the angle is what
// left nothing of the views.
struct EmptyStitch {
    std::optional<double> small_angle_deg;  // the largest view angle, when below the default
    double default_angle_deg = 0.0;
    bool operator==(const EmptyStitch&) const = default;
};
std::optional<EmptyStitch> empty_stitch(const stitch::StitchResult& result, double max_view_angle);
// In the command line's words.
std::string empty_stitch_text(const EmptyStitch& empty);

// What vessel detection kept in doubt, about the photograph `subject`
// names (its path on the command line, its number and name in the window),
// with the doubt's rows in the photograph's own pixels: what the rows may
// be, that they are kept as the vessel, and to check the mask there.
std::string doubt_text(const std::string& subject, const detect::Doubt& doubt);

// The output path of photograph i (from 0): unchanged when not `several`,
// otherwise "{stem}_{i + 1}.{extension}" in the same folder, the extension
// "png" when the name has none.
std::filesystem::path numbered_output(bool several, const std::filesystem::path& path, std::size_t i);

// A preview's lines, in order: the imaged axis and roll, the camera tilt and
// focal length, the rim and foot ellipses (or that they were not found) and
// the handles.
std::vector<std::string> preview_lines(const stitch::ViewPreview& preview);

// The levelled photograph with the fitted geometry drawn over it: handle
// hatching, axis, camera height, outline and the rim and foot ellipses. Each
// mark sets a pixel's colour and keeps its alpha; marks that fall outside
// the image are skipped.
Texture proxy_overlay(const stitch::ViewPreview& preview);

}  // namespace ostrel::cli
