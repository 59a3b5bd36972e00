#pragma once
// Keyframe animation: a list of complete parameter records with durations
// and a frame rate, its expansion into one record per frame, the rendering of
// every frame against one mask and one unrolling, and the two writers of the
// rendered frames (an animated GIF and a numbered PNG sequence).
//
// The keyframe file (also stored under "animation" in project files):
//   {"fps": 24, "keyframes": [{"params": {...}, "duration": 1.0}, ...]}
// Both keys of each object are required, other keys are ignored, a key given
// twice is refused, and each object may be written as a two-element array in
// field order instead.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/app/error.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/render/raster.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::animation {

struct Keyframe {
    Params params;          // the complete record at this keyframe
    double duration = 0.0;  // seconds to the next keyframe; the last one's is kept but unused

    // An object {"params", "duration"} or an array [params, duration].
    static std::expected<Keyframe, json::ReadError> from_json(const json::Value& value, const json::Path& at = {});
    // The object {"params", "duration"}.
    json::Value to_json() const;

    bool operator==(const Keyframe&) const = default;
};

struct Animation {
    double fps = 0.0;  // frames per second: counts frames and times the GIF
    std::vector<Keyframe> keyframes;

    // Reads an already parsed value: an object {"fps", "keyframes"} or an
    // array [fps, keyframes]. Errors name the offending value's path below `at`.
    static std::expected<Animation, json::ReadError> from_json(const json::Value& value, const json::Path& at = {});
    // Reads a keyframe file's text; errors name the line and column.
    static std::expected<Animation, std::string> deserialize(std::string_view text);
    // The object {"fps", "keyframes"} with each keyframe as {"params",
    // "duration"}: what from_json reads back.
    json::Value to_json() const;

    // Frames between keyframe k and k + 1: the nearest integer to
    // duration_k × fps (halves away from zero), at least 1; a result that is
    // not a number also gives 1.
    static std::size_t pair_frame_count(double duration, double fps);

    // Number of records `frames` returns, saturating at the largest size
    // instead of wrapping, so that callers can refuse an animation before
    // expanding it.
    std::size_t frame_count() const;

    // One parameter record per frame: each pair of consecutive keyframes
    // contributes its count of interpolations at t = i / count, then the last
    // keyframe's record follows unchanged. No keyframes give no records, one
    // keyframe gives its record alone.
    std::vector<Params> frames() const;

    bool operator==(const Animation&) const = default;
};

// Called after each rendered frame with (frames done, total frames); returns
// false to stop the rendering.
using Progress = std::function<bool(std::size_t done, std::size_t total)>;

// The most frames `render_frames` accepts; every frame is held in memory
// until it is written.
inline constexpr std::size_t kMaxFrames = 1'000'000;

// Renders every frame of the animation, one after another, each render using
// the whole data-parallel pool. The mask's profile is built once and the
// contour refitted only when the smoothing changes from one frame to the
// next. Failures: "an animation needs at least two keyframes", the engine's
// errors of the profile and contour unchanged, a frame's model error under
// "frame {i}", "frame {i}: nothing to render", "cancelled" when `progress`
// returns false, "the animation has too many frames ({n}; at most {max})" and,
// before any frame is rendered, "the animation's {n} frames of up to {r} × {r}
// pixels need {size}, more than the {available} of memory available" and a
// frame's own buffers that do not fit (app::check_render_memory) under
// "frame {i}".
// The frames come back centred on opaque white, all of one size.
app::Result<std::vector<Canvas>> render_frames(const Texture& mask, const Texture& unrolling,
                                               const Animation& animation, const Progress& progress);

// Brings every frame to the largest width and the largest height among them
// (each taken separately): each frame is composited over opaque white and
// placed at ((W − w) / 2, (H − h) / 2) rounded down, so any odd pixel of margin
// goes to the right and bottom. Every frame is composited, also one that
// already has the full size: afterwards no frame has transparency.
std::vector<Canvas> pad_on_white(std::vector<Canvas> frames);
// The same with the common size given; it must be at least the width and
// height of every frame.
std::vector<Canvas> pad_on_white(std::vector<Canvas> frames, std::size_t width, std::size_t height);

// The GIF delay of every frame in hundredths of a second: the nearest whole
// millisecond count to 1000 / fps (halves away from zero, limited to the
// unsigned 32-bit range, not-a-number giving 0), divided by ten and rounded
// down, at most 65535.
std::uint16_t gif_delay(double fps);

// Writes an animated GIF that repeats without end, every frame with the delay
// of `gif_delay(fps)` and its own palette reduced from its colours. The file
// is written under a temporary name beside `path` and renamed over it when
// complete; on failure an existing file at `path` stays as it was. Failures,
// all but the last three before the file is touched: "an animation needs at
// least one frame to be written as a GIF"; "frame size" for a frame that is
// empty or whose bytes do not cover it; a frame beyond 65535 pixels a side;
// the system's error under "cannot create {path}" when the file cannot be
// made or under "cannot write {path}" when it cannot be written; the
// encoder's error unchanged.
app::Result<void> write_gif(const std::filesystem::path& path, const std::vector<Canvas>& frames, double fps);

// Creates `folder` with its missing ancestors, then writes frame i as
// "{prefix}_{i:05}.png" in it. The first failure ends the writing; files
// already written stay.
app::Result<void> write_png_sequence(const std::filesystem::path& folder, std::string_view prefix,
                                     const std::vector<Canvas>& frames);

}  // namespace ostrel::animation

namespace ostrel {
using animation::Animation;
using animation::Keyframe;
}  // namespace ostrel
