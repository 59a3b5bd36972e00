// The multi-view subcommands: stitch, detect-vessel and fit-proxy.

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/cli.hpp"
#include "ostrel/app/find_mask.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/stitch_view.hpp"

namespace ostrel::cli {

namespace {

void report(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The files a photograph of detect-vessel writes.
struct DetectOutputs {
    Path mask;
    std::optional<Path> cutout;
};

DetectOutputs detect_outputs(const DetectArgs& args, const Path& photo) {
    const Path folder = args.out_dir ? *args.out_dir : parent_folder(photo);
    const std::string stem = file_stem(photo).value_or("");
    DetectOutputs out{folder / (stem + "_mask.png"), std::nullopt};
    if (args.cutout) out.cutout = folder / (stem + "_cutout.png");
    return out;
}

// The file a path names, as far as the file system can tell before anything
// is written: links and "." or ".." resolved where the entries exist.
Path identity(const Path& path) {
    std::error_code ec;
    Path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    Path canonical = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal();
    return canonical;
}

// Two different photographs whose outputs would land in one file would
// lose the first one's output while its line names that file, and an output
// that is one of the photographs would destroy it: both are refused before
// any photograph is read. One photograph named twice writes the same result
// twice and is no collision.
app::Result<void> check_output_names(const DetectArgs& args) {
    struct Writer {
        Path photo_identity;
        std::size_t photo;
    };
    std::map<Path, std::size_t> inputs;  // identity → the first photograph naming it
    for (std::size_t i = 0; i < args.photos.size(); ++i) inputs.try_emplace(identity(args.photos[i]), i);
    std::map<Path, Writer> planned;
    for (std::size_t i = 0; i < args.photos.size(); ++i) {
        const Path& photo = args.photos[i];
        const Path photo_id = identity(photo);
        const DetectOutputs outputs = detect_outputs(args, photo);
        std::vector<std::pair<Path, const char*>> files{{outputs.mask, "mask"}};
        if (outputs.cutout) files.emplace_back(*outputs.cutout, "cut-out");
        for (const auto& [file, what] : files) {
            const Path file_id = identity(file);
            if (const auto input = inputs.find(file_id); input != inputs.end())
                return std::unexpected(app::Error(fmt::format("{} would be overwritten by the {} of {}",
                                                              args.photos[input->second].string(), what,
                                                              photo.string())));
            const auto [it, inserted] = planned.try_emplace(file_id, Writer{photo_id, i});
            if (!inserted && it->second.photo_identity != photo_id)
                return std::unexpected(app::Error(fmt::format("{} and {} would both write {}",
                                                              args.photos[it->second.photo].string(),
                                                              photo.string(), file.string())));
        }
    }
    return {};
}

// Detection flags of a w × h working photograph seen at the photograph's
// W × H: full-size pixel (x, y) takes the flag at column min(⌊x w / W⌋, w − 1)
// and row min(⌊y h / H⌋, h − 1).
struct FullSizeFlags {
    std::span<const std::uint8_t> working;
    std::size_t w, h, W, H;
    std::vector<std::size_t> columns;  // the working column of each full-size one

    FullSizeFlags(std::span<const std::uint8_t> flags, std::size_t w_, std::size_t h_, std::size_t W_, std::size_t H_)
        : working(flags), w(w_), h(h_), W(W_), H(H_), columns(W_) {
        for (std::size_t x = 0; x < W; ++x) columns[x] = std::min(x * w / W, w - 1);
    }
    std::size_t working_row(std::size_t y) const { return std::min(y * h / H, h - 1); }
    const std::uint8_t* flags(std::size_t working_y) const { return working.data() + working_y * w; }

    // The number of full-size vessel pixels: each working pixel counts as
    // often as full-size columns and rows take it.
    std::size_t count() const {
        std::vector<std::size_t> across(w, 0), down(h, 0);
        for (std::size_t x = 0; x < W; ++x) ++across[columns[x]];
        for (std::size_t y = 0; y < H; ++y) ++down[working_row(y)];
        std::size_t n = 0;
        for (std::size_t y = 0; y < h; ++y) {
            std::size_t in_row = 0;
            for (std::size_t x = 0; x < w; ++x) in_row += working[y * w + x] == 1 ? across[x] : 0;
            n += in_row * down[y];
        }
        return n;
    }
};

app::Result<void> run_detect_vessel(const DetectArgs& args) {
    if (auto checked = check_output_names(args); !checked) return checked;

    std::size_t without_vessel = 0;
    for (const Path& photo_path : args.photos) {
        auto loaded = io::load_rgba(photo_path);
        if (!loaded) return std::unexpected(std::move(loaded).error());
        View view;
        view.image = std::move(*loaded);
        const Texture& photo = view.image;
        const std::size_t w = photo.width;
        const std::size_t h = photo.height;

        const stitch::WorkingView working = stitch::working_view(view, args.max_size);
        const Texture& small = working->image;
        const auto flags = detect::detect_vessel(small);
        if (!flags) {
            report(fmt::format("{}: no vessel detected", photo_path.string()));
            ++without_vessel;
            continue;
        }

        // Every full-size pixel takes the flag of its nearest working pixel;
        // the mask and the cut-out are written row by row from them.
        const FullSizeFlags full(*flags, small.width, small.height, w, h);
        const DetectOutputs outputs = detect_outputs(args, photo_path);
        std::vector<std::uint8_t> row(w * 4);
        std::size_t made = SIZE_MAX;  // the working row that `row` shows
        const auto mask_row = [&](std::size_t y) -> const std::uint8_t* {
            const std::size_t wy = full.working_row(y);
            if (wy == made) return row.data();  // full-size rows of one working row are alike
            const std::uint8_t* flag = full.flags(wy);
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t v = flag[full.columns[x]] == 1 ? 255 : 0;
                std::uint8_t* p = row.data() + x * 4;
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
            made = wy;
            return row.data();
        };
        if (auto written = io::save_png_rows(outputs.mask, w, h, mask_row); !written) return written;
        if (outputs.cutout) {
            const auto cutout_row = [&](std::size_t y) -> const std::uint8_t* {
                const std::uint8_t* flag = full.flags(full.working_row(y));
                std::copy_n(photo.pixel(0, y), w * 4, row.data());
                for (std::size_t x = 0; x < w; ++x)
                    if (flag[full.columns[x]] != 1) row[x * 4 + 3] = 0;
                return row.data();
            };
            if (auto written = io::save_png_rows(*outputs.cutout, w, h, cutout_row); !written) return written;
        }
        const std::size_t vessel = full.count();
        const double share = static_cast<double>(vessel) / (static_cast<double>(w) * static_cast<double>(h)) * 100.0;
        report(fmt::format("{}: vessel covers {:.0f} % → {}", photo_path.string(), share, outputs.mask.string()));
    }
    if (without_vessel > 0)
        return std::unexpected(app::Error(fmt::format("no vessel detected in {} photograph(s)", without_vessel)));
    return {};
}

}  // namespace

app::Result<void> stitch(StitchArgs) {
    return std::unexpected(app::Error("the stitch subcommand is not available yet: multi-view stitching is not built"));
}

app::Result<void> detect_vessel(DetectArgs args) {
    try {
        return run_detect_vessel(args);
    } catch (const std::bad_alloc&) {
        return std::unexpected(app::Error("not enough memory to detect the vessel"));
    }
}

app::Result<void> fit_proxy(FitArgs) {
    return std::unexpected(
        app::Error("the fit-proxy subcommand is not available yet: stitching is not built"));
}

}  // namespace ostrel::cli
