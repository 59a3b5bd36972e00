// What the stitch and fit-proxy subcommands print and draw, on hand-made
// reports and previews: the report lines, the numbered output names and the
// overlay's marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/app/multiview_report.hpp"
#include "ostrel/stitch/preview.hpp"

namespace ostrel::cli {
namespace {

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour kHandle{220, 40, 40};
constexpr Colour kAxis{240, 140, 20};
constexpr Colour kOutline{40, 90, 230};
constexpr Colour kEllipse{30, 180, 60};
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Report line of a stitched view.

struct ReportCase {
    const char* name;
    std::size_t index;
    stitch::ViewReport report;
    std::string line;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportLine : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLine, ReadsAsWritten) { EXPECT_EQ(report_line(GetParam().index, GetParam().report), GetParam().line); }

stitch::ViewReport placed(std::optional<std::pair<std::size_t, std::size_t>> link) {
    stitch::ViewReport r;
    r.azimuth_deg = 45.04;
    r.link = link;
    r.axis_deg = -0.456;
    r.tilt_deg = 10.06;
    r.focal_35mm = 50.4;
    r.features = 812;
    r.handles = Handedness::Right;
    r.focal_source = FocalSource::Joint;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Stitch, ReportLine,
    ::testing::Values(
        ReportCase{"linked", 3, placed(std::pair<std::size_t, std::size_t>{0, 123}),
                   "view 3: azimuth +45.0° (linked to view 0 by 123 matches), axis -0.46°, tilt +10.1°, focal 50 mm "
                   "(Joint), handles Right, 812 features"},
        ReportCase{"reference", 0, placed(std::nullopt),
                   "view 0: azimuth +45.0° (reference), axis -0.46°, tilt +10.1°, focal 50 mm (Joint), handles Right, "
                   "812 features"},
        // A zero azimuth is signed like every other; an orthographic view has
        // no focal length in millimetres.
        ReportCase{"orthographic reference at zero", 1,
                   [] {
                       stitch::ViewReport r;
                       r.azimuth_deg = 0.0;
                       r.axis_deg = 1.0;
                       r.tilt_deg = -3.25;
                       r.focal_35mm = kInf;
                       r.features = 0;
                       r.handles = Handedness::Double;
                       r.focal_source = FocalSource::Orthographic;
                       return r;
                   }(),
                   "view 1: azimuth +0.0° (reference), axis +1.00°, tilt -3.2°, focal ∞ (orthographic) "
                   "(Orthographic), handles Double, 0 features"},
        ReportCase{"negative azimuth, manual focal", 7,
                   [] {
                       stitch::ViewReport r = placed(std::pair<std::size_t, std::size_t>{6, 9});
                       r.azimuth_deg = -135.26;
                       r.focal_35mm = 49.5;
                       r.handles = Handedness::None;
                       r.focal_source = FocalSource::Manual;
                       return r;
                   }(),
                   "view 7: azimuth -135.3° (linked to view 6 by 9 matches), axis -0.46°, tilt +10.1°, focal 50 mm "
                   "(Manual), handles None, 812 features"},
        // Angles that round to zero are "+", never "-0.0"; an assumed tilt
        // is said.
        ReportCase{"near zero, tilt assumed", 2,
                   [] {
                       stitch::ViewReport r = placed(std::pair<std::size_t, std::size_t>{1, 30});
                       r.azimuth_deg = -0.01;
                       r.axis_deg = -0.001;
                       r.tilt_deg = -0.0;
                       r.tilt_assumed = true;
                       return r;
                   }(),
                   "view 2: azimuth +0.0° (linked to view 1 by 30 matches), axis +0.00°, tilt +0.0° (not measured, "
                   "assumed), focal 50 mm (Joint), handles Right, 812 features"},
        // A tilt read from a foot that may be a belly's underside is kept
        // and said to be uncertain.
        ReportCase{"tilt uncertain", 4,
                   [] {
                       stitch::ViewReport r = placed(std::pair<std::size_t, std::size_t>{3, 30});
                       r.tilt_deg = 14.21;
                       r.tilt_uncertain = true;
                       return r;
                   }(),
                   "view 4: azimuth +45.0° (linked to view 3 by 30 matches), axis -0.46°, tilt +14.2° (uncertain), "
                   "focal 50 mm (Joint), handles Right, 812 features"},
        // Nothing but the feature count for a view that was not placed, even
        // when other fields are filled.
        ReportCase{"not placed", 5,
                   [] {
                       stitch::ViewReport r = placed(std::pair<std::size_t, std::size_t>{1, 2});
                       r.azimuth_deg.reset();
                       r.features = 17;
                       return r;
                   }(),
                   "view 5: NOT placed (no reliable matches), 17 features"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---------------------------------------------------------------------------
// Numbered output names.

TEST(NumberedOutput, OnePhotographKeepsThePathSeveralNumberFromOne) {
    struct Case {
        bool several;
        const char* path;
        std::size_t i;
        const char* expected;
    };
    for (const Case& c : {
             Case{false, "proxy.png", 0, "proxy.png"},
             Case{false, "out", 0, "out"},
             Case{true, "proxy.png", 0, "proxy_1.png"},
             Case{true, "proxy.png", 1, "proxy_2.png"},
             Case{true, "u.webp", 0, "u_1.webp"},
             Case{true, "U.WebP", 1, "U_2.WebP"},
             // No extension: PNG.
             Case{true, "out", 0, "out_1.png"},
             Case{true, "out", 1, "out_2.png"},
             // Only the last extension is replaced; the folder stays.
             Case{true, "a.b.tif", 2, "a.b_3.tif"},
             Case{true, "dir/sub/o.bmp", 9, "dir/sub/o_10.bmp"},
             Case{true, "/abs/p.png", 0, "/abs/p_1.png"},
             // A name whose only full stop is its first character is a stem.
             Case{true, "dir/.hidden", 0, "dir/.hidden_1.png"},
         }) {
        EXPECT_EQ(numbered_output(c.several, c.path, c.i).string(), c.expected)
            << c.path << " several " << c.several << " i " << c.i;
    }
}

// ---------------------------------------------------------------------------
// A preview's lines.

stitch::ViewPreview blank_preview(std::size_t w, std::size_t h) {
    stitch::ViewPreview p;
    std::vector<std::uint8_t> bytes(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        bytes[i * 4 + 0] = 10;
        bytes[i * 4 + 1] = 20;
        bytes[i * 4 + 2] = 30;
        bytes[i * 4 + 3] = static_cast<std::uint8_t>(1 + (i * 37) % 255);  // varied alpha
    }
    p.photo = Texture::create(w, h, bytes);
    p.axis_x = -1.0;  // no axis, no camera height, no outline, no ellipses
    p.cy = -1.0;
    return p;
}

TEST(PreviewLines, EveryValueInItsPlace) {
    stitch::ViewPreview p = blank_preview(4, 3);
    p.axis = Line{{612.345, 80.05}, {598.0, 1190.96}};
    p.axis_deg = -0.7361;
    p.tilt_deg = 9.875;
    p.focal_35mm = 50.2;
    p.focal_source = FocalSource::Manual;
    p.rim = Cap{.yc = 101.25, .a = 240.04, .b = 31.96, .support = 0.9};
    p.foot = Cap{.yc = 880.0, .a = 180.5, .b = 40.0, .support = 0.8};
    p.handles = Handedness::Left;
    // The count is the sum of the bytes.
    p.handle_flags = {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const std::vector<std::string> expected{
        "axis from (612.3, 80.0) to (598.0, 1191.0) in the photograph, roll -0.74°",
        "camera tilt +9.88° (positive = looking down), focal length 50 mm (Manual)",
        "rim ellipse: centre row 101.2, semi-axes 240.0 × 32.0",
        "foot ellipse: centre row 880.0, semi-axes 180.5 × 40.0",
        "handles: Left, 4 pixels",
    };
    EXPECT_EQ(preview_lines(p), expected);
}

TEST(PreviewLines, MissingEllipsesAndAnOrthographicView) {
    stitch::ViewPreview p = blank_preview(2, 2);
    p.axis = Line{{1.0, 2.0}, {1.0, 20.0}};
    p.axis_deg = 0.0;
    p.tilt_deg = -2.0;
    p.focal_35mm = kInf;
    p.focal_source = FocalSource::Orthographic;
    p.rim = Cap{.yc = 3.0, .a = 4.0, .b = 0.5, .support = 1.0};
    const std::vector<std::string> expected{
        "axis from (1.0, 2.0) to (1.0, 20.0) in the photograph, roll +0.00°",
        "camera tilt -2.00° (positive = looking down), focal length ∞ (orthographic) (Orthographic)",
        "rim ellipse: centre row 3.0, semi-axes 4.0 × 0.5",
        "foot ellipse: not found",
        "handles: None, 0 pixels",
    };
    EXPECT_EQ(preview_lines(p), expected);
    p.foot = p.rim;
    p.rim.reset();
    EXPECT_EQ(preview_lines(p)[2], "rim ellipse: not found");
    EXPECT_EQ(preview_lines(p)[3], "foot ellipse: centre row 3.0, semi-axes 4.0 × 0.5");
    // A roll or tilt that rounds to zero is no negative angle.
    p.axis_deg = -0.001;
    p.tilt_deg = -0.0;
    EXPECT_EQ(preview_lines(p)[0], "axis from (1.0, 2.0) to (1.0, 20.0) in the photograph, roll +0.00°");
    EXPECT_EQ(preview_lines(p)[1].rfind("camera tilt +0.00° ", 0), 0u);
}

// A preview's tilt is an assumption only when nothing measured it: no tilt
// given, a perspective view, and the level camera's 0° kept for want of an
// ellipse, or because the ellipses found fitted no tilt.
TEST(PreviewLines, TiltAssumedOnlyWhenNothingMeasuredIt) {
    struct Case {
        const char* name;
        bool rim, foot, given;
        double tilt_deg, focal_px;
        bool measured, assumed;
    };
    const Case cases[] = {
        {"no ellipse, nothing given", false, false, false, 0.0, 1500.0, true, true},
        {"rim found", true, false, false, 0.0, 1500.0, true, false},
        {"foot found", false, true, false, 0.0, 1500.0, true, false},
        {"tilt given", false, false, true, 0.0, 1500.0, true, false},
        {"tilt from the bands or the adjustment", false, false, false, 4.5, 1500.0, true, false},
        {"orthographic view", false, false, false, 0.0, kInf, true, false},
        {"ellipses found, none fitted a tilt", true, true, false, 0.0, 1500.0, false, true},
        {"foot found, no tilt fitted, tilt given", false, true, true, 0.0, 1500.0, false, false},
        {"foot found, no tilt fitted, orthographic", false, true, false, 0.0, kInf, false, false},
    };
    for (const Case& c : cases) {
        stitch::ViewPreview p = blank_preview(2, 2);
        if (c.rim) p.rim = Cap{.yc = 3.0, .a = 4.0, .b = 1.0, .support = 1.0};
        if (c.foot) p.foot = Cap{.yc = 9.0, .a = 4.0, .b = 1.0, .support = 1.0};
        p.tilt_deg = c.tilt_deg;
        p.focal_px = c.focal_px;
        p.tilt_measured = c.measured;
        EXPECT_EQ(stitch::tilt_assumed(p, c.given), c.assumed) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The closing lines of a stitch.

TEST(StitchReport, LoopClosureOnlyForAClosedRing) {
    EXPECT_EQ(loop_text(0.904), ", loop closure error 0.90°");
    EXPECT_EQ(loop_text(0.0), ", loop closure error 0.00°");
    EXPECT_EQ(loop_text(std::nullopt), ", loop not closed");
}

// The rotation is printed as render should be given it: wrapped into
// [0, 1) at the printed precision, without padding zeros.
TEST(StitchReport, RotationAsRenderTakesIt) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0"},        {0.25, "0.25"},     {0.5, "0.5"},    {0.1234, "0.123"},
        {0.0004, "0"},     {0.9994, "0.999"},  {0.9995, "0"},   {0.99999, "0"},
        {0.375, "0.375"},  {0.1004, "0.1"},    {0.7, "0.7"},
    };
    for (const auto& [rotation, text] : cases) EXPECT_EQ(rotation_text(rotation), text) << rotation;
}

// A report of a view at an azimuth (none: not placed), with the views it
// shares reliable matches with and its number of matches.
stitch::ViewReport at(std::optional<double> azimuth, std::vector<std::size_t> tied = {}, std::size_t matches = 0) {
    stitch::ViewReport r;
    r.azimuth_deg = azimuth;
    r.tied = std::move(tied);
    r.matches = matches;
    return r;
}

TEST(StitchReport, AnotherReferenceOnlyWhenItTiesMoreViewsThanWerePlaced) {
    const std::vector<std::filesystem::path> photos{"a.jpg", "b.jpg", "dir/c.jpg", "d.jpg", "e.jpg", "f.jpg"};
    const std::optional<double> no;
    struct Case {
        const char* name;
        std::vector<stitch::ViewReport> reports;
        std::size_t reference;
        std::optional<std::string> warning;
    };
    const std::string none = "no other reference ties more photographs together by reliable matches";
    const Case cases[] = {
        {"all placed", {at(0.0, {1}), at(40.0, {0, 2}), at(80.0, {1})}, 0, std::nullopt},
        // Three unplaced views tied together outnumber the two placed ones;
        // the view tied to the most others is advised.
        {"a larger group elsewhere",
         {at(0.0, {1}, 90), at(45.0, {0}, 90), at(no, {3}, 300), at(no, {2, 4}, 40), at(no, {3}, 20), at(no)}, 0,
         "only 2 of 6 views were placed; d.jpg is tied by reliable matches to 2 other photographs: try --reference 3"},
        // Equal ties: the most matches, then the first.
        {"one other", {at(no, {1}, 10), at(no, {0}, 20), at(0.0)}, 2,
         "only 1 of 3 views were placed; b.jpg is tied by reliable matches to 1 other photograph: try --reference 1"},
        {"equal ties, most matches",
         {at(no, {1, 2}, 10), at(no, {0, 2}, 50), at(no, {0, 1}, 50), at(no), at(0.0), at(no)}, 4,
         "only 1 of 6 views were placed; b.jpg is tied by reliable matches to 2 other photographs: try --reference 1"},
        // The view with the most matches, tied to fewer views than were
        // placed, would place fewer: the advice that went in circles.
        {"most matches but a smaller group",
         {at(0.0, {1, 2}, 40), at(45.0, {0, 2}, 40), at(90.0, {0, 1}, 40), at(no, {4}, 500), at(no, {3}, 500), at(no)},
         0, "only 3 of 6 views were placed; " + none},
        {"a group as large as the placed one",
         {at(0.0, {1}), at(45.0, {0}), at(no, {3}, 80), at(no, {2}, 80), at(no), at(no)}, 1,
         "only 2 of 6 views were placed; " + none},
        {"seven of eight placed: never back to another",
         {at(0.0, {1}), at(45.0, {0, 2}), at(90.0, {1, 3}), at(135.0, {2, 4}), at(180.0, {3}), at(no, {}, 700)}, 0,
         "only 5 of 6 views were placed; " + none},
        {"no matches at all", {at(0.0), at(no), at(no), at(no), at(no), at(no)}, 0,
         "only 1 of 6 views were placed; " + none},
    };
    for (const Case& c : cases) EXPECT_EQ(unplaced_warning(c.reports, photos, c.reference), c.warning) << c.name;
}

// Views left unplaced by a stitch whose largest view angle is below the
// default name the angle as the cause, before another reference: a narrow
// strip of each view leaves too little to match the views by.
TEST(StitchReport, UnplacedViewsOfASmallAngleNameTheAngle) {
    const std::vector<std::filesystem::path> photos{"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    const std::optional<double> no;
    stitch::StitchResult result;
    result.coverage = 0.2;
    result.reports = {at(0.0), at(no, {2}, 30), at(no, {1}, 30), at(no)};
    const struct {
        double angle;
        std::optional<double> named;
    } cases[] = {{12.5, 12.5}, {79.5, 79.5}, {80.0, std::nullopt}, {88.0, std::nullopt}};
    for (const auto& c : cases) {
        const auto warnings = stitch_warnings(result, photos, 0, c.angle);
        ASSERT_FALSE(warnings.empty()) << c.angle;
        const auto* unplaced = std::get_if<UnplacedViews>(&warnings[0]);
        ASSERT_NE(unplaced, nullptr) << c.angle;
        EXPECT_EQ(unplaced->small_angle_deg, c.named) << c.angle;
        EXPECT_EQ(unplaced->other_reference, std::optional<std::size_t>(1)) << c.angle;
    }
    EXPECT_EQ(result_warnings(result, photos, 0, 12.5).front(),
              "only 1 of 4 views were placed; --max-view-angle 12.5° keeps too little of each view to match the "
              "views by; give a larger angle (80° by default)");
}

// The views whose tilt the levelling assumed are named, with the way to
// give it; nothing when every tilt was measured.
TEST(StitchReport, AssumedTiltsNameTheirViews) {
    const auto view = [](bool assumed) {
        stitch::ViewReport r;
        r.tilt_assumed = assumed;
        return r;
    };
    const std::vector<std::filesystem::path> photos{"a.jpg", "b.jpg", "dir/c.jpg"};
    EXPECT_EQ(assumed_tilt_warning(std::vector{view(false), view(false), view(false)}, photos), std::nullopt);
    EXPECT_EQ(assumed_tilt_warning(std::vector{view(false), view(true), view(false)}, photos),
              "the camera tilt of view 1 (b.jpg) was not measured and 0° was assumed; give it with --tilt");
    EXPECT_EQ(assumed_tilt_warning(std::vector{view(true), view(true), view(true)}, photos),
              "the camera tilt of view 0 (a.jpg), view 1 (b.jpg) and view 2 (dir/c.jpg) was not measured and 0° was "
              "assumed; give it with --tilt");
}

// The views whose tilt rests on a foot that may be a belly's underside are
// named after the assumed ones, with the way to give it.
TEST(StitchReport, UncertainTiltsFollowTheAssumedOnes) {
    const auto view = [](bool assumed, bool uncertain) {
        stitch::ViewReport r = at(0.0);
        r.tilt_assumed = assumed;
        r.tilt_uncertain = uncertain;
        return r;
    };
    const std::vector<std::filesystem::path> photos{"a.jpg", "b.jpg", "c.jpg"};
    stitch::StitchResult result;
    result.coverage = 1.0;
    result.loop_error_deg = 0.5;
    result.reports = {view(false, false), view(false, false), view(false, false)};
    result.reports[1].azimuth_deg = 120.0;
    result.reports[2].azimuth_deg = -120.0;
    EXPECT_TRUE(stitch_warnings(result, photos, 0, 80.0).empty());
    result.reports = {view(false, true), view(true, false), view(false, true)};
    result.reports[1].azimuth_deg = 120.0;
    result.reports[2].azimuth_deg = -120.0;
    const auto warnings = stitch_warnings(result, photos, 0, 80.0);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], (StitchWarning{AssumedTilt{{1}}}));
    EXPECT_EQ(warnings[1], (StitchWarning{UncertainTilt{{0, 2}}}));
    EXPECT_EQ(warning_text(warnings[1], photos),
              "the camera tilt of view 0 (a.jpg) and view 2 (c.jpg) was read from a foot ellipse at or just below "
              "the widest part of the vessel, where the underside of a belly looks the same, and is uncertain; give "
              "it with --tilt");
}

stitch::StitchResult placed_at(const std::vector<std::optional<double>>& azimuths, double coverage) {
    stitch::StitchResult result;
    for (const auto& a : azimuths) result.reports.push_back(at(a));
    result.coverage = coverage;
    return result;
}

// Eight photographs round a vessel, and the advice every warning about a
// placement a repeat of the pattern off ends with.
std::vector<std::filesystem::path> ring_photos() {
    return {"v0.jpg", "v1.jpg", "v2.jpg", "v3.jpg", "v4.jpg", "v5.jpg", "v6.jpg", "v7.jpg"};
}

std::string repeat_advice() {
    return ". A pattern that repeats round the vessel matches views whole repeats apart; try more photographs taken "
           "closer together, a --reference whose photograph shows a side without the repeating pattern, or --views "
           "to look at each view's unrolling (mask files do not help here)";
}

TEST(StitchReport, FoldedRingNamesTheViewsOnOneSide) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    const std::string advice = repeat_advice();
    const std::string head = "the placement looks folded onto itself: ";
    const std::string piled = head + "different photographs were placed at one azimuth, ";
    const std::optional<double> no;
    struct Case {
        const char* name;
        std::vector<std::optional<double>> azimuths;
        double coverage;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {"a sound ring of eight", {0.0, 45.2, 89.6, 135.0, 180.3, -135.1, -90.4, -44.8}, 1.0, std::nullopt},
        {"a sound ring of 36 photographs 10° apart",
         [] {
             std::vector<std::optional<double>> a;
             for (int k = 0; k < 36; ++k) a.push_back(std::remainder(10.0 * k + 0.3 * (k % 3), 360.0));
             return a;
         }(),
         0.98, std::nullopt},
        {"twelve photographs within 100°",
         [] {
             std::vector<std::optional<double>> a;
             for (int k = 0; k < 12; ++k) a.push_back(9.1 * k);
             return a;
         }(),
         0.7, std::nullopt},
        {"eight views piled on a few azimuths",
         {0.0, 14.7, 0.0, -14.9, 0.0, 14.7, 29.6, 14.7}, 0.57,
         piled + "views 0, 2 and 4 (v0.jpg, v2.jpg, v4.jpg) at +0.0°; views 1, 5 and 7 (v1.jpg, v5.jpg, v7.jpg) at "
                 "+14.7°" + advice},
        // The tolerance: less than a degree apart is one side.
        {"0.9° apart", {0.0, 90.0, 90.9, 180.0}, 0.9,
         piled + "views 1 and 2 (v1.jpg, v2.jpg) at +90.0°" + advice},
        {"1° apart", {0.0, 90.0, 91.0, 180.0}, 0.9, std::nullopt},
        {"across the half turn", {179.6, 90.0, -179.8, 0.0}, 0.9,
         piled + "views 0 and 2 (v0.jpg, v2.jpg) at +179.6°" + advice},
        {"unplaced views are no pile", {0.0, no, no, 120.0}, 0.6, std::nullopt},
        // Every view placed, yet crowded into a narrow arc: within 10° a view
        // beyond the first and a quarter turn, from four views on.
        {"eight views within 60°", {0.0, 5.1, -10.2, -5.2, 20.4, 30.1, 40.3, 49.8}, 0.5,
         head + "all 8 placed views 0, 1, 2, 3, 4, 5, 6 and 7 (v0.jpg, v1.jpg, v2.jpg, v3.jpg, v4.jpg, v5.jpg, "
                "v6.jpg, v7.jpg) lie within 60° of one another and cover 50 % of the circumference" + advice},
        {"eight views within 75°", {0.0, 5.1, -10.2, -5.2, 20.4, 30.1, 40.3, 64.8}, 0.5, std::nullopt},
        {"three views within 10°", {0.0, 4.0, 9.0}, 0.45, std::nullopt},
        {"crowded, but one view not placed", {0.0, 5.1, -10.2, no, 20.4}, 0.45, std::nullopt},
        {"crowded round the half turn", {170.0, -175.0, 178.0, -165.0}, 0.45,
         head + "all 4 placed views 0, 1, 2 and 3 (v0.jpg, v1.jpg, v2.jpg, v3.jpg) lie within 25° of one another "
                "and cover 45 % of the circumference" + advice},
    };
    for (const Case& c : cases) {
        const std::span<const std::filesystem::path> names(photos.data(), std::min(photos.size(), c.azimuths.size()));
        EXPECT_EQ(folded_warning(placed_at(c.azimuths, c.coverage), names), c.warning) << c.name;
    }
}

// The advice a warning of a placement that may stand a repeat off ends
// with.
std::string doubt_advice() {
    return "; see them with --views, or give as --reference a view of a side without the pattern";
}

// Views placed one from the next in input order (view k against view
// k − 1) by the given numbers of matches, view 0 the reference.
void chain_links(stitch::StitchResult& result, const std::vector<std::size_t>& matches) {
    for (std::size_t k = 1; k < result.reports.size() && k < matches.size(); ++k)
        result.reports[k].link = std::pair{k - 1, matches[k]};
}

// Placed views that contradict links found between them: a pattern that
// repeats round the vessel links views a repeat from their sides, and a
// placement that rests on such links does not close its ring. It warns,
// naming the views beyond the weakest link of the chain between the
// strongest such pairs and how far the strongest link puts them, unless the
// ring closes (the ring explains its contradicted links as repeats) or a
// pile or crowding says more.
TEST(StitchReport, ContradictedLinksOfAnOpenRingWarn) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    const std::string advice = repeat_advice();
    const std::string head = "the placement may stand a repeat of the pattern off: ";
    // Views 3 to 7 a repeat of the wave (two times 72°) off, as the level
    // ring of the banded vase was placed: the link of view 3 to view 2 is
    // the weakest.
    const std::vector<std::optional<double>> shifted{0.0, 43.7, 88.4, -8.1, 34.9, 79.4, 123.6, 168.3};
    const std::vector<std::size_t> matches{0, 14, 15, 9, 16, 15, 17, 13};
    const stitch::ContradictedLink two_three{2, 3, -96.5, 43.4, 12};
    const stitch::ContradictedLink zero_seven{0, 7, 168.3, 6.5, 13};
    const stitch::ContradictedLink two_four{2, 4, -53.5, 16.9, 10};
    const stitch::ContradictedLink four_seven{4, 7, 133.4, -6.5, 10};
    struct Case {
        const char* name;
        std::vector<std::optional<double>> azimuths;
        std::vector<stitch::ContradictedLink> contradicted;
        bool ring_closed;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {"links that agree", shifted, {}, false, std::nullopt},
        {"one contradicted link", shifted, {two_three}, false,
         head + "views 3, 4, 5, 6 and 7 may stand 140° off: views 2 and 3: placed -96.5° apart, 12 matches say "
                "+43.4°" + doubt_advice()},
        // The chains from view 0 to view 7 and from view 2 to view 3 both
        // hold the weak link.
        {"the two strongest named",
         shifted,
         {zero_seven, two_three, two_four, four_seven},
         false,
         head + "views 3, 4, 5, 6 and 7 may stand 162° off: views 0 and 7: placed +168.3° apart, 13 matches say "
                "+6.5°; views 2 and 3: placed -96.5° apart, 12 matches say +43.4°; and 2 more such links" +
             doubt_advice()},
        {"a ring that closes", {0.0, 45.2, 89.6, 135.0, 180.3, -135.1, -90.4, -44.8},
         {stitch::ContradictedLink{0, 3, 135.0, -8.1, 15}}, true, std::nullopt},
        {"piles say more", {0.0, 14.7, 0.0, -14.9, 0.0, 14.7, 29.6, 14.7}, {two_three}, false,
         "the placement looks folded onto itself: different photographs were placed at one azimuth, views 0, 2 and 4 "
         "(v0.jpg, v2.jpg, v4.jpg) at +0.0°; views 1, 5 and 7 (v1.jpg, v5.jpg, v7.jpg) at +14.7°" + advice},
    };
    for (const Case& c : cases) {
        stitch::StitchResult result = placed_at(c.azimuths, 0.93);
        chain_links(result, matches);
        result.contradicted_links = c.contradicted;
        result.ring_closed = c.ring_closed;
        EXPECT_EQ(folded_warning(result, photos), c.warning) << c.name;
        // The same warning among the stitch's, once.
        const auto warnings = stitch_warnings(result, photos, 0, 80.0);
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [](const StitchWarning& w) { return std::holds_alternative<FoldedPlacement>(w); }),
                  c.warning ? 1 : 0)
            << c.name;
    }
}

// The views a warning doubts: on the chain of links between the two views
// of a named pair, the link with the fewest matches (the one nearer the
// reference on a tie) may be a repeat off, and every view placed through it
// moves with it. Views of other branches stay.
TEST(StitchReport, TheViewsBeyondTheWeakestLinkBetweenAPairAreDoubted) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    // A tree from the reference 0: 1 ← 0, 2 ← 1, 3 ← 2, and 4 ← 0, 5 ← 4,
    // 6 ← 5, 7 ← 6 round the other side.
    const std::vector<std::optional<double>> azimuths{0.0, 45.0, 90.0, 135.0, -45.0, -90.0, -135.0, 160.0};
    const std::vector<std::size_t> parents{0, 0, 1, 2, 0, 4, 5, 6};
    struct Case {
        const char* name;
        std::vector<std::size_t> matches;  // per view, of its link
        stitch::ContradictedLink link;
        std::vector<std::size_t> doubted;
    };
    const Case cases[] = {
        {"the weakest on one branch", {0, 20, 9, 20, 20, 20, 20, 20}, {3, 7, 25.0, -40.0, 12}, {2, 3}},
        {"the weakest on the other", {0, 20, 20, 20, 20, 8, 20, 20}, {3, 7, 25.0, -40.0, 12}, {5, 6, 7}},
        {"a tie: the link nearer the reference", {0, 20, 20, 20, 11, 20, 20, 11}, {3, 7, 25.0, -40.0, 12},
         {4, 5, 6, 7}},
        {"a pair on one branch", {0, 20, 20, 10, 9, 20, 20, 20}, {1, 3, 90.0, 20.0, 12}, {3}},
        {"a view and the reference", {0, 7, 20, 20, 20, 20, 20, 20}, {0, 2, 90.0, 20.0, 12}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        stitch::StitchResult result = placed_at(azimuths, 0.9);
        for (std::size_t v = 1; v < 8; ++v) result.reports[v].link = std::pair{parents[v], c.matches[v]};
        result.contradicted_links = {c.link};
        const auto w = folded_placement(result, photos);
        ASSERT_TRUE(w) << c.name;
        EXPECT_EQ(w->doubted, c.doubted) << c.name;
    }
}
// Rings taken from a few heights at the same azimuths put a view of each
// on every side: views of one side from different heights are no pile.
// Two different photographs from one height there, a height unknown, or a
// link found between piled views that places them apart still make one.
TEST(StitchReport, ViewsOfOneSideFromDifferentHeightsAreNoPile) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    const std::string piled =
        "the placement looks folded onto itself: different photographs were placed at one azimuth, ";
    const std::optional<double> unknown;
    struct Case {
        const char* name;
        std::vector<std::optional<double>> heights;  // camera heights of views 0 to 3
        std::vector<stitch::ContradictedLink> contradicted;
        std::optional<std::string> warning;
    };
    // Views 0 and 2 on one side, views 1 and 3 on another.
    const std::vector<std::optional<double>> azimuths{0.0, 90.0, 0.4, 90.2};
    const Case cases[] = {
        {"two rings, level and from above", {0.5, 0.5, 0.0, 0.02}, {}, std::nullopt},
        {"heights 0.17 apart", {0.5, 0.5, 0.33, 0.33}, {}, std::nullopt},
        {"heights 0.13 apart", {0.5, 0.5, 0.37, 0.02}, {},
         piled + "views 0 and 2 (v0.jpg, v2.jpg) at +0.0°" + repeat_advice()},
        {"a height unknown", {0.5, 0.5, unknown, 0.02}, {},
         piled + "views 0 and 2 (v0.jpg, v2.jpg) at +0.0°" + repeat_advice()},
        {"a link places the piled views apart", {0.5, 0.5, 0.0, 0.02}, {{1, 3, 0.2, 45.3, 14}},
         piled + "views 1 and 3 (v1.jpg, v3.jpg) at +90.0°" + repeat_advice()},
    };
    for (const Case& c : cases) {
        stitch::StitchResult result = placed_at(azimuths, 0.7);
        for (std::size_t v = 0; v < 4; ++v) result.reports[v].camera_height = c.heights[v];
        result.contradicted_links = c.contradicted;
        result.ring_closed = true;
        EXPECT_EQ(folded_warning(result, std::span(photos).first(4)), c.warning) << c.name;
    }
    // A third view of one side, from the height of one of the others.
    stitch::StitchResult three = placed_at({0.0, 0.3, -0.2, 180.0}, 0.7);
    for (std::size_t v = 0; v < 4; ++v) three.reports[v].camera_height = std::vector{0.5, 0.0, 0.45, 0.5}[v];
    EXPECT_EQ(folded_warning(three, std::span(photos).first(4)),
              piled + "views 0, 1 and 2 (v0.jpg, v1.jpg, v2.jpg) at +0.0°" + repeat_advice());
}

// Views placed so close that they show most of the same side, yet not
// matched there, may stand a repeat off: warned whether or not the ring
// closes, naming the views beyond the weakest link between the first two
// pairs; piles, crowding and contradicted links of an open ring say more
// and come first. A view with too few features to be matched by (a plain
// side: under half the placed views' median) explains a pair not matched.
TEST(StitchReport, CloseViewsThatWereNotMatchedMayStandARepeatOff) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    const std::string head = "the placement may stand a repeat of the pattern off: ";
    // Four views 90° apart placed a wave (72°) off, 18° apart, each against
    // the one before; the link of view 1 the weakest.
    const std::vector<std::optional<double>> bunched{0.0, 18.0, 35.9, 53.7};
    const std::vector<stitch::UnmatchedNeighbours> unmatched{{0, 2, 35.9}, {1, 3, 35.7}};
    // Twelve views 30° apart, placed right round the ring's other side:
    // views 4 and 5 look at a plain side.
    std::vector<std::optional<double>> twelve;
    for (int k = 0; k < 12; ++k) twelve.emplace_back(std::remainder(30.0 * k, 360.0));
    struct Case {
        const char* name;
        std::vector<std::optional<double>> azimuths;
        std::vector<std::size_t> features;  // per view; none: 0 each
        std::vector<stitch::UnmatchedNeighbours> unmatched;
        std::vector<stitch::ContradictedLink> contradicted;
        bool ring_closed;
        std::optional<std::string> warning;
    };
    const std::vector<std::size_t> plain_back{500, 480, 510, 450, 136, 170, 420, 500, 520, 490, 470, 505};
    const Case cases[] = {
        {"every close pair matched", bunched, {}, {}, {}, false, std::nullopt},
        {"two pairs not matched", bunched, {}, unmatched, {}, false,
         head + "views 1, 2 and 3 (v1.jpg, v2.jpg, v3.jpg) may be misplaced: views 0 and 2: placed +35.9° apart, not "
                "matched; views 1 and 3: placed +35.7° apart, not matched" + doubt_advice()},
        {"a ring that closes", {0.0, 45.0, 90.0, 135.0, 180.0, -135.0, 38.8, -90.0}, {},
         {{0, 6, 38.8}}, {{0, 6, 38.8, -44.0, 21}}, true,
         head + "views 1, 2, 3, 4, 5, 6 and 7 may be misplaced: views 0 and 6: placed +38.8° apart, not matched" +
             doubt_advice()},
        {"the first two named", {0.0, 10.0, 20.0, 30.0, 40.0}, {},
         {{0, 1, 10.0}, {0, 2, 20.0}, {0, 3, 30.0}, {1, 4, 30.0}}, {}, false,
         head + "views 1, 2, 3 and 4 may be misplaced: views 0 and 1: placed +10.0° apart, not matched; views 0 and "
                "2: placed +20.0° apart, not matched; and 2 more such pairs" + doubt_advice()},
        {"contradicted links of an open ring say more", bunched, {}, unmatched, {{0, 3, 53.7, -90.1, 9}}, false,
         head + "views 1, 2 and 3 (v1.jpg, v2.jpg, v3.jpg) may stand 144° off: views 0 and 3: placed +53.7° apart, 9 "
                "matches say -90.1°" + doubt_advice()},
        {"a pile says more", {0.0, 18.0, 0.2, 53.7}, {}, {{0, 2, 0.2}}, {}, false,
         "the placement looks folded onto itself: different photographs were placed at one azimuth, views 0 and 2 "
         "(v0.jpg, v2.jpg) at +0.0°" + repeat_advice()},
        // Views 4 and 5 of the plain side were not matched; the chain round
        // the other side placed them right.
        {"a plain side", twelve, plain_back, {{4, 5, 30.0}}, {}, false, std::nullopt},
        {"a plain side, the ring closed", twelve, plain_back, {{4, 5, 30.0}}, {}, true, std::nullopt},
        // One view with little on it beside another pair not matched: the
        // pair with features still warns, and view 7 was placed against
        // view 8.
        {"a plain side and a pair with features", twelve, plain_back, {{4, 5, 30.0}, {7, 8, 30.0}}, {}, false,
         head + "views 5, 6 and 7 (v5.jpg, v6.jpg, v7.jpg) may be misplaced: views 7 and 8: placed +30.0° apart, not "
                "matched" + doubt_advice()},
        // Just half the median still counts as enough features to match.
        {"half the median", bunched, {200, 400, 150, 400}, {{0, 2, 35.9}}, {}, false,
         head + "views 1, 2 and 3 (v1.jpg, v2.jpg, v3.jpg) may be misplaced: views 0 and 2: placed +35.9° apart, not "
                "matched" + doubt_advice()},
        {"under half the median", bunched, {200, 400, 149, 400}, {{0, 2, 35.9}}, {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        stitch::StitchResult result = placed_at(c.azimuths, 0.6);
        std::vector<std::size_t> matches(c.azimuths.size(), 20);
        if (matches.size() > 1) matches[1] = 9;
        // The plain ring: placed from view 0 both ways round, view 5
        // against view 6, none across the plain side.
        if (c.azimuths.size() == 12) {
            for (std::size_t k = 1; k <= 4; ++k) result.reports[k].link = std::pair{k - 1, std::size_t{20}};
            for (std::size_t k = 5; k <= 10; ++k) result.reports[k].link = std::pair{k + 1, std::size_t{20}};
            result.reports[8].link = std::pair{std::size_t{9}, std::size_t{12}};
            result.reports[11].link = std::pair{std::size_t{0}, std::size_t{20}};
        } else {
            chain_links(result, matches);
        }
        for (std::size_t v = 0; v < c.features.size(); ++v) result.reports[v].features = c.features[v];
        result.unmatched_neighbours = c.unmatched;
        result.contradicted_links = c.contradicted;
        result.ring_closed = c.ring_closed;
        const std::span<const std::filesystem::path> names(photos.data(), std::min(photos.size(), c.azimuths.size()));
        EXPECT_EQ(folded_warning(result, names), c.warning) << c.name;
    }
}

// A loop closure figure says the ring holds; links a repeat of the pattern
// off close a ring as well, so a placement in doubt gets none.
TEST(StitchReport, NoLoopClosureFigureBesideAPlacementInDoubt) {
    EXPECT_EQ(loop_text(1.954), ", loop closure error 1.95°");
    EXPECT_EQ(loop_text(1.954, false), ", loop closure error 1.95°");
    EXPECT_EQ(loop_text(1.954, true), ", loop closed, which does not rule out a repeat off");
    EXPECT_EQ(loop_text(std::nullopt, true), ", loop not closed");
    EXPECT_EQ(loop_text(std::nullopt), ", loop not closed");
    const std::vector<std::filesystem::path> photos = ring_photos();
    stitch::StitchResult result = placed_at({0.0, 45.0, 90.0, 135.0, 180.0, -135.0, 38.8, -90.0}, 1.0);
    result.loop_error_deg = 1.95;
    result.ring_closed = true;
    EXPECT_FALSE(placement_in_doubt(result, photos));
    result.unmatched_neighbours = {{0, 6, 38.8}};
    EXPECT_TRUE(placement_in_doubt(result, photos));
    // A pile is in doubt as well.
    stitch::StitchResult piled = placed_at({0.0, 14.7, 0.0, -14.9}, 0.4);
    EXPECT_TRUE(placement_in_doubt(piled, photos));
}

TEST(StitchReport, OnePhotographNamedTwiceIsNoPile) {
    // The same file under two names looks from one side by right; a third,
    // different photograph there makes it a pile.
    const stitch::StitchResult twice = placed_at({0.0, 0.0, 120.0}, 0.8);
    const std::vector<std::filesystem::path> same{"a.jpg", "./a.jpg", "b.jpg"};
    EXPECT_EQ(folded_warning(twice, same), std::nullopt);
    const stitch::StitchResult thrice = placed_at({0.0, 0.0, 0.3, 120.0}, 0.8);
    const std::vector<std::filesystem::path> third{"a.jpg", "./a.jpg", "c.jpg", "b.jpg"};
    const auto warning = folded_warning(thrice, third);
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->starts_with("the placement looks folded onto itself: different photographs were placed at "
                                     "one azimuth, views 0, 1 and 2 (a.jpg, ./a.jpg, c.jpg) at +0.0°. "))
        << *warning;
}

// ---------------------------------------------------------------------------
// The overlay.

Colour colour_at(const Texture& t, std::size_t x, std::size_t y) {
    const std::uint8_t* p = t.pixel(x, y);
    return {p[0], p[1], p[2]};
}

constexpr Colour kPlain{10, 20, 30};

// Every alpha byte as it was, and the size kept.
void expect_alpha_kept(const Texture& out, const Texture& in) {
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    for (std::size_t i = 0; i < in.width * in.height; ++i) ASSERT_EQ(out.data[i * 4 + 3], in.data[i * 4 + 3]) << i;
}

TEST(ProxyOverlay, HandleHatchingMarksEveryThirdDiagonal) {
    stitch::ViewPreview p = blank_preview(5, 4);
    // Handle pixels over columns 0 to 3 of every row; column 4 is none.
    p.handle_flags.assign(5 * 4, 0);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) p.handle_flags[r * 5 + c] = 1;
    const Texture out = proxy_overlay(p);
    for (const auto& [c, r] : {std::pair{0, 0}, {1, 2}, {2, 1}, {3, 0}, {0, 3}, {3, 3}})
        EXPECT_EQ(colour_at(out, c, r), kHandle) << c << ", " << r;
    for (const auto& [c, r] : {std::pair{1, 0}, {0, 1}, {2, 2}, {1, 3}, {3, 2}})
        EXPECT_EQ(colour_at(out, c, r), kPlain) << c << ", " << r;
    // (4, 2) lies on a hatched diagonal but is no handle pixel.
    EXPECT_EQ(colour_at(out, 4, 2), kPlain);
    expect_alpha_kept(out, p.photo);
}

TEST(ProxyOverlay, AxisColumnAndCameraRowCrossTheWholeImage) {
    stitch::ViewPreview p = blank_preview(6, 5);
    p.axis_x = 2.9;  // column 2
    p.cy = 3.99;     // row 3
    const Texture out = proxy_overlay(p);
    for (std::size_t y = 0; y < 5; ++y)
        for (std::size_t x = 0; x < 6; ++x)
            EXPECT_EQ(colour_at(out, x, y), (x == 2 || y == 3) ? kAxis : kPlain) << x << ", " << y;
    expect_alpha_kept(out, p.photo);
}

TEST(ProxyOverlay, NegativeAxisDrawsNoAxisButTheOutlineAtColumnsFromZero) {
    // −0.5 truncates toward zero to column 0, but is negative: no axis line.
    stitch::ViewPreview p = blank_preview(6, 4);
    p.axis_x = -0.5;
    p.outline_row0 = 1;
    // Row 1: the left point at −0.7 is skipped, the right one at 2.5 drawn;
    // row 2: both sides at 0.3 and 1.0 are drawn.
    p.outline = {{0.2, 3.0}, {-0.8, 1.5}};
    const Texture out = proxy_overlay(p);
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 6; ++x) {
            const bool outline = (y == 1 && x == 2) || (y == 2 && (x == 0 || x == 1));
            EXPECT_EQ(colour_at(out, x, y), outline ? kOutline : kPlain) << x << ", " << y;
        }
}

TEST(ProxyOverlay, EllipsesOfRimAndFootOnlyWhenPresent) {
    stitch::ViewPreview p = blank_preview(60, 50);
    p.axis_x = 30.5;
    p.rim = Cap{.yc = 10.5, .a = 20.0, .b = 4.0, .support = 1.0};
    const auto ellipse_rows = [](const Texture& t) {
        std::vector<std::size_t> rows;
        for (std::size_t y = 0; y < t.height; ++y)
            for (std::size_t x = 0; x < t.width; ++x)
                if (colour_at(t, x, y) == kEllipse) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    };
    // Rim alone: green only on rows 6 to 14, through the ends of both axes.
    Texture out = proxy_overlay(p);
    const std::vector<std::size_t> rim_rows{6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(ellipse_rows(out), rim_rows);
    EXPECT_EQ(colour_at(out, 50, 10), kEllipse);  // θ = 0
    EXPECT_EQ(colour_at(out, 10, 10), kEllipse);  // θ = π
    EXPECT_EQ(colour_at(out, 30, 14), kEllipse);  // θ = π / 2
    EXPECT_EQ(colour_at(out, 30, 10), kAxis);     // the axis runs through the middle
    // With a foot.
    p.foot = Cap{.yc = 40.0, .a = 10.0, .b = 2.0, .support = 1.0};
    out = proxy_overlay(p);
    std::vector<std::size_t> both = rim_rows;
    for (std::size_t y = 38; y <= 42; ++y) both.push_back(y);
    EXPECT_EQ(ellipse_rows(out), both);
    EXPECT_EQ(colour_at(out, 40, 40), kEllipse);
    expect_alpha_kept(out, p.photo);
}

TEST(ProxyOverlay, MarksBeyondTheImageAreSkipped) {
    stitch::ViewPreview p = blank_preview(8, 6);
    p.axis_x = 8.0;  // one past the last column: no axis line
    p.cy = 6.0;      // one past the last row: no camera row
    p.outline_row0 = 4;
    // Rows 4 and 5 inside, rows 6 and 7 below the image; sides far off.
    p.outline = {{9.0, 100.0}, {1.5, 0.5}, {1.0, 1.0}, {1.0, 1.0}};
    p.rim = Cap{.yc = -50.0, .a = 3.0, .b = 2.0, .support = 1.0};  // wholly above
    p.foot = Cap{.yc = 3.0, .a = 1000.0, .b = std::numeric_limits<double>::quiet_NaN(), .support = 1.0};
    const Texture out = proxy_overlay(p);
    for (std::size_t y = 0; y < 6; ++y)
        for (std::size_t x = 0; x < 8; ++x) {
            // Row 4: 8 − 9 < 0 and 108 are off; row 5: 6.5 → column 6.
            const bool outline = (y == 5 && x == 6);
            EXPECT_EQ(colour_at(out, x, y), outline ? kOutline : kPlain) << x << ", " << y;
        }
    expect_alpha_kept(out, p.photo);
    // The last column and row themselves are drawn.
    p = blank_preview(8, 6);
    p.axis_x = 7.999;
    p.cy = 5.5;
    const Texture edge = proxy_overlay(p);
    for (std::size_t y = 0; y < 6; ++y) EXPECT_EQ(colour_at(edge, 7, y), kAxis) << y;
    for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(colour_at(edge, x, 5), kAxis) << x;
}

TEST(ProxyOverlay, LaterMarksOverwriteEarlierOnes) {
    // Handles, then axis and camera row, then outline, then ellipses.
    stitch::ViewPreview p = blank_preview(12, 10);
    p.handle_flags.assign(12 * 10, 1);
    p.axis_x = 6.0;
    p.cy = 8.0;
    p.outline_row0 = 2;
    p.outline = {{0.0, 3.0}};  // (6, 2) on the axis and (9, 2)
    p.rim = Cap{.yc = 2.5, .a = 3.0, .b = 1.5, .support = 1.0};  // through (9, 2) and (6, 1), not (6, 2)
    const Texture out = proxy_overlay(p);
    EXPECT_EQ(colour_at(out, 0, 0), kHandle);
    EXPECT_EQ(colour_at(out, 6, 0), kAxis);     // hatched (6 + 0) and on the axis
    EXPECT_EQ(colour_at(out, 1, 8), kAxis);     // hatched (1 + 8) and on the camera row
    EXPECT_EQ(colour_at(out, 6, 2), kOutline);  // axis, then the outline's left point
    EXPECT_EQ(colour_at(out, 9, 2), kEllipse);  // outline's right point, then the rim
    EXPECT_EQ(colour_at(out, 6, 1), kEllipse);  // the rim's top over the axis
}

}  // namespace
}  // namespace ostrel::cli
