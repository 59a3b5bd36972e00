// The rendered test scenes agree with their own geometry, so that tests
// built on them measure the code under test and not the scene.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/scene.hpp"

namespace scene = ostrel_test::scene;

namespace {

// Leftmost and rightmost vessel column of a row, or (−1, −1).
std::pair<int, int> row_extent(const scene::Rendered& r, std::size_t y) {
    int lo = -1, hi = -1;
    for (std::size_t x = 0; x < r.width; ++x)
        if (r.truth[y * r.width + x] & (scene::kBody | scene::kHandle)) {
            if (lo < 0) lo = static_cast<int>(x);
            hi = static_cast<int>(x);
        }
    return {lo, hi};
}

TEST(Scene, OrthographicCylinderIsARectangleOfTheTrueSize) {
    scene::Scene s;
    s.camera = {.width = 300, .height = 260};
    s.vessel = {.shape = scene::Shape::Cylinder, .height = 200.0, .radius = 60.0, .x = 10.0, .y = 0.0, .handle = {}};
    const auto r = scene::render(s);
    // Axis at column 150 + 10; vessel pixel centres within 60 of it, rows 30 to 230.
    for (std::size_t y = 0; y < r.height; ++y) {
        const auto [lo, hi] = row_extent(r, y);
        const double yc = static_cast<double>(y) + 0.5;
        if (yc < 30.0 || yc > 230.0) {
            EXPECT_EQ(lo, -1) << y;
            continue;
        }
        EXPECT_EQ(lo, 100) << y;
        EXPECT_EQ(hi, 219) << y;
    }
    EXPECT_EQ(r.count(scene::kHandle | scene::kOpening), 0u);
    const auto axis = scene::imaged_axis(s);
    EXPECT_DOUBLE_EQ(axis[0][0], 160.0);
    EXPECT_DOUBLE_EQ(axis[0][1], 30.0);
    EXPECT_DOUBLE_EQ(axis[1][1], 230.0);
}

TEST(Scene, HandleEnclosesAnOpeningOnItsSide) {
    scene::Scene s;
    s.camera = {.width = 400, .height = 320};
    s.vessel = {.shape = scene::Shape::Barrel, .height = 240.0, .radius = 80.0, .handle = scene::Handle{}};
    const auto r = scene::render(s);
    EXPECT_GT(r.count(scene::kHandle), 300u);
    EXPECT_GT(r.count(scene::kOpening), 300u);
    // Every opening pixel lies right of the axis (the handle is at +90°).
    for (std::size_t k = 0; k < r.truth.size(); ++k)
        if (r.truth[k] & scene::kOpening) {
            EXPECT_GT(k % r.width, 200u);
        }
    EXPECT_FALSE(r.touches_border());
    // The photograph shows the background exactly where nothing is hit.
    for (std::size_t k = 0; k < r.truth.size(); ++k) {
        const bool vessel = r.truth[k] & (scene::kBody | scene::kHandle);
        const bool background = r.photo.data[k * 4] == scene::kBackground[0] &&
                                r.photo.data[k * 4 + 1] == scene::kBackground[1] &&
                                r.photo.data[k * 4 + 2] == scene::kBackground[2];
        EXPECT_NE(vessel, background) << k;
    }
}

TEST(Scene, PerspectiveProjectionMatchesTheRenderedRim) {
    // A level pinhole camera below the rim of a cylinder: the silhouette's
    // top in the axis column is the near rim point, and the levelled rim
    // ellipse spans from the near to the far rim point.
    scene::Scene s;
    s.camera = {.width = 500, .height = 400, .focal = 600.0};
    s.vessel = {.shape = scene::Shape::Cylinder, .height = 200.0, .radius = 50.0, .x = 0.0, .y = 20.0,
                .distance = 600.0, .handle = {}};
    const auto r = scene::render(s);
    const auto near = *scene::project(s, {0.0, s.vessel.rim_y(), s.vessel.distance - 50.0});
    const auto far = *scene::project(s, {0.0, s.vessel.rim_y(), s.vessel.distance + 50.0});
    EXPECT_LT(near[1], far[1]);
    std::size_t first = 0;
    while (first < r.height && !(r.truth[first * r.width + 250] & scene::kBody)) ++first;
    EXPECT_NEAR(static_cast<double>(first), near[1], 1.0);
    const auto e = scene::levelled_ellipse(s, true);
    EXPECT_NEAR(e.yc - e.b + 200.0, near[1], 1e-9);
    EXPECT_NEAR(e.yc + e.b + 200.0, far[1], 1e-9);
    EXPECT_NEAR(e.a, 600.0 * 50.0 / std::sqrt(600.0 * 600.0 - 50.0 * 50.0), 1e-12);
}

TEST(Scene, RollTurnsTheImagedAxis) {
    scene::Scene s;
    s.camera = {.width = 400, .height = 400, .focal = 800.0, .roll = 7.0 * std::numbers::pi / 180.0};
    s.vessel = {.height = 200.0, .radius = 60.0, .distance = 800.0, .handle = {}};
    const auto axis = scene::imaged_axis(s);
    const double angle = std::atan2(axis[1][0] - axis[0][0], axis[1][1] - axis[0][1]);
    EXPECT_NEAR(std::abs(angle), 7.0 * std::numbers::pi / 180.0, 1e-12);
}

// ------------------------------------------------------------ rings of textured views

// Landmarks at three heights and every 45° around the vessel.
std::vector<scene::Landmark> landmark_grid() {
    std::vector<scene::Landmark> out;
    for (int k = 0; k < 8; ++k)
        for (double s : {0.25, 0.5, 0.75}) out.push_back({.azimuth = k * std::numbers::pi / 4.0, .height = s});
    return out;
}

const scene::Ring& small_ring() {
    static const scene::Ring ring = [] {
        scene::RingOptions o;
        o.views = 5;
        o.width = 480;
        o.height = 360;
        o.texture.landmarks = landmark_grid();
        o.handle = scene::Handle{.azimuth = 1.0};
        return scene::render_ring(o);
    }();
    return ring;
}

// The contact shadow darkens the backdrop most just under the foot, fades
// below it over a few percent of the photograph's height and reaches a
// little beside the foot; its truth is the darkened background. The studio
// backdrops are smooth but not one colour.
TEST(Scene, ContactShadowIsDarkestUnderTheFootAndFades) {
    for (const auto backdrop : {scene::Backdrop::Plain, scene::Backdrop::Gradient, scene::Backdrop::Sweep}) {
        scene::Scene s;
        s.camera = {.width = 400, .height = 300, .focal = 800.0, .tilt = 10.0 * std::numbers::pi / 180.0};
        s.vessel = {.shape = scene::Shape::Barrel, .height = 180.0, .radius = 60.0, .handle = {}};
        scene::centre_on_optical_axis(s);
        s.backdrop = backdrop;
        scene::Scene plain = s;
        s.contact_shadow = scene::ContactShadow{};
        const auto r = scene::render(s);
        const auto without = scene::render(plain);
        // The vessel is the same; only background pixels change.
        EXPECT_EQ(r.vessel(), without.vessel());
        const auto foot = scene::project(s, {0.0, s.vessel.foot_y(), s.vessel.distance - s.vessel.radius * scene::profile_share(s.vessel.shape, 1.0)});
        ASSERT_TRUE(foot);
        const auto column = static_cast<std::size_t>((*foot)[0]);
        auto first_background = static_cast<std::size_t>((*foot)[1]);
        while (r.truth[first_background * r.width + column] & (scene::kBody | scene::kHandle)) ++first_background;
        auto ratio = [&](std::size_t x, std::size_t y) {
            const std::size_t k = (y * r.width + x) * 4;
            return static_cast<double>(r.photo.data[k + 1]) / static_cast<double>(without.photo.data[k + 1]);
        };
        // Just under the foot: about 45 % of the light; 3 % of the height
        // (9 rows) lower, about e⁻¹ of the darkening; 8 % lower, nothing left.
        EXPECT_NEAR(ratio(column, first_background), 0.45, 0.05);
        EXPECT_NEAR(ratio(column, first_background + 9), 1.0 - 0.55 / std::numbers::e, 0.05);
        EXPECT_NEAR(ratio(column, first_background + 24), 1.0, 0.02);
        for (std::size_t y = first_background; y + 1 < first_background + 24; ++y)
            EXPECT_LE(ratio(column, y), ratio(column, y + 1) + 0.02) << y;
        // Beside the foot's side it still darkens.
        const auto side = scene::project(s, {s.vessel.radius * scene::profile_share(s.vessel.shape, 1.0) + 10.0, s.vessel.foot_y(), s.vessel.distance});
        ASSERT_TRUE(side);
        EXPECT_LT(ratio(static_cast<std::size_t>((*side)[0]), static_cast<std::size_t>((*side)[1]) + 1), 0.8);
        // Shadow truth: background only, a band of some hundred pixels.
        EXPECT_GT(r.count(scene::kShadow), 300u);
        EXPECT_EQ(without.count(scene::kShadow), 0u);
        // The studio backdrops vary smoothly: neighbours differ by a few
        // levels, the frame by tens.
        if (backdrop != scene::Backdrop::Plain) {
            const auto g = [&](std::size_t x, std::size_t y) { return int{without.photo.data[(y * 400 + x) * 4 + 1]}; };
            EXPECT_GT(std::abs(g(2, 2) - g(397, 297)), 20) << static_cast<int>(backdrop);
            EXPECT_LE(std::abs(g(10, 10) - g(11, 10)), 4);
        }
    }
}

// Paint laid on a rendered body from its per-pixel height and shading
// comes out as the renderer's own paint zone, on a backdrop of a given
// colour; off the body the surface is marked as none.
TEST(Scene, PaintLaidOnTheRenderedBodyMatchesTheRenderersOwn) {
    scene::Scene s;
    s.camera = {.width = 300, .height = 400, .focal = 500.0, .tilt = 10.0 * std::numbers::pi / 180.0};
    s.vessel = {.shape = scene::Shape::Vase, .height = 280.0, .radius = 90.0, .handle = scene::Handle{}};
    scene::centre_on_optical_axis(s);
    s.plain = std::array<std::uint8_t, 3>{178, 178, 175};
    s.ambient = 0.6;
    constexpr std::array<std::uint8_t, 3> dark{58, 44, 40}, white{238, 236, 230};
    s.paint = scene::Paint{{}, {dark}};
    scene::Rendered laid = scene::render(s);
    s.paint = scene::Paint{{0.8}, {dark, white}};
    const scene::Rendered own = scene::render(s);
    std::size_t painted = 0;
    for (std::size_t i = 0; i < laid.width * laid.height; ++i) {
        const float h = laid.surface_height[i];
        const bool body = (laid.truth[i] & scene::kBody) != 0 && (laid.truth[i] & scene::kHandle) == 0;
        if (!body) {
            if ((laid.truth[i] & (scene::kBody | scene::kHandle)) == 0) {
                EXPECT_EQ(std::vector<std::uint8_t>(laid.photo.data.begin() + 4 * i, laid.photo.data.begin() + 4 * i + 3),
                          (std::vector<std::uint8_t>{178, 178, 175}))
                    << i;
            }
            continue;
        }
        ASSERT_GE(h, 0.0f) << i;
        if (h < 0.8f) continue;
        ++painted;
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(std::lround(white[k] * laid.surface_light[i]), own.photo.data[4 * i + k], 1) << i;
    }
    EXPECT_GT(painted, 3000u);
    std::size_t handle = 0;
    for (std::size_t i = 0; i < laid.width * laid.height; ++i) {
        if (laid.truth[i] != scene::kHandle) continue;
        ++handle;
        EXPECT_EQ(laid.surface_height[i], -1.0f) << i;
    }
    EXPECT_GT(handle, 300u);
}

// Vessels with a foot of their own: the goblet's stem is narrow between
// its bowl and its spreading foot, the footed bowl and vase narrow to a
// waist above their foot, and the ring foot is set in from the body above
// it by 0.052 of the largest radius (12 pixels on a radius of 231).
TEST(Scene, FeetOfTheirOwnNarrowAboveTheFootOrAreSetIn) {
    struct Case {
        scene::Shape shape;
        double narrow, above, below;  // height fractions: the narrow part, the body above it, the foot below it
    };
    for (const Case& c : {Case{scene::Shape::Goblet, 0.75, 0.3, 0.99}, Case{scene::Shape::FootedBowl, 0.78, 0.5, 0.99},
                          Case{scene::Shape::FootedVase, 0.95, 0.9, 0.995}}) {
        const auto r = [&](double s) { return scene::profile_share(c.shape, s); };
        EXPECT_LT(r(c.narrow) + 0.05, r(c.above)) << static_cast<int>(c.shape);
        EXPECT_LT(r(c.narrow) + 0.05, r(c.below)) << static_cast<int>(c.shape);
        // No step where the foot begins: the profile is continuous.
        for (double s = 0.0; s < 1.0; s += 0.001)
            EXPECT_LT(std::abs(r(s + 0.001) - r(s)), 0.02) << static_cast<int>(c.shape) << " at " << s;
    }
    scene::Scene s;
    s.camera = {.width = 600, .height = 800};  // orthographic: a radius is seen at its size
    s.vessel = {.shape = scene::Shape::RingFootVase, .height = 700.0, .radius = 231.0, .handle = {}};
    const auto rendered = scene::render(s);
    const auto row = [&](double fraction) { return static_cast<std::size_t>(50.0 + fraction * 700.0); };
    const auto [body_lo, body_hi] = row_extent(rendered, row(0.915));
    const auto [ring_lo, ring_hi] = row_extent(rendered, row(0.95));
    EXPECT_NEAR(ring_lo - body_lo, 12, 1.5);
    EXPECT_NEAR(body_hi - ring_hi, 12, 1.5);
}

TEST(SceneRing, OneSeedGivesTheSameImagesAnotherSeedOthers) {
    scene::RingOptions o;
    o.views = 5;
    o.width = 480;
    o.height = 360;
    o.texture.landmarks = landmark_grid();
    o.handle = scene::Handle{.azimuth = 1.0};
    const scene::Ring again = scene::render_ring(o);
    o.texture.seed = 2;
    const scene::Ring other = scene::render_ring(o);
    const scene::Ring& ring = small_ring();
    ASSERT_EQ(ring.views.size(), 5u);
    for (std::size_t v = 0; v < ring.views.size(); ++v) {
        EXPECT_TRUE(std::ranges::equal(ring.views[v].rendered.photo.data, again.views[v].rendered.photo.data)) << v;
        EXPECT_EQ(ring.views[v].mask, again.views[v].mask) << v;
        EXPECT_FALSE(std::ranges::equal(ring.views[v].rendered.photo.data, other.views[v].rendered.photo.data)) << v;
        // The texture paints the body only: the silhouette is the seed's own.
        EXPECT_EQ(ring.views[v].mask, other.views[v].mask) << v;
    }
}

TEST(SceneRing, VisibleLandmarksProjectOntoTheirDots) {
    // The dot's pixel centroid against the projected centre, for every dot
    // that is seen and turned less than 60° from the camera (nearer the limb
    // a dot is squeezed into a sliver whose centroid leaves its centre).
    const scene::Ring& ring = small_ring();
    double worst = 0.0;
    std::size_t checked = 0;
    for (const scene::RingView& v : ring.views) {
        const auto& r = v.rendered;
        for (std::size_t k = 0; k < v.landmarks.size(); ++k) {
            const auto& l = ring.options.texture.landmarks[k];
            double turn = std::fmod(l.azimuth - v.azimuth + 3.0 * std::numbers::pi, 2.0 * std::numbers::pi) -
                          std::numbers::pi;
            if (!v.landmarks[k].visible || std::abs(turn) > 60.0 * std::numbers::pi / 180.0) continue;
            // Dots partly behind the handle are not whole.
            bool hidden = false;
            const auto cx = static_cast<long>(v.landmarks[k].x), cy = static_cast<long>(v.landmarks[k].y);
            for (long y = cy - 10; y <= cy + 10; ++y)
                for (long x = cx - 10; x <= cx + 10; ++x)
                    hidden = hidden || (r.truth[static_cast<std::size_t>(y) * r.width + static_cast<std::size_t>(x)] &
                                        scene::kHandle) != 0;
            if (hidden) continue;
            double sx = 0.0, sy = 0.0, n = 0.0;
            for (std::size_t y = 0; y < r.height; ++y)
                for (std::size_t x = 0; x < r.width; ++x)
                    if (r.landmark[y * r.width + x] == static_cast<int>(k)) {
                        sx += static_cast<double>(x) + 0.5;
                        sy += static_cast<double>(y) + 0.5;
                        n += 1.0;
                    }
            ASSERT_GT(n, 10.0) << k;
            const double err = std::hypot(sx / n - v.landmarks[k].x, sy / n - v.landmarks[k].y);
            worst = std::max(worst, err);
            EXPECT_LT(err, 0.5) << "view at " << v.azimuth << ", landmark " << k;
            ++checked;
        }
    }
    std::printf("%zu dots, worst centroid offset %.3f px\n", checked, worst);
    EXPECT_GE(checked, 20u);
}

TEST(SceneRing, AzimuthTurnsTheVesselAndPanTheCamera) {
    // A landmark at ψ − α > 0 lies right of the imaged axis, and the handle
    // turns with the vessel: at ψ − α = 1 rad it shows its opening on the right.
    const scene::Ring& ring = small_ring();
    for (const scene::RingView& v : ring.views) {
        const double axis_x = scene::imaged_axis(v.scene)[0][0];
        for (std::size_t k = 0; k < v.landmarks.size(); ++k) {
            if (!v.landmarks[k].visible) continue;
            const double turn = std::remainder(ring.options.texture.landmarks[k].azimuth - v.azimuth,
                                               2.0 * std::numbers::pi);
            if (std::abs(turn) > 0.05) {
                EXPECT_EQ(v.landmarks[k].x > axis_x, turn > 0.0) << k;
            }
        }
    }
    const auto& front = ring.views[0].rendered;  // handle at +1 rad: right
    std::size_t right = 0, left = 0;
    for (std::size_t k = 0; k < front.truth.size(); ++k)
        if (front.truth[k] & scene::kHandle) (k % front.width > front.width / 2 ? right : left)++;
    EXPECT_GT(right, 100u);
    EXPECT_EQ(left, 0u);

    // Pan: the vessel on the optical axis's left, and the truth's levelled tilt.
    scene::RingOptions o;
    o.views = 1;
    o.width = 320;
    o.height = 240;
    o.tilt = 10.0 * std::numbers::pi / 180.0;
    o.pan = 0.2;
    const scene::Ring panned = scene::render_ring(o);
    const auto& pv = panned.views[0];
    EXPECT_LT(scene::imaged_axis(pv.scene)[0][0], 160.0 - 0.15 * pv.focal_px);
    EXPECT_DOUBLE_EQ(pv.levelled_tilt, std::asin(std::sin(o.tilt) * std::cos(0.2)));
    EXPECT_DOUBLE_EQ(pv.tilt, o.tilt);
    EXPECT_DOUBLE_EQ(pv.pan, 0.2);
    // The rotation is T(t) · Ry(p): its last column is the optical axis.
    const auto m = scene::camera_rotation(pv.scene.camera);
    EXPECT_NEAR(m[0][2], std::sin(0.2), 1e-15);
    EXPECT_NEAR(m[1][2], std::sin(o.tilt) * std::cos(0.2), 1e-15);
}

TEST(SceneRing, ShadingSwitchAndExposureGain) {
    // Unshaded, an unpainted body is its clay colour to the limbs; a gain
    // scales every channel of the photograph, backdrop included.
    scene::Scene s;
    s.camera = {.width = 200, .height = 160, .focal = 400.0};
    s.vessel = {.shape = scene::Shape::Cylinder, .height = 100.0, .radius = 40.0, .distance = 400.0, .handle = {}};
    s.shading = false;
    const auto flat = scene::render(s);
    for (std::size_t k = 0; k < flat.truth.size(); ++k)
        if (flat.truth[k] & scene::kBody) {
            ASSERT_EQ(flat.photo.data[k * 4], 170) << k;
            ASSERT_EQ(flat.photo.data[k * 4 + 2], 52) << k;
        }
    s.gain = 0.5;
    const auto dark = scene::render(s);
    for (std::size_t k = 0; k < dark.truth.size(); ++k)
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_EQ(dark.photo.data[k * 4 + c], static_cast<int>(std::round(flat.photo.data[k * 4 + c] * 0.5))) << k;
    EXPECT_EQ(dark.photo.data[3], 255);
}

TEST(SceneRing, ZigzagBandRepeatsEveryToothAndNothingElseDoes) {
    // The band's colours come back one period round and differ within one;
    // outside the band the pot shows its plain colour and marks only.
    const scene::RingOptions o = scene::repeating_band_ring(24);
    ASSERT_TRUE(o.texture.zigzag);
    const double period = 2.0 * std::numbers::pi / 24.0, radius = 100.0, height = 400.0;
    const auto colour = [&](double psi, double s) { return scene::texture_colour(o.texture, psi, s, radius, height); };
    const double band = 0.5 * (o.texture.zigzag->top + o.texture.zigzag->bottom);
    int differs = 0;
    for (int k = 0; k < 48; ++k) {
        const double psi = period * k / 48.0;
        for (int turn = 1; turn < 24; turn += 5) {
            const auto a = colour(psi, band), b = colour(psi + turn * period, band);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(a[c], b[c], 1e-6) << k << " " << turn;
        }
        differs += colour(psi, band) != colour(0.0, band) ? 1 : 0;
    }
    EXPECT_GT(differs, 12);
    scene::SurfaceTexture plain = o.texture;
    plain.zigzag.reset();
    for (const double s : {0.1, 0.25, 0.75, 0.9})
        for (int k = 0; k < 24; ++k)
            EXPECT_EQ(colour(k * 0.26, s), scene::texture_colour(plain, k * 0.26, s, radius, height)) << s << " " << k;
}

TEST(SceneRing, JpegBytesOfAPhotograph) {
    const auto& photo = small_ring().views[0].rendered.photo;
    const auto bytes = ostrel_test::jpeg_bytes(photo.width, photo.height, photo.data);
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);
}

TEST(SceneRing, IouOfFlagImages) {
    EXPECT_DOUBLE_EQ(scene::iou({1, 1, 0, 0}, {1, 0, 1, 0}), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(scene::iou({0, 0}, {0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(scene::iou({1, 0}, {1, 0}), 1.0);
}

}  // namespace
