// The built-in matcher on rendered photographs: binary features on the
// arc-length patches of two painted ring views 30° apart, prepared from
// their exact masks with their true focal length, and the shape of its
// output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <tbb/global_control.h>

#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/matcher.hpp"
#include "ostrel_test/numbers.hpp"
#include "ostrel_test/rings.hpp"

namespace ostrel::matcher {
namespace {


using ostrel_test::deg;

using MatchRing = ostrel_test::rings::PreparedRing;

const MatchRing& match_ring() { return ostrel_test::rings::painted_pair(); }

std::vector<SurfaceView> views_of(const MatchRing& r) {
    std::vector<SurfaceView> out;
    for (const Prepared& p : r.views) out.push_back(SurfaceView::of(p));
    return out;
}

double wrap_offset(double a) {
    a = std::fmod(a + std::numbers::pi, 2.0 * std::numbers::pi);
    if (a < 0.0) a += 2.0 * std::numbers::pi;
    return a - std::numbers::pi;
}

TEST(BuiltinMatch, TwoViewsThirtyDegreesApartAgreeOnTheirOffset) {
    const MatchRing& r = match_ring();
    ASSERT_EQ(r.views.size(), 2u);
    const auto views = views_of(r);
    const auto out = extract_and_match(views, false, 80.0, 1400, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->method, "builtin-akaze-arclen");
    ASSERT_EQ(out->keypoints.size(), 2u);
    ASSERT_EQ(out->pairs.size(), 1u);
    EXPECT_EQ(out->pairs[0].first, std::make_pair(std::size_t{0}, std::size_t{1}));
    const auto& matches = out->pairs[0].second;
    // A surface point at vessel azimuth ψ lies at θ = ψ − α in each view, so
    // θ0 − θ1 is the second view's azimuth less the first's.
    const double truth = r.ring.views[1].azimuth - r.ring.views[0].azimuth;
    std::size_t close = 0;
    for (const auto& [a, b] : matches) {
        const double offset = out->keypoints[0][a].theta - out->keypoints[1][b].theta;
        if (std::abs(wrap_offset(offset - truth)) < 2.0 * deg) ++close;
    }
    std::printf("keypoints %zu and %zu, %zu matches, %zu within 2° of the true offset\n", out->keypoints[0].size(),
                out->keypoints[1].size(), matches.size(), close);
    EXPECT_GE(matches.size(), 50u);
    EXPECT_GE(static_cast<double>(close), 0.8 * static_cast<double>(matches.size()));
    for (const auto& [a, b] : matches) {
        ASSERT_LT(a, out->keypoints[0].size());
        ASSERT_LT(b, out->keypoints[1].size());
    }
}

TEST(BuiltinMatch, OutputShape) {
    const MatchRing& r = match_ring();
    ASSERT_EQ(r.views.size(), 2u);
    const auto both = views_of(r);

    // No views: nothing at all, on either path.
    for (bool xfeat : {false, true}) {
        const auto none = extract_and_match({}, xfeat, 80.0, 1400, std::nullopt);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->keypoints.empty());
        EXPECT_TRUE(none->pairs.empty());
        EXPECT_EQ(none->method, "none");
    }

    // One view: its keypoints and no pairs.
    const auto one = extract_and_match(std::span(both).first(1), false, 80.0, 1400, std::nullopt);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->keypoints.size(), 1u);
    EXPECT_GT(one->keypoints[0].size(), 100u);
    EXPECT_TRUE(one->pairs.empty());
    EXPECT_EQ(one->method, "builtin-akaze-arclen");

    // A view whose body flags are all clear keeps no keypoint, yet every
    // pair with it is listed, in order, with no matches.
    const std::vector<std::uint8_t> no_body(r.views[0].body_mask.size(), 0);
    std::vector<SurfaceView> three{both[0], both[1], both[0]};
    three[1].body = no_body;
    const auto out = extract_and_match(three, false, 80.0, 1400, std::nullopt);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->keypoints.size(), 3u);
    EXPECT_TRUE(out->keypoints[1].empty());
    ASSERT_EQ(out->pairs.size(), 3u);
    const std::pair<std::size_t, std::size_t> order[] = {{0, 1}, {0, 2}, {1, 2}};
    for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(out->pairs[p].first, order[p]);
    EXPECT_TRUE(out->pairs[0].second.empty());
    EXPECT_TRUE(out->pairs[2].second.empty());
    // The same view twice: the ratio test leaves the matches to distinct
    // descriptors, and each pairs a keypoint with itself.
    EXPECT_EQ(out->keypoints[0], out->keypoints[2]);
    EXPECT_GT(out->pairs[1].second.size(), 100u);
    for (const auto& [a, b] : out->pairs[1].second) EXPECT_EQ(a, b);
}

TEST(BuiltinMatch, TheSameResultOnOneThreadAndOnAll) {
    const MatchRing& r = match_ring();
    ASSERT_EQ(r.views.size(), 2u);
    const auto views = views_of(r);
    auto run = [&] {
        std::vector<ArcPatch> patches;
        for (const SurfaceView& v : views) patches.push_back(ArcPatch::build(v, 80.0, 1400));
        return std::make_pair(std::move(patches), *extract_and_match(views, false, 80.0, 1400, std::nullopt));
    };
    const auto all = run();
    const auto single = [&] {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        return run();
    }();
    for (std::size_t v = 0; v < views.size(); ++v) {
        EXPECT_EQ(all.first[v].rgb, single.first[v].rgb);
        EXPECT_EQ(all.first[v].grey, single.first[v].grey);
    }
    EXPECT_EQ(all.second.keypoints, single.second.keypoints);
    EXPECT_EQ(all.second.pairs, single.second.pairs);
    // Patches made one view at a time inside the matching give what the
    // same patches made beforehand give.
    const MatchOutput given = match_builtin(views, all.first);
    EXPECT_EQ(given.keypoints, all.second.keypoints);
    EXPECT_EQ(given.pairs, all.second.pairs);
    EXPECT_EQ(given.method, all.second.method);
}

}  // namespace
}  // namespace ostrel::matcher
