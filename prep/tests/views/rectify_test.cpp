// The levelled view of a photograph: boundary points, the axis fit, the
// axis rotation, the record's size and placement, its point maps and warps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace rectify = ostrel::rectify;
namespace scene = ostrel_test::scene;
using ostrel::Line;
using ostrel::Point2;
using ostrel::Rectification;
using ostrel::Rotation;

namespace {

using ostrel_test::deg;
using ostrel_test::inf;

using Mask = std::vector<std::uint8_t>;

Rotation identity() { return Rotation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

Rotation tilt_rotation(double t) {
    return Rotation{{{1, 0, 0}, {0, std::cos(t), std::sin(t)}, {0, -std::sin(t), std::cos(t)}}};
}

Rotation multiply(const Rotation& a, const Rotation& b) {
    Rotation m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// A vessel-like silhouette mirror-symmetric about x = width / 2: row y
// covers the columns [width / 2 − k(y), width / 2 + k(y)).
Mask symmetric_vase(std::size_t width, std::size_t height, std::size_t top, std::size_t bottom) {
    Mask m(width * height, 0);
    for (std::size_t y = top; y < bottom; ++y) {
        const double t = static_cast<double>(y - top) / static_cast<double>(bottom - top);
        const auto k = static_cast<std::size_t>(12.0 + 18.0 * std::sin(3.0 * t + 0.3));
        for (std::size_t x = width / 2 - k; x < width / 2 + k; ++x) m[y * width + x] = 1;
    }
    return m;
}

// Pixels inside the ellipse of semi-axes (a, b) centred at (cx, cy).
Mask ellipse(std::size_t width, std::size_t height, double cx, double cy, double a, double b) {
    Mask m(width * height, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const double dx = (static_cast<double>(x) + 0.5 - cx) / a, dy = (static_cast<double>(y) + 0.5 - cy) / b;
            if (dx * dx + dy * dy <= 1.0) m[y * width + x] = 1;
        }
    return m;
}

// Share of set flags that stay set when the mask is mirrored about its
// middle column (intersection over union of the mask and its mirror image).
double mirror_iou(const Mask& m, std::size_t width, std::size_t height) {
    std::size_t both = 0, either = 0;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const bool a = m[y * width + x] == 1, b = m[y * width + (width - 1 - x)] == 1;
            both += a && b;
            either += a || b;
        }
    return either ? static_cast<double>(both) / static_cast<double>(either) : 0.0;
}

// --- boundary ---------------------------------------------------------------

TEST(Boundary, SmallMasks) {
    struct Case {
        const char* name;
        std::size_t w, h;
        Mask mask;
        std::vector<Point2> expected;
    };
    const std::vector<Case> cases{
        {"single set pixel", 1, 1, {1}, {{0.5, 0.5}}},
        {"single clear pixel", 1, 1, {0}, {}},
        {"all clear", 3, 2, Mask(6, 0), {}},
        {"zero width", 0, 4, {}, {}},
        {"zero height", 4, 0, {}, {}},
        // All set: only the border pixels, in scan order.
        {"all set", 4, 3, Mask(12, 1),
         {{0.5, 0.5}, {1.5, 0.5}, {2.5, 0.5}, {3.5, 0.5}, {0.5, 1.5}, {3.5, 1.5}, {0.5, 2.5}, {1.5, 2.5}, {2.5, 2.5},
          {3.5, 2.5}}},
        // A horizontal neighbour that is not 1 (here 2) makes a boundary
        // pixel; a vertical neighbour only when it is 0.
        {"neighbours other than 0 and 1", 3, 5,
         {1, 1, 1,  //
          1, 1, 1,  //
          2, 1, 1,  //
          1, 1, 1,  //
          1, 1, 1},
         {{0.5, 0.5}, {1.5, 0.5}, {2.5, 0.5}, {0.5, 1.5}, {2.5, 1.5}, {1.5, 2.5}, {2.5, 2.5}, {0.5, 3.5}, {2.5, 3.5},
          {0.5, 4.5}, {1.5, 4.5}, {2.5, 4.5}}},
    };
    for (const Case& c : cases) EXPECT_EQ(rectify::boundary(c.mask, c.w, c.h), c.expected) << c.name;
}

TEST(Boundary, ManyPointsAreThinnedToExactly6000) {
    // One row: every set pixel is a boundary pixel.
    for (const std::size_t n : {6000u, 6001u, 7000u, 20011u}) {
        const Mask m(n, 1);
        const auto points = rectify::boundary(m, n, 1);
        ASSERT_EQ(points.size(), 6000u) << n;
        EXPECT_EQ(points.front(), (Point2{0.5, 0.5}));
        const double step = static_cast<double>(n) / 6000.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto k = static_cast<std::size_t>(static_cast<double>(i) * step);
            ASSERT_EQ(points[i].x, static_cast<double>(k) + 0.5) << n << " " << i;
        }
    }
}

// --- axis rotation ----------------------------------------------------------

TEST(AxisRotation, DegenerateAxisHasNone) {
    EXPECT_FALSE(rectify::axis_rotation(Line{{10, 20}, {10, 20}}, 50, 50, 100));
    // Two points on one ray of an orthographic-length lens still differ.
    EXPECT_TRUE(rectify::axis_rotation(Line{{50, 20}, {50, 80}}, 50, 50, 1e7));
}

TEST(AxisRotation, TurnsTheAxisPlaneOntoXZero) {
    const auto id = rectify::axis_rotation(Line{{50, 10}, {50, 90}}, 50, 50, 200);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, identity());

    const Line axis{{130, 40}, {90, 350}};
    const double cx = 160, cy = 120, f = 500;
    const auto r = rectify::axis_rotation(axis, cx, cy, f);
    ASSERT_TRUE(r);
    // Orthonormal with determinant 1.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = 0;
            for (int k = 0; k < 3; ++k) d += (*r)[i][k] * (*r)[j][k];
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-14);
        }
    // Every point of the axis frames onto x = 0.
    for (const double t : {-0.5, 0.0, 0.3, 1.0, 2.0}) {
        const Point2 p{axis.a.x + t * (axis.b.x - axis.a.x), axis.a.y + t * (axis.b.y - axis.a.y)};
        const auto framed = rectify::frame(std::vector{p}, *r, {cx, cy}, f);
        ASSERT_EQ(framed.size(), 1u);
        EXPECT_NEAR(framed[0].x, 0.0, 1e-9);
    }
}

// --- Nelder–Mead ------------------------------------------------------------

TEST(NelderMead, FindsTheMinimumOfABowl) {
    const auto m = rectify::nelder_mead(
        [](const std::array<double, 2>& p) { return (p[0] - 1.0) * (p[0] - 1.0) + 10.0 * (p[1] + 2.0) * (p[1] + 2.0); },
        {0.0, 0.0}, {0.5, 0.5});
    EXPECT_NEAR(m.point[0], 1.0, 1e-4);
    EXPECT_NEAR(m.point[1], -2.0, 1e-4);
    EXPECT_LT(m.value, 1e-8);
}

TEST(NelderMead, NotANumberCountsAsInfinityAndAFlatStartStays) {
    // A function that is NaN away from a valley: the start is kept.
    int calls = 0;
    const auto m = rectify::nelder_mead(
        [&](const std::array<double, 2>& p) {
            ++calls;
            return p[0] == 3.0 && p[1] == 4.0 ? 1.0 : std::numeric_limits<double>::quiet_NaN();
        },
        {3.0, 4.0}, {1.0, 1.0});
    EXPECT_EQ(m.point, (std::array<double, 2>{3.0, 4.0}));
    EXPECT_EQ(m.value, 1.0);
    // Equal values stop the search at once: three evaluations.
    calls = 0;
    rectify::nelder_mead([&](const std::array<double, 2>&) { return ++calls, 5.0; }, {0, 0}, {1, 1});
    EXPECT_EQ(calls, 3);
}

// --- axis fit ---------------------------------------------------------------

TEST(FitAxis, SymmetricSilhouetteGivesTheLineThroughThePrincipalColumnExactly) {
    const std::size_t w = 120, h = 200;
    const Mask m = symmetric_vase(w, h, 20, 180);
    const auto b = rectify::boundary(m, w, h);
    double sy = 0, n = 0;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i]) sy += static_cast<double>(i / w) + 0.5, n += 1;
    const double ybar = sy / n;
    double half = 1.0;
    for (const Point2& p : b) half = std::max(half, std::abs(p.y - ybar));
    for (const double f : {300.0, 1e7}) {
        const auto axis = rectify::fit_axis(b, m, w, {60.0, 100.0}, f);
        ASSERT_TRUE(axis);
        EXPECT_EQ(*axis, (Line{{60.0, ybar - half}, {60.0, ybar + half}})) << f;
    }
}

TEST(FitAxis, TooFewPixelsAndTooFewBands) {
    // 15 pixels: none; width 0: none.
    Mask m(20 * 20, 0);
    for (std::size_t i = 0; i < 15; ++i) m[i * 20 + i] = 1;
    EXPECT_FALSE(rectify::fit_axis(rectify::boundary(m, 20, 20), m, 20, {10, 10}, 100));
    EXPECT_FALSE(rectify::fit_axis({}, m, 0, {10, 10}, 100));
    // 16 pixels on a diagonal: every evaluation has fewer than 8 usable
    // bands, so the result is the moment estimate (x̄, θ0) = (8, π/4).
    m[15 * 20 + 15] = 1;
    const auto b = rectify::boundary(m, 20, 20);
    const double theta0 = 0.5 * std::atan2(2.0 * 340.0, 0.0);
    double half = 1.0;
    for (const Point2& p : b)
        half = std::max(half, std::abs(std::sin(theta0) * (p.x - 8.0) + std::cos(theta0) * (p.y - 8.0)));
    const auto axis = rectify::fit_axis(b, m, 20, {10, 10}, 100);
    ASSERT_TRUE(axis);
    EXPECT_EQ(*axis, rectify::candidate_axis(8.0, theta0, 8.0, half));
    EXPECT_NEAR(axis->a.x, 8.0 - 7.5, 1e-12);
    EXPECT_NEAR(axis->b.y, 8.0 + 7.5, 1e-12);
}

TEST(FitAxis, WideSilhouetteStartsFromTheDirectionNearerVertical) {
    // Wider than tall and symmetric about both middle lines: of the two
    // principal directions the vertical one is the start, already perfectly
    // symmetric, and stays.
    const std::size_t w = 200, h = 120;
    const Mask m = ellipse(w, h, 100, 60, 80, 30);
    const auto b = rectify::boundary(m, w, h);
    const auto axis = rectify::fit_axis(b, m, w, {100, 60}, 400);
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis->a.x, 100.0);
    EXPECT_EQ(axis->b.x, 100.0);
    EXPECT_LT(axis->a.y, axis->b.y);
    EXPECT_NEAR(axis->b.y - axis->a.y, 2.0 * 30.0, 1.0);
}

// Vessels wider than tall, and a bowl seen from above whose open mouth makes
// the silhouette wider still, stand upright: the fitted axis lies within a
// degree of the imaged axis, rolled cameras included.
TEST(FitAxis, SquatVesselsStandUpright) {
    struct Case {
        const char* name;
        scene::Shape shape;
        double height, radius, tilt_deg, roll_deg;
    };
    const Case cases[] = {
        {"squat pot, level", scene::Shape::Barrel, 220.0, 135.0, 0.0, 0.0},
        {"squat pot, from 10 deg above, rolled +4 deg", scene::Shape::Barrel, 220.0, 135.0, 10.0, 4.0},
        {"squat pot, rolled -4 deg", scene::Shape::Barrel, 220.0, 135.0, 0.0, -4.0},
        {"wide cylinder, from 10 deg above", scene::Shape::Cylinder, 150.0, 120.0, 10.0, 0.0},
        {"bowl, from 20 deg above", scene::Shape::Bowl, 120.0, 170.0, 20.0, 0.0},
        {"bowl, from 20 deg above, rolled -4 deg", scene::Shape::Bowl, 120.0, 170.0, 20.0, -4.0},
    };
    for (const Case& c : cases) {
        scene::Scene s;
        s.camera = {.width = 640, .height = 480, .focal = 960.0, .tilt = c.tilt_deg * deg, .roll = c.roll_deg * deg};
        s.vessel = {.shape = c.shape, .height = c.height, .radius = c.radius, .handle = {}};
        scene::centre_on_optical_axis(s);
        const auto r = scene::render(s);
        ASSERT_FALSE(r.touches_border()) << c.name;
        const auto mask = r.vessel();
        const auto axis = rectify::fit_axis(rectify::boundary(mask, r.width, r.height), mask, r.width,
                                            {320.0, 240.0}, s.camera.focal);
        ASSERT_TRUE(axis) << c.name;
        const auto truth = scene::imaged_axis(s);
        const double angle = std::atan2(axis->b.x - axis->a.x, axis->b.y - axis->a.y) / deg;
        const double true_angle = std::atan2(truth[1][0] - truth[0][0], truth[1][1] - truth[0][1]) / deg;
        std::cout << "[ measured ] " << c.name << ": axis angle " << angle << " deg (true " << true_angle << ")\n";
        EXPECT_NEAR(angle, true_angle, 1.0) << c.name;
        // a is the upper end.
        EXPECT_LT(axis->a.y, axis->b.y) << c.name;
    }
}

// Squat vessels whose silhouette is about as tall as wide (a wide cylinder
// or a squat pot seen from 10° above, its rim ellipse adding to its height)
// have two principal moments nearly equal, so the direction of the larger
// one says little: a flaw of the mask that a detected mask can have (its
// lower corner cut off on one side, as by a clipped floor shadow) turns it
// by tens of degrees. The fitted axis still stands within a degree of the
// imaged one, rolled cameras included.
TEST(FitAxis, NearlySquareSilhouettesStandUprightDespiteAFlawedCorner) {
    struct Case {
        const char* name;
        scene::Shape shape;
        double radius_share, roll_deg;
        int cut;  // side of the lower corner cut off: −1 left, +1 right, 0 none
    };
    const Case cases[] = {
        {"wide cylinder, rolled -4 deg", scene::Shape::Cylinder, 0.6, -4.0, 0},
        {"wide cylinder, rolled -4 deg, lower right corner cut", scene::Shape::Cylinder, 0.6, -4.0, 1},
        {"wide cylinder, rolled +4 deg, lower left corner cut", scene::Shape::Cylinder, 0.6, 4.0, -1},
        {"wide cylinder, rolled +4 deg, lower right corner cut", scene::Shape::Cylinder, 0.6, 4.0, 1},
        {"squat pot, rolled -4 deg, lower right corner cut", scene::Shape::Barrel, 0.615, -4.0, 1},
        {"squat pot, rolled +4 deg, lower left corner cut", scene::Shape::Barrel, 0.615, 4.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const scene::Ring ring =
            scene::render_ring(scene::studio_ring(c.shape, c.radius_share, 10.0, c.roll_deg, scene::Backdrop::Sweep, 1));
        const scene::RingView& v = ring.views[0];
        ASSERT_FALSE(v.rendered.touches_border());
        const std::size_t w = v.rendered.width, h = v.rendered.height;
        Mask mask = v.mask;
        if (c.cut != 0) {
            // A 60 × 60 pixel corner off the silhouette's lowest rows, on the
            // side asked for.
            std::size_t bottom = 0, left = w, right = 0;
            for (std::size_t i = 0; i < mask.size(); ++i)
                if (mask[i] == 1) bottom = i / w;
            for (std::size_t y = bottom - 80; y <= bottom; ++y)
                for (std::size_t x = 0; x < w; ++x)
                    if (mask[y * w + x] == 1) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            const std::size_t x0 = c.cut > 0 ? right - 60 : left, x1 = c.cut > 0 ? right : left + 60;
            for (std::size_t y = bottom - 60; y <= bottom; ++y)
                for (std::size_t x = x0; x <= x1; ++x) mask[y * w + x] = 0;
        }
        const auto axis = rectify::fit_axis(rectify::boundary(mask, w, h), mask, w,
                                            {static_cast<double>(w) / 2.0, static_cast<double>(h) / 2.0}, v.focal_px);
        ASSERT_TRUE(axis);
        const auto truth = scene::imaged_axis(v.scene);
        const double angle = std::atan2(axis->b.x - axis->a.x, axis->b.y - axis->a.y) / deg;
        const double true_angle = std::atan2(truth[1][0] - truth[0][0], truth[1][1] - truth[0][1]) / deg;
        std::cout << "[ measured ] " << c.name << ": axis angle " << angle << " deg (true " << true_angle << ")\n";
        EXPECT_NEAR(angle, true_angle, 1.0);
        EXPECT_LT(axis->a.y, axis->b.y);
    }
}

struct VaseFit {
    scene::Scene scene;
    scene::Rendered rendered;
    Line axis;
};

// A vase off-centre, rolled 7° and pitched 10° down, f = 1.2 × the diagonal.
const VaseFit& vase_fit() {
    static const VaseFit fit = [] {
        VaseFit v;
        v.scene.camera = {.width = 800, .height = 600, .focal = 1.2 * 1000.0, .tilt = 10 * deg, .roll = 7 * deg};
        v.scene.vessel = {.shape = scene::Shape::Vase, .height = 380.0, .radius = 110.0, .x = 150.0, .y = 150.0,
                          .distance = 1200.0, .handle = {}};
        v.rendered = scene::render(v.scene);
        const auto mask = v.rendered.vessel();
        const auto axis = rectify::fit_axis(rectify::boundary(mask, 800, 600), mask, 800, {400.0, 300.0}, 1200.0);
        if (axis) v.axis = *axis;
        return v;
    }();
    return fit;
}

TEST(FitAxis, RenderedVaseAxisLiesOnTheImagedAxis) {
    const VaseFit& v = vase_fit();
    ASSERT_FALSE(v.rendered.touches_border());
    const auto truth = scene::imaged_axis(v.scene);
    const double true_angle = std::atan2(truth[1][0] - truth[0][0], truth[1][1] - truth[0][1]);
    const double angle = std::atan2(v.axis.b.x - v.axis.a.x, v.axis.b.y - v.axis.a.y);
    // The vessel's mid-height row and both lines' columns there.
    const double y_mid = (truth[0][1] + truth[1][1]) / 2.0;
    auto x_at = [](Point2 a, Point2 b, double y) { return a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y); };
    const double dx = x_at(v.axis.a, v.axis.b, y_mid) -
                      x_at({truth[0][0], truth[0][1]}, {truth[1][0], truth[1][1]}, y_mid);
    std::cout << "[ measured ] vase: axis angle error " << (angle - true_angle) / deg << " deg, offset at mid-height "
              << dx << " px\n";
    RecordProperty("vase_angle_error_deg", std::to_string((angle - true_angle) / deg));
    RecordProperty("vase_offset_px", std::to_string(dx));
    EXPECT_NEAR(angle, true_angle, 0.2 * deg);
    EXPECT_NEAR(dx, 0.0, 0.5);
    EXPECT_LT(v.axis.a.y, v.axis.b.y);  // a is the upper end
}

TEST(Warp, RenderedVaseLevelledMaskIsMirrorSymmetric) {
    const VaseFit& v = vase_fit();
    const auto mask = v.rendered.vessel();
    const auto r = rectify::axis_rotation(v.axis, 400.0, 300.0, 1200.0);
    ASSERT_TRUE(r);
    const auto rect = rectify::build(rectify::boundary(mask, 800, 600), *r, 1200.0, ostrel::FocalSource::Manual, 800,
                                     600, v.axis, 0.0);
    ASSERT_TRUE(rect);
    const auto levelled = rect->warp_mask(mask, 800, 600);
    const double iou = mirror_iou(levelled, rect->width, rect->height);
    std::cout << "[ measured ] vase: levelled mask mirror IoU " << iou << "\n";
    RecordProperty("vase_mirror_iou", std::to_string(iou));
    EXPECT_GE(iou, 0.98);
    EXPECT_NEAR(rect->axis_angle, std::atan2(v.axis.b.x - v.axis.a.x, v.axis.b.y - v.axis.a.y), 0.0);
}

// --- build ------------------------------------------------------------------

TEST(Build, SinglePointGivesTheSmallestViewWithTheAxisInTheMiddle) {
    const std::vector<Point2> one{{30.5, 40.5}};
    const Line axis{{30.5, 0.0}, {30.5, 80.0}};
    const auto rot = rectify::axis_rotation(axis, 32.0, 40.0, 100.0);
    ASSERT_TRUE(rot);
    const auto r = rectify::build(one, *rot, 100.0, ostrel::FocalSource::Default, 64, 80, axis, 0.0);
    ASSERT_TRUE(r);
    EXPECT_GE(r->width, 8u);
    EXPECT_GE(r->height, 8u);
    EXPECT_EQ(r->origin.x, static_cast<double>(r->width) / 2.0);
    const auto p = r->to_rect(30.5, 40.5);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, static_cast<double>(r->width) / 2.0, 1e-9);
    EXPECT_FALSE(r->rim);
    EXPECT_FALSE(r->foot);
    EXPECT_EQ(r->src_center, (Point2{32.0, 40.0}));
    EXPECT_EQ(r->axis, axis);
    EXPECT_EQ(r->focal_source, ostrel::FocalSource::Default);
}

TEST(Build, SizeAndPlacementFollowTheFramedBox) {
    // Identity rotation, f = 1e7 (orthographic): frame = photograph − centre.
    const std::vector<Point2> pts{{40.0, 30.0}, {70.0, 90.0}};  // centre (50, 50)
    const Line axis{{50, 0}, {50, 100}};
    const auto r = rectify::build(pts, identity(), inf, ostrel::FocalSource::Orthographic, 100, 100, axis, 0.25);
    ASSERT_TRUE(r);
    // U = 20, H = 60, margin = 0.08 · 60 + 4 = 8.8.
    EXPECT_EQ(r->width, 58u);                         // ⌈2 · 28.8⌉
    EXPECT_EQ(r->height, 78u);                        // ⌈(40 + 8.8) − (−20 − 8.8)⌉ = ⌈77.6⌉
    EXPECT_NEAR(r->origin.y, 28.8, 1e-9);
    EXPECT_EQ(r->origin.x, 29.0);
    EXPECT_TRUE(std::isinf(r->focal));                // kept infinite in the record
    EXPECT_EQ(r->tilt, 0.25);
    EXPECT_EQ(r->axis_angle, 0.0);
}

TEST(Build, ViewIsBoundedNearTheHorizon) {
    // A point almost at the levelled camera's horizon frames very far away:
    // the view stays within 3 times the photograph's longer side.
    const std::vector<Point2> pts{{50.0, 50.0}, {50.0, 60.0}};
    const auto r = rectify::build(pts, tilt_rotation(-1.5607), 10.0, ostrel::FocalSource::Manual, 100, 100,
                                  Line{{50, 0}, {50, 100}}, -1.5607);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->origin.y, 300.0);  // the top is held at −3 × 100
    EXPECT_LE(r->height, 601u);
    EXPECT_LE(r->width, 301u);
}

TEST(Build, NothingInFrontGivesNone) {
    const Rotation behind{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    EXPECT_FALSE(rectify::build(std::vector<Point2>{{1, 1}, {5, 5}}, behind, 100.0, ostrel::FocalSource::Manual, 10, 10,
                                Line{}, 0.0));
    EXPECT_FALSE(rectify::build({}, identity(), 100.0, ostrel::FocalSource::Manual, 10, 10, Line{}, 0.0));
}

// --- point maps -------------------------------------------------------------

Rectification record(double focal, double tilt) {
    const Line axis{{300, 80}, {340, 500}};
    const double fm = rectify::map_focal(focal);
    const auto r_axis = rectify::axis_rotation(axis, 320, 240, fm);
    const std::vector<Point2> pts{{250, 80}, {400, 80}, {250, 500}, {420, 500}};
    return *rectify::build(pts, multiply(tilt_rotation(tilt), *r_axis), focal, ostrel::FocalSource::Manual, 640, 480,
                           axis, tilt);
}

TEST(PointMaps, RoundTripOverAGrid) {
    for (const auto& [focal, tilt] : {std::pair{900.0, 12 * deg}, std::pair{inf, 0.0}, std::pair{500.0, -20 * deg}}) {
        const Rectification r = record(focal, tilt);
        double worst = 0;
        for (double y = -100; y <= 600; y += 25)
            for (double x = -100; x <= 750; x += 25) {
                const auto p = r.to_rect(x, y);
                ASSERT_TRUE(p) << x << " " << y;
                const auto q = r.to_src(p->x, p->y);
                ASSERT_TRUE(q);
                worst = std::max({worst, std::abs(q->x - x), std::abs(q->y - y)});
            }
        EXPECT_LE(worst, 1e-6) << focal;
    }
}

TEST(PointMaps, InfiniteFocalMapsAsAVeryLongLens) {
    Rectification infinite = record(inf, 0.0);
    Rectification long_lens = infinite;
    long_lens.focal = 1e7;
    EXPECT_TRUE(std::isinf(infinite.focal));
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {320.0, 240.0}, {611.5, 17.25}}) {
        EXPECT_EQ(infinite.to_rect(x, y), long_lens.to_rect(x, y));
        EXPECT_EQ(infinite.to_src(x, y), long_lens.to_src(x, y));
    }
}

TEST(PointMaps, PointsBehindACameraHaveNoImage) {
    Rectification r = record(100.0, 0.0);
    r.rotation = tilt_rotation(80 * deg);
    // A photograph point far below the centre looks past the levelled horizon.
    EXPECT_FALSE(r.to_rect(320, 240 + 1000));
    EXPECT_TRUE(r.to_rect(320, 240));
    EXPECT_FALSE(r.to_src(r.origin.x, r.origin.y - 1000));
    EXPECT_FALSE(r.to_rect(std::numeric_limits<double>::quiet_NaN(), 0));
}

// --- warps ------------------------------------------------------------------

TEST(Warp, SourcesOutsideThePhotographTakeTheFill) {
    // A photograph of two colours; the levelled view reaches beyond it.
    const std::size_t w = 60, h = 40;
    std::vector<std::uint8_t> data(w * h * 4);
    Mask mask(w * h);
    for (std::size_t k = 0; k < w * h; ++k) {
        const bool left = k % w < 30;
        data[k * 4 + 0] = left ? 10 : 200;
        data[k * 4 + 1] = 20;
        data[k * 4 + 2] = left ? 30 : 100;
        data[k * 4 + 3] = 255;
        mask[k] = 1;
    }
    const auto photo = ostrel::Texture::create(w, h, std::move(data));
    const Line axis{{30, 0}, {34, 40}};
    const auto rot = rectify::axis_rotation(axis, 30, 20, 80);
    const auto r = rectify::build(rectify::boundary(mask, w, h), multiply(tilt_rotation(0.2), *rot), 80.0,
                                  ostrel::FocalSource::Manual, w, h, axis, 0.2);
    ASSERT_TRUE(r);
    const std::array<std::uint8_t, 4> fill{255, 255, 255, 255};
    const auto img = r->warp_image(photo, fill);
    const auto levelled = r->warp_mask(mask, w, h);
    ASSERT_EQ(img.width, r->width);
    ASSERT_EQ(img.height, r->height);
    ASSERT_EQ(levelled.size(), r->width * r->height);
    std::size_t outside = 0, inside = 0;
    for (std::size_t j = 0; j < r->height; ++j)
        for (std::size_t i = 0; i < r->width; ++i) {
            const auto src = r->to_src(i + 0.5, j + 0.5);
            const bool in = src && src->x >= 0 && src->y >= 0 && src->x < w && src->y < h;
            const std::uint8_t* p = img.pixel(i, j);
            if (!in) {
                ++outside;
                EXPECT_EQ((std::array{p[0], p[1], p[2], p[3]}), fill);
                EXPECT_EQ(levelled[j * r->width + i], 0);
                continue;
            }
            ++inside;
            EXPECT_EQ(levelled[j * r->width + i], 1);
            const auto s = ostrel::proxy::sample(photo, src->x, src->y);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(p[c], static_cast<std::uint8_t>(std::lround(s[c])));
        }
    EXPECT_GT(outside, 100u);
    EXPECT_GT(inside, 1000u);
}

// Every pixel of both warps against the point map evaluated pixel by pixel:
// the fill (image) or 0 (mask) where the source lies outside the photograph
// or behind its camera, else the bilinear sample rounded half away from zero
// and the flag of the pixel the source lies in.
struct WarpCount {
    std::size_t outside = 0, behind = 0, inside = 0, wrong_image = 0, wrong_mask = 0;
};

WarpCount warp_against_point_map(const Rectification& r, const ostrel::Texture& photo, const Mask& mask) {
    const std::array<std::uint8_t, 4> fill{7, 8, 9, 10};
    const auto img = r.warp_image(photo, fill);
    const auto levelled = r.warp_mask(mask, photo.width, photo.height);
    const auto w = static_cast<double>(photo.width), h = static_cast<double>(photo.height);
    WarpCount n;
    for (std::size_t j = 0; j < r.height; ++j)
        for (std::size_t i = 0; i < r.width; ++i) {
            const auto src = r.to_src(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5);
            const bool in = src && src->x >= 0.0 && src->y >= 0.0 && src->x < w && src->y < h;
            std::array<std::uint8_t, 4> want = fill;
            std::uint8_t flag = 0;
            if (in) {
                const auto s = ostrel::proxy::sample(photo, src->x, src->y);
                for (std::size_t c = 0; c < 4; ++c)
                    want[c] = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<double>(s[c])), 0.0, 255.0));
                flag = mask[static_cast<std::size_t>(std::floor(src->y)) * photo.width +
                            static_cast<std::size_t>(std::floor(src->x))];
            }
            ++(in ? n.inside : src ? n.outside : n.behind);
            const std::uint8_t* p = img.pixel(i, j);
            n.wrong_image += std::array{p[0], p[1], p[2], p[3]} != want;
            n.wrong_mask += levelled[j * r.width + i] != flag;
        }
    return n;
}

TEST(Warp, EveryPixelAsThePointMapGivesIt) {
    // A photograph of bytes and a mask of flags with no pattern to hide a
    // pixel taken from a neighbour.
    const std::size_t w = 640, h = 480;
    std::vector<std::uint8_t> data(w * h * 4);
    Mask mask(w * h);
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (auto& b : data) b = static_cast<std::uint8_t>(next() >> 24);
    for (auto& f : mask) f = static_cast<std::uint8_t>(next() >> 31);
    const auto photo = ostrel::Texture::create(w, h, std::move(data));

    struct Case {
        const char* name;
        Rectification r;
    };
    Rectification behind = record(100.0, 0.0);
    behind.rotation = tilt_rotation(80 * deg);
    const Case cases[] = {
        {"looking down", record(900.0, 12 * deg)},
        {"looking up, short lens", record(500.0, -20 * deg)},
        {"orthographic", record(inf, 0.0)},
        {"rows behind the camera", behind},
    };
    for (const auto& c : cases) {
        const WarpCount n = warp_against_point_map(c.r, photo, mask);
        EXPECT_EQ(n.wrong_image, 0u) << c.name;
        EXPECT_EQ(n.wrong_mask, 0u) << c.name;
        EXPECT_GT(n.inside, 1000u) << c.name;
        std::cout << c.name << ": " << n.inside << " inside, " << n.outside << " outside, " << n.behind
                  << " behind\n";
    }
}

TEST(Warp, MaskIsCarriedByNearestNeighbour) {
    // Identity rotation and an orthographic lens: the levelled view is the
    // photograph shifted by whole pixels, so flags move unchanged.
    const std::size_t w = 16, h = 12;
    Mask m(w * h, 0);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = static_cast<std::uint8_t>((k * 7) % 3 == 0);
    const std::vector<Point2> pts{{0.5, 0.5}, {15.5, 11.5}};
    const auto r = rectify::build(pts, identity(), inf, ostrel::FocalSource::Orthographic, w, h,
                                  Line{{8, 0}, {8, 12}}, 0.0);
    ASSERT_TRUE(r);
    const auto out = r->warp_mask(m, w, h);
    // Frame x = photograph x − 8, view x = frame x + width / 2.
    const double dx = r->origin.x - 8.0, dy = r->origin.y - 6.0;
    for (std::size_t j = 0; j < r->height; ++j)
        for (std::size_t i = 0; i < r->width; ++i) {
            const double u = i + 0.5 - dx, v = j + 0.5 - dy;
            const std::uint8_t expected =
                u < 0 || v < 0 || u >= w || v >= h ? 0 : m[static_cast<std::size_t>(v) * w + static_cast<std::size_t>(u)];
            ASSERT_EQ(out[j * r->width + i], expected) << i << " " << j;
        }
}

TEST(Warp, SameBytesWithOneThreadAndWithAll) {
    const VaseFit& v = vase_fit();
    const auto mask = v.rendered.vessel();
    const auto rot = rectify::axis_rotation(v.axis, 400.0, 300.0, 1200.0);
    const auto r = rectify::build(rectify::boundary(mask, 800, 600), multiply(tilt_rotation(10 * deg), *rot), 1200.0,
                                  ostrel::FocalSource::Manual, 800, 600, v.axis, 10 * deg);
    ASSERT_TRUE(r);
    const std::array<std::uint8_t, 4> fill{255, 255, 255, 255};
    const auto image_all = r->warp_image(v.rendered.photo, fill);
    const auto mask_all = r->warp_mask(mask, 800, 600);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(r->warp_image(v.rendered.photo, fill).data, image_all.data);
    EXPECT_EQ(r->warp_mask(mask, 800, 600), mask_all);
}

// --- text forms -------------------------------------------------------------

TEST(RectifyText, LineAndFocalSource) {
    EXPECT_EQ((Line{{10.0, 2.5}, {12.0, 300.0}}).debug(), "Line { a: (10.0, 2.5), b: (12.0, 300.0) }");
    EXPECT_EQ((Line{{-0.1, 1e20}, {0.0, 1e-7}}).debug(), "Line { a: (-0.1, 1e20), b: (0.0, 1e-7) }");
    EXPECT_EQ(ostrel::debug(std::optional<Line>{}), "None");
    EXPECT_EQ(ostrel::debug(std::optional<Line>{Line{{1, 2}, {3, 4}}}), "Some(Line { a: (1.0, 2.0), b: (3.0, 4.0) })");
    using ostrel::FocalSource;
    const std::vector<std::pair<FocalSource, const char*>> names{
        {FocalSource::Manual, "Manual"}, {FocalSource::Exif, "Exif"},       {FocalSource::Loop, "Loop"},
        {FocalSource::Joint, "Joint"},   {FocalSource::Default, "Default"}, {FocalSource::Orthographic, "Orthographic"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ostrel::debug(names[i].first), names[i].second);
        EXPECT_EQ(static_cast<int>(names[i].first), static_cast<int>(i));
    }
}

}  // namespace
