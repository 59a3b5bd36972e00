// The full-resolution steps of vessel detection work inside the box around
// the vessel. Here they are compared byte for byte with a whole-frame
// implementation of the same steps (the refinement, the largest piece, the
// hole filling that leaves the openings open, the count): vessels touching
// the photograph's edges, boxes clipped by the border, openings near the box
// edge, equal growth costs, both sizes of band, synthetic and rendered
// photographs, one thread and all of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace detect = ostrel::detect;
namespace scene = ostrel_test::scene;
using Flags = std::vector<std::uint8_t>;
using ostrel::Texture;

// ------------------------------------------------------------ the whole-frame steps

// The refinement and the steps after it over the whole W × H frame, one
// pixel after another, as they read before the work moved into the box.
namespace whole_frame {

void erode_line(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t stride, std::ptrdiff_t r) {
    const auto n = static_cast<std::ptrdiff_t>(count);
    // Starting r + 1 before the line makes i - last_unset equal r + 1 at i = 0, just enough to
    // keep the pixel. The outside of the frame therefore counts as set, and a mask that touches
    // the border is not eroded from that side.
    std::ptrdiff_t last_unset = -r - 1;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const bool set = in[i * static_cast<std::ptrdiff_t>(stride)] == 1;
        if (!set) last_unset = i;
        out[i * static_cast<std::ptrdiff_t>(stride)] = set && i - last_unset > r ? 1 : 0;
    }
    // The mirror of the start value above: at i = n - 1 the distance is r + 1, so the far border
    // does not erode either.
    std::ptrdiff_t next_unset = n + r;
    for (std::ptrdiff_t i = n; i-- > 0;) {
        if (in[i * static_cast<std::ptrdiff_t>(stride)] != 1) next_unset = i;
        if (next_unset - i <= r) out[i * static_cast<std::ptrdiff_t>(stride)] = 0;
    }
}

// Erosion by a square of side 2r + 1, done as one pass along the rows and one down the columns of
// its result. Only the value 1 counts as set. Radius 0 returns the mask as it is.
Flags erode(const Flags& mask, std::size_t width, std::size_t height, std::size_t radius) {
    const std::size_t n = width * height;
    if (radius == 0) return mask;
    // A radius as long as the longer side already clears any line that holds an unset pixel, so
    // the cap changes no result and keeps the signed arithmetic in erode_line small.
    const auto r = static_cast<std::ptrdiff_t>(std::min(radius, std::max(width, height)));
    Flags across(n);
    for (std::size_t y = 0; y < height; ++y) erode_line(mask.data() + y * width, across.data() + y * width, width, 1, r);
    Flags out(n);
    for (std::size_t x = 0; x < width; ++x) erode_line(across.data() + x, out.data() + x, height, width, r);
    return out;
}

// Nearest-pixel enlargement, rounding down: output column x takes mask column x * width /
// out_width. From 480 to 1000 columns, x = 208 reads column 99 and x = 209 reads column 100, so
// mask column 100 begins at 209. The box test below relies on this rounding.
Flags scale_up(const Flags& mask, std::size_t width, std::size_t height, std::size_t out_width,
               std::size_t out_height) {
    Flags out(out_width * out_height);
    for (std::size_t y = 0; y < out_height; ++y)
        for (std::size_t x = 0; x < out_width; ++x)
            out[y * out_width + x] = mask[std::min(y * height / out_height, height - 1) * width +
                                          std::min(x * width / out_width, width - 1)];
    return out;
}

// Redraws the coarse outline at full size. Pixels well inside or well outside the scaled-up mask
// are fixed, and the band between them is settled by growing both sides into it, cheapest pixel
// first, so that the two fronts tend to meet where the photograph changes most. A part of the mask
// too thin to survive the inner erosion has no fixed vessel pixels of its own.
Flags refine(const Flags& working, std::size_t ww, std::size_t hh, const Texture& photo) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const std::size_t n = w * h;
    Flags full = scale_up(working, ww, hh, w, h);
    const detect::BandRadii radii = detect::band_radii(w, h, ww, hh);
    Flags label = erode(full, w, h, radii.inner);
    // The mask is inverted in place so that the same erosion gives the pixels farther than the
    // outer radius from it. The inner erosion must have been taken before this.
    for (auto& f : full) f = f == 1 ? 0 : 1;
    const Flags outer = erode(full, w, h, radii.outer);
    // From here the labels are 2 for vessel, 1 for background and 0 for the undecided band. The
    // erosion's 1 has to become 2 first, because 1 now means background.
    for (std::size_t i = 0; i < n; ++i) label[i] = label[i] == 1 ? 2 : (outer[i] == 1 ? 1 : 0);
    Flags queued(n, 0);

    // The 3 × 3 weighted mean of the three colour channels, with coordinates repeated at the
    // border. The weights add up to 1 and are powers of two, so sums of weighted bytes are exact
    // in float and do not depend on the order of addition.
    const auto smoothed = [&](std::size_t x, std::size_t y) {
        const std::array<std::size_t, 3> xs{x > 0 ? x - 1 : 0, x, std::min(x + 1, w - 1)};
        const std::array<std::size_t, 3> ys{y > 0 ? y - 1 : 0, y, std::min(y + 1, h - 1)};
        constexpr std::array<std::array<float, 3>, 3> kWeights{
            {{0.0625f, 0.125f, 0.0625f}, {0.125f, 0.25f, 0.125f}, {0.0625f, 0.125f, 0.0625f}}};
        std::array<float, 3> c{};
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t i = 0; i < 3; ++i) {
                const std::uint8_t* p = photo.pixel(xs[i], ys[j]);
                for (std::size_t ch = 0; ch < 3; ++ch) c[ch] += kWeights[j][i] * static_cast<float>(p[ch]);
            }
        return c;
    };
    // The colour gradient at a pixel: differences between smoothed neighbours on either side,
    // combined over both axes and the three channels. It reads photograph pixels up to two away.
    // For a vertical step from 0 to 100 in each channel, the first bright column has l = 25 and r
    // = 100, so the cost is 8 * sqrt(3 * 75 * 75), cut to 1039.
    const auto cost = [&](std::size_t i) {
        const std::size_t x = i % w;
        const std::size_t y = i / w;
        const auto l = smoothed(x > 0 ? x - 1 : 0, y);
        const auto r = smoothed(std::min(x + 1, w - 1), y);
        const auto u = smoothed(x, y > 0 ? y - 1 : 0);
        const auto d = smoothed(x, std::min(y + 1, h - 1));
        float sum = 0.0f;
        for (std::size_t c = 0; c < 3; ++c) sum += (r[c] - l[c]) * (r[c] - l[c]);
        for (std::size_t c = 0; c < 3; ++c) sum += (d[c] - u[c]) * (d[c] - u[c]);
        // Cutting to an integer makes near-equal gradients tie, and the ties are then settled by
        // order of entry. The factor 8 keeps steps of an eighth apart.
        return static_cast<std::uint32_t>(8.0f * std::sqrt(sum));
    };

    // A band pixel waiting for its label. The sequence number breaks ties between equal costs, so
    // the order of the queue is fully determined and the result can be compared byte for byte.
    struct Entry {
        std::uint32_t cost;
        std::uint64_t sequence;
        std::size_t pixel;
        bool operator>(const Entry& o) const { return cost != o.cost ? cost > o.cost : sequence > o.sequence; }
    };
    // std::greater turns the priority queue round: the lowest cost comes out first and, among
    // equal costs, the earliest entered.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    std::uint64_t sequence = 0;
    // Marking the pixel as queued on entry lets it enter once only, so its cost and sequence
    // number are those of its first entry.
    const auto enter = [&](std::size_t i, std::uint32_t c) {
        queued[i] = 1;
        queue.push({c, sequence++, i});
    };
    // Seeds are the band pixels with a fixed 4-neighbour, entered in raster order. No label
    // changes during this scan, so a seed cannot make its neighbour a seed. If the band covers the
    // whole frame there are no seeds, and the result is empty.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            if (label[i] != 0) continue;
            const bool seed = (x > 0 && label[i - 1] != 0) || (x + 1 < w && label[i + 1] != 0) ||
                              (y > 0 && label[i - w] != 0) || (y + 1 < h && label[i + w] != 0);
            if (seed) enter(i, cost(i));
        }
    while (!queue.empty()) {
        const Entry e = queue.top();
        queue.pop();
        const std::size_t i = e.pixel;
        const std::size_t x = i % w;
        const std::size_t y = i / w;
        // The label is chosen when the pixel leaves the queue, not when it enters, so it sees
        // neighbours labelled in the meantime. Where both sides touch the pixel, the vessel wins.
        const bool vessel = (x > 0 && label[i - 1] == 2) || (x + 1 < w && label[i + 1] == 2) ||
                            (y > 0 && label[i - w] == 2) || (y + 1 < h && label[i + w] == 2);
        label[i] = vessel ? 2 : 1;
        const auto grow = [&](std::size_t j) {
            // A pixel never costs less than the one it was reached from, so costs leave the queue
            // in rising order. With e.cost = 300, a flat neighbour of cost 0 enters at 300: a
            // front that has crossed an edge gains no head start over pixels still waiting at 200.
            if (label[j] == 0 && !queued[j]) enter(j, std::max(cost(j), e.cost));
        };
        // The order left, right, up, down sets the sequence numbers and with them the ties on flat
        // colour. Another order could move the outline there.
        if (x > 0) grow(i - 1);
        if (x + 1 < w) grow(i + 1);
        if (y > 0) grow(i - w);
        if (y + 1 < h) grow(i + w);
    }
    for (auto& f : label) f = f == 2 ? 1 : 0;
    return label;
}

// Fills the enclosed holes of the mask, except each 4-connected hole that has at least one pixel
// in `openings`, which stays open as a whole. The openings are given at the working size ww × hh,
// the mask at full size.
void fill_holes_except(Flags& mask, std::size_t width, std::size_t height, const Flags& openings, std::size_t ww,
                       std::size_t hh) {
    const std::size_t n = width * height;
    if (std::find(openings.begin(), openings.end(), 1) == openings.end()) {
        ostrel::proxy::fill_holes(mask, width, height);
        return;
    }
    Flags filled = mask;
    ostrel::proxy::fill_holes(filled, width, height);
    // A hole pixel is one that the plain filling set and the mask lacks. Writing 2 into `filled`
    // marks it as visited, since this test then fails, so no separate array is needed.
    const auto hole = [&](std::size_t i) { return filled[i] == 1 && mask[i] != 1; };
    const auto in_opening = [&](std::size_t i) {
        // Maps a full-size pixel to the working pixel that covers it: at 1000 columns over 480,
        // column 305 falls in working column 146.
        const std::size_t y = std::min((i / width) * hh / height, hh - 1);
        const std::size_t x = std::min((i % width) * ww / width, ww - 1);
        return openings[y * ww + x] == 1;
    };
    std::vector<std::size_t> piece, stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (!hole(start)) continue;
        piece.clear();
        filled[start] = 2;
        stack.push_back(start);
        bool keep_open = false;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            piece.push_back(i);
            // The flood goes on after an opening is met, because the whole piece has to be marked
            // as visited. Otherwise its remaining pixels would start a new piece that might be
            // filled.
            keep_open = keep_open || in_opening(i);
            const std::size_t x = i % width;
            const std::size_t y = i / width;
            const auto push = [&](std::size_t j) {
                if (hole(j)) {
                    filled[j] = 2;
                    stack.push_back(j);
                }
            };
            if (x > 0) push(i - 1);
            if (x + 1 < width) push(i + 1);
            if (y > 0) push(i - width);
            if (y + 1 < height) push(i + width);
        }
        if (!keep_open)
            for (const std::size_t i : piece) mask[i] = 1;
    }
}

// Steps 16 to 19 of the detection: nothing when the coverage is implausible.
std::optional<Flags> finish(const Flags& working, std::size_t ww, std::size_t hh, const Flags& openings,
                            const Texture& photo) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    // When the working size is the photograph's own size there is no coarser outline to redraw,
    // and the mask is used directly.
    Flags full = (ww == w && hh == h) ? working : refine(working, ww, hh, photo);
    ostrel::proxy::keep_largest_component(full, w, h);
    fill_holes_except(full, w, h, openings, ww, hh);
    const auto c = static_cast<std::size_t>(std::count(full.begin(), full.end(), 1));
    // Accepts coverage from 0.5 to 92 percent, both ends included, in whole numbers to avoid
    // rounding. At 1000 × 800 that is 4000 to 736000 pixels.
    if (!(200 * c >= w * h && 100 * c <= 92 * w * h)) return std::nullopt;
    return full;
}

}  // namespace whole_frame

// The detection with the whole-frame steps after the coverage check at the
// working size; the steps before it are the library's.
std::optional<Flags> detect_whole_frame(const Texture& photo) {
    const auto size = detect::working_size(photo.width, photo.height);
    const std::size_t ww = size.width, hh = size.height;
    const auto blurred = detect::blur(detect::reduce_lab(photo, ww, hh), ww, hh);
    const auto grad = detect::gradient(blurred, ww, hh);
    const auto levels = detect::barrier_levels(grad, ww, hh);
    const auto t = detect::threshold(levels);
    if (!t) return std::nullopt;
    Flags working = detect::strong_region(levels, ww, hh, *t);
    ostrel::proxy::keep_largest_component(working, ww, hh);
    ostrel::proxy::fill_holes(working, ww, hh);
    // The openings are taken from the filled mask before clipping and opening change it, and are
    // carried along to the full-size hole filling.
    const Flags openings = detect::handle_openings(working, ww, hh, blurred, grad);
    detect::clip_floor_shadows(working, ww, hh);
    detect::open(working, ww, hh);
    ostrel::proxy::keep_largest_component(working, ww, hh);
    const auto c = static_cast<std::size_t>(std::count(working.begin(), working.end(), 1));
    // The same limits as in `finish`, applied here to the working mask before any full-size work.
    if (!(200 * c >= ww * hh && 100 * c <= 92 * ww * hh)) return std::nullopt;
    return whole_frame::finish(working, ww, hh, openings, photo);
}

// ------------------------------------------------------------ cases

// A region of the unit square (u across, v down).
using Region = std::function<bool(double, double)>;

// Half-open on both axes, so rectangles sharing a side do not overlap and rect(0, 0, 0, 0)
// contains no point. Bounds outside 0 to 1 are allowed and make a region run off the photograph.
Region rect(double u0, double v0, double u1, double v1) {
    return [=](double u, double v) { return u >= u0 && u < u1 && v >= v0 && v < v1; };
}
Region minus(Region a, Region b) {
    return [=](double u, double v) { return a(u, v) && !b(u, v); };
}
Region either(Region a, Region b) {
    return [=](double u, double v) { return a(u, v) || b(u, v); };
}
Region ellipse(double cu, double cv, double ru, double rv) {
    return [=](double u, double v) {
        const double du = (u - cu) / ru, dv = (v - cv) / rv;
        return du * du + dv * dv <= 1.0;
    };
}

// A photograph of the region: a noisy brown vessel on a noisy grey-blue
// ramp, or one flat colour (every growth cost 0).
Texture crop_photo(std::size_t w, std::size_t h, const Region& vessel, bool flat) {
    std::vector<std::uint8_t> data(w * h * 4);
    // The seed depends on the size alone and one number is drawn for each pixel whatever the
    // region, so the noise at a pixel is the same for any vessel drawn at that size.
    std::mt19937 rng(static_cast<std::uint32_t>(w * 31 + h));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = data.data() + (y * w + x) * 4;
            p[3] = 255;
            if (flat) {
                p[0] = 120, p[1] = 110, p[2] = 100;
                continue;
            }
            const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(w);
            const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(h);
            // Noise from -7 to 7, added equally to the three channels, so it changes brightness by
            // small steps and gives the growth costs some variety.
            const int noise = static_cast<int>(rng() % 15) - 7;
            const bool in = vessel(u, v);
            const int base[3] = {in ? 140 : 170 + static_cast<int>(40 * u), in ? 80 : 180, in ? 50 : 200 - static_cast<int>(30 * v)};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise, 0, 255));
        }
    return Texture::create(w, h, std::move(data));
}

// The region sampled at the working size's pixel centres.
Flags sampled(std::size_t ww, std::size_t hh, const Region& region) {
    Flags out(ww * hh);
    for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < ww; ++x)
            out[y * ww + x] = region((static_cast<double>(x) + 0.5) / static_cast<double>(ww),
                                     (static_cast<double>(y) + 0.5) / static_cast<double>(hh))
                                  ? 1
                                  : 0;
    return out;
}

// What the steps under test take in: the photograph, and the coarse mask and openings, both ww ×
// hh in row order.
struct CropInputs {
    Texture photo;
    Flags working;
    std::size_t ww = 0, hh = 0;
    Flags openings;  // working size; all 0 for none
};

// The inputs are built when `make` is called, so the test holds one case's photograph at a time.
// The largest takes 96 MB at four bytes a pixel.
struct CropCase {
    std::string name;
    std::function<CropInputs()> make;
};

// A synthetic photograph of `drawn` at w × h whose working mask is `coarse`
// (a little off the drawn outline, as the coarse region is), with the
// working pixels of `openings` as the opening mask.
CropInputs synthetic(std::size_t w, std::size_t h, const Region& drawn, const Region& coarse,
                     const Region& openings = rect(0, 0, 0, 0), bool flat = false) {
    const auto size = detect::working_size(w, h);
    CropInputs in{crop_photo(w, h, drawn, flat), sampled(size.width, size.height, coarse), size.width, size.height,
                  sampled(size.width, size.height, openings)};
    return in;
}

// A rendered vase scene at w × h, its working mask the true vessel sampled
// at the working size, shifted by (dx, dy) working pixels.
CropInputs rendered(std::size_t w, std::size_t h, double axis_x, double middle_y, std::ptrdiff_t dx, std::ptrdiff_t dy,
                    bool handle) {
    scene::Scene s;
    s.camera.width = w;
    s.camera.height = h;
    s.backdrop = scene::Backdrop::Busy;
    // Lengths of the scene are given for a photograph 1000 pixels wide and scaled with its width,
    // so the vase keeps its share of the frame.
    const double k = static_cast<double>(w) / 1000.0;
    s.vessel.height = 560.0 * k;
    s.vessel.radius = 160.0 * k;
    s.vessel.distance = 1000.0 * k;
    s.vessel.x = axis_x * k;
    s.vessel.y = middle_y * k;
    if (handle) s.vessel.handle = scene::Handle{.top = 0.25, .bottom = 0.5};
    const scene::Rendered r = scene::render(s);
    const auto size = detect::working_size(w, h);
    const std::size_t ww = size.width, hh = size.height;
    const Flags truth = r.vessel();
    Flags working(ww * hh, 0);
    for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < ww; ++x) {
            // Working pixel (x, y) reads the truth at (x - dx, y - dy), which moves the vessel by
            // (dx, dy). Signed values are needed, as the source may lie outside the frame; such
            // pixels stay unset.
            const auto sx = static_cast<std::ptrdiff_t>(x) - dx, sy = static_cast<std::ptrdiff_t>(y) - dy;
            if (sx < 0 || sy < 0 || sx >= static_cast<std::ptrdiff_t>(ww) || sy >= static_cast<std::ptrdiff_t>(hh)) continue;
            // The photograph column under the centre of a working pixel: for column 100 of 480
            // over 1000 it is (100 * 1000 + 500) / 480 = 209.
            const std::size_t fx = (static_cast<std::size_t>(sx) * w + w / 2) / ww;
            const std::size_t fy = (static_cast<std::size_t>(sy) * h + h / 2) / hh;
            working[y * ww + x] = truth[std::min(fy, h - 1) * w + std::min(fx, w - 1)];
        }
    Flags openings(ww * hh, 0);
    for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < ww; ++x) {
            const std::size_t fx = (x * w + w / 2) / ww, fy = (y * h + h / 2) / hh;
            // Openings are sampled without the shift. They are also cleared from the working mask,
            // so that they are gaps in it and not vessel.
            if (r.truth[std::min(fy, h - 1) * w + std::min(fx, w - 1)] & scene::kOpening) {
                openings[y * ww + x] = 1;
                working[y * ww + x] = 0;
            }
        }
    return {r.photo, std::move(working), ww, hh, std::move(openings)};
}

// The vessel drawn, and the coarse region grown a little beyond it.
Region grown(double u0, double v0, double u1, double v1, double by = 0.01) {
    // By default 0.01 of each side: 10 columns and 8 rows at 1000 × 800, or just under 5 working
    // columns.
    return rect(u0 - by, v0 - by, u1 + by, v1 + by);
}

std::vector<CropCase> crop_cases() {
    return {
        {"touching the left edge", [] { return synthetic(1000, 800, rect(-1, 0.2, 0.4, 0.8), grown(-1, 0.2, 0.4, 0.8)); }},
        {"touching the right edge", [] { return synthetic(1000, 800, rect(0.6, 0.2, 2, 0.8), grown(0.6, 0.2, 2, 0.8)); }},
        {"touching the top edge", [] { return synthetic(1000, 800, rect(0.3, -1, 0.7, 0.5), grown(0.3, -1, 0.7, 0.5)); }},
        {"touching the bottom edge", [] { return synthetic(1000, 800, rect(0.3, 0.5, 0.7, 2), grown(0.3, 0.5, 0.7, 2)); }},
        {"touching the left and right edges",
         [] { return synthetic(1000, 800, rect(-1, 0.35, 2, 0.65), grown(-1, 0.35, 2, 0.65)); }},
        {"touching the top and bottom edges",
         [] { return synthetic(1000, 800, rect(0.4, -1, 0.6, 2), grown(0.4, -1, 0.6, 2)); }},
        // One working pixel (about two photograph pixels) from the left and
        // top edges: the box is clipped although the mask does not touch them.
        {"box within the outer radius of the border",
         [] { return synthetic(1000, 800, rect(0.004, 0.006, 0.5, 0.5), rect(0.0021, 0.0027, 0.5, 0.5)); }},
        // A ring whose hole is an opening and lies two working pixels from the
        // ring's outer edge, beside a hole that is not an opening.
        {"openings near the box edge",
         [] {
             // In working columns the ring starts at 144 and the opening covers 146 to 157. The
             // second hole is missing from `openings`, so the filling has to close it while the
             // first stays open.
             const Region ring = minus(rect(0.3, 0.3, 0.7, 0.7),
                                       either(rect(0.305, 0.4, 0.33, 0.6), rect(0.5, 0.45, 0.52, 0.5)));
             return synthetic(1000, 800, ring, ring, rect(0.305, 0.4, 0.33, 0.6));
         }},
        {"openings touching the box edge row",
         [] {
             // The opening starts at working row 1, which leaves a wall one working row high, or
             // three photograph rows, between it and the top edge.
             const Region cup = minus(rect(0.2, 0.0, 0.8, 0.6), rect(0.25, 0.003, 0.35, 0.3));
             return synthetic(1000, 800, cup, cup, rect(0.25, 0.003, 0.35, 0.3));
         }},
        {"equal growth costs on one colour",
         [] { return synthetic(1000, 800, rect(0, 0, 0, 0), ellipse(0.5, 0.5, 0.2, 0.3), rect(0, 0, 0, 0), true); }},
        {"equal growth costs with an opening",
         [] {
             const Region ring = minus(ellipse(0.5, 0.5, 0.25, 0.3), ellipse(0.5, 0.45, 0.05, 0.08));
             return synthetic(1000, 800, rect(0, 0, 0, 0), ring, ellipse(0.5, 0.45, 0.05, 0.08), true);
         }},
        // Two equal pieces: the one whose first pixel comes last is kept.
        {"two equal pieces",
         [] {
             // Both rectangles cover 96 × 77 working pixels, so the coarse mask has no larger
             // piece.
             const Region two = either(rect(0.1, 0.2, 0.3, 0.4), rect(0.6, 0.5, 0.8, 0.7));
             return synthetic(1000, 800, two, two);
         }},
        {"vessel off its coarse outline",
         [] { return synthetic(1000, 800, ellipse(0.45, 0.52, 0.2, 0.3), ellipse(0.46, 0.5, 0.2, 0.31)); }},
        {"rendered vase with a handle", [] { return rendered(1000, 800, 0, 0, 1, -1, true); }},
        {"rendered vase cut by the right edge", [] { return rendered(1000, 800, 400, 0, 0, 0, false); }},
        {"rendered vase cut by the bottom edge", [] { return rendered(1000, 800, -100, 300, 0, 1, true); }},
        // 6000 × 4000 works at 480 × 320: radii 39 and 20.
        {"6000 x 4000 touching the left edge",
         [] {
             // The coarse mask has a bump that the photograph lacks, 75 photograph rows high. With
             // an inner radius of 39 no pixel of the part that sticks out is fixed as vessel, so
             // the growth alone decides it.
             const Region cup = minus(rect(-1, 0.1, 0.3, 0.9), rect(0.1, 0.4, 0.2, 0.6));
             return synthetic(6000, 4000, cup, either(cup, rect(0.29, 0.5, 0.31, 0.52)), rect(0.1, 0.4, 0.2, 0.6));
         }},
    };
}

std::size_t set_count(const Flags& f) { return static_cast<std::size_t>(std::count(f.begin(), f.end(), 1)); }

// ------------------------------------------------------------ tests

TEST(DetectCrop, BandRadiiOfTheTwoSizes) {
    // One working pixel spans about 2.08 photograph pixels here and 12.5 in the next case. The
    // first value is the inner radius, the second the outer.
    EXPECT_EQ(detect::band_radii(1000, 800, 480, 384), (detect::BandRadii{8, 5}));
    EXPECT_EQ(detect::band_radii(6000, 4000, 480, 320), (detect::BandRadii{39, 20}));
}

TEST(DetectCrop, StepsInTheBoxMatchTheWholeFrame) {
    for (const CropCase& c : crop_cases()) {
        SCOPED_TRACE(c.name);
        const CropInputs in = c.make();
        const std::size_t w = in.photo.width, h = in.photo.height;
        // With an empty working mask both sides would be empty and the comparison would pass
        // without testing anything.
        ASSERT_GT(set_count(in.working), 0u);

        const Flags refined = whole_frame::refine(in.working, in.ww, in.hh, in.photo);
        Flags expected = refined;
        ostrel::proxy::keep_largest_component(expected, w, h);
        whole_frame::fill_holes_except(expected, w, h, in.openings, in.ww, in.hh);

        // 0 stands for no limit on the threads. The expected masks are computed once, outside this
        // loop, so both runs are held to the same bytes.
        for (const int threads : {0, 1}) {
            SCOPED_TRACE(threads == 1 ? "one thread" : "all threads");
            // The limit holds for as long as the object lives. It is declared inside the loop body
            // so that it ends with its own run.
            std::optional<tbb::global_control> limit;
            if (threads == 1) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);

            detect::BoxedMask box = detect::refine_in_box(in.working, in.ww, in.hh, in.photo);
            ASSERT_EQ(box.width, w);
            ASSERT_EQ(box.height, h);
            ASSERT_EQ(box.flags.size(), box.box_width * box.box_height);
            // The refinement is checked before the next two calls, which change the box in place.
            // A failure here therefore points to the refinement and not to a later step.
            EXPECT_EQ(box.frame(), refined);
            EXPECT_EQ(detect::refine(in.working, in.ww, in.hh, in.photo), refined);

            detect::keep_largest_component(box);
            detect::fill_holes_except(box, in.openings, in.ww, in.hh);
            EXPECT_EQ(box.count(), set_count(expected));
            EXPECT_EQ(box.frame(), expected);
        }
        // The whole-frame form of the hole filling is the same step.
        Flags kept = refined;
        ostrel::proxy::keep_largest_component(kept, w, h);
        detect::fill_holes_except(kept, w, h, in.openings, in.ww, in.hh);
        EXPECT_EQ(kept, expected);
    }
}

// A box of random flags in a w × h frame: the box touches the frame's edges
// on some sides and not on others.
detect::BoxedMask random_box(std::mt19937& rng, std::size_t w, std::size_t h, double density) {
    // Offsets stay below a third of the frame and the sizes are cut to what remains, so the box
    // lies inside the frame and is never empty. w and h must be at least 3, or the remainder by w
    // / 3 would divide by zero.
    detect::BoxedMask m;
    m.width = w;
    m.height = h;
    m.left = rng() % 3 == 0 ? 0 : rng() % (w / 3);
    m.top = rng() % 3 == 0 ? 0 : rng() % (h / 3);
    m.box_width = rng() % 3 == 0 ? w - m.left : 1 + rng() % (w - m.left);
    m.box_height = rng() % 3 == 0 ? h - m.top : 1 + rng() % (h - m.top);
    m.flags.resize(m.box_width * m.box_height);
    std::bernoulli_distribution set(density);
    for (auto& f : m.flags) f = set(rng) ? 1 : 0;
    return m;
}

TEST(DetectCrop, LargestPieceAndHolesInTheBoxAsOverTheFrame) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t w = 6 + rng() % 40, h = 6 + rng() % 30;
        // The working size is drawn independently of the frame's shape, from a single pixel up to
        // the full size, so that the mapping to openings meets uneven ratios.
        const std::size_t ww = 1 + rng() % w, hh = 1 + rng() % h;
        const double density = 0.45 + 0.3 * static_cast<double>(rng() % 100) / 100.0;
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << w << " x " << h);
        detect::BoxedMask box = random_box(rng, w, h, density);
        Flags openings(ww * hh, 0);
        // Every fourth trial leaves the openings empty, which takes the path where all holes are
        // filled.
        if (trial % 4 != 0)
            for (auto& f : openings) f = rng() % 6 == 0 ? 1 : 0;

        // Taken from the box before it is changed below, since the box version works in place.
        Flags expected = box.frame();
        ostrel::proxy::keep_largest_component(expected, w, h);
        detect::keep_largest_component(box);
        ASSERT_EQ(box.frame(), expected);

        // Holes of a mask with more than one piece: the same mask before
        // the largest piece was kept.
        detect::BoxedMask holed = random_box(rng, w, h, density);
        for (detect::BoxedMask* m : {&box, &holed}) {
            Flags filled = m->frame();
            whole_frame::fill_holes_except(filled, w, h, openings, ww, hh);
            detect::fill_holes_except(*m, openings, ww, hh);
            ASSERT_EQ(m->frame(), filled);
        }
    }
}

TEST(DetectCrop, OfEqualLargestPiecesTheLastIsKept) {
    // Two 3 × 3 squares and a speck in a box away from the frame's edges.
    detect::BoxedMask m;
    // The box covers frame columns 5 to 16 and rows 4 to 13, so a result placed without the offset
    // would fail the comparison.
    m.width = 30;
    m.height = 20;
    m.left = 5;
    m.top = 4;
    m.box_width = 12;
    m.box_height = 10;
    m.flags.assign(12 * 10, 0);
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 3; ++x) {
            m.flags[(1 + y) * 12 + 6 + x] = 1;  // first in raster order
            m.flags[(5 + y) * 12 + 1 + x] = 1;
        }
    // The speck comes after both squares in raster order. Keeping simply the last piece would
    // leave this one, so the test separates that from keeping the last of the largest.
    m.flags[9 * 12 + 11] = 1;
    detect::keep_largest_component(m);
    Flags expected(30 * 20, 0);
    // The second square starts at box row 5 and column 1, which is row 9 and column 6 of the
    // frame.
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 3; ++x) expected[(4 + 5 + y) * 30 + 5 + 1 + x] = 1;
    EXPECT_EQ(m.frame(), expected);
}

TEST(DetectCrop, BoxIsTheScaledUpMaskGrownByTheOuterRadiusAndTwo) {
    // A 1000 × 800 photograph works at 480 × 384 (outer radius 5). Working
    // columns 100 to 199 and rows 50 to 149 scale up to columns 209 to 416
    // and rows 105 to 312; grown by 7.
    Flags working(480 * 384, 0);
    for (std::size_t y = 50; y < 150; ++y)
        for (std::size_t x = 100; x < 200; ++x) working[y * 480 + x] = 1;
    const Texture photo = crop_photo(1000, 800, rect(0.2, 0.13, 0.4, 0.4), false);
    const detect::BoxedMask box = detect::refine_in_box(working, 480, 384, photo);
    // The left side is 209 - 7 = 202. The width is the 208 columns from 209 to 416 plus 7 on each
    // side, 222 in all, and the rows give the same height.
    EXPECT_EQ(box.left, 209u - 7u);
    EXPECT_EQ(box.top, 105u - 7u);
    EXPECT_EQ(box.box_width, 417u - 209u + 14u);
    EXPECT_EQ(box.box_height, 313u - 105u + 14u);
    // Clipped to the photograph where the mask comes nearer to its edges.
    for (std::size_t y = 0; y < 384; ++y) working[y * 480 + 479] = working[y * 480 + 478] = 1;
    const detect::BoxedMask clipped = detect::refine_in_box(working, 480, 384, photo);
    EXPECT_EQ(clipped.top, 0u);
    EXPECT_EQ(clipped.left + clipped.box_width, 1000u);
    EXPECT_EQ(clipped.box_height, 800u);
    // Nothing set: an empty box and an empty result.
    const Flags none(480 * 384, 0);
    const detect::BoxedMask empty = detect::refine_in_box(none, 480, 384, photo);
    EXPECT_EQ(empty.box_width * empty.box_height, 0u);
    EXPECT_EQ(set_count(empty.frame()), 0u);
    // The frame keeps the photograph's size even when the box holds nothing.
    EXPECT_EQ(empty.frame().size(), 1000u * 800u);
}

TEST(DetectCrop, DetectionMatchesTheWholeFrameSteps) {
    for (const scene::NamedScene& c : scene::crop_scenes()) {
        SCOPED_TRACE(c.name);
        const scene::Rendered r = scene::render(c.scene);
        const auto found = detect::detect_vessel(r.photo);
        // Requiring a detection first keeps the comparison below from passing on two empty
        // results.
        ASSERT_TRUE(found);
        EXPECT_EQ(found, detect_whole_frame(r.photo));
    }
}

}  // namespace
