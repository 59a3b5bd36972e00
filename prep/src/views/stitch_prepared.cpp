#include "ostrel/prep/stitch_prepared.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/view_geometry.hpp"

namespace ostrel {

namespace {

// Largest change of a radius in the last limb-correction pass, as a share of
// the side's widest half-width, of a side whose passes have settled.
constexpr double kLargestSwing = 0.25;

// Ceiling as an unsigned count; negative values and NaN give 0.
std::size_t count(double v) { return saturating_cast<std::size_t>(std::ceil(v)); }

// The profile-row lookup: linear between row centres, end values beyond.
double lookup(const std::vector<double>& v, std::size_t n, double row0, double z) {
    const double t = std::clamp(z - row0 - 0.5, 0.0, static_cast<double>(n - 1));
    const std::size_t i = std::min(saturating_cast<std::size_t>(t), n - 1);
    const std::size_t j = std::min(i + 1, n - 1);
    const double f = t - static_cast<double>(i);
    return v[i] * (1.0 - f) + v[j] * f;
}

// Corrected profile of one side of the silhouette: (height, radius) samples
// from the rim circle to the foot circle, heights strictly increasing.
struct Samples {
    std::vector<double> height;
    std::vector<double> radius;
};

}  // namespace

bool Prepared::perspective() const { return std::isfinite(distance); }

std::pair<double, double> Prepared::radii(double row) const {
    const std::size_t n = left_radii.size();
    if (n == 0 || right_radii.size() < n) invariant_failed("prepared view without a radius profile");
    return {lookup(left_radii, n, row0, row), lookup(right_radii, n, row0, row)};
}

std::pair<double, double> Prepared::slopes(double row) const {
    const std::size_t n = left_slopes.size();
    if (n == 0) return {0.0, 0.0};
    if (right_slopes.size() < n) invariant_failed("prepared view with unequal slope profiles");
    return {lookup(left_slopes, n, row0, row), lookup(right_slopes, n, row0, row)};
}

double Prepared::rmax() const {
    double m = 1.0;
    for (const double v : silhouette_left) m = nan_max(m, v);
    for (const double v : silhouette_right) m = nan_max(m, v);
    return m;
}

double Prepared::radius_at(double theta, double rl, double rr) const {
    double al = std::numbers::pi / 2.0;
    double ar = std::numbers::pi / 2.0;
    if (perspective()) {
        al = cylinder_limb(rl, distance);
        ar = cylinder_limb(rr, distance);
    }
    return radius_between_limbs(theta, rl, rr, al, al + ar);
}

double Prepared::image_x(double theta, double row) const {
    const auto [rl, rr] = radii(row);
    const double r = radius_at(theta, rl, rr);
    if (!perspective()) return cx + r * std::sin(theta);
    return cx + r * std::sin(theta) / (1.0 - (r / distance) * std::cos(theta));
}

std::optional<std::pair<double, double>> Prepared::locate(double x, double y) const {
    const double rows = static_cast<double>(left_radii.size());
    if (!perspective()) {
        if (!(y >= row0 && y <= row0 + rows)) return std::nullopt;
        const auto [rl, rr] = radii(y);
        if (!(x >= cx - rl && x <= cx + rr)) return std::nullopt;
        double lo = -std::numbers::pi / 2.0;
        double hi = std::numbers::pi / 2.0;
        for (int k = 0; k < 32; ++k) {
            const double m = 0.5 * (lo + hi);
            if (image_x(m, y) < x) {
                lo = m;
            } else {
                hi = m;
            }
        }
        return std::pair{0.5 * (lo + hi), y};
    }

    const double d_cam = distance;
    const double l = (x - cx) / d_cam;
    const double t = (y - cy) / d_cam;
    const auto theta_at = [&](double s) { return std::atan2(l * s, d_cam - s); };
    const auto z_at = [&](double s) { return cy + t * s; };
    // Distance from the ray's point at depth s to the model's surface, along
    // the radius; on or inside the model when at most 0.
    const auto inside = [&](double s) {
        const double theta = theta_at(s);
        const auto [rl, rr] = radii(z_at(s));
        return std::hypot(l * s, d_cam - s) - radius_at(theta, rl, rr);
    };

    // The bounding cylinder.
    double r_max = 1.0;
    for (const double v : left_radii) r_max = nan_max(r_max, v);
    for (const double v : right_radii) r_max = nan_max(r_max, v);
    const double big_r = 1.02 * r_max + 2.0;
    const double a2 = 1.0 + l * l;
    const double disc = 4.0 * d_cam * d_cam - 4.0 * a2 * (d_cam * d_cam - big_r * big_r);
    if (!(disc > 0.0)) return std::nullopt;
    double s0 = (2.0 * d_cam - std::sqrt(disc)) / (2.0 * a2);
    double s1 = (2.0 * d_cam + std::sqrt(disc)) / (2.0 * a2);
    s0 = std::max(s0, 0.001);

    // The profile's height range.
    if (std::abs(t) > 1e-9) {
        const double sa = (row0 - cy) / t;
        const double sb = (row0 + rows - cy) / t;
        s0 = std::max(s0, std::min(sa, sb));
        s1 = std::min(s1, std::max(sa, sb));
    } else if (cy < row0 || cy > row0 + rows) {
        return std::nullopt;
    }
    if (!(s0 < s1)) return std::nullopt;

    if (inside(s0) <= 0.0) {
        // The ray enters through the rim or foot end: visible only well
        // inside the limb that the side's slope predicts.
        const double theta = theta_at(s0);
        const double z = z_at(s0);
        const auto [rl, rr] = radii(z);
        const auto [gl, gr] = slopes(z);
        const double r = theta > 0.0 ? rr : rl;
        const double g = theta > 0.0 ? gr : gl;
        if (sloped_limb(r, z - cy, g, d_cam) > std::abs(theta)) return std::pair{theta, z};
        return std::nullopt;
    }

    const double h = (s1 - s0) / 64.0;
    for (int k = 1; k <= 64; ++k) {
        const double s = s0 + k * h;
        if (!(inside(s) <= 0.0)) continue;
        double out = s0 + (k - 1) * h;
        double in = s;
        for (int b = 0; b < 22; ++b) {
            const double m = 0.5 * (out + in);
            if (inside(m) <= 0.0) {
                in = m;
            } else {
                out = m;
            }
        }
        const double s_hit = 0.5 * (out + in);
        const double theta = theta_at(s_hit);
        const double z = z_at(s_hit);
        const auto [rl, rr] = radii(z);
        const double r = theta > 0.0 ? rr : rl;
        if (std::abs(theta) <= cylinder_limb(r, d_cam)) return std::pair{theta, z};
        return std::nullopt;
    }
    return std::nullopt;
}

std::pair<bool, double> Prepared::sample_x_inside(double x, double y) const {
    const auto [lo, hi] = body_proxy.raw_bounds(y);
    if (x < lo - 1.0) return {false, lo - 1.0};
    if (x > hi + 1.0) return {false, hi + 1.0};
    const double d = std::min(0.25 * std::max(hi - lo, 0.0), 1.5);
    const double a = lo + d;
    const double b = hi - d;
    const double xs = a >= b ? 0.5 * (lo + hi) : std::clamp(x, a, b);
    const auto px = saturating_cast<std::size_t>(std::floor(xs));
    const auto py = saturating_cast<std::size_t>(std::floor(y));
    if (px < image.width && py < image.height) {
        const std::size_t k = py * image.width + px;
        if (k < body_mask.size()) return {body_mask[k] != 0, xs};
    }
    return {false, xs};
}

void Prepared::recompute_slopes() {
    const auto side = [](const std::vector<double>& radii) {
        const std::size_t n = radii.size();
        if (n < 2) return std::vector<double>(n, 0.0);
        return prep::compute_profile_slopes(radii, std::min<std::size_t>(std::max<std::size_t>(n / 100, 2), 6));
    };
    left_slopes = side(left_radii);
    right_slopes = side(right_radii);
}

void Prepared::rebuild_profile() {
    const std::size_t n = silhouette_left.size();
    if (silhouette_right.size() != n) invariant_failed("prepared view with unequal silhouette sides");
    const double top = static_cast<double>(top_row);
    if (n < 2 || !perspective()) {
        left_radii = silhouette_left;
        right_radii = silhouette_right;
        row0 = top;
        recompute_slopes();
        return;
    }

    const double dist = distance;
    const auto& sl = silhouette_left;
    const auto& sr = silhouette_right;
    // Foreshortening correction of an image half-width.
    const auto corr = [dist](double w) { return w / std::sqrt(1.0 + (w / dist) * (w / dist)); };
    const auto row_y = [top](std::size_t i) { return top + static_cast<double>(i) + 0.5; };
    const double st = top < cy ? 1.0 : -1.0;
    const double bottom_edge = static_cast<double>(bottom_row) + 1.0;
    const double sb = bottom_edge > cy ? 1.0 : -1.0;

    // Rim and foot trims: the rows that the end circles' ellipses span
    // beyond the silhouette's end rows, each refined three times with the
    // width of the row it reaches.
    const auto rho = [&](std::size_t i) { return corr(0.5 * (sl[i] + sr[i])); };
    const auto squash = [&](double r) { return std::max(1.0 - (r / dist) * (r / dist), 0.2); };
    std::size_t i0 = 0;
    for (int k = 0; k < 4; ++k) {
        const double r = rho(i0);
        const double e = cy + (top - cy) * (1.0 - st * r / dist) / squash(r) - top;
        i0 = std::min(count(std::max(e, 0.0)), n / 6);
    }
    std::size_t i1 = n - 1;
    for (int k = 0; k < 4; ++k) {
        const double r = rho(i1);
        const double e = bottom_edge - (cy + (bottom_edge - cy) * (1.0 - sb * r / dist) / squash(r));
        i1 = n - 1 - std::min(count(std::max(e, 0.0)), n / 6);
    }
    if (i1 <= i0 + 4) {
        i0 = 0;
        i1 = n - 1;
    }

    // Heights of the rim and foot circles in axis-plane rows.
    const double y0 = cy + (top - cy) * (1.0 - st * (corr(sl[i0]) + corr(sr[i0])) / (2.0 * dist));
    const double y1 = cy + (bottom_edge - cy) * (1.0 - sb * (corr(sl[i1]) + corr(sr[i1])) / (2.0 * dist));

    // Limb correction of one side: the line of sight grazes a sloped surface
    // at an azimuth other than the plain limb, so the outline's half-width
    // and row belong to a radius and height of their own. Fixed-point passes
    // from the cylinder's values.
    const std::size_t m = i1 - i0 + 1;
    const std::size_t half = std::min<std::size_t>(std::max<std::size_t>(m / 100, 2), 5);
    const auto side = [&](const std::vector<double>& s) {
        std::vector<double> r(m);
        std::vector<double> yy(m);
        for (std::size_t j = 0; j < m; ++j) {
            r[j] = corr(s[i0 + j]);
            yy[j] = row_y(i0 + j);
        }
        std::vector<double> nr(m);
        std::vector<double> ny(m);
        const auto pass = [&] {
            for (std::size_t j = 0; j < m; ++j) {
                const std::size_t lo = j >= half ? j - half : 0;
                const std::size_t hi = std::min(j + half, m - 1);
                const double dy = yy[hi] - yy[lo];
                const double g = std::abs(dy) > 0.0001 ? std::clamp((r[hi] - r[lo]) / dy, -3.0, 3.0) : 0.0;
                const double u = std::clamp((r[j] - g * (yy[j] - cy)) / dist, -0.85, 0.9);
                const double w = s[i0 + j];
                nr[j] = std::max(w / std::max(u * w / dist + std::sqrt(1.0 - u * u), 0.15), 0.5);
                ny[j] = cy + (row_y(i0 + j) - cy) * (1.0 - u * nr[j] / dist);
            }
            std::swap(r, nr);
            std::swap(yy, ny);
        };
        for (int k = 0; k < 8; ++k) pass();
        // The passes settle on a fixed point for the outlines of ordinary
        // vessels. On a strongly curved side seen steeply from above (the
        // lower wall of a bowl or of a squat pot) they swing from pass to
        // pass instead, by a good share of the vessel's width: radii far
        // from the outline's, which make the model bulge out of the
        // photograph's silhouette and place its features at wrong heights
        // and azimuths. Such a side starts again from the outline's own
        // foreshortened half-widths at their rows and takes a single pass,
        // whose slopes are the outline's own.
        double widest = 0.0, swing = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            widest = nan_max(widest, s[i0 + j]);
            swing = nan_max(swing, std::abs(r[j] - nr[j]));
        }
        if (swing > kLargestSwing * widest) {
            for (std::size_t j = 0; j < m; ++j) {
                r[j] = corr(s[i0 + j]);
                yy[j] = row_y(i0 + j);
            }
            pass();
        }
        Samples out;
        out.height.reserve(m + 2);
        out.radius.reserve(m + 2);
        out.height.push_back(y0);
        out.radius.push_back(std::max(corr(s[i0]), 0.5));
        for (std::size_t j = 0; j < m; ++j) {
            if (yy[j] > out.height.back() + 0.001 && yy[j] < y1 - 0.001) {
                out.height.push_back(yy[j]);
                out.radius.push_back(r[j]);
            }
        }
        if (y1 > out.height.back() + 0.001) {
            out.height.push_back(y1);
            out.radius.push_back(std::max(corr(s[i1]), 0.5));
        }
        return out;
    };

    // Resampling onto whole profile rows from y0.
    const std::size_t rows = std::max<std::size_t>(saturating_round<std::size_t>(y1 - y0), 2);
    const auto resample = [&](const Samples& smp) {
        std::vector<double> out(rows);
        const auto& hs = smp.height;
        const auto& rs = smp.radius;
        for (std::size_t k = 0; k < rows; ++k) {
            const double z = y0 + static_cast<double>(k) + 0.5;
            const auto p = static_cast<std::size_t>(std::lower_bound(hs.begin(), hs.end(), z) - hs.begin());
            if (p == 0) {
                out[k] = rs.front();
            } else if (p == hs.size()) {
                out[k] = rs.back();
            } else {
                const double f = std::clamp((z - hs[p - 1]) / std::max(hs[p] - hs[p - 1], 1e-9), 0.0, 1.0);
                out[k] = rs[p - 1] + f * (rs[p] - rs[p - 1]);
            }
        }
        return out;
    };
    left_radii = resample(side(sl));
    right_radii = resample(side(sr));
    row0 = y0;
    recompute_slopes();
}

namespace prep {

std::vector<double> compute_profile_slopes(std::span<const double> radii, std::size_t half) {
    const std::size_t n = radii.size();
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i >= half ? i - half : 0;
        const std::size_t hi = n - 1 - i > half ? i + half : n - 1;
        if (lo < hi) {
            out[i] = std::clamp((radii[hi] - radii[lo]) / static_cast<double>(hi - lo), -4.0, 4.0);
        }
    }
    return out;
}

}  // namespace prep
}  // namespace ostrel
