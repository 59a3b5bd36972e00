/*
 * Builds the grid curves of a model: grid() maps a lattice of nodes, then passes one curve through
 * the nodes of each row and each column. interpolate_curve() picks a parameter per node, derives
 * knots, solves a linear system for the control points of a quadratic B-spline and samples the
 * result. find_span() and basis_functions() serve both the system and the sampling, and both rely
 * on the same clamped layout of m + 3 knots.
 */
#include "ostrel/core/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <Eigen/Dense>


namespace ostrel {

std::vector<Point> GridCurves::all_points() const {
    std::vector<Point> out;
    for_each_point([&](const Point& p) { out.push_back(p); });
    return out;
}

GridCurves Model::grid() const {
    const std::size_t nc = params.grid.lines_vertical;
    const std::size_t nr = params.grid.lines_horizontal;
    const Tables t = tables(nc, nr, params.grid.uniform);
    const PointList nodes = map_lattice(t);

    GridCurves g;
    g.horizontal.reserve(nr);
    g.vertical.reserve(nc);
    for (std::size_t r = 0; r < nr; ++r)
        g.horizontal.push_back(grid::interpolate_curve(std::span<const Point>(nodes.data() + r * nc, nc)));
    std::vector<Point> column(nr);
    for (std::size_t c = 0; c < nc; ++c) {
        for (std::size_t r = 0; r < nr; ++r) column[r] = nodes[r * nc + c];
        g.vertical.push_back(grid::interpolate_curve(column));
    }
    return g;
}

namespace grid {
namespace {

// Span of u: how many of the knots U_1 … U_{m-1} are <= u.
std::size_t find_span(double u, std::span<const double> knots, std::size_t m) {
    // U_1 and U_2 are 0 and U_m is left out of the search, so the result runs from at least 2 at u
    // = 0 to m - 1 at u = 1. Callers need this to index control points i - 2 to i.
    const auto first = knots.begin() + 1;
    const auto last = knots.begin() + static_cast<std::ptrdiff_t>(m);
    return static_cast<std::size_t>(std::upper_bound(first, last, u) - first);
}

// Solves N c = b; on a singular system (a zero on R's diagonal) the right
// side itself is returned.
Eigen::VectorXd solve_or_keep(const Eigen::HouseholderQR<Eigen::MatrixXd>& qr, const Eigen::VectorXd& b) {
    const auto& r = qr.matrixQR();
    for (Eigen::Index k = 0; k < r.rows(); ++k)
        if (r(k, k) == 0.0) return b;
    return qr.solve(b);
}

}  // namespace

// Gives the three quadratic basis values that can be nonzero in span i, for control points i - 2,
// i - 1 and i. Repeated knots can make a denominator zero, and that term then counts as 0. With
// knots 0 0 0 1 1 1, i = 2 and u = 0.5 the result is 0.25, 0.5, 0.25.
std::array<double, 3> basis_functions(double u, std::size_t i, std::span<const double> U) {
    const double left1 = u - U[i];
    const double right1 = U[i + 1] - u;
    const double sum1 = left1 + right1;
    const double q = sum1 == 0.0 ? 0.0 : 1.0 / sum1;
    const double n0 = right1 * q;
    const double n1 = left1 * q;
    const double left2 = u - U[i - 1];
    const double right2 = U[i + 2] - u;
    const double da = right1 + left2;
    const double db = right2 + left1;
    const double a = da == 0.0 ? 0.0 : n0 / da;
    const double b = db == 0.0 ? 0.0 : n1 / db;
    return {right1 * a, left2 * a + right2 * b, left1 * b};
}

Polyline interpolate_curve(std::span<const Point> nodes) {
    const std::size_t m = nodes.size();
    Polyline out(curve_points);
    // A quadratic needs three nodes. Two give a straight segment and one repeats its point; at
    // least one is required, as m - 1 is unsigned.
    if (m <= 2) {
        for (std::size_t k = 0; k < curve_points; ++k) {
            const double a = static_cast<double>(m - 1) * (static_cast<double>(k) / 99.0);
            // The cap at m - 2 keeps the last sample inside the segment: for m = 2 and k = 99, a =
            // 1, lo = 0 and f = 1, which lands on the second node.
            const std::size_t lo = m == 1 ? 0 : std::min(static_cast<std::size_t>(std::floor(a)), m - 2);
            const std::size_t hi = std::min(lo + 1, m - 1);
            const double f = a - static_cast<double>(lo);
            out[k] = {nodes[lo].x + f * (nodes[hi].x - nodes[lo].x), nodes[lo].y + f * (nodes[hi].y - nodes[lo].y)};
        }
        return out;
    }

    // Chord-length parameters.
    std::vector<double> t(m, 0.0);
    for (std::size_t i = 1; i < m; ++i) {
        const double dx = nodes[i].x - nodes[i - 1].x;
        const double dy = nodes[i].y - nodes[i - 1].y;
        t[i] = t[i - 1] + std::sqrt(dx * dx + dy * dy);
    }
    // When all nodes coincide the total is 0, and dividing by it would fill t with NaN.
    if (const double total = t[m - 1]; total > 0.0)
        for (double& v : t) v /= total;

    // Clamped knots by averaging.
    std::vector<double> U(m + 3, 0.0);
    // For m = 5 and t = 0, 0.25, 0.5, 0.75, 1 the inner knots are 0.375 and 0.625; for m = 3 there
    // are none.
    for (std::size_t j = 3; j <= m - 1; ++j) U[j] = (t[j - 2] + t[j - 1]) / 2.0;
    U[m] = U[m + 1] = U[m + 2] = 1.0;

    // Collocation matrix.
    Eigen::MatrixXd N = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
    N(0, 0) = 1.0;
    N(static_cast<Eigen::Index>(m - 1), static_cast<Eigen::Index>(m - 1)) = 1.0;
    for (std::size_t j = 1; j + 1 < m; ++j) {
        const std::size_t i = find_span(t[j], U, m);
        const auto b = basis_functions(t[j], i, U);
        for (std::size_t k = 0; k < 3; ++k)
            N(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i - 2 + k)) = b[k];
    }
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(N);
    Eigen::VectorXd xs(static_cast<Eigen::Index>(m)), ys(static_cast<Eigen::Index>(m));
    for (std::size_t i = 0; i < m; ++i) {
        xs(static_cast<Eigen::Index>(i)) = nodes[i].x;
        ys(static_cast<Eigen::Index>(i)) = nodes[i].y;
    }
    const Eigen::VectorXd cx = solve_or_keep(qr, xs);
    const Eigen::VectorXd cy = solve_or_keep(qr, ys);

    for (std::size_t k = 0; k < curve_points; ++k) {
        const double u = static_cast<double>(static_cast<float>(static_cast<std::uint32_t>(k)) / 99.0f);
        const std::size_t i = find_span(u, U, m);
        const auto b = basis_functions(u, i, U);
        double x = 0.0, y = 0.0;
        for (std::size_t c = 0; c < 3; ++c) {
            x += b[c] * cx(static_cast<Eigen::Index>(i - 2 + c));
            y += b[c] * cy(static_cast<Eigen::Index>(i - 2 + c));
        }
        out[k] = {x, y};
    }
    return out;
}

}  // namespace grid
}  // namespace ostrel
