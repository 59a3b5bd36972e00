// The animate subcommand run as the built program, and the gui subcommand's
// start-up options. This test program has its own desktop entry that records
// the options it is handed instead of opening a window.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "animation_fixtures.hpp"
#include "ostrel/app/cli.hpp"
#include "ostrel/app/gui.hpp"
#include "ostrel/app/gui_options.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"

namespace {
// Outlives the single test, so a test empties it before the call it wants to observe; still empty
// afterwards means the window was not reached.
std::optional<ostrel::Options> handed;  // what the last gui::run call received
}  // namespace

namespace ostrel::gui {
// Fails every time, which hands control back to the test; the message is the mark by which a test
// knows the command got this far.
app::Result<void> run(Options options) {
    handed = std::move(options);
    return std::unexpected(app::Error("cannot start the user interface: no window in this test"));
}
}  // namespace ostrel::gui

namespace {

namespace fs = std::filesystem;
using ostrel::Options;
using ostrel::Params;
using ostrel::cli::GuiArgs;
using ostrel_test::TempDir;

// ---------------------------------------------------------------- gui

TEST(GuiOptions, EveryFieldFromItsArgument) {
    Params custom;
    custom.tilt = 0.5;

    GuiArgs full;
    full.project = "p.ostrel";
    full.mask = "m.png";
    full.texture = "t.png";
    full.photo = "ph.jpg";
    // Only a name here: the parameters themselves go to gui_options as its second argument, so
    // p.json does not have to exist.
    full.params = "p.json";
    full.stage = "unroll";
    full.screenshot = "s.png";
    full.theme = "dark";
    full.size = std::vector<float>{800.0f, 600.0f};
    full.overlay = 2;
    full.model = "v.ply";
    full.stitch = {"a.jpg", "b.jpg"};
    Options full_options;
    full_options.project = "p.ostrel";
    full_options.mask = "m.png";
    full_options.texture = "t.png";
    full_options.photo = "ph.jpg";
    full_options.model = "v.ply";
    full_options.params = custom;
    full_options.stitch = {"a.jpg", "b.jpg"};
    full_options.overlay = 2;
    full_options.stage = "unroll";
    full_options.theme = true;
    full_options.size = std::pair{800.0f, 600.0f};
    full_options.screenshot = "s.png";

    GuiArgs light;
    light.theme = "light";
    Options light_options;
    light_options.theme = false;

    GuiArgs other_theme;
    other_theme.theme = "Dark";  // only exactly "dark" is dark
    Options other_theme_options;
    other_theme_options.theme = false;

    GuiArgs repeated_size;  // --size given twice: the first pair
    // Both pairs arrive in one flat list, so the expected size is made of its first two elements,
    // 1.5 and 2.5.
    repeated_size.size = std::vector<float>{1.5f, 2.5f, 800.0f, 600.0f};
    Options repeated_size_options;
    repeated_size_options.size = std::pair{1.5f, 2.5f};

    struct Case {
        const char* name;
        GuiArgs args;
        std::optional<Params> params;
        Options options;
    };
    const Case cases[] = {
        {"nothing", GuiArgs{}, std::nullopt, Options{}},
        {"everything", full, custom, full_options},
        {"light theme", light, std::nullopt, light_options},
        {"other theme text", other_theme, std::nullopt, other_theme_options},
        {"size twice", repeated_size, std::nullopt, repeated_size_options},
    };
    // Whole Options values are compared, so a field filled from the wrong argument fails the case
    // even if its own argument was not given.
    for (const Case& c : cases) EXPECT_EQ(ostrel::cli::gui_options(c.args, c.params), c.options) << c.name;
}

TEST(GuiCommand, ReadsTheParameterFileAndReachesTheWindow) {
    TempDir dir;
    // One value at the top level and one in a nested object; every other field must keep its
    // default, as in `expected` below.
    ostrel_test::write_text(dir.path / "p.json", R"({"tilt": 0.25, "grid": {"enabled": true}})");
    GuiArgs args;
    args.params = dir.path / "p.json";
    args.size = std::vector<float>{800.0f, 600.0f};
    args.theme = "light";
    handed.reset();
    auto r = ostrel::cli::gui(args);
    // The window's failure has to come back as the command's own result, so an error is the right
    // outcome here.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot start the user interface: no window in this test");
    ASSERT_TRUE(handed);
    Params expected;
    expected.tilt = 0.25;
    expected.grid.enabled = true;
    EXPECT_EQ(handed->params, expected);
    EXPECT_EQ(handed->size, (std::pair{800.0f, 600.0f}));
    EXPECT_EQ(handed->theme, false);
    // Compares the remaining fields as well, so the command may add nothing beyond what
    // gui_options makes of the same arguments.
    EXPECT_EQ(*handed, ostrel::cli::gui_options(args, expected));
}

// A pipe that nobody writes is refused before it is opened: the open would
// hold the start until a writer comes.
TEST(GuiCommand, ParameterFileErrorsAreBareAndStopBeforeTheWindow) {
    TempDir dir;
    ostrel_test::write_text(dir.path / "bad.json", R"({"tilt": "steep"})");
    const ostrel_test::UnwrittenPipe pipe(dir.path / "pipe.json");
    struct Case {
        fs::path file;
        std::string part;
    };
    // One case for each way to fail: no such file, a value of the wrong type, a folder, and a
    // pipe.
    const Case cases[] = {
        {dir.path / "missing.json", "No such file or directory"},
        {dir.path / "bad.json", "line 1"},
        {dir.path, "Is a directory"},
        {pipe.path(), pipe.path().string() + ": not a regular file"},
    };
    for (const Case& c : cases) {
        GuiArgs args;
        args.params = c.file;
        handed.reset();
        auto r = ostrel::cli::gui(args);
        ASSERT_FALSE(r) << c.file;
        EXPECT_NE(r.error().message.find(c.part), std::string::npos) << r.error().message;
        // The reason must be the message itself, with no context wrapped around it, unlike
        // load_params, which puts a sentence such as \"invalid parameter file\" in front.
        EXPECT_TRUE(r.error().causes.empty()) << r.error().report();
        EXPECT_FALSE(handed) << c.file;
    }
}

// ---------------------------------------------------------------- animate, run as the program

ostrel_test::Outcome ostrel2(const std::vector<std::string>& words) {
    // Starts a separate process, so the gui::run defined above plays no part, and a test sees just
    // the exit status, the two output streams and the files left behind.
    return ostrel_test::run_program(OSTREL2_EXE, words);
}

// Gives each test a folder of its own with a valid mask, unrolling and keyframe file. `dir` has to
// stay the first member: the paths below are initialised from it, in the order of declaration.
class AnimateCommand : public ::testing::Test {
protected:
    TempDir dir;
    fs::path mask = dir.path / "m.png";
    fs::path unrolling = dir.path / "u.png";
    fs::path keyframes = dir.path / "k.json";

    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no test goes on with
        // half of its inputs.
        ASSERT_TRUE(ostrel::io::save_png(mask, ostrel_test::vase_texture()));
        ASSERT_TRUE(ostrel::io::save_png(unrolling, ostrel_test::pattern_texture(120, 150)));
        // fps 4: four frames between the keyframes, then the last one.
        ostrel_test::write_text(keyframes, R"({"fps": 4, "keyframes": [
            {"params": {"output_resolution": 70}, "duration": 1.0},
            {"params": {"output_resolution": 90, "rotation": 0.25}, "duration": 1.0}]})");
    }

    // Names no output on purpose; each test adds --gif or --frames itself, since the command
    // refuses to run without either.
    std::vector<std::string> inputs() const {
        return {"animate", "-m", mask.string(), "-u", unrolling.string(), "-k", keyframes.string()};
    }
    // Takes the words by value and returns the longer list, so the caller's own list is left as it
    // was.
    static std::vector<std::string> plus(std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }
};

TEST_F(AnimateCommand, NeedsAnOutputBeforeReadingAnything) {
    // None of these three files is created, so reading any of them first would give a different
    // error from the one expected.
    const auto r = ostrel2({"animate", "-m", "m.png", "-u", "u.png", "--keyframes", "k.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: give --gif and/or --frames\n");
}

TEST_F(AnimateCommand, WritesFramesAndALoopingGif) {
    // The parent folder \"out\" is not made by the fixture, so the program has to create both
    // levels.
    const fs::path frames = dir.path / "out" / "frames";
    const fs::path gif = dir.path / "a.gif";
    const auto r = ostrel2(plus(inputs(), {"--gif", gif.string(), "--frames", frames.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Progress goes to standard error and leaves standard output empty. The carriage return
    // rewrites one terminal line, and the newline comes only after the last frame.
    EXPECT_EQ(r.err, "\rframe 1/5\rframe 2/5\rframe 3/5\rframe 4/5\rframe 5/5\n");

    const std::vector<std::string> names{"frame_00000.png", "frame_00001.png", "frame_00002.png", "frame_00003.png",
                                         "frame_00004.png"};
    ASSERT_EQ(ostrel_test::files_in(frames), names);
    std::vector<ostrel::FillVector<std::uint8_t>> pngs;
    for (const auto& name : names) {
        auto frame = ostrel::io::load_rgba(frames / name);
        ASSERT_TRUE(frame) << name;
        // The keyframes ask for 70 and 90 pixels, yet the frames made at smaller resolutions must
        // come out 90 wide too.
        EXPECT_EQ(frame->width, 90u) << name;  // the largest frame's width
        EXPECT_GT(frame->height, 20u) << name;
        if (!pngs.empty()) {
            // The first frame is read again as the reference, so all five must share one height.
            EXPECT_EQ(frame->height, ostrel::io::load_rgba(frames / names[0])->height);
        }
        // Starting at 3 in steps of 4 visits just the alpha bytes, so every pixel must be opaque.
        // ASSERT stops at the first bad one instead of reporting thousands.
        for (std::size_t i = 3; i < frame->data.size(); i += 4) ASSERT_EQ(frame->data[i], 255) << name;
        pngs.push_back(frame->data);
    }
    // The two keyframes differ in resolution and rotation; without this check, five copies of one
    // picture would pass the tests above.
    EXPECT_NE(pngs.front(), pngs.back());

    const auto contents = ostrel_test::read_gif(gif);
    ASSERT_TRUE(contents.ok) << contents.error;
    EXPECT_EQ(contents.frames.size(), names.size());
    EXPECT_TRUE(contents.loops_forever);
    // GIF stores delays in hundredths of a second, so the 250 ms between frames at 4 fps is
    // written as 25.
    EXPECT_EQ(contents.delays, std::vector<int>(names.size(), 25));  // 1000 / 4 ms
    for (const auto& size : contents.sizes) EXPECT_EQ(size.first, 90);
}

TEST_F(AnimateCommand, OnlyTheOutputsAskedFor) {
    const fs::path frames = dir.path / "frames";
    ASSERT_EQ(ostrel2(plus(inputs(), {"--frames", frames.string()})).status, 0);
    EXPECT_EQ(ostrel_test::files_in(frames).size(), 5u);
    // Lists the whole folder, so a GIF nobody asked for or a leftover temporary file would show up
    // as well.
    EXPECT_EQ(ostrel_test::files_in(dir.path), (std::vector<std::string>{"frames", "k.json", "m.png", "u.png"}));

    // Cleared so that the second listing proves the GIF run did not write the frames again.
    fs::remove_all(frames);
    const fs::path gif = dir.path / "only.gif";
    ASSERT_EQ(ostrel2(plus(inputs(), {"--gif", gif.string()})).status, 0);
    EXPECT_EQ(ostrel_test::files_in(dir.path), (std::vector<std::string>{"k.json", "m.png", "only.gif", "u.png"}));
}

// Several cases hold more than one fault, and the error expected is the one that must be found
// first: the keyframe file before the images, the mask centre before the unrolling.
TEST_F(AnimateCommand, FailuresInTheirOrder) {
    const fs::path frames = dir.path / "frames";
    const fs::path missing = dir.path / "missing.png";
    // Well formed, but too short for an animation; bad.json below fails earlier, while it is being
    // parsed, because its keyframe has no duration.
    ostrel_test::write_text(dir.path / "one.json", R"({"fps": 4, "keyframes": [{"params": {}, "duration": 1}]})");
    ostrel_test::write_text(dir.path / "bad.json", R"({"fps": 4, "keyframes": [{"params": {}}]})");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string err;  // standard error starts with this
    };
    const Case cases[] = {
        {"keyframe file unreadable",
         {"animate", "-m", missing.string(), "-u", missing.string(), "-k", (dir.path / "k2.json").string(), "--gif",
          "a.gif"},
         "Error: No such file or directory\n"},
        {"keyframe file invalid",
         {"animate", "-m", missing.string(), "-u", missing.string(), "-k", (dir.path / "bad.json").string(),
          "--frames", frames.string()},
         "Error: invalid keyframe file\n\nCaused by:\n    missing field `duration` at line 1 column "},
        {"mask unreadable",
         {"animate", "-m", missing.string(), "-u", unrolling.string(), "-k", keyframes.string(), "--frames",
          frames.string()},
         "Error: cannot read image " + missing.string() + "\n\nCaused by:\n    No such file or directory\n"},
        {"mask centre checked before the unrolling is read",
         {"animate", "-m", mask.string(), "-u", missing.string(), "-k", keyframes.string(), "--mask-center", "2",
          "--frames", frames.string()},
         "Error: --mask-center must be in [0.05, 0.95]\n"},
        {"unrolling unreadable",
         {"animate", "-m", mask.string(), "-u", missing.string(), "-k", keyframes.string(), "--frames",
          frames.string()},
         "Error: cannot read image " + missing.string() + "\n"},
        {"one keyframe",
         {"animate", "-m", mask.string(), "-u", unrolling.string(), "-k", (dir.path / "one.json").string(),
          "--frames", frames.string()},
         "Error: an animation needs at least two keyframes\n"},
        {"GIF fails: no frame files either",
         {"animate", "-m", mask.string(), "-u", unrolling.string(), "-k", keyframes.string(), "--gif",
          (dir.path / "nowhere" / "a.gif").string(), "--frames", frames.string()},
         "\rframe 1/5\rframe 2/5\rframe 3/5\rframe 4/5\rframe 5/5\nError: cannot create " +
             (dir.path / "nowhere" / "a.gif").string() + "\n\nCaused by:\n    No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const auto r = ostrel2(c.words);
        EXPECT_EQ(r.status, 1) << c.name;
        // Only the start is compared, since some expected texts stop before a part that is not
        // pinned down, such as the column number. Output shorter than expected simply compares
        // unequal.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name;
        // Holds for the failing GIF too, although all five frames have been rendered by then: the
        // frame files may only be written once the GIF has succeeded. The cases share this folder,
        // so one leftover would fail the later ones too.
        EXPECT_FALSE(fs::exists(frames)) << c.name;
    }
}

TEST_F(AnimateCommand, PreparesTheMaskWhenAsked) {
    // The vase with its right side narrowed: mirroring the left half gives
    // back the whole vase.
    ostrel::Texture narrowed = ostrel_test::vase_texture();
    for (std::size_t y = 0; y < narrowed.height; ++y)
        for (std::size_t x = narrowed.width / 2 + 15; x < narrowed.width; ++x) {
            // Repaints the columns from 15 right of the centre to the edge; a mask 200 wide would
            // lose columns 115 to 199. The alpha byte is not touched.
            std::uint8_t* p = narrowed.pixel(x, y);
            p[0] = p[1] = p[2] = 90;
        }
    const fs::path narrow_mask = dir.path / "narrow.png";
    ASSERT_TRUE(ostrel::io::save_png(narrow_mask, narrowed));
    // Each run writes to a folder of its own, so no frames of an earlier run are mixed in, and the
    // pixels come back in the order files_in lists the names.
    const auto frames_of = [&](const fs::path& mask_file, std::vector<std::string> more, const char* folder) {
        std::vector<std::string> words{"animate", "-m", mask_file.string(), "-u", unrolling.string(),
                                       "-k", keyframes.string(), "--frames", (dir.path / folder).string()};
        words.insert(words.end(), more.begin(), more.end());
        const auto r = ostrel2(words);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<ostrel::FillVector<std::uint8_t>> out;
        for (const auto& name : ostrel_test::files_in(dir.path / folder))
            out.push_back(ostrel::io::load_rgba(dir.path / folder / name)->data);
        return out;
    };
    const auto whole = frames_of(mask, {}, "whole");
    const auto narrow = frames_of(narrow_mask, {}, "narrow");
    const auto mirrored = frames_of(narrow_mask, {"--mask-half", "left"}, "mirrored");
    ASSERT_EQ(whole.size(), 5u);
    // Shows that the narrowed side does change the picture; otherwise the equality below would
    // hold even if the option were ignored.
    EXPECT_NE(narrow, whole);
    // --mask-half is given without --mask-prep, so that option alone must start the preparation,
    // and the result has to match byte for byte.
    EXPECT_EQ(mirrored, whole);
}

// The same warning as render's for a mask that is not two colours; the
// animation is still made from the mask as it is.
TEST_F(AnimateCommand, WarnsOfAMaskOfMoreThanTwoColours) {
    ostrel::Texture speckled = ostrel_test::vase_texture();
    // A single changed byte in the whole mask must be enough to bring the warning.
    speckled.pixel(0, 0)[2] = 91;  // one pixel of a third colour, away from the outline
    const fs::path speckled_mask = dir.path / "speckled.png";
    ASSERT_TRUE(ostrel::io::save_png(speckled_mask, speckled));
    const auto r = ostrel2({"animate", "-m", speckled_mask.string(), "-u", unrolling.string(), "-k",
                            keyframes.string(), "--frames", (dir.path / "frames").string()});
    // The warning is not a failure: the status stays 0 and all five frames are still written.
    ASSERT_EQ(r.status, 0) << r.err;
    // The complete stream is compared, so the warning must appear once and before the first
    // progress text.
    EXPECT_EQ(r.err, "Warning: mask " + speckled_mask.string() +
                         " holds more than two colours (saved as JPEG or drawn with soft edges?), so its outline may "
                         "be misread; --mask-prep thresholds it to white on black\n"
                         "\rframe 1/5\rframe 2/5\rframe 3/5\rframe 4/5\rframe 5/5\n");
    EXPECT_EQ(ostrel_test::files_in(dir.path / "frames").size(), 5u);
}

}  // namespace
