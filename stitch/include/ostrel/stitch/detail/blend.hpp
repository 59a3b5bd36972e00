#pragma once
// Merging the view layers of a stitch into one colour image of the
// unrolling: every pixel belongs to the layer that sees it best (largest
// weight), and the seams between those regions are hidden by Laplacian
// multi-band blending, low frequencies mixed over wide transitions and high
// ones over narrow ones; without pyramid levels, or with one layer, the
// regions are pasted with hard seams.
//
// Colour images are W · H entries of R, G, B (f32, 0..255), row by row from
// the top. The unrolling wraps around horizontally (column W − 1 neighbours
// column 0) and is open at the top and bottom; every filter and
// interpolation here follows that.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/stitch/detail/layers.hpp"

namespace ostrel::stitch {

// A colour image or a mask: floats filled in parallel on the pool, whose
// pages are not zeroed serially first.
using Plane = FillVector<float>;

// The number of pyramid levels for a W × H unrolling:
// min(blend_levels, max(⌊log2(min(W, H))⌋ − 3, 0)), so that the smallest
// level keeps at least 8 pixels on its shorter side (0 below 16).
std::size_t blend_level_count(std::size_t blend_levels, std::size_t width, std::size_t height);

// The largest weight of the layers at each of the W · H pixels, folded in
// layer order, weights that are not numbers ignored (0 without layers).
Plane largest_weights(std::span<const ViewLayer> layers, std::size_t width, std::size_t height);

// The seam mask of one layer, W · H values: 1 where the layer wins the pixel
// (its weight is > 0 and at least the largest weight there), else 0.
Plane seam_mask(const ViewLayer& layer, std::span<const float> largest, std::size_t width, std::size_t height);

// Per layer, its seam mask. Equal weights make several layers win.
std::vector<Plane> seam_masks(std::span<const ViewLayer> layers, std::size_t width, std::size_t height);

// What filling a layer reads of all layers: at each of the W · H pixels the
// weight-averaged colour of the layers that cover it, summed in layer order
// (R, G, B), and whether any does.
struct CoverMeans {
    Plane mean;                         // W · H · 3; (0, 0, 0) where no layer covers
    std::vector<std::uint8_t> covered;  // W · H, 1 where some layer's weight is > 0
};
CoverMeans cover_means(std::span<const ViewLayer> layers, std::size_t width, std::size_t height);

// One layer's colours over the whole grid with every pixel it does not cover
// (weight exactly 0) replaced by the mean of the layers that cover it, or
// (0, 0, 0) where none does; so its pyramids see no edge at its border.
Plane filled_layer(const ViewLayer& layer, const CoverMeans& means, std::size_t width, std::size_t height);

// Per layer, its filled colours.
std::vector<Plane> fill_uncovered(std::span<const ViewLayer> layers, std::size_t width, std::size_t height);

// One level of a pyramid.
struct PyramidLevel {
    Plane image;  // width · height · 3
    std::size_t width = 0;
    std::size_t height = 0;
};

// The next smaller level of a w × h colour image: a 5-tap binomial filter
// (1, 4, 6, 4, 1) / 16, columns wrapping and rows clamped, keeping every
// second row and column; ⌈w / 2⌉ × ⌈h / 2⌉, each at least 1.
PyramidLevel blur_down(std::span<const float> image, std::size_t w, std::size_t h);

// The bilinear enlargement of a w × h colour image (one level up) to
// target_w × target_h, columns wrapping and rows clamped.
Plane upsample(std::span<const float> image, std::size_t w, std::size_t h, std::size_t target_w,
                            std::size_t target_h);

// Laplacian blending over `levels` + 1 levels (levels > 0), fed one layer
// at a time: each layer's pyramids live only for its own turn, the sums of
// its bands under its seam mask's pyramid stay. Pixels no layer covers get
// whatever the pyramids spread into them.
class MultibandSums {
public:
    MultibandSums(std::size_t levels, std::size_t width, std::size_t height);
    // Adds the next layer: its filled colours (W · H · 3) and seam mask (W · H).
    void add(std::span<const float> filled, std::span<const float> mask);
    // The blended image of the layers added, in the order added.
    Plane finish() &&;

private:
    std::size_t levels_ = 0;
    std::vector<std::size_t> ws_, hs_;
    std::vector<Plane> colour_sum_, weight_sum_;
};

// Laplacian blending of the filled colours under the seam masks.
Plane multiband(std::span<const Plane> filled, std::span<const Plane> masks,
                             std::size_t levels, std::size_t width, std::size_t height);

// At every pixel the filled colour of the first layer whose seam mask is set
// there, (0, 0, 0) where none is. The layers only fix how many there are.
Plane hard_seams(std::span<const ViewLayer> layers, std::span<const Plane> filled,
                              std::span<const Plane> masks, std::size_t width, std::size_t height);

// The merged image: multi-band blending when levels > 0 and there is more
// than one layer, hard seams otherwise.
Plane blend(std::span<const ViewLayer> layers, std::span<const Plane> filled,
                         std::span<const Plane> masks, std::size_t levels, std::size_t width,
                         std::size_t height);

// The layers merged as `blend` merges their seam masks and filled colours,
// with those made for one layer at a time, so that only one layer's are
// held at once; the covered pixels and the owner map come with it.
struct Merged {
    Plane image;                        // W · H · 3
    std::vector<std::uint8_t> covered;  // W · H, 1 where some layer's weight is > 0
    // W · H: the view (`views`' entry, at most 254) of the first layer whose
    // seam mask is set at the pixel, 255 where none is.
    std::vector<std::uint8_t> owner;
};
Merged merge_layers(std::span<const ViewLayer> layers, std::span<const std::size_t> views, std::size_t levels,
                    std::size_t width, std::size_t height);

}  // namespace ostrel::stitch
