#pragma once
// The argument records of the ten subcommands, as the parser fills them.
// Fields are in declaration order, which is also the order of the help
// listing. Optional fields are empty when their option was not given; fields
// with a default are never empty.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/app/error.hpp"
#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/core/params.hpp"

namespace ostrel::cli {

using Path = std::filesystem::path;

// Input files of one unrolling and the mask-preparation settings (render,
// info, animate).
struct Inputs {
    Path mask;
    Path unrolling;
    std::optional<Path> params;
    bool mask_prep = false;
    std::optional<std::string> mask_half;  // "left" or "right"
    std::optional<double> mask_center;
    std::optional<double> mask_rotation;
    bool no_fill_holes = false;
    std::optional<Path> save_mask;

    bool operator==(const Inputs&) const = default;
};

// Overrides of single parameter fields (render, info). A switch can only
// push its field one way.
struct ParamArgs {
    std::optional<double> interpolation_factor;
    std::optional<double> uniformity;
    std::optional<double> beta_u;
    bool no_restrict = false;
    std::optional<double> radius_factor;
    bool enforce_isotropy = false;
    std::optional<double> rotation;
    std::optional<double> vertical_shift;
    std::optional<double> crop_top;
    std::optional<double> crop_bottom;
    std::optional<double> crop_left;
    std::optional<double> crop_right;
    std::optional<double> input_scale;
    std::optional<std::uint32_t> output_resolution;
    bool no_image = false;
    std::optional<double> smoothing;
    std::optional<double> smoothness;
    std::optional<double> tilt;
    bool grid = false;
    bool grid_uniform = false;
    std::optional<std::uint32_t> grid_lines_vertical;
    std::optional<std::uint32_t> grid_lines_horizontal;
    std::optional<std::uint32_t> grid_thickness;
    std::vector<std::string> optimize;  // each "alpha", "uniformity" or "radius"
    std::optional<std::vector<double>> weights;
    std::optional<std::uint32_t> max_iterations;
    std::optional<std::uint64_t> seed;

    // Applies the given fields onto `params` in declaration order. Fails,
    // leaving `params` partly changed, when `weights` does not hold exactly
    // four values.
    app::Result<void> apply(Params& params) const;

    bool operator==(const ParamArgs&) const = default;
};

// The smoothing of the window's 0..1 "Smoothness" slider: 1e-6 at or below
// 0, 1 at or above 1, else (1000^s − 1) / 999 × 0.999999 + 1e-6.
double smoothing_from_smoothness(double s);

// Camera of the photographs and feature matcher (stitch, fit-proxy).
struct CameraArgs {
    std::string focal = "auto";  // judged by `focal(CameraArgs)`
    std::optional<double> tilt;  // degrees, positive = looking down
    std::string matcher = "builtin";  // "builtin" or "xfeat"

    bool operator==(const CameraArgs&) const = default;
};

// "auto" → Auto; "inf" or "orthographic" → Orthographic; a real number
// above 1 → Fixed; anything else fails with
// "--focal: a focal length in mm, `inf` or `auto`".
app::Result<Focal> focal(const CameraArgs& camera);

struct StitchArgs {
    std::vector<Path> photos;
    std::vector<Path> masks;
    bool detect_vessel = false;
    std::size_t reference = 0;
    bool keep_handles = false;
    bool no_elastic = false;
    std::size_t blend_levels = 5;
    double max_view_angle = 80.0;
    CameraArgs camera;
    std::size_t max_size = 2000;
    Path mask = "mask.png";
    Path unrolling = "unrolling.png";
    std::optional<Path> views;

    bool operator==(const StitchArgs&) const = default;
};

struct RenderArgs {
    Inputs inputs;
    ParamArgs params;
    Path output = "output.png";
    bool distortion_maps = false;
    std::optional<double> distortion_quality;
    std::optional<Path> stats;
    std::optional<Path> save_params;

    bool operator==(const RenderArgs&) const = default;
};

struct InfoArgs {
    Inputs inputs;
    ParamArgs params;

    bool operator==(const InfoArgs&) const = default;
};

struct DefaultsArgs {
    bool operator==(const DefaultsArgs&) const = default;
};

struct GuiArgs {
    std::optional<Path> project;
    std::optional<Path> mask;
    std::optional<Path> texture;
    std::optional<Path> photo;
    std::optional<Path> params;
    std::optional<std::string> stage;  // "source", "prepare" or "unroll"
    std::optional<Path> screenshot;
    std::optional<std::string> theme;  // "dark" or "light"
    std::optional<std::vector<float>> size;  // width, height (two more per repeated occurrence)
    std::optional<std::size_t> overlay;
    std::optional<Path> model;
    std::vector<Path> stitch;

    bool operator==(const GuiArgs&) const = default;
};

struct AnimateArgs {
    Inputs inputs;
    Path keyframes;
    std::optional<Path> gif;
    std::optional<Path> frames;

    bool operator==(const AnimateArgs&) const = default;
};

struct ModelArgs {
    Path model;
    std::optional<Path> model_texture;
    std::vector<std::string> rotate;  // each "x", "y" or "z", in the order given
    std::size_t width = 2000;
    double brightness = 3.141592653589793;
    Path mask = "mask.png";
    Path unrolling = "unrolling.png";

    bool operator==(const ModelArgs&) const = default;
};

struct PhotoArgs {
    Path photo;
    double center = 0.5;
    double rotation = 0.0;
    Path mask = "mask.png";
    Path unrolling = "unrolling.png";

    bool operator==(const PhotoArgs&) const = default;
};

struct DetectArgs {
    std::vector<Path> photos;
    std::optional<Path> out_dir;
    bool cutout = false;
    std::size_t max_size = 2000;

    bool operator==(const DetectArgs&) const = default;
};

struct FitArgs {
    std::vector<Path> photos;
    std::vector<Path> masks;
    CameraArgs camera;
    Path overlay = "proxy.png";
    std::optional<Path> unrolling;
    std::size_t max_size = 2000;

    bool operator==(const FitArgs&) const = default;
};

// One alternative per subcommand, in the order of the help listing.
using Command = std::variant<RenderArgs, InfoArgs, DefaultsArgs, GuiArgs, StitchArgs, AnimateArgs, ModelArgs,
                             PhotoArgs, DetectArgs, FitArgs>;

struct Cli {
    Command command;
    bool operator==(const Cli&) const = default;
};

}  // namespace ostrel::cli
