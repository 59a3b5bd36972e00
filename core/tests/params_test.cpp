/*
 * Checks Params from the outside: its JSON text, equality, validation messages and interpolation.
 * The JSON tests go through two helpers that assert a parse succeeded or failed and then hand back
 * the value or the message for closer checks. Validation and interpolation tests build fresh
 * records, change chosen fields and compare the outcome with literal expectations. Numbers are
 * compared exactly, so even a different order of floating-point operations in the code under test
 * can show up here. The tests share no mutable state and may run in any order.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ostrel/core/params.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::Params;
using ostrel::Uniformity;
using ostrel::json::Form;
using ostrel_test::inf;
using ostrel_test::nan;

Params read(const std::string& text) {
    auto p = Params::deserialize(text);
    EXPECT_TRUE(p) << text << ": " << (p ? "" : p.error());
    return p ? *p : Params{};
}

// The counterpart of read. Text that parses after all records a failure and yields an empty
// string, so error() is not called on a result that holds a value, and a caller's search for a
// phrase in the message fails as well.
std::string read_error(const std::string& text) {
    auto p = Params::deserialize(text);
    EXPECT_FALSE(p) << text;
    return p ? std::string() : p.error();
}

TEST(ParamsJson, DefaultPrettyTextIsExact) {
    const std::string text = Params::defaults().serialize(Form::Pretty);
    // The searched pieces include the indentation before the key and the comma and newline after
    // the value, so they pin layout as well as numbers. Floating-point fields keep a fraction even
    // when whole (1.0), while integer fields have none (1000).
    EXPECT_NE(text.find("  \"smoothing\": 0.00003617730884602323,\n"), std::string::npos);
    EXPECT_NE(text.find("  \"output_resolution\": 1000,\n"), std::string::npos);
    EXPECT_NE(text.find("  \"uniformity\": {\n    \"normalized\": 0.0\n  },\n"), std::string::npos);
    EXPECT_NE(text.find("    \"weights\": [\n      1.0,\n      1.0,\n      1.0,\n      1.0\n    ],\n"), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n  \"interpolation_factor\": 0.25,\n"));
    // Matching the very end also shows that the text stops at the closing brace, with no final
    // newline.
    EXPECT_TRUE(text.ends_with("    \"seed\": 0\n  }\n}"));
}

TEST(ParamsJson, CompactTextHasNoWhitespace) {
    const std::string text = Params::defaults().serialize(Form::Compact);
    // Searching the whole text works because none of the keys or values written for the defaults
    // contains a space; a field that did would need a narrower check.
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
    EXPECT_TRUE(text.starts_with(R"({"interpolation_factor":0.25,"uniformity":{"normalized":0.0},"uniformity_restrict":true,)"));
    EXPECT_TRUE(text.ends_with(R"("optimization":{"max_iterations":1000,"weights":[1.0,1.0,1.0,1.0],"interpolation_factor":false,"uniformity":false,"radius_factor":false,"seed":0}})"));
}

TEST(ParamsJson, PrettyTextNestedInEnclosingObject) {
    // The second argument is the nesting depth. The opening brace stays unindented because it
    // would follow a key already written by the enclosing object. Fields move from two spaces to
    // four, and the closing brace from none to two.
    const std::string text = Params::defaults().serialize(Form::Pretty, 1);
    EXPECT_TRUE(text.starts_with("{\n    \"interpolation_factor\": 0.25,\n"));
    EXPECT_TRUE(text.ends_with("      \"seed\": 0\n    }\n  }"));
}

TEST(ParamsJson, RoundTripsBothForms) {
    Params p;
    // The values sit where a number format tends to lose something: a small negative exponent, a
    // large one, a negative zero, and the largest 64-bit and 32-bit integers. A seed of
    // 18446744073709551615 passed through a double would become 18446744073709551616, which no
    // longer fits.
    p.uniformity = Uniformity::beta_u(-1.5e-7);
    p.rotation = -0.0;
    p.crop.left = 0.1;
    p.optimization.seed = 18446744073709551615u;
    p.optimization.weights = {0.5, 2.0, 1e20, 0.0};
    p.grid.lines_horizontal = 4294967295u;
    for (Form f : {Form::Pretty, Form::Compact}) {
        EXPECT_EQ(read(Params::defaults().serialize(f)), Params::defaults());
        const Params back = read(p.serialize(f));
        EXPECT_EQ(back, p);
        // Negative zero compares equal to zero, so the comparison of whole records cannot notice a
        // lost sign; only the sign bit tells.
        EXPECT_TRUE(std::signbit(back.rotation));
    }
}

TEST(ParamsJson, ReaderAcceptsPartialRecords) {
    struct Case {
        const char* text;
        Params expected;
    };
    // Each expected record is the defaults with just the fields named in the text changed, so a
    // row also proves that absent fields keep their default.
    Params top = Params::defaults();
    top.crop.top = 0.1;
    Params beta = Params::defaults();
    beta.uniformity = Uniformity::beta_u(2.0);
    // The text for this case gives the integer 1 for a floating-point field, which is accepted.
    // The reverse, 1000.0 for an integer field, is among the rejected texts.
    Params rot = Params::defaults();
    rot.rotation = 1.0;
    // An array is read by position, in the order in which the fields are written:
    // interpolation_factor, uniformity, uniformity_restrict and so on. It may stop early, and the
    // remaining fields keep their defaults. Reordering the fields would therefore change what
    // existing arrays mean.
    Params arr = Params::defaults();
    arr.interpolation_factor = 0.5;
    arr.uniformity = Uniformity::beta_u(0.1);
    arr.uniformity_restrict = false;
    Params nested_arr = Params::defaults();
    nested_arr.grid.enabled = true;
    nested_arr.grid.lines_vertical = 7;
    const Case cases[] = {
        {"{}", Params::defaults()},
        {"[]", Params::defaults()},
        {R"({"crop": {"top": 0.1}})", top},
        {R"({"comment": {"any": [1, null]}, "Rotation": "x"})", Params::defaults()},
        // A skipped value may hold anything, a key given twice included.
        {R"({"comment": {"a": 1, "a": [{"b": 2, "b": 3}]}})", Params::defaults()},
        {R"({"crop": {"note": {"x": 1, "x": 2}, "top": 0.1}})", top},
        {R"({"uniformity": {"beta_u": 2}})", beta},
        {R"({"rotation": 1})", rot},
        {R"([0.5, {"beta_u": 0.1}, false])", arr},
        {R"({"grid": [true, 7]})", nested_arr},
        {" \n {} \n ", Params::defaults()},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(ParamsJson, ReaderRejects) {
    // The integer cases lie just past the limits: 4294967296 is one more than 32 bits hold, and
    // 18446744073709551616 one more than 64 bits hold. Repeated keys are refused at each level of
    // the record, even for an unknown key such as note, although repeats inside a skipped value
    // are allowed. Arrays may be too short for a record but not too long, while weights needs
    // exactly four entries.
    const char* cases[] = {
        R"({"uniformity": "normalized"})",
        R"({"uniformity": {"normalized": 0.5, "beta_u": 1}})",
        R"({"uniformity": {}})",
        R"({"uniformity": {"beta": 1}})",
        R"({"uniformity": {"normalized": null}})",
        R"({"output_resolution": 1000.0})",
        R"({"output_resolution": -1})",
        R"({"output_resolution": 4294967296})",
        R"({"optimization": {"seed": 18446744073709551616}})",
        R"({"optimization": {"seed": -1}})",
        R"({"optimization": {"weights": [1, 2, 3]}})",
        R"({"optimization": {"weights": [1, 2, 3, 4, 5]}})",
        R"({"optimization": {"weights": [1, 2, "3", 4]}})",
        R"({"rotation": null})",
        R"({"rotation": "1"})",
        R"({"image_enabled": 1})",
        R"({"rotation": 1, "rotation": 2})",
        R"({"crop": {"top": 0.1, "top": 0.2}})",
        R"({"grid": {"enabled": true, "enabled": true}})",
        R"({"optimization": {"seed": 1, "seed": 1}})",
        R"({"note": 1, "note": 2})",
        "\xEF\xBB\xBF{}",
        R"([0,{"normalized":0},true,1,false,0,0,{},1,1000,1,0,{},true,1,{},"extra"])",
        R"({"crop": [0, 0, 0, 0, 0]})",
        R"({"crop": null})",
        "null",
        "\"x\"",
        "{} {}",
        "{",
    };
    // Only the refusal matters here, so the returned message is dropped; the wording is checked in
    // the tests that follow.
    for (const char* text : cases) read_error(text);
}

TEST(ParamsJson, ErrorsNameLineAndColumn) {
    const std::string err = read_error("{\n  \"crop\": {\n    \"top\": null\n  }\n}");
    EXPECT_NE(err.find("null"), std::string::npos) << err;
    EXPECT_NE(err.find("line 3"), std::string::npos) << err;
    const std::string dup = read_error("{\"crop\": {\"top\": 0.1,\n \"top\": 0.2}}");
    EXPECT_NE(dup.find("duplicate field `top` at line 2"), std::string::npos) << dup;
}

TEST(ParamsJson, ParsedValueErrorsNamePath) {
    auto doc = ostrel::json::parse(R"({"params": {"grid": {"thickness": 1.5}}})");
    ASSERT_TRUE(doc);
    // The value is already parsed and is located here by its path, not by a place in the text. The
    // caller passes the path that leads to it, and the reader appends grid and thickness as it
    // descends. Without the starting element the error would lack the params prefix.
    auto p = Params::from_json((*doc)["params"], {std::string("params")});
    ASSERT_FALSE(p);
    EXPECT_EQ(ostrel::json::path_text(p.error().path), "params.grid.thickness");
}

TEST(ParamsJson, NonFiniteFloatWritesNullAndCannotBeRead) {
    Params p;
    p.rotation = nan;
    // JSON has no way to write NaN. Writing still succeeds and puts null in its place, but the
    // reader refuses null for a number, so such a record cannot survive a round trip.
    const std::string text = p.serialize(Form::Pretty);
    EXPECT_NE(text.find("\"rotation\": null"), std::string::npos);
    EXPECT_NE(read_error(text).find("invalid type: null"), std::string::npos);
}

TEST(ParamsEq, FloatSemantics) {
    // Pointers to members let one loop cover the plain floating-point fields. A new field of that
    // kind has to be added to this list to be covered.
    const double Params::* floats[] = {&Params::interpolation_factor, &Params::radius_factor, &Params::rotation,
                                       &Params::vertical_shift, &Params::input_scale, &Params::smoothing,
                                       &Params::tilt, &Params::distortion_quality};
    for (auto member : floats) {
        Params p;
        // The pointer type makes the member const, so the cast is needed to write it. This is well
        // defined because p itself is not const.
        const_cast<double&>(p.*member) = nan;
        // NaN differs from itself, so a record holding one is unequal even to itself. A shortcut
        // on equal addresses or a bytewise comparison would wrongly return true here.
        EXPECT_FALSE(Params::eq(p, p));
    }
    Params w;
    w.optimization.weights[2] = nan;
    EXPECT_FALSE(Params::eq(w, w));
    Params z1, z2;
    z1.rotation = 0.0;
    z2.rotation = -0.0;
    // The opposite case: the two zeros have different bytes yet count as equal.
    EXPECT_TRUE(Params::eq(z1, z2));
    Params n, b;
    n.uniformity = Uniformity::normalized(0.5);
    b.uniformity = Uniformity::beta_u(0.5);
    // Both hold 0.5, so only the kind of uniformity tells them apart.
    EXPECT_FALSE(Params::eq(n, b));
    Params o1, o2;
    o2.optimization.seed = 1;
    EXPECT_FALSE(ostrel::OptimizationParams::eq(o1.optimization, o2.optimization));
}

TEST(UniformityText, DebugNumberForm) {
    EXPECT_EQ(Uniformity::normalized(0.5).text(), "Normalized(0.5)");
    EXPECT_EQ(Uniformity::normalized(1.0).text(), "Normalized(1.0)");
    // The exponent has no padding: 1e-5, where printf would give 1e-05. Whole numbers without an
    // exponent keep a fraction, as in 1.0.
    EXPECT_EQ(Uniformity::beta_u(1e-5).text(), "BetaU(1e-5)");
    EXPECT_EQ(Uniformity::beta_u(2.5e16).text(), "BetaU(2.5e16)");
    EXPECT_EQ(Uniformity::beta_u(0.0).text(), "BetaU(0.0)");
}

// ---------------------------------------------------------------- validation

std::string validation_message(const Params& p) {
    // A record that passes gives an empty string, which is how the table below marks a valid case.
    auto r = p.validate();
    if (r) return "";
    EXPECT_EQ(r.error().kind, ostrel::Error::Kind::InvalidParam);
    return r.error().message;
}

TEST(ParamsValidate, RulesAndMessagesInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(Params&);
        const char* message;  // empty: passes
    };
    // Single-edit rows pin one rule each, often on both sides of its limit. Crop sums have some
    // slack: 0.5 + 0.4505 = 0.9505 passes, while 0.5 + 0.452 = 0.952 is refused. Rows with two bad
    // fields pin the order, since only the first broken rule is reported. Messages print whole
    // numbers without a fraction, so 2.0 reads as 2.
    const Case cases[] = {
        {"defaults", [](Params&) {}, ""},
        {"top 1.2", [](Params& p) { p.crop.top = 1.2; }, "crop.top must be in [0, 0.95], got 1.2"},
        {"top -0", [](Params& p) { p.crop.top = -0.0; }, ""},
        {"bottom nan", [](Params& p) { p.crop.bottom = nan; }, "crop.bottom must be in [0, 0.95], got NaN"},
        {"left -0.5", [](Params& p) { p.crop.left = -0.5; }, "crop.left must be in [0, 0.95], got -0.5"},
        {"right 2", [](Params& p) { p.crop.right = 2.0; }, "crop.right must be in [0, 0.95], got 2"},
        {"top+bottom 0.9505", [](Params& p) { p.crop.top = 0.5; p.crop.bottom = 0.4505; }, ""},
        {"top+bottom 0.952", [](Params& p) { p.crop.top = 0.5; p.crop.bottom = 0.452; },
         "crop.top + crop.bottom must not exceed 0.95"},
        {"left+right", [](Params& p) { p.crop.left = 0.5; p.crop.right = 0.46; },
         "crop.left + crop.right must not exceed 0.95"},
        {"alpha", [](Params& p) { p.interpolation_factor = 1.01; }, "interpolation_factor must be in [0, 1]"},
        {"normalized 1.5", [](Params& p) { p.uniformity = Uniformity::normalized(1.5); },
         "normalised uniformity must be in [0, 1]"},
        {"beta_u 5", [](Params& p) { p.uniformity = Uniformity::beta_u(5.0); }, ""},
        {"radius 0", [](Params& p) { p.radius_factor = 0.0; }, "radius_factor must be finite and non-zero"},
        {"radius inf", [](Params& p) { p.radius_factor = inf; }, "radius_factor must be finite and non-zero"},
        {"radius nan", [](Params& p) { p.radius_factor = nan; }, "radius_factor must be finite and non-zero"},
        {"radius -3", [](Params& p) { p.radius_factor = -3.0; }, ""},
        {"radius subnormal", [](Params& p) { p.radius_factor = 5e-324; }, ""},
        {"scale 0", [](Params& p) { p.input_scale = 0.0; }, "input_scale must be in (0, 1]"},
        {"scale 1", [](Params& p) { p.input_scale = 1.0; }, ""},
        {"resolution 1", [](Params& p) { p.output_resolution = 1; }, "output_resolution must be at least 2"},
        {"tilt", [](Params& p) { p.tilt = -0.1; }, "tilt must be in [0, 1]"},
        {"smoothing 0", [](Params& p) { p.smoothing = 0.0; }, "smoothing must be positive"},
        {"smoothing inf", [](Params& p) { p.smoothing = inf; }, ""},
        {"grid 1 disabled", [](Params& p) { p.grid.lines_vertical = 1; }, "grid needs at least 2 lines per direction"},
        {"grid horizontal", [](Params& p) { p.grid.lines_horizontal = 0; }, "grid needs at least 2 lines per direction"},
        {"thickness 0", [](Params& p) { p.grid.thickness = 0; }, ""},
        {"quality 0", [](Params& p) { p.distortion_quality = 0.0; }, "distortion_quality must be positive"},
        {"rotation nan", [](Params& p) { p.rotation = nan; }, "rotation must be finite"},
        {"rotation large", [](Params& p) { p.rotation = 12.5; }, ""},
        {"shift inf", [](Params& p) { p.vertical_shift = -inf; }, "vertical_shift must be finite"},
        {"weights nan", [](Params& p) { p.optimization.weights[3] = nan; }, "optimization.weights must be finite"},
        {"quality inf", [](Params& p) { p.distortion_quality = inf; }, "distortion_quality must be finite"},
        {"rule 2 before 13", [](Params& p) { p.crop.bottom = 1.0; p.smoothing = 0.0; },
         "crop.bottom must be in [0, 0.95], got 1"},
        {"rule 15 before rotation", [](Params& p) { p.distortion_quality = -1.0; p.rotation = nan; },
         "distortion_quality must be positive"},
        {"unvalidated fields", [](Params& p) {
             // These settings have no rule of their own: zero iterations and negative weights
             // pass, since weights need only be finite.
             p.uniformity_restrict = false; p.enforce_isotropy = true; p.image_enabled = false;
             p.grid.enabled = true; p.grid.uniform = true; p.optimization.max_iterations = 0;
             p.optimization.weights = {-1, -2, 0, 0};
         }, ""},
    };
    for (const auto& c : cases) {
        // A fresh record for each row keeps one edit from leaking into the next.
        Params p;
        c.edit(p);
        EXPECT_EQ(validation_message(p), c.message) << c.name;
    }
}

TEST(ParamsValidate, DisplayForm) {
    Params p;
    p.smoothing = -1.0;
    // The display form puts the kind of error in front of the bare message that the table above
    // compares.
    EXPECT_EQ(p.validate().error().display(), "invalid parameter: smoothing must be positive");
}

// ---------------------------------------------------------------- interpolation

TEST(ParamsLerp, RadiusFactorSignRule) {
    Params a, b;
    a.radius_factor = 2.0;
    b.radius_factor = -2.0;
    // The plain blend is 2 - 4t, but a magnitude below 1 is raised to 1. At 0.4 the blend is 0.4
    // and becomes 1. At 0.5 it is 0, and the result takes the sign of b, giving -1. At 0.75 it is
    // -1 and stays.
    const std::pair<double, double> cases[] = {{0.25, 1.0}, {0.4, 1.0}, {0.5, -1.0}, {0.75, -1.0}, {0.0, 2.0}, {1.0, -2.0}};
    for (auto [t, expected] : cases) EXPECT_EQ(Params::lerp(a, b, t).radius_factor, expected) << t;

    Params small;
    small.radius_factor = 0.5;
    // The minimum magnitude holds at the ends too, so a factor of 0 does not give back a radius of
    // 0.5.
    EXPECT_EQ(Params::lerp(small, b, 0.0).radius_factor, 1.0);
    Params negzero;
    negzero.radius_factor = -0.0;
    // The sign of a zero counts: negative zero becomes -1 and positive zero becomes 1.
    EXPECT_EQ(Params::lerp(negzero, negzero, 0.0).radius_factor, -1.0);
    Params poszero;
    poszero.radius_factor = 0.0;
    EXPECT_EQ(Params::lerp(poszero, poszero, 0.7).radius_factor, 1.0);
    Params nanr;
    nanr.radius_factor = nan;
    // NaN passes through and is not turned into 1 or -1, so validation can still refuse it.
    EXPECT_TRUE(std::isnan(Params::lerp(nanr, b, 0.3).radius_factor));
}

TEST(ParamsLerp, IntegersRoundHalfAwayAndSaturate) {
    Params a, b;
    a.grid.lines_vertical = 20;
    b.grid.lines_vertical = 21;
    a.grid.thickness = 1;
    b.grid.thickness = 2;
    a.grid.lines_horizontal = 0;
    b.grid.lines_horizontal = 4294967295u;
    // The blend is 20.5. Rounding half to even would give 20, so 21 shows that halves go away from
    // zero.
    EXPECT_EQ(Params::lerp(a, b, 0.5).grid.lines_vertical, 21u);
    EXPECT_EQ(Params::lerp(a, b, 0.49).grid.thickness, 1u);
    // Factors outside 0 to 1 end at the limits of the field, and NaN gives 0. Converting a double
    // that does not fit an unsigned integer is undefined in C++, so the range has to be dealt with
    // before the conversion.
    EXPECT_EQ(Params::lerp(a, b, 2.0).grid.lines_horizontal, 4294967295u);
    EXPECT_EQ(Params::lerp(a, b, -1.0).grid.lines_horizontal, 0u);
    EXPECT_EQ(Params::lerp(a, b, nan).grid.thickness, 0u);
}

TEST(ParamsLerp, UniformityVariants) {
    Params a, b;
    a.uniformity = Uniformity::normalized(0.2);
    b.uniformity = Uniformity::beta_u(0.8);
    // Two different kinds have no common scale to blend on, so the value of a is kept whole, even
    // at 0.99.
    for (double t : {0.0, 0.5, 0.99}) EXPECT_EQ(Params::lerp(a, b, t).uniformity, Uniformity::normalized(0.2));
    a.uniformity = Uniformity::beta_u(0.2);
    // With equal kinds the numbers are blended: halfway between 0.2 and 0.8 is 0.5.
    EXPECT_EQ(Params::lerp(a, b, 0.5).uniformity, Uniformity::beta_u(0.5));
}

TEST(ParamsLerp, InterpolatesFloatsAndKeepsTheRestOfA) {
    Params a, b;
    b.interpolation_factor = 0.75;
    b.rotation = 1.0;
    b.vertical_shift = -1.0;
    b.crop = {0.2, 0.4, 0.6, 0.8};
    b.input_scale = 0.5;
    b.smoothing = 1.0;
    b.tilt = 1.0;
    b.optimization.weights = {3, 3, 3, 3};
    // From here on the changed fields are ones that must not be blended. They differ from a so
    // that a value taken from b by mistake is noticed.
    b.uniformity_restrict = false;
    b.enforce_isotropy = true;
    b.output_resolution = 5;
    b.image_enabled = false;
    b.distortion_quality = 9;
    b.grid.enabled = true;
    b.grid.uniform = true;
    b.optimization.max_iterations = 3;
    b.optimization.interpolation_factor = b.optimization.uniformity = b.optimization.radius_factor = true;
    b.optimization.seed = 77;
    const Params r = Params::lerp(a, b, 0.5);
    EXPECT_EQ(r.interpolation_factor, 0.5);
    EXPECT_EQ(r.rotation, 0.5);
    EXPECT_EQ(r.vertical_shift, -0.5);
    EXPECT_EQ(r.crop.top, 0.1);
    EXPECT_EQ(r.crop.right, 0.4);
    EXPECT_EQ(r.input_scale, 0.75);
    // The expectation is written as a + (b - a) * t. Another arrangement of the same formula may
    // round differently in the last bit and fail this exact comparison.
    EXPECT_EQ(r.smoothing, a.smoothing + (1.0 - a.smoothing) * 0.5);
    EXPECT_EQ(r.tilt, 0.5);
    EXPECT_EQ(r.optimization.weights[0], 2.0);
    EXPECT_EQ(r.uniformity_restrict, a.uniformity_restrict);
    EXPECT_EQ(r.enforce_isotropy, a.enforce_isotropy);
    EXPECT_EQ(r.output_resolution, a.output_resolution);
    EXPECT_EQ(r.image_enabled, a.image_enabled);
    EXPECT_EQ(r.distortion_quality, a.distortion_quality);
    EXPECT_EQ(r.grid.enabled, a.grid.enabled);
    EXPECT_EQ(r.grid.uniform, a.grid.uniform);
    EXPECT_EQ(r.optimization.max_iterations, a.optimization.max_iterations);
    EXPECT_FALSE(r.optimization.interpolation_factor || r.optimization.uniformity || r.optimization.radius_factor);
    EXPECT_EQ(r.optimization.seed, a.optimization.seed);
    // A factor of 0 gives back a unchanged only because its radius_factor has a magnitude of at
    // least 1; a smaller one would be raised, as the sign rule test shows.
    EXPECT_EQ(Params::lerp(a, b, 0.0), a);
}

}  // namespace
