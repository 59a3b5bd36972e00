// Angular placement and loop relaxation: hand-made candidate pairs for the
// tree's growth, re-rooting, edge choice and loop measures; generated rings
// of views for the whole road from feature matches to angles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/detail/placement.hpp"
#include "ostrel_test/feature_gen.hpp"

namespace ostrel::stitch {
namespace {

constexpr double kPlDeg = std::numbers::pi / 180.0;
using Link = std::pair<std::size_t, std::size_t>;

OffsetCandidate cand(double offset_deg, std::size_t inliers, double density = 1.0) {
    OffsetCandidate c;
    c.offset = offset_deg * kPlDeg;
    for (std::size_t k = 0; k < inliers; ++k) c.inliers.emplace_back(k, k);
    c.density = density;
    return c;
}

CandidatePair cpair(std::size_t i, std::size_t j, std::vector<OffsetCandidate> cs) { return {i, j, std::move(cs)}; }

double deg_of(const std::optional<double>& a) { return *a / kPlDeg; }

TEST(Place, NoCandidatePairsPlacesOnlyTheReference) {
    const Placement p = place_candidates(4, {}, 2, 8);
    ASSERT_EQ(p.angles.size(), 4u);
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(p.angles[v].has_value(), v == 2) << v;
        EXPECT_FALSE(p.links[v].has_value()) << v;
        EXPECT_EQ(p.heights[v], (std::pair<double, double>{1.0, 0.0}));
    }
    EXPECT_EQ(*p.angles[2], 0.0);
    EXPECT_TRUE(p.edges.empty());
    EXPECT_FALSE(p.loop_error);
    EXPECT_FALSE(p.loop_cost);

    // The same through the features: matches too few to vote.
    const std::vector<std::vector<Feature>> features(3, std::vector<Feature>(2));
    const Placement q = place(features, PairMatches{{{0, 1}, {{0, 0}, {1, 1}}}}, 1, 8, false);
    EXPECT_EQ(q.angles, (std::vector<std::optional<double>>{std::nullopt, 0.0, std::nullopt}));
    EXPECT_TRUE(q.edges.empty());
}

TEST(Place, SinglePairHasNoLoopMeasure) {
    const std::vector<CandidatePair> pairs{cpair(0, 1, {cand(40.0, 50)})};
    for (std::size_t reference : {0u, 1u}) {
        const Placement p = place_candidates(2, pairs, reference, 8);
        const std::size_t other = 1 - reference;
        EXPECT_EQ(*p.angles[reference], 0.0);
        EXPECT_NEAR(deg_of(p.angles[other]), reference == 0 ? 40.0 : -40.0, 1e-9);
        EXPECT_FALSE(p.links[reference]);
        EXPECT_EQ(p.links[other], (Link{reference, 50}));
        ASSERT_EQ(p.edges.size(), 1u);
        EXPECT_NEAR(p.edges[0].offset, 40.0 * kPlDeg, 1e-15);
        EXPECT_EQ(p.edges[0].inliers.size(), 50u);
        EXPECT_FALSE(p.loop_error);
        EXPECT_FALSE(p.loop_cost);
    }
}

// View 2 is placed first (pair 0-2 holds the most inliers); view 1 then goes
// where both its neighbours agree (50°, 90 inliers), not where its
// best-supported candidate alone puts it (38°, 100 inliers).
TEST(Place, GrowthPrefersTheAngleAllPlacedNeighboursAgreeOn) {
    const std::vector<CandidatePair> pairs{cpair(0, 1, {cand(38.0, 100), cand(50.0, 90)}),
                                           cpair(0, 2, {cand(90.0, 120)}), cpair(1, 2, {cand(40.0, 80)})};
    const Placement p = place_candidates(3, pairs, 0, 8);
    EXPECT_NEAR(deg_of(p.angles[1]), 50.0, 1e-9);
    EXPECT_NEAR(deg_of(p.angles[2]), 90.0, 1e-9);
    EXPECT_EQ(p.links[1], (Link{0, 90}));
    EXPECT_EQ(p.links[2], (Link{0, 120}));
    // The edge of pair 0-1 is the candidate within 10° of the placement.
    EXPECT_NEAR(p.edges[0].offset / kPlDeg, 50.0, 1e-9);
    EXPECT_EQ(p.edges[0].inliers.size(), 90u);
    // Pair 1-2 is a loop edge that closes no loop around the vessel.
    ASSERT_TRUE(p.loop_error);
    EXPECT_NEAR(*p.loop_error, 0.0, 1e-12);
    EXPECT_FALSE(p.loop_cost);
}

// Views 0..3 in a chain (0-1 30° with 50 inliers, 1-2 45° with 100, 2-3
// 50° with 60) and views 4, 5 tied only to each other. The root is view 1,
// the first view of the best pair of the reference's component.
TEST(Place, ReRootingAtTheReferenceReversesThePath) {
    const std::vector<CandidatePair> pairs{cpair(0, 1, {cand(30.0, 50)}), cpair(1, 2, {cand(45.0, 100)}),
                                           cpair(2, 3, {cand(50.0, 60)}),
                                           cpair(4, 5, {cand(20.0, 200), cand(25.0, 300)})};
    struct Row {
        std::size_t reference;
        std::vector<std::optional<Link>> links;
        std::vector<double> angles;  // degrees, views 0..3
    };
    const Row rows[] = {
        {1, {Link{1, 50}, std::nullopt, Link{1, 100}, Link{2, 60}}, {-30.0, 0.0, 45.0, 95.0}},
        {3, {Link{1, 50}, Link{2, 100}, Link{3, 60}, std::nullopt}, {-125.0, -95.0, -50.0, 0.0}},
        {0, {std::nullopt, Link{0, 50}, Link{1, 100}, Link{2, 60}}, {0.0, 30.0, 75.0, 125.0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reference);
        const Placement p = place_candidates(6, pairs, r.reference, 8);
        for (std::size_t v = 0; v < 4; ++v) {
            EXPECT_EQ(p.links[v], r.links[v]) << v;
            EXPECT_NEAR(deg_of(p.angles[v]), r.angles[v], 1e-9) << v;
        }
        EXPECT_EQ(*p.angles[r.reference], 0.0);
        // Outside the reference's component: unplaced, and the pair's edge
        // is its first candidate.
        EXPECT_FALSE(p.angles[4]);
        EXPECT_FALSE(p.angles[5]);
        EXPECT_FALSE(p.links[4]);
        EXPECT_FALSE(p.links[5]);
        ASSERT_EQ(p.edges.size(), 4u);
        EXPECT_EQ(p.edges[3].inliers.size(), 200u);
        EXPECT_FALSE(p.loop_error);
    }
}

// Views 0, 1, 2 at 0°, 40°, 70° through pairs 0-1 and 1-2; pair 0-2's
// candidates (of low density, so they do not steer the growth) decide its
// edge.
TEST(Place, EdgeIsTheAgreeingCandidateWithTheMostInliers) {
    struct Row {
        const char* name;
        std::vector<OffsetCandidate> candidates;
        double chosen_deg;
    };
    const Row rows[] = {
        {"most_inliers_within_10_degrees", {cand(75.0, 10, 0.01), cand(68.0, 20, 0.01)}, 68.0},
        {"later_on_equal_inliers", {cand(75.0, 20, 0.01), cand(68.0, 20, 0.01)}, 68.0},
        {"first_with_most", {cand(68.0, 20, 0.01), cand(75.0, 10, 0.01)}, 68.0},
        {"agreeing_beats_more_inliers", {cand(81.0, 20, 0.01), cand(62.0, 5, 0.01)}, 62.0},
        {"none_within_10_degrees_gives_the_first", {cand(90.0, 20, 0.01), cand(50.0, 30, 0.01)}, 90.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<CandidatePair> pairs{cpair(0, 1, {cand(40.0, 100)}), cpair(0, 2, r.candidates),
                                               cpair(1, 2, {cand(30.0, 100)})};
        const Placement p = place_candidates(3, pairs, 0, 8);
        EXPECT_NEAR(deg_of(p.angles[2]), 70.0, 1e-9);
        EXPECT_EQ(p.links[2], (Link{1, 100}));
        EXPECT_NEAR(p.edges[1].offset / kPlDeg, r.chosen_deg, 1e-9);
    }
}

// Three views: 0-1 (100 inliers) and 1-2 (90) form the tree, 0-2 the
// possible loop edge; 0-1 and 1-2 step 120° and 121°, so the residual of
// 0-2 is its offset minus −119°.
TEST(Place, LoopMeasuresOfARingOfThree) {
    struct Row {
        const char* name;
        double offset01, offset12, offset02;
        std::size_t inliers02;
        std::optional<double> loop_error_deg;
        std::optional<double> loop_cost;
    };
    const auto cost = [](double residual_deg) {
        const double x = residual_deg / 5.0;
        return 1.0 - std::exp(-0.5 * x * x);
    };
    const Row rows[] = {
        {"closing_residual_2_degrees", 120.0, 121.0, -117.0, 50, 2.0, cost(2.0)},
        {"closing_residual_12_degrees_only_in_the_cost", 120.0, 121.0, -107.0, 50, std::nullopt, cost(12.0)},
        {"loop_edge_at_2g_inliers", 120.0, 121.0, -117.0, 16, 2.0, cost(2.0)},
        {"no_loop_edge_below_2g_inliers", 120.0, 121.0, -117.0, 15, std::nullopt, std::nullopt},
        {"arc_not_closing_the_ring", 40.0, 40.0, 82.0, 50, 2.0, std::nullopt},
        // Off by 120°: neither small enough for the error nor closing.
        {"disagreeing_edge_closing_nothing", 40.0, 40.0, -40.0, 50, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<CandidatePair> pairs{cpair(0, 1, {cand(r.offset01, 100)}),
                                               cpair(0, 2, {cand(r.offset02, r.inliers02)}),
                                               cpair(1, 2, {cand(r.offset12, 90)})};
        const Placement p = place_candidates(3, pairs, 0, 8);
        EXPECT_EQ(p.links[1], (Link{0, 100}));
        EXPECT_EQ(p.links[2], (Link{1, 90}));
        ASSERT_EQ(p.loop_error.has_value(), r.loop_error_deg.has_value());
        if (r.loop_error_deg) {
            EXPECT_NEAR(*p.loop_error / kPlDeg, *r.loop_error_deg, 1e-9);
        }
        ASSERT_EQ(p.loop_cost.has_value(), r.loop_cost.has_value());
        if (r.loop_cost) {
            EXPECT_NEAR(*p.loop_cost, *r.loop_cost, 1e-12);
        }
    }
}

// A loop closure error is reported only for a placement whose links go all
// the way round: shortcuts of an open chain agree with it however far the
// chain is from closing, and a cluster of views has no loop to close.
TEST(Place, ClosedLoopErrorOnlyWhenTheRingCloses) {
    // Twelve views 30° apart (each step 0.1° long); neighbours share 100
    // inliers, views two apart 40 (a shortcut 0.2° off the two steps, with
    // at least 2g). No pair matches across the gap between views `gap` and
    // `gap` + 1 (12: no gap).
    const auto ring = [](std::size_t gap) {
        std::vector<CandidatePair> pairs;
        for (std::size_t i = 0; i < 12; ++i) {
            const std::size_t j = (i + 1) % 12, k = (i + 2) % 12;
            if (i != gap)
                pairs.push_back(i < j ? cpair(i, j, {cand(30.1, 100)}) : cpair(j, i, {cand(-30.1, 100)}));
            if (i != gap && j != gap)
                pairs.push_back(i < k ? cpair(i, k, {cand(60.4, 40)}) : cpair(k, i, {cand(-60.4, 40)}));
        }
        return pairs;
    };
    // Eight views that matched as if they stood within ±8° of each other.
    std::vector<CandidatePair> cluster;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = i + 1; j < 8; ++j)
            cluster.push_back(cpair(i, j, {cand(2.0 * (static_cast<double>(j) - static_cast<double>(i)) + 0.3, 60)}));
    struct Row {
        const char* name;
        std::size_t views;
        std::vector<CandidatePair> pairs;
        bool closed;
    };
    const Row rows[] = {
        {"ring_of_twelve", 12, ring(12), true},
        {"ring_of_twelve_without_the_pair_4_5", 12, ring(4), false},
        {"ring_of_twelve_without_the_pair_11_0", 12, ring(11), false},
        {"cluster_of_eight", 8, cluster, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Placement p = place_candidates(r.views, r.pairs, 0, 8);
        for (std::size_t v = 0; v < r.views; ++v) EXPECT_TRUE(p.angles[v].has_value()) << v;
        // The shortcuts give every one of them a loop error …
        ASSERT_TRUE(p.loop_error.has_value());
        std::printf("[ figure   ] %s: shortcut error %.2f°, reported %s\n", r.name, *p.loop_error / kPlDeg,
                    closed_loop_error(p) ? "as the loop closure error" : "not at all (loop not closed)");
        EXPECT_LT(*p.loop_error / kPlDeg, 1.0);
        // … but only the closed ring has one to report, and only its ring
        // closes through a link that agrees.
        EXPECT_EQ(closed_loop_error(p).has_value(), r.closed);
        EXPECT_EQ(p.ring_closed, r.closed);
        if (r.closed) {
            EXPECT_EQ(*closed_loop_error(p), *p.loop_error);
        }
    }
}

// The offset candidates that the photographs of a vase with repeating bands
// gave, eight views 45° apart round it: a wave band that repeats five times
// round the vessel (72°) and a row of seven arcs (51.4°) match views a repeat
// or two from their sides as strongly as their neighbours (views three apart
// at -8°, two apart at 17°), and only the neighbours' links (44–45°) agree
// round the ring. The first ring has every neighbour's link, the second
// found by other masks too.
std::vector<CandidatePair> banded_vase_level() {
    return {cpair(0, 1, {cand(-6.5, 12, 0.059), cand(43.7, 13, 0.093)}),
            cpair(0, 2, {cand(17.9, 9, 0.047)}),
            cpair(0, 3, {cand(-8.1, 15, 0.074)}),
            cpair(0, 5, {cand(9.1, 8, 0.040)}),
            cpair(0, 7, {cand(6.5, 13, 0.064), cand(-43.8, 9, 0.055)}),
            cpair(1, 2, {cand(44.8, 12, 0.070), cand(-6.6, 8, 0.033)}),
            cpair(1, 4, {cand(-7.6, 11, 0.048)}),
            cpair(1, 6, {cand(8.6, 9, 0.037)}),
            cpair(2, 3, {cand(43.4, 12, 0.045)}),
            cpair(2, 4, {cand(16.9, 10, 0.033)}),
            cpair(2, 5, {cand(-9.1, 17, 0.055)}),
            cpair(2, 7, {cand(8.2, 14, 0.053)}),
            cpair(3, 4, {cand(44.2, 14, 0.067)}),
            cpair(3, 5, {cand(18.2, 13, 0.043)}),
            cpair(3, 6, {cand(-8.6, 11, 0.034)}),
            cpair(4, 5, {cand(44.5, 16, 0.068), cand(-26.8, 10, 0.034)}),
            cpair(4, 7, {cand(-6.5, 10, 0.037)}),
            cpair(5, 6, {cand(44.2, 18, 0.073)}),
            cpair(6, 7, {cand(44.7, 19, 0.091)})};
}

std::vector<CandidatePair> banded_vase_detected() {
    return {cpair(0, 1, {cand(-8.2, 19, 0.084), cand(44.8, 10, 0.056)}),
            cpair(0, 3, {cand(-7.7, 13, 0.058)}),
            cpair(0, 7, {cand(-43.5, 17, 0.082), cand(9.1, 9, 0.041)}),
            cpair(1, 2, {cand(44.6, 17, 0.073)}),
            cpair(1, 4, {cand(-7.6, 14, 0.052)}),
            cpair(1, 6, {cand(9.7, 10, 0.037)}),
            cpair(2, 3, {cand(44.0, 23, 0.084)}),
            cpair(2, 4, {cand(16.9, 14, 0.046)}),
            cpair(2, 5, {cand(-8.0, 16, 0.051)}),
            cpair(2, 7, {cand(8.8, 16, 0.055)}),
            cpair(3, 4, {cand(45.0, 15, 0.062)}),
            cpair(3, 5, {cand(18.3, 12, 0.037)}),
            cpair(3, 6, {cand(-8.2, 17, 0.052)}),
            cpair(4, 5, {cand(44.8, 23, 0.088), cand(-26.3, 8, 0.027)}),
            cpair(4, 6, {cand(18.9, 12, 0.039)}),
            cpair(4, 7, {cand(-8.3, 13, 0.044)}),
            cpair(5, 6, {cand(44.1, 16, 0.053)}),
            cpair(6, 7, {cand(44.3, 21, 0.085)})};
}

// Links a repeat of the pattern away from the truth agree with one another,
// and a growth that adds each view by the support of its placed neighbours
// follows them once one of them has placed a view. The views are placed by
// the links that agree round the ring instead: no view stands on the side
// of another it does not match, the ring closes through its weaker links,
// and the relaxation spreads its error.
TEST(PlaceRepeats, BandedVaseRingsArePlacedByTheLinksThatAgreeRoundTheRing) {
    struct Row {
        const char* name;
        std::vector<CandidatePair> pairs;
    };
    const Row rows[] = {{"level_ring_true_masks", banded_vase_level()},
                        {"level_ring_detected_masks", banded_vase_detected()}};
    for (const Row& r : rows) {
        for (std::size_t reference : {0u, 3u}) {
            SCOPED_TRACE(testing::Message() << r.name << ", reference " << reference);
            Placement p = place_candidates(8, r.pairs, reference, 8);
            EXPECT_TRUE(p.loop_error.has_value());
            EXPECT_TRUE(p.ring_closed);
            if (p.loop_error) {
                EXPECT_LT(*p.loop_error / kPlDeg, 7.0);
            }
            relax(p, reference);
            EXPECT_EQ(*p.angles[reference], 0.0);
            double worst = 0.0;
            for (std::size_t v = 0; v < 8; ++v) {
                ASSERT_TRUE(p.angles[v]) << v;
                const double truth = 45.0 * (static_cast<double>(v) - static_cast<double>(reference));
                const double e = std::fabs(wrap_angle(*p.angles[v] - truth * kPlDeg)) / kPlDeg;
                EXPECT_LT(e, 3.0) << "view " << v << " at " << deg_of(p.angles[v]) << "°";
                worst = std::max(worst, e);
            }
            std::printf("[ figure   ] %s, reference %zu: worst view %.2f° from its side\n", r.name, reference, worst);
        }
    }
}

// The first four views of the level ring: an open chain that no overlap
// decides (view 3 at -8° stands 52° from view 1). The link of views three
// apart claims an overlap of almost the whole view with no more matches
// than a neighbour's, and weighs less than the neighbours' links: view 3 is
// placed from view 2.
TEST(PlaceRepeats, OpenChainOfBandedViewsFollowsTheNeighboursLinks) {
    std::vector<CandidatePair> four;
    for (const CandidatePair& p : banded_vase_level())
        if (p.i < 4 && p.j < 4) four.push_back(p);
    const Placement p = place_candidates(4, four, 0, 8);
    for (std::size_t v = 0; v < 4; ++v) {
        ASSERT_TRUE(p.angles[v]) << v;
        EXPECT_LT(std::fabs(wrap_angle(*p.angles[v] - 45.0 * static_cast<double>(v) * kPlDeg)) / kPlDeg, 4.0)
            << "view " << v << " at " << deg_of(p.angles[v]) << "°";
    }
    EXPECT_EQ(p.links[3], (Link{2, 12}));
    EXPECT_FALSE(p.ring_closed);
}

// A wrong link that the ring cannot refute (it would put view 0 onto the
// side of view 2, which it does not match) leaves the growth's placement
// as it was, with no loop to measure.
TEST(PlaceRepeats, AWrongLinkTheOverlapsRefuteLeavesTheGrowthsPlacement) {
    // Four views 45° apart in a chain, and a weak link 0-3 that says 20°
    // (it would put view 0 25° from view 2, with which it has no link).
    const std::vector<CandidatePair> chain{cpair(0, 1, {cand(45.0, 40)}), cpair(1, 2, {cand(45.0, 40)}),
                                           cpair(2, 3, {cand(45.0, 40)})};
    std::vector<CandidatePair> with_wrong = chain;
    with_wrong.push_back(cpair(0, 3, {cand(20.0, 9)}));
    const Placement plain = place_candidates(4, chain, 0, 8);
    const Placement wrong = place_candidates(4, with_wrong, 0, 8);
    EXPECT_EQ(wrong.angles, plain.angles);
    EXPECT_EQ(wrong.links, plain.links);
    EXPECT_FALSE(wrong.loop_error);
}

// The ring of eight views 45° ± 3° apart with a fifth of the matches wrong.
ostrel_test::FeatureScene ring_scene(std::uint64_t seed) {
    ostrel_test::FeatureSceneOptions o;
    o.seed = seed;
    return ostrel_test::make_feature_scene(o);
}

double worst_angle_error_deg(const Placement& p, const ostrel_test::FeatureScene& scene, std::size_t reference) {
    double worst = 0.0;
    for (std::size_t v = 0; v < scene.angles.size(); ++v) {
        EXPECT_TRUE(p.angles[v]) << "view " << v << " not placed";
        if (!p.angles[v]) return INFINITY;
        const double e = wrap_angle(*p.angles[v] - ostrel_test::true_relative_angle(scene, v, reference));
        worst = std::max(worst, std::fabs(e) / kPlDeg);
    }
    return worst;
}

TEST(PlaceRing, EightViewsWithWrongMatchesArePlacedWithinAFewTenthsOfADegree) {
    for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
        for (std::size_t reference : {0u, 5u}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", reference " << reference);
            const auto scene = ring_scene(seed);
            Placement p = place(scene.features, scene.pairs, reference, 8, false);
            EXPECT_LT(worst_angle_error_deg(p, scene, reference), 0.3);
            EXPECT_EQ(*p.angles[reference], 0.0);
            ASSERT_TRUE(p.loop_error);
            EXPECT_LT(*p.loop_error / kPlDeg, 0.5);
            ASSERT_TRUE(p.loop_cost);
            EXPECT_LT(*p.loop_cost, 0.1);
            // One edge for every pair: neighbours and views 90° apart.
            EXPECT_EQ(p.edges.size(), 16u);
            relax(p, reference);
            EXPECT_LT(worst_angle_error_deg(p, scene, reference), 0.3);
            EXPECT_EQ(*p.angles[reference], 0.0);
        }
    }
}

TEST(PlaceRing, SameResultWithOneThreadAndAll) {
    const auto scene = ring_scene(7);
    Placement one;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = place(scene.features, scene.pairs, 0, 8, false);
    }
    const Placement all = place(scene.features, scene.pairs, 0, 8, false);
    EXPECT_EQ(one, all);
    const std::vector<std::vector<Feature>>& f = scene.features;
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, tbb::info::default_concurrency());
    EXPECT_EQ(offset_candidates(f, scene.pairs, 8, false), offset_candidates(f, scene.pairs, 8, false));
}

TEST(FeatureScene, PairsFollowTheViewsSeparation) {
    const auto scene = ring_scene(11);
    ASSERT_EQ(scene.angles.size(), 8u);
    ASSERT_EQ(scene.pairs.size(), 16u);
    for (std::size_t k = 0; k < scene.pairs.size(); ++k) {
        const auto [i, j] = scene.pairs[k].first;
        const double apart = std::fabs(wrap_angle(scene.angles[j] - scene.angles[i])) / kPlDeg;
        const std::size_t truth = scene.true_matches[k];
        if (apart < 60.0) {
            EXPECT_NEAR(static_cast<double>(truth), 150.0, 20.0) << i << "-" << j;
        } else {
            EXPECT_NEAR(static_cast<double>(truth), 50.0, 20.0) << i << "-" << j;
        }
        // A fifth of the matches are wrong.
        EXPECT_NEAR(static_cast<double>(scene.pairs[k].second.size()), truth / 0.8, 1.0);
        // Every feature lies within the view's field; matched features
        // never share a position.
        for (const auto& [a, b] : scene.pairs[k].second) {
            EXPECT_LT(std::fabs(scene.features[i][a].theta), 61.0 * kPlDeg);
            const bool same = std::fabs(scene.features[i][a].x - scene.features[j][b].x) < 1e-9 &&
                              std::fabs(scene.features[i][a].y - scene.features[j][b].y) < 1e-9;
            EXPECT_FALSE(same);
        }
    }
    // The same seed gives the same scene.
    const auto again = ring_scene(11);
    EXPECT_EQ(again.features, scene.features);
    EXPECT_EQ(again.pairs, scene.pairs);
}

// Eight views at the chain angles k × 45.75°, edges k → k + 1 of 45.75°, so
// the closing edge 7 → 0 is 6° off; plus view 8 tied only to the unplaced
// view 9.
Placement chain_placement() {
    Placement p;
    p.loop_error = 6.0 * kPlDeg;
    for (std::size_t k = 0; k < 8; ++k) {
        p.angles.push_back(wrap_angle(static_cast<double>(k) * 45.75 * kPlDeg));
        p.edges.push_back({k, (k + 1) % 8, 45.75 * kPlDeg, std::vector<FeatureMatch>(100)});
    }
    p.angles.push_back(10.0 * kPlDeg);
    p.angles.push_back(std::nullopt);
    p.edges.push_back({8, 9, 5.0 * kPlDeg, std::vector<FeatureMatch>(100)});
    p.links.assign(10, std::nullopt);
    p.heights.assign(10, {1.0, 0.0});
    return p;
}

TEST(Relax, SpreadsTheClosingErrorOverTheRing) {
    Placement p = chain_placement();
    const Placement before = p;
    relax(p, 0);
    EXPECT_EQ(*p.angles[0], 0.0);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_NEAR(wrap_angle(*p.angles[k] - static_cast<double>(k) * 45.0 * kPlDeg) / kPlDeg, 0.0, 0.01) << k;
        const PlacementEdge& e = p.edges[k];
        EXPECT_NEAR(wrap_angle(*p.angles[e.j] - *p.angles[e.i] - e.offset) / kPlDeg, -0.75, 0.01) << k;
    }
    // Only the angles change; view 8, tied only to an unplaced view, stays.
    EXPECT_EQ(p.angles[8], before.angles[8]);
    EXPECT_FALSE(p.angles[9]);
    EXPECT_EQ(p.edges, before.edges);
    EXPECT_EQ(p.loop_error, before.loop_error);
    EXPECT_EQ(p.links, before.links);

    // Another reference stays where it was.
    Placement q = chain_placement();
    relax(q, 3);
    EXPECT_EQ(q.angles[3], before.angles[3]);
}

TEST(Relax, InconsistentEdgeTakesNoPart) {
    Placement plain = chain_placement();
    relax(plain, 0);
    Placement with = chain_placement();
    // 0 → 4 is 183° in the chain; this edge says 203°.
    with.edges.push_back({0, 4, wrap_angle(203.0 * kPlDeg), std::vector<FeatureMatch>(1000)});
    relax(with, 0);
    EXPECT_EQ(with.angles, plain.angles);
}

TEST(Relax, NothingChangesWithoutALoopError) {
    Placement p = chain_placement();
    p.loop_error.reset();
    const Placement before = p;
    relax(p, 0);
    EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace ostrel::stitch
