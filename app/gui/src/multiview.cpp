/*
 * Holds the photographs of a multi-view stitch, decides what may run next and words the outcome
 * for the window. `load_photo` makes a working image and mask from files; detection, previews and
 * the stitch follow, and the `StitchState` predicates tell when each is due or ready. Each mask
 * change takes a new revision, which `settings_key` joins with the stitch settings, so that
 * `stale` can tell whether the kept result still fits. Other functions paint overlays and turn
 * reports and warnings into sentences.
 */
#include "ostrel/gui/multiview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ostrel/app/io.hpp"
#include "ostrel/app/multiview_report.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/gui/project.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/exif.hpp"
#include "ostrel/prep/stitch_image.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel::gui {

namespace {

// The names `from_name` accepts; the titles shown to the user come from `label`.
constexpr std::array<std::pair<std::string_view, Step>, kStepCount> kStepNames{{
    {"photos", Step::Photos},
    {"vessels", Step::Vessels},
    {"proxy", Step::Proxy},
    {"handles", Step::Handles},
    {"unroll", Step::Unroll},
    {"stitch", Step::Stitch},
}};

// Row-parallel fill of a width × height RGBA image, one call per row.
template <class Row>
Texture paint_rows(std::size_t width, std::size_t height, Row row) {
    // Each call gets a pointer to its own `width * 4` bytes, so the rows can run in parallel
    // without a lock. `row` must stay within that span and change nothing shared.
    FillVector<std::uint8_t> data(width * height * 4);
    tbb::parallel_for(std::size_t{0}, height, [&](std::size_t y) { row(y, data.data() + y * width * 4); });
    return Texture::create(width, height, std::move(data));
}

void put(std::uint8_t* px, std::array<std::uint8_t, 4> c) { std::copy(c.begin(), c.end(), px); }

// The text of one photograph in the settings key: its overrides, then the
// revision of its mask ("none" without one). Revisions are never handed out
// twice, so every edit of any mask gives another key.
std::string photo_key(const Photo& photo) {
    return photo.overrides.debug() + (photo.working_mask ? std::to_string(photo.mask_revision) : "none");
}

// Escapes quotes and backslashes, so that a quote inside the text cannot pass for its end and two
// different photo lists cannot give the same key: a"b becomes "a\"b".
std::string key_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

namespace step {

// Ignores ASCII case, so "Proxy" and "PROXY" both give `Step::Proxy`; an unknown name gives
// nothing.
std::optional<Step> from_name(std::string_view name) {
    for (const auto& [text, value] : kStepNames)
        if (text::equal_ignoring_ascii_case(name, text)) return value;
    return std::nullopt;
}

const char* label(Step s) {
    switch (s) {
        case Step::Photos: return "Photos";
        case Step::Vessels: return "Vessels";
        case Step::Proxy: return "Proxy";
        case Step::Handles: return "Handles";
        case Step::Unroll: return "Unroll";
        case Step::Stitch: return "Stitch";
    }
    return "";
}

}  // namespace step

// Pixels are compared and kept as their four bytes.
static std::uint32_t pixel_at(const Texture& image, std::size_t k) {
    // The number's value depends on the machine's byte order, so it serves only for comparing and
    // for copying back, as `unpack` does. The copy also avoids reading a 32-bit number from bytes
    // that may not be aligned for one.
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, image.data.data() + 4 * k, 4);
    return pixel;
}

// Keeps an image as runs of equal pixels, which is small for masks with their large even areas and
// loses nothing.
PackedTexture::PackedTexture(const Texture& image) : width_(image.width), height_(image.height) {
    const std::size_t pixels = image.width * image.height;
    // `pixel_at` reads without a bounds check, so the byte count has to match the dimensions
    // before the runs are built.
    if (image.data.size() != pixels * 4) invariant_failed("texture size mismatch");
    runs_ = Runs<std::uint32_t>(pixels, [&image](std::size_t k) { return pixel_at(image, k); });
}

Texture PackedTexture::unpack() const {
    FillVector<std::uint8_t> bytes(width_ * height_ * 4);
    std::uint8_t* at = bytes.data();
    runs_.each([&at](std::uint32_t length, std::uint32_t pixel) {
        for (std::uint32_t n = 0; n < length; ++n, at += 4) std::memcpy(at, &pixel, 4);
    });
    // The run lengths must add up to width × height, or the image would not be filled exactly.
    if (at != bytes.data() + bytes.size()) invariant_failed("texture size mismatch");
    return Texture::create(width_, height_, std::move(bytes));
}

namespace multiview {

namespace {

// Why an image could not be decoded, for a photograph's card: the
// decoder's outermost message, and with it the damage when the file was
// cut short, which that message alone does not tell.
std::string decode_failure(const app::Error& error) {
    if (!error.causes.empty() && error.causes.back().ends_with(" file is truncated"))
        return error.message + ": " + error.causes.back();
    return error.message;
}

}  // namespace

// Reads a photograph and, if given, its mask, and returns both at working size. Each step that
// fails returns at once with a message, which names the file concerned except when the two sizes
// differ. Without a mask file the mask is segmented from the working image, and `segmented`
// records which of the two happened.
LoadResult load_photo(const std::filesystem::path& photo, const std::optional<std::filesystem::path>& mask_file) {
    // A pipe without a writer, a device or a folder is refused before it is
    // opened: opening it could wait for ever.
    if (auto why = io::not_a_regular_file(photo)) return std::unexpected(photo.string() + ": " + *why);
    if (mask_file)
        if (auto why = io::not_a_regular_file(*mask_file)) return std::unexpected(mask_file->string() + ": " + *why);
    auto bytes = io::read_file(photo);
    if (!bytes) return std::unexpected(photo.string() + ": " + bytes.error().message);
    // The focal length is read from the encoded file, so this must come before the bytes are
    // dropped.
    const std::optional<double> focal = exif::focal_35mm(*bytes);
    auto image = project::decode_image(*bytes);
    if (!image) return std::unexpected(photo.string() + ": " + decode_failure(image.error()));
    // The encoded bytes are no longer needed, and clearing alone would keep their memory; they go
    // before the mask is read to keep the peak low.
    bytes->clear();
    bytes->shrink_to_fit();

    std::optional<Texture> mask;
    if (mask_file) {
        auto mask_bytes = io::read_file(*mask_file);
        if (!mask_bytes) return std::unexpected(mask_file->string() + ": " + mask_bytes.error().message);
        auto decoded = project::decode_image(*mask_bytes);
        if (!decoded) return std::unexpected(mask_file->string() + ": " + decode_failure(decoded.error()));
        // Compared at full size, before the reduction, because the two are reduced together and
        // must match pixel for pixel.
        if (decoded->width != image->width || decoded->height != image->height)
            return std::unexpected(std::string("mask and photograph differ in size"));
        mask = std::move(*decoded);
    }

    // Taken before the image is moved and reduced: `photo_height` is the height of the photograph
    // as decoded, not that of the working copy.
    const std::size_t photo_height = image->height;
    View view;
    view.exif_focal_35mm = focal;
    view.image = std::move(*image);
    view.mask = std::move(mask);
    // A photograph already within the working size is taken as it is, not
    // copied; only the working copy is kept from here on.
    prep::reduce_to_working_copy(view, kWorkingSize);
    View working = std::move(view);

    LoadedPhoto out;
    out.exif_focal = focal;
    out.photo_height = photo_height;
    if (working.mask) {
        out.mask = std::move(*working.mask);
        out.segmented = false;
    } else {
        // Runs on the working image, so the flags already have the size of the mask to be made.
        const std::vector<std::uint8_t> flags = detect::segment_without_contact_shadow(working.image);
        out.mask = bits_image(flags, working.image.width, working.image.height);
        out.segmented = true;
    }
    out.image = std::move(working.image);
    return out;
}

// Half the cores, between 1 and 4: 6 cores give 3 workers and 16 give 4. The count may be reported
// as 0 when it is unknown, and the clamp turns that into 1.
std::size_t photo_workers() {
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores / 2, 1, 4);
}

Texture bits_image(std::span<const std::uint8_t> flags, std::size_t width, std::size_t height) {
    // The texture checks that there are four bytes for each of its pixels.
    return Texture::create(width, height, stitch::bits_to_image(flags));
}

// Reads one byte in 97, which keeps large images quick. The offsets 0, 97, 194 and 291 leave the
// remainders 0, 1, 2 and 3 when divided by 4, so with four-byte pixels the channels are sampled in
// turn. Equal hashes do not prove equal bytes, since a change between the sampled offsets leaves
// the value as it was.
std::uint64_t hash(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < bytes.size(); i += 97) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

Texture thumbnail(const Texture& image) {
    const std::size_t longest = std::max(image.width, image.height);
    // Small images are returned at their own size and never enlarged.
    if (longest <= kThumbnailSize) return image;
    const double scale = static_cast<double>(kThumbnailSize) / static_cast<double>(longest);
    const auto side = [&](std::size_t n) {
        // A very narrow image could round to a side of 0; it keeps one pixel.
        return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(n) * scale)));
    };
    return prep::downscale(image, side(image.width), side(image.height));
}

// Lays a half-transparent dark tint over the background and leaves the vessel clear. The first
// channel decides: 127 counts as background, 128 as vessel.
Texture mask_overlay(const Texture& mask) {
    return paint_rows(mask.width, mask.height, [&](std::size_t y, std::uint8_t* row) {
        for (std::size_t x = 0; x < mask.width; ++x) {
            const bool background = mask.pixel(x, y)[0] < 128;
            put(row + x * 4, background ? std::array<std::uint8_t, 4>{20, 30, 60, 150}
                                        : std::array<std::uint8_t, 4>{0, 0, 0, 0});
        }
    });
}

Texture handles_overlay(const stitch::ViewPreview& preview) {
    const std::size_t w = preview.photo.width, h = preview.photo.height;
    const auto& mask = preview.mask;
    const auto& flags = preview.handle_flags;
    return paint_rows(w, h, [&](std::size_t y, std::uint8_t* row) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            std::array<std::uint8_t, 4> c{0, 0, 0, 0};
            // Handles are tested before the background, so a pixel that is flagged as a handle and
            // lies outside the mask shows red. The bounds checks let the flags or the mask be
            // empty or short; pixels beyond them stay clear.
            if (i < flags.size() && flags[i] != 0) c = {230, 50, 40, 150};
            else if (i < mask.size() && mask[i] == 0) c = {20, 30, 60, 120};
            put(row + x * 4, c);
        }
    });
}

// Tints each pixel of the unrolling by the view that supplied it.
Texture seams_image(const stitch::StitchResult& result) {
    static constexpr std::array<std::array<std::uint8_t, 3>, 8> kPalette{{
        {230, 90, 60},
        {60, 140, 230},
        {70, 180, 110},
        {230, 180, 50},
        {170, 90, 200},
        {60, 200, 200},
        {220, 120, 170},
        {140, 140, 140},
    }};
    const std::size_t w = result.unrolling.width, h = result.unrolling.height;
    return paint_rows(w, h, [&](std::size_t y, std::uint8_t* row) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            // 255 stands for "no view" and is also used beyond the end of `owner`, so both come
            // out clear.
            const std::uint8_t owner = i < result.owner.size() ? result.owner[i] : 255;
            if (owner == 255) {
                put(row + x * 4, {0, 0, 0, 0});
            } else {
                // The colours repeat after eight views: view 8 has the colour of view 0.
                const auto& c = kPalette[owner % 8];
                put(row + x * 4, {c[0], c[1], c[2], 90});
            }
        }
    });
}

// Writes one line per view, then the camera, the loop closure if there is one, and the coverage.
// `photos` must be in the order in which they were stitched, since reports and names are matched
// by index.
std::vector<std::string> report_lines(const stitch::StitchResult& result,
                                      std::span<const std::filesystem::path> photos, std::size_t reference) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < result.reports.size(); ++i) {
        const stitch::ViewReport& r = result.reports[i];
        std::string name;
        if (i < photos.size() && !photos[i].filename().empty()) name = text::utf8_lossy(photos[i].filename().string());
        // The order of the tests matters: a view without an azimuth was not placed, one with a
        // link hangs on another photograph, and one placed without a link is the reference.
        if (!r.azimuth_deg) lines.push_back(name + ": not placed — too few matches");
        else if (r.link)
            lines.push_back(fmt::format("{}: {}°  ({} matches with photo {})", name, text::fixed_signed(*r.azimuth_deg, 1),
                                        r.link->second, r.link->first + 1));
        else lines.push_back(fmt::format("{}: {}°  (reference)", name, text::fixed_signed(*r.azimuth_deg, 1)));
    }
    if (reference < result.reports.size()) {
        const stitch::ViewReport& r = result.reports[reference];
        // A focal length that is not finite means a camera at infinite distance, which has no
        // number to show.
        const std::string focal = std::isfinite(r.focal_35mm) ? text::fixed(r.focal_35mm, 0) + " mm" : "far away";
        lines.push_back(fmt::format("Camera: {} ({})", focal, proxy_view3d::focal_source_text(r.focal_source)));
    }
    // Links a repeat of the pattern off close a ring as well as right ones:
    // a placement in doubt shows no closure figure.
    if (result.loop_error_deg)
        lines.push_back(cli::placement_in_doubt(result, photos)
                            ? std::string("Loop closed, which does not rule out a repeat off")
                            : "Loop closure error " + text::fixed(*result.loop_error_deg, 2) + "°");
    lines.push_back(text::fixed(result.coverage * 100.0, 0) + " % of the circumference covered");
    return lines;
}

namespace {

using cli::listed;

// A photograph's file name; empty beyond the list.
std::string file_name(std::span<const std::filesystem::path> photos, std::size_t i) {
    return i < photos.size() ? text::utf8_lossy(photos[i].filename().string()) : std::string();
}

// "photograph 2 (b.jpg)", "photographs 1, 3 and 5 (a.jpg, c.jpg, e.jpg)":
// numbered from 1 as the photo list numbers them.
std::string photographs_text(const std::vector<std::size_t>& views, std::span<const std::filesystem::path> photos) {
    // Views without a file name still give their number, so the list of names may be shorter than
    // the list of numbers.
    std::vector<std::string> numbers, names;
    for (std::size_t v : views) {
        numbers.push_back(std::to_string(v + 1));
        if (const std::string name = file_name(photos, v); !name.empty()) names.push_back(name);
    }
    std::string out = fmt::format("photograph{} {}", views.size() == 1 ? "" : "s", listed(numbers));
    if (!names.empty()) {
        out += " (";
        for (std::size_t k = 0; k < names.size(); ++k) out += (k > 0 ? ", " : "") + names[k];
        out += ")";
    }
    return out;
}

std::string window_text(const cli::UnplacedViews& w, std::span<const std::filesystem::path> photos) {
    // The small angle is tested first: when it is present, the advice is to enlarge it, and no
    // other reference is suggested.
    if (w.small_angle_deg)
        return fmt::format("Only {} of {} photographs were placed: \"Largest angle used from each photo\" at {}° keeps "
                           "too little of each photograph to match them by. Give a larger angle in the Unroll step "
                           "({}° by default) and stitch again.",
                           w.placed, w.views, text::message_number(*w.small_angle_deg),
                           text::message_number(StitchOptions{}.max_view_angle));
    if (!w.other_reference)
        return fmt::format("Only {} of {} photographs were placed; no other reference photograph ties more of them "
                           "together by reliable matches.",
                           w.placed, w.views);
    std::string which = photographs_text({*w.other_reference}, photos);
    // `photographs_text` begins with a lower-case "photograph", so replacing the first letter is
    // enough.
    which.front() = 'P';  // it begins the sentence
    return fmt::format("Only {} of {} photographs were placed. {} is tied by reliable matches to {} other "
                       "photograph{}: make it the reference in the Photos step and stitch again.",
                       w.placed, w.views, which, w.tied_others, w.tied_others == 1 ? "" : "s");
}

std::string window_text(const cli::FoldedPlacement& w, std::span<const std::filesystem::path> photos) {
    // The case that is only in doubt gets the milder wording and returns early; the text below
    // states that the placement looks folded.
    if (cli::may_stand_a_repeat_off(w)) {
        const std::string what = cli::repeat_what(
            w, [&](const std::vector<std::size_t>& views) { return photographs_text(views, photos); }, "photographs");
        return "The placement may stand a repeat of the pattern off: " + what +
               ". Look at their unrollings in the Unroll step, or make a photograph of a side without the repeating "
               "pattern the reference (Photos step).";
    }
    const std::string what = cli::folded_what(
        w, [&](const std::vector<std::size_t>& views) { return photographs_text(views, photos); });
    return "The placement looks folded onto itself: " + what +
           ". A pattern that repeats round the vessel matches photographs whole repeats apart; try more "
           "photographs taken closer together, or as the reference (Photos step) a photograph that shows a side "
           "without the repeating pattern, and look at each photograph's unrolling in the Unroll step (masks do "
           "not help here).";
}

std::string window_text(const cli::AssumedTilt& w, std::span<const std::filesystem::path> photos) {
    return fmt::format("The camera tilt of {} was not measured and 0° was assumed: give it with \"Set the camera "
                       "tilt\" in the Proxy step.",
                       photographs_text(w.views, photos));
}

std::string window_text(const cli::UncertainTilt& w, std::span<const std::filesystem::path> photos) {
    return fmt::format("The camera tilt of {} {}: give it with \"Set the camera tilt\" in the Proxy step.",
                       photographs_text(w.views, photos), cli::kBellyFootReason);
}

// The photographs are not used, but the parameter must stay: `warning_text` calls the overloads
// with the same two arguments.
std::string window_text(const cli::UncertainFocal& w, std::span<const std::filesystem::path>) {
    return fmt::format("The focal length {} mm was estimated from photographs that do not close their loop round "
                       "the vessel and is uncertain: choose \"Set\" for the focal length in the Proxy step and give "
                       "the lens's (35 mm equivalent).",
                       text::fixed(w.focal_35mm, 0));
}

}  // namespace

std::string warning_text(const cli::StitchWarning& warning, std::span<const std::filesystem::path> photos) {
    // Overload resolution picks the sentence for the kind of warning held. A new kind in
    // `cli::StitchWarning` needs a `window_text` of its own above.
    return std::visit([&](const auto& w) { return window_text(w, photos); }, warning);
}

std::vector<std::string> result_warnings(const stitch::StitchResult& result,
                                         std::span<const std::filesystem::path> photos, std::size_t reference,
                                         double max_view_angle) {
    std::vector<std::string> warnings;
    for (const cli::StitchWarning& w : cli::stitch_warnings(result, photos, reference, max_view_angle))
        warnings.push_back(multiview::warning_text(w, photos));
    return warnings;
}

std::string empty_stitch_text(const cli::EmptyStitch& empty) {
    // With a small angle recorded, the text names it as the cause and gives the default; otherwise
    // it states only that no pixel was supplied.
    if (empty.small_angle_deg)
        return fmt::format("the stitch covers none of the circumference: \"Largest angle used from each photo\" at "
                           "{}° keeps too little of each photograph. Give a larger angle in the Unroll step ({}° by "
                           "default).",
                           text::message_number(*empty.small_angle_deg),
                           text::message_number(empty.default_angle_deg));
    return "the stitch covers none of the circumference: no placed photograph supplies any pixel of the unrolling.";
}

// Builds the proxy from the preview on first use and keeps it in the photo. The result is null
// while there is neither a proxy nor a preview. The pointer leads into `photo.proxy_cache`, so it
// must not be used after that cache is reset or the photo is moved; code that replaces the preview
// has to reset the cache to get a new proxy.
const proxy3d::Proxy3D* ensure_proxy(Photo& photo) {
    if (!photo.proxy_cache && photo.preview) photo.proxy_cache = proxy3d::Proxy3D::from_preview(*photo.preview);
    return photo.proxy_cache ? &*photo.proxy_cache : nullptr;
}

}  // namespace multiview

std::string Photo::name() const {
    const std::filesystem::path file = path.filename();
    if (file.empty()) return {};
    return text::utf8_lossy(file.string());
}

// Copies the working image and, where it applies, the mask into a view of its own; nothing is
// returned before the image has loaded.
std::optional<View> Photo::view() const {
    if (!working_image) return std::nullopt;
    View v;
    v.exif_focal_35mm = exif_focal;
    v.overrides = overrides;
    v.image = *working_image;
    // A mask taken from a uniform background as the photograph loaded (or by
    // the "Uniform background" button) is left to the stitching, which makes
    // the same one and refuses it when it is no whole vessel.
    if ((!segmented || detected) && working_mask) v.mask = *working_mask;
    return v;
}

// The counterpart of `view` for work done later: the mask is handed over as a shared pointer, and
// `ViewSource::view` makes the copies when the view is needed. The condition for the mask must
// stay the same as in `view`, or previews and stitches could see different masks.
std::optional<multiview::ViewSource> Photo::view_source() const {
    if (!working_image) return std::nullopt;
    // The mask as `view` gives it.
    return multiview::ViewSource{exif_focal, overrides, working_image,
                                 !segmented || detected ? working_mask.share() : nullptr};
}

namespace multiview {

View ViewSource::view() const {
    View v;
    v.exif_focal_35mm = exif_focal;
    v.overrides = overrides;
    // Dereferenced without a test: a source must have an image, which `Photo::view_source` ensures
    // by returning nothing without one.
    v.image = *image;
    if (mask) v.mask = *mask;
    return v;
}

// Keeps the order of the sources, so an index such as the reference still means the same
// photograph.
std::vector<View> views_of(const std::vector<ViewSource>& sources) {
    std::vector<View> views;
    views.reserve(sources.size());
    for (const ViewSource& source : sources) views.push_back(source.view());
    return views;
}

}  // namespace multiview

bool StitchState::loaded() const {
    // `all_of` is true for an empty list, so emptiness is tested on its own: no photographs means
    // not loaded.
    return !photos.empty() && std::all_of(photos.begin(), photos.end(), [](const Photo& p) { return p.loaded(); });
}

bool StitchState::detecting() const {
    return std::any_of(photos.begin(), photos.end(), [](const Photo& p) { return p.detection_job.has_value(); });
}

// True while a stitch, the previews, or a load or detection of some photograph is held, including
// a finished job that has not been collected yet.
bool StitchState::busy() const {
    return stitch_job || previews_job ||
           std::any_of(photos.begin(), photos.end(),
                       [](const Photo& p) { return p.loader_job.has_value() || p.detection_job.has_value(); });
}

// Each photograph must have its image, mask and an up-to-date preview, with no error and no
// detection running. One failed photograph is enough to hold this back.
bool StitchState::previews_ready() const {
    if (photos.empty() || previews_job) return false;
    return std::all_of(photos.begin(), photos.end(), [](const Photo& p) {
        return p.loaded() && !p.detection_job && p.working_mask && p.preview && !p.stale && !p.error;
    });
}

bool StitchState::reachable(Step s) const {
    switch (s) {
        case Step::Photos: return true;
        case Step::Vessels: return loaded();
        case Step::Proxy:
        case Step::Handles:
        case Step::Unroll:
            // These steps work on masks, so they stay closed while a detection might still replace
            // one.
            return loaded() && !detecting() &&
                   std::all_of(photos.begin(), photos.end(), [](const Photo& p) { return p.working_mask.has_value(); });
        // Previews going stale do not close this step once there is a result, so the last stitch
        // can still be looked at; fewer than two photographs do close it.
        case Step::Stitch: return photos.size() >= 2 && (previews_ready() || result.has_value());
    }
    return false;
}

std::size_t StitchState::reference_index() const {
    // `reference` may lie beyond the list after photographs were removed: 4 with three photographs
    // gives 2. An empty list gives 0, which is then no valid index.
    return photos.empty() ? 0 : std::min(reference, photos.size() - 1);
}

// Joins the settings and masks a result depends on into one text, which `stale` compares with the
// key kept with the result. A new setting that changes the stitch must be added here, or the old
// result would go on passing for current.
std::string StitchState::settings_key() const {
    std::string focal;
    switch (focal_mode) {
        case FocalMode::Auto: focal = "Auto"; break;
        // The millimetres enter the key only in this mode, so changing the number while the mode
        // is `Auto` or `FarAway` leaves the result current.
        case FocalMode::Set: focal = Focal::fixed(focal_mm).debug(); break;
        case FocalMode::FarAway: focal = "Orthographic"; break;
    }
    std::string list = "[";
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (i > 0) list += ", ";
        list += key_quoted(photo_key(photos[i]));
    }
    list += "]";
    return fmt::format("{} {} {} {} {} {} {} {}", reference_index(), remove_handles, text::message_number(max_view_angle),
                       elastic, blend_levels, focal,
                       matcher_kind == MatcherKind::Builtin ? "Builtin" : "XFeatLighterGlue", list);
}

// Paths are compared position by position, because the key holds no paths: adding, removing,
// swapping or reordering photographs makes the result stale. A result without a key counts as
// stale, and without a result nothing is.
bool StitchState::stale() const {
    if (!result) return false;
    if (!result_key || result_paths.size() != photos.size()) return true;
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (!(result_paths[i] == photos[i].path)) return true;
    return *result_key != settings_key();
}

std::vector<Path> StitchState::paths() const {
    std::vector<Path> out;
    out.reserve(photos.size());
    for (const Photo& p : photos) out.push_back(p.path);
    return out;
}

// One counter serves all the photographs of this state, so two masks never share a revision.
void StitchState::mask_changed(Photo& photo) { photo.mask_revision = ++mask_revisions; }

void StitchState::mask_edited(Photo& photo) {
    mask_changed(photo);
    photo.edited = true;
    // A mask drawn by hand settles a failed detection, so its error goes as well; an error from
    // another cause stays.
    if (photo.detection_failed) {
        photo.detection_failed = false;
        photo.error.reset();
    }
}

// Looks the photograph up among the paths of the last stitch, not in the present list, so it finds
// its report even after a reordering. A photograph added since then has none.
std::optional<std::size_t> StitchState::report_index(const Photo& photo) const {
    if (!result) return std::nullopt;
    const auto at = std::find(result_paths.begin(), result_paths.end(), photo.path);
    const auto k = static_cast<std::size_t>(at - result_paths.begin());
    if (at == result_paths.end() || k >= result->reports.size()) return std::nullopt;
    return k;
}

// The requested step waits until the previews are ready, no stitch runs and none is waiting to
// start.
bool StitchState::requested_step_due() const {
    return requested_step && previews_ready() && !stitch_job && !stitch_when_ready;
}

StitchOptions StitchState::stitch_options() const {
    StitchOptions o;
    switch (focal_mode) {
        case FocalMode::Auto: o.focal = Focal::automatic(); break;
        case FocalMode::Set: o.focal = Focal::fixed(focal_mm); break;
        case FocalMode::FarAway: o.focal = Focal::orthographic(); break;
    }
    o.reference = reference_index();
    o.max_view_angle = max_view_angle;
    o.blend_levels = blend_levels;
    o.min_inliers = 8;
    o.max_size = multiview::kWorkingSize;
    o.remove_handles = remove_handles;
    o.elastic = elastic;
    o.use_xfeat = matcher_kind == MatcherKind::XFeatLighterGlue;
    // Applied after the window's settings, so that the environment can override them;
    // `view_unrollings` is set afterwards and holds whatever the environment says.
    environment_options.apply(o);
    // The window shows the stitched unrolling and its seams, never a view's
    // own unrolling.
    o.view_unrollings = false;
    return o;
}

// The stitch options, except that in `Auto` mode the focal length measured from a loop replaces
// the automatic one. A focal length set by the user is left alone.
StitchOptions StitchState::preview_options() const {
    StitchOptions o = stitch_options();
    if (focal_mode == FocalMode::Auto && result) {
        // The focal length the last stitch measured from its loop of views,
        // so that the previews show the camera the stitch found.
        const auto loop = std::find_if(result->reports.begin(), result->reports.end(), [](const stitch::ViewReport& r) {
            return r.focal_source == FocalSource::Loop;
        });
        // Without a loop view, or with a value that is not finite, the automatic focal length
        // stays.
        if (loop != result->reports.end() && std::isfinite(loop->focal_35mm)) o.focal = Focal::fixed(loop->focal_35mm);
    }
    return o;
}

// The first detection starts by itself once the photographs have loaded; after that,
// `detect_on_load` has to ask for it.
bool StitchState::detection_due() const { return (detect_on_load || !detection_run) && loaded(); }

// Waits for detection because it may still change the masks the previews are made from, and starts
// no second job beside a running one. A stale photograph counts only if it is `previewable`, so
// one that is not cannot start jobs over and over.
bool StitchState::previews_due() const {
    const bool any_stale =
        std::any_of(photos.begin(), photos.end(), [](const Photo& p) { return p.stale && previewable(p); });
    return detection_run && !previews_job && any_stale && loaded() && !detecting();
}

void StitchState::free_slots(Platform& platform) {
    for (Photo& p : photos)
        for (GpuImage* slot : p.slots()) slot->clear(platform);
    result_image.clear(platform);
    seams_image.clear(platform);
    view3d.render_image.clear(platform);
    // The key says which picture the cleared slot held. Left in place, it would make that picture
    // seem to be there still, and the view might not be rendered again.
    view3d.rendered_key.reset();
}

// Hands the jobs still held to the reaper, so that the photographs can be dropped without waiting
// for them here. The optionals are reset after the move because a moved-from optional still holds
// a value and `busy` would go on returning true.
void StitchState::retire_jobs(Reaper& reaper) {
    for (Photo& p : photos) {
        if (p.loader_job) reaper.adopt(std::move(*p.loader_job));
        if (p.detection_job) reaper.adopt(std::move(*p.detection_job));
        p.loader_job.reset();
        p.detection_job.reset();
    }
    if (previews_job) reaper.adopt(std::move(previews_job->task));
    if (stitch_job) reaper.adopt(std::move(*stitch_job));
    previews_job.reset();
    stitch_job.reset();
}

}  // namespace ostrel::gui
