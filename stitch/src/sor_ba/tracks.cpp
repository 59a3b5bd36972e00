// Feature tracks: a disjoint-set forest over every keypoint of every view
// joins the matches of the edges that agree with the placement; each group
// without a repeated view becomes one track at the circular mean of its
// members' azimuths.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/sor_ba/tracks.hpp"

namespace ostrel::sor_ba {
namespace {

// Edges of up to this many pairs must agree within the tight tolerance.
constexpr std::size_t kFewPairs = 23;
constexpr double kTightTolerance = 0.2617993877991494;  // 15°
constexpr double kWideTolerance = 0.6108652381980153;   // 35°

}  // namespace

// Works in three steps: merge matched keypoints into sets, collect the sets as groups, then turn
// the valid groups into tracks. Matches chain, so if view 0 matches view 1 and view 1 matches view
// 2, all three can share a track without an edge between 0 and 2. Views without an angle
// contribute nothing.
std::vector<BaTrack> build_tracks(std::size_t n, std::span<const std::vector<matcher::MatchedKeypoint>> keypoints,
                                  std::span<const std::optional<double>> angles,
                                  std::span<const std::pair<double, double>> heights,
                                  std::span<const stitch::PlacementEdge> edges) {
    // A view without a keypoint list counts as empty, so in_range turns down its matches before
    // they can index into another view's numbers.
    const auto count = [&](std::size_t v) { return v < n && v < keypoints.size() ? keypoints[v].size() : 0; };
    const auto placed = [&](std::size_t v) { return v < n && v < angles.size() && angles[v].has_value(); };

    // Global numbers: view v's keypoints start at offset[v].
    std::vector<std::size_t> offset(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) offset[v + 1] = offset[v] + count(v);
    const std::size_t total = offset[n];

    std::vector<std::size_t> parent(total);
    for (std::size_t k = 0; k < total; ++k) parent[k] = k;
    const auto find = [&](std::size_t k) {
        while (parent[k] != k) {
            // Pointing each visited node at its grandparent shortens the chain for later lookups
            // without a second pass.
            parent[k] = parent[parent[k]];
            k = parent[k];
        }
        return k;
    };

    // An edge counts if its offset differs from the difference of the placed angles by no more
    // than the tolerance. With offset 1.0 and angles 0.2 and 0.8 the error is 0.4: too much for 23
    // pairs, accepted with 24.
    const auto used_edge = [&](const stitch::PlacementEdge& e) {
        if (!placed(e.i) || !placed(e.j) || e.inliers.empty()) return false;
        const double tolerance = e.inliers.size() <= kFewPairs ? kTightTolerance : kWideTolerance;
        return std::fabs(wrap_angle_closed(e.offset - (*angles[e.j] - *angles[e.i]))) <= tolerance;
    };
    const auto in_range = [&](const stitch::PlacementEdge& e, const stitch::FeatureMatch& m) {
        return m.first < count(e.i) && m.second < count(e.j);
    };

    for (const stitch::PlacementEdge& e : edges) {
        if (!used_edge(e)) continue;
        for (const stitch::FeatureMatch& m : e.inliers) {
            if (!in_range(e, m)) continue;
            const std::size_t ri = find(offset[e.i] + m.first), rj = find(offset[e.j] + m.second);
            if (ri != rj) parent[rj] = ri;
        }
    }

    // Marks the keypoints of usable matches, so that unmatched ones form no groups. This pass must
    // apply the same two filters as the merging pass above.
    std::vector<bool> used(total, false);
    for (const stitch::PlacementEdge& e : edges) {
        if (!used_edge(e)) continue;
        for (const stitch::FeatureMatch& m : e.inliers) {
            if (!in_range(e, m)) continue;
            used[offset[e.i] + m.first] = true;
            used[offset[e.j] + m.second] = true;
        }
    }

    // Groups in the order of their first member, views in order and
    // keypoints by index.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> group_of_root(total, kNone);
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> groups;
    for (std::size_t v = 0; v < n; ++v) {
        if (!placed(v)) continue;
        for (std::size_t k = 0; k < count(v); ++k) {
            if (!used[offset[v] + k]) continue;
            const std::size_t root = find(offset[v] + k);
            if (group_of_root[root] == kNone) {
                group_of_root[root] = groups.size();
                groups.emplace_back();
            }
            groups[group_of_root[root]].emplace_back(v, k);
        }
    }

    std::vector<BaTrack> tracks;
    std::vector<bool> seen_view(n, false);
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        bool repeated = false;
        for (const auto& [v, k] : group) {
            repeated = repeated || seen_view[v];
            seen_view[v] = true;
        }
        // Resets just the entries this group set, and does so before the exit for repeated views,
        // because the next group reads the same array.
        for (const auto& [v, k] : group) seen_view[v] = false;
        if (repeated) continue;

        BaTrack track;
        double sx = 0.0, sy = 0.0, st = 0.0;
        for (const auto& [v, k] : group) {
            const matcher::MatchedKeypoint& kp = keypoints[v][k];
            // Keypoints skipped here can leave fewer than two observations, hence the second size
            // check after the loop.
            if (!std::isfinite(kp.theta)) continue;
            const double azimuth = kp.theta + *angles[v];
            // Summing unit vectors avoids the jump at ±π: azimuths 3.1 and -3.1 average to π,
            // where a plain mean would give 0.
            sx += std::cos(azimuth);
            sy += std::sin(azimuth);
            // A view without a height pair keeps its t as it is, apart from the clamp. With a =
            // 1.1 and b = 0.02, t = 0.95 maps to 1.065 and is held at 0.99.
            const auto [a, b] = v < heights.size() ? heights[v] : std::pair<double, double>{1.0, 0.0};
            st += std::clamp(a * kp.t + b, 0.01, 0.99);
            track.observations.push_back({v, kp.src_x, kp.src_y});
        }
        if (track.observations.size() < 2) continue;
        track.theta = std::atan2(sy, sx);
        track.t = std::clamp(st / static_cast<double>(track.observations.size()), 0.01, 0.99);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

}  // namespace ostrel::sor_ba
