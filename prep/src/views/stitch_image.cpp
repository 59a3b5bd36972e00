/*
 * Resizes a four-channel image by area averaging: an output pixel is the mean of the source pixels
 * it covers, weighted by how much of each it covers. The overlap tables are built first, one for
 * columns and one for rows, and are only read while the output is filled. Each output row writes
 * its own slice of the buffer, so no row depends on another. Point sampling is handed on to the
 * proxy code.
 */
#include "ostrel/prep/stitch_image.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel::prep {

namespace {

// The source pixels each output pixel overlaps along one direction: output
// pixel k covers [k · step, k · step + step) of a source of n pixels and
// overlaps the source pixels first[k] … first[k] + count[k] − 1 by the
// lengths weight[offset[k]] … .
struct Spans {
    std::vector<std::size_t> first, count, offset;
    std::vector<double> weight;
};

// Weights of all output pixels lie end to end in one array. For n = 5 and out = 2 the step is 2.5:
// pixel 0 gets first 0 and weights 1, 1, 0.5; pixel 1 gets first 2, offset 3 and weights 0.5, 1,
// 1. Source pixel 2 is shared by both.
Spans spans(std::size_t n, std::size_t out, double step) {
    Spans s;
    s.first.resize(out);
    s.count.resize(out);
    s.offset.resize(out);
    for (std::size_t k = 0; k < out; ++k) {
        const double a = static_cast<double>(k) * step;
        const double b = a + step;
        const std::size_t first = saturating_cast<std::size_t>(std::floor(a));
        // Rounding can push b just past n for the last pixel; without the limit its span would
        // reach beyond the source.
        const std::size_t end = std::min(saturating_cast<std::size_t>(std::ceil(b)), n);
        s.first[k] = first;
        s.count[k] = end > first ? end - first : 0;
        s.offset[k] = s.weight.size();
        for (std::size_t c = first; c < end; ++c) {
            const double lo = std::max(a, static_cast<double>(c));
            const double hi = std::min(b, static_cast<double>(c + 1));
            s.weight.push_back(std::max(0.0, hi - lo));
        }
    }
    return s;
}

}  // namespace

Texture downscale(const Texture& image, std::size_t width, std::size_t height) {
    const std::size_t sw = image.width, sh = image.height;
    // A zero output size would make the step a division by zero, and a zero source size would
    // leave nothing to average.
    if (width == 0 || height == 0 || sw == 0 || sh == 0) invariant_failed("resize of or to an image without pixels");
    const Spans columns = spans(sw, width, static_cast<double>(sw) / static_cast<double>(width));
    const Spans rows_of = spans(sh, height, static_cast<double>(sh) / static_cast<double>(height));
    FillVector<std::uint8_t> data(width * height * 4);  // every byte written below
    rows::for_each_row(height, [&](std::size_t j) {
        const std::size_t r0 = rows_of.first[j], rn = rows_of.count[j];
        const double* wy = rows_of.weight.data() + rows_of.offset[j];
        std::uint8_t* out = data.data() + j * width * 4;
        for (std::size_t i = 0; i < width; ++i, out += 4) {
            const std::size_t c0 = columns.first[i], cn = columns.count[i];
            const double* wx = columns.weight.data() + columns.offset[i];
            // Σ weight · value and Σ weight over the overlapped pixels, row by
            // row, each weight the product of the two overlap lengths.
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, total = 0.0;
            for (std::size_t dy = 0; dy < rn; ++dy) {
                const std::uint8_t* src = image.data.data() + ((r0 + dy) * sw + c0) * 4;
                const double row_weight = wy[dy];
                for (std::size_t dx = 0; dx < cn; ++dx, src += 4) {
                    const double w = wx[dx] * row_weight;
                    s0 += w * static_cast<double>(src[0]);
                    s1 += w * static_cast<double>(src[1]);
                    s2 += w * static_cast<double>(src[2]);
                    s3 += w * static_cast<double>(src[3]);
                    total += w;
                }
            }
            // Dividing by the summed weights, not by the nominal area, keeps a uniform colour
            // unchanged despite rounding in the spans. Alpha is averaged like the colours and does
            // not weight them.
            out[0] = static_cast<std::uint8_t>(std::clamp(std::round(s0 / total), 0.0, 255.0));
            out[1] = static_cast<std::uint8_t>(std::clamp(std::round(s1 / total), 0.0, 255.0));
            out[2] = static_cast<std::uint8_t>(std::clamp(std::round(s2 / total), 0.0, 255.0));
            out[3] = static_cast<std::uint8_t>(std::clamp(std::round(s3 / total), 0.0, 255.0));
        }
    });
    return Texture::create(width, height, std::move(data));
}

std::array<float, 4> sample(const Texture& image, double x, double y) { return proxy::sample(image, x, y); }

}  // namespace ostrel::prep
