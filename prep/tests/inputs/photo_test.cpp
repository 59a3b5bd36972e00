#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "mask_images.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/photos.hpp"

namespace {

using ostrel::Texture;
namespace photo = ostrel::photo;
using ostrel_test::pi;
using prep_test::at;
using prep_test::black;
using prep_test::Rgba;

constexpr Rgba background{30, 60, 200, 255};
const std::string no_object = "no object found in the photo (the background must be one uniform colour)";

// A w × h photograph on the uniform background; `vessel` gives the colour of
// each vessel pixel (x, y) and nothing elsewhere.
Texture photograph(std::size_t w, std::size_t h, const std::function<std::optional<Rgba>(std::size_t, std::size_t)>& vessel) {
    std::vector<std::uint8_t> data(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const Rgba c = vessel(x, y).value_or(background);
            for (std::size_t k = 0; k < 4; ++k) data[(y * w + x) * 4 + k] = c[k];
        }
    return Texture::create(w, h, std::move(data));
}

// A rectangle of one colour: columns [x0, x1), rows [y0, y1).
Texture rectangle(std::size_t w, std::size_t h, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1,
                  Rgba colour = {200, 180, 40, 255}) {
    return photograph(w, h, [=](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (x >= x0 && x < x1 && y >= y0 && y < y1) return colour;
        return std::nullopt;
    });
}

Texture unrolled(const Texture& p, double center = 0.5) {
    auto r = photo::unroll_photo_cylindrical(p, center);
    EXPECT_TRUE(r) << r.error().message;
    return r ? std::move(*r) : Texture{};
}

TEST(UnrollPhoto, WithoutAVesselItFails) {
    for (const Texture& p : {photograph(50, 40, [](auto, auto) { return std::nullopt; }), Texture::create(0, 0, {}),
                             // Differences within the threshold count as background.
                             photograph(50, 40, [](std::size_t x, std::size_t) -> std::optional<Rgba> {
                                 if (x > 20 && x < 30) return Rgba{40, 70, 210, 255};
                                 return std::nullopt;
                             })}) {
        const auto r = photo::unroll_photo_cylindrical(p, 0.5);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, no_object);
    }
}

TEST(UnrollPhoto, SquareOfTheLongerSide) {
    EXPECT_EQ(unrolled(rectangle(400, 300, 150, 250, 50, 250)).width, 400u);
    EXPECT_EQ(unrolled(rectangle(400, 300, 150, 250, 50, 250)).height, 400u);
    EXPECT_EQ(unrolled(rectangle(300, 400, 100, 200, 50, 350)).width, 400u);
    EXPECT_EQ(unrolled(rectangle(300, 400, 100, 200, 50, 350)).height, 400u);
    const Texture big = unrolled(rectangle(4000, 3000, 1500, 2500, 500, 2500));
    EXPECT_EQ(big.width, 4000u);
    EXPECT_EQ(big.height, 4000u);
}

TEST(UnrollPhoto, OnlyTheFrontHalfCarriesColourAndEveryPixelIsOpaque) {
    const Texture u = unrolled(rectangle(1000, 600, 400, 600, 100, 500));
    ASSERT_EQ(u.width, 1000u);
    for (std::size_t y = 0; y < u.height; y += 37)
        for (std::size_t x = 0; x < u.width; ++x) {
            if (x < 250 || x > 749) ASSERT_EQ(at(u, x, y), black) << x << "," << y;
            else ASSERT_EQ(at(u, x, y), (Rgba{200, 180, 40, 255})) << x << "," << y;
        }
}

// A horizontal gradient: red = x − 60 on columns 100 to 299, rows 20 to 179.
Texture gradient() {
    return photograph(400, 200, [](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (x < 100 || x >= 300 || y < 20 || y >= 180) return std::nullopt;
        return Rgba{static_cast<std::uint8_t>(x - 60), 220, 20, 255};
    });
}

TEST(UnrollPhoto, EachSideSamplesItsOwnOutline) {
    // Axis at floor(400 × 0.375) + 0.5 = 150.5: 50.5 pixels of vessel on the
    // left, 149.5 on the right; sampled one pixel inside: radii 49.5 and 148.5.
    const Texture u = unrolled(gradient(), 0.375);
    ASSERT_EQ(u.width, 400u);
    const double axis = 150.5;
    for (std::size_t row : {0u, 200u, 399u})
        for (std::size_t i = 100; i < 300; ++i) {
            const double theta = (static_cast<double>(i) + 0.5) / 400.0 * 2.0 * pi - pi;
            const double x = axis + (theta < 0.0 ? 49.5 : 148.5) * std::sin(theta);
            const double red = x - 0.5 - 60.0;  // the gradient between pixel centres
            EXPECT_NEAR(at(u, i, row)[0], red, 0.51) << "column " << i << " row " << row;
        }
    // The middle pair: left of the axis the left radius, from angle 0 on the right one.
    EXPECT_EQ(at(u, 199, 200)[0], 90);  // x = 150.11
    EXPECT_EQ(at(u, 200, 200)[0], 91);  // x = 151.67
    // The outermost front columns stay inside the unsmoothed outline.
    EXPECT_EQ(at(u, 100, 200)[0], 41);   // x clamped near 101
    EXPECT_EQ(at(u, 299, 200)[0], 238);  // x clamped near 299
}

TEST(UnrollPhoto, RowsAtMostTwoPixelsWideAreSampledOnTheAxis) {
    // Two columns, 200 and 201, of different colours; the axis at 200.5 is the
    // centre of column 200. Clamped sampling would mix in column 201.
    const Rgba a{250, 250, 0, 255};
    const Texture p = photograph(400, 100, [&](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (y < 10 || y >= 90) return std::nullopt;
        if (x == 200) return a;
        if (x == 201) return Rgba{0, 250, 250, 255};
        return std::nullopt;
    });
    const Texture u = unrolled(p);
    for (std::size_t y = 0; y < u.height; y += 13)
        for (std::size_t x = 100; x < 300; ++x) ASSERT_EQ(at(u, x, y), a) << x << "," << y;
}

TEST(UnrollPhoto, FirstAndLastRowsSampleTheTopAndTheFootOfTheVessel) {
    struct Case {
        std::size_t w, h;
    };
    for (const Case c : {Case{400, 200}, Case{150, 200}, Case{900, 160}}) {
        // Rows 30 to 129 with blue = 2 × (row − 30) + 20, centred horizontally.
        const std::size_t x0 = c.w / 2 - 40, x1 = c.w / 2 + 40;
        const Texture p = photograph(c.w, c.h, [&](std::size_t x, std::size_t y) -> std::optional<Rgba> {
            if (x < x0 || x >= x1 || y < 30 || y >= 130) return std::nullopt;
            return Rgba{20, 220, static_cast<std::uint8_t>(2 * (y - 30) + 20), 255};
        });
        const Texture u = unrolled(p);
        const std::size_t s = u.width;
        EXPECT_EQ(at(u, s / 2, 0), (Rgba{20, 220, 20, 255})) << c.w << "x" << c.h;
        EXPECT_EQ(at(u, s / 2, s - 1), (Rgba{20, 220, 218, 255})) << c.w << "x" << c.h;
        // In between, heights go down the rows: blue never decreases.
        for (std::size_t y = 1; y < s; ++y) ASSERT_GE(at(u, s / 2, y)[2], at(u, s / 2, y - 1)[2]) << y;
    }
}

TEST(UnrollPhoto, SampledAlphaNeverReachesTheOutput) {
    // Vessel pixels half transparent (still vessel at alpha ≥ 128); a fully
    // transparent stripe of background colour.
    const Texture p = photograph(300, 200, [](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (x >= 100 && x < 200 && y >= 20 && y < 180) return Rgba{220, 120, 20, 130};
        if (y == 5) return Rgba{30, 60, 200, 0};
        return std::nullopt;
    });
    const Texture u = unrolled(p);
    for (std::size_t i = 3; i < u.data.size(); i += 4) ASSERT_EQ(u.data[i], 255) << i / 4;
    EXPECT_EQ(at(u, 150, 150), (Rgba{220, 120, 20, 255}));
}

TEST(UnrollPhoto, AxisPositionMustBeAFiniteNumber) {
    const Texture p = rectangle(100, 80, 30, 70, 10, 70);
    for (const double center : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()}) {
        const auto r = photo::unroll_photo_cylindrical(p, center);
        ASSERT_FALSE(r) << center;
        EXPECT_NE(r.error().message.find("the axis position must be a finite fraction of the width"),
                  std::string::npos)
            << r.error().message;
    }
    // Finite values outside [0, 1] are not checked: the samples stay clamped
    // inside the vessel. Far beyond the image the outline is lost to
    // rounding, but the result is still a complete image.
    for (const double center : {-5.0, 1.5}) {
        const Texture u = unrolled(p, center);
        EXPECT_EQ(at(u, 50, 50), (Rgba{200, 180, 40, 255})) << center;
    }
    for (const double center : {1e300, -1e300, std::numeric_limits<double>::max()}) {
        const Texture u = unrolled(p, center);
        EXPECT_EQ(u.width, 100u) << center;
        EXPECT_EQ(u.height, 100u) << center;
    }
}

TEST(UnrollPhoto, SquareThatCannotBeHeldIsAnError) {
    // A one-row panorama four million pixels wide: its square would take
    // 64 TB.
    const std::size_t w = std::size_t{1} << 22;
    std::vector<std::uint8_t> data(w * 4);
    for (std::size_t x = 0; x < w; ++x) {
        const Rgba c = (x > w / 2 && x < w / 2 + 100) ? Rgba{250, 250, 0, 255} : background;
        for (std::size_t k = 0; k < 4; ++k) data[x * 4 + k] = c[k];
    }
    const auto r = photo::unroll_photo_cylindrical(Texture::create(w, 1, std::move(data)), 0.5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the unrolling of 4194304 × 4194304 pixels is too large for this machine's memory");
}

TEST(UnrollPhoto, ResultDoesNotDependOnTheThreadCount) {
    const Texture p = photograph(640, 480, [](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        const double dx = static_cast<double>(x) - 300.0;
        const double r = 120.0 + 60.0 * std::sin(static_cast<double>(y) / 40.0);
        if (y < 40 || y > 440 || std::abs(dx) > r) return std::nullopt;
        return Rgba{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), 20, 255};
    });
    Texture one;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = unrolled(p, 0.47);
    }
    EXPECT_EQ(unrolled(p, 0.47).data, one.data);
}

// ---------------------------------------------------------------------------
// Whether what the segmentation found is large enough to be a vessel.

std::string too_small(std::size_t pixels) {
    return "no vessel found against a uniform background: the largest region that differs from the backdrop's "
           "colour covers only " +
           std::to_string(pixels) +
           " pixels; the vessel is too close to that colour, or the backdrop's own shades vary as much as the vessel "
           "differs from it";
}

TEST(CheckVesselSize, AtLeastOnePercentOfThePixelsAndTenPercentOfTheRows) {
    struct Case {
        const char* name;
        Texture photo;
        std::optional<std::size_t> refused;  // the pixels counted in the message
    };
    const Case cases[] = {
        {"exactly 1 % and 10 % of the rows", rectangle(100, 100, 45, 55, 45, 55), std::nullopt},
        {"one pixel short of 1 %", rectangle(100, 100, 45, 56, 45, 54), 99},
        {"wide but one row short of 10 %", rectangle(100, 100, 20, 70, 45, 54), 450},
        {"tall but one pixel short of 1 %", rectangle(100, 100, 50, 51, 1, 99), 98},
        {"narrow and tall", rectangle(100, 100, 50, 52, 25, 75), std::nullopt},
        {"wide image, 10 % of the rows", rectangle(200, 50, 80, 120, 20, 25), std::nullopt},
        {"wide image, one row short", rectangle(200, 50, 80, 120, 20, 24), 160},
        {"a single pixel", rectangle(100, 100, 50, 51, 50, 51), 1},
        {"no vessel at all: the unrolling reports it", rectangle(100, 100, 0, 0, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto checked = photo::check_vessel_size(ostrel::mask::mask_from_photo(c.photo));
        if (!c.refused) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().message, too_small(*c.refused)) << c.name;
        }
    }
}

// On a backdrop with a gentle gradient the border's spread lifts the
// threshold above the vessel's own difference, and only the dark contact
// shadow is left; on a flat backdrop the vessel is found.
TEST(CheckVesselSize, GradientBackdropLeavesOnlyTheShadow) {
    const Texture gradient = ostrel_test::backdrop_photo(300, 200, 170, 230);
    const Texture shadow_only = ostrel::mask::mask_from_photo(gradient);
    const auto refused = photo::check_vessel_size(shadow_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, too_small(3 * 108));  // the shadow: 3 rows of 108 pixels
    // The unrolling alone would have succeeded on the sliver.
    EXPECT_TRUE(photo::unroll_photo_cylindrical(gradient, 0.5));

    const Texture flat = ostrel_test::backdrop_photo(300, 200, 200, 200);
    EXPECT_TRUE(photo::check_vessel_size(ostrel::mask::mask_from_photo(flat)));
}

}  // namespace

// ---- Whole vessel from a uniform background --------------------------------

namespace {

// The photograph with columns [x0, x1) of rows [y0, y1) painted.
Texture painted(Texture photo, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, Rgba colour) {
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x)
            for (std::size_t k = 0; k < 4; ++k) photo.pixel(x, y)[k] = colour[k];
    return photo;
}
constexpr Rgba kDark{70, 45, 35, 255};
constexpr Rgba kLightPaint{218, 218, 214, 255};
constexpr Rgba kBroken{172, 136, 104, 255};  // a sherd's broken edge: the fired clay inside the glaze

// A photograph, and the message the whole-vessel check refuses its
// uniform-background mask with (none: the mask passes).
struct WholeVesselCase {
    const char* name;
    Texture photo;
    std::optional<std::string> refused;
};

void expect_checked(std::span<const WholeVesselCase> cases) {
    for (const WholeVesselCase& c : cases) {
        const std::vector<std::uint8_t> vessel = ostrel::proxy::segment(c.photo);
        const auto checked = photo::check_whole_vessel(c.photo, vessel);
        if (!c.refused) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
        } else if (checked) {
            ADD_FAILURE() << c.name << ": not refused";
        } else {
            EXPECT_EQ(checked.error().message, *c.refused) << c.name;
        }
    }
}

}  // namespace

// A dark vessel on a light backdrop, painted all round with bands of a white
// as light as the backdrop: the segmentation takes each band for backdrop and
// keeps the largest piece between them. The check refuses every mask whose
// vessel the bands part (the pieces' sides go on across the bands), and lets
// through what is one whole vessel: no band, paint enclosed by the body, a
// second object beside the vessel rather than on its axis, a speck under the
// foot, and objects on its axis whose outlines do not go on from the
// vessel's: a bar wider than the vessel and a card narrower than it under
// its foot, a lid wider than its mouth above it. A kept region that cannot
// be one upright vessel (lopsided where paint reaches one outline, or cut by
// the frame) is refused too.
TEST(CheckWholeVessel, RefusesAVesselThatLightPaintParts) {
    using Bands = std::vector<std::pair<std::size_t, std::size_t>>;
    // 120 × 160: the vessel covers columns 40 to 79 and rows 20 to 139.
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    const std::string parted = "light paint as light as the background parts the vessel into ";
    const std::string continued = " pieces; ";
    const std::string not_upright =
        "the region that the uniform background leaves cannot be one whole upright vessel (part of the vessel may "
        "be too close to the background's colour)";
    const WholeVesselCase cases[] = {
        {"no paint", plain, std::nullopt},
        {"one band all round: the lower 63 rows kept, the upper 50 lost",
         ostrel_test::banded_vessel_photo(120, 160, Bands{{70, 77}}),
         parted + "2" + continued + "the mask from the uniform background keeps 56 % of them"},
        {"two bands: of the two equal lower pieces the lowest kept",
         ostrel_test::banded_vessel_photo(120, 160, Bands{{50, 57}, {95, 102}}),
         parted + "3" + continued + "the mask from the uniform background keeps 36 % of them"},
        {"a motif enclosed by the body is filled", painted(plain, 50, 70, 70, 77, kLightPaint), std::nullopt},
        {"a second object beside the vessel", painted(plain, 95, 111, 100, 140, kDark), std::nullopt},
        {"a speck under the foot, below 2 % of the vessel", painted(plain, 57, 62, 145, 150, kDark), std::nullopt},
        {"a bar wider than the vessel under its foot", painted(plain, 30, 90, 146, 152, kDark), std::nullopt},
        {"a card narrower than the vessel under its foot", painted(plain, 50, 70, 146, 158, kDark), std::nullopt},
        {"a lid wider than its mouth above it", painted(plain, 34, 86, 8, 14, kDark), std::nullopt},
        {"light paint from the left outline past the axis over two thirds of the rows: one piece, lopsided",
         painted(plain, 40, 70, 20, 100, kLightPaint), not_upright},
        {"a vessel reaching the top edge", painted(plain, 40, 80, 0, 20, kDark), not_upright},
        {"no vessel at all: the unrolling reports it",
         ostrel_test::banded_vessel_photo(120, 160, Bands{{0, 160}}), std::nullopt},
    };
    expect_checked(cases);
}

// The same vessel cut by light paint that parts nothing: a motif meeting one
// outline cuts a bay into that side or into the foot, or the lowest quarter
// is painted, and the mask ends above it. Such masks are refused and say what was seen; a
// whole mask is never refused: a small bay, a handle on one side (the other
// side is not cut), a faint shadow under the foot.
TEST(CheckWholeVessel, RefusesABayOrALightFootAndKeepsAWholeMask) {
    // 120 × 160: the vessel covers columns 40 to 79 and rows 20 to 139.
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    const auto bay = [](const char* side, int first, int last, int share) {
        return std::string("light paint as light as the background meets the ") + side + " outline over rows " +
               std::to_string(first) + " to " + std::to_string(last) +
               "; the mask from the uniform background misses about " + std::to_string(share) + " % of the vessel there";
    };
    // A handle on the right: a loop of dark clay from row 40 to row 80.
    const Texture handled = painted(painted(painted(plain, 80, 94, 40, 45, kDark), 89, 94, 40, 81, kDark), 80, 94, 76, 81, kDark);
    const WholeVesselCase cases[] = {
        {"a motif meeting the right outline", painted(plain, 72, 80, 50, 90, kLightPaint),
         bay("right", 50, 89, 7)},
        {"a motif meeting the left outline", painted(plain, 40, 48, 60, 90, kLightPaint),
         bay("left", 60, 89, 5)},
        {"a motif over the middle of the foot", painted(plain, 50, 70, 120, 140, kLightPaint),
         "light paint as light as the background reaches the foot over columns 50 to 69; the mask from the uniform "
         "background misses about 8 % of the vessel there"},
        {"the lowest quarter painted", painted(plain, 40, 80, 110, 140, kLightPaint),
         "below the mask from the uniform background, 30 rows differ from the backdrop out to where its outline "
         "stands: light paint may reach the foot, or an object in front may hide it"},
        {"a small bay, under 4 % of the mask", painted(plain, 75, 80, 60, 90, kLightPaint), std::nullopt},
        {"a handle on the right", handled, std::nullopt},
        {"a faint shadow under the foot, darker than the backdrop", painted(plain, 36, 84, 140, 146, {190, 190, 190, 255}),
         std::nullopt},
    };
    expect_checked(cases);
}

namespace {

constexpr Rgba kGrey{205, 205, 205, 255};  // the backdrop of banded_vessel_photo
constexpr Rgba kCard{220, 220, 218, 255};  // a light card within the pixel test's threshold of it

// A 120 × 160 photograph on the grey backdrop: `colour` gives each pixel's
// colour, nothing for the backdrop.
Texture drawn(const std::function<std::optional<Rgba>(std::size_t, std::size_t)>& colour) {
    std::vector<std::uint8_t> data(120 * 160 * 4);
    for (std::size_t y = 0; y < 160; ++y)
        for (std::size_t x = 0; x < 120; ++x) {
            const Rgba c = colour(x, y).value_or(kGrey);
            for (std::size_t k = 0; k < 4; ++k) data[(y * 120 + x) * 4 + k] = c[k];
        }
    return Texture::create(120, 160, std::move(data));
}

// A jar on the axis x = 60, rows 20 to 139: a neck 8 pixels from the axis,
// a shoulder curving out from row 35 to a body 22 pixels from it at row 62.
double jar_reach(std::size_t y) {
    if (y < 35) return 8.0;
    if (y >= 62) return 22.0;
    return 8.0 + 14.0 * std::sin((static_cast<double>(y) - 35.0) / 27.0 * std::numbers::pi / 2.0);
}
bool in_jar(std::size_t x, std::size_t y) {
    return y >= 20 && y < 140 && std::abs(static_cast<double>(x) + 0.5 - 60.0) <= jar_reach(y);
}

}  // namespace

// What the photograph shows decides, where the mask's shape leaves it
// open: light paint that parts the vessel or cuts into it differs from the
// backdrop out to where the outline runs, and is refused however the
// outline bends there; the backdrop itself between a tripod's legs, where a
// sherd is missing, or beside a card in front of the foot is no paint, and
// the mask is written unless the card hides more than 5 % of the vessel; a
// reflection in a glossy base, the vessel's own colour fading below its
// foot, is no paint either.
TEST(CheckWholeVessel, DecidesFromWhatThePhotographShows) {
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    const std::string parted = "light paint as light as the background parts the vessel into ";
    // A cream zigzag between two cream lines on the jar's curving shoulder:
    // the lines and the light teeth part the neck and shoulder from the body.
    const Texture zigzag = drawn([](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (!in_jar(x, y)) return std::nullopt;
        const bool line = (y >= 42 && y < 45) || (y >= 54 && y < 57);
        const double tooth = std::abs(static_cast<double>(x % 12) - 6.0);
        const bool light = line || (y >= 45 && y < 54 && tooth * 1.5 >= static_cast<double>(y - 45));
        return light ? kLightPaint : kDark;
    });
    // A light stripe leaving the left outline at row 40 and running down
    // inside it to the foot at column 60: the sliver beyond it is cut off.
    const Texture stripe = drawn([](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (x < 40 || x >= 80 || y < 20 || y >= 140) return std::nullopt;
        const double centre = 40.0 + (static_cast<double>(y) - 40.0) * 20.0 / 99.0;
        return y >= 40 && std::abs(static_cast<double>(x) - centre) < 3.0 ? kLightPaint : kDark;
    });
    // Forty-odd rows of thin dark slices above a dark block, parted by
    // single light rows.
    const Texture slices = drawn([](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (x < 40 || x >= 80 || y < 20 || y >= 140) return std::nullopt;
        return y < 80 && (y - 20) % 3 == 2 ? kLightPaint : kDark;
    });
    // A wide bowl on three legs.
    const Texture tripod = drawn([](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        if (x < 30 || x >= 90 || y < 20 || y >= 140) return std::nullopt;
        if (y < 111) return kDark;
        return (x < 38 || (x >= 56 && x < 64) || x >= 82) ? std::optional<Rgba>(kDark) : std::nullopt;
    });
    // A light vessel on a glossy base, its reflection fading below the foot.
    const Texture reflected = drawn([](std::size_t x, std::size_t y) -> std::optional<Rgba> {
        constexpr Rgba light{250, 246, 236, 255};
        if (x < 40 || x >= 80 || y < 20) return std::nullopt;
        if (y < 140) return light;
        const double a = 0.35 * (1.0 - static_cast<double>(y - 139) / 30.0);
        if (a <= 0.0) return std::nullopt;
        Rgba c = kGrey;
        for (std::size_t k = 0; k < 3; ++k)
            c[k] = static_cast<std::uint8_t>(std::lround(kGrey[k] * (1.0 - a) + light[k] * a));
        return c;
    });
    const WholeVesselCase cases[] = {
        {"a zigzag band on a curving shoulder", zigzag, parted + "2 pieces; the mask from the uniform background keeps 90 % of them"},
        {"a stripe leaving the outline", stripe, parted + "2 pieces; the mask from the uniform background keeps 82 % of them"},
        {"twenty slices above a block, every one counted", slices,
         parted + "21 pieces; the mask from the uniform background keeps 60 % of them"},
        {"a tripod", tripod, std::nullopt},
        {"a sherd missing from the left side",
         painted(painted(plain, 40, 48, 60, 90, kGrey), 48, 51, 60, 90, kBroken), std::nullopt},
        {"a light card in front of the foot, hiding under 5 %", painted(plain, 50, 70, 129, 152, kCard), std::nullopt},
        {"a light card in front of the foot, hiding 12 %", painted(plain, 46, 74, 120, 152, kCard),
         "an object in front of the foot hides about 12 % of the vessel over columns 46 to 73"},
        {"a reflection in a glossy base", reflected, std::nullopt},
    };
    expect_checked(cases);
}

namespace {

// Nearly the grey backdrop's colour, within the pixel test's threshold of
// it, but not the backdrop itself.
constexpr Rgba kNearGrey{208, 206, 205, 255};
// A cream glaze the pixel test takes for the grey backdrop.
constexpr Rgba kCream{224, 218, 204, 255};

// A goblet on the axis x = 60: a dark bowl over rows 20 to 99 whose
// underside curves in to the stem, a cream stem over rows 100 to 124 and a
// cream foot over rows 125 to 137.
std::optional<Rgba> goblet(std::size_t x, std::size_t y) {
    const double u = std::abs(static_cast<double>(x) + 0.5 - 60.0);
    if (y >= 20 && y < 100) {
        const double t = y < 70 ? 0.0 : (static_cast<double>(y) - 70.0) / 30.0;
        return u <= 26.0 * std::sqrt(1.0 - t * t) + 3.0 ? std::optional<Rgba>(kDark) : std::nullopt;
    }
    if (y >= 100 && y < 125) return u <= 3.5 ? std::optional<Rgba>(kCream) : std::nullopt;
    if (y >= 125 && y < 138) return u <= 18.0 ? std::optional<Rgba>(kCream) : std::nullopt;
    return std::nullopt;
}

// A jar on the axis x = 60, rows 20 to 139: a neck 10 pixels from the
// axis down to row 50, then a shoulder that turns out to a body 24 pixels
// from it at row 70; rows 50 to 54 painted all round in nearly the
// backdrop's colour.
std::optional<Rgba> banded_at_the_shoulder(std::size_t x, std::size_t y) {
    if (y < 20 || y >= 140) return std::nullopt;
    const double u = std::abs(static_cast<double>(x) + 0.5 - 60.0);
    const double t = static_cast<double>(y);
    const double reach = y < 50 ? 10.0 : y < 70 ? 10.0 + 14.0 * std::sin((t - 50.0) / 20.0 * std::numbers::pi / 2.0) : 24.0;
    if (u > reach) return std::nullopt;
    return y >= 50 && y < 55 ? kNearGrey : kDark;
}

// A jar on the axis x = 60, dark above and cream below row 100: its
// shoulder widens fast from row 35 to row 50 and on to its belly at row 100,
// and over rows 40 to 99 the outermost 5 pixels of each side are cream (the
// lit limb of a glossy body), so that the mask from the uniform background
// falls short of the outline there. The cream below begins in the dark
// body's shade.
std::optional<Rgba> two_tone(std::size_t x, std::size_t y) {
    if (y < 20 || y >= 140) return std::nullopt;
    const double u = std::abs(static_cast<double>(x) + 0.5 - 60.0);
    const double t = static_cast<double>(y);
    const double reach = y < 35    ? 8.0
                         : y < 50  ? 8.0 + 20.0 * (t - 35.0) / 15.0
                         : y < 100 ? 28.0 + 8.0 * (t - 50.0) / 50.0
                                   : 36.0 - 16.0 * (t - 100.0) / 40.0;
    if (u > reach) return std::nullopt;
    if (y >= 100) return y < 106 ? Rgba{190, 190, 190, 255} : kCream;
    return y >= 40 && u > reach - 5.0 ? kCream : kDark;
}

}  // namespace

// A band of nearly the backdrop's colour all round the vessel leaves the
// mask from the uniform background the body above it, with the backdrop's
// colour between it and the body below: the lower body, whose outline goes
// on from the upper body's, is the vessel's own, and the mask is refused
// naming the rows. Its twins, objects under the vessel with the backdrop
// between and an outline of their own (a card narrower than the vessel, a
// bar wider), are left out and the mask is written.
TEST(CheckWholeVessel, APieceBelowWhoseOutlineGoesOnIsTheLowerBody) {
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    const Texture upper = painted(plain, 40, 80, 90, 140, kGrey);
    const WholeVesselCase cases[] = {
        {"a band of nearly the backdrop's colour at rows 90 to 97", painted(plain, 40, 80, 90, 98, kNearGrey),
         "a piece below the vessel whose outline goes on from the vessel's across rows 90 to 97 of the backdrop's own "
         "colour, 60 % of the size of the mask from the uniform background: a band of paint of that colour may part "
         "the vessel there"},
        {"a card narrower than the vessel where its lower body was", painted(upper, 50, 70, 98, 140, kDark),
         std::nullopt},
        {"a bar wider than the vessel where its lower body was", painted(upper, 30, 90, 98, 110, kDark), std::nullopt},
    };
    expect_checked(cases);
}

// Where the band lies at the shoulder, the outline turns across it and does
// not go on from the neck's; the neck above, no wider than the shoulder
// where they meet, may be the vessel's or a lid: refused, naming the rows.
// Its twin, a lid wider than the mouth, is left out and the mask written.
TEST(CheckWholeVessel, APieceAboveNoWiderThanTheVesselWhereTheyMeetIsRefused) {
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    const WholeVesselCase cases[] = {
        {"a band of nearly the backdrop's colour at the shoulder", drawn(banded_at_the_shoulder),
         "a piece above the vessel that may be its own or another object, no wider than the vessel where they meet "
         "across rows 50 to 54 of the backdrop's own colour, 15 % of the size of the mask from the uniform background: "
         "a band of paint of that colour may part the vessel there, or a lid stands on it"},
        {"a lid wider than its mouth above it", painted(plain, 34, 86, 8, 14, kDark), std::nullopt},
    };
    expect_checked(cases);
}

// A bay in one side is a missing sherd only where its edge shows the
// broken wall (the fired clay of the break): its outline then runs on
// across the gap, and the mask written holds the gap, as the vessel's
// profile and unrolling need. A flat motif of the backdrop's colour, or of
// nearly its colour, has the wall's own surface up to its edge, and so has
// a gap with no edge to be seen: the photograph cannot tell the two apart,
// and the mask is refused, naming the bay.
TEST(CheckWholeVessel, ABayIsAMissingSherdOnlyWhereItsEdgeShowsTheBrokenWall) {
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    const auto bay = [](const char* colour) {
        return fmt::format("the mask from the uniform background has a bay in its left side over rows 60 to 89 (5 % of "
                           "the vessel) {}, and no broken edge of the wall along it: paint of that colour there cannot "
                           "be told from a missing piece of the wall",
                           colour);
    };
    const WholeVesselCase cases[] = {
        {"a motif of nearly the backdrop's colour", painted(plain, 40, 48, 60, 90, kNearGrey),
         bay("whose colour is near the backdrop's but not its own")},
        {"a motif of the backdrop's own colour, or a gap with no edge to be seen", painted(plain, 40, 48, 60, 90, kGrey),
         bay("that shows the backdrop's own colour up to the wall's surface")},
        {"a sherd missing, its broken edge along the gap",
         painted(painted(plain, 40, 48, 60, 90, kGrey), 48, 51, 60, 90, kBroken), std::nullopt},
        {"a sherd missing, the backdrop behind it in the vessel's shade",
         painted(painted(plain, 40, 48, 60, 90, {201, 201, 201, 255}), 48, 51, 60, 90, kBroken), std::nullopt},
    };
    expect_checked(cases);

    // The mask written holds the missing sherd's gap.
    const Texture sherd = painted(painted(plain, 40, 48, 60, 90, kGrey), 48, 51, 60, 90, kBroken);
    std::vector<std::uint8_t> written = ostrel::proxy::segment(sherd);
    const auto gaps = photo::check_whole_vessel(sherd, written);
    ASSERT_TRUE(gaps) << gaps.error().message;
    ASSERT_FALSE(gaps->empty());
    photo::close_gaps(written, *gaps);
    for (std::size_t y = 60; y < 90; ++y)
        for (std::size_t x = 40; x < 48; ++x) ASSERT_EQ(written[y * 120 + x], 1) << x << ", " << y;
}

// Detection finds the vessel by its outline where the mask from the uniform
// background leaves out a part as light as the backdrop: a goblet's cream
// stem and foot under its dark bowl are the vessel's own, and the mask is
// refused naming the rows. Its twins are other objects detection may take
// with the vessel: a plinth of that cream wider than the foot right under
// it, and a card under the foot with the backdrop between them.
TEST(CheckWholeVessel, WhatDetectionFindsBeyondTheMaskIsTheVesselsUnlessAnObjectIsSeen) {
    const Texture plain = ostrel_test::banded_vessel_photo(120, 160, {});
    const WholeVesselCase cases[] = {
        {"a goblet's cream stem and foot", drawn(goblet),
         "the vessel that detection finds by its outline reaches 18 % beyond the mask from the uniform background "
         "over rows 103 to 139: part of the vessel there is too close to the backdrop's colour for that mask"},
        {"a jar's cream lower body, reached along the cream limbs of its widening shoulder", drawn(two_tone),
         "the vessel that detection finds by its outline reaches 49 % beyond the mask from the uniform background "
         "over rows 41 to 141: part of the vessel there is too close to the backdrop's colour for that mask"},
        {"a cream plinth wider than the foot right under it", painted(plain, 30, 90, 140, 150, kCream), std::nullopt},
        {"a dark card under the foot, the backdrop between", painted(plain, 50, 70, 146, 158, kDark), std::nullopt},
    };
    expect_checked(cases);
}
