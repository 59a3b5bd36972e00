// The adjustment's driver on synthetic six-view problems: from the true
// state and from a perturbed start, with known focal lengths, with an
// unplaced view; its input checks, the thinning of tracks, the band
// observations, the focal starts' choice, the acceptance rule, the verbose
// lines, and one result for any thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/sor_ba.hpp"
#include "ostrel_test/ba_inputs.hpp"
#include "ostrel_test/ba_problem.hpp"

namespace ostrel::sor_ba {
namespace {

using ostrel_test::ba::driver_inputs;
using ostrel_test::ba::DriverInputs;
using ostrel_test::ba::six_views;

// Runs `optimize` end to end on the six-view problem and calls its helper steps directly,
// comparing results with the poses the problem was built from. Each driver test takes fresh
// `DriverInputs`, bends the field it is about, and passes views, profile samples, tracks, a
// reference view and the verbose flag to `optimize`. The result has two levels: no value when the
// inputs cannot be adjusted, and a value whose `accepted` flag says whether the outcome may be
// applied. The error helpers pair result views with true poses by index, so they rely on the
// driver keeping the order of the views.
constexpr double kOptDeg = std::numbers::pi / 180.0;
constexpr double kOptNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kOptInf = std::numeric_limits<double>::infinity();

// Takes the largest azimuth difference in radians over the views that have one; views without an
// azimuth are passed over, so a result with none gives 0. The difference is wrapped because
// azimuths are circular: 179° against -179° must count as 2°, not 358°.
double max_azimuth_error(const BaResult& r, const ostrel_test::ba::Problem& pb) {
    double worst = 0.0;
    for (std::size_t v = 0; v < r.views.size(); ++v)
        if (r.views[v].theta)
            worst = std::max(worst, std::fabs(wrap_angle_closed(*r.views[v].theta - pb.poses[v].theta)));
    return worst;
}

// The error is relative and counts both directions: 47 mm against a true 50 mm gives |0.94 - 1| =
// 0.06, which the limits below read as 6 %.
double max_focal_error(const BaResult& r, const ostrel_test::ba::Problem& pb) {
    double worst = 0.0;
    for (std::size_t v = 0; v < r.views.size(); ++v)
        worst = std::max(worst, std::fabs(r.views[v].focal_mm / pb.poses[v].focal_mm - 1.0));
    return worst;
}

// Every view 25 % short in focal length, azimuths ±2° and tilts ±1.5°
// (alternating; the reference keeps its azimuth), profile samples off by up
// to 2 %.
DriverInputs perturbed_inputs() {
    DriverInputs in = driver_inputs(six_views());
    for (std::size_t v = 0; v < in.views.size(); ++v) {
        const double sign = v % 2 == 0 ? 1.0 : -1.0;
        // Tilt and azimuth move in opposite directions: view 2 gets +1.5° and -2°, view 1 gets
        // -1.5° and +2°. View 0 keeps its azimuth because the tests pass it as the reference, and
        // the azimuth errors are measured against the true poses without aligning the two sets
        // first.
        in.perturb(v, 0.75, sign * 1.5 * kOptDeg, v == 0 ? 0.0 : -sign * 2.0 * kOptDeg);
    }
    // The factor varies smoothly along the profile and is the same on each run: sample 0 is
    // unchanged, sample 1 grows by 0.02 · sin(0.7), about 1.3 %. A random error would make the
    // limits in the tests depend on the draw.
    for (std::size_t i = 0; i < in.samples.size(); ++i) in.samples[i] *= 1.0 + 0.02 * std::sin(0.7 * static_cast<double>(i));
    return in;
}

TEST(BaOptimize, FromTheTrueStateStaysNearIt) {
    const auto& pb = six_views();
    DriverInputs in = driver_inputs(pb);
    const auto r = optimize(in.views, in.samples, in.tracks, 0, false);
    // Stops the test here if there is no result, since the lines after it dereference `r`.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->accepted);
    ASSERT_EQ(r->views.size(), 6u);
    EXPECT_LT(max_azimuth_error(*r, pb), 0.05 * kOptDeg);
    // The truth is not the cost's minimum: the silhouette's zero level lies
    // half a field cell inside the outline, and the focal length and the
    // distance drift together along the weak perspective direction to
    // about 6 % below the truth (feature RMS stays near 0.2 px).
    EXPECT_LT(max_focal_error(*r, pb), 0.07);
    EXPECT_LT(r->feat_rms, 0.3);
    // None of these views was marked as having a fixed focal length, so each must report that its
    // focal length came out of the joint adjustment.
    for (const BaViewResult& v : r->views) EXPECT_EQ(v.focal_source, FocalSource::Joint);
    // Recorded properties go into the test report and decide nothing; they show how far a passing
    // run is from its limits.
    RecordProperty("focal_drift", std::to_string(max_focal_error(*r, pb)));
    RecordProperty("azimuth_error_deg", std::to_string(max_azimuth_error(*r, pb) / kOptDeg));
    RecordProperty("feat_rms", std::to_string(r->feat_rms));
}

TEST(BaOptimize, FromAPerturbedStartFindsTheCameras) {
    const auto& pb = six_views();
    DriverInputs in = perturbed_inputs();
    const auto r = optimize(in.views, in.samples, in.tracks, 0, false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->accepted);
    EXPECT_LT(max_azimuth_error(*r, pb), 0.5 * kOptDeg);
    // This start ends in a neighbouring minimum: the camera heights settle
    // above the truth and the tracks follow; the feature RMS ends near
    // 4.3 px and the focal length about 6 % short. Which neighbouring
    // minimum the path reaches moves with small changes to the steps.
    EXPECT_LT(max_focal_error(*r, pb), 0.065);
    EXPECT_LT(r->feat_rms, 4.5);
    RecordProperty("focal_error", std::to_string(max_focal_error(*r, pb)));
    RecordProperty("azimuth_error_deg", std::to_string(max_azimuth_error(*r, pb) / kOptDeg));
    RecordProperty("feat_rms", std::to_string(r->feat_rms));
}

TEST(BaOptimize, KnownFocalLengthsPassThrough) {
    const auto& pb = six_views();
    DriverInputs in = driver_inputs(pb);
    for (BaViewInput& v : in.views) {
        // Two things are set: the flag that holds the focal length, and the source label, which
        // must come back as `Exif` and not be replaced by `Joint`.
        v.focal_fixed = true;
        v.focal_source = FocalSource::Exif;
    }
    const auto r = optimize(in.views, in.samples, in.tracks, 0, false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->accepted);
    for (std::size_t v = 0; v < r->views.size(); ++v) {
        EXPECT_EQ(r->views[v].focal_source, FocalSource::Exif);
        // The limits only leave room for rounding. A focal length that took part in the adjustment
        // would move by far more, as the drift of several percent in the tests above shows.
        EXPECT_NEAR(r->views[v].focal_mm, pb.poses[v].focal_mm, 1e-9);
        EXPECT_NEAR(r->views[v].focal_px, pb.poses[v].focal_px(), 1e-6);
    }
}

TEST(BaOptimize, ViewWithoutPlacementKeepsItsAzimuth) {
    const auto& pb = six_views();
    DriverInputs in = driver_inputs(pb);
    // Only the starting azimuth is taken away; the view stays in the input. Its slot must stay in
    // the result as well, with an empty azimuth, so that indices 4 and 5 still mean the same
    // views.
    in.views[3].theta0.reset();
    const auto r = optimize(in.views, in.samples, in.tracks, 0, false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->views[3].theta);
    for (std::size_t v = 0; v < r->views.size(); ++v)
        if (v != 3) {
            EXPECT_TRUE(r->views[v].theta) << v;
        }
}

TEST(BaOptimize, InputsThatGiveNoAdjustment) {
    const auto& pb = six_views();
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing; a
        // case that needs outside data would need another type here.
        void (*spoil)(DriverInputs&);
    };
    for (const Case& c : {
             Case{"one view", [](DriverInputs& in) { in.views.resize(1); }},
             Case{"three samples", [](DriverInputs& in) { in.samples.resize(3); }},
             Case{"an orthographic view",
                  [](DriverInputs& in) { (*in.prepared)[2].rectification.focal = kOptInf; }},
             Case{"a view of one profile row", [](DriverInputs& in) { in.views[4].rows = 1.9; }},
             Case{"a view of NaN rows", [](DriverInputs& in) { in.views[4].rows = kOptNaN; }},
             Case{"a mask without a field",
                  [](DriverInputs& in) { in.views[1].mask = in.views[1].mask.subspan(0, 100); }},
         }) {
        // The inputs are built again for each case, so that a refusal can be put down to the one
        // field spoiled here and not to an earlier case.
        DriverInputs in = driver_inputs(pb);
        c.spoil(in);
        EXPECT_FALSE(optimize(in.views, in.samples, in.tracks, 0, false)) << c.what;
    }
    // Four samples are enough, and the reference is clamped.
    DriverInputs in = driver_inputs(pb);
    // This is one more than the refused three samples. The track list is empty and reference 99
    // lies far beyond the last index, 5; the check asks only that a result exists, not that it is
    // accepted.
    in.samples = {0.3, 0.3, 0.3, 0.3};
    EXPECT_TRUE(optimize(in.views, in.samples, {}, 99, false));
}

TEST(BaOptimize, ANaNProfileSampleIsNotAccepted) {
    // The fitted profile takes the NaN into its coefficients, every cost is
    // then NaN, and the result comes back refused rather than applied.
    const auto& pb = six_views();
    DriverInputs in = driver_inputs(pb);
    in.samples[in.samples.size() / 2] = kOptNaN;
    const auto r = optimize(in.views, in.samples, in.tracks, 0, false);
    // A NaN sample passes the input checks, so a result must exist; the refusal shows only in
    // `accepted`. Callers therefore have to test both.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->accepted);
}

TEST(BaOptimizeSteps, InitialPose) {
    const auto& pb = six_views();
    DriverInputs in = driver_inputs(pb);
    const auto p = initial_pose(in.views[1]);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->theta, pb.poses[1].theta, 1e-12);
    EXPECT_NEAR(p->distance, pb.poses[1].distance, 1e-9);
    EXPECT_NEAR(p->h, pb.poses[1].h, 1e-9);
    EXPECT_NEAR(p->tilt, pb.poses[1].tilt, 1e-12);
    EXPECT_NEAR(p->pan, pb.poses[1].pan, 1e-12);
    EXPECT_NEAR(p->roll, pb.poses[1].roll, 1e-12);
    EXPECT_NEAR(p->focal_mm, 50.0, 1e-9);

    struct Case {
        double focal_mm, expected_mm;
    };
    // The starting focal length is held to 15 to 600 mm. `perturb` takes a factor on the true 50
    // mm, so 700 mm is passed as 14 and comes back as 600, 10 mm is passed as 0.2 and comes back
    // as 15, and 80 mm lies inside and stays.
    for (const Case& c : {Case{700.0, 600.0}, Case{10.0, 15.0}, Case{80.0, 80.0}}) {
        DriverInputs moved = driver_inputs(pb);
        moved.perturb(1, c.focal_mm / 50.0, 0.0, 0.0);
        EXPECT_NEAR(initial_pose(moved.views[1])->focal_mm, c.expected_mm, 1e-9) << c.focal_mm;
    }
    // A short focal length over many rows: the distance floor 0.5.
    in.views[1].rows = 1e5;
    EXPECT_DOUBLE_EQ(initial_pose(in.views[1])->distance, 0.5);
    // The changes to view 1 add up from here: it still has 1e5 rows while its azimuth is removed.
    // A missing azimuth gives a pose at 0, whereas too few rows give no pose at all, so the row
    // count is lowered last.
    in.views[1].theta0.reset();
    EXPECT_EQ(initial_pose(in.views[1])->theta, 0.0);
    in.views[1].rows = 1.5;
    EXPECT_FALSE(initial_pose(in.views[1]));
}

TEST(BaOptimizeSteps, BandObservations) {
    Prepared prepared;
    Rectification& rect = prepared.rectification;
    rect.focal = 1000.0;
    rect.src_width = 1200;
    rect.src_height = 900;
    rect.src_center = {600.0, 450.0};
    rect.rotation = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    rect.origin = {600.0, 450.0};  // the levelled view is the photograph
    BaViewInput view;
    // The view refers to the local `prepared` by address, so that object has to outlive the call
    // to `band_observations`.
    view.prepared = &prepared;
    // Profile rows run from 100 to 500, so a curve at row y has t = (y - 100) / 400: row 300 gives
    // 0.5, row 10 gives -0.225 and row 890 gives 1.975. The last two are held to 0.05 and 0.95.
    view.row0 = 100.0;
    view.rows = 400.0;
    const auto curve = [](std::size_t points, double y) {
        BandCurve c;
        c.strength = 1.7;
        for (std::size_t k = 0; k < points; ++k) c.points.push_back({500.0 + 10.0 * static_cast<double>(k), y});
        return c;
    };
    // The curves differ in their number of points so that the results can be told apart. Five
    // points are too few and the curve is dropped; the first observation having six points shows
    // that the second curve moved up and lost none of its points.
    view.bands = {curve(5, 300.0), curve(6, 300.0), curve(7, 10.0), curve(8, 890.0)};
    const std::vector<BandObs> obs = band_observations(view);
    ASSERT_EQ(obs.size(), 3u);
    EXPECT_EQ(obs[0].points.size(), 6u);
    EXPECT_DOUBLE_EQ(obs[0].strength, 1.7);
    EXPECT_DOUBLE_EQ(obs[0].t, 0.5);
    EXPECT_DOUBLE_EQ(obs[1].t, 0.05);  // above the profile: the floor
    EXPECT_DOUBLE_EQ(obs[2].t, 0.95);
}

TEST(BaOptimizeSteps, ThinningKeepsEvenlySpacedTracks) {
    std::vector<BaTrack> tracks(1000);
    // Each track carries its own index as azimuth, so the kept azimuths reveal which tracks were
    // picked.
    for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].theta = static_cast<double>(i);
    const std::vector<BaTrack> kept = thin_tracks(tracks);
    ASSERT_EQ(kept.size(), 600u);
    // With 1000 tracks and 600 places, place k takes track floor(k · 1000 / 600): k = 1 gives
    // 1.67, hence 1, and k = 2 gives 3.33, hence 3. The last place gives 998.33, hence 998.
    const std::vector<double> first{0, 1, 3, 5, 6, 8, 10, 11, 13, 15};
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(kept[i].theta, first[i]) << i;
    EXPECT_EQ(kept.back().theta, 998.0);

    struct Case {
        std::size_t n, kept;
    };
    // Up to 600 tracks pass unthinned. With 601 the step is barely above 1, so places 0 to 599
    // take tracks 0 to 599 and just the final one is left out.
    for (const Case c : {Case{0, 0}, Case{599, 599}, Case{600, 600}, Case{601, 600}}) {
        std::vector<BaTrack> t(c.n);
        for (std::size_t i = 0; i < c.n; ++i) t[i].theta = static_cast<double>(i);
        const auto k = thin_tracks(t);
        EXPECT_EQ(k.size(), c.kept) << c.n;
        if (c.n == 601) {
            EXPECT_EQ(k.back().theta, 599.0);  // floor(599 · 601 / 600)
        }
    }
}

TEST(BaOptimizeSteps, FocalStartChoiceAndAcceptance) {
    struct Case {
        const char* what;
        std::vector<double> costs;
        std::optional<std::size_t> winner;
    };
    // The winner is the index of the lowest finite cost. Infinities and NaN have to be excluded
    // explicitly: -infinity would beat any real cost, and a NaN in first place would never be
    // displaced by a less-than comparison.
    for (const Case& c : {
             Case{"lowest", {5.0, 3.0, 4.0, 6.0}, 1},
             Case{"tie keeps the earlier", {5.0, 3.0, 3.0, 3.0}, 1},
             Case{"NaN skipped", {kOptNaN, 3.0, kOptNaN, 4.0}, 1},
             Case{"infinity skipped", {-kOptInf, kOptInf, 7.0, 8.0}, 2},
             Case{"all non-finite", {kOptNaN, kOptInf, -kOptInf, kOptNaN}, std::nullopt},
         })
        EXPECT_EQ(best_focal_start(c.costs), c.winner) << c.what;

    const double c0 = 1234.5;
    struct Accept {
        double final_total;
        bool accepted;
    };
    // The final cost may exceed the starting cost by up to 0.1 %, limit included: for 1234.5 that
    // is about 1235.73, and the next larger double is refused. The total must also be finite, so
    // -infinity fails although it is below the limit.
    for (const Accept& c : {
             Accept{1.001 * c0, true},
             Accept{std::nextafter(1.001 * c0, kOptInf), false},
             Accept{10.0, true},
             Accept{kOptNaN, false},
             Accept{-kOptInf, false},
         })
        EXPECT_EQ(accepts_result(c.final_total, c0), c.accepted) << c.final_total;
}

TEST(BaOptimizeSteps, VerboseLines) {
    CostBreakdown c;
    c.total = 168.4684;
    // The sums are chosen for easy roots: sqrt(204 / 816) = 0.50 and sqrt(1800 / 900) = 1.41. The
    // bands have a count of 0, which must print as 0.00 and not as the NaN of 0 / 0. The 150
    // tracks are a separate argument and are printed in place of the 900 feature terms.
    c.sil_sum = 816.0 * 0.25;
    c.sil_count = 816;
    c.feat_sum = 2.0 * 900.0;
    c.feat_count = 900;
    c.band_sum = 0.0;
    c.band_count = 0;
    EXPECT_EQ(summary_line(583.43, c, 150, true),
              "SoR BA: cost 583.4 -> 168.5 (sil RMS 0.50 px [816], feat RMS 1.41 px [150 tracks], band RMS 0.00 px "
              "[0]), accepted=true");
    CamPose p;
    // Angles are given in radians and printed in degrees: -0.5 becomes -28.6 and 0.175 becomes
    // +10.03. Tilt, pan and roll show their sign even at zero.
    p.theta = -0.5;
    p.focal_mm = 46.94;
    p.tilt = 0.175;
    p.pan = -0.0349;
    p.roll = 0.0;
    p.distance = 3.034;
    p.h = -0.031;
    EXPECT_EQ(view_line(4, p),
              "  BA view 4: theta -28.6°, f 46.9 mm, tilt +10.03°, pan -2.00°, roll +0.00°, D 3.03, h -0.03");
    c.total = kOptNaN;
    EXPECT_EQ(summary_line(1.0, c, 0, false).substr(0, 28), "SoR BA: cost 1.0 -> nan (sil");
}

TEST(BaOptimize, VerboseWritesTheSummaryAndOneLinePerView) {
    const auto& pb = six_views();
    DriverInputs in = driver_inputs(pb);
    for (BaViewInput& v : in.views) v.focal_fixed = true;
    testing::internal::CaptureStderr();
    const auto r = optimize(in.views, in.samples, in.tracks, 0, true);
    // The capture is ended before the first assertion that can leave the test, so a failure does
    // not leave stderr redirected.
    const std::string text = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    std::vector<std::string> lines;
    // Splits at newlines without producing an empty entry after the last one. If the text does not
    // end in a newline, `end` is npos and `substr` cuts the oversized length at the end of the
    // text.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0].rfind("SoR BA: cost ", 0), 0u);
    EXPECT_NE(lines[0].find("[150 tracks]"), std::string::npos);
    EXPECT_NE(lines[0].find(r->accepted ? "accepted=true" : "accepted=false"), std::string::npos);
    for (std::size_t v = 0; v < 6; ++v) EXPECT_EQ(lines[v + 1].rfind("  BA view " + std::to_string(v) + ": theta ", 0), 0u);
}

TEST(BaOptimize, SameResultForAnyThreadCount) {
    const auto run = [](std::size_t threads) {
        // The thread limit holds as long as this object lives, so it ends with each run and the
        // first run's limit of 1 does not carry over into the second.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        DriverInputs in = perturbed_inputs();
        return *optimize(in.views, in.samples, in.tracks, 0, false);
    };
    const BaResult one = run(1);
    const BaResult all = run(tbb::info::default_concurrency());
    // The test adds no tolerance. Floating-point sums depend on their order, so terms added up in
    // an order that follows the scheduling of threads could change the last bits and fail here.
    EXPECT_EQ(one, all);
}

}  // namespace
}  // namespace ostrel::sor_ba
