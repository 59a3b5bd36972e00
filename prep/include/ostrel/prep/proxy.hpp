#pragma once
// Segmentation of photographs on a uniform background, flag-mask clean-ups,
// the outline proxy of a silhouette and bilinear sampling of images.
//
// Flag masks hold one byte a pixel, 0 for background and 1 for vessel, row
// by row from the top; the flag of pixel (x, y) is at y × width + x.
// Positions are continuous image coordinates: pixel (c, r) covers the square
// from (c, r) to (c + 1, r + 1).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel {

// Per-row distances from a vertical axis to the left and right outline of a
// silhouette, for the rows `top` to `bottom`; entry i belongs to mask row
// top + i.
struct Proxy {
    std::vector<double> left;       // smoothed, at least 0.5
    std::vector<double> right;      // smoothed, at least 0.5
    std::vector<double> left_raw;   // axis minus the left edge of the leftmost vessel pixel
    std::vector<double> right_raw;  // right edge of the rightmost vessel pixel minus the axis
    double axis = 0.0;              // x of the axis
    std::size_t top = 0;            // first row holding a vessel pixel
    std::size_t bottom = 0;         // last row holding a vessel pixel

    // The proxy of the non-zero flags of a width × height mask about the
    // given axis, or about the median of the rows' outline midpoints when no
    // axis is given. Absent when no row holds a vessel pixel.
    static std::optional<Proxy> from_mask(std::span<const std::uint8_t> mask, std::size_t width,
                                          std::size_t height, std::optional<double> axis = std::nullopt);

    // (left distance, right distance) at row position y, interpolated
    // between the rows' centres; end values beyond the first and last row.
    std::pair<double, double> radii(double y) const;
    // (x of the left outline, x of the right outline) at row position y from
    // the unsmoothed distances.
    std::pair<double, double> raw_bounds(double y) const;

    bool operator==(const Proxy&) const = default;
};

namespace proxy {

// The vessel of a photograph on a uniform background: one 4-connected region
// without holes, or all background. Width × height flags.
std::vector<std::uint8_t> segment(const Texture& image);

// The pixel test of `segment` alone, before its clean-ups: 1 for every pixel
// whose colour lies farther than the threshold from the background colour
// that the image's border gives (and whose alpha is at least 128), however
// many regions these pixels form. Width × height flags.
std::vector<std::uint8_t> vessel_test(const Texture& image);

// `segment` from the pixel test already made (`vessel_test` of the image):
// its largest region with the holes filled.
std::vector<std::uint8_t> segment_from_test(std::vector<std::uint8_t> test, std::size_t width, std::size_t height);

// Clears every vessel flag outside the largest 4-connected vessel region;
// of equal regions, the one whose first pixel in row-major order comes last
// is kept. A mask without vessel flags is left unchanged.
void keep_largest_component(std::span<std::uint8_t> mask, std::size_t width, std::size_t height);

// Sets every background flag that is not 4-connected through background to
// the image border; every other non-zero flag becomes 1.
void fill_holes(std::span<std::uint8_t> mask, std::size_t width, std::size_t height);

// Replaces every non-finite entry: by linear interpolation between the
// nearest finite entries, by the end value beyond the first or last finite
// entry, and by 0.5 when no entry is finite.
void fill_gaps(std::vector<double>& values);

// A median filter and then a renormalised Gaussian filter, their widths
// taken from `size` (the mask height in rows). Lists shorter than three
// entries come back unchanged.
std::vector<double> smooth_outline(std::span<const double> values, std::size_t size);

// Bilinear sample of R, G, B, A (0 to 255) at (x, y), the position clamped
// to the pixel centres at the image's edges. An image without pixels is a
// broken invariant that stops the program.
std::array<float, 4> sample(const Texture& image, double x, double y);

}  // namespace proxy
}  // namespace ostrel
