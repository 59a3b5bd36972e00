#pragma once
// Twins for the scene table. Every rule of the single-photograph check and
// of the vessel detection that takes a region away from the vessel is meant
// for one thing (an object apart below the foot, a card in front of it, a
// missing sherd, a reflection on a glossy base, a shadow, a table's edge, a
// stand) and must leave alone the vessel's own part that looks the same in
// the same place (the lower body below a band of the backdrop's colour, a
// pale foot, stem or dipped base, pooled glaze, a flat motif of the
// backdrop's colour, a dark foot band, a dark lower body). Each photograph
// is one side of such a pair, named for the rule, for what it shows and for
// its side: "(own part)" or "(not the vessel)". The truth is the vessel
// with all its own parts; where an object in front hides some of it, the
// visible part.
//
// The grounds: uniform light (205, 205, 200), light grey (215), mid-grey
// (178, 178, 175), dark (40) and the studio sweep with its contact shadow;
// level and from 8° and 15° above; with and without a soft contact shadow
// where a shadow is part of the question. 900 × 1200 at 50 mm, the vessel
// 30 cm and about 700 pixels tall.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "scene_forms.hpp"

namespace scene_twins {

std::vector<scene_forms::Form> twins();

// The photograph and truth of the twin named `name`; a test failure and an
// empty photograph where there is none.
std::pair<ostrel::Texture, std::vector<std::uint8_t>> render(std::string_view name);

// The photograph and its truth cut `below` rows under the vessel's lowest
// row, as a tight frame at the foot leaves them.
std::pair<ostrel::Texture, std::vector<std::uint8_t>> cropped_at_the_foot(const ostrel::Texture& photo,
                                                                         const std::vector<std::uint8_t>& truth,
                                                                         std::size_t below);

}  // namespace scene_twins
