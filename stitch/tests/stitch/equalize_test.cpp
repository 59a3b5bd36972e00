// Exposure and shading equalisation of view layers: what it achieves on
// layers of one painted texture seen by differently exposed or camera-lit
// views, which pixels it ignores, the bounds of its factors and gains, when
// it does nothing, and its diagnostic line.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/stitch/detail/equalize.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel::stitch {
namespace {

using ostrel_test::deg;
using ostrel_test::pi;

double wrapped(double x) {
    double r = std::fmod(x + pi, 2.0 * pi);
    if (r < 0.0) r += 2.0 * pi;
    return r - pi;
}

double column_angle(std::size_t x, std::size_t w) { return (double(x) + 0.5) / double(w) * 2.0 * pi - pi; }

// The painted texture of the test scenes over the unrolling grid, (angle,
// height) of every pixel, unshaded.
const std::vector<std::array<double, 3>>& texture_grid(std::size_t w, std::size_t h) {
    static std::size_t cached_w = 0, cached_h = 0;
    static std::vector<std::array<double, 3>> grid;
    if (cached_w != w || cached_h != h) {
        ostrel_test::scene::SurfaceTexture texture;
        texture.seed = 7;
        grid.resize(w * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                grid[y * w + x] = ostrel_test::scene::texture_colour(texture, column_angle(x, w),
                                                                     (double(y) + 0.5) / double(h), 110.0, 400.0);
        cached_w = w;
        cached_h = h;
    }
    return grid;
}

// A view of the texture placed at `angle`: it covers ±80° around its angle
// with weight cos² φ, its colours scaled by `gain` and, when lit from the
// camera, by cos φ of its own angle φ.
struct ViewSpec {
    double angle = 0.0;
    double gain = 1.0;
    bool camera_lit = false;
};

ViewLayer render(const ViewSpec& v, std::size_t w, std::size_t h) {
    const auto& grid = texture_grid(w, h);
    ViewLayer l;
    l.colour.assign(w * h * 3, 0.0f);
    l.weight.assign(w * h, 0.0f);
    for (std::size_t x = 0; x < w; ++x) {
        const double phi = wrapped(column_angle(x, w) - v.angle);
        if (std::fabs(phi) > 80.0 * deg) continue;
        const double c = std::cos(phi);
        const double scale = v.gain * (v.camera_lit ? c : 1.0);
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t p = y * w + x;
            l.weight[p] = std::max(float(c * c), 0.0001f);
            for (std::size_t k = 0; k < 3; ++k)
                l.colour[p * 3 + k] = float(std::clamp(grid[p][k] * scale, 0.0, 255.0));
        }
    }
    return l;
}

struct Views {
    std::vector<ViewLayer> layers;
    std::vector<double> angles;
    std::vector<std::size_t> indices;
};

Views render_all(const std::vector<ViewSpec>& specs, std::size_t w, std::size_t h) {
    Views v;
    for (std::size_t k = 0; k < specs.size(); ++k) {
        v.layers.push_back(render(specs[k], w, h));
        v.angles.push_back(specs[k].angle);
        v.indices.push_back(k);
    }
    return v;
}

void equalize(Views& v, std::size_t w, std::size_t h, bool debug = false) {
    equalize_exposure_and_shading(v.layers, v.angles, v.indices, w, h, debug);
}

float luminance_at(const ViewLayer& l, std::size_t p) {
    return 0.299f * l.colour[p * 3] + 0.587f * l.colour[p * 3 + 1] + 0.114f * l.colour[p * 3 + 2];
}

// ln(luminance of a / luminance of b) at every pixel both cover, where both
// are lit at all.
std::vector<double> log_ratios(const ViewLayer& a, const ViewLayer& b) {
    std::vector<double> out;
    for (std::size_t p = 0; p < a.weight.size(); ++p) {
        if (!(a.weight[p] > 0.0f && b.weight[p] > 0.0f)) continue;
        const float la = luminance_at(a, p), lb = luminance_at(b, p);
        if (la > 0.0f && lb > 0.0f) out.push_back(std::log(double(la) / double(lb)));
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double mean_abs(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += std::fabs(x);
    return v.empty() ? 0.0 : s / double(v.size());
}

bool same_bits(const std::vector<ViewLayer>& a, const std::vector<ViewLayer>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].colour.size() != b[k].colour.size() || a[k].weight != b[k].weight ||
            std::memcmp(a[k].colour.data(), b[k].colour.data(), a[k].colour.size() * sizeof(float)) != 0)
            return false;
    return true;
}

constexpr std::size_t W = 360, H = 96;

TEST(Equalize, BringsAnOverexposedViewBackToItsNeighbour) {
    Views v = render_all({{0.0, 1.0}, {60.0 * deg, 1.1}}, W, H);
    const double before = std::exp(median(log_ratios(v.layers[1], v.layers[0])));
    EXPECT_NEAR(before, 1.1, 0.005);
    equalize(v, W, H);
    const double after = std::exp(median(log_ratios(v.layers[1], v.layers[0])));
    RecordProperty("median_ratio_before", std::to_string(before));
    RecordProperty("median_ratio_after", std::to_string(after));
    std::printf("median luminance ratio over the overlap: %.5f before, %.5f after\n", before, after);
    EXPECT_NEAR(after, 1.0, 0.01);
}

TEST(FitShading, ResistsOutliers) {
    // A view exposed 1.1 times brighter, and a quarter of its overlap
    // (scattered pixels) three times darker instead: the robust solves keep
    // the level difference near ln 1.1, where plain least squares would be
    // pulled below 0 (about 0.75 · ln 1.1 + 0.25 · ln(1.1 / 3)).
    Views v = render_all({{0.0, 1.0}, {60.0 * deg, 1.1}}, W, H);
    std::size_t n = 0;
    for (std::size_t p = 0; p < W * H; ++p) {
        if (!(v.layers[0].weight[p] > 0.0f && v.layers[1].weight[p] > 0.0f)) continue;
        if ((p * 2654435761u >> 7) % 4 != 0 || luminance_at(v.layers[1], p) < 3.0f * 17.0f) continue;
        for (std::size_t c = 0; c < 3; ++c) v.layers[1].colour[p * 3 + c] /= 3.0f;
        ++n;
    }
    ASSERT_GT(n, 500u);
    const auto models = fit_shading(v.layers, v.angles, W, H);
    ASSERT_TRUE(models);
    const double step = (*models)[1].a - (*models)[0].a;
    std::printf("level difference %.4f (ln 1.1 = %.4f)\n", step, std::log(1.1));
    EXPECT_NEAR(step, std::log(1.1), 0.1);
}

TEST(FitShading, LevelsOnTheStrongestViewOfEachPixel) {
    // Three views of unequal exposure and share of the unrolling: the
    // models of the views that win the pixels of the grid average to 0, so
    // the brightness of the whole stays where the views put it.
    Views v = render_all({{0.0, 1.0, true}, {70.0 * deg, 1.25, true}, {150.0 * deg, 0.9, false}}, W, H);
    const auto models = fit_shading(v.layers, v.angles, W, H);
    ASSERT_TRUE(models);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t y = 0; y < H; y += 2)
        for (std::size_t x = 0; x < W; x += 2) {
            const std::size_t p = y * W + x;
            std::size_t best = 3;
            for (std::size_t k = 0; k < 3; ++k)
                if (v.layers[k].weight[p] > 0.0f && (best == 3 || v.layers[k].weight[p] > v.layers[best].weight[p]))
                    best = k;
            if (best == 3) continue;
            const ShadingModel& m = (*models)[best];
            const double phi = wrapped(column_angle(x, W) - v.angles[best]);
            sum += m.a + m.b_sin * std::sin(phi) + m.c_cos * (std::cos(phi) - 1.0);
            ++count;
        }
    ASSERT_GT(count, 0u);
    EXPECT_NEAR(sum / double(count), 0.0, 1e-9);
    // Not trivially: the models differ in level.
    EXPECT_GT(std::fabs((*models)[1].a - (*models)[2].a), 0.1);
}

TEST(Equalize, HalvesTheDisagreementOfCameraLitViews) {
    Views v = render_all({{0.0, 1.0, true}, {45.0 * deg, 1.0, true}}, W, H);
    const double before = mean_abs(log_ratios(v.layers[0], v.layers[1]));
    equalize(v, W, H);
    const double after = mean_abs(log_ratios(v.layers[0], v.layers[1]));
    RecordProperty("mean_abs_log_ratio_before", std::to_string(before));
    RecordProperty("mean_abs_log_ratio_after", std::to_string(after));
    std::printf("mean |ln luminance ratio| over the overlap: %.5f before, %.5f after\n", before, after);
    EXPECT_GT(before, 0.1);
    EXPECT_LE(after, 0.5 * before);
}

TEST(Equalize, KeepsColoursInRangeUncoveredPixelsBlackAndWeightsAsTheyWere) {
    // Four camera-lit views, one bright enough to clip, one dark.
    const Views input = render_all(
        {{0.0, 1.0, true}, {70.0 * deg, 1.6, true}, {160.0 * deg, 0.7, true}, {-100.0 * deg, 1.0, true}}, W, H);
    Views v = input;
    equalize(v, W, H);
    EXPECT_FALSE(same_bits(v.layers, input.layers));
    for (std::size_t k = 0; k < v.layers.size(); ++k) {
        EXPECT_EQ(v.layers[k].weight, input.layers[k].weight) << k;
        for (std::size_t p = 0; p < W * H; ++p)
            for (std::size_t c = 0; c < 3; ++c) {
                const float value = v.layers[k].colour[p * 3 + c];
                if (v.layers[k].weight[p] == 0.0f) {
                    ASSERT_EQ(value, 0.0f) << k << ", " << p;
                } else {
                    ASSERT_GE(value, 0.0f) << k << ", " << p;
                    ASSERT_LE(value, 255.0f) << k << ", " << p;
                }
            }
    }
}

TEST(Equalize, OneThreadAndAllThreadsGiveTheSameBits) {
    const Views input = render_all(
        {{0.0, 1.0, true}, {50.0 * deg, 1.15, true}, {110.0 * deg, 0.9, true}, {-120.0 * deg, 1.05, false}}, W, H);
    Views one = input, all = input;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        equalize(one, W, H);
    }
    equalize(all, W, H);
    EXPECT_FALSE(same_bits(all.layers, input.layers));
    EXPECT_TRUE(same_bits(one.layers, all.layers));
}

// Two flat grey layers overlapping only in column 32 (columns 0..32 and
// 32..63), the second brighter: the overlap gives one shading sample every
// second row.
struct ThinOverlap {
    std::size_t rows;
    bool equalised;
};

TEST(Equalize, NeedsThirtyTwoShadingSamples) {
    for (const ThinOverlap& c : std::vector<ThinOverlap>{{62, false}, {64, true}, {2, false}}) {
        constexpr std::size_t w = 64;
        std::vector<ViewLayer> layers(2);
        for (std::size_t k = 0; k < 2; ++k) {
            layers[k].colour.assign(w * c.rows * 3, 0.0f);
            layers[k].weight.assign(w * c.rows, 0.0f);
            for (std::size_t y = 0; y < c.rows; ++y)
                for (std::size_t x = k == 0 ? 0 : 32; x <= (k == 0 ? 32 : w - 1); ++x) {
                    layers[k].weight[y * w + x] = 0.5f;
                    for (std::size_t ch = 0; ch < 3; ++ch) layers[k].colour[(y * w + x) * 3 + ch] = k == 0 ? 100.0f : 120.0f;
                }
        }
        const std::vector<double> angles{-0.5 * pi, 0.5 * pi};
        EXPECT_EQ(fit_shading(layers, angles, w, c.rows).has_value(), c.equalised) << c.rows << " rows";
        auto out = layers;
        equalize_exposure_and_shading(out, angles, std::vector<std::size_t>{0, 1}, w, c.rows, false);
        // Skipped means the exposure step too: its grid sees the overlap.
        EXPECT_EQ(!same_bits(out, layers), c.equalised) << c.rows << " rows";
    }
}

// Two views of the unshaded texture at one exposure agree everywhere, so
// equalising leaves them bit for bit as they are. Then the pixels of the
// overlap on one grid get other colours in the two layers: pixels the fits
// must ignore leave the layers as they are; the same pixels just inside
// the limits change them.
struct Planted {
    std::string name;
    std::array<float, 3> first, second;
    bool exposure_grid;  // every 4th row and column; else every 2nd, but not every 4th
    bool counted;
};

void PrintTo(const Planted& c, std::ostream* os) { *os << c.name; }

class EqualizeIgnores : public testing::TestWithParam<Planted> {};

TEST_P(EqualizeIgnores, UnusablePixels) {
    const Planted& c = GetParam();
    Views v = render_all({{0.0, 1.0}, {60.0 * deg, 1.0}}, W, H);
    Views agreed = v;
    equalize(agreed, W, H);
    ASSERT_TRUE(same_bits(agreed.layers, v.layers));

    std::size_t planted = 0;
    for (std::size_t y = c.exposure_grid ? 0 : 2; y < H; y += 4)
        for (std::size_t x = c.exposure_grid ? 0 : 2; x < W; x += 4) {
            const std::size_t p = y * W + x;
            if (!(v.layers[0].weight[p] > 0.0f && v.layers[1].weight[p] > 0.0f)) continue;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                v.layers[0].colour[p * 3 + ch] = c.first[ch];
                v.layers[1].colour[p * 3 + ch] = c.second[ch];
            }
            ++planted;
        }
    ASSERT_GT(planted, 100u);
    const Views input = v;
    equalize(v, W, H);
    EXPECT_EQ(!same_bits(v.layers, input.layers), c.counted);
}

// The exposure cases clip G and B, which keeps the pixels out of the
// shading fit and leaves the red channel to the exposure fit alone.
INSTANTIATE_TEST_SUITE_P(
    Limits, EqualizeIgnores,
    testing::Values(Planted{"DarkFirst", {15, 15, 15}, {20, 20, 20}, false, false},
                    Planted{"DarkSecond", {20, 20, 20}, {15, 15, 15}, false, false},
                    Planted{"JustBright", {17, 17, 17}, {20, 20, 20}, false, true},
                    Planted{"ClippedFirst", {247, 100, 100}, {230, 100, 100}, false, false},
                    Planted{"ClippedSecond", {230, 100, 100}, {100, 100, 247}, false, false},
                    Planted{"JustUnclipped", {246, 100, 100}, {230, 100, 100}, false, true},
                    Planted{"LuminanceRatioBeyondLimit", {100, 100, 100}, {30, 30, 30}, false, false},  // ln 3.33
                    Planted{"LuminanceRatioWithinLimit", {100, 100, 100}, {31, 31, 31}, false, true},   // ln 3.23
                    Planted{"ChannelRatioBeyondLimit", {100, 250, 250}, {183, 250, 250}, true, false},  // ln 1.83
                    Planted{"ChannelRatioWithinLimit", {100, 250, 250}, {180, 250, 250}, true, true},   // ln 1.8
                    Planted{"DarkChannel", {15, 250, 250}, {20, 250, 250}, true, false},
                    Planted{"JustBrightChannel", {16, 250, 250}, {20, 250, 250}, true, true},
                    Planted{"ClippedChannel", {247, 250, 250}, {230, 250, 250}, true, false},
                    Planted{"JustUnclippedChannel", {246, 250, 250}, {230, 250, 250}, true, true}),
    [](const testing::TestParamInfo<Planted>& info) { return info.param.name; });

TEST(ShadingFactors, StayWithinTheirRange) {
    struct Case {
        ShadingModel model;
        float low, high;  // the factors' range over the columns
    };
    const std::vector<Case> cases{
        {{0.0, 0.0, 0.0}, 1.0f, 1.0f},
        {{-5.0, 0.0, 0.0}, 1.85f, 1.85f},  // exp(5), clamped
        {{5.0, 0.0, 0.0}, 0.55f, 0.55f},   // exp(−5), clamped
        {{0.0, 2.0, 0.0}, 0.55f, 1.85f},   // exp(∓2 sin φ) reaches both bounds
        {{0.0, 0.2, 0.0}, float(std::exp(-0.2)), float(std::exp(0.2))},
    };
    constexpr std::size_t w = 720;
    for (const Case& c : cases) {
        const std::vector<float> g = shading_factors(c.model, 0.3, w);
        ASSERT_EQ(g.size(), w);
        const auto [low, high] = std::minmax_element(g.begin(), g.end());
        EXPECT_NEAR(*low, c.low, 1e-4f) << c.model.a << " " << c.model.b_sin;
        EXPECT_NEAR(*high, c.high, 1e-4f) << c.model.a << " " << c.model.b_sin;
    }
    // The view's own angle: b_sin bends the factor around the view at 0.3
    // rad, darkening the side of positive φ.
    const std::vector<float> g = shading_factors({0.0, 0.2, 0.0}, 0.3, w);
    const std::size_t centre = std::size_t((0.3 + pi) / (2.0 * pi) * w);
    EXPECT_NEAR(g[centre], 1.0f, 2e-3f);
    EXPECT_LT(g[(centre + 90) % w], 1.0f);
    EXPECT_GT(g[(centre + w - 90) % w], 1.0f);
}

TEST(ExposureGains, AreClampedAndOneWithoutUsableOverlap) {
    // Layer 1 shows red 1.8 times, green as is and blue 1.05 times brighter
    // than layer 0; blue is clipped in both on the top half.
    constexpr std::size_t w = 64, h = 32;
    std::vector<ViewLayer> layers(2);
    for (std::size_t k = 0; k < 2; ++k) {
        layers[k].weight.assign(w * h, 0.8f);
        layers[k].colour.resize(w * h * 3);
        for (std::size_t p = 0; p < w * h; ++p) {
            layers[k].colour[p * 3] = k == 0 ? 100.0f : 180.0f;
            layers[k].colour[p * 3 + 1] = 90.0f;
            layers[k].colour[p * 3 + 2] = k == 0 ? 120.0f : 126.0f;
        }
    }
    auto gains = exposure_gains(layers, w, h);
    ASSERT_EQ(gains.size(), 2u);
    EXPECT_EQ(gains[0][0], 1.14f);
    EXPECT_EQ(gains[1][0], 0.88f);
    EXPECT_EQ(gains[0][1], 1.0f);
    EXPECT_EQ(gains[1][1], 1.0f);
    EXPECT_GT(gains[0][2], 1.0f);
    EXPECT_LT(gains[1][2], 1.0f);
    EXPECT_NEAR(gains[0][2] / gains[1][2], 1.05f, 1e-3f);

    // Blue clipped in one of the layers everywhere: no overlap to fit.
    for (std::size_t p = 0; p < w * h; ++p) layers[1].colour[p * 3 + 2] = 250.0f;
    gains = exposure_gains(layers, w, h);
    EXPECT_EQ(gains[0][2], 1.0f);
    EXPECT_EQ(gains[1][2], 1.0f);
}

TEST(Equalize, WritesOneShadingLinePerLayerWhenAsked) {
    Views v = render_all({{0.0, 1.0, true}, {45.0 * deg, 1.1, true}}, W, H);
    v.indices = {3, 7};
    const auto models = fit_shading(v.layers, v.angles, W, H);
    ASSERT_TRUE(models);

    Views quiet = v;
    testing::internal::CaptureStderr();
    equalize(quiet, W, H, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    equalize(v, W, H, true);
    const std::string text = testing::internal::GetCapturedStderr();
    std::string expected;
    for (std::size_t k = 0; k < 2; ++k) {
        char line[160];
        std::snprintf(line, sizeof line, "shading view %zu: a=%+.3f, b_sin=%+.3f, c_cos=%+.3f\n", v.indices[k],
                      (*models)[k].a, (*models)[k].b_sin, (*models)[k].c_cos);
        expected += line;
    }
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("(shading view [37]: a=[+-][0-9]+\\.[0-9]{3}, b_sin=[+-][0-9]+\\.[0-9]{3}, "
                         "c_cos=[+-][0-9]+\\.[0-9]{3}\n){2}")))
        << text;
}

}  // namespace
}  // namespace ostrel::stitch
