// The command-line definition: what each subcommand's words become, which
// words are usage errors, and what help and version print.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <numbers>
#include <utility>

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {
namespace {

// Puts the program name in front, because parse takes the whole argument list with the program as
// its first word. The list is taken by value, so the caller's copy stays as it was; an empty list
// becomes just {"ostrel2"}.
std::vector<std::string> with_program(std::vector<std::string> words) {
    words.insert(words.begin(), "ostrel2");
    return words;
}

// Used for failure messages and for printing parameters. The words are joined with single spaces
// and not quoted, so a word with a space inside, such as " 5" after "--tilt", shows only as a
// wider gap.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Test names from the words: letters and digits kept, the rest as "_".
std::string case_name(std::size_t index, const std::vector<std::string>& words) {
    // The index comes first so that two word lists which reduce to the same letters still get
    // different names, as GoogleTest requires within one instantiation. Index 3 with {"render",
    // "-h"} gives "3_render__h": one "_" from the join, one from the hyphen.
    std::string name = std::to_string(index);
    for (const auto& word : words) {
        name += '_';
        // The loop variable is unsigned because std::isalnum is undefined for negative values
        // other than EOF, and one of the render cases holds the byte 0xff, which would be negative
        // where char is signed.
        for (unsigned char c : word) name += std::isalnum(c) ? static_cast<char>(c) : '_';
    }
    // Long command lines are cut to 90 characters. The cut takes from the end, so the index at the
    // front survives and the names stay distinct.
    return name.substr(0, 90);
}

// The record that the words of kRender must give: the two required paths set and every other field
// at its default. The two have to change together, since most render cases are built on both.
RenderArgs render_base() {
    RenderArgs r;
    r.inputs.mask = "m.png";
    r.inputs.unrolling = "u.png";
    return r;
}

// Builds an expected record as the base plus the named changes. Since the whole record is compared
// later, a case also fails when its words alter a field that the change does not mention.
RenderArgs render_with(const std::function<void(RenderArgs&)>& change) {
    RenderArgs r = render_base();
    change(r);
    return r;
}

// One command line and the command it must become. The expected side holds the argument record of
// one subcommand, so each row also says which subcommand must have been chosen.
struct RecordCase {
    std::vector<std::string> words;
    Command expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecordCase. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << joined(c.words); }

// Shared by both instantiations of ParsesInto. Each has its own prefix, Render or Others, so the
// index may start from 0 again in the second.
const auto kRecordName = [](const ::testing::TestParamInfo<RecordCase>& info) {
    return case_name(info.index, info.param.words);
};

class ParsesInto : public ::testing::TestWithParam<RecordCase> {};

// Runs one row: parse must yield a Cli, not a ParseExit, and the command inside must equal the
// expected record in full.
TEST_P(ParsesInto, Record) {
    const RecordCase& c = GetParam();
    const auto args = with_program(c.words);
    const auto parsed = parse(args);
    // FAIL returns from the test here, so the std::get<Cli> below is reached only when the result
    // really holds a Cli and cannot throw. Both texts of the exit are printed, as help would
    // arrive in out and an error in err.
    if (const auto* exit = std::get_if<ParseExit>(&parsed))
        FAIL() << joined(c.words) << " did not parse: " << exit->err << exit->out;
    // Equality covers the kind of command as well as its fields: the right paths stored under
    // another subcommand would still fail.
    EXPECT_TRUE(std::get<Cli>(parsed).command == c.expected) << joined(c.words);
}

// The shortest render line that parses, since both the mask and the unrolling are required.
// ParseDefaults uses it too, so an option added here would upset the defaults checked there.
const std::vector<std::string> kRender = {"render", "-m", "m.png", "-u", "u.png"};

// Appends options to a copy of kRender, so a case lists only what it is about. The required
// options always come first in the result.
std::vector<std::string> render_words(std::vector<std::string> more) {
    std::vector<std::string> words = kRender;
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// Rows for render. Where several spellings must mean the same thing, they share one expected
// record, so a spelling that set another field would differ from it.
std::vector<RecordCase> render_cases() {
    // Expected by -i, --alpha and --interpolation-factor alike. The next three records serve the
    // short and long names of their own options in the same way.
    const auto alpha = render_with([](RenderArgs& r) { r.params.interpolation_factor = 0.3; });
    const auto uniformity = render_with([](RenderArgs& r) { r.params.uniformity = 0.5; });
    const auto scale = render_with([](RenderArgs& r) { r.params.input_scale = 0.5; });
    const auto output = render_with([](RenderArgs& r) { r.output = "out/x.png"; });
    return {
        {kRender, render_base()},
        {{"render", "--mask", "m.png", "--texture", "u.png"}, render_base()},
        {{"render", "--mask=m.png", "--unrolling=u.png"}, render_base()},
        {{"render", "-mm.png", "-uu.png"}, render_base()},
        {{"render", "-u", "u.png", "-m", "m.png"}, render_base()},
        // Aliases and short letters set the same field.
        {render_words({"-i", "0.3"}), alpha},
        {render_words({"--alpha", "0.3"}), alpha},
        {render_words({"--interpolation-factor", "0.3"}), alpha},
        {render_words({"-d", "0.5"}), uniformity},
        {render_words({"--d-factor", "0.5"}), uniformity},
        {render_words({"--uniformity", "0.5"}), uniformity},
        {render_words({"-s", "0.5"}), scale},
        {render_words({"--scale", "0.5"}), scale},
        {render_words({"--input-scale", "0.5"}), scale},
        {render_words({"-o", "out/x.png"}), output},
        {render_words({"--output", "out/x.png"}), output},
        {render_words({"--output-file", "out/x.png"}), output},
        {render_words({"--beta-u", "0.2", "--no-restrict", "-e"}), render_with([](RenderArgs& r) {
             // beta_u is tried without uniformity because the parser refuses the two together; the
             // usage errors below check that in both orders.
             r.params.beta_u = 0.2;
             r.params.no_restrict = true;
             r.params.enforce_isotropy = true;
         })},
        // Two options whose negative values may follow as separate words.
        {render_words({"--radius-factor", "-6.283185307179586", "--vertical-shift", "-0.25"}),
         render_with([](RenderArgs& r) {
             // Compared exactly, with no tolerance: the parser must turn the decimal text into the
             // same double as the compiler does for this literal.
             r.params.radius_factor = -6.283185307179586;
             r.params.vertical_shift = -0.25;
         })},
        {render_words({"-r", "-1e3"}), render_with([](RenderArgs& r) { r.params.radius_factor = -1000.0; })},
        {render_words({"--tilt=-0.5"}), render_with([](RenderArgs& r) { r.params.tilt = -0.5; })},
        {render_words({"--rotation", "0.25", "--crop-top", "0.1", "--crop-bottom", "0.2", "--crop-left", "0.05",
                       "--crop-right", "0"}),
         render_with([](RenderArgs& r) {
             r.params.rotation = 0.25;
             r.params.crop_top = 0.1;
             r.params.crop_bottom = 0.2;
             r.params.crop_left = 0.05;
             r.params.crop_right = 0.0;
         })},
        {render_words({"--resolution", "2", "--no-image", "--smoothing", "1e-5"}), render_with([](RenderArgs& r) {
             // --resolution here and --output-resolution in the next row write the same field.
             r.params.output_resolution = 2;
             r.params.no_image = true;
             r.params.smoothing = 1e-5;
         })},
        {render_words({"--output-resolution", "4294967295", "--smoothness", "0.5"}), render_with([](RenderArgs& r) {
             // The largest value of a 32-bit unsigned field, 2^32 - 1. One more, 4294967296, is
             // among the usage errors, so the two rows pin the limit from both sides.
             r.params.output_resolution = 4294967295u;
             // smoothness is a field of its own, not another name for smoothing in the row above.
             // They cannot be tested in one row, as giving both is a usage error.
             r.params.smoothness = 0.5;
         })},
        {render_words({"--grid-active", "--grid-uniform", "-x", "5", "--grid-y", "6", "--grid-t", "2"}),
         render_with([](RenderArgs& r) {
             // --grid-active is another name for --grid. The x option counts the vertical lines
             // and the y option the horizontal ones, so 5 and 6 differ here to show a swap; the
             // next row repeats this with the other spellings.
             r.params.grid = true;
             r.params.grid_uniform = true;
             r.params.grid_lines_vertical = 5;
             r.params.grid_lines_horizontal = 6;
             r.params.grid_thickness = 2;
         })},
        {render_words({"--grid", "--grid-lines-vertical", "7", "-y", "8", "-t", "3"}), render_with([](RenderArgs& r) {
             r.params.grid = true;
             r.params.grid_lines_vertical = 7;
             r.params.grid_lines_horizontal = 8;
             r.params.grid_thickness = 3;
         })},
        // Stacked short letters: a switch, then an option with its value.
        {render_words({"-ei", "0.3"}), render_with([](RenderArgs& r) {
             // In "-ei" the first letter takes no value, so reading goes on to i, which takes the
             // next word, 0.3. In "-mm.png" above, m does take a value, so the rest of that word
             // is the value.
             r.params.enforce_isotropy = true;
             r.params.interpolation_factor = 0.3;
         })},
        // Lists split at commas and append over occurrences; names may repeat.
        {render_words({"--optimize", "alpha,radius", "--optimize", "uniformity"}),
         render_with([](RenderArgs& r) { r.params.optimize = {"alpha", "radius", "uniformity"}; })},
        {render_words({"--optimize", "alpha,alpha"}),
         render_with([](RenderArgs& r) { r.params.optimize = {"alpha", "alpha"}; })},
        {render_words({"--weights", "1,1,0,0"}),
         render_with([](RenderArgs& r) { r.params.weights = std::vector<double>{1, 1, 0, 0}; })},
        {render_words({"--weights", "1,1", "--weights", "0,0"}),
         render_with([](RenderArgs& r) { r.params.weights = std::vector<double>{1, 1, 0, 0}; })},
        {render_words({"--weights", "1,1,0"}),
         render_with([](RenderArgs& r) { r.params.weights = std::vector<double>{1, 1, 0}; })},
        {render_words({"--max-iterations", "50", "--seed", "18446744073709551615"}), render_with([](RenderArgs& r) {
             // Together with the seed below this covers plain integer options; neither word has a
             // sign or a fraction, which such options refuse.
             r.params.max_iterations = 50;
             // The largest 64-bit unsigned value, 2^64 - 1. It would not survive a detour through
             // double, which rounds it to 2^64. The next integer is expected to be a usage error.
             r.params.seed = 18446744073709551615ull;
         })},
        {render_words({"--mask-prep", "--mask-half", "left", "--mask-center", "0.4", "--mask-rotation", "-90",
                       "--no-fill-holes", "--save-mask", "s.png", "-p", "p.json"}),
         render_with([](RenderArgs& r) {
             r.inputs.mask_prep = true;
             r.inputs.mask_half = "left";
             r.inputs.mask_center = 0.4;
             // --mask-rotation accepts -90 as a separate word. --mask-center does not: its
             // negative value has to be attached, as in the row "--mask-center=-0.5" that follows.
             r.inputs.mask_rotation = -90.0;
             r.inputs.no_fill_holes = true;
             r.inputs.save_mask = "s.png";
             r.inputs.params = "p.json";
         })},
        {render_words({"--mask-center=-0.5"}), render_with([](RenderArgs& r) { r.inputs.mask_center = -0.5; })},
        {render_words({"--distortion-maps", "--distortion-quality", "2", "--stats", "s.json", "--save-params",
                       "p.json"}),
         render_with([](RenderArgs& r) {
             r.distortion_maps = true;
             r.distortion_quality = 2.0;
             r.stats = "s.json";
             r.save_params = "p.json";
         })},
        // Float words: signs, exponents and the non-finite names.
        {render_words({"-i", "+.5e0"}), render_with([](RenderArgs& r) { r.params.interpolation_factor = 0.5; })},
        {render_words({"-i", "INF"}), render_with([](RenderArgs& r) {
             // Infinity is let through by the parser as a value. It equals itself, so the record
             // comparison works; a NaN could not be checked this way, because it compares unequal
             // even to itself.
             r.params.interpolation_factor = std::numeric_limits<double>::infinity();
         })},
        // Raw bytes in paths are kept as given.
        {{"render", "-m", "dir with space/m\xff.png", "-u", "-"}, [] {
             // Built from an empty record because both paths differ from the base. The escape \xff
             // ends at the dot, which is no hexadecimal digit; a name going on with a letter from
             // a to f would change the byte. A lone "-" is a value here, not an option.
             RenderArgs r;
             r.inputs.mask = "dir with space/m\xff.png";
             r.inputs.unrolling = "-";
             return r;
         }()},
    };
}

INSTANTIATE_TEST_SUITE_P(Render, ParsesInto, ::testing::ValuesIn(render_cases()), kRecordName);

// Rows for the remaining subcommands. Fuller records start as copies of simpler ones where they
// share fields, so a change to a base record reaches the rows derived from it.
std::vector<RecordCase> other_cases() {
    InfoArgs info;
    info.inputs.mask = "m.png";
    info.inputs.unrolling = "u.png";
    InfoArgs info_weights = info;
    // Three weights, although the help names four, H,V,R,A. The parser hands on the list at
    // whatever length it was given.
    info_weights.params.weights = std::vector<double>{1, 1, 0};

    GuiArgs gui_full;
    gui_full.project = "p.ostrel";
    gui_full.mask = "m.png";
    gui_full.texture = "t.png";
    gui_full.photo = "ph.jpg";
    gui_full.params = "p.json";
    gui_full.stage = "unroll";
    gui_full.screenshot = "s.png";
    gui_full.theme = "light";
    gui_full.size = std::vector<float>{800.0f, 600.0f};
    gui_full.overlay = 2;
    gui_full.model = "v.ply";
    gui_full.stitch = {"a.jpg", "b.jpg"};
    GuiArgs gui_sizes;
    // --size takes two numbers each time and appends over occurrences, so "800 600" and then "1.5
    // 2.5" give four values. A single number after --size is a usage error.
    gui_sizes.size = std::vector<float>{800.0f, 600.0f, 1.5f, 2.5f};

    // Also expected for "--reference +0": a plus sign is accepted, and 0 is the default, so the
    // record does not differ from the plain one.
    StitchArgs stitch_one;
    stitch_one.photos = {"p.jpg"};
    StitchArgs stitch_masks;
    stitch_masks.photos = {"p1.jpg", "p2.jpg"};
    // Three masks for two photos still parse, as the parser does not compare the counts. The same
    // record is reached by repeating --masks and by a single list closed with "--" before the
    // photos.
    stitch_masks.masks = {"m1.png", "m2.png", "m3.png"};
    StitchArgs stitch_greedy;
    stitch_greedy.photos = {"p1.jpg"};
    // p2.jpg lands among the masks although it looks like a photo: --masks takes words until an
    // option or "--" stops it.
    stitch_greedy.masks = {"m1.png", "p2.jpg"};
    StitchArgs stitch_full = stitch_one;
    stitch_full.detect_vessel = true;
    stitch_full.reference = 3;
    stitch_full.keep_handles = true;
    stitch_full.no_elastic = true;
    // Zero here and in max_size below is a given value that differs from the defaults of 5 and
    // 2000, so an option that was dropped would show.
    stitch_full.blend_levels = 0;
    stitch_full.max_view_angle = 60.5;
    // Filled by position as focal, tilt, matcher, so the order of the members in CameraArgs
    // matters. The focal stays text because words such as "auto" and "inf" are valid too. stitch
    // takes "--tilt -5" as two words, which render refuses.
    stitch_full.camera = CameraArgs{"1", -5.0, "xfeat"};
    stitch_full.max_size = 0;
    stitch_full.mask = "out/mask.png";
    stitch_full.unrolling = "out/unrolling.png";
    stitch_full.views = "views";

    // Expected by two rows, which give the same options in a different order and under different
    // names.
    AnimateArgs animate;
    animate.inputs.mask = "m.png";
    animate.inputs.unrolling = "u.png";
    animate.keyframes = "k.json";
    animate.gif = "a.gif";
    animate.frames = "frames";

    ModelArgs model_defaults;
    model_defaults.model = "v.ply";
    ModelArgs model_rotated = model_defaults;
    // --rotate may be repeated, and the axes are kept in the order given.
    model_rotated.rotate = {"x", "z"};
    model_rotated.width = 500;
    model_rotated.brightness = 1.5;
    model_rotated.model_texture = "t.png";
    model_rotated.mask = "a.png";
    model_rotated.unrolling = "b.png";

    PhotoArgs photo;
    photo.photo = "p.jpg";
    PhotoArgs photo_rotated = photo;
    // The command line for this has to say "--rotation=-90"; with -90 as a separate word,
    // prepare-photo reports a usage error.
    photo_rotated.rotation = -90.0;
    photo_rotated.center = 0.45;

    DetectArgs detect;
    // The full row puts "--out-dir masks" between a.jpg and b.jpg and still expects both photos:
    // --out-dir takes exactly one word, unlike --masks, and photos may stand on either side of
    // options.
    detect.photos = {"a.jpg", "b.jpg"};
    DetectArgs detect_full = detect;
    detect_full.out_dir = "masks";
    detect_full.cutout = true;
    detect_full.max_size = 0;

    FitArgs fit;
    fit.photos = {"p1.jpg", "p2.jpg"};
    fit.masks = {"m1.png", "m2.png"};
    FitArgs fit_camera;
    fit_camera.photos = {"p.jpg"};
    // "builtin" is not on the command line of this row. It is spelled out only because the
    // aggregate is filled by position, and it repeats the default matcher.
    fit_camera.camera = CameraArgs{"inf", -12.5, "builtin"};
    fit_camera.overlay = "o.png";
    fit_camera.unrolling = "u.png";
    fit_camera.max_size = 1000;

    return {
        {{"info", "-m", "m.png", "-u", "u.png"}, info},
        {{"info", "-m", "m.png", "-u", "u.png", "--weights", "1,1,0"}, info_weights},
        {{"defaults"}, DefaultsArgs{}},
        {{"gui"}, GuiArgs{}},
        {{"gui", "p.ostrel", "--mask", "m.png", "--texture", "t.png", "--photo", "ph.jpg", "--params", "p.json",
          "--stage", "unroll", "--screenshot", "s.png", "--theme", "light", "--size", "800", "600", "--overlay", "2",
          "--model", "v.ply", "--stitch", "a.jpg", "b.jpg"},
         gui_full},
        {{"gui", "--size", "800", "600", "--size", "1.5", "2.5"}, gui_sizes},
        {{"stitch", "p.jpg"}, stitch_one},
        {{"stitch", "p1.jpg", "p2.jpg", "--masks", "m1.png", "m2.png", "--masks", "m3.png"}, stitch_masks},
        // Every word after --masks up to the next option is a mask.
        {{"stitch", "p1.jpg", "--masks", "m1.png", "p2.jpg"}, stitch_greedy},
        {{"stitch", "--masks", "m1.png", "m2.png", "m3.png", "--", "p1.jpg", "p2.jpg"}, stitch_masks},
        {{"stitch", "p.jpg", "--detect-vessel", "--reference", "3", "--keep-handles", "--no-elastic", "--blend-levels",
          "0", "--max-view-angle", "60.5", "--focal", "1", "--tilt", "-5", "--matcher", "xfeat", "--max-size", "0",
          "--mask", "out/mask.png", "--unrolling", "out/unrolling.png", "--views", "views"},
         stitch_full},
        {{"stitch", "p.jpg", "--reference", "+0"}, stitch_one},
        {{"animate", "-m", "m.png", "-u", "u.png", "-k", "k.json", "--gif", "a.gif", "--frames", "frames"}, animate},
        {{"animate", "--texture", "u.png", "--keyframes", "k.json", "--mask", "m.png", "--gif", "a.gif", "--frames",
          "frames"},
         animate},
        {{"prepare-model", "--model", "v.ply"}, model_defaults},
        {{"prepare-model", "--model", "v.ply", "--rotate", "x", "--rotate", "z", "--width", "500", "--brightness",
          "1.5", "--model-texture", "t.png", "--mask", "a.png", "--unrolling", "b.png"},
         model_rotated},
        {{"prepare-photo", "--photo", "p.jpg"}, photo},
        {{"prepare-photo", "--photo", "p.jpg", "--rotation=-90", "--center", "0.45"}, photo_rotated},
        {{"detect-vessel", "a.jpg", "b.jpg"}, detect},
        {{"detect-vessel", "a.jpg", "--out-dir", "masks", "b.jpg", "--cutout", "--max-size", "0"}, detect_full},
        {{"fit-proxy", "p1.jpg", "p2.jpg", "--masks", "m1.png", "m2.png"}, fit},
        {{"fit-proxy", "p.jpg", "--focal", "inf", "--tilt", "-12.5", "--overlay", "o.png", "--unrolling", "u.png",
          "--max-size", "1000"},
         fit_camera},
    };
}

INSTANTIATE_TEST_SUITE_P(Others, ParsesInto, ::testing::ValuesIn(other_cases()), kRecordName);

// Writes the defaults out as literals. The rows above compare with default-constructed records, so
// a changed default would alter both sides alike and pass there; only here does it fail.
TEST(ParseDefaults, UnsetFieldsHoldTheirDocumentedDefaults) {
    // The record is taken by value because parse returns a temporary; a reference into it would
    // dangle after this statement. Should the words not parse, std::get throws and the test fails.
    const auto stitch = std::get<StitchArgs>(std::get<Cli>(parse(with_program({"stitch", "p.jpg"}))).command);
    EXPECT_EQ(stitch.photos, std::vector<Path>{"p.jpg"});
    EXPECT_TRUE(stitch.masks.empty());
    EXPECT_EQ(stitch.reference, 0u);
    EXPECT_EQ(stitch.blend_levels, 5u);
    EXPECT_EQ(stitch.max_view_angle, 80.0);
    EXPECT_EQ(stitch.max_size, 2000u);
    EXPECT_EQ(stitch.mask, "mask.png");
    EXPECT_EQ(stitch.unrolling, "unrolling.png");
    // Tests that no folder was given at all, which is different from a folder with an empty name.
    EXPECT_FALSE(stitch.views);
    EXPECT_EQ(stitch.camera.focal, "auto");
    EXPECT_FALSE(stitch.camera.tilt);
    EXPECT_EQ(stitch.camera.matcher, "builtin");
    EXPECT_FALSE(stitch.detect_vessel || stitch.keep_handles || stitch.no_elastic);

    const auto model =
        std::get<ModelArgs>(std::get<Cli>(parse(with_program({"prepare-model", "--model", "v.ply"}))).command);
    EXPECT_EQ(model.width, 2000u);
    // Exact equality with the double nearest to pi, the same value that the help of prepare-model
    // prints in full.
    EXPECT_EQ(model.brightness, std::numbers::pi);
    EXPECT_EQ(model.mask, "mask.png");
    EXPECT_EQ(model.unrolling, "unrolling.png");

    const auto render = std::get<RenderArgs>(std::get<Cli>(parse(with_program(kRender))).command);
    EXPECT_EQ(render.output, "output.png");
    EXPECT_FALSE(render.inputs.mask_prep || render.inputs.no_fill_holes);
    EXPECT_FALSE(render.inputs.mask_half || render.inputs.mask_center || render.inputs.mask_rotation ||
                 render.inputs.save_mask || render.inputs.params);
    // Compares the whole parameter record at once, so a field added to ParamArgs is covered here
    // as soon as its equality includes it.
    EXPECT_EQ(render.params, ParamArgs{});
    // weights has an unset state apart from an empty list, while optimize is a plain list that
    // starts empty; hence the two different checks.
    EXPECT_FALSE(render.params.weights);
    EXPECT_TRUE(render.params.optimize.empty());
}

// Usage errors: status 2, the parser's message on standard error, nothing
// on standard output.
struct UsageCase {
    // The words without the program name, which the test puts in front.
    std::vector<std::string> words;
    std::string message_part;  // empty: any message
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << joined(c.words); }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Checks the whole contract of a usage error for one row: a ParseExit with status 2, a message in
// err, nothing in out, and the expected part somewhere in the message.
TEST_P(UsageError, ExitsWithStatusTwo) {
    const UsageCase& c = GetParam();
    const auto parsed = parse(with_program(c.words));
    const auto* exit = std::get_if<ParseExit>(&parsed);
    // Has to be an ASSERT: the lines below dereference the pointer, which is null when the words
    // parsed after all.
    ASSERT_NE(exit, nullptr) << joined(c.words) << " parsed";
    EXPECT_EQ(exit->status, 2) << joined(c.words);
    EXPECT_TRUE(exit->out.empty()) << joined(c.words);
    EXPECT_FALSE(exit->err.empty()) << joined(c.words);
    // Searches for a substring, so the rest of the wording is free. An empty message_part is found
    // at position 0 and so matches whatever the message says.
    EXPECT_NE(exit->err.find(c.message_part), std::string::npos) << joined(c.words) << ": " << exit->err;
}

// The expected part is mostly the long name of the option, whatever spelling was typed: "-x 1.5"
// must be reported as --grid-lines-vertical and a second --texture as --unrolling. For "--tilt
// -0.5" it is "--tilt=-0.5", so the message has to show the form that works.
INSTANTIATE_TEST_SUITE_P(
    All, UsageError,
    ::testing::Values(
        UsageCase{{"bogus"}, "bogus"}, UsageCase{{"X.OSTREL"}, "X.OSTREL"}, UsageCase{{".ostrel"}, ".ostrel"},
        UsageCase{{"--bogus"}, "--bogus"}, UsageCase{{"render", "-m", "a", "-u", "b", "--bogus"}, "--bogus"},
        UsageCase{{"render", "-m", "a", "-u", "b", "-q"}, "-q"},
        UsageCase{{"render", "-m", "a", "-u", "b", "extra"}, "extra"},
        // Required options; nothing is read before the parser has checked them.
        UsageCase{{"render", "-u", "b"}, "--mask"}, UsageCase{{"render", "-m", "a"}, "--unrolling"},
        UsageCase{{"info"}, "--mask"}, UsageCase{{"animate", "-m", "a", "-u", "b"}, "--keyframes"},
        UsageCase{{"prepare-model"}, "--model"}, UsageCase{{"prepare-photo"}, "--photo"},
        UsageCase{{"stitch"}, "photos"}, UsageCase{{"detect-vessel"}, "photos"}, UsageCase{{"fit-proxy"}, "photos"},
        UsageCase{{"stitch", "--masks", "a.png", "b.png"}, "photos"},
        UsageCase{{"render", "-m"}, "--mask"}, UsageCase{{"render", "-m", "-u", "b"}, "--mask"},
        // Values beyond their type.
        UsageCase{{"render", "-m", "a", "-u", "b", "--output-resolution", "4294967296"}, "--output-resolution"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--seed", "18446744073709551616"}, "--seed"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--max-iterations=-1"}, "--max-iterations"},
        UsageCase{{"render", "-m", "a", "-u", "b", "-x", "1.5"}, "--grid-lines-vertical"},
        UsageCase{{"stitch", "p", "--reference=-1"}, "--reference"},
        UsageCase{{"stitch", "p", "--reference", "-1"}, "--reference"},
        UsageCase{{"stitch", "p", "--max-view-angle", "abc"}, "--max-view-angle"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--tilt", "0x1p3"}, "--tilt"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--tilt", " 5"}, "--tilt"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--tilt", "5e"}, "--tilt"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--weights", "1,x"}, "--weights"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--weights", "1,,1,1"}, "--weights"},
        // Choices are exact.
        UsageCase{{"render", "-m", "a", "-u", "b", "--optimize", "beta"}, "alpha, uniformity, radius"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--optimize", "alpha,Radius"}, "Radius"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--mask-half", "Left"}, "left"},
        UsageCase{{"stitch", "p", "--matcher", "XFEAT"}, "xfeat"},
        UsageCase{{"prepare-model", "--model", "v.ply", "--rotate", "w"}, "--rotate"},
        UsageCase{{"gui", "--theme", "blue"}, "--theme"}, UsageCase{{"gui", "--stage", "Unroll"}, "--stage"},
        // Excluded pairs, in both orders.
        UsageCase{{"render", "-m", "a", "-u", "b", "--uniformity", "0.5", "--beta-u", "0.2"}, "--beta-u"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--beta-u", "0.2", "-d", "0.5"}, "--uniformity"},
        UsageCase{{"info", "-m", "a", "-u", "b", "--smoothing", "0.001", "--smoothness", "0.5"}, "--smooth"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--smoothness", "0.5", "--smoothing", "0.001"}, "--smooth"},
        // A single-value option or a switch given twice, also under another name.
        UsageCase{{"render", "-m", "a", "-u", "b", "--grid", "--grid"}, "--grid"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--grid", "--grid-active"}, "--grid"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--tilt", "0.1", "--tilt", "0.2"}, "--tilt"},
        UsageCase{{"render", "-m", "a", "-u", "b", "-m", "c"}, "--mask"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--texture", "c"}, "--unrolling"},
        UsageCase{{"stitch", "p", "--keep-handles", "--keep-handles"}, "--keep-handles"},
        UsageCase{{"prepare-photo", "--photo", "a", "--photo", "b"}, "--photo"},
        // Values that begin with a hyphen only where allowed.
        UsageCase{{"render", "-m", "a", "-u", "b", "--tilt", "-0.5"}, "--tilt=-0.5"},
        UsageCase{{"render", "-m", "a", "-u", "b", "-i", "-0.5"}, "--interpolation-factor"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--mask-center", "-0.5"}, "--mask-center"},
        UsageCase{{"render", "-m", "a", "-u", "b", "--radius-factor", "-x"}, "--radius-factor"},
        UsageCase{{"prepare-photo", "--photo", "p.jpg", "--rotation", "-90"}, "--rotation"},
        UsageCase{{"stitch", "p", "--tilt", "-x"}, "-x"},
        UsageCase{{"gui", "--size", "800"}, "--size"}, UsageCase{{"gui", "--size", "800", "-600"}, "--size"},
        UsageCase{{"stitch", "p", "-5"}, "-5"},
        // A value given to a switch.
        UsageCase{{"render", "-m", "a", "-u", "b", "--grid=true"}, "--grid"},
        UsageCase{{"stitch", "p", "--detect-vessel=false"}, "--detect-vessel"},
        // Options of other subcommands, and short letters that stitch lacks.
        UsageCase{{"info", "-m", "a", "-u", "b", "--output", "x.png"}, "--output"},
        UsageCase{{"stitch", "p", "-m", "x.png"}, "-m"}, UsageCase{{"gui", "a.ostrel", "b.ostrel"}, "b.ostrel"},
        UsageCase{{"defaults", "extra"}, "extra"},
        // The version switch exists only on the top level.
        UsageCase{{"render", "-m", "a", "-u", "b", "--version"}, "--version"},
        UsageCase{{"defaults", "-V"}, "-V"}, UsageCase{{"help", "bogus"}, "bogus"}),
    [](const auto& info) { return case_name(info.index, info.param.words); });

// The first line of a usage error, whole: the option named once, nothing in
// front of it, hidden options and switches given a value included.
TEST(UsageErrorLine, ReadsCleanly) {
    // Here the full first line is fixed, quotes included. The rows "-e=1" and
    // "--enforce-isotropy=1" must read the same, and "-e=" must report an empty value instead of
    // passing as a bare switch.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"gui", "--theme", "Dark"}, "--theme: 'Dark' is not one of the possible values: dark, light"},
        {{"gui", "--overlay=-1"}, "--overlay: '-1' is not a non-negative integer"},
        {{"gui", "--size", "800", "x"}, "--size: 'x' is not a number"},
        {{"render", "-m", "a", "-u", "b", "--mask-half", "Left"},
         "--mask-half: 'Left' is not one of the possible values: left, right"},
        {{"render", "-m", "a", "-u", "b", "-e=1"}, "--enforce-isotropy takes no value, but '1' was given"},
        {{"render", "-m", "a", "-u", "b", "-e="}, "--enforce-isotropy takes no value, but '' was given"},
        {{"render", "-m", "a", "-u", "b", "--enforce-isotropy=1"}, "--enforce-isotropy takes no value, but '1' was given"},
    };
    for (const auto& [words, line] : cases) {
        const auto parsed = parse(with_program(words));
        const auto* exit = std::get_if<ParseExit>(&parsed);
        // Ends the whole test at the first row that parses, so later rows are not tried; the
        // EXPECT checks below let the loop go on.
        ASSERT_NE(exit, nullptr) << joined(words) << " parsed";
        EXPECT_EQ(exit->status, 2) << joined(words);
        // Cuts at the first newline: "a\nb" gives "a". With no newline, find returns npos and
        // substr keeps the whole text.
        EXPECT_EQ(exit->err.substr(0, exit->err.find('\n')), line) << joined(words);
    }
}

// With only the program name, the usage text goes to err with status 2, whereas help that was
// asked for goes to out with status 0.
TEST(ParseWithoutArguments, ShowsHelpAndFails) {
    const auto parsed = parse(with_program({}));
    const auto& exit = std::get<ParseExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_NE(exit.err.find("Usage"), std::string::npos);
}

// Help and version: status 0, the text on standard output.
class HelpText : public ::testing::TestWithParam<std::vector<std::string>> {};

// The mirror image of the usage errors: status 0, text in out and nothing in err. The parameter is
// the bare word list, as the checks are the same for each row.
TEST_P(HelpText, PrintsToStandardOutput) {
    const auto parsed = parse(with_program(GetParam()));
    const auto* exit = std::get_if<ParseExit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 0);
    EXPECT_FALSE(exit->out.empty());
    EXPECT_TRUE(exit->err.empty()) << exit->err;
}

// The vector type is spelled out in each row because Values deduces the types of its arguments and
// cannot do so from bare braces.
INSTANTIATE_TEST_SUITE_P(
    All, HelpText,
    ::testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                      std::vector<std::string>{"--version"}, std::vector<std::string>{"-V"},
                      std::vector<std::string>{"help"}, std::vector<std::string>{"help", "render"},
                      std::vector<std::string>{"render", "--help"}, std::vector<std::string>{"info", "--help"},
                      std::vector<std::string>{"defaults", "--help"}, std::vector<std::string>{"gui", "--help"},
                      std::vector<std::string>{"stitch", "--help"}, std::vector<std::string>{"animate", "--help"},
                      std::vector<std::string>{"prepare-model", "--help"},
                      std::vector<std::string>{"prepare-photo", "--help"},
                      std::vector<std::string>{"detect-vessel", "--help"},
                      std::vector<std::string>{"fit-proxy", "--help"},
                      // Help wins over missing required options.
                      std::vector<std::string>{"render", "-h"}),
    [](const auto& info) { return case_name(info.index, info.param); });

// Returns the standard-output text of an exit without looking at its status. If the words parse as
// a command, std::get throws and the calling test fails.
std::string help_of(std::vector<std::string> words) {
    return std::get<ParseExit>(parse(with_program(std::move(words)))).out;
}

// Positions of the given texts in `text`, each required to follow the one before.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    // The search position only moves forward, so each part is looked for in what is left after the
    // one before.
    std::size_t at = 0;
    for (const auto& part : parts) {
        const std::size_t found = text.find(part, at);
        // ASSERT_NE returns from this helper only, which is why the helper returns void; the
        // calling test is marked as failed but carries on with its next line.
        ASSERT_NE(found, std::string::npos) << "'" << part << "' missing or out of order in:\n" << text;
        // Steps past the whole match so that two parts cannot share characters: "--mask" found at
        // 10 makes the next search start at 16. Other text may stand between two parts.
        at = found + part.size();
    }
}

// Compares the whole output, the final newline included, so this literal has to change along with
// the program's version.
TEST(HelpContent, VersionIsNameAndVersion) { EXPECT_EQ(help_of({"--version"}), "ostrel2 2.0.0-dev\n"); }

TEST(HelpContent, TopLevelListsSubcommandsInOrder) {
    const std::string help = help_of({"--help"});
    expect_in_order(help, {"Ostrel2 — analytic unrolling of painted pottery surfaces", "render", "info", "defaults",
                           "gui", "stitch", "animate", "prepare-model", "prepare-photo", "detect-vessel",
                           "fit-proxy"});
    // The word form and the switch must print exactly the same text.
    EXPECT_EQ(help_of({"help"}), help);
}

TEST(HelpContent, RenderHeadingsAndOutputUnderModel) {
    // "--output" is expected before the "Image:" heading, thus in the Model group, while the later
    // "Output:" heading holds --stats and --save-params. The search is case-sensitive, so the two
    // are not confused.
    const std::string help = help_of({"render", "--help"});
    expect_in_order(help, {"--mask", "--unrolling,--texture", "--params", "Mask preparation:", "--mask-prep",
                           "--save-mask", "Model:", "--interpolation-factor,--alpha", "--enforce-isotropy",
                           "--output,--output-file", "Image:", "--rotation", "--no-image", "Contour:", "--smoothing",
                           "--tilt", "Grid:", "--grid,--grid-active", "--grid-thickness", "Optimisation:",
                           "--optimize", "--weights H,V,R,A", "--seed", "Distortion:", "--distortion-maps",
                           "--distortion-quality", "Output:", "--stats", "--save-params"});
    // The help lists the choices with bare commas, whereas the usage error for a wrong choice is
    // expected to separate them with a comma and a space.
    EXPECT_NE(help.find("alpha,uniformity,radius"), std::string::npos);
    EXPECT_EQ(help_of({"help", "render"}), help);
}

TEST(HelpContent, GuiListsOnlyTheProject) {
    const std::string help = help_of({"gui", "--help"});
    EXPECT_NE(help.find("Project to open"), std::string::npos);
    EXPECT_NE(help.find("--help"), std::string::npos);
    // These options still parse, as the full gui row above shows, but must not appear in the help.
    // The search is for substrings, so a visible option whose name begins with one of them would
    // fail as well.
    for (const char* hidden : {"--mask", "--texture", "--photo", "--params", "--stage", "--screenshot", "--theme",
                               "--size", "--overlay", "--model", "--stitch"})
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
}

TEST(HelpContent, StitchOptionsInOrderWithDefaultTexts) {
    const std::string help = help_of({"stitch", "--help"});
    expect_in_order(help, {"--masks", "--detect-vessel", "--reference", "0", "--keep-handles", "--no-elastic",
                           "--blend-levels", "5", "--max-view-angle", "80", "--focal", "auto", "--tilt", "--matcher",
                           "builtin", "--max-size", "2000", "--mask", "mask.png", "--unrolling", "unrolling.png",
                           "--views"});
    // Needed on top of the ordered search, which would find "80" inside "80.0" as well: the
    // default must be printed without a fraction.
    EXPECT_EQ(help.find("80.0"), std::string::npos);
}

TEST(HelpContent, ShownDefaultsOfPreparation) {
    // Brightness is shown with all the digits needed to read back the same double, not rounded to
    // a few places.
    expect_in_order(help_of({"prepare-model", "--help"}), {"--width", "2000", "--brightness", "3.141592653589793"});
    expect_in_order(help_of({"prepare-photo", "--help"}), {"--center", "0.5", "--rotation", "0"});
    expect_in_order(help_of({"detect-vessel", "--help"}), {"--max-size", "2000"});
    expect_in_order(help_of({"fit-proxy", "--help"}), {"--masks", "--focal", "--tilt", "--matcher", "--overlay",
                                                       "proxy.png", "--unrolling", "--max-size", "2000"});
}

}  // namespace
}  // namespace ostrel::cli
