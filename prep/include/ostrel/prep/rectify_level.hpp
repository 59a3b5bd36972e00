#pragma once
// The levelled view of one photograph chosen from its masks: the focal
// length, the imaged axis with and without handles, the camera tilt and the
// rim and foot ellipses.
//
// Without a given tilt a perspective view weighs three hypotheses: a level
// camera (tilt 0), a tilt iterated from the rim ellipse and one iterated from
// the foot ellipse; a confident tilt read from the painted bands overrules
// them. Masks larger than 1024 pixels on their longer side are searched on a
// reduced copy and the chosen view is rebuilt at full size.
//
// Every view's rotation is T(t) · R_axis: R_axis stands the imaged axis
// upright and T(t) (rows (1, 0, 0), (0, cos t, sin t), (0, −sin t, cos t))
// tilts the camera by t radians, positive looking down. Tilts are never
// compounded: each view is composed afresh from R_axis.
//
// With `debug` in the overrides (set from the environment variable
// OSTREL_RECTIFY_DEBUG) the level-camera score, the candidates and the band
// cue go to standard error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/prep/bands.hpp"
#include "ostrel/prep/caps.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel {

// What the view preparation fixes for the rectification of one photograph.
struct RectifyOverrides {
    std::optional<double> focal;  // pixels; not finite = orthographic
    std::optional<Line> axis;     // imaged axis in photograph pixels; replaces the axis fit
    std::optional<double> tilt;   // radians, positive looking down; replaces the levelling
    bool debug = false;           // the levelling's diagnostic lines on standard error
};

namespace rectify {

// Which end of the silhouette the levelling follows.
enum class LevelEnd { None, Rim, Foot };

// A view made while levelling, with the score of its constrained foot
// ellipse (0 without one).
struct Candidate {
    Rectification view;
    double score = 0.0;
    // The view's rim ellipse fits, but not as the rim of a camera at the
    // view's tilt would show it (its constrained fit finds none).
    bool rim_disagrees = false;
    // The constrained foot ellipse lies at or just below a belly over which
    // the outline narrows again: it may be the belly's underside rather than
    // the foot.
    bool foot_may_be_belly = false;
};

// Whether a foot ellipse `foot` fitted to the foot end `end` lies at or
// just below a belly: the ellipse is at least 80 % as wide as the widest
// outline within one foot radius above its widest row, and the outline one
// radius up is at most 90 % of that width again. The underside of a wide
// belly over a narrower foot shows such an ellipse; a foot ring under a
// body that keeps widening, or below straight walls, does not.
bool foot_may_be_belly(const CapEnd& end, const Cap& foot);

// T(t) · rotation.
Rotation with_tilt(const Rotation& rotation, double tilt);

// Size of the copy that the search runs on: the masks' own size when the
// longer side is at most 1024, else reduced to a longer side of 1024 and a
// shorter one of at least 8.
std::pair<std::size_t, std::size_t> search_size(std::size_t width, std::size_t height);

// The tilt change (radians) that makes a fitted rim (or foot) ellipse
// (yc, a, b) the image of a horizontal circle, for a camera of focal length
// `focal` whose principal row is y0.
double tilt_step(const Cap& cap, double y0, double focal, bool rim);

// Fills `rim` and `foot` of a view from the ends of the silhouette (width ×
// height flags of the photograph), fitted without a prior.
void fill_ellipses(Rectification& view, std::span<const std::uint8_t> silhouette, std::size_t width,
                   std::size_t height);

// The diagnostic lines: the level-camera score and the least score, one
// line per candidate, and the band cue when there is one.
std::string debug_lines(double level_score, double minimum, std::span<const Candidate> candidates,
                        const std::optional<TiltEstimate>& cue);

// Builds the view at a tilt, with (true) or without (false) its ellipses.
using TiltBuilder = std::function<std::optional<Rectification>(double tilt, bool ellipses)>;

// The choice among the level-camera view, the candidates (in the order they
// were made) and the band cue; `minimum` is the least score that counts.
std::optional<Rectification> choose(const std::optional<Candidate>& level, std::span<const Candidate> candidates,
                                    const std::optional<TiltEstimate>& cue, double minimum,
                                    const TiltBuilder& build_at);

// The levelled view of a photograph at full resolution from its detail mask
// (before hole filling when handles are to be removed) and its hole-filled
// silhouette, both width × height flags; the photograph, when given, feeds
// only the band cue. Absent when no view can be made.
std::optional<Rectification> rectify_impl(const Texture* photo, std::span<const std::uint8_t> detail,
                                          std::span<const std::uint8_t> silhouette, std::size_t width,
                                          std::size_t height, const RectifyOverrides& overrides);

// The same as `rectify_impl`.
std::optional<Rectification> rectify_with_image(const Texture* photo, std::span<const std::uint8_t> detail,
                                                std::span<const std::uint8_t> silhouette, std::size_t width,
                                                std::size_t height, const RectifyOverrides& overrides);

// The levelled view at the masks' own size.
std::optional<Rectification> rectify_at(const Texture* photo, std::span<const std::uint8_t> detail,
                                        std::span<const std::uint8_t> silhouette, std::size_t width,
                                        std::size_t height, const RectifyOverrides& overrides);

// A view levelled from the tilt-0 view by at most 3 tilt steps from the rim
// (or foot) ellipse, or the tilt-0 view itself for `LevelEnd::None`, with its
// final ellipses and the score of its foot ellipse fitted with the camera
// prior. Absent when a build fails or the tilt passes 75°. `focal` is finite.
std::optional<Candidate> level(std::span<const Point2> boundary, std::span<const std::uint8_t> silhouette,
                               std::size_t width, std::size_t height, const Line& axis, const Rotation& r_axis,
                               double focal, FocalSource focal_source, LevelEnd end);

// The view of the silhouette with a given rotation (tilt included) and its
// ellipses. Absent for fewer than 32 boundary points or a failed build.
std::optional<Rectification> build_with_rotation(std::span<const std::uint8_t> silhouette, std::size_t width,
                                                 std::size_t height, const Rotation& rotation, const Line& axis,
                                                 double tilt, double focal, FocalSource focal_source);

}  // namespace rectify
}  // namespace ostrel
