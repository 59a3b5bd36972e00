// The stitch subcommand on path-traced photographs of a dark glazed vase
// whose white bands repeat round it (a wave five times, a row of seven
// arcs, and one band that goes only part of the way round), with the
// vase's exact silhouettes as masks. The repeats match views a repeat or
// two from their sides as strongly as their neighbours: the placement must
// follow the links that agree round the ring, and a placement that still
// contradicts the links found must say so.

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

// A few views of one ring, their photographs with their true silhouettes.
struct Case {
    const char* name;
    const char* ring;
    std::vector<int> views;
    bool placed;  // every view within 4° of its side
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BandedVaseStitch : public testing::TestWithParam<Case> {};

TEST_P(BandedVaseStitch, PlacedByTheLinksThatAgreeOrWarned) {
    const Case& c = GetParam();
    const fs::path folder = ring_folder(c.ring);
    const fs::path dir = ostrel_test::fresh_test_folder("ostrel_banded_vase_");
    std::vector<std::string> words{"stitch"};
    for (int v : c.views) words.push_back((folder / (view_name(v) + ".jpg")).string());
    words.push_back("--masks");
    for (int v : c.views) words.push_back((folder / "truth" / (view_name(v) + ".png")).string());
    words.insert(words.end(), {"--mask", (dir / "m.png").string(), "--unrolling", (dir / "u.png").string()});
    const ostrel_test::Outcome out = ostrel_test::run_program(OSTREL2_EXE, words);
    std::printf("%s", out.err.c_str());
    ASSERT_EQ(out.status, 0) << out.err;

    const std::map<std::size_t, double> placed = reported_azimuths(out.err);
    const std::optional<double> first = true_azimuth(folder, c.views.front());
    ASSERT_TRUE(first);
    double worst = 0.0;
    for (std::size_t k = 0; k < c.views.size(); ++k) {
        const auto truth = true_azimuth(folder, c.views[k]);
        ASSERT_TRUE(truth) << "view " << k;
        ASSERT_TRUE(placed.contains(k)) << "view " << k << " not placed";
        worst = std::max(worst, std::abs(std::remainder(placed.at(k) - (*truth - *first), 360.0)));
    }
    std::printf("[ figure   ] %s: worst view %.1f° from its side\n", c.name, worst);
    if (c.placed) { EXPECT_LT(worst, 4.0); }
    // A placement a repeat off anywhere is never silent: the report names
    // the links it contradicts. (An open chain of views warns even when it
    // is right: nothing round the ring tells it from a repeat off.)
    if (worst >= 4.0) {
        EXPECT_NE(out.err.find("Warning: the placement may stand a repeat of the pattern off: the placed views "
                               "contradict links found between them"),
                  std::string::npos);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, BandedVaseStitch,
    testing::Values(Case{"level_first_four_views", "ring8_e00", {0, 1, 2, 3}, true},
                    // The arcs link views 0 and 1 only a repeat off here,
                    // and views 0 and 3 a double wave off.
                    Case{"from_above_first_four_views", "ring8_e10", {0, 1, 2, 3}, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
