// The command-line definition and its parsing. This is the only translation
// unit that includes CLI11 (it compiles slowly).
//
// CLI11 decides by itself which following words are an option's values: it
// takes the next word even when it begins with a hyphen, so "--tilt -0.5"
// would pass, and a list option stops eating words early when a required
// positional is still missing. The rules of this command line differ, so the
// words are first normalised here: every option value is attached to its
// option with an equals sign, and every positional word goes behind "--".
// CLI11 then parses an unambiguous list and does what it does well: types,
// required options, exclusions, single occurrences, help and version.

#include <CLI/CLI.hpp>

// Argument specs are written with designated initializers that leave the
// remaining fields at their defaults on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "ostrel/app/arg_text.hpp"
#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

namespace {

constexpr const char* kName = "ostrel2";
constexpr const char* kVersion = "2.0.0-dev";
constexpr const char* kAbout = "Ostrel2 — analytic unrolling of painted pottery surfaces";
constexpr const char* kDefaultHeading = "Options";

// How many words an option takes per occurrence.
enum class Arity { Flag, One, Pair, Greedy };

// Which separate following words that begin with a hyphen an option takes as
// its value: none, negative numbers, or any word.
enum class Hyphen { No, Numbers, Any };

// The value syntax that the parser checks.
enum class Kind { Path, Text, F64, F32, U32, U64, USize, Choice, Names, Reals };

// What Declare records for each option beyond what CLI11 is told: Normaliser reads the first three
// fields to decide which words belong to the option, and Reader::text falls back on default_text
// when the option was not given.
struct OptionShape {
    Arity arity = Arity::One;
    Hyphen hyphen = Hyphen::No;
    bool repeatable = false;
    std::optional<std::string> default_text;
};

std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += separator;
        out += words[i];
    }
    return out;
}

// Empty pieces are kept, so the result has one more element than the text has commas: "1,,2" gives
// "1", "" and "2", and an empty text gives one empty piece. For --weights the empty piece then
// fails check_word.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// Returns an empty string for an acceptable word and otherwise the message, which is the
// convention CLI11 validators follow. Only the spelling is checked: parse_f64 also accepts "inf"
// and "nan", and ranges named in the help texts, such as [0, 1], are not tested here.
std::string check_word(Kind kind, const std::string& word, const std::vector<std::string>& choices) {
    const auto quoted = "'" + word + "'";
    switch (kind) {
    case Kind::Path:
    case Kind::Text: return {};
    case Kind::F64: return parse_f64(word) ? std::string() : quoted + " is not a number";
    case Kind::F32: return parse_f32(word) ? std::string() : quoted + " is not a number";
    case Kind::U32:
        return parse_unsigned_as<std::uint32_t>(word) ? std::string()
                                                      : quoted + " is not an integer from 0 to 4294967295";
    case Kind::U64:
        return parse_unsigned_as<std::uint64_t>(word) ? std::string()
                                                      : quoted + " is not an integer from 0 to 18446744073709551615";
    case Kind::USize:
        return parse_unsigned_as<std::size_t>(word) ? std::string() : quoted + " is not a non-negative integer";
    case Kind::Choice:
    case Kind::Names:
        if (std::ranges::find(choices, word) != choices.end()) return {};
        return quoted + " is not one of the possible values: " + join(choices, ", ");
    case Kind::Reals: return parse_f64(word) ? std::string() : quoted + " is not a number";
    }
    return {};
}

// `prefix` goes in front of a message; CLI11 names only visible options
// itself, so hidden ones name themselves.
CLI::Validator validator(Kind kind, std::vector<std::string> choices, std::string prefix) {
    const bool listed = kind == Kind::Choice || kind == Kind::Names;
    // Built before the lambda below takes choices over by move; afterwards the list would be empty
    // here.
    std::string description = listed ? "{" + join(choices, ",") + "}" : std::string();
    return CLI::Validator(
        [kind, choices = std::move(choices), prefix = std::move(prefix)](std::string& value) -> std::string {
            // For comma-separated kinds the first bad piece decides the message: "alpha,foo,bar"
            // reports only 'foo'. The value itself is never changed, so Reader later sees the same
            // text and it is split again.
            std::string message;
            if (kind == Kind::Names || kind == Kind::Reals) {
                for (const auto& piece : split_commas(value))
                    if (message = check_word(kind, piece, choices); !message.empty()) break;
            } else {
                message = check_word(kind, value, choices);
            }
            // CLI11 takes any non-empty string as a failure, so the prefix must not be added to a
            // success.
            return message.empty() ? message : prefix + message;
        },
        std::move(description));
}

// The whole command tree, plus what CLI11 does not keep for us.
struct Definition {
    // Owns the subcommands and their options; the pointers below and the keys of shapes refer into
    // it and are valid only as long as this Definition lives.
    CLI::App app{kAbout, kName};
    // Filled by Declare, keyed by the option's address. The help and version switches are added
    // through CLI11 directly and have no entry.
    std::map<const CLI::Option*, OptionShape> shapes;
    CLI::App* render = nullptr;
    CLI::App* info = nullptr;
    CLI::App* defaults = nullptr;
    CLI::App* gui = nullptr;
    CLI::App* stitch = nullptr;
    CLI::App* animate = nullptr;
    CLI::App* prepare_model = nullptr;
    CLI::App* prepare_photo = nullptr;
    CLI::App* detect_vessel = nullptr;
    CLI::App* fit_proxy = nullptr;
    CLI::App* help = nullptr;

    const OptionShape& shape(const CLI::Option* option) const {
        // Static because the function returns a reference, which must outlive the call.
        static const OptionShape flag{Arity::Flag, Hyphen::No, false, std::nullopt};
        const auto found = shapes.find(option);
        return found == shapes.end() ? flag : found->second;  // help and version
    }
};

// Declares the arguments of one subcommand, keeping its current heading.
class Declare {
public:
    // Both the Definition and the command must outlive this object, which only adds to them;
    // build_definition makes one for each subcommand that comes with a declare function.
    Declare(Definition& def, CLI::App* command) : def_(def), command_(command) {}

    // The heading of the arguments added later without one of their own.
    void set_heading(std::string heading) { heading_ = std::move(heading); }

    // Callers fill this with designated initializers, which C++ requires in the order of
    // declaration, so moving a field here can break the call sites that name it.
    struct Spec {
        std::string names;
        std::string value_name;
        std::string help;
        Kind kind = Kind::Path;
        std::vector<std::string> choices;
        std::optional<std::string> heading;  // the current heading when empty
        std::optional<std::string> default_text;
        Hyphen hyphen = Hyphen::No;
        bool required = false;
        bool hidden = false;
    };

    // one and list both take a single word per occurrence; they differ in that a second occurrence
    // of one is an error, while list collects the words of all its occurrences.
    CLI::Option* one(Spec spec) { return add(std::move(spec), Arity::One, false); }
    CLI::Option* list(Spec spec) { return add(std::move(spec), Arity::One, true); }
    // Takes words until accepts_as_value refuses one, so "--masks a.png b.png --views out" gives
    // two masks.
    CLI::Option* greedy(Spec spec) { return add(std::move(spec), Arity::Greedy, true); }
    // Repeatable even though "--size 800 600" is written once: Normaliser turns it into
    // "--size=800" and "--size=600", and CLI11 would reject the second under the Throw policy.
    CLI::Option* pair(Spec spec) { return add(std::move(spec), Arity::Pair, true); }

    CLI::Option* flag(std::string names, std::string help, std::optional<std::string> heading = std::nullopt,
                      bool hidden = false) {
        CLI::Option* option = command_->add_flag(names);
        option->description(help);
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        // An empty group name makes CLI11 leave the option out of the help; it still parses as
        // usual.
        option->group(hidden ? std::string() : heading.value_or(heading_));
        def_.shapes[option] = OptionShape{Arity::Flag, Hyphen::No, false, std::nullopt};
        return option;
    }

    // A positional argument: one optional word, or one or more words.
    CLI::Option* positional(std::string name, std::string value_name, std::string help, bool many, bool required) {
        // The callback accepts everything and stores nothing; the words stay in the option's
        // results, where Reader fetches them after the parse.
        CLI::Option* option = command_->add_option(
            name, [](const CLI::results_t&) { return true; }, help);
        option->type_name(value_name);
        if (many) {
            option->expected(1, CLI::detail::expected_max_vector_size);
            option->allow_extra_args(true);
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            option->expected(1);
        }
        if (required) option->required();
        def_.shapes[option] = OptionShape{Arity::One, Hyphen::No, many, std::nullopt};
        return option;
    }

private:
    CLI::Option* add(Spec spec, Arity arity, bool repeatable) {
        CLI::Option* option = command_->add_option(
            spec.names, [](const CLI::results_t&) { return true; }, spec.help);
        option->type_name(spec.value_name);
        // One value per occurrence holds for pairs and greedy options too, because Normaliser
        // hands over each value as its own "--name=value" word. TakeAll then gathers the values in
        // order.
        option->expected(1);
        option->allow_extra_args(false);
        option->multi_option_policy(repeatable ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::Throw);
        option->group(spec.hidden ? std::string() : spec.heading.value_or(heading_));
        // The message prefix uses the first long name, so a hidden option with a checked kind must
        // have one.
        if (spec.kind != Kind::Path && spec.kind != Kind::Text)
            option->check(validator(spec.kind, spec.choices,
                                    spec.hidden ? "--" + option->get_lnames().front() + ": " : std::string()));
        // This puts the default into the help. The value used when the option is absent comes from
        // the shape recorded below, through Reader::text.
        if (spec.default_text) option->default_str(*spec.default_text);
        if (spec.required) option->required();
        def_.shapes[option] = OptionShape{arity, spec.hyphen, repeatable, spec.default_text};
        return option;
    }

    Definition& def_;
    CLI::App* command_;
    // Applies to arguments whose Spec has no heading, from one set_heading call until the next;
    // flag also uses it when its heading argument is left out.
    std::string heading_ = kDefaultHeading;
};

using Spec = Declare::Spec;

// Used by render, info and animate. read_inputs looks the options up again by name, so a long name
// changed here must be changed there too.
void declare_inputs(Declare& d) {
    const std::string prep = "Mask preparation";
    d.one({.names = "-m,--mask",
           .value_name = "MASK",
           .help = "Binary profile mask (vessel white, background one solid colour)",
           .heading = kDefaultHeading,
           .required = true});
    // The first long name is the one display_name returns, so "--texture t.png" reaches CLI11 as
    // "--unrolling=t.png" and error messages speak of --unrolling.
    d.one({.names = "-u,--unrolling,--texture",
           .value_name = "UNROLLING",
           .help = "Cylindrical unrolling (texture)",
           .heading = kDefaultHeading,
           .required = true});
    d.one({.names = "-p,--params",
           .value_name = "PARAMS",
           .help = "Parameter file (JSON, as written by `--save-params` or the GUI). CLI flags override it",
           .heading = kDefaultHeading});
    // The parser only records this switch as given: with --mask-half alone, read_inputs leaves
    // mask_prep false and fills mask_half.
    d.flag("--mask-prep",
           "Prepare the mask like the GUI: fill holes, mirror one half, rotate. Implied by any other --mask-* option",
           prep);
    d.one({.names = "--mask-half",
           .value_name = "MASK_HALF",
           .help = "Half of the mask to mirror",
           .kind = Kind::Choice,
           .choices = {"left", "right"},
           .heading = prep});
    d.one({.names = "--mask-center",
           .value_name = "MASK_CENTER",
           .help = "Symmetry axis as a fraction of the mask width",
           .kind = Kind::F64,
           .heading = prep});
    // Hyphen::Numbers lets "--mask-rotation -5" stand as two words. --mask-center, which keeps
    // Hyphen::No, takes a negative value only in the form "--mask-center=-0.1".
    d.one({.names = "--mask-rotation",
           .value_name = "MASK_ROTATION",
           .help = "Mask rotation in degrees (clockwise)",
           .kind = Kind::F64,
           .heading = prep,
           .hyphen = Hyphen::Numbers});
    d.flag("--no-fill-holes", "Do not fill holes between the outline and the axis", prep);
    d.one({.names = "--save-mask",
           .value_name = "SAVE_MASK",
           .help = "Write the prepared mask to this file",
           .heading = prep});
}

// Used by render and info. No option here has default text, so each one left out stays empty in
// ParamArgs and can be told apart from a value that was typed; switches are simply false.
void declare_param_args(Declare& d) {
    d.set_heading("Model");
    const auto real = [&](std::string names, std::string value_name, std::string help, std::optional<std::string> heading,
                          Hyphen hyphen = Hyphen::No) {
        return d.one({.names = std::move(names),
                      .value_name = std::move(value_name),
                      .help = std::move(help),
                      .kind = Kind::F64,
                      .heading = std::move(heading),
                      .hyphen = hyphen});
    };
    const auto u32 = [&](std::string names, std::string value_name, std::string help, std::string heading) {
        return d.one({.names = std::move(names),
                      .value_name = std::move(value_name),
                      .help = std::move(help),
                      .kind = Kind::U32,
                      .heading = std::move(heading)});
    };
    real("-i,--interpolation-factor,--alpha", "INTERPOLATION_FACTOR", "α_IF, interpolation factor in [0, 1]",
         std::nullopt);
    CLI::Option* uniformity = real("-d,--uniformity,--d-factor", "UNIFORMITY",
                                   "Uniformity as a position in [0, 1] between the β_U bounds (legacy d-factor)",
                                   std::nullopt);
    CLI::Option* beta_u =
        real("--beta-u", "BETA_U", "β_U directly (paper parameter); must be within the Appendix A bounds", std::nullopt);
    // CLI11 records an exclusion on both options, so one call covers either order on the command
    // line.
    uniformity->excludes(beta_u);
    d.flag("--no-restrict", "Do not restrict β_U to keep A_IF(0), A_IF(1) within [0, 1]");
    real("-r,--radius-factor", "RADIUS_FACTOR", "λ_RF, radius factor (|λ| ≥ 1 avoids overlaps; 1 = rolled up)",
         std::nullopt, Hyphen::Numbers);
    d.flag("-e,--enforce-isotropy", "δ_EI = 1, enforce isotropy along the central axis");

    real("--rotation", "ROTATION", "Horizontal texture rotation in [0, 1)", "Image");
    real("--vertical-shift", "VERTICAL_SHIFT", "Vertical texture shift (texture units)", "Image", Hyphen::Numbers);
    real("--crop-top", "CROP_TOP", "", "Image");
    real("--crop-bottom", "CROP_BOTTOM", "", "Image");
    real("--crop-left", "CROP_LEFT", "", "Image");
    real("--crop-right", "CROP_RIGHT", "", "Image");
    real("-s,--input-scale,--scale", "INPUT_SCALE",
         "Fraction of the texture resolution used for the mapping lattice, (0, 1]", "Image");
    u32("--output-resolution,--resolution", "OUTPUT_RESOLUTION", "Long side of the output image in pixels", "Image");
    d.flag("--no-image", "Do not render the texture (grid only)", "Image");

    CLI::Option* smoothing = real("--smoothing", "SMOOTHING", "Contour smoothing as ALGLIB lambda_ns (raw)", "Contour");
    CLI::Option* smoothness =
        real("--smoothness", "SMOOTHNESS", "Contour smoothing as the GUI's 0..1 \"Smoothness\" slider", "Contour");
    smoothing->excludes(smoothness);
    // Keeps Hyphen::No, so "--tilt -0.5" fails with the hint to write "--tilt=-0.5". The --tilt of
    // declare_camera_args is a separate option of other subcommands and takes any word.
    real("--tilt", "TILT", "Artificial tilt in [0, 1]", "Contour");

    d.flag("--grid,--grid-active", "Draw the grid", "Grid");
    d.flag("--grid-uniform", "Space horizontal grid lines uniformly in arc length", "Grid");
    u32("-x,--grid-lines-vertical,--grid-x", "GRID_LINES_VERTICAL", "Number of vertical grid lines", "Grid");
    u32("-y,--grid-lines-horizontal,--grid-y", "GRID_LINES_HORIZONTAL", "Number of horizontal grid lines", "Grid");
    u32("-t,--grid-thickness,--grid-t", "GRID_THICKNESS", "Grid line thickness in pixels", "Grid");

    // "--optimize alpha,radius" and "--optimize alpha --optimize radius" give the same list,
    // because read_param_args splits each occurrence at its commas and appends the pieces in
    // order.
    d.list({.names = "--optimize",
            .value_name = "OPTIMIZE",
            .help = "Optimise these parameters before rendering (comma-separated: alpha, uniformity, radius)",
            .kind = Kind::Names,
            .choices = {"alpha", "uniformity", "radius"},
            .heading = "Optimisation"});
    // Each piece must be a number, but how many pieces there are is not checked during parsing.
    d.list({.names = "--weights",
            .value_name = "H,V,R,A",
            .help = "Weights of the horizontal, vertical, anisotropic and angular distortion",
            .kind = Kind::Reals,
            .heading = "Optimisation"});
    u32("--max-iterations", "MAX_ITERATIONS", "Maximum objective evaluations", "Optimisation");
    d.one({.names = "--seed",
           .value_name = "SEED",
           .help = "Seed for the multi-parameter optimiser",
           .kind = Kind::U64,
           .heading = "Optimisation"});
}

void declare_camera_args(Declare& d) {
    // Text rather than a number kind, because "auto" and "orthographic" are valid too; focal() in
    // camera_args.cpp interprets the word and refuses, for example, "0.5" or "nan".
    d.one({.names = "--focal",
           .value_name = "FOCAL",
           .help = "Focal length, 35 mm equivalent in mm: a number, `inf` (orthographic) or `auto` (EXIF data; "
                   "otherwise 135 mm, refined from the loop closure when the views go all the way round)",
           .kind = Kind::Text,
           .default_text = "auto"});
    // Hyphen::Any takes the next word whatever it looks like: "--tilt -5" works, and "--tilt
    // --no-elastic" consumes the switch as the value, which the number check then refuses.
    d.one({.names = "--tilt",
           .value_name = "TILT",
           .help = "Camera tilt in degrees (positive = looking down) instead of the one from the rim / foot ellipses",
           .kind = Kind::F64,
           .hyphen = Hyphen::Any});
    d.one({.names = "--matcher",
           .value_name = "MATCHER",
           .help = "Feature matcher for multi-view geometry recovery and stitching: `builtin` (the built-in "
                   "arc-length AKAZE matcher, the default) or `xfeat` (the optional XFeat and LighterGlue matcher, "
                   "run through scripts/xfeat_lighterglue.py)",
           .kind = Kind::Choice,
           .choices = {"builtin", "xfeat"},
           .default_text = "builtin"});
}

void declare_stitch_args(Declare& d) {
    d.positional("photos", "PHOTOS",
                 "Photographs from different sides (one is enough for a single view); off-centre, tilted and rolled "
                 "views are re-projected onto a canonical camera",
                 true, true);
    // Being greedy, --masks also swallows photographs that follow it: "stitch --masks m.png a.jpg"
    // yields two masks and no photograph, and the required positional is then missing. The
    // photographs have to come first or after "--", which ends the list.
    d.greedy({.names = "--masks",
              .value_name = "MASKS",
              .help = "Masks in the same order (default: `<photo>_mask.png` next to each photo if present, otherwise "
                      "extracted from a uniform background)"});
    d.flag("--detect-vessel",
           "Photographs without a mask: detect the vessel (see `detect-vessel`) instead of assuming a uniform "
           "background; works on plain, gradient and studio-sweep backdrops, not in front of a busy room (bricks, "
           "wallpaper, planks), where the masks must come from files or be painted in the window");
    d.one({.names = "--reference",
           .value_name = "REFERENCE",
           .help = "Index of the reference view (mask, height, texture centre)",
           .kind = Kind::USize,
           .default_text = "0"});
    d.flag("--keep-handles", "Keep handles in the masks");
    d.flag("--no-elastic", "Disable the elastic (feature-driven) correction");
    d.one({.names = "--blend-levels",
           .value_name = "BLEND_LEVELS",
           .help = "Laplacian blending levels (0 = hard seams)",
           .kind = Kind::USize,
           .default_text = "5"});
    d.one({.names = "--max-view-angle",
           .value_name = "MAX_VIEW_ANGLE",
           .help = "Ignore content beyond this angle from each view centre (degrees, more than 0 and at most 90)",
           .kind = Kind::F64,
           .default_text = "80"});
    declare_camera_args(d);
    d.one({.names = "--max-size",
           .value_name = "MAX_SIZE",
           .help = "Working resolution: longer image side in pixels (0 = full resolution)",
           .kind = Kind::USize,
           .default_text = "2000"});
    // An output here and in prepare-model and prepare-photo, while the --mask of declare_inputs
    // names an input that must be given.
    d.one({.names = "--mask", .value_name = "MASK", .help = "Output mask", .default_text = "mask.png"});
    d.one({.names = "--unrolling",
           .value_name = "UNROLLING",
           .help = "Output cylindrical unrolling",
           .default_text = "unrolling.png"});
    d.one({.names = "--views",
           .value_name = "VIEWS",
           .help = "Also write every view's own unrolling (before blending) into this folder"});
}

void declare_render(Declare& d) {
    declare_inputs(d);
    declare_param_args(d);
    // It has no heading of its own, so it is listed under "Model", which declare_param_args left
    // as the current heading.
    d.one({.names = "-o,--output,--output-file",
           .value_name = "OUTPUT",
           .help = "Output PNG",
           .default_text = "output.png"});
    d.flag("--distortion-maps", "Also write the five distortion maps next to the output (<stem>_xerror.png, …)",
           "Distortion");
    d.one({.names = "--distortion-quality",
           .value_name = "DISTORTION_QUALITY",
           .help = "Distortion lattice is 500·quality squared",
           .kind = Kind::F64,
           .heading = "Distortion"});
    d.one({.names = "--stats",
           .value_name = "STATS",
           .help = "Write summary statistics (bounds, β_U, summed distortions) as JSON",
           .heading = "Output"});
    d.one({.names = "--save-params",
           .value_name = "SAVE_PARAMS",
           .help = "Write the effective parameters as JSON",
           .heading = "Output"});
}

void declare_gui(Declare& d) {
    d.positional("project", "PROJECT", "Project to open", false, false);
    // Options made through this shorthand are left out of the gui help; a checked one names itself
    // in error messages through the validator prefix, as with --stage.
    const auto hidden = [&](std::string names, std::string value_name, std::string help = {}, Kind kind = Kind::Path,
                            std::vector<std::string> choices = {}) {
        return d.one({.names = std::move(names),
                      .value_name = std::move(value_name),
                      .help = std::move(help),
                      .kind = kind,
                      .choices = std::move(choices),
                      .hidden = true});
    };
    hidden("--mask", "MASK");
    hidden("--texture", "TEXTURE");
    hidden("--photo", "PHOTO");
    hidden("--params", "PARAMS", "Parameter file to start with");
    hidden("--stage", "STAGE", {}, Kind::Choice, {"source", "prepare", "unroll"});
    hidden("--screenshot", "SCREENSHOT", "Save a screenshot once rendering has settled, then quit");
    hidden("--theme", "THEME", {}, Kind::Choice, {"dark", "light"});
    d.pair({.names = "--size", .value_name = "W H", .kind = Kind::F32, .hidden = true});
    hidden("--overlay", "OVERLAY", {}, Kind::USize);
    hidden("--model", "MODEL");
    d.greedy({.names = "--stitch", .value_name = "STITCH", .hidden = true});
}

void declare_animate(Declare& d) {
    declare_inputs(d);
    d.one({.names = "-k,--keyframes",
           .value_name = "KEYFRAMES",
           .help = "Keyframe file: {\"fps\": 24, \"keyframes\": [{\"params\": {...}, \"duration\": 1.0}, ...]}",
           .required = true});
    // Neither output is required by the parser, so AnimateArgs may arrive with both gif and frames
    // empty.
    d.one({.names = "--gif", .value_name = "GIF", .help = "Animated GIF output"});
    d.one({.names = "--frames", .value_name = "FRAMES", .help = "Directory for a PNG frame sequence"});
}

void declare_prepare_model(Declare& d) {
    d.one({.names = "--model", .value_name = "MODEL", .help = "Mesh (PLY, ASCII or binary)", .required = true});
    d.one({.names = "--model-texture",
           .value_name = "MODEL_TEXTURE",
           .help = "Texture image for meshes with UV coordinates"});
    // Choice rather than Names: "x,z" is not split and is refused, so each rotation needs its own
    // --rotate. The occurrences keep the order in which they were typed.
    d.list({.names = "--rotate",
            .value_name = "ROTATE",
            .help = "90° rotations applied in order before unrolling, e.g. `--rotate x --rotate z`",
            .kind = Kind::Choice,
            .choices = {"x", "y", "z"}});
    d.one({.names = "--width",
           .value_name = "WIDTH",
           .help = "Width of the cylindrical unrolling in pixels",
           .kind = Kind::USize,
           .default_text = "2000"});
    d.one({.names = "--brightness",
           .value_name = "BRIGHTNESS",
           .help = "Ambient light intensity (three.js semantics; π reproduces the vertex colours)",
           .kind = Kind::F64,
           .default_text = "3.141592653589793"});
    d.one({.names = "--mask", .value_name = "MASK", .help = "Output mask", .default_text = "mask.png"});
    d.one({.names = "--unrolling",
           .value_name = "UNROLLING",
           .help = "Output cylindrical unrolling",
           .default_text = "unrolling.png"});
}

void declare_prepare_photo(Declare& d) {
    d.one({.names = "--photo", .value_name = "PHOTO", .required = true});
    d.one({.names = "--center",
           .value_name = "CENTER",
           .help = "Symmetry axis as a fraction of the photo width",
           .kind = Kind::F64,
           .default_text = "0.5"});
    d.one({.names = "--rotation",
           .value_name = "ROTATION",
           .help = "Rotation applied before the conversion (degrees)",
           .kind = Kind::F64,
           .default_text = "0"});
    d.one({.names = "--mask", .value_name = "MASK", .default_text = "mask.png"});
    d.one({.names = "--unrolling", .value_name = "UNROLLING", .default_text = "unrolling.png"});
}

void declare_detect_vessel(Declare& d) {
    d.positional("photos", "PHOTOS", "", true, true);
    d.one({.names = "--out-dir",
           .value_name = "OUT_DIR",
           .help = "Folder for the masks (default: next to each photograph, as `<photo>_mask.png`, where `stitch` and "
                   "the GUI pick them up)"});
    d.flag("--cutout",
           "Also write each photograph with its background removed (`<photo>_cutout.png`, transparent background)");
    d.one({.names = "--max-size",
           .value_name = "MAX_SIZE",
           .help = "Working resolution: longer image side in pixels (0 = full resolution); the masks are written at "
                   "the photograph's size",
           .kind = Kind::USize,
           .default_text = "2000"});
}

void declare_fit_proxy(Declare& d) {
    d.positional("photos", "PHOTOS",
                 "One photograph, or several of the same vessel: they share one proxy (as when stitching); the outputs "
                 "are then numbered (`proxy_1.png`, …)",
                 true, true);
    d.greedy({.names = "--masks",
              .value_name = "MASKS",
              .help = "Masks in the same order (default: `<photo>_mask.png` if present, otherwise the vessel "
                      "detection)"});
    declare_camera_args(d);
    d.one({.names = "--overlay",
           .value_name = "OVERLAY",
           .help = "Overlay output: the re-projected photograph with axis, outline, ellipses and handles",
           .default_text = "proxy.png"});
    // Optional here, unlike the --unrolling of stitch: with no default text, FitArgs keeps it
    // empty unless it is given.
    d.one({.names = "--unrolling",
           .value_name = "UNROLLING",
           .help = "The photograph's own unrolling through the proxy"});
    d.one({.names = "--max-size",
           .value_name = "MAX_SIZE",
           .help = "Working resolution: longer image side in pixels (0 = full resolution)",
           .kind = Kind::USize,
           .default_text = "2000"});
}

// Builds the command tree in an order that matters: top-level settings first, then the
// subcommands, whose declare functions also fill shapes. CLI11 subcommands point back at their
// parent app, so the Definition lives on the heap and keeps its address when it is returned.
std::unique_ptr<Definition> build_definition() {
    auto def = std::make_unique<Definition>();
    CLI::App& app = def->app;
    app.set_version_flag("-V,--version", std::string(kName) + " " + kVersion, "Print version");
    app.set_help_flag("-h,--help", "Print help");
    // Exactly one subcommand; parse depends on this when it takes the front of the list of chosen
    // ones.
    app.require_subcommand(1);
    // Subcommands copy the option defaults of their parent when they are created, so this must
    // precede the calls to sub.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // declare is a plain function pointer: lambdas passed for it must not capture, and null means
    // that the command has no arguments besides help.
    const auto sub = [&](const char* name, const char* about, void (*declare)(Declare&)) {
        CLI::App* command = app.add_subcommand(name, about);
        command->set_help_flag("-h,--help", "Print help");
        if (declare) {
            Declare d(*def, command);
            declare(d);
        }
        return command;
    };
    def->render = sub("render", "Render one unrolling (and optionally grid, distortion maps, statistics)", declare_render);
    def->info = sub("info", "Print derived model quantities (bounds, regression, β_U range) as JSON", [](Declare& d) {
        declare_inputs(d);
        declare_param_args(d);
    });
    def->defaults = sub("defaults", "Print the default parameter file", nullptr);
    def->gui = sub("gui", "Open the graphical interface (also the default without arguments)", declare_gui);
    def->stitch = sub("stitch",
                      "Stitch photographs of a vessel taken from several sides into a mask and a cylindrical unrolling "
                      "(Tolvane et al. 2021, Sections 3.1–3.3)",
                      declare_stitch_args);
    def->animate = sub("animate",
                       "Render an animation between keyframes (JSON as saved by the GUI) to GIF and/or PNG frames",
                       declare_animate);
    def->prepare_model = sub("prepare-model",
                             "Create mask and cylindrical unrolling from a 3D model (PLY) whose axis is the Z axis (after "
                             "the optional 90° rotations)",
                             declare_prepare_model);
    def->prepare_photo = sub("prepare-photo",
                             "Create mask and cylindrical unrolling from a single photograph on a uniform background "
                             "(the GUI's single-photo conversion)",
                             declare_prepare_photo);
    def->detect_vessel = sub("detect-vessel",
                             "Detect the vessel in photographs whose background is not uniform (gradients, shadows, a "
                             "pedestal, a studio sweep) and write one mask per photograph; in front of a busy room "
                             "(bricks, wallpaper, planks) it finds no vessel",
                             declare_detect_vessel);
    def->fit_proxy = sub("fit-proxy",
                         "Fit the proxy geometry to one photograph: imaged axis, camera tilt and focal length, rim / "
                         "foot ellipses, handles. Prints them and writes an overlay image and the photograph's "
                         "unrolling",
                         declare_fit_proxy);
    // parse answers this command itself and never passes it to read_command.
    def->help = sub("help", "Print this message or the help of the given subcommand", [](Declare& d) {
        d.positional("command", "COMMAND", "Subcommand whose help to print", false, false);
    });
    return def;
}

// ---------------------------------------------------------------------------
// Normalising the words.

// A word that is a number once its leading minus sign is removed: digits
// with at most one decimal point (not first) and an optional exponent.
bool is_negative_number(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return false;
    const std::string_view body = std::string_view(word).substr(1);
    bool seen_dot = false;
    // Index of the exponent letter; a sign is accepted only directly after it, as in "-1e-5".
    std::optional<std::size_t> exponent;
    bool digit = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !seen_dot && !exponent && i > 0) {
            seen_dot = true;
        } else if ((c == 'e' || c == 'E') && !exponent && i > 0) {
            exponent = i;
        } else if ((c == '+' || c == '-') && exponent && *exponent + 1 == i) {
        } else {
            return false;
        }
    }
    // At least one digit is needed, and something must follow the exponent letter: "-1e" is not a
    // number. "-.5" and "-inf" have already failed in the loop, so an option with Hyphen::Numbers
    // takes them only when they are attached with an equals sign.
    return digit && (!exponent || *exponent + 1 < body.size());
}

// Whether a separate word may be taken as the value of an option.
bool accepts_as_value(Hyphen hyphen, const std::string& word) {
    // An empty word and a lone "-" do not look like options, so they pass in every Hyphen mode.
    if (word.empty() || word[0] != '-' || word == "-") return true;
    switch (hyphen) {
    case Hyphen::No: return false;
    case Hyphen::Numbers: return is_negative_number(word);
    case Hyphen::Any: return true;
    }
    return false;
}

// Returns a null pointer when the command has no such long name. Aliases count, so "texture" finds
// the same option object as "unrolling", which lets occurrence count them together.
const CLI::Option* find_long(const CLI::App* command, const std::string& name) {
    for (const CLI::Option* option : command->get_options())
        if (!option->get_lnames().empty() && option->check_lname(name)) return option;
    return nullptr;
}

const CLI::Option* find_short(const CLI::App* command, char name) {
    for (const CLI::Option* option : command->get_options())
        if (option->check_sname(std::string(1, name))) return option;
    return nullptr;
}

// The result serves both messages and the words handed to CLI11, so all aliases of an option end
// up under one name. The option must have a long or short name; a positional has neither, but
// find_long and find_short never return one.
std::string display_name(const CLI::Option* option) {
    if (!option->get_lnames().empty()) return "--" + option->get_lnames().front();
    return "-" + option->get_snames().front();
}

// Builds the error and leaves throwing it to the caller. next is null when the words have run out;
// the equals-sign hint appears only when the refused word is a negative number, as in "--tilt
// -0.5", not when it is another option.
CLI::ParseError missing_value(const CLI::Option* option, std::size_t wanted, const std::string* next) {
    const std::string name = display_name(option);
    std::string message = name + (wanted == 2 ? " needs two values" : " needs a value");
    if (next && is_negative_number(*next))
        message += "; to give a value that begins with a hyphen, attach it with an equals sign: " + name + "=" + *next;
    return CLI::ArgumentMismatch(message);
}

// Rewrites the words of one command into options with attached values,
// followed by "--" and the positional words.
class Normaliser {
public:
    // pos is the index of the first word after the subcommand. words is held by reference and must
    // outlive the object; it is read, not changed.
    Normaliser(const Definition& def, const CLI::App* command, std::vector<std::string>& words, std::size_t pos)
        : def_(def), command_(command), words_(words), pos_(pos) {}

    // Reads the words once and puts the options first: "a.jpg --reference 1 b.jpg" becomes
    // "--reference=1 -- a.jpg b.jpg". options_ is moved out at the end, so an object serves for
    // one call.
    std::vector<std::string> run() {
        bool only_positional = false;
        while (pos_ < words_.size()) {
            const std::string word = words_[pos_++];
            // An empty word and a lone "-" count as positional, as does everything after the first
            // "--", even another "--".
            if (only_positional || word.size() < 2 || word[0] != '-') {
                positional_.push_back(word);
            } else if (word == "--") {
                // The typed "--" is dropped; one is put back below if there are positional words.
                only_positional = true;
            } else if (word[1] == '-') {
                long_option(word);
            } else {
                short_cluster(word);
            }
        }
        std::vector<std::string> out = std::move(options_);
        if (!positional_.empty()) {
            // Keeps CLI11 from reading a positional word such as "-x.png" as an option.
            out.push_back("--");
            out.insert(out.end(), positional_.begin(), positional_.end());
        }
        return out;
    }

private:
    void long_option(const std::string& word) {
        // Only the first "=" separates, so a value may contain more of them. For "--tilt=-0.5" eq
        // is 6, the name is the four characters from index 2 and the attached value is "-0.5".
        const std::size_t eq = word.find('=');
        const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const CLI::Option* option = find_long(command_, name);
        if (!option) throw CLI::ExtrasError({word});
        std::optional<std::string> attached;
        // "--mask=" attaches an empty string, which differs from no attached value: the next word
        // is not taken for it.
        if (eq != std::string::npos) attached = word.substr(eq + 1);
        occurrence(option, std::move(attached));
    }

    void short_cluster(const std::string& word) {
        // Switches may share a word, and the first option that takes a value ends the cluster. In
        // render, "-ed0.5" gives "--enforce-isotropy" and "--uniformity=0.5", while "-ed 0.5"
        // takes the value from the next word.
        for (std::size_t i = 1; i < word.size(); ++i) {
            const CLI::Option* option = find_short(command_, word[i]);
            // The error shows the whole word if its first letter is unknown and otherwise only the
            // part not yet used: "-ez" is reported as "-z".
            if (!option) throw CLI::ExtrasError({i == 1 ? word : "-" + word.substr(i)});
            if (def_.shape(option).arity == Arity::Flag) {
                // "-e=1": the value attached to a switch is refused by name.
                if (i + 1 < word.size() && word[i + 1] == '=') {
                    occurrence(option, word.substr(i + 2));
                    return;
                }
                occurrence(option, std::nullopt);
                continue;
            }
            std::optional<std::string> attached;
            if (i + 1 < word.size()) {
                std::string rest = word.substr(i + 1);
                // Drops one equals sign, so "-d=0.5" and "-d0.5" mean the same.
                if (rest.front() == '=') rest.erase(0, 1);
                attached = std::move(rest);
            }
            occurrence(option, std::move(attached));
            return;
        }
    }

    // Handles one appearance of an option: checks how often it came, collects its values from the
    // attached text and the following words, and appends the result to options_. It advances pos_,
    // so run continues after the words taken here.
    void occurrence(const CLI::Option* option, std::optional<std::string> attached) {
        const OptionShape& shape = def_.shape(option);
        const std::string name = display_name(option);
        // Counts per option object, so "-m a.png --mask b.png" is refused although the names
        // differ. Repeatable options skip the count through short-circuiting.
        if (!shape.repeatable && ++seen_[option] > 1) throw CLI::ArgumentMismatch(name + " may be given only once");
        if (shape.arity == Arity::Flag) {
            if (attached) throw CLI::ArgumentMismatch(name + " takes no value, but '" + *attached + "' was given");
            options_.push_back(name);
            return;
        }
        std::vector<std::string> values;
        // An attached value counts as the first one, so "--size=800 600" is complete after one
        // more word, and "--masks=a.png b.png" still takes b.png.
        if (attached) values.push_back(std::move(*attached));
        const std::size_t wanted = shape.arity == Arity::Pair ? 2 : 1;
        while (values.size() < wanted) {
            // The bounds test must come first, as the words may end before the option has its
            // values.
            if (pos_ >= words_.size() || !accepts_as_value(shape.hyphen, words_[pos_]))
                throw missing_value(option, wanted, pos_ < words_.size() ? &words_[pos_] : nullptr);
            values.push_back(words_[pos_++]);
        }
        if (shape.arity == Arity::Greedy)
            while (pos_ < words_.size() && accepts_as_value(shape.hyphen, words_[pos_])) values.push_back(words_[pos_++]);
        // One word per value. Attached this way, a value such as "-0.5" cannot be mistaken for an
        // option by CLI11.
        for (const auto& value : values) options_.push_back(name + "=" + value);
    }

    const Definition& def_;
    const CLI::App* command_;
    std::vector<std::string>& words_;
    std::size_t pos_;
    std::vector<std::string> options_;
    std::vector<std::string> positional_;
    std::map<const CLI::Option*, int> seen_;
};

// The normalised words for CLI11, without the program name.
std::vector<std::string> normalise(const Definition& def, std::vector<std::string> words) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < words.size()) {
        const std::string& word = words[pos];
        if (word.size() >= 2 && word[0] == '-') {
            // Only the help and version switches precede the subcommand.
            if (word == "-h" || word == "--help" || word == "-V" || word == "--version") {
                out.push_back(word);
                ++pos;
                continue;
            }
            throw CLI::ExtrasError({word});
        }
        const CLI::App* command = nullptr;
        // With a filter, get_subcommands returns the declared subcommands; without an argument, as
        // in parse, it returns those found on the command line.
        for (const CLI::App* candidate : def.app.get_subcommands([](const CLI::App*) { return true; }))
            if (candidate->get_name() == word) command = candidate;
        if (!command) throw CLI::ArgumentMismatch("unknown subcommand '" + word + "'");
        out.push_back(word);
        // Everything after the subcommand belongs to it, so a second subcommand name is treated as
        // a positional word or a value and cannot start another command.
        const auto rest = Normaliser(def, command, words, pos + 1).run();
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reading the records back.

class Reader {
public:
    // Usable only after CLI11 has parsed, since it reads the results stored in the options of the
    // chosen command.
    Reader(const Definition& def, const CLI::App* command) : def_(def), command_(command) {}

    // CLI11's get_option throws for a name the command does not have. Names passed to Reader must
    // therefore match the declaration of that very subcommand; a mismatch shows up only when the
    // subcommand is run.
    const CLI::Option* option(const std::string& name) const { return command_->get_option(name); }

    std::optional<std::string> text(const std::string& name) const {
        const CLI::Option* o = option(name);
        // The option was not given: the default text stands in and is converted like a typed
        // value; without one the result is std::nullopt.
        if (o->count() == 0) return def_.shape(o).default_text;
        return o->results().front();
    }
    // Unlike text, this ignores default_text; an option that was not given yields an empty list.
    std::vector<std::string> texts(const std::string& name) const {
        const CLI::Option* o = option(name);
        return o->count() == 0 ? std::vector<std::string>{} : o->results();
    }
    bool flag(const std::string& name) const { return option(name)->count() > 0; }

    // Yields an empty path if there is neither a value nor a default. Its callers use it only for
    // options that are required or have default text; optional_path serves the rest.
    Path path(const std::string& name) const { return Path(text(name).value_or(std::string())); }
    std::optional<Path> optional_path(const std::string& name) const {
        const auto t = text(name);
        return t ? std::optional<Path>(Path(*t)) : std::nullopt;
    }
    std::vector<Path> paths(const std::string& name) const {
        std::vector<Path> out;
        for (const auto& t : texts(name)) out.emplace_back(t);
        return out;
    }
    // A bad number would also give std::nullopt here, but the validator has refused it before a
    // Reader exists, so an empty result means that the option is absent.
    std::optional<double> f64(const std::string& name) const {
        const auto t = text(name);
        return t ? parse_f64(*t) : std::nullopt;
    }
    // T has to match the Kind declared for the option, for instance std::uint32_t with U32,
    // because the same conversion has then already succeeded in check_word.
    template <class T>
    std::optional<T> unsigned_int(const std::string& name) const {
        const auto t = text(name);
        return t ? parse_unsigned_as<T>(*t) : std::nullopt;
    }

private:
    const Definition& def_;
    const CLI::App* command_;
};

Inputs read_inputs(const Reader& r) {
    Inputs in;
    in.mask = r.path("--mask");
    in.unrolling = r.path("--unrolling");
    in.params = r.optional_path("--params");
    in.mask_prep = r.flag("--mask-prep");
    in.mask_half = r.text("--mask-half");
    in.mask_center = r.f64("--mask-center");
    in.mask_rotation = r.f64("--mask-rotation");
    in.no_fill_holes = r.flag("--no-fill-holes");
    in.save_mask = r.optional_path("--save-mask");
    return in;
}

ParamArgs read_param_args(const Reader& r) {
    ParamArgs p;
    p.interpolation_factor = r.f64("--interpolation-factor");
    p.uniformity = r.f64("--uniformity");
    p.beta_u = r.f64("--beta-u");
    p.no_restrict = r.flag("--no-restrict");
    p.radius_factor = r.f64("--radius-factor");
    p.enforce_isotropy = r.flag("--enforce-isotropy");
    p.rotation = r.f64("--rotation");
    p.vertical_shift = r.f64("--vertical-shift");
    p.crop_top = r.f64("--crop-top");
    p.crop_bottom = r.f64("--crop-bottom");
    p.crop_left = r.f64("--crop-left");
    p.crop_right = r.f64("--crop-right");
    p.input_scale = r.f64("--input-scale");
    p.output_resolution = r.unsigned_int<std::uint32_t>("--output-resolution");
    p.no_image = r.flag("--no-image");
    p.smoothing = r.f64("--smoothing");
    p.smoothness = r.f64("--smoothness");
    p.tilt = r.f64("--tilt");
    p.grid = r.flag("--grid");
    p.grid_uniform = r.flag("--grid-uniform");
    p.grid_lines_vertical = r.unsigned_int<std::uint32_t>("--grid-lines-vertical");
    p.grid_lines_horizontal = r.unsigned_int<std::uint32_t>("--grid-lines-horizontal");
    p.grid_thickness = r.unsigned_int<std::uint32_t>("--grid-thickness");
    // Order and duplicates are kept: "--optimize alpha --optimize alpha,radius" gives alpha,
    // alpha, radius.
    for (const auto& word : r.texts("--optimize"))
        for (auto& piece : split_commas(word)) p.optimize.push_back(std::move(piece));
    // weights stays empty unless the option was given. The fallback 0.0 is not expected to apply,
    // as the validator has checked each piece with the same splitting and the same parse_f64.
    if (r.option("--weights")->count() > 0) {
        p.weights.emplace();
        for (const auto& word : r.texts("--weights"))
            for (const auto& piece : split_commas(word)) p.weights->push_back(parse_f64(piece).value_or(0.0));
    }
    p.max_iterations = r.unsigned_int<std::uint32_t>("--max-iterations");
    p.seed = r.unsigned_int<std::uint64_t>("--seed");
    return p;
}

CameraArgs read_camera_args(const Reader& r) {
    CameraArgs c;
    // The declared default "auto" already comes back from text, so this fallback only repeats it;
    // tilt has no default and stays empty when absent.
    c.focal = r.text("--focal").value_or("auto");
    c.tilt = r.f64("--tilt");
    c.matcher = r.text("--matcher").value_or("builtin");
    return c;
}

// Copies the parsed options into the argument struct of the chosen subcommand, which it recognises
// by comparing pointers with those in def. The last block has no test and handles whatever is
// left, so a new subcommand needs its own branch before it.
Command read_command(const Definition& def, const CLI::App* command) {
    const Reader r(def, command);
    if (command == def.render) {
        RenderArgs a;
        a.inputs = read_inputs(r);
        a.params = read_param_args(r);
        a.output = r.path("--output");
        a.distortion_maps = r.flag("--distortion-maps");
        a.distortion_quality = r.f64("--distortion-quality");
        a.stats = r.optional_path("--stats");
        a.save_params = r.optional_path("--save-params");
        return a;
    }
    if (command == def.info) return InfoArgs{read_inputs(r), read_param_args(r)};
    if (command == def.defaults) return DefaultsArgs{};
    if (command == def.gui) {
        GuiArgs a;
        a.project = r.optional_path("project");
        a.mask = r.optional_path("--mask");
        a.texture = r.optional_path("--texture");
        a.photo = r.optional_path("--photo");
        a.params = r.optional_path("--params");
        a.stage = r.text("--stage");
        a.screenshot = r.optional_path("--screenshot");
        a.theme = r.text("--theme");
        // Each --size occurrence adds two numbers, so a repeated one makes the vector longer than
        // two.
        if (r.option("--size")->count() > 0) {
            a.size.emplace();
            for (const auto& word : r.texts("--size")) a.size->push_back(parse_f32(word).value_or(0.0f));
        }
        a.overlay = r.unsigned_int<std::size_t>("--overlay");
        a.model = r.optional_path("--model");
        a.stitch = r.paths("--stitch");
        return a;
    }
    if (command == def.stitch) {
        StitchArgs a;
        a.photos = r.paths("photos");
        a.masks = r.paths("--masks");
        a.detect_vessel = r.flag("--detect-vessel");
        // The fallbacks in these calls repeat the declared default texts. They do not take effect
        // as long as both exist, since text returns the default; keep the two equal when one
        // changes.
        a.reference = r.unsigned_int<std::size_t>("--reference").value_or(0);
        a.keep_handles = r.flag("--keep-handles");
        a.no_elastic = r.flag("--no-elastic");
        a.blend_levels = r.unsigned_int<std::size_t>("--blend-levels").value_or(5);
        a.max_view_angle = r.f64("--max-view-angle").value_or(80.0);
        a.camera = read_camera_args(r);
        a.max_size = r.unsigned_int<std::size_t>("--max-size").value_or(2000);
        a.mask = r.path("--mask");
        a.unrolling = r.path("--unrolling");
        a.views = r.optional_path("--views");
        return a;
    }
    if (command == def.animate) {
        AnimateArgs a;
        a.inputs = read_inputs(r);
        a.keyframes = r.path("--keyframes");
        a.gif = r.optional_path("--gif");
        a.frames = r.optional_path("--frames");
        return a;
    }
    if (command == def.prepare_model) {
        ModelArgs a;
        a.model = r.path("--model");
        a.model_texture = r.optional_path("--model-texture");
        a.rotate = r.texts("--rotate");
        a.width = r.unsigned_int<std::size_t>("--width").value_or(2000);
        a.brightness = r.f64("--brightness").value_or(3.141592653589793);
        a.mask = r.path("--mask");
        a.unrolling = r.path("--unrolling");
        return a;
    }
    if (command == def.prepare_photo) {
        PhotoArgs a;
        a.photo = r.path("--photo");
        a.center = r.f64("--center").value_or(0.5);
        a.rotation = r.f64("--rotation").value_or(0.0);
        a.mask = r.path("--mask");
        a.unrolling = r.path("--unrolling");
        return a;
    }
    if (command == def.detect_vessel) {
        DetectArgs a;
        a.photos = r.paths("photos");
        a.out_dir = r.optional_path("--out-dir");
        a.cutout = r.flag("--cutout");
        a.max_size = r.unsigned_int<std::size_t>("--max-size").value_or(2000);
        return a;
    }
    // Only fit-proxy remains at this point, because parse handles help before calling this
    // function.
    FitArgs a;
    a.photos = r.paths("photos");
    a.masks = r.paths("--masks");
    a.camera = read_camera_args(r);
    a.overlay = r.path("--overlay");
    a.unrolling = r.optional_path("--unrolling");
    a.max_size = r.unsigned_int<std::size_t>("--max-size").value_or(2000);
    return a;
}

// CLI11's exit writes the message into the given streams and returns its own exit code, which is
// ignored: a usage error ends with code 2, and the caller receives the text instead of having it
// printed.
ParseExit usage_error(const CLI::App& app, const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    app.exit(e, out, err);
    return ParseExit{2, out.str(), err.str()};
}

}  // namespace

std::variant<Cli, ParseExit> parse(std::span<const std::string> args) {
    const auto def = build_definition();
    CLI::App& app = def->app;
    // The first element is the program name. This test also keeps args.begin() + 1 below within
    // the span when it is empty. The help goes into the error text, with code 2.
    if (args.size() < 2) return ParseExit{2, {}, app.help()};

    // CLI::Success and CLI::ValidationError both derive from CLI::ParseError, so their handlers
    // must stand before the general one. normalise throws errors of the same family and therefore
    // has to be called inside the block.
    try {
        auto words = normalise(*def, std::vector<std::string>(args.begin() + 1, args.end()));
        // CLI11 expects this vector in reverse order, because it takes words from its back.
        std::ranges::reverse(words);
        app.parse(words);
    } catch (const CLI::Success& e) {  // help and version
        std::ostringstream out;
        std::ostringstream err;
        app.exit(e, out, err);
        return ParseExit{0, out.str(), err.str()};
    } catch (const CLI::ValidationError& e) {
        // CLI11 puts the option's name and ": " in front of the message, but
        // a hidden option has no name there; its message names it already.
        std::string message = e.what();
        if (message.starts_with(": ")) return usage_error(app, CLI::ValidationError(message.substr(2)));
        return usage_error(app, e);
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e);
    }

    const auto chosen = app.get_subcommands();
    // The list is not empty here, because a parse without a subcommand has already thrown under
    // require_subcommand(1).
    const CLI::App* command = chosen.front();
    if (command == def->help) {
        const CLI::Option* named = command->get_option("command");
        // The top level's own help: App::help would describe the chosen
        // subcommand, which is `help` itself.
        if (named->count() == 0)
            return ParseExit{0, app.get_formatter()->make_help(&app, kName, CLI::AppFormatMode::Normal), {}};
        const std::string& name = named->results().front();
        for (const CLI::App* candidate : app.get_subcommands([](const CLI::App*) { return true; }))
            if (candidate->get_name() == name) return ParseExit{0, candidate->help(kName), {}};
        return usage_error(app, CLI::ArgumentMismatch("unknown subcommand '" + name + "'"));
    }
    // def is destroyed on return, so nothing in the result may refer to it; Reader hands out
    // strings, paths and numbers by value.
    return Cli{read_command(*def, command)};
}

}  // namespace ostrel::cli

#pragma GCC diagnostic pop
