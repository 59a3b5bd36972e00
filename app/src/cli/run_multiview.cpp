// The multi-view subcommands: stitch, detect-vessel and fit-proxy.

#include <algorithm>
#include <array>
#include <numbers>
#include <chrono>
#include <cmath>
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
#include "ostrel/app/environment.hpp"
#include "ostrel/app/find_mask.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/app/multiview_report.hpp"
#include "ostrel/app/output_check.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/exif.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/stitch.hpp"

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

// Two different photographs whose outputs would land in one file would
// lose the first one's output while its line names that file, and an output
// that is one of the photographs would destroy it: both are refused before
// any photograph is read. One photograph named twice writes the same result
// twice and is no collision.
app::Result<void> check_output_names(const DetectArgs& args) {
    struct Writer {
        FileKey photo_identity;
        std::size_t photo;
    };
    std::map<FileKey, std::size_t> inputs;  // identity → the first photograph naming it
    for (std::size_t i = 0; i < args.photos.size(); ++i) {
        FileKey key = file_key(args.photos[i]);
        if (key.kind != FileKey::Kind::Special) inputs.try_emplace(std::move(key), i);
    }
    std::map<FileKey, Writer> planned;
    for (std::size_t i = 0; i < args.photos.size(); ++i) {
        const Path& photo = args.photos[i];
        const FileKey photo_id = file_key(photo);
        const DetectOutputs outputs = detect_outputs(args, photo);
        std::vector<std::pair<Path, const char*>> files{{outputs.mask, "mask"}};
        if (outputs.cutout) files.emplace_back(*outputs.cutout, "cut-out");
        for (const auto& [file, what] : files) {
            const FileKey file_id = file_key(file);
            if (file_id.kind == FileKey::Kind::Special) continue;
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

// An output of stitch that is a photograph or a mask, or two outputs that
// are one file, would lose what the run or the user needs: refused before
// anything is read.
app::Result<void> check_stitch_outputs(const StitchArgs& args) {
    std::vector<PlannedOutput> outputs;
    if (args.views)
        for (std::size_t i = 0; i < args.photos.size(); ++i)
            outputs.push_back({*args.views / fmt::format("view_{}.png", i), "--views"});
    outputs.push_back({args.mask, "--mask"});
    outputs.push_back({args.unrolling, "--unrolling"});
    return check_outputs(photographs_and_masks(args.photos, args.masks), outputs);
}

// The same for fit-proxy, whose outputs are numbered per photograph.
app::Result<void> check_fit_outputs(const FitArgs& args) {
    const bool several = args.photos.size() > 1;
    std::vector<PlannedOutput> outputs;
    for (std::size_t i = 0; i < args.photos.size(); ++i) {
        outputs.push_back({numbered_output(several, args.overlay, i), "--overlay"});
        if (args.unrolling) outputs.push_back({numbered_output(several, *args.unrolling, i), "--unrolling"});
    }
    return check_outputs(photographs_and_masks(args.photos, args.masks), outputs);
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

// Warns of the rows that detection kept in doubt, in the photograph's own
// rows (detection ran on a copy `height` rows tall).
void warn_doubts(const Path& photo, std::span<const detect::Doubt> doubts, std::size_t height,
                 std::size_t photo_height) {
    for (const detect::Doubt& doubt : doubts)
        warn(doubt_text(photo.string(), detect::rows_at(doubt, height, photo_height)));
}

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

        const prep::WorkingView working = prep::working_view(view, args.max_size);
        const Texture& small = working->image;
        const auto found = detect::detect_vessel_with_doubts(small);
        if (!found) {
            report(fmt::format("{}: no vessel detected", photo_path.string()));
            ++without_vessel;
            continue;
        }

        // Every full-size pixel takes the flag of its nearest working pixel;
        // the mask and the cut-out are written row by row from them.
        const FullSizeFlags full(found->mask, small.width, small.height, w, h);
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
        warn_doubts(photo_path, found->doubts, small.height, h);
    }
    if (without_vessel > 0)
        return std::unexpected(app::Error(fmt::format("no vessel detected in {} photograph(s)", without_vessel)));
    return {};
}

// A photograph read once: its pixels and its EXIF focal length come from the
// same bytes, so that a file that can be read only once (a pipe) works and a
// file replaced meanwhile cannot mix two photographs.
struct Photograph {
    Texture image;
    std::optional<double> exif_focal;
};

app::Result<Photograph> read_photograph(const Path& path) {
    auto bytes = io::read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes).error().context(path.string()));
    auto image = io::decode_file(path, *bytes);
    if (!image) return std::unexpected(std::move(image).error());
    return Photograph{std::move(*image), exif::focal_35mm(*bytes)};
}

// The photographs of a stitch as views, each with its given or found mask,
// or with a detected one; announced one line each. Each photograph is
// reduced to its working copy as soon as it is decoded, so that only one
// is held at full size at a time; the stitch takes the same copies itself.
// A photograph whose mask has another size stays as it is, for the stitch
// to refuse: reduced, it could take the mask's size by chance.
app::Result<std::vector<View>> load_stitch_views(const StitchArgs& args) {
    std::vector<View> views;
    for (std::size_t i = 0; i < args.photos.size(); ++i) {
        const Path& photo = args.photos[i];
        const std::optional<Path> mask_path = args.masks.empty() ? find_mask(photo) : std::optional<Path>(args.masks[i]);
        std::optional<Texture> mask;
        if (mask_path) {
            auto loaded = io::load_rgba(*mask_path);
            if (!loaded) return std::unexpected(std::move(loaded).error());
            mask = std::move(*loaded);
        }
        const std::string label = mask_path ? mask_path->string()
                                            : (args.detect_vessel ? "vessel detection" : "from background");
        report(fmt::format("view {}: {} (mask: {})", i, photo.string(), label));
        auto photograph = read_photograph(photo);
        if (!photograph) return std::unexpected(std::move(photograph).error());
        View view;
        view.exif_focal_35mm = photograph->exif_focal;
        view.overrides.tilt_deg = args.camera.tilt;
        view.image = std::move(photograph->image);
        view.mask = std::move(mask);
        const std::size_t photo_height = view.image.height;
        if (prep::mask_fits(view)) prep::reduce_to_working_copy(view, args.max_size);
        if (!view.mask && args.detect_vessel) {
            auto found = detect::detect_mask_with_doubts(view.image);
            if (!found) return std::unexpected(app::Error(fmt::format("no vessel detected in {}", photo.string())));
            warn_doubts(photo, found->doubts, view.image.height, photo_height);
            view.mask = std::move(found->mask);
        }
        views.push_back(std::move(view));
    }
    return views;
}

// A tilt that is not a finite number would reach the levelling as a number
// with no meaning; a focal length that is not one is refused before any
// photograph is read, so that no other failure hides it.
app::Result<Focal> check_camera(const CameraArgs& camera) {
    if (camera.tilt && !std::isfinite(*camera.tilt))
        return std::unexpected(app::Error("--tilt must be a finite number of degrees"));
    return focal(camera);
}

// An angle of 0 or less leaves nothing of any view; one above 90° reaches
// behind the vessel's outline, and a huge one overflows the patch sizes.
app::Result<void> check_view_angle(double degrees) {
    if (!(degrees > 0.0 && degrees <= 90.0))
        return std::unexpected(app::Error("--max-view-angle must be more than 0 and at most 90 degrees"));
    return {};
}

// A stitch that covers nothing has nothing to show: it fails before any
// output is written.
app::Result<void> check_coverage(const stitch::StitchResult& result, double max_view_angle) {
    if (const auto empty = empty_stitch(result, max_view_angle))
        return std::unexpected(app::Error(empty_stitch_text(*empty)));
    return {};
}

// The stitching's error, naming the photograph it belongs to (as given);
// a photograph whose mask was to come from a uniform background is told
// the ways on.
app::Error photograph_error(const prep::Error& error, std::span<const Path> photos) {
    if (!error.view || *error.view >= photos.size()) return app::Error(error.message);
    const Path& photo = photos[*error.view];
    std::string message = photo.string() + ": " + error.message;
    if (error.message == "no vessel found against a uniform background" ||
        photo::refused_as_not_whole(error.message))
        message += fmt::format("; give its mask ({} or --masks) or use --detect-vessel",
                               (parent_folder(photo) / (file_stem(photo).value_or("") + "_mask.png")).string());
    return app::Error(std::move(message));
}

app::Result<void> run_stitch(const StitchArgs& args) {
    if (!args.masks.empty() && args.masks.size() != args.photos.size())
        return std::unexpected(app::Error("give one mask per photograph (or none)"));
    auto focal_setting = check_camera(args.camera);
    if (!focal_setting) return std::unexpected(std::move(focal_setting).error());
    if (auto angle = check_view_angle(args.max_view_angle); !angle) return angle;
    if (auto checked = check_stitch_outputs(args); !checked) return checked;
    const auto start = std::chrono::steady_clock::now();
    auto views = load_stitch_views(args);
    if (!views) return std::unexpected(std::move(views).error());
    StitchOptions options;
    options.focal = *focal_setting;
    options.reference = args.reference;
    options.max_view_angle = args.max_view_angle;
    options.blend_levels = args.blend_levels;
    options.min_inliers = 8;
    options.max_size = args.max_size;
    options.remove_handles = !args.keep_handles;
    options.elastic = !args.no_elastic;
    options.use_xfeat = args.camera.matcher == "xfeat";
    app::stitch_environment(app::process_variable).apply(options);
    options.view_unrollings = args.views.has_value();
    auto result = stitch::stitch(std::move(*views), options);
    if (!result) return std::unexpected(photograph_error(result.error(), args.photos));

    for (std::size_t i = 0; i < result->reports.size(); ++i) report(report_line(i, result->reports[i]));
    const std::string distance = std::isfinite(result->camera_distance)
                                     ? text::fixed(result->camera_distance, 1) + " × largest radius"
                                     : std::string("∞ (orthographic)");
    report("camera distance " + distance + loop_text(result->loop_error_deg, placement_in_doubt(*result, args.photos)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(fmt::format("coverage {} % of the circumference, {} s; render with --rotation {} to centre it",
                       text::fixed(result->coverage * 100.0, 0), text::fixed(seconds, 1),
                       rotation_text(result->rotation)));
    for (const std::string& warning : result_warnings(*result, args.photos, options.reference, args.max_view_angle))
        warn(warning);
    if (auto covered = check_coverage(*result, args.max_view_angle); !covered) return covered;

    io::ImageWriter writer;
    if (args.views)
        for (const auto& [index, image] : result->view_unrollings)
            writer.add(*args.views / fmt::format("view_{}.png", index), image);
    writer.add(args.mask, result->mask);
    writer.add(args.unrolling, result->unrolling);
    return writer.write();
}

app::Result<void> run_fit_proxy(const FitArgs& args) {
    if (!args.masks.empty() && args.masks.size() != args.photos.size())
        return std::unexpected(app::Error("give one mask per photograph"));
    auto focal_setting = check_camera(args.camera);
    if (!focal_setting) return std::unexpected(std::move(focal_setting).error());
    if (auto checked = check_fit_outputs(args); !checked) return checked;
    std::vector<View> views;
    // Per photograph: its own size over its working copy's, for the axis,
    // which is printed in the photograph's own pixels.
    std::vector<std::pair<double, double>> to_photo;
    for (std::size_t i = 0; i < args.photos.size(); ++i) {
        const Path& photo = args.photos[i];
        auto photograph = read_photograph(photo);
        if (!photograph) return std::unexpected(std::move(photograph).error());
        const std::optional<Path> mask_path = args.masks.empty() ? find_mask(photo) : std::optional<Path>(args.masks[i]);
        View view;
        if (mask_path) {
            auto mask = io::load_rgba(*mask_path);
            if (!mask) return std::unexpected(std::move(mask).error());
            view.mask = std::move(*mask);
        }
        view.exif_focal_35mm = photograph->exif_focal;
        view.overrides.tilt_deg = args.camera.tilt;
        view.image = std::move(photograph->image);
        const double width = static_cast<double>(view.image.width), height = static_cast<double>(view.image.height);
        if (!view.mask) {
            const std::size_t photo_height = view.image.height;
            view = prep::working_copy(view, args.max_size);
            auto found = detect::detect_mask_with_doubts(view.image);
            if (!found) return std::unexpected(app::Error(fmt::format("no vessel detected in {}", photo.string())));
            warn_doubts(photo, found->doubts, view.image.height, photo_height);
            view.mask = std::move(found->mask);
        }
        to_photo.emplace_back(width / static_cast<double>(view.image.width),
                              height / static_cast<double>(view.image.height));
        views.push_back(std::move(view));
    }
    StitchOptions options;
    options.focal = *focal_setting;
    options.reference = 0;
    options.max_view_angle = 80.0;
    options.blend_levels = 5;
    options.min_inliers = 8;
    options.max_size = args.max_size;
    options.remove_handles = true;
    options.elastic = true;
    options.use_xfeat = args.camera.matcher == "xfeat";
    app::stitch_environment(app::process_variable).apply(options);

    const auto start = std::chrono::steady_clock::now();
    const bool several = views.size() > 1;
    auto results = stitch::previews(views, options);
    views.clear();
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i]) return std::unexpected(photograph_error(results[i].error(), args.photos));
        stitch::ViewPreview& p = *results[i];
        // A photograph detected at the working size was previewed at that
        // size; its axis is given back in the photograph's own pixels.
        const auto [sx, sy] = to_photo[i];
        p.axis = Line{{p.axis.a.x * sx, p.axis.a.y * sy}, {p.axis.b.x * sx, p.axis.b.y * sy}};
        if (several) report(fmt::format("photograph {}: {}", i + 1, args.photos[i].string()));
        const Path overlay_path = numbered_output(several, args.overlay, i);
        for (const std::string& line : preview_lines(p)) report(line);
        if (stitch::tilt_assumed(p, args.camera.tilt.has_value()))
            warn(fmt::format("the camera tilt was not measured ({}) and 0° was assumed; give it with --tilt",
                             p.rim    ? "no rim or foot ellipse tells a camera tilt"
                             : p.foot ? "no rim ellipse found, and the foot's alone does not measure it"
                                      : "no rim or foot ellipse found"));
        else if (stitch::tilt_uncertain(p, args.camera.tilt.has_value()))
            warn(fmt::format("the camera tilt {}° {}; give it with --tilt", text::fixed_signed(p.tilt_deg, 2),
                             cli::kBellyFootReason));
        if (auto saved = io::save_png(overlay_path, proxy_overlay(p)); !saved) return saved;
        if (args.unrolling)
            if (auto saved = io::save_png(numbered_output(several, *args.unrolling, i), p.unrolling); !saved)
                return saved;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(text::fixed(seconds, 1) + " s");
    return {};
}

}  // namespace

app::Result<void> stitch(StitchArgs args) {
    try {
        return run_stitch(args);
    } catch (const std::bad_alloc&) {
        return std::unexpected(app::Error("not enough memory to stitch the photographs"));
    }
}

app::Result<void> detect_vessel(DetectArgs args) {
    try {
        return run_detect_vessel(args);
    } catch (const std::bad_alloc&) {
        return std::unexpected(app::Error("not enough memory to detect the vessel"));
    }
}

app::Result<void> fit_proxy(FitArgs args) {
    try {
        return run_fit_proxy(args);
    } catch (const std::bad_alloc&) {
        return std::unexpected(app::Error("not enough memory to fit the proxy"));
    }
}

}  // namespace ostrel::cli
