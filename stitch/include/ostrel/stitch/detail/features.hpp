#pragma once
// Matched features located on the vessel's surface. The matcher gives each
// view's keypoints; the stitching keeps them as features that carry their
// surface angle and height, and locates them again whenever it changes a
// view's geometry.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/prep/error.hpp"
#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

// One matched feature of a view.
struct Feature {
    double theta = 0.0;  // surface angle from the view centre; NaN when not on the surface
    double t = 0.0;      // (rectified row − row0) / profile rows
    double x = 0.0;      // rectified image position
    double y = 0.0;
    double src_x = 0.0;  // photograph position
    double src_y = 0.0;

    bool operator==(const Feature&) const = default;
};

using PairMatches = decltype(matcher::MatchOutput::pairs);

// The features of every view with the matched pairs. Index k of
// features[v] and keypoints[v] is the same feature; pairs index both.
struct ExtractedMatches {
    std::vector<std::vector<Feature>> features;  // updated by relocate / reproject_features
    PairMatches pairs;
    std::vector<std::vector<matcher::MatchedKeypoint>> keypoints;  // as matched, never updated
};

// Matches the prepared views and turns the keypoints into features. The
// external matcher is started from `xfeat_command` when that gives a
// command. A matcher error comes back with its text unchanged.
std::expected<ExtractedMatches, prep::Error> extract_and_match_prepared(std::span<const Prepared> views,
                                                                   double max_view_angle, bool use_xfeat,
                                                                   std::size_t max_patch,
                                                                   const std::optional<std::string>& xfeat_command);

// Locates every feature again from its rectified position after a view's
// profile, distance or camera height changed. A feature no longer on the
// visible surface gets theta NaN and keeps everything else.
void relocate(std::span<const Prepared> views, std::span<std::vector<Feature>> features);

// Locates every feature again from its photograph position after the views
// were rebuilt with new rectifications.
void reproject_features(std::span<const Prepared> views, std::span<std::vector<Feature>> features);

}  // namespace ostrel::stitch
