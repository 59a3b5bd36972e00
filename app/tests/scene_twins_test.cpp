// The twins of the scene table are what their names say: each names its
// side once, and its truth is the vessel with all its own parts, less
// only what an object in front hides or a missing sherd took away.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scene_twins.hpp"

namespace {

namespace scene = ostrel_test::scene;

const std::vector<scene_forms::Form>& all_twins() {
    static const std::vector<scene_forms::Form> twins = scene_twins::twins();
    return twins;
}

std::pair<ostrel::Texture, std::vector<std::uint8_t>> render(const std::string& name) {
    for (const scene_forms::Form& f : all_twins())
        if (f.name == name) return f.render();
    ADD_FAILURE() << "no twin " << name;
    return {};
}

std::size_t count(const std::vector<std::uint8_t>& truth, std::uint8_t bits) {
    std::size_t n = 0;
    for (const std::uint8_t t : truth) n += (t & bits) != 0 ? 1 : 0;
    return n;
}

constexpr std::uint8_t kVessel = scene::kBody | scene::kHandle;

TEST(SceneTwins, EachNamesItsSideOnceAndNoTwoShareAName) {
    std::set<std::string> names;
    for (const scene_forms::Form& f : all_twins()) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
        const bool own = f.name.find("(own part)") != std::string::npos;
        const bool other = f.name.find("(not the vessel)") != std::string::npos;
        EXPECT_NE(own, other) << f.name;
    }
}

TEST(SceneTwins, TheTruthIsTheVesselsVisiblePartWithAllItsOwnParts) {
    const std::string at = ", uniform 205, 8 deg above";
    const auto [band_photo, band] = render("band: band of the backdrop's colour 30 px at 55 % of the height (own part)" + at);
    const std::size_t vase = count(band, kVessel);
    ASSERT_GT(vase, 150000u);
    // Paint, however like the backdrop, and a stand under the foot leave the
    // vase whole; the stand is an object.
    for (const std::string name : {"motif: flat motif of the backdrop's colour 95 x 280 px at the left limb (own part)",
                                   "stand: white turntable disc 1.5 cm wider than the foot (not the vessel)"}) {
        const auto [photo, truth] = render(name + at);
        EXPECT_EQ(count(truth, kVessel), vase) << name;
    }
    EXPECT_GT(count(render("stand: white turntable disc 1.5 cm wider than the foot (not the vessel)" + at).second,
                    scene::kObject),
              5000u);
    // A missing sherd takes its half-ellipse, less the broken edge left
    // along it, from the vessel.
    const std::size_t sherd =
        vase - count(render("motif: missing sherd 95 x 280 px at the left limb (not the vessel)" + at).second, kVessel);
    EXPECT_NEAR(static_cast<double>(sherd), std::numbers::pi * 90.0 * 135.0 / 2.0, 0.1 * std::numbers::pi * 90.0 * 135.0 / 2.0);
    // A card in front hides the share its name says, which is no longer
    // the vessel's.
    for (const auto& [name, share] : std::vector<std::pair<std::string, double>>{
             {"card: white card in front hiding 3 % (not the vessel)", 0.03},
             {"card: light grey card in front hiding 20 % (not the vessel)", 0.20},
             {"card: white label leaning on the foot hiding 4 % (not the vessel)", 0.04}}) {
        const auto [photo, truth] = render(name + at);
        const std::size_t seen = count(truth, kVessel);
        EXPECT_NEAR(1.0 - static_cast<double>(seen) / static_cast<double>(vase), share, 0.003) << name;
        EXPECT_GT(count(truth, scene::kObject), vase - seen) << name;
    }
    // A white stem and foot are the goblet's own: its lowest rows are
    // white, and vessel.
    const auto [goblet, truth] = render("pale foot: goblet's white stem and foot (own part)" + at);
    std::size_t lowest = 0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        if (truth[i] & kVessel) lowest = i / goblet.width;
    std::size_t white = 0, vessel = 0;
    for (std::size_t x = 0; x < goblet.width; ++x) {
        const std::size_t i = lowest * goblet.width + x;
        if ((truth[i] & kVessel) == 0) continue;
        ++vessel;
        white += goblet.data[4 * i] > 200 ? 1 : 0;
    }
    EXPECT_GT(vessel, 20u);
    EXPECT_EQ(white, vessel);
}

}  // namespace
