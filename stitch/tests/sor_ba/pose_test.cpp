// Camera poses and the profile spline of the adjustment: the rotation
// against a product of elementary rotations, the axis line against
// projected axis points, angles read back from rotations, and the spline's
// basis at its ends, inside and outside [0, 1].

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <Eigen/Geometry>

#include "ostrel/stitch/detail/sor_ba/pose.hpp"

namespace ostrel::sor_ba {
namespace {

// Checks the camera geometry and the profile curve against values computed independently: Eigen's
// rotations, projected points, central differences and hand-derived coefficients. The pose tests
// build a `CamPose` with `pose_with`, take its rotation, and follow it into the axis line, the
// projection and back to angles. The spline tests either set the 20 coefficients directly or fit
// them to samples, then read radius, slope and basis values. Nothing is shared between tests
// except constants and small builders, so they can run in any order.
constexpr double kPoseDeg = std::numbers::pi / 180.0;

// The image of 1200 by 900 puts the centre at (600, 450) and the diagonal at 1500 px, numbers that
// the expected values below use directly.
CamPose pose_with(double tilt, double pan, double roll) {
    CamPose p;
    p.distance = 3.0;
    p.h = 0.4;
    p.tilt = tilt;
    p.pan = pan;
    p.roll = roll;
    p.focal_mm = 50.0;
    p.width = 1200;
    p.height = 900;
    return p;
}

TEST(CamPose, RotationIsTheProductOfElementaryRotations) {
    for (const auto& [t, p, r] : {std::array{10.0, 0.0, 0.0}, std::array{0.0, 25.0, 0.0}, std::array{0.0, 0.0, -40.0},
                                  std::array{12.0, -7.0, 3.0}, std::array{-50.0, 80.0, 170.0}}) {
        const CamPose pose = pose_with(t * kPoseDeg, p * kPoseDeg, r * kPoseDeg);
        // The product is Rx(-tilt) · Ry(pan) · Rz(roll): a vector is rolled first, then panned,
        // then tilted, and tilt enters with its sign reversed. The first three cases turn about
        // one axis and pin the signs; the mixed ones pin the order, since rotations about
        // different axes do not commute.
        const Eigen::Matrix3d expected = (Eigen::AngleAxisd(-pose.tilt, Eigen::Vector3d::UnitX()) *
                                          Eigen::AngleAxisd(pose.pan, Eigen::Vector3d::UnitY()) *
                                          Eigen::AngleAxisd(pose.roll, Eigen::Vector3d::UnitZ()))
                                             .toRotationMatrix();
        const Rotation m = pose.rot_rect();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], expected(i, j), 1e-15) << t << ' ' << p << ' ' << r;
    }
}

TEST(CamPose, ZeroAnglesGiveTheIdentityAndTheMiddleColumn) {
    const CamPose pose = pose_with(0.0, 0.0, 0.0);
    const Rotation m = pose.rot_rect();
    // Exact comparison is right here, because the sine of 0 is exactly 0 and its cosine exactly 1,
    // so no rounding enters.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j], i == j ? 1.0 : 0.0);
    EXPECT_EQ(pose.axis_line(), (Line{{600.0, 0.0}, {600.0, 900.0}}));
    // The 1500 is the image diagonal in pixels, sqrt(1200² + 900²); 50 mm comes to about 1733.4
    // px.
    EXPECT_DOUBLE_EQ(pose.focal_px(), 1500.0 * 50.0 / 43.266615);
}

TEST(CamPose, AxisLinePassesThroughTheProjectedAxis) {
    // Points of the vessel axis (x = 0, z = distance) at several heights
    // project onto the axis line.
    for (const auto& [t, p, r] : {std::array{10.0, 3.0, 2.0}, std::array{-8.0, -12.0, 5.0}, std::array{25.0, 0.0, -9.0}}) {
        const CamPose pose = pose_with(t * kPoseDeg, p * kPoseDeg, r * kPoseDeg);
        const PoseCamera cam = PoseCamera::of(pose);
        const Line line = pose.axis_line();
        // The line is given by its crossings with the top and bottom image edges, which is why the
        // y values are exact and the interpolation below needs only `u`.
        EXPECT_EQ(line.a.y, 0.0);
        EXPECT_EQ(line.b.y, 900.0);
        for (const double y : {-0.6, -0.2, 0.0, 0.3, 0.7}) {
            const auto at = cam.project({0.0, y, pose.distance});
            ASSERT_TRUE(at);
            // `u` is not held to 0 to 1. With a tilt of 25° the point at height 0 projects about
            // 800 px away from the middle row, outside the image, and the check then follows the
            // line beyond its two end points.
            const double u = at->y / 900.0;
            const double x_on_line = line.a.x + (line.b.x - line.a.x) * u;
            EXPECT_NEAR(at->x, x_on_line, 1e-9) << t << ' ' << p << ' ' << r << ' ' << y;
        }
    }
}

TEST(CamPose, AxisLineOfASidewaysViewUsesTheSmallPositiveDivisor) {
    // pan = ±90°: |R[0][0]| = |cos(pan)·cos(roll)| ≈ 6e-17, positive for
    // roll 0 and negative for roll 180°; the divisor is +1e-6 either way,
    // so the line lies far out on the side opposite to sin(pan).
    struct Case {
        double pan, roll;
        bool right;
    };
    for (const Case c : {Case{90.0, 0.0, false}, Case{90.0, 180.0, false}, Case{-90.0, 0.0, true},
                         Case{-90.0, 180.0, true}}) {
        const CamPose pose = pose_with(0.0, c.pan * kPoseDeg, c.roll * kPoseDeg);
        const Rotation m = pose.rot_rect();
        // Makes sure the case really falls under the small divisor; otherwise the expected value
        // below would not apply.
        ASSERT_LE(std::fabs(m[0][0]), 1e-6);
        const Line line = pose.axis_line();
        // This solves for the column at row 0, hence the -450 measured from the centre row. For
        // pan 90° the entry m[0][2] is 1, so the line lies near -1733.4 / 1e-6, about -1.7e9; for
        // -90° it has the opposite sign. Dividing by the tiny cosine itself would let its sign,
        // and so the roll, decide the side.
        const double expected_a = 600.0 - (pose.focal_px() * m[0][2] + m[0][1] * -450.0) / 1e-6;
        EXPECT_NEAR(line.a.x, expected_a, 1e-12 * std::fabs(expected_a)) << c.pan << ' ' << c.roll;
        EXPECT_GT(std::fabs(line.a.x), 1e8);
        EXPECT_EQ(line.a.x > 0.0, c.right) << c.pan << ' ' << c.roll;
    }
}

TEST(CamPose, AnglesRoundTripThroughTheRotation) {
    double worst = 0.0;
    // The step 7.5 is exact in binary, so the loops do reach +30°: nine values per angle, 729
    // poses. All stay well away from a pan of ±90°, where tilt and roll turn about the same axis
    // and cannot be told apart.
    for (double t = -30.0; t <= 30.0; t += 7.5)
        for (double p = -30.0; p <= 30.0; p += 7.5)
            for (double r = -30.0; r <= 30.0; r += 7.5) {
                const CamPose pose = pose_with(t * kPoseDeg, p * kPoseDeg, r * kPoseDeg);
                const PoseAngles a = pose_angles(pose.rot_rect());
                worst = std::max({worst, std::fabs(a.tilt - pose.tilt), std::fabs(a.pan - pose.pan),
                                  std::fabs(a.roll - pose.roll)});
            }
    EXPECT_LT(worst, 1e-12);
}

TEST(CamPose, PanBeyondTheClampIsHeldBelowNinetyDegrees) {
    const PoseAngles a = pose_angles(pose_with(0.0, 90.0 * kPoseDeg, 0.0).rot_rect());
    // The sine of the pan is cut at 0.999999, which gives about 89.92°. Only the pan is checked,
    // because at 90° the rotation no longer determines tilt and roll separately.
    EXPECT_DOUBLE_EQ(a.pan, std::asin(0.999999));
}

TEST(CamPose, ProjectionSkipsPointsAtOrBehindTheMinimumDepth) {
    const PoseCamera cam = PoseCamera::of(pose_with(0.0, 0.0, 0.0));
    // The limit itself is refused too, so a depth of exactly 1e-4 gives no point. This keeps the
    // division by depth away from zero, and points behind the camera from appearing mirrored in
    // the image.
    EXPECT_FALSE(cam.project({0.0, 0.0, 1e-4}));
    EXPECT_FALSE(cam.project({0.0, 0.0, -1.0}));
    // The pose has distance 3 and height 0.4, yet neither shows in the result: points are taken
    // relative to the camera. Here 0.1 / 2 = 0.05 and -0.2 / 2 = -0.1 are scaled by the focal
    // length and shifted to the image centre.
    const auto at = cam.project({0.1, -0.2, 2.0});
    ASSERT_TRUE(at);
    const double f = cam.f_px;
    EXPECT_DOUBLE_EQ(at->x, f * 0.05 + 600.0);
    EXPECT_DOUBLE_EQ(at->y, f * -0.1 + 450.0);
}

ProfileSpline spline_of(std::array<double, 20> c) {
    ProfileSpline s;
    s.coeffs = c;
    return s;
}

ProfileSpline wavy_spline() {
    std::array<double, 20> c{};
    // The sine makes neighbouring coefficients differ unevenly, so a basis that picks the wrong
    // index changes the radius. With equal coefficients such a mistake would not show.
    for (std::size_t k = 0; k < 20; ++k) c[k] = 0.3 + 0.1 * std::sin(0.9 * static_cast<double>(k)) + 0.01 * static_cast<double>(k);
    return spline_of(c);
}

TEST(ProfileSpline, EndsTakeTheEndCoefficients) {
    const ProfileSpline s = wavy_spline();
    const auto& c = s.coeffs;
    EXPECT_NEAR(s.radius(0.0), c[0], 1e-15);
    // The factor 51 is the degree 3 times the 17 spans, since each span is 1/17 wide. With c[0] =
    // 0.3 and c[1] ≈ 0.388 the slope at the start is about 4.5.
    EXPECT_NEAR(s.slope(0.0), 51.0 * (c[1] - c[0]), 1e-12);
    EXPECT_NEAR(s.radius(1.0), c[19], 1e-15);
    EXPECT_NEAR(s.slope(1.0), 51.0 * (c[19] - c[18]), 1e-12);
    EXPECT_EQ(ProfileSpline::basis_and_deriv(0.0).first, 0u);
    // Four coefficients are used from `first` on, so 16 reaches index 19, the last one. At t = 1
    // floor(17 t) would be 17 and reach index 20, so the end has to count as part of the last
    // span.
    EXPECT_EQ(ProfileSpline::basis_and_deriv(1.0).first, 16u);
}

TEST(ProfileSpline, OutsideTheUnitRangeClamps) {
    // The value -1e300 requires the clamp to come before the span is turned into an integer, where
    // it would not fit. The derivatives are also those of the end point: outside the range the
    // radius stays constant while `slope` still reports the end's slope.
    for (const auto& [t, at] : {std::pair{-0.3, 0.0}, std::pair{-1e300, 0.0}, std::pair{1.0000001, 1.0}, std::pair{7.0, 1.0}}) {
        const auto b = ProfileSpline::basis_and_deriv(t), e = ProfileSpline::basis_and_deriv(at);
        EXPECT_EQ(b.first, e.first) << t;
        EXPECT_EQ(b.values, e.values) << t;
        EXPECT_EQ(b.derivs, e.derivs) << t;
    }
}

TEST(ProfileSpline, BasisIsAPartitionOfUnityWithMatchingDerivatives) {
    const ProfileSpline s = wavy_spline();
    const double step = 1e-6;
    for (int i = 0; i <= 1000; ++i) {
        const double t = i / 1000.0;
        const auto b = ProfileSpline::basis_and_deriv(t);
        ASSERT_LE(b.first, 16u);
        double sum = 0.0, dsum = 0.0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Weights that are not negative and sum to 1 keep the radius between the smallest and
            // largest of the four coefficients in use. The derivatives must then sum to 0, as the
            // sum of the weights does not change with t.
            EXPECT_GE(b.values[j], -1e-15) << t;
            sum += b.values[j];
            dsum += b.derivs[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14) << t;
        EXPECT_NEAR(dsum, 0.0, 1e-11) << t;
        // Central differences at least one step inside [0, 1].
        if (t < step || t > 1.0 - step) continue;
        // Both neighbours have to lie in [0, 1]: at an end one of them would be clamped, and the
        // difference would come out at about half the slope.
        const double central = (s.radius(t + step) - s.radius(t - step)) / (2.0 * step);
        EXPECT_NEAR(s.slope(t), central, 1e-6) << t;
    }
}

TEST(ProfileSpline, SpansFollowTheKnots) {
    // floor(17 t) + 3 is the span; the first coefficient index is 3 less.
    for (const auto& [t, first] : {std::pair{0.0, 0u}, std::pair{0.5 / 17.0, 0u}, std::pair{1.5 / 17.0, 1u},
                                   std::pair{0.5, 8u}, std::pair{16.0 / 17.0, 16u}, std::pair{0.999999, 16u}}) {
        EXPECT_EQ(ProfileSpline::basis_and_deriv(t).first, first) << t;
    }
}


// Samples sit at the middle of n equal cells, not at the ends: with n = 200 the first is at t =
// 0.0025 and the last at 0.9975. The fit is given no positions, so expected values have to use
// this same spacing.
std::vector<double> sampled(std::size_t n, double (*f)(double)) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = f((static_cast<double>(i) + 0.5) / static_cast<double>(n));
    return out;
}

TEST(ProfileSpline, FitReproducesConstantAndSmoothProfiles) {
    struct Case {
        const char* what;
        double (*f)(double);
    };
    for (const Case c : {
             Case{"constant", [](double) { return 0.3; }},
             Case{"sine", [](double t) { return 0.3 + 0.1 * std::sin(3.0 * t); }},
             Case{"barrel", [](double t) { return 0.35 * (0.75 + 0.25 * std::sin(std::numbers::pi * t)); }},
             Case{"slope", [](double t) { return 0.1 + 0.4 * t; }},
         }) {
        for (const std::size_t n : {30u, 200u, 1000u}) {
            const std::vector<double> samples = sampled(n, c.f);
            const ProfileSpline s = ProfileSpline::fit_from_samples(samples);
            double worst = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
                worst = std::max(worst, std::fabs(s.radius(t) - samples[i]));
            }
            EXPECT_LT(worst, 1e-3) << c.what << ", " << n << " samples";
        }
    }
}

TEST(ProfileSpline, FitClampsAndFillsWithoutSamples) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> samples;
        double coeff;  // every coefficient; NaN: every coefficient NaN
    };
    const std::vector<Case> cases{
        {"no samples", {}, 0.01},
        {"radius above 2", std::vector<double>(50, 3.0), 2.0},
        {"radius below 0.01", std::vector<double>(50, 0.001), 0.01},
        {"negative radius", std::vector<double>(50, -1.0), 0.01},
        {"a sample that is not a number", {0.3, 0.3, nan, 0.3, 0.3, 0.3}, nan},
    };
    for (const Case& c : cases) {
        const ProfileSpline s = ProfileSpline::fit_from_samples(c.samples);
        for (std::size_t k = 0; k < 20; ++k) {
            // NaN compares unequal to itself, so it needs its own check. One NaN among six samples
            // must reach all 20 coefficients and survive the clamp, so that bad input cannot pass
            // for a valid radius.
            if (std::isnan(c.coeff)) {
                EXPECT_TRUE(std::isnan(s.coeffs[k])) << c.what << ' ' << k;
            } else {
                // Equality is exact because the clamp returns the limit itself, 0.01 or 2.0,
                // whatever rounding the fit left.
                EXPECT_EQ(s.coeffs[k], c.coeff) << c.what << ' ' << k;
            }
        }
    }
    // Partly out of range: each coefficient is clamped on its own.
    // A ramp from 1.5 to 2.5 keeps its lower half and is cut at 2.
    const ProfileSpline s = ProfileSpline::fit_from_samples(sampled(200, [](double t) { return 1.5 + t; }));
    EXPECT_NEAR(s.coeffs[0], 1.5, 1e-3);
    EXPECT_NEAR(s.coeffs[5], 1.5 + 4.0 / 17.0, 1e-3);  // the Greville abscissa of coefficient 5
    // For a straight ramp, coefficient k from 2 to 17 equals the ramp at (k - 1) / 17. Coefficient
    // 12 would be 1.5 + 11/17, about 2.15, and is cut to 2. The cut begins at coefficient 10,
    // about 2.03, so starting at 12 leaves a margin for the fit's error.
    for (std::size_t k = 12; k < 20; ++k) EXPECT_EQ(s.coeffs[k], 2.0) << k;

    // A single sample lies at t = 0.25 (its spacing counts two samples).
    EXPECT_NEAR(ProfileSpline::fit_from_samples(std::vector<double>{0.5}).radius(0.25), 0.5, 0.05);
}

}  // namespace
}  // namespace ostrel::sor_ba
