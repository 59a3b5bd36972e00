/*
 * Merges layers that lie on one shared canvas into a single colour image, by hard seams or by a
 * multiband pyramid. The largest weight at each pixel decides whose seam mask is set, and the
 * weighted mean of the covering layers fills pixels a layer lacks. Filled layers are split into
 * bands of detail, weighted by their blurred masks, summed per level and collapsed from the
 * coarsest level. Columns wrap from the right edge to the left, while rows stop at top and bottom.
 * Maximum and means need all layers up front; after that, layers are added one by one.
 */
#include "ostrel/stitch/detail/blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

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
    // If both are not numbers the result is not a number either, and the comparison in seam_mask
    // then fails, leaving that pixel out of the mask.
    if (std::isnan(b)) return a;
    if (std::isnan(a)) return b;
    return b > a ? b : a;
}

// Rounds up, so 5 becomes 3 and 1 stays 1. The lower bound matters for 0, which becomes 1.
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
    // Columns wrap: for w = 8, output column 0 reads columns 6, 7, 0, 1 and 2. Adding 2w before
    // taking off 2 keeps the unsigned sum from going below zero, even for w = 1.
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
                // The tap weights 1, 4, 6, 4, 1 add up to 16, so scaling by 1/16 leaves an even
                // area unchanged.
                dst[i * C + c] = s * 0.0625f;
            }
        }
    });

    out.image.resize(ow * oh * C);
    blend_rows(oh, [&](std::size_t t) {
        const float* r[5];
        for (std::size_t k = 0; k < 5; ++k) {
            // The row number is signed because it starts at -2 for the first output row. Rows do
            // not wrap but repeat the border: for h = 5, output row 2 reads rows 2, 3, 4, 4 and 4.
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

// Lines up pixel centres at a fixed factor of two. Column 3 samples at 3.5 · 0.5 − 0.5 = 1.25,
// which is column 1 with a 0.25 share of column 2. Column 0 would sample at −0.25 and is held at
// 0, since a negative float must not be cast to an unsigned index. With w = 4, column 7 samples at
// 3.25 and mixes column 3 with column 0.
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

// Later loops index layers and masks without bounds checks, so sizes are settled here once: three
// floats per pixel for colour, one for the mask.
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
    // Where levels are allowed, the smaller side of the coarsest one keeps at least 8 pixels. For
    // 2048 × 1024 the logarithm is 10, so at most 7 halvings, and 1024 / 128 = 8. A smaller side
    // below 16 gives no levels.
    const std::size_t cap = room > 0.0 ? static_cast<std::size_t>(room) : 0;
    return std::min(blend_levels, cap);
}

Plane largest_weights(std::span<const ViewLayer> layers, std::size_t width, std::size_t height) {
    for (const ViewLayer& l : layers)
        if (!layer_fits(l, width, height)) invariant_failed("seam_masks: layer size mismatch");
    Plane largest;
    largest.resize(width * height);
    blend_rows(height, [&](std::size_t y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Starts from the first layer's own weight; if that is not a number, the next layer's
            // weight replaces it.
            float best = layers.empty() ? 0.0f : weight_at(layers[0], width, x, y);
            for (std::size_t k = 1; k < layers.size(); ++k)
                best = max_ignoring_nan(best, weight_at(layers[k], width, x, y));
            largest[y * width + x] = best;
        }
    });
    return largest;
}

// Expects the maximum taken over a set that includes this layer. The exact comparison works
// because that maximum is one of the compared weights, copied and not recomputed. Layers that tie
// at a pixel all get 1 there; multiband averages them, and hard seams take the first.
Plane seam_mask(const ViewLayer& layer, std::span<const float> largest, std::size_t width, std::size_t height) {
    if (!layer_fits(layer, width, height) || largest.size() != width * height)
        invariant_failed("seam_masks: layer size mismatch");
    Plane mask;
    mask.resize(width * height);
    blend_rows(height, [&](std::size_t y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = y * width + x;
            const float w = weight_at(layer, width, x, y);
            // The test against zero keeps a pixel that no layer covers out of the masks, where
            // weight and maximum could both be 0.
            mask[p] = w > 0.0f && w >= largest[p] ? 1.0f : 0.0f;
        }
    });
    return mask;
}

std::vector<Plane> seam_masks(std::span<const ViewLayer> layers, std::size_t width, std::size_t height) {
    if (layers.empty()) return {};
    const Plane largest = largest_weights(layers, width, height);
    std::vector<Plane> masks;
    for (const ViewLayer& l : layers) masks.push_back(seam_mask(l, largest, width, height));
    return masks;
}

// Computes, per pixel, the colour that stands in for layers lacking it. Weights 0.25 and 0.75 with
// red 0.2 and 0.6 give 0.05 + 0.45 = 0.5. Pixels without a positive weight get a zero mean and
// covered = 0, which filled_layer uses to tell them from a truly black mean.
CoverMeans cover_means(std::span<const ViewLayer> layers, std::size_t width, std::size_t height) {
    for (const ViewLayer& l : layers)
        if (!layer_fits(l, width, height)) invariant_failed("fill_uncovered: layer size mismatch");
    CoverMeans out;
    out.mean.resize(width * height * 3);
    out.covered.resize(width * height);
    blend_rows(height, [&](std::size_t y) {
        for (std::size_t x = 0; x < width; ++x) {
            // The weighted mean of the covering layers, summed in layer order.
            float total = 0.0f;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            bool any = false;
            for (const ViewLayer& l : layers) {
                const std::size_t i = held_index(l, width, x, y);
                if (i == kNotHeld) continue;
                const float w = l.weight[i];
                // Written as a negation so that a weight that is not a number is skipped too; w <=
                // 0 would let it into the sums.
                if (!(w > 0.0f)) continue;
                any = true;
                total += w;
                for (std::size_t c = 0; c < 3; ++c) sum[c] += w * l.colour[i * 3 + c];
            }
            const std::size_t p = y * width + x;
            for (std::size_t c = 0; c < 3; ++c) out.mean[p * 3 + c] = total > 0.0f ? sum[c] / total : 0.0f;
            out.covered[p] = any ? 1 : 0;
        }
    });
    return out;
}

// Gives a layer a colour at each canvas pixel, in order of preference: its own where it has
// weight, the mean where another layer covers, its own unweighted colour where none does, and
// black last. Without the fill, the blur in the pyramid would mix black from outside the layer
// into its edges.
Plane filled_layer(const ViewLayer& layer, const CoverMeans& means, std::size_t width, std::size_t height) {
    if (!layer_fits(layer, width, height) || means.covered.size() != width * height)
        invariant_failed("fill_uncovered: layer size mismatch");
    Plane filled;
    filled.resize(width * height * 3);
    blend_rows(height, [&](std::size_t y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = y * width + x;
            const std::size_t i = held_index(layer, width, x, y);
            float* dst = filled.data() + p * 3;
            // Only a weight of exactly zero, or not holding the pixel at all, gives up the layer's
            // own colour.
            const bool own = i != kNotHeld && !(layer.weight[i] == 0.0f);
            if (!own && means.covered[p]) {
                std::copy_n(means.mean.data() + p * 3, 3, dst);
            } else if (i != kNotHeld) {
                std::copy_n(layer.colour.data() + i * 3, 3, dst);
            } else {
                std::fill_n(dst, 3, 0.0f);
            }
        }
    });
    return filled;
}

std::vector<Plane> fill_uncovered(std::span<const ViewLayer> layers, std::size_t width, std::size_t height) {
    if (layers.empty()) return {};
    const CoverMeans means = cover_means(layers, width, height);
    std::vector<Plane> filled;
    for (const ViewLayer& l : layers) filled.push_back(filled_layer(l, means, width, height));
    return filled;
}

PyramidLevel blur_down(std::span<const float> image, std::size_t w, std::size_t h) {
    return blur_down_channels<3>(image, w, h);
}

// Enlarges by two with bilinear mixing, first along the row and then between two rows. The target
// size has to be passed in because halving rounds up: 3 columns may stem from 5 or from 6.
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

// Level 0 is the full canvas, followed by `levels` halvings, so there are levels + 1 sizes: width
// 10 with 2 levels gives 10, 5, 3. An empty canvas allocates no sums; since its halved sizes
// become 1 rather than 0, add and finish test level 0 for emptiness.
MultibandSums::MultibandSums(std::size_t levels, std::size_t width, std::size_t height)
    : levels_(levels), ws_{width}, hs_{height} {
    for (std::size_t k = 0; k < levels; ++k) {
        ws_.push_back(half_up(ws_.back()));
        hs_.push_back(half_up(hs_.back()));
    }
    colour_sum_.resize(levels + 1);
    weight_sum_.resize(levels + 1);
    if (width == 0 || height == 0) return;
    for (std::size_t k = 0; k <= levels; ++k) {
        colour_sum_[k] = buffer::filled(ws_[k] * hs_[k] * 3, 0.0f);
        weight_sum_[k] = buffer::filled(ws_[k] * hs_[k], 0.0f);
    }
}

// Adds one layer's share to the running sums. Its pyramids are local and released on return, so
// memory for them does not grow with the number of layers.
void MultibandSums::add(std::span<const float> filled, std::span<const float> masks) {
    const std::size_t width = ws_[0], height = hs_[0];
    if (filled.size() != width * height * 3 || masks.size() != width * height)
        invariant_failed("blend: layer size mismatch");
    if (width == 0 || height == 0) return;
    const std::size_t levels = levels_;
    std::vector<PyramidLevel> colour(levels + 1), mask(levels + 1);
    // Entry 0 of both lists stays empty; the caller's spans serve as level 0 without a copy. The
    // mask takes the same blur as the colour, so the transition at a seam widens with each coarser
    // level, while fine detail changes over within a narrow strip.
    for (std::size_t k = 0; k < levels; ++k) {
        colour[k + 1] = blur_down_channels<3>(k == 0 ? filled : std::span<const float>(colour[k].image), ws_[k], hs_[k]);
        mask[k + 1] = blur_down_channels<1>(k == 0 ? masks : std::span<const float>(mask[k].image), ws_[k], hs_[k]);
    }
    for (std::size_t k = 0; k <= levels; ++k) {
        const std::span<const float> g = k == 0 ? filled : std::span<const float>(colour[k].image);
        const std::span<const float> m = k == 0 ? masks : std::span<const float>(mask[k].image);
        Plane coarse;
        // Stays empty at the coarsest level, and the loop below takes that as a sign to keep the
        // whole blurred image instead of a difference. That remainder is what finish starts from.
        if (k < levels) coarse = upsample(colour[k + 1].image, ws_[k + 1], hs_[k + 1], ws_[k], hs_[k]);
        float* acc = colour_sum_[k].data();
        float* wacc = weight_sum_[k].data();
        const std::size_t w = ws_[k];
        blend_rows(hs_[k], [&](std::size_t y) {
            for (std::size_t p = y * w; p < (y + 1) * w; ++p) {
                const float mk = m[p];
                for (std::size_t c = 0; c < 3; ++c) {
                    // A band is what the next coarser level cannot reproduce: 0.8 here against 0.5
                    // enlarged leaves 0.3.
                    const float band = coarse.empty() ? g[p * 3 + c] : g[p * 3 + c] - coarse[p * 3 + c];
                    acc[p * 3 + c] += band * mk;
                }
                wacc[p] += mk;
            }
        });
    }
}

// Consumes the sums: weights and levels are released on the way, so the object must not be used
// for blending afterwards.
Plane MultibandSums::finish() && {
    const std::size_t levels = levels_;
    if (ws_[0] == 0 || hs_[0] == 0) return {};
    for (std::size_t k = 0; k <= levels; ++k) {
        float* acc = colour_sum_[k].data();
        const float* wacc = weight_sum_[k].data();
        const std::size_t w = ws_[k];
        blend_rows(hs_[k], [&](std::size_t y) {
            for (std::size_t p = y * w; p < (y + 1) * w; ++p) {
                // Avoids dividing by a total of zero or nearly zero where no mask reaches; such
                // pixels keep their sum as it is. Elsewhere the division evens out overlaps: two
                // bands 0.3 and 0.1 with weight 1 each give 0.4 / 2 = 0.2.
                if (!(wacc[p] > 0.000001f)) continue;
                for (std::size_t c = 0; c < 3; ++c) acc[p * 3 + c] /= wacc[p];
            }
        });
    }
    // The weights have done their work, so their memory goes before the enlarged images are
    // allocated.
    weight_sum_.clear();

    Plane result = std::move(colour_sum_[levels]);
    // Counts down from levels - 1 to 0 without the unsigned index wrapping, and is skipped for 0
    // levels. Each step enlarges with the same function and sizes that add used for its
    // subtraction, so a single layer under a full mask comes back unchanged apart from rounding.
    for (std::size_t k = levels; k-- > 0;) {
        Plane up = upsample(result, ws_[k + 1], hs_[k + 1], ws_[k], hs_[k]);
        const float* level = colour_sum_[k].data();
        const std::size_t row = ws_[k] * 3;
        blend_rows(hs_[k], [&](std::size_t y) {
            for (std::size_t j = y * row; j < (y + 1) * row; ++j) up[j] += level[j];
        });
        result = std::move(up);
        colour_sum_[k] = Plane();
    }
    return result;
}

Plane multiband(std::span<const Plane> filled, std::span<const Plane> masks,
                             std::size_t levels, std::size_t width, std::size_t height) {
    check_inputs(filled, masks, width, height);
    if (width == 0 || height == 0) return {};
    // One layer at a time, in layer order.
    MultibandSums sums(levels, width, height);
    for (std::size_t layer = 0; layer < filled.size(); ++layer) sums.add(filled[layer], masks[layer]);
    return std::move(sums).finish();
}

// Copies each pixel from the first layer whose mask is set, so ties go to the lower index. Pixels
// without a set mask become black.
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
    // A single layer has no seam to soften, so it takes the hard path whatever the level count.
    if (levels > 0 && layers.size() > 1) return multiband(filled, masks, levels, width, height);
    return hard_seams(layers, filled, masks, width, height);
}

// Does the work of seam_masks, fill_uncovered and blend in one loop, holding one mask and one
// filled layer at a time instead of full lists. It also records which view owns each pixel.
Merged merge_layers(std::span<const ViewLayer> layers, std::span<const std::size_t> views, std::size_t levels,
                    std::size_t width, std::size_t height) {
    if (views.size() != layers.size()) invariant_failed("blend: one view index per layer needed");
    Merged out;
    // Both depend on all layers, so they must be complete before the loop builds the first mask or
    // filled layer.
    const Plane largest = largest_weights(layers, width, height);
    CoverMeans means = cover_means(layers, width, height);
    // 255 means no owner yet. View indices are capped at 254 below so that none can be mistaken
    // for it; view 300 is stored as 254.
    out.owner.assign(width * height, 255);
    const bool bands = levels > 0 && layers.size() > 1;
    std::optional<MultibandSums> sums;
    if (bands) {
        sums.emplace(levels, width, height);
    } else {
        out.image.resize(width * height * 3);
        std::fill(out.image.begin(), out.image.end(), 0.0f);
    }
    for (std::size_t k = 0; k < layers.size(); ++k) {
        const Plane mask = seam_mask(layers[k], largest, width, height);
        const Plane filled = filled_layer(layers[k], means, width, height);
        const auto view = static_cast<std::uint8_t>(std::min<std::size_t>(views[k], 254));
        // Hard seams take the first layer whose mask is set, as the owner
        // map does: a pixel still without an owner takes this layer's colour.
        blend_rows(height, [&](std::size_t y) {
            for (std::size_t p = y * width; p < (y + 1) * width; ++p) {
                // The first layer to claim a pixel keeps it, so layer order settles ties. With
                // bands, the owner map still follows the hard seam, although the colour there is a
                // mixture.
                if (out.owner[p] != 255 || !(mask[p] > 0.0f)) continue;
                if (!bands) std::copy_n(filled.data() + p * 3, 3, out.image.data() + p * 3);
                out.owner[p] = view;
            }
        });
        if (bands) sums->add(filled, mask);
    }
    if (bands) out.image = std::move(*sums).finish();
    // Moved out only now, because filled_layer reads the coverage for each layer in the loop.
    out.covered = std::move(means.covered);
    return out;
}

}  // namespace ostrel::stitch
