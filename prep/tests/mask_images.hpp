#pragma once
// Images and flag masks generated for the preparation library's tests.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace prep_test {

using Rgba = std::array<std::uint8_t, 4>;

inline constexpr Rgba white{255, 255, 255, 255};
inline constexpr Rgba black{0, 0, 0, 255};

inline ostrel::Texture filled(std::size_t w, std::size_t h, Rgba colour) {
    std::vector<std::uint8_t> data(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i)
        for (std::size_t c = 0; c < 4; ++c) data[i * 4 + c] = colour[c];
    return ostrel::Texture::create(w, h, std::move(data));
}

inline void put(ostrel::Texture& t, std::size_t x, std::size_t y, Rgba colour) {
    for (std::size_t c = 0; c < 4; ++c) t.pixel(x, y)[c] = colour[c];
}

inline Rgba at(const ostrel::Texture& t, std::size_t x, std::size_t y) {
    const std::uint8_t* p = t.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Whether the centre of pixel (x, y) lies within radius r of (cx, cy).
inline bool in_disc(std::size_t x, std::size_t y, double cx, double cy, double r) {
    const double dx = static_cast<double>(x) + 0.5 - cx;
    const double dy = static_cast<double>(y) + 0.5 - cy;
    return dx * dx + dy * dy <= r * r;
}

// Flags from rows of text: '#' is vessel (1), anything else background (0).
struct Flags {
    std::vector<std::uint8_t> bits;
    std::size_t width = 0;
    std::size_t height = 0;
};

inline Flags flags(const std::vector<std::string>& rows) {
    Flags f{{}, rows.empty() ? 0 : rows[0].size(), rows.size()};
    for (const auto& row : rows)
        for (char ch : row) f.bits.push_back(ch == '#' ? 1 : 0);
    return f;
}

inline std::vector<std::string> text(const std::vector<std::uint8_t>& bits, std::size_t w, std::size_t h) {
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (bits[y * w + x] == 1) rows[y][x] = '#';
            else if (bits[y * w + x] != 0) rows[y][x] = '?';
    return rows;
}

// Small deterministic generator for noise in test photographs.
struct Lcg {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    int noise(int amplitude) { return static_cast<int>(next() % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude; }
};

inline std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A photograph of a vase-like vessel on a grey, slightly noisy background:
// a shaded brown body with a dark band, a handle on the right whose loop
// encloses background, and a few specks of vessel colour in the background.
inline ostrel::Texture photograph(std::size_t w, std::size_t h, std::uint64_t seed = 1) {
    Lcg rng{seed};
    std::vector<std::uint8_t> data(w * h * 4);
    const double cx = static_cast<double>(w) * 0.5;
    const double top = static_cast<double>(h) * 0.1;
    const double bottom = static_cast<double>(h) * 0.9;
    for (std::size_t y = 0; y < h; ++y) {
        const double fy = (static_cast<double>(y) + 0.5 - top) / (bottom - top);
        const double radius = static_cast<double>(w) * (0.18 + 0.12 * std::sin(3.0 * fy + 0.3));
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            const double dx = static_cast<double>(x) + 0.5 - cx;
            const bool body = fy >= 0.0 && fy <= 1.0 && std::abs(dx) <= radius;
            const double hx = dx - radius;
            const double hy = fy - 0.45;
            const double ring = std::sqrt(hx * hx / (0.01 * static_cast<double>(w * w)) + hy * hy / 0.02);
            const bool handle = fy >= 0.0 && fy <= 1.0 && dx > radius && ring > 0.7 && ring < 1.0;
            int r, g, b;
            if (body || handle) {
                const double shade = 0.6 + 0.4 * std::cos(dx / (radius + 1.0));
                r = static_cast<int>(170 * shade);
                g = static_cast<int>(95 * shade);
                b = static_cast<int>(50 * shade);
                if (std::abs(fy - 0.6) < 0.02) r = g = b = 20;
            } else {
                r = g = b = 200;
            }
            p[0] = clamp_byte(r + rng.noise(3));
            p[1] = clamp_byte(g + rng.noise(3));
            p[2] = clamp_byte(b + rng.noise(3));
            p[3] = 255;
        }
    }
    // Specks: small separate components that segmentation must drop.
    for (int k = 0; k < 20; ++k) {
        const std::size_t x = rng.next() % (w / 8) + 1;
        const std::size_t y = rng.next() % (h - 2) + 1;
        std::uint8_t* p = data.data() + (y * w + x) * 4;
        p[0] = 150;
        p[1] = 80;
        p[2] = 40;
    }
    return ostrel::Texture::create(w, h, std::move(data));
}

}  // namespace prep_test
