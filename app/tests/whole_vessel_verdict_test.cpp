// prepare-photo, the stitch of a photograph without a mask and the window's
// conversion judge whether the uniform background's mask holds the whole
// vessel by one check put to one mask, so that they write or refuse alike.
// The stitch goes on with that mask less the contact shadow under the foot;
// on the sweep that peel changes the mask the check would see, and a dark
// bar under the foot was refused by the stitch as a band of light paint
// while prepare-photo wrote the vessel whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"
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
    const std::vector<scene_forms::Form> twins = scene_twins::twins();
    const fs::path folder = ostrel_test::fresh_test_folder("ostrel_whole_vessel_verdict_");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const scene_forms::Form* form = nullptr;
        for (const scene_forms::Form& f : twins)
            if (f.name == c.name) form = &f;
        ASSERT_NE(form, nullptr);
        const ostrel::Texture photo = form->render().first;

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

}  // namespace
