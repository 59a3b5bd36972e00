// detect-vessel through the ostrel2 executable on rendered photographs, and
// the mask lookup beside photographs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/find_mask.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;
using ostrel::Texture;
using ostrel_test::Outcome;

// A 960 × 720 vase with a handle on a wall and table.
const scene::Rendered& vase() {
    // The static local renders the scene on the first call only. Later calls return the same
    // object, so the tests of this program share one photograph and its truth and must copy it
    // before changing a pixel.
    static const scene::Rendered r = [] {
        scene::Scene s;
        s.camera.width = 960;
        s.camera.height = 720;
        s.backdrop = scene::Backdrop::Busy;
        // The handle gives the scene an opening through which the wall shows. The first test
        // compares its marked pixels with the opening's size, and that strict comparison would
        // fail at 0 < 0 without a handle.
        s.vessel.handle = scene::Handle{.top = 0.25, .bottom = 0.5};
        return scene::render(s);
    }();
    return r;
}

// A 960 × 720 vase in front of a brick wall: the wall's mortar lines enclose
// the bricks as strongly as the vessel's outline encloses the vessel.
const scene::Rendered& brick_room() {
    static const scene::Rendered r = [] {
        scene::Scene s;
        s.camera.width = 960;
        s.camera.height = 720;
        s.backdrop = scene::Backdrop::Brick;
        s.camera_noise = true;
        s.vessel.height = 480.0;
        s.vessel.radius = 140.0;
        s.vessel.handle = scene::Handle{.top = 0.25, .bottom = 0.5};
        return scene::render(s);
    }();
    return r;
}

// All four channels hold 180, alpha included, so the image has no edge anywhere. A 320 × 240 image
// takes 307,200 bytes.
Texture plain(std::size_t w, std::size_t h) {
    return Texture::create(w, h, std::vector<std::uint8_t>(w * h * 4, 180));
}

// Each test gets a fresh folder. The program is given names relative to it, so its messages repeat
// the short names and can be compared as text, whatever the folder is called.
class DetectCmd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ostrel_test::fresh_test_folder("ostrel_detect_");
    }
    void TearDown() override {
        // The error code overload keeps a failed clean-up from throwing out of the tear-down; its
        // result is ignored.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path path(const std::string& name) const { return dir_ / name; }
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test runs
    // on.
    void save(const std::string& name, const Texture& image) const {
        ASSERT_TRUE(ostrel::io::save_png(path(name), image));
    }
    // Puts the subcommand before the given words, so a test lists only photographs and options.
    Outcome run(const std::vector<std::string>& words) const {
        std::vector<std::string> all{"detect-vessel"};
        all.insert(all.end(), words.begin(), words.end());
        return ostrel_test::run_program(OSTREL2_EXE, all, dir_.string());
    }
    Texture load(const std::string& name) const {
        auto t = ostrel::io::load_rgba(path(name));
        // ASSERT needs a function returning void, so a failed read is recorded with EXPECT and the
        // caller goes on with a default Texture.
        EXPECT_TRUE(t) << name;
        return t ? std::move(*t) : Texture{};
    }

    fs::path dir_;
};

// The mask image's vessel pixels (white) against the truth's flags.
double iou(const Texture& mask, const std::vector<std::uint8_t>& truth) {
    std::vector<std::uint8_t> flags(truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) flags[i] = mask.data[i * 4] == 255 ? 1 : 0;
    return scene::iou(flags, truth);
}

TEST_F(DetectCmd, WritesTheMaskBesideThePhotograph) {
    save("photo.png", vase().photo);
    const Outcome o = run({"photo.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.empty());
    // The match covers the whole of the error stream, so one extra warning line would fail it.
    EXPECT_TRUE(std::regex_match(o.err, std::regex("photo\\.png: vessel covers [0-9]+ % → photo_mask\\.png\n"))) << o.err;
    const Texture mask = load("photo_mask.png");
    // The size is asserted before the loops below index the mask by the photograph's pixel
    // numbers.
    ASSERT_EQ(mask.width, 960u);
    ASSERT_EQ(mask.height, 720u);
    const double overlap = iou(mask, vase().vessel());
    std::printf("IoU of the written mask: %.4f\n", overlap);
    EXPECT_GE(overlap, 0.95);
    // The wall seen through the handle is left out.
    std::size_t opening = 0, marked = 0;
    // The truth holds bit flags, so the opening is tested with & and not with ==.
    for (std::size_t i = 0; i < vase().truth.size(); ++i)
        if (vase().truth[i] & scene::kOpening) {
            ++opening;
            marked += mask.data[i * 4] == 255 ? 1 : 0;
        }
    // Fewer than a tenth of the opening may be marked: of 5000 opening pixels 499 pass and 500
    // fail.
    EXPECT_LT(marked * 10, opening);
    // The share in the line is the mask's, without decimals.
    std::size_t vessel = 0;
    for (std::size_t i = 0; i < 960 * 720; ++i) vessel += mask.data[i * 4] == 255 ? 1 : 0;
    // With 172,800 white pixels of 691,200 the share is 25 and the line must say "covers 25 %".
    // The format rounds to the nearest whole number, so 25.6 reads 26.
    const double share = static_cast<double>(vessel) / (960.0 * 720.0) * 100.0;
    EXPECT_NE(o.err.find(fmt::format("covers {:.0f} %", share)), std::string::npos) << o.err;
}

TEST_F(DetectCmd, CutoutKeepsColourAndClearsTheBackground) {
    save("photo.png", vase().photo);
    const Outcome o = run({"photo.png", "--cutout"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Texture mask = load("photo_mask.png");
    const Texture cut = load("photo_cutout.png");
    ASSERT_EQ(cut.data.size(), vase().photo.data.size());
    for (std::size_t i = 0; i < 960 * 720; ++i) {
        // Colour is compared for background pixels as well, so a cut-out that blanked what it
        // hides would fail. ASSERT stops at the first wrong pixel instead of reporting hundreds of
        // thousands.
        for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(cut.data[i * 4 + k], vase().photo.data[i * 4 + k]) << i;
        // Alpha is held against the mask file of the same run and not against the truth: the two
        // outputs must agree on every pixel, even where the detection is slightly off.
        ASSERT_EQ(cut.data[i * 4 + 3], mask.data[i * 4] == 255 ? 255 : 0) << i;
    }
}

TEST_F(DetectCmd, SmallerWorkingSizeGivesAFullSizeMaskIn2x2Blocks) {
    save("photo.png", vase().photo);
    // 480 is half the photograph's width, so one working pixel becomes a block of 2 × 2 in the
    // written mask.
    const Outcome o = run({"photo.png", "--max-size", "480"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Texture mask = load("photo_mask.png");
    ASSERT_EQ(mask.width, 960u);
    ASSERT_EQ(mask.height, 720u);
    // Visits the top left pixel of each block. Both sides are even, so x + 1 and y + 1 stay inside
    // the image.
    for (std::size_t y = 0; y < 720; y += 2)
        for (std::size_t x = 0; x < 960; x += 2) {
            const std::uint8_t v = mask.pixel(x, y)[0];
            ASSERT_EQ(mask.pixel(x + 1, y)[0], v);
            ASSERT_EQ(mask.pixel(x, y + 1)[0], v);
            ASSERT_EQ(mask.pixel(x + 1, y + 1)[0], v);
        }
    // The bound is lower than the 0.95 asked at full size, as the outline can now move only in
    // steps of two pixels.
    EXPECT_GE(iou(mask, vase().vessel()), 0.93);
}

TEST_F(DetectCmd, FilesHoldTheWholeScaledUpMaskAndCutout) {
    // The files are written row by row; their bytes are those of the whole
    // images: the detection at the working size scaled up to the photograph.
    save("photo.png", vase().photo);
    // 700 does not divide 960, so the scaling up cannot be a plain repetition of pixels as with
    // 480.
    const Outcome o = run({"photo.png", "--max-size", "700", "--cutout"});
    ASSERT_EQ(o.status, 0) << o.err;
    // From here the expected images are built in this process with the library's own steps:
    // shrink, detect, scale up, then encode. The test therefore checks that the program writes
    // what these steps give, not how good the detection is.
    ostrel::View view;
    view.image = vase().photo;
    const ostrel::View working = ostrel::prep::working_copy(view, 700);
    const auto flags = ostrel::detect::detect_vessel(working.image);
    ASSERT_TRUE(flags);
    const auto full = ostrel::detect::scale_up(*flags, working.image.width, working.image.height, 960, 720);
    const Texture mask = ostrel::mask::mask_image(960, 720, [&](std::size_t i) { return full[i] == 1; });
    Texture cutout = vase().photo;
    // Only alpha is cleared; the background's colour stays in the expected bytes.
    for (std::size_t i = 0; i < full.size(); ++i)
        if (full[i] != 1) cutout.data[i * 4 + 3] = 0;
    const auto bytes = [](const Texture& t) {
        const auto png = ostrel::io::encode(ostrel::io::ImageFormat::Png, {t.data.data(), t.width, t.height});
        return std::string(png->begin(), png->end());
    };
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary files, as EXPECT_EQ
    // would.
    EXPECT_TRUE(ostrel_test::read_text(path("photo_mask.png")) == bytes(mask));
    EXPECT_TRUE(ostrel_test::read_text(path("photo_cutout.png")) == bytes(cutout));
}

TEST_F(DetectCmd, OutDirIsCreated) {
    // Only the photographs' folder is made here. The folder masks is left for the run to create.
    fs::create_directories(path("photos"));
    save("photos/pot.png", vase().photo);
    const Outcome o = run({"photos/pot.png", "--out-dir", "masks"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::regex_match(o.err, std::regex("photos/pot\\.png: vessel covers [0-9]+ % → masks/pot_mask\\.png\n")))
        << o.err;
    EXPECT_TRUE(fs::exists(path("masks/pot_mask.png")));
    // With an output folder the mask goes there instead of beside the photograph, not in addition.
    EXPECT_FALSE(fs::exists(path("photos/pot_mask.png")));
}

TEST_F(DetectCmd, PhotographsWithoutAVesselFailAtTheEnd) {
    save("a.png", vase().photo);
    // The blank image stands between two good ones, so the mask of c.png shows that the run
    // carries on after a photograph without a vessel. The exit status is still 1, and the count
    // comes in the last line.
    save("blank.png", plain(320, 240));
    save("c.png", vase().photo);
    const Outcome o = run({"a.png", "blank.png", "c.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(std::regex_match(o.err, std::regex("a\\.png: vessel covers [0-9]+ % → a_mask\\.png\n"
                                                   "blank\\.png: no vessel detected\n"
                                                   "c\\.png: vessel covers [0-9]+ % → c_mask\\.png\n"
                                                   "Error: no vessel detected in 1 photograph\\(s\\)\n")))
        << o.err;
    EXPECT_TRUE(fs::exists(path("a_mask.png")));
    EXPECT_TRUE(fs::exists(path("c_mask.png")));
    EXPECT_FALSE(fs::exists(path("blank_mask.png")));
}

TEST_F(DetectCmd, ARoomBehindTheVesselIsNoVessel) {
    save("room.png", brick_room().photo);
    const Outcome o = run({"room.png"});
    EXPECT_EQ(o.status, 1);
    // No share is printed here, so the whole text can be compared exactly.
    EXPECT_EQ(o.err, "room.png: no vessel detected\nError: no vessel detected in 1 photograph(s)\n");
    EXPECT_FALSE(fs::exists(path("room_mask.png")));

    // Among good photographs only the room is left without a mask.
    save("a.png", vase().photo);
    save("c.png", vase().photo);
    const Outcome mixed = run({"a.png", "room.png", "c.png", "--cutout"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_TRUE(std::regex_match(mixed.err, std::regex("a\\.png: vessel covers [0-9]+ % → a_mask\\.png\n"
                                                       "room\\.png: no vessel detected\n"
                                                       "c\\.png: vessel covers [0-9]+ % → c_mask\\.png\n"
                                                       "Error: no vessel detected in 1 photograph\\(s\\)\n")))
        << mixed.err;
    EXPECT_TRUE(fs::exists(path("a_mask.png")));
    EXPECT_TRUE(fs::exists(path("c_mask.png")));
    EXPECT_FALSE(fs::exists(path("room_mask.png")));
    EXPECT_FALSE(fs::exists(path("room_cutout.png")));
    // Both files hold the same photograph, so their masks must be equal: the room handled between
    // them may leave nothing behind that alters the next detection.
    EXPECT_EQ(load("a_mask.png").data, load("c_mask.png").data);
}

TEST_F(DetectCmd, AnOutputLinkedToAPhotographIsRefused) {
    save("a.png", vase().photo);
    save("b.png", vase().photo);
    const auto before = load("b.png").data;
    // The link's target is resolved from the link's own folder, so writing a_mask.png would go
    // through it into the photograph b.png. The two names differ, so comparing them as text would
    // not show the clash.
    fs::create_symlink("b.png", path("a_mask.png"));
    const Outcome o = run({"a.png", "b.png"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: b.png would be overwritten by the mask of a.png\n");
    // The pixels are read again after the refusal to show that the photograph was not touched.
    EXPECT_EQ(load("b.png").data, before);
}

TEST_F(DetectCmd, AnOutputFolderThatIsABrokenLinkIsNamed) {
    save("a.png", vase().photo);
    // The entry masks exists, but its target does not.
    fs::create_symlink("absent", path("masks"));
    const Outcome o = run({"a.png", "--out-dir", "masks"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: cannot create masks: masks is a link to absent, which does not exist\n");
    // The target must still be absent, so the run has not created a folder through the link
    // either.
    EXPECT_FALSE(fs::exists(path("absent")));
}

TEST_F(DetectCmd, UnreadablePhotographEndsTheRun) {
    save("a.png", vase().photo);
    // The missing photograph comes first. That a.png gets no mask shows that a read failure stops
    // the run, unlike a photograph without a vessel.
    const Outcome o = run({"missing.png", "a.png"});
    EXPECT_EQ(o.status, 1);
    // With position 0, rfind can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(o.err.rfind("Error: cannot read image missing.png", 0), 0u) << o.err;
    EXPECT_FALSE(fs::exists(path("a_mask.png")));
}

TEST_F(DetectCmd, CollidingOutputNamesAreRefusedBeforeReading) {
    struct Case {
        std::vector<std::string> words;
        std::string message;  // empty: no collision
    };
    // Clashes are found by the file meant, not by spelling: pot.jpg writes pot_mask.png and
    // ./pot.png writes ./pot_mask.png, which are one file. Naming one photograph twice, as
    // a/pot.png and a/../a/pot.png, is no clash. The order of the photographs does not matter
    // either, as the two pot_mask.png rows show.
    const Case cases[] = {
        {{"a/pot.png", "b/pot.png", "--out-dir", "masks"}, "Error: a/pot.png and b/pot.png would both write masks/pot_mask.png\n"},
        {{"pot.jpg", "pot.png"}, "Error: pot.jpg and pot.png would both write pot_mask.png\n"},
        {{"pot.jpg", "./pot.png", "--cutout"}, "Error: pot.jpg and ./pot.png would both write ./pot_mask.png\n"},
        {{"a/pot.png", "b/pot.png"}, ""},
        {{"a/pot.png", "a/../a/pot.png"}, ""},
        // An output that is one of the photographs.
        {{"pot.png", "pot_mask.png"}, "Error: pot_mask.png would be overwritten by the mask of pot.png\n"},
        {{"pot_mask.png", "pot.png"}, "Error: pot_mask.png would be overwritten by the mask of pot.png\n"},
        {{"pot.png", "./pot_cutout.png", "--cutout"},
         "Error: ./pot_cutout.png would be overwritten by the cut-out of pot.png\n"},
        {{"a/pot.png", "masks/pot_mask.png", "--out-dir", "masks"},
         "Error: masks/pot_mask.png would be overwritten by the mask of a/pot.png\n"},
    };
    for (const Case& c : cases) {
        // None of the photographs exists: a refusal comes before any reading.
        const Outcome o = run(c.words);
        EXPECT_EQ(o.status, 1);
        if (c.message.empty()) {
            // Reaching the read error proves that the name check let these words through.
            EXPECT_EQ(o.err.rfind("Error: cannot read image", 0), 0u) << o.err;
        } else {
            EXPECT_EQ(o.err, c.message);
        }
    }
    // The rows with an output folder are all refused, and a refusal must come before that folder
    // is created.
    EXPECT_FALSE(fs::exists(path("masks")));
}

// ------------------------------------------------------------ mask lookup

class FindMask : public DetectCmd {};

TEST_F(FindMask, CandidatesInOrder) {
    fs::create_directories(path("dir"));
    // The content is no image, so the lookup can go by name alone.
    const auto touch = [&](const std::string& name) { ostrel_test::write_text(path(name), "x"); };
    const auto found = [&](const std::string& photo) -> std::string {
        const auto m = ostrel::cli::find_mask(path(photo));
        return m ? fs::relative(*m, dir_).string() : "none";
    };
    EXPECT_EQ(found("dir/pot-e.jpg"), "none");
    // The six names of pot-e, in order: each existing one hides the later ones.
    const std::vector<std::string> order = {"dir/pot_mask.tif", "dir/pot_mask.jpg", "dir/pot_mask.png",
                                            "dir/pot-e_mask.tif", "dir/pot-e_mask.jpg", "dir/pot-e_mask.png"};
    // Files are added from the weakest candidate to the strongest, so each new one must win over
    // those already there. With pot_mask.tif and pot_mask.jpg present the .jpg is found; with all
    // six, pot-e_mask.png.
    for (const std::string& name : order) {
        touch(name);
        EXPECT_EQ(found("dir/pot-e.jpg"), name);
    }
    // pot tries its own three names only; pot_e and pot-e_e drop one suffix.
    EXPECT_EQ(found("dir/pot.jpg"), "dir/pot_mask.png");
    // Removing the stronger names one after the other uncovers the .tif. The pot-e masks still
    // exist but are not taken for pot.
    fs::remove(path("dir/pot_mask.png"));
    fs::remove(path("dir/pot_mask.jpg"));
    EXPECT_EQ(found("dir/pot.jpg"), "dir/pot_mask.tif");
    EXPECT_EQ(found("dir/pot_e.png"), "dir/pot_mask.tif");
    // The stem pot-e_e has no mask of its own. Dropping _e gives pot-e, whose .png is found, and
    // the search does not go on to pot.
    EXPECT_EQ(found("dir/pot-e_e.png"), "dir/pot-e_mask.png");
    EXPECT_EQ(found("dir/vase.jpg"), "none");
    // The stem "-e" is tried as it is, then as the empty stem; any entry counts.
    fs::create_directories(path("dir/_mask.jpg"));
    EXPECT_EQ(found("dir/-e.jpg"), "dir/_mask.jpg");
    touch("dir/-e_mask.tif");
    // The full stem wins over the shortened one although _mask.jpg is still there.
    EXPECT_EQ(found("dir/-e.jpg"), "dir/-e_mask.tif");
}

TEST(FileStem, Table) {
    struct Case {
        const char* path;
        std::optional<std::string> stem;
        const char* parent;
    };
    // Only the last extension goes, so pot.tar.gz gives pot.tar, and a leading dot starts no
    // extension. Trailing slashes and a final "/." are ignored. Paths ending in "..", the root and
    // the empty path have no stem. The invalid byte FF becomes U+FFFD, written EF BF BD in UTF-8.
    const Case cases[] = {
        {"dir/pot.jpg", "pot", "dir"},     {"pot.tar.gz", "pot.tar", ""},  {".hidden", ".hidden", ""},
        {"dir/.hidden.png", ".hidden", "dir"}, {"dir/pot.", "pot", "dir"}, {"a/b/", "b", "a"},
        {"a/pot.png/.", "pot", "a"},       {"/pot.png", "pot", "/"},      {"..", std::nullopt, ""},
        {"a/..", std::nullopt, "a"},       {"/", std::nullopt, ""},       {"", std::nullopt, ""},
        {"dir/\xff.png", "\xEF\xBF\xBD", "dir"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ostrel::cli::file_stem(c.path), c.stem) << c.path;
        // The parent is compared only for rows that have a stem.
        if (c.stem) {
            EXPECT_EQ(ostrel::cli::parent_folder(c.path), fs::path(c.parent)) << c.path;
        }
    }
    // Without a stem there is no candidate name to build, so the lookup returns nothing.
    EXPECT_FALSE(ostrel::cli::find_mask("/"));
    EXPECT_FALSE(ostrel::cli::find_mask(".."));
}

}  // namespace
