#pragma once
// The Region tab of the Unroll stage: the whole cylindrical unrolling with a
// frame around the part the result uses. Its geometry and its drags, apart
// from the toolkit. Positions along the texture are fractions: u across
// (0 left edge, 1 right edge, wrapping around the vessel), v down.

#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/core/params.hpp"

namespace ostrel::gui::region_strip {

// A point in texture fractions.
struct UV {
    double u = 0.0;
    double v = 0.0;
    bool operator==(const UV&) const = default;
};

// The frame the result uses: from u0 across to `end` (beyond 1 when it wraps
// around), from `top` down to `bottom`.
struct Frame {
    double u0 = 0.0;
    double end = 1.0;
    double top = 0.0;
    double bottom = 1.0;

    bool wraps() const { return end > 1.0; }
    // Where the right edge is drawn: end, or end − 1 when the frame wraps.
    double end_edge() const { return wraps() ? end - 1.0 : end; }
    // The centre of the result, in [0, 1).
    double centre() const;
    // The covered spans [from, to] in drawing order: [u0, min(end, 1)] and,
    // when wrapping, [0, end − 1].
    std::vector<UV> spans() const;  // u = from, v = to
    // Whether a fraction s across lies within the frame's columns.
    bool on_columns(double s) const;
};

Frame frame(const Params& params);

// A rectangle in fractions to be shaded: everything outside the frame, with
// top and bottom taken within the image.
struct Shade {
    UV min;
    UV max;
    bool operator==(const Shade&) const = default;
};
std::vector<Shade> shades(const Frame& frame);

// The kind of a drag, as stored in the strip's memory.
enum class Kind : std::uint8_t { Move = 0, Left = 1, Right = 2, Top = 3, Bottom = 4, NewRegion = 5 };

struct Drag {
    Kind kind = Kind::Move;
    UV press;
};

// Where the texture lies on screen, in points.
struct Placement {
    double x0 = 0.0;
    double y0 = 0.0;
    double width = 1.0;
    double height = 1.0;
};

// Within this many points of an edge the pointer takes that edge.
inline constexpr double kGrab = 10.0;

// The drag a press at (x, y) starts.
Kind drag_kind(const Frame& frame, const Placement& at, double x, double y);

// The pointer shape over the strip.
enum class Cursor : std::uint8_t { Crosshair, ResizeHorizontal, ResizeVertical, Hand };
Cursor cursor(const Frame& frame, const Placement& at, double x, double y);

// A new region's extent must reach 1 − 0.95 in a direction to count.
inline constexpr double kMinExtent = 1.0 - 0.95;

// The rubber band of a new-region drag: its corners within [0, 1] and
// whether each direction is large enough to be taken.
struct RubberBand {
    UV a;
    UV b;
    bool wide = false;
    bool tall = false;
};

// One frame of a drag: `du` is the horizontal pointer movement since the
// previous frame in fractions, `pointer` the current position in fractions.
// A side whose clamp bound 0.95 − opposite side is negative stays as it is.
// Returns the rubber band for a new-region drag.
std::optional<RubberBand> apply(Params& params, const Drag& drag, double du, UV pointer);

}  // namespace ostrel::gui::region_strip
