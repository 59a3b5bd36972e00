#pragma once
// Record photographs on the studio sweep that hide or darken the vessel's
// foot: a card standing on the floor in front of the foot, and dark vessels
// seen from above whose shaded lower body meets the contact shadow under
// the foot.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_test/scene.hpp"

namespace ostrel_test::scene {

// A folded paper card standing upright on the floor in front of the foot,
// centred on the axis, facing the camera: `width` × `height` world units,
// its face `gap` in front of the foot's nearest point, in `paper` with a
// line of dark figures across its middle. It hides what lies behind it,
// vessel included: its pixels carry `kObject` and no other bit.
struct StandingCard {
    double width = 0.0;
    double height = 0.0;
    double gap = 0.0;
    std::array<std::uint8_t, 3> paper{238, 238, 234};
};

struct FrontScene {
    std::string name;
    Scene scene;
    std::optional<StandingCard> card;
};

// The card's face in the photograph: left, top, right and bottom, in
// pixels (none when a corner lies behind the camera).
std::optional<std::array<double, 4>> card_box(const Scene& scene, const StandingCard& card);

// The scene rendered, with its card over it.
Rendered render(const FrontScene& scene);

// A 30 cm vase on the sweep with the contact shadow, 1600 × 1200 at 50 mm,
// seen from 8° and 15° above, with a white or a light-grey card of 8 × 3 cm
// and a white one of 12 × 4.5 cm standing 4 cm in front of its foot.
std::vector<FrontScene> card_in_front_scenes();

// Dark, nearly neutral glazed vessels on the sweep with the contact shadow,
// 1600 × 1200 at 50 mm, seen from 5°, 10° and 15° above: a jar whose belly
// curves in to a narrow foot and a pear-shaped jug, plain or with a light
// band low on the body.
std::vector<FrontScene> dark_from_above_scenes();

}  // namespace ostrel_test::scene
