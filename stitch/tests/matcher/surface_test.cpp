// Surface views and arc-length patches on small hand-made views whose
// geometry is known: a cylinder seen from a finite distance, an
// orthographic view, steep and degenerate profiles.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/prep/proxy.hpp"
#include "ostrel/stitch/detail/matcher.hpp"
#include "hand_view.hpp"

namespace ostrel::matcher {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

using Hand = ostrel_test::HandView;

TEST(SToRow, Table) {
    const std::vector<double> arc{0.0, 1.0, 3.0, 3.0, 4.0};
    struct Case {
        std::vector<double> table;
        double s;
        double row;
    };
    const Case cases[] = {
        {{}, 1.0, 0.0},          // no table
        {{0.0}, 1.0, 0.0},       // one entry
        {arc, 0.0, 0.0},         // at the start
        {arc, -2.0, 0.0},        // before it
        {arc, 4.0, 4.0},         // at the last entry
        {arc, 9.0, 4.0},         // beyond it
        {arc, 0.5, 0.5},         // inside the first step
        {arc, 1.0, 0.0 + 1.0},   // on an entry: the step that ends there, whole
        {arc, 2.0, 1.5},         // a step of two
        {arc, 3.5, 3.5},         // past a step of zero length
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(s_to_row(c.table, c.s), c.row) << c.s << " in " << c.table.size();
}

TEST(SurfaceView, RadiiInterpolateBetweenRowCentresAndHoldAtTheEnds) {
    Hand h(200, 160, 4, 10.0, 20.0);
    h.left = {10.0, 20.0, 30.0, 40.0};
    const SurfaceView v = h.view();
    EXPECT_DOUBLE_EQ(v.radii(h.row0 + 0.5).first, 10.0);
    EXPECT_DOUBLE_EQ(v.radii(h.row0 + 1.0).first, 15.0);
    EXPECT_DOUBLE_EQ(v.radii(h.row0 - 50.0).first, 10.0);
    EXPECT_DOUBLE_EQ(v.radii(h.row0 + 50.0).first, 40.0);
    EXPECT_DOUBLE_EQ(v.radii(h.row0 + 2.0).second, 20.0);
}

TEST(SurfaceView, PerspectiveCylinderProjectsAndHidesBeyondItsLimb) {
    Hand h(200, 160, 120, 40.0, 40.0);
    const SurfaceView v = h.view();
    const double limb = std::acos(0.1) - 1.5 * kDeg;
    EXPECT_TRUE(v.visible(limb - 1e-9, 60.0));
    EXPECT_FALSE(v.visible(limb + 1e-9, 60.0));
    EXPECT_TRUE(v.visible(-(limb - 1e-9), 60.0));
    EXPECT_FALSE(v.visible(-(limb + 1e-9), 60.0));
    const double theta = 0.7, row = 50.0;
    const double k = 1.0 - 0.1 * std::cos(theta);
    const auto [x, y] = v.image_xy(theta, row);
    EXPECT_DOUBLE_EQ(x, h.cx + 40.0 * std::sin(theta) / k);
    EXPECT_DOUBLE_EQ(y, h.cy + (row - h.cy) / k);
    // A profile leaning away from the camera above the eye narrows what is seen.
    h.left_slope.assign(120, 1.0);
    h.right_slope.assign(120, 1.0);
    EXPECT_FALSE(h.view().visible(limb - 0.05, 30.0));
    EXPECT_TRUE(h.view().visible(limb - 0.05, 130.0));
}

TEST(SurfaceView, OrthographicViewSeesToEightyEightAndAHalfDegrees) {
    Hand h(200, 160, 120, 30.0, 50.0);
    h.distance = std::numeric_limits<double>::infinity();
    const SurfaceView v = h.view();
    EXPECT_TRUE(v.visible(88.49 * kDeg, 60.0));
    EXPECT_FALSE(v.visible(88.51 * kDeg, 60.0));
    EXPECT_FALSE(v.visible(-88.51 * kDeg, 60.0));
    // The radius goes from 30 at −90° to 50 at +90°; k = 1.
    struct Case {
        double theta, r;
    };
    for (const Case c : {Case{-kPi / 2.0, 30.0}, Case{0.0, 40.0}, Case{kPi / 4.0, 45.0}, Case{kPi / 2.0, 50.0}}) {
        const auto [x, y] = v.image_xy(c.theta, 57.0);
        EXPECT_NEAR(x, h.cx + c.r * std::sin(c.theta), 1e-12) << c.theta;
        EXPECT_DOUBLE_EQ(y, 57.0) << c.theta;
    }
}

TEST(SurfaceView, InsideBodyNeedsTheBodyAndNoRemovedHandle) {
    Hand h(20, 10, 4, 5.0, 5.0);
    h.body[3 + 20 * 4] = 0;
    h.excluded[5 + 20 * 4] = 1;
    const SurfaceView v = h.view();
    EXPECT_TRUE(v.inside_body(0.0, 0.0));
    EXPECT_TRUE(v.inside_body(19.99, 9.99));
    EXPECT_FALSE(v.inside_body(-0.01, 3.0));
    EXPECT_FALSE(v.inside_body(3.0, -0.01));
    EXPECT_FALSE(v.inside_body(20.0, 3.0));
    EXPECT_FALSE(v.inside_body(3.0, 10.0));
    EXPECT_FALSE(v.inside_body(3.5, 4.9));
    EXPECT_FALSE(v.inside_body(5.2, 4.0));
}

TEST(ArcPatch, SizesFollowTheWidthAndHeightBounds) {
    struct Case {
        std::size_t rows;
        double radius;
        std::size_t max_patch;
        double scale;
        std::size_t width, height;
    };
    const Case cases[] = {
        {120, 40.0, 1400, 1.0, 112, 119},                      // small: never enlarged
        {3000, 1000.0, 1400, 1400.0 / 3000.0, 1303, 1400},     // A < rows: the width bound divides by the rows
        {3, 2.0, 1400, 1.0, 8, 8},                             // the minimum of 8
        {2000, 300.0, 1000, 0.5, 419, 1000},                   // previews
        {3000, 2000.0, 1400, 1400.0 / (2.0 * 80.0 * kDeg * 2000.0), 1400, 752},  // the angular width
    };
    for (const Case& c : cases) {
        Hand h(16, 16, c.rows, c.radius, c.radius);
        const ArcPatch p = ArcPatch::build(h.view(), 80.0, c.max_patch);
        EXPECT_NEAR(p.scale, c.scale, 1e-15) << c.rows;
        EXPECT_EQ(p.width, c.width) << c.rows;
        EXPECT_EQ(p.height, c.height) << c.rows;
        EXPECT_EQ(p.rgb.size(), p.width * p.height * 3);
        EXPECT_EQ(p.grey.size(), p.width * p.height);
        EXPECT_DOUBLE_EQ(p.max_angle, 80.0 * kDeg);
    }
}

TEST(ArcPatch, SteepRowsCountForTheSquareRootOfFiveAndBoundTheHeight) {
    // Radii zig-zagging by 2 a row: each row adds exactly √5 of arc, and the
    // patch is as high as four thirds of the width limit allow.
    Hand h(16, 16, 1000, 0.0, 0.0);
    for (std::size_t k = 0; k < 1000; ++k) h.left[k] = h.right[k] = (k % 2) * 2.0;
    h.left[1] = h.right[1] = 7.0;  // a step of 7 counts as √5 too
    const ArcPatch p = ArcPatch::build(h.view(), 80.0, 1400);
    for (std::size_t k = 1; k < p.arc.size(); ++k) ASSERT_EQ(p.arc[k], p.arc[k - 1] + std::sqrt(5.0)) << k;
    EXPECT_EQ(p.height, 1866u);
    EXPECT_NEAR(p.scale, 1866.0 / p.arc.back(), 1e-15);
    // The radius for the scale is at least 0.35 of the largest mean.
    EXPECT_DOUBLE_EQ(p.radius[0], 0.35 * 7.0);
    Hand gentle(16, 16, 3, 10.0, 10.0);
    gentle.left = {10.0, 11.0, 11.0};
    gentle.right = {10.0, 11.0, 13.0};
    const ArcPatch q = ArcPatch::build(gentle.view(), 80.0, 1400);
    EXPECT_EQ(q.arc, (std::vector<double>{0.0, std::sqrt(2.0), std::sqrt(2.0) + std::sqrt(2.0)}));
}

TEST(ArcPatch, UnseenPixelsStayGrey) {
    // A cylinder patch out to 89°, beyond the limb (84.3° − 1.5°), with a
    // removed handle and a hole in the body: every pixel whose surface point
    // is behind the limb, on the handle or off the body is 128 in all
    // channels; the others carry the photograph.
    Hand h(240, 200, 120, 40.0, 40.0);
    for (std::size_t y = 60; y < 90; ++y)
        for (std::size_t x = 130; x < 145; ++x) h.excluded[y * 240 + x] = 1;
    for (std::size_t y = 100; y < 120; ++y)
        for (std::size_t x = 95; x < 105; ++x) h.body[y * 240 + x] = 0;
    const SurfaceView v = h.view();
    const ArcPatch p = ArcPatch::build(v, 89.0, 1400);
    std::size_t seen = 0, hidden = 0;
    for (std::size_t i = 0; i < p.height; ++i)
        for (std::size_t j = 0; j < p.width; ++j) {
            const double theta = (j + 0.5 - p.width / 2.0) / (p.scale * 40.0);
            const double row = h.row0 + s_to_row(p.arc, (i + 0.5) / p.scale) + 0.5;
            const auto [x, y] = v.image_xy(theta, row);
            const std::uint8_t* c = p.rgb.data() + (i * p.width + j) * 3;
            const bool shown = v.visible(theta, row) && v.inside_body(x, y);
            if (!shown) {
                ++hidden;
                ASSERT_TRUE(c[0] == 128 && c[1] == 128 && c[2] == 128 && p.grey[i * p.width + j] == 128) << i << "," << j;
                continue;
            }
            ++seen;
            const auto s = proxy::sample(h.image, x, y);
            ASSERT_EQ(c[0], static_cast<int>(std::round(s[0])));
            ASSERT_EQ(c[1], static_cast<int>(std::round(s[1])));
            ASSERT_EQ(c[2], 100);
        }
    EXPECT_GT(seen, 5000u);
    EXPECT_GT(hidden, 800u);
    // Column 0 lies at nearly −89°, behind the limb.
    for (std::size_t i = 0; i < p.height; ++i) EXPECT_EQ(p.grey[i * p.width], 128);
    // Grey: luminance with a red-against-blue share, in single precision.
    const std::size_t mid = (p.height / 2) * p.width + p.width / 2;
    const float r = p.rgb[mid * 3], g = p.rgb[mid * 3 + 1], b = p.rgb[mid * 3 + 2];
    EXPECT_NEAR(p.grey[mid], 0.85f * (0.299f * r + 0.587f * g + 0.114f * b) + 0.15f * ((r - b) / 2.0f + 128.0f), 1.0);
}

TEST(ArcPatch, KeypointRejections) {
    Hand h(240, 200, 120, 40.0, 40.0);
    const SurfaceView v = h.view();
    const ArcPatch p = ArcPatch::build(v, 80.0, 1400);
    const double cxp = p.width / 2.0;
    const double delta = 4.0 / (40.0 * p.scale);
    const double edge = (80.0 * kDeg - delta) * 40.0 * p.scale;  // patch pixels from the centre
    const double y_mid = 90.0;
    struct Case {
        const char* what;
        double x, y;
        bool kept;
    };
    const Case cases[] = {
        {"at the centre", cxp, y_mid, true},
        {"left of the patch", -0.01, y_mid, false},
        {"right of the patch", static_cast<double>(p.width), y_mid, false},
        {"above the patch", cxp, -0.01, false},
        {"below the patch", cxp, static_cast<double>(p.height), false},
        {"inside the angular margin", cxp + edge - 1e-6, y_mid, true},
        {"within the margin of the band's edge", cxp + edge + 1e-6, y_mid, false},
        {"inside the margin, left", cxp - edge + 1e-6, y_mid, true},
        {"within the margin, left", cxp - edge - 1e-6, y_mid, false},
    };
    for (const Case& c : cases) EXPECT_EQ(p.to_keypoint(v, c.x, c.y, 4.0).has_value(), c.kept) << c.what;

    // The body 4 rectified pixels (the margin at scale 1) away in each
    // direction: a gap in the body there drops the keypoint, one a pixel
    // further out does not, and neither does a gap between.
    const auto kp = p.to_keypoint(v, cxp + 0.5, y_mid, 4.0);
    ASSERT_TRUE(kp);
    const auto px = static_cast<std::size_t>(kp->x), py = static_cast<std::size_t>(kp->y);
    const auto up = static_cast<std::size_t>(kp->y - 4.0), down = static_cast<std::size_t>(kp->y + 4.0);
    const auto left = static_cast<std::size_t>(kp->x - 4.0), right = static_cast<std::size_t>(kp->x + 4.0);
    struct Gap {
        const char* what;
        std::size_t x, y;
        bool kept;
    };
    const Gap gaps[] = {
        {"at the point", px, py, false},      {"4 above", px, up, false},
        {"4 below", px, down, false},         {"4 left", left, py, false},
        {"4 right", right, py, false},        {"5 above", px, up - 1, true},
        {"2 above", px, py - 2, true},        {"diagonal", left, up, true},
    };
    for (const Gap& g : gaps) {
        h.body.assign(h.body.size(), 1);
        h.body[g.y * 240 + g.x] = 0;
        EXPECT_EQ(p.to_keypoint(v, cxp + 0.5, y_mid, 4.0).has_value(), g.kept) << g.what;
        h.body[g.y * 240 + g.x] = 1;
        h.excluded[g.y * 240 + g.x] = 1;
        EXPECT_EQ(p.to_keypoint(v, cxp + 0.5, y_mid, 4.0).has_value(), g.kept) << g.what << " (handle)";
        h.excluded[g.y * 240 + g.x] = 0;
    }

    // Nearer the limb than the margin: a patch out to 89° keeps 82.7° but
    // drops 82.7° when the point 4 pixels further out is behind the limb.
    const ArcPatch wide = ArcPatch::build(v, 89.0, 1400);
    const double limb = std::acos(0.1) - 1.5 * kDeg;
    const double dw = 4.0 / (40.0 * wide.scale);
    const auto xw = [&](double theta) { return wide.width / 2.0 + theta * 40.0 * wide.scale; };
    EXPECT_TRUE(wide.to_keypoint(v, xw(limb - dw - 1e-6), y_mid, 4.0));
    EXPECT_FALSE(wide.to_keypoint(v, xw(limb - dw + 1e-6), y_mid, 4.0));
    EXPECT_FALSE(wide.to_keypoint(v, xw(-(limb - dw + 1e-6)), y_mid, 4.0));

    // Outside the photograph: a photograph narrower than the levelled view.
    Hand narrow(240, 200, 120, 40.0, 40.0);
    narrow.rect.src_width = 135;
    const SurfaceView nv = narrow.view();
    const ArcPatch np = ArcPatch::build(nv, 80.0, 1400);
    EXPECT_TRUE(np.to_keypoint(nv, np.width / 2.0 + 10.0, y_mid, 4.0));
    EXPECT_FALSE(np.to_keypoint(nv, np.width / 2.0 + 20.0, y_mid, 4.0));
}

TEST(ArcPatch, CentreLineLooksRightForThePositiveZero) {
    // A view that leans: its left limb is near (radius 380 of 400), its
    // right one far (radius 40). With a margin of half a radian, a keypoint
    // on the centre line (theta = +0) is tested half a radian to the right
    // and kept; in the mirrored view the same test fails. The visibility of
    // the centre line itself is judged on the left: ±0 alike.
    Hand h(900, 400, 120, 380.0, 40.0);
    h.row0 = 140.0;
    const SurfaceView v = h.view();
    const ArcPatch p = ArcPatch::build(v, 60.0, 1400);
    const double margin = 0.5 * p.radius[0] * p.scale;
    const auto kp = p.to_keypoint(v, p.width / 2.0, 60.0, margin);
    ASSERT_TRUE(kp);
    EXPECT_FALSE(std::signbit(kp->theta));
    EXPECT_EQ(kp->theta, 0.0);
    Hand m(900, 400, 120, 40.0, 380.0);
    m.row0 = 140.0;
    const ArcPatch pm = ArcPatch::build(m.view(), 60.0, 1400);
    EXPECT_FALSE(pm.to_keypoint(m.view(), pm.width / 2.0, 60.0, margin));
    EXPECT_EQ(v.visible(0.0, 200.0), v.visible(-0.0, 200.0));
    EXPECT_TRUE(v.visible(-0.0, 200.0));
    EXPECT_FALSE(v.visible(-0.5, 200.0));
    EXPECT_TRUE(v.visible(0.5, 200.0));
}

TEST(ArcPatch, KeypointFieldsAndTheWayBackToThePhotograph) {
    Hand h(240, 200, 120, 40.0, 40.0);
    const SurfaceView v = h.view();
    const ArcPatch p = ArcPatch::build(v, 80.0, 1400);
    const auto kp = p.to_keypoint(v, p.width / 2.0 + 20.0, 30.25, 4.0);
    ASSERT_TRUE(kp);
    const double e = s_to_row(p.arc, 30.25 / p.scale);
    const double row = h.row0 + e + 0.5;
    EXPECT_DOUBLE_EQ(kp->theta, 20.0 / (40.0 * p.scale));
    EXPECT_DOUBLE_EQ(kp->t, (row - h.row0) / 120.0);
    const auto [x, y] = v.image_xy(kp->theta, row);
    EXPECT_EQ(kp->x, x);
    EXPECT_EQ(kp->y, y);
    const auto back = h.rect.to_rect(kp->src_x, kp->src_y);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, kp->x, 1e-6);
    EXPECT_NEAR(back->y, kp->y, 1e-6);
}

TEST(ArcPatch, MalformedProfilesReadNothingOutOfRange) {
    // One profile row, none, and radius lists of different lengths: the
    // patch is built from what is there (the last entry repeated, the
    // shorter list's length) and keypoints are looked up without a read
    // beyond a list. The slope lists of another length are read as far as
    // both go.
    struct Case {
        const char* what;
        std::vector<double> left, right, left_slope, right_slope;
    };
    const Case cases[] = {
        {"one row", {30.0}, {30.0}, {0.0}, {0.0}},
        {"no rows", {}, {}, {}, {}},
        {"left longer", std::vector<double>(50, 30.0), std::vector<double>(20, 30.0), {}, {}},
        {"right longer", std::vector<double>(20, 30.0), std::vector<double>(50, 30.0), {}, {}},
        {"short slopes", std::vector<double>(50, 30.0), std::vector<double>(50, 30.0), {0.1}, {0.1, 0.2, 0.3}},
    };
    for (const Case& c : cases) {
        Hand h(120, 100, 1, 30.0, 30.0);
        h.left = c.left;
        h.right = c.right;
        h.left_slope = c.left_slope;
        h.right_slope = c.right_slope;
        const SurfaceView v = h.view();
        const ArcPatch p = ArcPatch::build(v, 80.0, 1400);
        EXPECT_GE(p.width, 8u) << c.what;
        EXPECT_GE(p.height, 8u) << c.what;
        EXPECT_EQ(p.arc.size(), std::max<std::size_t>(std::min(c.left.size(), c.right.size()), 2)) << c.what;
        for (double y = 0.0; y < static_cast<double>(p.height); y += 1.0)
            for (double x = 0.0; x < static_cast<double>(p.width); x += 3.0) (void)p.to_keypoint(v, x, y, 4.0);
        (void)v.visible(0.3, 1e9);
        (void)v.image_xy(-0.3, -1e9);
    }
}

TEST(ArcPatch, OneThreadAndAllThreadsGiveTheSamePatch) {
    Hand h(300, 260, 200, 60.0, 70.0);
    h.left_slope.assign(200, 0.3);
    h.right_slope.assign(200, -0.2);
    const ArcPatch all = ArcPatch::build(h.view(), 80.0, 100);
    ArcPatch one;
    {
        tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
        one = ArcPatch::build(h.view(), 80.0, 100);
    }
    EXPECT_EQ(one.rgb, all.rgb);
    EXPECT_EQ(one.grey, all.grey);
    EXPECT_EQ(one.width, all.width);
}

}  // namespace
}  // namespace ostrel::matcher
