// The 3D proxy built from a preview: which previews give none, the rings of
// the mesh, the radius model, the photograph camera's place, the visibility
// map; and the orbit camera's moves and projection.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/proxy3d.hpp"
#include "ostrel_test/proxy_previews.hpp"

namespace ostrel::proxy3d {
namespace {

using testing::cylinder_preview;
using testing::hand_preview;

using testing::kDeg;
using testing::kInf;
using testing::kPi;

TEST(Proxy3DFromPreview, RejectsRadiusListsOfUnequalLengthOrFewerThanTwoRows) {
    struct Case {
        std::size_t left, right;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{300, 301}, Case{2, 1}}) {
        const auto v = hand_preview(std::vector<double>(c.left, 20.0), std::vector<double>(c.right, 20.0), 1000.0);
        EXPECT_FALSE(Proxy3D::from_preview(v).has_value()) << c.left << " and " << c.right << " rows";
    }
    EXPECT_TRUE(Proxy3D::from_preview(cylinder_preview(2, 20.0, 1000.0)).has_value());
}

TEST(Proxy3DFromPreview, RingCountFollowsTheProfileLength) {
    struct Case {
        std::size_t rows;
        std::size_t rings;  // ring intervals
    };
    for (const Case c : {Case{2, 64}, Case{100, 64}, Case{519, 64}, Case{1000, 125}, Case{1447, 180}, Case{2000, 180}}) {
        const auto p = Proxy3D::from_preview(cylinder_preview(c.rows, 30.0, kInf));
        ASSERT_TRUE(p) << c.rows;
        const SurfaceMesh& m = p->mesh;
        EXPECT_EQ(m.side_triangles, 256 * c.rings) << c.rows;
        EXPECT_EQ(m.triangles.size(), 256 * c.rings + 128) << c.rows;
        EXPECT_EQ(m.positions.size(), (c.rings + 1) * 129 + 1) << c.rows;
        EXPECT_EQ(m.normals.size(), m.positions.size());
        const double half = static_cast<double>(c.rows) / 2.0;
        // First ring at the top of the profile, last at its bottom, the
        // floor's centre on the axis at the bottom.
        EXPECT_NEAR(m.positions.front()[1], half, 1e-9);
        EXPECT_NEAR(m.positions[c.rings * 129][1], -half, 1e-9);
        EXPECT_EQ(m.positions.back(), (Vec3{0.0, -half, 0.0}));
        EXPECT_EQ(m.normals.back(), (Vec3{0.0, -1.0, 0.0}));
    }
}

TEST(Proxy3DFromPreview, CopiesThePreviewAndDerivesTheProfileRows) {
    auto v = cylinder_preview(100, 30.0, 800.0);
    v.tilt_deg = 12.0;
    v.row0 = 35.0;
    v.left[10] = 41.0;
    v.handle_flags[7] = 1;
    // Mask: a body flag that is set is inside.
    const std::uint8_t probes[] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) v.mask[i] = probes[i];
    const auto p = Proxy3D::from_preview(v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rows, 100.0);
    EXPECT_EQ(p->first_row, 35.0);
    EXPECT_EQ(p->mid_row, 85.0);
    EXPECT_EQ(p->max_radius, 41.0);
    EXPECT_DOUBLE_EQ(p->tilt, 12.0 * kDeg);
    EXPECT_EQ(p->axis_col, v.axis_x);
    EXPECT_EQ(p->horizon_row, v.cy);
    EXPECT_EQ(p->focal_px, 800.0);
    EXPECT_EQ(p->image.data, v.photo.data);
    EXPECT_EQ(p->handle_mask, v.handle_flags);
    ASSERT_EQ(p->inside.size(), v.photo.width * v.photo.height);
    EXPECT_TRUE(p->inside[0]);
    EXPECT_FALSE(p->inside[1]);
    EXPECT_FALSE(p->inside[2]);
    EXPECT_TRUE(p->inside[3]);
    EXPECT_TRUE(p->inside[4]);
}

TEST(Proxy3DFromPreview, AllRadiiZeroPutEveryWallVertexOnTheAxis) {
    const auto p = Proxy3D::from_preview(cylinder_preview(100, 0.0, 500.0));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->max_radius, 1.0);
    for (const Vec3& q : p->mesh.positions) {
        EXPECT_EQ(q[0], 0.0);
        EXPECT_EQ(q[2], 0.0);
    }
}

TEST(Proxy3DFromPreview, RadiiThatAreNotNumbersOrInfiniteStillBuild) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> left(120, 25.0), right(120, 25.0);
    left[3] = nan;
    right[50] = nan;
    right[51] = 33.0;
    const auto p = Proxy3D::from_preview(hand_preview(left, right, 600.0));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->max_radius, 33.0);  // the NaN values are skipped

    const auto all_nan = Proxy3D::from_preview(hand_preview(std::vector<double>(64, nan), std::vector<double>(64, nan), 600.0));
    ASSERT_TRUE(all_nan);
    EXPECT_EQ(all_nan->max_radius, 1.0);
    for (float d : all_nan->shadow.depth) EXPECT_EQ(d, -std::numeric_limits<float>::infinity());

    left.assign(64, 20.0);
    left[30] = kInf;
    const auto infinite = Proxy3D::from_preview(hand_preview(left, std::vector<double>(64, 20.0), 600.0));
    ASSERT_TRUE(infinite);
    EXPECT_EQ(infinite->max_radius, kInf);
}

TEST(Proxy3DFromPreview, NormalsAreUnitAndTiltUpWhereTheRadiusGrowsDownwards) {
    // A cone widening towards the bottom (later rows).
    std::vector<double> widening(200);
    for (std::size_t i = 0; i < widening.size(); ++i) widening[i] = 20.0 + 0.5 * static_cast<double>(i);
    const auto cone = Proxy3D::from_preview(hand_preview(widening, widening, kInf));
    const auto cylinder = Proxy3D::from_preview(cylinder_preview(200, 40.0, kInf));
    ASSERT_TRUE(cone && cylinder);
    const std::size_t mid_ring = 32 * 129;
    for (std::size_t j = 0; j < 129; j += 16) {
        const Vec3& c = cone->mesh.normals[mid_ring + j];
        const Vec3& s = cylinder->mesh.normals[mid_ring + j];
        EXPECT_NEAR(c[0] * c[0] + c[1] * c[1] + c[2] * c[2], 1.0, 1e-12);
        EXPECT_NEAR(c[1], 0.5 / std::sqrt(1.25), 1e-9) << j;  // slope 0.5 outwards per row down
        EXPECT_NEAR(s[1], 0.0, 1e-12) << j;
        EXPECT_NEAR(s[0] * s[0] + s[2] * s[2], 1.0, 1e-12);
    }
}

TEST(Proxy3DRadiusModel, InterpolatesRowsAndHoldsEachSilhouetteAtItsTangentPoint) {
    // Rows of radii 10, 20, 30 from row 100; an orthographic view sees a
    // quarter turn on either side.
    auto v = hand_preview({10.0, 20.0, 30.0}, {40.0, 40.0, 40.0}, kInf);
    v.row0 = 100.0;
    const auto p = Proxy3D::from_preview(v);
    ASSERT_TRUE(p);
    struct Case {
        double row, theta, radius;
    };
    const Case cases[] = {
        {100.5, -kPi / 2, 10.0},     // left silhouette of the first row's centre
        {101.0, -kPi / 2, 15.0},     // halfway between the first two rows
        {102.5, -kPi / 2, 30.0},     // the last row's centre
        {50.0, -kPi / 2, 10.0},      // above the profile: held at the first row
        {900.0, -kPi / 2, 30.0},     // below it: the last row
        {100.5, kPi / 2, 40.0},      // right silhouette
        {100.5, 0.0, 25.0},          // front middle: halfway from left to right
        {100.5, kPi, 25.0},          // back middle, the other way round
        {100.5, -kPi, 25.0},
        {100.5, 3 * kPi / 4, 32.5},  // back, a quarter of the way from the right
        {100.5, 2 * kPi + 0.0, 25.0},  // angles wrap
    };
    for (const Case& c : cases) EXPECT_NEAR(p->radius_at(c.row, c.theta), c.radius, 1e-9) << c.row << ", " << c.theta;
}

TEST(Proxy3DRadiusModel, ThePhotographCameraSeesLessThanHalfAroundFromNearby) {
    // Radius 50 seen from 100 pixels: the tangent points at acos(0.5) = 60°.
    const auto p = Proxy3D::from_preview(hand_preview({50.0, 50.0}, {80.0, 80.0}, 100.0));
    ASSERT_TRUE(p);
    const double left_tangent = std::acos(0.5);
    const double right_tangent = std::acos(0.8);
    EXPECT_NEAR(p->radius_at(1.0, -left_tangent), 50.0, 1e-9);
    EXPECT_NEAR(p->radius_at(1.0, right_tangent), 80.0, 1e-9);
    EXPECT_NEAR(p->radius_at(1.0, (right_tangent - left_tangent) / 2.0), 65.0, 1e-9);
    // Beyond the camera's distance a radius is seen as a full tangent: zero half-angle.
    const auto wide = Proxy3D::from_preview(hand_preview({150.0, 150.0}, {150.0, 150.0}, 100.0));
    ASSERT_TRUE(wide);
    EXPECT_NEAR(wide->radius_at(1.0, 0.0), 150.0, 1e-9);
}

TEST(Proxy3DPhotoCamera, PerspectiveAndOrthographicViews) {
    auto v = cylinder_preview(100, 30.0, 400.0);
    v.cy = v.row0 + 50.0 - 300.0;  // eye level 300 rows above the profile's middle
    v.tilt_deg = 20.0;
    const auto p = Proxy3D::from_preview(v);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->photo_elevation(), std::atan2(300.0, 400.0));
    EXPECT_DOUBLE_EQ(p->photo_eye_distance(), 500.0);
    const Vec3 dir = p->photo_camera_dir();
    EXPECT_NEAR(dir[0], 0.0, 1e-15);
    EXPECT_NEAR(dir[1], 0.6, 1e-12);
    EXPECT_NEAR(dir[2], 0.8, 1e-12);
    // The camera sits at (0, mid_row − horizon_row, focal_px): a point on
    // the way to it projects further out by the ratio of the distances.
    const auto at = p->project_to_photo({10.0, 300.0 - 150.0, 200.0});
    ASSERT_TRUE(at);
    EXPECT_NEAR((*at)[0], p->axis_col + 20.0, 1e-9);
    EXPECT_NEAR((*at)[1], p->horizon_row + 300.0, 1e-9);  // like (20, 0, 0)
    EXPECT_FALSE(p->project_to_photo({0.0, 0.0, 400.0}));
    EXPECT_FALSE(p->project_to_photo({0.0, 0.0, 500.0}));

    v.focal_px = kInf;
    const auto o = Proxy3D::from_preview(v);
    ASSERT_TRUE(o);
    EXPECT_DOUBLE_EQ(o->photo_elevation(), 20.0 * kDeg);
    EXPECT_EQ(o->photo_eye_distance(), kInf);
    // Along z without perspective.
    for (double z : {-1000.0, 0.0, 1e9}) {
        const auto q = o->project_to_photo({7.0, 5.0, z});
        ASSERT_TRUE(q);
        EXPECT_EQ((*q)[0], o->axis_col + 7.0);
        EXPECT_EQ((*q)[1], o->mid_row - 5.0);
    }
}

TEST(ShadowMapBuild, SizeAndScaleFollowThePhotograph) {
    struct Case {
        std::size_t w, h, map_w, map_h;
        double scale_x, scale_y;
    };
    const Case cases[] = {
        {2000, 1000, 512, 256, 0.256, 0.256},
        {10, 10, 16, 16, 1.6, 1.6},
        {300, 200, 300, 200, 1.0, 1.0},
        {100, 4000, 16, 512, 0.16, 0.128},
    };
    for (const Case& c : cases) {
        auto v = cylinder_preview(8, 2.0, kInf);
        v.photo = testing::solid_texture(c.w, c.h, testing::kPhotoColour);
        const auto p = Proxy3D::from_preview(v);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->shadow.width, c.map_w) << c.w << "x" << c.h;
        EXPECT_EQ(p->shadow.height, c.map_h) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(p->shadow.scale_x, c.scale_x);
        EXPECT_DOUBLE_EQ(p->shadow.scale_y, c.scale_y);
        EXPECT_EQ(p->shadow.depth.size(), c.map_w * c.map_h);
    }
}

TEST(ShadowMapBuild, HoldsTheFrontOfTheWallAndNothingBesideIt) {
    // An orthographic cylinder of radius 40 in a photograph under 512
    // pixels: one texel per pixel.
    const auto p = Proxy3D::from_preview(cylinder_preview(160, 40.0, kInf));
    ASSERT_TRUE(p);
    const ShadowMap& m = p->shadow;
    ASSERT_EQ(m.scale_x, 1.0);
    const auto depth = [&](double col, double row) {
        return m.depth[static_cast<std::size_t>(row) * m.width + static_cast<std::size_t>(col)];
    };
    const double mid = p->mid_row;
    // Texel centres lie half a pixel right of the probed columns.
    for (double x : {-30.0, -10.0, 0.0, 20.0, 35.0})
        EXPECT_NEAR(depth(p->axis_col + x, mid), std::sqrt(40.0 * 40.0 - (x + 0.5) * (x + 0.5)), 0.05) << x;
    EXPECT_EQ(depth(p->axis_col - 45.0, mid), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(depth(p->axis_col, p->first_row - 3.0), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(depth(p->axis_col, p->first_row + 163.0), -std::numeric_limits<float>::infinity());
}

TEST(ShadowMapBuild, AVertexAtOrBehindTheCameraPlaneLeavesNoTrace) {
    // One wall triangle facing the camera at focal length 100; its corner
    // is moved towards and past the camera plane.
    auto p = *Proxy3D::from_preview(cylinder_preview(16, 10.0, 100.0));
    struct Case {
        double z;
        bool drawn;
    };
    for (const Case c : {Case{50.0, true}, Case{100.0 * (1 - 2e-6), true}, Case{100.0, false}, Case{140.0, false}}) {
        p.mesh.positions = {{-6.0, 4.0, 0.0}, {-6.0, -4.0, 0.0}, {6.0, 4.0, c.z}};
        p.mesh.normals.assign(3, {0.0, 0.0, 1.0});
        p.mesh.triangles = {{0, 1, 2}};
        p.mesh.side_triangles = 1;
        const ShadowMap m = ShadowMap::build(p);
        std::size_t drawn = 0;
        for (float d : m.depth) drawn += std::isfinite(d) ? 1 : 0;
        EXPECT_EQ(drawn > 0, c.drawn) << c.z;
    }
}

TEST(ShadowMapBuild, DrawsOnlyTheWallThatFacesTheCamera) {
    auto p = *Proxy3D::from_preview(cylinder_preview(16, 10.0, kInf));
    p.mesh.positions = {{-6.0, 4.0, 1.0}, {-6.0, -4.0, 1.0}, {6.0, 4.0, 1.0}};
    p.mesh.normals.assign(3, {0.0, 0.0, 1.0});
    for (const bool facing : {true, false}) {
        p.mesh.triangles = {facing ? std::array<std::size_t, 3>{0, 1, 2} : std::array<std::size_t, 3>{0, 2, 1}};
        p.mesh.side_triangles = 1;
        const ShadowMap m = ShadowMap::build(p);
        std::size_t drawn = 0;
        for (float d : m.depth) {
            if (!std::isfinite(d)) continue;
            ++drawn;
            EXPECT_FLOAT_EQ(d, 1.0f);
        }
        EXPECT_EQ(drawn > 0, facing);
    }
    // The floor is never drawn into the map.
    p.mesh.triangles = {{0, 1, 2}};
    p.mesh.side_triangles = 0;
    for (float d : ShadowMap::build(p).depth) EXPECT_FALSE(std::isfinite(d));
}

// ---------------------------------------------------------------------------
// The orbit camera

TEST(Camera3DOrbit, WrapsYawAndStopsPitch) {
    struct Case {
        double yaw, pitch, d_yaw, d_pitch, want_yaw, want_pitch;
    };
    const double stop = 85.0 * kDeg;
    const Case cases[] = {
        {-3.0, 0.0, -0.2, 0.0, -3.2 + 2 * kPi, 0.0},
        {3.0, 0.0, 0.3, 0.0, 3.3 - 2 * kPi, 0.0},
        {0.5, 0.2, -0.8, 0.0, -0.3, 0.2},
        {0.0, 80.0 * kDeg, 0.0, 0.5, 0.0, stop},
        {0.0, -80.0 * kDeg, 0.0, -0.5, 0.0, -stop},
        {0.0, 0.0, 0.0, 3.0, 0.0, stop},
        {kPi, 0.0, 0.0, 0.0, -kPi, 0.0},  // π itself wraps to −π
    };
    for (const Case& c : cases) {
        Camera3D cam;
        cam.yaw = c.yaw;
        cam.pitch = c.pitch;
        cam.orbit(c.d_yaw, c.d_pitch);
        EXPECT_NEAR(cam.yaw, c.want_yaw, 1e-12) << c.yaw << " + " << c.d_yaw;
        EXPECT_GE(cam.yaw, -kPi);
        EXPECT_LT(cam.yaw, kPi);
        EXPECT_NEAR(cam.pitch, c.want_pitch, 1e-12);
    }
    Camera3D cam;
    cam.yaw = -3.0;
    cam.orbit(-0.2, 0.0);
    EXPECT_NEAR(cam.yaw, 3.083, 5e-4);
}

TEST(Camera3DFromPhoto, LooksFromThePhotographsCamera) {
    auto v = cylinder_preview(100, 30.0, 400.0);
    v.cy = v.row0 + 50.0 - 300.0;
    const auto p = Proxy3D::from_preview(v);
    ASSERT_TRUE(p);
    const Camera3D c = Camera3D::from_photo(*p);
    EXPECT_EQ(c.yaw, 0.0);
    EXPECT_EQ(c.pan_x, 0.0);
    EXPECT_EQ(c.pan_y, 0.0);
    EXPECT_EQ(c.zoom, 1.0);
    EXPECT_DOUBLE_EQ(c.pitch, std::atan2(300.0, 400.0));
    // Size max(100, 60) seen from 500 units.
    EXPECT_NEAR(c.fov_deg, 2.0 * std::atan(0.62 * 100.0 / 500.0) / kDeg, 1e-9);

    struct Clamp {
        double focal, horizon_above, pitch, fov;
    };
    for (const Clamp k : {Clamp{10.0, 1000.0, 82.0, 8.0}, Clamp{10.0, -1000.0, -82.0, 8.0}, Clamp{10.0, 0.0, 0.0, 75.0},
                          Clamp{1e6, 0.0, 0.0, 8.0}}) {
        v.focal_px = k.focal;
        v.cy = v.row0 + 50.0 - k.horizon_above;
        const Camera3D q = Camera3D::from_photo(*Proxy3D::from_preview(v));
        EXPECT_NEAR(q.pitch, k.pitch * kDeg, 1e-12) << k.focal;
        EXPECT_NEAR(q.fov_deg, k.fov, 1e-12) << k.focal;
    }

    struct Ortho {
        double tilt_deg, pitch_deg;
    };
    for (const Ortho o : {Ortho{100.0, 82.0}, Ortho{-100.0, -82.0}, Ortho{15.0, 15.0}}) {
        v.focal_px = kInf;
        v.tilt_deg = o.tilt_deg;
        const Camera3D q = Camera3D::from_photo(*Proxy3D::from_preview(v));
        EXPECT_NEAR(q.pitch, o.pitch_deg * kDeg, 1e-12) << o.tilt_deg;
        EXPECT_EQ(q.fov_deg, 10.0);
    }
}

TEST(Camera3DProjection, FrameIsOrthonormalAndBackPointsToTheEye) {
    for (const double yaw : {-2.5, 0.0, 0.7}) {
        for (const double pitch : {-1.2, 0.0, 0.4}) {
            Camera3D c;
            c.yaw = yaw;
            c.pitch = pitch;
            const CameraFrame f = c.basis();
            const auto d = [](const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
            EXPECT_NEAR(d(f.right, f.right), 1.0, 1e-12);
            EXPECT_NEAR(d(f.up, f.up), 1.0, 1e-12);
            EXPECT_NEAR(d(f.back, f.back), 1.0, 1e-12);
            EXPECT_NEAR(d(f.right, f.up), 0.0, 1e-12);
            EXPECT_NEAR(d(f.right, f.back), 0.0, 1e-12);
            EXPECT_NEAR(d(f.up, f.back), 0.0, 1e-12);
            // Positive pitch puts the eye above the target.
            EXPECT_EQ(f.back[1] > 0.0, pitch > 0.0);
        }
    }
    const CameraFrame front = Camera3D{}.basis();
    EXPECT_EQ(front.right, (Vec3{1.0, 0.0, 0.0}));
    EXPECT_EQ(front.up, (Vec3{0.0, 1.0, -0.0}));
    EXPECT_EQ(front.back, (Vec3{0.0, 0.0, 1.0}));
}

TEST(Camera3DProjection, FramesTheSceneAndPlacesTheTarget) {
    Camera3D c;  // fov 35, zoom 1
    const double scene = 200.0;
    const double t = std::tan(17.5 * kDeg);
    // A wide image: the shorter (vertical) side spans 1.38 S at the target.
    const Projection wide = c.projection(scene, 800.0, 400.0);
    EXPECT_NEAR(wide.distance, 0.69 * scene / t, 1e-9);
    EXPECT_NEAR(wide.focal, 200.0 / t, 1e-9);
    EXPECT_NEAR(wide.near, 0.02 * wide.distance, 1e-12);
    const auto top = c.project_point(scene, 800.0, 400.0, {0.0, 0.69 * scene, 0.0});
    ASSERT_TRUE(top);
    EXPECT_NEAR(top->x, 400.0, 1e-9);
    EXPECT_NEAR(top->y, 0.0, 1e-9);
    EXPECT_NEAR(top->depth, wide.distance, 1e-9);
    // A tall image: its width spans 1.38 S.
    const auto side = c.project_point(scene, 400.0, 800.0, {0.69 * scene, 0.0, 0.0});
    ASSERT_TRUE(side);
    EXPECT_NEAR(side->x, 400.0, 1e-9);
    EXPECT_NEAR(side->y, 400.0, 1e-9);
    // Panned: the target is the image centre.
    c.pan_x = 30.0;
    c.pan_y = -12.0;
    const auto target = c.project_point(scene, 640.0, 480.0, {30.0, -12.0, 0.0});
    ASSERT_TRUE(target);
    EXPECT_NEAR(target->x, 320.0, 1e-9);
    EXPECT_NEAR(target->y, 240.0, 1e-9);
    // One pixel at the target's depth is units_per_pixel model units.
    const double u = c.units_per_pixel(scene, 640.0, 480.0);
    const auto next = c.project_point(scene, 640.0, 480.0, {30.0 + 25.0 * u, -12.0 - 10.0 * u, 0.0});
    ASSERT_TRUE(next);
    EXPECT_NEAR(next->x, 345.0, 1e-9);
    EXPECT_NEAR(next->y, 250.0, 1e-9);
}

TEST(Camera3DProjection, ClampsZoomAndFieldOfViewAndKeepsAMinimumDistance) {
    const double scene = 100.0;
    struct Case {
        double zoom, fov, same_zoom, same_fov;
    };
    for (const Case k : {Case{100.0, 10.0, 25.0, 10.0}, Case{0.01, 10.0, 0.15, 10.0}, Case{1.0, 200.0, 1.0, 120.0},
                         Case{1.0, 1.0, 1.0, 5.0}}) {
        Camera3D a, b;
        a.zoom = k.zoom;
        a.fov_deg = k.fov;
        b.zoom = k.same_zoom;
        b.fov_deg = k.same_fov;
        const Projection pa = a.projection(scene, 300.0, 200.0);
        const Projection pb = b.projection(scene, 300.0, 200.0);
        EXPECT_EQ(pa.distance, pb.distance) << k.zoom << ", " << k.fov;
        EXPECT_EQ(pa.focal, pb.focal);
    }
    Camera3D close;
    close.zoom = 25.0;
    close.fov_deg = 120.0;
    EXPECT_EQ(close.projection(scene, 300.0, 200.0).distance, 0.2 * scene);
    EXPECT_EQ(close.projection(10.0, 300.0, 200.0).near, 1.0);  // at least one unit
}

TEST(Camera3DProjection, PointsAtOrWithinTheNearDistanceDoNotProject) {
    Camera3D c;
    const Projection p = c.projection(100.0, 200.0, 200.0);
    const double eye_z = p.eye[2];
    EXPECT_TRUE(p.project({0.0, 0.0, eye_z - p.near - 1e-6}));
    EXPECT_FALSE(p.project({0.0, 0.0, eye_z - p.near + 1e-9}));
    EXPECT_FALSE(p.project({0.0, 0.0, eye_z}));
    EXPECT_FALSE(p.project({0.0, 0.0, eye_z + 50.0}));
}

}  // namespace
}  // namespace ostrel::proxy3d
