// The rendered test scenes agree with their own geometry, so that tests
// built on them measure the code under test and not the scene.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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

}  // namespace
