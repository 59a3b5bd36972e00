/*
 * Resizes RGBA images by area averaging and forwards bilinear sampling to the proxy code. The
 * overlaps between output and source pixels are tabulated once per column and once per row, then
 * combined while the output rows are filled in parallel, each row written by one task.
 */
#include "ostrel/prep/stitch_image.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel::stitch {

namespace {

// The source pixels one output pixel overlaps along one direction, with the
// length of each overlap.
struct Span {
    std::size_t first = 0;
    std::vector<double> weights;
};

// Output pixel k covers [k · step, k · step + step) of a source of n pixels.
std::vector<Span> spans(std::size_t n, std::size_t out, double step) {
    std::vector<Span> result(out);
    for (std::size_t k = 0; k < out; ++k) {
        // Shrinking 5 pixels to 2 gives a step of 2.5: entry 0 covers [0, 2.5) with first 0 and
        // weights 1, 1, 0.5; entry 1 covers [2.5, 5) with first 2 and weights 0.5, 1, 1.
        const double a = static_cast<double>(k) * step;
        const double b = a + step;
        const std::size_t first = saturating_cast<std::size_t>(std::floor(a));
        // Rounding can carry the last b just past n, where ceil would give n + 1; the cap keeps
        // the span inside the source.
        const std::size_t end = std::min(saturating_cast<std::size_t>(std::ceil(b)), n);
        Span& s = result[k];
        s.first = first;
        for (std::size_t c = first; c < end; ++c) {
            const double lo = std::max(a, static_cast<double>(c));
            const double hi = std::min(b, static_cast<double>(c + 1));
            s.weights.push_back(std::max(0.0, hi - lo));
        }
    }
    return result;
}

}  // namespace

Texture downscale(const Texture& image, std::size_t width, std::size_t height) {
    const std::size_t sw = image.width, sh = image.height;
    if (width == 0 || height == 0 || sw == 0 || sh == 0) invariant_failed("resize of or to an image without pixels");
    const std::vector<Span> columns = spans(sw, width, static_cast<double>(sw) / static_cast<double>(width));
    const std::vector<Span> rows_of = spans(sh, height, static_cast<double>(sh) / static_cast<double>(height));
    std::vector<std::uint8_t> data(width * height * 4, 0);
    rows::for_each_row(height, [&](std::size_t j) {
        const Span& ry = rows_of[j];
        std::uint8_t* out = data.data() + j * width * 4;
        for (std::size_t i = 0; i < width; ++i, out += 4) {
            const Span& cx = columns[i];
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            double total = 0.0;
            for (std::size_t dy = 0; dy < ry.weights.size(); ++dy) {
                const std::uint8_t* src = image.pixel(cx.first, ry.first + dy);
                for (std::size_t dx = 0; dx < cx.weights.size(); ++dx, src += 4) {
                    // The overlap of two rectangles is the product of their overlaps along the two
                    // axes, so two one-dimensional tables serve the whole image.
                    const double w = cx.weights[dx] * ry.weights[dy];
                    for (std::size_t c = 0; c < 4; ++c) sum[c] += w * static_cast<double>(src[c]);
                    total += w;
                }
            }
            // Dividing by the summed weights instead of the nominal area keeps a uniform colour
            // unchanged where rounding or the cap shortened a span.
            for (std::size_t c = 0; c < 4; ++c)
                out[c] = static_cast<std::uint8_t>(std::clamp(std::round(sum[c] / total), 0.0, 255.0));
        }
    });
    return Texture::create(width, height, std::move(data));
}

std::array<float, 4> sample(const Texture& image, double x, double y) { return proxy::sample(image, x, y); }

}  // namespace ostrel::stitch
