// The camera geometry of the prepared views and the search for the camera
// distance: the table of trials, the golden-section refinement and its
// rules, and a ring of photographs prepared with the default focal length
// whose true distance the search recovers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/distance.hpp"
#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/detail/placement.hpp"
#include "ostrel_test/env.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/rings.hpp"

namespace ostrel::stitch {
namespace {

using ostrel_test::deg;
using ostrel_test::inf;
using ostrel_test::rings::copy_of;

std::vector<Prepared> copies(std::span<const Prepared> views) {
    std::vector<Prepared> out;
    for (const Prepared& p : views) out.push_back(copy_of(p));
    return out;
}

TEST(CameraDistance, SetDistanceMovesTheCameraRowWithTheTilt) {
    // f = 1000, d = 800: the camera row lies (f − d) · tan(tilt) below the
    // origin row; without a finite d or f it is the origin row.
    struct Case {
        double tilt, focal, distance;
        double row_shift;  // from the origin row
    };
    const Case cases[] = {
        {+0.17, 1000.0, 800.0, 200.0 * std::tan(0.17)},
        {-0.17, 1000.0, 800.0, 200.0 * std::tan(-0.17)},
        {+0.17, inf, 800.0, 0.0},
        {+0.17, 1000.0, inf, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<Prepared> views = copies(ostrel_test::rings::painted_pair().views);
        for (Prepared& v : views) {
            v.rectification.tilt = c.tilt;
            v.rectification.focal = c.focal;
            v.rectification.origin.y = 321.5;
        }
        std::vector<std::vector<Feature>> features(views.size());
        set_distance(views, features, c.distance / views[0].rmax(), 0, false);
        SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " f " << c.focal << " d " << c.distance);
        if (std::isfinite(c.distance)) {
            EXPECT_NEAR(views[0].distance, c.distance, 1e-9);
        } else {
            EXPECT_EQ(views[0].distance, inf);
        }
        EXPECT_NEAR(views[0].cy, 321.5 + c.row_shift, 1e-9);
        EXPECT_EQ(views[1].distance, c.distance / views[0].rmax() * views[1].rmax());
    }
}

TEST(CameraDistance, FocalResetAndWorkingDistance) {
    std::vector<Prepared> views = copies(ostrel_test::rings::painted_pair().views);
    std::vector<std::vector<Feature>> features(views.size());
    set_distance(views, features, 5.0, 0, false);
    set_focal(views, features, 0, false);
    for (const Prepared& v : views) {
        EXPECT_EQ(v.distance, v.rectification.focal);
        EXPECT_EQ(v.cy, v.rectification.origin.y);
    }

    // An orthographic view gets ten largest radii and keeps its camera row;
    // a finite one is left alone.
    views[1].distance = inf;
    views[1].cy = 123.25;
    const double finite = views[0].distance, finite_cy = views[0].cy;
    for_detection(views, 0, false);
    EXPECT_EQ(views[0].distance, finite);
    EXPECT_EQ(views[0].cy, finite_cy);
    EXPECT_EQ(views[1].distance, 10.0 * views[1].rmax());
    EXPECT_EQ(views[1].cy, 123.25);
}

Placement placing(std::size_t placed, std::optional<double> cost) {
    Placement p;
    for (std::size_t k = 0; k < 4; ++k) p.angles.push_back(k < placed ? std::optional<double>(0.1 * k) : std::nullopt);
    p.loop_cost = cost;
    return p;
}

TEST(CameraDistance, WhichTrialIsBest) {
    // The table: more views win; with as many, a strictly lower loop cost,
    // and any cost beats none; on ties the earlier trial stays.
    struct TableCase {
        std::size_t placed;
        std::optional<double> cost;
        std::size_t best_placed;
        std::optional<double> best_cost;
        bool replaces;
    };
    const TableCase table[] = {
        {3, std::nullopt, 2, 0.01, true},  {2, 0.5, 3, std::nullopt, false}, {3, 0.1, 3, 0.2, true},
        {3, 0.2, 3, 0.2, false},           {3, 0.1, 3, std::nullopt, true},  {3, std::nullopt, 3, std::nullopt, false},
        {3, std::nullopt, 3, 0.9, false},
    };
    for (const TableCase& c : table) {
        const BestTrial best = std::make_pair(9.0, placing(c.best_placed, c.best_cost));
        EXPECT_EQ(better_table_trial(placing(c.placed, c.cost), best), c.replaces)
            << c.placed << " views, cost " << c.cost.value_or(-1) << " against " << c.best_placed;
    }
    EXPECT_TRUE(better_table_trial(placing(1, std::nullopt), std::nullopt));

    // The refinement: fewer views give infinity whatever their cost; more
    // views with a higher cost do not replace the best.
    struct GoldenCase {
        std::size_t placed;
        std::optional<double> cost;
        double value;
        bool replaces;
    };
    const GoldenCase golden[] = {
        {2, 0.001, inf, false}, {4, 0.3, 0.3, false}, {3, 0.05, 0.05, true},
        {3, 0.2, 0.2, false},   {3, std::nullopt, inf, false}, {4, 0.1, 0.1, true},
    };
    for (const GoldenCase& c : golden) {
        BestTrial best = std::make_pair(9.0, placing(3, 0.2));
        EXPECT_EQ(judge_refinement_trial(best, 7.0, placing(c.placed, c.cost)), c.value);
        EXPECT_EQ(best->first, c.replaces ? 7.0 : 9.0) << c.placed << " views, cost " << c.cost.value_or(-1);
    }
    BestTrial none_yet;
    EXPECT_EQ(judge_refinement_trial(none_yet, 7.0, placing(2, std::nullopt)), inf);
    ASSERT_TRUE(none_yet);
    EXPECT_EQ(none_yet->first, 7.0);
}

TEST(CameraDistance, GoldenSectionBrackets) {
    // A recording trial: twelve points, all inside the bracket, the first
    // two at its golden sections.
    constexpr double c = 0.6180339887498949;
    struct Case {
        std::size_t best_trial;
        double a, b;
    };
    const Case cases[] = {{1, 0.0, 1.0 / 25.0}, {12, 1.0 / 3.5, 1.0 / 3.0}, {11, 1.0 / 4.5, 1.0 / 3.0}, {6, 1.0 / 11.0, 1.0 / 7.5}};
    for (const Case& k : cases) {
        std::vector<double> points;
        refine_distance(k.best_trial, [&](double x) {
            points.push_back(x);
            return std::abs(x - (0.3 * k.a + 0.7 * k.b));  // a minimum inside
        });
        ASSERT_EQ(points.size(), 12u) << k.best_trial;
        EXPECT_EQ(points[0], k.b - c * (k.b - k.a));
        EXPECT_EQ(points[1], k.a + c * (k.b - k.a));
        for (double x : points) {
            EXPECT_GE(x, k.a);
            EXPECT_LE(x, k.b);
        }
        // The narrowing closes in on the minimum.
        EXPECT_NEAR(points.back(), 0.3 * k.a + 0.7 * k.b, 0.02 * (k.b - k.a));
    }
    // Equal values (infinite too) always move the lower end up.
    std::vector<double> flat;
    golden_section(0.0, 1.0, [&](double x) {
        flat.push_back(x);
        return inf;
    });
    ASSERT_EQ(flat.size(), 12u);
    for (std::size_t k = 2; k < flat.size(); ++k) EXPECT_GT(flat[k], flat[k - 1]);
}

TEST(CameraDistance, NoLoopCostAnywhereKeepsTheOrthographicTrial) {
    // Without matches every trial places the reference alone, without a
    // loop cost: the first, infinite factor stays, no refinement runs, and
    // the views end orthographic at their origin rows.
    std::vector<Prepared> views = copies(ostrel_test::rings::painted_pair().views);
    std::vector<std::vector<Feature>> features(views.size());
    const PairMatches pairs;
    DistanceSearch search{.views = views, .features = features, .pairs = &pairs, .reference = 0, .min_inliers = 8,
                          .debug = true, .best = std::nullopt};
    testing::internal::CaptureStderr();
    const auto [factor, placement] = find_camera_distance(search);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(factor, inf);
    EXPECT_FALSE(placement.loop_cost);
    for (const Prepared& v : views) {
        EXPECT_EQ(v.distance, inf);
        EXPECT_EQ(v.cy, v.rectification.origin.y);
    }
    const char* factors[] = {"inf", "40.0", "25.0", "18.0", "14.0", "11.0", "9.0", "7.5", "6.5", "5.5", "4.5", "3.5", "3.0"};
    std::string want;
    for (const char* f : factors)
        want += std::string("camera distance ") + f + "·r: 1 views placed, loop cost None, error None°\n";
    EXPECT_EQ(err, want);
}

// An 8-view ring of a painted barrel, cameras level at mid-height six
// largest radii from the axis (35 mm), prepared with the default focal
// length, matched, and searched as a stitch does.
struct SearchOutcome {
    double factor = 0.0;
    double truth = 0.0;  // the true distance over the reference's largest radius
    std::vector<double> focal_35mm;
    Placement placement;
    std::string debug;
};

SearchOutcome search_ring(double tilt) {
    ostrel_test::scene::RingOptions o;
    o.views = 8;
    o.width = 1200;
    o.height = 900;
    o.vessel_height = 540.0;
    o.distance = 6.0 * o.radius_share * o.vessel_height;
    o.camera_height = 0.5;
    o.tilt = tilt;
    o.shading = true;
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    ostrel_test::rings::PreparedRing ring = ostrel_test::rings::prepare(o, Focal::automatic());
    EXPECT_EQ(ring.views.size(), 8u);
    std::vector<Prepared>& views = ring.views;
    for_detection(views, 0, false);
    auto matched = extract_and_match_prepared(views, 80.0, false, 1400, std::nullopt);
    EXPECT_TRUE(matched);
    if (!matched) return {};
    set_focal(views, matched->features, 0, false);
    SearchOutcome out;
    out.truth = ring.ring.views[0].focal_px / views[0].rmax();
    DistanceSearch search{.views = views, .features = matched->features, .pairs = &matched->pairs, .reference = 0,
                          .min_inliers = 8, .debug = true, .best = std::nullopt};
    testing::internal::CaptureStderr();
    auto [factor, placement] = find_camera_distance(search);
    out.debug = testing::internal::GetCapturedStderr();
    out.factor = factor;
    out.placement = std::move(placement);
    for (const Prepared& v : views) out.focal_35mm.push_back(measured_focal_35mm(v));
    return out;
}

TEST(CameraDistance, TheSearchFindsTheTrueDistanceOfARing) {
    const SearchOutcome level = search_ring(0.0);
    std::size_t placed = 0;
    for (const auto& a : level.placement.angles) placed += a.has_value();
    std::printf("level: factor %.3f (truth %.3f), %zu views placed, loop cost %.4f, 35 mm focal %.1f (truth 35)\n",
                level.factor, level.truth, placed, level.placement.loop_cost.value_or(-1.0), level.focal_35mm[0]);
    EXPECT_EQ(placed, 8u);
    EXPECT_NEAR(level.factor / level.truth, 1.0, 0.15);
    for (double f : level.focal_35mm) EXPECT_NEAR(f / 35.0, 1.0, 0.15);

    // Pitched by 10°: reported, not asserted.
    const SearchOutcome pitched = search_ring(10.0 * deg);
    std::printf("pitched 10°: factor %.3f (truth %.3f), 35 mm focal %.1f (truth 35)\n", pitched.factor, pitched.truth,
                pitched.focal_35mm.empty() ? 0.0 : pitched.focal_35mm[0]);
}

TEST(CameraDistance, OneThreadAndAllGiveTheSameSearch) {
    std::vector<Prepared> a = copies(ostrel_test::rings::painted_pair().views);
    std::vector<Prepared> b = copies(ostrel_test::rings::painted_pair().views);
    auto run = [](std::vector<Prepared>& views) {
        auto m = extract_and_match_prepared(views, 80.0, false, 1400, std::nullopt);
        std::vector<std::vector<Feature>> features = m->features;
        for (double factor : {inf, 12.0, 4.0}) set_distance(views, features, factor, 0, false);
        return features;
    };
    const auto all = run(a);
    const auto one = [&] {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        return run(b);
    }();
    ASSERT_EQ(all.size(), one.size());
    for (std::size_t v = 0; v < all.size(); ++v) {
        ASSERT_EQ(all[v].size(), one[v].size());
        for (std::size_t k = 0; k < all[v].size(); ++k) {
            const Feature& x = all[v][k];
            const Feature& y = one[v][k];
            EXPECT_TRUE((std::isnan(x.theta) && std::isnan(y.theta)) || x.theta == y.theta);
            EXPECT_EQ(x.t, y.t);
        }
        EXPECT_EQ(a[v].left_radii, b[v].left_radii);
        EXPECT_EQ(a[v].cy, b[v].cy);
    }
}

}  // namespace
}  // namespace ostrel::stitch
