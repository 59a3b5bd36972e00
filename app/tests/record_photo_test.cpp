// prepare-photo, detect-vessel and fit-proxy through the ostrel2 executable
// on record photographs: a plain dark vase as collections photograph it,
// with a scale bar, a label card, a card, a plinth, a stand or a lamp on its
// axis, and the same vase cut by paint as light as the backdrop; and
// path-traced record photographs: a dark jar seen from above and seen level
// (parted by a light band), a vase with a card standing in front of its
// foot, and a vase with a sherd missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;
using ostrel::Texture;
using ostrel_test::Outcome;

// The scene of `scenes` with this name, rendered.
scene::Rendered rendered(const std::vector<scene::NamedScene>& scenes, const std::string& name) {
    const auto it = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.name == name; });
    EXPECT_NE(it, scenes.end()) << name;
    return it == scenes.end() ? scene::Rendered{} : scene::render(it->scene);
}

class RecordPhotos : public ostrel_test::FolderTest {
protected:
    Outcome run(const std::vector<std::string>& words) const {
        return ostrel_test::run_program(OSTREL2_EXE, words, folder_.string());
    }
    // The photograph as p.png.
    void save(const scene::Rendered& r) const { ASSERT_TRUE(ostrel::io::save_png(folder_ / "p.png", r.photo)); }
    std::vector<std::uint8_t> mask(const std::string& name) const {
        auto m = ostrel::io::load_rgba(folder_ / name);
        EXPECT_TRUE(m) << name;
        return m ? ostrel::prep::mask_bits(*m) : std::vector<std::uint8_t>{};
    }
    // How many pixels of the vessel in the truth image (white where it is)
    // the mask `name` misses, and how many it has.
    std::pair<std::size_t, std::size_t> missed(const std::string& name, const fs::path& truth_image) const {
        const std::vector<std::uint8_t> kept = mask(name);
        const auto truth = ostrel::io::load_rgba(truth_image);
        EXPECT_TRUE(truth) << truth_image;
        if (!truth || kept.size() != truth->width * truth->height) {
            ADD_FAILURE() << name << " is not of the size of " << truth_image;
            return {0, 0};
        }
        std::size_t vessel = 0, out = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const bool in = truth->data[i * 4] > 127;
            vessel += in ? 1 : 0;
            out += in && kept[i] == 0 ? 1 : 0;
        }
        return {out, vessel};
    }
};

// A vase 1000 pixels tall with, on its axis, a chequered scale bar 60 pixels
// under its foot, a white label card, a dark card 25 pixels under it, a
// plinth 4 pixels under it, a stand set apart by a light disc (also on the
// sweep, where detection takes the disc and the stand with the vessel, but
// the disc is wider than the foot it carries), a lamp above it; and a
// smaller vessel with a card of 12 % of its area under it. None goes on
// from the vessel's outline: prepare-photo writes the mask from the uniform
// background, the vessel alone, whole.
TEST_F(RecordPhotos, ObjectsOnTheVesselsAxisAreLeftOutOfItsMask) {
    const std::vector<scene::NamedScene> scenes = scene::record_scenes();
    for (const char* name : {"chequered scale bar under the foot, uniform", "white label card under the foot, uniform",
                             "dark card 25 px under the foot, uniform", "plinth 4 px under the foot, uniform",
                             "stand set apart by a light disc, uniform", "stand set apart by a light disc, sweep",
                             "lamp above the vessel (5 %), uniform",
                             "800 x 600 vessel with a card of 12 % 25 px under the foot, uniform"}) {
        SCOPED_TRACE(name);
        const scene::Rendered r = rendered(scenes, name);
        save(r);
        const Outcome o = run({"prepare-photo", "--photo", "p.png"});
        EXPECT_EQ(o.status, 0) << o.err;
        if (o.status != 0) continue;
        const std::vector<std::uint8_t> flags = mask("mask.png");
        EXPECT_EQ(flags, ostrel::prep::mask_bits(ostrel::mask::mask_from_photo(r.photo)));
        EXPECT_EQ(r.count_in(flags, scene::kObject), 0u);
        const std::size_t vessel = r.count(scene::kBody);
        EXPECT_GE(100 * r.count_in(flags, scene::kBody), 99 * vessel);
    }
}

// The dark card 25 pixels under the vase's foot, and the card of 12 % of a
// smaller vessel's area: detect-vessel leaves the card out (the band join
// takes only the vessel's own body), and fit-proxy finds no handle. So it
// does with a chequered bar of small squares under the foot on the sweep,
// whose dark squares pass for the vessel's outline below the peeled shadow
// in some of its columns: keeping the peel above them would join the bar to
// the vessel in stripes, and the plain peel stands.
TEST_F(RecordPhotos, DetectionLeavesACardUnderTheFootOut) {
    const std::vector<scene::NamedScene> scenes = scene::record_scenes();
    for (const char* name :
         {"dark card 25 px under the foot, uniform", "800 x 600 vessel with a card of 12 % 25 px under the foot, uniform",
          "chequered bar of small squares under the foot, sweep"}) {
        SCOPED_TRACE(name);
        const scene::Rendered r = rendered(scenes, name);
        save(r);
        const Outcome detected = run({"detect-vessel", "p.png"});
        EXPECT_EQ(detected.status, 0) << detected.err;
        if (detected.status != 0) continue;
        const std::vector<std::uint8_t> flags = mask("p_mask.png");
        EXPECT_EQ(r.count_in(flags, scene::kObject), 0u);
        EXPECT_GE(100 * r.count_in(flags, scene::kBody), 99 * r.count(scene::kBody));
        fs::remove(folder_ / "p_mask.png");
        const Outcome fitted = run({"fit-proxy", "p.png", "--focal", "50"});
        EXPECT_EQ(fitted.status, 0) << fitted.err;
        EXPECT_NE(fitted.err.find("\nhandles: None, 0 pixels\n"), std::string::npos) << fitted.err;
    }
}

// The vase cut by paint as light as the backdrop: a band all round parts it,
// a motif meeting the right outline cuts a bay into that side, the lowest
// quarter leaves the mask ending above it. prepare-photo refuses each, says
// what it saw and writes nothing.
TEST_F(RecordPhotos, VesselsCutByLightPaintAreRefused) {
    const std::vector<scene::NamedScene> scenes = scene::cut_scenes();
    struct Case {
        const char* name;
        const char* seen;
    };
    for (const Case& c : {Case{"light band all round, uniform", "parts the vessel into 2 pieces; "},
                          Case{"light motif cutting a bay into one side, uniform",
                               "light paint as light as the background meets the right outline over rows"},
                          Case{"lowest quarter light, uniform", "light paint may reach the foot"}}) {
        SCOPED_TRACE(c.name);
        save(rendered(scenes, c.name));
        const Outcome o = run({"prepare-photo", "--photo", "p.png"});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.seen), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(folder_ / "mask.png"));
        EXPECT_FALSE(fs::exists(folder_ / "unrolling.png"));
    }
}

// Path-traced record photographs on a light paper sweep: a dark glossy jar
// from 10 degrees above, whose lower body in the shade above the foot meets
// the contact shadow without an edge, and a vase with a white tent card
// standing in front of its foot, small and large. detect-vessel writes the
// whole jar and the vase without the card (less what the card hides): it
// misses at most 5 % of the vessel's visible part and keeps at most 2 % more,
// and has nothing to warn of.
TEST_F(RecordPhotos, DetectionKeepsADarkLowerBodyAndLeavesACardInFrontOut) {
    const fs::path dir = fs::path(OSTREL_SOURCE_DIR) / "testdata" / "record_vessels";
    struct Case {
        const char* photo;
        const char* truth;
    };
    for (const Case& c : {Case{"shoulder_band_e10_a000", "shoulder_band_e10_a000"},
                          Case{"tent_card_e08", "tent_card_e08_visible"},
                          Case{"tent_card_large_e08", "tent_card_large_e08_visible"}}) {
        SCOPED_TRACE(c.photo);
        const Outcome o =
            run({"detect-vessel", (dir / (std::string(c.photo) + ".jpg")).string(), "--out-dir", folder_.string()});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("Warning"), std::string::npos) << o.err;
        const std::vector<std::uint8_t> flags = mask(std::string(c.photo) + "_mask.png");
        const auto truth = ostrel::io::load_rgba(dir / "truth" / (std::string(c.truth) + ".png"));
        ASSERT_TRUE(truth);
        ASSERT_EQ(flags.size(), truth->width * truth->height);
        std::size_t vessel = 0, missed = 0, extra = 0;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            const bool in = truth->data[4 * i] > 127;
            vessel += in ? 1 : 0;
            missed += in && flags[i] != 1 ? 1 : 0;
            extra += !in && flags[i] == 1 ? 1 : 0;
        }
        EXPECT_LE(100 * missed, 5 * vessel) << missed << " of " << vessel << " vessel pixels missed";
        EXPECT_LE(100 * extra, 2 * vessel) << extra << " pixels kept beyond " << vessel << " vessel pixels";
    }
}

// The dark jar seen from 25 degrees above: the peel keeps its lower body
// over the outline only in stripes, broken by the cream dots, which leaves
// no plausible vessel, so detection peels it as a shadow. The run says so:
// a warning names the rows left out, and they hold the part of the jar the
// mask misses.
TEST_F(RecordPhotos, DetectionWarnsOfTheDarkLowerBodyItLeavesOut) {
    const fs::path dir = fs::path(OSTREL_SOURCE_DIR) / "testdata" / "record_vessels";
    fs::copy_file(dir / "shoulder_band_e25_a000.jpg", folder_ / "jar.jpg");
    const Outcome o = run({"detect-vessel", "jar.jpg"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.err, m,
                                  std::regex("Warning: jar\\.jpg: rows ([0-9]+)–([0-9]+), left out of the mask, may be "
                                             "the vessel's dark lower body or a shadow on the floor: check the mask "
                                             "there\n")))
        << o.err;
    const std::size_t first = std::stoul(m[1].str()), last = std::stoul(m[2].str());
    const std::vector<std::uint8_t> flags = mask("jar_mask.png");
    const auto truth = ostrel::io::load_rgba(dir / "truth" / "shoulder_band_e25_a000.png");
    ASSERT_TRUE(truth);
    ASSERT_EQ(flags.size(), truth->width * truth->height);
    std::size_t missed = 0, missed_within = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (truth->data[4 * i] <= 127 || flags[i] == 1) continue;
        ++missed;
        const std::size_t y = i / truth->width;
        missed_within += y >= first && y <= last ? 1 : 0;
    }
    EXPECT_GE(10 * missed_within, 9 * missed) << missed_within << " of " << missed << " missed pixels in the rows";
}

// Path-traced record photographs on a paper sweep: a jar whose cream band
// on the curving shoulder parts it (the mask from the uniform background
// would keep the body below the band alone, a third of the jar missing) is
// refused, naming the paint seen; a vase with a sherd missing, whose bay
// shows the backdrop, is written whole.
TEST_F(RecordPhotos, PathTracedPhotographsAreJudgedByWhatTheyShow) {
    const fs::path data = fs::path(OSTREL_SOURCE_DIR) / "testdata" / "record_vessels";
    {
        fs::copy_file(data / "shoulder_band_e00_a000.jpg", folder_ / "band.jpg");
        const Outcome o = run({"prepare-photo", "--photo", "band.jpg"});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("band.jpg: light paint as light as the background parts the vessel into 2 pieces; "),
                  std::string::npos)
            << o.err;
        EXPECT_FALSE(fs::exists(folder_ / "mask.png"));
        EXPECT_FALSE(fs::exists(folder_ / "unrolling.png"));
    }
    {
        fs::copy_file(data / "sherd_missing_large_e08.jpg", folder_ / "sherd.jpg");
        const Outcome o = run({"prepare-photo", "--photo", "sherd.jpg"});
        ASSERT_EQ(o.status, 0) << o.err;
        const auto [out, vase] = missed("mask.png", data / "truth" / "sherd_missing_large_e08.png");
        EXPECT_LE(out * 100, vase) << out << " of " << vase;
    }
}

// Path-traced record photographs on a paper sweep, a twin beside each: a
// goblet whose cream stem and foot the uniform background leaves out under
// its dark bowl, and a light vase whose dark foot band on a dark sweep it
// leaves out below an arc, both of which detection finds whole, are refused
// naming the rows detection reaches beyond the mask; a dark vase with a
// white label leaning
// in front of its foot, which the mask's contact shadow round the label
// makes end as low as the label does, is written (the label hides about 4 %
// of the vase), as is the vase with white glaze pooled round its foot.
TEST_F(RecordPhotos, PaleLowerPartsAndObjectsInFrontOfTheFootAreToldApart) {
    const fs::path data = fs::path(OSTREL_SOURCE_DIR) / "testdata" / "record_vessels";
    for (const char* name : {"goblet_e08", "foot_band_dark5_e08"}) {
        SCOPED_TRACE(name);
        const Outcome o = run({"prepare-photo", "--photo", (data / (std::string(name) + ".jpg")).string()});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(std::string(name) + ".jpg: the vessel that detection finds by its outline reaches "),
                  std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("% beyond the mask from the uniform background over rows "), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(folder_ / "mask.png"));
        EXPECT_FALSE(fs::exists(folder_ / "unrolling.png"));
    }
    struct Case {
        const char* photo;
        const char* truth;
    };
    for (const Case& c : {Case{"label_leaning_e08", "label_leaning_e08_visible"}, Case{"pooled_white_e08", "pooled_white_e08"}}) {
        SCOPED_TRACE(c.photo);
        const Outcome o = run({"prepare-photo", "--photo", (data / (std::string(c.photo) + ".jpg")).string()});
        ASSERT_EQ(o.status, 0) << o.err;
        const auto [out, vase] = missed("mask.png", data / "truth" / (std::string(c.truth) + ".png"));
        EXPECT_LE(out * 20, vase) << out << " of " << vase;
        fs::remove(folder_ / "mask.png");
        fs::remove(folder_ / "unrolling.png");
    }
}

}  // namespace
