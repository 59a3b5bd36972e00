// The render, info and defaults subcommands.

#include <array>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/cli.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/app/load.hpp"
#include "ostrel/app/output_check.hpp"
#include "ostrel/app/render_memory.hpp"
#include "ostrel/core/distortion.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/optimize.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/render/render.hpp"

namespace ostrel::cli {
namespace {

app::Result<void> write_stdout(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return std::unexpected(app::Error("cannot write to standard output"));
    return {};
}

// The model's key figures: the first ten keys of the statistics file.
json::Value model_figures(const Contour& contour, const Model& model, const Params& params, const Texture& texture) {
    const auto [cols, rows] = image_lattice_size(params, texture.width, texture.height);
    json::Value v = json::Value::object();
    v["mask_height_px"] = contour.height();
    v["arc_length_px"] = contour.arc_length();
    v["profile_samples"] = contour.profile.heights.size();
    v["regression_slope"] = model.regression_slope;
    v["regression_intercept"] = model.regression_intercept;
    v["beta_u_lower"] = model.beta_u_lower;
    v["beta_u_upper"] = model.beta_u_upper;
    v["beta_u"] = model.beta_u;
    v["if_curve_a"] = model.if_curve_a;
    v["lattice"] = json::Value::array({cols, rows});
    return v;
}

// Cells per side of the distortion lattice: quality × 500 in 32-bit floats,
// saturated.
std::size_t distortion_cells(double quality) {
    return saturating_cast<std::size_t>(static_cast<float>(quality) * 500.0f);
}

// The output's components as a path names them: empty ones (a trailing
// separator) and "." do not count.
std::vector<Path> components(const Path& output) {
    std::vector<Path> parts;
    for (const Path& part : output)
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

// Where a distortion map of the kind goes: "<stem>_<kind>.png" in place of
// the output's last component, the stem being that component's file stem.
// An output that names no file ("..", "/", ".") has no stem, so its maps are
// "output_<kind>.png" inside it; "dd/" names the file dd, so its maps are
// dd_<kind>.png beside it.
Path map_path(const Path& output, std::string_view kind) {
    std::vector<Path> parts = components(output);
    const bool names_file = !parts.empty() && parts.back() != ".." && !parts.back().has_root_path();
    std::string stem = "output";
    Path folder = output;
    if (names_file) {
        const std::string own = parts.back().stem().string();
        if (!own.empty() && text::utf8_lossy(own) == own) stem = own;
        parts.pop_back();
        folder.clear();
        for (const Path& part : parts) folder /= part;
    }
    return folder / fmt::format("{}_{}.png", stem, kind);
}

app::Result<void> write_json_file(const Path& path, const json::Value& value) {
    return app::with_context(io::write_file_atomic(path, json::write(value, json::Form::Pretty)),
                        [&] { return "cannot write " + path.string(); });
}

// The files render writes, as far as the arguments tell: the image unless it
// is switched off here, the distortion maps, the statistics, the parameters
// and the prepared mask.
std::vector<PlannedOutput> render_outputs(const RenderArgs& args) {
    std::vector<PlannedOutput> outputs;
    if (!args.params.no_image) outputs.push_back({args.output, "--output"});
    if (args.distortion_maps)
        for (DistortionKind kind : distortion_kinds)
            outputs.push_back({map_path(args.output, distortion_kind_name(kind)), "--distortion-maps"});
    if (args.stats) outputs.push_back({*args.stats, "--stats"});
    if (args.save_params) outputs.push_back({*args.save_params, "--save-params"});
    if (args.inputs.save_mask) outputs.push_back({*args.inputs.save_mask, "--save-mask"});
    return outputs;
}

}  // namespace

app::Result<void> render(RenderArgs args) {
    if (auto checked = check_outputs(files_read(args.inputs), render_outputs(args)); !checked) return checked;
    auto loaded = load_later(args.inputs, args.params);
    if (!loaded) return std::unexpected(loaded.error());
    Params params = loaded->params;
    const Contour& contour = loaded->contour;
    if (args.distortion_quality) params.distortion_quality = *args.distortion_quality;
    if (auto ok = app::check_render_memory(params, loaded->texture.width, loaded->texture.height, args.distortion_maps); !ok)
        return ok;

    // The unrolling's pixels are decoded while the model and the image's
    // geometry, which need only its size, are made. An error in them still
    // comes first, as it did when the unrolling was read before anything else.
    io::PendingImage& pending = loaded->texture;
    const std::size_t texture_height = pending.height;
    std::optional<Texture> decoded;
    const auto wait_for_texture = [&]() -> app::Result<void> {
        if (decoded) return {};
        auto image = pending.image.get();
        if (!image) return std::unexpected(std::move(image).error());
        decoded = std::move(*image);
        return {};
    };
    const auto fail = [&](app::Error error) -> app::Result<void> {
        if (auto ok = wait_for_texture(); !ok) return ok;
        return std::unexpected(std::move(error));
    };

    std::optional<double> objective;
    if (!args.params.optimize.empty()) {
        auto result = optimize::optimize(contour, params, texture_height);
        if (!result) return fail(app::Error(result.error()));
        if (auto ok = wait_for_texture(); !ok) return ok;
        std::fputs(fmt::format("optimised: alpha = {}, uniformity = {}, radius factor = {} (objective {}, {} "
                               "evaluations, {})\n",
                               text::fixed(result->params.interpolation_factor, 4), result->params.uniformity.text(),
                               text::fixed(result->params.radius_factor, 4), text::fixed(result->objective, 6),
                               result->evaluations, result->status)
                       .c_str(),
                   stderr);
        objective = result->objective;
        params = result->params;
    }

    auto model = Model::create(contour, params, texture_height);
    if (!model) return fail(app::Error(model.error()));

    const bool want_distortion = args.stats.has_value() || args.distortion_maps;
    if (!params.image_enabled && !params.grid.enabled && !want_distortion)
        return fail(app::Error(
            "nothing to render: the image is disabled and no grid, distortion maps or statistics were requested"));

    std::optional<ImageLayout> layout = image_layout(*model, pending.width, pending.height);
    if (auto ok = wait_for_texture(); !ok) return ok;
    const Texture& texture = *decoded;

    std::array<std::size_t, 2> output_size{0, 0};
    const std::optional<Rendered> image = ostrel::render(*model, std::move(layout), texture);
    // The image is compressed while the distortion maps are made, and they
    // while one another are; files are written in the same order as before.
    std::vector<Rendered> maps;  // declared before the writer, which reads them until it is gone
    io::ImageWriter writer;
    if (image) {
        writer.add(args.output, image->canvas);
        output_size = {image->canvas.width, image->canvas.height};
    } else if (params.image_enabled) {
        // The image was asked for but the cropped texture leaves fewer than
        // two lattice columns or rows: succeeding without writing it would
        // hide the problem.
        return std::unexpected(app::Error(
            "nothing to render: the cropped texture at this input scale leaves fewer than two lattice columns or "
            "rows"));
    }

    // A failure after the image was made leaves the image written.
    const auto fail_after_image = [&](app::Error error) -> app::Result<void> {
        if (auto ok = writer.write(); !ok) return ok;
        return std::unexpected(std::move(error));
    };
    json::Value sums = nullptr;
    json::Value lattice = nullptr;
    if (want_distortion) {
        const std::size_t n = distortion_cells(params.distortion_quality);
        if (n < 2) return fail_after_image(app::Error("distortion quality too low"));
        std::optional<DistortionMap> map;
        try {
            if (n > std::numeric_limits<std::size_t>::max() / n / 8) throw std::bad_alloc();
            map = model->distortion_wh(n, n);
        } catch (const std::bad_alloc&) {
            return fail_after_image(app::Error(fmt::format(
                "distortion lattice of {} × {} cells does not fit in memory; lower the distortion quality", n, n)));
        }
        sums = json::Value::array();
        for (std::size_t k = 0; k < 4; ++k) {
            std::array<double, 4> weights{0.0, 0.0, 0.0, 0.0};
            weights[k] = 1.0;
            sums.push_back(map->total_weighted_error(weights));
        }
        lattice = n;
        if (args.distortion_maps) {
            maps.reserve(distortion_kinds.size());  // the writer holds on to the canvases
            for (DistortionKind kind : distortion_kinds) {
                maps.push_back(render_distortion(*map, kind, params.output_resolution));
                writer.add(map_path(args.output, distortion_kind_name(kind)), maps.back().canvas);
            }
        }
    }
    if (auto ok = writer.write(); !ok) return std::unexpected(ok.error());

    if (args.save_params)
        if (auto ok = app::with_context(io::write_file_atomic(*args.save_params, params.serialize(json::Form::Pretty)),
                                   [&] { return "cannot write " + args.save_params->string(); });
            !ok)
            return std::unexpected(ok.error());

    if (args.stats) {
        json::Value stats = model_figures(contour, *model, params, texture);
        stats["output_size"] = json::Value::array({output_size[0], output_size[1]});
        stats["distortion_sums"] = std::move(sums);
        stats["distortion_lattice"] = std::move(lattice);
        stats["optimisation_objective"] = objective ? json::Value(*objective) : json::Value(nullptr);
        stats["params"] = params.to_json();
        if (auto ok = write_json_file(*args.stats, stats); !ok) return std::unexpected(ok.error());
    }
    return {};
}

app::Result<void> info(InfoArgs args) {
    if (args.inputs.save_mask)
        if (auto checked = check_outputs(files_read(args.inputs), std::vector<PlannedOutput>{
                                                                      {*args.inputs.save_mask, "--save-mask"}});
            !checked)
            return checked;
    auto loaded = load(args.inputs, args.params);
    if (!loaded) return std::unexpected(loaded.error());
    auto model = Model::create(loaded->contour, loaded->params, loaded->texture.height);
    if (!model) return std::unexpected(app::Error(model.error()));
    const json::Value figures = model_figures(loaded->contour, *model, loaded->params, loaded->texture);
    return write_stdout(json::write(figures, json::Form::Pretty) + "\n");
}

app::Result<void> defaults() { return write_stdout(Params::defaults().serialize(json::Form::Pretty) + "\n"); }

}  // namespace ostrel::cli
