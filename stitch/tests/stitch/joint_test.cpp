// The joint refinement: a ring with a handle whose focal length is not
// known, the change test that decides a re-match, the silhouette the
// adjustment compares, the band cue and the all-or-nothing rebuild.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/joint.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::stitch {
namespace {

namespace scene = ostrel_test::scene;
using ostrel_test::deg;
using ostrel_test::inf;

struct JointRing {
    scene::Ring ring;
    std::vector<View> views;
    std::vector<Prepared> prepared;
    std::vector<std::vector<std::uint8_t>> masks_a, masks_b;
};

// Six painted 1200 × 900 views of a barrel with a handle, 50 mm, pitched
// 10°, without EXIF data; with their exact masks, or segmented from the
// plain background.
JointRing joint_ring(bool masks) {
    scene::RingOptions o;
    o.views = 6;
    o.width = 1200;
    o.height = 900;
    o.focal_mm = 50.0;
    o.tilt = 10.0 * deg;
    o.shading = true;
    o.handle = scene::Handle{.azimuth = 1.2, .top = 0.25, .bottom = 0.5};
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    JointRing out{scene::render_ring(o), {}, {}, {}, {}};
    StitchOptions options;
    for (const auto& rv : out.ring.views) {
        View v;
        v.image = rv.rendered.photo;
        if (masks) v.mask = scene::mask_texture(rv);
        auto made = prep::prepare_view_with_masks(v, options);
        EXPECT_TRUE(made) << made.error().message;
        if (!made) continue;
        out.views.push_back(std::move(v));
        out.prepared.push_back(std::move(made->prepared));
        out.masks_a.push_back(std::move(made->vessel_mask));
        out.masks_b.push_back(std::move(made->filled_mask));
    }
    return out;
}

TEST(JointRefinement, ARingWithAHandleFindsItsFocalLength) {
    for (bool masks : {true, false}) {
        JointRing r = joint_ring(masks);
        ASSERT_EQ(r.prepared.size(), 6u);
        testing::internal::CaptureStderr();
        auto refined = refine_with_joint_ba(r.views, r.masks_a, r.masks_b, r.prepared, 0, StitchOptions{}, 1400, true,
                                            true);
        const std::string verbose = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(refined) << refined.error();
        ASSERT_TRUE(*refined);
        const std::string summary = verbose.substr(0, verbose.find('\n'));
        std::printf("%s: %s\n", masks ? "masks given" : "segmented", summary.c_str());
        EXPECT_TRUE((*refined)->refined);
        EXPECT_EQ((*refined)->features.size(), 6u);
        for (const Prepared& p : r.prepared) {
            EXPECT_EQ(p.focal_source, FocalSource::Joint);
            const double mm = p.rectification.focal /
                              std::hypot(static_cast<double>(p.rectification.src_width),
                                         static_cast<double>(p.rectification.src_height)) *
                              43.266615;
            EXPECT_NEAR(mm, 50.0, 5.0);
        }
    }
}

TEST(JointRefinement, DoesNotApplyToOneViewOrAnOrthographicOne) {
    JointRing r = joint_ring(true);
    ASSERT_GE(r.prepared.size(), 2u);
    auto one = refine_with_joint_ba(std::span(r.views).first(1), std::span(r.masks_a).first(1),
                                    std::span(r.masks_b).first(1), std::span(r.prepared).first(1), 0, StitchOptions{},
                                    1400, true, false);
    ASSERT_TRUE(one);
    EXPECT_FALSE(*one);
    r.prepared[1].rectification.focal = inf;
    auto ortho = refine_with_joint_ba(r.views, r.masks_a, r.masks_b, r.prepared, 0, StitchOptions{}, 1400, true, false);
    ASSERT_TRUE(ortho);
    EXPECT_FALSE(*ortho);
}

// A prepared view with just what the change test reads.
Prepared camera(double focal_px, double tilt) {
    Prepared p;
    p.rectification.focal = focal_px;
    p.rectification.src_width = 300;
    p.rectification.src_height = 400;  // diagonal 500
    p.rectification.tilt = tilt;
    return p;
}

sor_ba::BaViewResult refined_camera(double focal_mm, double tilt) {
    sor_ba::BaViewResult r;
    r.focal_mm = focal_mm;
    r.tilt = tilt;
    return r;
}

TEST(JointRefinement, WhatCountsAsALargeChange) {
    const double four = 0.06981317007977318;  // 4° in radians
    const double f_old = 1000.0 / 500.0 * 43.266615;
    struct Case {
        const char* name;
        double focal_px, tilt_old, focal_mm, tilt_new;
        bool large;
    };
    const Case cases[] = {
        {"nothing moved", 1000.0, 0.1, f_old, 0.1, false},
        {"tilt by exactly 4°, focal by 20 %", 1000.0, 0.0, f_old * 1.2, four, false},
        {"tilt by 4.01°", 1000.0, 0.0, f_old, 4.01 * deg, true},
        {"tilt by −4.01°", 1000.0, 0.2, f_old, 0.2 - 4.01 * deg, true},
        {"focal by 20.1 %", 1000.0, 0.0, f_old * 1.201, 0.0, true},
        {"focal shrunk by 21 %", 1000.0, 0.0, f_old * 0.79, 0.0, true},
        {"no finite focal before", inf, 0.0, 300.0, 0.0, false},
        {"no positive focal before", 0.0, 0.0, 300.0, 0.0, false},
        {"NaN focal before", std::numeric_limits<double>::quiet_NaN(), 0.0, 300.0, 0.0, false},
    };
    for (const Case& c : cases) {
        const std::vector<Prepared> before = [&] {
            std::vector<Prepared> v;
            v.push_back(camera(1000.0, 0.0));  // a view that did not move
            v.push_back(camera(c.focal_px, c.tilt_old));
            return v;
        }();
        const std::vector<sor_ba::BaViewResult> after{refined_camera(f_old, 0.0), refined_camera(c.focal_mm, c.tilt_new)};
        EXPECT_EQ(large_change(before, after), c.large) << c.name;
    }
}

TEST(JointRefinement, TheSilhouetteTheAdjustmentSees) {
    // 10 × 4 photograph, axis the vertical line x = 4.5. Mask A has a body
    // run over the axis and a handle run apart from it in every row.
    const std::size_t w = 10, h = 4;
    const std::vector<std::uint8_t> a = {
        0, 0, 1, 1, 1, 1, 1, 0, 1, 1,  //
        0, 0, 1, 1, 1, 1, 1, 0, 1, 1,  //
        0, 0, 1, 1, 1, 1, 1, 0, 1, 1,  //
        0, 0, 1, 1, 1, 1, 1, 0, 1, 1,  //
    };
    std::vector<std::uint8_t> b = a;
    Prepared p;
    p.rectification.axis = Line{{4.5, 0.0}, {4.5, 4.0}};

    // Handles kept: mask B unchanged.
    p.handles_removed = false;
    EXPECT_EQ(ba_silhouette(p, a, b, w, h), b);

    // Handles removed: the run nearest the axis.
    p.handles_removed = true;
    std::vector<std::uint8_t> body = a;
    for (std::size_t y = 0; y < h; ++y) body[y * w + 8] = body[y * w + 9] = 0;
    EXPECT_EQ(ba_silhouette(p, a, b, w, h), body);

    // A body under half of mask B's pixels (a handle wider than the body):
    // mask B instead.
    std::vector<std::uint8_t> thin(w * h, 0), wide(w * h, 0);
    for (std::size_t y = 0; y < h; ++y) {
        thin[y * w + 4] = 1;
        for (std::size_t x = 6; x < 10; ++x) thin[y * w + x] = 1;
        wide[y * w + 4] = 1;
        for (std::size_t x = 6; x < 10; ++x) wide[y * w + x] = 1;
    }
    EXPECT_EQ(ba_silhouette(p, thin, wide, w, h), wide);

    // An axis between two runs: the first of equally near runs wins.
    std::vector<std::uint8_t> two(w * h, 0);
    for (std::size_t y = 0; y < h; ++y) two[y * w + 3] = two[y * w + 6] = 1;
    p.rectification.axis = Line{{4.5, 0.0}, {4.5, 4.0}};
    std::vector<std::uint8_t> left(w * h, 0);
    for (std::size_t y = 0; y < h; ++y) left[y * w + 3] = 1;
    EXPECT_EQ(ba_silhouette(p, two, left, w, h), left);
}

TEST(JointRefinement, AWeakBandCueGivesNoCurves) {
    // A body of one plain colour has no painted bands to follow.
    scene::RingOptions o;
    o.views = 1;
    o.width = 800;
    o.height = 600;
    o.tilt = 10.0 * deg;
    o.texture.bands = 1;
    o.texture.marks = 0;
    const scene::Ring ring = scene::render_ring(o);
    View v;
    v.image = ring.views[0].rendered.photo;
    v.mask = scene::mask_texture(ring.views[0]);
    auto made = prep::prepare_view(v, StitchOptions{});
    ASSERT_TRUE(made);
    EXPECT_TRUE(ba_band_curves(*made).empty());

    // A painted one has curves of more than five points each.
    o.texture.bands = 6;
    o.texture.marks = 400;
    const scene::Ring painted = scene::render_ring(o);
    v.image = painted.views[0].rendered.photo;
    auto made_painted = prep::prepare_view(v, StitchOptions{});
    ASSERT_TRUE(made_painted);
    const auto curves = ba_band_curves(*made_painted);
    std::printf("%zu band curves on the painted view\n", curves.size());
    EXPECT_FALSE(curves.empty());
    for (const auto& c : curves) EXPECT_GT(c.points.size(), 5u);
}

TEST(JointRefinement, ARebuildIsAllOrNothing) {
    JointRing r = joint_ring(true);
    ASSERT_GE(r.prepared.size(), 2u);
    const std::size_t n = 2;
    // Each view's own camera rebuilds it; a second view whose camera cannot
    // be built leaves no view rebuilt.
    std::vector<sor_ba::BaViewResult> same;
    for (std::size_t v = 0; v < n; ++v) {
        const Rectification& rect = r.prepared[v].rectification;
        same.push_back({.theta = std::nullopt, .rotation = rect.rotation, .axis = rect.axis, .tilt = rect.tilt,
                        .focal_px = rect.focal, .focal_mm = 50.0, .distance = 3.0, .h = 0.5,
                        .focal_source = FocalSource::Joint});
    }
    const auto views = std::span(r.views).first(n);
    const auto a = std::span(r.masks_a).first(n);
    const auto b = std::span(r.masks_b).first(n);
    const auto prepared = std::span<const Prepared>(r.prepared).first(n);
    const auto rebuilt = rebuild_views(views, a, b, prepared, same);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->size(), n);
    EXPECT_EQ((*rebuilt)[0].focal_source, FocalSource::Joint);
    EXPECT_NEAR((*rebuilt)[1].cx, r.prepared[1].cx, 1e-6);

    auto broken = same;
    broken[1].focal_px = std::numeric_limits<double>::quiet_NaN();
    broken[1].rotation[0][0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(rebuild_views(views, a, b, prepared, broken));

    // In place: the same views, each working copy asked for once; a view
    // that cannot be rebuilt leaves every view as it was, and no copy is
    // asked for.
    std::vector<ViewShape> shapes;
    std::vector<PackedMask> packed_a, packed_b;
    for (std::size_t v = 0; v < n; ++v) {
        shapes.push_back(ViewShape::of(r.views[v]));
        packed_a.emplace_back(r.masks_a[v]);
        packed_b.emplace_back(r.masks_b[v]);
    }
    std::size_t asked = 0;
    const WorkingCopies copies = [&](std::size_t v) {
        ++asked;
        return prep::WorkingView::borrow(r.views[v]);
    };
    const auto before = r.prepared[1].image.data;
    const auto before_mask = r.prepared[1].body_mask;
    EXPECT_FALSE(rebuild_views_in_place(shapes, copies, packed_a, packed_b, std::span(r.prepared).first(n), broken));
    EXPECT_EQ(asked, 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.prepared[1].image.data.begin(),
                           r.prepared[1].image.data.end()));
    EXPECT_EQ(r.prepared[1].body_mask, before_mask);
    EXPECT_NE(r.prepared[0].focal_source, FocalSource::Joint);

    ASSERT_TRUE(rebuild_views_in_place(shapes, copies, packed_a, packed_b, std::span(r.prepared).first(n), same));
    EXPECT_EQ(asked, n);
    for (std::size_t v = 0; v < n; ++v) {
        const Prepared& got = r.prepared[v];
        const Prepared& want = (*rebuilt)[v];
        EXPECT_EQ(got.focal_source, FocalSource::Joint) << v;
        EXPECT_TRUE(std::equal(got.image.data.begin(), got.image.data.end(), want.image.data.begin(),
                               want.image.data.end()))
            << v;
        EXPECT_EQ(got.body_mask, want.body_mask) << v;
        EXPECT_EQ(got.full_mask, want.full_mask) << v;
        EXPECT_EQ(got.handle_mask, want.handle_mask) << v;
        EXPECT_EQ(got.left_radii, want.left_radii) << v;
        EXPECT_EQ(got.right_radii, want.right_radii) << v;
        EXPECT_EQ(got.cx, want.cx) << v;
        EXPECT_EQ(got.handedness, want.handedness) << v;
    }
}

}  // namespace
}  // namespace ostrel::stitch
