#pragma once
// Photographs generated for tests (for tests of libraries that have Texture).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel_test {

// A w × h photograph of a terracotta vessel on a studio backdrop whose grey
// runs from `top_grey` in the first row to `bottom_grey` in the last, with a
// dark contact shadow under its foot. The vessel covers the middle third of
// the columns and the rows from h/8 to 7h/8; the shadow, a little wider, the
// three rows below it.
inline ostrel::Texture backdrop_photo(std::size_t w, std::size_t h, std::uint8_t top_grey, std::uint8_t bottom_grey) {
    std::vector<std::uint8_t> data(w * h * 4);
    const std::size_t x0 = w / 3, x1 = 2 * w / 3, y0 = h / 8, y1 = 7 * h / 8;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            const int grey = top_grey + (bottom_grey - top_grey) * static_cast<int>(y) / static_cast<int>(h - 1);
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(grey);
            if (x >= x0 && x < x1 && y >= y0 && y < y1) {
                p[0] = 180;
                p[1] = 100;
                p[2] = 60;
            } else if (x + 4 >= x0 && x < x1 + 4 && y >= y1 && y < y1 + 3) {
                p[0] = p[1] = p[2] = 40;
            }
            p[3] = 255;
        }
    return ostrel::Texture::create(w, h, std::move(data));
}

// A w × h photograph of a dark vessel on a flat light-grey backdrop, painted
// all round with bands of a white about as light as the backdrop (within
// the uniform-background segmentation's threshold of it): each band is a
// pair [first row, one past the last row) of the photograph. The vessel
// covers the middle third of the columns and the rows from h/8 to 7h/8.
inline ostrel::Texture banded_vessel_photo(std::size_t w, std::size_t h,
                                           const std::vector<std::pair<std::size_t, std::size_t>>& bands) {
    std::vector<std::uint8_t> data(w * h * 4);
    const std::size_t x0 = w / 3, x1 = 2 * w / 3, y0 = h / 8, y1 = 7 * h / 8;
    for (std::size_t y = 0; y < h; ++y) {
        bool band = false;
        for (const auto& [first, end] : bands) band = band || (y >= first && y < end);
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            p[0] = p[1] = p[2] = 205;
            if (x >= x0 && x < x1 && y >= y0 && y < y1) {
                p[0] = band ? 218 : 70;
                p[1] = band ? 218 : 45;
                p[2] = band ? 214 : 35;
            }
            p[3] = 255;
        }
    }
    return ostrel::Texture::create(w, h, std::move(data));
}

}  // namespace ostrel_test
