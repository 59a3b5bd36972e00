// The smoothed least-squares fit of the radius profile to samples taken at
// equally spaced heights.

#include <algorithm>
#include <vector>

#include "ostrel/stitch/detail/linalg.hpp"
#include "ostrel/stitch/detail/sor_ba/pose.hpp"

namespace ostrel::sor_ba {

ProfileSpline ProfileSpline::fit_from_samples(std::span<const double> samples) {
    constexpr std::size_t k = kCoeffs;
    const double m = static_cast<double>(std::max<std::size_t>(samples.size(), 2));

    // Normal equations, row-major; only the 4 × 4 block of a sample's span
    // is touched by it.
    std::vector<double> a(k * k, 0.0);
    std::vector<double> r(k, 0.0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Basis b = basis_and_deriv((static_cast<double>(i) + 0.5) / m);
        for (std::size_t p = 0; p < 4; ++p) {
            const std::size_t row = b.first + p;
            for (std::size_t q = 0; q < 4; ++q) a[row * k + b.first + q] += b.values[p] * b.values[q];
            r[row] += b.values[p] * samples[i];
        }
    }

    // Smoothness: λ·DᵀD with D the second differences of the coefficients.
    const double lambda = m / 20.0 * 1e-4;
    constexpr double kDiff[3] = {1.0, -2.0, 1.0};
    for (std::size_t j = 0; j + 2 < k; ++j)
        for (std::size_t p = 0; p < 3; ++p)
            for (std::size_t q = 0; q < 3; ++q) a[(j + p) * k + j + q] += lambda * kDiff[p] * kDiff[q];
    for (std::size_t i = 0; i < k; ++i) a[i * k + i] += 1e-6;

    ProfileSpline out;
    const auto solution = stitch::cholesky_solve(a, r, k);
    if (!solution) {
        out.coeffs.fill(0.2);
        return out;
    }
    for (std::size_t i = 0; i < k; ++i) out.coeffs[i] = std::clamp((*solution)[i], 0.01, 2.0);
    return out;
}

}  // namespace ostrel::sor_ba
