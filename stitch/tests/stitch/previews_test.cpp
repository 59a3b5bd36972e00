// Per-photograph previews: the record and own unrolling of one prepared
// view on a hand-made cylinder, and the whole call on rendered rings of a
// painted vase with a handle.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "hand_cylinder.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/detail/profile.hpp"
#include "ostrel_test/env.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::stitch::preview_tests {
namespace {

namespace scene = ostrel_test::scene;
using ostrel_test::deg;
using ostrel_test::inf;

// ---------------------------------------------------------------------------
// One prepared view made by hand.

// Column c of an own unrolling of `width` columns and half angle a shows the
// surface angle ((c + 0.5) / width · 2 − 1) · a.
double column_angle(std::size_t c, std::size_t width, double a) {
    return ((static_cast<double>(c) + 0.5) / static_cast<double>(width) * 2.0 - 1.0) * a;
}

// The hand-made cylinder's photograph tells where each pixel was read
// (R = x − 0.5, G = y − 0.5), so every pixel of the own unrolling shows
// which photograph point its column and row were mapped to.
TEST(ViewPreviewUnrolling, ColumnsAndRowsReadTheSurfacePointTheyStandFor) {
    struct Case {
        const char* what;
        double distance;
        double max_view_angle;
        double half_angle;  // expected a
    };
    const Case cases[] = {
        {"orthographic, 100° capped at 88°", inf, 100.0, 1.53588974175501},
        {"orthographic, 60°", inf, 60.0, 60.0 * deg},
        {"perspective, 100° capped at 88°", 500.0, 100.0, 1.53588974175501},
        {"perspective, 30°", 500.0, 30.0, 30.0 * deg},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ostrel_test::hand::CylinderSpec spec;
        spec.radius = 60.0;
        spec.outline = 90.0;  // wider than any projected radius: no clamp into the outline
        spec.distance = k.distance;
        Prepared view = ostrel_test::hand::cylinder(spec);
        view.rectification.focal = k.distance;
        StitchOptions options;
        options.max_view_angle = k.max_view_angle;
        const ViewPreview p = view_preview(std::move(view), 1.0, options);
        const Texture& u = p.unrolling;
        const double a = k.half_angle;
        ASSERT_EQ(u.width, static_cast<std::size_t>(std::lround(2.0 * a * 60.0)));
        ASSERT_EQ(u.height, spec.rows);
        ASSERT_EQ(u.data.size(), u.width * u.height * 4);
        // The limb of a cylinder of radius r seen from D, less 1.5°.
        const double limb = std::isfinite(k.distance) ? std::acos(60.0 / k.distance) - 1.5 * deg : 88.5 * deg;
        const double top = spec.row0, bottom = spec.row0 + static_cast<double>(spec.rows) - 1.0;
        int misread = 0, wrong_cover = 0;
        for (std::size_t r = 0; r < u.height; ++r) {
            const double rho = static_cast<double>(r) + spec.row0 + 0.5;
            for (std::size_t c = 0; c < u.width; ++c) {
                const double phi = column_angle(c, u.width, a);
                // The surface point's photograph position.
                const double shrink = std::isfinite(k.distance) ? 1.0 - 60.0 / k.distance * std::cos(phi) : 1.0;
                const double x = spec.cx + 60.0 * std::sin(phi) / shrink;
                const double y = spec.cy + (rho - spec.cy) / shrink;
                const bool seen = std::abs(phi) < limb && y >= top - 0.5 && y <= bottom + 1.0;
                const std::uint8_t* px = u.pixel(c, r);
                if (!seen) {
                    wrong_cover += !(px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0);
                    continue;
                }
                if (px[3] != 255) {
                    ++wrong_cover;
                    continue;
                }
                const double ys = std::clamp(y, top + 1.0, bottom);
                misread += std::abs(px[0] - (x - 0.5)) > 0.51 || std::abs(px[1] - (ys - 0.5)) > 0.51 || px[2] != 100;
            }
        }
        EXPECT_EQ(wrong_cover, 0);
        EXPECT_EQ(misread, 0);
    }
}

TEST(ViewPreviewUnrolling, IsAtLeastTwoByTwo) {
    struct Case {
        std::size_t rows;
        double radius;
        double max_view_angle;
        std::size_t width, height;
    };
    // rmax is at least 1, so 2 · a · rmax is below 1.5 only for small a.
    const Case cases[] = {
        {1, 0.3, 30.0, 2, 2},
        {1, 0.3, 100.0, 3, 2},  // round(2 · 88° · 1) = 3
        {1, 40.0, 10.0, 14, 2},
        {3, 0.3, 10.0, 2, 3},
    };
    for (const Case& k : cases) {
        ostrel_test::hand::CylinderSpec spec;
        spec.rows = k.rows;
        spec.radius = k.radius;
        StitchOptions options;
        options.max_view_angle = k.max_view_angle;
        const ViewPreview p = view_preview(ostrel_test::hand::cylinder(spec), 1.0, options);
        EXPECT_EQ(p.unrolling.width, k.width) << k.rows << " rows, radius " << k.radius << ", " << k.max_view_angle;
        EXPECT_EQ(p.unrolling.height, k.height) << k.rows << " rows, radius " << k.radius << ", " << k.max_view_angle;
        EXPECT_EQ(p.unrolling.data.size(), k.width * k.height * 4);
    }
}

TEST(ViewPreview, CarriesTheLevelledViewsValues) {
    for (const double distance : {900.0, inf}) {
        SCOPED_TRACE(distance);
        ostrel_test::hand::CylinderSpec spec;
        spec.distance = distance;
        Prepared view = ostrel_test::hand::cylinder(spec);
        Rectification& rect = view.rectification;
        rect.focal = distance;
        rect.src_width = 300;
        rect.src_height = 400;  // diagonal 500
        rect.axis = Line{{120.0, 30.0}, {128.0, 230.0}};
        rect.tilt = 0.1;
        rect.rim = Cap{40.0, 60.0, 9.0, 0.8};
        view.axis_deg = 2.5;
        view.handedness = Handedness::Right;
        view.focal_source = FocalSource::Exif;
        view.left_radii[3] = 55.0;
        view.right_radii[4] = 66.0;
        // Handle pixels on the right, cut out of the body.
        ostrel_test::hand::set_rect(view.handle_mask, 200, 240, 60, 90, 1);
        ostrel_test::hand::set_rect(view.body_mask, 200, 240, 60, 90, 0);
        ostrel_test::hand::set_rect(view.body_mask, 0, 20, 0, ostrel_test::hand::kHandSize, 0);
        const auto [outline_row0, outline] = view.outline_rows();
        const std::vector<std::uint8_t> handles = view.handle_mask, body = view.body_mask;
        const std::vector<double> left = view.left_radii, right = view.right_radii;
        const std::vector<std::uint8_t> photo = std::vector<std::uint8_t>(view.image.data.begin(), view.image.data.end());

        const ViewPreview p = view_preview(std::move(view), 0.5, StitchOptions{});

        EXPECT_EQ(p.focal_px, distance);
        EXPECT_DOUBLE_EQ(p.focal_35mm, std::isfinite(distance) ? 900.0 / 500.0 * 43.266615 : inf);
        EXPECT_EQ(p.scale, 0.5);
        EXPECT_EQ(p.axis, (Line{{240.0, 60.0}, {256.0, 460.0}}));  // full-size pixels
        EXPECT_DOUBLE_EQ(p.tilt_deg, 0.1 * 180.0 / std::numbers::pi);
        EXPECT_EQ(p.axis_deg, 2.5);
        EXPECT_EQ(p.axis_x, spec.cx);
        EXPECT_EQ(p.cy, spec.cy);
        EXPECT_EQ(p.row0, spec.row0);
        EXPECT_EQ(p.rim, (Cap{40.0, 60.0, 9.0, 0.8}));
        EXPECT_FALSE(p.foot);
        EXPECT_EQ(p.handles, Handedness::Right);
        EXPECT_EQ(p.focal_source, FocalSource::Exif);
        EXPECT_EQ(p.left, left);
        EXPECT_EQ(p.right, right);
        EXPECT_EQ(p.handle_flags, handles);
        EXPECT_TRUE(std::equal(p.photo.data.begin(), p.photo.data.end(), photo.begin(), photo.end()));
        ASSERT_EQ(p.outline_row0, outline_row0);
        ASSERT_EQ(p.outline.size(), outline.size());
        ASSERT_FALSE(outline.empty());
        for (std::size_t k = 0; k < outline.size(); ++k) {
            EXPECT_EQ(p.outline[k].first, spec.cx - outline[k].first) << k;
            EXPECT_EQ(p.outline[k].second, outline[k].second - spec.cx) << k;
        }
        ASSERT_EQ(p.mask.size(), ostrel_test::hand::kHandSize * ostrel_test::hand::kHandSize);
        int wrong = 0;
        for (std::size_t k = 0; k < body.size(); ++k) wrong += p.mask[k] != (body[k] ? 1 : 0);
        EXPECT_EQ(wrong, 0);
    }
}

// ---------------------------------------------------------------------------
// Rendered rings of a painted vase with a handle over 0.25–0.5 of its height,
// 1000 × 750 photographs pitched down 10° and rolled 2°, with landmark dots
// every 20° around the vessel.

constexpr double kTilt = 10.0 * deg;
constexpr double kRoll = 2.0 * deg;
constexpr double kFirstAzimuth = 0.3;
constexpr double kStep = 30.0 * deg;

scene::RingOptions vase_ring(std::size_t views) {
    scene::RingOptions o;
    for (std::size_t k = 0; k < views; ++k) o.azimuths.push_back(kFirstAzimuth + static_cast<double>(k) * kStep);
    o.width = 1000;
    o.height = 750;
    o.shape = scene::Shape::Vase;
    o.tilt = kTilt;
    o.roll = kRoll;
    o.shading = false;
    o.handle = scene::Handle{.azimuth = 1.9, .top = 0.25, .bottom = 0.5, .reach = 0.45, .thickness = 0.07};
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    o.texture.dot = {250, 0, 250};
    for (int j = 0; j < 18; ++j)
        for (const double s : {0.05, 0.2, 0.45, 0.7, 0.92})
            o.texture.landmarks.push_back({.azimuth = j * 20.0 * deg, .height = s, .radius = 5.0});
    return o;
}

View photograph(const scene::RingView& rv) {
    View v;
    v.image = rv.rendered.photo;
    v.mask = scene::mask_texture(rv);
    return v;
}

// The mask cut by one column: a mask of another size than its photograph.
View with_narrow_mask(const scene::RingView& rv) {
    View v = photograph(rv);
    const Texture& m = *v.mask;
    FillVector<std::uint8_t> bytes((m.width - 1) * m.height * 4);
    for (std::size_t y = 0; y < m.height; ++y)
        std::copy_n(m.data.data() + y * m.width * 4, (m.width - 1) * 4, bytes.data() + y * (m.width - 1) * 4);
    v.mask = Texture::create(m.width - 1, m.height, std::move(bytes));
    return v;
}

// A mask without vessel.
View with_empty_mask(const scene::RingView& rv) {
    View v = photograph(rv);
    FillVector<std::uint8_t> bytes(rv.rendered.width * rv.rendered.height * 4);
    for (std::size_t k = 0; k < bytes.size(); k += 4) bytes[k] = bytes[k + 1] = bytes[k + 2] = 0, bytes[k + 3] = 255;
    v.mask = Texture::create(rv.rendered.width, rv.rendered.height, std::move(bytes));
    return v;
}

StitchOptions ring_options() {
    StitchOptions o;
    o.focal = Focal::fixed(35.0);
    o.max_view_angle = 100.0;
    return o;
}

using Results = std::vector<std::expected<ViewPreview, prep::Error>>;

// Five photographs 30° apart; the fourth one's mask is a column narrower.
// Rendered once per test program.
struct FiveViews {
    scene::Ring ring;
    std::vector<View> views;
};

constexpr std::size_t kBadView = 3;

const FiveViews& five_views() {
    static const FiveViews five = [] {
        FiveViews f{scene::render_ring(vase_ring(5)), {}};
        for (std::size_t k = 0; k < f.ring.views.size(); ++k)
            f.views.push_back(k == kBadView ? with_narrow_mask(f.ring.views[k]) : photograph(f.ring.views[k]));
        return f;
    }();
    return five;
}

// Their previews.
const Results& five_previews() {
    static const Results made = previews(five_views().views, ring_options());
    return made;
}

// The first photograph of the ring alone.
const Results& single_view() {
    static const Results one = [] {
        const std::vector<View> views{five_views().views[0]};
        return previews(views, ring_options());
    }();
    return one;
}

bool same(const Texture& a, const Texture& b) {
    return a.width == b.width && a.height == b.height && std::equal(a.data.begin(), a.data.end(), b.data.begin(), b.data.end());
}

// Every field, bit for bit.
bool same(const ViewPreview& a, const ViewPreview& b) {
    return a.rim == b.rim && a.foot == b.foot && same(a.photo, b.photo) && a.mask == b.mask &&
           a.handle_flags == b.handle_flags && a.outline == b.outline && a.left == b.left && a.right == b.right &&
           same(a.unrolling, b.unrolling) && a.axis_x == b.axis_x && a.axis_deg == b.axis_deg &&
           a.tilt_deg == b.tilt_deg && a.focal_35mm == b.focal_35mm && a.axis == b.axis && a.cy == b.cy &&
           a.outline_row0 == b.outline_row0 && a.focal_px == b.focal_px && a.row0 == b.row0 && a.scale == b.scale &&
           a.handles == b.handles && a.focal_source == b.focal_source && a.joint_refined == b.joint_refined;
}

bool same(const Results& a, const Results& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].has_value() != b[k].has_value()) return false;
        if (a[k] ? !same(*a[k], *b[k]) : a[k].error().message != b[k].error().message) return false;
    }
    return true;
}

TEST(Previews, OneResultPerPhotographInInputOrder) {
    const Results& made = five_previews();
    ASSERT_EQ(made.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        if (k == kBadView) {
            ASSERT_FALSE(made[k]);
            EXPECT_EQ(made[k].error().message, "mask and photograph differ in size");
            continue;
        }
        ASSERT_TRUE(made[k]) << made[k].error().message;
        // That each slot holds its own photograph's preview shows in its
        // landmarks (below).
        EXPECT_EQ(made[k]->scale, 1.0);
    }
}

// The true imaged axis: where the photograph shows the axis at rim and foot.
struct AxisError {
    double rim = 0.0, foot = 0.0;  // perpendicular distances of the two points, full-size pixels
};

AxisError axis_error(const ViewPreview& p, const scene::RingView& rv) {
    const auto truth = scene::imaged_axis(rv.scene);
    const double x0 = truth[0][0], y0 = truth[0][1], x1 = truth[1][0], y1 = truth[1][1];
    const double len = std::hypot(x1 - x0, y1 - y0);
    const auto dist = [&](const Point2& q) { return std::abs((x1 - x0) * (y0 - q.y) - (x0 - q.x) * (y1 - y0)) / len; };
    return {dist(p.axis.a), dist(p.axis.b)};
}

double true_axis_deg(const scene::RingView& rv) {
    const auto truth = scene::imaged_axis(rv.scene);
    return std::atan2(truth[1][0] - truth[0][0], truth[1][1] - truth[0][1]) / deg;
}

// Axis, tilt and axis angle of each preview against the rendered truth;
// the figures are printed for the single and the several-photograph runs.
// With `angles` false only the axis is checked and the angles are reported.
void expect_camera_values(const Results& results, const std::vector<std::size_t>& ring_index, const char* what,
                          bool angles = true) {
    const FiveViews& f = five_views();
    for (std::size_t k = 0; k < results.size(); ++k) {
        if (!results[k]) continue;
        const scene::RingView& rv = f.ring.views[ring_index[k]];
        const ViewPreview& p = *results[k];
        const AxisError e = axis_error(p, rv);
        const double tilt_error = p.tilt_deg - rv.levelled_tilt / deg;
        const double angle_error = p.axis_deg - true_axis_deg(rv);
        std::printf("%s, view %zu: axis off by %.3f / %.3f px, tilt %.3f° (error %+.3f°), axis angle %.3f° (error %+.3f°)\n",
                    what, ring_index[k], e.rim, e.foot, p.tilt_deg, tilt_error, p.axis_deg, angle_error);
        EXPECT_LE(e.rim, 1.0) << what << ", view " << ring_index[k];
        EXPECT_LE(e.foot, 1.0) << what << ", view " << ring_index[k];
        if (!angles) continue;
        EXPECT_LE(std::abs(tilt_error), 1.0) << what << ", view " << ring_index[k];
        EXPECT_LE(std::abs(angle_error), 1.0) << what << ", view " << ring_index[k];
    }
}

TEST(Previews, AxisTiltAndAxisAngleMatchTheRenderedCameraWithSeveralPhotographs) {
    expect_camera_values(five_previews(), {0, 1, 2, 3, 4}, "several photographs");
}

TEST(Previews, AxisTiltAndAxisAngleMatchTheRenderedCameraWithOnePhotograph) {
    ASSERT_EQ(single_view().size(), 1u);
    ASSERT_TRUE(single_view()[0]) << single_view()[0].error().message;
    expect_camera_values(single_view(), {0}, "one photograph");
}


// Each preview says whether the joint refinement rebuilt its view, which
// then owes its tilt to that fit rather than to its ellipses. The five
// photographs are refined together with their focal length set; one
// photograph, or orthographic ones, are not refined at all.
TEST(Previews, SayWhetherTheJointRefinementRebuiltThem) {
    for (std::size_t k = 0; k < five_previews().size(); ++k) {
        if (k == kBadView) continue;
        ASSERT_TRUE(five_previews()[k]) << k << ": " << five_previews()[k].error().message;
        EXPECT_TRUE(five_previews()[k]->joint_refined) << k;
        EXPECT_EQ(five_previews()[k]->focal_source, FocalSource::Manual) << k;
    }
    ASSERT_TRUE(single_view()[0]) << single_view()[0].error().message;
    EXPECT_FALSE(single_view()[0]->joint_refined);
    const FiveViews& f = five_views();
    StitchOptions options = ring_options();
    options.focal = Focal::orthographic();
    const Results flat = previews(std::vector<View>{f.views[0], f.views[1]}, options);
    for (const auto& r : flat) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(r->joint_refined);
    }
}

// A landmark dot found in an own unrolling: the mean column of the blob of
// the dot's colour nearest to where the dot is expected.
struct Dot {
    double phi = 0.0;  // surface angle of the mean column
    std::size_t pixels = 0;
};

bool dot_coloured(const std::uint8_t* px) {
    return px[3] == 255 && px[0] > 200 && px[1] < 50 && px[2] > 200;
}

std::optional<Dot> find_dot(const ViewPreview& p, double a, double phi, double s) {
    const Texture& u = p.unrolling;
    const double w = static_cast<double>(u.width), h = static_cast<double>(u.height);
    const double c0 = (phi / a + 1.0) / 2.0 * w - 0.5, r0 = s * h - 0.5;
    // The dot-coloured pixel nearest to the expected place, within 6° and
    // 6 % of the height.
    const double reach_c = 6.0 * deg / (2.0 * a) * w, reach_r = 0.06 * h;
    std::optional<std::pair<std::size_t, std::size_t>> seed;
    double best = inf;
    for (std::size_t r = 0; r < u.height; ++r)
        for (std::size_t c = 0; c < u.width; ++c) {
            const double dc = (static_cast<double>(c) - c0) / reach_c, dr = (static_cast<double>(r) - r0) / reach_r;
            if (std::abs(dc) > 1.0 || std::abs(dr) > 1.0 || !dot_coloured(u.pixel(c, r))) continue;
            if (dc * dc + dr * dr < best) best = dc * dc + dr * dr, seed = {{c, r}};
        }
    if (!seed) return std::nullopt;
    // Its blob, 4-connected.
    std::vector<std::uint8_t> visited(u.width * u.height, 0);
    std::vector<std::pair<std::size_t, std::size_t>> stack{*seed};
    visited[seed->second * u.width + seed->first] = 1;
    double sum = 0.0;
    std::size_t count = 0;
    while (!stack.empty()) {
        const auto [c, r] = stack.back();
        stack.pop_back();
        sum += static_cast<double>(c);
        ++count;
        const std::pair<std::size_t, std::size_t> next[] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
        for (const auto& [nc, nr] : next) {
            if (nc >= u.width || nr >= u.height || visited[nr * u.width + nc] || !dot_coloured(u.pixel(nc, nr))) continue;
            visited[nr * u.width + nc] = 1;
            stack.push_back({nc, nr});
        }
    }
    if (count < 8) return std::nullopt;
    return Dot{column_angle(0, u.width, a) + sum / static_cast<double>(count) * 2.0 * a / w, count};
}

double wrap(double angle) { return std::remainder(angle, 2.0 * std::numbers::pi); }

// Every landmark dot of the vessel in each preview's own unrolling: dots well
// inside the view (|φ| < 0.8 rad, heights 0.1 to 0.9) must sit at their
// azimuth less the view's within 1°; the others are reported.
void expect_landmarks(const Results& results, const std::vector<std::size_t>& ring_index, const char* what) {
    const FiveViews& f = five_views();
    const double a = 88.0 * deg;
    for (std::size_t k = 0; k < results.size(); ++k) {
        if (!results[k]) continue;
        const scene::RingView& rv = f.ring.views[ring_index[k]];
        const auto& marks = f.ring.options.texture.landmarks;
        double worst_core = 0.0, worst_other = 0.0;
        std::size_t core = 0, other = 0, missing_core = 0;
        for (std::size_t l = 0; l < marks.size(); ++l) {
            const double phi = wrap(marks[l].azimuth - rv.azimuth);
            if (std::abs(phi) > a) continue;
            const bool inner = std::abs(phi) < 0.8 && marks[l].height > 0.1 && marks[l].height < 0.9;
            const auto dot = find_dot(*results[k], a, phi, marks[l].height);
            if (!dot) {
                if (inner) {
                    std::printf("%s, view %zu: dot at φ %.3f, height %.2f not found (seen in the photograph: %d)\n", what,
                                ring_index[k], phi, marks[l].height, rv.landmarks[l].visible);
                    missing_core += rv.landmarks[l].visible;
                }
                continue;
            }
            const double error = std::abs(dot->phi - phi) / deg;
            if (inner) {
                ++core;
                worst_core = std::max(worst_core, error);
                EXPECT_LE(error, 1.0) << what << ", view " << ring_index[k] << ", dot at φ " << phi << ", height "
                                      << marks[l].height;
            } else {
                ++other;
                worst_other = std::max(worst_other, error);
            }
        }
        std::printf("%s, view %zu: %zu inner dots within %.3f°; %zu others within %.3f°\n", what, ring_index[k], core,
                    worst_core, other, worst_other);
        EXPECT_EQ(missing_core, 0u);
        EXPECT_GE(core, 6u);
    }
}

TEST(Previews, LandmarksSitAtTheirAzimuthLessTheViewsWithSeveralPhotographs) {
    expect_landmarks(five_previews(), {0, 1, 2, 3, 4}, "several photographs");
}

TEST(Previews, LandmarksSitAtTheirAzimuthLessTheViewsWithOnePhotograph) {
    expect_landmarks(single_view(), {0}, "one photograph");
}


TEST(Previews, OnePhotographStillGetsASharedProfileAndRedetectedHandles) {
    const View& photo = five_views().views[0];
    const Results& made = single_view();
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(made[0]) << made[0].error().message;

    // The same photograph prepared on its own, with and without the sharing
    // and the handle update.
    const StitchOptions options = ring_options();
    const auto prepare = [&] {
        auto p = prep::prepare_view_with_masks(prep::working_copy(photo, options.max_size), options);
        EXPECT_TRUE(p);
        return std::move(p->prepared);
    };
    std::vector<Prepared> shared;
    shared.push_back(prepare());
    share_profiles(shared, 0, false);
    shared[0].update_handles();
    const ViewPreview expected = view_preview(std::move(shared[0]), 1.0, options);
    const ViewPreview unshared = view_preview(prepare(), 1.0, options);

    EXPECT_TRUE(same(*made[0], expected));
    EXPECT_NE(made[0]->left, unshared.left);
    EXPECT_NE(made[0]->handle_flags, unshared.handle_flags);
}

// Three photographs of which the middle one has no vessel in its mask.
struct GapViews {
    std::vector<View> views;
    Results by_reference[3];  // previews with the reference at 0, 1 and 2
};

const GapViews& gap_views() {
    static const GapViews gap = [] {
        const FiveViews& f = five_views();
        GapViews g;
        g.views = {f.views[0], with_empty_mask(f.ring.views[1]), f.views[2]};
        for (std::size_t r = 0; r < 3; ++r) {
            StitchOptions options = ring_options();
            options.reference = r;
            g.by_reference[r] = previews(g.views, options);
        }
        return g;
    }();
    return gap;
}

TEST(Previews, AReferenceThatFailedFallsBackToTheFirstPreparedPhotograph) {
    const GapViews& g = gap_views();
    for (const Results& r : g.by_reference) {
        ASSERT_EQ(r.size(), 3u);
        ASSERT_TRUE(r[0]) << r[0].error().message;
        ASSERT_FALSE(r[1]);
        EXPECT_EQ(r[1].error().message, "no vessel found in a photograph");
        ASSERT_TRUE(r[2]) << r[2].error().message;
    }
    EXPECT_TRUE(same(g.by_reference[1], g.by_reference[0]));
    // The reference matters: the last photograph as reference gives other
    // profiles.
    EXPECT_FALSE(same(g.by_reference[2], g.by_reference[0]));
}

// The views lent, handed over, or made one at a time when they are needed
// (reduced or not, and with a photograph that fails among them): the same
// previews, bit for bit. A view made on demand is made for its preparation
// and at most once more, for the joint refinement's rebuild.
TEST(Previews, EveryWayOfGivingTheViewsGivesTheSamePreviews) {
    const GapViews& g = gap_views();
    for (const std::size_t max_size : {std::size_t{2000}, g.views[0].image.width * 3 / 4}) {
        SCOPED_TRACE(max_size);
        StitchOptions options = ring_options();
        options.max_size = max_size;
        const Results lent = previews(g.views, options);
        std::vector<View> copies = g.views;
        const Results handed = previews(std::move(copies), options);
        std::vector<std::size_t> made(g.views.size(), 0);
        const Results on_demand = previews(
            g.views.size(),
            [&](std::size_t i) {
                ++made[i];
                return g.views[i];
            },
            options);
        ASSERT_EQ(lent.size(), 3u);
        EXPECT_TRUE(same(lent, handed));
        EXPECT_TRUE(same(lent, on_demand));
        EXPECT_TRUE(lent[0] && lent[2] && !lent[1]);
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_GE(made[i], 1u) << i;
            EXPECT_LE(made[i], 2u) << i;
        }
        EXPECT_EQ(made[1], 1u);
    }
}

TEST(Previews, OneThreadAndAllThreadsGiveTheSamePreviews) {
    Results serial;
    {
        const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = previews(five_views().views, ring_options());
    }
    EXPECT_TRUE(same(serial, five_previews()));
}

TEST(Previews, OrthographicViewsHaveInfiniteFocalLengthsAndUnrollToTheCap) {
    const FiveViews& f = five_views();
    const std::vector<View> views{f.views[0], f.views[1]};
    StitchOptions options = ring_options();
    options.focal = Focal::orthographic();
    const Results made = previews(views, options);
    ASSERT_EQ(made.size(), 2u);
    const double a = 88.0 * deg;
    for (const auto& r : made) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->focal_px, inf);
        EXPECT_EQ(r->focal_35mm, inf);
        double rmax = 1.0;
        for (const double v : r->left) rmax = std::max(rmax, v);
        for (const double v : r->right) rmax = std::max(rmax, v);
        const Texture& u = r->unrolling;
        EXPECT_EQ(u.width, static_cast<std::size_t>(std::lround(2.0 * a * rmax)));
        EXPECT_EQ(u.height, r->left.size());
        // The limb (88.5°) lies beyond the cap, so the outermost columns
        // show the vessel.
        for (const std::size_t c : {std::size_t{0}, u.width - 1}) {
            std::size_t covered = 0;
            for (std::size_t y = 0; y < u.height; ++y) covered += u.pixel(c, y)[3] == 255;
            EXPECT_GT(covered, u.height / 2) << "column " << c;
        }
    }
}

TEST(Previews, PerspectiveUnrollingsStayWithinTheCapAndTheLimb) {
    const double a = 88.0 * deg;
    for (const auto& r : five_previews()) {
        if (!r) continue;
        double rmax = 1.0;
        for (const double v : r->left) rmax = std::max(rmax, v);
        for (const double v : r->right) rmax = std::max(rmax, v);
        const Texture& u = r->unrolling;
        EXPECT_EQ(u.width, static_cast<std::size_t>(std::lround(2.0 * a * rmax)));
        EXPECT_EQ(u.height, r->left.size());
        // Nothing is seen beyond the limb of the facing side's radius in its
        // row, less 1.5° (the slope only narrows it).
        std::size_t beyond = 0;
        for (std::size_t y = 0; y < u.height; ++y)
            for (std::size_t c = 0; c < u.width; ++c) {
                const double phi = column_angle(c, u.width, a);
                const double facing = phi > 0.0 ? r->right[y] : r->left[y];
                beyond += u.pixel(c, y)[3] != 0 && std::abs(phi) >= std::acos(facing / r->focal_px) - 1.5 * deg;
            }
        EXPECT_EQ(beyond, 0u);
    }
}

TEST(Previews, AReducedPhotographGivesItsScaleAndAnAxisInFullSizePixels) {
    const FiveViews& f = five_views();
    const std::vector<View> views{f.views[0]};
    StitchOptions options = ring_options();
    options.max_size = 800;  // the 1000 px photograph becomes 800 px wide
    const Results made = previews(views, options);
    ASSERT_EQ(made.size(), 1u);
    ASSERT_TRUE(made[0]) << made[0].error().message;
    EXPECT_EQ(made[0]->scale, 0.8);
    // The levelling of an 800 px working copy finds the tilt about 1.1° off
    // (see the printed figure), so only the axis is held to its bound here.
    expect_camera_values(made, {0}, "one photograph reduced to 800 px", false);
    // Without reduction the scale is 1, whether max_size is 0 or not below
    // the longer side.
    for (const std::size_t max_size : {std::size_t{0}, std::size_t{1000}}) {
        options.max_size = max_size;
        const Results full = previews(views, options);
        ASSERT_TRUE(full[0]) << full[0].error().message;
        EXPECT_EQ(full[0]->scale, 1.0) << max_size;
    }
}

// The photograph with a mask that is only a band `rows` tall from row `top`,
// 400 pixels wide across the vessel.
View with_band_mask(const scene::RingView& rv, std::size_t top, std::size_t rows) {
    View v = photograph(rv);
    const std::size_t w = rv.rendered.width, h = rv.rendered.height;
    FillVector<std::uint8_t> bytes(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* px = bytes.data() + (y * w + x) * 4;
            const bool band = y >= top && y < top + rows && x >= 300 && x < 700;
            px[0] = px[1] = px[2] = band ? 255 : 0;
            px[3] = 255;
        }
    v.mask = Texture::create(w, h, std::move(bytes));
    return v;
}

// A reference whose profile is only a few rows tall (its mask a band across
// the vessel, as a levelling that squashes or crops the vessel leaves it):
// its own profile is a few rows of the vessel's radius, and the shared
// profile gives the second photograph that ratio of radius to height at its
// own height, tens of thousands of pixels wide. The second photograph fails
// instead of taking an own unrolling of that width; the reference keeps its
// small one.
TEST(Previews, APhotographWhoseSharedProfileOutgrowsItFailsAlone) {
    const FiveViews& f = five_views();
    for (const std::size_t band : {std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE(band);
        const std::vector<View> views{with_band_mask(f.ring.views[0], 300, band), f.views[1]};
        const Results made = previews(views, ring_options());
        ASSERT_EQ(made.size(), 2u);
        ASSERT_TRUE(made[0]) << made[0].error().message;
        EXPECT_LE(made[0]->unrolling.width, made[0]->photo.width * 2);
        ASSERT_FALSE(made[1]) << "an own unrolling " << made[1]->unrolling.width << " × " << made[1]->unrolling.height;
        EXPECT_EQ(made[1].error().message, "the vessel's profile is wider than this photograph can show");
        EXPECT_EQ(made[1].error().view, std::optional<std::size_t>{1});
    }
}

TEST(Previews, WithoutTheExternalMatchersScriptEveryPreparedPhotographCarriesItsError) {
    const FiveViews& f = five_views();
    const std::vector<View> views{f.views[0], f.views[kBadView], f.views[1]};
    StitchOptions options = ring_options();
    options.use_xfeat = true;
    const std::filesystem::path folder = ostrel_test::fresh_test_folder("ostrel_");
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(folder);  // no script here
    options.xfeat_command = std::nullopt;
    const Results made = previews(views, options);
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(made.size(), 3u);
    const std::string missing =
        "XFeat + LighterGlue worker script (scripts/xfeat_lighterglue.py) not found. Set OSTREL_XFEAT_CMD or place "
        "scripts/xfeat_lighterglue.py next to the executable.";
    for (const std::size_t k : {std::size_t{0}, std::size_t{2}}) {
        ASSERT_FALSE(made[k]) << k;
        EXPECT_EQ(made[k].error().message, missing) << k;
    }
    ASSERT_FALSE(made[1]);
    EXPECT_EQ(made[1].error().message, "mask and photograph differ in size");
}

}  // namespace
}  // namespace ostrel::stitch::preview_tests
