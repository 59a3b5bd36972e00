// The software renderer of the 3D proxy: image size and background, the
// photograph projected onto the wall its camera saw, clay where it did not
// (hidden, turned away, grazing), the interior and the floor, the mask and
// handle tints, the grid and axis overlays, and results that do not depend
// on the number of threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/prep/proxy.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/proxy3d.hpp"
#include "ostrel_test/proxy_previews.hpp"

namespace ostrel::proxy3d {
namespace {

using testing::cylinder_preview;
using testing::hand_preview;
using testing::kPhotoColour;
using testing::solid_texture;
using Rgb = std::array<int, 3>;

using testing::kDeg;
using testing::kInf;
using testing::kPi;
constexpr std::array<std::uint8_t, 4> kBlueBackground{0, 0, 255, 255};

// Only the surface: no grid, no axis, no mask, no shading.
ProxyRenderOptions surface_only() {
    ProxyRenderOptions o;
    o.show_grid = false;
    o.show_axis = false;
    o.clip_to_mask = false;
    o.shading = false;
    o.background = kBlueBackground;
    return o;
}

Rgb pixel(const Texture& t, std::size_t x, std::size_t y) {
    const std::uint8_t* p = t.pixel(x, y);
    return {p[0], p[1], p[2]};
}

// The pixel under a model point as the camera projects it.
std::optional<Rgb> pixel_at(const Texture& t, const Proxy3D& proxy, const Camera3D& camera, const Vec3& point) {
    const auto at = camera.project_point(proxy.scene_size(), static_cast<double>(t.width),
                                         static_cast<double>(t.height), point);
    if (!at || at->x < 0 || at->y < 0 || at->x >= static_cast<double>(t.width) || at->y >= static_cast<double>(t.height))
        return std::nullopt;
    return pixel(t, static_cast<std::size_t>(at->x), static_cast<std::size_t>(at->y));
}

const Rgb kPhoto{kPhotoColour[0], kPhotoColour[1], kPhotoColour[2]};
const Rgb kBlue{0, 0, 255};

// The lit clay of the outer wall or floor: s × (176, 170, 162).
bool is_clay(const Rgb& c) {
    if (c[0] < 60) return false;
    const double s = c[0] / 176.0;
    return std::abs(c[1] - s * 170.0) <= 1.5 && std::abs(c[2] - s * 162.0) <= 1.5;
}

// The darker interior clay: s × (88, 84, 80) with s in [0.2, 0.85].
bool is_interior(const Rgb& c) {
    if (c[0] < 17 || c[0] > 75) return false;
    const double s = c[0] / 88.0;
    return std::abs(c[1] - s * 84.0) <= 1.5 && std::abs(c[2] - s * 80.0) <= 1.5;
}

// Where the ray through the centre of pixel (col, row) first meets the
// outside of a cylinder of the given radius and half-height about the y
// axis.
std::optional<Vec3> hit_cylinder(const Projection& p, std::size_t col, std::size_t row, double radius, double half) {
    const double sx = (static_cast<double>(col) + 0.5 - p.width / 2.0) / p.focal;
    const double sy = (static_cast<double>(row) + 0.5 - p.height / 2.0) / p.focal;
    Vec3 d{};
    for (int i = 0; i < 3; ++i) d[i] = sx * p.frame.right[i] - sy * p.frame.up[i] - p.frame.back[i];
    const Vec3& o = p.eye;
    const double a = d[0] * d[0] + d[2] * d[2];
    const double b = 2.0 * (o[0] * d[0] + o[2] * d[2]);
    const double c = o[0] * o[0] + o[2] * o[2] - radius * radius;
    const double disc = b * b - 4.0 * a * c;
    if (disc < 0.0) return std::nullopt;
    const double t = (-b - std::sqrt(disc)) / (2.0 * a);
    const Vec3 q{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
    if (t <= 0.0 || std::fabs(q[1]) > half) return std::nullopt;
    return q;
}

Camera3D camera(double yaw_deg, double pitch_deg, double zoom = 1.0) {
    Camera3D c;
    c.yaw = yaw_deg * kDeg;
    c.pitch = pitch_deg * kDeg;
    c.zoom = zoom;
    return c;
}

TEST(Proxy3DRender, ImageIsAtLeastTwoPixelsEachWayAndOpaque) {
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(100, 30.0, 800.0));
    struct Case {
        std::size_t w, h, want_w, want_h;
    };
    for (const Case c : {Case{1, 1, 2, 2}, Case{0, 5, 2, 5}, Case{7, 0, 7, 2}, Case{33, 65, 33, 65}}) {
        ProxyRenderOptions o;
        o.background = {10, 20, 30, 255};
        const Texture t = p.render(Camera3D{}, o, c.w, c.h);
        EXPECT_EQ(t.width, c.want_w);
        EXPECT_EQ(t.height, c.want_h);
        ASSERT_EQ(t.data.size(), c.want_w * c.want_h * 4);
        for (std::size_t i = 0; i < c.want_w * c.want_h; ++i) ASSERT_EQ(t.data[i * 4 + 3], 255) << i;
    }
}

TEST(Proxy3DRender, StoredCameraValuesBeyondTheirRangesDrawAsTheNearestUsableOnes) {
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(100, 30.0, 800.0));
    struct Case {
        double zoom, fov, drawn_zoom, drawn_fov;
    };
    for (const Case c : {Case{100.0, 10.0, 25.0, 10.0}, Case{0.01, 35.0, 0.15, 35.0}, Case{1.0, 170.0, 1.0, 120.0}}) {
        Camera3D stored = camera(20.0, 15.0, c.zoom);
        stored.fov_deg = c.fov;
        Camera3D drawn = camera(20.0, 15.0, c.drawn_zoom);
        drawn.fov_deg = c.drawn_fov;
        EXPECT_TRUE(p.render(stored, ProxyRenderOptions{}, 120, 90).data == p.render(drawn, ProxyRenderOptions{}, 120, 90).data)
            << c.zoom << ", " << c.fov;
    }
}

TEST(Proxy3DRender, AnEmptySceneIsTheBackground) {
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(100, 30.0, 800.0));
    Camera3D away;
    away.pan_x = 5000.0;  // the target far beside the vessel
    for (const auto background : {std::array<std::uint8_t, 4>{24, 25, 29, 255}, std::array<std::uint8_t, 4>{64, 66, 70, 255}}) {
        ProxyRenderOptions o;  // grid and axis on
        o.background = background;
        const Texture t = p.render(away, o, 90, 70);
        for (std::size_t i = 0; i < t.width * t.height; ++i)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(t.data[i * 4 + c], background[c]) << i;
    }
}

TEST(Proxy3DRender, FromThePhotographsCameraTheFrontShowsThePhotographExactly) {
    // A photograph of one colour: every front pixel facing the camera
    // squarely has that colour, unshaded and unblended.
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(200, 60.0, 2000.0));
    const Camera3D cam = Camera3D::from_photo(p);
    const Texture t = p.render(cam, surface_only(), 240, 240);
    const Projection proj = cam.projection(p.scene_size(), 240, 240);
    std::size_t front = 0;
    for (std::size_t y = 0; y < 240; ++y) {
        for (std::size_t x = 0; x < 240; ++x) {
            const auto hit = hit_cylinder(proj, x, y, 60.0, 99.0);
            if (!hit || std::fabs((*hit)[0]) > 50.0) continue;  // facing the camera well above 0.08
            ++front;
            ASSERT_EQ(pixel(t, x, y), kPhoto) << x << ", " << y;
        }
    }
    EXPECT_GT(front, 5000u);
}

TEST(Proxy3DRender, TheProjectedPointPicksThePhotographsPixel) {
    // A photograph whose colour varies across it: the pixel at the centre
    // of the view shows the photograph where the surface point under it
    // projects.
    auto v = cylinder_preview(200, 60.0, 2000.0);
    FillVector<std::uint8_t> data(v.photo.width * v.photo.height * 4);
    for (std::size_t y = 0; y < v.photo.height; ++y)
        for (std::size_t x = 0; x < v.photo.width; ++x) {
            std::uint8_t* q = data.data() + (y * v.photo.width + x) * 4;
            q[0] = static_cast<std::uint8_t>(x % 256);
            q[1] = static_cast<std::uint8_t>(y % 256);
            q[2] = static_cast<std::uint8_t>((3 * x + 5 * y) % 256);
            q[3] = 255;
        }
    v.photo = Texture::create(v.photo.width, v.photo.height, std::move(data));
    const Proxy3D p = *Proxy3D::from_preview(v);
    const Camera3D cam = Camera3D::from_photo(p);
    const Texture t = p.render(cam, surface_only(), 240, 240);
    const Projection proj = cam.projection(p.scene_size(), 240, 240);
    for (const std::array<std::size_t, 2> at : {std::array<std::size_t, 2>{120, 120}, {100, 90}, {150, 160}, {131, 40}}) {
        const auto hit = hit_cylinder(proj, at[0], at[1], 60.0, 99.0);
        ASSERT_TRUE(hit);
        const auto photo = p.project_to_photo(*hit);
        ASSERT_TRUE(photo);
        const auto s = proxy::sample(p.image, (*photo)[0], (*photo)[1]);
        const Rgb got = pixel(t, at[0], at[1]);
        // The mesh's chords lie up to 0.03 units inside the true cylinder.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], s[c], 1.5) << at[0] << ", " << at[1] << " channel " << c;
    }
}

TEST(Proxy3DRender, FromBehindTheBackOfTheWallIsClay) {
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(200, 60.0, 2000.0));
    const Camera3D back = camera(155.0, 12.0);
    const Texture t = p.render(back, surface_only(), 240, 240);
    // The middle of the view shows the wall the photograph's camera never
    // saw, and the inside through the rim. (Near the left silhouette, the
    // wall between 73° and 88° round faces both cameras and shows the
    // photograph.)
    std::size_t drawn = 0;
    for (std::size_t y = 0; y < 240; ++y) {
        for (std::size_t x = 80; x < 180; ++x) {
            const Rgb c = pixel(t, x, y);
            if (c == kBlue) continue;
            ++drawn;
            ASSERT_TRUE(is_clay(c) || is_interior(c)) << x << ", " << y << ": " << c[0] << " " << c[1] << " " << c[2];
        }
    }
    EXPECT_GT(drawn, 8000u);
}

TEST(Proxy3DRender, ThroughTheOpenRimTheInsideIsInteriorClayAndTheFloorIsNotDrawn) {
    // A wide low vessel seen from high above: the eye is over the opening.
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(60, 80.0, 3000.0));
    const Texture t = p.render(camera(0.0, 85.0), surface_only(), 200, 200);
    std::size_t interior = 0;
    for (std::size_t y = 0; y < 200; ++y) {
        for (std::size_t x = 0; x < 200; ++x) {
            const Rgb c = pixel(t, x, y);
            if (c == kBlue) continue;
            ASSERT_TRUE(is_interior(c)) << x << ", " << y << ": " << c[0] << " " << c[1] << " " << c[2];
            ++interior;
        }
    }
    EXPECT_GT(interior, 2000u);
    EXPECT_EQ(pixel(t, 100, 100), kBlue);  // the floor seen from above
}

TEST(Proxy3DRender, FromBelowTheFloorIsTheBaseClay) {
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(60, 80.0, 3000.0));
    const Camera3D below = camera(0.0, -85.0);
    const Texture t = p.render(below, surface_only(), 200, 200);
    // The floor's normal (0, −1, 0) under the two lights fixed to the camera.
    const CameraFrame f = below.basis();
    const auto light = [&](double r, double u, double b) {
        Vec3 v{};
        for (int i = 0; i < 3; ++i) v[i] = r * f.right[i] + u * f.up[i] + b * f.back[i];
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::max(0.0, -v[1] / len);
    };
    const float s = 0.5f * static_cast<float>(light(-0.45, 0.48, 0.72)) + 0.36f +
                    0.2f * static_cast<float>(light(0.85, -0.25, 0.40));
    const Rgb want{static_cast<int>(std::round(s * 176.0f)), static_cast<int>(std::round(s * 170.0f)),
                   static_cast<int>(std::round(s * 162.0f))};
    // Near the floor's centre the normal points straight down; towards
    // the rim it turns towards the wall's.
    const Rgb centre = pixel(t, 100, 100);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], want[c], 1) << c;
    for (const std::array<std::size_t, 2> at : {std::array<std::size_t, 2>{80, 110}, {120, 70}, {60, 100}}) {
        const Rgb c = pixel(t, at[0], at[1]);
        EXPECT_TRUE(is_clay(c)) << at[0] << ", " << at[1] << ": " << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(Proxy3DRender, WallHiddenFromThePhotographsCameraIsClay) {
    // A wide upper half over a narrow lower half, photographed from high
    // above: the overhang hides the front of the lower half from the
    // photograph's camera, though the view from eye level sees it.
    std::vector<double> radii(200, 100.0);
    std::fill(radii.begin() + 100, radii.end(), 50.0);
    auto v = hand_preview(radii, radii, 1000.0);
    v.photo = solid_texture(320, 500, kPhotoColour);
    v.mask.assign(320 * 500, 1);
    v.handle_flags.assign(320 * 500, 0);
    v.axis_x = 160.0;
    v.row0 = 50.0;
    v.cy = v.row0 + 100.0 - 2000.0;
    const Proxy3D p = *Proxy3D::from_preview(v);
    const Camera3D level = camera(0.0, 0.0);
    const Texture t = p.render(level, surface_only(), 300, 300);
    for (const double y : {-20.0, -50.0, -80.0}) {
        const auto c = pixel_at(t, p, level, {0.0, y, 50.0});
        ASSERT_TRUE(c);
        EXPECT_TRUE(is_clay(*c)) << y << ": " << (*c)[0] << " " << (*c)[1] << " " << (*c)[2];
    }
    for (const double y : {20.0, 50.0, 80.0}) EXPECT_EQ(pixel_at(t, p, level, {0.0, y, 100.0}), kPhoto) << y;
}

TEST(Proxy3DRender, TurnedAwayIsClayAndGrazingFadesIntoIt) {
    // Orthographic: the photograph's camera looks along −z, so a point at
    // angle θ faces it by cos θ. Seen from the side, the middle row sweeps
    // from facing it squarely to turned away.
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(200, 60.0, kInf));
    const Camera3D side = camera(90.0, 0.0, 3.0);
    const std::size_t w = 600, h = 200;
    const Texture t = p.render(side, surface_only(), w, h);
    const Projection proj = side.projection(p.scene_size(), w, h);
    int photo = 0, clay = 0, faded = 0;
    for (std::size_t x = 0; x < w; ++x) {
        const auto hit = hit_cylinder(proj, x, h / 2, 60.0, 99.0);
        if (!hit) continue;
        const double facing = (*hit)[2] / 60.0;
        const Rgb c = pixel(t, x, h / 2);
        if (facing > 0.09) {
            EXPECT_EQ(c, kPhoto) << "facing " << facing;
            ++photo;
        } else if (facing < 0.01) {
            EXPECT_TRUE(is_clay(c)) << "facing " << facing << ": " << c[0] << " " << c[1] << " " << c[2];
            ++clay;
        } else if (facing > 0.03 && facing < 0.07) {
            // Part photograph, part clay.
            EXPECT_TRUE(c[0] > 20 && c[1] > c[0] && c != kPhoto)
                << "facing " << facing << ": " << c[0] << " " << c[1] << " " << c[2];
            ++faded;
        }
    }
    EXPECT_GT(photo, 20);
    EXPECT_GT(clay, 20);
    EXPECT_GT(faded, 3);
}

TEST(Proxy3DRender, ClipToMaskTurnsBackgroundClayAndHandlesRedBrown) {
    // Orthographic cylinder: photograph column = axis + x, row = mid − y.
    // Vessel left of the axis only; handles in its upper half.
    auto v = cylinder_preview(200, 60.0, kInf);
    const std::size_t w = v.photo.width, hgt = v.photo.height;
    const double mid = v.row0 + 100.0;
    for (std::size_t y = 0; y < hgt; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const bool in = static_cast<double>(x) < v.axis_x;
            v.mask[y * w + x] = in ? 1 : 0;
            v.handle_flags[y * w + x] = in && static_cast<double>(y) < mid ? 1 : 0;
        }
    const Proxy3D p = *Proxy3D::from_preview(v);
    const Camera3D cam = Camera3D::from_photo(p);

    enum class Want { Photo, Clay, Handle };
    struct Case {
        bool clip;
        double x, y;
        Want want;
    };
    const Case cases[] = {
        {true, -30.0, -50.0, Want::Photo}, {true, -30.0, 50.0, Want::Handle},
        {true, 30.0, -50.0, Want::Clay},   {true, 30.0, 50.0, Want::Clay},
        {false, -30.0, -50.0, Want::Photo}, {false, -30.0, 50.0, Want::Photo},
        {false, 30.0, -50.0, Want::Photo},  {false, 30.0, 50.0, Want::Photo},
    };
    for (const bool clip : {true, false}) {
        ProxyRenderOptions o = surface_only();
        o.clip_to_mask = clip;
        const Texture t = p.render(cam, o, 240, 240);
        for (const Case& c : cases) {
            if (c.clip != clip) continue;
            const auto got = pixel_at(t, p, cam, {c.x, c.y, std::sqrt(3600.0 - c.x * c.x)});
            ASSERT_TRUE(got);
            const Rgb& g = *got;
            switch (c.want) {
                case Want::Photo: EXPECT_EQ(g, kPhoto) << clip << " " << c.x << " " << c.y; break;
                case Want::Clay: EXPECT_TRUE(is_clay(g)) << c.x << " " << c.y << ": " << g[0] << " " << g[1]; break;
                case Want::Handle: {
                    // s × (210, 95, 85), truncated.
                    const double s = g[0] / 210.0;
                    EXPECT_GT(g[0], 100);
                    EXPECT_NEAR(g[1], s * 95.0, 1.5);
                    EXPECT_NEAR(g[2], s * 85.0, 1.5);
                    break;
                }
            }
        }
    }
}

TEST(Proxy3DRender, ShadingDarkensThePhotographAwayFromTheKeyLight) {
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(200, 60.0, kInf));
    const Camera3D cam = Camera3D::from_photo(p);
    ProxyRenderOptions o = surface_only();
    o.shading = true;
    const Texture t = p.render(cam, o, 240, 240);
    const CameraFrame f = cam.basis();
    for (const double theta : {-50.0 * kDeg, 0.0, 50.0 * kDeg}) {
        const Vec3 n{std::sin(theta), 0.0, std::cos(theta)};
        const auto lit = [&](double r, double u, double b) {
            Vec3 v{};
            for (int i = 0; i < 3; ++i) v[i] = r * f.right[i] + u * f.up[i] + b * f.back[i];
            const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            return std::max(0.0, (n[0] * v[0] + n[1] * v[1] + n[2] * v[2]) / len);
        };
        const double s = 0.5 * lit(-0.45, 0.48, 0.72) + 0.36 + 0.2 * lit(0.85, -0.25, 0.40);
        const double m = std::min(s, 1.05) * 0.22 + 0.82;
        const auto c = pixel_at(t, p, cam, {60.0 * n[0], 0.0, 60.0 * n[2]});
        ASSERT_TRUE(c);
        EXPECT_NEAR((*c)[1], 200.0 * m, 2.0) << theta;
    }
}

TEST(Proxy3DRender, TheAxisShowsBeyondTheEndsAndHidesBehindTheWall) {
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(200, 60.0, kInf));
    const Camera3D cam = Camera3D::from_photo(p);
    ProxyRenderOptions o = surface_only();
    o.background = {24, 25, 29, 255};
    const Texture plain = p.render(cam, o, 240, 240);
    o.show_axis = true;
    const Texture with_axis = p.render(cam, o, 240, 240);
    // Above the rim, over the background.
    const auto above = pixel_at(with_axis, p, cam, {0.0, 110.0, 0.0});
    ASSERT_TRUE(above);
    EXPECT_GE((*above)[0], 200);
    EXPECT_GE((*above)[1], 110);
    EXPECT_LE((*above)[2], 110);
    // Inside the vessel, behind the front wall.
    EXPECT_EQ(pixel_at(with_axis, p, cam, {0.0, 0.0, 0.0}), pixel_at(plain, p, cam, {0.0, 0.0, 0.0}));
    EXPECT_EQ(pixel_at(with_axis, p, cam, {0.0, 0.0, 0.0}), kPhoto);
}

TEST(Proxy3DRender, AnAxisEndWithinTheNearDistanceDrawsNoAxis) {
    // A tall vessel seen from straight above at the closest zoom: the eye
    // is below the upper end of the axis.
    const Proxy3D p = *Proxy3D::from_preview(cylinder_preview(300, 20.0, kInf));
    struct Case {
        double zoom;
        bool axis_drawn;
    };
    for (const Case c : {Case{25.0, false}, Case{1.0, true}}) {
        const Camera3D cam = camera(0.0, 85.0, c.zoom);
        ProxyRenderOptions o = surface_only();
        const Texture without = p.render(cam, o, 160, 120);
        o.show_axis = true;
        const Texture with = p.render(cam, o, 160, 120);
        EXPECT_EQ(with.data != without.data, c.axis_drawn) << c.zoom;
    }
}

TEST(Proxy3DRender, GridDrawsRingsAndMeridiansOverTheSurface) {
    auto v = cylinder_preview(200, 60.0, kInf);
    v.photo = solid_texture(v.photo.width, v.photo.height, {20, 20, 220, 255});
    const Proxy3D p = *Proxy3D::from_preview(v);
    const Camera3D cam = Camera3D::from_photo(p);
    ProxyRenderOptions o = surface_only();
    o.show_grid = true;
    const Texture t = p.render(cam, o, 240, 240);
    // The meridian facing the photograph's camera, orange, halfway between
    // two of its points.
    const double row = p.first_row + 32.5 * 200.0 / 64.0;
    const auto meridian = pixel_at(t, p, cam, {0.0, p.mid_row - row, 60.0});
    ASSERT_TRUE(meridian);
    EXPECT_GT((*meridian)[0], 120);
    // A middle latitude ring, pale, between two of its points.
    const double theta = -kPi + 40.5 * 2.0 * kPi / 96.0;
    const auto ring = pixel_at(t, p, cam, {60.0 * std::sin(theta), p.mid_row - (p.first_row + 60.0), 60.0 * std::cos(theta)});
    ASSERT_TRUE(ring);
    EXPECT_GT((*ring)[0], 80);
    EXPECT_GT((*ring)[1], 80);
    // Between the lines, the photograph.
    const double between = 20.0 * kDeg;
    EXPECT_EQ(pixel_at(t, p, cam, {60.0 * std::sin(between), p.mid_row - (p.first_row + 50.0), 60.0 * std::cos(between)}),
              (Rgb{20, 20, 220}));
}

TEST(Proxy3DRender, SameBytesWithOneAndEightThreads) {
    // A vase with handles, the mask and every overlay on, from three
    // quarters.
    std::vector<double> left(400), right(400);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double u = static_cast<double>(i) / 400.0;
        left[i] = 60.0 + 35.0 * std::sin(u * 3.0);
        right[i] = left[i] + 4.0 * std::cos(u * 7.0);
    }
    auto v = hand_preview(left, right, 1500.0);
    for (std::size_t i = 0; i < v.handle_flags.size(); i += 7) v.handle_flags[i] = (i / 7) % 3 == 0;
    for (std::size_t i = 0; i < v.photo.data.size(); ++i) v.photo.data[i] = static_cast<std::uint8_t>(i * 37 % 251);
    const Proxy3D p = *Proxy3D::from_preview(v);
    ProxyRenderOptions o;
    o.clip_to_mask = true;
    const Camera3D cam = camera(34.0, 10.0);
    Texture one, eight;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = p.render(cam, o, 500, 333);
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
        eight = p.render(cam, o, 500, 333);
    }
    EXPECT_TRUE(one.data == eight.data);
}

TEST(Proxy3DRender, RadiiThatAreNotNumbersOrInfiniteRenderWithoutFault) {
    std::vector<double> left(64, 20.0), right(64, 20.0);
    left[5] = std::numeric_limits<double>::quiet_NaN();
    right[40] = kInf;
    const Proxy3D p = *Proxy3D::from_preview(hand_preview(left, right, 600.0));
    const Texture t = p.render(camera(34.0, 10.0), ProxyRenderOptions{}, 120, 80);
    EXPECT_EQ(t.data.size(), 120u * 80u * 4u);
    const Proxy3D q = *Proxy3D::from_preview(hand_preview(std::vector<double>(64, std::nan("")),
                                                          std::vector<double>(64, std::nan("")), kInf));
    EXPECT_EQ(q.render(camera(0.0, 0.0), ProxyRenderOptions{}, 50, 50).width, 50u);
}

}  // namespace
}  // namespace ostrel::proxy3d
