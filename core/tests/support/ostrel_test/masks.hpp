#pragma once
// Profile masks generated for tests: a white vessel on a grey background;
// and how far a mask found is from the truth.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ostrel_test {

struct MaskImage {
    std::vector<std::uint8_t> rgba;
    std::size_t width = 0;
    std::size_t height = 0;

    void set(std::size_t x, std::size_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
        std::uint8_t* p = rgba.data() + (y * width + x) * 4;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
};

// A grey mask with a white vessel from row `top` down, one row per entry of
// `rightmost`: row k is white over [width - 1 - rightmost[k], rightmost[k]].
inline MaskImage symmetric_mask(std::size_t width, std::size_t height, std::size_t top,
                                const std::vector<std::size_t>& rightmost) {
    MaskImage m{std::vector<std::uint8_t>(width * height * 4), width, height};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) m.set(x, y, 90, 90, 90);
    for (std::size_t k = 0; k < rightmost.size(); ++k) {
        const std::size_t x1 = rightmost[k];
        for (std::size_t x = width - 1 - x1; x <= x1; ++x) m.set(x, top + k, 255, 255, 255);
    }
    return m;
}

// A vase: a bulging body, a narrow neck and a flaring rim, `rows` rows high,
// centred in a mask with a 10-row margin above and below.
inline MaskImage vase_mask(std::size_t width = 200, std::size_t rows = 300) {
    std::vector<std::size_t> rightmost(rows);
    const double half = static_cast<double>(width) * 0.5;
    for (std::size_t k = 0; k < rows; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(rows - 1);
        const double radius = half * (0.55 + 0.3 * std::sin(3.0 * t + 0.4) - 0.2 * std::exp(-30.0 * (t - 0.15) * (t - 0.15)));
        rightmost[k] = static_cast<std::size_t>(half + radius);
    }
    return symmetric_mask(width, rows + 20, 10, rightmost);
}

// A mask's missed pixels against the truth's, and its pixels more than 3
// pixels from any of the truth's (the outline's own blur aside), as shares
// of the truth's pixels; both width × height flags (1 set).
struct MaskShares {
    double missed = 1.0, extra = 0.0;
};
inline MaskShares mask_shares(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& truth,
                              std::size_t w, std::size_t h) {
    std::size_t vessel = 0, missed = 0, extra = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            vessel += truth[i] == 1 ? 1 : 0;
            missed += truth[i] == 1 && mask[i] != 1 ? 1 : 0;
            if (mask[i] != 1) continue;
            bool near = false;
            for (std::size_t v = y >= 3 ? y - 3 : 0; v <= std::min(h - 1, y + 3) && !near; ++v)
                for (std::size_t u = x >= 3 ? x - 3 : 0; u <= std::min(w - 1, x + 3) && !near; ++u)
                    near = truth[v * w + u] == 1;
            extra += near ? 0 : 1;
        }
    if (vessel == 0) return {};
    return {static_cast<double>(missed) / static_cast<double>(vessel),
            static_cast<double>(extra) / static_cast<double>(vessel)};
}

}  // namespace ostrel_test
