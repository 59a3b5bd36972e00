// The animate and gui subcommands.

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "ostrel/app/animation.hpp"
#include "ostrel/app/cli.hpp"
#include "ostrel/app/gui.hpp"
#include "ostrel/app/gui_options.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/app/load.hpp"
#include "ostrel/app/startup.hpp"

namespace ostrel::cli {

app::Result<void> animate(AnimateArgs args) {
    if (!args.gif && !args.frames) return std::unexpected(app::Error("give --gif and/or --frames"));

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
        auto text = io::read_text_file(*args.params);
        if (!text) return std::unexpected(std::move(text).error());
        auto read = Params::deserialize(*text);
        if (!read) return std::unexpected(app::Error(std::move(read).error()));
        params = std::move(*read);
    }
    return gui_options(args, std::move(params));
}

app::Result<void> gui(GuiArgs args) {
    auto options = gui_options(args);
    if (!options) return std::unexpected(std::move(options).error());
    startup::limit_window_arenas();
    return gui::run(std::move(*options));
}

}  // namespace ostrel::cli
