/*
 * Checks the curves that make up a model's grid, from the spline basis to the finished lines.
 * interpolate_curve is tried with one, two, three and more nodes, which have different expected
 * shapes, and its result has 100 samples in each case where the size is checked. The last test
 * builds models and looks at the number, order and position of their lines.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ostrel/core/grid.hpp"
#include "ostrel_test/models.hpp"

namespace {

using ostrel::Point;
using ostrel::Polyline;
namespace grid = ostrel::grid;

// One node gives 100 copies of itself. Two nodes give a straight segment, where sample k lies at k
// / 99 of the way: with an end at x = 99 that makes x equal to k.
TEST(InterpolateCurve, OneAndTwoNodes) {
    const Point a{3, 4};
    const Polyline one = grid::interpolate_curve(std::vector<Point>{a});
    ASSERT_EQ(one.size(), 100u);
    for (const Point& p : one) EXPECT_EQ(p, a);
    const Polyline two = grid::interpolate_curve(std::vector<Point>{{0, 0}, {99, -198}});
    ASSERT_EQ(two.size(), 100u);
    EXPECT_EQ(two.front(), (Point{0, 0}));
    EXPECT_EQ(two.back(), (Point{99, -198}));
    for (std::size_t k = 0; k < 100; ++k) EXPECT_NEAR(two[k].x, static_cast<double>(k), 1e-12);
}

TEST(InterpolateCurve, ThreeNodesIsOneBezierThroughTheMiddleNode) {
    const std::vector<Point> nodes{{0, 0}, {3, 4}, {6, 0}};  // chord parameters 0, 0.5, 1
    const Polyline c = grid::interpolate_curve(nodes);
    EXPECT_NEAR(c.front().x, 0, 1e-12);
    EXPECT_NEAR(c.back().x, 6, 1e-12);
    EXPECT_NEAR(c.back().y, 0, 1e-12);
    // The Bézier reaches the middle node at u = 0.5; sample k uses the 32-bit
    // u = k / 99, so check the curve's formula there.
    const double u = static_cast<double>(49.0f / 99.0f);
    // Control point from the interpolation condition B(0.5) = P1: C1 = 2 P1 - (P0 + P2) / 2.
    const Point c1{2 * 3 - 3, 2 * 4 - 0};
    const double x = (1 - u) * (1 - u) * 0 + 2 * u * (1 - u) * c1.x + u * u * 6;
    const double y = 2 * u * (1 - u) * c1.y;
    EXPECT_NEAR(c[49].x, x, 1e-12);
    EXPECT_NEAR(c[49].y, y, 1e-12);
}

TEST(InterpolateCurve, CoincidentNodesAndEndPoints) {
    // Coincident nodes have a total chord length of zero, so chord parameters cannot be found by
    // dividing by it; the curve must still be the point itself and not NaN.
    const std::vector<Point> same(5, Point{2, -1});
    for (const Point& p : grid::interpolate_curve(same)) {
        EXPECT_EQ(p.x, 2);
        EXPECT_EQ(p.y, -1);
    }
    std::vector<Point> wavy;
    // An uneven curve through 21 nodes must still start and end on its outer nodes.
    for (int i = 0; i < 21; ++i) wavy.push_back({i * 10.0, std::sin(i * 0.7) * 30.0});
    const Polyline c = grid::interpolate_curve(wavy);
    EXPECT_NEAR(c.front().x, wavy.front().x, 1e-9);
    EXPECT_NEAR(c.front().y, wavy.front().y, 1e-9);
    EXPECT_NEAR(c.back().x, wavy.back().x, 1e-9);
    EXPECT_NEAR(c.back().y, wavy.back().y, 1e-9);
}

// The knots repeat three times at each end, so one basis function is 1 there and the others are 0.
// At u = 1 the caller passes span 4, the last one with a non-zero width (0.6 to 1).
TEST(BasisFunctions, PartitionOfUnityAndEnds) {
    const std::vector<double> U{0, 0, 0, 0.3, 0.6, 1, 1, 1};  // m = 5
    const auto at0 = grid::basis_functions(0.0, 2, U);
    EXPECT_EQ(at0, (std::array<double, 3>{1, 0, 0}));
    const auto at1 = grid::basis_functions(1.0, 4, U);
    EXPECT_EQ(at1, (std::array<double, 3>{0, 0, 1}));
    for (double u : {0.1, 0.35, 0.59, 0.8}) {
        // The span is the index of the knot at or below u: 0.35 lies between U[3] = 0.3 and U[4] =
        // 0.6, so it is 3.
        const std::size_t span = u < 0.3 ? 2 : u < 0.6 ? 3 : 4;
        const auto b = grid::basis_functions(u, span, U);
        EXPECT_NEAR(b[0] + b[1] + b[2], 1.0, 1e-15) << u;
    }
}

TEST(InterpolateCurve, SamplesUseThirtyTwoBitParameters) {
    EXPECT_EQ(static_cast<double>(33.0f / 99.0f), 0.3333333432674408);
    // With nodes on a straight line at equal spacing the curve is x = 10 u;
    // sample 33 lands on the 32-bit parameter, not on 1/3.
    std::vector<Point> line;
    for (int i = 0; i < 4; ++i) line.push_back({i * 10.0 / 3.0, 0.0});
    const Polyline c = grid::interpolate_curve(line);
    EXPECT_NEAR(c[33].x, 10 * 0.3333333432674408, 1e-12);
    // The 32-bit parameter is about 1e-8 above 1/3, which becomes about 1e-7 after the factor 10,
    // well clear of this bound.
    EXPECT_GT(std::fabs(c[33].x - 10.0 / 3.0), 1e-8);
}

TEST(ModelGrid, LinesAndUniformRows) {
    const auto contour = ostrel_test::vase_contour();
    ostrel::Params p;
    p.grid.lines_vertical = 5;
    p.grid.lines_horizontal = 4;
    auto m = ostrel::Model::create(*contour, p, 300);
    ASSERT_TRUE(m);
    const ostrel::GridCurves g = m->grid();
    ASSERT_EQ(g.horizontal.size(), 4u);
    ASSERT_EQ(g.vertical.size(), 5u);
    for (const auto& line : g.horizontal) EXPECT_EQ(line.size(), 100u);
    const auto all = g.all_points();
    // Four horizontal and five vertical lines of 100 points make 900. The horizontal ones come
    // first, so index 400 is the start of the first vertical line.
    ASSERT_EQ(all.size(), 900u);
    EXPECT_EQ(all[0], g.horizontal[0][0]);
    EXPECT_EQ(all[400], g.vertical[0][0]);
    // Vertical line 2 is the centre column.
    for (const Point& p2 : g.vertical[2]) EXPECT_NEAR(p2.x, 0.0, 1e-9);

    p.grid.uniform = true;
    auto mu = ostrel::Model::create(*contour, p, 300);
    const ostrel::GridCurves gu = mu->grid();
    // Same columns: the centre line stays at x = 0 and the end rows coincide.
    for (const Point& p2 : gu.vertical[2]) EXPECT_NEAR(p2.x, 0.0, 1e-9);
    EXPECT_NEAR(gu.horizontal[0][0].x, g.horizontal[0][0].x, 1e-9);
    // Uniform spacing must move an inner row; without this check a flag with no effect would pass,
    // since the rows compared above coincide.
    EXPECT_GT(std::fabs(gu.horizontal[1][50].y - g.horizontal[1][50].y), 1e-6);

    // Two lines each way leave just the borders, and each row is then drawn through two nodes.
    p.grid.lines_vertical = p.grid.lines_horizontal = 2;
    const ostrel::GridCurves g2 = ostrel::Model::create(*contour, p, 300)->grid();
    EXPECT_EQ(g2.horizontal.size(), 2u);
    EXPECT_EQ(g2.vertical.size(), 2u);
    for (const auto& line : g2.horizontal) EXPECT_EQ(line.size(), 100u);
}

}  // namespace
