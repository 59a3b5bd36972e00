// The cost of the adjustment on hand-made states: feature and band
// residuals of known size, the priors, band curves fitted to projected
// circles, silhouettes of rendered cylinders seen from the side and from
// above, and samples that fall behind the camera.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/core/view_geometry.hpp"
#include "ostrel/stitch/sor_ba/cost.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::sor_ba {
namespace {

namespace scene = ostrel_test::scene;

CamPose head_on_pose(double h = 0.5) {
    CamPose p;
    p.distance = 3.0;
    p.h = h;
    p.focal_mm = 50.0;
    p.width = 1200;
    p.height = 900;
    return p;
}

ProfileSpline constant_profile(double r) {
    ProfileSpline s;
    s.coeffs.fill(r);
    return s;
}

// A field that is the same for every pose of a test: an all-vessel mask.
SignedDistField plain_field() { return *SignedDistField::from_mask(std::vector<std::uint8_t>(64, 1), 8, 8); }

ParamLayout layout_for(std::size_t n, bool focal_fixed, bool tilt_fixed) {
    std::vector<BaViewInput> views(n);
    for (BaViewInput& v : views) {
        v.theta0 = 0.0;
        v.focal_fixed = focal_fixed;
        v.tilt_fixed = tilt_fixed;
    }
    return ParamLayout::build(views, 0, {});
}

// Everything of a state but the poses, profile and tracks.
struct Context {
    std::vector<SignedDistField> fields;
    std::vector<std::vector<BandObs>> bands;
    ParamLayout layout;
    std::vector<double> tilts;
    double f0 = 50.0;

    explicit Context(std::size_t n, bool focal_fixed = true, bool tilt_fixed = true)
        : fields(n, plain_field()), bands(n), layout(layout_for(n, focal_fixed, tilt_fixed)), tilts(n, 0.0) {}

    CostBreakdown cost(std::span<const CamPose> poses, const ProfileSpline& profile,
                       std::span<const BaTrack> tracks = {}) const {
        return eval_cost(poses, profile, tracks, fields, bands, layout, tilts, f0);
    }
};

TEST(EvalCost, FeatureResidualOfFourPixelsCostsFifteen) {
    // The track point faces the camera at its height: it projects onto the
    // principal point (600, 450); the observation lies 4 pixels left.
    const std::vector<CamPose> poses{head_on_pose(0.5)};
    const ProfileSpline profile = constant_profile(0.3);
    const Context ctx(1);
    struct Case {
        double dx, dy, cost, feat_sum;
    };
    for (const Case c : {Case{4.0, 0.0, 15.0, 8.0}, Case{0.0, -4.0, 15.0, 8.0}, Case{2.0, 0.0, 4.0, 2.0},
                         Case{3.0, 3.0, 18.0, 9.0}, Case{0.0, 0.0, 0.0, 0.0}}) {
        BaTrack track;
        track.theta = 0.0;
        track.t = 0.5;
        track.observations = {{0, 600.0 - c.dx, 450.0 - c.dy}};
        const std::vector<BaTrack> tracks{track};
        const CostBreakdown with = ctx.cost(poses, profile, tracks);
        const CostBreakdown without = ctx.cost(poses, profile);
        EXPECT_NEAR(with.total - without.total, c.cost, 1e-9) << c.dx << ' ' << c.dy;
        EXPECT_NEAR(with.feat_sum, c.feat_sum, 1e-9);
        EXPECT_EQ(with.feat_count, 1u);
        EXPECT_EQ(with.sil_sum, without.sil_sum);
    }
}

TEST(EvalCost, FeatureAzimuthIsTheTracksLessTheViews) {
    // A track at +179° seen from a view at −179°: −2° from the view
    // centre, not 358°.
    CamPose pose = head_on_pose(0.5);
    pose.theta = -179.0 * std::numbers::pi / 180.0;
    const std::vector<CamPose> poses{pose};
    const ProfileSpline profile = constant_profile(0.3);
    const PoseCamera cam = PoseCamera::of(pose);
    const double alpha = -2.0 * std::numbers::pi / 180.0;
    const auto at = cam.project(surface_point(alpha, 0.5, 0.3, 3.0, 0.5));
    ASSERT_TRUE(at);
    BaTrack track;
    track.theta = 179.0 * std::numbers::pi / 180.0;
    track.t = 0.5;
    track.observations = {{0, at->x, at->y}};
    const std::vector<BaTrack> tracks{track};
    const CostBreakdown c = Context(1).cost(poses, profile, tracks);
    EXPECT_EQ(c.feat_count, 1u);
    EXPECT_LT(c.feat_sum, 1e-18);
}

TEST(Losses, RobustFunctions) {
    struct Case {
        double r, h3, h2;
    };
    for (const Case c : {Case{0.0, 0.0, 0.0}, Case{1.0, 0.5, 0.5}, Case{-2.0, 2.0, 2.0}, Case{3.0, 4.5, 4.0},
                         Case{-4.0, 7.5, 6.0}, Case{10.0, 25.5, 18.0}}) {
        EXPECT_DOUBLE_EQ(huber3(c.r), c.h3) << c.r;
        EXPECT_DOUBLE_EQ(huber2(c.r), c.h2) << c.r;
    }
    EXPECT_DOUBLE_EQ(silhouette_loss(4.0), 8.0 * std::log(2.0));
    EXPECT_DOUBLE_EQ(silhouette_loss(-4.0), 8.0 * std::log(2.0));
    EXPECT_EQ(silhouette_loss(0.0), 0.0);
}

TEST(EvalCost, PriorsCountOncePerRule) {
    // f0 and the initial tilts touch only the priors: the difference of two
    // costs is the prior's share.
    struct Case {
        const char* what;
        std::vector<bool> focal_fixed;
        std::vector<bool> tilt_fixed;
        std::vector<double> focal_mm;
        double focal_prior;  // at f0 = 50 against f0 = 50 / e
        double tilt_prior;   // every initial tilt 0.2 off
    };
    const double e = std::exp(1.0);
    const std::vector<Case> cases{
        {"no free focal length, no free tilt", {true, true}, {true, true}, {50.0, 50.0}, 0.0, 0.0},
        {"two free focal lengths count once", {false, false}, {true, true}, {50.0, 50.0}, 1.0, 0.0},
        {"the first free view's focal length", {true, false}, {true, true}, {80.0, 50.0 * e}, 4.0 - 1.0, 0.0},
        {"one free tilt", {true, true}, {false, true}, {50.0, 50.0}, 0.0, 0.75 * 0.04},
        {"two free tilts", {true, true}, {false, false}, {50.0, 50.0}, 0.0, 2.0 * 0.75 * 0.04},
    };
    for (const Case& c : cases) {
        std::vector<BaViewInput> views(2);
        std::vector<CamPose> poses(2, head_on_pose());
        for (std::size_t v = 0; v < 2; ++v) {
            views[v].focal_fixed = c.focal_fixed[v];
            views[v].tilt_fixed = c.tilt_fixed[v];
            poses[v].focal_mm = c.focal_mm[v];
        }
        Context ctx(2);
        ctx.layout = ParamLayout::build(views, 0, {});
        const ProfileSpline profile = constant_profile(0.3);
        ctx.f0 = 50.0;
        const double base = ctx.cost(poses, profile).total;
        ctx.f0 = 50.0 / e;
        const double moved_f0 = ctx.cost(poses, profile).total;
        ctx.f0 = 50.0;
        ctx.tilts = {0.2, -0.2};
        const double moved_tilts = ctx.cost(poses, profile).total;
        EXPECT_NEAR(moved_f0 - base, c.focal_prior, 1e-9) << c.what;
        EXPECT_NEAR(moved_tilts - base, c.tilt_prior, 1e-9) << c.what;
    }
}

TEST(EvalCost, ProfilePriorPenalisesSecondDifferences) {
    // Without views only the profile prior remains.
    ProfileSpline kinked = constant_profile(1.0);
    kinked.coeffs[5] = 1.1;  // second differences 0.1, −0.2, 0.1
    const Context ctx(0);
    EXPECT_NEAR(ctx.cost({}, kinked).total, 1250.0 * 0.06, 1e-9);
    ProfileSpline linear;
    for (std::size_t k = 0; k < 20; ++k) linear.coeffs[k] = 0.2 + 0.01 * static_cast<double>(k);
    EXPECT_NEAR(ctx.cost({}, linear).total, 0.0, 1e-20);
    EXPECT_EQ(ctx.cost({}, linear).sil_count, 0u);
}

// 13 points of the projected circle at height t (relative azimuths spread
// over ±1.012 rad), with an optional vertical shift.
std::vector<std::array<double, 2>> circle_points(const CamPose& pose, const ProfileSpline& profile, double t,
                                                 std::size_t count = 13, double dy = 0.0) {
    const PoseCamera cam = PoseCamera::of(pose);
    std::vector<std::array<double, 2>> pts;
    for (std::size_t k = 0; k < count; ++k) {
        const double a = -1.012291 + 2.024582 * static_cast<double>(k) / 12.0;
        const auto at = cam.project(surface_point(a, t, profile.radius(t), pose.distance, pose.h));
        pts.push_back({at->x, at->y + dy});
    }
    return pts;
}

TEST(EvalBandCurve, FindsTheHeightOfAProjectedCircle) {
    CamPose pose = head_on_pose(0.45);
    pose.tilt = 0.1;
    pose.roll = 0.02;
    ProfileSpline profile;
    for (std::size_t k = 0; k < 20; ++k) profile.coeffs[k] = 0.3 + 0.05 * std::sin(0.3 * static_cast<double>(k));
    for (const double t_true : {0.2, 0.55, 0.8}) {
        const auto pts = circle_points(pose, profile, t_true);
        const auto fit = eval_band_curve(pose, profile, pts, t_true + 0.05);
        ASSERT_TRUE(fit) << t_true;
        EXPECT_NEAR(fit->t, t_true, 1e-6);
        ASSERT_EQ(fit->residuals.size(), 13u);
        for (std::size_t k = 0; k < 13; ++k) {
            EXPECT_NEAR(fit->residuals[k].r, 0.0, 1e-3) << t_true << ' ' << k;
            EXPECT_NEAR(fit->residuals[k].alpha, -1.012291 + 2.024582 * static_cast<double>(k) / 12.0, 1e-5);
        }
    }
}

TEST(EvalBandCurve, BandsThatGiveNoResiduals) {
    const CamPose pose = head_on_pose(0.5);
    const ProfileSpline profile = constant_profile(0.3);
    auto outside = circle_points(pose, profile, 0.3, 6);
    outside[2][0] = 1150.0;  // beyond the circle's visible extent (about ±270 px)
    struct Case {
        const char* what;
        std::vector<std::array<double, 2>> points;
    };
    const std::vector<Case> cases{
        {"no points", {}},
        {"four points", circle_points(pose, profile, 0.3, 4)},
        {"a point beyond the visible extent", outside},
    };
    for (const Case& c : cases) EXPECT_FALSE(eval_band_curve(pose, profile, c.points, 0.3)) << c.what;
    // Five points are enough.
    EXPECT_TRUE(eval_band_curve(pose, profile, circle_points(pose, profile, 0.3, 5), 0.3));

    // In the cost such bands count nothing.
    Context ctx(1);
    for (const Case& c : cases) ctx.bands[0].push_back({c.points, 1.0, 0.3});
    const std::vector<CamPose> poses{pose};
    const CostBreakdown with = ctx.cost(poses, profile);
    ctx.bands[0].clear();
    const CostBreakdown without = ctx.cost(poses, profile);
    EXPECT_EQ(with.band_count, 0u);
    EXPECT_EQ(with.total, without.total);
}

TEST(EvalBandCurve, EqualResidualsCostNothingAndCount) {
    // A camera at height 0.98 sees the circle of t = 0.98 edge-on, as the
    // row 450. Points 5 rows lower would need t beyond the clamp at 0.98:
    // the fit stops there and every residual is −5.
    const CamPose pose = head_on_pose(0.98);
    const ProfileSpline profile = constant_profile(0.3);
    auto pts = circle_points(pose, profile, 0.98);
    for (auto& p : pts) p[1] = 455.0;
    const auto fit = eval_band_curve(pose, profile, pts, 0.5);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->t, 0.98);
    for (const BandResidual& r : fit->residuals) EXPECT_DOUBLE_EQ(r.r, -5.0);

    const std::vector<CamPose> poses{pose};
    Context ctx(1);
    const CostBreakdown without = ctx.cost(poses, profile);
    for (const double strength : {0.1, 1.0, 3.0}) {
        ctx.bands[0] = {{pts, strength, 0.5}};
        const CostBreakdown with = ctx.cost(poses, profile);
        EXPECT_EQ(with.band_count, 13u);
        EXPECT_EQ(with.band_sum, 0.0);
        EXPECT_EQ(with.total, without.total);
    }
}

TEST(EvalBandCurve, CentredResidualsAreWeightedByStrength) {
    // The same circle with its middle point 1 px lower: the fit keeps the
    // mean at zero, and the centred residuals are the bent shape.
    const CamPose pose = head_on_pose(0.98);
    const ProfileSpline profile = constant_profile(0.3);
    auto pts = circle_points(pose, profile, 0.98);
    for (auto& p : pts) p[1] = 455.0;
    pts[6][1] = 456.0;
    const std::vector<CamPose> poses{pose};
    Context ctx(1);
    const CostBreakdown without = ctx.cost(poses, profile);
    // e = −1 + 1/13 at the middle, +1/13 elsewhere.
    const double e_mid = -1.0 + 1.0 / 13.0, e_other = 1.0 / 13.0;
    const double sum = e_mid * e_mid + 12.0 * e_other * e_other;
    struct Case {
        double strength, weight;
    };
    for (const Case c : {Case{0.2, 0.9}, Case{1.0, 1.8}, Case{2.0, 3.6}, Case{2.3, 4.0}, Case{9.0, 4.0}}) {
        ctx.bands[0] = {{pts, c.strength, 0.5}};
        const CostBreakdown with = ctx.cost(poses, profile);
        EXPECT_EQ(with.band_count, 13u);
        EXPECT_NEAR(with.band_sum, sum, 1e-9);
        EXPECT_NEAR(with.total - without.total, c.weight * sum / 2.0, 1e-9) << c.strength;
    }
}

TEST(SolveBandAlpha, FindsTheAzimuthOfAColumn) {
    const CamPose pose = head_on_pose(0.4);
    const PoseCamera cam = PoseCamera::of(pose);
    const double rho = 0.3, t = 0.7;
    for (const double alpha : {-1.2, -0.5, 0.0, 0.3, 1.0}) {
        const double x = cam.project(surface_point(alpha, t, rho, pose.distance, pose.h))->x;
        const AlphaSolution s = solve_band_alpha(pose, cam.r, cam.f_px, t, rho, x);
        EXPECT_TRUE(s.found) << alpha;
        EXPECT_NEAR(s.alpha, alpha, 1e-6) << alpha;
    }
    // Beyond the limb (less 0.02 rad) no azimuth reaches the column.
    const double lim = std::acos(rho / pose.distance) - 0.02;
    const double edge = cam.project(surface_point(lim, t, rho, pose.distance, pose.h))->x;
    EXPECT_FALSE(solve_band_alpha(pose, cam.r, cam.f_px, t, rho, edge + 10.0).found);
    EXPECT_TRUE(solve_band_alpha(pose, cam.r, cam.f_px, t, rho, edge + 5.0).found);
}

// A rendered cylinder: the exact silhouette of a 800 × 600 photograph, its
// field (512 / 800 cells a pixel) and the true pose.
struct CylinderView {
    CamPose pose;
    ProfileSpline profile;
    SignedDistField field;
};

CylinderView rendered_cylinder(double eye, double tilt) {
    scene::Scene sc;
    const double f = std::hypot(800.0, 600.0) * 35.0 / kFilmDiagonalMm;
    sc.camera = {.width = 800, .height = 600, .focal = f, .tilt = tilt, .roll = 0.0, .pan = 0.0};
    sc.vessel.shape = scene::Shape::Cylinder;
    sc.vessel.height = 300.0;
    sc.vessel.radius = 105.0;
    sc.vessel.distance = 2.5 * 300.0;
    // The eye at world height 0 and at height `eye` of the profile.
    sc.vessel.y = 150.0 - eye * 300.0;
    sc.shading = false;
    const scene::Rendered r = scene::render(sc);
    CylinderView out;
    out.pose.distance = 2.5;
    out.pose.h = eye;
    out.pose.tilt = tilt;
    out.pose.focal_mm = 35.0;
    out.pose.width = 800;
    out.pose.height = 600;
    out.profile = constant_profile(105.0 / 300.0);
    out.field = *SignedDistField::from_mask(r.flags(scene::kBody), 800, 600);
    return out;
}

TEST(EvalCost, SilhouetteOfARenderedCylinderLiesWithinOneCell) {
    struct Case {
        const char* what;
        double eye, tilt;
        std::size_t samples;
    };
    for (const Case c : {
             Case{"head-on", 0.5, 0.0, 112 + 24},
             Case{"from above the rim, looking down", -0.3, 0.42, 112 + 24},
             Case{"from below the foot, looking up", 1.3, -0.42, 112 + 24},
         }) {
        const CylinderView cyl = rendered_cylinder(c.eye, c.tilt);
        Context ctx(1);
        ctx.fields = {cyl.field};
        const std::vector<CamPose> poses{cyl.pose};
        const CostBreakdown cost = ctx.cost(poses, cyl.profile);
        EXPECT_EQ(cost.sil_count, c.samples) << c.what;
        // The zero level lies on the silhouette's inner edge: about half a
        // cell inside.
        EXPECT_LT(cost.sil_rms(), 1.0 / cyl.field.scale) << c.what;
        EXPECT_GT(cost.sil_rms(), 0.0) << c.what;
        RecordProperty(std::string("sil_rms_px ") + c.what, std::to_string(cost.sil_rms()));
    }
}

TEST(EvalCost, CountsLeaveOutSamplesBehindTheCamera) {
    // Panned almost 90° to the right, the camera sees the vessel's right
    // side at about 80° off its axis and its left side behind it.
    const CylinderView cyl = rendered_cylinder(0.5, 0.0);
    Context ctx(1);
    ctx.fields = {cyl.field};
    BaTrack left, right;
    left.t = right.t = 0.5;
    left.theta = -1.2;
    right.theta = 1.2;
    left.observations = {{0, 0.0, 0.0}};
    right.observations = {{0, 0.0, 0.0}};
    const std::vector<BaTrack> tracks{left, right};

    std::vector<CamPose> poses{cyl.pose};
    const CostBreakdown front = ctx.cost(poses, cyl.profile, tracks);
    EXPECT_EQ(front.sil_count, 136u);
    EXPECT_EQ(front.feat_count, 2u);

    poses[0].pan = std::numbers::pi / 2.0 - 0.05;
    const CostBreakdown side = ctx.cost(poses, cyl.profile, tracks);
    EXPECT_LE(side.sil_count, 136u - 56u);  // no left limb point
    EXPECT_GE(side.sil_count, 56u);         // every right limb point
    EXPECT_EQ(side.feat_count, 1u);
    EXPECT_TRUE(std::isfinite(side.total));
}

TEST(EvalCost, LimbHeightsWithoutAGrazingRayGiveNoSample) {
    // A cylinder of radius 0.35 seen from distance D has c = 0.35 / D at
    // every height: limb samples while c < 0.96, none from there on. The
    // end circles keep their 24 points in front of the camera.
    struct Case {
        double distance;
        std::size_t count;
    };
    Context ctx(1);
    for (const Case c : {Case{3.0, 136}, Case{0.3647, 136}, Case{0.3645, 24}, Case{0.36, 24}}) {
        CamPose pose = head_on_pose(0.5);
        pose.distance = c.distance;
        const std::vector<CamPose> poses{pose};
        EXPECT_EQ(ctx.cost(poses, constant_profile(0.35)).sil_count, c.count) << c.distance;
    }
}

TEST(EvalCost, NonFiniteStatesGiveNonFiniteCosts) {
    const CylinderView cyl = rendered_cylinder(0.5, 0.0);
    Context ctx(1);
    ctx.fields = {cyl.field};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<CamPose> poses{cyl.pose};
    ProfileSpline profile = cyl.profile;
    profile.coeffs[7] = nan;
    EXPECT_TRUE(std::isnan(ctx.cost(poses, profile).total));
    // A radius sample that is not a number passes through the fit.
    std::vector<double> samples(100, 0.35);
    samples[40] = nan;
    EXPECT_TRUE(std::isnan(ctx.cost(poses, ProfileSpline::fit_from_samples(samples)).total));
    for (double CamPose::*field : {&CamPose::distance, &CamPose::h, &CamPose::tilt, &CamPose::focal_mm}) {
        CamPose p = cyl.pose;
        p.*field = nan;
        const std::vector<CamPose> bad{p};
        EXPECT_FALSE(std::isfinite(ctx.cost(bad, cyl.profile).total));
    }
}

}  // namespace
}  // namespace ostrel::sor_ba
