// The prepared view record: the radius profile built from the silhouette,
// slopes, lookups, the forward projection of a surface point and the back
// projection of an image point, and the clamping of a column into the body.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace scene = ostrel_test::scene;
using ostrel::Prepared;
using ostrel::Proxy;

namespace {

using ostrel_test::deg;
using ostrel_test::inf;

// A record whose silhouette rows top .. top + left.size() − 1 have the given
// half-widths, its masks W × H, seen from `distance` with the camera at row
// `cy`.
Prepared from_silhouette(std::vector<double> left, std::vector<double> right, std::size_t top, double distance,
                         double cy, double cx = 100.0) {
    Prepared p;
    p.top_row = top;
    p.bottom_row = top + left.size() - 1;
    p.silhouette_left = std::move(left);
    p.silhouette_right = std::move(right);
    p.distance = distance;
    p.cy = cy;
    p.cx = cx;
    return p;
}

// A record whose profile is given directly: rows from row0, both sides
// equal, slopes recomputed.
Prepared from_profile(std::vector<double> radii, double row0, double distance, double cy, double cx = 300.0) {
    Prepared p;
    p.left_radii = radii;
    p.right_radii = std::move(radii);
    p.row0 = row0;
    p.distance = distance;
    p.cy = cy;
    p.cx = cx;
    p.silhouette_left = p.left_radii;
    p.silhouette_right = p.right_radii;
    p.recompute_slopes();
    return p;
}

// The image row of a surface point, by the record's projection.
double image_y(const Prepared& p, double theta, double z) {
    const auto [rl, rr] = p.radii(z);
    const double r = p.radius_at(theta, rl, rr);
    if (!p.perspective()) return z;
    return p.cy + (z - p.cy) / (1.0 - (r / p.distance) * std::cos(theta));
}

}  // namespace

// ---------------------------------------------------------------- profile

TEST(PreparedProfile, ShortOrOrthographicSilhouetteIsTheProfile) {
    struct Case {
        const char* name;
        std::vector<double> left, right;
        double distance;
    };
    const Case cases[] = {
        {"one row", {7.0}, {9.0}, 500.0},
        {"orthographic", {7.0, 8.0, 9.0}, {5.0, 6.0, 7.0}, inf},
        {"not a number", {7.0, 8.0, 9.0}, {5.0, 6.0, 7.0}, ostrel_test::nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p = from_silhouette(c.left, c.right, 42, c.distance, 10.0);
        p.rebuild_profile();
        EXPECT_EQ(p.left_radii, c.left);
        EXPECT_EQ(p.right_radii, c.right);
        EXPECT_EQ(p.row0, 42.0);
        EXPECT_EQ(p.left_slopes.size(), c.left.size());
        EXPECT_EQ(p.right_slopes.size(), c.right.size());
    }
}

TEST(PreparedProfile, ConstantHalfWidthGivesTheCorrectedRadiusEverywhere) {
    struct Case {
        double w, distance, cy;
        std::size_t top, rows;
    };
    // The camera above, within and below the silhouette.
    const Case cases[] = {
        {40.0, 900.0, 50.0, 100, 300},
        {40.0, 900.0, 250.0, 100, 300},
        {25.0, 400.0, 700.0, 100, 300},
        {1.0, 5000.0, 0.0, 10, 3},
        {60.0, 350.0, 180.0, 20, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "w " << c.w << " D " << c.distance << " cy " << c.cy);
        Prepared p = from_silhouette(std::vector<double>(c.rows, c.w), std::vector<double>(c.rows, c.w), c.top,
                                     c.distance, c.cy);
        p.rebuild_profile();
        const double k = c.w / c.distance;
        const double r = c.w / std::sqrt(1.0 + k * k);
        // The rim and foot circles: the silhouette's end rows seen through
        // the near side of the cylinder.
        const double top = static_cast<double>(c.top);
        const double bottom = static_cast<double>(c.top + c.rows);
        const double st = top < c.cy ? 1.0 : -1.0;
        const double sb = bottom > c.cy ? 1.0 : -1.0;
        const double y0 = c.cy + (top - c.cy) * (1.0 - st * r / c.distance);
        const double y1 = c.cy + (bottom - c.cy) * (1.0 - sb * r / c.distance);
        EXPECT_NEAR(p.row0, y0, 1e-9);
        const auto rows = std::max<std::size_t>(static_cast<std::size_t>(std::round(std::max(y1 - y0, 0.0))), 2);
        ASSERT_EQ(p.left_radii.size(), rows);
        ASSERT_EQ(p.right_radii.size(), rows);
        for (std::size_t i = 0; i < rows; ++i) {
            EXPECT_NEAR(p.left_radii[i], r, 1e-9) << i;
            EXPECT_NEAR(p.right_radii[i], r, 1e-9) << i;
        }
        ASSERT_EQ(p.left_slopes.size(), rows);
        for (const double g : p.left_slopes) EXPECT_NEAR(g, 0.0, 1e-9);
    }
}

TEST(PreparedProfile, TrimsLeavingFiveRowsOrFewerAreDropped) {
    // Six rows seen from close above: each trim reaches its limit of one
    // row (n / 6), leaving rows 1 .. 4, so the whole silhouette is used and
    // the rim height comes from row 0's width, not row 1's.
    const std::vector<double> left{10.0, 30.0, 30.0, 30.0, 30.0, 30.0};
    Prepared p = from_silhouette(left, left, 100, 200.0, 400.0);
    p.rebuild_profile();
    const auto corr = [&](double w) { return w / std::sqrt(1.0 + (w / 200.0) * (w / 200.0)); };
    EXPECT_NEAR(p.row0, 400.0 + (100.0 - 400.0) * (1.0 - corr(10.0) / 200.0), 1e-9);
    EXPECT_NEAR(p.left_radii.front(), corr(10.0), 1e-9);

    // Twelve rows (trims of up to two rows each) keep rows 2 .. 9: the
    // rim height now comes from row 2's width.
    std::vector<double> longer(12, 30.0);
    longer[0] = 10.0;
    longer[1] = 10.0;
    Prepared q = from_silhouette(longer, longer, 100, 200.0, 400.0);
    q.rebuild_profile();
    EXPECT_NEAR(q.row0, 400.0 + (100.0 - 400.0) * (1.0 - corr(30.0) / 200.0), 1e-9);
}

TEST(PreparedProfile, EndCirclesThatMeetGiveTwoEqualRows) {
    // Half-widths far beyond the distance push both end circles to the
    // camera's row: Y1 is not above Y0 + 0.001.
    Prepared p = from_silhouette({100.0, 100.0}, {100.0, 100.0}, 0, 1.0, 1.0);
    p.rebuild_profile();
    const double r = std::max(100.0 / std::sqrt(1.0 + 100.0 * 100.0), 0.5);
    ASSERT_EQ(p.left_radii.size(), 2u);
    ASSERT_EQ(p.right_radii.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(p.left_radii[i], r);
        EXPECT_EQ(p.right_radii[i], r);
    }
}

TEST(PreparedProfile, RenderedBarrelRadiiFollowTheTrueProfile) {
    // A barrel seen level from 4 × its largest radius, its axis through the
    // principal point: the photograph is its own levelled view.
    scene::Scene s;
    s.vessel.shape = scene::Shape::Barrel;
    s.vessel.radius = 100.0;
    s.vessel.height = 300.0;
    s.vessel.distance = 400.0;
    s.vessel.y = 40.0;
    s.camera.width = 700;
    s.camera.height = 900;
    s.camera.focal = 400.0;
    const auto img = scene::render(s);
    ASSERT_FALSE(img.touches_border());
    const auto mask = img.vessel();
    const double cx = static_cast<double>(img.width) / 2.0;
    const double cy = static_cast<double>(img.height) / 2.0;
    const auto proxy = Proxy::from_mask(mask, img.width, img.height, cx);
    ASSERT_TRUE(proxy);

    Prepared p;
    p.silhouette_left = proxy->left;
    p.silhouette_right = proxy->right;
    p.top_row = proxy->top;
    p.bottom_row = proxy->bottom;
    p.cx = cx;
    p.cy = cy;
    p.distance = s.camera.focal;
    p.body_proxy = *proxy;
    p.rebuild_profile();

    const std::size_t n = p.left_radii.size();
    ASSERT_GT(n, 100u);
    double worst = 0.0;
    for (std::size_t k = n / 10; k < n - n / 10; ++k) {
        const double z = p.row0 + static_cast<double>(k) + 0.5;
        const double truth = s.vessel.radius_at(z - cy);
        ASSERT_GT(truth, 0.0) << k;
        worst = std::max({worst, std::abs(p.left_radii[k] / truth - 1.0), std::abs(p.right_radii[k] / truth - 1.0)});
    }
    std::cout << "rendered barrel: " << n << " profile rows (true height " << s.vessel.height
              << "), largest radius error over the middle 80 %: " << 100.0 * worst << " %\n";
    EXPECT_LT(worst, 0.02);
    EXPECT_NEAR(static_cast<double>(n), s.vessel.height, 3.0);
}

// ---------------------------------------------------------------- slopes and lookups

TEST(PreparedSlopes, ShortProfilesGiveZeroSlopes) {
    for (std::size_t n : {0u, 1u}) {
        Prepared p;
        p.left_radii.assign(n, 5.0);
        p.right_radii.assign(n, 7.0);
        p.left_slopes.assign(9, 1.0);
        p.right_slopes.assign(9, 1.0);
        p.recompute_slopes();
        EXPECT_EQ(p.left_slopes, std::vector<double>(n, 0.0));
        EXPECT_EQ(p.right_slopes, std::vector<double>(n, 0.0));
    }
    Prepared empty;
    empty.left_radii = {3.0};
    empty.right_radii = {4.0};
    EXPECT_EQ(empty.slopes(0.0), (std::pair{0.0, 0.0}));
    EXPECT_EQ(empty.slopes(-1e9), (std::pair{0.0, 0.0}));
}

TEST(PreparedSlopes, ComputeProfileSlopes) {
    namespace prep = ostrel::prep;
    // Window [i − half, i + half], shortened at the ends, clamped to ±4.
    const std::vector<double> r{0.0, 1.0, 4.0, 9.0, 16.0, 100.0};
    const auto g = prep::compute_profile_slopes(r, 1);
    const std::vector<double> expected{1.0, 2.0, 4.0, 4.0, 4.0, 4.0};
    EXPECT_EQ(g, expected);
    const std::vector<double> falling{10.0, 9.0, 8.0, 7.0};
    EXPECT_EQ(prep::compute_profile_slopes(falling, 2), (std::vector<double>{-1.0, -1.0, -1.0, -1.0}));
    EXPECT_EQ(prep::compute_profile_slopes(std::vector<double>{3.0}, 2), (std::vector<double>{0.0}));
    EXPECT_TRUE(prep::compute_profile_slopes(std::vector<double>{}, 2).empty());
    // A window far larger than the list spans it whole.
    EXPECT_EQ(prep::compute_profile_slopes(falling, std::numeric_limits<std::size_t>::max()),
              (std::vector<double>{-1.0, -1.0, -1.0, -1.0}));

    // The record picks half = min(max(n / 100, 2), 6).
    std::vector<double> line(1000);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = (i == 500) ? 1000.0 : 0.0;
    Prepared p;
    p.left_radii = line;
    p.right_radii = line;
    p.recompute_slopes();
    // A spike at 500 reaches the slopes of 494 .. 506 only (half 6).
    EXPECT_EQ(p.left_slopes[493], 0.0);
    EXPECT_EQ(p.left_slopes[494], 4.0);
    EXPECT_EQ(p.left_slopes[506], -4.0);
    EXPECT_EQ(p.left_slopes[507], 0.0);
    EXPECT_EQ(p.right_slopes, p.left_slopes);
}

TEST(PreparedLookup, RowsInterpolateBetweenCentresAndClampAtTheEnds) {
    Prepared p;
    p.left_radii = {10.0, 20.0, 30.0};
    p.right_radii = {1.0, 2.0, 3.0, 99.0};  // longer right side: only the left count is used
    p.left_slopes = {0.5, 1.0, 1.5};
    p.right_slopes = {-0.5, -1.0, -1.5};
    p.row0 = 100.0;
    struct Case {
        double row, left, right;
    };
    const Case cases[] = {
        {-1e300, 10.0, 1.0}, {100.0, 10.0, 1.0}, {100.5, 10.0, 1.0}, {101.0, 15.0, 1.5},
        {101.5, 20.0, 2.0},  {102.5, 30.0, 3.0}, {103.0, 30.0, 3.0}, {1e300, 30.0, 3.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.radii(c.row), (std::pair{c.left, c.right})) << c.row;
    }
    EXPECT_EQ(p.slopes(50.0), (std::pair{0.5, -0.5}));
    EXPECT_EQ(p.slopes(101.0), (std::pair{0.75, -0.75}));
    EXPECT_EQ(p.slopes(500.0), (std::pair{1.5, -1.5}));
    // A row that is not a number gives no crash.
    EXPECT_TRUE(std::isnan(p.radii(ostrel_test::nan).first));
}

TEST(PreparedLookup, RmaxIsTheLargestHalfWidthAndAtLeastOne) {
    Prepared p;
    p.silhouette_left = {0.5, 0.7};
    p.silhouette_right = {0.9, 0.2};
    EXPECT_EQ(p.rmax(), 1.0);
    p.silhouette_left = {0.5, ostrel_test::nan, 12.5};
    p.silhouette_right = {3.0, 7.0, ostrel_test::nan};
    EXPECT_EQ(p.rmax(), 12.5);
    Prepared none;
    EXPECT_EQ(none.rmax(), 1.0);
}

TEST(PreparedLookup, ImageXFollowsTheProjection) {
    Prepared p = from_profile({50.0, 50.0}, 0.0, 200.0, 1.0, 300.0);
    EXPECT_NEAR(p.image_x(0.0, 1.0), 300.0, 1e-12);
    // At the plain limb (cos θ = r / D), and mirrored on the left.
    const double theta = std::acos(0.25);
    const double x = 300.0 + 50.0 * std::sin(theta) / (1.0 - 0.25 * std::cos(theta));
    EXPECT_NEAR(p.image_x(theta, 1.0), x, 1e-9);
    EXPECT_NEAR(p.image_x(-theta, 1.0), 600.0 - x, 1e-9);

    // Different sides: the radius moves from the left limb to the right one.
    Prepared q = from_profile({10.0, 10.0}, 0.0, inf, 0.0, 0.0);
    q.right_radii = {30.0, 30.0};
    EXPECT_NEAR(q.image_x(-std::numbers::pi / 2.0, 1.0), -10.0, 1e-12);
    EXPECT_NEAR(q.image_x(0.0, 1.0), 0.0, 1e-12);
    EXPECT_NEAR(q.image_x(std::numbers::pi / 2.0, 1.0), 30.0, 1e-12);
    EXPECT_NEAR(q.radius_at(0.0, 10.0, 30.0), 20.0, 1e-12);
}

// ---------------------------------------------------------------- locate

TEST(PreparedLocate, RaysThatMissTheModel) {
    // A cylinder of radius 50 over rows 100 .. 300, seen from 400.
    Prepared p = from_profile(std::vector<double>(200, 50.0), 100.0, 400.0, 50.0, 300.0);
    // A horizontal ray (y = cy) with the camera's row outside the profile.
    EXPECT_FALSE(p.locate(300.0, 50.0));
    // The same camera row inside: the ray meets the front of the cylinder.
    Prepared inside = from_profile(std::vector<double>(200, 50.0), 100.0, 400.0, 200.0, 300.0);
    const auto hit = inside.locate(300.0, 200.0);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->first, 0.0, 1e-9);
    EXPECT_NEAR(hit->second, 200.0, 1e-9);
    // A horizontal ray at image offset x − cx = D · l passes the axis at
    // D · |l| / √(1 + l²): offset 54 passes 53.2 pixels away, beyond the
    // bounding cylinder of 1.02 × 50 + 2 = 53; offset 52 passes 51.5 pixels
    // away, inside that cylinder but outside the model.
    for (const double dx : {54.0, -54.0, 52.0, -52.0}) EXPECT_FALSE(inside.locate(300.0 + dx, 200.0)) << dx;
    EXPECT_TRUE(inside.locate(300.0 + 49.0, 200.0));
    // Rows far above and below the model.
    EXPECT_FALSE(inside.locate(300.0, 0.0));
    EXPECT_FALSE(inside.locate(300.0, 2000.0));
    EXPECT_FALSE(inside.locate(ostrel_test::nan, 200.0));
}

TEST(PreparedLocate, OrthographicAxisAndOutline) {
    Prepared p = from_profile(std::vector<double>(100, 40.0), 10.0, inf, 0.0, 300.0);
    const auto axis = p.locate(300.0, 60.0);
    ASSERT_TRUE(axis);
    EXPECT_NEAR(axis->first, 0.0, std::numbers::pi / std::ldexp(1.0, 32));
    EXPECT_EQ(axis->second, 60.0);
    // Outside the rows or the outline.
    EXPECT_FALSE(p.locate(300.0, 9.9));
    EXPECT_FALSE(p.locate(300.0, 110.1));
    EXPECT_TRUE(p.locate(300.0, 110.0));
    EXPECT_FALSE(p.locate(259.9, 60.0));
    EXPECT_FALSE(p.locate(340.1, 60.0));
    const auto edge = p.locate(340.0, 60.0);
    ASSERT_TRUE(edge);
    EXPECT_NEAR(edge->first, std::numbers::pi / 2.0, 1e-4);
}

TEST(PreparedLocate, EntryThroughTheRimKeepsAMarginInsideTheLimb) {
    // A cylinder of radius 100 over rows 200 .. 600 seen from D = 400 with
    // the camera far above (cy = 0): rays below the rim's near edge enter
    // through the top end. The entry at azimuth theta on the rim circle
    // (z = 200) is seen at the projection of that point.
    Prepared p = from_profile(std::vector<double>(400, 100.0), 200.0, 400.0, 0.0, 300.0);
    const double limb = std::acos(100.0 / 400.0);  // slope 0: e = r / D
    const auto ray_to = [&](double theta, double radius) {
        const double k = 1.0 - (radius / 400.0) * std::cos(theta);
        return std::pair{300.0 + radius * std::sin(theta) / k, 0.0 + (200.0 - 0.0) / k};
    };
    // A point of the end disc just inside the rim, at azimuth limb − 1.4°:
    // within the 1.5° margin, not visible; at limb − 1.6° it is.
    for (const double sign : {1.0, -1.0}) {
        const auto [xa, ya] = ray_to(sign * (limb - 1.4 * deg), 99.0);
        EXPECT_FALSE(p.locate(xa, ya)) << sign;
        const auto [xb, yb] = ray_to(sign * (limb - 1.6 * deg), 99.0);
        const auto hit = p.locate(xb, yb);
        ASSERT_TRUE(hit) << sign;
        EXPECT_NEAR(hit->second, 200.0, 1e-6);
        EXPECT_NEAR(hit->first, sign * (limb - 1.6 * deg), 1e-9);
    }
    // Straight down the front of the end disc: visible, entry at the rim's
    // height.
    const auto [xc, yc] = ray_to(0.0, 50.0);
    const auto front = p.locate(xc, yc);
    ASSERT_TRUE(front);
    EXPECT_NEAR(front->first, 0.0, 1e-12);
    EXPECT_NEAR(front->second, 200.0, 1e-9);
}

TEST(PreparedLocate, SideHitsAreAcceptedUpToThePlainLimb) {
    // The camera level with the middle of a cylinder: every hit is on the
    // side, accepted up to the limb acos(r / D) with no margin.
    Prepared p = from_profile(std::vector<double>(400, 100.0), 200.0, 400.0, 400.0, 300.0);
    const double limb = std::acos(100.0 / 400.0);
    for (const double theta : {limb - 0.5 * deg, -(limb - 0.5 * deg), limb - 0.05 * deg}) {
        const double x = p.image_x(theta, 300.0);
        const auto hit = p.locate(x, image_y(p, theta, 300.0));
        ASSERT_TRUE(hit) << theta;
        EXPECT_NEAR(hit->first, theta, 2e-3) << theta;
    }
}

TEST(PreparedLocate, RoundTripOfVisibleSurfacePoints) {
    const auto barrel = [](double s) { return 0.75 + 0.25 * std::sin(std::numbers::pi * s); };
    struct Case {
        const char* name;
        bool is_barrel;
        double distance;
        double cy;
    };
    const double r_max = 100.0;
    const Case cases[] = {
        {"cylinder", false, 4.0 * r_max, 180.0},
        {"barrel", true, 4.0 * r_max, 180.0},
        {"barrel seen from above", true, 4.0 * r_max, -50.0},
        {"cylinder orthographic", false, inf, 0.0},
        {"barrel orthographic", true, inf, 0.0},
    };
    const std::size_t rows = 300;
    const double row0 = 50.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> radii(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            const double s = (static_cast<double>(i) + 0.5) / static_cast<double>(rows);
            radii[i] = r_max * (c.is_barrel ? barrel(s) : 1.0);
        }
        Prepared p = from_profile(radii, row0, c.distance, c.cy, 400.0);
        double worst_theta = 0.0, worst_z = 0.0;
        std::size_t tested = 0;
        for (double z = row0 + 5.0; z < row0 + rows - 5.0; z += 7.3) {
            const auto [rl, rr] = p.radii(z);
            const auto [gl, gr] = p.slopes(z);
            (void)rr;
            (void)gr;
            // Visible azimuths: 2° inside both the plain limb and the limb of
            // the sloped surface, where the line of sight grazes it.
            double limit = std::numbers::pi / 2.0;
            if (p.perspective()) {
                const double plain = std::acos(rl / c.distance);
                const double sloped = std::acos(std::clamp((rl - gl * (z - c.cy)) / c.distance, -1.0, 1.0));
                limit = std::min(plain, sloped);
            }
            limit -= 2.0 * deg;
            for (double theta = -limit; theta <= limit; theta += limit / 9.0) {
                const double x = p.image_x(theta, z);
                const double y = image_y(p, theta, z);
                const auto hit = p.locate(x, y);
                ASSERT_TRUE(hit) << "theta " << theta << " z " << z;
                worst_theta = std::max(worst_theta, std::abs(hit->first - theta));
                worst_z = std::max(worst_z, std::abs(hit->second - z));
                ++tested;
            }
        }
        std::cout << c.name << ": " << tested << " points, largest error " << worst_theta << " rad, " << worst_z
                  << " rows\n";
        EXPECT_LT(worst_theta, 1e-3);
        EXPECT_LT(worst_z, 0.05);
    }
}

// ---------------------------------------------------------------- sample_x_inside

TEST(PreparedSample, ColumnsMoveIntoTheBodyOutline) {
    // A 40 × 10 body mask; row 2 spans columns 10 .. 29, row 3 is one pixel
    // wide at column 20, row 4 is 4 pixels wide (columns 18 .. 21).
    const std::size_t w = 40, h = 10;
    std::vector<std::uint8_t> body(w * h, 0);
    for (std::size_t x = 10; x < 30; ++x) body[2 * w + x] = 1;
    body[3 * w + 20] = 1;
    for (std::size_t x = 18; x < 22; ++x) body[4 * w + x] = 1;
    Prepared p;
    p.image.width = w;
    p.image.height = h;
    p.image.data.assign(w * h * 4, 0);
    p.body_mask = body;
    auto proxy = Proxy::from_mask(body, w, h, 20.0);
    ASSERT_TRUE(proxy);
    p.body_proxy = *proxy;

    struct Case {
        double x, y;
        bool set;
        double out;
    };
    const Case cases[] = {
        // Row 2 (centre 2.5): outline 10 .. 30, margin 1.5.
        {5.0, 2.5, false, 9.0},    // more than a pixel left of the outline
        {9.5, 2.5, true, 11.5},    // within a pixel: moved 1.5 inside
        {20.25, 2.5, true, 20.25}, // inside stays
        {29.0, 2.5, true, 28.5},
        {31.0, 2.5, true, 28.5},
        {31.5, 2.5, false, 31.0},  // more than a pixel right
        // Row 3: one pixel, 20 .. 21, margin 0.25.
        {19.5, 3.5, true, 20.25},
        {20.9, 3.5, true, 20.75},
        // Row 4: 18 .. 22, margin 1.
        {17.5, 4.5, true, 19.0},
        {25.0, 4.5, false, 23.0},
    };
    for (const auto& c : cases) {
        const auto [set, out] = p.sample_x_inside(c.x, c.y);
        EXPECT_EQ(set, c.set) << c.x << ", " << c.y;
        EXPECT_DOUBLE_EQ(out, c.out) << c.x << ", " << c.y;
    }

    // An outline of no width gives its midpoint; a pixel outside the image
    // is never read.
    Prepared thin;
    thin.image.width = w;
    thin.image.height = h;
    thin.body_mask.assign(w * h, 1);
    thin.body_proxy.left_raw = {0.0};
    thin.body_proxy.right_raw = {-2.0};
    thin.body_proxy.left = {0.5};
    thin.body_proxy.right = {0.5};
    thin.body_proxy.axis = 20.0;
    thin.body_proxy.top = 0;
    thin.body_proxy.bottom = 0;
    EXPECT_EQ(thin.sample_x_inside(19.0, 0.5), (std::pair{true, 19.0}));
    EXPECT_EQ(thin.sample_x_inside(19.0, 50.5), (std::pair{false, 19.0}));
    EXPECT_EQ(thin.sample_x_inside(19.0, -3.0), (std::pair{true, 19.0}));  // negative rows count as row 0
    thin.body_proxy.axis = -20.0;
    EXPECT_EQ(thin.sample_x_inside(-21.0, 0.5), (std::pair{true, -21.0}));  // column −21 counts as 0
    thin.body_proxy.axis = 100.0;
    EXPECT_EQ(thin.sample_x_inside(99.0, 0.5), (std::pair{false, 99.0}));
}
