// prepare-photo, the stitch of a photograph without a mask and the window's
// conversion judge whether the uniform background's mask holds the whole
// vessel by one check put to one mask, so that they write or refuse alike.
// The stitch goes on with that mask less the contact shadow under the foot;
// on the sweep that peel changes the mask the check would see, and a dark
// bar under the foot was refused by the stitch as a band of light paint
// while prepare-photo wrote the vessel whole.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"
#include "scene_twins.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WholeVesselVerdict, PreparePhotoAndTheStitchWithoutAMaskAgreeOnTheSweepsTwins) {
    struct Case {
        const char* name;
        bool refused;
    };
    // The bar under the foot and its twin, the lower body below a band of
    // the sweep's own colour: the one written, the other refused.
    const Case cases[] = {
        {"band: dark bar 42 px under the foot (not the vessel), sweep, level", false},
        {"band: band of the backdrop's colour 30 px at 65 % of the height (own part), sweep, level", true},
    };
    const fs::path folder = ostrel_test::fresh_test_folder("ostrel_whole_vessel_verdict_");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ostrel::Texture photo = scene_twins::render(c.name).first;
        ASSERT_GT(photo.width, 0u);

        const auto checked = ostrel::photo::check_whole_vessel(photo, ostrel::proxy::segment(photo));
        EXPECT_EQ(!checked, c.refused) << (checked ? std::string() : checked.error().message);

        ASSERT_TRUE(ostrel::io::save_png(folder / "p.png", photo));
        const ostrel_test::Outcome prepared =
            ostrel_test::run_program(OSTREL2_EXE, {"prepare-photo", "--photo", "p.png"}, folder.string());
        EXPECT_EQ(prepared.status != 0, c.refused) << prepared.err;

        ostrel::View view;
        view.image = photo;
        const auto stitched = ostrel::prep::prepare_view_with_masks(view, ostrel::StitchOptions{});
        EXPECT_EQ(!stitched, c.refused) << (stitched ? std::string() : stitched.error().message);
        if (!checked && !stitched) {
            EXPECT_EQ(stitched.error().message, checked.error().message);
        }
        fs::remove(folder / "mask.png");
        fs::remove(folder / "unrolling.png");
    }
    fs::remove_all(folder);
}

// The mask written: the segmentation's with the gaps the check closes.
std::vector<std::uint8_t> written_mask(std::vector<std::uint8_t> segmented, const ostrel::photo::ClosedGaps& gaps) {
    ostrel::photo::close_gaps(segmented, gaps);
    return segmented;
}

// The share of the vessel's visible pixels that `mask` leaves out.
double missed_share(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& truth) {
    std::size_t vessel = 0, missed = 0;
    for (std::size_t i = 0; i < truth.size(); ++i)
        if (truth[i] & (ostrel_test::scene::kBody | ostrel_test::scene::kHandle)) {
            ++vessel;
            if (mask[i] == 0) ++missed;
        }
    return vessel == 0 ? 0.0 : static_cast<double>(missed) / static_cast<double>(vessel);
}

// The check writes the uniform background's mask only where detection, its
// second witness of the photograph, agrees with it. Each family of
// photographs where the two disagree stands beside its twin, the same look
// in the same place, where they agree: slivers of pale paint along the limbs
// beside a shadow climbing a limb and a handle at the side; a dark foot band
// on a light vessel beside a reflection on a glossy base; a white dipped base
// beside a white plinth; a card over the whole foot beside a label leaning on
// it; motifs in the backdrop's tint beside missing sherds with and without a
// broken edge; a cup on the mouth beside a lid narrower than it; blocks and
// discs under the foot. A mask written misses at most 5 % of the vessel; a
// refusal says what was seen.
TEST(WholeVesselVerdict, TheMaskIsWrittenOnlyWhereDetectionAgreesWithIt) {
    struct Case {
        const char* name;
        std::optional<std::size_t> crop;  // rows kept below the foot
        const char* refusal;             // words of the refusal, or nullptr where the mask is written
    };
    const Case cases[] = {
        // Slivers along both limbs: a long thin part of the vessel beyond
        // the mask counts over its whole length.
        {"sliver: pale stripes 16 px wide along both limbs (own part), uniform 205, level", {}, "detection finds"},
        {"sliver: pale stripes 16 px wide along both limbs (own part), sweep, 15 deg above", {}, "detection finds"},
        {"sliver: pale stripes 16 px wide along both limbs (own part), mid grey 178 with a contact shadow, 8 deg above",
         5, "detection finds"},
        {"sliver: pale stripes 16 px wide along both limbs (own part), uniform 205, level", 0, "detection finds"},
        {"sliver: soft shadow climbing the left limb (not the vessel), mid grey 178 with a contact shadow, 8 deg above",
         {}, nullptr},
        {"sliver: soft shadow climbing the left limb (not the vessel), sweep, 15 deg above", 0, nullptr},
        {"sliver: jar with a handle at its side (own part), uniform 205, level", {}, nullptr},
        {"sliver: jar with a handle at its side (own part), sweep, 15 deg above", 0, nullptr},
        // Rows detection leaves in doubt beyond the mask.
        {"reflection: dark foot band over the lowest 60 rows, shaded towards the foot (own part), dark 40, level", {},
         nullptr},
        {"reflection: dark foot band over the lowest 90 rows, shaded towards the foot (own part), dark 40, 15 deg above",
         {}, nullptr},
        {"reflection: reflection 90 rows on a glossy base (not the vessel), dark 40, level", {}, nullptr},
        {"reflection: faint reflection 60 rows on a glossy base (not the vessel), dark 40, 8 deg above", {}, nullptr},
        {"pale foot: lower fifth dipped in white (own part), sweep, level", {}, "refused"},
        {"pale foot: white foot ring set in 12 px (own part), mid grey 178 with a contact shadow, level", 5,
         "detection cannot tell"},
        {"stand: narrow white plinth under the foot (not the vessel), uniform 205, 8 deg above", {}, nullptr},
        {"stand: narrow white plinth under the foot (not the vessel), mid grey 178 with a contact shadow, 15 deg above",
         {}, nullptr},
        // A white foot or a dipped base goes on from the vessel's outline;
        // an object in front stands out past both limbs where it meets it.
        {"pale foot: footed bowl's white pedestal foot (own part), uniform 205, level", {}, nullptr},
        {"pale foot: jar dark above, white on its lower third (own part), uniform 205, level", {}, nullptr},
        // A card over the whole foot hides more than 5 %; a label leaning
        // on the foot hides less.
        {"card: white card in front covering the whole foot (not the vessel), sweep, 8 deg above", {}, "in front"},
        {"card: white label leaning on the foot hiding 4 % (not the vessel), sweep, 8 deg above", {}, nullptr},
        // A motif in the backdrop's tint at a limb reads as a bay; a missing
        // sherd is told from it only by its broken edge.
        {"motif: flat motif of the backdrop's tint 0 units darker 85 x 260 px at the left limb (own part), uniform 205, "
         "level",
         {}, "bay"},
        {"motif: flat motif of the backdrop's tint 3 units darker 85 x 260 px at the left limb (own part), sweep, 15 "
         "deg above",
         {}, "bay"},
        {"motif: flat motif of the backdrop's tint 8 units darker 85 x 260 px at the left limb (own part), uniform 205, "
         "8 deg above",
         {}, "bay"},
        {"motif: missing sherd 85 x 260 px at the left limb (not the vessel), uniform 205, level", {}, nullptr},
        {"motif: missing sherd 85 x 260 px at the left limb (not the vessel), uniform 205, 15 deg above", {}, nullptr},
        // On the sweep the mask's threshold leaves the break out with the
        // gap: it is seen in the bay's own pixels along the wall.
        {"motif: missing sherd 85 x 260 px at the left limb (not the vessel), sweep, 15 deg above", {}, nullptr},
        {"motif: missing sherd 85 x 260 px at the left limb (not the vessel), sweep, level", {}, nullptr},
        {"motif: missing sherd without a broken edge 85 x 260 px at the left limb (not the vessel), sweep, level", {},
         "no broken edge"},
        {"motif: flat motif of the backdrop's tint 3 units darker 85 x 260 px at the left limb (own part), sweep, level",
         {}, "bay"},
        {"motif: missing sherd without a broken edge 85 x 260 px at the left limb (not the vessel), uniform 205, level",
         {}, "no broken edge"},
        // A cup on the mouth that detection leaves out is an object apart;
        // a lid narrower than the mouth, kept by detection, the vessel's
        // own. On the sweep detection keeps the cup too, and the two cannot
        // be told apart.
        {"top: small cup standing on the mouth (not the vessel), uniform 205, level", {}, nullptr},
        {"top: small cup standing on the mouth (not the vessel), uniform 205, 8 deg above", {}, nullptr},
        {"top: domed lid narrower than the mouth (own part), uniform 205, 8 deg above", {}, "own or another object"},
        {"top: small cup standing on the mouth (not the vessel), sweep, 8 deg above", {}, "own or another object"},
        // Under the foot, no paint and no part of the vessel.
        {"stand: light-grey block under the foot (not the vessel), uniform 205, level", {}, nullptr},
        {"stand: light-grey block under the foot (not the vessel), sweep, 15 deg above", {}, nullptr},
        {"stand: white turntable disc 1.5 cm wider than the foot (not the vessel), uniform 205, 8 deg above", {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.crop ? fmt::format(", cropped {} rows below the foot", *c.crop) : ""));
        auto [photo, truth] = scene_twins::render(c.name);
        ASSERT_GT(photo.width, 0u);
        if (c.crop) std::tie(photo, truth) = scene_twins::cropped_at_the_foot(photo, truth, *c.crop);

        const std::vector<std::uint8_t> segmented = ostrel::proxy::segment(photo);
        const auto checked = ostrel::photo::check_whole_vessel(photo, segmented);
        const auto written = [&] { return written_mask(segmented, *checked); };
        if (c.refusal == nullptr) {
            EXPECT_TRUE(checked) << checked.error().message;
            if (checked) {
                EXPECT_LE(missed_share(written(), truth), 0.05);
            }
        } else {
            EXPECT_FALSE(checked) << "written missing " << (checked ? 100.0 * missed_share(written(), truth) : 0.0) << " %";
            if (!checked) {
                EXPECT_TRUE(ostrel::photo::refused_as_not_whole(checked.error().message)) << checked.error().message;
            }
            if (!checked && std::string_view(c.refusal) != "refused") {
                EXPECT_NE(checked.error().message.find(c.refusal), std::string::npos) << checked.error().message;
            }
        }
        // The stitch of the photograph without a mask gives the same verdict.
        ostrel::View view;
        view.image = photo;
        const auto stitched = ostrel::prep::prepare_view_with_masks(view, ostrel::StitchOptions{});
        EXPECT_EQ(!stitched, c.refusal != nullptr) << (stitched ? std::string() : stitched.error().message);
    }
}

// A plain cylinder cropped at its foot's last row: the border the uniform
// background is measured on crosses the foot and its shadow, and the mask
// holds only a strip at one limb. Detection finds the whole cylinder; its
// vessel reaches beside the mask's over all of the vessel's rows, and the
// mask is refused. Cropped 5 rows below the foot, both hold the whole
// cylinder and the mask is written.
TEST(WholeVesselVerdict, DetectionBesideTheMaskOverTheVesselsRowsRefusesIt) {
    struct Case {
        const char* scene;
        std::size_t crop;
        const char* refusal;  // nullptr where the mask is written
    };
    const Case cases[] = {
        {"cylinder, plain, level", 0, "reaches"},
        {"cylinder, sweep, rolled +4", 0, "reaches"},
        {"cylinder, gradient, level", 0, "reaches"},
        {"cylinder, plain, level", 5, nullptr},
        {"cylinder, gradient, level", 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, cropped {} rows below the foot", c.scene, c.crop));
        const auto& scenes = ostrel_test::scene::studio_scenes();
        const auto found = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.name == c.scene; });
        ASSERT_NE(found, scenes.end());
        ostrel_test::scene::Rendered r = ostrel_test::scene::render(found->scene);
        const auto [photo, truth] = scene_twins::cropped_at_the_foot(r.photo, r.truth, c.crop);

        const std::vector<std::uint8_t> segmented = ostrel::proxy::segment(photo);
        const auto checked = ostrel::photo::check_whole_vessel(photo, segmented);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(checked) << checked.error().message;
            EXPECT_LE(missed_share(written_mask(segmented, *checked), truth), 0.05);
        } else {
            ASSERT_FALSE(checked) << "written missing "
                                  << 100.0 * missed_share(written_mask(segmented, *checked), truth) << " %";
            EXPECT_TRUE(checked.error().message.starts_with("the vessel that detection finds by its outline"))
                << checked.error().message;
            EXPECT_NE(checked.error().message.find(c.refusal), std::string::npos) << checked.error().message;
        }
        ostrel::View view;
        view.image = photo;
        const auto stitched = ostrel::prep::prepare_view_with_masks(view, ostrel::StitchOptions{});
        EXPECT_EQ(!stitched, c.refusal != nullptr) << (stitched ? std::string() : stitched.error().message);
    }
    // Where the mask shares no pixel with detection's vessel (here a strip
    // beside the cylinder over its rows, as a pixel test misled by the
    // backdrop might give), every part of that vessel counts: refused, and
    // the words say that the two do not agree on where the vessel is.
    const auto& scenes = ostrel_test::scene::studio_scenes();
    const auto found = std::find_if(scenes.begin(), scenes.end(),
                                    [](const auto& s) { return s.name == "cylinder, plain, level"; });
    ASSERT_NE(found, scenes.end());
    const ostrel_test::scene::Rendered r = ostrel_test::scene::render(found->scene);
    const std::size_t w = r.photo.width, h = r.photo.height;
    std::size_t x1 = 0, y0 = h, y1 = 0;
    for (std::size_t i = 0; i < w * h; ++i)
        if ((r.truth[i] & ostrel_test::scene::kBody) != 0) {
            x1 = std::max(x1, i % w);
            y0 = std::min(y0, i / w);
            y1 = std::max(y1, i / w);
        }
    ASSERT_LT(x1 + 60, w);
    std::vector<std::uint8_t> beside(w * h, 0);
    for (std::size_t y = y0; y <= y1; ++y)
        for (std::size_t x = x1 + 20; x < x1 + 50; ++x) beside[y * w + x] = 1;
    const auto checked = ostrel::photo::check_whole_vessel(r.photo, beside);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find("shares no pixel"), std::string::npos) << checked.error().message;
}

}  // namespace
