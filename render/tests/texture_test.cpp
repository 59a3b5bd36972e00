#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/core/numeric.hpp"
#include "ostrel/render/texture.hpp"

namespace {

using ostrel::Texture;
using ostrel::texture::sample_bilinear_repeat;

// A 4 × 4 texture whose channels tell the pixel apart: R = 20 × column + 10,
// G = 20 × row + 30, B = column × row × 2, A = 250 − 2 × (column + row).
Texture numbered_4x4() {
    std::vector<std::uint8_t> data;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            data.push_back(static_cast<std::uint8_t>(20 * x + 10));
            data.push_back(static_cast<std::uint8_t>(20 * y + 30));
            data.push_back(static_cast<std::uint8_t>(x * y * 2));
            data.push_back(static_cast<std::uint8_t>(250 - 2 * (x + y)));
        }
    return Texture::create(4, 4, std::move(data));
}

std::array<float, 4> scaled(const std::uint8_t* px) {
    return {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, px[3] / 255.0f};
}

// The mean of two pixels, whose channel sums are all even here, so the mean
// is a whole number and the sample must match it exactly.
std::array<float, 4> mean(const std::uint8_t* a, const std::uint8_t* b) {
    std::array<float, 4> out{};
    for (int k = 0; k < 4; ++k) out[k] = static_cast<float>((a[k] + b[k]) / 2) / 255.0f;
    return out;
}

TEST(Texture, CreateChecksTheByteCount) {
    const Texture t = Texture::create(2, 1, std::vector<std::uint8_t>(8, 7));
    EXPECT_EQ(t.width, 2u);
    EXPECT_EQ(t.height, 1u);
    EXPECT_EQ(t.pixel(1, 0)[3], 7);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Texture::create(2, 2, std::vector<std::uint8_t>(15)), "texture size mismatch");
    // A size whose byte count wraps around to the given length.
    EXPECT_DEATH(Texture::create(std::size_t{1} << 62, 4, std::vector<std::uint8_t>()), "texture size mismatch");
}

TEST(SampleBilinearRepeat, PixelCentresAndSeams) {
    const Texture t = numbered_4x4();
    struct Case {
        double u, v;
        std::array<float, 4> expected;
    };
    const Case cases[] = {
        // Pixel centres return the pixel exactly.
        {0.125, 0.125, scaled(t.pixel(0, 0))},
        {0.625, 0.875, scaled(t.pixel(2, 3))},
        // u = 0 and u = 1 lie on the seam: the last and the first column, half and half.
        {0.0, 0.125, mean(t.pixel(3, 0), t.pixel(0, 0))},
        {1.0, 0.125, mean(t.pixel(3, 0), t.pixel(0, 0))},
        // The same across the bottom and top rows.
        {0.375, 0.0, mean(t.pixel(1, 3), t.pixel(1, 0))},
        {0.375, 1.0, mean(t.pixel(1, 3), t.pixel(1, 0))},
        // Whole turns outside [0, 1] wrap around.
        {-0.875, 2.125, scaled(t.pixel(0, 0))},
        {3.625, -0.125, scaled(t.pixel(2, 3))},
        // Half-way between two columns inside the texture.
        {0.25, 0.375, mean(t.pixel(0, 1), t.pixel(1, 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "u=" << c.u << " v=" << c.v);
        const auto s = sample_bilinear_repeat(t, c.u, c.v);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(s[k], c.expected[k]) << "channel " << k;
    }
}

TEST(SampleBilinearRepeat, CornerMeanAndWeights) {
    const Texture t = numbered_4x4();
    // (u, v) = (1, 0) mixes the four corner pixels equally.
    const auto s = sample_bilinear_repeat(t, 1.0, 0.0);
    for (int k = 0; k < 4; ++k) {
        const float expected = (t.pixel(0, 0)[k] + t.pixel(3, 0)[k] + t.pixel(0, 3)[k] + t.pixel(3, 3)[k]) / 4.0f / 255.0f;
        EXPECT_FLOAT_EQ(s[k], expected);
    }
    // A quarter of the way from column 1 to column 2 in row 2: red 30 + 0.25 × 20.
    EXPECT_FLOAT_EQ(sample_bilinear_repeat(t, 0.4375, 0.625)[0], 35.0f / 255.0f);
}

TEST(SampleBilinearRepeat, SinglePixelEverywhere) {
    const Texture t = Texture::create(1, 1, {9, 80, 160, 255});
    for (const double u : {0.0, 0.5, 1.0, -3.7, 12.25, 1e300, -1e300})
        for (const double v : {0.0, 0.3, -0.5, 7.0, 1e300}) {
            const auto s = sample_bilinear_repeat(t, u, v);
            EXPECT_EQ(s, (std::array<float, 4>{9 / 255.0f, 80 / 255.0f, 160 / 255.0f, 1.0f})) << u << " " << v;
        }
}

// The sampling written out plainly, with a 64-bit remainder for each of the
// four indices: the reference that the sampler must match to the bit.
std::array<float, 4> plain_sample(const Texture& texture, double u, double v) {
    auto wrap = [](double index, std::size_t size) {
        const auto n = static_cast<std::int64_t>(size);
        std::int64_t r = ostrel::saturating_cast<std::int64_t>(index) % n;
        if (r < 0) r += n;
        return static_cast<std::size_t>(r);
    };
    const double x = static_cast<double>(texture.width) * u - 0.5;
    const double y = static_cast<double>(texture.height) * v - 0.5;
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const std::uint8_t* c00 = texture.pixel(wrap(fx, texture.width), wrap(fy, texture.height));
    const std::uint8_t* c10 = texture.pixel(wrap(fx + 1.0, texture.width), wrap(fy, texture.height));
    const std::uint8_t* c01 = texture.pixel(wrap(fx, texture.width), wrap(fy + 1.0, texture.height));
    const std::uint8_t* c11 = texture.pixel(wrap(fx + 1.0, texture.width), wrap(fy + 1.0, texture.height));
    const auto tx = static_cast<float>(x - fx);
    const auto ty = static_cast<float>(y - fy);
    std::array<float, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
        const float top = (static_cast<float>(c10[k]) - static_cast<float>(c00[k])) * tx + static_cast<float>(c00[k]);
        const float bottom =
            (static_cast<float>(c11[k]) - static_cast<float>(c01[k])) * tx + static_cast<float>(c01[k]);
        out[k] = ((bottom - top) * ty + top) / 255.0f;
    }
    return out;
}

bool same_bits(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

TEST(SampleBilinearRepeat, MatchesThePlainFormulaToTheBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Coordinates at and around the seams, half a pixel outside, whole turns
    // away, huge and saturating values, infinities and NaN.
    std::vector<double> coords = {0.0,    -0.0,    1.0,     0.5,    -0.5,    1.5,    -1.0,   2.0,    -2.75,
                                  1e-17,  -1e-17,  1e6,     -1e6,   1e15,    -1e15,  4.5e15, -4.5e15, 1e18,
                                  -1e18,  1e300,   -1e300,  inf,    -inf,    nan,    0.999999999999, -0.999999999999};
    for (int i = -40; i <= 40; ++i) coords.push_back(static_cast<double>(i) / 16.0 + 1e-9 * i);
    for (const std::size_t w : {1u, 2u, 3u, 5u}) {
        for (const std::size_t h : {1u, 4u, 7u}) {
            std::vector<std::uint8_t> data(w * h * 4);
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
            const Texture t = Texture::create(w, h, std::move(data));
            // Coordinates on the pixel grid's edges and centres of this size too.
            std::vector<double> here = coords;
            for (std::size_t k = 0; k <= 2 * w + 2; ++k) here.push_back((static_cast<double>(k) - 1.0) / (2.0 * w));
            for (const double u : here)
                for (const double v : here)
                    ASSERT_TRUE(same_bits(sample_bilinear_repeat(t, u, v), plain_sample(t, u, v)))
                        << "w " << w << " h " << h << " u " << u << " v " << v;
        }
    }
}

}  // namespace
