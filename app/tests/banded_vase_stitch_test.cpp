// The stitch subcommand on path-traced photographs of a dark glazed vase
// whose white bands repeat round it (a wave five times, a row of seven
// arcs, and one band that goes only part of the way round), with the
// vase's exact silhouettes as masks or detected. The repeats match views a
// repeat or two from their sides as strongly as their neighbours: the
// placement must follow the links that agree round the ring, and a
// placement that still stands off must say so.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"

namespace {

namespace fs = std::filesystem;

fs::path ring_folder(const char* ring) { return fs::path(OSTREL_SOURCE_DIR) / "testdata" / "dark_glazed_vase" / ring; }

std::string view_name(int v) { return (v < 10 ? "view_0" : "view_") + std::to_string(v); }

// The camera's true azimuth of a view, from its truth file.
std::optional<double> true_azimuth(const fs::path& folder, int v) {
    std::ifstream in(folder / "truth" / (view_name(v) + ".json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"azimuth_deg\"\\s*:\\s*(-?[0-9.]+)"))) return std::nullopt;
    return std::stod(m[1].str());
}

// The azimuth of each placed view as the report prints it, by its number
// on the command line.
std::map<std::size_t, double> reported_azimuths(const std::string& err) {
    std::map<std::size_t, double> out;
    const std::regex line("view ([0-9]+): azimuth ([-+][0-9.]+)°");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
        out[std::stoul((*it)[1].str())] = std::stod((*it)[2].str());
    return out;
}

// A few views of the vase, from one ring or both, with their true
// silhouettes as masks or detected.
struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> views;  // (ring, view)
    bool detect;
    // Every view within this many degrees of its side; 0 when the
    // placement may stand off (and must then say so).
    double placed_within;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BandedVaseStitch : public testing::TestWithParam<Case> {};

TEST_P(BandedVaseStitch, PlacedByTheLinksThatAgreeOrWarned) {
    const Case& c = GetParam();
    const fs::path dir = ostrel_test::fresh_test_folder("ostrel_banded_vase_");
    std::vector<std::string> words{"stitch"};
    for (const auto& [ring, v] : c.views) words.push_back((ring_folder(ring) / (view_name(v) + ".jpg")).string());
    if (c.detect) {
        words.push_back("--detect-vessel");
    } else {
        words.push_back("--masks");
        for (const auto& [ring, v] : c.views)
            words.push_back((ring_folder(ring) / "truth" / (view_name(v) + ".png")).string());
    }
    words.insert(words.end(), {"--mask", (dir / "m.png").string(), "--unrolling", (dir / "u.png").string()});
    const ostrel_test::Outcome out = ostrel_test::run_program(OSTREL2_EXE, words);
    std::printf("%s", out.err.c_str());
    ASSERT_EQ(out.status, 0) << out.err;

    const std::map<std::size_t, double> placed = reported_azimuths(out.err);
    const std::optional<double> first = true_azimuth(ring_folder(c.views.front().first), c.views.front().second);
    ASSERT_TRUE(first);
    double worst = 0.0;
    for (std::size_t k = 0; k < c.views.size(); ++k) {
        const auto truth = true_azimuth(ring_folder(c.views[k].first), c.views[k].second);
        ASSERT_TRUE(truth) << "view " << k;
        ASSERT_TRUE(placed.contains(k)) << "view " << k << " not placed";
        worst = std::max(worst, std::abs(std::remainder(placed.at(k) - (*truth - *first), 360.0)));
    }
    std::printf("[ figure   ] %s: worst view %.1f° from its side\n", c.name, worst);
    if (c.placed_within > 0.0) { EXPECT_LT(worst, c.placed_within); }
    // A placement a repeat off anywhere is never silent: the report names
    // the links it contradicts, or the views it puts close together that
    // were not matched. (An open chain of views warns even when it is
    // right: nothing round the ring tells it from a repeat off.)
    if (worst >= 4.0) {
        EXPECT_NE(out.err.find("Warning: the placement may stand a repeat of the pattern off: "), std::string::npos);
    } else {
        // A placement that stands right is never called folded, nor are
        // the views of one side taken from different heights.
        EXPECT_EQ(out.err.find("folded onto itself"), std::string::npos);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::vector<std::pair<const char*, int>> views_of(const char* ring, std::vector<int> views) {
    std::vector<std::pair<const char*, int>> out;
    for (int v : views) out.emplace_back(ring, v);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Rings, BandedVaseStitch,
    testing::Values(Case{"level_first_four_views", views_of("ring8_e00", {0, 1, 2, 3}), false, 4.0},
                    // The arcs link views 0 and 1 only a repeat off here,
                    // and views 0 and 3 a double wave off.
                    Case{"from_above_first_four_views", views_of("ring8_e10", {0, 1, 2, 3}), false, 0.0},
                    // Views 90° apart match only a wave off (18° apart),
                    // and the links agree with one another.
                    Case{"level_views_90_degrees_apart", views_of("ring8_e00", {0, 2, 4}), false, 0.0},
                    // Each side seen from two heights: the two views of a
                    // side are placed at one azimuth.
                    Case{"two_rings_first_four_views_detected",
                         [] {
                             auto v = views_of("ring8_e00", {0, 1, 2, 3});
                             for (const auto& above : views_of("ring8_e10", {0, 1, 2, 3})) v.push_back(above);
                             return v;
                         }(),
                         true, 3.0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
