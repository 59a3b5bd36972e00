// The levelled view chosen from a photograph's masks: search size, focal
// length, the tilt step, the choice among the level camera, the rim and foot
// candidates and the band cue, the diagnostics, and rendered vessels whose
// true tilt is known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/rectify_level.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace rectify = ostrel::rectify;
namespace scene = ostrel_test::scene;
using ostrel::Cap;
using ostrel::CapEnd;
using ostrel::FocalSource;
using ostrel::Line;
using ostrel::Rectification;
using ostrel::RectifyOverrides;
using ostrel::TiltEstimate;
using rectify::Candidate;

namespace {

using ostrel_test::deg;
using ostrel_test::inf;

using Mask = std::vector<std::uint8_t>;

// Pixels inside the ellipse of semi-axes (a, b) centred at (cx, cy).
Mask ellipse(std::size_t width, std::size_t height, double cx, double cy, double a, double b) {
    Mask m(width * height, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const double u = (static_cast<double>(x) + 0.5 - cx) / a;
            const double v = (static_cast<double>(y) + 0.5 - cy) / b;
            if (u * u + v * v <= 1.0) m[y * width + x] = 1;
        }
    return m;
}

// An upright vessel-like silhouette in the middle of a w × h mask.
Mask upright(std::size_t w, std::size_t h) {
    const double wd = static_cast<double>(w), hd = static_cast<double>(h);
    return ellipse(w, h, wd / 2.0, hd / 2.0, 0.22 * std::min(wd, hd), 0.4 * hd);
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        if (old) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

Candidate candidate(double tilt_deg, double score, bool rim) {
    Candidate c;
    c.view.tilt = tilt_deg * deg;
    c.view.width = 100;
    c.score = score;
    if (rim) c.view.rim = Cap{10.0, 20.0, 3.0, 0.9};
    return c;
}

// A builder that records its calls and returns a view marked with the
// tilt and whether ellipses were asked for (foot set).
struct Recorder {
    std::vector<std::pair<double, bool>> calls;
    bool fail = false;
    rectify::TiltBuilder builder() {
        return [this](double t, bool ellipses) -> std::optional<Rectification> {
            calls.emplace_back(t, ellipses);
            if (fail) return std::nullopt;
            Rectification r;
            r.tilt = t;
            r.width = 7;  // marks a fresh build
            if (ellipses) r.foot = Cap{1.0, 2.0, 3.0, 1.0};
            return r;
        };
    }
};

// A rendered vessel seen by a camera pitched `pitch` radians whose principal
// point lies on the vessel's axis: the true levelled tilt is the pitch.
scene::Rendered pitched_vessel(double pitch, std::size_t w, std::size_t h, double focal, scene::Shape shape,
                               bool painted) {
    scene::Scene s;
    s.camera = {w, h, focal, pitch, 0.0};
    s.vessel.shape = shape;
    s.vessel.height = 0.55 * static_cast<double>(h);
    s.vessel.radius = 0.42 * s.vessel.height;
    scene::centre_on_optical_axis(s);
    if (painted) s.paint = scene::four_bands();
    return scene::render(s);
}

}  // namespace

// ---------------------------------------------------------------- sizes and focal length

TEST(RectifyLevel, SearchSize) {
    struct Case {
        std::size_t w, h, nw, nh;
    };
    const Case cases[] = {
        {800, 600, 800, 600}, {1024, 1024, 1024, 1024}, {2048, 1536, 1024, 768},
        {5000, 20, 1024, 8},  {20, 5000, 8, 1024},      {1025, 3, 1024, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rectify::search_size(c.w, c.h), (std::pair{c.nw, c.nh})) << c.w << " × " << c.h;
    }
}

TEST(RectifyLevel, FullSizeResultOfAReducedSearch) {
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{800, 600}, {2048, 1536}}) {
        const Mask m = upright(w, h);
        const auto r = rectify::rectify_impl(nullptr, m, m, w, h, RectifyOverrides{});
        ASSERT_TRUE(r) << w;
        EXPECT_EQ(r->src_width, w);
        EXPECT_EQ(r->src_height, h);
        // The axis is the silhouette's own (x = w / 2), in full-size pixels.
        EXPECT_NEAR(r->axis.a.x, static_cast<double>(w) / 2.0, 1.0);
        EXPECT_NEAR(r->axis.b.x, static_cast<double>(w) / 2.0, 1.0);
        EXPECT_NEAR(r->origin.x, static_cast<double>(r->width) / 2.0, 0.0);
        // Rotations are the axis rotation with the tilt composed in.
        const auto r_axis = rectify::axis_rotation(r->axis, static_cast<double>(w) / 2.0,
                                                   static_cast<double>(h) / 2.0, rectify::map_focal(r->focal));
        ASSERT_TRUE(r_axis);
        EXPECT_EQ(r->rotation, rectify::with_tilt(*r_axis, r->tilt));
    }
    // A 5000 × 20 band is searched at 1024 × 8 and still gives a view.
    const Mask wide = ellipse(5000, 20, 2500.0, 10.0, 2400.0, 9.0);
    const auto r = rectify::rectify_impl(nullptr, wide, wide, 5000, 20, RectifyOverrides{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->src_width, 5000u);
    EXPECT_EQ(r->src_height, 20u);
}

// One view, at `azimuth` degrees, of the squat pot (width / height 1.23)
// from 10° above on a studio backdrop.
scene::RingOptions squat_from_above(double roll, double azimuth, scene::Backdrop backdrop) {
    scene::RingOptions o = scene::studio_ring(scene::Shape::Barrel, 0.615, 10.0, roll, backdrop, 1);
    o.azimuths = {azimuth * deg};
    return o;
}

// A squat pot seen rolled from 10° above on a paper sweep, its mask found
// by the vessel detection: the rim's textured lip leaves notches along the
// top rows that part them into runs, and where the slanted rim or foot
// crosses a row only in pieces, the gaps between them are wider than a
// notch along the edge (up to 2 % of the width) but closed by the next rows.
// Those runs are no handles, and the axis stays the imaged one instead of
// being squared to the vertical by a cut-back of the "handle" side.
TEST(RectifyLevel, NotchesInADetectedRimAreNoHandles) {
    struct Case {
        double roll, azimuth;  // degrees
    };
    const Case cases[] = {{4.0, 0.0}, {-4.0, 0.0}, {3.0, 90.0}, {3.0, 225.0}, {-4.0, 90.0}, {-4.0, 270.0}};
    for (const Case& c : cases) {
        const scene::Ring ring = scene::render_ring(squat_from_above(c.roll, c.azimuth, scene::Backdrop::Sweep));
        const auto mask = ostrel::detect::detect_vessel(ring.views[0].rendered.photo);
        ASSERT_TRUE(mask) << c.roll << " " << c.azimuth;
        RectifyOverrides given;
        given.focal = ring.views[0].focal_px;
        const auto view = rectify::rectify_impl(nullptr, *mask, *mask, 800, 600, given);
        ASSERT_TRUE(view) << c.roll << " " << c.azimuth;
        const auto truth = scene::imaged_axis(ring.views[0].scene);
        const double true_angle = std::atan2(truth[1][0] - truth[0][0], truth[1][1] - truth[0][1]);
        EXPECT_NEAR(view->axis_angle / deg, true_angle / deg, 1.0) << c.roll << " " << c.azimuth;
    }
}

TEST(RectifyLevel, TooFewBoundaryPointsOrBadMasksGiveNoView) {
    // A 5 × 5 square has 16 boundary points.
    Mask m(100 * 100, 0);
    for (std::size_t y = 40; y < 45; ++y)
        for (std::size_t x = 40; x < 45; ++x) m[y * 100 + x] = 1;
    EXPECT_FALSE(rectify::rectify_impl(nullptr, m, m, 100, 100, RectifyOverrides{}));
    EXPECT_FALSE(rectify::rectify_impl(nullptr, Mask(100 * 100, 0), Mask(100 * 100, 0), 100, 100, {}));
    EXPECT_FALSE(rectify::build_with_rotation(m, 100, 100, rectify::with_tilt({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0.0),
                                              Line{{50, 0}, {50, 100}}, 0.0, 500.0, FocalSource::Manual));
    // Masks of another size than width × height.
    const Mask big = upright(200, 200);
    EXPECT_FALSE(rectify::rectify_impl(nullptr, big, Mask(10, 1), 200, 200, {}));
    EXPECT_FALSE(rectify::rectify_impl(nullptr, Mask(10, 1), big, 200, 200, {}));
    EXPECT_FALSE(rectify::rectify_impl(nullptr, big, big, 200, 201, {}));
    // A lens of no length.
    RectifyOverrides zero;
    zero.focal = 0.0;
    EXPECT_FALSE(rectify::rectify_impl(nullptr, big, big, 200, 200, zero));
}

TEST(RectifyLevel, FocalLengthAndItsSource) {
    const Mask m = upright(1000, 1000);
    const double threshold = std::sqrt(1000.0 * 1000.0 + 1000.0 * 1000.0) * 2311.2508339281912;
    EXPECT_NEAR(threshold, 3268602.0, 1.0);
    struct Case {
        std::optional<double> focal;
        std::optional<double> tilt;
        double expected;
        FocalSource source;
        double expected_tilt;
    };
    const Case cases[] = {
        {2000.0, 5.0 * deg, 2000.0, FocalSource::Manual, 5.0 * deg},
        {std::nextafter(threshold, 0.0), 0.0, std::nextafter(threshold, 0.0), FocalSource::Manual, 0.0},
        {threshold, 5.0 * deg, inf, FocalSource::Orthographic, 0.0},
        {inf, 5.0 * deg, inf, FocalSource::Orthographic, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, inf, FocalSource::Orthographic, 0.0},
    };
    for (const auto& c : cases) {
        RectifyOverrides o;
        o.focal = c.focal;
        o.tilt = c.tilt;
        const auto r = rectify::rectify_impl(nullptr, m, m, 1000, 1000, o);
        ASSERT_TRUE(r) << *c.focal;
        EXPECT_EQ(r->focal, c.expected) << *c.focal;
        EXPECT_EQ(r->focal_source, c.source) << *c.focal;
        EXPECT_EQ(r->tilt, c.expected_tilt) << *c.focal;
    }
    // No focal on 3000 × 4000: 5000 × 3.1201886…, found at the reduced size
    // and scaled back.
    const Mask tall = upright(3000, 4000);
    const auto r = rectify::rectify_impl(nullptr, tall, tall, 3000, 4000, RectifyOverrides{});
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->focal, 15600.9, 0.1);
    EXPECT_EQ(r->focal_source, FocalSource::Default);
}

TEST(RectifyLevel, GivenAxisAndTiltAreUsed) {
    const Mask m = upright(400, 300);
    RectifyOverrides o;
    o.axis = Line{{205.0, 10.0}, {195.0, 290.0}};
    o.tilt = -3.0 * deg;
    o.focal = 900.0;
    const auto r = rectify::rectify_impl(nullptr, m, m, 400, 300, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->axis, *o.axis);
    EXPECT_EQ(r->tilt, *o.tilt);
    const auto r_axis = rectify::axis_rotation(*o.axis, 200.0, 150.0, 900.0);
    ASSERT_TRUE(r_axis);
    EXPECT_EQ(r->rotation, rectify::with_tilt(*r_axis, *o.tilt));
    EXPECT_EQ(rectify::rectify_with_image(nullptr, m, m, 400, 300, o), r);
}

// ---------------------------------------------------------------- tilt step and levelling

TEST(RectifyLevel, TiltStep) {
    const Cap cap{600.0, 100.0, 20.0, 1.0};
    // r ≈ 197.95 for both; the rim steps down, the foot up.
    EXPECT_NEAR(rectify::tilt_step(cap, 500.0, 1000.0, true) / deg, 5.826, 1e-3);
    EXPECT_NEAR(rectify::tilt_step(cap, 500.0, 1000.0, false) / deg, -17.242, 1e-3);
    // A flat ellipse (b = 0) at the principal row needs no step.
    EXPECT_EQ(rectify::tilt_step(Cap{500.0, 100.0, 0.0, 1.0}, 500.0, 1000.0, true), 0.0);
    // a = 0 and b > a: the ratio is capped, the step finite.
    EXPECT_TRUE(std::isfinite(rectify::tilt_step(Cap{500.0, 0.0, 10.0, 1.0}, 400.0, 1000.0, false)));
}

TEST(RectifyLevel, LevelWithoutAnEndHasTiltZero) {
    const auto img = pitched_vessel(12.0 * deg, 500, 500, 700.0, scene::Shape::Cylinder, false);
    const Mask m = img.vessel();
    const auto points = rectify::boundary(m, 500, 500);
    const Line axis{{250.0, 0.0}, {250.0, 500.0}};
    const auto r_axis = rectify::axis_rotation(axis, 250.0, 250.0, 700.0);
    ASSERT_TRUE(r_axis);
    const auto level = rectify::level(points, m, 500, 500, axis, *r_axis, 700.0, FocalSource::Manual,
                                      rectify::LevelEnd::None);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->view.tilt, 0.0);
    EXPECT_EQ(level->view.rotation, *r_axis);
    EXPECT_TRUE(level->view.rim);
    const auto rim = rectify::level(points, m, 500, 500, axis, *r_axis, 700.0, FocalSource::Manual,
                                    rectify::LevelEnd::Rim);
    ASSERT_TRUE(rim);
    // The rim's vertical semi-axis is fitted in half-pixel steps: a few
    // pixels tall here, so the levelled tilt is only near the truth.
    EXPECT_NEAR(rim->view.tilt / deg, 12.0, 1.5);
    EXPECT_EQ(rim->view.rotation, rectify::with_tilt(*r_axis, rim->view.tilt));
    std::cout << "cylinder pitched 12°: rim candidate " << rim->view.tilt / deg << "°, score " << rim->score
              << "; level score " << level->score << "\n";
}

// ---------------------------------------------------------------- the choice

TEST(RectifyChoice, LevelCameraAgainstCandidates) {
    const double m = 20.0;
    // Best 100 against a level score of 85: 100 < 106.25, the level view.
    {
        Recorder rec;
        const std::optional<Candidate> level = candidate(0.0, 85.0, true);
        const std::vector<Candidate> cs{candidate(6.0, 100.0, true), candidate(9.0, 50.0, true)};
        const auto r = rectify::choose(level, cs, std::nullopt, m, rec.builder());
        ASSERT_TRUE(r);
        // The rim fits the camera of the better candidate too: the 0° is
        // kept by the margin, not measured.
        Rectification kept = level->view;
        kept.tilt_measured = false;
        EXPECT_EQ(*r, kept);
        EXPECT_TRUE(rec.calls.empty());
    }
    // Against 75 the candidates win; of 100 and 96 (96 × 1.05 ≥ 100) the
    // smaller |tilt|.
    {
        Recorder rec;
        const std::optional<Candidate> level = candidate(0.0, 75.0, true);
        const std::vector<Candidate> cs{candidate(9.0, 100.0, true), candidate(-4.0, 96.0, true)};
        const auto r = rectify::choose(level, cs, std::nullopt, m, rec.builder());
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, cs[1].view);
        // 94 × 1.05 < 100: only the best is near it.
        const std::vector<Candidate> far{candidate(9.0, 100.0, true), candidate(-4.0, 94.0, true)};
        EXPECT_EQ(*rectify::choose(level, far, std::nullopt, m, rec.builder()), far[0].view);
        // Equal |tilt|: the earlier.
        const std::vector<Candidate> tie{candidate(5.0, 100.0, true), candidate(-5.0, 100.0, true)};
        EXPECT_EQ(*rectify::choose(level, tie, std::nullopt, m, rec.builder()), tie[0].view);
        EXPECT_TRUE(rec.calls.empty());
    }
    // Best below the minimum: the level view, its tilt assumed (nothing
    // scored the minimum).
    {
        Recorder rec;
        const std::optional<Candidate> level = candidate(0.0, 1.0, true);
        const std::vector<Candidate> cs{candidate(9.0, 19.0, true)};
        Rectification assumed = level->view;
        assumed.tilt_measured = false;
        EXPECT_EQ(*rectify::choose(level, cs, std::nullopt, m, rec.builder()), assumed);
    }
    // Candidates without a rim or beyond 27° are not kept.
    {
        Recorder rec;
        const std::optional<Candidate> level = candidate(0.0, 10.0, true);
        const std::vector<Candidate> cs{candidate(9.0, 100.0, false), candidate(28.0, 100.0, true)};
        Rectification assumed = level->view;
        assumed.tilt_measured = false;
        EXPECT_EQ(*rectify::choose(level, cs, std::nullopt, m, rec.builder()), assumed);
        // Without a level view: the tilt-0 build without ellipses.
        const auto r = rectify::choose(std::nullopt, cs, std::nullopt, m, rec.builder());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->tilt, 0.0);
        EXPECT_FALSE(r->foot);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0], (std::pair{0.0, false}));
        rec.fail = true;
        EXPECT_FALSE(rectify::choose(std::nullopt, cs, std::nullopt, m, rec.builder()));
    }
    // No level view, a kept candidate: it wins even below the minimum.
    {
        Recorder rec;
        const std::vector<Candidate> cs{candidate(3.0, 5.0, true)};
        EXPECT_EQ(*rectify::choose(std::nullopt, cs, std::nullopt, m, rec.builder()), cs[0].view);
    }
    // A score that is not a number is passed over.
    {
        Recorder rec;
        const std::optional<Candidate> level = candidate(0.0, 10.0, true);
        const std::vector<Candidate> cs{candidate(3.0, std::numeric_limits<double>::quiet_NaN(), true),
                                        candidate(7.0, 50.0, true)};
        EXPECT_EQ(*rectify::choose(level, cs, std::nullopt, m, rec.builder()), cs[1].view);
    }
}

// The chosen view says whether its tilt was measured. The level camera's 0°
// is a measurement only when a rim tells it from the other tilts: the level
// view scored the minimum and has a rim that agrees with a level camera, or
// a candidate with a rim within 1.5° of 0° scored it; and no candidate at
// another tilt that fits its foot better, kept out only by the level
// camera's margin, has a rim that agrees with its own camera too. A kept
// candidate, the band cue and a view built at the cue's tilt are
// measurements; the tilt-0 fallback is not.
TEST(RectifyChoice, TiltMeasuredOnlyWhenSomethingScored) {
    const double m = 20.0;
    // A level view whose rim is not what a level camera would see: its foot
    // alone does not measure the 0°.
    const auto rim_disagrees = [](double score) {
        Candidate c = candidate(0.0, score, true);
        c.rim_disagrees = true;
        return c;
    };
    const TiltEstimate cue{10.0 * deg, 1.5};
    struct Case {
        const char* name;
        std::optional<Candidate> level;
        std::vector<Candidate> candidates;
        std::optional<TiltEstimate> cue;
        bool measured;
    };
    // A candidate whose rim does not fit as its own camera would see it.
    const auto rim_not_its_own = [](double tilt_deg, double score) {
        Candidate c = candidate(tilt_deg, score, true);
        c.rim_disagrees = true;
        return c;
    };
    const std::vector<Case> cases{
        {"level camera beats a weaker candidate", candidate(0.0, 85.0, true), {candidate(6.0, 60.0, true)}, {}, true},
        {"level camera kept by its margin against a better candidate whose rim fits its camera too",
         candidate(0.0, 85.0, true), {candidate(6.0, 100.0, true)}, {}, false},
        {"level camera kept by its margin against a better candidate whose rim does not fit its camera",
         candidate(0.0, 85.0, true), {rim_not_its_own(6.0, 100.0)}, {}, true},
        {"level camera kept by its margin against a better candidate within 1.5 degrees", candidate(0.0, 85.0, true),
         {candidate(1.4, 100.0, true)}, {}, true},
        {"level camera without a rim kept against a candidate at another tilt", candidate(0.0, 85.0, false),
         {candidate(6.0, 60.0, true)}, {}, false},
        {"level camera without a rim kept against a candidate within 1.5 degrees that scored",
         candidate(0.0, 85.0, false), {candidate(-0.2, 60.0, true)}, {}, true},
        {"level camera fits its foot, no candidate counts", candidate(0.0, 30.0, true), {candidate(6.0, 5.0, true)},
         {}, true},
        {"level camera fits its foot but has no rim, no candidate counts", candidate(0.0, 30.0, false),
         {candidate(6.0, 5.0, true)}, {}, false},
        {"a candidate at another tilt counts but the level camera is kept", candidate(0.0, 19.0, true),
         {candidate(6.0, 22.0, true)}, {}, false},
        {"nothing scores the minimum", candidate(0.0, 1.0, true), {candidate(9.0, 19.0, true)}, {}, false},
        {"only a candidate without a rim", candidate(0.0, 0.0, false), {candidate(10.0, 400.0, false)}, {}, false},
        {"a candidate wins", candidate(0.0, 0.0, true), {candidate(9.0, 100.0, true)}, {}, true},
        {"no level view, a kept candidate", std::nullopt, {candidate(3.0, 5.0, true)}, {}, true},
        {"no level view, nothing kept", std::nullopt, {candidate(9.0, 100.0, false)}, {}, false},
        {"the band cue's view", candidate(0.0, 1.0, false), {}, cue, true},
        {"level camera fits its foot but not its rim, no candidate counts", rim_disagrees(30.0),
         {candidate(11.0, 0.0, true)}, {}, false},
        {"level camera fits its foot but not its rim, and beats a candidate at another tilt", rim_disagrees(85.0),
         {candidate(6.0, 100.0, true)}, {}, false},
        {"level camera fits its foot but not its rim, and beats a candidate within 1.5 degrees", rim_disagrees(85.0),
         {candidate(1.0, 100.0, true)}, {}, true},
    };
    for (const Case& c : cases) {
        Recorder rec;
        const auto r = rectify::choose(c.level, c.candidates, c.cue, m, rec.builder());
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->tilt_measured, c.measured) << c.name;
    }
}

// A squat pot seen from above: no candidate fits a rim ellipse, but the
// foot ellipse fitted with the camera's prior scores well. Such a candidate
// measures the tilt and beats the assumed 0° of the level camera; it counts
// only when no candidate with a rim scored, when its own foot scored the
// minimum and when its tilt is plausible (looking down by at most 27°), and
// the ordinary rules (the level camera's margin, the smallest tilt among the
// near-best) still apply. A foot alone measures only a tilt of 7.5° or
// more, whether or not the level camera's own foot scored.
TEST(RectifyChoice, FootOnlyCandidatesWhenNoRimScored) {
    const double m = 20.0;
    const auto foot_only = [](double tilt_deg, double score) {
        Candidate c = candidate(tilt_deg, score, false);
        c.view.foot = Cap{410.0, 170.0, 59.0, 0.99};
        return c;
    };
    struct Case {
        const char* name;
        std::optional<Candidate> level;
        std::vector<Candidate> candidates;
        std::optional<double> chosen_tilt;  // degrees; none: the level view, its tilt assumed
    };
    const std::vector<Case> cases{
        {"the foot alone measures the tilt", candidate(0.0, 0.0, false), {foot_only(10.6, 400.0)}, 10.6},
        {"the lower outline taken for the foot tilts the other way: the smaller tilt of the near-best",
         candidate(0.0, 0.0, false),
         {foot_only(10.6, 400.0), foot_only(-23.3, 408.0)},
         10.6},
        {"beyond 27 degrees", candidate(0.0, 0.0, false), {foot_only(10.6, 0.0), foot_only(27.5, 408.0)}, {}},
        {"looking up: the lower outline taken for the foot", candidate(0.0, 0.0, false),
         {foot_only(-21.3, 408.0)}, {}},
        {"the foot below the minimum", candidate(0.0, 0.0, false), {foot_only(10.6, 19.0)}, {}},
        {"a rim candidate that did not score", candidate(0.0, 0.0, true),
         {foot_only(11.0, 366.0), candidate(7.0, 0.0, true)}, 11.0},
        {"the level camera's margin", candidate(0.0, 200.0, true), {foot_only(12.7, 403.0)}, 12.7},
        {"the level camera wins by its margin", candidate(0.0, 350.0, true), {foot_only(12.7, 403.0)}, 0.0},
        {"no level view", std::nullopt, {foot_only(10.6, 400.0)}, 10.6},
        {"a rim candidate that scored is kept", candidate(0.0, 0.0, true),
         {candidate(7.0, 30.0, true), foot_only(11.0, 366.0)}, 7.0},
        // A level jug whose handle hides its rim: the level camera explains
        // its foot, and a foot alone a little too deep says 5.9°.
        {"a level camera explained by its foot, a small tilt from a foot alone", candidate(0.0, 200.0, false),
         {foot_only(5.9, 300.0)}, {}},
        {"a level camera explained by its foot, a large tilt from a foot alone", candidate(0.0, 200.0, false),
         {foot_only(7.5, 300.0)}, 7.5},
        // A level jug whose wide belly curves in to a narrow foot: the level
        // camera fits no foot, and the belly's underside says 5.9°.
        {"a level camera without a foot, a small tilt from a foot alone", candidate(0.0, 0.0, false),
         {foot_only(5.9, 300.0)}, {}},
        {"a level camera without a foot, a large tilt from a foot alone", candidate(0.0, 0.0, false),
         {foot_only(7.5, 300.0)}, 7.5},
    };
    for (const Case& c : cases) {
        Recorder rec;
        const auto r = rectify::choose(c.level, c.candidates, std::nullopt, m, rec.builder());
        ASSERT_TRUE(r) << c.name;
        EXPECT_TRUE(rec.calls.empty()) << c.name;
        if (c.chosen_tilt) {
            EXPECT_NEAR(r->tilt / deg, *c.chosen_tilt, 1e-12) << c.name;
            EXPECT_TRUE(r->tilt_measured) << c.name;
        } else {
            EXPECT_EQ(r->tilt, 0.0) << c.name;
            EXPECT_FALSE(r->tilt_measured) << c.name;
        }
    }
}

// A foot ellipse as wide as the widest part of the outline's lower half,
// with the outline narrowing above it, may be a belly's underside: a tilt
// chosen from it is said to be uncertain. The level camera's view and a
// candidate whose foot is narrower than the body above it are not.
TEST(RectifyChoice, ATiltFromAFootThatMayBeABellyIsUncertain) {
    const double m = 20.0;
    const auto with_foot = [](double tilt_deg, double score, bool rim, bool belly) {
        Candidate c = candidate(tilt_deg, score, rim);
        c.view.foot = Cap{410.0, 170.0, 59.0, 0.99};
        c.foot_may_be_belly = belly;
        return c;
    };
    struct Case {
        const char* name;
        std::optional<Candidate> level;
        std::vector<Candidate> candidates;
        double chosen_tilt;  // degrees
        bool uncertain;
    };
    const std::vector<Case> cases{
        {"a rim candidate whose foot may be a belly", candidate(0.0, 200.0, true),
         {with_foot(14.2, 400.0, true, true)}, 14.2, true},
        {"a foot-only candidate whose foot may be a belly", candidate(0.0, 0.0, false),
         {with_foot(11.7, 400.0, false, true)}, 11.7, true},
        {"a candidate whose foot is the foot", candidate(0.0, 200.0, true),
         {with_foot(10.2, 400.0, true, false)}, 10.2, false},
        {"the level camera kept by its margin", candidate(0.0, 350.0, true),
         {with_foot(5.8, 380.0, true, true)}, 0.0, false},
        {"the smaller tilt of the near-best, whose foot is the foot", candidate(0.0, 100.0, true),
         {with_foot(9.0, 390.0, true, false), with_foot(14.0, 400.0, true, true)}, 9.0, false},
    };
    for (const Case& c : cases) {
        Recorder rec;
        const auto r = rectify::choose(c.level, c.candidates, std::nullopt, m, rec.builder());
        ASSERT_TRUE(r) << c.name;
        EXPECT_NEAR(r->tilt / deg, c.chosen_tilt, 1e-12) << c.name;
        EXPECT_EQ(r->tilt_uncertain, c.uncertain) << c.name;
    }
}

// The shape test itself, on foot ends of 100 band rows whose half-widths
// are given from the end point up.
TEST(RectifyChoice, FootThatMayBeABelly) {
    const auto end_with = [](const std::function<double(std::size_t)>& half_width) {
        CapEnd e;
        e.rows = 100;
        e.image_width = 400;
        e.axis_x = 200.0;
        for (std::size_t d = 0; d < e.rows; ++d) e.half_widths.push_back(half_width(d));
        e.max_half_width = *std::max_element(e.half_widths.begin(), e.half_widths.end());
        return e;
    };
    struct Case {
        const char* name;
        std::function<double(std::size_t)> half_width;
        Cap foot;  // yc is not used
        bool belly;
    };
    const std::vector<Case> cases{
        // The straight wall of a cylinder above its foot.
        {"a cylinder", [](std::size_t d) { return d < 3 ? 40.0 : 60.0; }, Cap{0.0, 60.0, 12.0, 1.0}, false},
        // Widest 12 rows up, then narrowing to 70 % one radius (60 rows) above.
        {"a belly's underside",
         [](std::size_t d) { return d < 12 ? 45.0 + 1.25 * static_cast<double>(d) : 60.0 - 0.3 * static_cast<double>(d - 12); },
         Cap{0.0, 60.0, 12.0, 1.0}, true},
        {"narrowing by less than a tenth",
         [](std::size_t d) { return d < 12 ? 60.0 : 60.0 - 0.05 * static_cast<double>(d - 12); },
         Cap{0.0, 60.0, 12.0, 1.0}, false},
        // A foot ring narrower than the body above it.
        {"a foot narrower than the body", [](std::size_t d) { return d < 12 ? 40.0 : 70.0; },
         Cap{0.0, 40.0, 8.0, 1.0}, false},
        // Widest 12 rows above the ellipse's widest row (a fifth wider),
        // back to 88 % of that one radius up.
        {"a belly just above the foot",
         [](std::size_t d) {
             const double x = static_cast<double>(d);
             return d < 20 ? 50.0 + 0.5 * x : 60.0 - 0.18 * (x - 20.0);
         },
         Cap{0.0, 50.0, 8.0, 1.0}, true},
        // A body that keeps widening above its foot ring, a quarter wider
        // within one radius: a vase's foot.
        {"a body widening above the foot",
         [](std::size_t d) { return d < 8 ? 50.0 : std::min(66.0, 50.0 + 0.4 * static_cast<double>(d - 8)); },
         Cap{0.0, 50.0, 8.0, 1.0}, false},
        // One radius above lies beyond the band: its last row is taken.
        {"the band's last row", [](std::size_t d) { return d < 99 ? 80.0 : 50.0; }, Cap{0.0, 80.0, 30.0, 1.0},
         true},
    };
    for (const Case& c : cases) {
        const CapEnd e = end_with(c.half_width);
        EXPECT_EQ(rectify::foot_may_be_belly(e, c.foot), c.belly) << c.name;
    }
}

TEST(RectifyChoice, BandCue) {
    const double m = 20.0;
    const std::optional<Candidate> level = candidate(0.0, 200.0, true);
    const TiltEstimate cue{10.0 * deg, 1.5};
    // A rim candidate at 10.8° above the minimum: that candidate, even
    // against a strong level view.
    {
        Recorder rec;
        const std::vector<Candidate> cs{candidate(10.8, 30.0, true), candidate(3.0, 40.0, true)};
        EXPECT_EQ(*rectify::choose(level, cs, cue, m, rec.builder()), cs[0].view);
        EXPECT_TRUE(rec.calls.empty());
        // Of two agreeing candidates the higher score, the later on a tie.
        const std::vector<Candidate> two{candidate(10.8, 30.0, true), candidate(9.0, 30.0, true)};
        EXPECT_EQ(*rectify::choose(level, two, cue, m, rec.builder()), two[1].view);
    }
    // The nearest at 12°, or agreeing but below the minimum or without a
    // rim: a fresh view at exactly 10° with its ellipses.
    for (const auto& cs : {std::vector<Candidate>{candidate(12.0, 100.0, true)},
                           std::vector<Candidate>{candidate(10.5, 19.0, true)},
                           std::vector<Candidate>{candidate(10.5, 100.0, false)}}) {
        Recorder rec;
        const auto r = rectify::choose(level, cs, cue, m, rec.builder());
        ASSERT_TRUE(r);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0], (std::pair{10.0 * deg, true}));
        EXPECT_EQ(r->tilt, 10.0 * deg);
        EXPECT_EQ(r->width, 7u);
    }
    // When that build fails the ordinary choice follows.
    {
        Recorder rec;
        rec.fail = true;
        const std::vector<Candidate> cs{candidate(12.0, 100.0, true)};
        EXPECT_EQ(*rectify::choose(level, cs, cue, m, rec.builder()), level->view);
    }
    // Not accepted: confidence 1.3, or a tilt beyond 27°.
    for (const TiltEstimate weak : {TiltEstimate{10.0 * deg, 1.3}, TiltEstimate{28.0 * deg, 3.0}}) {
        Recorder rec;
        const std::vector<Candidate> cs{candidate(10.8, 30.0, true)};
        EXPECT_EQ(*rectify::choose(level, cs, weak, m, rec.builder()), level->view);
        EXPECT_TRUE(rec.calls.empty());
    }
}

// ---------------------------------------------------------------- diagnostics

TEST(RectifyDebug, LineForms) {
    std::vector<Candidate> cs{candidate(8.03, 190.06, true), candidate(-0.004, 0.0, false)};
    cs[0].view.rim = Cap{12.0, 3.5, 1.0, 0.9};
    cs[1].view.foot = Cap{400.25, 80.0, 0.0, 1.0};
    const std::string text = rectify::debug_lines(152.44, 20.48, cs, TiltEstimate{10.0 * deg, 1.515});
    EXPECT_EQ(text,
              "level camera: score 152.4 (minimum 20.5)\n"
              "tilt +8.03° score 190.1 rim Some(Cap { yc: 12.0, a: 3.5, b: 1.0, support: 0.9 }) foot None\n"
              "tilt -0.00° score 0.0 rim None foot Some(Cap { yc: 400.25, a: 80.0, b: 0.0, support: 1.0 })\n"
              "band cue: tilt +10.00° (confidence 1.51)\n");
    // Fixed decimals tie to even on the exact value: 0.25 → "0.2".
    EXPECT_EQ(rectify::debug_lines(0.25, 0.0, {}, std::nullopt), "level camera: score 0.2 (minimum 0.0)\n");
}

TEST(RectifyDebug, PrintedOnlyWhenAskedAndNotForAGivenTilt) {
    const auto img = pitched_vessel(10.0 * deg, 600, 600, 900.0, scene::Shape::Barrel, true);
    const Mask m = img.flags(scene::kBody);
    RectifyOverrides o;
    o.focal = 900.0;
    {
        o.debug = true;
        testing::internal::CaptureStderr();
        const auto r = rectify::rectify_impl(&img.photo, m, m, 600, 600, o);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r);
        std::cout << err;
        std::istringstream lines(err);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(level camera: score \d+\.\d \(minimum 12\.0\))"))) << line;
        const std::regex cap(R"((None|Some\(Cap \{ yc: [-0-9.e]+, a: [-0-9.e]+, b: [-0-9.e]+, support: [0-9.e]+ \}\)))");
        const std::regex cand("tilt [+-]\\d+\\.\\d\\d° score \\d+\\.\\d rim " + std::string(R"((None|Some\(.*\)))") +
                              " foot " + R"((None|Some\(.*\)))");
        int candidates = 0;
        bool cue = false;
        while (std::getline(lines, line)) {
            if (line.starts_with("tilt ")) {
                EXPECT_FALSE(cue) << "candidates come before the cue";
                EXPECT_TRUE(std::regex_match(line, cand)) << line;
                ++candidates;
            } else {
                EXPECT_TRUE(std::regex_match(line, std::regex(R"(band cue: tilt [+-]\d+\.\d\d° \(confidence \d+\.\d\d\))")))
                    << line;
                cue = true;
            }
        }
        EXPECT_GE(candidates, 1);
        EXPECT_TRUE(cue);
        EXPECT_TRUE(err.ends_with("\n"));
    }
    {
        // The switch alone decides: the environment variable is the
        // program's to read.
        ScopedEnv env("OSTREL_RECTIFY_DEBUG", "");
        o.debug = false;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(rectify::rectify_impl(&img.photo, m, m, 600, 600, o));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        o.debug = true;
        o.tilt = 4.0 * deg;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(rectify::rectify_impl(&img.photo, m, m, 600, 600, o));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// ---------------------------------------------------------------- rendered vessels

TEST(RectifyRendered, ChosenTiltFollowsTheCameraPitch) {
    struct Case {
        double pitch_deg;
        scene::Shape shape;
        const char* name;
    };
    const Case cases[] = {
        {0.0, scene::Shape::Cylinder, "cylinder"}, {8.0, scene::Shape::Cylinder, "cylinder"},
        {16.0, scene::Shape::Cylinder, "cylinder"}, {0.0, scene::Shape::Vase, "vase"},
        {8.0, scene::Shape::Vase, "vase"},          {16.0, scene::Shape::Vase, "vase"},
    };
    const double focal = 1400.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " pitched " << c.pitch_deg << "°");
        const auto img = pitched_vessel(c.pitch_deg * deg, 1000, 1000, focal, c.shape, false);
        ASSERT_FALSE(img.touches_border());
        const Mask m = img.vessel();
        RectifyOverrides o;
        o.focal = focal;
        const auto r = rectify::rectify_impl(&img.photo, m, m, 1000, 1000, o);
        ASSERT_TRUE(r);
        std::cout << c.name << " pitched " << c.pitch_deg << "°: chosen tilt " << r->tilt / deg << "°, rim "
                  << (r->rim ? "yes" : "no") << "\n";
        if (c.pitch_deg == 0.0) {
            EXPECT_EQ(r->tilt, 0.0);
        } else {
            EXPECT_NEAR(r->tilt / deg, c.pitch_deg, 1.0);
            EXPECT_TRUE(r->rim);
        }
    }
}

// Squat pots (width / height 1.23) on a sweep and a graded backdrop, with
// their contact shadows, seen from 10° above by a rolled camera, masks from
// the vessel detection: no rim end fits an ellipse, and one foot candidate
// takes the body's lower outline for the foot and tilts the other way. The
// tilt measured from the foot is the one chosen, not the level camera's 0°.
// So too for a squat cylinder (width / height 1.2) rolled 3°, whose foot
// reaches lower on one side: the detection must keep that lower corner of
// the foot, or no foot ellipse fits.
TEST(RectifyRendered, SquatPotFromAboveWithoutARimEllipse) {
    for (const scene::NamedRing& c : scene::squat_views_from_above()) {
        SCOPED_TRACE(c.name);
        const scene::Ring ring = scene::render_ring(c.options);
        const auto mask = ostrel::detect::detect_vessel(ring.views[0].rendered.photo);
        ASSERT_TRUE(mask);
        RectifyOverrides given;
        given.focal = ring.views[0].focal_px;
        const auto view = rectify::rectify_impl(nullptr, *mask, *mask, 800, 600, given);
        ASSERT_TRUE(view);
        std::cout << c.name << ": tilt " << view->tilt / deg << "°, rim " << (view->rim ? "yes" : "no") << "\n";
        EXPECT_NEAR(view->tilt / deg, 10.0, 3.0);
        EXPECT_TRUE(view->tilt_measured);
    }
}

// A jug with a handle reaching up to its rim, a level camera and exact
// masks: from the side the rim fits the level camera's ellipse, which
// measures the 0°; seen with the handle behind the mouth no rim ellipse is
// found, and the foot alone neither tilts the camera (a foot ellipse a few
// pixels off says several degrees) nor counts as measuring its 0°.
TEST(RectifyRendered, LevelJugWhoseHandleHidesItsRim) {
    scene::RingOptions o = scene::handled_ring(scene::Shape::Vase, 0.02, 0.0, 0.0, scene::Backdrop::Sweep, 1);
    o.azimuths = {0.0, 90.0 * deg};
    const scene::Ring ring = scene::render_ring(o);
    for (std::size_t k = 0; k < ring.views.size(); ++k) {
        const scene::RingView& v = ring.views[k];
        SCOPED_TRACE(::testing::Message() << "azimuth " << v.azimuth / deg << "°");
        RectifyOverrides given;
        given.focal = v.focal_px;
        const auto view = rectify::rectify_impl(&v.rendered.photo, v.mask, v.mask, o.width, o.height, given);
        ASSERT_TRUE(view);
        std::cout << "level jug, azimuth " << v.azimuth / deg << "°: tilt " << view->tilt / deg << "°, rim "
                  << (view->rim ? "yes" : "no") << ", measured " << view->tilt_measured << "\n";
        EXPECT_NEAR(view->tilt / deg, 0.0, 1.0);
        EXPECT_EQ(view->tilt_measured, k == 0);
        EXPECT_EQ(view->rim.has_value(), k == 0);
    }
}

// Open vessels seen from 20° above on a paper sweep, from several sides,
// with their photographs and exact masks: painted bowls (width / height 1.8
// and 1.4) and a wide barrel (1.0). The band cue reads the tilt from the
// painted bands of the outer wall. Inside the rim ellipse the photograph
// shows the vessel's mouth, whose streaks fit the ellipses of a tilt near 7°;
// they must not outvote the wall's bands, which agree with the rim ellipse
// on 20°.
TEST(RectifyRendered, VesselsFromAboveTakeTheirTiltFromTheWallNotTheirMouth) {
    struct Case {
        const char* name;
        scene::Shape shape;
        double radius_share, azimuth_deg;
    };
    const Case cases[] = {
        {"bowl 1.8", scene::Shape::Bowl, 0.9, 90.0},    {"bowl 1.8", scene::Shape::Bowl, 0.9, 180.0},
        {"bowl 1.8", scene::Shape::Bowl, 0.9, 270.0},   {"bowl 1.4", scene::Shape::Bowl, 0.7, 0.0},
        {"bowl 1.4", scene::Shape::Bowl, 0.7, 135.0},   {"wide barrel", scene::Shape::Barrel, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", azimuth " << c.azimuth_deg << "°");
        scene::RingOptions o = scene::studio_ring(c.shape, c.radius_share, 20.0, 0.0, scene::Backdrop::Sweep, 1);
        o.azimuths = {c.azimuth_deg * deg};
        const scene::Ring ring = scene::render_ring(o);
        const scene::RingView& v = ring.views[0];
        ASSERT_FALSE(v.rendered.touches_border());
        RectifyOverrides given;
        given.focal = v.focal_px;
        const auto view = rectify::rectify_impl(&v.rendered.photo, v.mask, v.mask, 800, 600, given);
        ASSERT_TRUE(view);
        std::cout << c.name << " from 20° above, azimuth " << c.azimuth_deg << "°: tilt " << view->tilt / deg
                  << "°\n";
        EXPECT_NEAR(view->tilt / deg, 20.0, 1.5);
        EXPECT_TRUE(view->rim);
    }
}

TEST(RectifyRendered, EllipsesCarriedToFullSize) {
    // 2048 × 1536 searched at 1024 × 768 with the true tilt given: the rim
    // and foot ellipses come back in full-size pixels.
    const double pitch = 10.0 * deg;
    const double focal = 2400.0;
    scene::Scene s;
    s.camera = {2048, 1536, focal, pitch, 0.0};
    s.vessel.shape = scene::Shape::Cylinder;
    s.vessel.height = 900.0;
    s.vessel.radius = 320.0;
    scene::centre_on_optical_axis(s);
    const auto img = scene::render(s);
    const Mask m = img.vessel();
    RectifyOverrides o;
    o.focal = focal;
    o.tilt = pitch;
    const auto r = rectify::rectify_impl(nullptr, m, m, 2048, 1536, o);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->rim);
    ASSERT_TRUE(r->foot);
    EXPECT_NEAR(r->focal, focal, 1e-9 * focal);
    for (const bool rim : {true, false}) {
        const auto truth = scene::levelled_ellipse(s, rim);
        const Cap& cap = rim ? *r->rim : *r->foot;
        std::cout << (rim ? "rim" : "foot") << " at full size: yc " << cap.yc << " (true " << truth.yc + r->origin.y
                  << "), a " << cap.a << " (" << truth.a << "), b " << cap.b << " (" << truth.b << ")\n";
        // Fitted at half size in whole and half pixels: a few full-size
        // pixels off the analytic ellipse.
        EXPECT_NEAR(cap.yc, truth.yc + r->origin.y, 8.0);
        EXPECT_NEAR(cap.a, truth.a, 8.0);
        EXPECT_NEAR(cap.b, truth.b, 8.0);
    }
}

TEST(RectifyRendered, SameResultWithOneThreadAndAll) {
    const auto img = pitched_vessel(9.0 * deg, 600, 600, 900.0, scene::Shape::Barrel, true);
    const Mask m = img.flags(scene::kBody);
    RectifyOverrides o;
    o.focal = 900.0;
    const auto all = rectify::rectify_impl(&img.photo, m, m, 600, 600, o);
    std::optional<Rectification> one;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = rectify::rectify_impl(&img.photo, m, m, 600, 600, o);
    }
    ASSERT_TRUE(all);
    EXPECT_EQ(one, all);
}

// The dark vase with white motifs seen from 5° above at 85 mm, its masks
// found by the vessel detection: its rim, a few pixels deep, fits a level
// camera and the cameras of the rim and foot candidates too (near 8° and
// 2.5°), whose feet fit better than the level camera's but not by its
// margin. The level camera's 0° is kept, and said to be assumed: a tilt
// printed as measured must be near the true 5°.
TEST(RectifyRendered, FlatRimThatFitsSeveralTiltsDoesNotMeasureTheLevelCamera) {
    scene::RingOptions o = scene::decorated_vase_ring(true, 5.0, 12);
    o.focal_mm = 85.0;
    o.azimuths = {0.0, 90.0 * deg};
    const scene::Ring ring = scene::render_ring(o);
    for (const scene::RingView& v : ring.views) {
        SCOPED_TRACE(::testing::Message() << "azimuth " << v.azimuth / deg << "°");
        const auto mask = ostrel::detect::detect_vessel(v.rendered.photo);
        ASSERT_TRUE(mask);
        RectifyOverrides given;
        given.focal = v.focal_px;
        const auto view = rectify::rectify_impl(&v.rendered.photo, *mask, *mask, o.width, o.height, given);
        ASSERT_TRUE(view);
        std::cout << "dark vase 5° above, azimuth " << v.azimuth / deg << "°: tilt " << view->tilt / deg
                  << "°, rim " << (view->rim ? "yes" : "no") << ", measured " << view->tilt_measured << "\n";
        if (view->tilt_measured) { EXPECT_NEAR(view->tilt / deg, 5.0, 1.5); }
    }
}
