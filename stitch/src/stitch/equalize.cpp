#include "ostrel/stitch/detail/equalize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/buffer.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/stitch/detail/linalg.hpp"

namespace ostrel::stitch {

namespace {

// Shading fit.
constexpr std::size_t kShadingStep = 2;      // every 2nd row and column
constexpr float kShadingMaxRatio = 1.2f;     // largest |ln luminance ratio|
constexpr std::size_t kFewestSamples = 32;
constexpr double kSmallestWeight = 1e-6;
constexpr int kShadingSolves = 3;
constexpr double kRobustResidual = 0.2;
constexpr double kDampA = 0.0001, kDampSin = 0.002, kDampCos = 0.005;
constexpr float kFactorLow = 0.55f, kFactorHigh = 1.85f;
// Exposure.
constexpr std::size_t kExposureStep = 4;     // every 4th row and column
constexpr float kExposureMaxRatio = 0.6f;
constexpr double kDampGain = 0.02;
constexpr float kGainLow = 0.88f, kGainHigh = 1.14f;
constexpr float kGainOne = 0.0001f;
// Usable colours: neither dark nor clipped.
constexpr float kDark = 16.0f, kClipped = 246.0f;

// The view's own angle at column x.
double view_angle(std::size_t x, std::size_t width, double angle) {
    return wrap_angle((static_cast<double>(x) + 0.5) / static_cast<double>(width) * (2.0 * kPi) - kPi - angle);
}

float luminance(const float* c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// sin φ and cos φ − 1 of every column, per layer.
struct Basis {
    std::vector<double> s, c;  // layer-major: [k · width + x]
    std::size_t width = 0;

    Basis(std::span<const double> angles, std::size_t w) : s(angles.size() * w), c(angles.size() * w), width(w) {
        for (std::size_t k = 0; k < angles.size(); ++k)
            for (std::size_t x = 0; x < w; ++x) {
                const double phi = view_angle(x, w, angles[k]);
                s[k * w + x] = std::sin(phi);
                c[k * w + x] = std::cos(phi) - 1.0;
            }
    }
    double f(const ShadingModel& m, std::size_t k, std::size_t x) const {
        return m.a + m.b_sin * s[k * width + x] + m.c_cos * c[k * width + x];
    }
};

struct ShadingSample {
    std::uint32_t x;
    float r;
    float w;
    std::uint16_t i, j;
};

// The samples of every overlapping pair i < j at the pixels of the shading
// grid, pixels in row order and pairs in index order. Their number grows
// with the square of the layers that overlap, so they are made in place:
// the rows are gone through in parallel twice, first counting each row's
// samples, then writing them at their row's place.
FillVector<ShadingSample> shading_samples(std::span<const ViewLayer> layers, std::size_t width,
                                         std::size_t height) {
    const std::size_t rows = (height + kShadingStep - 1) / kShadingStep;
    std::vector<std::size_t> offset(rows + 1, 0);
    FillVector<ShadingSample> samples;
    // Calls put(row, sample) for every sample of the rows, in order.
    const auto each_sample = [&](auto&& put) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 4), [&](const tbb::blocked_range<std::size_t>& r) {
            std::vector<std::uint16_t> usable;
            std::vector<float> lum(layers.size()), weight(layers.size());
            for (std::size_t row = r.begin(); row != r.end(); ++row) {
                const std::size_t y = row * kShadingStep;
                for (std::size_t x = 0; x < width; x += kShadingStep) {
                    usable.clear();
                    for (std::size_t k = 0; k < layers.size(); ++k) {
                        const std::size_t p = held_index(layers[k], width, x, y);
                        if (p == kNotHeld || !(layers[k].weight[p] > 0.0f)) continue;
                        const float* c = layers[k].colour.data() + p * 3;
                        const float l = luminance(c);
                        if (!(l >= kDark) || !(std::max({c[0], c[1], c[2]}) <= kClipped)) continue;
                        lum[k] = l;
                        weight[k] = layers[k].weight[p];
                        usable.push_back(static_cast<std::uint16_t>(k));
                    }
                    for (std::size_t a = 0; a < usable.size(); ++a)
                        for (std::size_t b = a + 1; b < usable.size(); ++b) {
                            const std::uint16_t i = usable[a], j = usable[b];
                            const float ratio = std::log(lum[i] / lum[j]);
                            if (!(std::fabs(ratio) <= kShadingMaxRatio)) continue;
                            put(row, ShadingSample{static_cast<std::uint32_t>(x), ratio,
                                                   std::min(weight[i], weight[j]), i, j});
                        }
                }
            }
        });
    };
    std::vector<std::size_t> count(rows, 0);
    each_sample([&](std::size_t row, const ShadingSample&) { ++count[row]; });
    for (std::size_t row = 0; row < rows; ++row) offset[row + 1] = offset[row] + count[row];
    samples.resize(offset[rows]);
    // Each row writes from its own place on; `count` becomes its next one.
    std::copy(offset.begin(), offset.end() - 1, count.begin());
    each_sample([&](std::size_t row, const ShadingSample& sample) { samples[count[row]++] = sample; });
    return samples;
}

// One weighted least-squares solve of the shading models. Each sample adds
// weight · rowᵀ·row to the matrix, the row holding (1, S_i, C_i) at layer
// i's variables and −(1, S_j, C_j) at layer j's. The sums run over the
// samples in order; they are split by matrix row over the layers, each task
// owning the three rows of one layer and going through that layer's samples
// in order, which keeps every entry's order. A task sums into its own rows
// apart from the others' (rows side by side would share cache lines) and
// copies them in at the end. `weight(s)` gives sample s's weight; neither
// the weights nor each layer's list of samples are kept, since with many
// layers the samples alone take hundreds of megabytes.
template <class Weight>
std::optional<std::vector<ShadingModel>> solve_shading(std::span<const ShadingSample> samples, std::size_t n,
                                                       Weight&& weight, const Basis& basis, double lambda) {
    const std::size_t dim = 3 * n;
    std::vector<double> matrix(dim * dim, 0.0), rhs(dim, 0.0);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t layer) {
        std::vector<double> rows(3 * dim, 0.0), sums(3, 0.0);
        for (std::size_t s = 0; s < samples.size(); ++s) {
            const ShadingSample& sample = samples[s];
            if (sample.i != layer && sample.j != layer) continue;
            const std::size_t bi = sample.i * basis.width + sample.x, bj = sample.j * basis.width + sample.x;
            const double row[6] = {1.0, basis.s[bi], basis.c[bi], -1.0, -basis.s[bj], -basis.c[bj]};
            const std::size_t column[6] = {3u * sample.i, 3u * sample.i + 1, 3u * sample.i + 2,
                                           3u * sample.j, 3u * sample.j + 1, 3u * sample.j + 2};
            const std::size_t own = sample.i == layer ? 0 : 3;
            const double w = weight(s);
            const double wr = w * static_cast<double>(sample.r);
            for (std::size_t p = own; p < own + 3; ++p) {
                double* m = rows.data() + (p - own) * dim;
                const double wp = w * row[p];
                for (std::size_t q = 0; q < 6; ++q) m[column[q]] += wp * row[q];
                sums[p - own] += wr * row[p];
            }
        }
        std::copy(rows.begin(), rows.end(), matrix.begin() + static_cast<std::ptrdiff_t>(3 * layer * dim));
        std::copy(sums.begin(), sums.end(), rhs.begin() + static_cast<std::ptrdiff_t>(3 * layer));
    });
    // λ · (Σ a_k)² fixes the common level; light damping keeps every
    // variable determined.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t m = 0; m < n; ++m) matrix[3 * k * dim + 3 * m] += lambda;
    for (std::size_t k = 0; k < n; ++k) {
        matrix[(3 * k) * dim + 3 * k] += lambda * kDampA;
        matrix[(3 * k + 1) * dim + 3 * k + 1] += lambda * kDampSin;
        matrix[(3 * k + 2) * dim + 3 * k + 2] += lambda * kDampCos;
    }
    const auto x = cholesky_solve(matrix, rhs, dim);
    if (!x) return std::nullopt;
    std::vector<ShadingModel> models(n);
    for (std::size_t k = 0; k < n; ++k) models[k] = {(*x)[3 * k], (*x)[3 * k + 1], (*x)[3 * k + 2]};
    return models;
}

// Multiplies every covered pixel's channels of each layer by factor(k, x, c)
// (x the grid column) and clamps them to [0, 255]; layers and their rows in
// parallel.
template <class Factor>
void scale_layers(std::span<ViewLayer> layers, std::span<const char> skip, std::size_t width, std::size_t height,
                  Factor&& factor) {
    tbb::parallel_for(std::size_t{0}, layers.size(), [&](std::size_t k) {
        if (skip[k]) return;
        ViewLayer& layer = layers[k];
        const std::size_t columns = held_columns(layer, width);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height, 8), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t y = r.begin(); y != r.end(); ++y)
                for (std::size_t dx = 0; dx < columns; ++dx) {
                    const std::size_t x = (layer.first_column + dx) % width;
                    const std::size_t p = y * columns + dx;
                    if (!(layer.weight[p] > 0.0f)) continue;
                    for (std::size_t c = 0; c < 3; ++c) {
                        float& v = layer.colour[p * 3 + c];
                        v = std::clamp(v * factor(k, x, c), 0.0f, 255.0f);
                    }
                }
        });
    });
}

void check_layers(std::span<const ViewLayer> layers, std::size_t width, std::size_t height) {
    if (layers.size() > 0xFFFF) invariant_failed("equalisation: too many layers");
    for (const ViewLayer& l : layers)
        if (!layer_fits(l, width, height)) invariant_failed("equalisation: layer size mismatch");
}

}  // namespace

std::optional<std::vector<ShadingModel>> fit_shading(std::span<const ViewLayer> layers,
                                                     std::span<const double> angles, std::size_t width,
                                                     std::size_t height) {
    check_layers(layers, width, height);
    if (angles.size() != layers.size()) invariant_failed("fit_shading: one angle per layer needed");
    const std::size_t n = layers.size();
    if (n == 0 || width == 0 || height == 0) return std::nullopt;

    const FillVector<ShadingSample> samples = shading_samples(layers, width, height);
    double weight_sum = 0.0;
    for (const ShadingSample& s : samples) weight_sum += static_cast<double>(s.w);
    if (samples.size() < kFewestSamples || !(weight_sum > kSmallestWeight)) return std::nullopt;
    const double lambda = std::max(weight_sum / static_cast<double>(n), 1.0);

    const Basis basis(angles, width);
    std::vector<ShadingModel> models(n);
    for (int solve = 0; solve < kShadingSolves; ++solve) {
        // The first solve takes the samples' own weights; the later ones
        // lower those of samples the previous solution leaves far off.
        const auto weight = [&](std::size_t s) {
            const ShadingSample& sample = samples[s];
            double w = static_cast<double>(sample.w);
            if (solve > 0) {
                const double e = std::fabs(basis.f(models[sample.i], sample.i, sample.x) -
                                           basis.f(models[sample.j], sample.j, sample.x) -
                                           static_cast<double>(sample.r));
                if (e > kRobustResidual) w *= kRobustResidual / e;
            }
            return w;
        };
        auto solved = solve_shading(samples, n, weight, basis, lambda);
        if (!solved) return std::nullopt;
        models = std::move(*solved);
    }

    // Level: the model of the strongest layer at each pixel of the grid
    // averages to 0.
    double level_sum = 0.0;
    std::size_t level_count = 0;
    for (std::size_t y = 0; y < height; y += kShadingStep)
        for (std::size_t x = 0; x < width; x += kShadingStep) {
            std::size_t best = n;
            float best_weight = 0.0f;
            for (std::size_t k = 0; k < n; ++k) {
                const float w = weight_at(layers[k], width, x, y);
                if (w > 0.0f && (best == n || w > best_weight)) best = k, best_weight = w;
            }
            if (best == n) continue;
            level_sum += basis.f(models[best], best, x);
            ++level_count;
        }
    const double level = level_count > 0 ? level_sum / static_cast<double>(level_count) : 0.0;
    for (ShadingModel& m : models) m.a -= level;
    return models;
}

std::vector<float> shading_factors(const ShadingModel& model, double angle, std::size_t width) {
    std::vector<float> g(width);
    for (std::size_t x = 0; x < width; ++x) {
        const double phi = view_angle(x, width, angle);
        const double f = model.a + model.b_sin * std::sin(phi) + model.c_cos * (std::cos(phi) - 1.0);
        g[x] = std::clamp(std::exp(-static_cast<float>(f)), kFactorLow, kFactorHigh);
    }
    return g;
}

std::vector<std::array<float, 3>> exposure_gains(std::span<const ViewLayer> layers, std::size_t width,
                                                 std::size_t height) {
    check_layers(layers, width, height);
    const std::size_t n = layers.size();
    std::vector<std::array<float, 3>> gains(n, {1.0f, 1.0f, 1.0f});
    // The channels are independent fits: one task each.
    tbb::parallel_for(std::size_t{0}, std::size_t{3}, [&](std::size_t channel) {
        std::vector<double> matrix(n * n, 0.0), rhs(n, 0.0);
        double weight_sum = 0.0;
        for (std::size_t y = 0; y < height; y += kExposureStep)
            for (std::size_t x = 0; x < width; x += kExposureStep) {
                for (std::size_t u = 0; u < n; ++u) {
                    const std::size_t pu = held_index(layers[u], width, x, y);
                    if (pu == kNotHeld) continue;
                    const float wu = layers[u].weight[pu];
                    const float vu = layers[u].colour[pu * 3 + channel];
                    if (!(wu > 0.0f) || !(vu >= kDark && vu <= kClipped)) continue;
                    for (std::size_t v = u + 1; v < n; ++v) {
                        const std::size_t pv = held_index(layers[v], width, x, y);
                        if (pv == kNotHeld) continue;
                        const float wv = layers[v].weight[pv];
                        const float vv = layers[v].colour[pv * 3 + channel];
                        if (!(wv > 0.0f) || !(vv >= kDark && vv <= kClipped)) continue;
                        const float r = std::log(vu / vv);
                        if (!(std::fabs(r) <= kExposureMaxRatio)) continue;
                        const double w = static_cast<double>(std::min(wu, wv));
                        matrix[u * n + u] += w;
                        matrix[v * n + v] += w;
                        matrix[u * n + v] -= w;
                        matrix[v * n + u] -= w;
                        rhs[u] += w * static_cast<double>(r);
                        rhs[v] -= w * static_cast<double>(r);
                        weight_sum += w;
                    }
                }
            }
        if (!(weight_sum > kSmallestWeight)) return;
        // λ on every entry softly fixes Σ x = 0.
        const double lambda = std::max(weight_sum / static_cast<double>(n), 1.0);
        for (double& m : matrix) m += lambda;
        for (std::size_t k = 0; k < n; ++k) matrix[k * n + k] += lambda * kDampGain;
        const auto x = cholesky_solve(matrix, rhs, n);
        if (!x) return;
        for (std::size_t k = 0; k < n; ++k)
            gains[k][channel] = std::clamp(std::exp(-static_cast<float>((*x)[k])), kGainLow, kGainHigh);
    });
    return gains;
}

void equalize_exposure_and_shading(std::span<ViewLayer> layers, std::span<const double> angles,
                                   std::span<const std::size_t> views, std::size_t width, std::size_t height,
                                   bool debug) {
    if (views.size() != layers.size()) invariant_failed("equalisation: one view index per layer needed");
    const auto models = fit_shading(layers, angles, width, height);
    if (!models) return;
    const std::size_t n = layers.size();
    if (debug)
        for (std::size_t k = 0; k < n; ++k)
            fmt::print(stderr, "shading view {}: a={:+.3f}, b_sin={:+.3f}, c_cos={:+.3f}\n", views[k],
                       (*models)[k].a, (*models)[k].b_sin, (*models)[k].c_cos);

    std::vector<std::vector<float>> factors(n);
    for (std::size_t k = 0; k < n; ++k) factors[k] = shading_factors((*models)[k], angles[k], width);
    const std::vector<char> none(n, 0);
    scale_layers(layers, none, width, height,
                 [&](std::size_t k, std::size_t x, std::size_t) { return factors[k][x]; });

    const auto gains = exposure_gains(layers, width, height);
    std::vector<char> unchanged(n, 0);
    for (std::size_t k = 0; k < n; ++k)
        unchanged[k] = std::all_of(gains[k].begin(), gains[k].end(),
                                   [](float g) { return std::fabs(g - 1.0f) <= kGainOne; });
    scale_layers(layers, unchanged, width, height,
                 [&](std::size_t k, std::size_t, std::size_t c) { return gains[k][c]; });
}

}  // namespace ostrel::stitch
