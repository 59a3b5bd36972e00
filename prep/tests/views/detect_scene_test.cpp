// Vessel detection on rendered photographs of known silhouette: a vase with
// a handle on a wall and table, with a floor shadow, and cut out on a
// transparent background.

#include <gtest/gtest.h>

#include <cstdio>

#include <tbb/global_control.h>

#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace scene = ostrel_test::scene;
namespace detect = ostrel::detect;
using Flags = std::vector<std::uint8_t>;

// A 960 × 720 photograph of a vase with a handle from a quarter to half its
// height, on the given backdrop.
scene::Scene vase(scene::Backdrop backdrop, bool shadow = false) {
    scene::Scene s;
    s.camera.width = 960;
    s.camera.height = 720;
    s.backdrop = backdrop;
    s.vessel.handle = scene::Handle{.top = 0.25, .bottom = 0.5};
    if (shadow) s.shadow = scene::FloorShadow{};
    return s;
}

const scene::Rendered& busy() {
    static const scene::Rendered r = scene::render(vase(scene::Backdrop::Busy));
    return r;
}

TEST(DetectScene, VaseOnABusyBackground) {
    const scene::Rendered& r = busy();
    const auto mask = detect::detect_vessel(r.photo);
    ASSERT_TRUE(mask);
    const double overlap = scene::iou(*mask, r.vessel());
    std::printf("IoU on the busy background: %.4f\n", overlap);
    EXPECT_GE(overlap, 0.95);
    // The wall seen through the handle is left out.
    std::size_t opening = 0, kept = 0;
    for (std::size_t i = 0; i < mask->size(); ++i)
        if (r.truth[i] & scene::kOpening) {
            ++opening;
            kept += (*mask)[i];
        }
    ASSERT_GT(opening, 1000u);
    std::printf("opening pixels marked as vessel: %zu of %zu\n", kept, opening);
    EXPECT_LT(kept * 10, opening);
}

TEST(DetectScene, ResultsDoNotDependOnTheThreadCount) {
    const scene::Rendered& r = busy();
    const auto all = detect::detect_vessel(r.photo);
    std::optional<Flags> one;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = detect::detect_vessel(r.photo);
    }
    EXPECT_EQ(one, all);
}

TEST(DetectScene, FloorShadowIsClippedToTheFoot) {
    const scene::Rendered r = scene::render(vase(scene::Backdrop::Busy, true));
    ASSERT_GT(r.count(scene::kShadow), 500u);
    const auto mask = detect::detect_vessel(r.photo);
    ASSERT_TRUE(mask);
    const double overlap = scene::iou(*mask, r.vessel());
    std::printf("IoU with the floor shadow: %.4f\n", overlap);
    EXPECT_GE(overlap, 0.95);
    // In the rows of the shadow the mask reaches at most the clipping margin
    // (0.015 × widest span + 1.5) plus a few working pixels beyond the true
    // outline on the shadow's side: the refinement's band reaches two
    // working pixels out of the clipped region, and the fitted axis may lie
    // a pixel off. The working scale is 2.
    const std::size_t w = r.width;
    std::size_t widest = 0;
    for (std::size_t y = 0; y < r.height; ++y) {
        std::size_t first = w, last = 0;
        for (std::size_t x = 0; x < w; ++x)
            if ((*mask)[y * w + x]) {
                first = std::min(first, x);
                last = x;
            }
        if (first < w) widest = std::max(widest, last + 1 - first);
    }
    const double allowed = 2.0 * (0.015 * static_cast<double>(widest) / 2.0 + 1.5 + 4.5);
    double worst = -1e9;
    for (std::size_t y = 0; y < r.height; ++y) {
        bool shadow_row = false;
        std::optional<std::size_t> true_right, found_right;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t t = r.truth[y * w + x];
            shadow_row = shadow_row || (t & scene::kShadow);
            if (t & (scene::kBody | scene::kHandle)) true_right = x;
            if ((*mask)[y * w + x]) found_right = x;
        }
        if (!shadow_row || !true_right || !found_right) continue;
        worst = std::max(worst, static_cast<double>(*found_right) - static_cast<double>(*true_right));
    }
    std::printf("farthest reach into the shadow: %.0f px (allowed %.1f)\n", worst, allowed);
    EXPECT_LE(worst, allowed);
}

TEST(DetectScene, TransparentBackgroundIsSegmented) {
    const scene::Rendered r = scene::render(vase(scene::Backdrop::Transparent));
    const auto mask = detect::detect_vessel(r.photo);
    ASSERT_TRUE(mask);
    EXPECT_EQ(*mask, ostrel::proxy::segment(r.photo));
    const double overlap = scene::iou(*mask, r.vessel());
    std::printf("IoU on the transparent background: %.4f\n", overlap);
    EXPECT_GE(overlap, 0.95);
    // Removing the background makes the transparent pixels opaque white.
    const auto cleaned = detect::remove_background(r.photo);
    ASSERT_TRUE(cleaned);
    std::size_t whitened = 0;
    for (std::size_t i = 0; i < mask->size(); ++i) {
        const std::uint8_t* p = cleaned->data.data() + i * 4;
        const std::uint8_t* q = r.photo.data.data() + i * 4;
        if ((*mask)[i]) {
            ASSERT_TRUE(std::equal(p, p + 4, q)) << i;
        } else {
            ASSERT_EQ(q[3], 0) << i;
            ASSERT_EQ(p[0] & p[1] & p[2] & p[3], 255) << i;
            ++whitened;
        }
    }
    EXPECT_GT(whitened, 500000u);
}

}  // namespace
