// Vessel detection on studio photographs: vessels of every shape, with and
// without handles, on plain, graded and paper-sweep backdrops, each with the
// soft contact shadow under its foot, from level, rolled and tilted cameras;
// and the peeling of such a shadow on small drawn images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>

#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace scene = ostrel_test::scene;
namespace detect = ostrel::detect;
using Flags = std::vector<std::uint8_t>;

constexpr double kDeg = std::numbers::pi / 180.0;

// ------------------------------------------------------------ drawn images

// A 60 × 60 Lab image: a backdrop, a vessel in rows 8 to 39 and columns 18
// to 41, and below it a shadow darkening the backdrop by `darkening` L units
// right under the foot, fading over 8 rows below and 4 columns beside it.
// The mask holds the vessel and every shadow pixel darker than 1 L unit, as
// a detection that took the shadow for vessel gives it.
struct Drawn {
    static constexpr std::size_t w = 60, h = 60;
    std::vector<detect::Lab> lab = std::vector<detect::Lab>(w * h);
    Flags mask = Flags(w * h, 0);
    Flags vessel = Flags(w * h, 0);
};

Drawn drawn(detect::Lab vessel_colour, float darkening, bool two_colour_backdrop) {
    Drawn d;
    for (std::size_t y = 0; y < Drawn::h; ++y)
        for (std::size_t x = 0; x < Drawn::w; ++x) {
            const std::size_t i = y * Drawn::w + x;
            // A grey backdrop, or a room: blue wall on the left, orange floor on the right.
            detect::Lab back{80.0f, 0.0f, -1.0f};
            if (two_colour_backdrop) back = x < Drawn::w / 2 ? detect::Lab{70.0f, -5.0f, -30.0f} : detect::Lab{70.0f, 25.0f, 45.0f};
            const bool in_vessel = y >= 8 && y < 40 && x >= 18 && x < 42;
            if (in_vessel) {
                d.lab[i] = vessel_colour;
                d.vessel[i] = d.mask[i] = 1;
                continue;
            }
            const double below = y >= 40 ? static_cast<double>(y - 40) : 99.0;
            const double beside = x < 18 ? 18.0 - static_cast<double>(x) : x >= 42 ? static_cast<double>(x) - 41.0 : 0.0;
            const double e = (below / 8.0) * (below / 8.0) + (beside / 4.0) * (beside / 4.0);
            const auto dark = static_cast<float>(darkening * std::exp(-e));
            // Darkening keeps a and b over L + 16.
            const float k = (back[0] - dark + 16.0f) / (back[0] + 16.0f);
            d.lab[i] = detect::Lab{back[0] - dark, back[1] * k, back[2] * k};
            if (dark > 1.0f) d.mask[i] = 1;
        }
    return d;
}

TEST(DetectContactShadow, PeelsASoftShadowOffAStudioBackdropOnly) {
    const detect::Lab brown{50.0f, 20.0f, 30.0f}, grey{20.0f, 0.0f, -1.0f};
    struct Case {
        const char* name;
        detect::Lab vessel;
        float darkening;
        bool room;
        bool peeled;
    };
    const Case cases[] = {
        {"brown vessel, shadow on grey", brown, 35.0f, false, true},
        {"dark grey vessel, shadow on grey", grey, 35.0f, false, true},
        {"brown vessel, a faint fringe only", brown, 6.0f, false, false},
        {"brown vessel, shadow in a room of two colours", brown, 35.0f, true, false},
    };
    for (const Case& c : cases) {
        Drawn d = drawn(c.vessel, c.darkening, c.room);
        const auto blurred = detect::blur(d.lab, Drawn::w, Drawn::h);
        const auto grad = detect::gradient(blurred, Drawn::w, Drawn::h);
        Flags mask = d.mask;
        const std::size_t removed = detect::clip_contact_shadow(mask, Drawn::w, Drawn::h, blurred, grad);
        std::size_t shadow = 0, shadow_left = 0, vessel_lost = 0;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            if (d.mask[i] && !d.vessel[i]) {
                ++shadow;
                shadow_left += mask[i];
            }
            if (d.vessel[i] && !mask[i]) ++vessel_lost;
        }
        ASSERT_GT(shadow, 100u) << c.name;
        EXPECT_EQ(removed, static_cast<std::size_t>(std::count(d.mask.begin(), d.mask.end(), 1) -
                                                     std::count(mask.begin(), mask.end(), 1)))
            << c.name;
        // The vessel keeps every pixel: its outline stops the peel.
        EXPECT_EQ(vessel_lost, 0u) << c.name;
        if (c.peeled) {
            // Only the blurred band along the vessel's outline may stay.
            EXPECT_LT(shadow_left * 5, shadow) << c.name;
        } else {
            EXPECT_EQ(removed, 0u) << c.name;
            EXPECT_EQ(mask, d.mask) << c.name;
        }
    }
}

TEST(DetectContactShadow, AnEmptyMaskIsLeftAlone) {
    Flags mask(16 * 16, 0);
    const std::vector<detect::Lab> lab(16 * 16, detect::Lab{80.0f, 0.0f, 0.0f});
    const auto grad = detect::gradient(lab, 16, 16);
    EXPECT_EQ(detect::clip_contact_shadow(mask, 16, 16, lab, grad), 0u);
    EXPECT_EQ(mask, Flags(16 * 16, 0));
}

// An 80 × 80 Lab image of a dark vessel on a grey floor, its axis in column
// 40: the body in rows 6 to 61 and columns 25 to 54, the soft contact shadow
// under its foot, and in rows 53 to 59, above the shadow, light paint at its
// left outline: over the outer `shaded` columns a little darker than the
// floor (evenly, or `graded`: lighter towards the limb, as the backdrop
// blurred into it makes it, so that a give-back growing outwards at the edge
// of the vessel's reach stops on it), and lighter than the floor further in.
// With a patch, a hard-edged patch darker than the floor lies beside the
// right limb in rows 53 to 60 (columns 55 to 63), as a shadow cast beside
// the foot gives; the peel cannot enter it. The mask holds the vessel, the
// shadow under the foot, the patch, and beside the left limb, in the patch's
// rows, the floor as far out as the patch reaches (columns 16 to 24; 22 to
// 24 without the patch): a detection's coarse region takes such floor in.
// Mirrored, the paint lies at the right outline and the patch beside the
// left limb.
struct LumpedLimb {
    static constexpr std::size_t w = 80, h = 80;
    std::vector<detect::Lab> lab = std::vector<detect::Lab>(w * h);
    Flags mask = Flags(w * h, 0);
    Flags vessel = Flags(w * h, 0);
};

LumpedLimb lumped_limb(bool lump, std::size_t shaded, bool graded, bool mirrored) {
    LumpedLimb d;
    const detect::Lab floor{80.0f, 0.0f, -1.0f};
    // Darkening keeps a and b over L + 16.
    const auto darker = [&](float dark) {
        const float k = (floor[0] - dark + 16.0f) / (floor[0] + 16.0f);
        return detect::Lab{floor[0] - dark, floor[1] * k, floor[2] * k};
    };
    for (std::size_t y = 0; y < LumpedLimb::h; ++y)
        for (std::size_t c = 0; c < LumpedLimb::w; ++c) {
            const std::size_t x = mirrored ? LumpedLimb::w - 1 - c : c;  // column as drawn unmirrored
            const std::size_t i = y * LumpedLimb::w + c;
            const bool lump_rows = y >= 53 && y < 61;
            if (y >= 6 && y < 62 && x >= 25 && x < 55) {
                d.vessel[i] = d.mask[i] = 1;
                const bool painted = y >= 53 && y < 60 && x < 27 + shaded;
                // Graded, the shaded paint darkens from the limb inwards.
                const float shade = graded ? 1.0f + 0.5f * static_cast<float>(x - 25) : 1.5f;
                d.lab[i] = !painted          ? detect::Lab{25.0f, 12.0f, 14.0f}
                           : x < 25 + shaded ? darker(shade)
                                             : darker(-3.0f);
                continue;
            }
            const double below = y >= 62 ? static_cast<double>(y - 62) : 99.0;
            const double beside = x < 25    ? 25.0 - static_cast<double>(x)
                                  : x >= 55 ? static_cast<double>(x) - 54.0
                                            : 0.0;
            const double e = (below / 8.0) * (below / 8.0) + (beside / 6.0) * (beside / 6.0);
            const auto dark = static_cast<float>(35.0 * std::exp(-e));
            d.lab[i] = darker(dark);
            if (dark > 1.0f) d.mask[i] = 1;
            if (lump && lump_rows && x >= 55 && x < 64) {
                d.lab[i] = darker(30.0f);
                d.mask[i] = 1;
            }
            if (lump_rows && x >= (lump ? 16u : 22u) && x < 25) d.mask[i] = 1;
        }
    return d;
}

// The peel gives the shaded paint at the outline back within the vessel's
// reach in its row. That reach comes from the vessel, not from a patch that
// the peel left beside the other limb: the floor beside the painted limb is
// peeled beyond two pixels outside the outline as without the patch, and the
// paint is kept.
TEST(DetectContactShadow, GivesBackPaintWithinTheVesselsReachNotAPatchBesideTheOtherLimb) {
    struct Case {
        const char* name;
        bool lump;
        std::size_t shaded;  // columns of paint shaded below the floor's lightness
        bool graded;         // shaded lighter towards the limb
        bool mirrored;
    };
    const Case cases[] = {
        {"no patch", false, 2, false, false},
        {"patch beside the other limb", true, 2, false, false},
        {"patch beside the other limb, mirrored", true, 2, false, true},
        {"patch beside the other limb, paint shaded lighter towards the limb", true, 4, true, false},
        {"patch beside the other limb, paint shaded lighter towards the limb, mirrored", true, 4, true, true},
    };
    for (const Case& c : cases) {
        const LumpedLimb d = lumped_limb(c.lump, c.shaded, c.graded, c.mirrored);
        const auto blurred = detect::blur(d.lab, LumpedLimb::w, LumpedLimb::h);
        const auto grad = detect::gradient(blurred, LumpedLimb::w, LumpedLimb::h);
        Flags mask = d.mask;
        ASSERT_GT(detect::clip_contact_shadow(mask, LumpedLimb::w, LumpedLimb::h, blurred, grad), 0u) << c.name;
        std::size_t vessel_lost = 0, floor_kept = 0;
        for (std::size_t y = 0; y < LumpedLimb::h; ++y)
            for (std::size_t x = 0; x < LumpedLimb::w; ++x) {
                const std::size_t i = y * LumpedLimb::w + x;
                const std::size_t drawn = c.mirrored ? LumpedLimb::w - 1 - x : x;
                vessel_lost += d.vessel[i] == 1 && mask[i] != 1 ? 1 : 0;
                floor_kept += y >= 53 && y < 61 && drawn < 23 && mask[i] == 1 ? 1 : 0;
            }
        EXPECT_EQ(vessel_lost, 0u) << c.name;
        EXPECT_EQ(floor_kept, 0u) << c.name;
    }
}

// ------------------------------------------------------------ studio photographs

// The shadow under the foot is no vessel: at most 3 % of its pixels end up
// in the mask (the blurred band along the foot's outline), the mask matches
// its truth, and a vessel with a handle keeps the handle and its lower body
// on the other side (the handle must not pull the axis line that the
// clipping of a one-sided floor shadow keeps the foot symmetric about).
TEST(DetectStudio, ContactShadowIsNotVessel) {
    for (const scene::NamedScene& st : scene::studio_scenes()) {
        const auto r = scene::render(st.scene);
        ASSERT_FALSE(r.touches_border()) << st.name;
        const auto mask = detect::detect_vessel(r.photo);
        ASSERT_TRUE(mask) << st.name;
        const std::size_t shadow = r.count(scene::kShadow), in_mask = r.count_in(*mask, scene::kShadow);
        const std::size_t handle = r.count(scene::kHandle), handle_kept = r.count_in(*mask, scene::kHandle);
        const double overlap = scene::iou(*mask, r.vessel());
        std::printf("%-34s IoU %.4f, shadow pixels in the mask %zu of %zu\n", st.name.c_str(), overlap, in_mask, shadow);
        ASSERT_GT(shadow, 5000u) << st.name;
        EXPECT_LE(static_cast<double>(in_mask), 0.03 * static_cast<double>(shadow)) << st.name;
        EXPECT_GE(overlap, 0.98) << st.name;
        if (st.scene.vessel.handle) {
            EXPECT_GE(static_cast<double>(handle_kept), 0.9 * static_cast<double>(handle)) << st.name;
        }
    }
}

// The uniform-background rule takes the soft shadow under the foot for
// vessel (up to 89 % of the shadow's pixels). Its mask without the contact
// shadow keeps at most 13 % of them, a band along the foot one working pixel
// wide, and matches its truth better, on every studio scene where the rule
// gives a mask that can be a whole vessel (the others are refused anyway);
// without a shadow under the foot the rule's mask comes back unchanged.
TEST(DetectStudio, UniformBackgroundMaskWithoutTheContactShadow) {
    std::size_t tested = 0, peeled = 0;
    for (const scene::NamedScene& st : scene::studio_scenes()) {
        // The roll moves the shadow with the foot and changes nothing here
        // (the figures agree to 0.001); the level and tilted cameras suffice.
        if (st.name.find("rolled") != std::string::npos) continue;
        const auto r = scene::render(st.scene);
        const Flags rule = ostrel::proxy::segment(r.photo);
        if (!detect::plausible_mask(rule, r.width, r.height)) continue;
        ++tested;
        const Flags mask = detect::segment_without_contact_shadow(r.photo);
        const std::size_t shadow = r.count(scene::kShadow), in_rule = r.count_in(rule, scene::kShadow),
                          in_mask = r.count_in(mask, scene::kShadow);
        const double before = scene::iou(rule, r.vessel()), after = scene::iou(mask, r.vessel());
        std::printf("%-34s IoU %.4f -> %.4f, shadow pixels in the mask %zu -> %zu of %zu\n", st.name.c_str(), before,
                    after, in_rule, in_mask, shadow);
        peeled += in_mask < in_rule ? 1 : 0;
        EXPECT_LE(static_cast<double>(in_mask), 0.13 * static_cast<double>(shadow)) << st.name;
        EXPECT_GE(after, 0.95) << st.name;
        EXPECT_GT(after, before + 0.02) << st.name;
    }
    EXPECT_GE(tested, 12u);
    EXPECT_GE(peeled, 12u);

    scene::NamedScene bare = scene::studio_scenes().front();
    bare.scene.contact_shadow.reset();
    const auto r = scene::render(bare.scene);
    EXPECT_EQ(detect::segment_without_contact_shadow(r.photo), ostrel::proxy::segment(r.photo));
}

// Eight views around a squat cylinder (width / height 1.2) from 10° above,
// the camera rolled 3°, on a sweep: the foot reaches lower on one side, and
// the soft shadow darkens a flat strip right under it. Each mask keeps the
// lower corner of the foot (at most 0.2 % of the vessel lost) and leaves the
// strip under the foot to the backdrop.
TEST(DetectStudio, RolledSquatRingKeepsItsFootCornerAndNotTheShadowUnderIt) {
    const scene::Ring ring =
        scene::render_ring(scene::studio_ring(scene::Shape::Cylinder, 0.6, 10.0, 3.0, scene::Backdrop::Sweep));
    for (std::size_t k = 0; k < ring.views.size(); ++k) {
        const scene::RingView& view = ring.views[k];
        ASSERT_FALSE(view.rendered.touches_border()) << "view " << k;
        const auto mask = detect::detect_vessel(view.rendered.photo);
        ASSERT_TRUE(mask) << "view " << k;
        std::size_t vessel = 0, lost = 0;
        for (std::size_t i = 0; i < mask->size(); ++i) {
            vessel += view.mask[i];
            lost += view.mask[i] == 1 && (*mask)[i] != 1 ? 1 : 0;
        }
        const std::size_t shadow = view.rendered.count(scene::kShadow);
        const std::size_t in_mask = view.rendered.count_in(*mask, scene::kShadow);
        const double overlap = scene::iou(*mask, view.mask);
        std::printf("view %zu: IoU %.4f, vessel pixels lost %zu of %zu, shadow pixels in the mask %zu of %zu\n", k,
                    overlap, lost, vessel, in_mask, shadow);
        EXPECT_LE(static_cast<double>(lost), 0.002 * static_cast<double>(vessel)) << "view " << k;
        EXPECT_LE(static_cast<double>(in_mask), 0.03 * static_cast<double>(shadow)) << "view " << k;
        EXPECT_GE(overlap, 0.99) << "view " << k;
    }
}

// Detection's figures on one rendered view: the vessel's pixels, those the
// mask misses with the contact-shadow peel and without it, the shadow's
// pixels and those the mask keeps. None when either detection fails.
struct PeelFigures {
    std::size_t vessel, missed, missed_unpeeled, shadow, in_mask;
};
std::optional<PeelFigures> peel_figures(const scene::Rendered& r) {
    const auto peeled = detect::detect_vessel(r.photo);
    const auto unpeeled = detect::detect_vessel(r.photo, false);
    if (!peeled || !unpeeled) return std::nullopt;
    const std::size_t vessel = r.count(scene::kBody | scene::kHandle);
    return PeelFigures{vessel, vessel - r.count_in(*peeled, scene::kBody | scene::kHandle),
                       vessel - r.count_in(*unpeeled, scene::kBody | scene::kHandle), r.count(scene::kShadow),
                       r.count_in(*peeled, scene::kShadow)};
}

// The pixels more than `margin` pixels outside the view's true outline.
Flags beyond_the_outline(const scene::RingView& view, std::size_t margin) {
    Flags outside(view.mask.size());
    for (std::size_t i = 0; i < outside.size(); ++i) outside[i] = view.mask[i] == 1 ? 0 : 1;
    return detect::erode(outside, view.rendered.width, view.rendered.height, margin);
}

// Renders the ring `o` at these azimuths (degrees) and hands each view with
// its name ("<ring>, azimuth <degrees>") to `check`.
template <class Check>
void check_views(scene::RingOptions o, const char* ring_name, const std::vector<double>& azimuths, Check check) {
    for (const double a : azimuths) o.azimuths.push_back(a * kDeg);
    const scene::Ring ring = scene::render_ring(o);
    for (std::size_t k = 0; k < ring.views.size(); ++k)
        check(ring.views[k], std::string(ring_name) + ", azimuth " + std::to_string(azimuths[k]));
}

// A dark vase with white motifs, and a light one with grey motifs, whose
// paint reaches the outline in the lower third, on a sweep with the contact
// shadow, level and from 10° above. White and grey paint have the backdrop's
// chromaticity and, shaded towards the limb, its lightness: the peel must
// take the shadow and leave the paint. Detection with the peel misses no
// more of the vessel than without it (but for the blurred band along the
// foot's lower outline, a thousandth of the vessel), and keeps at most 3 %
// of the shadow. Paint enclosed by the dark glaze near the outline, shaded
// to the backdrop's grey, is no handle opening either: no more than that
// thousandth of the vessel is missed at all.
TEST(DetectStudio, PeelKeepsLightPaintAtTheOutlineOfADarkVessel) {
    struct Case {
        const char* name;
        bool dark;
        double tilt;
        std::vector<double> azimuths;  // degrees
    };
    const Case cases[] = {
        {"dark vase, white motifs, level", true, 0.0, {0.0, 90.0, 180.0, 315.0}},
        {"dark vase, white motifs, 10 deg above", true, 10.0, {90.0, 180.0, 315.0}},
        {"light vase, grey motifs, level", false, 0.0, {0.0, 135.0}},
    };
    for (const Case& c : cases) {
        scene::RingOptions o = scene::decorated_vase_ring(c.dark, c.tilt);
        for (const double a : c.azimuths) o.azimuths.push_back(a * kDeg);
        const scene::Ring ring = scene::render_ring(o);
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            const scene::Rendered& r = ring.views[k].rendered;
            const std::string name = std::string(c.name) + ", azimuth " + std::to_string(c.azimuths[k]);
            const std::optional<PeelFigures> figures = peel_figures(r);
            ASSERT_TRUE(figures) << name;
            const auto [vessel, missed, missed_unpeeled, shadow, in_mask] = *figures;
            std::printf("%-48s vessel pixels missed %zu (without the peel %zu), shadow pixels in the mask %zu of %zu\n",
                        name.c_str(), missed, missed_unpeeled, in_mask, shadow);
            EXPECT_LE(missed, missed_unpeeled + vessel / 1000) << name;
            EXPECT_LE(missed, vessel / 1000) << name << " of " << vessel;
            EXPECT_LE(static_cast<double>(in_mask), 0.03 * static_cast<double>(shadow)) << name;
        }
    }
}

// The dark vase in soft light, its motifs painted in a white of the
// backdrop's tint that stays about as light as the backdrop up to the
// outline (see `outline_paint_vase_ring`). Where a motif reaches the outline
// just above the contact shadow, the paint there lies open to the backdrop,
// a few L units darker than it, and joined to the shadow beside the foot by
// the pale fringe along the outline: the peel must stop at the shadow.
// Detection with the peel misses no more of the vessel than without it, up
// to a thousandth of the vessel, and keeps at most a tenth of the shadow.
TEST(DetectStudio, PeelStopsAtLightPaintOpenToTheBackdropAboveTheShadow) {
    struct Case {
        const char* name;
        double tilt;
        std::vector<double> azimuths;  // degrees
    };
    const Case cases[] = {
        {"level", 0.0, {90.0, 270.0}},
        {"10 deg above", 10.0, {0.0, 90.0, 270.0, 315.0}},
    };
    for (const Case& c : cases) {
        check_views(scene::outline_paint_vase_ring(c.tilt), c.name, c.azimuths, [](const scene::RingView& view,
                                                                                  const std::string& name) {
            const scene::Rendered& r = view.rendered;
            ASSERT_FALSE(r.touches_border()) << name;
            const std::optional<PeelFigures> figures = peel_figures(r);
            ASSERT_TRUE(figures) << name;
            const auto [vessel, missed, missed_unpeeled, shadow, in_mask] = *figures;
            std::printf("%-40s vessel pixels missed %zu (without the peel %zu), shadow pixels in the mask %zu of %zu\n",
                        name.c_str(), missed, missed_unpeeled, in_mask, shadow);
            ASSERT_GT(shadow, 20000u) << name;
            EXPECT_LE(missed, missed_unpeeled + vessel / 1000) << name << " of " << vessel;
            EXPECT_LE(10 * in_mask, shadow) << name;
        });
    }
}

// The dark vase with white motifs open to the backdrop (see
// `limb_shadow_vase_ring`), its soft contact shadow also climbing the
// backdrop beside the right limb over the lowest part of the body, a few L
// units darker than the backdrop: as faint as the paint shaded towards the
// outline, but beside the dark body. Views where motifs reach the outline
// in the lower third and views where none does, level, from 10° above and
// from 5° above, where a motif meets the outline right above the shadow.
// The mask keeps the paint as without the peel (up to a thousandth of the
// vessel) and leaves the climbing shadow out: it holds none of the shadow
// more than 3 pixels outside the outline beside the body (in the vessel's
// rows), and at most a hundredth of the whole shadow.
TEST(DetectStudio, PeelTakesTheShadowClimbingTheLimbBesideADarkVessel) {
    struct Case {
        const char* name;
        double tilt;
        std::vector<double> azimuths;  // degrees
    };
    const Case cases[] = {
        {"level", 0.0, {0.0, 36.0, 144.0}},
        {"10 deg above", 10.0, {36.0, 144.0}},
        {"5 deg above", 5.0, {0.0, 90.0}},
    };
    for (const Case& c : cases) {
        check_views(scene::limb_shadow_vase_ring(c.tilt), c.name, c.azimuths, [](const scene::RingView& view,
                                                                                const std::string& name) {
            const scene::Rendered& r = view.rendered;
            ASSERT_FALSE(r.touches_border()) << name;
            const std::optional<PeelFigures> figures = peel_figures(r);
            ASSERT_TRUE(figures) << name;
            const auto peeled = detect::detect_vessel(r.photo);
            ASSERT_TRUE(peeled) << name;
            // The shadow beside the body: in rows that hold vessel pixels;
            // far from it: more than 3 pixels outside the outline.
            const Flags near = beyond_the_outline(view, 3);
            std::size_t beside = 0, far = 0, climbing = 0;
            for (std::size_t y = 0; y < r.height; ++y) {
                const auto row = view.mask.begin() + static_cast<std::ptrdiff_t>(y * r.width);
                if (std::find(row, row + static_cast<std::ptrdiff_t>(r.width), 1) == row + static_cast<std::ptrdiff_t>(r.width))
                    continue;
                for (std::size_t i = y * r.width; i < (y + 1) * r.width; ++i) {
                    if (!(r.truth[i] & scene::kShadow)) continue;
                    ++climbing;
                    if ((*peeled)[i] != 1) continue;
                    ++beside;
                    far += near[i] == 1 ? 1 : 0;
                }
            }
            std::printf("%-32s vessel pixels missed %zu (without the peel %zu), shadow pixels beside the body in the "
                        "mask %zu of %zu (%zu beyond 3 pixels), of all the shadow %zu of %zu\n",
                        name.c_str(), figures->missed, figures->missed_unpeeled, beside, climbing, far, figures->in_mask,
                        figures->shadow);
            ASSERT_GT(climbing, 3000u) << name;
            EXPECT_LE(figures->missed, figures->missed_unpeeled + figures->vessel / 1000) << name;
            EXPECT_EQ(far, 0u) << name;
            EXPECT_LE(100 * figures->in_mask, figures->shadow) << name;
        });
    }
}

// The vase with motifs open to the backdrop (see `outline_paint_vase_ring`),
// level, with a hard-edged shadow cast on the floor beside one limb that
// rises over its lowest quarter: the peel cannot enter it, and it widens the
// silhouette beside that limb. The soft contact shadow climbs the backdrop
// beside the other limb, where the peel takes it and gives back the paint at
// the outline. That give-back keeps to the vessel's own reach: beside that
// limb the mask holds nothing more than 3 pixels outside the outline (in the
// vessel's rows), and it keeps the paint as without the peel (up to a
// thousandth of the vessel). Both ways round, at three azimuths.
TEST(DetectStudio, PeelGivesBackNoMoreBesideALimbThanTheVesselReachesThere) {
    for (const double side : {1.0, -1.0}) {
        scene::RingOptions o = scene::outline_paint_vase_ring(0.0);
        o.shadow = scene::FloorShadow{.side = side, .reach = 0.6, .rise = 0.25, .darkness = 0.45};
        o.contact_shadow->climb = 0.2;
        o.contact_shadow->climb_side = -side;
        const std::string ring_name = side > 0 ? "cast shadow right" : "cast shadow left";
        check_views(o, ring_name.c_str(), {0.0, 135.0, 270.0}, [side](const scene::RingView& view,
                                                                       const std::string& name) {
            const scene::Rendered& r = view.rendered;
            ASSERT_FALSE(r.touches_border()) << name;
            const std::optional<PeelFigures> figures = peel_figures(r);
            ASSERT_TRUE(figures) << name;
            const auto peeled = detect::detect_vessel(r.photo);
            ASSERT_TRUE(peeled) << name;
            // More than 3 pixels outside the outline, beside the limb away
            // from the cast shadow, in the vessel's rows.
            const Flags near = beyond_the_outline(view, 3);
            std::size_t far = 0;
            for (std::size_t y = 0; y < r.height; ++y) {
                std::size_t first = r.width, end = 0;
                for (std::size_t x = 0; x < r.width; ++x)
                    if (view.mask[y * r.width + x] == 1) {
                        first = std::min(first, x);
                        end = x + 1;
                    }
                if (first == r.width) continue;
                for (std::size_t x = 0; x < r.width; ++x) {
                    const bool beside = side > 0 ? 2 * x + 1 < first + end : 2 * x + 1 > first + end;
                    const std::size_t i = y * r.width + x;
                    far += beside && (*peeled)[i] == 1 && near[i] == 1 ? 1 : 0;
                }
            }
            std::printf("%-36s vessel pixels missed %zu (without the peel %zu), beside the other limb kept beyond 3 "
                        "pixels %zu\n",
                        name.c_str(), figures->missed, figures->missed_unpeeled, far);
            EXPECT_EQ(far, 0u) << name;
            EXPECT_LE(figures->missed, figures->missed_unpeeled + figures->vessel / 1000) << name;
        });
    }
}

}  // namespace
