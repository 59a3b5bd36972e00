// Assembling the result of a stitch from small hand-made layers: the owner
// map, per-view and stitched unrollings, coverage and centring rotation,
// the profile mask and the reports.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/assembly.hpp"
#include "ostrel/stitch/detail/blend.hpp"
#include "ostrel/stitch/result.hpp"
#include "ostrel_test/numbers.hpp"

namespace ostrel::stitch {
namespace {

using ostrel_test::inf;
using ostrel_test::nan;

// A prepared view with just what the assembly reads.
Prepared report_view(std::vector<double> left, std::vector<double> right, double distance) {
    Prepared p;
    p.left_radii = std::move(left);
    p.right_radii = std::move(right);
    p.distance = distance;
    p.rectification.src_width = 300;
    p.rectification.src_height = 400;
    p.rectification.tilt = 0.1;
    p.axis_deg = 2.5;
    p.handedness = Handedness::Right;
    p.focal_source = FocalSource::Exif;
    return p;
}

// A layer covering the columns [c0, c1) of every row in one colour.
ViewLayer block(std::size_t w, std::size_t h, std::size_t c0, std::size_t c1, float colour) {
    ViewLayer l;
    l.colour.assign(w * h * 3, 0.0f);
    l.weight.assign(w * h, 0.0f);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = c0; x < c1; ++x) {
            l.weight[y * w + x] = 0.5f;
            for (int c = 0; c < 3; ++c) l.colour[3 * (y * w + x) + c] = colour;
        }
    return l;
}

struct Stitched {
    std::vector<Prepared> views;
    std::vector<std::size_t> placed;
    std::vector<ViewLayer> layers;
    std::vector<std::uint8_t> owner;
    std::vector<std::uint8_t> covered;
    std::vector<float> blended;
    Placement placement;
    std::vector<std::vector<Feature>> features;
    std::size_t w = 0, h = 0;

    // Owner map, covered mask and blend as the hard seams merge the layers.
    StitchResult assemble(std::optional<double> loop_error = std::nullopt, double distance = 6.0) {
        Merged merged = merge_layers(layers, placed, 0, w, h);
        owner = std::move(merged.owner);
        covered = std::move(merged.covered);
        blended.assign(merged.image.begin(), merged.image.end());
        return assemble_result({.placed = placed, .layers = layers, .owner = owner, .covered = covered,
                                .blended = blended, .placement = &placement, .loop_error = loop_error,
                                .views = views, .features = features, .reference = 0, .width = w, .height = h,
                                .camera_distance = distance});
    }
};

// One view placed at angle 0, covering half of an 8 × 2 grid.
Stitched one_placed_view(Prepared view) {
    Stitched s;
    s.w = 8;
    s.h = 2;
    s.views.push_back(std::move(view));
    s.placed = {0};
    s.layers.push_back(block(s.w, s.h, 0, 4, 50.0f));
    s.placement.angles = {0.0};
    s.placement.links = {std::nullopt};
    return s;
}

TEST(StitchResult, ColourBytesRoundHalfAwayFromZeroAndClamp) {
    struct Case {
        float v;
        std::uint8_t byte;
    };
    const Case cases[] = {{0.0f, 0}, {0.49f, 0}, {0.5f, 1}, {1.5f, 2}, {2.5f, 3},     {254.5f, 255},
                          {300.0f, 255}, {-3.0f, 0}, {-0.5f, 0}, {static_cast<float>(nan), 0}, {static_cast<float>(inf), 255}};
    for (const Case& c : cases) EXPECT_EQ(colour_byte(c.v), c.byte) << c.v;
    const std::vector<std::uint8_t> flags{0, 1, 7};
    const auto rgba = bits_to_image(flags);
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
}

TEST(StitchResult, OneViewOwnsWhatItCovers) {
  // The layer over the whole grid, and as the band of columns it covers.
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "band of columns" : "whole grid");
    Stitched s;
    s.w = 16;
    s.h = 4;
    s.views.push_back(report_view({3.0, 4.0}, {3.0, 4.0}, 1000.0));
    s.views.push_back(report_view({3.0, 4.0}, {3.0, 4.0}, 1000.0));
    s.placed = {1};
    s.layers.push_back(block(s.w, s.h, 2, 9, 100.4f));
    if (compact) s.layers[0] = compact_layer(std::move(s.layers[0]), s.w, s.h);
    ASSERT_EQ(held_columns(s.layers[0], s.w), compact ? 7u : 16u);
    s.placement.angles = {std::nullopt, 0.5};
    s.placement.links = {std::nullopt, std::nullopt};
    s.placement.ring_closed = true;
    s.features = {{Feature{}, Feature{}}, {Feature{}}};
    const StitchResult r = s.assemble(0.01, inf);

    for (std::size_t y = 0; y < s.h; ++y)
        for (std::size_t x = 0; x < s.w; ++x) {
            const bool in = x >= 2 && x < 9;
            const std::size_t p = y * s.w + x;
            EXPECT_EQ(r.owner[p], in ? 1 : 255);
            EXPECT_EQ(r.unrolling.pixel(x, y)[3], in ? 255 : 0);
            EXPECT_EQ(r.unrolling.pixel(x, y)[0], in ? 100 : 0);
        }
    ASSERT_EQ(r.view_unrollings.size(), 1u);
    EXPECT_EQ(r.view_unrollings[0].first, 1u);
    EXPECT_EQ(r.view_unrollings[0].second.data, r.unrolling.data);
    EXPECT_DOUBLE_EQ(r.coverage, 7.0 / 16.0);
    EXPECT_DOUBLE_EQ(*r.loop_error_deg, 0.01 * 180.0 / ostrel_test::pi);
    EXPECT_EQ(r.camera_distance, inf);

    // The view left unplaced still reports everything but its place.
    ASSERT_EQ(r.reports.size(), 2u);
    EXPECT_FALSE(r.reports[0].azimuth_deg);
    EXPECT_FALSE(r.reports[0].link);
    EXPECT_EQ(r.reports[0].features, 2u);
    EXPECT_EQ(r.reports[0].axis_deg, 2.5);
    EXPECT_DOUBLE_EQ(r.reports[0].tilt_deg, 0.1 * 180.0 / ostrel_test::pi);
    EXPECT_DOUBLE_EQ(r.reports[0].focal_35mm, 1000.0 / 500.0 * 43.266615);
    EXPECT_EQ(r.reports[0].handles, Handedness::Right);
    EXPECT_EQ(r.reports[0].focal_source, FocalSource::Exif);
    EXPECT_DOUBLE_EQ(*r.reports[1].azimuth_deg, 0.5 * 180.0 / ostrel_test::pi);
    EXPECT_EQ(r.reports[1].features, 1u);
  }
}

TEST(StitchResult, NoPerViewUnrollingsWithoutLayers) {
    Stitched s = one_placed_view(report_view({2.0, 2.0}, {2.0, 2.0}, 100.0));
    Merged merged = merge_layers(s.layers, s.placed, 0, s.w, s.h);
    const StitchResult r =
        assemble_result({.placed = s.placed, .layers = {}, .owner = merged.owner, .covered = merged.covered,
                         .blended = merged.image, .placement = &s.placement, .loop_error = std::nullopt,
                         .views = s.views, .features = s.features, .reference = 0, .width = s.w, .height = s.h,
                         .camera_distance = 1.0});
    EXPECT_TRUE(r.view_unrollings.empty());
    EXPECT_EQ(r.unrolling.pixel(3, 1)[0], 50);
    EXPECT_EQ(r.owner[3], 0);
}

TEST(StitchResult, ReportsCountMatchesAndNameTheViewsTiedByThem) {
    // Every edge of the placement counts for both its views, placed or not;
    // two edges between one pair name the other view once.
    Stitched s;
    s.w = 8;
    s.h = 2;
    for (int k = 0; k < 5; ++k) s.views.push_back(report_view({2.0, 2.0}, {2.0, 2.0}, 100.0));
    s.placed = {0};
    s.layers.push_back(block(s.w, s.h, 0, 4, 50.0f));
    s.placement.angles = {0.0, 0.7, std::nullopt, std::nullopt, std::nullopt};
    s.placement.links = {std::nullopt, std::pair<std::size_t, std::size_t>{0, 3}, std::nullopt, std::nullopt,
                         std::nullopt};
    const auto edge = [](std::size_t i, std::size_t j, std::size_t inliers) {
        return PlacementEdge{.i = i, .j = j, .offset = 0.1, .inliers = std::vector<FeatureMatch>(inliers)};
    };
    s.placement.edges = {edge(1, 0, 3), edge(2, 3, 5), edge(3, 4, 2), edge(2, 3, 1)};
    const StitchResult r = s.assemble();
    const std::vector<std::vector<std::size_t>> tied{{1}, {0}, {3}, {2, 4}, {3}};
    const std::vector<std::size_t> matches{3, 3, 6, 8, 2};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.reports[i].tied, tied[i]) << i;
        EXPECT_EQ(r.reports[i].matches, matches[i]) << i;
    }
}

// The links the placed angles contradict by 10° or more, most matches
// first (the earlier edge on equal counts); edges to an unplaced view are
// no contradiction. Whether the ring closes comes from the placement.
TEST(StitchResult, ContradictedLinksMostMatchesFirst) {
    Stitched s;
    s.w = 8;
    s.h = 2;
    for (int k = 0; k < 5; ++k) s.views.push_back(report_view({2.0, 2.0}, {2.0, 2.0}, 100.0));
    s.placed = {0};
    s.layers.push_back(block(s.w, s.h, 0, 4, 50.0f));
    const double deg = std::numbers::pi / 180.0;
    s.placement.angles = {0.0, 45.0 * deg, 90.0 * deg, 135.0 * deg, std::nullopt};
    s.placement.links.assign(5, std::nullopt);
    const auto edge = [&](std::size_t i, std::size_t j, double offset_deg, std::size_t inliers) {
        return PlacementEdge{.i = i, .j = j, .offset = offset_deg * deg, .inliers = std::vector<FeatureMatch>(inliers)};
    };
    s.placement.edges = {edge(0, 1, 44.0, 20),  edge(0, 3, -8.1, 15), edge(1, 2, 54.9, 9),
                         edge(1, 2, 55.1, 12), edge(2, 3, 36.0, 30), edge(0, 2, 17.9, 15),
                         edge(3, 4, 45.0, 40)};
    s.placement.ring_closed = true;
    const StitchResult r = s.assemble();
    ASSERT_EQ(r.contradicted_links.size(), 3u);
    EXPECT_EQ(r.contradicted_links[0].i, 0u);
    EXPECT_EQ(r.contradicted_links[0].j, 3u);
    EXPECT_NEAR(r.contradicted_links[0].placed_deg, 135.0, 1e-9);
    EXPECT_NEAR(r.contradicted_links[0].link_deg, -8.1, 1e-9);
    EXPECT_EQ(r.contradicted_links[0].inliers, 15u);
    EXPECT_EQ((std::pair{r.contradicted_links[1].i, r.contradicted_links[1].j}), (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ((std::pair{r.contradicted_links[2].i, r.contradicted_links[2].j}), (std::pair<std::size_t, std::size_t>{1, 2}));
    EXPECT_EQ(r.contradicted_links[2].inliers, 12u);
    EXPECT_TRUE(r.ring_closed);
}

// The loop closure error is given only with a ring that closes: a
// placement a repeat off whose shortcuts agree closely has a small error
// while no closing link agrees with it, and that figure would read as the
// confirmation of a ring it contradicts.
TEST(StitchResult, LoopClosureErrorOnlyWhereTheRingCloses) {
    struct Case {
        const char* what;
        std::optional<double> loop_error;  // radians, before relaxation
        bool ring_closed;
        std::optional<double> reported_deg;
    };
    const double deg = std::numbers::pi / 180.0;
    const Case cases[] = {
        {"a ring that closes", 5.8 * deg, true, 5.8},
        {"small residuals of shortcuts, no closing link agrees", 0.99 * deg, false, std::nullopt},
        {"no loop measure", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        Stitched s = one_placed_view(report_view({2.0, 2.0}, {2.0, 2.0}, 100.0));
        s.placement.ring_closed = c.ring_closed;
        const StitchResult r = s.assemble(c.loop_error);
        EXPECT_EQ(r.ring_closed, c.ring_closed) << c.what;
        ASSERT_EQ(r.loop_error_deg.has_value(), c.reported_deg.has_value()) << c.what;
        if (c.reported_deg) {
            EXPECT_NEAR(*r.loop_error_deg, *c.reported_deg, 1e-12) << c.what;
        }
    }
}

// The camera's height on the vessel comes from the levelled camera row and
// the profile; it says nothing where the tilt was assumed or is uncertain,
// or for an orthographic view.
TEST(StitchResult, CameraHeightWhereTheTiltWasMeasured) {
    struct Case {
        const char* what;
        double distance;
        bool tilt_measured;
        bool tilt_uncertain;
        std::optional<double> height;
    };
    const Case cases[] = {
        {"measured", 1000.0, true, false, 0.3},
        {"tilt assumed", 1000.0, false, false, std::nullopt},
        {"tilt uncertain", 1000.0, true, true, std::nullopt},
        {"orthographic", inf, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // Profile rows 10 to 50; the camera level with row 22.
        Prepared view = report_view(std::vector<double>(40, 2.0), std::vector<double>(40, 2.0), c.distance);
        view.row0 = 10.0;
        view.cy = 22.0;
        view.rectification.tilt_measured = c.tilt_measured;
        view.rectification.tilt_uncertain = c.tilt_uncertain;
        Stitched s = one_placed_view(std::move(view));
        const StitchResult r = s.assemble();
        ASSERT_EQ(r.reports[0].camera_height.has_value(), c.height.has_value()) << c.what;
        if (c.height) {
            EXPECT_NEAR(*r.reports[0].camera_height, *c.height, 1e-12) << c.what;
        }
    }
}

// Placed views of one height less than 40° apart show most of the same
// side: each such pair without an edge that agrees with their angles is
// named, with their placed difference; views from clearly different heights
// (or not placed) are not.
TEST(StitchResult, UnmatchedNeighboursAreCloseViewsOfOneHeightWithoutAnAgreeingLink) {
    Stitched s;
    s.w = 8;
    s.h = 2;
    const double deg = std::numbers::pi / 180.0;
    // Per view: placed angle (none: not placed) and camera height (none:
    // the tilt was assumed).
    const std::vector<std::pair<std::optional<double>, std::optional<double>>> views{
        {0.0, 0.5}, {30.0, 0.5}, {2.0, 0.0}, {-39.5, 0.5}, {70.5, 0.5}, {std::nullopt, 0.5}, {100.0, std::nullopt},
        {85.0, 0.45}};
    for (const auto& [angle, height] : views) {
        s.views.push_back(report_view({2.0, 2.0}, {2.0, 2.0}, 100.0));
        s.views.back().row0 = 0.0;
        s.views.back().cy = 2.0 * height.value_or(0.5);
        s.views.back().rectification.tilt_measured = height.has_value();
        s.placement.angles.push_back(angle ? std::optional<double>(*angle * deg) : std::nullopt);
    }
    s.placed = {0};
    s.layers.push_back(block(s.w, s.h, 0, 4, 50.0f));
    s.placement.links.assign(views.size(), std::nullopt);
    const auto edge = [&](std::size_t i, std::size_t j, double offset_deg) {
        return PlacementEdge{.i = i, .j = j, .offset = offset_deg * deg, .inliers = std::vector<FeatureMatch>(9)};
    };
    s.placement.edges = {
        edge(0, 1, 31.0),   // agrees
        edge(0, 3, 10.0),   // contradicts the views 39.5° apart
        edge(6, 4, -29.0),  // agrees, named the other way round
        edge(5, 7, 0.0),    // to a view not placed
    };
    const StitchResult r = s.assemble();
    // (1, 4) stand 40.5° apart; (0, 2) and (1, 2) come from another
    // height; (4, 7) are 0.05 of the profile apart, one height.
    const std::vector<UnmatchedNeighbours> want{{0, 3, -39.5}, {4, 7, 14.5}, {6, 7, -15.0}};
    ASSERT_EQ(r.unmatched_neighbours.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(r.unmatched_neighbours[k].i, want[k].i) << k;
        EXPECT_EQ(r.unmatched_neighbours[k].j, want[k].j) << k;
        EXPECT_NEAR(r.unmatched_neighbours[k].placed_deg, want[k].placed_deg, 1e-9) << k;
    }
}

TEST(StitchResult, ViewIndicesAbove254AreWrittenAs254) {
    Stitched s;
    s.w = 8;
    s.h = 2;
    for (int k = 0; k < 301; ++k) s.views.push_back(report_view({2.0, 2.0}, {2.0, 2.0}, inf));
    s.placed = {300};
    s.layers.push_back(block(s.w, s.h, 0, 4, 50.0f));
    s.placement.angles.assign(301, std::nullopt);
    s.placement.angles[300] = 0.0;
    s.placement.links.assign(301, std::nullopt);
    const StitchResult r = s.assemble();
    EXPECT_EQ(r.owner[0], 254);
    EXPECT_EQ(r.owner[7], 255);
    EXPECT_EQ(r.view_unrollings[0].first, 300u);
    EXPECT_EQ(r.reports.size(), 301u);
    EXPECT_EQ(r.reports[5].focal_35mm, inf);
    EXPECT_EQ(r.reports[5].features, 0u);
}

TEST(StitchResult, CentringRotation) {
    struct Case {
        std::size_t c0, c1;  // covered columns of a 20-column unrolling
        double rotation;
    };
    const Case cases[] = {
        {0, 20, 0.0},   // every column: c = 0.5
        {7, 13, 0.0},   // one block centred at column 9.5 = W / 2 − 0.5
        {0, 4, 0.4},    // centred at column 1.5: c = 0.1, (1.5 − 0.1) mod 1
        {15, 20, 0.625},  // centred at column 17: c = 0.875
    };
    for (const Case& c : cases) {
        Stitched s;
        s.w = 20;
        s.h = 3;
        s.views.push_back(report_view({2.0, 2.0}, {2.0, 2.0}, 100.0));
        s.placed = {0};
        s.layers.push_back(block(s.w, s.h, c.c0, c.c1, 10.0f));
        s.placement.angles = {0.0};
        s.placement.links = {std::nullopt};
        const StitchResult r = s.assemble();
        EXPECT_NEAR(r.rotation, c.rotation, 1e-12) << c.c0 << "–" << c.c1;
        EXPECT_GE(r.rotation, 0.0);
        EXPECT_LT(r.rotation, 1.0);
        EXPECT_DOUBLE_EQ(r.coverage, static_cast<double>(c.c1 - c.c0) / 20.0);
    }
}

TEST(StitchResult, ProfileMaskDrawsTheReferenceProfileWithAMargin) {
    Stitched s;
    s.w = 8;
    s.h = 2;
    // Left has three rows, right two: only two rows are drawn, the height
    // follows the left profile. rmax 4.2 gives R = 5: width 26, axis at 13.
    s.views.push_back(report_view({1.0, 4.2, 3.0}, {2.0, 0.5}, 100.0));
    s.placed = {0};
    s.layers.push_back(block(s.w, s.h, 0, 8, 10.0f));
    s.placement.angles = {0.0};
    s.placement.links = {std::nullopt};
    const StitchResult r = s.assemble();
    ASSERT_EQ(r.mask.width, 26u);
    ASSERT_EQ(r.mask.height, 3u + 16u);
    auto vessel = [&](std::size_t x, std::size_t y) { return r.mask.pixel(x, y)[0] == 255; };
    for (std::size_t y = 0; y < r.mask.height; ++y)
        for (std::size_t x = 0; x < r.mask.width; ++x) {
            bool want = false;
            // Column centres x + 0.5 in [13 − left, 13 + right).
            if (y == 8) want = x + 0.5 >= 12.0 && x + 0.5 < 15.0;
            if (y == 9) want = x + 0.5 >= 8.8 && x + 0.5 < 13.5;
            EXPECT_EQ(vessel(x, y), want) << x << ", " << y;
            EXPECT_EQ(r.mask.pixel(x, y)[3], 255);
        }
}

}  // namespace
}  // namespace ostrel::stitch
