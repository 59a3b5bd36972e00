// Vessel detection where the foot is hidden or dark: a card standing on the
// floor in front of the foot, dark vessels seen from above on the studio
// sweep, and the contact-shadow peel on a dark body that meets the shadow
// under its foot without an edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ostrel/prep/detect.hpp"
#include "ostrel_test/front_scenes.hpp"

namespace {

namespace scene = ostrel_test::scene;
namespace detect = ostrel::detect;
using Flags = std::vector<std::uint8_t>;

// ------------------------------------------------------------ a drawn image

// An 80-column Lab image of a dark, nearly neutral vessel on a grey floor:
// the body in rows 6 to 81 and columns 18 to 61, a lighter unglazed foot
// ring in rows 82 to 89 and columns 32 to 47, and from row 82 down the
// floor darkened by a shadow. The mask holds the vessel and the shadow.
struct DarkBody {
    static constexpr std::size_t w = 80;
    std::size_t h = 0;
    std::vector<detect::Lab> lab;
    Flags mask, vessel;
};

// `shade`(x, y) gives, for a floor pixel from row 82 down, how many L units
// the shadow darkens it and whether the mask holds it.
template <class Shade>
DarkBody dark_body_on(std::size_t h, Shade shade) {
    DarkBody d{h, std::vector<detect::Lab>(DarkBody::w * h), Flags(DarkBody::w * h, 0), Flags(DarkBody::w * h, 0)};
    const detect::Lab floor{80.0f, 0.0f, -1.0f};
    // Darkening keeps a and b over L + 16: the body's glaze has the floor's
    // chromaticity, as a neutral dark glaze under grey light does.
    const auto darker = [&](float dark) {
        const float k = (floor[0] - dark + 16.0f) / (floor[0] + 16.0f);
        return detect::Lab{floor[0] - dark, floor[1] * k, floor[2] * k};
    };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < DarkBody::w; ++x) {
            const std::size_t i = y * DarkBody::w + x;
            const bool body = y >= 6 && y < 82 && x >= 18 && x < 62, foot = y >= 82 && y < 90 && x >= 32 && x < 48;
            if (body || foot) {
                d.lab[i] = darker(body ? 55.0f : 30.0f);
                d.vessel[i] = d.mask[i] = 1;
            } else if (y < 82) {
                d.lab[i] = floor;
            } else {
                const auto [dark, held] = shade(x, y);
                d.lab[i] = darker(dark);
                d.mask[i] = held ? 1 : 0;
            }
        }
    return d;
}

// 120 rows, with the soft contact shadow beside and under the foot, as
// dark as the body right beside it and fading away from it. Where the
// shadow beside the foot meets the body's lower outline there is no edge;
// elsewhere the body stands against the lighter floor.
DarkBody dark_body() {
    return dark_body_on(120, [](std::size_t x, std::size_t y) {
        const double below = y >= 90 ? static_cast<double>(y - 89) : 0.0;
        const double beside = x < 32 ? 32.0 - static_cast<double>(x) : x >= 48 ? static_cast<double>(x) - 47.0 : 0.0;
        const double e = (below / 8.0) * (below / 8.0) + (beside / 8.0) * (beside / 8.0);
        const auto dark = static_cast<float>(48.0 * std::exp(-e));
        return std::pair{dark, dark > 1.0f};
    });
}

// The peel enters the dark body where the shadow beside the foot meets it
// without an edge, but what lies above the vessel's own outline (the body's
// lower outline against the floor, the foot ring's) stays vessel: the body
// loses at most the corner beside the foot, and the shadow is still peeled.
TEST(DetectContactShadow, KeepsADarkBodyThatMeetsTheShadowWithoutAnEdge) {
    const DarkBody d = dark_body();
    const auto blurred = detect::blur(d.lab, d.w, d.h);
    const auto grad = detect::gradient(blurred, d.w, d.h);
    Flags mask = d.mask;
    ASSERT_GT(detect::clip_contact_shadow(mask, d.w, d.h, blurred, grad), 0u);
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

// The dark body on 130 rows of a floor that a long shadow darkens towards
// the camera: as dark as the body's foot under its width, fading beside it
// over 5 columns and down the floor over 40 rows. With a seam, the floor
// is darker by 30 L units along row 100, right across the photograph (an
// edge of the floor under the shadow, ten rows below the foot), or from its
// left edge to the middle of the foot. The mask holds the shadow, as the
// coarse region holds it, within columns 12 to 67.
enum class Seam { None, Across, FromTheLeft };

DarkBody long_shadow(Seam seam) {
    return dark_body_on(130, [seam](std::size_t x, std::size_t y) {
        const double beside = x < 28 ? 28.0 - static_cast<double>(x) : x >= 52 ? static_cast<double>(x) - 51.0 : 0.0;
        const double below = y >= 90 ? static_cast<double>(y - 90) : 0.0;
        auto dark = static_cast<float>(30.0 * std::exp(-(beside / 5.0) * (beside / 5.0)) *
                                       std::exp(-(below / 40.0) * (below / 40.0)));
        if (y == 100 && (seam == Seam::Across || (seam == Seam::FromTheLeft && x < 40))) dark += 30.0f;
        return std::pair{dark, dark > 1.0f && x >= 12 && x < 68};
    });
}

// The peel keeps a dark body above the vessel's own outline, an edge that
// ends with the silhouette; an edge of the floor runs on beyond it, and a
// shadow over such an edge (a seam in the paper, a table's front edge) is
// peeled as the rest of the shadow is. An edge that runs on beside one
// side only is either: the shadow over it is kept, in doubt. The body is
// whole in each.
TEST(DetectContactShadow, PeelsTheShadowOverAnEdgeOfTheFloor) {
    struct Case {
        const char* name;
        Seam seam;
        bool peeled, doubted;
    };
    for (const Case& c : {Case{"the shadow alone", Seam::None, true, false},
                          Case{"a seam across the floor under the shadow", Seam::Across, true, false},
                          Case{"a seam from the left ending under the foot", Seam::FromTheLeft, false, true}}) {
        SCOPED_TRACE(c.name);
        const DarkBody d = long_shadow(c.seam);
        const auto blurred = detect::blur(d.lab, d.w, d.h);
        const auto grad = detect::gradient(blurred, d.w, d.h);
        Flags mask = d.mask;
        std::vector<detect::Doubt> doubts;
        ASSERT_GT(detect::clip_contact_shadow(mask, d.w, d.h, blurred, grad, true, &doubts), 0u);
        std::size_t vessel = 0, vessel_lost = 0, shadow = 0, shadow_left = 0;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            vessel += d.vessel[i];
            vessel_lost += d.vessel[i] == 1 && mask[i] != 1 ? 1 : 0;
            shadow += d.mask[i] == 1 && d.vessel[i] != 1 ? 1 : 0;
            shadow_left += d.mask[i] == 1 && d.vessel[i] != 1 && mask[i] == 1 ? 1 : 0;
        }
        EXPECT_LE(100 * vessel_lost, 2 * vessel) << vessel_lost << " of " << vessel;
        EXPECT_EQ(shadow_left * 10 < shadow, c.peeled) << shadow_left << " of " << shadow;
        ASSERT_EQ(doubts.size(), c.doubted ? 1u : 0u);
        if (c.doubted) {
            EXPECT_EQ(doubts[0].kind, detect::Doubt::Kind::BodyOrShadow);
            EXPECT_GE(doubts[0].first_row, 82u);
            EXPECT_LE(doubts[0].last_row, 100u);
        }
    }
}

// A 100 × 140 Lab image of a dark neutral vessel (rows 10 to 99, columns 25
// to 74) on a light grey floor, with a light piece at its foot that is
// either the vessel's own or an object standing in front of it: the twins
// the card step must tell apart. The piece is white, shaded darker towards
// the vessel's outline where it spans the body as a lit round foot is.
struct FootPiece {
    static constexpr std::size_t w = 100, h = 140;
    std::vector<detect::Lab> lab = std::vector<detect::Lab>(w * h, detect::Lab{70.0f, 0.0f, 0.0f});
    Flags mask = Flags(w * h, 0);
    Flags piece = Flags(w * h, 0);
};

struct Piece {
    std::size_t top, bottom, left, right;  // rows and columns, both ends included
    bool print;                            // a row of dark figures across its middle, 8 columns in from its sides
    bool shadow_below = false;             // a dark strip under its middle, held in the mask
};

FootPiece foot_piece(const Piece& p) {
    FootPiece f;
    for (std::size_t y = 10; y < 100; ++y)
        for (std::size_t x = 25; x < 75; ++x) {
            f.lab[y * FootPiece::w + x] = {25.0f, 0.0f, 0.0f};
            f.mask[y * FootPiece::w + x] = 1;
        }
    for (std::size_t y = p.top; y <= p.bottom; ++y)
        for (std::size_t x = p.left; x <= p.right; ++x) {
            const std::size_t i = y * FootPiece::w + x;
            // Lit from the camera: 94 on the axis, down to 64 at the
            // outline of a piece as wide as the body.
            const double off = (static_cast<double>(x) - 49.5) / 25.0;
            detect::Lab v{static_cast<float>(94.0 - 30.0 * off * off), 0.0f, 0.0f};
            const bool figure = p.print && y >= (p.top + p.bottom) / 2 - 2 && y <= (p.top + p.bottom) / 2 + 1 &&
                                x >= p.left + 8 && x + 8 <= p.right && (x - p.left) % 5 < 3;
            if (figure) v = {30.0f, 0.0f, 0.0f};
            f.lab[i] = v;
            f.mask[i] = f.piece[i] = 1;
        }
    if (p.shadow_below)
        for (std::size_t y = p.bottom + 1; y <= p.bottom + 4; ++y)
            for (std::size_t x = p.left + 10; x + 10 <= p.right; ++x) {
                f.lab[y * FootPiece::w + x] = {30.0f, 0.0f, 0.0f};
                f.mask[y * FootPiece::w + x] = 1;
            }
    return f;
}

// The card step leaves out a light piece at the foot only where the
// photograph shows a card: print on it and an outline of its own, or,
// without print, a piece that stands within the vessel above and alone
// below its foot; without print it goes in doubt, as left out, since a
// white foot ring set in or white glaze pooled at the foot can look so
// too. Its twins, the vessel's own light foot band (shaded
// towards the outline) and a white panel painted on the middle of the
// foot, stay vessel, the band also over the dark core of its contact
// shadow held in the mask (dark marks under a face count as print only with
// card under them); the panel, which the photograph does not tell from a
// blank card standing level with the foot, a printed band that continues
// the outline, and a disc wider than the foot (a stand, or a goblet's own
// foot) are kept in doubt, by their rows.
TEST(DetectObjectsInFront, LeavesOutAPrintedCardAndKeepsTheVesselsOwnLightFoot) {
    struct Case {
        const char* name;
        Piece piece;
        bool removed;
        bool doubted;
    };
    for (const Case& c : {Case{"printed card standing in front, below the foot", {88, 109, 38, 61, true}, true, false},
                          Case{"blank card standing in front, below the foot", {84, 109, 38, 61, false}, true, true},
                          Case{"white foot band over a dark strip of shadow", {84, 99, 25, 74, false, true}, false, false},
                          Case{"white foot band flush with the outline", {84, 99, 25, 74, false}, false, false},
                          Case{"white panel on the middle of the foot", {84, 99, 38, 61, false}, false, true},
                          Case{"printed foot band flush with the outline", {84, 99, 25, 74, true}, false, true},
                          Case{"white disc under the foot, wider than it", {96, 105, 15, 84, false}, false, true}}) {
        SCOPED_TRACE(c.name);
        const FootPiece f = foot_piece(c.piece);
        const auto blurred = detect::blur(f.lab, FootPiece::w, FootPiece::h);
        const auto grad = detect::gradient(blurred, FootPiece::w, FootPiece::h);
        Flags mask = f.mask;
        std::vector<detect::Doubt> doubts;
        const std::size_t removed =
            detect::clip_objects_in_front(mask, FootPiece::w, FootPiece::h, blurred, grad, &doubts);
        std::size_t piece = 0, piece_left = 0;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            piece += f.piece[i];
            piece_left += f.piece[i] == 1 && mask[i] == 1 ? 1 : 0;
        }
        if (c.removed) {
            EXPECT_LT(piece_left * 20, piece) << piece_left << " of " << piece << " card pixels kept";
        } else {
            EXPECT_EQ(removed, 0u);
            EXPECT_EQ(mask, f.mask);
        }
        if (c.doubted) {
            ASSERT_EQ(doubts.size(), 1u);
            EXPECT_EQ(doubts[0].kind, c.piece.left < 25 ? detect::Doubt::Kind::FootOrStand
                                                        : detect::Doubt::Kind::FootOrObjectInFront);
            // What goes is in doubt as left out, what stays as kept.
            EXPECT_EQ(doubts[0].kept, !c.removed);
            EXPECT_LE(doubts[0].first_row, c.piece.top + 2);
            EXPECT_GE(doubts[0].last_row, c.piece.bottom - 2);
        } else {
            EXPECT_TRUE(doubts.empty()) << doubts.size() << " doubts, the first from row " << doubts[0].first_row;
        }
    }
}

// A 90 × 120 Lab image: a dark vessel's body (rows 10 to 69, columns 25 to
// 64) on a light grey floor of L 80, the mask holding it alone; below it, in
// rows 70 to 99 and columns 30 to 59, its lower part, which detection left
// out: white (L 90), as dark as the floor beside it is light, or the floor's
// contact shadow (L 60, as a foot stands in). Without a lower part, the
// floor goes on under the body.
struct LightBelow {
    static constexpr std::size_t w = 90, h = 120;
    std::vector<detect::Lab> lab = std::vector<detect::Lab>(w * h, detect::Lab{80.0f, 0.0f, 0.0f});
    Flags mask = Flags(w * h, 0);
};

LightBelow light_below(std::optional<float> lower) {
    LightBelow f;
    for (std::size_t y = 10; y < 100; ++y)
        for (std::size_t x = 25; x < 65; ++x) {
            const std::size_t i = y * LightBelow::w + x;
            if (y < 70) {
                f.lab[i] = {25.0f, 0.0f, 0.0f};
                f.mask[i] = 1;
            } else if (lower && x >= 30 && x < 60) {
                f.lab[i] = {*lower, 0.0f, 0.0f};
            }
        }
    return f;
}

// The rows right under the mask that are lighter than the floor beside
// them are the vessel's own light lower part in doubt: a white lower part
// is; the floor itself and a shadow under the foot are not.
TEST(DetectLightRowsBelow, AreTheLightLowerPartNotTheFloorOrItsShadow) {
    struct Case {
        const char* name;
        std::optional<float> lower;
        bool found;
    };
    for (const Case& c : {Case{"a white lower part", 90.0f, true}, Case{"the floor under the body", std::nullopt, false},
                          Case{"a shadow under the foot", 60.0f, false}}) {
        SCOPED_TRACE(c.name);
        const LightBelow f = light_below(c.lower);
        const auto blurred = detect::blur(f.lab, LightBelow::w, LightBelow::h);
        const auto grad = detect::gradient(blurred, LightBelow::w, LightBelow::h);
        const auto rows = detect::light_rows_below(f.mask, LightBelow::w, LightBelow::h, blurred, grad);
        ASSERT_EQ(rows.has_value(), c.found);
        if (!rows) continue;
        EXPECT_EQ((*rows)[0], 70u);
        EXPECT_GE((*rows)[1], 96u);
        EXPECT_LE((*rows)[1], 101u);
    }
}

// A 200 × 200 mask of a vessel narrowing to its foot (rows 20 to 139, 100
// columns wide at the top, 60 at the foot, about column 100), on what it
// stands on: nothing, a box 120 wide and 40 tall (a plinth), or a disc as
// wide, an ellipse 30 rows tall (a goblet's foot seen from above).
enum class Under { Nothing, Box, Disc };

Flags standing_on(Under under) {
    constexpr std::size_t w = 200;
    Flags mask(w * w, 0);
    for (std::size_t y = 20; y < 140; ++y) {
        const double half = 50.0 - 20.0 * static_cast<double>(y - 20) / 119.0;
        for (std::size_t x = 0; x < w; ++x)
            if (std::abs(static_cast<double>(x) + 0.5 - 100.0) <= half) mask[y * w + x] = 1;
    }
    for (std::size_t y = 140; y < 180; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double dx = (static_cast<double>(x) + 0.5 - 100.0) / 60.0;
            const double dy = (static_cast<double>(y) + 0.5 - 155.0) / 15.0;
            if ((under == Under::Box && std::abs(dx) <= 1.0) || (under == Under::Disc && dx * dx + dy * dy <= 1.0))
                mask[y * w + x] = 1;
        }
    return mask;
}

// A tall block with upright sides stepping out under the foot may be a
// plinth or a stand; a foot's disc, whose outline curves, and a vessel
// standing on nothing are not in doubt.
TEST(DetectBlockUnderFoot, IsABoxNotADiscOrTheFootItself) {
    struct Case {
        const char* name;
        Under under;
        bool found;
    };
    for (const Case& c : {Case{"a plinth", Under::Box, true}, Case{"a goblet's foot", Under::Disc, false},
                          Case{"nothing", Under::Nothing, false}}) {
        SCOPED_TRACE(c.name);
        const auto rows = detect::block_under_foot(standing_on(c.under), 200, 200);
        ASSERT_EQ(rows.has_value(), c.found);
        if (!rows) continue;
        EXPECT_LE((*rows)[0], 142u);
        EXPECT_GE((*rows)[0], 138u);
        EXPECT_EQ((*rows)[1], 179u);
    }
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
