// Writes the bundled example: a profile mask of an amphora-like vessel and a
// painted cylindrical unrolling of its surface (black-figure style bands).
//
//   make_example <folder>   writes <folder>/mask.png and <folder>/unrolling.png

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <vector>

#include "ostrel/app/io.hpp"

namespace {

using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb clay{188, 96, 52};
constexpr Rgb slip{28, 22, 20};
constexpr Rgb cream{232, 218, 190};

// Radius of the vessel (fraction of the half width) at t = 0 (rim) … 1 (foot),
// a smooth curve through hand-placed points.
double radius_at(double t) {
    // The t values must rise strictly: the search below walks them in order, and the gap between
    // neighbours is a divisor.
    static constexpr std::array<std::array<double, 2>, 10> points{{
        {0.00, 0.50}, {0.04, 0.46}, {0.10, 0.36}, {0.20, 0.38}, {0.32, 0.72},
        {0.45, 0.90}, {0.62, 0.84}, {0.82, 0.50}, {0.93, 0.30}, {1.00, 0.42},
    }};
    // Stops at the last segment at the latest, so i + 1 stays a valid index. For t = 0.26 it ends
    // at i = 3, between 0.20 and 0.32; f and s are both 0.5 and the radius is 0.38 + 0.34 * 0.5 =
    // 0.55.
    std::size_t i = 0;
    while (i + 2 < points.size() && t > points[i + 1][0]) ++i;
    const double t0 = points[i][0], t1 = points[i + 1][0];
    // For t outside 0 … 1 the clamp holds the end radii, 0.50 and 0.42.
    const double f = std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
    const double s = f * f * (3.0 - 2.0 * f);  // smoothstep between neighbours
    return points[i][1] + (points[i + 1][1] - points[i][1]) * s;
}

// Row-major raster of opaque RGBA pixels, four bytes each. Shapes are painted in place, so a later
// one covers an earlier one.
struct Image {
    std::vector<std::uint8_t> data;
    std::size_t width, height;

    Image(std::size_t w, std::size_t h, Rgb fill) : data(w * h * 4), width(w), height(h) {
        for (std::size_t i = 0; i < w * h; ++i) set_index(i, fill);
    }
    // Does not check i, which must be below width * height.
    void set_index(std::size_t i, Rgb c) {
        data[i * 4] = c[0];
        data[i * 4 + 1] = c[1];
        data[i * 4 + 2] = c[2];
        data[i * 4 + 3] = 255;
    }
    // Columns wrap around: the unrolling is a cylinder.
    void set(long x, long y, Rgb c) {
        // Rows do not wrap; those outside the image are dropped.
        if (y < 0 || y >= static_cast<long>(height)) return;
        const long w = static_cast<long>(width);
        // The remainder of a negative x is negative, hence the added w: with w = 1200, x = -8
        // becomes 1192.
        const long xm = ((x % w) + w) % w;
        set_index(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(xm), c);
    }
    // x1 and y1 are exclusive, so rectangles that share an edge value touch without overlapping.
    void rect(long x0, long y0, long x1, long y1, Rgb c) {
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x) set(x, y, c);
    }
    // Scans the bounding box and paints the pixels whose centre lies inside; rx and ry are
    // divisors and must not be zero.
    void ellipse(double cx, double cy, double rx, double ry, Rgb c) {
        for (long y = static_cast<long>(cy - ry); y <= static_cast<long>(cy + ry); ++y)
            for (long x = static_cast<long>(cx - rx); x <= static_cast<long>(cx + rx); ++x) {
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1.0) set(x, y, c);
            }
    }
};

Image make_mask() {
    const std::size_t w = 480, rows = 560, margin = 20;
    Image mask(w, rows + 2 * margin, {0, 0, 0});
    for (std::size_t k = 0; k < rows; ++k) {
        // Dividing by rows - 1 puts the last row exactly at t = 1. The largest radius, 0.90, gives
        // 0.90 * 232 = 208.8 pixels, so that row runs from column 31 up to, but not including,
        // 449.
        const double r = radius_at(static_cast<double>(k) / static_cast<double>(rows - 1)) * (w / 2.0 - 8.0);
        const long x0 = static_cast<long>(std::lround(w / 2.0 - r));
        const long x1 = static_cast<long>(std::lround(w / 2.0 + r));
        mask.rect(x0, static_cast<long>(margin + k), x1, static_cast<long>(margin + k + 1), {255, 255, 255});
    }
    return mask;
}

Image make_unrolling() {
    const long w = 1200, h = 560;
    Image img(static_cast<std::size_t>(w), static_cast<std::size_t>(h), clay);
    // Rim and foot in black slip.
    img.rect(0, 0, w, 24, slip);
    img.rect(0, 520, w, h, slip);
    // Neck: a zigzag band between two lines.
    img.rect(0, 50, w, 54, slip);
    img.rect(0, 96, w, 100, slip);
    for (long x = 0; x < w; ++x) {
        const long phase = x % 40;
        // Multiplies before the integer division to keep the slope: phase 5 gives 58 + 180 / 20 =
        // 67, and the peak at phase 20 gives 94. The period of 40 divides 1200, so the zigzag
        // closes at the seam.
        const long y = 58 + (phase < 20 ? phase : 40 - phase) * 36 / 20;
        img.rect(x, y, x + 1, y + 4, slip);
    }
    // Shoulder: a meander (key) band.
    img.rect(0, 130, w, 134, slip);
    img.rect(0, 176, w, 180, slip);
    for (long x0 = 0; x0 < w; x0 += 48) {
        img.rect(x0, 138, x0 + 6, 172, slip);
        img.rect(x0, 138, x0 + 36, 144, slip);
        img.rect(x0 + 30, 138, x0 + 36, 164, slip);
        img.rect(x0 + 14, 158, x0 + 36, 164, slip);
        img.rect(x0 + 14, 150, x0 + 20, 164, slip);
        // Spans the full 48 pixel period, joining each key to the next.
        img.rect(x0, 166, x0 + 48, 172, slip);
    }
    // Body: a frieze of figures, each a head, a body, a shield and a spear.
    for (int i = 0; i < 8; ++i) {
        const double cx = 75.0 + i * 150.0;
        img.ellipse(cx, 222, 13, 15, slip);
        img.rect(static_cast<long>(cx - 12), 238, static_cast<long>(cx + 12), 330, slip);
        img.rect(static_cast<long>(cx - 14), 330, static_cast<long>(cx - 4), 392, slip);
        img.rect(static_cast<long>(cx + 4), 330, static_cast<long>(cx + 14), 392, slip);
        // Largest first: each smaller ellipse must be painted over the previous one to leave
        // rings.
        img.ellipse(cx + 26, 282, 28, 30, slip);
        img.ellipse(cx + 26, 282, 16, 18, cream);
        img.ellipse(cx + 26, 282, 6, 7, slip);
        for (long y = 196; y < 396; ++y) {
            // Leans right by 0.08 pixels a row: for the first figure x goes from 41 to 56, just
            // left of the leg that starts at 61.
            const long x = static_cast<long>(cx - 34 + (y - 196) * 0.08);
            img.rect(x, y, x + 3, y + 1, slip);
        }
    }
    img.rect(0, 404, w, 408, slip);
    // Lower body: rays pointing up from the foot.
    for (long x0 = 0; x0 < w; x0 += 30) {
        for (long y = 420; y < 516; ++y) {
            // Grows from 0 at the tip to 95 * 13 / 96 = 12 at row 515, a ray 25 pixels wide, which
            // leaves 5 clear in each period of 30.
            const long half = (y - 420) * 13 / 96;
            img.rect(x0 + 15 - half, y, x0 + 15 + half + 1, y + 1, slip);
        }
    }
    img.rect(0, 516, w, 520, cream);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const Image mask = make_mask();
    const Image unrolling = make_unrolling();
    // The list holds pointers so that the images are not copied into it.
    for (const auto& [name, image] : {std::pair{"mask.png", &mask}, std::pair{"unrolling.png", &unrolling}}) {
        const auto ok = ostrel::io::save_png(folder / name, *image);
        if (!ok) {
            std::fprintf(stderr, "Error: cannot write %s\n", (folder / name).string().c_str());
            return 1;
        }
    }
    return 0;
}
