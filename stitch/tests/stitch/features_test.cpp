// Features on the surface: matching prepared views, and locating the
// features again after a view's geometry changed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/features.hpp"
#include "ostrel_test/env.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/rings.hpp"

namespace ostrel::stitch {
namespace {

using ostrel_test::deg;
using ostrel_test::inf;

// The painted pair's features as matched.
const ExtractedMatches& matched() {
    static const ExtractedMatches m = [] {
        auto out = extract_and_match_prepared(ostrel_test::rings::painted_pair().views, 80.0, false, 1400, std::nullopt);
        EXPECT_TRUE(out);
        return out ? std::move(*out) : ExtractedMatches{};
    }();
    return m;
}

TEST(Features, TakeTheKeypointsAndPairsAsMatched) {
    const ExtractedMatches& m = matched();
    ASSERT_EQ(m.features.size(), 2u);
    ASSERT_EQ(m.keypoints.size(), 2u);
    ASSERT_EQ(m.pairs.size(), 1u);
    EXPECT_FALSE(m.pairs[0].second.empty());
    for (std::size_t v = 0; v < 2; ++v) {
        ASSERT_EQ(m.features[v].size(), m.keypoints[v].size());
        EXPECT_FALSE(m.features[v].empty());
        for (std::size_t k = 0; k < m.features[v].size(); ++k) {
            const Feature& f = m.features[v][k];
            const matcher::MatchedKeypoint& p = m.keypoints[v][k];
            EXPECT_EQ(f, (Feature{p.theta, p.t, p.x, p.y, p.src_x, p.src_y}));
        }
    }

    const auto none = extract_and_match_prepared({}, 80.0, false, 1400, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->features.empty());
    EXPECT_TRUE(none->pairs.empty());
    EXPECT_TRUE(none->keypoints.empty());
}

TEST(Features, AMatcherErrorComesBackWithItsText) {
    // A worker that replies with an error, and a worker that cannot start.
    const auto reply = std::filesystem::path(testing::TempDir()) / "ostrel_features_error_reply.json";
    std::ofstream(reply) << R"({"error": "out of GPU memory", "pairs": []})";
    struct Case {
        std::string command;
        std::string message;  // the whole text, or its start
        bool whole;
    };
    const Case cases[] = {
        {std::string(OSTREL_FAKE_XFEAT_WORKER) + " --reply " + reply.string(), "XFeat + LighterGlue: out of GPU memory",
         true},
        {"/nonexistent/ostrel-worker --fast", "failed to launch XFeat worker `/nonexistent/ostrel-worker`: ", false},
    };
    const auto& views = ostrel_test::rings::painted_pair().views;
    for (const Case& c : cases) {
        const auto out = extract_and_match_prepared(views, 80.0, true, 400, c.command);
        ASSERT_FALSE(out) << c.command;
        if (c.whole) {
            EXPECT_EQ(out.error().message, c.message);
        } else {
            EXPECT_TRUE(out.error().message.starts_with(c.message)) << out.error().message;
        }
    }
    std::filesystem::remove(reply);
}

TEST(Features, RelocationAgreesWithTheMatcherInsideTheView) {
    // Nothing changed: locating a feature from its rectified position finds
    // the surface point it was sampled at, away from the limbs (the lookup
    // inverts the projection to well under a millionth of a degree).
    const auto& views = ostrel_test::rings::painted_pair().views;
    std::vector<std::vector<Feature>> features = matched().features;
    relocate(views, features);
    double worst_theta = 0.0, worst_row = 0.0;
    std::size_t inside = 0;
    for (std::size_t v = 0; v < features.size(); ++v) {
        const double rows = static_cast<double>(views[v].left_radii.size());
        for (std::size_t k = 0; k < features[v].size(); ++k) {
            const matcher::MatchedKeypoint& p = matched().keypoints[v][k];
            if (std::abs(p.theta) >= 0.8) continue;
            ++inside;
            ASSERT_FALSE(std::isnan(features[v][k].theta)) << v << " " << k;
            worst_theta = std::max(worst_theta, std::abs(features[v][k].theta - p.theta));
            worst_row = std::max(worst_row, std::abs(features[v][k].t - p.t) * rows);
            EXPECT_EQ(features[v][k].x, p.x);
            EXPECT_EQ(features[v][k].src_y, p.src_y);
        }
    }
    std::printf("%zu features inside ±0.8 rad: worst %.2e° and %.2e rows apart\n", inside, worst_theta / deg,
                worst_row);
    EXPECT_GT(inside, 100u);
    EXPECT_LT(worst_theta, 1e-4 * deg);
    EXPECT_LT(worst_row, 1e-4);
}

using ostrel_test::rings::copy_of;

TEST(Features, AFeatureLostToADistanceChangeIsFoundAgainWhenItIsUndone) {
    // Seen from far off, the profile of the near camera is too narrow for
    // the features by the outline: they leave the surface, keeping their
    // positions, and return with the old geometry.
    std::vector<Prepared> views;
    views.push_back(copy_of(ostrel_test::rings::painted_pair().views[0]));
    const double near = views[0].distance;
    std::vector<std::vector<Feature>> features{matched().features[0]};
    const std::vector<Feature> before = features[0];

    views[0].distance = inf;
    relocate(views, features);
    std::size_t lost = 0, kept = 0;
    for (std::size_t k = 0; k < before.size(); ++k) {
        const Feature& f = features[0][k];
        EXPECT_EQ(f.x, before[k].x);
        EXPECT_EQ(f.y, before[k].y);
        EXPECT_EQ(f.src_x, before[k].src_x);
        EXPECT_EQ(f.src_y, before[k].src_y);
        if (std::isnan(f.theta)) {
            ++lost;
            EXPECT_EQ(f.t, before[k].t);
        } else {
            ++kept;
        }
    }
    EXPECT_GT(lost, 0u);
    EXPECT_GT(kept, 0u);

    views[0].distance = near;
    relocate(views, features);
    for (std::size_t k = 0; k < before.size(); ++k) {
        if (std::abs(before[k].theta) >= 0.8) continue;
        ASSERT_FALSE(std::isnan(features[0][k].theta)) << k;
        EXPECT_NEAR(features[0][k].theta, before[k].theta, 0.6 * deg);
    }
}

TEST(Features, OnlyViewsInBothListsAreLocatedAgain) {
    const auto& views = ostrel_test::rings::painted_pair().views;
    const Feature marker{.theta = 5.0, .t = 5.0, .x = 600.0, .y = 450.0, .src_x = 600.0, .src_y = 450.0};
    for (auto op : {&relocate, &reproject_features}) {
        // Three lists for two views: the third is left alone.
        std::vector<std::vector<Feature>> longer{{marker}, {marker}, {marker}};
        op(views, longer);
        EXPECT_NE(longer[0][0], marker);
        EXPECT_NE(longer[1][0], marker);
        EXPECT_EQ(longer[2][0], marker);
        // One list for two views: only the first view is read.
        std::vector<std::vector<Feature>> shorter{{marker}};
        op(std::span(views).first(2), shorter);
        EXPECT_NE(shorter[0][0], marker);
        std::vector<std::vector<Feature>> none;
        op(views, none);
        op({}, longer);
    }
}

TEST(Features, ReprojectionFromThePhotograph) {
    const auto& views = ostrel_test::rings::painted_pair().views;
    // Unchanged rectifications: features come back where they were.
    std::vector<std::vector<Feature>> features = matched().features;
    reproject_features(views, features);
    for (std::size_t v = 0; v < features.size(); ++v)
        for (std::size_t k = 0; k < features[v].size(); ++k) {
            const Feature& before = matched().features[v][k];
            if (std::abs(before.theta) >= 0.8) continue;
            EXPECT_NEAR(features[v][k].x, before.x, 1e-6);
            EXPECT_NEAR(features[v][k].y, before.y, 1e-6);
            EXPECT_NEAR(features[v][k].theta, before.theta, 0.6 * deg);
        }

    // A photograph point behind the levelled camera: only theta changes.
    const Rectification& rect = views[0].rectification;
    Feature behind{.theta = 0.1, .t = 0.4, .x = 10.0, .y = 20.0, .src_x = 0.0, .src_y = 0.0};
    bool found = false;
    for (double far : {1e9, -1e9, 1e12, -1e12})
        if (!rect.to_rect(rect.src_center.x, rect.src_center.y + far)) {
            behind.src_x = rect.src_center.x;
            behind.src_y = rect.src_center.y + far;
            found = true;
            break;
        }
    ASSERT_TRUE(found) << "no photograph point behind the levelled camera";
    std::vector<std::vector<Feature>> one{{behind}};
    reproject_features(std::span(views).first(1), one);
    EXPECT_TRUE(std::isnan(one[0][0].theta));
    EXPECT_EQ(one[0][0].t, behind.t);
    EXPECT_EQ(one[0][0].x, behind.x);
    EXPECT_EQ(one[0][0].y, behind.y);
    EXPECT_EQ(one[0][0].src_x, behind.src_x);
    EXPECT_EQ(one[0][0].src_y, behind.src_y);

    // A photograph point that maps into the levelled view but off the
    // vessel: theta NaN, the old rectified position kept.
    Feature off = matched().features[0][0];
    off.src_x = 1.0;
    off.src_y = 1.0;
    std::vector<std::vector<Feature>> corner{{off}};
    reproject_features(std::span(views).first(1), corner);
    EXPECT_TRUE(std::isnan(corner[0][0].theta));
    EXPECT_EQ(corner[0][0].x, off.x);
    EXPECT_EQ(corner[0][0].y, off.y);
}

}  // namespace
}  // namespace ostrel::stitch
