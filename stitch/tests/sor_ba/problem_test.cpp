// The adjustment's models against rendered photographs: true poses taken
// from the scene library project its landmark dots where they were drawn,
// and the six-view synthetic problem's true state sits at (features and
// bands) or beside (silhouettes) the cost's minimum. The cost is the same
// for every thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/sor_ba.hpp"
#include "ostrel_test/ba_problem.hpp"
#include "ostrel_test/feature_gen.hpp"

namespace ostrel::sor_ba {
namespace {

namespace scene = ostrel_test::scene;
using ostrel_test::ba::six_views;

// Checks the cost model from the outside in: first that projecting a surface point lands on the
// pixels the renderer drew, then that the cost is nearly zero at the true state, then that it
// rises when a pose is moved, and last that threading leaves its bits alone. The tests share one
// read-only problem, so a test that needs other poses changes a copy and passes it to the cost.
// Each test can run alone.
TEST(BaProblem, TruePosesProjectTheRenderedLandmarks) {
    const auto& pb = six_views();
    std::size_t checked = 0;
    double worst = 0.0;
    for (std::size_t v = 0; v < pb.ring.views.size(); ++v) {
        const scene::RingView& rv = pb.ring.views[v];
        const PoseCamera cam = PoseCamera::of(pb.poses[v]);
        const scene::Vessel& vessel = rv.scene.vessel;
        for (std::size_t i = 0; i < rv.landmarks.size(); ++i) {
            const scene::Landmark& l = pb.ring.options.texture.landmarks[i];
            // The wrap matters where the two azimuths lie on either side of ±π: 3.1 − (−3.1) = 6.2
            // becomes about −0.08, a dot near the middle of the view rather than one skipped as
            // far round.
            const double alpha = wrap_angle_closed(l.azimuth - rv.azimuth);
            // Dots near the limb are cut by it and their centroid moves.
            if (!rv.landmarks[i].visible || std::fabs(alpha) > 1.0) continue;
            double sx = 0.0, sy = 0.0;
            std::size_t count = 0;
            for (std::size_t y = 0; y < rv.rendered.height; ++y)
                for (std::size_t x = 0; x < rv.rendered.width; ++x)
                    if (rv.rendered.landmark[y * rv.rendered.width + x] == static_cast<int>(i)) {
                        // Half a pixel is added because a pixel's centre lies there: a dot
                        // covering columns 10 to 12 has its centroid at 11.5.
                        sx += static_cast<double>(x) + 0.5;
                        sy += static_cast<double>(y) + 0.5;
                        ++count;
                    }
            // Stops the test before the division by count below, and demands enough pixels for a
            // steady centroid.
            ASSERT_GT(count, 20u) << "view " << v << " landmark " << i;
            // Lengths in the pose model are in units of the vessel's height, so the radius at this
            // height is divided by it.
            const double rho = vessel.radius * scene::profile_share(vessel.shape, l.height) / vessel.height;
            const auto at = cam.project(surface_point(alpha, l.height, rho, pb.poses[v].distance, pb.poses[v].h));
            ASSERT_TRUE(at);
            const double err = std::hypot(at->x - sx / static_cast<double>(count), at->y - sy / static_cast<double>(count));
            EXPECT_LT(err, 0.5) << "view " << v << " landmark " << i;
            worst = std::max(worst, err);
            ++checked;
        }
    }
    // Without this, a run that skipped nearly every dot would still pass.
    EXPECT_GT(checked, 30u);
    RecordProperty("worst_landmark_px", std::to_string(worst));
}

TEST(BaProblem, TrueStateIsAZeroOfFeaturesAndBands) {
    const auto& pb = six_views();
    ASSERT_EQ(pb.poses.size(), 6u);
    // One shared focal length, the azimuths of five views (the reference view's is held), five
    // other pose slots for six views and 20 profile coefficients: 56 in all.
    ASSERT_EQ(pb.layout.len, 1 + 5 + 5 * 6 + 20u);
    const CostBreakdown c = pb.cost();
    EXPECT_GT(c.feat_count, 300u);
    EXPECT_LT(c.feat_rms(), 1e-3);
    EXPECT_GT(c.band_count, 0u);
    EXPECT_LT(c.band_rms(), 1e-3);
    // The silhouette's zero level lies half a cell inside the outline.
    EXPECT_GT(c.sil_count, 6u * 100u);
    // The scale is grid cells per pixel, so its inverse is the width of a cell in pixels.
    const double cell = 1.0 / pb.fields[0].scale;
    EXPECT_LT(c.sil_rms(), cell);
    RecordProperty("sil_rms_px", std::to_string(c.sil_rms()));
    RecordProperty("feat_rms_px", std::to_string(c.feat_rms()));
    RecordProperty("band_rms_px", std::to_string(c.band_rms()));
}

TEST(BaProblem, MovingAnyPoseParameterRaisesTheFeatureAndBandTerms) {
    const auto& pb = six_views();
    const CostBreakdown truth = pb.cost();
    struct Case {
        const char* what;
        double CamPose::*field;
        double step;
        bool bands;  // whether the band shape follows (a view's azimuth does not move its bands)
    };
    for (const Case c : {
             Case{"theta", &CamPose::theta, 0.01, false},
             Case{"distance", &CamPose::distance, 0.1, true},
             Case{"h", &CamPose::h, 0.02, true},
             Case{"tilt", &CamPose::tilt, 0.01, true},
             Case{"pan", &CamPose::pan, 0.01, true},
             Case{"roll", &CamPose::roll, 0.01, true},
             Case{"focal", &CamPose::focal_mm, 5.0, true},
         }) {
        std::vector<CamPose> poses = pb.poses;
        // The member access binds before the pointer-to-member operator, so this steps the chosen
        // field of view 2 only; the other views stay at the truth.
        poses[2].*c.field += c.step;
        const CostBreakdown moved = pb.cost(poses);
        EXPECT_GT(moved.feat_rms(), 0.1) << c.what;
        if (c.bands) {
            EXPECT_GT(moved.band_sum, truth.band_sum + 1e-3) << c.what;
        }
        // The total also holds the silhouettes, whose minimum lies beside the truth, so their
        // share may fall; the sum must still rise.
        EXPECT_GT(moved.total, truth.total) << c.what;
    }
}

TEST(BaProblem, SameCostsTracksAndFieldsForAnyThreadCount) {
    const auto& pb = six_views();
    ostrel_test::FeatureSceneOptions fo;
    fo.points = 600;
    const auto fs = ostrel_test::make_feature_scene(fo);
    const auto placement = stitch::place(fs.features, fs.pairs, 0, 8);
    std::vector<std::vector<matcher::MatchedKeypoint>> kps(fs.features.size());
    for (std::size_t v = 0; v < kps.size(); ++v)
        for (const stitch::Feature& f : fs.features[v]) kps[v].push_back({f.theta, f.t, f.x, f.y, f.src_x, f.src_y});

    const auto run = [&](std::size_t threads) {
        // The limit holds until this object is destroyed at the end of the run, so all the work
        // compared has to happen inside the lambda.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        std::vector<float> field_values;
        for (const auto& m : pb.masks) {
            const auto f = SignedDistField::from_mask(m, pb.options.width, pb.options.height);
            field_values.insert(field_values.end(), f->values.begin(), f->values.end());
        }
        std::vector<CamPose> poses = pb.poses;
        // At the truth the feature and band residuals almost vanish; moved poses give sums large
        // enough for a changed order of addition to show in the last bits.
        poses[1].h += 0.01;
        poses[3].tilt -= 0.003;
        return std::tuple{pb.cost(), pb.cost(poses),
                          build_tracks(kps.size(), kps, placement.angles, placement.heights, placement.edges),
                          field_values};
    };
    const auto one = run(1);
    const auto all = run(tbb::info::default_concurrency());
    const auto same_bits = [](const CostBreakdown& a, const CostBreakdown& b) {
        // Comparing bytes is stricter than ==, which takes 0.0 and −0.0 as equal.
        return std::memcmp(&a.total, &b.total, sizeof(double)) == 0 && a == b;
    };
    EXPECT_TRUE(same_bits(std::get<0>(one), std::get<0>(all)));
    EXPECT_TRUE(same_bits(std::get<1>(one), std::get<1>(all)));
    // Two empty track lists would compare equal and prove nothing.
    EXPECT_FALSE(std::get<2>(one).empty());
    EXPECT_EQ(std::get<2>(one), std::get<2>(all));
    // Must stop the test on a mismatch, since the byte comparison below reads the first run's
    // length from both buffers.
    ASSERT_EQ(std::get<3>(one).size(), std::get<3>(all).size());
    EXPECT_EQ(std::memcmp(std::get<3>(one).data(), std::get<3>(all).data(), std::get<3>(one).size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace ostrel::sor_ba
