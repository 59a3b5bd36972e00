#include "ostrel/render/texture.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "ostrel/core/numeric.hpp"

namespace ostrel {

Texture Texture::create(std::size_t width, std::size_t height, FillVector<std::uint8_t> data) {
    // The product is checked so that a huge width and height cannot wrap
    // around to a matching byte count.
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    if ((width != 0 && height > max / width) || width * height > max / 4 || data.size() != width * height * 4)
        invariant_failed("texture size mismatch");
    return Texture{std::move(data), width, height};
}

Texture Texture::create(std::size_t width, std::size_t height, std::span<const std::uint8_t> data) {
    return create(width, height, FillVector<std::uint8_t>(data.begin(), data.end()));
}

namespace texture {
namespace {

// The non-negative remainder of a (possibly saturated) index modulo the size.
std::size_t wrap(double index, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    std::int64_t r = saturating_cast<std::int64_t>(index) % n;
    if (r < 0) r += n;
    return static_cast<std::size_t>(r);
}

// wrap(f, size) and wrap(f + 1, size) for a whole-numbered f. Almost every
// sample lies inside the texture or half a pixel beyond its first row or
// column; those take no division. (Sizes are far below 2^53, so the size and
// f + 1 below it are exact doubles.)
std::pair<std::size_t, std::size_t> wrap_pair(double f, std::size_t size) {
    const double last = static_cast<double>(size) - 1.0;
    if (f >= 0.0 && f < last) {
        const auto i = static_cast<std::size_t>(f);
        return {i, i + 1};
    }
    if (f == last || f == -1.0) return {size - 1, 0};
    return {wrap(f, size), wrap(f + 1.0, size)};
}

}  // namespace

std::array<float, 4> sample_bilinear_repeat(const Texture& texture, double u, double v) {
    const double x = static_cast<double>(texture.width) * u - 0.5;
    const double y = static_cast<double>(texture.height) * v - 0.5;
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const auto [x0, x1] = wrap_pair(fx, texture.width);
    const auto [y0, y1] = wrap_pair(fy, texture.height);
    const auto tx = static_cast<float>(x - fx);
    const auto ty = static_cast<float>(y - fy);

    const std::uint8_t* c00 = texture.pixel(x0, y0);
    const std::uint8_t* c10 = texture.pixel(x1, y0);
    const std::uint8_t* c01 = texture.pixel(x0, y1);
    const std::uint8_t* c11 = texture.pixel(x1, y1);
    std::array<float, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
        const auto a00 = static_cast<float>(c00[k]);
        const auto a10 = static_cast<float>(c10[k]);
        const auto a01 = static_cast<float>(c01[k]);
        const auto a11 = static_cast<float>(c11[k]);
        const float top = (a10 - a00) * tx + a00;
        const float bottom = (a11 - a01) * tx + a01;
        out[k] = ((bottom - top) * ty + top) / 255.0f;
    }
    return out;
}

}  // namespace texture

}  // namespace ostrel
