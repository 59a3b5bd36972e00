// Stitch views and options: working copies at a bounded resolution, the
// area-average resize, bilinear sampling and the records' debug texts.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <tbb/global_control.h>

#include "mask_images.hpp"
#include "ostrel/prep/stitch_image.hpp"
#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/prep/stitch_view.hpp"

using ostrel::Focal;
using ostrel::Handedness;
using ostrel::Line;
using ostrel::Texture;
using ostrel::View;
using ostrel::ViewOverrides;
using prep_test::Rgba;
namespace prep = ostrel::prep;

namespace {

// A texture whose every byte differs from its neighbours'.
Texture varied(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> data(w * h * 4);
    // Consecutive bytes step by 37, or by 38 where k / 7 advances, so a mixed-up channel or an
    // offset of one pixel shows in the result. The modulus 251 keeps each value within a byte: k =
    // 6 gives 222, k = 7 gives 260 % 251 = 9.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>((k * 37 + k / 7) % 251);
    return Texture::create(w, h, std::move(data));
}

View view_of(std::size_t w, std::size_t h) {
    View v;
    v.exif_focal_35mm = 28.0;
    // The axis is in image pixels, while the tilt and the focal length don't depend on the image
    // size. All four overrides are set so that a copy that loses one is noticed.
    v.overrides = {Line{{100, 200}, {100, 800}}, 3.5, 50.0, true};
    v.image = prep_test::filled(w, h, {10, 20, 30, 255});
    return v;
}

// --- working views ----------------------------------------------------------

TEST(WorkingView, NoResizeBorrowsTheCallersView) {
    const View v = view_of(400, 300);
    // For the 400 × 300 view, 0 stands for no limit, 400 just meets the longer side and the other
    // two exceed it. A resize therefore needs a nonzero limit below the longer side.
    for (const std::size_t max_size : {0u, 400u, 401u, 100000u}) {
        const auto working = prep::working_view(v, max_size);
        EXPECT_TRUE(working.is_borrowed()) << max_size;
        // The result refers to the caller's own object, so v has to outlive it.
        EXPECT_EQ(&working.get(), &v) << max_size;
        EXPECT_EQ(working->image.data.data(), v.image.data.data());  // no copy of the image

        const View copy = prep::working_copy(v, max_size);
        EXPECT_EQ(copy.image.data, v.image.data);
        // working_copy returns a view with a pixel buffer of its own even where working_view
        // borrows; equal bytes at a different address prove it.
        EXPECT_NE(copy.image.data.data(), v.image.data.data());
        EXPECT_EQ(copy.overrides, v.overrides);
        EXPECT_EQ(copy.exif_focal_35mm, v.exif_focal_35mm);
    }
}

TEST(WorkingView, Sizes) {
    struct Case {
        std::size_t w, h, max_size, nw, nh;
    };
    // Both sides shrink by max_size / longer side. 4000 × 1000 at 1 would leave a height of 0.25,
    // which is held at one pixel; 5 × 3 at 4 gives 3 · 0.8 = 2.4, hence 2 rows.
    for (const Case c : {Case{4000, 3000, 2000, 2000, 1500}, Case{4000, 1000, 1, 1, 1}, Case{3000, 4000, 2000, 1500, 2000},
                         Case{5, 3, 4, 4, 2}, Case{7, 7, 6, 6, 6}}) {
        View v;
        v.image = prep_test::filled(c.w, c.h, {1, 2, 3, 4});
        const auto working = prep::working_view(v, c.max_size);
        EXPECT_FALSE(working.is_borrowed());
        EXPECT_EQ(working->image.width, c.nw) << c.w << "x" << c.h << " at " << c.max_size;
        EXPECT_EQ(working->image.height, c.nh) << c.w << "x" << c.h << " at " << c.max_size;
    }
}

TEST(WorkingView, OverridesAndMaskFollowTheImage) {
    View v = view_of(4000, 3000);
    v.mask = prep_test::filled(4000, 3000, {255, 255, 255, 255});
    const View w = prep::working_copy(v, 2000);
    // The assertion ends the test on an empty optional, before the next line dereferences it.
    ASSERT_TRUE(w.overrides.axis);
    // The limit of 2000 halves the 4000-pixel width, and the axis endpoints halve with it: (100,
    // 800) becomes (50, 400). An axis left in the old pixels would lie elsewhere in the smaller
    // image.
    EXPECT_EQ(*w.overrides.axis, (Line{{50, 100}, {50, 400}}));
    EXPECT_EQ(w.overrides.tilt_deg, 3.5);
    EXPECT_EQ(w.overrides.focal_35mm, 50.0);
    EXPECT_TRUE(w.overrides.keep_handles);
    EXPECT_EQ(w.exif_focal_35mm, 28.0);
    ASSERT_TRUE(w.mask);
    EXPECT_EQ(w.mask->width, 2000u);
    EXPECT_EQ(w.mask->height, 1500u);

    // A mask of another size comes back unchanged; an absent one stays absent.
    v.mask = varied(30, 20);
    const View odd = prep::working_copy(v, 2000);
    ASSERT_TRUE(odd.mask);
    EXPECT_EQ(odd.mask->width, 30u);
    EXPECT_EQ(odd.mask->data, v.mask->data);
    v.mask.reset();
    EXPECT_FALSE(prep::working_copy(v, 2000).mask);
}

// --- resize -----------------------------------------------------------------

TEST(Downscale, ThreeToTwoWeighsOneAndAHalfPixels) {
    Texture t = prep_test::filled(3, 1, {0, 0, 0, 0});
    prep_test::put(t, 0, 0, {10, 0, 255, 100});
    prep_test::put(t, 1, 0, {21, 1, 0, 200});
    prep_test::put(t, 2, 0, {50, 2, 255, 0});
    const Texture out = prep::downscale(t, 2, 1);
    // Pixel 0: (1 · p0 + 0.5 · p1) / 1.5; pixel 1: (0.5 · p1 + 1 · p2) / 1.5.
    EXPECT_EQ(prep_test::at(out, 0, 0), (Rgba{14, 0, 170, 133}));  // 13.67, 0.33, 170, 133.3
    // Each channel is averaged on its own, with no weighting by alpha: the last pixel has alpha 0,
    // yet its red counts in full, (0.5 · 21 + 50) / 1.5 = 40.33. Weighting by alpha would give 21.
    EXPECT_EQ(prep_test::at(out, 1, 0), (Rgba{40, 2, 170, 67}));   // 40.33, 1.67, 170, 66.7
}

TEST(Downscale, HalvesRoundAwayFromZero) {
    Texture t = prep_test::filled(2, 1, {0, 0, 0, 0});
    prep_test::put(t, 0, 0, {1, 2, 254, 0});
    prep_test::put(t, 1, 0, {2, 3, 255, 1});
    // Rounding halves to even would give 2, 2, 254, 0 here, so the last three channels tell the
    // two rules apart.
    EXPECT_EQ(prep_test::at(prep::downscale(t, 1, 1), 0, 0), (Rgba{2, 3, 255, 1}));  // 1.5, 2.5, 254.5, 0.5
}

TEST(Downscale, OneColourStaysExactAlphaToo) {
    for (const Rgba colour : {Rgba{255, 255, 255, 255}, Rgba{7, 129, 250, 3}, Rgba{0, 0, 0, 0}}) {
        const Texture t = prep_test::filled(997, 613, colour);
        // 997 and 613 are primes, so the pixel edges of the smaller sizes above 1 × 1 fall inside
        // source pixels and the weights are fractions. The 1 × 1 case gathers all 611,161 pixels
        // into one sum, whose error must still round away; 1000 × 700 enlarges the image.
        for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{331, 204}, {1, 1}, {996, 612}, {1000, 700}}) {
            const Texture out = prep::downscale(t, w, h);
            // A wrong size has to stop the test here, since the loop below indexes the output by w
            // and h.
            ASSERT_EQ(out.width, w);
            ASSERT_EQ(out.height, h);
            for (std::size_t k = 0; k < w * h; ++k)
                ASSERT_EQ(prep_test::at(out, k % w, k / w), colour) << w << "x" << h << " pixel " << k;
        }
    }
}

TEST(Downscale, AreaAverageOfWholeBlocks) {
    // 6 × 4 to 3 × 2: each output pixel is the mean of a 2 × 2 block.
    const Texture t = varied(6, 4);
    const Texture out = prep::downscale(t, 3, 2);
    for (std::size_t j = 0; j < 2; ++j)
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t c = 0; c < 4; ++c) {
                // The bytes are promoted to int, so the sum, at most 1020, can't wrap. Its quarter
                // is exact in a double, and std::round takes halves away from zero as the resize
                // does.
                const double sum = t.pixel(2 * i, 2 * j)[c] + t.pixel(2 * i + 1, 2 * j)[c] +
                                   t.pixel(2 * i, 2 * j + 1)[c] + t.pixel(2 * i + 1, 2 * j + 1)[c];
                EXPECT_EQ(out.pixel(i, j)[c], static_cast<std::uint8_t>(std::round(sum / 4.0)));
            }
}

TEST(Downscale, SameBytesWithOneThreadAndWithAll) {
    const Texture t = varied(1201, 803);
    const Texture all = prep::downscale(t, 400, 267);
    const Texture up = prep::downscale(t, 1500, 1000);
    View v;
    v.image = t;
    // The mask has the image's size, so working_copy resizes it as well and both paths are
    // compared.
    v.mask = varied(1201, 803);
    const View w_all = prep::working_copy(v, 500);
    // The limit holds from here until the object is destroyed at the end of the test, so the
    // parallel results have to be computed above it.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(prep::downscale(t, 400, 267).data, all.data);
    EXPECT_EQ(prep::downscale(t, 1500, 1000).data, up.data);
    const View w_one = prep::working_copy(v, 500);
    EXPECT_EQ(w_one.image.data, w_all.image.data);
    EXPECT_EQ(w_one.mask->data, w_all.mask->data);
}

// --- sampling ---------------------------------------------------------------

TEST(Sample, CentresBordersAndMidpoints) {
    const Texture t = varied(5, 4);
    // Samples are floats on the byte scale, 0 to 255, not 0 to 1.
    auto px = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = t.pixel(x, y);
        return std::array<float, 4>{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    };
    // Positions count in pixels with centres at halves, so (0.5, 0.5) returns the first pixel
    // unblended.
    EXPECT_EQ(prep::sample(t, 0.5, 0.5), px(0, 0));
    EXPECT_EQ(prep::sample(t, -10, -10), px(0, 0));
    // Positions beyond the image are clamped to the border: (10, 9) gives the last pixel, (4, 3).
    EXPECT_EQ(prep::sample(t, 5 + 5, 4 + 5), px(4, 3));
    // x = 1.0 lies midway between the centres 0.5 and 1.5, so both columns weigh one half.
    const auto mid = prep::sample(t, 1.0, 0.5);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(mid[c], (px(0, 0)[c] + px(1, 0)[c]) / 2.0f);
    EXPECT_EQ(prep::sample(t, 3.5, 2.5), px(3, 2));
    // A NaN coordinate falls back to the first column; converting it to an index unchecked would
    // be undefined behaviour.
    EXPECT_EQ(prep::sample(t, std::numeric_limits<double>::quiet_NaN(), 0.5), px(0, 0));
}

// --- records and texts ------------------------------------------------------

TEST(StitchText, ViewOverrides) {
    const ViewOverrides none;
    EXPECT_EQ(none.debug(), "ViewOverrides { axis: None, tilt_deg: None, focal_35mm: None, keep_handles: false }");
    const ViewOverrides some{Line{{10.0, 2.5}, {12.0, 300.0}}, std::nullopt, 50.0, false};
    EXPECT_EQ(some.debug(),
              "ViewOverrides { axis: Some(Line { a: (10.0, 2.5), b: (12.0, 300.0) }), tilt_deg: None, "
              "focal_35mm: Some(50.0), keep_handles: false }");
    // Whole numbers keep a ".0" in the text, and infinity is written as "inf".
    const ViewOverrides more{std::nullopt, -2.0, std::numeric_limits<double>::infinity(), true};
    EXPECT_EQ(more.debug(), "ViewOverrides { axis: None, tilt_deg: Some(-2.0), focal_35mm: Some(inf), keep_handles: true }");
}

TEST(StitchText, FocalAndHandedness) {
    EXPECT_EQ(Focal::automatic().debug(), "Auto");
    EXPECT_EQ(Focal::fixed(50.0).debug(), "Fixed(50.0)");
    EXPECT_EQ(Focal::fixed(0.1).debug(), "Fixed(0.1)");
    EXPECT_EQ(Focal::orthographic().debug(), "Orthographic");
    EXPECT_EQ(static_cast<int>(Focal::Kind::Fixed), 1);
    const std::vector<std::pair<Handedness, const char*>> sides{
        {Handedness::None, "None"}, {Handedness::Left, "Left"}, {Handedness::Right, "Right"}, {Handedness::Double, "Double"}};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        EXPECT_EQ(ostrel::debug(sides[i].first), sides[i].second);
        // The list follows the enumerators' values, 0 for None up to 3 for Double, so reordering
        // the enum fails here.
        EXPECT_EQ(static_cast<int>(sides[i].first), static_cast<int>(i));
    }
}

TEST(StitchOptions, DefaultsAreTheCommandLines) {
    // Nothing is assigned after construction, so a default changed in the struct has to be changed
    // here too.
    const ostrel::StitchOptions o;
    EXPECT_EQ(o.focal, Focal::automatic());
    EXPECT_EQ(o.reference, 0u);
    EXPECT_EQ(o.max_view_angle, 80.0);
    EXPECT_EQ(o.blend_levels, 5u);
    EXPECT_EQ(o.min_inliers, 8u);
    EXPECT_EQ(o.max_size, 2000u);
    EXPECT_TRUE(o.remove_handles);
    EXPECT_TRUE(o.elastic);
    EXPECT_FALSE(o.use_xfeat);
}

}  // namespace
