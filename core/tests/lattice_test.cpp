/*
 * Checks how a Model turns Tables of column and row values into lattice points. The first tests
 * set the model's fields by hand so that single nodes can be worked out on paper; the fixture
 * tests go the full way from contour through Model::create and tables to map or map_lattice. A
 * table set belongs to the model that made it, because the row values already contain that model's
 * crop and cone line. Results are compared exactly where symmetry or thread count must not change
 * a bit, and with a tolerance elsewhere.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ostrel/core/model.hpp"
#include "ostrel_test/models.hpp"

namespace {

using ostrel::Model;
using ostrel::Params;
using ostrel::Point;
using ostrel::Tables;
using ostrel::Uniformity;

constexpr double pi = 3.141592653589793;

// A model whose fields are set directly, over a contour of total arc length 500.
Model hand_model(const ostrel::Contour& c, double tilt) {
    // The model keeps only the address of the contour, so the caller's pointer has to outlive
    // every use of the returned model.
    Model m{};
    m.params.interpolation_factor = 0.25;
    m.params.radius_factor = 2 * pi;
    m.params.tilt = tilt;
    m.contour = &c;
    m.beta_u = 0.25;
    m.if_curve_a = 0.0;
    return m;
}

TEST(ModelMap, WorkedNode) {
    const auto c = ostrel_test::cylinder_contour(500.0, 100.0);
    // The lists are column coordinate, column cubic, row arc, radius, cone radius and height. The
    // blended radius is 90 + 0.25 * (100 - 90) = 92.5, times 2 pi gives 581.19. At an angle of
    // 0.25 rad, x is 581.19 * sin 0.25 = 143.79 and y is 500 - 100 + 581.19 * (1 - cos 0.25) =
    // 418.07.
    const Tables t{{0.5}, {0.125}, {0.0}, {100.0}, {90.0}, {100.0}};
    const Point p = hand_model(*c, 0.0).map(t, 0, 0);
    EXPECT_NEAR(p.x, 143.7898553, 1e-7);
    EXPECT_NEAR(p.y, 418.0679339, 1e-7);
    // Tilt 1 removes the sag of the arc and leaves x untouched, so y falls back to arc length
    // minus height, 400.
    const Point flat = hand_model(*c, 1.0).map(t, 0, 0);
    EXPECT_EQ(flat.x, p.x);
    EXPECT_NEAR(flat.y, 400.0, 1e-12);
}

TEST(ModelMap, EdgesAtHalfRadianWhenBetaEqualsAlpha) {
    const auto c = ostrel_test::cylinder_contour(500.0, 100.0);
    const Model m = hand_model(*c, 0.0);
    const Tables t{{-1.0, 1.0}, {m.column_cubic(-1.0), m.column_cubic(1.0)}, {0.0, 1.0}, {100.0, 70.0},
                   {90.0, 95.0}, {0.0, 250.0}};
    for (std::size_t j = 0; j < 2; ++j) {
        const Point right = m.map(t, 1, j);
        // Row 0 blends to 92.5 and row 1 to 95 + 0.25 * (70 - 95) = 88.75. The edge angle stays
        // 0.5 rad in both, although one row is wider than the cone and the other narrower.
        const double radius = m.params.radius_factor * (t.row_cone_radii[j] + 0.25 * (t.row_radii[j] - t.row_cone_radii[j]));
        EXPECT_NEAR(right.x, std::sin(0.5) * radius, 1e-9);
    }
}

class VaseModel : public ::testing::Test {
protected:
    // Models point into this contour, so it is held for the whole test.
    std::shared_ptr<const ostrel::Contour> contour = ostrel_test::vase_contour();
    Model model(const Params& p, std::size_t rows = 300) {
        auto m = Model::create(*contour, p, rows);
        EXPECT_TRUE(m) << m.error().display();
        return *m;
    }
};

TEST_F(VaseModel, TableColumnsAndRows) {
    Params p;
    const Model m = model(p);
    // A single column sits on the centre line instead of at the left edge.
    EXPECT_EQ(m.tables(1, 2, false).column_coords, std::vector<double>{0.0});
    EXPECT_EQ(m.tables(3, 2, false).column_coords, (std::vector<double>{-1.0, 0.0, 1.0}));
    const Tables uniform = m.tables(2, 1, true);
    ASSERT_EQ(uniform.row_arcs.size(), 1u);
    EXPECT_EQ(uniform.row_arcs[0], m.s_top);
    EXPECT_EQ(m.tables(2, 1, false).row_arcs[0], contour->height_to_arc.eval(m.h_top));
    const Tables t = m.tables(5, 4, false);
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(t.row_radii[j], contour->arc_to_radius.eval(t.row_arcs[j]));
        EXPECT_EQ(t.row_cone_radii[j], t.row_arcs[j] * m.regression_slope + m.regression_intercept);
        // Heights equal arcs here because isotropy is off; with it on they come from
        // effective_heights.
        EXPECT_EQ(t.row_heights[j], t.row_arcs[j]);
    }
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(t.column_cubic[i], m.column_cubic(t.column_coords[i]));
    p.crop.left = 0.1;
    p.crop.right = 0.3;
    const Tables cropped = model(p).tables(2, 2, false);
    // The full width spans -1 to 1, so a crop fraction counts double: -1 + 2 * 0.1 = -0.8 and 1 -
    // 2 * 0.3 = 0.4.
    EXPECT_DOUBLE_EQ(cropped.column_coords[0], -0.8);
    EXPECT_DOUBLE_EQ(cropped.column_coords[1], 0.4);
}

TEST_F(VaseModel, SymmetryCentreLineAndTilt) {
    Params p;
    p.radius_factor = -3.0;
    p.tilt = 0.3;
    p.interpolation_factor = 0.6;
    p.uniformity = Uniformity::normalized(0.3);
    const Model m = model(p);
    // An odd column count puts index 4 exactly at coordinate 0 and pairs column i with 8 - i.
    const Tables t = m.tables(9, 7, false);
    const double S = contour->arc_length();
    for (std::size_t j = 0; j < 7; ++j) {
        const Point centre = m.map(t, 4, j);
        EXPECT_EQ(centre.x, 0.0);
        EXPECT_NEAR(centre.y, S - t.row_heights[j], 1e-9);
        for (std::size_t i = 0; i < 4; ++i) {
            const Point a = m.map(t, i, j), b = m.map(t, 8 - i, j);
            EXPECT_EQ(a.x, -b.x);
            EXPECT_EQ(a.y, b.y);
        }
    }
    p.tilt = 1.0;
    const Model flat = model(p);
    const Tables tf = flat.tables(9, 3, false);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(flat.map(tf, i, j).y, flat.map(tf, 4, j).y, 1e-9);
}

TEST_F(VaseModel, ZeroRowRadiusGivesNaN) {
    Model m = model(Params{});
    Tables t = m.tables(3, 1, false);
    t.row_cone_radii[0] = 10.0;
    // With alpha 0.25 this is 10 - 40 = -30, and 10 + 0.25 * (-30 - 10) = 0.
    t.row_radii[0] = 10.0 - 10.0 / m.params.interpolation_factor;  // R + alpha * delta = 0
    EXPECT_TRUE(std::isnan(m.map(t, 0, 0).x));
}

TEST_F(VaseModel, MapLatticeIsRowMajorAndThreadIndependent) {
    Params p;
    p.enforce_isotropy = true;
    const Model m = model(p);
    // More nodes than one parallel task takes, so that tasks start mid-row.
    const Tables t = m.tables(61, 47, false);
    ostrel::PointList one, many;
    {
        // The smallest live limit wins in TBB, so this one must end with its scope before the
        // limit of 8 can take effect.
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        one = m.map_lattice(t);
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        many = m.map_lattice(t);
    }
    ASSERT_EQ(one.size(), 61u * 47u);
    EXPECT_EQ(one, many);
    for (std::size_t j = 0; j < 47; ++j)
        for (std::size_t i = 0; i < 61; ++i) ASSERT_EQ(one[j * 61 + i], m.map(t, i, j)) << i << "," << j;
    EXPECT_TRUE(m.map_lattice(m.tables(0, 5, false)).empty());
    EXPECT_TRUE(m.map_lattice(m.tables(5, 0, false)).empty());
}

TEST_F(VaseModel, IndexOutsideTablesStops) {
    const Model m = model(Params{});
    const Tables t = m.tables(3, 3, false);
    // Three columns and three rows allow indices 0 to 2, so 3 is the first bad value in either
    // direction.
    EXPECT_DEATH(m.map(t, 3, 0), "lattice index outside the tables");
    EXPECT_DEATH(m.map(t, 0, 3), "lattice index outside the tables");
}

}  // namespace
