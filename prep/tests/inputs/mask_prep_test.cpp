/*
 * Checks MaskPrep, the settings that turn a drawn mask into a symmetric one, both in use and as
 * JSON. The apply tests draw a lopsided mask and compare the result with known pixels or with the
 * same steps called directly: filling holes, mirroring one half about the centre, then rotating.
 * Further tests cover refused centres and equal output on different thread counts. The JSON tests
 * fix the written text, the defaults and leniency of reading, and the messages and paths of its
 * errors. Reading accepts a centre outside [0, 1]; apply() is where it is refused.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "mask_images.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/mask_prep.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using namespace prep_test;
using ostrel::prep::MaskPrep;
namespace mask = ostrel::mask;

using ostrel_test::inf;
using ostrel_test::nan;

// A drawn mask of a lopsided vessel: its right half is wider than its left,
// and its outline has gaps towards the axis.
ostrel::Texture drawn_mask(std::size_t w, std::size_t h) {
    auto m = filled(w, h, black);
    // The top two and bottom two rows stay black. Writing y + 2 < h rather than y < h - 2 keeps
    // the unsigned arithmetic from wrapping for a very small h.
    for (std::size_t y = 2; y + 2 < h; ++y) {
        // Runs from 3 to 7, so the rightmost pixel is at most at w / 2 + 14, which is 34 for a
        // width of 40. A much narrower mask would not have room for it.
        const std::size_t reach = 3 + y % 5;
        put(m, w / 2 - reach, y, white);
        put(m, w / 2 + 2 * reach, y, white);
        // A pixel next to the axis in every third row only; the other rows have a gap there that
        // filling must close.
        if (y % 3 == 0) put(m, w / 2 + 1, y, white);
    }
    return m;
}

// Compares each column with its mirror image, x with width - 1 - x. The middle column of an odd
// width has no partner and is not looked at.
bool symmetric(const ostrel::Texture& t) {
    for (std::size_t y = 0; y < t.height; ++y)
        for (std::size_t x = 0; x < t.width / 2; ++x)
            if (at(t, x, y) != at(t, t.width - 1 - x, y)) return false;
    return true;
}

TEST(MaskPrepApply, DefaultsGiveASymmetricMaskOfTheSameSize) {
    const auto m = drawn_mask(40, 30);
    const auto out = MaskPrep::defaults().apply(m);
    // Guards the dereferences below and prints the reason for a refusal.
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->width, 40u);
    EXPECT_EQ(out->height, 30u);
    EXPECT_TRUE(symmetric(*out));
    // The right half, made solid towards the axis, is what was kept.
    for (std::size_t y = 2; y + 2 < 30; ++y) {
        // In row 2 the reach is 5, so columns 20 to 30 must be white and 31 to 39 black. The left
        // half needs no check of its own, since symmetry was tested above.
        const std::size_t reach = 3 + y % 5;
        for (std::size_t x = 20; x < 40; ++x) EXPECT_EQ(at(*out, x, y), x <= 20 + 2 * reach ? white : black) << x << "," << y;
    }
    // Filling must not spill into rows where nothing was drawn.
    EXPECT_EQ(at(*out, 20, 0), black);
}

TEST(MaskPrepApply, StepsFollowTheSettings) {
    // The odd width adds a middle column, which the 40-wide masks of the other tests do not have.
    const auto m = drawn_mask(41, 25);
    struct Case {
        MaskPrep prep;
        ostrel::Texture expected;
    };
    // The values are use_left_half, center, rotation_deg and fill_holes. The expected images come
    // from the mask functions themselves, so this test pins the order of the steps and their
    // arguments, not the pixels each step produces.
    const Case cases[] = {
        {MaskPrep{false, 0.5, 0.0, true}, mask::mirror_half(mask::fill_holes(m, 0.5), false, 0.5)},
        {MaskPrep{true, 0.45, 0.0, true}, mask::mirror_half(mask::fill_holes(m, 0.45), true, 0.45)},
        {MaskPrep{true, 0.6, 0.0, false}, mask::mirror_half(m, true, 0.6)},
        // A rotation of 0 or −0 never resamples the mirrored mask.
        {MaskPrep{false, 0.55, -0.0, false}, mask::mirror_half(m, false, 0.55)},
        {MaskPrep{false, 0.5, 12.5, true}, mask::rotate(mask::mirror_half(mask::fill_holes(m, 0.5), false, 0.5), 12.5)},
        {MaskPrep{false, 0.5, 90.0, false}, mask::rotate(mask::mirror_half(m, false, 0.5), 90.0)},
    };
    for (const auto& c : cases) {
        const auto out = c.prep.apply(m);
        ASSERT_TRUE(out) << c.prep.serialize(ostrel::json::Form::Compact);
        EXPECT_EQ(out->width, c.expected.width) << c.prep.serialize(ostrel::json::Form::Compact);
        EXPECT_EQ(out->height, c.expected.height);
        // Compares every byte, so even one needless resampling that shifts a value would show.
        EXPECT_EQ(out->data, c.expected.data) << c.prep.serialize(ostrel::json::Form::Compact);
    }
    // A rotation that is not a number counts as one and gives an empty image.
    const auto empty = MaskPrep{false, 0.5, nan, true}.apply(m);
    // A rotation that is NaN succeeds with a 0 × 0 image, whereas a centre that is NaN is refused.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width, 0u);
    EXPECT_EQ(empty->height, 0u);
}

// Settings read from a file may hold any centre; the mirroring needs one
// within the mask.
TEST(MaskPrepApply, RefusesACentreOutsideTheMask) {
    const auto m = drawn_mask(40, 12);
    struct Case {
        double center;
        const char* message;
    };
    // 1.0000001 shows that there is no tolerance at the upper end. NaN is neither below 0 nor
    // above 1, so it is caught only by a check that asks whether the centre lies inside the range.
    const Case cases[] = {
        {1.5, "mask center must be in [0, 1], got 1.5"},
        {1.0000001, "mask center must be in [0, 1], got 1.0000001"},
        {-0.25, "mask center must be in [0, 1], got -0.25"},
        {nan, "mask center must be in [0, 1], got NaN"},
        {inf, "mask center must be in [0, 1], got inf"},
        {-inf, "mask center must be in [0, 1], got -inf"},
    };
    for (const auto& c : cases)
        for (bool left : {false, true}) {
            // Both halves are tried, as the refusal must not depend on which one is kept.
            const auto out = MaskPrep{left, c.center, 0.0, true}.apply(m);
            ASSERT_FALSE(out) << c.center;
            EXPECT_EQ(out.error().display(), c.message);
        }
    // Every centre the command line or the window can give is accepted,
    // including both ends of [0, 1].
    for (double center : {0.0, 0.05, 0.5, 0.95, 1.0})
        for (bool left : {false, true}) EXPECT_TRUE((MaskPrep{left, center, 0.0, true}.apply(m))) << center;
}

TEST(MaskPrepApply, SameMaskOnAnyNumberOfThreads) {
    // Made once, outside both limits, so the two runs start from the same pixels.
    const auto m = mask::mask_from_photo(photograph(300, 220, 5));
    // Filling is on and the rotation is not 0, so all the steps take part.
    const MaskPrep prep{true, 0.52, -7.0, true};
    ostrel::FillVector<std::uint8_t> one, many;
    {
        // The limit lasts as long as this object. The braces end it before the next one starts; if
        // both were alive, the smaller would hold and the second run would also use one thread.
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        one = prep.apply(m)->data;
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        many = prep.apply(m)->data;
    }
    EXPECT_EQ(one, many);
}

// ---------------------------------------------------------------- JSON form

TEST(MaskPrepJson, WritesFourKeysInOrder) {
    // The whole numbers keep their decimal point, as in 0.0, and the key order is part of the
    // expected text.
    EXPECT_EQ(MaskPrep::defaults().serialize(ostrel::json::Form::Compact),
              R"({"use_left_half":false,"center":0.5,"rotation_deg":0.0,"fill_holes":true})");
    const MaskPrep p{true, 0.45, -12.0, false};
    EXPECT_EQ(p.serialize(ostrel::json::Form::Pretty),
              "{\n  \"use_left_half\": true,\n  \"center\": 0.45,\n  \"rotation_deg\": -12.0,\n  \"fill_holes\": false\n}");
    // A failed read would not compare equal to p either, so this covers both success and value.
    EXPECT_EQ(MaskPrep::deserialize(p.serialize(ostrel::json::Form::Pretty)), p);
    EXPECT_EQ(MaskPrep::deserialize(p.serialize(ostrel::json::Form::Compact)), p);
}

TEST(MaskPrepJson, Reading) {
    struct Case {
        const char* text;
        MaskPrep expected;
    };
    // Missing keys and missing array elements take their defaults, and unknown keys are skipped,
    // even with duplicates inside their values. An array is read by position, in the order in
    // which the keys are written. Integers are accepted for numbers.
    const Case cases[] = {
        {"{}", MaskPrep{}},
        {R"({"center": 1})", MaskPrep{false, 1.0, 0.0, true}},
        {R"({"scale": 2})", MaskPrep{}},
        {R"({"fill_holes": false, "rotation_deg": 2.5e1, "unknown": [1, {"x": null}]})", MaskPrep{false, 0.5, 25.0, false}},
        {R"({"unknown": {"x": 1, "x": 2}, "center": 0.25})", MaskPrep{false, 0.25, 0.0, true}},
        {R"({"use_left_half": true, "center": 0.3, "rotation_deg": -4, "fill_holes": false})",
         MaskPrep{true, 0.3, -4.0, false}},
        {"[true]", MaskPrep{true, 0.5, 0.0, true}},
        {"[]", MaskPrep{}},
        {"[false, 0.25, 90, false]", MaskPrep{false, 0.25, 90.0, false}},
        // Reading does not judge the centre; applying does.
        {R"({"center": 3})", MaskPrep{false, 3.0, 0.0, true}},
    };
    for (const auto& c : cases) {
        const auto p = MaskPrep::deserialize(c.text);
        ASSERT_TRUE(p) << c.text << ": " << p.error();
        EXPECT_EQ(*p, c.expected) << c.text;
    }
}

TEST(MaskPrepJson, ReadingErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // There is no conversion between types: 1 is not a boolean and "0.5" is not a number. A null
    // is an error, unlike a missing key. In [0.5] the number stands in the place of use_left_half.
    const Case cases[] = {
        {"[true, 0.5, 0, true, 1]", "invalid length 5, expected struct MaskPrep with at most 4 elements"},
        {"\"left\"", "invalid type: string \"left\", expected struct MaskPrep"},
        {"null", "invalid type: null, expected struct MaskPrep"},
        {"7", "invalid type: integer `7`, expected struct MaskPrep"},
        {R"({"center": "0.5"})", "invalid type: string \"0.5\""},
        {R"({"use_left_half": 1})", "invalid type: integer `1`"},
        {R"([0.5])", "invalid type: floating point `0.5`"},
        {R"({"center": null})", "invalid type: null"},
        {"{\"center\": 0.4,\n \"center\": 0.6}", "duplicate field `center` at line 2"},
    };
    for (const auto& c : cases) {
        const auto p = MaskPrep::deserialize(c.text);
        ASSERT_FALSE(p) << c.text;
        // The message only has to contain the given part; the full text is printed on failure.
        EXPECT_NE(p.error().find(c.message), std::string::npos) << c.text << " gave: " << p.error();
    }
    // A key given twice in the record's own object is an error.
    EXPECT_FALSE(MaskPrep::deserialize(R"({"center": 0.4, "center": 0.6})"));
    // Errors name where the bad value is.
    const auto nested = MaskPrep::from_json(ostrel::json::Value::parse(R"({"rotation_deg": true})"), {std::string("mask_prep")});
    ASSERT_FALSE(nested);
    EXPECT_EQ(ostrel::json::path_text(nested.error().path), "mask_prep.rotation_deg");
    const auto in_array = MaskPrep::from_json(ostrel::json::Value::parse(R"([false, 0.5, 0, "yes"])"));
    ASSERT_FALSE(in_array);
    // Array elements are named by their index from 0, so [3] is the fourth, fill_holes.
    EXPECT_EQ(ostrel::json::path_text(in_array.error().path), "[3]");
}

}  // namespace
