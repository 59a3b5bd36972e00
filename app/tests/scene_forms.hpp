#pragma once
// Forms for the scene table that the renderer does not draw itself: vessels
// cut by light paint as light as the backdrop in shapes that part or bite
// into the outline (a band on a shoulder that curves in, a zigzag band, a
// diagonal motif, a band under the rim, a lid set off by a light edge), and
// vessels whose outline rightly has gaps or whose foot something hides or
// mirrors (a tripod, lug feet, a missing sherd, a chipped rim, a tent card
// in front of the foot, a reflection on a glossy base), each on a uniform
// backdrop and on the sweep with its contact shadow.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/render/texture.hpp"
#include "ostrel_test/scene.hpp"

namespace scene_forms {

namespace scene = ostrel_test::scene;
using Scene = scene::Scene;
using Rgb = std::array<std::uint8_t, 3>;

// A rendered scene to draw on: the photograph and its truth, with the
// vessel's rows and outline.
struct Shot {
    Scene scene;
    scene::Rendered r;
    std::size_t w = 0, h = 0;
    std::uint8_t* px(std::size_t x, std::size_t y) { return r.photo.data.data() + (y * w + x) * 4; }
    bool body(std::size_t x, std::size_t y) const { return (r.truth[y * w + x] & (scene::kBody | scene::kHandle)) != 0; }
    void backdrop(std::size_t x, std::size_t y) {
        const auto c = scene::backdrop_colour(scene, x, y);
        std::copy(c.begin(), c.end(), px(x, y));
        r.truth[y * w + x] &= static_cast<std::uint8_t>(~(scene::kBody | scene::kHandle));
    }
    void paint(std::size_t x, std::size_t y, Rgb c, double shade = 1.0) {
        for (std::size_t k = 0; k < 3; ++k)
            px(x, y)[k] = static_cast<std::uint8_t>(std::clamp(std::lround(c[k] * shade), 0L, 255L));
        px(x, y)[3] = 255;
    }
    // The vessel's rows and each row's outline.
    std::size_t top() const {
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                if (body(x, y)) return y;
        return 0;
    }
    std::size_t bottom() const {
        for (std::size_t y = h; y-- > 0;)
            for (std::size_t x = 0; x < w; ++x)
                if (body(x, y)) return y;
        return 0;
    }
    std::optional<std::array<std::size_t, 2>> span(std::size_t y) const {
        std::optional<std::array<std::size_t, 2>> s;
        for (std::size_t x = 0; x < w; ++x)
            if (body(x, y)) {
                if (!s) s = std::array<std::size_t, 2>{x, x};
                (*s)[1] = x;
            }
        return s;
    }
    // How much of a glaze's light the surface keeps at a pixel: its
    // brightness against the brightest glaze on the axis.
    double shade(std::size_t x, std::size_t y, Rgb glaze) const {
        const auto* p = r.photo.data.data() + (y * w + x) * 4;
        return std::min(1.0, (p[0] + p[1] + p[2]) / static_cast<double>(glaze[0] + glaze[1] + glaze[2]));
    }
};

inline Shot shoot(const Scene& s) { return Shot{s, scene::render(s), s.camera.width, s.camera.height}; }

inline std::pair<ostrel::Texture, std::vector<std::uint8_t>> done(Shot&& s) { return {std::move(s.r.photo), std::move(s.r.truth)}; }


struct Form {
    std::string name;
    std::string focal;  // mm, 35 mm equivalent
    // The photograph and its truth (ostrel_test::scene::Truth bits a pixel).
    std::function<std::pair<ostrel::Texture, std::vector<std::uint8_t>>()> render;
    double tilt = 0.0;  // degrees above
    bool handle = false;  // the vessel has a handle
};

std::vector<Form> forms();

}  // namespace scene_forms
