// The vessel's radius profile as a clamped cubic B-spline over [0, 1] with
// 17 equal spans and 20 coefficients: local evaluation of the four basis
// functions of one span.

#include <algorithm>
#include <cmath>

#include "ostrel/core/numeric.hpp"
#include "ostrel/stitch/detail/sor_ba/pose.hpp"

namespace ostrel::sor_ba {
namespace {

constexpr std::size_t kKnots = 24;
constexpr std::size_t kSpans = 17;

// 0, 0, 0, 0, 1/17, …, 16/17, 1, 1, 1, 1.
constexpr std::array<double, kKnots> make_knots() {
    std::array<double, kKnots> k{};
    for (std::size_t i = 0; i < kKnots; ++i) {
        if (i <= 3) k[i] = 0.0;
        else if (i >= 20) k[i] = 1.0;
        else k[i] = static_cast<double>(i - 3) / static_cast<double>(kSpans);
    }
    return k;
}
constexpr std::array<double, kKnots> kKnot = make_knots();

// Terms whose knot difference is at most this are dropped.
constexpr double kTinySpan = 1e-12;

}  // namespace

ProfileSpline::Basis ProfileSpline::basis_and_deriv(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // A t that is not a number reads the first span and gives NaN values.
    const std::size_t s =
        t >= 1.0 ? 19
                 : std::min(saturating_cast<std::size_t>(std::floor(static_cast<double>(kSpans) * t)) + 3, std::size_t{19});
    const std::size_t base = s - 3;

    // n[p][j] = N_{base + j, p}(t); slot 4 stands for N_{s + 1, p}, which is
    // zero on this span.
    double n[4][5] = {};
    n[0][3] = 1.0;
    for (std::size_t p = 1; p <= 3; ++p) {
        for (std::size_t j = 3 - p; j <= 3; ++j) {
            const std::size_t i = base + j;
            double v = 0.0;
            const double d1 = kKnot[i + p] - kKnot[i];
            if (d1 > kTinySpan) v += (t - kKnot[i]) / d1 * n[p - 1][j];
            const double d2 = kKnot[i + p + 1] - kKnot[i + 1];
            if (d2 > kTinySpan) v += (kKnot[i + p + 1] - t) / d2 * n[p - 1][j + 1];
            n[p][j] = v;
        }
    }

    Basis b;
    b.first = base;
    for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t i = base + j;
        b.values[j] = n[3][j];
        double d = 0.0;
        const double d1 = kKnot[i + 3] - kKnot[i];
        if (d1 > kTinySpan) d += n[2][j] / d1;
        const double d2 = kKnot[i + 4] - kKnot[i + 1];
        if (d2 > kTinySpan) d -= n[2][j + 1] / d2;
        b.derivs[j] = 3.0 * d;
    }
    return b;
}

std::pair<double, double> ProfileSpline::radius_and_slope(double t) const {
    const Basis b = basis_and_deriv(t);
    double r = 0.0, dr = 0.0;
    for (std::size_t j = 0; j < 4; ++j) {
        r += b.values[j] * coeffs[b.first + j];
        dr += b.derivs[j] * coeffs[b.first + j];
    }
    return {r, dr};
}

double ProfileSpline::radius(double t) const { return radius_and_slope(t).first; }

double ProfileSpline::slope(double t) const { return radius_and_slope(t).second; }

}  // namespace ostrel::sor_ba
