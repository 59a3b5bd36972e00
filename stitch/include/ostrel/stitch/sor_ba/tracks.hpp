#pragma once
// Feature tracks: one physical point of the vessel's surface seen in
// several photographs, formed from the pairwise matches of the placement's
// edges.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/stitch/matcher.hpp"
#include "ostrel/stitch/placement.hpp"

namespace ostrel::sor_ba {

// Where one photograph sees a track's point.
struct TrackObservation {
    std::size_t view = 0;
    double x = 0.0;  // source photograph pixels
    double y = 0.0;

    bool operator==(const TrackObservation&) const = default;
};

struct BaTrack {
    // At least two, never two of one view.
    std::vector<TrackObservation> observations;
    double theta = 0.0;  // azimuth around the axis in the placement's frame (rad)
    double t = 0.0;      // normalised height in the reference view's frame, in [0.01, 0.99]

    bool operator==(const BaTrack&) const = default;
};

// Joins the matched keypoints of the placement's edges into tracks. An edge
// is used when both its views are placed, it has a pair, and its measured
// offset agrees with the placed angles within 15° (at most 23 pairs) or 35°
// (24 pairs or more). Pairs with an index outside the views' keypoint lists
// are skipped; groups holding two keypoints of one view are dropped;
// keypoints with a non-finite azimuth add nothing. Each track's azimuth is
// the circular mean of its members' global azimuths, its height the mean of
// their heights mapped by `heights` into the reference's frame.
//
// Tracks come in the order of each group's first member (by view, then by
// keypoint index), so the same input gives the same list on every run.
// Views beyond `n` or beyond the given lists count as unplaced and empty; a
// view beyond `heights` keeps its heights unchanged.
std::vector<BaTrack> build_tracks(std::size_t n, std::span<const std::vector<matcher::MatchedKeypoint>> keypoints,
                                  std::span<const std::optional<double>> angles,
                                  std::span<const std::pair<double, double>> heights,
                                  std::span<const stitch::PlacementEdge> edges);

}  // namespace ostrel::sor_ba
