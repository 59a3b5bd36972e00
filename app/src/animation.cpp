/*
 * Turns a list of keyframes into a sequence of pictures and stores it as a looping GIF or as
 * numbered PNG files. JSON text becomes an Animation, whose neighbouring keyframes are
 * interpolated into one parameter record per frame. render_frames fits a contour to the mask,
 * builds a model and renders a canvas for these records, then has pad_on_white bring the canvases
 * to one common size. The two writers need only finished canvases and know nothing of keyframes.
 * Frame count and total memory are checked before the records are expanded, because the canvases
 * are all held in memory together.
 */
#include "ostrel/app/animation.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel/app/render_memory.hpp"
#include "io/gif_palette.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/memory.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/profile.hpp"
#include "ostrel/render/render.hpp"

namespace ostrel::animation {

using json::Path;
using json::ReadError;
using json::Value;

// ---------------------------------------------------------------- reading

namespace {

// Works on a copy, so the caller's path stays usable for the sibling fields and for its own
// errors.
Path child(const Path& p, json::PathStep step) {
    Path out = p;
    out.push_back(std::move(step));
    return out;
}

// Reads a record of exactly two required fields: an object by key (other
// keys skipped) or an array by position. `read(index, value, path)` stores
// one field.
template <class R, class ReadField>
std::expected<R, ReadError> read_pair(const Value& v, const Path& path, const char* name,
                                      const std::array<const char*, 2>& keys, ReadField read) {
    R out{};
    if (v.is_object()) {
        // Runs before the walk below, which would otherwise let a later entry of the same key
        // overwrite an earlier one.
        if (auto unique = json::unique_keys(v, path); !unique) return std::unexpected(unique.error());
        std::array<bool, 2> seen{};
        // Fields are stored in the order the object yields them, not in the order of `keys`, so
        // `read` must not rely on the other field being there already.
        for (const auto& [key, item] : v.items()) {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (key != keys[k]) continue;
                seen[k] = true;
                if (auto ok = read(k, item, child(path, key), out); !ok) return std::unexpected(ok.error());
            }
        }
        // Looked at only after the walk, so a field with a bad value is reported ahead of a
        // missing one. With both missing, the first name in `keys` is reported.
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (!seen[k]) return std::unexpected(ReadError{fmt::format("missing field `{}`", keys[k]), path});
        return out;
    }
    if (v.is_array()) {
        // The array form must have exactly two elements. `[24]` read as an Animation fails with
        // "invalid length 1, expected struct Animation with 2 elements"; a third element gets the
        // "trailing content" wording.
        if (v.size() < keys.size())
            return std::unexpected(ReadError{
                fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, keys.size()),
                path});
        if (v.size() > keys.size())
            return std::unexpected(ReadError{
                fmt::format("trailing content: invalid length {}, expected struct {} with {} elements", v.size(),
                            name, keys.size()),
                path});
        // The length is known to match here, so `v[k]` is in range. The error path carries the
        // position instead of the key.
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (auto ok = read(k, v[k], child(path, k), out); !ok) return std::unexpected(ok.error());
        return out;
    }
    return std::unexpected(
        ReadError{fmt::format("invalid type: {}, expected struct {}", json::kind_name(v), name), path});
}

}  // namespace

// The index `k` passed to the lambda follows the order of the name list: 0 is `params`, 1 is
// `duration`. The same order defines the array form, so swapping the names means swapping the
// branches and changes which arrays are accepted.
std::expected<Keyframe, ReadError> Keyframe::from_json(const Value& value, const Path& at) {
    return read_pair<Keyframe>(
        value, at, "Keyframe", {"params", "duration"},
        [](std::size_t k, const Value& v, const Path& p, Keyframe& out) -> std::expected<void, ReadError> {
            if (k == 0) {
                auto params = Params::from_json(v, p);
                if (!params) return std::unexpected(params.error());
                out.params = std::move(*params);
            } else {
                auto duration = json::read_f64(v, p);
                if (!duration) return std::unexpected(duration.error());
                out.duration = *duration;
            }
            return {};
        });
}

// The keys must stay those that from_json asks for, or a written keyframe can no longer be read.
// The guard is set up before the first field is added, so it covers a throw from any later step.
json::Value Keyframe::to_json() const {
    Value item = json::object(2);
    json::ReleaseOnUnwind guard(item);
    json::put(item, "params", params.to_json());
    item["duration"] = duration;
    return item;
}

// Built so that a failed allocation unwinds without needing memory (see
// json::release and json::object).
json::Value Animation::to_json() const {
    Value out = json::object(2);
    json::ReleaseOnUnwind guard(out);
    out["fps"] = fps;
    Value list = Value::array();
    json::ReleaseOnUnwind guard_list(list);
    // Room for the whole list is taken at once, so that appending does not have to grow the array
    // while finished keyframes are in it.
    list.get_ref<Value::array_t&>().reserve(keyframes.size());
    for (const Keyframe& k : keyframes) json::append(list, k.to_json());
    json::put(out, "keyframes", std::move(list));
    return out;
}

// `fps` is taken as any number that json::read_f64 accepts; no range is imposed here.
// pair_frame_count and gif_delay deal with zero, negative or extreme rates.
std::expected<Animation, ReadError> Animation::from_json(const Value& value, const Path& at) {
    return read_pair<Animation>(
        value, at, "Animation", {"fps", "keyframes"},
        [](std::size_t k, const Value& v, const Path& p, Animation& out) -> std::expected<void, ReadError> {
            if (k == 0) {
                auto fps = json::read_f64(v, p);
                if (!fps) return std::unexpected(fps.error());
                out.fps = *fps;
                return {};
            }
            if (!v.is_array())
                return std::unexpected(
                    ReadError{fmt::format("invalid type: {}, expected a sequence", json::kind_name(v)), p});
            // The list ends up holding only what was read. An empty or one-element sequence is
            // accepted at this point; the minimum of two keyframes is a rule of render_frames.
            out.keyframes.clear();
            out.keyframes.reserve(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                // The index goes into the path, so a bad duration in the third keyframe is
                // reported at `keyframes`, 2, `duration`.
                auto keyframe = Keyframe::from_json(v[i], child(p, i));
                if (!keyframe) return std::unexpected(keyframe.error());
                out.keyframes.push_back(std::move(*keyframe));
            }
            return {};
        });
}

std::expected<Animation, std::string> Animation::deserialize(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    // Declared straight after the parse succeeded, so the document is released on the error return
    // as well as on success. The original text is still needed after that, to describe where a
    // read error lies.
    const json::ReleaseOnExit drop(*doc);
    auto animation = from_json(*doc);
    if (!animation) return std::unexpected(json::describe(animation.error(), text));
    return std::move(*animation);
}

// ---------------------------------------------------------------- frame parameters

std::size_t Animation::pair_frame_count(double duration, double fps) {
    // NaN, zero and negative products all end up as 1; huge ones saturate.
    return std::max<std::size_t>(1, saturating_round<std::size_t>(duration * fps));
}

// Each pair of neighbours contributes its own count and the last keyframe adds one frame. At 24
// fps, durations of 2 and 0.5 followed by a final keyframe give 48 + 12 + 1 = 61. The final
// keyframe's duration is not used. Must agree with the number of records frames() produces.
std::size_t Animation::frame_count() const {
    if (keyframes.size() < 2) return keyframes.size();
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    std::size_t total = 1;  // the last keyframe
    for (std::size_t k = 0; k + 1 < keyframes.size(); ++k) {
        const std::size_t count = pair_frame_count(keyframes[k].duration, fps);
        // Compares against the space left, because `total + count` could wrap round. The largest
        // size_t then stands for "too many to count", which render_frames words differently in its
        // message.
        if (count > most - total) return most;
        total += count;
    }
    return total;
}

// Expands without an upper limit, so frame_count() has to be checked first: a saturated count
// would make the reserve throw. No keyframes give no records, and a single one gives just its own
// parameters.
std::vector<Params> Animation::frames() const {
    std::vector<Params> out;
    if (keyframes.empty()) return out;
    if (keyframes.size() >= 2) out.reserve(frame_count());
    for (std::size_t k = 0; k + 1 < keyframes.size(); ++k) {
        const std::size_t count = pair_frame_count(keyframes[k].duration, fps);
        // The fraction starts at 0 and stays below 1, so a pair yields its first keyframe but not
        // its second, which the next pair or the final push_back supplies. Without that, inner
        // keyframes would appear twice. A duration of 0.5 at 8 fps gives four frames at 0, 0.25,
        // 0.5 and 0.75.
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(Params::lerp(keyframes[k].params, keyframes[k + 1].params,
                                       static_cast<double>(i) / static_cast<double>(count)));
    }
    out.push_back(keyframes.back().params);
    return out;
}

// ---------------------------------------------------------------- rendering

app::Result<std::vector<Canvas>> render_frames(const Texture& mask, const Texture& unrolling,
                                               const Animation& animation, const Progress& progress) {
    // With two keyframes guaranteed, the list of records below cannot be empty.
    if (animation.keyframes.size() < 2) return std::unexpected(app::Error("an animation needs at least two keyframes"));
    // Refused before anything is expanded: every record and every frame stays
    // in memory until the frames are written.
    if (const std::size_t count = animation.frame_count(); count > kMaxFrames)
        return std::unexpected(app::Error(fmt::format("the animation has too many frames ({}; at most {})",
                                                      count == std::numeric_limits<std::size_t>::max()
                                                          ? std::string("more than can be counted")
                                                          : std::to_string(count),
                                                      kMaxFrames)));
    // Every frame stays in memory until the frames are written: frame count
    // times the largest frame (a side of at most the largest output
    // resolution among the keyframes, four bytes a pixel) must fit now.
    if (const auto room = memory::available()) {
        const std::size_t count = animation.frame_count();
        std::uint64_t side = 0;
        for (const Keyframe& keyframe : animation.keyframes)
            side = std::max<std::uint64_t>(side, keyframe.params.output_resolution);
        // For 101 frames with a largest side of 1000 this is 101 × 1000 × 1000 × 4 = 404,000,000
        // bytes. An empty product means the number does not fit 64 bits, and is refused like one
        // that exceeds the room. When the available memory cannot be read, the check is skipped.
        const auto bytes = memory::product({count, side, side, 4});
        if (!bytes || *bytes > *room)
            return std::unexpected(app::Error(fmt::format(
                "the animation's {} frames of up to {} × {} pixels need {}, more than the {} of memory available", count,
                side, side, bytes ? memory::size_text(*bytes) : "more than 16 EiB", memory::size_text(*room))));
    }
    // From here on the index into `records` is the frame number, counted from 0, that error
    // messages name.
    const std::vector<Params> records = animation.frames();
    // Each frame's own buffers (canvas, image lattice, grid) as the render
    // command checks them, before any frame is rendered.
    if (const auto room = memory::available())
        for (std::size_t i = 0; i < records.size(); ++i)
            if (auto fits = app::check_render_memory(records[i], unrolling.width, unrolling.height, false, *room);
                !fits)
                return std::unexpected(std::move(fits).error().context(fmt::format("frame {}", i)));

    auto profile = Profile::from_mask_rgba(mask.data, mask.width, mask.height);
    if (!profile) return std::unexpected(app::Error(profile.error()));

    std::vector<Canvas> frames;
    frames.reserve(records.size());
    // Kept across frames, so a run of records with the same smoothing is fitted once. The profile
    // comes from the mask alone and is shared by all fits.
    std::optional<Contour> contour;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Params& record = records[i];
        // Exact comparison: a smoothing that is not a number always refits.
        if (!contour || !(record.smoothing == contour->smoothing)) {
            contour.reset();  // at most one contour (two splines) alive at a time
            auto fitted = Contour::create(*profile, record.smoothing);
            if (!fitted) return std::unexpected(app::Error(fitted.error()));
            contour.emplace(std::move(*fitted));
        }
        auto model = Model::create(*contour, record, unrolling.height);
        if (!model) return std::unexpected(app::Error(model.error()).context(fmt::format("frame {}", i)));
        auto rendered = ostrel::render(*model, unrolling);
        if (!rendered) return std::unexpected(app::Error(fmt::format("frame {}: nothing to render", i)));
        frames.push_back(std::move(rendered->canvas));
        // Progress is told how many frames are done, counted from 1, after the canvas is stored. A
        // false return abandons the run and drops the canvases rendered so far, even after the
        // last frame.
        if (progress && !progress(i + 1, records.size())) return std::unexpected(app::Error("cancelled"));
    }
    return pad_on_white(std::move(frames));
}

// ---------------------------------------------------------------- padding

std::vector<Canvas> pad_on_white(std::vector<Canvas> frames) {
    // The maxima are taken separately, so the common size need not be that of any one frame: 300 ×
    // 200 and 100 × 400 give 300 × 400.
    std::size_t width = 0;
    std::size_t height = 0;
    for (const Canvas& frame : frames) {
        width = std::max(width, frame.width);
        height = std::max(height, frame.height);
    }
    return pad_on_white(std::move(frames), width, height);
}

// The target size must be at least as large as each frame in both directions. The result is fully
// opaque, whatever the alpha of the input.
std::vector<Canvas> pad_on_white(std::vector<Canvas> frames, std::size_t width, std::size_t height) {
    for (Canvas& frame : frames) {
        const std::size_t w = frame.width;
        const std::size_t h = frame.height;
        // The unsigned subtractions for `x0` and `y0` would wrap round for a larger frame and put
        // the copy far outside the buffer.
        if (w > width || h > height) invariant_failed("frame larger than the common frame size");
        // Divides instead of multiplying, so that a huge width and height cannot overflow and slip
        // through. A zero width is excluded first, as it would divide by zero; such a frame turns
        // into a plain white one.
        if (w != 0 && frame.data.size() / 4 / w < h) invariant_failed("canvas size mismatch");
        FillVector<std::uint8_t> out = buffer::filled<std::uint8_t>(width * height * 4, 255);
        // An odd remainder rounds down, leaving the extra pixel on the right or at the bottom: a
        // frame 7 wide in 10 starts at column 1, with two white columns after it.
        const std::size_t x0 = (width - w) / 2;
        const std::size_t y0 = (height - h) / 2;
        for (std::size_t y = 0; y < h; ++y) {
            const std::uint8_t* src = frame.data.data() + y * w * 4;
            std::uint8_t* dst = out.data() + ((y0 + y) * width + x0) * 4;
            for (std::size_t x = 0; x < w; ++x, src += 4, dst += 4) {
                const unsigned a = src[3];
                // Blends the colour over white, with alpha not yet multiplied in. Alpha 0 gives
                // 255 and alpha 255 the colour itself; colour 100 at alpha 128 gives (127 × 255 +
                // 100 × 128) / 255 = 177. The sum is at most 255 × 255, so the result fits a byte.
                for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>(((255u - a) * 255u + src[c] * a) / 255u);
                dst[3] = 255;
            }
        }
        frame.data = std::move(out);  // the source buffer is released here
        frame.width = width;
        frame.height = height;
    }
    return frames;
}

// ---------------------------------------------------------------- GIF

std::uint16_t gif_delay(double fps) {
    // GIF delays count hundredths of a second, so the rate is only approximated: 24 fps becomes 42
    // ms and then 4, which plays at 25 fps. At 200 fps the 5 ms are cut to a delay of 0. Very slow
    // rates are held at 65535, the largest value the 16-bit field takes.
    const auto millis = saturating_round<std::uint32_t>(1000.0 / fps);
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(millis / 10, 65535));
}

namespace {

// Screen and image sides are 16-bit fields in the format.
constexpr std::size_t kGifSide = 65535;

// Handed to giflib as the encoder's user data, so it must outlive the encoder. It keeps the
// system's reason for a failed write, which giflib's own error code does not carry.
struct Sink {
    std::FILE* file = nullptr;
    int error = 0;  // errno of the first failed write
};

// giflib's write callback. Returning fewer bytes than asked for is what tells the encoder that the
// write failed.
extern "C" int gif_output(GifFileType* gif, const GifByteType* data, int count) {
    auto* sink = static_cast<Sink*>(gif->UserData);
    if (count <= 0) return 0;
    const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(count), sink->file);
    // Only the first failure is kept, since later ones are mere consequences. EIO stands in when
    // errno is 0, so that a nonzero `error` reliably marks a failed write.
    if (written != static_cast<std::size_t>(count) && sink->error == 0) sink->error = errno ? errno : EIO;
    return static_cast<int>(written);
}

// GifErrorString returns null for a code it does not know.
std::string gif_message(int code) {
    const char* text = GifErrorString(code);
    return text ? std::string(text) : fmt::format("GIF encoder error {}", code);
}

// Writes the whole GIF through `gif`; the first encoder failure is returned
// as giflib's text.
std::expected<void, std::string> encode_frames(GifFileType* gif, const std::vector<Canvas>& frames,
                                               std::size_t width, std::size_t height, std::uint16_t delay) {
    // Reads the encoder's error at the moment of the call, so it belongs directly after the giflib
    // call that failed.
    const auto failed = [&] { return std::unexpected(gif_message(gif->Error)); };
    // Has to come before the screen descriptor, which writes the file header with the version in
    // it. The extensions used below belong to GIF89a.
    EGifSetGifVersion(gif, true);
    // No global colour map is given, because each frame brings its own palette.
    if (EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, nullptr) == GIF_ERROR)
        return failed();
    // The application extension that makes viewers repeat the frames without
    // end: loop count 0.
    static const char netscape[] = "NETSCAPE2.0";
    // The first byte is the id of the loop sub-block; the other two are the loop count, low byte
    // first.
    static const GifByteType forever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 11, netscape) == GIF_ERROR || EGifPutExtensionBlock(gif, 3, forever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR)
        return failed();

    for (const Canvas& frame : frames) {
        auto indexed = io::detail::index_for_gif(io::RgbaView{frame.data.data(), frame.width, frame.height});
        if (!indexed) return std::unexpected(std::move(indexed).error());
        GraphicsControlBlock control{};
        // The frame's area is cleared before the next one is drawn. Otherwise the previous picture
        // would show through the transparent pixels of the next.
        control.DisposalMode = DISPOSE_BACKGROUND;
        control.UserInputFlag = false;
        control.DelayTime = delay;
        control.TransparentColor = indexed->transparent;
        GifByteType extension[4];
        // Packs the control block into its four bytes. The extension applies to the image that
        // follows it, so it is written before that image's descriptor.
        const std::size_t length = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
            return failed();

        // giflib makes maps only with a power of two entries, so the palette must have such a
        // size. The map belongs to this function: the encoder takes its own copy, and this one is
        // freed below.
        ColorMapObject* map = GifMakeMapObject(static_cast<int>(indexed->palette.size()), indexed->palette.data());
        if (!map) return std::unexpected(std::string("out of memory"));
        const int w = static_cast<int>(frame.width);
        const int h = static_cast<int>(frame.height);
        // Failures are collected in `ok` instead of returning at once, so that the map is freed on
        // every path. Frames are placed at the top left corner, which matters only when they
        // differ in size.
        bool ok = EGifPutImageDesc(gif, 0, 0, w, h, false, map) != GIF_ERROR;
        for (int y = 0; ok && y < h; ++y)
            ok = EGifPutLine(gif, indexed->pixels.data() + static_cast<std::size_t>(y) * frame.width, w) != GIF_ERROR;
        GifFreeMapObject(map);
        if (!ok) return failed();
    }
    return {};
}

}  // namespace

app::Result<void> write_gif(const std::filesystem::path& path, const std::vector<Canvas>& frames, double fps) {
    // Everything that can be refused is refused before the file is touched.
    if (frames.empty())
        return std::unexpected(app::Error("an animation needs at least one frame to be written as a GIF"));
    std::size_t width = 0;
    std::size_t height = 0;
    for (const Canvas& frame : frames) {
        // The encoder reads `height` rows of `width` pixels straight from the buffer, so a buffer
        // that is too short must be turned away here.
        if (frame.width == 0 || frame.height == 0 || frame.data.size() / 4 / frame.width < frame.height)
            return std::unexpected(app::Error("frame size"));
        // The limit also keeps the later conversions of the sides to int within range.
        if (frame.width > kGifSide || frame.height > kGifSide)
            return std::unexpected(app::Error(fmt::format(
                "a frame of {} × {} pixels is larger than a GIF can hold ({} × {} at most)", frame.width,
                frame.height, kGifSide, kGifSide)));
        width = std::max(width, frame.width);
        height = std::max(height, frame.height);
    }
    const std::uint16_t delay = gif_delay(fps);

    // These record how far the callback got, because the error that comes back from
    // write_file_atomic does not tell a failed creation from a failed encoding or a failed final
    // step.
    bool started = false;                   // the temporary file was created
    bool encoded = false;                   // the encoder finished the whole file
    std::optional<app::Error> write_error;  // the file could not take the bytes
    auto written = io::write_file_atomic(path, [&](std::FILE* file) -> std::expected<void, std::string> {
        started = true;
        Sink sink{file};
        int code = 0;
        GifFileType* gif = EGifOpen(&sink, gif_output, &code);
        if (!gif) return std::unexpected(gif_message(code));
        auto body = encode_frames(gif, frames, width, height, delay);
        // Closing writes the trailer and releases the encoder in every case.
        const bool closed = EGifCloseFile(gif, &code) != GIF_ERROR;
        // Looked at before the encoder's results: a failed write also makes giflib fail, but with
        // a general text, while errno names the cause, such as a full disk. Coming after the
        // close, it also catches a write that failed only in the trailer.
        if (sink.error != 0) {
            write_error = app::Error::from_errno(sink.error);
            return std::unexpected(write_error->message);
        }
        if (!body) return body;
        if (!closed) return std::unexpected(gif_message(code));
        encoded = true;
        return {};
    });
    if (written) return {};
    // The order of the tests below matters. `started` unset means the callback never ran, so the
    // file could not be created; a recorded write error comes next; `encoded` set means that only
    // a step after the callback can have failed.
    const auto outer = [&](const char* verb) { return fmt::format("cannot {} {}", verb, path.string()); };
    if (!started) return std::unexpected(std::move(written).error().context(outer("create")));
    if (write_error) return std::unexpected(std::move(*write_error).context(outer("write")));
    // Flushing, syncing or renaming the finished file failed.
    if (encoded) return std::unexpected(std::move(written).error().context(outer("write")));
    // The encoder's own error, unchanged.
    return std::unexpected(std::move(written).error());
}

// ---------------------------------------------------------------- PNG sequence

app::Result<void> write_png_sequence(const std::filesystem::path& folder, std::string_view prefix,
                                     const std::vector<Canvas>& frames) {
    std::error_code ec;
    // A folder that exists already is no error. With no frames, creating the folder is all that
    // happens.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(app::Error::from_error_code(ec));
    // Numbers start at 0 and have at least five digits: prefix "frame" and index 7 give
    // frame_00007.png. The first failure ends the run and leaves the files saved before it in
    // place.
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (auto saved = io::save_png(folder / fmt::format("{}_{:05}.png", prefix, i), frames[i]); !saved)
            return saved;
    return {};
}

}  // namespace ostrel::animation
