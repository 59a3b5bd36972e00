#pragma once
// Feature lists and matched pairs of views around a vessel, drawn without
// images: surface points at known angles and heights, each view seeing the
// points within its field of view, noisy surface angles and heights, and a
// share of wrong matches. Seeded and deterministic on every platform (its own
// random generator and Gaussian draws, no std:: distributions).

#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ostrel/stitch/detail/features.hpp"

namespace ostrel_test {

struct FeatureSceneOptions {
    static constexpr double kDegree = std::numbers::pi / 180.0;

    // True view angles around the axis, radians. When empty, `views` angles
    // k × step + a uniform jitter in [−jitter, jitter] are drawn.
    std::vector<double> angles;
    std::size_t views = 8;
    double step = 45.0 * kDegree;
    double jitter = 3.0 * kDegree;
    double field = 60.0 * kDegree;  // a view sees the points within ±field of its centre
    std::size_t points = 2400;  // surface points, uniform in angle and height
    double theta_noise = 0.2 * kDegree;  // standard deviations of the drawn angles and heights
    double t_noise = 0.003;
    // True matches of a pair: 150 at 45° apart, 50 at 90°, falling linearly to
    // none at 112.5°, never more than the points both views see.
    double matches_at_45 = 150.0;
    double matches_at_90 = 50.0;
    double wrong_share = 0.2;  // share of wrong (random) matches among a pair's matches
    std::uint64_t seed = 1;
};

struct FeatureScene {
    std::vector<double> angles;  // true view angles, radians
    std::vector<std::vector<ostrel::stitch::Feature>> features;
    ostrel::stitch::PairMatches pairs;  // (i, j) with i < j, in lexicographic order
    std::vector<std::size_t> true_matches;  // per entry of `pairs`
};

FeatureScene make_feature_scene(const FeatureSceneOptions& options);

// The true angle of view v relative to view `reference`, in [−π, π).
double true_relative_angle(const FeatureScene& scene, std::size_t v, std::size_t reference);

}  // namespace ostrel_test
