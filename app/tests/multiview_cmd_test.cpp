// The stitch and fit-proxy subcommands through the ostrel2 executable, on a
// rendered ring of photographs with their exact masks beside them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/app/multiview_report.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;
using ostrel::Texture;
using ostrel_test::Outcome;

constexpr double kDegree = std::numbers::pi / 180.0;

// A ring's photographs "v{i}.png" and their exact masks "v{i}_mask.png",
// rendered and written once per program into a folder of its own.
struct RingFiles {
    scene::Ring ring;
    fs::path folder;

    static std::string photo(std::size_t i) { return fmt::format("v{}.png", i); }
    static std::string mask(std::size_t i) { return fmt::format("v{}_mask.png", i); }
};

// The folders of the rings, removed when the program ends.
struct RingFolders {
    std::vector<fs::path> paths;
    ~RingFolders() {
        for (const fs::path& p : paths) {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    }
};

// Writes the ring's photographs and exact masks into a new folder.
RingFiles write_ring(const scene::RingOptions& o, const std::string& name) {
    static RingFolders folders;
    RingFiles out{scene::render_ring(o), fs::temp_directory_path() / fmt::format("ostrel_{}_{}", name, ::getpid())};
    folders.paths.push_back(out.folder);
    fs::remove_all(out.folder);
    fs::create_directories(out.folder);
    for (std::size_t i = 0; i < out.ring.views.size(); ++i) {
        const auto& v = out.ring.views[i];
        EXPECT_TRUE(ostrel::io::save_png(out.folder / RingFiles::photo(i), v.rendered.photo));
        EXPECT_TRUE(ostrel::io::save_png(out.folder / RingFiles::mask(i), scene::mask_texture(v)));
    }
    return out;
}

// Eight 800 × 600 views 45° apart around a textured barrel, the camera
// pitched down 10° and rolled 3°, at 50 mm: what the stitch tests use.
const RingFiles& ring() {
    static const RingFiles files = [] {
        scene::RingOptions o;
        o.views = 8;
        o.width = 800;
        o.height = 600;
        o.focal_mm = 50.0;
        o.tilt = 10.0 * kDegree;
        o.roll = 3.0 * kDegree;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        return write_ring(o, "stitch_ring");
    }();
    return files;
}

// Two 1200 × 900 views 45° apart of the same barrel at 50 mm, pitched down
// `tilt` and rolled `roll` (degrees): what the fit-proxy tests use. The
// levelling's tilt is measured more closely at this size.
struct Pose {
    double tilt = 10.0;
    double roll = 3.0;
};
void PrintTo(const Pose& p, std::ostream* os) { *os << "tilt " << p.tilt << "°, roll " << p.roll << "°"; }
const RingFiles& fit_ring(Pose pose = {}) {
    static std::map<std::pair<double, double>, RingFiles> rings;
    const auto key = std::pair{pose.tilt, pose.roll};
    if (auto it = rings.find(key); it != rings.end()) return it->second;
    scene::RingOptions o;
    o.azimuths = {0.0, 45.0 * kDegree};
    o.width = 1200;
    o.height = 900;
    o.focal_mm = 50.0;
    o.tilt = pose.tilt * kDegree;
    o.roll = pose.roll * kDegree;
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    return rings.emplace(key, write_ring(o, fmt::format("fit_ring_{}", rings.size()))).first->second;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The warning lines, in order.
std::vector<std::string> warnings_of(const std::string& text) {
    std::vector<std::string> warnings;
    for (std::string& line : lines_of(text))
        if (line.starts_with("Warning: ")) warnings.push_back(std::move(line));
    return warnings;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The number after `key` in the line, e.g. "roll " in "…, roll +2.97°".
double number_after(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    EXPECT_NE(at, std::string::npos) << key << " in " << line;
    return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + key.size(), nullptr);
}

// A run of ostrel2 in a fresh folder of the test's own.
class MultiviewCmd : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ostrel_test::fresh_test_folder("ostrel_multiview_"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path path(const std::string& name) const { return dir_ / name; }
    // Photograph i of the ring as "{name}.png", with its mask beside it as
    // "{name}_mask.png" unless `mask` is false.
    void photo(const RingFiles& from, std::size_t i, const std::string& name, bool mask = true) const {
        fs::copy_file(from.folder / RingFiles::photo(i), path(name + ".png"));
        if (mask) fs::copy_file(from.folder / RingFiles::mask(i), path(name + "_mask.png"));
    }
    void save(const std::string& name, const Texture& image) const {
        ASSERT_TRUE(ostrel::io::save_png(path(name), image));
    }
    Outcome run(const std::vector<std::string>& words) const {
        const Outcome o = ostrel_test::run_program(OSTREL2_EXE, words, dir_.string());
        std::printf("$ ostrel2 %s\n%s", joined(words).c_str(), o.err.c_str());
        return o;
    }
    Texture load(const std::string& name) const {
        auto t = ostrel::io::load_rgba(path(name));
        EXPECT_TRUE(t) << name;
        return t ? std::move(*t) : Texture{};
    }
    // The names of the files in the folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

Texture plain(std::size_t w, std::size_t h) {
    return Texture::create(w, h, std::vector<std::uint8_t>(w * h * 4, 180));
}

// ------------------------------------------------------------------ stitch

class StitchCmd : public MultiviewCmd {};

TEST_F(StitchCmd, RingOfEightPrintsItsLinesInOrderAndWritesItsFiles) {
    std::vector<std::string> words{"stitch"};
    for (std::size_t i = 0; i < 8; ++i) {
        photo(ring(), i, fmt::format("v{}", i));
        words.push_back(fmt::format("v{}.png", i));
    }
    for (const char* w : {"--views", "views", "--mask", "m.png", "--unrolling", "u.png"}) words.push_back(w);
    const Outcome o = run(words);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;

    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 18u) << o.err;
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(lines[i], fmt::format("view {}: v{}.png (mask: v{}_mask.png)", i, i, i));
    const std::string values = R"(, axis [+-]\d+\.\d\d°, tilt [+-]\d+\.\d°, focal \d+ mm \((Joint|Loop|Default)\), )"
                               R"(handles (None|Left|Right|Double), \d+ features)";
    EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(view 0: azimuth [+-]\d+\.\d° \(reference\))" + values)))
        << lines[8];
    // Azimuths in degrees, signed, around the reference: view i was taken
    // i × 45° round.
    for (std::size_t i = 0; i < 8; ++i) {
        const double azimuth = number_after(lines[8 + i], "azimuth ");
        const double off = std::remainder(azimuth - 45.0 * static_cast<double>(i), 360.0);
        EXPECT_LT(std::abs(off), 1.0) << lines[8 + i];
    }
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_TRUE(std::regex_match(
            lines[8 + i],
            std::regex(fmt::format(R"(view {}: azimuth [+-]\d+\.\d° \(linked to view \d by \d+ matches\))", i) + values)))
            << lines[8 + i];
    // The eight views close the ring.
    EXPECT_TRUE(std::regex_match(lines[16], std::regex(R"(camera distance \d+\.\d × largest radius, loop closure error \d+\.\d\d°)")))
        << lines[16];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[17], m,
                                 std::regex(R"(coverage (\d+) % of the circumference, \d+\.\d s; render with --rotation (0|0\.\d{0,2}[1-9]) to centre it)")))
        << lines[17];
    EXPECT_EQ(m[1].str(), "100");
    const std::string rotation = m[2].str();

    // The stitched images, and every view's own unrolling at their size.
    EXPECT_FALSE(load("m.png").data.empty());
    const Texture unrolling = load("u.png");
    EXPECT_GT(unrolling.width, 8u);
    EXPECT_GT(unrolling.height, 2u);
    for (std::size_t i = 0; i < 8; ++i) {
        const Texture view = load(fmt::format("views/view_{}.png", i));
        EXPECT_EQ(view.width, unrolling.width) << i;
        EXPECT_EQ(view.height, unrolling.height) << i;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"m.png", "u.png", "v0.png", "v0_mask.png", "v1.png", "v1_mask.png",
                                                  "v2.png", "v2_mask.png", "v3.png", "v3_mask.png", "v4.png",
                                                  "v4_mask.png", "v5.png", "v5_mask.png", "v6.png", "v6_mask.png",
                                                  "v7.png", "v7_mask.png", "views"}));

    // The printed rotation is one that render takes.
    const Outcome r = run({"render", "-m", "m.png", "-u", "u.png", "--rotation", rotation, "-o", "r.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("r.png")));
}

TEST_F(StitchCmd, GivenFocalLengthReferenceAndWorkingSize) {
    for (std::size_t i = 0; i < 3; ++i) photo(ring(), i, fmt::format("v{}", i));
    const Outcome o = run({"stitch", "v0.png", "v1.png", "v2.png", "--focal", "50"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 8u) << o.err;
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_NE(lines[i].find(", focal 50 mm (Manual), "), std::string::npos) << lines[i];
    EXPECT_NE(lines[3].find(" (reference), "), std::string::npos) << lines[3];
    const Texture full = load("unrolling.png");
    EXPECT_TRUE(fs::exists(path("mask.png")));

    // Another reference view, and working copies three quarters as wide:
    // the unrolling's width follows the vessel's radius in working pixels.
    const Outcome other = run({"stitch", "v0.png", "v1.png", "v2.png", "--focal", "50", "--reference", "1",
                               "--max-size", "600", "--unrolling", "smaller.png"});
    ASSERT_EQ(other.status, 0) << other.err;
    const std::vector<std::string> again = lines_of(other.err);
    ASSERT_EQ(again.size(), 8u) << other.err;
    EXPECT_TRUE(std::regex_search(again[4], std::regex(R"(^view 1: azimuth [+-]0\.\d° \(reference\), )"))) << again[4];
    EXPECT_NE(again[3].find("(linked to view "), std::string::npos) << again[3];
    const Texture smaller = load("smaller.png");
    EXPECT_NEAR(static_cast<double>(smaller.width) / static_cast<double>(full.width), 0.75, 0.05);
}

TEST_F(StitchCmd, UnrollingThatCannotBeWrittenLeavesTheOldFile) {
    for (std::size_t i = 0; i < 3; ++i) photo(ring(), i, fmt::format("v{}", i));
    ostrel_test::write_text(path("u.jpg"), "an older unrolling");
    const Outcome o = run({"stitch", "v0.png", "v1.png", "v2.png", "--focal", "50", "--unrolling", "u.jpg"});
    EXPECT_EQ(o.status, 1);
    // Everything is printed first; the mask is written before the unrolling.
    const auto at = o.err.find("Error: cannot write u.jpg\n\nCaused by:\n    ");
    ASSERT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(lines_of(o.err.substr(0, at)).size(), 8u) << o.err;
    EXPECT_NE(o.err.find("\ncoverage "), std::string::npos);
    EXPECT_EQ(ostrel_test::read_text(path("u.jpg")), "an older unrolling");
    EXPECT_TRUE(fs::exists(path("mask.png")));
}

TEST_F(StitchCmd, AngleThatKeepsNothingOfTheViewsFailsAndWritesNothing) {
    // A stitch covering none of the circumference, as its report prints it,
    // is no result: the run fails after its report, before any output.
    for (std::size_t i = 0; i < 3; ++i) photo(ring(), i, fmt::format("v{}", i));
    for (const char* angle : {"0.01", "0.5"}) {
        const Outcome o = run({"stitch", "v0.png", "v1.png", "v2.png", "--focal", "50", "--max-view-angle", angle});
        EXPECT_EQ(o.status, 1) << angle;
        EXPECT_NE(o.err.find("\ncoverage 0 % of the circumference, "), std::string::npos) << o.err;
        EXPECT_TRUE(o.err.ends_with(fmt::format("Error: the stitch covers none of the circumference: --max-view-angle "
                                                "{}° keeps too little of each view; give a larger angle (80° by "
                                                "default)\n",
                                                angle)))
            << o.err;
        EXPECT_FALSE(fs::exists(path("mask.png")));
        EXPECT_FALSE(fs::exists(path("unrolling.png")));
    }
}

// Eight views 45° apart of a pot whose only pattern is a zig-zag band of
// `teeth` teeth: views match one another whole repeats away from their true
// offsets, and the placement piles them onto a few azimuths.
const RingFiles& band_ring(int teeth) {
    static std::map<int, RingFiles> rings;
    if (auto it = rings.find(teeth); it != rings.end()) return it->second;
    return rings.emplace(teeth, write_ring(scene::repeating_band_ring(teeth), fmt::format("band_ring_{}", teeth)))
        .first->second;
}

class FoldedRing : public MultiviewCmd, public ::testing::WithParamInterface<int> {};

TEST_P(FoldedRing, IsWarnedOfNamingTheViewsPiledOnOneAzimuth) {
    std::vector<std::string> words{"stitch"};
    for (std::size_t i = 0; i < 8; ++i) {
        photo(band_ring(GetParam()), i, fmt::format("v{}", i));
        words.push_back(fmt::format("v{}.png", i));
    }
    const Outcome o = run(words);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_GE(lines.size(), 18u) << o.err;
    const std::string head = "Warning: the placement looks folded onto itself: different photographs were placed at "
                             "one azimuth, ";
    const auto warning = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(head); });
    ASSERT_NE(warning, lines.end()) << o.err;
    EXPECT_TRUE(warning->ends_with(
        ". A pattern that repeats round the vessel matches views whole repeats apart; try more photographs taken "
        "closer together, a --reference whose photograph shows a side without the repeating pattern, or --views to "
        "look at each view's unrolling (mask files do not help here)"))
        << *warning;
    // Every pile it names is one the report shows: views taken 45° and more
    // apart, placed within a degree of the pile's azimuth.
    const std::regex pile(R"(views ([\d, and]+) \(([^)]*)\) at ([+-]\d+\.\d)°)");
    std::size_t piles = 0;
    for (std::sregex_iterator m(warning->begin(), warning->end(), pile), end; m != end; ++m, ++piles) {
        const double azimuth = std::stod((*m)[3].str());
        const std::regex number(R"(\d+)");
        const std::string numbers = (*m)[1].str();
        std::size_t views = 0;
        for (std::sregex_iterator v(numbers.begin(), numbers.end(), number), stop; v != stop; ++v, ++views) {
            const std::size_t view = std::stoul(v->str());
            ASSERT_LT(view, 8u);
            EXPECT_NE((*m)[2].str().find(fmt::format("v{}.png", view)), std::string::npos) << *warning;
            EXPECT_LT(std::abs(std::remainder(number_after(lines[8 + view], "azimuth ") - azimuth, 360.0)), 1.0)
                << lines[8 + view];
        }
        EXPECT_GE(views, 2u) << (*m)[0];
    }
    EXPECT_GE(piles, 1u) << *warning;
}

INSTANTIATE_TEST_SUITE_P(Teeth, FoldedRing, ::testing::Values(18, 24, 36),
                         [](const auto& info) { return std::to_string(info.param); });

// Three rings of the textured barrel at the same eight azimuths, level and
// from 5° and 10° above: every side is seen from three heights, and the
// views of one side are placed at one azimuth by right. They are no pile of
// a folded ring, and nothing warns.
TEST_F(StitchCmd, RingsFromThreeHeightsAtTheSameAzimuthsAreNoFold) {
    std::vector<std::string> words{"stitch"};
    const double tilts[] = {0.0, 5.0, 10.0};
    for (const double tilt : tilts) {
        scene::RingOptions o;
        o.views = 8;
        o.width = 800;
        o.height = 600;
        o.focal_mm = 50.0;
        o.tilt = tilt * kDegree;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        const RingFiles rings = write_ring(o, fmt::format("height_ring_{}", tilt));
        for (std::size_t i = 0; i < 8; ++i) {
            photo(rings, i, fmt::format("t{}_v{}", tilt, i));
            words.push_back(fmt::format("t{}_v{}.png", tilt, i));
        }
    }
    for (const char* w : {"--focal", "50"}) words.push_back(w);
    const Outcome o = run(words);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_GE(lines.size(), 48u) << o.err;
    for (std::size_t k = 0; k < 24; ++k) {
        const double off = std::remainder(number_after(lines[24 + k], "azimuth ") - 45.0 * static_cast<double>(k % 8), 360.0);
        EXPECT_LT(std::abs(off), 1.0) << lines[24 + k];
    }
    EXPECT_EQ(warnings_of(o.err), std::vector<std::string>{}) << o.err;
}

// Twelve views 30° apart, 5° from above, of a vase whose back (120° to
// 210°) is plain: views 4 to 7 find little there, and some neighbours on
// it are not matched, but the chain round the other side places every view
// right. Nothing in it repeats, and nothing warns of a repeat: a pair of
// close views not matched says nothing where one of them shows too little
// to match by.
TEST_F(StitchCmd, TwelveViewsRoundAVesselWithAPlainBackAreNoRepeat) {
    scene::RingOptions o = scene::studio_ring(scene::Shape::Vase, 0.3, 5.0, 0.0, scene::Backdrop::Sweep, 12, 800);
    o.texture.plain_arc = std::array<double, 2>{120.0 * kDegree, 210.0 * kDegree};
    const RingFiles plain = write_ring(o, "plain_back_ring");
    std::vector<std::string> words{"stitch"};
    for (std::size_t i = 0; i < 12; ++i) {
        photo(plain, i, fmt::format("v{}", i));
        words.push_back(fmt::format("v{}.png", i));
    }
    const Outcome o12 = run(words);
    ASSERT_EQ(o12.status, 0) << o12.err;
    const std::vector<std::string> lines = lines_of(o12.err);
    ASSERT_GE(lines.size(), 26u) << o12.err;
    for (std::size_t k = 0; k < 12; ++k) {
        const double off = std::remainder(number_after(lines[12 + k], "azimuth ") - 30.0 * static_cast<double>(k), 360.0);
        EXPECT_LT(std::abs(off), 3.0) << lines[12 + k];
    }
    for (const std::string& w : warnings_of(o12.err)) {
        EXPECT_EQ(w.find("repeat of the pattern"), std::string::npos) << w;
        EXPECT_EQ(w.find("folded"), std::string::npos) << w;
    }
}

// How a stitch's report stands against the truth: per view its distance
// from its side in degrees (the views' true azimuths in `truth`, radians,
// each measured against view 0 as the report places them), and the views a
// warning names as standing off ("view 3 (…) may stand 144° off").
struct ReportAgainstTruth {
    std::vector<double> off;
    std::vector<std::size_t> named;
    std::size_t views_off = 0;  // more than 5° from their side
};
ReportAgainstTruth against_truth(const std::string& err, const std::vector<double>& truth) {
    ReportAgainstTruth out;
    const std::vector<std::string> lines = lines_of(err);
    for (std::size_t k = 0; k < truth.size(); ++k) {
        const std::string head = fmt::format("view {}: azimuth ", k);
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(head); });
        EXPECT_NE(line, lines.end()) << "view " << k << " not placed";
        const double placed = line == lines.end() ? std::nan("") : number_after(*line, head);
        out.off.push_back(std::abs(std::remainder(placed - (truth[k] - truth[0]) / kDegree, 360.0)));
        if (!(out.off.back() <= 5.0)) ++out.views_off;
    }
    const std::regex named(R"(views? ([\d, and]+?)(?: \([^)]*\))? may stand \d+° off)");
    for (const std::string& w : warnings_of(err))
        for (std::sregex_iterator m(w.begin(), w.end(), named), end; m != end; ++m) {
            const std::string numbers = (*m)[1].str();
            const std::regex number(R"(\d+)");
            for (std::sregex_iterator v(numbers.begin(), numbers.end(), number), stop; v != stop; ++v)
                out.named.push_back(std::stoul(v->str()));
        }
    return out;
}

// Two rings of eight views of a jar glazed dark with a white zig-zag band,
// level and from 10° above: the stitch places some views through weak links
// a repeat of the band off and closes its ring, while links with many times
// their matches contradict it. A placement with views off is warned of as a
// whole, without a loop closure figure; a view named as standing off does.
TEST_F(StitchCmd, TwoRingsOfABandedJarPlacedThroughWeakLinksAreWarnedOfAsAWhole) {
    std::vector<std::string> words{"stitch"};
    std::vector<double> truth;
    for (const double tilt : {0.0, 10.0}) {
        const RingFiles rings = write_ring(scene::banded_jar_ring(8, tilt), fmt::format("banded_jar_{}", tilt));
        for (std::size_t i = 0; i < 8; ++i) {
            photo(rings, i, fmt::format("t{}_v{}", tilt, i));
            words.push_back(fmt::format("t{}_v{}.png", tilt, i));
            truth.push_back(rings.ring.views[i].azimuth);
        }
    }
    const Outcome o = run(words);
    ASSERT_EQ(o.status, 0) << o.err;
    const ReportAgainstTruth r = against_truth(o.err, truth);
    ASSERT_GT(r.views_off, 0u) << "the rings are no longer placed a repeat off, which is what this test is about";
    const std::vector<std::string> warnings = warnings_of(o.err);
    const auto repeat = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.starts_with("Warning: the placement may stand a repeat of the pattern off: ");
    });
    ASSERT_NE(repeat, warnings.end()) << o.err;
    // Of the placement as a whole: it does not begin by naming views.
    EXPECT_FALSE(std::regex_search(*repeat, std::regex(R"(off: views? \d)"))) << *repeat;
    EXPECT_EQ(o.err.find("loop closure error"), std::string::npos) << o.err;
    for (const std::size_t v : r.named) EXPECT_GT(r.off.at(v), 5.0) << "view " << v << " named: " << *repeat;
}

// Eleven views 30° apart, 5° from above, of a vase whose only repeating
// pattern is a zig-zag band of 10 teeth, placed within a few degrees of
// their sides: links that match the band a repeat off contradict the
// placement, and its ring does not close. The warning says what the links
// measured and names no view as standing off.
TEST_F(StitchCmd, ARightPlacementThatRepeatLinksContradictNamesNoViewAsOff) {
    scene::RingOptions o = scene::studio_ring(scene::Shape::Vase, 0.3, 5.0, 0.0, scene::Backdrop::Sweep, 12, 800);
    o.texture.zigzag = scene::ZigzagBand{.teeth = 10};
    const RingFiles zigzag = write_ring(o, "zigzag_ring");
    std::vector<std::string> words{"stitch"};
    std::vector<double> truth;
    for (std::size_t i = 0; i < 12; ++i) {
        if (i == 6) continue;
        photo(zigzag, i, fmt::format("v{}", i));
        words.push_back(fmt::format("v{}.png", i));
        truth.push_back(zigzag.ring.views[i].azimuth);
    }
    const Outcome run11 = run(words);
    ASSERT_EQ(run11.status, 0) << run11.err;
    const ReportAgainstTruth r = against_truth(run11.err, truth);
    EXPECT_EQ(r.views_off, 0u) << run11.err;
    EXPECT_EQ(r.named, std::vector<std::size_t>{}) << run11.err;
    for (const std::string& w : warnings_of(run11.err)) {
        EXPECT_EQ(w.find("° off"), std::string::npos) << w;
        EXPECT_EQ(w.find("misplaced"), std::string::npos) << w;
    }
}

// Refusals that come before any file is read: none of the named files
// exists, so the report is the refusal alone.
struct Refusal {
    std::vector<std::string> words;
    std::string err;  // the whole of standard error
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << joined(r.words); }

class Refused : public MultiviewCmd, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, BeforeAnyFileIsRead) {
    const Outcome o = run(GetParam().words);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, GetParam().err);
    EXPECT_TRUE(o.out.empty());
}

const std::string kStitchMasks = "Error: give one mask per photograph (or none)\n";
const std::string kFitMasks = "Error: give one mask per photograph\n";
const std::string kTilt = "Error: --tilt must be a finite number of degrees\n";
const std::string kViewAngle = "Error: --max-view-angle must be more than 0 and at most 90 degrees\n";
const std::string kFocal = "Error: --focal: a focal length in mm, `inf` or `auto`\n";

INSTANTIATE_TEST_SUITE_P(
    All, Refused,
    ::testing::Values(
        Refusal{{"stitch", "a.png", "b.png", "c.png", "--masks", "a_m.png", "b_m.png"}, kStitchMasks},
        Refusal{{"stitch", "a.png", "--masks", "a_m.png", "b_m.png"}, kStitchMasks},
        Refusal{{"stitch", "a.png", "b.png", "c.png", "--masks", "a_m.png", "b_m.png", "--tilt", "nan"}, kStitchMasks},
        Refusal{{"stitch", "a.png", "--tilt", "nan"}, kTilt},
        Refusal{{"stitch", "a.png", "--tilt", "inf"}, kTilt},
        Refusal{{"stitch", "a.png", "--tilt", "-inf"}, kTilt},
        Refusal{{"stitch", "a.png", "--max-view-angle", "inf"}, kViewAngle},
        Refusal{{"stitch", "a.png", "--max-view-angle", "nan"}, kViewAngle},
        // Angles that leave nothing of a view, reach behind its outline or
        // overflow the patch sizes.
        Refusal{{"stitch", "a.png", "--max-view-angle", "0"}, kViewAngle},
        Refusal{{"stitch", "a.png", "--max-view-angle=-1"}, kViewAngle},
        Refusal{{"stitch", "a.png", "--max-view-angle", "90.5"}, kViewAngle},
        Refusal{{"stitch", "a.png", "--max-view-angle", "1e308"}, kViewAngle},
        Refusal{{"stitch", "a.png", "--max-view-angle=-0"}, kViewAngle},
        // Focal lengths that are no positive number, before any photograph.
        Refusal{{"stitch", "a.png", "b.png", "--focal", "0"}, kFocal},
        Refusal{{"stitch", "a.png", "--focal=-50"}, kFocal},
        Refusal{{"stitch", "a.png", "--focal", "1"}, kFocal},
        Refusal{{"stitch", "a.png", "--focal", "nan"}, kFocal},
        Refusal{{"stitch", "a.png", "--focal", "Auto"}, kFocal},
        Refusal{{"stitch", "a.png", "--focal", "0", "--max-view-angle", "0"}, kFocal},
        Refusal{{"fit-proxy", "a.png", "--focal", "0"}, kFocal},
        Refusal{{"fit-proxy", "a.png", "b.png", "--focal=-5"}, kFocal},
        Refusal{{"fit-proxy", "a.png", "--focal", "fifty"}, kFocal},
        Refusal{{"fit-proxy", "a.png", "b.png", "--masks", "a_m.png"}, kFitMasks},
        Refusal{{"fit-proxy", "a.png", "--masks", "a_m.png", "b_m.png"}, kFitMasks},
        Refusal{{"fit-proxy", "a.png", "b.png", "--masks", "a_m.png", "--tilt", "nan"}, kFitMasks},
        Refusal{{"fit-proxy", "a.png", "--tilt", "nan"}, kTilt},
        Refusal{{"fit-proxy", "a.png", "--tilt", "-inf"}, kTilt},
        // Usable values, negative tilts too, go on to the photographs.
        Refusal{{"stitch", "a.png", "--tilt", "-5", "--max-view-angle", "90", "--focal", "1.5"},
                "view 0: a.png (mask: from background)\nError: a.png\n\nCaused by:\n    No such file or directory\n"},
        Refusal{{"stitch", "a.png", "--max-view-angle", "0.01", "--focal", "inf"},
                "view 0: a.png (mask: from background)\nError: a.png\n\nCaused by:\n    No such file or directory\n"},
        Refusal{{"fit-proxy", "a.png", "--tilt", "-5"}, "Error: a.png\n\nCaused by:\n    No such file or directory\n"}),
    [](const auto& info) { return std::to_string(info.index); });

// Photographs and masks that cannot be read or decoded, and focal lengths
// refused before any of the photographs is read.
TEST_F(MultiviewCmd, UnreadableInputsAndBadFocalLengths) {
    photo(ring(), 0, "v0");
    photo(ring(), 1, "v1");
    ostrel_test::write_text(path("bad.png"), "not an image");
    fs::create_directories(path("folder.png"));
    const std::string focal = kFocal;
    struct Case {
        std::vector<std::string> words;
        std::string err;  // the whole of standard error, or its start when `prefix`
        bool prefix = false;
    };
    const Case cases[] = {
        // The photograph's bytes are read first: its path, caused by the
        // system's error, after its view line.
        {{"stitch", "v0.png", "missing.png"},
         "view 0: v0.png (mask: v0_mask.png)\nview 1: missing.png (mask: from background)\n"
         "Error: missing.png\n\nCaused by:\n    No such file or directory\n"},
        {{"stitch", "folder.png"}, "view 0: folder.png (mask: from background)\nError: folder.png\n\nCaused by:\n    ",
         true},
        {{"stitch", "bad.png"}, "view 0: bad.png (mask: from background)\nError: cannot read image bad.png\n\nCaused by:\n",
         true},
        // A given mask is read before the view's line.
        {{"stitch", "v0.png", "--masks", "bad.png"}, "Error: cannot read image bad.png\n\nCaused by:\n", true},
        {{"stitch", "v0.png", "v1.png", "--masks", "v0_mask.png", "nothing.png"},
         "view 0: v0.png (mask: v0_mask.png)\nError: cannot read image nothing.png\n\nCaused by:\n", true},
        // fit-proxy prints nothing while loading.
        {{"fit-proxy", "v0.png", "missing.png"}, "Error: missing.png\n\nCaused by:\n    No such file or directory\n"},
        {{"fit-proxy", "bad.png"}, "Error: cannot read image bad.png\n\nCaused by:\n", true},
        {{"fit-proxy", "v0.png", "--masks", "bad.png"}, "Error: cannot read image bad.png\n\nCaused by:\n", true},
        // The focal length is judged before any photograph is read, so no
        // view line comes first and no detection can fail in its place.
        {{"stitch", "v0.png", "v1.png", "--focal", "1"}, focal},
        {{"stitch", "v0.png", "--focal", "0.5"}, focal},
        {{"stitch", "v0.png", "missing.png", "--focal=-3"}, focal},
        {{"fit-proxy", "v0.png", "v1.png", "--focal", "1"}, focal},
        {{"fit-proxy", "bad.png", "--focal", "0"}, focal},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.words);
        EXPECT_EQ(o.status, 1) << joined(c.words);
        if (c.prefix) {
            EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << joined(c.words);
            EXPECT_GT(o.err.size(), c.err.size()) << joined(c.words);  // a cause follows
        } else {
            EXPECT_EQ(o.err, c.err) << joined(c.words);
        }
    }
}

// A photograph cut off part way decodes with its missing rows filled in:
// every subcommand that reads it refuses it as truncated, naming the file,
// rather than taking the half-grey picture (and then finding no vessel).
TEST_F(MultiviewCmd, ATruncatedJpegIsSaidToBeTruncated) {
    photo(ring(), 0, "v0", false);
    const Texture v0 = load("v0.png");
    const auto whole = ostrel_test::jpeg_bytes(static_cast<int>(v0.width), static_cast<int>(v0.height),
                                               [&](int x, int y, std::uint8_t* c) {
                                                   std::copy_n(v0.pixel(static_cast<std::size_t>(x),
                                                                        static_cast<std::size_t>(y)),
                                                               3, c);
                                               });
    std::ofstream(path("cut.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() * 2 / 5));
    const std::string said = "Error: cannot read image cut.jpg\n\nCaused by:\n    the JPEG file is truncated\n";
    for (const std::vector<std::string>& words : {std::vector<std::string>{"stitch", "cut.jpg"},
                                                  std::vector<std::string>{"fit-proxy", "cut.jpg"},
                                                  std::vector<std::string>{"detect-vessel", "cut.jpg"}}) {
        const Outcome o = run(words);
        EXPECT_EQ(o.status, 1) << joined(words);
        EXPECT_TRUE(o.err.ends_with(said)) << joined(words);
    }
    EXPECT_FALSE(fs::exists(path("cut_mask.png"))) << "no mask written from the damaged photograph";
}

// Where each view's mask comes from, as its line names it; a missing last
// photograph ends each run once the views before it are loaded.
TEST_F(StitchCmd, MaskLabels) {
    photo(ring(), 0, "a");
    photo(ring(), 1, "b", false);
    fs::create_directories(path("sub"));
    fs::copy_file(path("a.png"), path("sub/c-e.png"));
    fs::copy_file(path("a_mask.png"), path("sub/c_mask.png"));
    fs::copy_file(path("a_mask.png"), path("given.png"));
    const std::string missing = "Error: z.png\n\nCaused by:\n    No such file or directory\n";
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {{"stitch", "a.png", "b.png", "sub/c-e.png", "z.png"},
         "view 0: a.png (mask: a_mask.png)\nview 1: b.png (mask: from background)\n"
         "view 2: sub/c-e.png (mask: sub/c_mask.png)\nview 3: z.png (mask: from background)\n" + missing},
        // Detection runs on b while it loads, and finds the vessel.
        {{"stitch", "a.png", "b.png", "z.png", "--detect-vessel"},
         "view 0: a.png (mask: a_mask.png)\nview 1: b.png (mask: vessel detection)\n"
         "view 2: z.png (mask: vessel detection)\n" + missing},
        // Given masks are named as given, and no file beside is looked for.
        {{"stitch", "a.png", "b.png", "z.png", "--masks", "given.png", "./a_mask.png", "given.png"},
         "view 0: a.png (mask: given.png)\nview 1: b.png (mask: ./a_mask.png)\nview 2: z.png (mask: given.png)\n" +
             missing},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.words);
        EXPECT_EQ(o.status, 1) << joined(c.words);
        EXPECT_EQ(o.err, c.err) << joined(c.words);
    }
}

TEST_F(MultiviewCmd, NoVesselDetected) {
    save("blank.png", plain(320, 240));
    photo(ring(), 0, "v0");
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {{"stitch", "blank.png", "--detect-vessel"},
         "view 0: blank.png (mask: vessel detection)\nError: no vessel detected in blank.png\n"},
        {{"stitch", "v0.png", "blank.png", "--detect-vessel"},
         "view 0: v0.png (mask: v0_mask.png)\nview 1: blank.png (mask: vessel detection)\n"
         "Error: no vessel detected in blank.png\n"},
        // fit-proxy always detects where there is no mask.
        {{"fit-proxy", "v0.png", "blank.png"}, "Error: no vessel detected in blank.png\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.words);
        EXPECT_EQ(o.status, 1) << joined(c.words);
        EXPECT_EQ(o.err, c.err) << joined(c.words);
    }
    EXPECT_FALSE(fs::exists(path("proxy.png")));
    EXPECT_FALSE(fs::exists(path("proxy_1.png")));
}

// A mask is compared with its photograph's own size: a half-size mask is
// refused also at the working size that reduces the photograph to the
// mask's size.
TEST_F(MultiviewCmd, AHalfSizeMaskIsRefusedAtEveryWorkingSize) {
    photo(ring(), 0, "v0", false);
    save("half.png", ostrel::prep::working_copy(ostrel::View{.exif_focal_35mm = std::nullopt, .overrides = {}, .image = load("v0.png"), .mask = std::nullopt}, 400).image);
    ASSERT_EQ(load("half.png").width, 400u);
    for (const char* command : {"stitch", "fit-proxy"})
        for (const char* max_size : {"400", "500"}) {
            const std::vector<std::string> words{command, "v0.png", "--masks", "half.png", "--max-size", max_size};
            const Outcome o = run(words);
            EXPECT_EQ(o.status, 1) << joined(words);
            EXPECT_TRUE(o.err.ends_with("mask and photograph differ in size\n")) << joined(words) << "\n" << o.err;
        }
}

// Each photograph is opened once: one that can be read only once (a pipe fed
// by another program) is read whole, and its pixels and EXIF data come from
// the same bytes.
TEST_F(MultiviewCmd, APhotographThatCanBeReadOnlyOnce) {
    photo(ring(), 0, "v0");
    const std::string bytes = ostrel_test::read_text(path("v0.png"));
    for (const char* command : {"stitch", "fit-proxy"}) {
        SCOPED_TRACE(command);
        const fs::path pipe = path("pipe.png");
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // The feeder writes the photograph once; a second open by the
        // program would wait for a writer that never comes, so the feeder
        // ends such a wait after a while by opening the pipe empty.
        std::thread feeder([&] {
            const int fd = ::open(pipe.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const int again = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (again >= 0) ::close(again);
        });
        const Outcome o = run({command, "pipe.png", "--masks", "v0_mask.png"});
        feeder.join();
        EXPECT_EQ(o.status, 0) << o.err;
    }
}

// A photograph's failure names the photograph as given; one whose mask was
// to come from a uniform background is told the ways on.
TEST_F(StitchCmd, AFailingPhotographIsNamed) {
    photo(ring(), 0, "v0");
    photo(ring(), 1, "v1");
    fs::create_directories(path("sub"));
    save("sub/blank.png", plain(320, 240));
    save("small_mask.png", plain(40, 30));
    // A vessel in front of a wall and a table, each with a gradient: the
    // uniform-background rule finds no whole vessel there.
    scene::RingOptions o;
    o.views = 1;
    o.focal_mm = 50.0;
    o.tilt = 10.0 * kDegree;
    o.backdrop = scene::Backdrop::Busy;
    save("room.png", scene::render_ring(o).views[0].rendered.photo);
    struct Case {
        std::vector<std::string> words;
        std::string error;  // the last line of standard error
    };
    const Case cases[] = {
        {{"stitch", "v0.png", "v1.png", "--masks", "v0_mask.png", "small_mask.png", "--focal", "50"},
         "Error: v1.png: mask and photograph differ in size"},
        {{"stitch", "v0.png", "sub/blank.png", "--focal", "50"},
         "Error: sub/blank.png: no vessel found against a uniform background; give its mask (sub/blank_mask.png or "
         "--masks) or use --detect-vessel"},
        {{"stitch", "room.png", "v1.png", "--focal", "50"},
         "Error: room.png: no vessel found against a uniform background; give its mask (room_mask.png or --masks) "
         "or use --detect-vessel"},
        {{"fit-proxy", "v0.png", "v1.png", "--masks", "small_mask.png", "v1_mask.png"},
         "Error: v0.png: mask and photograph differ in size"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.words);
        EXPECT_EQ(o.status, 1) << joined(c.words);
        const std::vector<std::string> lines = lines_of(o.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.error) << joined(c.words);
    }
    EXPECT_FALSE(fs::exists(path("unrolling.png")));
}

// A path-traced photograph of a dark glazed vase from 10° above whose white
// band all round is about as light as the paper sweep behind it: the mask
// from the uniform background would be the vase above the band alone, and
// its stitch a profile notched at the band. The photograph is refused and
// told the ways on; with the detection it is stitched.
TEST_F(MultiviewCmd, APhotographWhoseVesselLightPaintPartsIsRefused) {
    fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "testdata" / "dark_glazed_vase" / "ring8_e10" / "view_00.jpg",
                  path("v.jpg"));
    const Outcome refused = run({"stitch", "v.jpg"});
    EXPECT_EQ(refused.status, 1);
    const std::vector<std::string> lines = lines_of(refused.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "Error: v.jpg: light paint as light as the background parts the vessel into 2 pieces; the mask from the "
              "uniform background keeps 77 % of them; give its mask (v_mask.png or --masks) or use "
              "--detect-vessel");
    EXPECT_EQ(files(), std::vector<std::string>{"v.jpg"});

    const Outcome detected = run({"stitch", "v.jpg", "--detect-vessel"});
    EXPECT_EQ(detected.status, 0) << detected.err;
    EXPECT_TRUE(fs::exists(path("unrolling.png")));
}

// Views that cannot be placed: the report says which were, that the loop
// is not closed, and which photograph to try as the reference; the focal
// length of a lone placed view is not taken for measured.
TEST_F(StitchCmd, UnplacedViewsAndAnOpenLoopAreReported) {
    photo(ring(), 0, "a");
    photo(ring(), 4, "b");
    photo(ring(), 5, "c");
    photo(ring(), 1, "d");
    struct Case {
        std::vector<std::string> words;
        std::string warning;
    };
    const Case cases[] = {
        // Opposite sides: nothing in common.
        {{"stitch", "a.png", "b.png"},
         "Warning: only 1 of 2 views were placed; no other reference ties more photographs together by reliable "
         "matches"},
        // b and c are neighbours, a sees neither: either of them places two.
        {{"stitch", "a.png", "b.png", "c.png"},
         "Warning: only 1 of 3 views were placed; b.png is tied by reliable matches to 1 other photograph: try "
         "--reference 1"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.words);
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<std::string> lines = lines_of(o.err);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.back(), c.warning);
        EXPECT_TRUE(std::regex_match(lines[lines.size() - 3],
                                     std::regex(R"(camera distance \d+\.\d × largest radius, loop not closed)")))
            << lines[lines.size() - 3];
        // One placed view measures no focal length: it keeps its start value.
        const std::size_t n = c.words.size() - 1;
        EXPECT_NE(lines[n].find("(reference), "), std::string::npos) << lines[n];
        EXPECT_NE(lines[n].find(", focal 135 mm (Default), "), std::string::npos) << lines[n];
    }
    // Two pairs of neighbours on opposite sides: another reference places
    // two views again, so none is advised.
    const Outcome pairs = run({"stitch", "a.png", "d.png", "b.png", "c.png"});
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    EXPECT_EQ(warnings_of(pairs.err).front(),
              "Warning: only 2 of 4 views were placed; no other reference ties more photographs together by reliable "
              "matches");
    // With the suggested reference the two neighbours are placed, and no
    // advice leads back to the first one.
    const Outcome again = run({"stitch", "a.png", "b.png", "c.png", "--reference", "1"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(warnings_of(again.err).front(),
              "Warning: only 2 of 3 views were placed; no other reference ties more photographs together by reliable "
              "matches");
}

// A focal length that the stitch measured itself (no EXIF, no --focal)
// from views that do not close their loop round the vessel bends to fit
// them: the report says it is uncertain and how to give it, and keeps the
// figure. A ring that closes its loop, and a focal length given, need no
// such warning.
TEST_F(StitchCmd, AFocalLengthMeasuredWithoutAClosedLoopIsUncertain) {
    std::vector<std::string> ring_words{"stitch"};
    for (std::size_t i = 0; i < 8; ++i) {
        photo(ring(), i, fmt::format("v{}", i));
        ring_words.push_back(fmt::format("v{}.png", i));
    }
    const std::regex uncertain(
        R"(Warning: the focal length (\d+) mm was estimated from views that do not close their loop round the )"
        R"(vessel and is uncertain; give the lens's focal length with --focal \(35 mm equivalent\))");
    struct Case {
        const char* what;
        std::vector<std::string> words;
        bool closed;
        bool warned;
    };
    const Case cases[] = {
        {"free focal length, three neighbours: an open chain", {"stitch", "v0.png", "v1.png", "v2.png"}, false, true},
        {"free focal length, all the way round: a closed loop", ring_words, true, false},
        {"focal length given, an open chain", {"stitch", "v0.png", "v1.png", "v2.png", "--focal", "50"}, false, false},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.words);
        ASSERT_EQ(o.status, 0) << c.what << "\n" << o.err;
        const std::vector<std::string> lines = lines_of(o.err);
        const std::size_t n = c.words.size() - 1 - (c.words.back() == "50" ? 2 : 0);
        ASSERT_GE(lines.size(), 2 * n + 2) << o.err;
        EXPECT_EQ(lines[2 * n].ends_with("loop not closed"), !c.closed) << c.what << ": " << lines[2 * n];
        std::vector<std::smatch> found;
        for (const std::string& line : lines) {
            std::smatch m;
            if (std::regex_match(line, m, uncertain)) found.push_back(m);
        }
        ASSERT_EQ(found.size(), c.warned ? 1u : 0u) << c.what << "\n" << o.err;
        if (c.warned) {
            // The figure is kept, in the reference's line and the warning.
            EXPECT_NE(lines[n].find(fmt::format(", focal {} mm (Joint), ", found[0][1].str())), std::string::npos)
                << c.what << ": " << lines[n];
        }
    }
}

TEST_F(MultiviewCmd, ExternalMatcherWithoutItsScript) {
    if (fs::exists(fs::path(OSTREL_SOURCE_DIR) / "scripts" / "xfeat_lighterglue.py"))
        GTEST_SKIP() << "the matcher's script is present";
    ::unsetenv("OSTREL_XFEAT_CMD");
    const std::string not_found =
        "XFeat + LighterGlue worker script (scripts/xfeat_lighterglue.py) not found. Set OSTREL_XFEAT_CMD or place "
        "scripts/xfeat_lighterglue.py next to the executable.";
    for (std::size_t i = 0; i < 3; ++i) photo(ring(), i, fmt::format("v{}", i));
    const Outcome stitch = run({"stitch", "v0.png", "v1.png", "v2.png", "--matcher", "xfeat", "--focal", "50"});
    EXPECT_EQ(stitch.status, 1);
    EXPECT_EQ(stitch.err,
              "view 0: v0.png (mask: v0_mask.png)\nview 1: v1.png (mask: v1_mask.png)\nview 2: v2.png (mask: v2_mask.png)\n"
              "Error: " + not_found + "\n");
    const Outcome fit = run({"fit-proxy", "v0.png", "v1.png", "--matcher", "xfeat"});
    EXPECT_EQ(fit.status, 1);
    EXPECT_EQ(fit.err, "Error: " + not_found + "\n");
    EXPECT_FALSE(fs::exists(path("proxy_1.png")));
}

// The process id of `pid`'s parent, or 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
    const std::string stat = ostrel_test::read_text(fmt::format("/proc/{}/stat", pid));
    // "pid (name) state ppid …", where the name may hold spaces and parentheses.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Whether `pid` is a process that has ended but was not reaped yet.
bool is_zombie(pid_t pid) {
    const std::string stat = ostrel_test::read_text(fmt::format("/proc/{}/stat", pid));
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z';
}

// A stitch whose external matcher is at work when the program ends: by a
// signal it handles (Ctrl+C, a closed terminal, a kill sent to the program
// alone), which also removes the exchange folder that holds the
// photographs' patches, or by one it cannot handle sent to its whole
// process group, as a supervisor or `timeout -s KILL` does, or SIGQUIT
// (Ctrl+\). Each time the worker ends too, also when it is a wrapper (a
// shell script that runs the worker as its child, as an environment runner
// does) together with the worker it started.
TEST_F(MultiviewCmd, ExternalMatcherEndsWithTheProgram) {
    for (std::size_t i = 0; i < 3; ++i) photo(ring(), i, fmt::format("v{}", i));
    // A script without exec: the shell waits for the worker and reports after it.
    const fs::path wrapper = path("wrapper.sh");
    ostrel_test::write_text(wrapper, fmt::format("echo $$ > \"$1.wrapper\"\n"
                                                 "{} --pid \"$1\" --hang\n"
                                                 "echo worker ended >&2\n",
                                                 OSTREL_FAKE_XFEAT_WORKER));
    // A worker left behind by the program comes to this process, which
    // reaps it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // SIGQUIT dumps no core into the test's folder.
    rlimit core{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    const rlimit no_core{0, core.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
    // Whether `pid` has ended within about 5 s (a zombie that another
    // process has yet to reap counts as ended); one still running is killed.
    const auto ends = [](pid_t pid) {
        bool ended = false;
        for (int k = 0; k < 500 && !ended; ++k) {
            int status = 0;
            const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
            ended = reaped == pid || (reaped < 0 && (::kill(pid, 0) != 0 || is_zombie(pid)));
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return ended;
    };
    // How the program is ended: the signal goes to the program alone, to
    // its process group, or to `timeout -s KILL`'s group when its time is up
    // (SIGALRM tells it so at once).
    enum class To { Program, Group, Timeout };
    struct Ending {
        int signal_number;
        To to;
        bool handled;  // the program cleans up before it ends
    };
    const Ending endings[] = {
        {SIGINT, To::Program, true}, {SIGHUP, To::Program, true}, {SIGTERM, To::Program, true},
        {SIGKILL, To::Group, false}, {SIGQUIT, To::Group, false}, {SIGKILL, To::Timeout, false},
    };
    for (const bool wrapped : {false, true}) {
        for (const Ending& ending : endings) {
            const std::string name =
                fmt::format("{}{}{}", ::strsignal(ending.signal_number),
                            ending.to == To::Group ? " to the group" : ending.to == To::Timeout ? " by timeout" : "",
                            wrapped ? ", wrapped worker" : "");
            SCOPED_TRACE(name);
            const std::string key = fmt::format("{}_{}_{}", ending.signal_number, static_cast<int>(ending.to), wrapped);
            const fs::path tmp = path("tmp_" + key);
            fs::create_directories(tmp);
            const fs::path pid_file = path("worker_" + key);
            const std::string command =
                wrapped ? fmt::format("/bin/sh {} {}", wrapper.string(), pid_file.string())
                        : fmt::format("{} --pid {} --hang", OSTREL_FAKE_XFEAT_WORKER, pid_file.string());
            std::vector<std::string> env{"TMPDIR=" + tmp.string(), "OSTREL_XFEAT_CMD=" + command};
            for (char** e = environ; *e; ++e) {
                const std::string_view entry(*e);
                if (!entry.starts_with("TMPDIR=") && !entry.starts_with("OSTREL_XFEAT_CMD=")) env.emplace_back(entry);
            }
            std::vector<char*> envp;
            for (std::string& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            std::vector<std::string> args{OSTREL2_EXE, "stitch", "v0.png", "v1.png", "v2.png", "--matcher", "xfeat",
                                          "--focal", "50"};
            if (ending.to == To::Timeout) args.insert(args.begin(), {"timeout", "-s", "KILL", "3600"});
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            // A group of its own, which a signal to the group reaches and
            // this test does not; every signal at its default action, also
            // when this test runs where SIGINT and SIGQUIT are ignored (in
            // the background of a script).
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            posix_spawnattr_setpgroup(&attr, 0);
            sigset_t defaults;
            sigfillset(&defaults);
            posix_spawnattr_setsigdefault(&attr, &defaults);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
            pid_t started = 0;
            ASSERT_EQ(::posix_spawnp(&started, argv[0], &actions, &attr, argv.data(), envp.data()), 0);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);

            // The worker has its request and the patches lie in the folder.
            bool ended_early = false;
            for (int k = 0; k < 12000 && !fs::exists(pid_file); ++k) {
                int status = 0;
                if (::waitpid(started, &status, WNOHANG) == started) {
                    ended_early = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_FALSE(ended_early) << "the stitch ended before its matcher was asked";
            ASSERT_TRUE(fs::exists(pid_file));
            const pid_t worker = std::stoi(ostrel_test::read_text(pid_file));
            const pid_t shell =
                wrapped ? std::stoi(ostrel_test::read_text(pid_file.string() + ".wrapper")) : pid_t{0};
            const pid_t program = parent_of(wrapped ? shell : worker);
            ASSERT_GT(program, 0);
            if (ending.to != To::Timeout) { EXPECT_EQ(program, started); }
            const pid_t group = ::getpgid(worker);
            ASSERT_GT(group, 0);
            std::vector<fs::path> exchange;
            for (const auto& e : fs::directory_iterator(tmp)) exchange.push_back(e.path());
            ASSERT_EQ(exchange.size(), 1u);
            EXPECT_TRUE(exchange[0].filename().string().starts_with("ostrel_xfeat_")) << exchange[0];
            EXPECT_TRUE(fs::exists(exchange[0] / "patch_0.ppm"));

            const int sent = ending.to == To::Program ? ::kill(started, ending.signal_number)
                             : ending.to == To::Group ? ::kill(-started, ending.signal_number)
                                                      : ::kill(started, SIGALRM);
            ASSERT_EQ(sent, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(started, &status, 0), started);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal_number) << "status " << status;
            if (ending.to == To::Timeout) { EXPECT_TRUE(ends(program)) << "the program still runs"; }
            if (ending.handled) { EXPECT_TRUE(fs::is_empty(tmp)) << exchange[0] << " left behind"; }

            EXPECT_TRUE(ends(worker)) << "the worker still runs";
            if (wrapped) { EXPECT_TRUE(ends(shell)) << "the wrapper still runs"; }
            EXPECT_TRUE(ends(group)) << "the worker's group still has its leader";
        }
    }
    ::setrlimit(RLIMIT_CORE, &core);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// --------------------------------------------------------------- fit-proxy

class FitProxyCmd : public MultiviewCmd {};

// The preview of one ring photograph with its exact mask, made in this
// process with the options fit-proxy uses.
ostrel::stitch::ViewPreview preview_of(const scene::RingView& truth, ostrel::Focal focal) {
    ostrel::View view;
    view.image = truth.rendered.photo;
    view.mask = scene::mask_texture(truth);
    ostrel::StitchOptions options;
    options.focal = focal;
    auto previews = ostrel::stitch::previews(std::span<const ostrel::View>(&view, 1), options);
    EXPECT_EQ(previews.size(), 1u);
    EXPECT_TRUE(previews[0]) << previews[0].error().message;
    return previews[0] ? std::move(*previews[0]) : ostrel::stitch::ViewPreview{};
}

class FitProxyPose : public MultiviewCmd, public ::testing::WithParamInterface<Pose> {};

TEST_P(FitProxyPose, OnePhotographAtAGivenFocalLength) {
    const RingFiles& ring_files = fit_ring(GetParam());
    photo(ring_files, 0, "p");
    const Outcome o = run({"fit-proxy", "p.png", "--focal", "50"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
    // No "photograph" line for a single photograph.
    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), 6u) << o.err;
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(axis from \(-?\d+\.\d, -?\d+\.\d\) to \(-?\d+\.\d, -?\d+\.\d\) in the photograph, roll [+-]\d+\.\d\d°)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(camera tilt [+-]\d+\.\d\d° \(positive = looking down\), focal length 50 mm \(Manual\))")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(rim ellipse: centre row \d+\.\d, semi-axes \d+\.\d × \d+\.\d)")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(foot ellipse: centre row \d+\.\d, semi-axes \d+\.\d × \d+\.\d)")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(handles: (None|Left|Right|Double), \d+ pixels)"))) << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(\d+\.\d s)"))) << lines[5];

    // Roll and tilt against the truth of the rendered view.
    const scene::RingView& truth = ring_files.ring.views[0];
    const auto axis = scene::imaged_axis(truth.scene);
    const double true_roll = std::atan2(axis[1][0] - axis[0][0], axis[1][1] - axis[0][1]) / kDegree;
    const double roll = number_after(lines[0], "roll ");
    const double tilt = number_after(lines[1], "camera tilt ");
    std::printf("roll %+.2f° (true %+.3f°), tilt %+.2f° (true %+.3f°)\n", roll, true_roll, tilt,
                truth.levelled_tilt / kDegree);
    EXPECT_NEAR(roll, true_roll, 1.0);
    EXPECT_NEAR(tilt, truth.levelled_tilt / kDegree, 1.0);

    // Exactly one overlay, under the name given, at the levelled
    // photograph's size: the overlay of the same preview made here.
    EXPECT_EQ(files(), (std::vector<std::string>{"p.png", "p_mask.png", "proxy.png"}));
    const ostrel::stitch::ViewPreview preview = preview_of(truth, ostrel::Focal::fixed(50.0));
    const Texture overlay = load("proxy.png");
    EXPECT_EQ(overlay.width, preview.photo.width);
    EXPECT_EQ(overlay.height, preview.photo.height);
    EXPECT_TRUE(overlay.data == ostrel::cli::proxy_overlay(preview).data);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), ostrel::cli::preview_lines(preview));
}

INSTANTIATE_TEST_SUITE_P(Rolled, FitProxyPose, ::testing::Values(Pose{10.0, 3.0}, Pose{12.0, -4.0}),
                         [](const auto& info) { return info.param.roll > 0 ? std::string("Right") : std::string("Left"); });

TEST_F(FitProxyCmd, SeveralPhotographsNumberTheirOutputs) {
    photo(fit_ring(), 0, "a");
    photo(fit_ring(), 1, "b");
    const std::string block = R"(axis from .*\ncamera tilt .*\nrim ellipse: .*\nfoot ellipse: .*\nhandles: .*\n)";
    const std::regex expected("photograph 1: a\\.png\n" + block + "photograph 2: b\\.png\n" + block + R"(\d+\.\d s\n)");
    const Outcome o = run({"fit-proxy", "a.png", "b.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::regex_match(o.err, expected)) << o.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "a_mask.png", "b.png", "b_mask.png", "proxy_1.png",
                                                  "proxy_2.png"}));

    // An overlay name without an extension is written as PNG; the
    // unrolling keeps its own extension.
    fs::remove(path("proxy_1.png"));
    fs::remove(path("proxy_2.png"));
    const Outcome named = run({"fit-proxy", "a.png", "b.png", "--overlay", "out", "--unrolling", "u.webp"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(std::regex_match(named.err, expected)) << named.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "a_mask.png", "b.png", "b_mask.png", "out_1.png",
                                                  "out_2.png", "u_1.webp", "u_2.webp"}));
    // Each overlay is its own photograph's: the levelled photographs differ.
    EXPECT_NE(load("out_1.png").data, load("out_2.png").data);
    const Texture u1 = load("u_1.webp");
    EXPECT_GE(u1.width, 2u);
    EXPECT_GE(u1.height, 2u);
}

TEST_F(FitProxyCmd, AFailingLaterPreviewKeepsTheOutputsWritten) {
    photo(fit_ring(), 0, "a");
    photo(fit_ring(), 1, "b");
    save("small_mask.png", plain(40, 30));
    const Outcome o =
        run({"fit-proxy", "a.png", "b.png", "--masks", "a_mask.png", "small_mask.png", "--unrolling", "u.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(std::regex_match(o.err, std::regex(R"(photograph 1: a\.png\n(.*\n){5}Error: b\.png: mask and photograph differ in size\n)")))
        << o.err;
    EXPECT_TRUE(fs::exists(path("proxy_1.png")));
    EXPECT_TRUE(fs::exists(path("u_1.png")));
    EXPECT_FALSE(fs::exists(path("proxy_2.png")));
    EXPECT_FALSE(fs::exists(path("u_2.png")));
}

TEST_F(FitProxyCmd, APhotographWithoutAMaskGoesThroughDetection) {
    photo(fit_ring(), 0, "p", false);
    const Outcome o = run({"fit-proxy", "p.png", "--focal", "50"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"p.png", "proxy.png"}));
    // The detected mask gives the same roll, near enough.
    const scene::RingView& truth = fit_ring().ring.views[0];
    const auto axis = scene::imaged_axis(truth.scene);
    const double true_roll = std::atan2(axis[1][0] - axis[0][0], axis[1][1] - axis[0][1]) / kDegree;
    EXPECT_NEAR(number_after(lines_of(o.err).at(0), "roll "), true_roll, 1.0);
}

// The axis is printed in the photograph's own pixels, whether the mask is
// given or detected, at any working size: it lies along the true axis.
TEST_F(FitProxyCmd, AxisInThePhotographsPixels) {
    photo(fit_ring(), 0, "m");
    photo(fit_ring(), 0, "d", false);
    const auto axis = scene::imaged_axis(fit_ring().ring.views[0].scene);
    const double ax0 = axis[0][0], ay0 = axis[0][1], ax1 = axis[1][0], ay1 = axis[1][1];
    const double length = std::hypot(ax1 - ax0, ay1 - ay0);
    const std::regex axis_line(R"(axis from \((.+), (.+)\) to \((.+), (.+)\) in the photograph, roll .*)");
    for (const char* name : {"m.png", "d.png"})
        for (const char* size : {"2000", "600", "300"}) {
            SCOPED_TRACE(std::string(name) + " at " + size);
            const Outcome o = run({"fit-proxy", name, "--focal", "50", "--max-size", size});
            ASSERT_EQ(o.status, 0) << o.err;
            std::smatch m;
            const std::string line = lines_of(o.err).at(0);
            ASSERT_TRUE(std::regex_match(line, m, axis_line)) << line;
            for (const auto& [x, y] : {std::pair{std::stod(m[1]), std::stod(m[2])}, std::pair{std::stod(m[3]), std::stod(m[4])}}) {
                const double distance = std::abs((ax1 - ax0) * (ay0 - y) - (ax0 - x) * (ay1 - ay0)) / length;
                EXPECT_LT(distance, 4.0) << line;
                // Within the vessel's height, not a working copy's.
                EXPECT_GT(y, ay0 - 0.2 * length) << line;
                EXPECT_LT(y, ay1 + 0.2 * length) << line;
            }
        }
}

// A tilt that neither ellipse measured is printed on its usual line,
// and followed by a warning that 0° was assumed; a measured or given tilt is
// not.
TEST_F(FitProxyCmd, ATiltThatWasNotMeasuredIsSaid) {
    // A spindle, two cones joined at their widest, with its mask: its ends
    // are points, so neither a rim nor a foot ellipse is found.
    const std::size_t w = 800, h = 600;
    std::vector<std::uint8_t> photo_bytes(w * h * 4), mask_bytes(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double u = std::abs(static_cast<double>(x) + 0.5 - 400.0) / 120.0;
            const double v = std::abs(static_cast<double>(y) + 0.5 - 300.0) / 220.0;
            const bool inside = u + v <= 1.0;
            const std::size_t k = (y * w + x) * 4;
            const std::array<std::uint8_t, 4> colour =
                inside ? std::array<std::uint8_t, 4>{120, 80, 50, 255} : std::array<std::uint8_t, 4>{200, 204, 208, 255};
            std::copy(colour.begin(), colour.end(), photo_bytes.begin() + static_cast<std::ptrdiff_t>(k));
            const std::uint8_t m = inside ? 255 : 0;
            mask_bytes[k] = mask_bytes[k + 1] = mask_bytes[k + 2] = m;
            mask_bytes[k + 3] = 255;
        }
    save("spindle.png", Texture::create(w, h, std::move(photo_bytes)));
    save("spindle_mask.png", Texture::create(w, h, std::move(mask_bytes)));
    // A bowl wider than tall seen from 10° above stands upright: its rim and
    // foot ellipses measure the tilt.
    static const RingFiles bowl = [] {
        scene::RingOptions o;
        o.views = 1;
        o.focal_mm = 50.0;
        o.tilt = 10.0 * kDegree;
        o.shape = scene::Shape::Bowl;
        o.radius_share = 0.8;
        return write_ring(o, "fit_bowl");
    }();
    photo(bowl, 0, "bowl");
    photo(fit_ring(), 0, "barrel");
    const std::string warning =
        "Warning: the camera tilt was not measured (no rim or foot ellipse found) and 0° was assumed; give it with "
        "--tilt";
    struct Case {
        std::vector<std::string> words;
        bool warned;
    };
    const Case cases[] = {
        {{"fit-proxy", "spindle.png", "--focal", "50"}, true},
        {{"fit-proxy", "spindle.png", "--focal", "50", "--tilt", "10"}, false},
        {{"fit-proxy", "spindle.png", "--focal", "inf"}, false},
        {{"fit-proxy", "bowl.png", "--focal", "50"}, false},
        {{"fit-proxy", "barrel.png", "--focal", "50"}, false},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.words);
        ASSERT_EQ(o.status, 0) << o.err;
        const std::vector<std::string> lines = lines_of(o.err);
        ASSERT_EQ(lines.size(), c.warned ? 7u : 6u) << o.err;
        EXPECT_EQ(lines[1].substr(0, 12), "camera tilt ") << lines[1];
        if (c.warned) {
            EXPECT_TRUE(lines[1].starts_with("camera tilt +0.00° (positive = looking down), ")) << lines[1];
            EXPECT_EQ(lines[2], "rim ellipse: not found");
            EXPECT_EQ(lines[3], "foot ellipse: not found");
            EXPECT_EQ(lines[5], warning);
        }
    }
}

// A smaller working size levels a smaller copy of the photograph, but the
// axis is still given in the photograph's own pixels.
TEST_F(FitProxyCmd, WorkingSizeShrinksTheOverlayButNotTheAxis) {
    photo(fit_ring(), 0, "p");
    const Outcome full = run({"fit-proxy", "p.png", "--focal", "50", "--overlay", "full.png"});
    const Outcome small = run({"fit-proxy", "p.png", "--focal", "50", "--overlay", "small.png", "--max-size", "600"});
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(small.status, 0) << small.err;
    const std::regex axis_line(R"(axis from \((.+), (.+)\) to \((.+), (.+)\) in the photograph, roll .*)");
    std::smatch a, b;
    const std::string full_axis = lines_of(full.err).at(0), small_axis = lines_of(small.err).at(0);
    ASSERT_TRUE(std::regex_match(full_axis, a, axis_line)) << full_axis;
    ASSERT_TRUE(std::regex_match(small_axis, b, axis_line)) << small_axis;
    // Both lines through the same points of the photograph, within the
    // coarser copy's pixel.
    const double ax0 = std::stod(a[1]), ay0 = std::stod(a[2]), ax1 = std::stod(a[3]), ay1 = std::stod(a[4]);
    const double length = std::hypot(ax1 - ax0, ay1 - ay0);
    for (const auto& [x, y] : {std::pair{std::stod(b[1]), std::stod(b[2])}, std::pair{std::stod(b[3]), std::stod(b[4])}}) {
        const double distance = std::abs((ax1 - ax0) * (ay0 - y) - (ax0 - x) * (ay1 - ay0)) / length;
        EXPECT_LT(distance, 2.0) << small_axis << " against " << full_axis;
    }
    const Texture large = load("full.png"), reduced = load("small.png");
    EXPECT_NEAR(static_cast<double>(reduced.width) / static_cast<double>(large.width), 0.5, 0.05);
    EXPECT_NEAR(static_cast<double>(reduced.height) / static_cast<double>(large.height), 0.5, 0.05);
}

// A barrel without a handle, photographed with the camera rolled, has no
// handle side: the levelled mask's ragged end rows at the tips of the rim
// and foot ellipses (the rolled outline's staircase, warped) show separate
// runs that the split of the mask reads as handles, but the model finds no
// handle pixel there.
TEST_P(FitProxyPose, NoHandleSideForAVesselWithoutHandles) {
    photo(fit_ring(GetParam()), 0, "p");
    const Outcome o = run({"fit-proxy", "p.png", "--focal", "50"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << o.err;
}

}  // namespace

