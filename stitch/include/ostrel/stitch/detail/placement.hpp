#pragma once
// Where each photograph looks at the vessel. Every matched pair of views
// yields a few candidate angles between the two views (offset candidates);
// a spanning tree grown from the best-supported pair turns them into one
// angle per view, the loop of views around the vessel is measured, and the
// relaxation spreads the loop's closing error over all views.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel::stitch {

// A feature match (index in view i's list, index in view j's list).
using FeatureMatch = std::pair<std::size_t, std::size_t>;

// One plausible angle between the two views of a pair.
struct OffsetCandidate {
    double offset = 0.0;                 // angle of view j minus angle of view i, radians
    std::vector<FeatureMatch> inliers;   // supporting matches, in match order
    double density = 0.0;                // inliers per feature in the two views' overlap

    bool operator==(const OffsetCandidate&) const = default;
};

// A matched pair with at least one accepted candidate, the first one found
// first (it had the most votes).
struct CandidatePair {
    std::size_t i = 0;
    std::size_t j = 0;
    std::vector<OffsetCandidate> candidates;

    bool operator==(const CandidatePair&) const = default;
};

// The offset candidates of every matched pair, in the order of `pairs`;
// pairs without an accepted candidate are left out. With `debug`, one line
// per matched pair goes to standard error. View and feature indices must lie
// within `features`.
std::vector<CandidatePair> offset_candidates(std::span<const std::vector<Feature>> features,
                                             const PairMatches& pairs, std::size_t min_inliers, bool debug);

// kLinkAgreementDeg and kOverlapDeg: see result.hpp, whose reports use them too.

// The chosen candidate of a candidate pair.
struct PlacementEdge {
    std::size_t i = 0;
    std::size_t j = 0;
    double offset = 0.0;  // radians
    std::vector<FeatureMatch> inliers;

    bool operator==(const PlacementEdge&) const = default;
};

struct Placement {
    // Root mean square of the loop residuals below 10°, radians.
    std::optional<double> loop_error;
    // 1 − the weighted agreement of the loop-closing edges, in [0, 1].
    std::optional<double> loop_cost;
    // Some loop-closing edge agrees with the placement within 10°: the
    // views' links go all the way round the vessel and meet.
    bool ring_closed = false;
    // One edge per candidate pair, in the order of the candidate pairs.
    std::vector<PlacementEdge> edges;
    // Per view: angle relative to the reference in [−π, π); none when the
    // view was not placed.
    std::vector<std::optional<double>> angles;
    // Per view: (tree parent, inliers of the candidate that placed it); none
    // for the reference and for unplaced views.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> links;
    // Per view: (scale, offset) turning the view's normalised height into the
    // reference's; (1, 0) for every view.
    std::vector<std::pair<double, double>> heights;

    bool operator==(const Placement&) const = default;
};

// Places the views from given candidate pairs: `views` views, reference
// index below `views`, view indices of the pairs below `views`.
Placement place_candidates(std::size_t views, std::span<const CandidatePair> pairs, std::size_t reference,
                           std::size_t min_inliers);

// Places the views around the vessel from their features and matched pairs.
// With `debug` (the program sets it from OSTREL_STITCH_DEBUG2), the
// candidate lines of every pair go to standard error.
Placement place(std::span<const std::vector<Feature>> features, const PairMatches& pairs, std::size_t reference,
                std::size_t min_inliers, bool debug);

// The loop closure error of a placement whose matched links go all the way
// round the vessel (it has a loop-closing edge, and so a loop cost); none
// for a placement that does not close the ring, however well the shortcuts
// of its open chain agree. Reports and the decisions about the camera
// distance read this one; the relaxation still uses `loop_error`.
inline std::optional<double> closed_loop_error(const Placement& placement) {
    return placement.loop_cost ? placement.loop_error : std::nullopt;
}

// Spreads the loop's closing error over the placed views: 500 sweeps move
// each view towards the angles its consistent edges predict, weighted by
// their inliers; the reference stays. Only `angles` change, and only when the
// placement has a loop error.
void relax(Placement& placement, std::size_t reference);

}  // namespace ostrel::stitch
