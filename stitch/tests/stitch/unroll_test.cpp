// Rendering of placed views into the unrolling grid: hand-made cylinders
// whose colours tell where they were read, for the bounds of what a view
// shows and its weights; rendered ring views against the painted texture
// and the true geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <tbb/global_control.h>

#include "hand_cylinder.hpp"
#include "ostrel/core/angle.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/elastic.hpp"
#include "ostrel/stitch/detail/placement.hpp"
#include "ostrel/stitch/detail/unroll.hpp"
#include "ostrel_test/rings.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::stitch {
namespace {

namespace hand = ostrel_test::hand;
namespace scene = ostrel_test::scene;

constexpr double kUnDeg = std::numbers::pi / 180.0;
constexpr double kUnPi = std::numbers::pi;

double grid_angle(std::size_t c, std::size_t w) {
    return (static_cast<double>(c) + 0.5) / static_cast<double>(w) * (2.0 * kUnPi) - kUnPi;
}
double grid_height(std::size_t y, std::size_t h) { return (static_cast<double>(y) + 0.5) / static_cast<double>(h); }

// Uncovered pixels are black with weight 0, covered ones weigh 0.0001 to 1.
void expect_layer_invariant(const ViewLayer& layer, std::size_t w, std::size_t h, const char* name) {
    ASSERT_EQ(layer.colour.size(), w * h * 3) << name;
    ASSERT_EQ(layer.weight.size(), w * h) << name;
    std::size_t bad = 0;
    for (std::size_t k = 0; k < w * h; ++k) {
        const float wt = layer.weight[k];
        if (wt == 0.0f) {
            if (layer.colour[3 * k] != 0.0f || layer.colour[3 * k + 1] != 0.0f || layer.colour[3 * k + 2] != 0.0f) ++bad;
        } else if (!(wt >= 0.0001f && wt <= 1.0f)) {
            ++bad;
        }
    }
    EXPECT_EQ(bad, 0u) << name;
}

TEST(Unroll, LargestViewAngleIsCappedAt88Degrees) {
    EXPECT_EQ(largest_view_angle(60.0), 60.0 * kUnPi / 180.0);
    EXPECT_EQ(largest_view_angle(88.0), 88.0 * kUnPi / 180.0);
    EXPECT_EQ(largest_view_angle(100.0), 1.53588974175501);
    EXPECT_EQ(largest_view_angle(1e9), 1.53588974175501);
}

// What a pixel of the hand-made grid stands for.
struct Pixel {
    std::size_t c = 0, y = 0;
    double phi = 0.0;  // local angle, from the rigid placement
    double rho = 0.0;  // profile row, clamped
    double x = 0.0;    // the orthographic photograph column cx + r sin φ
    const float* colour = nullptr;
    float weight = 0.0f;
};

// One rendering of a hand-made view and what every pixel must show.
struct RenderCase {
    const char* name;
    hand::CylinderSpec spec;
    std::function<void(Prepared&)> edit;  // changes the view; may be empty
    double max_angle;  // radians
    std::function<double()> theta;
    std::optional<ElasticField> field;
    // Per pixel: whether it must be covered (none: not tested) and further
    // expectations on a covered one.
    std::function<std::optional<bool>(const Pixel&)> covered;
    std::function<void(const Pixel&)> check;
};

constexpr std::size_t kGridW = 720;
constexpr std::size_t kGridH = 200;

// The column that shows φ = 50° for θ = 0, a largest view angle near 60°
// that this column reaches bit for bit, and the θ that takes it there. The
// wrapped angle is r − π for some double r between π and 3π, so not every
// double near 60° can be reached: the angle is the one that 60° becomes.
constexpr std::size_t kEdgeColumn = 460;
struct EdgeAngle {
    double alpha;
    double theta;
};
EdgeAngle edge_angle() {
    const double a = grid_angle(kEdgeColumn, kGridW);
    const double theta = a - largest_view_angle(60.0);
    return {wrap_angle(a - theta), theta};
}
// The θ nearest to edge_angle's that takes the column just beyond: θ one
// double smaller after another until the wrapped angle moves.
double theta_just_beyond() {
    const double a = grid_angle(kEdgeColumn, kGridW);
    const EdgeAngle e = edge_angle();
    double theta = e.theta;
    while (wrap_angle(a - theta) == e.alpha) theta = std::nextafter(theta, -1.0);
    return theta;
}

// A field that moves only around the seam: column 719 by (−0.02, −0.004),
// column 0 by (+0.03, +0.006).
ElasticField seam_field() {
    ElasticField f;
    for (std::size_t i = 0; i < ElasticField::kRows; ++i) {
        f.at(i, 719) = {-0.02, -0.004};
        f.at(i, 0) = {0.03, 0.006};
    }
    return f;
}

bool in_rect(double x, double y, double x0, double x1, double y0, double y1) {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}
// Whether x or y lies so near an edge of the rectangle that rounding may
// put it either side.
bool near_rect(double x, double y, double x0, double x1, double y0, double y1) {
    const auto near = [](double v, double e) { return std::abs(v - e) < 1e-6; };
    return near(x, x0) || near(x, x1) || near(y, y0) || near(y, y1);
}

// Which profiles a 256 × 256 levelled photograph can show: the unrollings
// take their width from the largest radius, so a radius beyond the
// photograph, or reaching a perspective camera, must be told apart from a
// sound one before any unrolling is sized by it.
TEST(Unroll, AProfileFitsItsPhotographUpToItsLongerSideAndShortOfTheCamera) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double distance;
        double radius;                                     // every row, both sides
        std::optional<std::pair<std::size_t, double>> right;  // one right row set apart
        bool fits;
    };
    const Case cases[] = {
        {"orthographic, sound", inf, 100.0, std::nullopt, true},
        {"orthographic, as wide as the photograph", inf, 256.0, std::nullopt, true},
        {"orthographic, wider than the photograph", inf, 256.5, std::nullopt, false},
        {"orthographic, one right row far beyond", inf, 100.0, std::pair{std::size_t{150}, 3.0e4}, false},
        {"orthographic, one right row infinite", inf, 100.0, std::pair{std::size_t{0}, inf}, false},
        {"orthographic, one right row not a number", inf, 100.0, std::pair{std::size_t{7}, nan}, true},
        {"perspective, short of the camera", 200.0, 199.0, std::nullopt, true},
        {"perspective, at the camera", 200.0, 200.0, std::nullopt, false},
        {"perspective, far camera, wider than the photograph", 5000.0, 300.0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        hand::CylinderSpec spec;
        spec.distance = c.distance;
        spec.radius = c.radius;
        Prepared view = hand::cylinder(spec);
        if (c.right) view.right_radii[c.right->first] = c.right->second;
        EXPECT_EQ(profile_fits_photograph(view), c.fits) << c.what;
    }
}

TEST(Unroll, WhatAHandMadeViewShows) {
    const auto within = [](double limit) {
        return [limit](const Pixel& p) -> std::optional<bool> { return std::abs(p.phi) <= limit; };
    };
    const auto weight_is = [](double slope) {
        return [slope](const Pixel& p) {
            if (p.weight == 0.0f) return;
            const double k = std::cos(p.phi) / std::sqrt(1.0 + slope * slope);
            EXPECT_EQ(p.weight, std::max(static_cast<float>(k * k), 0.0001f)) << p.c << "," << p.y;
        };
    };
    const double a60 = edge_angle().alpha;
    hand::CylinderSpec sloped;
    sloped.slope = 0.5;
    hand::CylinderSpec steep;
    steep.slope = 4.0;
    // A perspective cylinder with a camera far above and slopes of −4: low
    // rows face away from the camera.
    hand::CylinderSpec looking_down;
    looking_down.distance = 1000.0;
    looking_down.cy = -100.0;
    looking_down.slope = -4.0;
    looking_down.outline = 101.0;

    const std::vector<RenderCase> cases{
        {"orthographic weights up to the 88° cap", sloped, {}, largest_view_angle(100.0), [] { return 0.0; }, std::nullopt,
         within(kMaxViewAngleCap), weight_is(0.5)},
        {"steep slopes reach the floor weight", steep, {}, largest_view_angle(100.0), [] { return 0.0; }, std::nullopt,
         within(kMaxViewAngleCap), weight_is(4.0)},
        {"a pixel at the largest view angle is rendered", {}, {}, a60, [] { return edge_angle().theta; }, std::nullopt,
         [a60](const Pixel& p) -> std::optional<bool> {
             if (p.c == kEdgeColumn) return true;
             return std::abs(p.phi) <= a60;
         },
         {}},
        {"one just beyond is not", {}, {}, a60, theta_just_beyond,
         std::nullopt,
         [a60](const Pixel& p) -> std::optional<bool> {
             if (p.c == kEdgeColumn) return false;
             return std::abs(p.phi) <= a60;
         },
         {}},
        {"removed handle pixels stay uncovered", {},
         [](Prepared& v) { hand::set_rect(v.handle_mask, 150, 180, 100, 140, 1); }, largest_view_angle(80.0), [] { return 0.0; },
         std::nullopt,
         [](const Pixel& p) -> std::optional<bool> {
             if (near_rect(p.x, p.rho, 150, 180, 100, 140)) return std::nullopt;
             return std::abs(p.phi) <= 80.0 * kUnDeg && !in_rect(p.x, p.rho, 150, 180, 100, 140);
         },
         {}},
        {"pixels outside the body stay uncovered", {},
         [](Prepared& v) { hand::set_rect(v.body_mask, 60, 90, 150, 200, 0); }, largest_view_angle(80.0), [] { return 0.0; },
         std::nullopt,
         [](const Pixel& p) -> std::optional<bool> {
             if (near_rect(p.x, p.rho, 60, 90, 150, 200)) return std::nullopt;
             return std::abs(p.phi) <= 80.0 * kUnDeg && !in_rect(p.x, p.rho, 60, 90, 150, 200);
         },
         {}},
        {"rows above top − 0.5 and below bottom + 1 stay uncovered", {},
         [](Prepared& v) {
             v.top_row = 60;
             v.bottom_row = 180;
         },
         largest_view_angle(80.0), [] { return 0.0; }, std::nullopt,
         [](const Pixel& p) -> std::optional<bool> {
             return std::abs(p.phi) <= 80.0 * kUnDeg && p.rho >= 59.5 && p.rho <= 181.0;
         },
         [](const Pixel& p) {
             if (p.weight == 0.0f) return;
             EXPECT_GE(p.colour[1], 61.0f - 0.5f) << "rows are read from top + 1 on";
             EXPECT_LE(p.colour[1], 180.0f - 0.5f) << "and up to bottom";
         }},
        {"the field is read across columns 719 and 0", {}, {}, largest_view_angle(80.0), [] { return 3.0; }, seam_field(),
         [](const Pixel&) -> std::optional<bool> { return std::nullopt; },
         [](const Pixel& p) {
             // Grid columns lie half-way between field columns: grid column
             // 0 between field columns 0 and 1, the last between 719 and 0,
             // the one before it between 718 and 719.
             double da = 0.0, dt = 0.0;
             if (p.c == 0) {
                 da = 0.5 * 0.03;
                 dt = 0.5 * 0.006;
             } else if (p.c == kGridW - 1) {
                 da = 0.5 * -0.02 + 0.5 * 0.03;
                 dt = 0.5 * -0.004 + 0.5 * 0.006;
             } else if (p.c == kGridW - 2) {
                 da = 0.5 * -0.02;
                 dt = 0.5 * -0.004;
             } else if (p.c != 1) {
                 return;
             }
             if (p.y < 20 || p.y > 180) return;
             ASSERT_GT(p.weight, 0.0f) << p.c << "," << p.y;
             const double phi = wrap_angle(grid_angle(p.c, kGridW) - da - 3.0);
             const double rho = (grid_height(p.y, kGridH) - dt) * 200.0 + 28.0;
             EXPECT_NEAR(p.colour[0], 128.0 + 100.0 * std::sin(phi) - 0.5, 1e-3) << p.c << "," << p.y;
             EXPECT_NEAR(p.colour[1], rho - 0.5, 1e-3) << p.c << "," << p.y;
         }},
    };

    for (const RenderCase& rc : cases) {
        std::vector<Prepared> views;
        views.push_back(hand::cylinder(rc.spec));
        if (rc.edit) rc.edit(views[0]);
        const std::vector<std::pair<double, double>> heights{{1.0, 0.0}};
        std::vector<std::optional<ElasticField>> fields;
        if (rc.field) fields.push_back(*rc.field);
        const UnrollContext context{views, heights, fields, kGridW, kGridH, rc.max_angle};
        const double theta = rc.theta();
        const ViewLayer layer = render_view(context, 0, theta);
        expect_layer_invariant(layer, kGridW, kGridH, rc.name);

        std::size_t covered = 0, floored = 0, wrong = 0;
        for (std::size_t y = 0; y < kGridH; ++y) {
            for (std::size_t c = 0; c < kGridW; ++c) {
                Pixel p;
                p.c = c;
                p.y = y;
                p.phi = wrap_angle(grid_angle(c, kGridW) - 0.0 - theta);
                const double y_profile = (grid_height(y, kGridH) - 0.0 - 0.0) / 1.0 * 200.0 + 28.0;
                p.rho = std::clamp(y_profile, 28.5, 227.5);
                p.x = rc.spec.cx + rc.spec.radius * std::sin(p.phi);
                p.colour = layer.colour.data() + (y * kGridW + c) * 3;
                p.weight = layer.weight[y * kGridW + c];
                if (p.weight > 0.0f) ++covered;
                if (p.weight == 0.0001f) ++floored;
                if (const auto want = rc.covered(p); want && *want != (p.weight > 0.0f)) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << rc.name << ": pixel " << c << "," << y << " φ " << p.phi / kUnDeg << "° ρ "
                                      << p.rho << " x " << p.x << " weight " << p.weight;
                }
                if (rc.check) rc.check(p);
            }
        }
        EXPECT_EQ(wrong, 0u) << rc.name;
        EXPECT_GT(covered, kGridW * kGridH / 10) << rc.name;
        if (std::string_view(rc.name).starts_with("steep")) {
            EXPECT_GT(floored, 0u) << rc.name;
        }
    }

    // The case table's boundary pair really brackets the largest angle.
    const double a = grid_angle(kEdgeColumn, kGridW);
    const double theta = edge_angle().theta;
    ASSERT_EQ(wrap_angle(a - theta), a60);
    EXPECT_NEAR(a60, 60.0 * kUnDeg, 1e-14);
    const double beyond = wrap_angle(a - theta_just_beyond());
    ASSERT_GT(beyond, a60);
    EXPECT_LT(beyond - a60, 1e-15);

    // Perspective, looking down on slopes of −4: covered pixels facing away
    // keep the floor weight.
    std::vector<Prepared> views;
    views.push_back(hand::cylinder(looking_down));
    const std::vector<std::pair<double, double>> heights{{1.0, 0.0}};
    const UnrollContext context{views, heights, {}, kGridW, kGridH, largest_view_angle(80.0)};
    const ViewLayer layer = render_view(context, 0, 0.0);
    expect_layer_invariant(layer, kGridW, kGridH, "perspective");
    std::size_t floored = 0, above = 0;
    for (const float w : layer.weight) {
        floored += w == 0.0001f;
        above += w > 0.0001f;
    }
    EXPECT_GT(floored, 100u);
    EXPECT_GT(above, 100u);
}

TEST(Unroll, ViewsWithoutAnAngleGetNoLayer) {
    std::vector<Prepared> views;
    for (int k = 0; k < 3; ++k) views.push_back(hand::cylinder());
    const std::vector<std::pair<double, double>> heights(3, {1.0, 0.0});
    const UnrollContext context{views, heights, {}, 360, 100, largest_view_angle(80.0)};
    const std::vector<std::optional<double>> angles{1.0, std::nullopt, -2.0};
    const auto layers = render_views(context, angles);
    ASSERT_EQ(layers.size(), 2u);
    // Each kept as the band of columns it covers, the rest of the grid empty.
    const ViewLayer first = full_layer(layers[0], 360, 100), second = full_layer(layers[1], 360, 100);
    EXPECT_LT(held_columns(layers[0], 360), 360u);
    EXPECT_EQ(first.weight, render_view(context, 0, 1.0).weight);
    EXPECT_EQ(first.colour, render_view(context, 0, 1.0).colour);
    EXPECT_EQ(second.weight, render_view(context, 2, -2.0).weight);
    EXPECT_NE(first.weight, second.weight);
}

TEST(Unroll, HeightMapAndProfileRowBounds) {
    // Heights scaled by 0.5 and shifted by 0.25: the view fills the middle
    // half of the grid's rows; rows of the profile beyond ±0.5 of its ends
    // are not shown.
    std::vector<Prepared> views;
    views.push_back(hand::cylinder());
    const std::vector<std::pair<double, double>> heights{{0.5, 0.25}};
    const UnrollContext context{views, heights, {}, 360, 400, largest_view_angle(80.0)};
    const ViewLayer layer = render_view(context, 0, 0.0);
    for (std::size_t y = 0; y < 400; ++y) {
        const double t = grid_height(y, 400);
        const double y_profile = (t - 0.25) / 0.5 * 200.0 + 28.0;
        const bool inside = y_profile >= 27.5 && y_profile <= 228.5;
        EXPECT_EQ(layer.weight[y * 360 + 180] > 0.0f, inside) << y;
        if (inside) {
            // Read at the clamped profile row, itself clamped to top + 1.
            const double rho = std::clamp(std::clamp(y_profile, 28.5, 227.5), 29.0, 227.0);
            EXPECT_NEAR(layer.colour[(y * 360 + 180) * 3 + 1], rho - 0.5, 1e-4) << y;
        }
    }
}

// ------------------------------------------------------------ ring views

// The surface of the scene's vessel at the grid pixel: vessel azimuth and
// height fraction, for a view placed at angle 0 with the identity height map.
struct RingPixel {
    double psi;
    double s;
};

TEST(Unroll, ARingViewShowsTheTrueTextureAtItsAzimuth) {
    const auto& ring = ostrel_test::rings::landmark_barrel();
    ASSERT_EQ(ring.views.size(), 1u);
    const Prepared& view = ring.views[0];
    const scene::RingView& truth = ring.ring.views[0];
    const scene::Vessel& vessel = truth.scene.vessel;
    const auto& texture = ring.ring.options.texture;

    const std::size_t w = static_cast<std::size_t>(std::round(2.0 * kUnPi * view.rmax()));
    const std::size_t h = view.left_radii.size();
    const std::vector<std::pair<double, double>> heights{{1.0, 0.0}};
    const UnrollContext context{ring.views, heights, {}, w, h, largest_view_angle(80.0)};
    const ViewLayer layer = render_view(context, 0, 0.0);
    expect_layer_invariant(layer, w, h, "ring");

    // The smooth texture: every covered pixel of weight 0.25 or more away
    // from the landmark dots against the painted colour.
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t c = 0; c < w; ++c) {
            const std::size_t k = y * w + c;
            if (layer.weight[k] < 0.25f) continue;
            const double psi = grid_angle(c, w) + truth.azimuth;
            const double s = grid_height(y, h);
            const double radius = vessel.radius_at(vessel.rim_y() + s * vessel.height);
            int landmark = -1;
            const auto want = scene::texture_colour(texture, psi, s, radius, vessel.height, &landmark);
            if (landmark >= 0) continue;
            for (int ch = 0; ch < 3; ++ch) sum += std::abs(layer.colour[3 * k + ch] - want[ch]);
            n += 3;
        }
    }
    ASSERT_GT(n, 3u * w * h / 5);
    const double mean = sum / static_cast<double>(n);
    std::printf("mean difference from the texture %.3f levels over %zu pixels\n", mean, n / 3);
    EXPECT_LT(mean, 4.0);

    // The landmark dots: the centroid of the dark pixels around where each
    // should lie.
    double worst_angle = 0.0, worst_height = 0.0;
    std::size_t found = 0;
    for (const scene::Landmark& lm : texture.landmarks) {
        const double phi = lm.azimuth - truth.azimuth;
        if (std::abs(phi) >= 0.8) continue;
        double sa = 0.0, st = 0.0, sw = 0.0;
        for (std::size_t y = 0; y < h; ++y) {
            const double t = grid_height(y, h);
            if (std::abs(t - lm.height) > 0.05) continue;
            for (std::size_t c = 0; c < w; ++c) {
                const double a = grid_angle(c, w);
                if (std::abs(a - phi) > 5.0 * kUnDeg) continue;
                const std::size_t k = y * w + c;
                if (layer.weight[k] == 0.0f) continue;
                const float* col = layer.colour.data() + 3 * k;
                const double dark = 100.0 - (col[0] + col[1] + col[2]) / 3.0;
                if (dark <= 0.0) continue;
                sa += dark * a;
                st += dark * t;
                sw += dark;
            }
        }
        ASSERT_GT(sw, 0.0) << lm.azimuth << " " << lm.height;
        ++found;
        const double da = std::abs(sa / sw - phi);
        const double dt = std::abs(st / sw - lm.height);
        worst_angle = std::max(worst_angle, da);
        worst_height = std::max(worst_height, dt);
        EXPECT_LT(da, 1.0 * kUnDeg) << "landmark at φ " << phi << ", height " << lm.height;
        EXPECT_LT(dt, 0.01) << "landmark at φ " << phi << ", height " << lm.height;
    }
    EXPECT_EQ(found, 15u);
    std::printf("landmarks: worst %.3f° in angle, %.4f in height\n", worst_angle / kUnDeg, worst_height);
}

TEST(Unroll, CylinderWeightsFollowTheSquaredIncidenceCosine) {
    const auto& ring = ostrel_test::rings::plain_cylinder();
    ASSERT_EQ(ring.views.size(), 1u);
    const Prepared& view = ring.views[0];
    const scene::Vessel& vessel = ring.ring.views[0].scene.vessel;
    const std::size_t w = static_cast<std::size_t>(std::round(2.0 * kUnPi * view.rmax()));
    const std::size_t h = view.left_radii.size();
    const std::vector<std::pair<double, double>> heights{{1.0, 0.0}};
    const UnrollContext context{ring.views, heights, {}, w, h, largest_view_angle(88.0)};
    const ViewLayer layer = render_view(context, 0, 0.0);
    expect_layer_invariant(layer, w, h, "cylinder");

    // The true cosine between the outward normal at (φ, height) and the
    // ray to the camera centre at the world origin.
    //
    // The prepared profile of the cylinder is not flat everywhere: near its
    // ends and at one row in the middle its radius wiggles by a pixel or
    // two, with slopes up to 0.38, and the weights there follow the slope of
    // the profile rather than the true wall (0.15 off at worst). The weights
    // are held to the truth on the rows where the profile is flat.
    const double r = vessel.radius, d = vessel.distance;
    double worst = 0.0, worst_all = 0.0;
    std::size_t n = 0, sloped_rows = 0;
    for (std::size_t y = 0; y < h; ++y) {
        const double dz = vessel.rim_y() + grid_height(y, h) * vessel.height;
        const auto [sl, sr] = view.slopes(view.row0 + static_cast<double>(y) + 0.5);
        const bool sloped = std::abs(sl) >= 0.05 || std::abs(sr) >= 0.05;
        sloped_rows += sloped;
        for (std::size_t c = 0; c < w; ++c) {
            const float wt = layer.weight[y * w + c];
            if (wt == 0.0f) continue;
            const double phi = grid_angle(c, w);
            const double kappa = (d * std::cos(phi) - r) / std::sqrt(dz * dz + r * r + d * d - 2.0 * d * r * std::cos(phi));
            const double e = std::abs(static_cast<double>(wt) - kappa * kappa);
            worst_all = std::max(worst_all, e);
            if (sloped) continue;
            worst = std::max(worst, e);
            ++n;
        }
    }
    std::printf("cylinder weights: worst difference %.4f over %zu pixels of flat rows, %.4f over all %zu rows "
                "(%zu sloped)\n",
                worst, n, worst_all, h, sloped_rows);
    EXPECT_GT(n, w * h / 4);
    EXPECT_LT(worst, 0.05);
}

TEST(Unroll, OneThreadAndAllThreadsGiveTheSameLayers) {
    const auto& ring = ostrel_test::rings::landmark_barrel();
    const Prepared& view = ring.views[0];
    const std::size_t w = 900, h = view.left_radii.size();
    const std::vector<std::pair<double, double>> heights{{0.9, 0.05}};
    // A field of its own: one view's control points pulling every way.
    std::vector<ControlPoint> points;
    for (int k = 0; k < 50; ++k)
        points.push_back({0.05 * k - 1.2, 0.02 * k, {0.001 * (k % 7 - 3), 0.0005 * (k % 5 - 2)}});
    const std::vector<std::optional<ElasticField>> fields{field_of(points)};
    const UnrollContext context{ring.views, heights, fields, w, h, largest_view_angle(80.0)};
    ViewLayer one;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = render_view(context, 0, 0.3);
    }
    const ViewLayer all = render_view(context, 0, 0.3);
    EXPECT_TRUE(one.colour == all.colour);
    EXPECT_TRUE(one.weight == all.weight);
}

}  // namespace
}  // namespace ostrel::stitch
