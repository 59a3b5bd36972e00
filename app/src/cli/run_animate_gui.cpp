// The animate and gui subcommands.

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/animation.hpp"
#include "ostrel/app/cli.hpp"
#include "ostrel/app/gui.hpp"
#include "ostrel/app/gui_options.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/app/load.hpp"
#include "ostrel/app/output_check.hpp"
#include "ostrel/app/startup.hpp"

namespace ostrel::cli {

namespace {

// The names of the frame sequence: "frame_" and at least five digits.
bool is_frame_name(std::string_view name) {
    constexpr std::string_view head = "frame_", tail = ".png";
    if (!name.starts_with(head) || !name.ends_with(tail)) return false;
    const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (digits.size() < 5) return false;
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

app::Result<void> animate(AnimateArgs args) {
    if (!args.gif && !args.frames) return std::unexpected(app::Error("give --gif and/or --frames"));
    {
        std::vector<Path> inputs = files_read(args.inputs);
        inputs.push_back(args.keyframes);
        std::vector<PlannedOutput> outputs;
        if (args.gif) outputs.push_back({*args.gif, "--gif"});
        if (args.inputs.save_mask) outputs.push_back({*args.inputs.save_mask, "--save-mask"});
        std::vector<PlannedSeries> series;
        if (args.frames) series.push_back({*args.frames, "--frames", is_frame_name});
        if (auto checked = check_outputs(inputs, outputs, series); !checked) return checked;
    }

    auto text = io::read_text_file(args.keyframes);
    if (!text) return std::unexpected(std::move(text).error());
    auto parsed = Animation::deserialize(*text);
    if (!parsed) return std::unexpected(app::Error(std::move(parsed).error()).context("invalid keyframe file"));
    const Animation animation = std::move(*parsed);

    auto mask = io::load_rgba(args.inputs.mask);
    if (!mask) return std::unexpected(std::move(mask).error());
    mask = mask_for_profile(args.inputs, std::move(*mask));
    if (!mask) return std::unexpected(std::move(mask).error());
    auto unrolling = io::load_rgba(args.inputs.unrolling);
    if (!unrolling) return std::unexpected(std::move(unrolling).error());

    // The count overwrites itself on a terminal; the command line never cancels.
    bool shown = false;
    auto frames = animation::render_frames(*mask, *unrolling, animation, [&](std::size_t done, std::size_t total) {
        fmt::print(stderr, "\rframe {}/{}", done, total);
        std::fflush(stderr);
        shown = true;
        return true;
    });
    // Closes the progress line, also before an error report.
    if (shown) std::fputc('\n', stderr);
    if (!frames) return std::unexpected(std::move(frames).error());

    // The GIF first: when it fails, no frame files are written.
    if (args.gif)
        if (auto ok = animation::write_gif(*args.gif, *frames, animation.fps); !ok) return ok;
    if (args.frames)
        if (auto ok = animation::write_png_sequence(*args.frames, "frame", *frames); !ok) return ok;
    return {};
}

Options gui_options(const GuiArgs& args, std::optional<Params> params) {
    Options options;
    options.project = args.project;
    options.mask = args.mask;
    options.texture = args.texture;
    options.photo = args.photo;
    options.model = args.model;
    options.params = std::move(params);
    options.stitch = args.stitch;
    options.overlay = args.overlay;
    options.stage = args.stage;
    if (args.theme) options.theme = *args.theme == "dark";
    // The parser takes exactly two values for --size.
    if (args.size && args.size->size() >= 2) options.size = std::pair{(*args.size)[0], (*args.size)[1]};
    options.screenshot = args.screenshot;
    return options;
}

app::Result<Options> gui_options(const GuiArgs& args) {
    std::optional<Params> params;
    if (args.params) {
        // A pipe or device that nobody writes would hold the start in its
        // open; a folder fails at once, with the system's reason.
        std::error_code ec;
        if (auto why = io::not_a_regular_file(*args.params);
            why && *why == io::kNotARegularFile && !std::filesystem::is_directory(*args.params, ec))
            return std::unexpected(app::Error(args.params->string() + ": " + *why));
        auto text = io::read_text_file(*args.params);
        if (!text) return std::unexpected(std::move(text).error());
        auto read = Params::deserialize(*text);
        if (!read) return std::unexpected(app::Error(std::move(read).error()));
        params = std::move(*read);
    }
    return gui_options(args, std::move(params));
}

app::Result<void> gui(GuiArgs args) {
    if (args.screenshot) {
        // The photographs to stitch or convert come with the masks the
        // window finds beside them: inputs as much as the photographs.
        std::vector<Path> photographs = args.stitch;
        if (args.photo) photographs.push_back(*args.photo);
        std::vector<Path> inputs = photographs_and_masks(photographs, {});
        for (const auto* file : {&args.project, &args.mask, &args.texture, &args.params, &args.model})
            if (*file) inputs.push_back(**file);
        if (auto checked = check_outputs(inputs, std::vector<PlannedOutput>{{*args.screenshot, "--screenshot"}});
            !checked)
            return checked;
        // A screenshot that could not be written is told before the run,
        // not after it.
        if (auto writable = io::check_image_output(*args.screenshot); !writable) return writable;
    }
    auto options = gui_options(args);
    if (!options) return std::unexpected(std::move(options).error());
    startup::limit_window_arenas();
    startup::limit_window_threads();
    return gui::run(std::move(*options));
}

}  // namespace ostrel::cli
