#pragma once
// A hand-made prepared view for the matcher's tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/stitch/detail/matcher.hpp"

namespace ostrel_test {

// A hand-made prepared view: a W × H rectified photograph whose colour
// encodes the pixel (R = x, G = y), all body, a rectification that maps
// every rectified point onto the same photograph point, and a profile of n
// rows from row0 on.
struct HandView {
    ostrel::Texture image;
    std::vector<std::uint8_t> body, excluded;
    ostrel::Rectification rect;
    std::vector<double> left, right, left_slope, right_slope;
    double cx = 0.0, cy = 0.0, distance = 400.0, row0 = 20.0;

    HandView(std::size_t w, std::size_t h, std::size_t n, double rl, double rr) {
        std::vector<std::uint8_t> rgba(w * h * 4);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* p = rgba.data() + (y * w + x) * 4;
                p[0] = static_cast<std::uint8_t>(x % 256);
                p[1] = static_cast<std::uint8_t>(y % 256);
                p[2] = 100;
                p[3] = 255;
            }
        image = ostrel::Texture::create(w, h, std::span<const std::uint8_t>(rgba));
        body.assign(w * h, 1);
        excluded.assign(w * h, 0);
        rect.focal = 500.0;
        rect.src_width = w;
        rect.src_height = h;
        rect.width = w;
        rect.height = h;
        rect.src_center = {static_cast<double>(w) / 2.0, static_cast<double>(h) / 2.0};
        rect.origin = rect.src_center;
        rect.rotation = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
        left.assign(n, rl);
        right.assign(n, rr);
        cx = static_cast<double>(w) / 2.0;
        cy = static_cast<double>(h) / 2.0;
    }

    ostrel::matcher::SurfaceView view() const {
        ostrel::matcher::SurfaceView v;
        v.image = &image;
        v.body = body;
        v.excluded = excluded;
        v.rect = &rect;
        v.left = left;
        v.right = right;
        v.left_slope = left_slope;
        v.right_slope = right_slope;
        v.cx = cx;
        v.cy = cy;
        v.distance = distance;
        v.row0 = row0;
        return v;
    }
};

}  // namespace ostrel_test
