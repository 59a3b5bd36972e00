// fit-proxy, detect-vessel and stitch through the ostrel2 executable on
// studio photographs: vessels on a light-grey paper sweep or a graded
// backdrop with the soft contact shadow under the foot, among them a squat
// pot wider than tall and a bowl seen from above; cameras level, rolled and
// tilted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"
#include "scene_twins.hpp"

namespace {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;
using ostrel::Texture;
using ostrel_test::Outcome;

constexpr double kDeg = std::numbers::pi / 180.0;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The number after `key` in the line, e.g. "roll " in "…, roll +2.97°".
double number_after(const std::string& line, const std::string& key) {
    const auto at = line.find(key);
    EXPECT_NE(at, std::string::npos) << key << " in " << line;
    return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + key.size(), nullptr);
}

// The lines of the placed views in a stitch report, each with how far its
// azimuth lies from view i's true azimuth, i × `step` degrees.
struct PlacedView {
    std::string line;
    double error = 0.0;  // degrees, in [−180, 180]
};
std::vector<PlacedView> placed_views(const std::string& err, double step) {
    std::vector<PlacedView> out;
    for (const std::string& line : lines_of(err)) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex(R"(^view (\d+): azimuth ([-+0-9.]+)°)"))) continue;
        out.push_back({line, std::remainder(std::stod(m[2].str()) - step * std::stod(m[1].str()), 360.0)});
    }
    return out;
}

// The imaged axis's angle from the photograph's vertical, degrees, positive
// when its lower end lies to the right.
double true_roll(const scene::Scene& s) {
    const auto axis = scene::imaged_axis(s);
    return std::atan2(axis[1][0] - axis[0][0], axis[1][1] - axis[0][1]) / kDeg;
}

using scene::studio_ring;

class StudioCmd : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ostrel_test::fresh_test_folder("ostrel_studio_"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path path(const std::string& name) const { return dir_ / name; }
    // The view's photograph as "{name}.png", and its exact mask as
    // "{name}_mask.png" when `mask` is true.
    void photo(const scene::RingView& view, const std::string& name, bool mask) const {
        ASSERT_TRUE(ostrel::io::save_png(path(name + ".png"), view.rendered.photo));
        if (mask) {
            ASSERT_TRUE(ostrel::io::save_png(path(name + "_mask.png"), scene::mask_texture(view)));
        }
    }
    // The view's photograph as "{name}.jpg" at quality 85, as a camera
    // writes it.
    void jpeg(const scene::RingView& view, const std::string& name) const {
        const Texture& p = view.rendered.photo;
        const auto bytes = ostrel_test::jpeg_bytes(p.width, p.height, p.data, 85);
        std::ofstream(path(name + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Outcome run(const std::vector<std::string>& words) const {
        const Outcome o = ostrel_test::run_program(OSTREL2_EXE, words, dir_.string());
        std::string joined;
        for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
        std::printf("$ ostrel2 %s\n%s", joined.c_str(), o.err.c_str());
        return o;
    }
    Texture load(const std::string& name) const {
        auto t = ostrel::io::load_rgba(path(name));
        EXPECT_TRUE(t) << name;
        return t ? std::move(*t) : Texture{};
    }
    // A mask file written by detect-vessel against the view's truth: its
    // IoU with the vessel, and how many of the contact shadow's pixels it
    // holds. The file is removed, so the next detection writes it anew.
    struct DetectedMask {
        double iou = 0.0;
        std::size_t shadow = 0, shadow_in = 0;
    };
    DetectedMask detected_mask(const scene::RingView& view, const std::string& name) const {
        const Texture mask = load(name);
        DetectedMask out;
        EXPECT_EQ(mask.width, view.rendered.width) << name;
        if (mask.width != view.rendered.width || mask.height != view.rendered.height) return out;
        const std::vector<std::uint8_t> flags = ostrel::prep::mask_bits(mask);
        out.shadow = view.rendered.count(scene::kShadow);
        out.shadow_in = view.rendered.count_in(flags, scene::kShadow);
        out.iou = scene::iou(flags, view.mask);
        fs::remove(path(name));
        return out;
    }

    fs::path dir_;
};

// ------------------------------------------------------------------ squat vessels

// A squat pot (width / height 1.23) and a bowl seen from 20° above stand
// upright in fit-proxy, with exact and with detected masks: the printed
// roll is the imaged axis's own, not a quarter turn off.
TEST_F(StudioCmd, SquatVesselsStandUprightInFitProxy) {
    struct Case {
        const char* name;
        scene::Shape shape;
        double radius_share, tilt, roll;
    };
    const Case cases[] = {
        {"squat pot, level", scene::Shape::Barrel, 0.615, 0.0, 0.0},
        {"squat pot, 10 deg above, rolled +4", scene::Shape::Barrel, 0.615, 10.0, 4.0},
        {"squat pot, 10 deg above, rolled -4", scene::Shape::Barrel, 0.615, 10.0, -4.0},
        {"bowl, 20 deg above", scene::Shape::Bowl, 0.9, 20.0, 0.0},
        {"bowl, 20 deg above, rolled +4", scene::Shape::Bowl, 0.9, 20.0, 4.0},
    };
    for (const Case& c : cases) {
        scene::RingOptions o = studio_ring(c.shape, c.radius_share, c.tilt, c.roll, scene::Backdrop::Sweep, 1);
        if (c.shape == scene::Shape::Bowl) o.vessel_height = 0.3 * 600.0;
        const scene::Ring ring = scene::render_ring(o);
        const scene::RingView& view = ring.views[0];
        ASSERT_FALSE(view.rendered.touches_border()) << c.name;
        const double truth = true_roll(view.scene);
        for (const bool exact : {true, false}) {
            const std::string name = exact ? "exact" : "detected";
            photo(view, name, exact);
            const Outcome out = run({"fit-proxy", name + ".png", "--focal", "50", "--overlay", name + "_proxy.png"});
            ASSERT_EQ(out.status, 0) << c.name << ": " << out.err;
            const auto lines = lines_of(out.err);
            ASSERT_FALSE(lines.empty()) << c.name;
            const double roll = number_after(lines[0], "roll ");
            std::printf("%s, %s mask: roll %+.2f° (true %+.2f°)\n", c.name, name.c_str(), roll, truth);
            EXPECT_NEAR(roll, truth, 1.0) << c.name << ", " << name << " mask";
            // No handle on these vessels.
            EXPECT_NE(out.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << c.name << ": " << out.err;
        }
    }
}

// A wide cylinder (width / height 1.2) seen from 10° above by a rolled
// camera: its silhouette, rim ellipse included, is about as tall as wide,
// and about its diagonal it is nearly symmetric too. fit-proxy with the
// detected mask, whose lower corner the detection has cut off, stands it
// upright: the printed roll is the imaged axis's own, not some 45° off.
TEST_F(StudioCmd, NearlySquareVesselsStandUprightInFitProxy) {
    for (const double roll : {-4.0, 4.0}) {
        const scene::Ring ring = scene::render_ring(
            studio_ring(scene::Shape::Cylinder, 0.6, 10.0, roll, scene::Backdrop::Sweep, 1));
        const scene::RingView& view = ring.views[0];
        ASSERT_FALSE(view.rendered.touches_border()) << roll;
        photo(view, "cylinder", false);
        const Outcome out = run({"fit-proxy", "cylinder.png", "--focal", "50", "--overlay", "overlay.png"});
        ASSERT_EQ(out.status, 0) << out.err;
        const double measured = number_after(lines_of(out.err).at(0), "roll ");
        std::printf("wide cylinder rolled %+.0f°: roll %+.2f° (true %+.2f°)\n", roll, measured, true_roll(view.scene));
        EXPECT_NEAR(measured, true_roll(view.scene), 1.0) << roll;
    }
}

// Cylinders photographed by a level, rolled camera, fit-proxy with the
// detected mask: the rim lies above the camera, and the band cue reads the
// wall's bands near it, inside the rim ellipse, that a camera looking down
// would see as the mouth. The tilt stays measured and level.
TEST_F(StudioCmd, LevelCylindersKeepTheirMeasuredTilt) {
    for (const double roll : {-4.0, 4.0}) {
        const scene::Ring ring =
            scene::render_ring(studio_ring(scene::Shape::Cylinder, 0.3, 0.0, roll, scene::Backdrop::Sweep, 1));
        photo(ring.views[0], "cylinder", false);
        const Outcome out = run({"fit-proxy", "cylinder.png", "--focal", "50", "--overlay", "overlay.png"});
        ASSERT_EQ(out.status, 0) << out.err;
        const double tilt = number_after(lines_of(out.err).at(1), "camera tilt ");
        std::printf("level cylinder rolled %+.0f°: tilt %+.2f°\n", roll, tilt);
        EXPECT_NEAR(tilt, 0.0, 1.5) << roll;
        EXPECT_EQ(out.err.find("the camera tilt was not measured"), std::string::npos) << roll << ": " << out.err;
    }
}

// A jug whose wide belly hangs low over a narrower foot: the belly's
// underside hides the foot and shows an ellipse deeper than the foot's,
// which reads as a larger tilt (a level camera reads +5.8°, one from 10°
// above +14°; a level jug whose belly sits higher, +10.7° from an ellipse
// just under the belly). The outline cannot tell it from a foot, so
// fit-proxy keeps the figure and says it is uncertain; vessels whose foot
// is narrower than the body above it, or below straight walls, print their
// tilt as before.
TEST_F(StudioCmd, ATiltFromABellyTakenForTheFootIsUncertain) {
    struct Case {
        const char* name;
        scene::RingOptions ring;
        double azimuth_deg;
        bool uncertain;
    };
    const Case cases[] = {
        {"level jug, handle in profile", scene::jug_ring(0.0, 0.0, scene::Backdrop::Sweep), 0.0, true},
        {"jug from 10° above", scene::jug_ring(10.0, 0.0, scene::Backdrop::Sweep), 45.0, true},
        {"jug from 8° above on a busy backdrop", scene::jug_ring(8.0, 0.0, scene::Backdrop::Busy), 90.0, true},
        {"level jug, its belly higher",
         [] {
             scene::RingOptions o = scene::jug_ring(0.0, 0.0, scene::Backdrop::Sweep);
             o.shape = scene::Shape::HighJug;
             return o;
         }(),
         0.0, true},
        {"level jug, handle behind", scene::jug_ring(0.0, 0.0, scene::Backdrop::Sweep), 270.0, false},
        {"tumbler from 20° above", studio_ring(scene::Shape::Cylinder, 0.3, 20.0, 0.0, scene::Backdrop::Sweep, 1, 1600),
         0.0, false},
        {"squat pot from 10° above", studio_ring(scene::Shape::Barrel, 0.615, 10.0, 0.0, scene::Backdrop::Sweep, 1, 1600),
         0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::RingOptions o = c.ring;
        o.azimuths = {c.azimuth_deg * kDeg};
        const scene::Ring ring = scene::render_ring(o);
        jpeg(ring.views[0], "view");
        ASSERT_TRUE(ostrel::io::save_png(path("view_mask.png"), scene::mask_texture(ring.views[0])));
        const Outcome out = run({"fit-proxy", "view.jpg", "--masks", "view_mask.png", "--focal", "50", "--overlay",
                                 "overlay.png"});
        ASSERT_EQ(out.status, 0) << out.err;
        const double tilt = number_after(lines_of(out.err).at(1), "camera tilt ");
        const bool uncertain = out.err.find("is uncertain; give it with --tilt") != std::string::npos;
        std::printf("%s: tilt %+.2f°%s\n", c.name, tilt, uncertain ? ", uncertain" : "");
        EXPECT_EQ(uncertain, c.uncertain) << out.err;
        if (uncertain) {
            const std::string said = fmt::format("the camera tilt {:+.2f}° was read from a foot ellipse", tilt);
            EXPECT_NE(out.err.find(said), std::string::npos) << out.err;
        }
    }
}

// Squat pots seen from 10° above, rolled +3° and −4°, fit-proxy without a
// mask file (the vessel detection gives it) and without a focal length, from
// PNG and from JPEG at quality 85: the slanted rim and foot of the detected
// mask cross their end rows in pieces. The printed roll is the imaged
// axis's own, not squared to the photograph's vertical, and the pieces are
// no handles.
TEST_F(StudioCmd, RolledSquatPotsKeepTheirRollWithoutAMaskFile) {
    struct Case {
        double roll, azimuth;  // degrees
        bool jpeg;
    };
    const Case cases[] = {
        {3.0, 90.0, false}, {3.0, 225.0, false}, {3.0, 270.0, true},  {-4.0, 90.0, false},
        {-4.0, 270.0, false}, {-4.0, 180.0, true}, {-4.0, 225.0, true},
    };
    for (const Case& c : cases) {
        scene::RingOptions o = studio_ring(scene::Shape::Barrel, 0.615, 10.0, c.roll, scene::Backdrop::Sweep, 1);
        o.azimuths = {c.azimuth * kDeg};
        const scene::Ring ring = scene::render_ring(o);
        const scene::RingView& view = ring.views[0];
        ASSERT_FALSE(view.rendered.touches_border()) << c.roll << " " << c.azimuth;
        std::string file = "pot.png";
        if (c.jpeg) {
            jpeg(view, "pot");
            file = "pot.jpg";
        } else {
            photo(view, "pot", false);
        }
        const Outcome out = run({"fit-proxy", file, "--overlay", "overlay.png"});
        ASSERT_EQ(out.status, 0) << out.err;
        const double truth = true_roll(view.scene);
        const double roll = number_after(lines_of(out.err).at(0), "roll ");
        std::printf("rolled %+.0f°, azimuth %.0f°, %s: roll %+.2f° (true %+.2f°)\n", c.roll, c.azimuth, file.c_str(),
                    roll, truth);
        EXPECT_NEAR(roll, truth, 1.0) << c.roll << " " << c.azimuth << " " << file;
        EXPECT_NE(out.err.find("\nhandles: None, 0 pixels\n"), std::string::npos)
            << c.roll << " " << c.azimuth << " " << file << ": " << out.err;
        // The camera is 10° above: a tilt of 0° printed is never a
        // measurement, whatever ellipses were found, and is said to be none.
        if (lines_of(out.err).at(1).starts_with("camera tilt +0.00°")) {
            EXPECT_NE(out.err.find("\nWarning: the camera tilt was not measured ("), std::string::npos)
                << c.roll << " " << c.azimuth << " " << file << ": " << out.err;
        }
    }
}

// Squat pots seen from 10° above by a rolled camera, on a sweep and a graded
// backdrop, fit-proxy without a mask file: no rim end fits an ellipse, and
// the tilt comes from the foot. It is measured, not the level camera's 0°,
// and the foot seen at the right tilt is no handle. So too for a squat
// cylinder rolled 3°, whose foot reaches lower on one side: that corner of
// the foot is kept in the detected mask, so the foot fits its ellipse and
// no piece of it lies outside the model as a handle.
TEST_F(StudioCmd, SquatPotsWithoutARimEllipseKeepTheirTilt) {
    for (const scene::NamedRing& c : scene::squat_views_from_above()) {
        const scene::Ring ring = scene::render_ring(c.options);
        photo(ring.views[0], "pot", false);
        const Outcome out = run({"fit-proxy", "pot.png", "--focal", "50", "--overlay", "overlay.png"});
        ASSERT_EQ(out.status, 0) << c.name << ": " << out.err;
        const double tilt = number_after(lines_of(out.err).at(1), "camera tilt ");
        std::printf("%s: tilt %+.2f° (true +10°)\n", c.name.c_str(), tilt);
        EXPECT_NEAR(tilt, 10.0, 3.0) << c.name;
        EXPECT_EQ(out.err.find("the camera tilt was not measured"), std::string::npos) << out.err;
        EXPECT_NE(out.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << c.name << ": " << out.err;
    }
}

// The stitched profile of a ring against the vessel's truth: the profile
// mask's rows (between its 8-row margins) cover the vessel from rim to foot.
struct ProfileFit {
    double iou = 0.0;
    double worst = 0.0;  // largest half-width error between 5 % and 95 % of the height, share of the radius
    double ratio = 0.0;  // the unrolling's width over height against the truth's
};

ProfileFit profile_fit(const Texture& mask, const Texture& unrolling, const scene::Vessel& vessel) {
    ProfileFit fit;
    const std::size_t rows = mask.height - 16;
    const double scale = static_cast<double>(rows) / vessel.height;
    const double centre = static_cast<double>(mask.width) / 2.0;
    std::size_t both = 0, either = 0;
    for (std::size_t i = 0; i < mask.height; ++i) {
        const bool inside = i >= 8 && i < 8 + rows;
        const double fraction = (static_cast<double>(i) - 8.0 + 0.5) / static_cast<double>(rows);
        const double radius = inside ? vessel.radius_at(vessel.rim_y() + fraction * vessel.height) : 0.0;
        std::size_t set = 0;
        for (std::size_t x = 0; x < mask.width; ++x) {
            const bool found = mask.pixel(x, i)[0] == 255;
            const bool truth = std::abs(static_cast<double>(x) + 0.5 - centre) < radius * scale;
            both += found && truth ? 1 : 0;
            either += found || truth ? 1 : 0;
            set += found ? 1 : 0;
        }
        if (inside && fraction > 0.05 && fraction < 0.95)
            fit.worst = std::max(fit.worst, std::abs(static_cast<double>(set) / 2.0 / scale - radius) / vessel.radius);
    }
    fit.iou = either ? static_cast<double>(both) / static_cast<double>(either) : 0.0;
    double rmax = 0.0;
    for (int i = 0; i <= 1000; ++i) rmax = std::max(rmax, vessel.radius_at(vessel.rim_y() + i / 1000.0 * vessel.height));
    fit.ratio = static_cast<double>(unrolling.width) / static_cast<double>(unrolling.height) /
                (2.0 * std::numbers::pi * rmax / vessel.height);
    return fit;
}

// Whole stitches of eight studio photographs with detected masks: a squat
// pot, wider than tall, a squat cylinder whose profile says nothing about
// height but at its ends (the focal length searched), and a tall painted
// vase, each with its contact shadow, the camera 10° above and rolled; and a
// barrel with the masks of the uniform-background rule, which takes the
// contact shadow for vessel unless it is peeled off. Every
// view is placed, every axis stands within 2° of the truth, no view reports
// a handle (neither the foot nor a rim left outside a profile slid along
// the cylinder), and the stitched profile follows the vessel's: no view
// lies on its side, and no shadow skirts the foot.
TEST_F(StudioCmd, StitchesOfStudioRingsFollowTheTrueProfile) {
    struct Case {
        const char* name;
        scene::Shape shape;
        double radius_share;
        scene::Backdrop backdrop;
        std::size_t width;
        bool focal_given;
        bool detected = true;
    };
    const Case cases[] = {
        {"squat pot on a sweep", scene::Shape::Barrel, 0.615, scene::Backdrop::Sweep, 800, true},
        {"squat cylinder on a sweep, focal searched", scene::Shape::Cylinder, 0.6, scene::Backdrop::Sweep, 800, false},
        {"tall vase on a gradient", scene::Shape::Vase, 0.35, scene::Backdrop::Gradient, 1200, true},
        {"barrel on a gradient, uniform-background masks", scene::Shape::Barrel, 0.35, scene::Backdrop::Gradient, 800,
         true, false},
    };
    for (const Case& c : cases) {
        const scene::Ring ring =
            scene::render_ring(studio_ring(c.shape, c.radius_share, 10.0, 3.0, c.backdrop, 8, c.width));
        std::vector<std::string> words{"stitch"};
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            ASSERT_FALSE(ring.views[k].rendered.touches_border()) << c.name << " view " << k;
            photo(ring.views[k], fmt::format("v{}", k), false);
            words.push_back(fmt::format("v{}.png", k));
        }
        if (c.detected) words.push_back("--detect-vessel");
        words.insert(words.end(), {"--mask", "m.png", "--unrolling", "u.png"});
        if (c.focal_given) words.insert(words.end(), {"--focal", "50"});
        const Outcome out = run(words);
        ASSERT_EQ(out.status, 0) << c.name << ": " << out.err;
        EXPECT_EQ(out.err.find("NOT placed"), std::string::npos) << c.name;
        const double truth = true_roll(ring.views[0].scene);
        std::size_t views = 0;
        for (const std::string& line : lines_of(out.err)) {
            if (!std::regex_search(line, std::regex(R"(^view \d+: azimuth)"))) continue;
            ++views;
            EXPECT_NEAR(number_after(line, "axis "), truth, 2.0) << c.name << ": " << line;
            EXPECT_NE(line.find("handles None,"), std::string::npos) << c.name << ": " << line;
        }
        EXPECT_EQ(views, ring.views.size()) << c.name;
        const ProfileFit fit = profile_fit(load("m.png"), load("u.png"), ring.views[0].scene.vessel);
        std::printf("%s: stitched mask IoU %.3f, worst half-width error %.1f %% of the radius, W / H %+.1f %%\n",
                    c.name, fit.iou, 100.0 * fit.worst, 100.0 * (fit.ratio - 1.0));
        EXPECT_GE(fit.iou, 0.95) << c.name;
        EXPECT_LT(fit.worst, 0.05) << c.name;
        EXPECT_NEAR(fit.ratio, 1.0, 0.05) << c.name;
    }
}

// Bowls (width / height 1.8 and 1.4) seen from 20° above, eight detected
// views each: the limb correction of the strongly curved lower wall must not
// swing into a model that bulges out of the photograph, whose features then
// land at wrong heights and azimuths and leave all but one or two views
// unplaced; nor may the streaks of the mouth, seen from above, give views a
// wrong tilt whose features miss the other views' heights. All eight are
// placed, within 1° of their azimuths, none with a handle.
TEST_F(StudioCmd, BowlSeenFromAboveIsStitched) {
    for (const double share : {0.9, 0.7}) {
        const scene::Ring ring =
            scene::render_ring(studio_ring(scene::Shape::Bowl, share, 20.0, 0.0, scene::Backdrop::Sweep));
        std::vector<std::string> words{"stitch"};
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            ASSERT_FALSE(ring.views[k].rendered.touches_border()) << share << " " << k;
            photo(ring.views[k], fmt::format("v{}", k), false);
            words.push_back(fmt::format("v{}.png", k));
        }
        words.insert(words.end(), {"--detect-vessel", "--focal", "50", "--mask", "m.png", "--unrolling", "u.png"});
        const Outcome out = run(words);
        ASSERT_EQ(out.status, 0) << out.err;
        const std::vector<PlacedView> views = placed_views(out.err, 45.0);
        const std::size_t placed = views.size();
        for (const auto& [line, error] : views) {
            EXPECT_LT(std::abs(error), 1.0) << share << ": " << line;
            EXPECT_NE(line.find("handles None,"), std::string::npos) << share << ": " << line;
        }
        EXPECT_EQ(placed, 8u) << share;
        const ProfileFit fit = profile_fit(load("m.png"), load("u.png"), ring.views[0].scene.vessel);
        std::printf("bowl %.1f: %zu of 8 views placed, stitched mask IoU %.3f, worst half-width error %.1f %% of the "
                    "radius\n",
                    2.0 * share, placed, fit.iou, 100.0 * fit.worst);
        EXPECT_GE(fit.iou, 0.93) << share;
    }
}

// A dark vase with white motifs seen from 10° above, photographed 120° apart
// (three views, and two) without EXIF, with exact masks and the focal length
// left to the stitch. The joint adjustment's first placement puts a second
// view beside the reference and measures a focal length from the two; the
// views it rebuilt with that focal length then place the reference alone.
// A focal length resting on one placed view is no measurement: the
// reference keeps its start value and says so, it is not printed as found
// by the joint adjustment.
TEST_F(StudioCmd, OnePlacedViewKeepsItsStartFocalLength) {
    const std::vector<std::vector<double>> rings = {{0.0, 120.0, 240.0}, {0.0, 120.0}};
    for (const auto& azimuths : rings) {
        scene::RingOptions o = scene::decorated_vase_ring(true, 10.0);
        o.azimuths.clear();
        for (const double a : azimuths) o.azimuths.push_back(a * kDeg);
        const scene::Ring ring = scene::render_ring(o);
        std::vector<std::string> words{"stitch"};
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            photo(ring.views[k], fmt::format("v{}", k), true);
            words.push_back(fmt::format("v{}.png", k));
        }
        words.insert(words.end(), {"--focal", "auto", "--mask", "m.png", "--unrolling", "u.png"});
        const Outcome out = run(words);
        ASSERT_EQ(out.status, 0) << out.err;
        std::vector<std::string> placed;
        for (const std::string& line : lines_of(out.err))
            if (std::regex_search(line, std::regex(R"(^view \d+: azimuth)"))) placed.push_back(line);
        ASSERT_EQ(placed.size(), 1u) << azimuths.size() << " views: " << out.err;
        EXPECT_TRUE(placed[0].starts_with("view 0: azimuth +0.0° (reference), ")) << placed[0];
        EXPECT_NE(placed[0].find(", focal 135 mm (Default), "), std::string::npos) << placed[0];
    }
}

// ------------------------------------------------------------------ contact shadows

// A dark vase with white motifs reaching its outline, eight JPEG views on a
// sweep with the contact shadow: the detected masks keep the paint and drop
// the shadow, fit-proxy finds no handle in the paint shaded to the
// backdrop's grey, and the ring stitches with them as with its true masks,
// every view within a degree of its azimuth and upright, the profile
// without notches where paint was taken for openings.
TEST_F(StudioCmd, DarkVaseWithLightPaintStitchesWithDetectedMasks) {
    const scene::Ring ring = scene::render_ring(scene::decorated_vase_ring(true, 0.0, 8, 1200));
    std::vector<std::string> words{"stitch"};
    for (std::size_t k = 0; k < ring.views.size(); ++k) {
        ASSERT_FALSE(ring.views[k].rendered.touches_border()) << k;
        jpeg(ring.views[k], fmt::format("v{}", k));
        words.push_back(fmt::format("v{}.jpg", k));
    }
    const Outcome detected = run({"detect-vessel", "v0.jpg", "v3.jpg"});
    ASSERT_EQ(detected.status, 0) << detected.err;
    for (const std::size_t k : {0u, 3u}) {
        const std::string name = fmt::format("v{}_mask.png", k);
        const Texture mask = load(name);
        const std::vector<std::uint8_t> flags = ostrel::prep::mask_bits(mask);
        const scene::Rendered& r = ring.views[k].rendered;
        std::printf("%s: IoU %.4f, shadow pixels in the mask %zu of %zu\n", name.c_str(),
                    scene::iou(flags, ring.views[k].mask), r.count_in(flags, scene::kShadow), r.count(scene::kShadow));
        EXPECT_GE(scene::iou(flags, ring.views[k].mask), 0.99) << name;
        EXPECT_LE(10 * r.count_in(flags, scene::kShadow), r.count(scene::kShadow)) << name;
        fs::remove(path(name));
        const Outcome fitted = run({"fit-proxy", fmt::format("v{}.jpg", k), "--focal", "50"});
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        EXPECT_NE(fitted.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << k << ": " << fitted.err;
    }
    words.insert(words.end(), {"--detect-vessel", "--focal", "50", "--mask", "m.png", "--unrolling", "u.png"});
    const Outcome out = run(words);
    ASSERT_EQ(out.status, 0) << out.err;
    const std::vector<PlacedView> views = placed_views(out.err, 45.0);
    for (const auto& [line, error] : views) {
        EXPECT_LT(std::abs(error), 1.0) << line;
        EXPECT_NEAR(number_after(line, "tilt "), 0.0, 1.0) << line;
        EXPECT_NE(line.find(", handles None, "), std::string::npos) << line;
    }
    EXPECT_EQ(views.size(), 8u);
    const ProfileFit fit = profile_fit(load("m.png"), load("u.png"), ring.views[0].scene.vessel);
    std::printf("dark vase: stitched mask IoU %.3f, worst half-width error %.1f %% of the radius\n", fit.iou,
                100.0 * fit.worst);
    EXPECT_GE(fit.iou, 0.98);
    EXPECT_LE(fit.worst, 0.05);
}

// ------------------------------------------------------------------ twins at the foot

// The twin of the scene table of this name, rendered: its photograph and
// its truth.
std::pair<Texture, std::vector<std::uint8_t>> twin(const std::string& name) {
    static const std::vector<scene_forms::Form> twins = scene_twins::twins();
    for (const scene_forms::Form& f : twins)
        if (f.name == name) return f.render();
    ADD_FAILURE() << "no twin " << name;
    return {};
}

// A light piece at the foot is a card standing in front of it or the
// vessel's own foot, stem, pedestal, dipped base or pooled glaze: the
// photograph tells them apart by the card's print and outline. detect-vessel
// writes the vessel whole with its own light parts (missing at most 5 % of
// it, keeping at most 2 % beyond it) and leaves printed cards out, without
// a warning; a white panel painted on the middle of the foot, seen level,
// looks like a blank card in front of the foot: it is kept, and the run
// warns of its rows, as stitch and fit-proxy do where they detect it. A
// goblet's white stem and foot on a light backdrop meet it without an edge
// detection can follow: they are left out, and the run warns of the light
// rows under the bowl. A dark plinth under the foot, a box that steps out
// from the outline, is kept as detection keeps it, with a warning; the
// goblet's foot, a disc, is not warned of.
TEST_F(StudioCmd, DetectionKeepsTheVesselsOwnLightFootAndLeavesPrintedCardsOut) {
    struct Case {
        const char* name;
        const char* warned;  // what the warning says the rows may be, if there is one
        bool whole = true;   // within the bounds
    };
    const std::string foot = "of the mask may be the vessel's own foot or an object standing in front of it; they are "
                             "kept as the vessel: check the mask there";
    const std::string light = ", left out of the mask, may be the vessel's own light lower part, lighter than the "
                              "background beside it: check the mask there";
    const std::string stand = "of the mask may be the vessel's own foot or a stand under it; they are kept as the "
                              "vessel: check the mask there";
    const Case cases[] = {
        {"pale foot: lower fifth dipped in white (own part), mid grey 178, level", nullptr},
        {"pale foot: jar dark above, white on its lower third (own part), mid grey 178, level", nullptr},
        {"pale foot: footed bowl's white pedestal foot (own part), sweep, 8 deg above", nullptr},
        {"pale foot: white glaze pooled at the foot (own part), sweep, level", nullptr},
        {"pale foot: white foot ring flush with the outline (own part), mid grey 178, level", nullptr},
        {"card: white card in front hiding 10 % (not the vessel), sweep, 8 deg above", nullptr},
        {"card: white label leaning on the foot hiding 4 % (not the vessel), sweep, 8 deg above", nullptr},
        {"pale foot: white panel on the middle of the foot down to its lowest row (own part), mid grey 178, level",
         foot.c_str()},
        {"pale foot: goblet's white stem and foot (own part), uniform 205, level", light.c_str(), false},
        {"pale foot: goblet's white stem and foot (own part), sweep, 8 deg above", nullptr},
        {"stand: dark plinth under the foot (not the vessel), sweep, 8 deg above", stand.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [photo, truth] = twin(c.name);
        ASSERT_FALSE(truth.empty());
        ASSERT_TRUE(ostrel::io::save_png(path("twin.png"), photo));
        const Outcome detected = run({"detect-vessel", "twin.png"});
        ASSERT_EQ(detected.status, 0) << detected.err;
        const std::vector<std::uint8_t> flags = ostrel::prep::mask_bits(load("twin_mask.png"));
        ASSERT_EQ(flags.size(), truth.size());
        std::size_t vessel = 0, missed = 0, extra = 0;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            const bool in = (truth[i] & (scene::kBody | scene::kHandle)) != 0;
            vessel += in ? 1 : 0;
            missed += in && flags[i] != 1 ? 1 : 0;
            extra += !in && flags[i] == 1 ? 1 : 0;
        }
        if (c.whole) {
            EXPECT_LE(100 * missed, 5 * vessel) << missed << " of " << vessel << " vessel pixels missed";
            EXPECT_LE(100 * extra, 2 * vessel) << extra << " pixels kept beyond " << vessel << " vessel pixels";
        }
        const auto warning = detected.err.find("Warning: twin.png: rows ");
        EXPECT_EQ(warning != std::string::npos, c.warned != nullptr) << detected.err;
        if (!c.warned || warning == std::string::npos) continue;
        // The same warning, with the same rows, where stitch and fit-proxy
        // detect the vessel.
        const std::string line = detected.err.substr(warning, detected.err.find('\n', warning) - warning);
        EXPECT_NE(line.find(c.warned), std::string::npos) << line;
        fs::remove(path("twin_mask.png"));
        for (const std::vector<std::string>& words : {std::vector<std::string>{"stitch", "twin.png", "--detect-vessel"},
                                                      std::vector<std::string>{"fit-proxy", "twin.png"}}) {
            const Outcome o = run(words);
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_NE(o.err.find(line + "\n"), std::string::npos) << o.err;
        }
    }
}

// The dark vase in soft light with motifs in a white of the backdrop's tint
// that reach its outline open to the backdrop, some just above the contact
// shadow (level and from 10° above), as JPEG views: the mask detect-vessel
// writes misses no more of the vessel than detection without the contact
// shadow's peel, up to a thousandth of the vessel, and holds at most a tenth
// of the shadow.
TEST_F(StudioCmd, LightPaintOpenToTheBackdropStaysVesselInJpegViews) {
    struct Case {
        double tilt;
        std::vector<double> azimuths;  // degrees
    };
    const Case cases[] = {{0.0, {90.0, 270.0}}, {10.0, {0.0, 270.0}}};
    for (const Case& c : cases) {
        scene::RingOptions o = scene::outline_paint_vase_ring(c.tilt);
        for (const double a : c.azimuths) o.azimuths.push_back(a * kDeg);
        const scene::Ring ring = scene::render_ring(o);
        std::vector<std::string> words{"detect-vessel"};
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            jpeg(ring.views[k], fmt::format("v{}", k));
            words.push_back(fmt::format("v{}.jpg", k));
        }
        const Outcome detected = run(words);
        ASSERT_EQ(detected.status, 0) << detected.err;
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            const std::string name = fmt::format("tilt {}, azimuth {}", c.tilt, c.azimuths[k]);
            const scene::Rendered& r = ring.views[k].rendered;
            const std::vector<std::uint8_t> flags = ostrel::prep::mask_bits(load(fmt::format("v{}_mask.png", k)));
            const auto unpeeled = ostrel::detect::detect_vessel(load(fmt::format("v{}.jpg", k)), false);
            ASSERT_TRUE(unpeeled) << name;
            ASSERT_EQ(flags.size(), unpeeled->size()) << name;
            const std::size_t vessel = r.count(scene::kBody | scene::kHandle);
            const std::size_t missed = vessel - r.count_in(flags, scene::kBody | scene::kHandle);
            const std::size_t missed_unpeeled = vessel - r.count_in(*unpeeled, scene::kBody | scene::kHandle);
            const std::size_t shadow = r.count(scene::kShadow), in_mask = r.count_in(flags, scene::kShadow);
            std::printf("%s: vessel pixels missed %zu (without the peel %zu), shadow pixels in the mask %zu of %zu\n",
                        name.c_str(), missed, missed_unpeeled, in_mask, shadow);
            EXPECT_LE(missed, missed_unpeeled + vessel / 1000) << name << " of " << vessel;
            EXPECT_LE(10 * in_mask, shadow) << name;
        }
    }
}

// The dark vase with white motifs whose soft contact shadow also climbs the
// backdrop beside its right limb (see `limb_shadow_vase_ring`), as JPEG
// views, level and from 10° above: fit-proxy on the detected vessel finds
// no handle. A band of that faint shadow left in the mask beside the lower
// outline stands out of the body's profile as a handle would.
TEST_F(StudioCmd, ShadowClimbingTheLimbIsNoHandleInJpegViews) {
    struct Case {
        double tilt;
        std::vector<double> azimuths;  // degrees
    };
    const Case cases[] = {{0.0, {0.0, 90.0, 270.0}}, {10.0, {0.0, 135.0}}};
    for (const Case& c : cases) {
        scene::RingOptions o = scene::limb_shadow_vase_ring(c.tilt);
        for (const double a : c.azimuths) o.azimuths.push_back(a * kDeg);
        const scene::Ring ring = scene::render_ring(o);
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            const std::string name = fmt::format("tilt {}, azimuth {}", c.tilt, c.azimuths[k]);
            ASSERT_FALSE(ring.views[k].rendered.touches_border()) << name;
            jpeg(ring.views[k], fmt::format("v{}", k));
            const Outcome fitted = run({"fit-proxy", fmt::format("v{}.jpg", k), "--focal", "50"});
            ASSERT_EQ(fitted.status, 0) << name << ": " << fitted.err;
            EXPECT_NE(fitted.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << name << ": " << fitted.err;
        }
    }
}

// Path-traced photographs of a glossy dark vase with white bands on a paper
// sweep, with their exact silhouettes. Level: the backdrop beside the lower
// right limb is as light as the backdrop further out, and on view 4 the
// lower edge of a band reaches the outline; detect-vessel keeps little of
// that backdrop (more than 3 pixels outside the outline) and misses little
// of the vessel (more than 3 pixels inside it, the band's edge among it),
// and fit-proxy on the detected vessel finds no handle. From 10° above, on
// view 0 the wave band meets both outlines with hardly an edge: the vessel
// below it is still vessel.
TEST_F(StudioCmd, PathTracedDarkVaseIsDetectedWhole) {
    struct Case {
        const char* ring;
        const char* view;
        std::size_t beyond, missed;  // at most
        bool no_handle;
    };
    const Case cases[] = {
        {"ring8_e00", "view_03", 600, 1000, true},
        {"ring8_e00", "view_04", 600, 1000, true},
        {"ring8_e10", "view_00", 600, 3000, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.ring) + "/" + c.view;
        const fs::path ring = fs::path(OSTREL_SOURCE_DIR) / "testdata" / "dark_glazed_vase" / c.ring;
        const std::string photo = std::string(c.view) + ".jpg";
        fs::copy_file(ring / photo, path(photo), fs::copy_options::overwrite_existing);
        const Outcome detected = run({"detect-vessel", photo});
        ASSERT_EQ(detected.status, 0) << name << ": " << detected.err;
        const Texture mask = load(std::string(c.view) + "_mask.png");
        fs::remove(path(std::string(c.view) + "_mask.png"));
        auto truth_image = ostrel::io::load_rgba(ring / "truth" / (std::string(c.view) + ".png"));
        ASSERT_TRUE(truth_image) << name;
        ASSERT_EQ(mask.width, truth_image->width) << name;
        ASSERT_EQ(mask.height, truth_image->height) << name;
        const std::size_t w = mask.width, h = mask.height;
        const std::vector<std::uint8_t> flags = ostrel::prep::mask_bits(mask);
        std::vector<std::uint8_t> truth(w * h), outside(w * h);
        for (std::size_t i = 0; i < w * h; ++i) {
            truth[i] = truth_image->data[4 * i] > 127 ? 1 : 0;
            outside[i] = 1 - truth[i];
        }
        // More than 3 pixels inside the outline, and more than 3 outside it.
        const std::vector<std::uint8_t> deep_inside = ostrel::detect::erode(truth, w, h, 3);
        const std::vector<std::uint8_t> far_outside = ostrel::detect::erode(outside, w, h, 3);
        std::size_t beyond = 0, missed = 0;
        for (std::size_t i = 0; i < w * h; ++i) {
            beyond += flags[i] == 1 && far_outside[i] == 1 ? 1 : 0;
            missed += flags[i] != 1 && deep_inside[i] == 1 ? 1 : 0;
        }
        std::printf("%s: backdrop kept beyond 3 pixels %zu, vessel missed inside %zu\n", name.c_str(), beyond, missed);
        EXPECT_LE(beyond, c.beyond) << name;
        EXPECT_LE(missed, c.missed) << name;
        if (!c.no_handle) continue;
        const Outcome fitted = run({"fit-proxy", photo});
        ASSERT_EQ(fitted.status, 0) << name << ": " << fitted.err;
        EXPECT_NE(fitted.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << name;
    }
}

// The dark vase in soft light with motifs in a white of the backdrop's tint
// (see `outline_paint_vase_ring`), as JPEG views in which a dot of paint
// enclosed by the wall near the outline comes within a few units of the
// backdrop's colour: the mask detect-vessel writes keeps the dot as vessel
// (it has no hole at all), and fit-proxy on the detected vessel finds no
// handle beyond the dot, on either side or both.
TEST_F(StudioCmd, BackdropTintedPaintDotIsNoHandleInJpegViews) {
    struct Case {
        double tilt;
        std::vector<double> azimuths;  // degrees
    };
    const Case cases[] = {{0.0, {45.0, 90.0, 180.0}}, {10.0, {45.0, 315.0}}};
    for (const Case& c : cases) {
        scene::RingOptions o = scene::outline_paint_vase_ring(c.tilt);
        for (const double a : c.azimuths) o.azimuths.push_back(a * kDeg);
        const scene::Ring ring = scene::render_ring(o);
        for (std::size_t k = 0; k < ring.views.size(); ++k) {
            const std::string name = fmt::format("tilt {}, azimuth {}", c.tilt, c.azimuths[k]);
            jpeg(ring.views[k], "vase");
            const Outcome detected = run({"detect-vessel", "vase.jpg"});
            ASSERT_EQ(detected.status, 0) << name << ": " << detected.err;
            const Texture mask = load("vase_mask.png");
            std::vector<std::uint8_t> flags = ostrel::prep::mask_bits(mask);
            std::vector<std::uint8_t> filled = flags;
            ostrel::proxy::fill_holes(filled, mask.width, mask.height);
            const auto holes = static_cast<std::size_t>(std::count(filled.begin(), filled.end(), std::uint8_t{1}) -
                                                        std::count(flags.begin(), flags.end(), std::uint8_t{1}));
            std::printf("%s: %zu pixels of holes in the detected mask\n", name.c_str(), holes);
            EXPECT_EQ(holes, 0u) << name;
            fs::remove(path("vase_mask.png"));

            const Outcome fitted = run({"fit-proxy", "vase.jpg", "--focal", "50"});
            ASSERT_EQ(fitted.status, 0) << name << ": " << fitted.err;
            EXPECT_NE(fitted.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << name;
        }
    }
}

// Handle-less vessels with their contact shadows, on a sweep and a graded
// backdrop, from cameras rolled ±4° and tilted 10°: detect-vessel leaves the
// shadow out of the mask, and fit-proxy on the detected vessel reports no
// handle.
TEST_F(StudioCmd, ContactShadowIsNeitherVesselNorHandles) {
    struct Case {
        const char* name;
        scene::Shape shape;
        double radius_share;
        double tilt, roll;
        scene::Backdrop backdrop;
    };
    const Case cases[] = {
        {"tall vase, sweep, rolled +4", scene::Shape::Vase, 0.3, 0.0, 4.0, scene::Backdrop::Sweep},
        {"tall vase, gradient, rolled -4", scene::Shape::Vase, 0.3, 0.0, -4.0, scene::Backdrop::Gradient},
        {"tall vase, sweep, tilted 10", scene::Shape::Vase, 0.3, 10.0, 0.0, scene::Backdrop::Sweep},
        {"barrel, plain, rolled -4, tilted 10", scene::Shape::Barrel, 0.35, 10.0, -4.0, scene::Backdrop::Plain},
        {"squat pot, sweep, rolled +4, tilted 10", scene::Shape::Barrel, 0.615, 10.0, 4.0, scene::Backdrop::Sweep},
        {"cylinder, gradient, tilted 10", scene::Shape::Cylinder, 0.25, 10.0, 0.0, scene::Backdrop::Gradient},
    };
    for (const Case& c : cases) {
        const scene::Ring ring =
            scene::render_ring(studio_ring(c.shape, c.radius_share, c.tilt, c.roll, c.backdrop, 1));
        const scene::RingView& view = ring.views[0];
        ASSERT_GT(view.rendered.count(scene::kShadow), 3000u) << c.name;
        photo(view, "p", false);

        const Outcome detected = run({"detect-vessel", "p.png"});
        ASSERT_EQ(detected.status, 0) << c.name << ": " << detected.err;
        const DetectedMask m = detected_mask(view, "p_mask.png");
        std::printf("%s: detected mask IoU %.4f, shadow pixels in it %zu of %zu\n", c.name, m.iou, m.shadow_in,
                    m.shadow);
        EXPECT_GE(m.iou, 0.98) << c.name;
        EXPECT_LE(static_cast<double>(m.shadow_in), 0.03 * static_cast<double>(m.shadow)) << c.name;

        const Outcome fitted = run({"fit-proxy", "p.png", "--focal", "50"});
        ASSERT_EQ(fitted.status, 0) << c.name << ": " << fitted.err;
        EXPECT_NE(fitted.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << c.name << ": " << fitted.err;
        EXPECT_NEAR(number_after(lines_of(fitted.err).at(0), "roll "), true_roll(view.scene), 1.0) << c.name;
    }
}

// A tall vase seen from 10° above by a camera rolled 4°, on a graded
// backdrop, saved as JPEG at quality 85 (four views around it). The JPEG's
// blocks break the flat strip of shadow right under the foot, and the
// refinement gave the part beside one side of the foot to the vessel: up to
// 330 shadow pixels per mask, reported as handles. The detected mask leaves
// the shadow out, fit-proxy reports no handle, and where the foot and the
// rim disagree on the level camera (the rim seen as from above, the flat
// curve of the foot fitting a level camera too) the 0° printed is said to
// be assumed, not measured.
TEST_F(StudioCmd, TallVaseFromAboveInJpegHasNoShadowHandles) {
    const scene::Ring ring =
        scene::render_ring(studio_ring(scene::Shape::Vase, 0.3, 10.0, 4.0, scene::Backdrop::Gradient, 4));
    for (std::size_t k = 0; k < ring.views.size(); ++k) {
        const scene::RingView& view = ring.views[k];
        ASSERT_FALSE(view.rendered.touches_border()) << "view " << k;
        jpeg(view, "vase");

        const Outcome detected = run({"detect-vessel", "vase.jpg"});
        ASSERT_EQ(detected.status, 0) << "view " << k << ": " << detected.err;
        const DetectedMask m = detected_mask(view, "vase_mask.png");
        std::printf("view %zu: detected mask IoU %.4f, shadow pixels in it %zu of %zu\n", k, m.iou, m.shadow_in,
                    m.shadow);
        EXPECT_GE(m.iou, 0.98) << "view " << k;
        EXPECT_LE(static_cast<double>(m.shadow_in), 0.03 * static_cast<double>(m.shadow)) << "view " << k;

        const Outcome fitted = run({"fit-proxy", "vase.jpg", "--focal", "50"});
        ASSERT_EQ(fitted.status, 0) << "view " << k << ": " << fitted.err;
        EXPECT_NE(fitted.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << "view " << k;
        if (lines_of(fitted.err).at(1).starts_with("camera tilt +0.00°")) {
            EXPECT_NE(fitted.err.find("\nWarning: the camera tilt was not measured ("), std::string::npos)
                << "view " << k;
        } else {
            EXPECT_NEAR(number_after(lines_of(fitted.err).at(1), "camera tilt "), 10.0, 3.0) << "view " << k;
        }
    }
}

// A jar with a real handle, with its contact shadow: detect-vessel keeps its
// lower body whole on the side away from the handle (the handle does not
// pull the foot's axis line), and fit-proxy on the detected vessel still
// finds the handle, on its side, with its pixels.
TEST_F(StudioCmd, ARealHandleIsKept) {
    for (const double roll : {4.0, -4.0}) {
        scene::RingOptions o = studio_ring(scene::Shape::Barrel, 0.3, 10.0, roll, scene::Backdrop::Sweep, 1);
        o.handle = scene::Handle{};
        const scene::Ring ring = scene::render_ring(o);
        photo(ring.views[0], "jar", false);
        const Outcome detected = run({"detect-vessel", "jar.png"});
        ASSERT_EQ(detected.status, 0) << detected.err;
        const Texture mask = load("jar_mask.png");
        ASSERT_EQ(mask.width, ring.views[0].rendered.width);
        std::vector<std::uint8_t> flags(mask.width * mask.height);
        for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = mask.data[i * 4] == 255 ? 1 : 0;
        const double overlap = scene::iou(flags, ring.views[0].mask);
        std::printf("jar rolled %+.0f°: detected mask IoU %.4f\n", roll, overlap);
        EXPECT_GE(overlap, 0.98) << roll;
        fs::remove(path("jar_mask.png"));
        const Outcome out = run({"fit-proxy", "jar.png", "--focal", "50"});
        ASSERT_EQ(out.status, 0) << out.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out.err, m, std::regex(R"(\nhandles: (\w+), (\d+) pixels\n)"))) << out.err;
        EXPECT_EQ(m[1].str(), "Right") << roll;
        EXPECT_GT(std::stoul(m[2].str()), 500u) << roll;
    }
}

}  // namespace
