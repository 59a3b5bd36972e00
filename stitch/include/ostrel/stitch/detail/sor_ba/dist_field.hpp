#pragma once
// The silhouette of a photograph as a signed Euclidean distance field on a
// reduced grid (at most 512 cells on its longer side), built once before the
// adjustment and read at any image point by bilinear interpolation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::sor_ba {

struct SignedDistField {
    // grid_w × grid_h distances in source pixels to the nearest boundary
    // cell, rows from the top: negative inside the silhouette, positive
    // outside, −0 on boundary cells (the outermost vessel cells, so the zero
    // level lies on the silhouette's inner edge).
    std::vector<float> values;
    std::size_t grid_w = 0;
    std::size_t grid_h = 0;
    double scale = 1.0;   // grid cells per source pixel: min(512 / max(w, h), 1)
    double width = 0.0;   // source photograph, pixels
    double height = 0.0;

    // The field of a w × h mask (one byte a pixel, 1 = vessel). None for a
    // side of 7 pixels or fewer, a mask of another length, or no vessel cell
    // on the reduced grid. Columns, then rows, are transformed on the
    // data-parallel pool; the result does not depend on the thread count.
    static std::optional<SignedDistField> from_mask(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h);

    // The distance in pixels at the source point (x, y): the field read
    // bilinearly at the point clamped to the photograph, plus the distance
    // from the photograph for a point outside it.
    double sample(double x, double y) const;

    bool operator==(const SignedDistField&) const = default;
};

// Squared-distance transform of one line: out[q] = min over sources p of
// (q − p)² + f[p], the lower envelope of parabolas. f[p] ≥ 1e11 marks a
// position that is no source. `v` (indices) and `z` (envelope boundaries)
// are scratch of at least f.size() and f.size() + 1 entries, so that no line
// allocates. `out` holds f.size() entries.
void edt_1d(std::span<const double> f, std::span<double> out, std::span<std::size_t> v, std::span<double> z);

}  // namespace ostrel::sor_ba
