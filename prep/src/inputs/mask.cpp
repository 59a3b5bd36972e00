/*
 * Makes vessel masks from a photograph or a brightness threshold, and corrects them by filling,
 * mirroring, rotating or painting discs. The functions share no state; those that return a texture
 * build a new one, while paint_disc changes its argument in place. Filling and mirroring take the
 * axis as a fraction of the width, paint_disc takes pixels. Filling starts only at pure white, so
 * a light grey that threshold accepts does not start a fill by itself.
 */
#include "ostrel/prep/mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel::mask {
namespace {

constexpr std::array<std::uint8_t, 4> white{255, 255, 255, 255};

bool is_white(const std::uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

void set_pixel(std::uint8_t* p, const std::array<std::uint8_t, 4>& colour) { std::memcpy(p, colour.data(), 4); }

}  // namespace

// In each row, the first pure white pixel met from either edge starts a run painted white up to
// the axis. In a row 10 wide with center 0.5, white at columns 2 and 8 gives white from 2 to 8. A
// side without pure white is left unchanged.
Texture fill_holes(const Texture& mask, double center) {
    const std::size_t w = mask.width;
    Texture out = mask;
    const double a = center * static_cast<double>(w);
    rows::for_each_row(mask.height, [&](std::size_t y) {
        // Left side: columns x < a from the left edge towards the axis.
        for (std::size_t x = 0; x < w && static_cast<double>(x) < a; ++x) {
            if (!is_white(mask.pixel(x, y))) continue;
            for (; x < w && static_cast<double>(x) < a; ++x) set_pixel(out.pixel(x, y), white);
            break;
        }
        // Right side: columns x >= a from the right edge towards the axis.
        for (std::size_t x = w; x > 0 && static_cast<double>(x - 1) >= a; --x) {
            if (!is_white(mask.pixel(x - 1, y))) continue;
            for (; x > 0 && static_cast<double>(x - 1) >= a; --x) set_pixel(out.pixel(x - 1, y), white);
            break;
        }
    });
    return out;
}

Texture mirror_half(const Texture& mask, bool use_left_half, double center) {
    const std::size_t w = mask.width;
    const std::size_t h = mask.height;
    // floor(w × center), with negative values and NaN giving 0; held within
    // the width so that the kept part never reaches past the image.
    const std::size_t s = std::min(saturating_cast<std::size_t>(static_cast<double>(w) * center), w);
    // The output is 2k wide with the axis exactly in its middle, so its width depends on center.
    // With w = 8 and center 0.25, s is 2: the left half gives 4 columns, the right half 12.
    const std::size_t k = use_left_half ? s : w - s;
    FillVector<std::uint8_t> data(2 * k * h * 4);  // every byte written below
    rows::for_each_row(h, [&](std::size_t y) {
        std::uint8_t* row = data.data() + y * 2 * k * 4;
        for (std::size_t i = 0; i < k; ++i) {
            // Either half is read from its outer edge inwards, so i = 0 fills both borders of the
            // output and i = k − 1 the two columns beside the axis.
            const std::uint8_t* p = use_left_half ? mask.pixel(i, y) : mask.pixel(w - 1 - i, y);
            std::memcpy(row + i * 4, p, 4);
            std::memcpy(row + (2 * k - 1 - i) * 4, p, 4);
        }
    });
    return Texture::create(2 * k, h, std::move(data));
}

// Turns the image about its middle, clockwise on screen for positive angles because rows run
// downward. Each output pixel's centre is carried back into the input and takes the pixel it falls
// in, so no colours are blended.
Texture rotate(const Texture& image, double degrees) {
    const double theta = degrees * 0.017453292519943295;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double w = static_cast<double>(image.width);
    const double h = static_cast<double>(image.height);
    // The turned image's bounding box with its fraction cut off: 4 × 2 at 90° gives 2 × 4, and 2 ×
    // 2 at 45° gives 2 × 2 from 2.83.
    const auto out_w = saturating_cast<std::size_t>(std::abs(c) * w + std::abs(s) * h);
    const auto out_h = saturating_cast<std::size_t>(std::abs(c) * h + std::abs(s) * w);

    // The fill is the input's first pixel; an image without pixels has none,
    // and transparent black stands in for it.
    std::array<std::uint8_t, 4> fill{0, 0, 0, 0};
    if (!image.data.empty()) std::memcpy(fill.data(), image.data.data(), 4);

    FillVector<std::uint8_t> data(out_w * out_h * 4);  // every byte written below
    const double half_w = static_cast<double>(out_w) / 2.0;
    const double half_h = static_cast<double>(out_h) / 2.0;
    rows::for_each_row(out_h, [&](std::size_t i) {
        std::uint8_t* row = data.data() + i * out_w * 4;
        const double v = static_cast<double>(i) + 0.5 - half_h;
        for (std::size_t j = 0; j < out_w; ++j) {
            const double u = static_cast<double>(j) + 0.5 - half_w;
            const double sx = u * c + v * s + w / 2.0;
            const double sy = -u * s + v * c + h / 2.0;
            if (sx >= 0.0 && sx < w && sy >= 0.0 && sy < h) {
                const auto x = static_cast<std::size_t>(sx);  // floor of a non-negative value
                const auto y = static_cast<std::size_t>(sy);
                std::memcpy(row + j * 4, image.pixel(x, y), 4);
            } else {
                set_pixel(row + j * 4, fill);
            }
        }
    });
    return Texture::create(out_w, out_h, std::move(data));
}

void paint_disc(Texture& mask, double cx, double cy, double radius,
                std::optional<std::array<std::uint8_t, 3>> colour) {
    const std::array<std::uint8_t, 4> paint =
        colour ? std::array<std::uint8_t, 4>{(*colour)[0], (*colour)[1], (*colour)[2], 255}
               : std::array<std::uint8_t, 4>{0, 0, 0, 0};
    // Box of the disc clipped to the image: from max(floor(c − r), 0) up to
    // but excluding min(ceil(c + r), size).
    auto range = [](double centre, double r, std::size_t size) {
        const double lo = std::floor(centre - r);
        const double hi = std::ceil(centre + r);
        // A centre of 5 and a radius of 2 give columns 3 to 6. A disc wholly outside the image
        // gives an empty range. A NaN spans the full size but fails the distance test below, so
        // nothing is painted.
        const std::size_t begin = lo > 0.0 ? saturating_cast<std::size_t>(lo) : 0;
        const std::size_t end = hi < static_cast<double>(size) ? saturating_cast<std::size_t>(hi) : size;
        return std::pair{begin, end};
    };
    const auto [x0, x1] = range(cx, radius, mask.width);
    const auto [y0, y1] = range(cy, radius, mask.height);
    const double r2 = radius * radius;
    for (std::size_t y = y0; y < y1; ++y) {
        const double dy = static_cast<double>(y) + 0.5 - cy;
        for (std::size_t x = x0; x < x1; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - cx;
            if (dx * dx + dy * dy <= r2) set_pixel(mask.pixel(x, y), paint);
        }
    }
}

Texture mask_from_photo(const Texture& photo) {
    const std::vector<std::uint8_t> flags = proxy::segment(photo);
    return mask_image(photo.width, photo.height, [&](std::size_t i) { return flags[i] != 0; });
}

// Alpha is not compared. The tests on count are needed because seen starts out black: without them
// a black pixel would match an empty slot, and black, white and red would count as two colours.
bool has_more_than_two_colours(const Texture& image) {
    std::array<std::array<std::uint8_t, 3>, 2> seen{};
    std::size_t count = 0;
    for (std::size_t i = 0, n = image.width * image.height; i < n; ++i) {
        const std::uint8_t* p = image.data.data() + i * 4;
        const std::array<std::uint8_t, 3> rgb{p[0], p[1], p[2]};
        if (count > 0 && rgb == seen[0]) continue;
        if (count > 1 && rgb == seen[1]) continue;
        if (count == 2) return true;
        seen[count++] = rgb;
    }
    return false;
}

Texture threshold(const Texture& image) {
    return mask_image(image.width, image.height, [&](std::size_t i) {
        const std::uint8_t* p = image.data.data() + i * 4;
        // The bytes are added as int, so the sum cannot wrap. Grey 127 gives 381 and is
        // background; 128, 127, 127 gives 382 and passes.
        return p[3] >= 128 && p[0] + p[1] + p[2] > 381;
    });
}

}  // namespace ostrel::mask
