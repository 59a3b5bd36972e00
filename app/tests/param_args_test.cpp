// Applying the parameter options onto a parameter record, the smoothness
// mapping, and the focal setting of the camera options.

#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <functional>
#include <ostream>

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {
namespace {

// Checks how option words change a Params record, how Params validation words its refusals, how
// smoothness maps to smoothing, and how the focal text is read. For the parameter options, this
// helper sets the words behind a fixed render command, parses the line and hands back the
// ParamArgs, whose apply then works on a record chosen by the test. The table test compares whole
// records, so a field changed by mistake fails as surely as one left unchanged. Words that do not
// parse are reported as a failure and yield empty ParamArgs.
ParamArgs parse_params(std::vector<std::string> words) {
    std::vector<std::string> args = {"ostrel2", "render", "-m", "m.png", "-u", "u.png"};
    args.insert(args.end(), words.begin(), words.end());
    const auto parsed = parse(args);
    // ADD_FAILURE records the failure and carries on; the ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
        ADD_FAILURE() << exit->err;
        return {};
    }
    // std::get throws if the command is of another type; the fixed word "render" is what makes
    // RenderArgs the right one.
    return std::get<RenderArgs>(std::get<Cli>(parsed).command).params;
}

// A parameter file's record that differs from the defaults everywhere the
// switches could push.
Params file_record() {
    Params p;
    // A direct value, where other rows start from a normalised one, so --uniformity has to replace
    // the kind as well as the number.
    p.uniformity = Uniformity::beta_u(0.1);
    p.uniformity_restrict = false;
    p.enforce_isotropy = true;
    p.image_enabled = false;
    p.grid.enabled = true;
    p.grid.uniform = true;
    p.optimization.interpolation_factor = true;
    p.optimization.uniformity = true;
    p.optimization.radius_factor = true;
    // Four different values, so weights replaced only in part or in the wrong order would show.
    p.optimization.weights = {2, 3, 4, 5};
    return p;
}

struct ApplyCase {
    const char* name;
    std::vector<std::string> words;
    // Both the record under test and the expected one begin as copies of this.
    Params start;
    std::function<void(Params&)> change;  // what the options change
};

// Named by its own name: the record's raw bytes hold pointers and would
// differ from build to build.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class ApplyOptions : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyOptions, ChangesExactlyTheirFields) {
    const ApplyCase& c = GetParam();
    Params got = c.start;
    ASSERT_TRUE(parse_params(c.words).apply(got));
    Params expected = c.start;
    c.change(expected);
    EXPECT_EQ(got, expected) << c.name;
}

const Params kDefaults = Params::defaults();

INSTANTIATE_TEST_SUITE_P(
    All, ApplyOptions,
    ::testing::Values(
        ApplyCase{"nothing on defaults", {}, kDefaults, [](Params&) {}},
        ApplyCase{"nothing on a file", {}, file_record(), [](Params&) {}},
        ApplyCase{"alpha", {"--alpha", "0.3"}, kDefaults, [](Params& p) { p.interpolation_factor = 0.3; }},
        ApplyCase{"uniformity over a direct value",
                  {"--uniformity", "0.2"},
                  file_record(),
                  [](Params& p) { p.uniformity = Uniformity::normalized(0.2); }},
        ApplyCase{"beta over a normalised value",
                  {"--beta-u", "0.2"},
                  kDefaults,
                  [](Params& p) { p.uniformity = Uniformity::beta_u(0.2); }},
        ApplyCase{"model fields",
                  {"--no-restrict", "-r", "-3", "-e"},
                  kDefaults,
                  [](Params& p) {
                      p.uniformity_restrict = false;
                      // The word "-3" follows -r and has to be taken as its value, not as another
                      // option.
                      p.radius_factor = -3.0;
                      p.enforce_isotropy = true;
                  }},
        ApplyCase{"image fields",
                  {"--rotation", "0.5", "--vertical-shift", "-0.25", "--crop-top", "0.1", "--crop-bottom", "0.2",
                   "--crop-left", "0.3", "--crop-right", "0.4", "-s", "0.5", "--resolution", "64", "--no-image"},
                  kDefaults,
                  [](Params& p) {
                      p.rotation = 0.5;
                      p.vertical_shift = -0.25;
                      // The order is top, bottom, left, right, as the four options are listed
                      // above.
                      p.crop = Crop{0.1, 0.2, 0.3, 0.4};
                      p.input_scale = 0.5;
                      // Set through --resolution here; the range test below reaches the same field
                      // with --output-resolution.
                      p.output_resolution = 64;
                      p.image_enabled = false;
                  }},
        ApplyCase{"contour fields",
                  {"--smoothing", "0.001", "--tilt", "0.5"},
                  kDefaults,
                  [](Params& p) {
                      // --smoothing is stored as given, while --smoothness goes through
                      // smoothing_from_smoothness first.
                      p.smoothing = 0.001;
                      p.tilt = 0.5;
                  }},
        ApplyCase{"grid fields",
                  {"--grid", "--grid-uniform", "-x", "5", "-y", "6", "-t", "3"},
                  kDefaults,
                  [](Params& p) {
                      // The two true values come from --grid and --grid-uniform, the numbers
                      // between them from -x, -y and -t in that order.
                      p.grid = GridParams{true, 5, 6, 3, true};
                  }},
        // Switches push one way only: a file's settings stay.
        ApplyCase{"switches keep a file's settings",
                  {"--grid", "--no-image", "--no-restrict", "-e", "--grid-uniform"},
                  file_record(),
                  [](Params&) {}},
        ApplyCase{"optimize replaces all three flags",
                  {"--optimize", "radius"},
                  file_record(),
                  [](Params& p) {
                      // The file's record has all three flags on. Naming only radius turns the
                      // other two off, so unlike a switch this option can also clear a setting.
                      p.optimization.interpolation_factor = false;
                      p.optimization.uniformity = false;
                  }},
        ApplyCase{"optimize with a repeated name",
                  {"--optimize", "alpha,alpha"},
                  kDefaults,
                  [](Params& p) { p.optimization.interpolation_factor = true; }},
        ApplyCase{"optimize over occurrences",
                  {"--optimize", "uniformity", "--optimize", "radius"},
                  kDefaults,
                  [](Params& p) {
                      // A second --optimize adds to the first: both names end up on, and the later
                      // one does not replace the earlier.
                      p.optimization.uniformity = true;
                      p.optimization.radius_factor = true;
                  }},
        ApplyCase{"weights in one word",
                  {"--weights", "1,1,0,0"},
                  file_record(),
                  [](Params& p) { p.optimization.weights = {1, 1, 0, 0}; }},
        ApplyCase{"weights over occurrences",
                  {"--weights", "1,1", "--weights", "0,0.5"},
                  kDefaults,
                  [](Params& p) { p.optimization.weights = {1, 1, 0, 0.5}; }},
        ApplyCase{"optimiser settings",
                  {"--max-iterations", "7", "--seed", "18446744073709551615"},
                  kDefaults,
                  [](Params& p) {
                      p.optimization.max_iterations = 7;
                      // 2^64 − 1, the largest unsigned 64-bit value; a seed read through a signed
                      // integer or a double would not come out exact.
                      p.optimization.seed = 18446744073709551615ull;
                  }}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, and each name must be
        // unique: "switches keep a file's settings" becomes "switches_keep_a_file_s_settings". Two
        // cases that differ only in punctuation would collide.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The count is checked in apply, not while parsing: these words have to parse, or parse_params
// would report a failure. It covers one value too few, one too many and a single one.
TEST(ApplyOptions, WeightsNeedExactlyFourValues) {
    for (const char* words : {"1,1,0", "1,1,0,0,0", "1"}) {
        Params p;
        const auto result = parse_params({"--weights", words}).apply(p);
        ASSERT_FALSE(result) << words;
        EXPECT_EQ(result.error().message, "--weights needs exactly four values: H,V,R,A");
        EXPECT_TRUE(result.error().causes.empty());
    }
}

TEST(ApplyOptions, OutOfRangeValuesPassToValidation) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Each row has one value outside its range. The grid row is refused although its words do not
    // include --grid.
    for (const auto& c : {Case{{"--tilt=-0.5"}, "invalid parameter: tilt must be in [0, 1]"},
                          Case{{"--output-resolution", "1"}, "invalid parameter: output_resolution must be at least 2"},
                          Case{{"-s", "2"}, "invalid parameter: input_scale must be in (0, 1]"},
                          Case{{"-x", "1"}, "invalid parameter: grid needs at least 2 lines per direction"}}) {
        Params p;
        // apply takes the bad value without complaint; the refusal comes from validate on the
        // finished record.
        ASSERT_TRUE(parse_params(c.words).apply(p));
        const auto valid = p.validate();
        ASSERT_FALSE(valid);
        EXPECT_EQ(app::Error(valid.error()).message, c.message);
    }
}

// The curve is (1000^s − 1) / 999, scaled by 0.999999 and raised by 1e-6, so it runs from 1e-6 at
// 0 to 1 at 1. For s = 0.5: √1000 ≈ 31.6228, 30.6228 / 999 ≈ 0.030653, and the result is about
// 0.0306544. Values outside 0 to 1 are clamped, as -3 and 7 show.
TEST(Smoothness, MapsTheSliderOntoSmoothing) {
    EXPECT_EQ(smoothing_from_smoothness(0.0), 1e-6);
    EXPECT_EQ(smoothing_from_smoothness(-3.0), 1e-6);
    EXPECT_EQ(smoothing_from_smoothness(1.0), 1.0);
    EXPECT_EQ(smoothing_from_smoothness(7.0), 1.0);
    EXPECT_EQ(smoothing_from_smoothness(0.5), (std::sqrt(1000.0) - 1.0) / 999.0 * 0.999999 + 1e-6);
    EXPECT_NEAR(smoothing_from_smoothness(0.5), 0.0306544, 5e-8);
    EXPECT_NEAR(smoothing_from_smoothness(0.25), 0.0046290, 5e-8);
    // Not a number passes through the clamping; isnan is needed because NaN compares unequal even
    // to itself.
    EXPECT_TRUE(std::isnan(smoothing_from_smoothness(std::nan(""))));

    Params p;
    ASSERT_TRUE(parse_params({"--smoothness", "0.25"}).apply(p));
    EXPECT_EQ(p.smoothing, smoothing_from_smoothness(0.25));
}

TEST(FocalSetting, ReadsTheFocalText) {
    struct Case {
        const char* text;
        // No value means that the text must be refused.
        std::optional<Focal> expected;
    };
    // Keywords are matched by exact case. "Auto" is no number either and is refused, but "INF"
    // reads as a number and gives a fixed infinite focal length, not the orthographic camera that
    // "inf" selects. Numbers must lie above 1: "1" is refused and "1.5" accepted.
    for (const auto& c : {Case{"auto", Focal::automatic()}, Case{"inf", Focal::orthographic()},
                          Case{"orthographic", Focal::orthographic()}, Case{"1.5", Focal::fixed(1.5)},
                          Case{"50", Focal::fixed(50.0)}, Case{"+35", Focal::fixed(35.0)},
                          Case{"1e5", Focal::fixed(100000.0)}, Case{"1", std::nullopt}, Case{"0.5", std::nullopt},
                          Case{"-50", std::nullopt}, Case{"nan", std::nullopt}, Case{"Auto", std::nullopt},
                          Case{"INF", Focal::fixed(std::numeric_limits<double>::infinity())},
                          Case{"ortho", std::nullopt}, Case{"50mm", std::nullopt}, Case{"", std::nullopt}}) {
        CameraArgs camera;
        camera.focal = c.text;
        const auto got = focal(camera);
        if (c.expected) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().message, "--focal: a focal length in mm, `inf` or `auto`");
        }
    }
}

TEST(FocalSetting, DebugText) {
    EXPECT_EQ(Focal::automatic().debug(), "Auto");
    // A whole number keeps its decimal part: "2.0", not "2".
    EXPECT_EQ(Focal::fixed(2.0).debug(), "Fixed(2.0)");
    EXPECT_EQ(Focal::fixed(1.5).debug(), "Fixed(1.5)");
    EXPECT_EQ(Focal::orthographic().debug(), "Orthographic");
}

}  // namespace
}  // namespace ostrel::cli
