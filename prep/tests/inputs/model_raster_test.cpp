#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "mask_images.hpp"
#include "ostrel/prep/model_raster.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::Texture;
using ostrel::model::Mesh;
namespace model = ostrel::model;
using ostrel_test::pi;
using Rgb = std::array<std::uint8_t, 3>;
using prep_test::at;
using prep_test::Rgba;

Texture image(std::size_t w, std::size_t h, const std::vector<Rgba>& pixels) {
    std::vector<std::uint8_t> data;
    for (const Rgba& p : pixels) data.insert(data.end(), p.begin(), p.end());
    return Texture::create(w, h, std::move(data));
}

// Adds the vertex at angle theta about Z (sine along x, cosine along y) and
// height z, returning its index.
std::uint32_t add_vertex(Mesh& m, double radius, double theta, double z) {
    m.positions.push_back({static_cast<float>(radius * std::sin(theta)), static_cast<float>(radius * std::cos(theta)),
                           static_cast<float>(z)});
    return static_cast<std::uint32_t>(m.positions.size() - 1);
}

// The side surface of a cylinder about Z between the heights z0 and z1,
// `segments` columns starting at angle −π (the back, where the unrolling is
// cut), `rings` rows. With `segments` a multiple of 4 the vertex at +π/2 has
// x = radius exactly.
Mesh cylinder(double radius, double z0, double z1, int segments = 64, int rings = 4) {
    Mesh m;
    for (int k = 0; k <= rings; ++k)
        for (int s = 0; s < segments; ++s)
            add_vertex(m, radius, 2.0 * pi * s / segments - pi, z0 + (z1 - z0) * k / rings);
    for (int k = 0; k < rings; ++k)
        for (int s = 0; s < segments; ++s) {
            const auto a = static_cast<std::uint32_t>(k * segments + s);
            const auto b = static_cast<std::uint32_t>(k * segments + (s + 1) % segments);
            const auto c = a + static_cast<std::uint32_t>(segments);
            const auto d = b + static_cast<std::uint32_t>(segments);
            m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
        }
    return m;
}

Mesh coloured(Mesh m, Rgb colour) {
    m.colors = std::vector<Rgb>(m.positions.size(), colour);
    return m;
}

// Appends `other`, renumbering its triangles (colours only if both have them).
void append(Mesh& m, const Mesh& other) {
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), other.positions.begin(), other.positions.end());
    for (const std::uint32_t i : other.indices) m.indices.push_back(base + i);
    if (m.colors && other.colors) m.colors->insert(m.colors->end(), other.colors->begin(), other.colors->end());
}

Mesh unit_cube() {
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f});
    // Two triangles per face; vertex i has x from bit 0, y from bit 1, z from bit 2.
    const std::uint32_t faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : faces) m.indices.insert(m.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    return m;
}

Texture unroll(const Mesh& m, std::size_t width, double brightness = pi, const Texture* texture = nullptr) {
    auto result = model::unroll_cylindrical(m, texture, width, brightness);
    EXPECT_TRUE(result) << result.error().message;
    return result ? std::move(*result) : Texture{};
}

// ---------------------------------------------------------------------------
// sRGB curves

TEST(SrgbCurves, FixedPoints) {
    EXPECT_EQ(model::srgb_to_linear(0), 0.0f);
    EXPECT_EQ(model::srgb_to_linear(255), 1.0f);
    EXPECT_FLOAT_EQ(model::srgb_to_linear(10), 10.0f / 255.0f / 12.92f);  // linear segment
    EXPECT_NEAR(model::srgb_to_linear(128), 0.2158605f, 1e-6f);
    EXPECT_EQ(model::linear_to_srgb(1.0f), 255);
    EXPECT_EQ(model::linear_to_srgb(0.0f), 0);
    EXPECT_EQ(model::linear_to_srgb(-0.5f), 0);
    EXPECT_EQ(model::linear_to_srgb(7.0f), 255);
    EXPECT_EQ(model::linear_to_srgb(std::numeric_limits<float>::infinity()), 255);
    EXPECT_EQ(model::linear_to_srgb(-std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(model::linear_to_srgb(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(model::linear_to_srgb(0.0031308f), 10);  // linear segment: 12.92 × 0.0031308 × 255 = 10.3
    EXPECT_EQ(model::linear_to_srgb(0.5f), 188);       // curve: (1.055 × 0.5^(1/2.4) − 0.055) × 255 = 187.5
}

TEST(SrgbCurves, EveryByteSurvivesTheRoundTrip) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(model::linear_to_srgb(model::srgb_to_linear(static_cast<std::uint8_t>(b))), b) << b;
}

// ---------------------------------------------------------------------------
// Vertex colours

TEST(VertexColors, FirstMatchingSourceWins) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    m.indices = {0, 1, 2};
    const std::vector<Rgb> colors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    // A 3 × 2 texture: rows from the top.
    const Texture tex = image(3, 2, {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255},
                                     {4, 4, 4, 255}, {5, 5, 5, 255}, {6, 6, 6, 255}});
    const auto lin = [](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
        return std::array<float, 3>{model::srgb_to_linear(a), model::srgb_to_linear(b), model::srgb_to_linear(c)};
    };

    // Nothing: black.
    for (const auto& c : model::vertex_colors_linear(m, nullptr)) EXPECT_EQ(c, (std::array<float, 3>{0, 0, 0}));
    // A texture without texture coordinates is ignored.
    EXPECT_EQ(model::vertex_colors_linear(m, &tex), (std::vector<std::array<float, 3>>(4, {0, 0, 0})));

    m.colors = colors;
    const auto from_colors = model::vertex_colors_linear(m, &tex);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(from_colors[i], lin(colors[i][0], colors[i][1], colors[i][2])) << i;

    // Texture and coordinates: nearest texel, v upward, no filtering; values
    // outside [0, 1] clamp; u = 0.99 still falls in column floor(0.99 × 2) = 1.
    m.uvs = std::vector<std::array<float, 2>>{{0.0f, 1.0f}, {1.0f, 0.0f}, {0.99f, 0.6f}, {-3.0f, 7.0f}};
    const auto from_texture = model::vertex_colors_linear(m, &tex);
    EXPECT_EQ(from_texture[0], lin(1, 1, 1));  // top-left
    EXPECT_EQ(from_texture[1], lin(6, 6, 6));  // bottom-right
    EXPECT_EQ(from_texture[2], lin(2, 2, 2));  // column 1, row floor(0.4 × 1) = 0
    EXPECT_EQ(from_texture[3], lin(1, 1, 1));

    // Without a texture the coordinates do not matter; a texture without
    // pixels counts as none.
    EXPECT_EQ(model::vertex_colors_linear(m, nullptr), from_colors);
    const Texture empty = Texture::create(0, 0, {});
    EXPECT_EQ(model::vertex_colors_linear(m, &empty), from_colors);
}

// ---------------------------------------------------------------------------
// Silhouette mask

struct Coverage {
    std::size_t count = 0;
    std::size_t min_col = std::numeric_limits<std::size_t>::max(), max_col = 0;
    std::size_t min_row = std::numeric_limits<std::size_t>::max(), max_row = 0;
};

Coverage white_pixels(const Texture& mask) {
    Coverage c;
    for (std::size_t y = 0; y < mask.height; ++y)
        for (std::size_t x = 0; x < mask.width; ++x) {
            const Rgba p = at(mask, x, y);
            EXPECT_TRUE(p == (Rgba{255, 255, 255, 255}) || p == (Rgba{0, 0, 0, 255})) << x << "," << y;
            if (p[0] != 255) continue;
            ++c.count;
            c.min_col = std::min(c.min_col, x);
            c.max_col = std::max(c.max_col, x);
            c.min_row = std::min(c.min_row, y);
            c.max_row = std::max(c.max_row, y);
        }
    return c;
}

TEST(RenderMask, CubeCoversTheMiddleOfTheSquare) {
    const Texture mask = model::render_mask(unit_cube());
    ASSERT_EQ(mask.width, 1000u);
    ASSERT_EQ(mask.height, 1000u);
    ASSERT_EQ(mask.data.size(), 4000000u);
    const Coverage c = white_pixels(mask);
    // The cube spans 1 / 1.1 of the side: centres from 45.5 to 954.5.
    EXPECT_EQ(c.min_col, 45u);
    EXPECT_EQ(c.max_col, 954u);
    EXPECT_EQ(c.min_row, 45u);
    EXPECT_EQ(c.max_row, 954u);
    EXPECT_EQ(c.count, 910u * 910u);
}

TEST(RenderMask, SeenFromPlusYWithPlusXOnTheLeftAndZUp) {
    Mesh m;
    m.positions = {{1, 0, 1}, {0.2f, 0, 1}, {1, 0, 0.2f}, {-1, 0, -1}, {-1, 0, -1}, {-1, 0, -1}};
    m.indices = {0, 1, 2, 3, 4, 5};  // the second triangle only sets the box
    const Coverage c = white_pixels(model::render_mask(m));
    ASSERT_GT(c.count, 0u);
    EXPECT_LT(c.max_col, 500u);  // +x on the left
    EXPECT_LT(c.max_row, 500u);  // +z at the top
}

TEST(RenderMask, FrameIsCentredOnXZeroAndOnTheHeightRange) {
    // A box shifted along x and z: the frame follows z but stays on x = 0.
    Mesh m = unit_cube();
    for (auto& p : m.positions) {
        p[0] += 0.25f;
        p[2] += 5.0f;
    }
    const Coverage c = white_pixels(model::render_mask(m));
    EXPECT_EQ(c.min_row, 45u);
    EXPECT_EQ(c.max_row, 954u);
    // −x from −0.75 to 0.25 in a frame from −0.55 to 0.55: centres up to 727.27.
    EXPECT_EQ(c.min_col, 0u);
    EXPECT_EQ(c.max_col, 726u);
}

TEST(RenderMask, EmptyAndNaNMeshes) {
    EXPECT_EQ(white_pixels(model::render_mask(Mesh{})).count, 0u);
    // Stray vertices: their NaN coordinates take no part in the box.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    Mesh m = unit_cube();
    m.positions.push_back({nan, nan, nan});
    m.positions.push_back({nan, 0.25f, nan});
    const Coverage c = white_pixels(model::render_mask(m));
    EXPECT_EQ(c.count, 910u * 910u);
}

// ---------------------------------------------------------------------------
// Cylindrical unrolling

TEST(UnrollCylindrical, CylinderFillsTheImageWithItsColour) {
    // Radius 1, height 2: R = 0.5, F = floor(2 / (2π × 0.5) × 100) = 63.
    const Texture u = unroll(coloured(cylinder(1.0, -1.0, 1.0), {200, 30, 90}), 100);
    ASSERT_EQ(u.width, 100u);
    ASSERT_EQ(u.height, 63u);
    ASSERT_EQ(u.data.size(), 100u * 63u * 4u);
    for (std::size_t y = 0; y < u.height; ++y)
        for (std::size_t x = 0; x < u.width; ++x) ASSERT_EQ(at(u, x, y), (Rgba{200, 30, 90, 255})) << x << "," << y;
}

TEST(UnrollCylindrical, HeightFollowsRadiusAndWidth) {
    struct Case {
        double radius, z0, z1;
        std::size_t width, rows;
    };
    const Case cases[] = {
        {1.0, -1.0, 1.0, 2000, 1273},   // floor(2000 × 2 / π)
        {1.0, 3.0, 5.0, 100, 63},       // not centred in z: only the height counts
        {2.0, -0.5, 0.5, 100, 15},      // R = 1: floor(100 / (2π))
        {1.0, 0.0, 0.001, 100, 1},      // under one row: raised to 1
        {1.0, 0.0, 0.0, 10, 1},         // no height
    };
    for (const Case& c : cases) {
        const Texture u = unroll(cylinder(c.radius, c.z0, c.z1, 16, 1), c.width);
        EXPECT_EQ(u.width, c.width);
        EXPECT_EQ(u.height, c.rows) << c.radius << " " << c.z0 << " " << c.z1;
    }
}

TEST(UnrollCylindrical, WithoutColoursPixelsAreBlackWithCoverageAsAlpha) {
    Mesh m = cylinder(1.0, -1.0, 1.0);
    m.uvs = std::vector<std::array<float, 2>>(m.positions.size(), {0.5f, 0.5f});
    const Texture u = unroll(m, 64);  // coordinates but no texture: black
    for (std::size_t i = 0; i < u.data.size(); i += 4)
        ASSERT_EQ((Rgba{u.data[i], u.data[i + 1], u.data[i + 2], u.data[i + 3]}), (Rgba{0, 0, 0, 255}));
}

TEST(UnrollCylindrical, TextureThroughCoordinatesAndTextureWithoutCoordinates) {
    Mesh m = coloured(cylinder(1.0, -1.0, 1.0, 16, 1), {10, 200, 10});
    const Texture tex = image(1, 1, {{250, 5, 5, 255}});
    // Without coordinates the texture is ignored: vertex colours.
    EXPECT_EQ(at(unroll(m, 50, pi, &tex), 25, 10), (Rgba{10, 200, 10, 255}));
    m.uvs = std::vector<std::array<float, 2>>(m.positions.size(), {0.3f, 0.3f});
    EXPECT_EQ(at(unroll(m, 50, pi, &tex), 25, 10), (Rgba{250, 5, 5, 255}));
}

TEST(UnrollCylindrical, BrightnessScalesLinearLight) {
    const Mesh m = coloured(cylinder(1.0, -1.0, 1.0, 16, 1), {100, 30, 200});
    const std::uint8_t doubled[3] = {model::linear_to_srgb(2.0f * model::srgb_to_linear(100)),
                                     model::linear_to_srgb(2.0f * model::srgb_to_linear(30)), 255};
    EXPECT_EQ(at(unroll(m, 40, pi), 20, 5), (Rgba{100, 30, 200, 255}));
    EXPECT_EQ(at(unroll(m, 40, 2.0 * pi), 20, 5), (Rgba{doubled[0], doubled[1], doubled[2], 255}));
    EXPECT_EQ(at(unroll(m, 40, 0.0), 20, 5), (Rgba{0, 0, 0, 255}));
}

// A patch of the cylinder of radius 1 between the angles a and b and the
// heights z0 and z1, as one strip of triangles.
Mesh patch(double a, double b, double z0, double z1, int segments = 8) {
    Mesh m;
    for (int s = 0; s <= segments; ++s) {
        const double t = a + (b - a) * s / segments;
        add_vertex(m, 1.0, t, z0);
        add_vertex(m, 1.0, t, z1);
    }
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s)
        m.indices.insert(m.indices.end(), {2 * s, 2 * s + 2, 2 * s + 3, 2 * s, 2 * s + 3, 2 * s + 1});
    return m;
}

std::vector<std::size_t> covered_columns(const Texture& u, std::size_t row) {
    std::vector<std::size_t> cols;
    for (std::size_t x = 0; x < u.width; ++x)
        if (at(u, x, row)[3] != 0) cols.push_back(x);
    return cols;
}

TEST(UnrollCylindrical, AngleRunsFromRightToLeftWithPlusYInTheMiddle) {
    // +x side (angles 0.3π to 0.7π, the vertex at π/2 giving R = 0.5): the
    // band between 15 % and 35 % of the width.
    const Texture left = unroll(patch(0.3 * pi, 0.7 * pi, 0.0, 1.0, 8), 100);
    const auto cols = covered_columns(left, left.height / 2);
    ASSERT_FALSE(cols.empty());
    EXPECT_EQ(cols.front(), 15u);
    EXPECT_EQ(cols.back(), 34u);
    // Around +y (angle 0), the same extent in x so the same R: the middle.
    Mesh middle = patch(-0.2 * pi, 0.2 * pi, 0.0, 1.0, 8);
    middle.positions.push_back({1.0f, 0.0f, 0.5f});  // sets R = 0.5 without a triangle
    const Texture mid = unroll(middle, 100);
    const auto mid_cols = covered_columns(mid, mid.height / 2);
    ASSERT_FALSE(mid_cols.empty());
    EXPECT_EQ(mid_cols.front(), 40u);
    EXPECT_EQ(mid_cols.back(), 59u);
}

TEST(UnrollCylindrical, TriangleAcrossTheBackAppearsAtBothEdgesOnly) {
    // One strip crossing the back (−y) between 0.9π and 1.1π; the vertex at
    // π/2 without a triangle fixes R = 0.5.
    Mesh m = patch(0.9 * pi, 1.1 * pi, 0.0, 1.0, 4);
    m.positions.push_back({1.0f, 0.0f, 0.5f});
    const Texture u = unroll(m, 100);
    const auto cols = covered_columns(u, u.height / 2);
    ASSERT_FALSE(cols.empty());
    for (const std::size_t c : cols) EXPECT_TRUE(c < 5 || c >= 95) << c;
    EXPECT_EQ(cols.front(), 0u);
    EXPECT_EQ(cols.back(), 99u);
    EXPECT_EQ(cols.size(), 10u);
}

TEST(UnrollCylindrical, OutermostSurfaceWinsWhateverTheOrder) {
    const Mesh outer = coloured(cylinder(1.0, -1.0, 1.0, 32, 2), {220, 20, 20});
    const Mesh inner = coloured(cylinder(0.5, -1.0, 1.0, 32, 2), {20, 20, 220});
    Mesh a = outer;
    append(a, inner);
    Mesh b = inner;
    append(b, outer);
    const Texture ua = unroll(a, 80);
    const Texture ub = unroll(b, 80);
    EXPECT_EQ(ua.data, ub.data);
    EXPECT_EQ(at(ua, 40, 10), (Rgba{220, 20, 20, 255}));
}

TEST(UnrollCylindrical, SilhouetteEdgesTakeOnlyQuarterCoverages) {
    // One slanted triangle: its edges cut the 2 × 2 blocks at every fraction.
    Mesh m;
    add_vertex(m, 1.0, -0.4 * pi, -1.0);
    add_vertex(m, 1.0, 0.4 * pi, -1.0);
    add_vertex(m, 1.0, 0.0, 1.0);
    m.indices = {0, 1, 2};
    const Texture u = unroll(coloured(m, {255, 255, 255}), 300);
    std::set<int> alphas;
    for (std::size_t i = 3; i < u.data.size(); i += 4) alphas.insert(u.data[i]);
    for (const int a : alphas) EXPECT_TRUE(a == 0 || a == 64 || a == 128 || a == 191 || a == 255) << a;
    EXPECT_TRUE(alphas.contains(64) && alphas.contains(128) && alphas.contains(191)) << alphas.size();
    // Partly covered pixels keep the colour of what covers them.
    for (std::size_t i = 0; i < u.data.size(); i += 4) {
        if (u.data[i + 3] == 0) continue;
        ASSERT_EQ(u.data[i], 255) << i / 4;
    }
}

TEST(UnrollCylindrical, EmptyMeshAndAxisOnlyMeshGiveOneEmptyRow) {
    // No positions; all positions on the axis at one height (R = 0, H = 0).
    Mesh axis;
    axis.positions = {{0, 0, 2}, {0, 0, 2}, {0, 0, 2}};
    axis.indices = {0, 1, 2};
    for (const Mesh& m : {Mesh{}, axis}) {
        const Texture u = unroll(m, 7);
        EXPECT_EQ(u.width, 7u);
        EXPECT_EQ(u.height, 1u);
        EXPECT_EQ(u.data, std::vector<std::uint8_t>(28, 0));
    }
}

TEST(UnrollCylindrical, SizesThatCannotBeMadeAreErrors) {
    Mesh flat;  // in the y–z plane: no horizontal extent, but a height
    flat.positions = {{0, -1, -1}, {0, 1, -1}, {0, 0, 1}};
    flat.indices = {0, 1, 2};
    Mesh needle = cylinder(2e-30, -1.0, 1.0, 8, 1);  // R = 1e-30: about 3e31 rows
    struct Case {
        const char* what;
        Mesh mesh;
        std::size_t width;
        std::string message;
    };
    const std::string too_large = "is too large for this machine's memory";
    const Case cases[] = {
        {"width 0", cylinder(1.0, -1.0, 1.0, 8, 1), 0, "the unrolling width must be at least 1"},
        {"no horizontal extent", flat, 100, "the mesh has no horizontal extent (its largest x is 0), so its "
                                            "unrolling would be infinitely tall"},
        {"tiny radius", needle, 100, "the unrolling of 100 × "},
        {"huge width", cylinder(1.0, -1.0, 1.0, 8, 1), std::numeric_limits<std::size_t>::max() / 2, too_large},
        // Both sides a million pixels: no overflow, but about 84 TB.
        {"beyond memory", cylinder(1.0, -pi / 2.0, pi / 2.0, 8, 1), 1000000, "the unrolling of 1000000 × 1000000 pixels"},
    };
    for (const Case& c : cases) {
        const auto r = model::unroll_cylindrical(c.mesh, nullptr, c.width, pi);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.what << ": " << r.error().message;
    }
}

TEST(MeshRasterisation, ResultsDoNotDependOnTheThreadCount) {
    // A wobbly, vertex-coloured vessel with a seam, large enough to spread
    // over many bands and blocks.
    Mesh m = cylinder(1.0, -1.5, 1.5, 96, 40);
    std::vector<Rgb> colors;
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        auto& p = m.positions[i];
        const float wobble = 1.0f + 0.2f * std::sin(3.0f * p[2] + static_cast<float>(i % 7));
        p[0] *= wobble;
        p[1] *= wobble;
        colors.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11), static_cast<std::uint8_t>(i)});
    }
    m.colors = colors;
    m.center();
    Texture mask1, unroll1;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        mask1 = model::render_mask(m);
        unroll1 = unroll(m, 300);
    }
    EXPECT_EQ(model::render_mask(m).data, mask1.data);
    EXPECT_EQ(unroll(m, 300).data, unroll1.data);
}

}  // namespace
