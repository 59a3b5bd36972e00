/*
 * Checks the renderer by reading back the bytes of the canvases it produces, four per pixel with
 * alpha last. In the fixture tests a Model is built from a contour, a Params and the texture
 * height, then either handed to render() with that texture or asked for a distortion map that
 * render_distortion() turns into a picture; one test fills its map by hand. The plain tests stop
 * earlier, at the lattice size and the colours sampled for its nodes. A render() result is tested
 * for a value before its canvas is read, because a render with nothing to draw yields none.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ostrel/render/render.hpp"
#include "ostrel_test/models.hpp"
#include "ostrel_test/textures.hpp"

namespace {

using ostrel::Canvas;
using ostrel::DistortionKind;
using ostrel::Model;
using ostrel::Params;
using ostrel::Texture;

using ostrel_test::pattern_texture;

// GoogleTest constructs a new fixture object for each TEST_F, so no test sees changes another made
// to the contour or texture.
class Render : public ::testing::Test {
protected:
    std::shared_ptr<const ostrel::Contour> contour = ostrel_test::vase_contour();
    Texture texture = pattern_texture(240, 300);
    Model model(const Params& p) {
        // The model is given the height of the same texture that the tests later pass to render().
        auto m = Model::create(*contour, p, texture.height);
        // The streamed message is evaluated only when the check fails, which is the only time
        // m.error() may be called.
        EXPECT_TRUE(m) << m.error().display();
        return *m;
    }
};

// Starts at byte 3, the first alpha, and steps by whole pixels. Only alpha 255 counts, so partly
// transparent pixels are left out.
std::size_t opaque_pixels(const Canvas& c) {
    std::size_t n = 0;
    for (std::size_t i = 3; i < c.data.size(); i += 4) n += c.data[i] == 255;
    return n;
}

TEST(ImageLattice, ThirtyTwoBitSizes) {
    Params p;
    p.input_scale = 0.25;
    EXPECT_EQ(ostrel::image_lattice_size(p, 1000, 500), (std::pair<std::size_t, std::size_t>{250, 125}));
    p.input_scale = 1.0;
    p.crop.left = p.crop.right = 0.3;
    // Exact arithmetic gives 1000 × (1 − 0.3 − 0.3) = 400. In binary floating point the product
    // ends just under 400 and is cut down, not rounded, hence 399.
    EXPECT_EQ(ostrel::image_lattice_size(p, 1000, 500).first, 399u);
    p.crop.left = 0.6;
    p.crop.right = 0.5;  // sum above 1: negative becomes 0
    EXPECT_EQ(ostrel::image_lattice_size(p, 1000, 500).first, 0u);
}

TEST_F(Render, ImageFitsTheOutputResolution) {
    Params p;
    p.output_resolution = 400;
    const auto r = ostrel::render(model(p), texture);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::max(r->canvas.width, r->canvas.height), 400u);
    EXPECT_EQ(r->canvas.width, r->frame.width);
    EXPECT_EQ(r->canvas.height, r->frame.height);
    // The vessel covers a good part of its bounding box, and nothing is half-covered.
    const std::size_t opaque = opaque_pixels(r->canvas);
    EXPECT_GT(opaque, r->canvas.width * r->canvas.height / 3);
    for (std::size_t i = 3; i < r->canvas.data.size(); i += 4) ASSERT_TRUE(r->canvas.data[i] == 0 || r->canvas.data[i] == 255);
}

TEST_F(Render, IdenticalWithOneAndEightThreads) {
    Params p;
    p.output_resolution = 300;
    p.grid.enabled = true;
    p.grid.thickness = 2;
    p.enforce_isotropy = true;
    const Model m = model(p);
    std::optional<ostrel::Rendered> one, many;
    {
        // The limit lasts as long as this object, so each render has its own block. With both
        // objects alive at once TBB would apply the smaller limit, and the second render would
        // also run on one thread.
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        one = ostrel::render(m, texture);
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        many = ostrel::render(m, texture);
    }
    ASSERT_TRUE(one && many);
    // Compares whole buffers byte for byte, so the result may not depend on how the work is split
    // or in what order it finishes.
    EXPECT_EQ(one->canvas.data, many->canvas.data);
}

TEST_F(Render, NothingToDraw) {
    Params p;
    p.image_enabled = false;
    EXPECT_FALSE(ostrel::render(model(p), texture));
    p.image_enabled = true;
    p.input_scale = 0.001;  // fewer than two columns
    // The image is enabled again, so the empty result now comes from the lattice size: 240 × 0.001
    // = 0.24 columns.
    EXPECT_FALSE(ostrel::render(model(p), texture));
}

TEST_F(Render, GridAloneFitsTheGrid) {
    Params p;
    p.image_enabled = false;
    p.grid.enabled = true;
    p.output_resolution = 200;
    const Model m = model(p);
    const auto r = ostrel::render(m, texture);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::max(r->canvas.width, r->canvas.height), 200u);
    // Refits a frame to the grid points alone. The exact comparisons below hold only if the
    // disabled image adds nothing to the bounds.
    const ostrel::Frame expected = ostrel::Frame::fit(m.grid().all_points(), 200);
    EXPECT_EQ(r->frame.min_x, expected.min_x);
    EXPECT_EQ(r->frame.max_y, expected.max_y);
    std::size_t black = 0;
    for (std::size_t i = 0; i < r->canvas.data.size(); i += 4) {
        const std::uint8_t* px = &r->canvas.data[i];
        const bool is_black = px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 255;
        // The background is white with alpha 0, so colour alone can't tell it from a drawn white
        // pixel.
        const bool is_clear = px[0] == 255 && px[1] == 255 && px[2] == 255 && px[3] == 0;
        ASSERT_TRUE(is_black || is_clear);
        black += is_black;
    }
    EXPECT_GT(black, 500u);
}

TEST(LatticeColors, WrapsAndRotates) {
    // Four distinct corners; the first and the last node sample all four.
    std::vector<std::uint8_t> data(4 * 3 * 4, 0);
    // Writes one opaque pixel in row-major order, 4 pixels to a row: (3, 2) starts at byte (2 × 4
    // + 3) × 4 = 44, the last pixel of the 48 bytes.
    auto set = [&](std::size_t x, std::size_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* px = data.data() + (y * 4 + x) * 4;
        px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    };
    // Grey goes in first and the corners overwrite it. A sample that touches any other pixel is
    // then pulled away from the corner mean.
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 4; ++x) set(x, y, 50, 50, 50);
    set(0, 0, 255, 0, 0);
    set(3, 0, 0, 255, 0);
    set(0, 2, 0, 0, 255);
    set(3, 2, 255, 255, 255);
    const Texture tex = Texture::create(4, 3, data);
    const auto contour = ostrel_test::cylinder_contour(100.0, 30.0);
    Params p;
    const Model m = *Model::create(*contour, p, 3);
    const auto colors = ostrel::lattice_colors(m, tex, 5, 4);
    // Each channel is 255 in two of the four corners, so all three means are 510 / 4 / 255 = 0.5.
    const std::array<float, 3> corners_mean{(255.0f + 0 + 0 + 255) / 4 / 255, (0.0f + 255 + 0 + 255) / 4 / 255,
                                            (0.0f + 0 + 255 + 255) / 4 / 255};
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(colors.front()[ch], corners_mean[ch], 1e-6);
        EXPECT_NEAR(colors.back()[ch], corners_mean[ch], 1e-6);
    }
    // Rotation 0.25 samples a quarter of the width further left.
    Params rotated = p;
    rotated.rotation = 0.25;
    const Model mr = *Model::create(*contour, rotated, 3);
    const auto moved = ostrel::lattice_colors(mr, tex, 5, 4);
    // At u = 0.75, x = 4 × 0.75 − 0.5 = 2.5, halfway between columns 2 and 3, and v = 0 mixes rows
    // 2 and 0. Red is (50 + 0 + 50 + 255) / 4 = 88.75, well away from the unrotated 127.5.
    const auto sample = ostrel::texture::sample_bilinear_repeat(tex, 0.75, 0.0);
    for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(moved.front()[ch], sample[ch]);
}

TEST(LatticeColors, TransparentSamplesAreWhite) {
    // Two texels: opaque red and red with alpha 254; a node between them is white,
    // a node on the centre of the opaque texel keeps its colour.
    std::vector<std::uint8_t> data{255, 0, 0, 255, 255, 0, 0, 254};
    const Texture tex = Texture::create(2, 1, data);
    const auto contour = ostrel_test::cylinder_contour(100.0, 30.0);
    Params p;
    p.crop.left = 0.25;  // column 0 at u = 1.25: texel centre 0 (x = 0.5 of 2)
    p.crop.right = 0.25;
    p.vertical_shift = 0.5;  // rows sample the texel centre vertically
    const Model m = *Model::create(*contour, p, 1);
    const auto colors = ostrel::lattice_colors(m, tex, 3, 2);
    EXPECT_EQ(colors[0], (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
    // An equal mix of the two texels has alpha 254.5. Falling even this little short of 255 turns
    // the node white instead of blending it.
    EXPECT_EQ(colors[1], (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
}

TEST_F(Render, DistortionMapsOfAllKinds) {
    const Model m = model(Params{});
    const ostrel::DistortionMap d = m.distortion_wh(40, 40);
    for (DistortionKind kind : ostrel::distortion_kinds) {
        const auto r = ostrel::render_distortion(d, kind, 150);
        EXPECT_EQ(std::max(r.canvas.width, r.canvas.height), 150u);
        EXPECT_GT(opaque_pixels(r.canvas), 1000u);
    }
    EXPECT_EQ(ostrel::distortion_kind_name(DistortionKind::Combined), "xyerror");
    EXPECT_EQ(ostrel::distortion_kind_name(DistortionKind::Angle), "aerror");
}

TEST_F(Render, DistortionMapOfOnesIsWhite) {
    const Model m = model(Params{});
    ostrel::DistortionMap d = m.distortion_wh(20, 20);
    // Only the measures are overwritten; the positions still come from the vessel. All four are
    // set, so whichever one a kind reads, it finds 1.
    std::fill(d.horizontal.begin(), d.horizontal.end(), 1.0);
    std::fill(d.vertical.begin(), d.vertical.end(), 1.0);
    std::fill(d.ratio.begin(), d.ratio.end(), 1.0);
    std::fill(d.angle.begin(), d.angle.end(), 1.0);
    for (DistortionKind kind : ostrel::distortion_kinds) {
        const auto r = ostrel::render_distortion(d, kind, 100);
        std::size_t covered = 0;
        for (std::size_t i = 0; i < r.canvas.data.size(); i += 4) {
            const std::uint8_t* px = &r.canvas.data[i];
            ASSERT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255);
            ASSERT_TRUE(px[3] == 255 || px[3] == 0);
            covered += px[3] == 255;
        }
        // Without this count an entirely transparent canvas would pass the checks above.
        EXPECT_GT(covered, 100u);
    }
}

TEST_F(Render, CombinedIsTheMeanOfTheTwoColours) {
    // A 2 × 2 map where every cell has horizontal 0.5 and vertical 1.5.
    ostrel::DistortionMap d;
    d.width = d.height = 2;
    // One position per entry of the measures below, row by row: y = 1 first, then y = 0, with x
    // rising in each.
    d.positions = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    d.horizontal.assign(4, 0.5);
    d.vertical.assign(4, 1.5);
    d.ratio.assign(4, 1.0);
    d.angle.assign(4, 1.0);
    const auto r = ostrel::render_distortion(d, DistortionKind::Combined, 10);
    const std::uint8_t* px = r.canvas.pixel(5, 5);
    // Averaging the values first would give (0.5 + 1.5) / 2 = 1, which the previous test expects
    // to be white. The dark colour here, about (71, 15, 72), shows that the two colours are
    // averaged instead. The tolerance of 1 leaves room for rounding to bytes.
    EXPECT_NEAR(px[0], 0.2785 * 255, 1.0);
    EXPECT_NEAR(px[1], 0.057 * 255, 1.0);
    EXPECT_NEAR(px[2], 0.2825 * 255, 1.0);
    EXPECT_EQ(px[3], 255);
}

}  // namespace
