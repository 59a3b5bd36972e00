// The equivalent command line: number and path texts, the flags written for
// changed values, and the line read back by a shell and the real `render`
// parser.

#include "ostrel/gui/command_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "ostrel/app/cli.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

// Checks the command line that repeats the window's settings, from its smallest parts up to the
// whole. fmt and path_arg turn single values into text, numeric_flag adds a flag where a value
// differs, and cli_command joins them from the app's state. The table tests look for pieces of
// text in the line. The last test sends it through a real shell and the real parser and compares
// the settings that come back, so quoting and flag names are tested as a user would meet them.
TEST(Fmt, SixDecimalsWithoutTrailingZeros) {
    // Values that round to zero must also lose their sign, so -4e-7 gives 0 and not -0. Only zeros
    // after the decimal point may be trimmed, or 1000 and 1e20 would shrink.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.25, "0.25"},
        {1000.0, "1000"},
        {2.0 * std::numbers::pi, "6.283185"},
        {12.5, "12.5"},
        {800.0, "800"},
        {1e-7, "0"},
        {-1e-7, "0"},
        {-4e-7, "0"},
        {-0.0, "0"},
        {0.0, "0"},
        {-0.5, "-0.5"},
        {1e-6, "0.000001"},
        {-12.0000004, "-12"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt(c.value), c.text) << c.value;
}

TEST(PathArg, QuotesOnlyWhatAShellWouldRead) {
    // There are three forms. Plain names stay bare, a space alone gives double quotes, and
    // characters the shell acts on give single quotes, because $ and backquotes still work inside
    // double ones. A single quote closes the text, adds an escaped quote and opens it again. A
    // missing or empty path gives the placeholder.
    const struct {
        std::optional<Path> path;
        const char* text;
    } cases[] = {
        {std::nullopt, "mask.png"},
        {Path(), "mask.png"},
        {Path("/data/vase-3_b.png"), "/data/vase-3_b.png"},
        {Path("/d/a+b,c:d@e%f.png"), "/d/a+b,c:d@e%f.png"},
        {Path("/d/Gefäß.png"), "/d/Gefäß.png"},
        {Path("/my scans/vase 1.png"), "\"/my scans/vase 1.png\""},
        {Path("/d/$(touch x).png"), "'/d/$(touch x).png'"},
        {Path("/d/`id`.png"), "'/d/`id`.png'"},
        {Path("/d/a;b.png"), "'/d/a;b.png'"},
        {Path("/d/it's.png"), "'/d/it'\\''s.png'"},
        {Path("/d/say \"hi\".png"), "'/d/say \"hi\".png'"},
        {Path("/d/$HOME x.png"), "'/d/$HOME x.png'"},
        {Path("/d/tab\there.png"), "'/d/tab\there.png'"},
        {Path("~/m.png"), "'~/m.png'"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_arg(c.path, "mask.png"), c.text) << c.text;
}

TEST(NumericFlag, WrittenOnlyWhenTheValueDiffers) {
    std::string text;
    numeric_flag(text, "input-scale", 1.0, 1.0);
    EXPECT_EQ(text, "");
    // The flag is appended to the text already there and brings its own leading space, so calls
    // can follow one another.
    numeric_flag(text, "input-scale", 0.5, 1.0);
    EXPECT_EQ(text, " --input-scale 0.5");
    // NaN is unequal to itself, so the flag is written even though value and default look the
    // same.
    numeric_flag(text, "tilt", std::nan(""), std::nan(""));
    EXPECT_EQ(text, " --input-scale 0.5 --tilt nan");
    // A negative value is attached with an equals sign. Standing alone, -0.5 could be read as
    // another flag.
    numeric_flag(text, "rotation", -0.5, 0.0);
    EXPECT_EQ(text, " --input-scale 0.5 --tilt nan --rotation=-0.5");
}

TEST(CliCommand, DefaultsGiveTheBareCommand) {
    AppHarness f;
    // The -i, -d and -r values are written even at their defaults; 6.283185 is 2 pi at six
    // decimals. --mask-prep is there because no other mask flag says that the mask is to be
    // prepared.
    EXPECT_EQ(f.app->cli_command(),
              "ostrel2 render -m mask.png -u unrolling.png -o output.png --mask-prep -i 0.25 -d 0 -r 6.283185");
}

// Each case changes the defaults and names texts that must and must not
// appear.
TEST(CliCommand, ChangedValuesWriteTheirFlags) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(OstrelApp&);
        // Many of these texts include the start of the next flag, so they check the order and that
        // nothing stands in between.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // A mask centre, half or rotation implies preparation and takes the place of --mask-prep, but
    // --no-fill-holes does not. That must be decided from the settings, not by searching the line,
    // because a path may itself contain --mask-. Mask numbers use the shortest exact form, so 0.1
    // + 0.2 is written as 0.30000000000000004, not cut to six decimals.
    const Case cases[] = {
        {"fill holes off", [](OstrelApp& a) { a.mask_prep.fill_holes = false; },
         {" -o output.png --no-fill-holes --mask-prep -i"}, {}},
        {"centre", [](OstrelApp& a) { a.mask_prep.center = 0.45; }, {" --mask-center 0.45 -i"}, {"--mask-prep"}},
        {"left half", [](OstrelApp& a) { a.mask_prep.use_left_half = true; }, {" --mask-half left -i"},
         {"--mask-prep"}},
        {"rotation of the mask, shortest form",
         [](OstrelApp& a) { a.mask_prep.rotation_deg = 0.1 + 0.2; },
         {" --mask-rotation 0.30000000000000004"}, {"--mask-prep"}},
        {"mask path holding --mask-", [](OstrelApp& a) { a.mask_path = Path("/d/x--mask-y.png"); },
         {"-m /d/x--mask-y.png", " --mask-prep -i"}, {}},
        {"beta-u", [](OstrelApp& a) { a.params.uniformity = Uniformity::beta_u(0.8); }, {" --beta-u 0.8 -r"},
         {" -d "}},
        {"normalised", [](OstrelApp& a) { a.params.uniformity = Uniformity::normalized(-0.35); }, {" -d -0.35 -r"},
         {"--beta-u"}},
        {"resolution 1000", [](OstrelApp& a) { a.params.output_resolution = 1000; }, {}, {"--output-resolution"}},
        {"resolution 1500", [](OstrelApp& a) { a.params.output_resolution = 1500; },
         {" --output-resolution 1500"}, {}},
        {"input scale", [](OstrelApp& a) { a.params.input_scale = 0.5; }, {" --input-scale 0.5"}, {}},
        {"negative shift, attached", [](OstrelApp& a) { a.params.vertical_shift = -0.125; },
         {" --vertical-shift=-0.125"}, {"--rotation", "--tilt"}},
        {"negative rotations, attached",
         [](OstrelApp& a) {
             a.params.rotation = -0.25;
             // Set together with the other rotation to show that each is written under its own
             // flag, both attached.
             a.mask_prep.rotation_deg = -3;
         },
         {" --mask-rotation=-3 -i", " --rotation=-0.25"}, {"--mask-prep"}},
        {"switches",
         [](OstrelApp& a) {
             // The first switch is on by default and the second off, so each is written only for
             // its unusual value, as --no-restrict and -e.
             a.params.uniformity_restrict = false;
             a.params.enforce_isotropy = true;
             a.params.image_enabled = false;
         },
         {" -d 0 --no-restrict -r 6.283185 -e --no-image"}, {}},
        {"all six geometry flags in order",
         [](OstrelApp& a) {
             // All of these are set at once, and the expected text is one unbroken piece, so a
             // changed order fails the case.
             a.params.rotation = 10;
             a.params.vertical_shift = 0.1;
             a.params.crop = {0.1, 0.2, 0.05, 0.06};
             a.params.smoothing = 0.001;
             a.params.tilt = 2.5;
         },
         {" --rotation 10 --vertical-shift 0.1 --crop-top 0.1 --crop-bottom 0.2 --crop-left 0.05 --crop-right 0.06"
          " --smoothing 0.001 --tilt 2.5"},
         {}},
        {"grid", [](OstrelApp& a) { a.params.grid = {true, 5, 7, 2, true}; },
         {" --grid -x 5 -y 7 -t 2 --grid-uniform"}, {}},
        {"distortion maps",
         [](OstrelApp& a) {
             // The switch is part of the view and the quality part of the parameters, yet both end
             // up in the same command.
             a.view.distortion_enabled = true;
             a.params.distortion_quality = 0.5;
         },
         {" --distortion-maps --distortion-quality 0.5"}, {}},
        {"path with a space", [](OstrelApp& a) { a.texture_path = Path("/my scans/u.png"); },
         {"-u \"/my scans/u.png\" -o"}, {}},
        {"path with a dollar", [](OstrelApp& a) { a.mask_path = Path("/d/$x.png"); }, {"-m '/d/$x.png' -u"}, {}},
    };
    for (const Case& c : cases) {
        // A new app for each case, so that no change leaks into the next one.
        AppHarness f;
        c.change(*f.app);
        const std::string text = f.app->cli_command();
        // The case name and full line are printed on failure, since the position alone would not
        // show what was written.
        for (const auto& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << text;
        for (const auto& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << text;
    }
}

// The words of `line` as /bin/sh splits them (each printed and ended by a
// zero byte), so that quoting is judged by a real shell.
std::vector<std::string> shell_words(const std::string& line) {
    // printf repeats its format for each argument, so every word ends in a zero byte. No argument
    // can contain that byte, which makes it a sure separator even for names with spaces or line
    // breaks.
    const std::string script = "printf '%s\\0' " + line;
    FILE* pipe = ::popen(script.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    // Starts with one empty word to append to, and every zero byte opens another.
    std::vector<std::string> words(1);
    // EXPECT_NE only records the failure, so reading from a null pipe has to be prevented here.
    if (!pipe) return {};
    // The character is kept as an int, because EOF would not be distinct from a valid byte in a
    // char.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == 0) words.emplace_back();
        else words.back() += static_cast<char>(c);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    // The zero after the last word has opened one word too many. For two words the list holds
    // three at this point.
    words.pop_back();
    return words;
}

TEST(CliCommand, AShellAndTheRenderParserReadBackTheSameSettings) {
    struct Case {
        const char* name;
        void (*change)(OstrelApp&);
    };
    const Case cases[] = {
        {"defaults", [](OstrelApp&) {}},
        {"everything changed",
         [](OstrelApp& a) {
             a.mask_path = Path("/tmp/my scans/mask 1.png");
             // The name holds a command substitution, backquotes, a semicolon and both kinds of
             // quotes. A slip in the quoting would change the words the shell returns.
             a.texture_path = Path("/tmp/$(echo pwned) `id`; it's \"u\".png");
             a.mask_prep = MaskPrep{true, 0.4375, -12.5, false};
             // More digits than the line can carry. It is written as 0.123457, about 2.1e-7 away.
             a.params.interpolation_factor = 0.123456789;
             a.params.uniformity = Uniformity::beta_u(1.75);
             a.params.uniformity_restrict = false;
             a.params.radius_factor = 3.3;
             a.params.enforce_isotropy = true;
             a.params.rotation = -20.5;
             a.params.vertical_shift = 0.01;
             a.params.crop = {0.1, 0.15, 0.2, 0.25};
             a.params.input_scale = 0.75;
             a.params.output_resolution = 1234;
             a.params.smoothing = 0.000123;
             a.params.tilt = 3.0;
             a.params.image_enabled = false;
             a.params.grid = {true, 9, 11, 3, true};
             a.view.distortion_enabled = true;
             a.params.distortion_quality = 0.3;
         }},
        {"only fill holes off, a mask path with --mask-",
         [](OstrelApp& a) {
             // The path looks like a mask flag while no such flag is set, so --mask-prep still has
             // to be written for the parser to find.
             a.mask_path = Path("/tmp/a--mask-b.png");
             a.mask_prep.fill_holes = false;
             a.params.uniformity = Uniformity::normalized(0.6);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness f;
        c.change(*f.app);
        const OstrelApp& a = *f.app;
        const std::vector<std::string> words = shell_words(a.cli_command());
        // Stops here if the shell returned too little, before words[0] is read.
        ASSERT_GE(words.size(), 2u);
        EXPECT_EQ(words[0], "ostrel2");
        auto parsed = cli::parse(words);
        // The message is built only when the check fails, so std::get is not reached while the
        // result holds a Cli and would throw.
        ASSERT_TRUE(std::holds_alternative<cli::Cli>(parsed)) << std::get<cli::ParseExit>(parsed).err;
        const auto* render = std::get_if<cli::RenderArgs>(&std::get<cli::Cli>(parsed).command);
        ASSERT_NE(render, nullptr);

        // With no path set, the line names the placeholder, so that is what the parser must
        // return.
        EXPECT_EQ(render->inputs.mask, a.mask_path.value_or("mask.png"));
        EXPECT_EQ(render->inputs.unrolling, a.texture_path.value_or("unrolling.png"));
        EXPECT_EQ(render->output, Path("output.png"));
        // The mask is always prepared, with the window's settings.
        EXPECT_TRUE(render->inputs.mask_prep || render->inputs.mask_half || render->inputs.mask_center ||
                    render->inputs.mask_rotation);
        // A flag left out stands for its default: right half, centre 0.5 and rotation 0.
        EXPECT_EQ(render->inputs.mask_half.value_or("right") == "left", a.mask_prep.use_left_half);
        EXPECT_EQ(render->inputs.mask_center.value_or(0.5), a.mask_prep.center);
        // Compared exactly, because the mask numbers are written in a form that reads back to the
        // same double.
        EXPECT_EQ(render->inputs.mask_rotation.value_or(0.0), a.mask_prep.rotation_deg);
        EXPECT_EQ(!render->inputs.no_fill_holes, a.mask_prep.fill_holes);

        // Starts from the defaults, because the line leaves out values that equal them and apply()
        // adds only what was given.
        Params p = Params::defaults();
        ASSERT_TRUE(render->params.apply(p));
        const Params& q = a.params;
        // Half a unit of the sixth decimal, the largest error that rounding to six decimals can
        // make.
        const double six = 5e-7;
        EXPECT_NEAR(p.interpolation_factor, q.interpolation_factor, six);
        EXPECT_EQ(p.uniformity.variant, q.uniformity.variant);
        EXPECT_NEAR(p.uniformity.value, q.uniformity.value, six);
        EXPECT_EQ(p.uniformity_restrict, q.uniformity_restrict);
        EXPECT_NEAR(p.radius_factor, q.radius_factor, six);
        EXPECT_EQ(p.enforce_isotropy, q.enforce_isotropy);
        EXPECT_NEAR(p.rotation, q.rotation, six);
        EXPECT_NEAR(p.vertical_shift, q.vertical_shift, six);
        EXPECT_NEAR(p.crop.top, q.crop.top, six);
        EXPECT_NEAR(p.crop.bottom, q.crop.bottom, six);
        EXPECT_NEAR(p.crop.left, q.crop.left, six);
        EXPECT_NEAR(p.crop.right, q.crop.right, six);
        EXPECT_NEAR(p.input_scale, q.input_scale, six);
        // A whole number loses nothing on the way, so no tolerance is needed.
        EXPECT_EQ(p.output_resolution, q.output_resolution);
        EXPECT_NEAR(p.smoothing, q.smoothing, six);
        EXPECT_NEAR(p.tilt, q.tilt, six);
        EXPECT_EQ(p.image_enabled, q.image_enabled);
        EXPECT_EQ(p.grid, q.grid);
        EXPECT_EQ(render->distortion_maps, a.view.distortion_enabled);
        // With the maps off the quality need not be on the line, so it is compared only when they
        // are on.
        if (a.view.distortion_enabled) {
            ASSERT_TRUE(render->distortion_quality);
            EXPECT_NEAR(*render->distortion_quality, q.distortion_quality, six);
        }
    }
}

}  // namespace
}  // namespace ostrel::gui
