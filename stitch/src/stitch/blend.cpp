#include "ostrel/stitch/detail/blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/invariant.hpp"

namespace ostrel::stitch {

namespace {

// Runs body(y) for every row y < height on the pool; each call writes only
// the outputs of its own row.
template <class F>
void blend_rows(std::size_t height, F&& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height, 4), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t y = r.begin(); y != r.end(); ++y) body(y);
    });
}

// The smaller float that is not a number loses, as with std::fmax.
float max_ignoring_nan(float a, float b) {
    if (std::isnan(b)) return a;
    if (std::isnan(a)) return b;
    return b > a ? b : a;
}

std::size_t half_up(std::size_t n) { return std::max<std::size_t>((n + 1) / 2, 1); }

// blur_down for images of C channels; the seam masks go through it with one
// channel, which gives exactly the first channel of the three-channel
// filter run on (mask, 0, 0).
template <std::size_t C>
PyramidLevel blur_down_channels(std::span<const float> in, std::size_t w, std::size_t h) {
    PyramidLevel out;
    out.width = half_up(w);
    out.height = half_up(h);
    if (w == 0 || h == 0) invariant_failed("blur_down: empty image");
    if (in.size() != w * h * C) invariant_failed("blur_down: image size mismatch");
    const std::size_t ow = out.width, oh = out.height;

    // Only the columns that are kept, 2i, need the horizontal pass.
    std::vector<std::size_t> taps(ow * 5);
    for (std::size_t i = 0; i < ow; ++i) {
        const std::size_t x = std::min(2 * i, w - 1);
        for (std::size_t k = 0; k < 5; ++k) taps[i * 5 + k] = (x + 2 * w + k - 2) % w;
    }
    Plane across;
    across.resize(ow * h * C);
    blend_rows(h, [&](std::size_t y) {
        const float* row = in.data() + y * w * C;
        float* dst = across.data() + y * ow * C;
        for (std::size_t i = 0; i < ow; ++i) {
            const std::size_t* t = taps.data() + i * 5;
            for (std::size_t c = 0; c < C; ++c) {
                const float s = row[t[0] * C + c] + 4.0f * row[t[1] * C + c] + 6.0f * row[t[2] * C + c] +
                                4.0f * row[t[3] * C + c] + row[t[4] * C + c];
                dst[i * C + c] = s * 0.0625f;
            }
        }
    });

    out.image.resize(ow * oh * C);
    blend_rows(oh, [&](std::size_t t) {
        const float* r[5];
        for (std::size_t k = 0; k < 5; ++k) {
            const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(2 * t + k) - 2;
            const auto clamped =
                static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(q, 0, static_cast<std::ptrdiff_t>(h) - 1));
            r[k] = across.data() + clamped * ow * C;
        }
        float* dst = out.image.data() + t * ow * C;
        for (std::size_t j = 0; j < ow * C; ++j) {
            const float s = r[0][j] + 4.0f * r[1][j] + 6.0f * r[2][j] + 4.0f * r[3][j] + r[4][j];
            dst[j] = s * 0.0625f;
        }
    });
    return out;
}

// Where output row or column i of an enlargement samples its input of n
// rows or columns: the two neighbours and the share of the second.
struct Tap {
    std::size_t first = 0;
    std::size_t second = 0;
    float share = 0.0f;
};

std::vector<Tap> column_taps(std::size_t w, std::size_t target) {
    std::vector<Tap> taps(target);
    for (std::size_t j = 0; j < target; ++j) {
        const float sx = std::max((static_cast<float>(j) + 0.5f) * 0.5f - 0.5f, 0.0f);
        const float fl = std::floor(sx);
        const auto x = static_cast<std::size_t>(fl);
        taps[j] = {x % w, (x + 1) % w, sx - fl};
    }
    return taps;
}

std::vector<Tap> row_taps(std::size_t h, std::size_t target) {
    std::vector<Tap> taps(target);
    for (std::size_t i = 0; i < target; ++i) {
        const float sy = std::clamp((static_cast<float>(i) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(h - 1));
        const float fl = std::floor(sy);
        const auto y = static_cast<std::size_t>(fl);
        taps[i] = {y, std::min(y + 1, h - 1), sy - fl};
    }
    return taps;
}

void check_inputs(std::span<const Plane> filled, std::span<const Plane> masks,
                  std::size_t width, std::size_t height) {
    if (filled.size() != masks.size()) invariant_failed("blend: as many seam masks as filled layers needed");
    for (std::size_t k = 0; k < filled.size(); ++k)
        if (filled[k].size() != width * height * 3 || masks[k].size() != width * height)
            invariant_failed("blend: layer size mismatch");
}

}  // namespace

std::size_t blend_level_count(std::size_t blend_levels, std::size_t width, std::size_t height) {
    // log2(0) is −∞; the floor of the logarithm truncates it toward zero, as
    // it is positive wherever it matters.
    const double room = std::floor(std::log2(static_cast<double>(std::min(width, height)))) - 3.0;
    const std::size_t cap = room > 0.0 ? static_cast<std::size_t>(room) : 0;
    return std::min(blend_levels, cap);
}

std::vector<Plane> seam_masks(std::span<const ViewLayer> layers) {
    if (layers.empty()) return {};
    const std::size_t pixels = layers[0].weight.size();
    for (const ViewLayer& l : layers)
        if (l.weight.size() != pixels) invariant_failed("seam_masks: layer size mismatch");
    std::vector<Plane> masks(layers.size());
    for (Plane& m : masks) m.resize(pixels);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
            float best = layers[0].weight[p];
            for (std::size_t k = 1; k < layers.size(); ++k) best = max_ignoring_nan(best, layers[k].weight[p]);
            for (std::size_t k = 0; k < layers.size(); ++k) {
                const float w = layers[k].weight[p];
                masks[k][p] = w > 0.0f && w >= best ? 1.0f : 0.0f;
            }
        }
    });
    return masks;
}

std::vector<Plane> fill_uncovered(std::span<const ViewLayer> layers) {
    if (layers.empty()) return {};
    const std::size_t pixels = layers[0].weight.size();
    for (const ViewLayer& l : layers)
        if (l.weight.size() != pixels || l.colour.size() != pixels * 3)
            invariant_failed("fill_uncovered: layer size mismatch");
    std::vector<Plane> filled(layers.size());
    for (Plane& f : filled) f.resize(pixels * 3);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
            // The weighted mean of the covering layers, summed in layer order.
            float total = 0.0f;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (const ViewLayer& l : layers) {
                const float w = l.weight[p];
                if (!(w > 0.0f)) continue;
                total += w;
                for (std::size_t c = 0; c < 3; ++c) sum[c] += w * l.colour[p * 3 + c];
            }
            for (std::size_t k = 0; k < layers.size(); ++k) {
                const ViewLayer& l = layers[k];
                float* dst = filled[k].data() + p * 3;
                if (l.weight[p] == 0.0f && total > 0.0f) {
                    for (std::size_t c = 0; c < 3; ++c) dst[c] = sum[c] / total;
                } else {
                    for (std::size_t c = 0; c < 3; ++c) dst[c] = l.colour[p * 3 + c];
                }
            }
        }
    });
    return filled;
}

PyramidLevel blur_down(std::span<const float> image, std::size_t w, std::size_t h) {
    return blur_down_channels<3>(image, w, h);
}

Plane upsample(std::span<const float> image, std::size_t w, std::size_t h, std::size_t target_w,
                            std::size_t target_h) {
    if (w == 0 || h == 0) invariant_failed("upsample: empty image");
    if (image.size() != w * h * 3) invariant_failed("upsample: image size mismatch");
    const std::vector<Tap> cols = column_taps(w, target_w);
    const std::vector<Tap> rows = row_taps(h, target_h);
    Plane out;
    out.resize(target_w * target_h * 3);
    blend_rows(target_h, [&](std::size_t i) {
        const Tap& ty = rows[i];
        const float* r0 = image.data() + ty.first * w * 3;
        const float* r1 = image.data() + ty.second * w * 3;
        const float fy = ty.share, gy = 1.0f - fy;
        float* dst = out.data() + i * target_w * 3;
        for (std::size_t j = 0; j < target_w; ++j) {
            const Tap& tx = cols[j];
            const float fx = tx.share, gx = 1.0f - fx;
            for (std::size_t c = 0; c < 3; ++c) {
                const float top = r0[tx.second * 3 + c] * fx + r0[tx.first * 3 + c] * gx;
                const float bottom = r1[tx.second * 3 + c] * fx + r1[tx.first * 3 + c] * gx;
                dst[j * 3 + c] = top * gy + bottom * fy;
            }
        }
    });
    return out;
}

Plane multiband(std::span<const Plane> filled, std::span<const Plane> masks,
                             std::size_t levels, std::size_t width, std::size_t height) {
    check_inputs(filled, masks, width, height);
    if (width == 0 || height == 0) return {};
    std::vector<std::size_t> ws{width}, hs{height};
    for (std::size_t k = 0; k < levels; ++k) {
        ws.push_back(half_up(ws.back()));
        hs.push_back(half_up(hs.back()));
    }
    std::vector<Plane> colour_sum(levels + 1), weight_sum(levels + 1);
    for (std::size_t k = 0; k <= levels; ++k) {
        colour_sum[k] = buffer::filled(ws[k] * hs[k] * 3, 0.0f);
        weight_sum[k] = buffer::filled(ws[k] * hs[k], 0.0f);
    }

    // One layer at a time, in layer order: its pyramids live only for its
    // own turn.
    for (std::size_t layer = 0; layer < filled.size(); ++layer) {
        std::vector<PyramidLevel> colour(levels + 1), mask(levels + 1);
        for (std::size_t k = 0; k < levels; ++k) {
            colour[k + 1] = blur_down_channels<3>(k == 0 ? std::span<const float>(filled[layer]) : colour[k].image,
                                                  ws[k], hs[k]);
            mask[k + 1] = blur_down_channels<1>(k == 0 ? std::span<const float>(masks[layer]) : mask[k].image,
                                                ws[k], hs[k]);
        }
        for (std::size_t k = 0; k <= levels; ++k) {
            const std::span<const float> g = k == 0 ? std::span<const float>(filled[layer]) : colour[k].image;
            const std::span<const float> m = k == 0 ? std::span<const float>(masks[layer]) : mask[k].image;
            Plane coarse;
            if (k < levels) coarse = upsample(colour[k + 1].image, ws[k + 1], hs[k + 1], ws[k], hs[k]);
            float* acc = colour_sum[k].data();
            float* wacc = weight_sum[k].data();
            const std::size_t w = ws[k];
            blend_rows(hs[k], [&](std::size_t y) {
                for (std::size_t p = y * w; p < (y + 1) * w; ++p) {
                    const float mk = m[p];
                    for (std::size_t c = 0; c < 3; ++c) {
                        const float band = coarse.empty() ? g[p * 3 + c] : g[p * 3 + c] - coarse[p * 3 + c];
                        acc[p * 3 + c] += band * mk;
                    }
                    wacc[p] += mk;
                }
            });
        }
    }

    for (std::size_t k = 0; k <= levels; ++k) {
        float* acc = colour_sum[k].data();
        const float* wacc = weight_sum[k].data();
        const std::size_t w = ws[k];
        blend_rows(hs[k], [&](std::size_t y) {
            for (std::size_t p = y * w; p < (y + 1) * w; ++p) {
                if (!(wacc[p] > 0.000001f)) continue;
                for (std::size_t c = 0; c < 3; ++c) acc[p * 3 + c] /= wacc[p];
            }
        });
    }

    Plane result = std::move(colour_sum[levels]);
    for (std::size_t k = levels; k-- > 0;) {
        Plane up = upsample(result, ws[k + 1], hs[k + 1], ws[k], hs[k]);
        const float* level = colour_sum[k].data();
        const std::size_t row = ws[k] * 3;
        blend_rows(hs[k], [&](std::size_t y) {
            for (std::size_t j = y * row; j < (y + 1) * row; ++j) up[j] += level[j];
        });
        result = std::move(up);
    }
    return result;
}

Plane hard_seams(std::span<const ViewLayer> layers, std::span<const Plane> filled,
                              std::span<const Plane> masks, std::size_t width, std::size_t height) {
    check_inputs(filled, masks, width, height);
    if (layers.size() != filled.size()) invariant_failed("hard_seams: as many filled layers as layers needed");
    Plane out;
    out.resize(width * height * 3);
    blend_rows(height, [&](std::size_t y) {
        for (std::size_t p = y * width; p < (y + 1) * width; ++p) {
            std::size_t k = 0;
            while (k < masks.size() && !(masks[k][p] > 0.0f)) ++k;
            if (k < masks.size()) std::copy_n(filled[k].data() + p * 3, 3, out.data() + p * 3);
            else std::fill_n(out.data() + p * 3, 3, 0.0f);
        }
    });
    return out;
}

Plane blend(std::span<const ViewLayer> layers, std::span<const Plane> filled,
                         std::span<const Plane> masks, std::size_t levels, std::size_t width,
                         std::size_t height) {
    if (levels > 0 && layers.size() > 1) return multiband(filled, masks, levels, width, height);
    return hard_seams(layers, filled, masks, width, height);
}

}  // namespace ostrel::stitch
