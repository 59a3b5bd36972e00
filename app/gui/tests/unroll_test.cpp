// The Unroll stage's decisions without a window: the inspector's mappings,
// the result canvas's legend, scale bar and status line, the region strip's
// frame and drags, and the keyframe animation with its export thread.

#include "ostrel/gui/unroll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "animation_fixtures.hpp"
#include "app_harness.hpp"
#include "ostrel/gui/animation_export.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/gui/region_strip.hpp"
#include "ostrel_test/numbers.hpp"

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel_test::inf;
using ostrel_test::nan;
// Compared exactly with the default radius factor further down, so it carries the full digits of a
// double.
constexpr double kTwoPi = 6.283185307179586;

using testing::AppHarness;

// The unrolling's inputs, prepared.
void with_inputs(AppHarness& a) {
    // Both images go in before the rebuild, which makes the prepared inputs from them. The ASSERT
    // lines leave just this helper when they fail: the calling test goes on after it, with the
    // failure recorded.
    a.app->set_raw_mask(ostrel_test::vase_texture(), std::nullopt);
    a.app->set_texture(ostrel_test::pattern_texture(120, 150), std::nullopt);
    a.app->rebuild_prepared();
    ASSERT_TRUE(a.app->inputs);
    ASSERT_FALSE(a.app->mask_error) << *a.app->mask_error;
}

// The start of a frame only: replies and finished tasks are taken in, but
// no undo step is recorded and no render is asked for.
void begin_frame(AppHarness& a) {
    // A default-constructed input, so the frame brings no user action of its own and what changes
    // comes from the replies it takes in.
    FrameInput in;
    a.app->begin_frame(in);
}

// Runs frames until the animation export has been reported.
void finish_export(AppHarness& a) {
    // The worker reports back through begin_frame, which clears anim_job once the result is taken
    // in; without these frames the job would stay set even after its thread had finished. The 5 ms
    // sleep leaves the processor to the export, and the deadline turns a hang into a failure.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (a.app->anim_job && std::chrono::steady_clock::now() < limit) {
        begin_frame(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop ends for either of two reasons, and a job still present tells the timeout from the
    // finished export.
    ASSERT_FALSE(a.app->anim_job) << "the export did not finish";
}

// A render result with the default parameters, the two bounds of beta_u and the value measured
// between them. Lattice and elapsed time keep their defaults; the status line test sets those
// itself.
LastRender summary(double lower, double upper, double beta_u) {
    LastRender r;
    r.params = Params::defaults();
    r.beta_u_lower = lower;
    r.beta_u_upper = upper;
    r.beta_u = beta_u;
    return r;
}

// ------------------------------------------------------------ inspector

TEST(UnrollBlocker, FirstMatchWins) {
    // The causes are added from the weakest to the strongest and mostly left standing, so each new
    // message also proves that it outranks the earlier ones: mask error, then invalid parameters,
    // then nothing to draw, then the failed render.
    AppHarness a;
    OstrelApp& app = *a.app;
    // A fresh application has no inputs yet, and that alone is not reported as a blocker.
    EXPECT_EQ(unroll::blocker(app), std::nullopt);

    app.render_error = "render failed";
    EXPECT_EQ(unroll::blocker(app), "render failed");

    app.params.image_enabled = false;
    EXPECT_EQ(unroll::blocker(app), "Turn on the texture (Image) or the grid to see a result.");
    // The grid alone is enough to draw, so the message falls back to the render error still
    // standing beneath.
    app.params.grid.enabled = true;
    EXPECT_EQ(unroll::blocker(app), "render failed");
    // Off again, so that both weaker causes are present when the crop becomes invalid.
    app.params.grid.enabled = false;

    // Top and bottom together take 1.2 of the height, which leaves no picture. The check below
    // looks at the start of the message alone, since rfind with position 0 matches nowhere else.
    app.params.crop.top = 0.6;
    app.params.crop.bottom = 0.6;
    const auto invalid = unroll::blocker(app);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->rfind("Invalid parameters: invalid parameter: ", 0), 0u) << *invalid;

    app.mask_error = "no opaque pixels";
    EXPECT_EQ(unroll::blocker(app), "The mask cannot be used: no opaque pixels. Fix it in the Prepare step.");
}

// The way to the slider is compared within a tolerance, the way back exactly: parameter sets are
// compared with ==, so a difference in the last digit would already count as an edit.
TEST(UnrollSmoothness, DefaultShowsFiveThousandthsAndWritesBackTheSameBits) {
    const double shown = unroll::smoothness_from_smoothing(Params::defaults().smoothing);
    EXPECT_NEAR(shown, 0.005, 1e-12);
    EXPECT_EQ(unroll::smoothing_from_smoothness(0.005), 3.617730884602323e-05);
}

TEST(UnrollSmoothness, EndsAndRoundTrip) {
    // Both directions clamp to the ends. The lowest smoothing written is 1e-6, so a stored 0 or a
    // negative value shows as 0 but comes back as 1e-6; the ends are therefore checked per
    // direction and not as a round trip.
    const std::pair<double, double> shown[] = {{0.0, 0.0}, {1e-6, 0.0}, {-3.0, 0.0}, {1.0, 1.0}, {5.0, 1.0}};
    for (auto [smoothing, s] : shown) EXPECT_EQ(unroll::smoothness_from_smoothing(smoothing), s) << smoothing;
    const std::pair<double, double> written[] = {{0.0, 1e-6}, {-0.5, 1e-6}, {1.0, 1.0}, {2.0, 1.0}};
    for (auto [s, smoothing] : written) EXPECT_EQ(unroll::smoothing_from_smoothness(s), smoothing) << s;
    // Inside the range the two mappings must undo each other, close to the ends as well as in the
    // middle.
    for (double s : {0.001, 0.2, 0.5, 0.999})
        EXPECT_NEAR(unroll::smoothness_from_smoothing(unroll::smoothing_from_smoothness(s)), s, 1e-12) << s;
}

// The changed side keeps its value and the opposite one is cut to what is left of 0.95, not below
// 0. With 0.4 changed and 0.6 opposite, 0.95 − 0.4 = 0.55 remains; at least 5 % of the picture
// thus stays visible.
TEST(UnrollCrop, OppositeSideGivesWayOnlyBeyondTheLimit) {
    struct Case {
        double changed, opposite, expected;
    };
    const Case cases[] = {
        {0.4, 0.6, 0.55},   // the example: top 0.4 with bottom 0.6
        {0.4, 0.5, 0.5},    // 0.9 fits
        {0.45, 0.5, 0.5},   // exactly 0.95 fits
        {0.95, 0.3, 0.0},   // all taken
        {0.0, 0.97, 0.95},  // an opposite side beyond the limit on its own
    };
    // A tolerance of a few last digits, because 0.95 − 0.4 is not exact in binary.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(unroll::coupled_crop(c.changed, c.opposite), c.expected) << c.changed << " " << c.opposite;
}

TEST(UnrollRadius, SignFlipsAndPresetsKeepTheSign) {
    Params p;
    EXPECT_EQ(p.radius_factor, kTwoPi);
    // "Ends down" negates, then the presets keep the sign.
    p.radius_factor = -p.radius_factor;
    EXPECT_EQ(p.radius_factor, -kTwoPi);
    // The name is asserted before the entry is used, so a reordered preset table stops the test
    // here instead of failing on a puzzling number.
    ASSERT_EQ(unroll::kRadiusPresets[2].first, "10");
    // Presets hold magnitudes without a sign; multiplying by the current sign keeps the direction
    // chosen before, here −1 × 10.
    p.radius_factor = unroll::radius_sign(p.radius_factor) * unroll::kRadiusPresets[2].second;
    EXPECT_EQ(p.radius_factor, -10.0);
    ASSERT_EQ(unroll::kRadiusPresets[3].first, "Flat");
    p.radius_factor = unroll::radius_sign(p.radius_factor) * unroll::kRadiusPresets[3].second;
    EXPECT_EQ(p.radius_factor, -500.0);
    EXPECT_EQ(std::abs(p.radius_factor), 500.0);  // what the |λ| slider shows

    // Zero, negative zero and NaN count as positive. The sign is therefore 1 or −1 and can be
    // multiplied into a preset without giving 0 or NaN.
    const std::pair<double, int> signs[] = {{-0.5, -1}, {0.0, 1}, {-0.0, 1}, {nan, 1}, {3.0, 1}, {-inf, -1}};
    for (auto [rf, sign] : signs) EXPECT_EQ(unroll::radius_sign(rf), sign) << rf;
}

// The sign is an argument of its own and is not read from the parameters. A magnitude of 0 or NaN
// changes nothing at all: the call with sign 1 and NaN leaves −20, so not even the sign is taken
// over.
TEST(UnrollRadius, MagnitudeKeepsTheSignAndIgnoresZero) {
    Params p;
    p.radius_factor = -10.0;
    unroll::set_radius_magnitude(p, -1, 20.0);
    EXPECT_EQ(p.radius_factor, -20.0);
    unroll::set_radius_magnitude(p, -1, 0.0);
    EXPECT_EQ(p.radius_factor, -20.0);
    unroll::set_radius_magnitude(p, 1, nan);
    EXPECT_EQ(p.radius_factor, -20.0);
    // With a usable magnitude the passed sign wins over the stored one: −20 becomes +0.1.
    unroll::set_radius_magnitude(p, 1, 0.1);
    EXPECT_EQ(p.radius_factor, 0.1);
}

// Uniformity has two forms: a position within the reachable range, or an absolute beta_u.
// Converting to a position needs the bounds of a render, so without one the absolute value stays
// as it is and the slider falls back to 0 to 1.
TEST(UnrollUniformity, AbsoluteAndRelativeWithoutARender) {
    Params p;
    const LastRender none;
    unroll::choose_relative(p, none);  // already relative
    EXPECT_EQ(p.uniformity, Uniformity::normalized(0.0));
    unroll::choose_absolute(p, none);
    EXPECT_EQ(p.uniformity, Uniformity::beta_u(0.0));
    unroll::choose_relative(p, none);  // nothing to measure against yet
    EXPECT_EQ(p.uniformity, Uniformity::beta_u(0.0));
    EXPECT_EQ(unroll::beta_u_range(none), (std::pair<double, double>{0.0, 1.0}));
}

TEST(UnrollUniformity, ConversionsThroughTheLastRender) {
    struct Case {
        double lower, upper, beta_u, position;
    };
    // The position is (beta_u − lower) / (upper − lower), clamped to 0 to 1: (0.3 − 0.2) / (0.6 −
    // 0.2) = 0.25, while 0.9 would give 1.75 and becomes 1. Without a finite, positive span it is
    // 0.
    const Case cases[] = {
        {0.2, 0.6, 0.3, 0.25},
        {0.2, 0.6, 0.9, 1.0},   // clamped
        {0.2, 0.6, 0.0, 0.0},   // clamped
        {0.5, 0.5, 0.5, 0.0},   // no span
        {0.6, 0.2, 0.3, 0.0},   // crossed bounds: no span
        {-inf, 0.6, 0.3, 0.0}, // an infinite bound gives no usable position, not NaN
        {nan, 0.6, 0.3, 0.0},
    };
    for (const Case& c : cases) {
        const LastRender r = summary(c.lower, c.upper, c.beta_u);
        Params p;
        // Fresh parameters are already relative, and choosing relative again would do nothing.
        // Going through absolute first takes over the measured beta_u, which the second call then
        // has to convert.
        unroll::choose_absolute(p, r);
        EXPECT_EQ(p.uniformity, Uniformity::beta_u(c.beta_u));
        unroll::choose_relative(p, r);
        ASSERT_TRUE(p.uniformity.is_normalized());
        EXPECT_NEAR(p.uniformity.value, c.position, 1e-12) << c.lower << " " << c.upper << " " << c.beta_u;
    }
}

TEST(UnrollUniformity, AbsoluteSliderRange) {
    struct Case {
        double lower, upper, min, max;
    };
    // An end that is not finite is replaced, the lower by −2 and the upper by 2, and the pair is
    // then put in order. The last case needs both steps: 3 to infinity becomes 3 to 2, then 2 to
    // 3.
    const Case cases[] = {
        {0.1, 0.7, 0.1, 0.7},  {-inf, 0.7, -2.0, 0.7}, {0.1, inf, 0.1, 2.0},
        {nan, nan, -2.0, 2.0}, {0.7, 0.1, 0.1, 0.7},  {3.0, inf, 2.0, 3.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unroll::beta_u_range(summary(c.lower, c.upper, 0.0)), (std::pair<double, double>{c.min, c.max}))
            << c.lower << " " << c.upper;
}

TEST(UnrollOverlay, AMeasureTurnsTheMapsOnAndNoneLeavesThem) {
    ViewSettings v;
    EXPECT_FALSE(v.distortion_enabled);
    unroll::choose_overlay(v, 4);
    EXPECT_EQ(v.overlay, 4u);
    EXPECT_TRUE(v.distortion_enabled);
    // Choosing none clears the measure but leaves the switch alone, so the call is not a plain
    // inverse of the one above.
    unroll::choose_overlay(v, std::nullopt);
    EXPECT_EQ(v.overlay, std::nullopt);
    EXPECT_TRUE(v.distortion_enabled);
}

// ------------------------------------------------------------ result canvas

TEST(UnrollOverlay, ShownOnlyWithTheMapsOnAndAKnownIndex) {
    struct Case {
        std::optional<std::size_t> overlay;
        bool maps;
        std::optional<std::size_t> shown;
    };
    // Index 4 is still shown and 5 is not. The largest index is there because a bounds check that
    // first added 1 to it would wrap to 0 and let it through.
    const Case cases[] = {
        {2, true, 2}, {4, true, 4}, {2, false, std::nullopt}, {std::nullopt, true, std::nullopt},
        {5, true, std::nullopt},  // a hand-edited project
        {std::numeric_limits<std::size_t>::max(), true, std::nullopt},
    };
    for (const Case& c : cases) {
        ViewSettings v;
        v.overlay = c.overlay;
        v.distortion_enabled = c.maps;
        // The 99 stands for no overlay in the failure message and plays no part in the check.
        EXPECT_EQ(unroll::shown_overlay(v), c.shown) << c.overlay.value_or(99) << " " << c.maps;
    }
}

TEST(UnrollLegend, ColourBarRunsFromDeepBlueToDarkRed) {
    const auto colours = unroll::legend_colours();
    EXPECT_EQ(colours.front(), (unroll::Rgb8{0, 29, 139}));
    EXPECT_EQ(colours.back(), (unroll::Rgb8{142, 0, 4}));
    // Values below 1 are bluish, above 1 reddish, around the white middle.
    EXPECT_GT(colours[29].b, colours[29].r);
    EXPECT_GT(colours[30].r, colours[30].b);
    // Green is low at both ends of the bar, 29 and 0, so a high green on both neighbours of the
    // middle shows that the two halves fade to near white where they meet.
    EXPECT_GE(colours[29].g, 200);
    EXPECT_GE(colours[30].g, 200);
}

TEST(UnrollLegend, OverlayAlphaIsRoundedAndClamped) {
    // The opacity times 255, rounded to the nearest: 0.5 gives 127.5 and so 128, 0.05 gives 12.75
    // and so 13. NaN needs its own answer because converting it to an integer is undefined.
    const std::pair<float, int> cases[] = {{0.5f, 128}, {1.0f, 255}, {0.05f, 13}, {2.0f, 255}, {-1.0f, 0},
                                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (auto [opacity, alpha] : cases) EXPECT_EQ(unroll::overlay_alpha(opacity), alpha) << opacity;
}

TEST(UnrollScaleBar, LengthAndLabel) {
    struct Case {
        float per_cm;
        double cm;
        const char* label;
    };
    // The cases fit one rule: the shortest length that covers at least 70 points. At 70 points per
    // cm, 1 cm is just enough; at 69 it falls short and 2 cm, 138 points, is taken. When even 100
    // cm is too short, it is used all the same.
    const Case cases[] = {
        {1000.0f, 0.1, "1 mm"}, {350.0f, 0.2, "2 mm"}, {140.0f, 0.5, "5 mm"},  {70.0f, 1.0, "1 cm"},
        {69.0f, 2.0, "2 cm"},   {1.0f, 100.0, "100 cm"}, {0.001f, 100.0, "100 cm"},  // a tiny zoom still draws 100 cm
    };
    for (const Case& c : cases) {
        const auto bar = unroll::scale_bar(c.per_cm);
        EXPECT_EQ(bar.cm, c.cm) << c.per_cm;
        EXPECT_EQ(bar.label, c.label) << c.per_cm;
        EXPECT_FLOAT_EQ(bar.points, static_cast<float>(c.cm) * c.per_cm);
    }
}

TEST(UnrollScaleBar, PointsPerCentimetreAndNoBarForUnusableScales) {
    // 500 points for 1000 pixels, 800 pixels over 2 model units, height 10
    // units for 20 cm: 0.5 × 400 × 0.5 = 100 points per cm.
    EXPECT_EQ(unroll::points_per_cm(500, 1000, 800, 2, 10, 20), 100.0f);
    struct Case {
        double image, canvas, pixels, extent, height, cm;
    };
    // Each row spoils the working example above in one respect. The last one overflows: 1e300 /
    // 1e-300 is infinite as a double.
    const Case none[] = {
        {500, 1000, 800, 2, 10, 0},     // no vessel height
        {500, 1000, 800, 0, 10, 20},    // degenerate frame
        {500, 0, 800, 2, 10, 20},       // empty canvas
        {500, 1000, 800, 2, 0, 20},     // no model height
        {500, 1000, 800, 2, -10, 20},   // negative
        {500, 1000, 800, nan, 10, 20}, // undefined
        {1e300, 1e-300, 800, 2, 10, 20} // beyond the float range
    };
    // No value is returned instead of zero, a negative or an infinite scale, so a caller cannot
    // draw a bar from it by mistake. NaN deserves its row because it compares false with
    // everything and slips past a plain "not above zero" test.
    for (const Case& c : none)
        EXPECT_EQ(unroll::points_per_cm(c.image, c.canvas, c.pixels, c.extent, c.height, c.cm), std::nullopt)
            << c.extent << " " << c.height << " " << c.cm;
}

TEST(UnrollStatus, LatticeOutputDurationAndPreview) {
    LastRender r = summary(0, 1, 0);
    r.lattice = {120, 340};
    // 12.6 ms has to read 13: a plain duration cast to milliseconds would cut it to 12.
    r.elapsed = std::chrono::microseconds(12'600);
    EXPECT_EQ(unroll::status_text(r, 800, 600), "lattice 120×340  ·  output 800×600  ·  13 ms");
    r.interactive = true;
    EXPECT_EQ(unroll::status_text(r, 800, 600), "lattice 120×340  ·  output 800×600  ·  13 ms  ·  preview");
}

// ------------------------------------------------------------ region strip

Params framed(double left, double right, double rotation) {
    // The crops are the shares of the width cut from either side, so the frame is 1 − left − right
    // wide. Everything else keeps its default, including the uncropped height.
    Params p;
    p.crop.left = left;
    p.crop.right = right;
    p.rotation = rotation;
    return p;
}

TEST(RegionStripFrame, StartEndAndWrap) {
    struct Case {
        double left, right, rotation, u0, end;
    };
    // The start is left − rotation, brought into 0 to 1, and the end is the start plus the width.
    // For the first row 0.2 − 0.9 = −0.7 becomes 0.3, and 0.3 + 0.5 = 0.8. The end is not wrapped,
    // so 1.25 marks a frame that crosses the image's side edge.
    const Case cases[] = {
        {0.2, 0.3, 0.9, 0.3, 0.8},
        {0.2, 0.3, 0.1, 0.1, 0.6},
        {0.0, 0.5, 0.25, 0.75, 1.25},
        {0.0, 0.0, 0.0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        const auto f = region_strip::frame(framed(c.left, c.right, c.rotation));
        EXPECT_NEAR(f.u0, c.u0, 1e-12) << c.rotation;
        EXPECT_NEAR(f.end, c.end, 1e-12) << c.rotation;
    }
}

TEST(RegionStripFrame, WrappedFrameSpansBothEndsWithItsCentreAtZero) {
    // Quarters and halves are exact in binary, which is why this test can compare for equality
    // where the others need a tolerance.
    const auto f = region_strip::frame(framed(0.0, 0.5, 0.25));
    ASSERT_TRUE(f.wraps());
    const auto spans = f.spans();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (region_strip::UV{0.75, 1.0}));
    EXPECT_EQ(spans[1], (region_strip::UV{0.0, 0.25}));
    EXPECT_EQ(f.u0, 0.75);
    EXPECT_EQ(f.end_edge(), 0.25);
    // Halfway between 0.75 and 1.25 lies 1.0, which is the same column as 0 and is given as 0.
    EXPECT_EQ(f.centre(), 0.0);
    EXPECT_TRUE(f.on_columns(0.9));
    EXPECT_TRUE(f.on_columns(0.1));
    EXPECT_FALSE(f.on_columns(0.5));
    // Shading: the gap between the spans, over the whole height only (no
    // vertical crop).
    EXPECT_EQ(region_strip::shades(f), (std::vector<region_strip::Shade>{{{0.25, 0.0}, {0.75, 1.0}}}));
}

TEST(RegionStripFrame, ShadesCoverEverythingOutsideAndClampTopAndBottom) {
    Params p = framed(0.2, 0.3, 0.0);
    p.crop.top = 0.1;
    p.vertical_shift = 0.5;  // the bottom edge falls below the image
    const auto f = region_strip::frame(p);
    // The shift moves both edges: the top is 0.1 + 0.5 and the bottom 1 + 0.5. The frame itself is
    // not clamped to the image; that is left to the shades.
    EXPECT_NEAR(f.top, 0.6, 1e-12);
    EXPECT_NEAR(f.bottom, 1.5, 1e-12);
    const auto shades = region_strip::shades(f);
    // Left and right of the frame the shades take the full height, and the one above it just the
    // frame's columns, so they do not overlap. Below there is none, as the frame ends past the
    // image.
    ASSERT_EQ(shades.size(), 3u);
    EXPECT_EQ(shades[0].min, (region_strip::UV{0.0, 0.0}));
    EXPECT_NEAR(shades[0].max.u, 0.2, 1e-12);
    EXPECT_EQ(shades[0].max.v, 1.0);
    EXPECT_NEAR(shades[1].min.u, 0.2, 1e-12);
    EXPECT_EQ(shades[1].min.v, 0.0);
    EXPECT_NEAR(shades[1].max.v, 0.6, 1e-12);
    EXPECT_NEAR(shades[2].min.u, 0.7, 1e-12);
    EXPECT_EQ(shades[2].max, (region_strip::UV{1.0, 1.0}));
}

TEST(RegionStripDrag, KindAndPointerShapeFromThePress) {
    // The frame from u 0.2 to 0.7, v 0.1 to 0.9, on a 1000 × 100 point image at (0, 0).
    Params p = framed(0.2, 0.3, 0.0);
    p.crop.top = 0.1;
    p.crop.bottom = 0.1;
    const auto f = region_strip::frame(p);
    // One point is 0.001 in u and 0.01 in v, so the frame's edges lie at x 200 and 700 and at y 10
    // and 90.
    const region_strip::Placement at{0, 0, 1000, 100};
    using K = region_strip::Kind;
    using C = region_strip::Cursor;
    struct Case {
        double x, y;
        K kind;
        C cursor;
    };
    // A press near an edge grabs it from either side: y 99 is 9 points below the bottom edge and
    // still takes it, y 101 is 11 points below and starts a new region. In the corner at 205, 5
    // both a side and the top are in reach.
    const Case cases[] = {
        {450, 50, K::Move, C::Hand},
        {205, 50, K::Left, C::ResizeHorizontal},
        {695, 50, K::Right, C::ResizeHorizontal},
        {450, 12, K::Top, C::ResizeVertical},
        {450, 88, K::Bottom, C::ResizeVertical},
        {100, 50, K::NewRegion, C::Crosshair},  // outside the columns
        {450, 99, K::Bottom, C::ResizeVertical},
        {450, 101, K::NewRegion, C::Crosshair},  // below the band around the frame
        {205, 5, K::Left, C::ResizeHorizontal},  // the edge wins over the top edge
    };
    for (const Case& c : cases) {
        // Kind and cursor are asked for the same point, so the pointer shape announces the drag
        // that a press there would start.
        EXPECT_EQ(region_strip::drag_kind(f, at, c.x, c.y), c.kind) << c.x << "," << c.y;
        EXPECT_EQ(region_strip::cursor(f, at, c.x, c.y), c.cursor) << c.x << "," << c.y;
    }
}

TEST(RegionStripDrag, EdgesMoveAndRotationFollows) {
    using K = region_strip::Kind;
    // Side edges and moves go by the horizontal distance in the third argument; top, bottom and
    // new regions go by the pointer position in the last one. The argument a kind does not use is
    // passed as zero here.
    Params p = framed(0.0, 0.8, 0.0);
    // A quarter of the image to the right stops at 0.95 − right.
    region_strip::apply(p, {K::Left, {0, 0}}, 0.25, {0, 0});
    EXPECT_DOUBLE_EQ(p.crop.left, 0.15);
    // 0.15 − 0.5 would be negative; the side stops at 0, the image's own edge.
    region_strip::apply(p, {K::Left, {0, 0}}, -0.5, {0, 0});
    EXPECT_EQ(p.crop.left, 0.0);

    p = framed(0.1, 0.1, 0.0);
    // The crop counts from the right side, so moving that edge left by 0.2 makes it grow from 0.1
    // to 0.3.
    region_strip::apply(p, {K::Right, {0, 0}}, -0.2, {0, 0});  // right edge moves left
    EXPECT_DOUBLE_EQ(p.crop.right, 0.3);

    // Moving the frame right lowers the rotation, because the frame starts at left − rotation: 0 −
    // 0.3 wraps to 0.7. Back by 0.5 gives 1.2, which wraps to 0.2.
    region_strip::apply(p, {K::Move, {0, 0}}, 0.3, {0, 0});
    EXPECT_DOUBLE_EQ(p.rotation, 0.7);
    region_strip::apply(p, {K::Move, {0, 0}}, -0.5, {0, 0});
    EXPECT_NEAR(p.rotation, 0.2, 1e-12);

    p = Params{};
    p.vertical_shift = 0.1;
    p.crop.bottom = 0.5;
    // The pointer is in image coordinates, so the shift comes off first: 0.4 − 0.1 = 0.3. At 0.9
    // the result 0.8 is cut to 0.95 − 0.5 = 0.45, and the bottom crop is not pushed aside.
    region_strip::apply(p, {K::Top, {0, 0}}, 0, {0.5, 0.4});
    EXPECT_DOUBLE_EQ(p.crop.top, 0.3);
    region_strip::apply(p, {K::Top, {0, 0}}, 0, {0.5, 0.9});
    EXPECT_DOUBLE_EQ(p.crop.top, 0.45);
    // Counted from below and again without the shift: 1 − (0.8 − 0.1) = 0.3.
    region_strip::apply(p, {K::Bottom, {0, 0}}, 0, {0.5, 0.8});
    EXPECT_DOUBLE_EQ(p.crop.bottom, 0.3);
}

TEST(RegionStripDrag, AnOppositeSideBeyondTheLimitLeavesTheDraggedSide) {
    using K = region_strip::Kind;
    // The room left for the dragged side is 0.95 − 0.97, which is negative. Such a limit is no
    // range to clamp to, so the side keeps its value instead of jumping.
    Params p = framed(0.1, 0.97, 0.0);
    region_strip::apply(p, {K::Left, {0, 0}}, 0.2, {0, 0});
    EXPECT_EQ(p.crop.left, 0.1);
    p = Params{};
    p.crop.top = 0.2;
    p.crop.bottom = 0.99;
    region_strip::apply(p, {K::Top, {0, 0}}, 0, {0.5, 0.5});
    EXPECT_EQ(p.crop.top, 0.2);
    // The new region's top and bottom alike.
    region_strip::apply(p, {K::NewRegion, {0.2, 0.1}}, 0, {0.3, 0.6});
    // This drag is 0.5 high, far above the smallest extent, so it is the limit that holds the top
    // here and not a drag too small to count.
    EXPECT_EQ(p.crop.top, 0.2);
}

TEST(RegionStripDrag, NewRegionTakesOnlyTheDirectionsLargeEnough) {
    using K = region_strip::Kind;
    // Sides and rotation start away from their defaults, so a direction that is wrongly applied or
    // reset would show.
    Params p = framed(0.1, 0.2, 0.4);
    // 3 % wide, 40 % high: only top and bottom change.
    auto band = region_strip::apply(p, {K::NewRegion, {0.50, 0.2}}, 0, {0.53, 0.6});
    ASSERT_TRUE(band);
    EXPECT_FALSE(band->wide);
    EXPECT_TRUE(band->tall);
    EXPECT_EQ(p.rotation, 0.4);
    EXPECT_EQ(p.crop.left, 0.1);
    EXPECT_EQ(p.crop.right, 0.2);
    // The two heights become crops from the top and from the bottom: 0.2 and 1 − 0.6 = 0.4.
    EXPECT_DOUBLE_EQ(p.crop.top, 0.2);
    EXPECT_DOUBLE_EQ(p.crop.bottom, 0.4);

    // Dragged up and left past the image: corners clamped, rotation reset.
    band = region_strip::apply(p, {K::NewRegion, {0.6, 0.5}}, 0, {-0.3, 0.52});
    ASSERT_TRUE(band);
    // The returned band has its corners sorted, a at the upper left, although the drag ran to the
    // left; −0.3 is clamped to 0 first.
    EXPECT_EQ(band->a, (region_strip::UV{0.0, 0.5}));
    EXPECT_EQ(band->b, (region_strip::UV{0.6, 0.52}));
    EXPECT_TRUE(band->wide);
    EXPECT_FALSE(band->tall);
    // The band is measured on the unrotated image, and the frame starts at left − rotation, so the
    // rotation has to be 0 for the crops 0 and 1 − 0.6 = 0.4 to land on it.
    EXPECT_EQ(p.rotation, 0.0);
    EXPECT_EQ(p.crop.left, 0.0);
    EXPECT_DOUBLE_EQ(p.crop.right, 0.4);
    EXPECT_DOUBLE_EQ(p.crop.top, 0.2);  // unchanged

    // Exactly the threshold counts.
    band = region_strip::apply(p, {K::NewRegion, {0.0, 0.0}}, 0, {region_strip::kMinExtent, 0.0});
    EXPECT_TRUE(band->wide);
    // This is 1 − 0.95 as a double computes it, not the nearest value to 0.05. A region of just
    // this size therefore fits the 0.95 limit on two opposite crops.
    EXPECT_EQ(region_strip::kMinExtent, 0.050000000000000044);
}

// ------------------------------------------------------------ animation

Animation two_keys(double duration, double fps) {
    // Two keyframes that differ in rotation, 0 and 0.5. The duration is set on the first because
    // it covers the way to the next keyframe; the second keeps the default of 1, which adds no
    // frames.
    Animation a{fps, {}};
    Params p;
    unroll::add_keyframe(a, p);
    a.keyframes[0].duration = duration;
    p.rotation = 0.5;
    unroll::add_keyframe(a, p);
    return a;
}

TEST(Keyframes, FrameCountLabel) {
    // Duration times frame rate gives the steps, plus one frame for the last keyframe: 1 × 24 + 1
    // = 25. A broken count of 2.5 steps becomes 3, and 0.1 still makes one step, so that both
    // keyframes appear.
    EXPECT_EQ(unroll::frames_label(two_keys(1.0, 24)), "25 frames");
    EXPECT_EQ(unroll::frames_label(two_keys(1.0, 2.5)), "4 frames");
    EXPECT_EQ(unroll::frames_label(two_keys(0.1, 1)), "2 frames");
    Animation one{24, {}};
    unroll::add_keyframe(one, Params{});
    // A single keyframe has no way to go and is one frame; an empty list has none.
    EXPECT_EQ(unroll::frames_label(one), "1 frames");
    EXPECT_EQ(unroll::frames_label(Animation{24, {}}), "0 frames");
}

TEST(Keyframes, AddUpdateAndMovesKeepDurations) {
    Animation a{24, {}};
    Params p;
    for (double rot : {0.1, 0.2, 0.3}) {
        p.rotation = rot;
        unroll::add_keyframe(a, p);
    }
    for (const Keyframe& k : a.keyframes) EXPECT_EQ(k.duration, 1.0);
    // Different durations, so the checks below can tell which keyframe a duration belongs to.
    a.keyframes[0].duration = 2.0;
    a.keyframes[1].duration = 3.0;

    p.rotation = 0.9;
    // An update replaces the parameters and leaves the timing alone.
    unroll::update_keyframe(a, 1, p);
    EXPECT_EQ(a.keyframes[1].params.rotation, 0.9);
    EXPECT_EQ(a.keyframes[1].duration, 3.0);

    // "›" on the first card: the two swap whole.
    unroll::apply({.go_to = {}, .remove = {}, .swap = 0}, a, p);
    // Swap index 0 exchanges keyframes 0 and 1. The durations travel with their parameters and do
    // not stay at their places in the list.
    EXPECT_EQ(a.keyframes[0].params.rotation, 0.9);
    EXPECT_EQ(a.keyframes[0].duration, 3.0);
    EXPECT_EQ(a.keyframes[1].params.rotation, 0.1);
    EXPECT_EQ(a.keyframes[1].duration, 2.0);
}

TEST(Keyframes, RequestsRunGoToThenRemoveThenExchange) {
    Animation a{24, {}};
    Params p;
    for (double rot : {0.1, 0.2, 0.3, 0.4}) {
        p.rotation = rot;
        unroll::add_keyframe(a, p);
    }
    Params current;
    // Go to keyframe 0, remove keyframe 0, then exchange what are now 1 and 2.
    unroll::apply({.go_to = 0, .remove = 0, .swap = 1}, a, current);
    // The values show the order. Removing first would have loaded 0.2 here, and exchanging first
    // would have left 0.3, 0.2, 0.4 in the list instead of 0.2, 0.4, 0.3.
    EXPECT_EQ(current.rotation, 0.1);
    ASSERT_EQ(a.keyframes.size(), 3u);
    EXPECT_EQ(a.keyframes[0].params.rotation, 0.2);
    EXPECT_EQ(a.keyframes[1].params.rotation, 0.4);
    EXPECT_EQ(a.keyframes[2].params.rotation, 0.3);

    // Indices beyond the list change nothing.
    const Animation before = a;
    // Three keyframes are left, so 3 is just past the end. Swap 2 names an existing keyframe, but
    // the last one has no right neighbour to change places with.
    unroll::apply({.go_to = 7, .remove = 3, .swap = 2}, a, current);
    EXPECT_EQ(a, before);
    EXPECT_EQ(current.rotation, 0.1);
}

TEST(AnimationExport, ButtonsNeedTwoKeyframesInputsNoJobAndNoPreview) {
    AppHarness a;
    OstrelApp& app = *a.app;
    app.animation = two_keys(1.0, 24);
    EXPECT_FALSE(unroll::can_export(app));  // no inputs
    with_inputs(a);
    EXPECT_TRUE(unroll::can_export(app));
    app.playback = Playback{};
    EXPECT_FALSE(unroll::can_export(app));
    // The preview is ended first, so that the missing second keyframe is the one reason left for
    // the refusal.
    app.playback.reset();
    app.animation.keyframes.pop_back();
    EXPECT_FALSE(unroll::can_export(app));
}

TEST(AnimationExport, WithoutInputsNothingStarts) {
    AppHarness a;
    a.app->animation = two_keys(1.0, 24);
    const ostrel_test::TempDir dir;
    // The start checks for inputs itself and does not rely on a disabled button.
    unroll::start_export(*a.app, dir.path / "a.gif", true);
    EXPECT_FALSE(a.app->anim_job);
}

TEST(AnimationExport, GifOfTwoKeyframesLoopsWithTwentyFiveFrames) {
    AppHarness a;
    with_inputs(a);
    OstrelApp& app = *a.app;
    app.animation = two_keys(1.0, 24);
    // A small output keeps the 25 renders short; the frame count does not depend on it.
    for (Keyframe& k : app.animation.keyframes) k.params.output_resolution = 80;
    const ostrel_test::TempDir dir;
    const fs::path path = dir.path / "anim.gif";
    unroll::start_export(app, path, true);
    ASSERT_TRUE(app.anim_job);
    EXPECT_EQ(app.anim_job->total, 25u);
    // A running job blocks the button, although start_export itself accepts a second call and
    // replaces the job.
    EXPECT_FALSE(unroll::can_export(app));
    // Edits during the export change nothing in it.
    app.animation.keyframes.clear();
    finish_export(a);
    EXPECT_GT(a.platform.repaints, 0);

    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_FALSE(app.toasts[0].error);
    EXPECT_EQ(app.toasts[0].text, "Exported 25 frames to " + path.string());
    const auto gif = ostrel_test::read_gif(path);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_TRUE(gif.loops_forever);
    EXPECT_EQ(gif.frames.size(), 25u);
    // GIF delays are whole hundredths of a second: 100 / 24 = 4.17 becomes 4.
    EXPECT_EQ(gif.delays, std::vector<int>(25, 4));
}

TEST(AnimationExport, PngFramesAreNumberedFromZero) {
    AppHarness a;
    with_inputs(a);
    OstrelApp& app = *a.app;
    app.animation = two_keys(1.0, 24);
    for (Keyframe& k : app.animation.keyframes) k.params.output_resolution = 80;
    const ostrel_test::TempDir dir;
    // The folder does not exist yet; the export has to create it.
    const fs::path folder = dir.path / "frames";
    unroll::start_export(app, folder, false);
    finish_export(a);
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].text, "Exported 25 frames to " + folder.string());
    std::vector<std::string> expected;
    // Five digits with leading zeros make the order by name the same as the order in time.
    // Comparing the full list also shows that no other file is left in the folder.
    for (int i = 0; i < 25; ++i) expected.push_back(fmt::format("frame_{:05}.png", i));
    EXPECT_EQ(ostrel_test::files_in(folder), expected);
}

TEST(AnimationExport, CancelEndsWithTheCancelledNotice) {
    AppHarness a;
    with_inputs(a);
    OstrelApp& app = *a.app;
    app.animation = two_keys(10.0, 24);  // 241 frames: still running when cancelled
    const ostrel_test::TempDir dir;
    const fs::path path = dir.path / "anim.gif";
    unroll::start_export(app, path, true);
    ASSERT_TRUE(app.anim_job);
    // Setting the flag is a request: the thread ends at its own pace, and the job is cleared once
    // a frame has taken in its answer.
    app.anim_job->cancel->store(true);
    finish_export(a);
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].text, "Animation export cancelled.");
    EXPECT_FALSE(app.toasts[0].error);
    // A cancelled export leaves no partial file under the chosen name.
    EXPECT_FALSE(fs::exists(path));
}

TEST(AnimationExport, AWriteFailureIsAnErrorNoticeWithItsCauses) {
    AppHarness a;
    with_inputs(a);
    OstrelApp& app = *a.app;
    app.animation = two_keys(0.1, 10);
    for (Keyframe& k : app.animation.keyframes) k.params.output_resolution = 80;
    const ostrel_test::TempDir dir;
    // A path that leads through a plain file cannot be created whatever the user's permissions, so
    // the failure does not depend on the machine.
    ostrel_test::write_text(dir.path / "file", "x");
    unroll::start_export(app, dir.path / "file" / "anim.gif", true);  // a file where a folder should be
    finish_export(a);
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_TRUE(app.toasts[0].error);
    // Just the start is compared, because what follows names the path and the cause.
    EXPECT_EQ(app.toasts[0].text.rfind("Animation export failed: cannot create ", 0), 0u) << app.toasts[0].text;
    // An error notice has no expiry, so it does not vanish before it is read.
    EXPECT_FALSE(app.toasts[0].expires);
}

TEST(AnimationExport, ANewExportReplacesTheRunningOne) {
    AppHarness a;
    with_inputs(a);
    OstrelApp& app = *a.app;
    app.animation = two_keys(10.0, 24);
    const ostrel_test::TempDir dir;
    unroll::start_export(app, dir.path / "first.gif", true);
    // Taken before the second start, which puts another job in anim_job and with it another flag.
    auto first_cancel = app.anim_job->cancel;
    app.animation = two_keys(0.1, 10);
    for (Keyframe& k : app.animation.keyframes) k.params.output_resolution = 80;
    unroll::start_export(app, dir.path / "second.gif", true);
    first_cancel->store(true);  // let the unobserved thread end early
    // 0.1 × 10 + 1 = 2 frames, so the job held now is the second one and not the 241 frames of the
    // first.
    EXPECT_EQ(app.anim_job->total, 2u);
    finish_export(a);
    // The replaced export reports nothing, neither success nor cancellation.
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].text, "Exported 2 frames to " + (dir.path / "second.gif").string());
}

TEST(AnimationExport, ClosingTheApplicationStopsARunningExport) {
    AppHarness a;
    with_inputs(a);
    a.app->animation = two_keys(10.0, 24);
    const ostrel_test::TempDir dir;
    unroll::start_export(*a.app, dir.path / "anim.gif", true);
    ASSERT_TRUE(a.app->anim_job);
    // Copied out so that the flag can still be read after the application holding the job is gone.
    const auto cancel = a.app->anim_job->cancel;
    a.app.reset();
    EXPECT_TRUE(cancel->load());
}

TEST(KeyframePlayback, ThePreviewDisablesExportAndStopRestoresTheParameters) {
    AppHarness a;
    with_inputs(a);
    OstrelApp& app = *a.app;
    app.stage = Stage::Unroll;
    app.animation = two_keys(1.0, 24);
    // Neither keyframe has this rotation, so the preview's first frame is bound to differ from the
    // parameters in use.
    app.params.rotation = 0.8;
    const Params before = app.params;
    app.start_playback();
    ASSERT_TRUE(app.playback);
    EXPECT_FALSE(unroll::can_export(app));
    // Starting the playback sets it up; it is the next frame that writes the animated parameters
    // over the current ones.
    begin_frame(a);
    EXPECT_NE(app.params, before);  // the preview's first frame
    app.stop_playback();
    EXPECT_FALSE(app.playback);
    // Playing overwrites the user's parameters, so stopping has to bring them back whole, not just
    // the rotation.
    EXPECT_EQ(app.params, before);
    EXPECT_TRUE(unroll::can_export(app));
}

}  // namespace
}  // namespace ostrel::gui
