#pragma once
// A prepared view made by hand: a cylinder of known radius seen in a
// 256 × 256 levelled photograph whose colour tells where it was read:
// R = x − 0.5 and G = y − 0.5 at the image point (x, y), B = 100 (pixel
// (i, j) holds (i, j, 100)), so that a bilinear read inside the image gives
// back its position exactly.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/prep/stitch_prepared.hpp"

namespace ostrel_test::hand {

struct CylinderSpec {
    double radius = 100.0;
    std::size_t rows = 200;  // profile rows, from row0 on
    double row0 = 28.0;
    double cx = 128.0;
    double cy = 128.0;
    double distance = std::numeric_limits<double>::infinity();
    double slope = 0.0;      // every profile row's slope, both sides
    double outline = 100.0;  // half-width of the body outline about cx
};

inline constexpr std::size_t kHandSize = 256;

inline ostrel::Prepared cylinder(const CylinderSpec& spec = {}) {
    constexpr std::size_t n = kHandSize;
    ostrel::Prepared p;
    ostrel::FillVector<std::uint8_t> data;
    data.resize(n * n * 4);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* px = data.data() + (j * n + i) * 4;
            px[0] = static_cast<std::uint8_t>(i);
            px[1] = static_cast<std::uint8_t>(j);
            px[2] = 100;
            px[3] = 255;
        }
    p.image = ostrel::Texture::create(n, n, std::move(data));
    p.body_mask.assign(n * n, 1);
    p.full_mask.assign(n * n, 1);
    p.handle_mask.assign(n * n, 0);
    p.body_proxy.axis = spec.cx;
    p.body_proxy.top = 0;
    p.body_proxy.bottom = n - 1;
    p.body_proxy.left_raw.assign(n, spec.outline);
    p.body_proxy.right_raw.assign(n, spec.outline);
    p.body_proxy.left = p.body_proxy.left_raw;
    p.body_proxy.right = p.body_proxy.right_raw;
    p.left_radii.assign(spec.rows, spec.radius);
    p.right_radii.assign(spec.rows, spec.radius);
    p.left_slopes.assign(spec.rows, spec.slope);
    p.right_slopes.assign(spec.rows, spec.slope);
    p.cx = spec.cx;
    p.cy = spec.cy;
    p.row0 = spec.row0;
    p.distance = spec.distance;
    p.top_row = static_cast<std::size_t>(spec.row0);
    p.bottom_row = static_cast<std::size_t>(spec.row0) + spec.rows - 1;
    return p;
}

// Sets the flags of the pixels x0 ≤ i < x1, y0 ≤ j < y1.
inline void set_rect(std::vector<std::uint8_t>& flags, std::size_t x0, std::size_t x1, std::size_t y0,
                     std::size_t y1, std::uint8_t value) {
    for (std::size_t j = y0; j < y1; ++j)
        for (std::size_t i = x0; i < x1; ++i) flags[j * kHandSize + i] = value;
}

}  // namespace ostrel_test::hand
