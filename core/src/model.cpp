/*
 * Turns a profile of heights, arc lengths and radii into a Model that maps lattice nodes to points
 * in the plane. Contour::create() fits the two splines the rest depends on; Model::create() then
 * fits a straight cone line to the radius and settles beta_u within its admissible range. For a
 * lattice, tables() computes what depends on one column or one row alone, and map() combines the
 * two for each node. The model stores a pointer to the contour, so the contour must outlive it.
 */
#include "ostrel/core/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <boost/math/quadrature/tanh_sinh.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {

std::size_t contour_basis_count(std::size_t samples) {
    const std::size_t half = samples / 2;
    // Fewer than ten samples give the minimum of 4; from ten on it is half the count, so 10 gives
    // 5 and 25 gives 12.
    return half >= 5 ? half : 4;
}

std::expected<Contour, Error> Contour::create(Profile profile, double smoothing) {
    if (profile.heights.size() < 2) return std::unexpected(Error::mask("profile needs at least two samples"));
    auto h2a = Spline1d::monotone(profile.heights, profile.arc_lengths);
    if (!h2a) return std::unexpected(Error::alglib(std::move(h2a.error())));
    auto a2r = Spline1d::fit(profile.arc_lengths, profile.radii, contour_basis_count(profile.heights.size()), smoothing);
    if (!a2r) return std::unexpected(Error::alglib(std::move(a2r.error())));
    // The profile is moved last, after both splines have been fitted from its vectors.
    return Contour{std::move(profile), smoothing, std::move(*h2a), std::move(*a2r)};
}

std::size_t lattice_rows(const Params& params, std::size_t rows) {
    const float bottom = static_cast<float>(params.crop.bottom);
    const float top = static_cast<float>(params.crop.top);
    const float scale = static_cast<float>(params.input_scale);
    // Worked out in single precision, which can shift a result lying close to a whole number. With
    // crops of 0.25 at both ends, scale 0.5 and 200 rows, v is 0.5 * 100 = 50.
    const float v = (1.0f - (bottom + top)) * (scale * static_cast<float>(rows));
    return saturating_cast<std::size_t>(v);
}

std::expected<Model, Error> Model::create(const Contour& contour, const Params& params, std::size_t rows) {
    if (auto ok = params.validate(); !ok) return std::unexpected(ok.error());

    Model m{};
    m.params = params;
    m.contour = &contour;
    const double H = contour.height();
    const double alpha = params.interpolation_factor;
    // Heights are measured from the top. With H = 10, a top crop of 0.1 and a bottom crop of 0.2,
    // the kept part runs from 1 to 8.
    m.h_top = H * params.crop.top;
    m.h_bot = (1.0 - params.crop.bottom) * H;
    m.s_top = contour.height_to_arc.eval(m.h_top);
    m.s_bot = contour.height_to_arc.eval(m.h_bot);

    // Cone line fitted to the radius on 30 evenly spaced arc positions.
    constexpr int samples = 30;
    double s[samples];
    double r[samples];
    double s_sum = 0.0, r_sum = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(samples - 1);
        s[i] = (m.s_bot - m.s_top) * t + m.s_top;
        r[i] = contour.arc_to_radius.eval(s[i]);
    }
    for (int i = 0; i < samples; ++i) s_sum += s[i];
    for (int i = 0; i < samples; ++i) r_sum += r[i];
    const double s_mean = s_sum / samples;
    const double r_mean = r_sum / samples;
    double sxx = 0.0, sxy = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double ds = s[i] - s_mean;
        sxx += ds * ds;
    }
    for (int i = 0; i < samples; ++i) sxy += (s[i] - s_mean) * (r[i] - r_mean);
    // If all arc positions coincide there is no slope to fit; the line becomes flat at the mean
    // radius instead of NaN.
    m.regression_slope = sxx == 0.0 ? 0.0 : sxy / sxx;
    m.regression_intercept = r_mean - s_mean * m.regression_slope;

    // Admissible beta_U: the intersection over the sampled rows of the
    // intervals in which neither the centre nor the edge scale changes sign.
    // The NaN-ignoring min and max fold associatively, so the rows are split
    // across the pool and the result is the bits of the row-by-row fold.
    struct Range {
        double lower;
        double upper;
    };
    constexpr Range unbounded{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    const std::size_t n = lattice_rows(params, rows);
    auto rows_range = [&](const tbb::blocked_range<std::size_t>& range, Range acc) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            // A single row would divide 0 by 0, so it is sampled at the top.
            const double y = n == 1 ? m.h_top
                                    : (static_cast<double>(k) / static_cast<double>(n - 1)) * (m.h_bot - m.h_top) +
                                          m.h_top;
            const double sa = contour.height_to_arc.eval(y);
            const double cone = m.regression_slope * sa + m.regression_intercept;
            const double delta = contour.arc_to_radius.eval(sa) - cone;
            // Where the radius lies on the cone line, beta_U has no effect on the scale, so the
            // row sets no bound.
            if (delta == 0.0) continue;
            // a is the root of cone + delta * beta, the centre scale, and b the root of cone +
            // delta * (3 alpha - 2 beta), the edge scale. With cone 10, delta 2 and alpha 0.5 they
            // are -5 and 3.25; with delta -2 they are 5 and -1.75. Their order flips with the sign
            // of delta, hence the min and max.
            const double a = -cone / delta;
            const double b = cone / (delta * 2.0) + 1.5 * alpha;
            acc.lower = nan_max(acc.lower, nan_min(a, b));
            acc.upper = nan_min(acc.upper, nan_max(a, b));
        }
        return acc;
    };
    // The starting value is the whole real line, so with no rows, or none that sets a bound, the
    // range stays infinite.
    const Range range = tbb::parallel_deterministic_reduce(
        tbb::blocked_range<std::size_t>(0, n, 256), unbounded, rows_range,
        [](Range left, Range right) {
            return Range{nan_max(left.lower, right.lower), nan_min(left.upper, right.upper)};
        });
    double lower = range.lower;
    double upper = range.upper;
    if (params.uniformity_restrict) {
        // These bounds keep the slope of the column cubic, beta at the centre and 3 alpha - 2 beta
        // at the edge, between 0 and 1. For alpha 0.5 they are 0.25 and 0.75.
        lower = nan_max(lower, nan_max((3.0 * alpha - 1.0) * 0.5, 0.0));
        upper = nan_min(upper, nan_min(1.5 * alpha, 1.0));
    }

    double beta_u;
    if (params.uniformity.is_normalized()) {
        // A normalized value interpolates between the bounds, 0 giving the lower and 1 the upper.
        // Infinite bounds give a non-finite result, which is refused below.
        beta_u = (upper - lower) * params.uniformity.value + lower;
    } else {
        const double v = params.uniformity.value;
        // The slack absorbs rounding when a caller passes a bound back in; a value inside it is
        // used as given, not clamped. NaN passes both comparisons and is caught by the finiteness
        // test.
        if (v < lower - 1e-9 || v > upper + 1e-9)
            return std::unexpected(Error::invalid_param(
                fmt::format("beta_U = {} outside the admissible range [{}, {}]", text::message_number(v),
                            text::message_number(lower), text::message_number(upper))));
        beta_u = v;
    }
    if (!std::isfinite(beta_u))
        return std::unexpected(Error::invalid_param("beta_U bounds are unbounded; enable the uniformity restriction"));

    m.beta_u = beta_u;
    // Chosen so that the cubic reaches alpha at u = 1: with alpha 0.5 and beta 0.2 it is 0.9, and
    // 0.2 + 0.9 / 3 = 0.5.
    m.if_curve_a = (alpha - beta_u) * 3.0;
    m.beta_u_lower = lower;
    m.beta_u_upper = upper;
    return m;
}

// Ratio of the blended radius to the true radius at arc position s. A beta_u of 1 gives 1 and a
// beta_u of 0 gives cone / r; with r = 12, cone = 10 and beta_u = 0.5 it is 11 / 12.
double Model::kh_centre(double s) const {
    const double r = contour->arc_to_radius.eval(s);
    const double cone = s * regression_slope + regression_intercept;
    return ((r - cone) * beta_u + cone) / r;
}

namespace {

// Integral of f over [a, b] to an absolute error of 1e-11. Boost's
// tanh-sinh stops on an error relative to the L1 norm of the integrand, so the
// tolerance is scaled by that norm (first estimated from the interval, then
// taken from a first pass when that was not enough).
template <class F>
double integrate(const F& f, double a, double b) {
    if (a == b) return 0.0;
    if (!std::isfinite(a) || !std::isfinite(b)) return std::numeric_limits<double>::quiet_NaN();
    // Boost's integrate() is not const-qualified; one integrator per thread
    // keeps its abscissa tables unshared.
    thread_local boost::math::quadrature::tanh_sinh<double> integrator;
    constexpr double target = 1e-11;
    constexpr double min_tol = std::numeric_limits<double>::epsilon();
    // Samples that are infinite or NaN count as 0, so a single bad abscissa does not spoil the
    // whole sum.
    auto guarded = [&f](double x) {
        const double y = f(x);
        return std::isfinite(y) ? y : 0.0;
    };
    try {
        double error = 0.0, l1 = 0.0;
        // The first guess takes the integrand to be about 1, making its norm the interval's
        // length: a length of 100 gives 1e-13. The floor of 1e-300 prevents a division by zero,
        // and epsilon is the tightest tolerance asked for.
        double tol = std::max(target / std::max(std::fabs(b - a), 1e-300), min_tol);
        double value = integrator.integrate(guarded, a, b, tol, &error, &l1);
        if (error > target && l1 > 0.0) {
            const double refined = std::max(target / l1, min_tol);
            // A second pass is made only if the measured norm calls for a tighter tolerance than
            // the first.
            if (refined < tol) value = integrator.integrate(guarded, a, b, refined, &error, &l1);
        }
        return value;
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace

// Replaces each arc position by the integral of kh_centre() from 0 to it, or returns the positions
// unchanged when isotropy is off. Going through them in sorted order means that each integral
// covers just the gap since the previous one, while results are stored at the original indices.
std::vector<double> Model::effective_heights(std::span<const double> positions) const {
    std::vector<double> out(positions.begin(), positions.end());
    if (!params.enforce_isotropy) return out;
    std::vector<std::size_t> order(positions.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t i, std::size_t j) { return TotalOrderLess{}(positions[i], positions[j]); });
    double prev = 0.0;
    double sum = 0.0;
    auto kh = [this](double s) { return kh_centre(s); };
    for (std::size_t i : order) {
        const double s = positions[i];
        // Equal positions reuse the running sum. A NaN position turns the sum into NaN for itself
        // and for the positions sorted after it.
        if (s != prev) {  // also true when either is NaN
            sum += integrate(kh, prev, s);
            prev = s;
        }
        out[i] = sum;
    }
    return out;
}

}  // namespace ostrel

// ---------------------------------------------------------------- lattice

namespace ostrel {

// An even function of u, worth 0 at the centre and alpha at u = 1 or -1. map() brings the sign of
// u back.
double Model::column_cubic(double u) const {
    const double au = std::fabs(u);
    const double q0 = 0.0 * beta_u + if_curve_a * 0.0 * 0.0 * 0.0 / 3.0;
    return au * beta_u + au * if_curve_a * au * au / 3.0 - q0;
}

Tables Model::tables(std::size_t columns, std::size_t rows, bool uniform) const {
    std::vector<double> u(columns), q(columns), s(rows);
    const double left = params.crop.left;
    const double right = params.crop.right;
    for (std::size_t i = 0; i < columns; ++i) {
        const double t = columns == 1 ? 0.5 : static_cast<double>(i) / static_cast<double>(columns - 1);
        // Maps the kept width into [-1, 1], with 0 at the uncropped centre. Crops of 0.1 on the
        // left and 0.2 on the right give -0.8 to 0.6. A single column sits midway between those
        // ends.
        u[i] = (t * (1.0 - right) + (1.0 - t) * left - 0.5) * 2.0;
        q[i] = column_cubic(u[i]);
    }
    for (std::size_t j = 0; j < rows; ++j) {
        const double g = rows == 1 ? 0.0 : static_cast<double>(j) / static_cast<double>(rows - 1);
        // Uniform rows are evenly spaced along the arc; the others are evenly spaced in height and
        // then converted to arc positions. Row 0 is the top in both cases.
        s[j] = uniform ? g * (s_bot - s_top) + s_top : contour->height_to_arc.eval(g * (h_bot - h_top) + h_top);
    }
    return tables_from(std::move(u), std::move(q), std::move(s));
}

Tables Model::tables_from(std::vector<double> column_coords, std::vector<double> column_cubic,
                          std::vector<double> row_arcs) const {
    Tables t;
    t.row_radii.resize(row_arcs.size());
    t.row_cone_radii.resize(row_arcs.size());
    for (std::size_t j = 0; j < row_arcs.size(); ++j) {
        t.row_radii[j] = contour->arc_to_radius.eval(row_arcs[j]);
        t.row_cone_radii[j] = row_arcs[j] * regression_slope + regression_intercept;
    }
    // Must come before row_arcs is moved into the table below.
    t.row_heights = effective_heights(row_arcs);
    t.column_coords = std::move(column_coords);
    t.column_cubic = std::move(column_cubic);
    t.row_arcs = std::move(row_arcs);
    return t;
}

Point Model::map(const Tables& t, std::size_t i, std::size_t j) const {
    // The vectors behind the tables can differ in length, so each one is checked before it is
    // indexed.
    if (i >= t.column_coords.size() || i >= t.column_cubic.size() || j >= t.row_arcs.size() ||
        j >= t.row_radii.size() || j >= t.row_cone_radii.size() || j >= t.row_heights.size())
        invariant_failed("lattice index outside the tables");
    const double u = t.column_coords[i];
    const double q = t.column_cubic[i];
    const double r = t.row_radii[j];
    const double cone = t.row_cone_radii[j];
    const double e = t.row_heights[j];
    const double S = contour->arc_length();
    const double alpha = params.interpolation_factor;
    const double rho = params.radius_factor;
    const double tau = params.tilt;

    const double delta = r - cone;
    // Distance from the centre line along the row. At u = 0 the quotient would be 0 / 0, and the
    // distance is 0 by symmetry.
    const double h = u == 0.0 ? 0.0 : ((q / std::fabs(u)) * delta + cone) * kPi * u;
    const double m = rho * (cone + alpha * delta);
    // m is the radius of the row's arc and l the height of that arc's centre, so l - m = S - e is
    // where the row crosses the centre line.
    const double l = (S - e) + m;
    const double theta = h / m;
    const double x = std::sin(theta) * m;
    // tau blends two shapes: 1 places the whole row at height l - m, a straight line, and 0
    // follows the circular arc. Both agree at theta = 0, so tau leaves the centre line in place.
    const double y = (l - m) * tau + (1.0 - tau) * (l - std::cos(theta) * m);
    return {x, y};
}

// Returns the nodes row by row, node (i, j) at j * columns + i, which is the layout grid() slices.
// The output has its full size beforehand, so tasks write to separate elements and need no lock.
PointList Model::map_lattice(const Tables& t) const {
    const std::size_t columns = t.column_coords.size();
    const std::size_t rows = t.row_arcs.size();
    PointList out(columns * rows);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 1024), [&](const auto& range) {
        // One division per range; the node's column and row then step along.
        std::size_t i = range.begin() % columns;
        // With 3 columns, a range beginning at node 7 starts at column 1 of row 2.
        std::size_t j = range.begin() / columns;
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            out[k] = map(t, i, j);
            if (++i == columns) {
                i = 0;
                ++j;
            }
        }
    });
    return out;
}

}  // namespace ostrel
