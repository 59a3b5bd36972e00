// The projected model outline of a prepared view, the handle re-detection
// that compares the silhouette with it, and the 3 × 3 morphology they use.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/core/numeric.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/handle_detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "rows.hpp"

namespace ostrel {

namespace {

constexpr std::size_t kAzimuths = 720;

using Bytes = std::vector<std::uint8_t>;

// Erosion into bytes: 1 where the pixel lies off the border and its whole
// 3 × 3 neighbourhood holds 1.
Bytes erode_bytes(std::span<const std::uint8_t> m, std::size_t w, std::size_t h) {
    Bytes out(w * h, 0);
    if (w < 3 || h < 3) return out;
    rows::for_each_row(h - 2, [&](std::size_t r) {
        const std::size_t y = r + 1;
        for (std::size_t x = 1; x + 1 < w; ++x) {
            bool all = true;
            for (std::size_t yy = y - 1; yy <= y + 1 && all; ++yy)
                for (std::size_t xx = x - 1; xx <= x + 1; ++xx)
                    if (m[yy * w + xx] != 1) {
                        all = false;
                        break;
                    }
            out[y * w + x] = all ? 1 : 0;
        }
    });
    return out;
}

// Dilation into bytes: 1 where any pixel of the neighbourhood clipped to the
// image holds 1.
Bytes dilate_bytes(std::span<const std::uint8_t> m, std::size_t w, std::size_t h) {
    Bytes out(w * h, 0);
    rows::for_each_row(h, [&](std::size_t y) {
        const std::size_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, h - 1);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, w - 1);
            bool any = false;
            for (std::size_t yy = y0; yy <= y1 && !any; ++yy)
                for (std::size_t xx = x0; xx <= x1; ++xx)
                    if (m[yy * w + xx] == 1) {
                        any = true;
                        break;
                    }
            out[y * w + x] = any ? 1 : 0;
        }
    });
    return out;
}

std::vector<bool> to_bools(const Bytes& b) { return std::vector<bool>(b.begin(), b.end()); }

}  // namespace

namespace prep {

std::vector<bool> erode(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    return to_bools(erode_bytes(mask, width, height));
}

std::vector<bool> dilate(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    return to_bools(dilate_bytes(mask, width, height));
}

}  // namespace prep

std::pair<std::size_t, std::vector<std::pair<double, double>>> Prepared::outline_rows() const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::size_t H = image.height;
    std::vector<std::pair<double, double>> rows(H, {inf, -inf});

    std::vector<double> sines(kAzimuths), cosines(kAzimuths), thetas(kAzimuths);
    for (std::size_t k = 0; k < kAzimuths; ++k) {
        thetas[k] = static_cast<double>(k) / static_cast<double>(kAzimuths) * 2.0 * std::numbers::pi - std::numbers::pi;
        sines[k] = std::sin(thetas[k]);
        cosines[k] = std::cos(thetas[k]);
    }

    const std::size_t n = left_radii.size();
    const std::size_t m = 2 * n + 1;
    const bool persp = perspective();
    for (std::size_t j = 0; j <= m; ++j) {
        const double z = row0 + static_cast<double>(j) * static_cast<double>(n) / static_cast<double>(m);
        const auto [rl, rr] = radii(z);
        // The limb angles of this height, as `radius_at` takes them.
        double al = std::numbers::pi / 2.0, ar = std::numbers::pi / 2.0;
        if (persp) {
            al = cylinder_limb(rl, distance);
            ar = cylinder_limb(rr, distance);
        }
        for (std::size_t k = 0; k < kAzimuths; ++k) {
            const double r = radius_between_limbs(thetas[k], rl, rr, al, al + ar);
            const double f = persp ? 1.0 - (r / distance) * cosines[k] : 1.0;
            if (!(f > 1e-6)) continue;
            const double y = persp ? cy + (z - cy) / f : z;
            if (!(y >= 0.0)) continue;
            const double fy = std::floor(y);
            if (fy >= static_cast<double>(H)) continue;
            const auto row = static_cast<std::size_t>(fy);
            const double x = cx + sines[k] * r / f;
            rows[row].first = std::fmin(rows[row].first, x);
            rows[row].second = std::fmax(rows[row].second, x);
        }
    }

    std::size_t first = H, last = 0;
    for (std::size_t i = 0; i < H; ++i) {
        if (!std::isfinite(rows[i].first)) continue;
        if (first == H) first = i;
        last = i;
    }
    if (first == H) return {0, {}};

    std::vector<std::pair<double, double>> out(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                               rows.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    // Rows between reached rows that no projected point fell on.
    std::size_t before = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (!std::isfinite(out[i].first)) continue;
        if (i > before + 1) {
            const double span = static_cast<double>(i - before);
            for (std::size_t g = before + 1; g < i; ++g) {
                const double t = static_cast<double>(g - before) / span;
                out[g] = {out[before].first + t * (out[i].first - out[before].first),
                          out[before].second + t * (out[i].second - out[before].second)};
            }
        }
        before = i;
    }
    return {first, std::move(out)};
}

void Prepared::update_handles() {
    const std::size_t W = image.width, H = image.height;
    if (!handles_removed) {
        handle_mask.assign(W * H, 0);
        body_mask = full_mask;
        return;
    }
    // A side on which no handle pixel is found is no handle side: the split
    // of the levelled mask can read a side from a few ragged end rows of the
    // rim or the foot (a rolled camera's outline, warped) where the model
    // finds nothing sticking out.
    const auto settle_side = [this] {
        if (std::find(handle_mask.begin(), handle_mask.end(), std::uint8_t{1}) == handle_mask.end())
            handedness = Handedness::None;
    };
    const auto projected = outline_rows();
    const std::size_t first = projected.first;
    const auto& outline = projected.second;
    if (outline.empty()) {
        settle_side();
        return;
    }

    double R = 1.0;
    for (double v : left_radii) R = std::fmax(R, v);
    for (double v : right_radii) R = std::fmax(R, v);
    const double g = std::max(0.02 * R, 3.0);
    const auto k = std::max<std::size_t>(saturating_cast<std::size_t>(std::round(0.01 * R)), 2);

    // Vessel pixels more than g outside the outline, or in rows more than g
    // rows away from it.
    Bytes candidates(W * H, 0);
    const std::size_t last = first + outline.size() - 1;
    rows::for_each_row(H, [&](std::size_t i) {
        const std::size_t j = std::clamp(i, first, last);
        const double gap = i > j ? static_cast<double>(i - j) : static_cast<double>(j - i);
        const bool near = gap <= g;
        const auto [xl, xr] = near ? outline[j - first] : std::pair{0.0, 0.0};
        for (std::size_t c = 0; c < W; ++c) {
            if (full_mask[i * W + c] != 1) continue;
            const double centre = static_cast<double>(c) + 0.5;
            if (!near || centre > xr + g || centre < xl - g) candidates[i * W + c] = 1;
        }
    });

    // Opening kept within the candidates: thin protrusions stay in the body.
    Bytes opened = candidates;
    for (std::size_t s = 0; s < k; ++s) opened = erode_bytes(opened, W, H);
    for (std::size_t s = 0; s < k; ++s) {
        opened = dilate_bytes(opened, W, H);
        for (std::size_t p = 0; p < W * H; ++p)
            if (candidates[p] != 1) opened[p] = 0;
    }

    Bytes body(W * H, 0);
    bool any = false;
    for (std::size_t p = 0; p < W * H; ++p) {
        body[p] = full_mask[p] == 1 && opened[p] != 1 ? 1 : 0;
        any = any || body[p] == 1;
    }
    if (any) proxy::keep_largest_component(body, W, H);

    // Handle pixels only beside a handle that the silhouette names: on a
    // view whose outline stands out nowhere, what the model leaves out (the
    // wall beyond a bay or a gap in the mask, a piece under the foot) is no
    // handle, and its features and colours stay in use.
    if (handedness == Handedness::None) handle_mask.assign(W * H, 0);
    else handle_mask = dilate_bytes(handles::detect(image, full_mask, body, W, H, cx), W, H);
    if (auto p = Proxy::from_mask(body, W, H, cx)) body_proxy = std::move(*p);
    body_mask = std::move(body);
    settle_side();
}

}  // namespace ostrel
