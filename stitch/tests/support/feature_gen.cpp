#include "ostrel_test/feature_gen.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/placement.hpp"

namespace ostrel_test {

namespace {

// splitmix64: small, fast and the same sequence everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Uniform index below n (n > 0).
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(uniform() * static_cast<double>(n)); }
    // Standard normal by the Box-Muller transform.
    double gaussian() {
        const double u1 = 1.0 - uniform();  // (0, 1]
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::uint64_t state_;
};

struct SurfacePoint {
    double angle;
    double height;
};

// Number of true matches for views `separation` radians apart: linear
// through the two given counts, none where the line falls to 0.
double match_count(const FeatureSceneOptions& o, double separation) {
    const double deg = separation * 180.0 / std::numbers::pi;
    const double per_degree = (o.matches_at_90 - o.matches_at_45) / 45.0;
    return std::max(0.0, o.matches_at_45 + per_degree * (deg - 45.0));
}

}  // namespace

FeatureScene make_feature_scene(const FeatureSceneOptions& o) {
    using ostrel::stitch::Feature;
    using ostrel::wrap_angle;
    Random rng(o.seed);
    FeatureScene scene;
    scene.angles = o.angles;
    if (scene.angles.empty())
        for (std::size_t k = 0; k < o.views; ++k)
            scene.angles.push_back(wrap_angle(static_cast<double>(k) * o.step + rng.uniform(-o.jitter, o.jitter)));
    const std::size_t n = scene.angles.size();

    std::vector<SurfacePoint> points(o.points);
    for (SurfacePoint& p : points) p = {rng.uniform(-std::numbers::pi, std::numbers::pi), rng.uniform(0.05, 0.95)};

    // Every view sees the points within its field; index[v][p] is the
    // point's feature in view v, or npos.
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::vector<std::vector<std::size_t>> index(n, std::vector<std::size_t>(points.size(), npos));
    scene.features.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        for (std::size_t p = 0; p < points.size(); ++p) {
            const double seen = wrap_angle(points[p].angle - scene.angles[v]);
            if (std::fabs(seen) >= o.field) continue;
            Feature f;
            f.theta = seen + o.theta_noise * rng.gaussian();
            f.t = points[p].height + o.t_noise * rng.gaussian();
            // The rectified image of a cylinder of radius 500 around column
            // 600: a point's column follows its angle, its row its height.
            f.x = 600.0 + 500.0 * std::sin(f.theta);
            f.y = 40.0 + 1000.0 * f.t;
            f.src_x = f.x;
            f.src_y = f.y;
            index[v][p] = scene.features[v].size();
            scene.features[v].push_back(f);
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const double separation = std::fabs(wrap_angle(scene.angles[j] - scene.angles[i]));
            std::vector<std::size_t> shared;
            for (std::size_t p = 0; p < points.size(); ++p)
                if (index[i][p] != npos && index[j][p] != npos) shared.push_back(p);
            const auto wanted = static_cast<std::size_t>(std::lround(match_count(o, separation)));
            const std::size_t count = std::min(wanted, shared.size());
            if (count == 0) continue;
            // A random subset of the shared points (partial Fisher-Yates).
            std::vector<std::pair<std::size_t, std::size_t>> matches;
            for (std::size_t k = 0; k < count; ++k) {
                std::swap(shared[k], shared[k + rng.below(shared.size() - k)]);
                matches.emplace_back(index[i][shared[k]], index[j][shared[k]]);
            }
            const auto wrong = static_cast<std::size_t>(
                std::lround(static_cast<double>(count) * o.wrong_share / (1.0 - o.wrong_share)));
            for (std::size_t k = 0; k < wrong; ++k)
                matches.emplace_back(rng.below(scene.features[i].size()), rng.below(scene.features[j].size()));
            for (std::size_t k = matches.size(); k > 1; --k) std::swap(matches[k - 1], matches[rng.below(k)]);
            scene.pairs.push_back({{i, j}, std::move(matches)});
            scene.true_matches.push_back(count);
        }
    }
    return scene;
}

double true_relative_angle(const FeatureScene& scene, std::size_t v, std::size_t reference) {
    return ostrel::wrap_angle(scene.angles[v] - scene.angles[reference]);
}

}  // namespace ostrel_test
