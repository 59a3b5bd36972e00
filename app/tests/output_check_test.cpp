// Outputs that would overwrite an input, or one another: each writing
// subcommand refuses them by file identity (through symbolic and hard
// links) before it reads or writes anything, and the inputs stay as they
// were.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/app/output_check.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/process.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::cli::PlannedOutput;
using ostrel::cli::PlannedSeries;
using ostrel_test::Outcome;

// Pins down which output paths are refused because they are the same file as an input or as
// another option's output. One test hands tables of paths straight to check_outputs; the other two
// run the ostrel2 executable and compare its exit status, its whole error output and the bytes of
// the files. The fixture gives each test its own folder, and the table tests empty and refill that
// folder for each row. Within a row the files have to be made before the links, and both before
// the check or the run.
class OutputCheck : public ::testing::Test {
public:
    void SetUp() override { dir_ = ostrel_test::fresh_test_folder("ostrel_outputs_"); }
    void TearDown() override {
        // With an error_code, a removal that fails is reported there instead of being thrown out
        // of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A file whose bytes say its name: a change shows.
    void make(const std::string& name) const {
        // For a plain name the parent is the test's folder itself, and creating a folder that
        // exists is no error; for "shots/view_0.png" it adds "shots".
        fs::create_directories((dir_ / name).parent_path());
        ostrel_test::write_text(dir_ / name, "contents of " + name);
    }
    // The target is stored in the link as it is given, without dir_, so it is resolved from the
    // folder that holds the link: "../m.png" in frames/frame_00000.png leads to m.png in the
    // test's folder. The target need not exist, which the rule table uses for a link that leads
    // nowhere yet.
    void link(const std::string& target, const std::string& name) const {
        fs::create_directories((dir_ / name).parent_path());
        fs::create_symlink(target, dir_ / name);
    }
    // Unlike link(), this needs an existing target, since a hard link is a second name for a file
    // already on disk; without one create_hard_link throws. It makes no parent folder, so the name
    // must lie in a folder that is there.
    void hard_link(const std::string& target, const std::string& name) const {
        fs::create_hard_link(dir_ / target, dir_ / name);
    }

protected:
    // Protected is enough for the test bodies, which derive from the fixture. The helpers above
    // are public and const because the setup lambdas reach them through a const OutputCheck
    // reference, where a derived class may not use protected members.
    fs::path dir_;
};

// ------------------------------------------------------------ the rule

// Paths are relative to the test's folder, which is the working folder.
struct RuleCase {
    const char* what;
    // Called without a check for emptiness, so a row that needs no files passes a function that
    // does nothing; an empty std::function would throw.
    std::function<void(const OutputCheck&)> setup;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> outputs;  // path, what writes it
    std::string error;  // empty: accepted
};

// Adds nothing to the fixture; its name becomes the suite name under which the rule's test is
// listed.
class OutputRule : public OutputCheck {};

// The expected texts also fix which spelling is quoted. Against an input it is the input's: input
// a.png with output ./d/../a.png gives "a.png". Between two outputs it is the later one's: o.png,
// then ./o.png, gives "./o.png".
TEST_F(OutputRule, SameFileByIdentity) {
    const auto none = [](const OutputCheck&) {};
    const RuleCase cases[] = {
        {"the same name", none, {"a.png"}, {{"a.png", "--out"}}, "a.png would be overwritten by --out"},
        {"another spelling of a file not there yet", none, {"a.png"}, {{"./d/../a.png", "--out"}},
         "a.png would be overwritten by --out"},
        {"a symbolic link to the input", [](const OutputCheck& t) {
             t.make("a.png");
             // Resolving the link leads from l.png to a.png, so the names differ but the file is
             // one.
             t.link("a.png", "l.png");
         },
         {"a.png"}, {{"l.png", "--out"}}, "a.png would be overwritten by --out"},
        {"a hard link to the input", [](const OutputCheck& t) {
             t.make("a.png");
             // There is no link to follow here: both names are equal entries for one file, so
             // comparing resolved paths would miss it and only the identity on disk tells.
             t.hard_link("a.png", "h.png");
         },
         {"a.png"}, {{"h.png", "--out"}}, "a.png would be overwritten by --out"},
        {"a linked folder", [](const OutputCheck& t) {
             t.make("d/a.png");
             // The last part of both paths is a plain file; the link sits in the folder before it,
             // so e/a.png and d/a.png meet only once the whole path is resolved.
             t.link("d", "e");
         },
         {"d/a.png"}, {{"e/a.png", "--out"}}, "d/a.png would be overwritten by --out"},
        {"two outputs, one through a link not followed yet", [](const OutputCheck& t) {
             // target.png is not made, so there is no file on disk whose identity could be
             // compared; the clash has to be found from where the link points.
             t.link("target.png", "l.png");
         },
         {"a.png"}, {{"l.png", "--mask"}, {"target.png", "--unrolling"}},
         "--mask and --unrolling would both write target.png"},
        {"two outputs of one name", none, {"a.png"}, {{"o.png", "--mask"}, {"./o.png", "--unrolling"}},
         "--mask and --unrolling would both write ./o.png"},
        {"special files are written through and destroy nothing", none, {"/dev/null"},
         {{"/dev/null", "--stats"}, {"/dev/null", "--save-params"}}, ""},
        {"an input named twice", none, {"a.png", "./a.png"}, {{"b.png", "--out"}}, ""},
        {"one option writing one file twice", none, {"a.png"}, {{"o.png", "--views"}, {"o.png", "--views"}}, ""},
        {"different files in different folders", [](const OutputCheck& t) {
             // Same file name, different folders: a check on the last part of the path alone would
             // refuse this row wrongly.
             t.make("x/a.png");
             t.make("y/a.png");
         },
         {"x/a.png"}, {{"y/a.png", "--out"}}, ""},
    };
    for (const RuleCase& k : cases) {
        // Rows reuse names such as l.png, and making a link fails when its name is taken, so each
        // row starts from an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        k.setup(*this);
        // The rows use relative paths, which resolve against the working folder. That folder
        // belongs to the whole process, so the old one is kept to be put back.
        const fs::path saved = fs::current_path();
        fs::current_path(dir_);
        std::vector<fs::path> inputs(k.inputs.begin(), k.inputs.end());
        std::vector<PlannedOutput> outputs;
        for (const auto& [path, what] : k.outputs) outputs.push_back({path, what});
        const auto checked = ostrel::cli::check_outputs(inputs, outputs);
        // Put back before any assertion: the ASSERT below returns from the test when it fails,
        // which would leave the process in a folder that TearDown is about to remove.
        fs::current_path(saved);
        if (k.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds none.
            EXPECT_TRUE(checked) << k.what << ": " << checked.error().message;
        } else {
            // An ASSERT, because the next line reads error(), which exists only after a refusal.
            ASSERT_FALSE(checked) << k.what;
            EXPECT_EQ(checked.error().message, k.error) << k.what;
        }
    }
}

// ------------------------------------------------------------ every subcommand

struct CmdCase {
    const char* what;
    std::vector<std::string> files;                            // made with their own name as contents
    std::vector<std::pair<std::string, std::string>> links;    // target, link (symbolic)
    std::vector<std::pair<std::string, std::string>> hard;     // target, link (hard)
    // The arguments after the program's name, the subcommand first; their paths are relative to
    // the test's folder, where the program is run.
    std::vector<std::string> words;
    // Without the "Error: " in front and the line break at the end, which the comparison adds.
    std::string error;
};

class OutputsOfEverySubcommand : public OutputCheck {};

// The files hold their own names as text, not images, meshes or JSON. A run that read them before
// checking its outputs would stop with some other error, so the exact refusal also shows that the
// check comes first.
TEST_F(OutputsOfEverySubcommand, NoOutputOverwritesAnInput) {
    // p0_mask.png is the mask that gets found beside p0.png. Several rows expect it to be
    // protected although the command line does not name it as an input.
    const std::vector<std::string> photos{"p0.png", "p1.png", "p0_mask.png"};
    const std::vector<std::string> unrolling{"m.png", "u.png", "k.json", "params.json"};
    // Some rows rest on names the program derives instead of taking them from the command line:
    // "--overlay shot.png" with two photographs clashes with shot_1.png, "-o out.png" with
    // --distortion-maps clashes with out_xerror.png, and "--frames frames" clashes with
    // frames/frame_00001.png. Changing such a naming pattern means changing its row too.
    const CmdCase cases[] = {
        // stitch
        {"stitch: --unrolling naming a photograph", photos, {}, {},
         {"stitch", "p0.png", "p1.png", "--unrolling", "p1.png"}, "p1.png would be overwritten by --unrolling"},
        {"stitch: --mask naming a photograph's mask found beside it", photos, {}, {},
         {"stitch", "p0.png", "p1.png", "--mask", "p0_mask.png"}, "p0_mask.png would be overwritten by --mask"},
        {"stitch: --mask linked to a given mask", {"p0.png", "p1.png", "m0.png", "m1.png"}, {{"m1.png", "l.png"}}, {},
         {"stitch", "p0.png", "p1.png", "--masks", "m0.png", "m1.png", "--mask", "l.png"},
         "m1.png would be overwritten by --mask"},
        {"stitch: --views naming the photographs' folder", {"shots/view_0.png", "shots/view_1.png"}, {}, {},
         {"stitch", "shots/view_0.png", "shots/view_1.png", "--views", "shots"},
         "shots/view_0.png would be overwritten by --views"},
        {"stitch: --unrolling a hard link of a photograph", photos, {}, {{"p0.png", "h.png"}},
         {"stitch", "p0.png", "p1.png", "--unrolling", "h.png"}, "p0.png would be overwritten by --unrolling"},
        {"stitch: --mask and --unrolling one file", photos, {}, {},
         {"stitch", "p0.png", "p1.png", "--mask", "out.png", "--unrolling", "./out.png"},
         "--mask and --unrolling would both write ./out.png"},
        // fit-proxy
        {"fit-proxy: --overlay naming the photograph", photos, {}, {}, {"fit-proxy", "p0.png", "--overlay", "p0.png"},
         "p0.png would be overwritten by --overlay"},
        {"fit-proxy: --unrolling naming its mask", photos, {}, {},
         {"fit-proxy", "p0.png", "--unrolling", "p0_mask.png"}, "p0_mask.png would be overwritten by --unrolling"},
        {"fit-proxy: a numbered overlay naming a photograph", {"shot_1.png", "shot_2.png"}, {}, {},
         {"fit-proxy", "shot_2.png", "shot_1.png", "--overlay", "shot.png"},
         "shot_1.png would be overwritten by --overlay"},
        {"fit-proxy: --overlay and --unrolling one file", photos, {}, {},
         {"fit-proxy", "p0.png", "--overlay", "o.png", "--unrolling", "o.png"},
         "--overlay and --unrolling would both write o.png"},
        // detect-vessel
        {"detect-vessel: a mask that is a hard link of another photograph", {"a.png", "b.png"}, {},
         {{"b.png", "a_mask.png"}}, {"detect-vessel", "a.png", "b.png"},
         "b.png would be overwritten by the mask of a.png"},
        // render, info, animate
        {"render: --output naming the unrolling", unrolling, {}, {},
         {"render", "-m", "m.png", "-u", "u.png", "-o", "u.png"}, "u.png would be overwritten by --output"},
        {"render: --save-mask naming the mask", unrolling, {}, {},
         {"render", "-m", "m.png", "-u", "u.png", "--save-mask", "m.png"}, "m.png would be overwritten by --save-mask"},
        {"render: --stats naming the parameter file", unrolling, {}, {},
         {"render", "-m", "m.png", "-u", "u.png", "-p", "params.json", "--stats", "params.json"},
         "params.json would be overwritten by --stats"},
        {"render: a distortion map naming the unrolling", {"m.png", "out_xerror.png"}, {}, {},
         {"render", "-m", "m.png", "-u", "out_xerror.png", "-o", "out.png", "--distortion-maps"},
         "out_xerror.png would be overwritten by --distortion-maps"},
        {"info: --save-mask linked to the unrolling", unrolling, {{"u.png", "l.png"}}, {},
         {"info", "-m", "m.png", "-u", "u.png", "--save-mask", "l.png"}, "u.png would be overwritten by --save-mask"},
        {"animate: --gif naming the keyframes", unrolling, {}, {},
         {"animate", "-k", "k.json", "-m", "m.png", "-u", "u.png", "--gif", "k.json"},
         "k.json would be overwritten by --gif"},
        {"animate: --frames holding the unrolling", {"m.png", "k.json", "frames/frame_00001.png"}, {}, {},
         {"animate", "-k", "k.json", "-m", "m.png", "-u", "frames/frame_00001.png", "--frames", "frames"},
         "frames/frame_00001.png would be overwritten by --frames"},
        {"animate: a frame linked to the mask", unrolling, {{"../m.png", "frames/frame_00000.png"}}, {},
         {"animate", "-k", "k.json", "-m", "m.png", "-u", "u.png", "--frames", "frames"},
         "m.png would be overwritten by --frames"},
        // prepare-model, prepare-photo, gui
        {"prepare-model: --unrolling naming the model's texture", {"model.ply", "t.png"}, {}, {},
         {"prepare-model", "--model", "model.ply", "--model-texture", "t.png", "--unrolling", "t.png"},
         "t.png would be overwritten by --unrolling"},
        {"prepare-model: --mask naming the model", {"model.ply"}, {}, {},
         {"prepare-model", "--model", "model.ply", "--mask", "model.ply"}, "model.ply would be overwritten by --mask"},
        {"prepare-photo: --mask naming the photograph", photos, {}, {},
         {"prepare-photo", "--photo", "p0.png", "--mask", "p0.png"}, "p0.png would be overwritten by --mask"},
        {"gui: --screenshot naming the photograph", photos, {}, {},
         {"gui", "--photo", "p0.png", "--screenshot", "p0.png"}, "p0.png would be overwritten by --screenshot"},
        {"gui: --screenshot naming the mask found beside a photograph to stitch", photos, {}, {},
         {"gui", "--stitch", "p0.png", "p1.png", "--screenshot", "p0_mask.png"},
         "p0_mask.png would be overwritten by --screenshot"},
        {"gui: --screenshot linked to the mask found beside the photograph", photos, {{"p0_mask.png", "l.png"}}, {},
         {"gui", "--photo", "p0.png", "--screenshot", "l.png"}, "p0_mask.png would be overwritten by --screenshot"},
    };
    for (const CmdCase& k : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const std::string& file : k.files) make(file);
        for (const auto& [target, name] : k.links) link(target, name);
        // Comes after the files are made, since a hard link needs its target on disk.
        for (const auto& [target, name] : k.hard) hard_link(target, name);
        const Outcome o = ostrel_test::run_program(OSTREL2_EXE, k.words, dir_.string());
        EXPECT_EQ(o.status, 1) << k.what;
        // The whole of standard error is compared, so a progress line or a second message would
        // fail the row as well.
        EXPECT_EQ(o.err, "Error: " + k.error + "\n") << k.what;
        // Guards against a run that prints the refusal but has already written. The given files
        // are read by their own names, so an in-place write through a link such as h.png shows up
        // in p0.png.
        for (const std::string& file : k.files)
            EXPECT_EQ(ostrel_test::read_text(dir_ / file), "contents of " + file) << k.what << ": " << file;
    }
}

TEST_F(OutputsOfEverySubcommand, ARunThatWouldSucceedIsRefusedAndTheUnrollingKept) {
    // A small mask and unrolling that render and info accept: without the
    // refusal the unrolling would be replaced and the run would end well.
    const auto m = ostrel_test::vase_mask(80, 100);
    ASSERT_TRUE(ostrel::io::save_png(dir_ / "m.png", ostrel::Texture::create(m.width, m.height, m.rgba)));
    // 60 × 50 pixels of four bytes each, 12000 bytes in all.
    std::vector<std::uint8_t> pixels(60 * 50 * 4);
    // The remainder stays within 0 to 250 and so fits a byte: index 35 gives 245, index 36 gives
    // 252 % 251 = 1. The picture is therefore not one flat colour.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    ASSERT_TRUE(ostrel::io::save_png(dir_ / "u.png", ostrel::Texture::create(60, 50, pixels)));
    // The file's raw bytes, not its pixels, so even writing the same picture again with another
    // encoding would count as a change.
    const std::string before = ostrel_test::read_text(dir_ / "u.png");
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // The second row spells the output ./u.png, yet the message names u.png, as the input was
    // given.
    const Case cases[] = {
        {{"render", "-m", "m.png", "-u", "u.png", "-o", "u.png"}, "u.png would be overwritten by --output"},
        {{"info", "-m", "m.png", "-u", "u.png", "--save-mask", "./u.png"}, "u.png would be overwritten by --save-mask"},
    };
    // The folder is not rebuilt between rows: a refused run leaves u.png as it was, and the next
    // row and the final successful run rely on that.
    for (const Case& k : cases) {
        const Outcome o = ostrel_test::run_program(OSTREL2_EXE, k.words, dir_.string());
        EXPECT_EQ(o.status, 1) << k.words[0];
        EXPECT_EQ(o.err, "Error: " + k.error + "\n") << k.words[0];
        EXPECT_EQ(ostrel_test::read_text(dir_ / "u.png"), before) << k.words[0];
    }
    // The same runs with other outputs succeed.
    EXPECT_EQ(ostrel_test::run_program(OSTREL2_EXE, {"render", "-m", "m.png", "-u", "u.png", "-o", "o.png"},
                                       dir_.string())
                  .status,
              0);
}

}  // namespace
