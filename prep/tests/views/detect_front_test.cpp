// Vessel detection where the foot is hidden or dark: a card standing on the
// floor in front of the foot, dark vessels seen from above on the studio
// sweep, and the contact-shadow peel on a dark body that meets the shadow
// under its foot without an edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ostrel/prep/detect.hpp"
#include "ostrel_test/front_scenes.hpp"

namespace {

namespace scene = ostrel_test::scene;
namespace detect = ostrel::detect;
using Flags = std::vector<std::uint8_t>;

// ------------------------------------------------------------ a drawn image

// An 80 × 120 Lab image of a dark, nearly neutral vessel on a grey floor:
// the body in rows 6 to 81 and columns 18 to 61, a lighter unglazed foot
// ring in rows 82 to 89 and columns 32 to 47, and the soft contact shadow
// beside and under the foot, as dark as the body right beside it and
// fading away from it. Where the shadow beside the foot meets the body's
// lower outline there is no edge; elsewhere the body stands against the
// lighter floor. The mask holds the vessel and the shadow.
struct DarkBody {
    static constexpr std::size_t w = 80, h = 120;
    std::vector<detect::Lab> lab = std::vector<detect::Lab>(w * h);
    Flags mask = Flags(w * h, 0);
    Flags vessel = Flags(w * h, 0);
};

DarkBody dark_body() {
    DarkBody d;
    const detect::Lab floor{80.0f, 0.0f, -1.0f};
    // Darkening keeps a and b over L + 16: the body's glaze has the floor's
    // chromaticity, as a neutral dark glaze under grey light does.
    const auto darker = [&](float dark) {
        const float k = (floor[0] - dark + 16.0f) / (floor[0] + 16.0f);
        return detect::Lab{floor[0] - dark, floor[1] * k, floor[2] * k};
    };
    for (std::size_t y = 0; y < DarkBody::h; ++y)
        for (std::size_t x = 0; x < DarkBody::w; ++x) {
            const std::size_t i = y * DarkBody::w + x;
            if (y >= 6 && y < 82 && x >= 18 && x < 62) {
                d.lab[i] = darker(55.0f);
                d.vessel[i] = d.mask[i] = 1;
                continue;
            }
            if (y >= 82 && y < 90 && x >= 32 && x < 48) {
                d.lab[i] = darker(30.0f);
                d.vessel[i] = d.mask[i] = 1;
                continue;
            }
            if (y < 82) {
                d.lab[i] = floor;
                continue;
            }
            const double below = y >= 90 ? static_cast<double>(y - 89) : 0.0;
            const double beside = x < 32 ? 32.0 - static_cast<double>(x) : x >= 48 ? static_cast<double>(x) - 47.0 : 0.0;
            const double e = (below / 8.0) * (below / 8.0) + (beside / 8.0) * (beside / 8.0);
            const auto dark = static_cast<float>(48.0 * std::exp(-e));
            d.lab[i] = darker(dark);
            if (dark > 1.0f) d.mask[i] = 1;
        }
    return d;
}

// The peel enters the dark body where the shadow beside the foot meets it
// without an edge, but what lies above the vessel's own outline (the body's
// lower outline against the floor, the foot ring's) stays vessel: the body
// loses at most the corner beside the foot, and the shadow is still peeled.
TEST(DetectContactShadow, KeepsADarkBodyThatMeetsTheShadowWithoutAnEdge) {
    const DarkBody d = dark_body();
    const auto blurred = detect::blur(d.lab, DarkBody::w, DarkBody::h);
    const auto grad = detect::gradient(blurred, DarkBody::w, DarkBody::h);
    Flags mask = d.mask;
    ASSERT_GT(detect::clip_contact_shadow(mask, DarkBody::w, DarkBody::h, blurred, grad), 0u);
    std::size_t vessel = 0, vessel_lost = 0, shadow = 0, shadow_left = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        vessel += d.vessel[i];
        vessel_lost += d.vessel[i] == 1 && mask[i] != 1 ? 1 : 0;
        shadow += d.mask[i] == 1 && d.vessel[i] != 1 ? 1 : 0;
        shadow_left += d.mask[i] == 1 && d.vessel[i] != 1 && mask[i] == 1 ? 1 : 0;
    }
    EXPECT_LE(100 * vessel_lost, 2 * vessel) << vessel_lost << " of " << vessel;
    EXPECT_LT(shadow_left * 5, shadow) << shadow_left << " of " << shadow;
}

// ------------------------------------------------------------ rendered photographs

struct Figures {
    std::size_t vessel = 0, missed = 0, extra = 0;
};

// The detected mask against the vessel's visible pixels.
Figures figures(const scene::Rendered& r, const Flags& mask) {
    Figures f;
    const Flags vessel = r.vessel();
    for (std::size_t i = 0; i < vessel.size(); ++i) {
        f.vessel += vessel[i];
        f.missed += vessel[i] == 1 && mask[i] != 1 ? 1 : 0;
        f.extra += vessel[i] != 1 && mask[i] == 1 ? 1 : 0;
    }
    return f;
}

// A white or light-grey card standing 4 cm in front of the foot, seen from
// 8° and 15° above, is left out: the mask misses at most 5 % of the
// vessel's visible part and keeps at most 2 % more, none of it the card
// beyond its blurred outline; the part of the vessel the card hides is not
// made up.
TEST(DetectStudio, CardStandingInFrontOfTheFootIsLeftOut) {
    for (const scene::FrontScene& s : scene::card_in_front_scenes()) {
        SCOPED_TRACE(s.name);
        const scene::Rendered r = scene::render(s);
        ASSERT_GT(r.count(scene::kObject), 0u);
        const auto mask = detect::detect_vessel(r.photo);
        ASSERT_TRUE(mask);
        const Figures f = figures(r, *mask);
        EXPECT_LE(100 * f.missed, 5 * f.vessel) << f.missed << " of " << f.vessel << " vessel pixels missed";
        EXPECT_LE(100 * f.extra, 2 * f.vessel) << f.extra << " pixels kept beyond " << f.vessel;
        EXPECT_LE(50 * r.count_in(*mask, scene::kObject), r.count(scene::kObject));
    }
}

// Dark, nearly neutral vessels from 5° to 15° above on the sweep, plain or
// with a light band low on the body, are whole and without their shadow.
TEST(DetectStudio, DarkVesselsFromAboveAreWhole) {
    for (const scene::FrontScene& s : scene::dark_from_above_scenes()) {
        SCOPED_TRACE(s.name);
        const scene::Rendered r = scene::render(s);
        const auto mask = detect::detect_vessel(r.photo);
        ASSERT_TRUE(mask);
        const Figures f = figures(r, *mask);
        EXPECT_LE(100 * f.missed, 5 * f.vessel) << f.missed << " of " << f.vessel << " vessel pixels missed";
        EXPECT_LE(100 * f.extra, 2 * f.vessel) << f.extra << " pixels kept beyond " << f.vessel;
    }
}

}  // namespace
