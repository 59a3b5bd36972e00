// Feature tracks from hand-made keypoints and placement edges: the edge
// tolerance by pair count, transitive joining and its rejections, the
// circular mean across ±π, height maps, and the order of the tracks; the
// parameter layout from view flags and tracks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "ostrel/stitch/sor_ba/layout.hpp"
#include "ostrel/stitch/sor_ba/tracks.hpp"

namespace ostrel::sor_ba {
namespace {

// Feeds small hand-made inputs to build_tracks and ParamLayout::build and compares the results
// with values worked out by hand. The track tests put together keypoint lists by view, optional
// view angles, height maps and placement edges, then check how many tracks come back, their mean
// position, their members or their order. The layout tests skip track building: they make view
// flags and bare tracks directly and check which index each parameter gets. The only shared data
// are constants, so the tests can run in any order.
constexpr double kTrDeg = std::numbers::pi / 180.0;
using Keypoints = std::vector<std::vector<matcher::MatchedKeypoint>>;

// The photograph position defaults to (0, 0) for tests that look only at azimuth, height or track
// count.
matcher::MatchedKeypoint kp(double theta, double t, double sx = 0.0, double sy = 0.0) {
    matcher::MatchedKeypoint k;
    k.theta = theta;
    k.t = t;
    k.src_x = sx;
    k.src_y = sy;
    return k;
}

// n keypoints per view, keypoint k at azimuth 0.01·k, height 0.5, at
// photograph (100·view + k, 10·k).
Keypoints grid_keypoints(std::size_t views, std::size_t n) {
    Keypoints out(views);
    for (std::size_t v = 0; v < views; ++v)
        for (std::size_t k = 0; k < n; ++k) out[v].push_back(kp(0.01 * k, 0.5, 100.0 * v + k, 10.0 * k));
    return out;
}

// The offset is the angle of view j minus that of view i, in radians, and a pair holds a keypoint
// index in i, then one in j. Swapping i and j therefore also means negating the offset and
// swapping each pair.
stitch::PlacementEdge edge(std::size_t i, std::size_t j, double offset, std::vector<stitch::FeatureMatch> pairs) {
    return {i, j, offset, std::move(pairs)};
}

// Pairs keypoint k with keypoint k only, so no two pairs share a keypoint and n pairs between two
// views make n separate groups.
std::vector<stitch::FeatureMatch> diagonal_pairs(std::size_t n) {
    std::vector<stitch::FeatureMatch> p;
    for (std::size_t k = 0; k < n; ++k) p.emplace_back(k, k);
    return p;
}

// Scale 1 and offset 0 leave a height such as 0.5 as it is. There are eight entries though the
// tests use at most three views, so build_tracks must accept a list longer than the view count.
const std::vector<std::pair<double, double>> kSameHeights(8, {1.0, 0.0});

TEST(BuildTracks, EdgeToleranceDependsOnThePairCount) {
    struct Case {
        const char* what;
        std::size_t pairs;
        double disagreement;
        bool used;
    };
    // 15° and 35° in radians, written as literals so the boundary cases sit on one exact double. A
    // product such as 15.0 * kTrDeg could round to a neighbouring value and land on the other side
    // of the limit.
    const double tight = 0.2617993877991494, wide = 0.6108652381980153;
    // The limit is 15° up to 23 pairs and 35° from 24 pairs, and the limit itself still passes.
    // The NaN and infinite offsets come with 30 pairs, so they must be rejected even under the
    // wider limit.
    for (const Case c : {
             Case{"23 pairs at 20 degrees", 23, 20.0 * kTrDeg, false},
             Case{"24 pairs at 20 degrees", 24, 20.0 * kTrDeg, true},
             Case{"23 pairs at 14 degrees", 23, 14.0 * kTrDeg, true},
             Case{"exactly 15 degrees", 5, tight, true},
             Case{"just over 15 degrees", 5, std::nextafter(tight, 1.0), false},
             Case{"exactly -15 degrees", 5, -tight, true},
             Case{"exactly 35 degrees", 30, wide, true},
             Case{"just over 35 degrees", 30, std::nextafter(wide, 1.0), false},
             Case{"a full turn off is no disagreement", 5, 2.0 * std::numbers::pi, true},
             Case{"a NaN offset", 30, std::numeric_limits<double>::quiet_NaN(), false},
             Case{"an infinite offset", 30, std::numeric_limits<double>::infinity(), false},
         }) {
        const Keypoints kps = grid_keypoints(2, c.pairs);
        // With both views at angle 0 the expected offset is 0, so the edge's own offset is the
        // whole disagreement.
        const std::vector<std::optional<double>> angles{0.0, 0.0};
        const std::vector<stitch::PlacementEdge> edges{edge(0, 1, c.disagreement, diagonal_pairs(c.pairs))};
        const auto tracks = build_tracks(2, kps, angles, kSameHeights, edges);
        // An edge is taken or dropped as a whole: the count is either one track per pair or zero,
        // never a part of the pairs.
        EXPECT_EQ(tracks.size(), c.used ? c.pairs : 0u) << c.what;
    }
}

TEST(BuildTracks, TriangleAcrossHalfTurnAveragesCircularly) {
    // Views at 170°, −170° and 180°; one keypoint each, seen at 9°, −9° and
    // 0° from the view centre: global azimuths 179°, −179° and 180°.
    const Keypoints kps{{kp(9.0 * kTrDeg, 0.4, 1, 2)}, {kp(-9.0 * kTrDeg, 0.5, 3, 4)}, {kp(0.0, 0.6, 5, 6)}};
    // A plain mean of 179°, −179° and 180° would be 60°, on the wrong side of the vessel. The
    // angle differences also need whole turns removed: −170° − 170° = −340°, which is the 20° of
    // the first edge.
    const std::vector<std::optional<double>> angles{170.0 * kTrDeg, -170.0 * kTrDeg, 180.0 * kTrDeg};
    // Offsets as measured: j − i, here consistent up to whole turns.
    const std::vector<stitch::PlacementEdge> edges{edge(0, 1, 20.0 * kTrDeg, {{0, 0}}),
                                                   edge(1, 2, -10.0 * kTrDeg, {{0, 0}}),
                                                   edge(0, 2, 10.0 * kTrDeg, {{0, 0}})};
    const auto tracks = build_tracks(3, kps, angles, kSameHeights, edges);
    ASSERT_EQ(tracks.size(), 1u);
    // +π and −π are the same azimuth and rounding may give either, hence the absolute value.
    EXPECT_NEAR(std::fabs(tracks[0].theta), std::numbers::pi, 1e-12);
    EXPECT_NEAR(tracks[0].t, 0.5, 1e-15);
    // Each observation carries its view index and the photograph position of its keypoint, not the
    // azimuth or height.
    EXPECT_EQ(tracks[0].observations,
              (std::vector<TrackObservation>{{0, 1.0, 2.0}, {1, 3.0, 4.0}, {2, 5.0, 6.0}}));
}

TEST(BuildTracks, GroupsThatRevisitAViewOrLackAzimuthsGiveNoTrack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::optional<double>> angles{0.0, 0.0, 0.0};
    struct Case {
        const char* what;
        Keypoints kps;
        std::vector<stitch::PlacementEdge> edges;
        std::size_t tracks;
    };
    // In the first case both edges share B0, so the group holds A0, B0 and A1 and is dropped whole
    // rather than split. With a single finite azimuth only one member is left, too few for a
    // track. Of the pairs {0, 0}, {2, 1} and {1, 5} on lists of two keypoints, only the first is
    // in range, and it still counts.
    const std::vector<Case> cases{
        {"A0-B0 and B0-A1 join two keypoints of A", grid_keypoints(3, 2),
         {edge(0, 1, 0.0, {{0, 0}}), edge(1, 0, 0.0, {{0, 1}})}, 0},
        {"all but one azimuth not finite", {{kp(nan, 0.5)}, {kp(0.1, 0.5)}, {kp(INFINITY, 0.5)}},
         {edge(0, 1, 0.0, {{0, 0}}), edge(1, 2, 0.0, {{0, 0}})}, 0},
        {"one azimuth not finite of three", {{kp(nan, 0.5)}, {kp(0.1, 0.5)}, {kp(0.2, 0.5)}},
         {edge(0, 1, 0.0, {{0, 0}}), edge(1, 2, 0.0, {{0, 0}})}, 1},
        {"pairs beyond the keypoint lists are skipped", grid_keypoints(3, 2),
         {edge(0, 1, 0.0, {{0, 0}, {2, 1}, {1, 5}})}, 1},
        {"an edge without pairs", grid_keypoints(3, 2), {edge(0, 1, 0.0, {})}, 0},
        {"an edge to a view beyond n", grid_keypoints(3, 2), {edge(0, 3, 0.0, {{0, 0}})}, 0},
    };
    for (const Case& c : cases) {
        const auto tracks = build_tracks(3, c.kps, angles, kSameHeights, c.edges);
        EXPECT_EQ(tracks.size(), c.tracks) << c.what;
    }
    // The surviving track of three keeps only the finite members.
    const auto tracks = build_tracks(3, cases[2].kps, angles, kSameHeights, cases[2].edges);
    // This rebuilds the case at index 2, so a case inserted before it would change what is checked
    // here. The finite members are at 0.1 and 0.2, hence the mean of 0.15.
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].observations.size(), 2u);
    EXPECT_NEAR(tracks[0].theta, 0.15, 1e-12);
}

TEST(BuildTracks, UnplacedViewsAndNoViewsGiveNothing) {
    const Keypoints kps = grid_keypoints(3, 4);
    const std::vector<stitch::PlacementEdge> edges{edge(0, 1, 0.0, diagonal_pairs(4)), edge(1, 2, 0.0, diagonal_pairs(4))};
    const std::vector<std::optional<double>> none(3, std::nullopt);
    // Three separate ways to get nothing: no view has an angle, there are no views at all, and
    // placed views have no edges.
    EXPECT_TRUE(build_tracks(3, kps, none, kSameHeights, edges).empty());
    EXPECT_TRUE(build_tracks(0, {}, {}, {}, {}).empty());
    EXPECT_TRUE(build_tracks(3, kps, std::vector<std::optional<double>>{0.0, 0.0, 0.0}, kSameHeights, {}).empty());
    // View 2 unplaced: the tracks of view 0 and 1 stand, without view 2.
    const std::vector<std::optional<double>> two{0.0, 0.0, std::nullopt};
    const auto tracks = build_tracks(3, kps, two, kSameHeights, edges);
    // The edge between views 1 and 2 passes the tolerance in no sense once view 2 has no angle, so
    // only the four pairs of views 0 and 1 remain.
    ASSERT_EQ(tracks.size(), 4u);
    for (const BaTrack& t : tracks) EXPECT_EQ(t.observations.size(), 2u);
}

TEST(BuildTracks, HeightsAreMappedClampedAndAveraged) {
    // View 0 maps t to 2t − 0.1, view 1 to t + 0.3.
    const Keypoints kps{{kp(0.0, 0.3), kp(0.0, 0.02)}, {kp(0.0, 0.4), kp(0.0, 0.9)}};
    const std::vector<std::pair<double, double>> heights{{2.0, -0.1}, {1.0, 0.3}};
    const std::vector<std::optional<double>> angles{0.0, 0.0};
    // All four keypoints lie at azimuth 0, so the two tracks are kept apart by keypoint index
    // alone, not by position.
    const auto tracks = build_tracks(2, kps, angles, heights, {{edge(0, 1, 0.0, {{0, 0}, {1, 1}})}});
    ASSERT_EQ(tracks.size(), 2u);
    // 2 · 0.3 − 0.1 = 0.5 and 0.4 + 0.3 = 0.7. For the second track, averaging before clamping
    // would give (−0.06 + 1.2) / 2 = 0.57 instead of 0.5, so the order of the two steps matters.
    EXPECT_NEAR(tracks[0].t, (0.5 + 0.7) / 2.0, 1e-15);
    // 2·0.02 − 0.1 < 0.01 and 0.9 + 0.3 > 0.99 are clamped first.
    EXPECT_NEAR(tracks[1].t, (0.01 + 0.99) / 2.0, 1e-15);
}

TEST(BuildTracks, AzimuthAddsTheViewAngle) {
    const Keypoints kps{{kp(0.1, 0.5)}, {kp(-0.2, 0.5)}};
    const std::vector<std::optional<double>> angles{0.5, 0.8};
    // The offset 0.3 equals 0.8 − 0.5, so the edge has no disagreement. Both members land on 0.6,
    // as 0.5 + 0.1 and 0.8 − 0.2.
    const auto tracks = build_tracks(2, kps, angles, kSameHeights, {{edge(0, 1, 0.3, {{0, 0}})}});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_NEAR(tracks[0].theta, 0.6, 1e-15);
}

TEST(BuildTracks, TracksComeInTheOrderOfTheirFirstMember) {
    // Edges list the group of view 0's keypoint 2 first, and join view 1
    // and 2 alone; the group order follows (view, keypoint) of the first
    // member whatever the edge order and the forest's roots.
    const Keypoints kps = grid_keypoints(3, 3);
    const std::vector<std::optional<double>> angles{0.0, 0.0, 0.0};
    // The last two edges run from the higher view to the lower, so the first member of a group can
    // stand on either side of a pair.
    const std::vector<stitch::PlacementEdge> edges{edge(1, 2, 0.0, {{2, 0}}), edge(0, 2, 0.0, {{2, 1}}),
                                                   edge(1, 0, 0.0, {{0, 0}}), edge(2, 1, 0.0, {{2, 1}})};
    const auto tracks = build_tracks(3, kps, angles, kSameHeights, edges);
    ASSERT_EQ(tracks.size(), 4u);
    // In grid_keypoints x is 100 · view + keypoint, so x names the member: 101 is keypoint 1 of
    // view 1.
    const auto first = [](const BaTrack& t) { return std::pair{t.observations[0].view, t.observations[0].x}; };
    // Members (view, keypoint): {(0,0),(1,0)}, {(0,2),(2,1)}, {(1,1),(2,2)}, {(1,2),(2,0)}.
    EXPECT_EQ(first(tracks[0]), (std::pair<std::size_t, double>{0, 0.0}));
    EXPECT_EQ(first(tracks[1]), (std::pair<std::size_t, double>{0, 2.0}));
    EXPECT_EQ(first(tracks[2]), (std::pair<std::size_t, double>{1, 101.0}));
    EXPECT_EQ(first(tracks[3]), (std::pair<std::size_t, double>{1, 102.0}));
    // Observations follow view order inside a group.
    EXPECT_EQ(tracks[3].observations[1].view, 2u);
    EXPECT_EQ(tracks[3].observations[1].x, 200.0);
}

// By default every parameter is free; a missing theta0 stands for a view without a starting angle.
BaViewInput view_input(std::optional<double> theta0, bool focal_fixed = false, bool tilt_fixed = false,
                       bool axis_fixed = false) {
    BaViewInput v;
    v.theta0 = theta0;
    v.focal_fixed = focal_fixed;
    v.tilt_fixed = tilt_fixed;
    v.axis_fixed = axis_fixed;
    return v;
}

// Coordinates stay 0 because the expected layouts depend only on which views are observed. The
// indices are not checked, so a track can name a view that does not exist.
BaTrack track_of(std::initializer_list<std::size_t> views) {
    BaTrack t;
    for (std::size_t v : views) t.observations.push_back({v, 0.0, 0.0});
    return t;
}

using Slots = std::array<std::optional<std::size_t>, kSlots>;

// Entry 0 is the focal shared by all views. The reference view 0 has no entry in slot 0 and takes
// 1 to 5, view 1 takes 6 to 11, and the profile's 20 entries follow from 12, which makes 32.
TEST(ParamLayout, TwoFreeViewsMakeThirtyTwoEntries) {
    const std::vector<BaViewInput> views{view_input(0.0), view_input(1.0)};
    const std::vector<BaTrack> tracks{track_of({0, 1})};
    const ParamLayout l = ParamLayout::build(views, 0, tracks);
    EXPECT_EQ(l.focal_index, std::optional<std::size_t>{0});
    EXPECT_EQ(l.focal_free, (std::vector<bool>{true, true}));
    EXPECT_EQ(l.view_index[0], (Slots{std::nullopt, 1, 2, 3, 4, 5}));
    EXPECT_EQ(l.view_index[1], (Slots{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(l.profile_offset, 12u);
    EXPECT_EQ(l.len, 32u);
}

TEST(ParamLayout, FixedParametersAndUnseenViewsTakeNoEntry) {
    struct Case {
        const char* what;
        std::vector<BaViewInput> views;
        std::size_t reference;
        std::vector<BaTrack> tracks;
        // Empty when no view has a free focal; the view entries then start at 0 instead of 1.
        std::optional<std::size_t> focal_index;
        std::vector<Slots> slots;
        std::size_t len;
    };
    // A dropped parameter leaves no gap: later entries move down. Slot 0 is empty for the
    // reference, for a view without theta0 and for an unobserved view, which still keeps its other
    // five: 1 + 5 + 6 + 5 + 20 = 37. A fixed tilt empties slot 3, a fixed axis slots 4 and 5. In
    // the track {0, 5} view 5 does not exist, so view 1 counts as unobserved.
    const std::vector<Case> cases{
        {"no free focal: the first view starts at 0",
         {view_input(0.0, true), view_input(1.0, true)}, 0, {track_of({0, 1})}, std::nullopt,
         {Slots{std::nullopt, 0, 1, 2, 3, 4}, Slots{5, 6, 7, 8, 9, 10}}, 31},
        {"one free focal is enough for the shared entry",
         {view_input(0.0, true), view_input(1.0, false)}, 0, {track_of({0, 1})}, 0,
         {Slots{std::nullopt, 1, 2, 3, 4, 5}, Slots{6, 7, 8, 9, 10, 11}}, 32},
        {"no theta0", {view_input(0.0), view_input(std::nullopt)}, 0, {track_of({0, 1})}, 0,
         {Slots{std::nullopt, 1, 2, 3, 4, 5}, Slots{std::nullopt, 6, 7, 8, 9, 10}}, 31},
        {"not observed", {view_input(0.0), view_input(1.0), view_input(2.0)}, 0, {track_of({0, 1})}, 0,
         {Slots{std::nullopt, 1, 2, 3, 4, 5}, Slots{6, 7, 8, 9, 10, 11}, Slots{std::nullopt, 12, 13, 14, 15, 16}}, 37},
        {"observations beyond the views are ignored", {view_input(0.0), view_input(1.0)}, 0, {track_of({0, 5})}, 0,
         {Slots{std::nullopt, 1, 2, 3, 4, 5}, Slots{std::nullopt, 6, 7, 8, 9, 10}}, 31},
        {"reference other than the first", {view_input(0.0), view_input(1.0)}, 1, {track_of({0, 1})}, 0,
         {Slots{1, 2, 3, 4, 5, 6}, Slots{std::nullopt, 7, 8, 9, 10, 11}}, 32},
        {"tilt fixed", {view_input(0.0, false, true), view_input(1.0)}, 0, {track_of({0, 1})}, 0,
         {Slots{std::nullopt, 1, 2, std::nullopt, 3, 4}, Slots{5, 6, 7, 8, 9, 10}}, 31},
        {"axis fixed", {view_input(0.0), view_input(1.0, false, false, true)}, 0, {track_of({0, 1})}, 0,
         {Slots{std::nullopt, 1, 2, 3, 4, 5}, Slots{6, 7, 8, 9, std::nullopt, std::nullopt}}, 30},
        {"no views", {}, 0, {}, std::nullopt, {}, 20},
    };
    for (const Case& c : cases) {
        // In the case without views, reference 0 is already past the end of the list, and build
        // must still return a layout.
        const ParamLayout l = ParamLayout::build(c.views, c.reference, c.tracks);
        EXPECT_EQ(l.focal_index, c.focal_index) << c.what;
        EXPECT_EQ(l.view_index, c.slots) << c.what;
        EXPECT_EQ(l.len, c.len) << c.what;
        // The profile is the last block and has 20 entries in each case, even without views, where
        // it starts at 0.
        EXPECT_EQ(l.profile_offset + 20, l.len) << c.what;
    }
}

}  // namespace
}  // namespace ostrel::sor_ba
