// Vessel detection on the scene table's twins where the frame cuts what the
// vessel stands on: a dark cylinder on a stand of its own width behind a
// thin white spacer, the stand running on to the photograph's last row,
// beside its twin, the lower body below a band of the backdrop's colour in
// a photograph cropped at the foot's last row. Both reach the last row
// below a light band; the floor's shadow beside the cylinder's foot shows
// that it stands there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/scene.hpp"
#include "scene_twins.hpp"

namespace {

using Flags = std::vector<std::uint8_t>;

// The photograph and the vessel's flags, cut `below` rows under the
// vessel's last row when `at_foot` (with 0 the frame stands on the foot).
std::pair<ostrel::Texture, Flags> twin(const std::string& name, bool at_foot, std::size_t below = 0) {
    auto [photo, truth] = scene_twins::render(name);
    if (at_foot) std::tie(photo, truth) = scene_twins::cropped_at_the_foot(photo, truth, below);
    Flags vessel(truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i)
        vessel[i] = (truth[i] & (ostrel_test::scene::kBody | ostrel_test::scene::kHandle)) != 0 ? 1 : 0;
    return {std::move(photo), std::move(vessel)};
}

TEST(DetectTwins, AVesselOnTheLastRowIsWholeAndAStandOfItsWidthThatTheFrameCutsIsLeftOut) {
    struct Case {
        const char* name;
        bool at_foot;
    };
    const Case cases[] = {
        {"stand: dark cylinder's stand of its width behind a thin white spacer (not the vessel), sweep, level", false},
        {"stand: dark cylinder's stand of its width behind a thin white spacer (not the vessel), mid grey 178 with a "
         "contact shadow, level",
         false},
        {"band: band of the backdrop's colour 30 px at 70 % of the height (own part), sweep, level", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [photo, vessel] = twin(c.name, c.at_foot);
        if (vessel.empty()) continue;
        const std::optional<std::vector<std::uint8_t>> mask = ostrel::detect::detect_vessel(photo);
        ASSERT_TRUE(mask);
        const ostrel_test::MaskShares got = ostrel_test::mask_shares(*mask, vessel, photo.width, photo.height);
        EXPECT_LT(got.missed, 0.05);
        EXPECT_LT(got.extra, 0.02);
    }
}

// A photograph cropped at the foot's last row: the flood from that row
// enters the vessel through its foot and takes its body as far as the
// first edge inside it. What it leaves was taken for the vessel: a cup or a
// lid on the mouth, a motif on the body, the vessel without its lower part.
// Closed off by the frame, the vessel is whole. Beside them their twins, a
// card in front of the foot that runs on to the frame: the frame closes off
// the card too, and it stays out (its own edge runs all along where it
// meets the vessel).
TEST(DetectTwins, AVesselCroppedAtTheFootIsWholeWhereTheFloodTookItsBodyAndACardInFrontStaysOut) {
    struct Case {
        const char* name;
        bool jpeg;  // saved as a JPEG of quality 85 and read back, its noise on the last row
    };
    const Case cases[] = {
        {"top: small cup standing on the mouth (not the vessel), uniform 205, level", false},
        {"top: domed lid narrower than the mouth (own part), uniform 205, level", false},
        {"top: small cup standing on the mouth (not the vessel), uniform 205, 8 deg above", false},
        {"motif: flat motif of the backdrop's tint 20 units darker 85 x 260 px at the left limb (own part), uniform 205, "
         "level",
         false},
        {"motif: flat motif of the backdrop's tint 12 units darker 85 x 260 px at the left limb (own part), uniform 205, "
         "15 deg above",
         false},
        {"motif: flat motif of the backdrop's tint 20 units darker 85 x 260 px at the left limb (own part), uniform 205, "
         "level",
         true},
        {"stand: white block under the foot (not the vessel), uniform 205, level", true},
        {"card: white card in front hiding 10 % (not the vessel), uniform 205, level", false},
        {"card: white card in front hiding 10 % (not the vessel), sweep, 8 deg above", false},
        {"card: white card in front hiding 10 % (not the vessel), sweep, 8 deg above", true},
        {"card: light grey card in front hiding 20 % (not the vessel), mid grey 178 with a contact shadow, 15 deg above",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.jpeg ? ", JPEG" : ""));
        auto [photo, vessel] = twin(c.name, true);
        ASSERT_FALSE(vessel.empty());
        if (c.jpeg) {
            const std::vector<std::uint8_t> bytes = ostrel_test::jpeg_bytes(photo.width, photo.height, photo.data, 85);
            auto read = ostrel::io::decode_file("twin.jpg", bytes);
            ASSERT_TRUE(read);
            photo = std::move(*read);
        }
        const std::optional<std::vector<std::uint8_t>> mask = ostrel::detect::detect_vessel(photo);
        ASSERT_TRUE(mask);
        const ostrel_test::MaskShares got = ostrel_test::mask_shares(*mask, vessel, photo.width, photo.height);
        EXPECT_LT(got.missed, 0.05);
        EXPECT_LT(got.extra, 0.02);
    }
    // Cropped a few rows below the foot, the frame closes off a strip of the
    // floor and its shadow under a foot that the first flood found whole:
    // the strip stays out.
    for (const char* name : {"pale foot: vase's short cream foot (own part), uniform 205, level",
                             "pale foot: vase's short white foot (own part), mid grey 178, level"}) {
        SCOPED_TRACE(std::string(name) + ", cropped 5 rows below the foot");
        const auto [photo, vessel] = twin(name, true, 5);
        ASSERT_FALSE(vessel.empty());
        const std::optional<std::vector<std::uint8_t>> mask = ostrel::detect::detect_vessel(photo);
        ASSERT_TRUE(mask);
        const std::size_t w = photo.width, h = photo.height;
        EXPECT_EQ(std::count(mask->begin() + static_cast<std::ptrdiff_t>((h - 2) * w), mask->end(), std::uint8_t{1}), 0)
            << "the mask holds pixels of the last two rows, below the foot";
    }
}

// The path-traced record photograph of a dark vase with a light band on
// its shoulder, cropped at its foot's last row: the flood from that row
// takes the vessel's lower body up to the band, leaving the body's sides,
// of the same ware as what it took. Closed off by the frame, it is whole.
TEST(DetectTwins, ARecordPhotographCroppedAtTheFootIsWhole) {
    const std::filesystem::path dir = std::filesystem::path(OSTREL_SOURCE_DIR) / "testdata" / "record_vessels";
    auto photo = ostrel::io::load_rgba(dir / "shoulder_band_e10_a000.jpg");
    auto truth = ostrel::io::load_rgba(dir / "truth" / "shoulder_band_e10_a000.png");
    ASSERT_TRUE(photo && truth);
    const std::size_t w = photo->width;
    ASSERT_EQ(truth->width, w);
    ASSERT_EQ(truth->height, photo->height);
    std::size_t last = 0;
    for (std::size_t i = 0; i < w * truth->height; ++i)
        if (truth->data[4 * i] > 127) last = i / w;
    const std::size_t h = last + 1;
    std::vector<std::uint8_t> data(photo->data.begin(), photo->data.begin() + static_cast<std::ptrdiff_t>(4 * w * h));
    Flags vessel(w * h);
    for (std::size_t i = 0; i < w * h; ++i) vessel[i] = truth->data[4 * i] > 127 ? 1 : 0;
    const std::optional<std::vector<std::uint8_t>> mask =
        ostrel::detect::detect_vessel(ostrel::Texture::create(w, h, std::move(data)));
    ASSERT_TRUE(mask);
    const ostrel_test::MaskShares got = ostrel_test::mask_shares(*mask, vessel, w, h);
    EXPECT_LT(got.missed, 0.05);
    EXPECT_LT(got.extra, 0.02);
}

}  // namespace
