// Elastic correction: the robust spread of an edge's mismatches, the
// control points that consistent matches give both their views, the smooth
// field of a view, and the pull of the fields on two rendered views.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include <tbb/global_control.h>

#include "hand_cylinder.hpp"
#include "ostrel/stitch/detail/elastic.hpp"
#include "ostrel/stitch/detail/unroll.hpp"
#include "ostrel_test/numbers.hpp"

namespace ostrel::stitch {
namespace {

// Checks elastic correction stage by stage, from plain numbers to rendered pixels. Hand-made
// features and a placement go into control_points, which turns the matches of an edge into points
// with opposite offsets for its two views; field_of spreads such points over a grid of angle and
// height, and elastic_fields does both steps for a set of views. Small builders supply the inputs,
// so expected values can be worked out by hand. The last test renders two views with and without
// their fields and measures how far a shared feature still lies apart. Angles are in radians
// throughout, and this constant converts from degrees.
constexpr double kElDeg = std::numbers::pi / 180.0;

// The angle of field column j and the height of field row i.
double column_angle(std::size_t j) { return static_cast<double>(j) / 720.0 * (2.0 * std::numbers::pi) - std::numbers::pi; }
// Rows divide the height 0 to 1 into 159 steps, so row 80 lies at about 0.503. Columns are half a
// degree apart from −π on, which puts column 360 at angle 0.
double row_height(std::size_t i) { return static_cast<double>(i) / 159.0; }

// The threshold is the factor times the median distance from the median, but at least the floor.
// For 3, 1, 2 the median is 2, the distances are 1, 1, 0 with median 1, and the threshold is the
// factor itself. For 4, 1, 3, 2 the upper median 3 gives distances 1, 2, 0, 1, whose upper median
// is again 1.
TEST(RobustSpread, MedianAndThreshold) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double floor;
        double median;     // NaN: expected NaN
        double threshold;  // NaN: expected NaN
    };
    const double factor = 3.7064999999999997;
    const std::vector<Case> cases{
        {"odd count", {3.0, 1.0, 2.0}, 0.0, 2.0, factor},
        {"even count takes the upper median", {4.0, 1.0, 3.0, 2.0}, 0.0, 3.0, factor},
        {"identical values give the floor", {5.0, 5.0}, 0.25, 5.0, 0.25},
        {"floor below the spread", {0.0, 0.001, 0.002}, 0.002, 0.001, factor * 0.001},
        {"NaN sorts after the numbers", {ostrel_test::nan, 1.0, 2.0}, 0.0, 2.0, factor},
        {"a negative NaN too", {-ostrel_test::nan, 1.0, 2.0}, 0.0, 2.0, factor},
        {"a NaN median", {ostrel_test::nan, 1.0, ostrel_test::nan}, 0.0, ostrel_test::nan, ostrel_test::nan},
        {"an empty list has no middle", {}, 0.5, ostrel_test::nan, ostrel_test::nan},
        {"a single value", {-0.25}, 0.125, -0.25, 0.125},
    };
    for (const Case& c : cases) {
        const Spread s = robust_spread(c.values, c.floor);
        // NaN compares unequal to itself, so an expected NaN needs its own check; EXPECT_EQ would
        // fail even on the right result.
        if (std::isnan(c.median)) {
            EXPECT_TRUE(std::isnan(s.median)) << c.name;
        } else {
            // The median is one of the input values, not an average, so it must match exactly.
            EXPECT_EQ(s.median, c.median) << c.name;
        }
        if (std::isnan(c.threshold)) {
            EXPECT_TRUE(std::isnan(s.threshold)) << c.name;
        } else {
            // The threshold comes from a subtraction and a product, so a few units of rounding are
            // allowed here.
            EXPECT_DOUBLE_EQ(s.threshold, c.threshold) << c.name;
        }
    }
}

// The point sits exactly on a cell, so distance plays no part in the first check: a lone point
// moves its own cell by only half its offset, 0.01 to 0.005 and 0.004 to 0.002.
TEST(ElasticField, OnePointAtACellGivesHalfItsOffsetThere) {
    const ControlPoint p{column_angle(360), row_height(80), {0.01, 0.004}};
    const ElasticField f = field_of(std::vector<ControlPoint>{p});
    EXPECT_EQ(f.at(80, 360), (ElasticOffset{0.005, 0.002}));
    // The pull fades with the distance and ends at five spreads: 30° are 60
    // columns, 0.2 in height 31.8 rows.
    EXPECT_GT(f.at(80, 361).angle, 0.0);
    EXPECT_LT(f.at(80, 361).angle, 0.005);
    // Column 60 away would lie right on the limit, where rounding decides, so the checks take 59
    // and 61. Rows need no such gap: the limit of 31.8 falls between 31 and 32.
    EXPECT_GT(f.at(80, 360 + 59).angle, 0.0);
    EXPECT_EQ(f.at(80, 360 + 61), (ElasticOffset{}));
    EXPECT_EQ(f.at(80, 360 - 61), (ElasticOffset{}));
    EXPECT_GT(f.at(80 + 31, 360).height, 0.0);
    EXPECT_EQ(f.at(80 + 32, 360), (ElasticOffset{}));
    EXPECT_EQ(f.at(80 - 32, 360), (ElasticOffset{}));
    EXPECT_EQ(f.at(0, 0), (ElasticOffset{}));
}

// Half of 0.5 rad is about 14°, and half of 0.2 is 0.1, both far beyond the caps of 2.5° and
// 0.012. The field must stop exactly at the cap and keep the sign of the offset.
TEST(ElasticField, CapsAndSignsOfLargeOffsets) {
    const double cap_angle = 2.5 * kElDeg;
    for (double sign : {1.0, -1.0}) {
        const ControlPoint p{column_angle(100), row_height(20), {sign * 0.5, sign * 0.2}};
        const ElasticField f = field_of(std::vector<ControlPoint>{p});
        EXPECT_EQ(f.at(20, 100).angle, sign * cap_angle);
        EXPECT_EQ(f.at(20, 100).height, sign * 0.012);
        // The caps hold for the whole grid, not just for the cell under the point.
        for (const ElasticOffset& o : f.cells) {
            EXPECT_LE(std::abs(o.angle), cap_angle);
            EXPECT_LE(std::abs(o.height), 0.012);
        }
    }
}

TEST(ElasticField, PointsNearTheSeamPullAcrossIt) {
    // A point just short of +π pulls the cells on both sides of the seam,
    // and one full turn further round is the same point.
    const ControlPoint p{std::numbers::pi - 0.25 * kElDeg, 0.5, {0.01, 0.0}};
    // Taking 2π off rounds the angle slightly, so the two fields are compared within 1e-15 and not
    // bit for bit.
    ControlPoint turned = p;
    turned.angle -= 2.0 * std::numbers::pi;
    const ElasticField f = field_of(std::vector<ControlPoint>{p});
    const ElasticField g = field_of(std::vector<ControlPoint>{turned});
    // The point at 179.75° lies a quarter degree from column 719 (179.5°) and as far from column 0
    // (−180°, the same as 180°). Both therefore get nearly the full half offset of 0.005. Column
    // 10 is 5.25° away across the seam, while column 360 is far out of reach.
    EXPECT_GT(f.at(80, 719).angle, 0.004);
    EXPECT_GT(f.at(80, 0).angle, 0.004);
    EXPECT_GT(f.at(80, 10).angle, 0.0);
    EXPECT_EQ(f.at(80, 360).angle, 0.0);
    for (std::size_t k = 0; k < f.cells.size(); ++k) {
        ASSERT_NEAR(f.cells[k].angle, g.cells[k].angle, 1e-15) << k;
    }
}

// Features of views by hand: feature k of view v at (theta, t).
std::vector<std::vector<Feature>> feature_lists(std::vector<std::vector<std::pair<double, double>>> lists) {
    std::vector<std::vector<Feature>> out;
    for (const auto& list : lists) {
        auto& f = out.emplace_back();
        for (const auto& [theta, t] : list) f.push_back({.theta = theta, .t = t});
    }
    return out;
}

// Builds a placement whose heights are unchanged (scale 1, shift 0) and that has no links. An
// empty angle stands for a view that was not placed.
Placement placement_of(std::vector<std::optional<double>> angles, std::vector<PlacementEdge> edges) {
    Placement p;
    // Sized from the parameter before it is moved away on the next line; the links after that must
    // take their count from p.angles.
    p.heights.assign(angles.size(), {1.0, 0.0});
    p.angles = std::move(angles);
    p.links.assign(p.angles.size(), std::nullopt);
    p.edges = std::move(edges);
    return p;
}

// Pairs feature k of one view with feature k of the other, so both feature lists need at least n
// entries.
std::vector<FeatureMatch> diagonal(std::size_t n) {
    std::vector<FeatureMatch> m;
    for (std::size_t k = 0; k < n; ++k) m.emplace_back(k, k);
    return m;
}

TEST(ControlPoints, AKeptMatchPullsBothViewsToItsMidpoint) {
    // View 0 at 0.2 rad with heights scaled by 1.1 and shifted by −0.05;
    // view 1 at 0.5 rad. The match lands 0.02 rad and 0.01 apart.
    const auto features = feature_lists({{{0.1, 0.4}}, {{-0.18, 0.36}}});
    // In the common frame the feature of view 0 lies at angle 0.1 + 0.2 = 0.3 and height 1.1 · 0.4
    // − 0.05 = 0.39, that of view 1 at 0.32 and 0.36. Both control points belong at the midpoint
    // (0.31, 0.375), with offsets of (0.01, −0.015) for view 0 and the opposite for view 1.
    Placement p = placement_of({0.2, 0.5}, {{0, 1, 0.3, diagonal(1)}});
    p.heights[0] = {1.1, -0.05};
    const auto points = control_points(2, p, features);
    ASSERT_EQ(points.size(), 2u);
    ASSERT_EQ(points[0].size(), 1u);
    ASSERT_EQ(points[1].size(), 1u);
    const double a_a = 0.1 + 0.2, h_a = 1.1 * 0.4 - 0.05;
    const double d_a = (0.5 - 0.18) - a_a, d_h = 0.36 - h_a;
    EXPECT_NEAR(d_a, 0.02, 1e-12);
    EXPECT_NEAR(d_h, -0.03, 1e-12);
    for (std::size_t v = 0; v < 2; ++v) {
        EXPECT_NEAR(points[v][0].angle, a_a + d_a / 2.0, 1e-15);
        EXPECT_NEAR(points[v][0].height, h_a + d_h / 2.0, 1e-15);
    }
    EXPECT_NEAR(points[0][0].offset.angle, d_a / 2.0, 1e-15);
    EXPECT_NEAR(points[0][0].offset.height, d_h / 2.0, 1e-15);
    // Exact equality: the two offsets are the same number with opposite signs.
    EXPECT_EQ(points[1][0].offset.angle, -points[0][0].offset.angle);
    EXPECT_EQ(points[1][0].offset.height, -points[0][0].offset.height);
}

// An edge's pairs are judged by their distance from its median mismatch in angle and in height. In
// the far outlier case four mismatches are 0 and the last is 0.2 + 0.3 − 0.3 = 0.2, so the median
// is 0 and the last pair drops out. With NaN in two of three pairs the median itself is NaN, no
// comparison with it holds, and the sound pair goes too.
TEST(ControlPoints, WhichPairsOfAnEdgeCount) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> view0;  // features of view 0 at angle 0
        std::vector<std::pair<double, double>> view1;  // features of view 1 at angle 0.3
        std::size_t kept;
    };
    const std::vector<Case> cases{
        {"two identical mismatches are both kept", {{0.1, 0.5}, {0.2, 0.6}}, {{-0.19, 0.51}, {-0.09, 0.61}}, 2},
        {"a far outlier among consistent pairs is dropped",
         {{0.1, 0.5}, {0.15, 0.5}, {0.2, 0.5}, {0.25, 0.5}, {0.3, 0.5}},
         {{-0.2, 0.5}, {-0.15, 0.5}, {-0.1, 0.5}, {-0.05, 0.5}, {0.2, 0.5}},
         4},
        {"a height outlier is dropped too",
         {{0.1, 0.5}, {0.15, 0.5}, {0.2, 0.5}},
         {{-0.2, 0.5}, {-0.15, 0.5}, {-0.1, 0.6}},
         2},
        {"a lost feature never counts", {{0.1, 0.5}, {0.2, 0.5}, {0.3, 0.5}}, {{-0.2, 0.5}, {-0.1, 0.5}, {ostrel_test::nan, 0.5}}, 2},
        {"a NaN median drops the whole edge",
         {{0.1, 0.5}, {0.2, 0.5}, {0.3, 0.5}},
         {{-0.2, 0.5}, {ostrel_test::nan, 0.5}, {ostrel_test::nan, 0.5}},
         0},
        {"an edge without inlier pairs gives nothing", {}, {}, 0},
    };
    for (const Case& c : cases) {
        const auto features = feature_lists({c.view0, c.view1});
        const Placement p = placement_of({0.0, 0.3}, {{0, 1, 0.3, diagonal(c.view0.size())}});
        const auto points = control_points(2, p, features);
        EXPECT_EQ(points[0].size(), c.kept) << c.name;
        EXPECT_EQ(points[1].size(), c.kept) << c.name;
        const auto fields = elastic_fields(2, p, features, true);
        // A view has a field exactly when at least one control point is left for it; otherwise the
        // entry is empty rather than a field of zeros.
        EXPECT_EQ(fields[0].has_value(), c.kept > 0) << c.name;
        EXPECT_EQ(fields[1].has_value(), c.kept > 0) << c.name;
    }
}

TEST(ControlPoints, EdgesOfUnplacedViewsAreSkipped) {
    const auto features = feature_lists({{{0.1, 0.5}}, {{-0.2, 0.5}}, {{0.0, 0.5}}});
    // The edge to the unplaced view 2 comes first, so the test also shows that skipping it does
    // not end the walk over the edges.
    const Placement p = placement_of({0.0, 0.3, std::nullopt}, {{0, 2, 0.3, diagonal(1)}, {0, 1, 0.3, diagonal(1)}});
    const auto points = control_points(3, p, features);
    EXPECT_EQ(points[0].size(), 1u);
    EXPECT_EQ(points[1].size(), 1u);
    EXPECT_TRUE(points[2].empty());
}

TEST(ControlPoints, AMatchAcrossTheSeamBehavesLikeAnyOther) {
    // The same two features near ±π and near 0: equal offsets, and the
    // midpoint's angle is left unwrapped.
    const double d = 0.01;
    const auto across = feature_lists({{{0.1, 0.5}}, {{-0.1 + d, 0.5}}});
    // View 1's angle comes to 3.25 − 2π, so its feature lies at 3.16 − 2π and that of view 0 at
    // 3.15. The plain difference is almost a full turn; wrapped, it is 0.01, the same as for 0.05
    // and 0.06 in the other placement.
    const Placement seam = placement_of({3.05, -3.05 - 2.0 * std::numbers::pi + 6.1 + 0.2}, {{0, 1, 0.0, diagonal(1)}});
    const Placement plain = placement_of({-0.05, 0.15}, {{0, 1, 0.0, diagonal(1)}});
    const auto a = control_points(2, seam, across);
    const auto b = control_points(2, plain, across);
    ASSERT_EQ(a[0].size(), 1u);
    ASSERT_EQ(b[0].size(), 1u);
    EXPECT_NEAR(a[0][0].offset.angle, d / 2.0, 1e-12);
    EXPECT_NEAR(b[0][0].offset.angle, d / 2.0, 1e-12);
    EXPECT_NEAR(a[0][0].angle, 3.15 + d / 2.0, 1e-12);
    EXPECT_GT(a[0][0].angle, std::numbers::pi);
    const auto fields = elastic_fields(2, seam, across, true);
    ASSERT_TRUE(fields[0] && fields[1]);
    // Both sides of the seam are pulled, view 0 forward and view 1 back.
    for (std::size_t column : {700u, 719u, 0u, 20u}) {
        EXPECT_GT(fields[0]->at(80, column).angle, 0.0) << column;
        EXPECT_LT(fields[1]->at(80, column).angle, 0.0) << column;
    }
}

TEST(ElasticFields, SwitchedOffOrWithoutEdgesNoViewHasAField) {
    const auto features = feature_lists({{{0.1, 0.5}}, {{-0.19, 0.5}}});
    const Placement with_edge = placement_of({0.0, 0.3}, {{0, 1, 0.3, diagonal(1)}});
    const Placement no_edge = placement_of({0.0, 0.3}, {});
    for (const auto& fields :
         {elastic_fields(2, with_edge, features, false), elastic_fields(2, no_edge, features, true)}) {
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_FALSE(fields[0]);
        EXPECT_FALSE(fields[1]);
    }
    // The same edge does give a field when the correction is on, so the empty results above come
    // from the switch and not from a rejected match.
    EXPECT_TRUE(elastic_fields(2, with_edge, features, true)[0]);
}

// 1000 control points per view on four views, with random-looking but fixed
// positions and mismatches.
struct ManyMatches {
    std::vector<std::vector<Feature>> features;
    Placement placement;
};

ManyMatches many_matches() {
    ManyMatches m;
    std::uint64_t state = 12345;
    const auto next = [&] {
        // Unsigned overflow wraps, which makes this a fixed sequence on every platform. The top 53
        // bits divided by 2^53 give a double from 0 up to but not including 1.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const std::size_t views = 4;
    m.features.resize(views);
    std::vector<PlacementEdge> edges;
    for (std::size_t v = 0; v < views; ++v) {
        const std::size_t w = (v + 1) % views;
        PlacementEdge e{v, w, 0.0, {}};
        for (std::size_t k = 0; k < 500; ++k) {
            const double theta = 0.8 * next() - 0.4;
            const double t = next();
            // The current sizes are the indices that the two features pushed next will get, so the
            // match must be recorded before them.
            e.inliers.emplace_back(m.features[v].size(), m.features[w].size());
            m.features[v].push_back({.theta = theta, .t = t});
            // View w stands a quarter turn further on, hence −π/2; the mismatch stays within ±0.01
            // rad and ±0.005 in height. Braced initialisers are evaluated left to right, so the
            // order of the two draws is fixed.
            m.features[w].push_back({.theta = theta - std::numbers::pi / 2.0 + 0.02 * (next() - 0.5),
                                     .t = t + 0.01 * (next() - 0.5)});
        }
        edges.push_back(std::move(e));
    }
    m.placement = placement_of({0.0, std::numbers::pi / 2.0, -std::numbers::pi, -std::numbers::pi / 2.0}, edges);
    return m;
}

TEST(ElasticFields, OneThreadAndAllThreadsGiveTheSameFields) {
    const ManyMatches m = many_matches();
    std::vector<std::optional<ElasticField>> one;
    {
        // The limit to one thread lasts only as long as this object, so the inner block must end
        // before the second run.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = elastic_fields(4, m.placement, m.features, true);
    }
    const auto all = elastic_fields(4, m.placement, m.features, true);
    ASSERT_EQ(one.size(), 4u);
    for (std::size_t v = 0; v < 4; ++v) {
        ASSERT_TRUE(one[v]) << v;
        ASSERT_TRUE(all[v]) << v;
        // Compared exactly: floating-point sums depend on their order, so this fails if the split
        // into tasks affects the order in which points are added.
        EXPECT_TRUE(*one[v] == *all[v]) << v;
    }
}

// Two hand-made orthographic cylinders 0.5 rad apart share 200 matches that
// all disagree by +1° and +0.005; a third view's only edge holds lost
// features. Rendered, each view's feature is found from the colours that
// tell where its photograph was read.
TEST(ElasticFields, FieldsDrawTheTwoViewsOfAMatchTogether) {
    std::vector<Prepared> views;
    for (int k = 0; k < 3; ++k) views.push_back(ostrel_test::hand::cylinder());
    const double theta1 = 0.5;
    std::vector<std::vector<Feature>> features(3);
    PlacementEdge edge{0, 1, theta1, {}};
    for (std::size_t k = 0; k < 200; ++k) {
        // The matches form a grid of 20 angles from 0.1 to 0.4 rad and 10 heights from 0.3 to 0.7;
        // k / 20 below is meant as an integer division.
        const double a = 0.1 + 0.3 * static_cast<double>(k % 20) / 19.0;  // common angle
        const double t = 0.3 + 0.4 * static_cast<double>(k / 20) / 9.0;
        features[0].push_back({.theta = a, .t = t});
        features[1].push_back({.theta = a - theta1 + 1.0 * kElDeg, .t = t + 0.005});
        edge.inliers.emplace_back(k, k);
    }
    // Every mismatch of this edge is NaN, so view 2 is placed and has an edge but still gets no
    // field.
    features[2].assign(3, Feature{.theta = ostrel_test::nan, .t = 0.5});
    PlacementEdge lost{0, 2, -2.0, diagonal(3)};
    const Placement placement = placement_of({0.0, theta1, -2.0}, {edge, lost});

    const auto fields = elastic_fields(3, placement, features, true);
    ASSERT_TRUE(fields[0]);
    ASSERT_TRUE(fields[1]);
    EXPECT_FALSE(fields[2]);

    const std::vector<std::optional<ElasticField>> none(3);
    UnrollContext context{views, placement.heights, fields, 3600, 1000, largest_view_angle(80.0)};
    UnrollContext rigid = context;
    rigid.fields = none;
    const ViewLayer layers[2][2] = {{render_view(rigid, 0, 0.0), render_view(rigid, 1, theta1)},
                                    {render_view(context, 0, 0.0), render_view(context, 1, theta1)}};

    // The surface point a layer pixel shows: the photograph column and row
    // come back from the colours (R = x − 0.5, G = y − 0.5) and give the
    // local angle asin((x − cx) / r) and the height (y − row0) / rows.
    const ostrel_test::hand::CylinderSpec spec;
    const auto shown = [&](const ViewLayer& layer, std::size_t c, std::size_t y) {
        // The width must be the 3600 columns given to the contexts, or the index points at another
        // pixel.
        const std::size_t k = y * 3600 + c;
        EXPECT_GT(layer.weight[k], 0.0f);
        const double x = layer.colour[k * 3] + 0.5;
        const double row = layer.colour[k * 3 + 1] + 0.5;
        return std::pair{std::asin((x - spec.cx) / spec.radius),
                         (row - spec.row0) / static_cast<double>(spec.rows)};
    };
    // Where a feature lies in a layer: from the nearest pixel to a guess, the
    // difference between the feature and what that pixel shows, twice.
    const auto locate = [&](const ViewLayer& layer, const Feature& f, double guess_a, double guess_t) {
        double pa = guess_a, pt = guess_t;
        // The pixel's centre shows local angle phi, so the feature lies about theta − phi further
        // on. A field shifts neighbouring pixels by slightly different amounts, which leaves an
        // error after the first step; the second starts close to the feature and shrinks it.
        // Nothing wraps here, so features must stay clear of the seam.
        for (int step = 0; step < 2; ++step) {
            const auto c = static_cast<std::size_t>(std::floor((pa + std::numbers::pi) / (2.0 * std::numbers::pi) * 3600.0));
            const auto y = static_cast<std::size_t>(std::floor(pt * 1000.0));
            const double ca = (static_cast<double>(c) + 0.5) / 3600.0 * 2.0 * std::numbers::pi - std::numbers::pi;
            const double ct = (static_cast<double>(y) + 0.5) / 1000.0;
            const auto [phi, h] = shown(layer, c, y);
            pa = ca + (f.theta - phi);
            pt = ct + (f.t - h);
        }
        return std::pair{pa, pt};
    };

    std::size_t checked = 0;
    // A step of 7 shares no factor with the 20 columns, so the 29 features tested are spread over
    // the grid and not lined up in a few columns.
    for (std::size_t k = 0; k < 200; k += 7) {
        const Feature& f0 = features[0][k];
        const Feature& f1 = features[1][k];
        std::pair<double, double> pos[2][2];
        for (int with = 0; with < 2; ++with) {
            pos[with][0] = locate(layers[with][0], f0, f0.theta, f0.t);
            // Features hold angles local to their view; adding theta1 gives the guess in the
            // common frame. View 0 is placed at 0 and needs no shift.
            pos[with][1] = locate(layers[with][1], f1, f1.theta + theta1, f1.t);
        }
        // Without fields the rigid positions are 1° and 0.005 apart.
        EXPECT_NEAR(pos[0][1].first - pos[0][0].first, 1.0 * kElDeg, 1e-6) << k;
        EXPECT_NEAR(pos[0][1].second - pos[0][0].second, 0.005, 1e-6) << k;
        const double gap_a = pos[1][1].first - pos[1][0].first;
        const double gap_t = pos[1][1].second - pos[1][0].second;
        // A lone match would move each view by a quarter of the mismatch and leave half of it,
        // 0.5°. Staying below that needs the pulls of neighbouring matches to add up.
        EXPECT_LT(std::abs(gap_a), 0.5 * kElDeg) << k;
        EXPECT_LT(std::abs(gap_t), 0.0025) << k;
        // View 0 moves forward and down, view 1 back and up.
        EXPECT_GT(pos[1][0].first, pos[0][0].first) << k;
        EXPECT_GT(pos[1][0].second, pos[0][0].second) << k;
        EXPECT_LT(pos[1][1].first, pos[0][1].first) << k;
        EXPECT_LT(pos[1][1].second, pos[0][1].second) << k;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace ostrel::stitch
