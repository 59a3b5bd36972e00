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

// A pair of placed views and what was measured between them: the link its
// matches found, or that none agrees with the placed angles.
struct MeasuredPair {
    std::size_t i = 0;
    std::size_t j = 0;
    double placed_deg = 0.0;          // azimuth of view j minus that of view i as placed
    std::optional<double> link_deg;   // what their matches say; none where no link was found
    std::size_t matches = 0;          // the matches that say so
    // In a ring that closes: the fewest matches of the links that place the
    // two views apart, where the pair's own link holds many times as many.
    std::optional<std::size_t> placing_matches;
    bool operator==(const MeasuredPair&) const = default;
};

// What a warning that the placement may stand a repeat of the pattern off
// rests on.
enum class RepeatEvidence {
    // Links found between placed views contradict the placement, and its
    // ring does not close.
    OpenRing,
    // The ring closes, yet links with many times the matches of the links
    // that place their views apart contradict it.
    StrongLinks,
    // Views placed so close that they show most of the same side do not
    // match there: a link between them contradicts their angles, or none
    // was found though both carry features enough to be matched by.
    ClosePairs,
    // Every link found between some views and the others contradicts the
    // placement, but for the one that placed them, and the links agree on
    // how far off they stand.
    Misplaced,
};

// A placement that cannot be that of photographs taken round the vessel:
// piles of different photographs taken from one height at one azimuth (or
// of views a link found between them places apart); or, without piles,
// every one of `views` views placed within `spread_deg` of one another
// while the stitch covers far less of the circumference than so many views
// tied by reliable matches do. Or, without either, one that may stand a
// repeat of the pattern off (`evidence`): it names what was measured, and
// names views as misplaced only where the links single them out.
struct FoldedPlacement {
    std::vector<PiledViews> piles;
    std::size_t views = 0;
    double spread_deg = 0.0;
    double coverage = 0.0;
    std::optional<RepeatEvidence> evidence;
    std::size_t pairs = 0;              // pairs of views that show it
    std::vector<MeasuredPair> reasons;  // the strongest of them, the first kReasonsNamed
    // Views that every link to them but the one that placed them puts
    // elsewhere, in increasing order, and by how much (degrees, in
    // (0, 180]), on which those links agree.
    std::vector<std::size_t> misplaced;
    std::optional<double> off_deg;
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

// What a placement folded onto itself shows, without its advice: its piles
// and their azimuths, or the views bunched together; `name` names a set of
// views in the words of the place that shows it.
std::string folded_what(const FoldedPlacement& w,
                        const std::function<std::string(const std::vector<std::size_t>&)>& name);
// Whether the placement may stand a repeat of the pattern off (links say
// so) rather than look folded onto itself (the azimuths alone say so).
bool may_stand_a_repeat_off(const FoldedPlacement& w);
// How many pairs a warning names as its reasons, the strongest first.
inline constexpr std::size_t kReasonsNamed = 2;
// Views placed close together yet not matched say nothing of a repeat where
// one of them carries too few features to be matched by (a plain side). A
// pair counts in proportion to its poorer view's share of the median
// feature count of the placed views: nothing at kPlainFeatureShare or
// below, wholly at kFeaturedShare or above, in between along a straight
// line. Pairs placed close that contradict their angles count wholly; the
// pairs together must count as one at least.
inline constexpr double kPlainFeatureShare = 0.2;
inline constexpr double kFeaturedShare = 0.6;
// A link that contradicts a ring that closes is a strong one where it holds
// this many times the matches of the weakest link that places its two
// views apart; it takes this many such links to doubt the ring.
inline constexpr double kStrongLinkFactor = 3.0;
inline constexpr std::size_t kStrongLinks = 2;
// What a repeat warning says, without its lead and advice: the views it
// names as misplaced and by how much, or what the placement rests on; then
// the pairs that show it. `name` names a set of views in the words of the
// place that shows it, with their files; `views` is its word for them
// ("views", "photographs").
std::string repeat_what(const FoldedPlacement& w,
                        const std::function<std::string(const std::vector<std::size_t>&)>& name,
                        const std::string& views);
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
