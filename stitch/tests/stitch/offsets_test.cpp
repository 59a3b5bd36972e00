// Offset candidates of one matched pair, on small hand-made feature lists
// whose clusters, heights, positions and overlap are chosen to sit on either
// side of each rule.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/stitch/placement.hpp"
#include "ostrel_test/env.hpp"

namespace ostrel::stitch {
namespace {

// Runs offset_candidates on synthetic matches between two views and checks the offsets, inliers
// and densities it returns. Each table row fills a PairFixture through its build function; the
// parameterised test hands the two feature lists and their matches over as the pair 0-1 and
// compares the candidates in order. Fixtures that set a density must call cluster() before
// overlap(), which counts the matches made so far as part of the overlap. The separate tests after
// the table check which matches survive, how several pairs are ordered, and the text place()
// writes to stderr for a small three-view scene.
constexpr double kOffPi = std::numbers::pi;
constexpr double kOffDeg = kOffPi / 180.0;

// The position matters as well as the angle, because some rows test a rule on x and y. For
// example, theta 0 and t 0.5 give x = 600 and y = 540.
Feature feature_at(double theta, double t) {
    // A cylinder of radius 500 around column 600: the column follows the
    // angle, the row the height.
    return {.theta = theta, .t = t, .x = 600.0 + 500.0 * std::sin(theta), .y = 40.0 + 1000.0 * t,
            .src_x = 0.0, .src_y = 0.0};
}

// Two views (0 and 1) and the matches between them.
struct PairFixture {
    // A match holds an index into `a` and one into `b`. Both lists may also hold features that no
    // match names, such as the fillers of overlap().
    std::vector<Feature> a, b;
    std::vector<FeatureMatch> matches;

    // A match at view 0's angle `theta_deg` implying `offset_deg`.
    void match(double theta_deg, double offset_deg, double ta, double tb) {
        // The offset is view 0's angle minus view 1's, so match(10, 30, ...) puts view 1's feature
        // at -20°.
        const double ti = theta_deg * kOffDeg;
        add(feature_at(ti, ta), feature_at(ti - offset_deg * kOffDeg, tb));
    }
    void add(const Feature& fa, const Feature& fb) {
        // The sizes are read before the push_backs, so they are the indices the two features are
        // about to get. Adding this way also keeps the matches in ascending order, which the
        // sorted check in the parameterised test relies on.
        matches.emplace_back(a.size(), b.size());
        a.push_back(fa);
        b.push_back(fb);
    }
    // `count` matches at one offset, their angles spread over 10°..50° of
    // view 0 and their heights over 0.1..0.9, equal in both views.
    void cluster(std::size_t count, double offset_deg) {
        for (std::size_t k = 0; k < count; ++k) {
            // A single match would divide 0 by 0, so it goes to the middle instead: 30° and height
            // 0.5. Three matches land on 10°, 30° and 50° at heights 0.1, 0.5 and 0.9.
            const double s = count > 1 ? static_cast<double>(k) / static_cast<double>(count - 1) : 0.5;
            const double t = 0.1 + 0.8 * s;
            match(10.0 + 40.0 * s, offset_deg, t, t);
        }
    }
    // Makes the overlap of both views at `offset_deg` hold exactly `overlap`
    // features, for a fixture built by cluster(): view reach 80° through one
    // feature a view outside the overlap, and unmatched fillers at the
    // overlap's centre.
    void overlap(std::size_t overlap, double offset_deg) {
        // Takes every match made so far to lie in the overlap, so the fillers only make up the
        // difference. After cluster(32, 3.0), overlap(266, 3.0) adds 234 fillers to each view; if
        // there are already enough matches it adds none.
        const std::size_t have = matches.size();
        a.push_back(feature_at(-80.0 * kOffDeg, 0.5));
        b.push_back(feature_at(80.0 * kOffDeg, 0.5));
        for (std::size_t k = have; k < overlap; ++k) {
            // At an offset of 30° this filler lies at 30° in view 0, which is 0° in view 1, and
            // its counterpart at -30° in view 1 is 0° in view 0. Both are well within the 80°
            // reach.
            a.push_back(feature_at(offset_deg * kOffDeg, 0.5));
            b.push_back(feature_at(-offset_deg * kOffDeg, 0.5));
        }
    }
};

struct Expected {
    double offset_deg;
    std::size_t inliers;
    // Left empty by rows that are not about density; the check is then skipped.
    std::optional<double> density = std::nullopt;
};

struct OffsetCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores; hence 0_151 for 0.151.
    const char* name;
    std::size_t min_inliers;
    std::function<void(PairFixture&)> build;
    std::vector<Expected> expected;  // empty: the pair gives no candidate pair
};

// Lets a failing row print its name; GoogleTest would otherwise dump the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const OffsetCase& c) { return os << c.name; }

// Most rules have one row on either side of their limit, so moving a limit should fail one row of
// the two.
std::vector<OffsetCase> offset_cases() {
    return {
        {"one_cluster", 8, [](PairFixture& p) { p.cluster(10, 30.0); }, {{30.0, 10}}},
        {"strongest_first", 8,
         [](PairFixture& p) {
             // The weaker cluster is added first, so the expected order can only come from the
             // strength and not from the order of the matches.
             p.cluster(10, -40.0);
             p.cluster(12, 30.0);
         },
         {{30.0, 12}, {-40.0, 10}}},
        {"three_rounds_at_most", 8,
         [](PairFixture& p) {
             p.cluster(14, 30.0);
             p.cluster(12, -40.0);
             p.cluster(10, 70.0);
             // Nine matches would pass the minimum of 8, and the cluster is 40° or more from the
             // others, so only the limit on rounds leaves it out.
             p.cluster(9, -80.0);
         },
         {{30.0, 14}, {-40.0, 12}, {70.0, 10}}},
        // The offset of the first offset with the most votes, moved by the
        // inliers' mean deviation from it.
        {"offset_is_inlier_mean", 3,
         [](PairFixture& p) {
             // The mean is (30 + 30.2 + 29.9 + 30.4) / 4 = 30.125.
             p.match(10.0, 30.0, 0.2, 0.2);
             p.match(20.0, 30.2, 0.4, 0.4);
             p.match(30.0, 29.9, 0.6, 0.6);
             p.match(40.0, 30.4, 0.8, 0.8);
         },
         {{30.125, 4}}},
        // 32° and 34° both gather three votes; the first one wins, with
        // its voters 30°, 32° and 34°.
        {"first_of_equal_vote_counts_wins", 3,
         [](PairFixture& p) {
             // Offsets 2° apart support each other and offsets 4° apart do not, so 30° and 36°
             // gather two votes each. Had 34° won, the mean of its voters would be 34° and not
             // 32°.
             p.match(10.0, 30.0, 0.2, 0.2);
             p.match(20.0, 32.0, 0.4, 0.4);
             p.match(30.0, 34.0, 0.6, 0.6);
             p.match(40.0, 36.0, 0.8, 0.8);
         },
         {{32.0, 3}}},
        {"same_position_never_votes", 8,
         [](PairFixture& p) {
             p.cluster(10, 30.0);
             for (std::size_t k = 0; k < p.b.size(); ++k) {
                 // Each axis differs by less than 3 pixels although the distance is about 4.2, so
                 // the rule works per axis. Angles and heights are untouched and still say 30°.
                 p.b[k].x = p.a[k].x + 2.99;
                 p.b[k].y = p.a[k].y - 2.99;
             }
         },
         {}},
        {"three_pixels_apart_votes", 8,
         [](PairFixture& p) {
             p.cluster(10, 30.0);
             for (std::size_t k = 0; k < p.b.size(); ++k) {
                 p.b[k].x = p.a[k].x + 2.99;
                 // One axis beyond 3 pixels is enough for the match to vote.
                 p.b[k].y = p.a[k].y + 3.01;
             }
         },
         {{30.0, 10}}},
        {"lost_feature_never_votes", 8,
         [](PairFixture& p) {
             p.cluster(10, 30.0);
             for (std::size_t k = 0; k < 3; ++k) p.b[k].theta = std::numeric_limits<double>::quiet_NaN();
             // With the three NaN angles this spoils four different matches; the six left are
             // below the minimum of 8.
             p.a[3].theta = std::numeric_limits<double>::infinity();
         },
         {}},
        {"near_zero_offset_same_height_never_votes", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 40; ++k) p.match(10.0 + k, 0.5, 0.1 + 0.02 * k, 0.1 + 0.02 * k + 0.009);
         },
         {}},
        {"near_zero_offset_other_height_votes", 8,
         [](PairFixture& p) {
             // Forty matches, because an offset this small needs four times the minimum, 32, as
             // the rows at 3° show. Only the height difference, 0.011 against 0.009, separates
             // this row from the one before.
             for (std::size_t k = 0; k < 40; ++k) p.match(10.0 + k, 0.5, 0.1 + 0.02 * k, 0.1 + 0.02 * k + 0.011);
         },
         {{0.5, 40}}},
        {"height_step_0_151_never_votes", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 10; ++k) p.match(10.0 + 4.0 * k, 30.0, 0.1 + 0.05 * k, 0.251 + 0.05 * k);
         },
         {}},
        {"height_step_0_149_votes", 8,
         [](PairFixture& p) {
             // All ten stay inliers although each height is 0.149 higher in view 1: the height
             // line takes up a constant step, and only departures from that line count.
             for (std::size_t k = 0; k < 10; ++k) p.match(10.0 + 4.0 * k, 30.0, 0.1 + 0.05 * k, 0.249 + 0.05 * k);
         },
         {{30.0, 10}}},
        {"three_votes_form_a_candidate", 3, [](PairFixture& p) { p.cluster(3, 30.0); }, {{30.0, 3}}},
        {"two_votes_end_the_rounds", 2, [](PairFixture& p) { p.cluster(2, 30.0); }, {}},
        // The first winner's heights lie 0.05 off either side of the height
        // line, so it keeps no inlier; it still blocks 7.5° around it.
        {"dropped_winner_blocks_7_5_degrees", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 12; ++k) {
                 const double t = 0.1 + 0.06 * k;
                 p.match(10.0 + 3.0 * k, 30.0, t, k % 2 ? t + 0.05 : t - 0.05);
             }
             // These ten matches would reach the minimum by themselves; standing 5° from the
             // dropped winner is what keeps them out.
             p.cluster(10, 35.0);
         },
         {}},
        {"dropped_winner_leaves_8_5_degrees", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 12; ++k) {
                 const double t = 0.1 + 0.06 * k;
                 p.match(10.0 + 3.0 * k, 30.0, t, k % 2 ? t + 0.05 : t - 0.05);
             }
             // This cluster is 8.5° from the dropped winner, clear of the blocked range, and
             // becomes the only candidate.
             p.cluster(10, 38.5);
         },
         {{38.5, 10}}},
        // Heights on the line v = 0.5 + 0.9 (u − 0.5): with 20 voters at 0.5
        // and one at each of 0.2 and 0.8 the variance per voter is 0.0082,
        // so the slope is 1 and the two ends lie 0.03 off; with three at each
        // end (0.021) the fitted slope 0.9 keeps them all.
        {"slope_one_at_small_height_variance", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 20; ++k) p.match(10.0 + 2.0 * k, 30.0, 0.5, 0.5);
             p.match(12.0, 30.0, 0.2, 0.23);
             p.match(14.0, 30.0, 0.8, 0.77);
         },
         {{30.0, 20}}},
        {"fitted_slope_at_larger_height_variance", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 20; ++k) p.match(10.0 + 2.0 * k, 30.0, 0.5, 0.5);
             for (int k = 0; k < 3; ++k) {
                 p.match(12.0 + k, 30.0, 0.2, 0.23);
                 p.match(16.0 + k, 30.0, 0.8, 0.77);
             }
         },
         {{30.0, 26}}},
        // Heights on v = 0.5 + 1.3 (u − 0.5): the fitted slope is held to
        // 1.1, which keeps only the voters within 0.1 of u = 0.5.
        {"fitted_slope_held_to_1_1", 8,
         [](PairFixture& p) {
             // The heights are symmetric about 0.5, so the line passes through (0.5, 0.5) and
             // slope 1.1 misses a voter by 0.2 · |u − 0.5|. That is 0.01 at 0.45 and 0.55, which
             // stay, but 0.05 at 0.25 and 0.75 and 0.06 at 0.2 and 0.8, which go: 12 of 16 remain.
             const double us[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.45, 0.55, 0.2, 0.8, 0.25, 0.75};
             for (std::size_t k = 0; k < 16; ++k) p.match(10.0 + 2.0 * k, 30.0, us[k], 0.5 + 1.3 * (us[k] - 0.5));
         },
         {{30.0, 12}}},
        {"inliers_at_one_point_rejected", 8,
         [](PairFixture& p) {
             // All ten agree on the offset, but they are one point repeated, with no spread in
             // angle or height to support it.
             for (std::size_t k = 0; k < 10; ++k) p.match(20.0, 30.0, 0.5, 0.5);
         },
         {}},
        {"height_spread_0_031_accepted", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 10; ++k) {
                 // Half the matches lie 0.031 above 0.5 and half as far below, so the standard
                 // deviation is 0.031. The angle is constant, so height spread alone must carry
                 // the candidate.
                 const double t = k % 2 ? 0.531 : 0.469;
                 p.match(20.0, 30.0, t, t);
             }
         },
         {{30.0, 10}}},
        {"height_spread_0_029_rejected", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 10; ++k) {
                 const double t = k % 2 ? 0.529 : 0.471;
                 p.match(20.0, 30.0, t, t);
             }
         },
         {}},
        {"angle_spread_4_1_degrees_accepted", 8,
         [](PairFixture& p) {
             // The mirror of the height rows: angles 20° ± 4.1° at one constant height, so angle
             // spread alone is enough.
             for (std::size_t k = 0; k < 10; ++k) p.match(k % 2 ? 24.1 : 15.9, 30.0, 0.5, 0.5);
         },
         {{30.0, 10}}},
        {"angle_spread_3_9_degrees_rejected", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 10; ++k) p.match(k % 2 ? 23.9 : 16.1, 30.0, 0.5, 0.5);
         },
         {}},
        // θ_i − θ_j = π exactly: the offset is −π, not +π.
        {"offset_of_plus_pi_is_minus_pi", 8,
         [](PairFixture& p) {
             for (std::size_t k = 0; k < 10; ++k) {
                 const double t = 0.1 + 0.08 * static_cast<double>(k);
                 // Uses add() and not match(), whose conversion from degrees could round the
                 // difference away from exactly π.
                 p.add(feature_at(kOffPi / 2.0, t), feature_at(-kOffPi / 2.0, t));
             }
         },
         {{-180.0, 10}}},
        // The acceptance rows, with g = 8 and the overlap chosen for the
        // density.
        {"small_offset_4g_minus_1_rejected_however_dense", 8, [](PairFixture& p) { p.cluster(31, 3.0); }, {}},
        {"small_offset_4g_at_density_0_12", 8,
         [](PairFixture& p) {
             p.cluster(32, 3.0);
             // 32 / 266 = 0.1203 is just above the limit of 0.12, while 32 / 267 = 0.1199 in the
             // next row is just below.
             p.overlap(266, 3.0);
         },
         {{3.0, 32, 32.0 / 266.0}}},
        {"small_offset_4g_below_density_0_12", 8,
         [](PairFixture& p) {
             p.cluster(32, 3.0);
             p.overlap(267, 3.0);
         },
         {}},
        {"middle_offset_g_at_density_0_03", 8,
         [](PairFixture& p) {
             p.cluster(8, 10.0);
             // 8 / 266 = 0.0301 passes the limit of 0.03; 8 / 267 = 0.02996 does not.
             p.overlap(266, 10.0);
         },
         {{10.0, 8, 8.0 / 266.0}}},
        {"middle_offset_g_below_density_0_03", 8,
         [](PairFixture& p) {
             p.cluster(8, 10.0);
             p.overlap(267, 10.0);
         },
         {}},
        {"middle_offset_g_minus_1_rejected", 8, [](PairFixture& p) { p.cluster(7, 10.0); }, {}},
        {"large_offset_g_at_density_0_01", 8,
         [](PairFixture& p) {
             p.cluster(8, 30.0);
             // 8 / 800 is the limit itself, so a density equal to it is accepted.
             p.overlap(800, 30.0);
         },
         {{30.0, 8, 0.01}}},
        {"large_offset_g_below_density_0_01", 8,
         [](PairFixture& p) {
             p.cluster(8, 30.0);
             p.overlap(801, 30.0);
         },
         {}},
        {"large_offset_4g_at_density_0_005", 8,
         [](PairFixture& p) {
             p.cluster(32, 30.0);
             p.overlap(6400, 30.0);
         },
         {{30.0, 32, 0.005}}},
        {"large_offset_4g_below_density_0_005", 8,
         [](PairFixture& p) {
             p.cluster(32, 30.0);
             p.overlap(6401, 30.0);
         },
         {}},
        {"large_offset_4g_minus_1_at_density_0_005", 8,
         [](PairFixture& p) {
             p.cluster(31, 30.0);
             // 31 / 6200 is also 0.005, yet the pair is rejected: the lower density limit holds
             // only from 4g = 32 inliers, and below that 0.01 is needed.
             p.overlap(6200, 30.0);
         },
         {}},
    };
}

class OffsetCandidates : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetCandidates, MatchExpectedClusters) {
    const OffsetCase& c = GetParam();
    PairFixture p;
    c.build(p);
    const std::vector<std::vector<Feature>> features{p.a, p.b};
    const PairMatches pairs{{{0, 1}, p.matches}};
    const std::vector<CandidatePair> got = offset_candidates(features, pairs, c.min_inliers, false);
    // A pair without candidates must be missing from the result, not present with an empty list.
    if (c.expected.empty()) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].i, 0u);
    EXPECT_EQ(got[0].j, 1u);
    // Fatal on a mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(got[0].candidates.size(), c.expected.size());
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
        const OffsetCandidate& g = got[0].candidates[k];
        const Expected& e = c.expected[k];
        EXPECT_NEAR(g.offset / kOffDeg, e.offset_deg, 1e-9) << "candidate " << k;
        EXPECT_EQ(g.inliers.size(), e.inliers) << "candidate " << k;
        EXPECT_TRUE(std::is_sorted(g.inliers.begin(), g.inliers.end())) << "inliers keep the match order";
        if (e.density) {
            EXPECT_DOUBLE_EQ(g.density, *e.density) << "candidate " << k;
        }
    }
}

// The rows run as Rules/OffsetCandidates, a suite apart from the plain OffsetCandidates tests
// below, so a test filter has to name the one that is wanted.
INSTANTIATE_TEST_SUITE_P(Rules, OffsetCandidates, ::testing::ValuesIn(offset_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Same matches as the row slope_one_at_small_height_variance, which only counts inliers; this
// checks that the 20 kept are the ones at height 0.5, which were added first.
TEST(OffsetCandidates, SlopeOneDropsTheEndsOfTheHeightLine) {
    PairFixture p;
    for (std::size_t k = 0; k < 20; ++k) p.match(10.0 + 2.0 * k, 30.0, 0.5, 0.5);
    p.match(12.0, 30.0, 0.2, 0.23);
    p.match(14.0, 30.0, 0.8, 0.77);
    const std::vector<std::vector<Feature>> features{p.a, p.b};
    const auto got = offset_candidates(features, PairMatches{{{0, 1}, p.matches}}, 8, false);
    ASSERT_EQ(got.size(), 1u);
    const auto& inliers = got[0].candidates[0].inliers;
    EXPECT_EQ(inliers, std::vector<FeatureMatch>(p.matches.begin(), p.matches.begin() + 20));
}

TEST(OffsetCandidates, PairsKeepTheirOrderAndPairsWithoutCandidatesAreLeftOut) {
    // Views 0, 1, 2: pair 0-2 has a cluster, pair 0-1 only two matches,
    // pair 1-2 a cluster.
    PairFixture a;
    a.cluster(10, 30.0);
    PairFixture b;
    b.cluster(12, -50.0);
    // View 2 holds a's view-1 side followed by b's.
    std::vector<std::vector<Feature>> features{a.a, b.a, a.b};
    PairMatches pairs;
    pairs.push_back({{0, 1}, {{0, 0}, {1, 1}}});
    pairs.push_back({{0, 2}, a.matches});
    std::vector<FeatureMatch> shifted;
    // Must run before the insert below, while view 2 holds only a's 10 features: b's match {0, 0}
    // becomes {0, 10}.
    for (const auto& [x, y] : b.matches) shifted.emplace_back(x, y + features[2].size());
    features[2].insert(features[2].end(), b.b.begin(), b.b.end());
    pairs.push_back({{1, 2}, shifted});
    const auto got = offset_candidates(features, pairs, 8, false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].i, 0u);
    EXPECT_EQ(got[0].j, 2u);
    EXPECT_NEAR(got[0].candidates[0].offset / kOffDeg, 30.0, 1e-9);
    EXPECT_EQ(got[1].i, 1u);
    EXPECT_EQ(got[1].j, 2u);
    EXPECT_NEAR(got[1].candidates[0].offset / kOffDeg, -50.0, 1e-9);
    // Inliers come back as indices into the full feature lists, so they equal the shifted matches
    // and not b's own.
    EXPECT_EQ(got[1].candidates[0].inliers, shifted);
}

// Views 0, 1 with two candidates (30° of 4 inliers over an overlap of 7,
// −50° of 3 over 5) and views 0, 2 with only two matches.
struct DebugScene {
    // A number cannot turn into a feature list implicitly, so the braces mean a size: three empty
    // views. The outer vector never grows afterwards, which keeps the references in the
    // constructor valid.
    std::vector<std::vector<Feature>> features{3};
    PairMatches pairs;

    DebugScene() {
        auto& v0 = features[0];
        auto& v1 = features[1];
        auto& v2 = features[2];
        std::vector<FeatureMatch> m01;
        const double ta[] = {0.2, 0.4, 0.6, 0.8};
        for (int k = 0; k < 4; ++k) {
            const double th = 4.0 * k * kOffDeg;
            m01.emplace_back(v0.size(), v1.size());
            v0.push_back(feature_at(th, ta[k]));
            v1.push_back(feature_at(th - 30.0 * kOffDeg, ta[k]));
        }
        for (int k = 0; k < 3; ++k) {
            const double th = 6.0 * k * kOffDeg;
            m01.emplace_back(v0.size(), v1.size());
            v0.push_back(feature_at(th, ta[k]));
            v1.push_back(feature_at(th + 50.0 * kOffDeg, ta[k]));
        }
        // These raise view 1's overlap at 30° only. There they fall on 0° of view 0, but at -50°
        // they would fall on -80°, beyond the 70° reach.
        for (int k = 0; k < 4; ++k) v1.push_back(feature_at(-30.0 * kOffDeg, 0.5));
        v1.push_back(feature_at(70.0 * kOffDeg, 0.5));  // the views' reach
        v2.push_back(feature_at(0.1, 0.3));
        v2.push_back(feature_at(0.2, 0.6));
        pairs.push_back({{0, 1}, m01});
        // Two matches cannot reach the minimum of 3, so this pair tests the line printed for an
        // empty candidate list.
        pairs.push_back({{0, 2}, {{0, 0}, {1, 1}}});
    }
};

TEST(OffsetCandidatesDebug, OneLinePerMatchedPair) {
    const DebugScene s;
    for (const char* value : {"", "1"}) {
        const ostrel_test::ScopedEnv on("OSTREL_STITCH_DEBUG2", value);
        ::testing::internal::CaptureStderr();
        const Placement p = place(s.features, s.pairs, 0, 3);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The densities are 4 / 7 = 0.571 and 3 / 5 = 0.600; the scores agree with inliers times
        // density, 4 · 0.571 = 2.3 and 3 · 0.6 = 1.8. Spaces and signs are compared too, so any
        // change of format must be made here as well.
        EXPECT_EQ(err,
                  "    pair 0-1: candidates 30.0° (4, density 0.571, score 2.3), "
                  "-50.0° (3, density 0.600, score 1.8)\n"
                  "    pair 0-2: candidates \n")
            << "value '" << value << "'";
        // Pair 0-2 is printed but yields no edge, as it has no candidate to choose.
        EXPECT_EQ(p.edges.size(), 1u);
    }
}

TEST(OffsetCandidatesDebug, SilentWithoutTheVariable) {
    const DebugScene s;
    const ostrel_test::ScopedEnv off("OSTREL_STITCH_DEBUG2", nullptr);
    ::testing::internal::CaptureStderr();
    const Placement p = place(s.features, s.pairs, 0, 3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The edge count is the same as with the output on: printing must not change the placement.
    EXPECT_EQ(p.edges.size(), 1u);
}

}  // namespace
}  // namespace ostrel::stitch
