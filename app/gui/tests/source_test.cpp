// The Source stage without a window: the card layout for a width, the
// names the file slots show, and what the slots and Continue buttons do.

#include "ostrel/gui/source.hpp"

#include <gtest/gtest.h>

#include "ostrel/app/io.hpp"
#include "ostrel_test/files.hpp"
#include "app_harness.hpp"

namespace ostrel::gui::source {
namespace {

using testing::AppHarness;

using testing::photos_named;

// One opaque white RGBA pixel. The slot tests look only at whether an image is there, never at
// what it shows.
Texture pixel() { return Texture::create(1, 1, {255, 255, 255, 255}); }

// Width and margin follow from the space left after the fixed parts: 34 beyond each card's inner
// width, 16 between cards and 24 at each end. The inner width stays within 220 to 360.
TEST(SourceLayout, CardsPerRowWidthAndCentringMargin) {
    struct Case {
        float available;
        CardLayout layout;
    };
    // 842: B = (842 − 102 − 32 − 48) / 3 = 220, the row 3 · 254 + 32 = 794 wide.
    // 841: two cards of (841 − 68 − 16 − 48) / 2 = 354.5.
    for (const Case c : {Case{842.0f, {3, 220.0f, 24.0f}}, Case{841.0f, {2, 354.5f, 24.0f}},
                         Case{300.0f, {2, 220.0f, 0.0f}}, Case{0.0f, {2, 220.0f, 0.0f}},
                         Case{3000.0f, {3, 360.0f, 893.0f}}, Case{1001.0f, {3, 273.0f, 24.0f}},
                         Case{843.0f, {3, 220.0f + 1.0f / 3.0f, 24.0f}}}) {
        // At 3000 the cards stop at 360, so the row is 3 · 394 + 32 = 1214 wide and (3000 − 1214)
        // / 2 = 893 is left on each side. At 300 two cards of the least width need 2 · 254 + 16 =
        // 524, more than there is, and the margin stops at 0 instead of going negative.
        const CardLayout got = card_layout(c.available);
        EXPECT_EQ(got.per_row, c.layout.per_row) << c.available;
        EXPECT_FLOAT_EQ(got.width, c.layout.width) << c.available;
        EXPECT_FLOAT_EQ(got.margin, c.layout.margin) << c.available;
    }
    // The margin is kept to 1/32 of a point.
    const float m = card_layout(1234.567f).margin;
    // The margin here is about 24, and 24 · 32 = 768 is a whole number; a remainder of the float
    // arithmetic would show up as a fraction.
    EXPECT_FLOAT_EQ(m * 32.0f, std::round(m * 32.0f));
}

TEST(SourceSlots, NamesComeFromTheFileOrFromAProject) {
    struct Case {
        std::optional<Path> path;
        bool present;
        std::optional<std::string> name;
    };
    // A path with a file name wins even when nothing is loaded. "/" has no file name, so it counts
    // as no path. The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the three bytes ef bf
    // bd.
    for (const Case& c : std::vector<Case>{{Path("/data/vase/mask.png"), true, "mask.png"},
                                           {Path("unrolling.tif"), false, "unrolling.tif"},
                                           {std::nullopt, true, "from project"},
                                           {Path("/"), true, "from project"},
                                           {std::nullopt, false, std::nullopt},
                                           {Path("/data/\xff.png"), true, "\xef\xbf\xbd.png"}}) {
        EXPECT_EQ(file_name(c.path, c.present), c.name) << (c.path ? c.path->string() : "none");
    }
}

TEST(SourceSlots, InputsMadeFromAMeshLeaveTheMaskCardEmpty) {
    AppHarness h;
    h.app->set_raw_mask(pixel(), Path("m.png"));
    h.app->set_texture(pixel(), Path("u.png"));
    EXPECT_EQ(mask_slot_name(*h.app), "m.png");
    EXPECT_EQ(unrolling_slot_name(*h.app), "u.png");
    EXPECT_TRUE(mask_card_ready(*h.app));

    // Images without a path would read "from project" by the rule of the test above; with the mesh
    // as their source the slots must stay empty, although both images are set.
    h.app->source_kind = SourceKind::Mesh;
    h.app->set_raw_mask(pixel(), std::nullopt);
    h.app->set_texture(pixel(), std::nullopt);
    EXPECT_EQ(mask_slot_name(*h.app), std::nullopt);
    EXPECT_EQ(unrolling_slot_name(*h.app), std::nullopt);
    EXPECT_FALSE(mask_card_ready(*h.app));
}

TEST(SourceSlots, RemovingTheMaskKeepsTheUnrollingAndDisablesContinue) {
    AppHarness h;
    h.app->set_raw_mask(pixel(), Path("m.png"));
    h.app->set_texture(pixel(), Path("u.png"));
    h.frame();  // uploads both images
    ASSERT_FALSE(h.app->mask_image.empty());
    h.app->rebuild_prepared();
    // Copied now, because the removal empties the image and its handle with it.
    const std::uint64_t mask_id = *h.app->mask_image.handle;
    // Read after both images are set, so that only the removal could change it.
    const std::uint64_t edits = h.app->input_edits;

    remove_mask(*h.app);
    EXPECT_FALSE(h.app->raw_mask.has_value());
    EXPECT_FALSE(h.app->mask_path.has_value());
    EXPECT_TRUE(h.app->mask_image.empty());
    // The whole list is compared: the mask's texture is freed exactly once, and the unrolling's is
    // not freed along with it.
    EXPECT_EQ(h.platform.freed, std::vector<std::uint64_t>{mask_id});
    EXPECT_FALSE(h.app->inputs.has_value());
    EXPECT_TRUE(h.app->texture);
    EXPECT_FALSE(mask_card_ready(*h.app));
    EXPECT_EQ(h.app->input_edits, edits);  // nothing for undo or change tracking

    remove_unrolling(*h.app);
    EXPECT_FALSE(h.app->texture);
    EXPECT_FALSE(h.app->texture_path.has_value());
    EXPECT_TRUE(h.app->texture_image.empty());
}

TEST(SourceContinue, EachCardSetsItsSourceKindAndAsksForAFit) {
    AppHarness h;
    // Both start values differ from what a Continue could set by itself: Mesh shows that the files
    // card leaves the kind alone, and false shows that the fit is really requested.
    h.app->source_kind = SourceKind::Mesh;
    h.app->prepare_canvas.fit = false;
    continue_with_files(*h.app);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_EQ(h.app->source_kind, SourceKind::Mesh);  // the files card keeps it
    EXPECT_TRUE(h.app->prepare_canvas.fit);

    h.app->stage = Stage::Source;
    // An acceptance left from earlier work must not survive continuing with photographs.
    h.app->workflow().state.accepted = true;
    continue_with_photos(*h.app);
    EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
    EXPECT_FALSE(h.app->workflow().state.accepted);
    EXPECT_EQ(h.app->stage, Stage::Prepare);

    h.app->stage = Stage::Source;
    h.app->prepare_canvas.fit = false;
    continue_with_model(*h.app);
    EXPECT_EQ(h.app->source_kind, SourceKind::Mesh);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_TRUE(h.app->prepare_canvas.fit);
}

TEST(SourceContinue, ThePhotographsCardNeedsPhotographs) {
    AppHarness h;
    EXPECT_FALSE(photos_card_ready(*h.app));
    // Readiness follows the list of photographs in the workflow's state, so emptying that list
    // takes it back.
    h.app->workflow().state.photos = photos_named({Path("a.jpg"), Path("b.jpg")});
    EXPECT_TRUE(photos_card_ready(*h.app));
    h.app->workflow().reset_stitch();  // "Clear"
    EXPECT_FALSE(photos_card_ready(*h.app));
}

TEST(SourceUvTexture, AReadableImageIsTakenUnderItsNameABadOneKeepsTheOldAndSaysWhy) {
    const Path folder = ostrel_test::fresh_test_folder("ostrel_uv_");
    // Two pixels wide, so that the width identifies this texture in the checks after each failed
    // load.
    ASSERT_TRUE(io::save_png(folder / "uv.png", Texture::create(2, 1, {1, 2, 3, 255, 4, 5, 6, 255})));
    ostrel_test::write_text(folder / "broken.png", "not an image");
    AppHarness h;
    set_uv_texture(*h.app, folder / "uv.png");
    ASSERT_TRUE(h.app->model_texture);
    EXPECT_EQ(h.app->model_texture->width, 2u);
    EXPECT_EQ(h.app->model_texture_name, "uv.png");
    EXPECT_TRUE(h.app->toasts.empty());

    // One file exists but does not decode, the other cannot be opened; each failure has its own
    // message.
    const std::pair<const char*, const char*> bad_files[] = {{"broken.png", "cannot decode image"},
                                                             {"missing.png", "No such file or directory"}};
    for (const auto& [bad, message] : bad_files) {
        set_uv_texture(*h.app, folder / bad);
        EXPECT_EQ(h.app->model_texture_name, "uv.png") << bad;
        ASSERT_TRUE(h.app->model_texture);
        EXPECT_EQ(h.app->model_texture->width, 2u);
        // Calling back() on an empty list is undefined, so the test stops here if no toast came.
        // The list is not cleared between rounds, and the last entry is the one for this file.
        ASSERT_FALSE(h.app->toasts.empty());
        EXPECT_TRUE(h.app->toasts.back().error);
        EXPECT_EQ(h.app->toasts.back().text, message);
    }
    remove_uv_texture(*h.app);
    EXPECT_FALSE(h.app->model_texture);
    EXPECT_FALSE(h.app->model_texture_name.has_value());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ostrel::gui::source
