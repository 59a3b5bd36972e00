#pragma once
// Forms for the scene table that the renderer does not draw itself: vessels
// cut by light paint as light as the backdrop in shapes that part or bite
// into the outline (a band on a shoulder that curves in, a zigzag band, a
// diagonal motif, a band under the rim, a lid set off by a light edge), and
// vessels whose outline rightly has gaps or whose foot something hides or
// mirrors (a tripod, lug feet, a missing sherd, a chipped rim, a tent card
// in front of the foot, a reflection on a glossy base), each on a uniform
// backdrop and on the sweep with its contact shadow.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace scene_forms {

struct Form {
    std::string name;
    std::string focal;  // mm, 35 mm equivalent
    // The photograph and its truth (ostrel_test::scene::Truth bits a pixel).
    std::function<std::pair<ostrel::Texture, std::vector<std::uint8_t>>()> render;
};

std::vector<Form> forms();

}  // namespace scene_forms
