#pragma once
// The outcome of one stitch: the profile mask, the stitched unrolling with
// its owner map and per-view unrollings, and one report per photograph.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

// One line of report per input photograph.
struct ViewReport {
    std::optional<double> azimuth_deg;  // angle around the axis after relaxation; none when not placed
    std::optional<std::pair<std::size_t, std::size_t>> link;  // (placed against, inlier matches)
    double axis_deg = 0.0;
    double tilt_deg = 0.0;
    double focal_35mm = 0.0;  // from the final camera distance; infinite when orthographic
    std::size_t features = 0;
    std::size_t matches = 0;  // inlier matches with the other views, over every matched pair it is in
    // The other views it shares reliable matches with (an accepted offset of
    // their pair, whether or not either was placed), increasing.
    std::vector<std::size_t> tied;
    Handedness handles = Handedness::None;
    FocalSource focal_source = FocalSource::Default;
    bool tilt_assumed = false;  // the levelling assumed the level camera's 0°, which nothing measured after
    // The levelling read the tilt from a foot ellipse that a belly's
    // underside can show as well, and nothing measured it after.
    bool tilt_uncertain = false;
    // The camera's height on the vessel: its row in the levelled photograph
    // as a share of the profile from the top (0 level with the rim, 1 with
    // the foot). None for an orthographic view, and where the tilt it comes
    // from was assumed or is uncertain.
    std::optional<double> camera_height;

    bool operator==(const ViewReport&) const = default;
};

// Whether two views were taken from clearly different heights: both camera
// heights known and this share of the profile or more apart. Rings taken
// from a few heights at the same azimuths put a view of each ring on every
// side, and views of different rings on one side are often not matched (they
// see its features at the same place).
inline constexpr double kHeightsApart = 0.15;
bool from_different_heights(const ViewReport& a, const ViewReport& b);

// A link agrees with the angles of its two views when its offset (or, in
// the placement, one of its pair's candidates) lies within this many
// degrees of the angles' difference; a link further off contradicts them.
inline constexpr double kLinkAgreementDeg = 10.0;

// Two placed views closer than this round the axis share most of what
// each shows: photographs taken round a vessel that stand so close are
// matched with each other, so such a pair without a link that agrees with
// the two angles contradicts them. A pattern that repeats round the vessel
// pulls views a repeat from their sides onto the sides of others they do
// not match.
inline constexpr double kOverlapDeg = 40.0;

// A link found between two placed views that their placed angles
// contradict: no offset candidate of the pair lies within 10° of the
// angles' difference. A pattern that repeats round the vessel matches
// views a repeat from their sides, so a placement may rest on such links
// while others contradict it.
struct ContradictedLink {
    std::size_t i = 0;
    std::size_t j = 0;
    double placed_deg = 0.0;  // azimuth of view j minus that of view i as placed, in [-180, 180)
    double link_deg = 0.0;    // what the pair's first candidate says
    std::size_t inliers = 0;  // that candidate's matches

    bool operator==(const ContradictedLink&) const = default;
};

// Two placed views not taken from different heights that stand so close
// round the axis (less than 40°) that they show most of the same side, yet
// no link found between them agrees with their placed angles. Photographs
// that close are matched with each other; a placement that puts them there
// without such a link is what links a repeat of the pattern off give.
struct UnmatchedNeighbours {
    std::size_t i = 0;
    std::size_t j = 0;
    double placed_deg = 0.0;  // azimuth of view j minus that of view i as placed, in [-180, 180)

    bool operator==(const UnmatchedNeighbours&) const = default;
};

struct StitchResult {
    // Degrees, before relaxation; none when no link closing the ring round
    // the vessel agrees with the placement (`ring_closed` false).
    std::optional<double> loop_error_deg;
    // Links the placed angles contradict, most matches first.
    std::vector<ContradictedLink> contradicted_links;
    // A link that closes the placement's ring round the vessel agrees with
    // it within 10°: the views' links go all the way round and meet, which
    // links a repeat from the truth do not.
    bool ring_closed = false;
    // Placed views that show most of the same side yet were not matched at
    // their placed angles, in increasing order of their first view, then
    // their second.
    std::vector<UnmatchedNeighbours> unmatched_neighbours;
    Texture mask;                      // profile mask: vessel white, background opaque black
    Texture unrolling;                 // W × H; uncovered pixels (0, 0, 0, 0)
    std::vector<ViewReport> reports;   // one per input view, in input order
    // Per placed view, increasing index; only when the stitch was asked for them.
    std::vector<std::pair<std::size_t, Texture>> view_unrollings;
    std::vector<std::uint8_t> owner;   // W × H view index (at most 254), 255 where no view supplies the pixel
    double coverage = 0.0;             // share of columns with a covered pixel
    double rotation = 0.0;             // texture rotation in [0, 1) that centres the covered part
    double camera_distance = 0.0;      // reference camera distance in largest radii; infinite when orthographic
};

// Four bytes per flag: opaque white for a set (nonzero) flag, opaque black
// for a clear one.
FillVector<std::uint8_t> bits_to_image(std::span<const std::uint8_t> flags);

}  // namespace ostrel::stitch
