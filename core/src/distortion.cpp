/*
 * Measures how a vessel's mapping stretches and skews it, by finite differences on a lattice of w
 * × h points. Each route ends in distortion_into, which maps every lattice point and two close
 * neighbours and turns the two displacements into four measures whose ideal is 1. The error
 * functions sum squared deviations from that 1, and distortion_color draws it white.
 */
#include "ostrel/core/distortion.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"

namespace ostrel {
namespace {

constexpr double half_pi = kPi / 2.0;

// Both comparisons are false for NaN, so an undefined measure reaches the error sum and makes it
// NaN instead of passing for a bound.
double clamp_keep_nan(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;  // NaN passes through
}

}  // namespace

DistortionMap Model::distortion(std::size_t n) const { return distortion_wh(n, n); }

DistortionMap Model::distortion_wh(std::size_t w, std::size_t h) const {
    DistortionMap d;
    distortion_into(w, h, d);
    return d;
}

void Model::distortion_into(std::size_t w, std::size_t h, DistortionMap& d) const {
    const double S = contour->arc_length();
    const double step = distortion_step;

    // Even entries hold the lattice points and odd entries their neighbours, hence the 2 * i and 2
    // * i + 1 indices below.
    std::vector<double> u(2 * w), q(2 * w), s(2 * h);
    for (std::size_t i = 0; i < w; ++i) {
        const double f = w < 2 ? 0.5 : static_cast<double>(i) / static_cast<double>(w - 1);
        const double ui = ((1.0 - f) * params.crop.left + f * (1.0 - params.crop.right) - 0.5) * 2.0;
        // The neighbour lies towards the centre, so it does not leave the range at the edges:
        // without crop, w = 3 gives u = -1, 0, 1 with neighbours -1 + step, step, 1 - step.
        u[2 * i] = ui;
        u[2 * i + 1] = ui > 0.0 ? ui - step : ui + step;
    }
    for (std::size_t k = 0; k < 2 * w; ++k) q[k] = column_cubic(u[k]);
    for (std::size_t j = 0; j < h; ++j) {
        const double g = h == 1 ? 0.0 : static_cast<double>(j) / static_cast<double>(h - 1);
        const double y = h_top + g * (h_bot - h_top);
        // Rows are evenly spaced in height, but the vertical step is a fraction of the arc length,
        // so the height is converted first.
        const double sj = contour->height_to_arc.eval(y);
        s[2 * j] = sj;
        s[2 * j + 1] = sj + S * step;
    }
    const Tables t = tables_from(std::move(u), std::move(q), std::move(s));

    d.width = w;
    d.height = h;
    const std::size_t cells = w * h;
    // Resizing keeps the capacity, so a map passed in again at the same size allocates nothing
    // here.
    d.positions.resize(cells);
    d.horizontal.resize(cells);
    d.vertical.resize(cells);
    d.ratio.resize(cells);
    d.angle.resize(cells);
    // Each cell writes only its own index, so the split across threads cannot change the result.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 256), [&](const auto& range) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            const std::size_t i = k % w;
            const std::size_t j = k / w;
            const Point p0 = map(t, 2 * i, 2 * j);
            const Point p1 = map(t, 2 * i + 1, 2 * j);
            const Point p2 = map(t, 2 * i, 2 * j + 1);
            const double r = t.row_radii[2 * j];
            const double dx1 = p1.x - p0.x, dy1 = p1.y - p0.y;
            const double dx2 = p2.x - p0.x, dy2 = p2.y - p0.y;
            const double len1 = std::sqrt(dx1 * dx1 + dy1 * dy1);
            const double len2 = std::sqrt(dx2 * dx2 + dy2 * dy2);
            // A full turn spans 2 in u, so the local rate times 2 is compared with the
            // circumference 2πr.
            const double kh = (2.0 * len1 / step) / (2.0 * (r * kPi));
            const double kv = (len2 / step) / S;
            // A zero displacement keeps a zero direction, which gives c = 0 and the neutral angle
            // measure 1.
            double e1x = 0.0, e1y = 0.0, e2x = 0.0, e2y = 0.0;
            if (len1 != 0.0) {
                e1x = dx1 / len1;
                e1y = dy1 / len1;
            }
            if (len2 != 0.0) {
                e2x = dx2 / len2;
                e2y = dy2 / len2;
            }
            // Rounding can push the product of unit vectors just past ±1, where acos would give
            // NaN.
            const double c = clamp_keep_nan(e1x * e2x + e1y * e2y, -1.0, 1.0);
            d.positions[k] = p0;
            d.horizontal[k] = kh;
            d.vertical[k] = kv;
            d.ratio[k] = kh / kv;
            // Perpendicular directions give 1, parallel ones 0 and opposite ones 2.
            d.angle[k] = (std::acos(c) - half_pi) / half_pi + 1.0;
        }
    });
}

double DistortionMap::weighted_error(std::size_t cell, const std::array<double, 4>& w) const {
    const double total = ((w[1] + w[0]) + w[2]) + w[3];
    if (total == 0.0) return 0.0;
    const double measures[4] = {horizontal[cell], vertical[cell], ratio[cell], angle[cell]};
    double sum = 0.0;
    for (int m = 0; m < 4; ++m) {
        // A measure of 2 or more counts as a deviation of 1, infinity included. With equal
        // weights, measures 1.5, 1, 1.5, 1 give 2 · 0.25 · 0.25 = 0.125.
        const double dev = clamp_keep_nan(measures[m] - 1.0, -1.0, 1.0);
        sum += dev * dev * (w[m] / total);
    }
    return sum;
}

// A sum, not a mean: totals compare only between lattices of equal size.
double DistortionMap::total_weighted_error(const std::array<double, 4>& weights) const {
    double sum = 0.0;
    for (std::size_t k = 0; k < horizontal.size(); ++k) sum += weighted_error(k, weights);
    return sum;
}

Rgb distortion_color(double value) {
    if (std::isnan(value)) return {1.0, 1.0, 1.0};
    // Values from 0.5 to 1.5 span the scale; 1.2 gives t = 0.7, a third of the way from the fourth
    // stop to the last.
    const double t = std::clamp(value - 0.5, 0.0, 1.0);
    struct Stop {
        double t;
        Rgb c;
    };
    static constexpr Stop stops[] = {
        {0.0, {0.0, 0.114, 0.549}}, {0.45, {0.161, 0.3333, 1.0}}, {0.5, {1.0, 1.0, 1.0}},
        {0.55, {1.0, 0.157, 0.2}},  {1.0, {0.557, 0.0, 0.016}},
    };
    auto mix = [](const Rgb& a, const Rgb& b, double u) {
        return Rgb{(1.0 - u) * a.r + u * b.r, (1.0 - u) * a.g + u * b.g, (1.0 - u) * a.b + u * b.b};
    };
    if (t < 0.45) return mix(stops[0].c, stops[1].c, t / 0.45);
    if (t < 0.5) return mix(stops[1].c, stops[2].c, (t - 0.45) / 0.05);
    if (t == 0.5) return stops[2].c;
    if (t <= 0.55) return mix(stops[2].c, stops[3].c, (t - 0.5) / 0.05);
    return mix(stops[3].c, stops[4].c, (t - 0.55) / 0.45);
}

}  // namespace ostrel
