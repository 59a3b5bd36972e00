// The stitch driver end to end on rendered rings of photographs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/stitch.hpp"
#include "ostrel_test/env.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::stitch {
namespace {

namespace scene = ostrel_test::scene;

std::vector<View> ring_views(const scene::RingOptions& o) {
    const scene::Ring ring = scene::render_ring(o);
    std::vector<View> views;
    for (const auto& rv : ring.views) {
        View v;
        v.image = rv.rendered.photo;
        v.mask = scene::mask_texture(rv);
        views.push_back(std::move(v));
    }
    return views;
}

TEST(StitchDriver, EightViewsAroundAPaintedBarrel) {
    scene::RingOptions o;
    o.views = 8;
    o.width = 1200;
    o.height = 900;
    o.shading = true;
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    const auto views = ring_views(o);
    StitchOptions options;
    const ostrel_test::ScopedEnv debug("OSTREL_STITCH_DEBUG", "");
    const auto result = stitch(views, options);
    ASSERT_TRUE(result) << result.error().message;
    for (std::size_t i = 0; i < result->reports.size(); ++i) {
        const auto& r = result->reports[i];
        std::printf("view %zu: azimuth %.2f, focal %.1f, features %zu\n", i, r.azimuth_deg.value_or(-999.0), r.focal_35mm, r.features);
    }
    std::printf("unrolling %zu × %zu, coverage %.3f, distance %.3f, loop error %.3f\n", result->unrolling.width,
                result->unrolling.height, result->coverage, result->camera_distance, result->loop_error.value_or(-1));
}

}  // namespace
}  // namespace ostrel::stitch
