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

const std::string kDoubtHead = "the placement may stand a repeat of the pattern off: ";

// A placed link between two views as a stitch reports it: the view placed
// against `parent` by `matches`, or a link found between two placed views.
struct Link {
    std::size_t i = 0;
    std::size_t j = 0;
};

// Views placed at `azimuths` (degrees), each but the reference against its
// (parent, matches); every placing link and each of `more` found between
// them ties its two views.
stitch::StitchResult linked(const std::vector<std::optional<double>>& azimuths,
                            const std::vector<std::optional<std::pair<std::size_t, std::size_t>>>& placing,
                            const std::vector<Link>& more) {
    stitch::StitchResult result = placed_at(azimuths, 0.9);
    const auto tie = [&](std::size_t a, std::size_t b) {
        result.reports[a].tied.push_back(b);
        result.reports[b].tied.push_back(a);
    };
    for (std::size_t v = 0; v < placing.size() && v < result.reports.size(); ++v) {
        result.reports[v].link = placing[v];
        if (placing[v]) tie(v, placing[v]->first);
    }
    for (const Link& l : more) tie(l.i, l.j);
    for (stitch::ViewReport& r : result.reports) std::sort(r.tied.begin(), r.tied.end());
    return result;
}

// A contradicted link whose matches say its views stand `shift` degrees
// from where they were placed (view j turned by `shift`).
stitch::ContradictedLink says_off(std::size_t i, std::size_t j, double placed, double shift, std::size_t inliers) {
    return {i, j, placed, std::remainder(placed + shift, 360.0), inliers};
}

std::vector<Link> links_of(const std::vector<stitch::ContradictedLink>& contradicted, std::vector<Link> agreeing) {
    for (const stitch::ContradictedLink& c : contradicted) agreeing.push_back({c.i, c.j});
    return agreeing;
}

// A placement whose ring does not close, with links found between its views
// that contradict it: a pattern that repeats round the vessel matches views
// a repeat from their sides, and those links say so as well as links of a
// placement a repeat off. The warning says what the links measured, the
// most matches first, with the views' photographs; it names no view as
// misplaced and gives no angle off (the links do not single any out). A
// ring that closes explains such links as repeats, and piles say more.
TEST(StitchReport, ContradictedLinksOfAnOpenRingWarnWithWhatTheyMeasured) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    // Views 3 to 7 a repeat of the wave (two times 72°) off, as the level
    // ring of the banded vase was placed, each against the one before.
    const std::vector<std::optional<double>> shifted{0.0, 43.7, 88.4, -8.1, 34.9, 79.4, 123.6, 168.3};
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> chain{std::nullopt};
    for (std::size_t k = 1; k < 8; ++k) chain.emplace_back(std::pair{k - 1, std::size_t{k == 3 ? 9u : 15u}});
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
         kDoubtHead + "its ring does not close, and 1 link found between its views contradicts it: views 2 and 3 "
                      "(v2.jpg, v3.jpg): placed -96.5° apart, 12 matches say +43.4°" + doubt_advice()},
        {"the two with the most matches named", shifted, {zero_seven, two_three, two_four, four_seven}, false,
         kDoubtHead + "its ring does not close, and 4 links found between its views contradict it: views 0 and 7 "
                      "(v0.jpg, v7.jpg): placed +168.3° apart, 13 matches say +6.5°; views 2 and 3 (v2.jpg, v3.jpg): "
                      "placed -96.5° apart, 12 matches say +43.4°; and 2 more" + doubt_advice()},
        // The placing links are no weaker than the contradicting ones: the
        // ring explains them as repeats.
        {"a ring that closes", {0.0, 45.2, 89.6, 135.0, 180.3, -135.1, -90.4, -44.8},
         {stitch::ContradictedLink{0, 3, 135.0, -8.1, 15}}, true, std::nullopt},
        {"piles say more", {0.0, 14.7, 0.0, -14.9, 0.0, 14.7, 29.6, 14.7}, {two_three}, false,
         "the placement looks folded onto itself: different photographs were placed at one azimuth, views 0, 2 and 4 "
         "(v0.jpg, v2.jpg, v4.jpg) at +0.0°; views 1, 5 and 7 (v1.jpg, v5.jpg, v7.jpg) at +14.7°" +
             repeat_advice()},
    };
    for (const Case& c : cases) {
        stitch::StitchResult result = linked(c.azimuths, chain, links_of(c.contradicted, {}));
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

// Every view a repeat warning names comes with its photograph, by file name
// alone; where photographs of two folders share file names (two rings of
// one vessel), by the path as given, so that each can be found.
TEST(StitchReport, PhotographsThatShareAFileNameAreNamedByTheirPaths) {
    const std::vector<std::optional<double>> azimuths{0.0, 90.0, 180.0, 10.0};
    const std::vector<std::optional<std::pair<std::size_t, std::size_t>>> chain{
        std::nullopt, std::pair{0, 20}, std::pair{1, 20}, std::pair{2, 20}};
    const std::vector<stitch::ContradictedLink> contradicted{{0, 3, 10.0, 100.0, 12}};
    stitch::StitchResult result = linked(azimuths, chain, links_of(contradicted, {}));
    result.contradicted_links = contradicted;
    const std::string lead = kDoubtHead + "its ring does not close, and 1 link found between its views contradicts it: ";
    const std::vector<std::filesystem::path> one_folder{"level/a.jpg", "level/b.jpg", "level/c.jpg", "level/d.jpg"};
    EXPECT_EQ(folded_warning(result, one_folder),
              lead + "views 0 and 3 (a.jpg, d.jpg): placed +10.0° apart, 12 matches say +100.0°" + doubt_advice());
    const std::vector<std::filesystem::path> two_folders{"level/a.jpg", "level/b.jpg", "above/a.jpg", "above/b.jpg"};
    EXPECT_EQ(folded_warning(result, two_folders),
              lead + "views 0 and 3 (level/a.jpg, above/b.jpg): placed +10.0° apart, 12 matches say +100.0°" +
                  doubt_advice());
}

// The level ring of the banded vase without its fourth photograph, placed
// with every view within 3° of its side: its ring does not close, and eight
// links that match the bands a wave or two off contradict it, some of them
// with more matches than the links that placed their views. Nothing singles
// out a view: the warning names none as misplaced and gives no angle off.
TEST(StitchReport, ARightPlacementThatRepeatLinksContradictNamesNoViewAsMisplaced) {
    const std::vector<std::filesystem::path> photos{"view_00.jpg", "view_01.jpg", "view_02.jpg", "view_04.jpg",
                                                    "view_05.jpg", "view_06.jpg", "view_07.jpg"};
    const std::vector<std::optional<double>> azimuths{0.0, 43.7, 88.5, -177.3, -132.9, -88.6, -43.9};
    const std::vector<std::optional<std::pair<std::size_t, std::size_t>>> placing{
        std::nullopt, std::pair{0, 13}, std::pair{1, 12}, std::pair{4, 16}, std::pair{5, 18}, std::pair{6, 19},
        std::pair{0, 9}};
    const std::vector<stitch::ContradictedLink> contradicted{
        {2, 4, 138.6, -8.6, 18}, {2, 6, -132.4, 8.2, 14}, {1, 3, 139.0, -7.5, 11}, {2, 3, 94.2, 17.0, 10},
        {3, 6, 133.4, -6.6, 10}, {0, 2, 88.5, 17.9, 9},    {1, 5, -132.3, 8.7, 9},  {0, 4, -132.9, 9.2, 8}};
    stitch::StitchResult result = linked(azimuths, placing, links_of(contradicted, {}));
    for (std::size_t v = 0; v < 7; ++v) result.reports[v].features = std::vector<std::size_t>{206, 243, 307, 321, 329, 329, 274}[v];
    result.contradicted_links = contradicted;
    const auto w = folded_placement(result, photos);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->evidence, RepeatEvidence::OpenRing);
    EXPECT_TRUE(w->misplaced.empty());
    EXPECT_FALSE(w->off_deg);
    EXPECT_EQ(folded_warning(result, photos),
              kDoubtHead + "its ring does not close, and 8 links found between its views contradict it: views 2 and 4 "
                           "(view_02.jpg, view_05.jpg): placed +138.6° apart, 18 matches say -8.6°; views 2 and 6 "
                           "(view_02.jpg, view_07.jpg): placed -132.4° apart, 14 matches say +8.2°; and 6 more" +
                  doubt_advice());
}

// Views are named as misplaced, with how far off they may stand, only where
// the links single them out: the views placed through one link, where every
// other link found between them and the others (two at least) contradicts
// the placement, those links hold more matches than the one that placed
// them, and they agree on how far off; and only where the views of one link
// alone are singled out so. They are named beside what else shows the
// placement in doubt, or on their own with the links that single them out,
// and with their photographs, however many.
TEST(StitchReport, ViewsAreNamedMisplacedOnlyWhereEveryOtherLinkToThemSaysSo) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    const std::vector<std::optional<double>> azimuths{0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0};
    // Each view placed against the one before; view `weak` by `matches`.
    const auto chain = [](std::size_t weak, std::size_t matches) {
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> out{std::nullopt};
        for (std::size_t k = 1; k < 8; ++k) out.emplace_back(std::pair{k - 1, k == weak ? matches : std::size_t{20}});
        return out;
    };
    // Views 5, 6 and 7 a double wave (144°) off: what the links across
    // view 5's link say, and links that agree, among them and among the
    // others.
    const std::vector<stitch::ContradictedLink> across{says_off(3, 5, 90.0, 144.0, 14), says_off(4, 6, 90.0, 144.0, 13),
                                                       says_off(2, 7, -135.0, 144.0, 11)};
    const std::vector<Link> within{{5, 7}, {2, 4}};
    const std::string singled = "views 5, 6 and 7 (v5.jpg, v6.jpg, v7.jpg) may stand 144° off, which every link found "
                                "between them and the other views but the one that placed them says";
    const std::string links = "views 3 and 5 (v3.jpg, v5.jpg): placed +90.0° apart, 14 matches say -126.0°; views 4 "
                              "and 6 (v4.jpg, v6.jpg): placed +90.0° apart, 13 matches say -126.0°; and 1 more";
    const std::string open = kDoubtHead + "its ring does not close, and 3 links found between its views contradict it: ";
    struct Case {
        const char* name;
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> placing;
        std::vector<stitch::ContradictedLink> contradicted;
        std::vector<Link> agreeing;
        bool ring_closed;
        std::vector<std::size_t> misplaced;
        std::optional<double> off_deg;
        std::optional<std::string> warning;  // when it is given whole
    };
    const Case cases[] = {
        {"every other link says so", chain(5, 12), across, within, false, {5, 6, 7}, 144.0,
         open + links + "; of its views, " + singled + doubt_advice()},
        {"every other link says so, the ring closed", chain(5, 12), across, within, true, {5, 6, 7}, 144.0,
         kDoubtHead + singled + ": " + links + doubt_advice()},
        {"a link that agrees", chain(5, 12), across, {{5, 7}, {2, 4}, {1, 6}}, false, {}, std::nullopt,
         open + links + doubt_advice()},
        {"a link that agrees, the ring closed", chain(5, 12), across, {{5, 7}, {2, 4}, {1, 6}}, true, {},
         std::nullopt, std::nullopt},
        {"links that disagree on how far",
         chain(5, 12),
         {says_off(3, 5, 90.0, 144.0, 14), says_off(4, 6, 90.0, 72.0, 13), says_off(2, 7, -135.0, 144.0, 11)},
         within,
         true,
         {},
         std::nullopt,
         std::nullopt},
        {"one link only", chain(5, 12), {says_off(3, 5, 90.0, 144.0, 30)}, within, true, {}, std::nullopt,
         std::nullopt},
        {"fewer matches than the placing link", chain(5, 40), across, within, true, {}, std::nullopt, std::nullopt},
        // Without the link between views 5 and 7, views 6 and 7 are singled
        // out as well: which ones stand off is not told.
        {"two sets of views singled out", chain(5, 12), across, {{2, 4}}, true, {}, std::nullopt, std::nullopt},
        // Four views, every photograph named.
        {"four views",
         chain(4, 12),
         {says_off(2, 4, 90.0, -72.0, 15), says_off(3, 5, 90.0, -72.0, 14), says_off(1, 6, -135.0, -72.0, 13)},
         {{4, 6}, {5, 7}, {1, 3}},
         true,
         {4, 5, 6, 7},
         72.0,
         kDoubtHead + "views 4, 5, 6 and 7 (v4.jpg, v5.jpg, v6.jpg, v7.jpg) may stand 72° off, which every link found "
                      "between them and the other views but the one that placed them says: views 2 and 4 (v2.jpg, "
                      "v4.jpg): placed +90.0° apart, 15 matches say +18.0°; views 3 and 5 (v3.jpg, v5.jpg): placed "
                      "+90.0° apart, 14 matches say +18.0°; and 1 more" + doubt_advice()},
    };
    for (const Case& c : cases) {
        stitch::StitchResult result = linked(azimuths, c.placing, links_of(c.contradicted, c.agreeing));
        result.contradicted_links = c.contradicted;
        result.ring_closed = c.ring_closed;
        const auto w = folded_placement(result, photos);
        EXPECT_EQ(w.has_value(), c.warning.has_value()) << c.name;
        if (!w) continue;
        EXPECT_EQ(w->misplaced, c.misplaced) << c.name;
        EXPECT_EQ(w->off_deg.has_value(), c.off_deg.has_value()) << c.name;
        if (w->off_deg && c.off_deg) {
            EXPECT_NEAR(*w->off_deg, *c.off_deg, 1e-9) << c.name;
        }
        EXPECT_EQ(folded_warning(result, photos), c.warning) << c.name;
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

// A ring that closes explains links that contradict it as repeats, unless
// some of them hold many times the matches of the weakest link that places
// their two views apart (a jar's three rings placed by weak links a repeat
// off closed their ring so, and 25 of 28 views stood off). Two such links
// warn, of the placement as a whole, whether or not two views placed just
// within or just beyond the bound of close views were matched.
TEST(StitchReport, AClosedRingThatFarStrongerLinksContradictIsWarnedAsAWhole) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    // Views 4 to 7 placed through a weak link a repeat off; the ring closes
    // through view 7's link to view 0.
    const std::vector<std::optional<double>> azimuths{0.0, 45.0, 90.0, 135.0, 140.0, 185.0, 230.0, 275.0};
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> chain{std::nullopt};
    for (std::size_t k = 1; k < 8; ++k) chain.emplace_back(std::pair{k - 1, std::size_t{k == 4 ? 9u : 40u}});
    const stitch::ContradictedLink strong_a{3, 5, 50.0, 90.0, 60}, strong_b{2, 4, 50.0, 135.0, 55};
    const std::string strong =
        kDoubtHead + "its ring closes, but 2 links with many times the matches of the links that place their views "
                     "apart contradict it: views 3 and 5 (v3.jpg, v5.jpg): placed +50.0° apart, 60 matches say +90.0° "
                     "where the links that place them hold 9; views 2 and 4 (v2.jpg, v4.jpg): placed +50.0° apart, 55 "
                     "matches say +135.0° where the links that place them hold 9" + doubt_advice();
    struct Case {
        const char* name;
        std::vector<stitch::ContradictedLink> contradicted;
        std::vector<stitch::UnmatchedNeighbours> unmatched;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {"two far stronger links", {strong_a, strong_b}, {}, strong},
        {"and a pair just within the bound not matched", {strong_a, strong_b}, {{1, 6, -39.8}}, strong},
        {"one far stronger link", {strong_a, {2, 4, 50.0, 135.0, 26}}, {}, std::nullopt},
        {"links about as strong as the placing ones", {{5, 7, 90.0, 10.0, 60}, {0, 2, 90.0, 30.0, 45}}, {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        stitch::StitchResult result = linked(azimuths, chain, links_of(c.contradicted, {{7, 0}}));
        for (stitch::ViewReport& r : result.reports) r.features = 300;
        result.contradicted_links = c.contradicted;
        result.unmatched_neighbours = c.unmatched;
        result.ring_closed = true;
        result.loop_error_deg = 1.2;
        EXPECT_EQ(folded_warning(result, photos), c.warning) << c.name;
        EXPECT_EQ(placement_in_doubt(result, photos), c.warning.has_value()) << c.name;
    }
}

// Views placed so close that they show most of the same side, yet not
// matched there, may stand a repeat off, whether or not the ring closes;
// a link between two such views that contradicts their angles says so from
// whatever heights they were taken. A pair not matched counts by the
// features of its poorer view, from nothing at a fifth of the placed views'
// median to wholly at three fifths: a plain side explains the missing
// match, and the pairs must count as one at least, so that one feature more
// or less moves the sum by little. Piles, crowding and contradicted links
// of an open ring say more and come first.
TEST(StitchReport, CloseViewsThatWereNotMatchedCountByTheirFeatures) {
    const std::vector<std::filesystem::path> photos = ring_photos();
    // Four views 90° apart placed a wave (72°) off, 18° apart, each against
    // the one before.
    const std::vector<std::optional<double>> bunched{0.0, 18.0, 35.9, 53.7};
    // Twelve views 30° apart, placed right round the ring's other side:
    // views 4 and 5 look at a plain side.
    std::vector<std::optional<double>> twelve;
    for (int k = 0; k < 12; ++k) twelve.emplace_back(std::remainder(30.0 * k, 360.0));
    const std::vector<std::size_t> plain_back{500, 480, 510, 450, 136, 170, 420, 500, 520, 490, 470, 505};
    const std::string close = kDoubtHead + "1 pair of views placed so close that they show most of the same side does "
                                           "not match there: ";
    struct Case {
        const char* name;
        std::vector<std::optional<double>> azimuths;
        std::vector<std::size_t> features;
        std::vector<stitch::UnmatchedNeighbours> unmatched;
        std::vector<stitch::ContradictedLink> contradicted;
        bool ring_closed;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {"every close pair matched", bunched, {400, 400, 400, 400}, {}, {}, false, std::nullopt},
        {"a pair with features", bunched, {400, 400, 380, 400}, {{0, 2, 35.9}}, {}, false,
         close + "views 0 and 2 (v0.jpg, v2.jpg): placed +35.9° apart, not matched" + doubt_advice()},
        {"a pair with features in a ring that closes", bunched, {400, 400, 380, 400}, {{0, 2, 35.9}}, {}, true,
         close + "views 0 and 2 (v0.jpg, v2.jpg): placed +35.9° apart, not matched" + doubt_advice()},
        // 24 features where the median is 48, and 25 where it is 52.5: both
        // count for about as much, and neither alone warns.
        {"half the median", bunched, {48, 48, 24, 48}, {{0, 2, 35.9}}, {}, false, std::nullopt},
        {"just under half the median", bunched, {50, 55, 25, 60}, {{0, 2, 35.9}}, {}, false, std::nullopt},
        {"two pairs at half the median", bunched, {48, 24, 24, 48}, {{0, 2, 35.9}, {1, 3, 35.7}}, {}, false,
         kDoubtHead + "2 pairs of views placed so close that they show most of the same side do not match there: "
                      "views 0 and 2 (v0.jpg, v2.jpg): placed +35.9° apart, not matched; views 1 and 3 (v1.jpg, "
                      "v3.jpg): placed +35.7° apart, not matched" + doubt_advice()},
        // Views 4 and 5 of the plain side were not matched; the chain round
        // the other side placed them right.
        {"a plain side", twelve, plain_back, {{4, 5, 30.0}}, {}, false, std::nullopt},
        {"a plain side, the ring closed", twelve, plain_back, {{4, 5, 30.0}}, {}, true, std::nullopt},
        // Views of two rings, one level and one from above, placed close
        // together by a ring that closes, whose matches say otherwise.
        {"a link between close views contradicts them", twelve, plain_back, {}, {{0, 1, 30.0, -44.0, 10}}, true,
         close + "views 0 and 1 (v0.jpg, v1.jpg): placed +30.0° apart, 10 matches say -44.0°" + doubt_advice()},
        {"contradicted links of an open ring say more", bunched, {400, 400, 400, 400}, {{0, 2, 35.9}},
         {{0, 3, 53.7, -90.1, 9}}, false,
         kDoubtHead + "its ring does not close, and 1 link found between its views contradicts it: views 0 and 3 "
                      "(v0.jpg, v3.jpg): placed +53.7° apart, 9 matches say -90.1°" + doubt_advice()},
        {"a pile says more", {0.0, 18.0, 0.2, 53.7}, {400, 400, 400, 400}, {{0, 2, 0.2}}, {}, false,
         "the placement looks folded onto itself: different photographs were placed at one azimuth, views 0 and 2 "
         "(v0.jpg, v2.jpg) at +0.0°" + repeat_advice()},
    };
    for (const Case& c : cases) {
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> chain{std::nullopt};
        for (std::size_t k = 1; k < c.azimuths.size(); ++k) chain.emplace_back(std::pair{k - 1, std::size_t{20}});
        stitch::StitchResult result = linked(c.azimuths, chain, links_of(c.contradicted, {}));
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
    for (stitch::ViewReport& r : result.reports) r.features = 300;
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
