#include "ostrel/stitch/elastic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"

namespace ostrel::stitch {

namespace {

// Reach of one control point: 6° in angle, 0.04 in height.
constexpr double kElasticAngleSpread = 0.10471975511965978;
constexpr double kElasticHeightSpread = 0.04;
// Squared normalised distance beyond which a point counts nothing.
constexpr double kElasticCutoff = 25.0;
// Caps of a cell's offset: 2.5° and 0.012.
constexpr double kElasticMaxAngle = 0.04363323129985824;
constexpr double kElasticMaxHeight = 0.012;
// Floors of the outlier thresholds: 0.2° and 0.002.
constexpr double kElasticAngleFloor = 0.003490658503988659;
constexpr double kElasticHeightFloor = 0.002;
// 2.5 × 1.4826 in double precision: a median absolute deviation turned
// into 2.5 standard deviations of a normal spread.
constexpr double kElasticMadFactor = 3.7064999999999997;

// Order of a list of differences: numbers in IEEE total order (−0 before
// +0), then every NaN whatever its sign, so that the values of lost
// features sort to the top.
bool nan_last_less(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return TotalOrderLess{}(a, b);
}

double middle_element(std::vector<double>& values) {
    std::sort(values.begin(), values.end(), nan_last_less);
    return values[values.size() / 2];
}

// One inlier pair of an edge as the two views see it: view a's position and
// the mismatch of view b.
struct EdgeTuple {
    double angle = 0.0;
    double height = 0.0;
    double d_angle = 0.0;
    double d_height = 0.0;
};

const Feature& feature_at(std::span<const std::vector<Feature>> features, std::size_t view, std::size_t index) {
    if (view >= features.size() || index >= features[view].size())
        invariant_failed("elastic correction: a match names a feature outside the lists");
    return features[view][index];
}

}  // namespace

Spread robust_spread(std::span<const double> values, double floor) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (values.empty()) return {nan, nan};
    std::vector<double> sorted(values.begin(), values.end());
    const double median = middle_element(sorted);
    for (std::size_t k = 0; k < values.size(); ++k) sorted[k] = std::abs(values[k] - median);
    const double mad = middle_element(sorted);
    return {median, std::max(kElasticMadFactor * mad, floor)};
}

std::vector<std::vector<ControlPoint>> control_points(std::size_t views, const Placement& placement,
                                                      std::span<const std::vector<Feature>> features) {
    std::vector<std::vector<ControlPoint>> out(views);
    const auto angle_of = [&](std::size_t v) -> std::optional<double> {
        return v < placement.angles.size() ? placement.angles[v] : std::nullopt;
    };
    std::vector<EdgeTuple> tuples;
    std::vector<double> d_angles, d_heights;
    for (const PlacementEdge& edge : placement.edges) {
        const std::size_t a = edge.i;
        const std::size_t b = edge.j;
        if (a >= views || b >= views) invariant_failed("elastic correction: an edge names a view beyond the list");
        const auto theta_a = angle_of(a);
        const auto theta_b = angle_of(b);
        if (!theta_a || !theta_b || edge.inliers.empty()) continue;
        if (a >= placement.heights.size() || b >= placement.heights.size())
            invariant_failed("elastic correction: a placed view without a height map");
        const auto [s_a, o_a] = placement.heights[a];
        const auto [s_b, o_b] = placement.heights[b];

        tuples.clear();
        d_angles.clear();
        d_heights.clear();
        for (const auto& [ia, ib] : edge.inliers) {
            const Feature& fa = feature_at(features, a, ia);
            const Feature& fb = feature_at(features, b, ib);
            EdgeTuple e;
            e.angle = fa.theta + *theta_a;
            e.height = s_a * fa.t + o_a;
            e.d_angle = wrap_angle(*theta_b + fb.theta - e.angle);
            e.d_height = (s_b * fb.t + o_b) - e.height;
            tuples.push_back(e);
            d_angles.push_back(e.d_angle);
            d_heights.push_back(e.d_height);
        }
        const Spread sa = robust_spread(d_angles, kElasticAngleFloor);
        const Spread sh = robust_spread(d_heights, kElasticHeightFloor);
        for (const EdgeTuple& e : tuples) {
            // NaN medians, thresholds or mismatches fail both tests.
            if (!(std::abs(e.d_angle - sa.median) <= sa.threshold)) continue;
            if (!(std::abs(e.d_height - sh.median) <= sh.threshold)) continue;
            const double half_a = e.d_angle / 2.0;
            const double half_h = e.d_height / 2.0;
            const double m_angle = e.angle + half_a;
            const double m_height = e.height + half_h;
            out[a].push_back({m_angle, m_height, {half_a, half_h}});
            out[b].push_back({m_angle, m_height, {-half_a, -half_h}});
        }
    }
    return out;
}

ElasticField field_of(std::span<const ControlPoint> points) {
    constexpr std::size_t columns = ElasticField::kColumns;
    constexpr std::size_t rows = ElasticField::kRows;
    const std::size_t n = points.size();

    // The squared normalised distances split into their two parts: the
    // angle part depends on the column alone, the height part on the row
    // alone. d² is their sum as it would be computed cell by cell.
    std::vector<double> dv2(columns * n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns, 16), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            const double g_angle = static_cast<double>(j) / 720.0 * kTwoPi - kPi;
            for (std::size_t p = 0; p < n; ++p) {
                const double dv = wrap_angle(g_angle - points[p].angle) / kElasticAngleSpread;
                dv2[j * n + p] = dv * dv;
            }
        }
    });

    ElasticField field;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<std::size_t> near;
        std::vector<double> du2;
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const double g_height = static_cast<double>(i) / 159.0;
            // A point whose height part alone passes the cut-off cannot
            // count in this row: d² ≥ du² there.
            near.clear();
            du2.clear();
            for (std::size_t p = 0; p < n; ++p) {
                const double du = (g_height - points[p].height) / kElasticHeightSpread;
                const double d = du * du;
                if (d > kElasticCutoff) continue;
                near.push_back(p);
                du2.push_back(d);
            }
            for (std::size_t j = 0; j < columns; ++j) {
                const double* dv = dv2.data() + j * n;
                double s_angle = 0.0, s_height = 0.0, total = 0.0;
                for (std::size_t k = 0; k < near.size(); ++k) {
                    const std::size_t p = near[k];
                    const double d2 = du2[k] + dv[p];
                    if (d2 > kElasticCutoff) continue;
                    const double w = std::exp(-d2 / 2.0);
                    s_angle += w * points[p].offset.angle;
                    s_height += w * points[p].offset.height;
                    total += w;
                }
                const double denominator = 1.0 + total;
                field.at(i, j) = {std::clamp(s_angle / denominator, -kElasticMaxAngle, kElasticMaxAngle),
                                  std::clamp(s_height / denominator, -kElasticMaxHeight, kElasticMaxHeight)};
            }
        }
    });
    return field;
}

std::vector<std::optional<ElasticField>> elastic_fields(std::size_t views, const Placement& placement,
                                                        std::span<const std::vector<Feature>> features,
                                                        bool enabled) {
    std::vector<std::optional<ElasticField>> out(views);
    if (!enabled || placement.edges.empty()) return out;
    const auto points = control_points(views, placement, features);
    tbb::parallel_for(std::size_t{0}, views, [&](std::size_t v) {
        if (!points[v].empty()) out[v] = field_of(points[v]);
    });
    return out;
}

}  // namespace ostrel::stitch
