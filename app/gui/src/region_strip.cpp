/*
 * Maps crop, rotation and vertical shift to a frame on a strip in unit coordinates, where u wraps
 * around at 1 and v does not. The frame yields the shaded rectangles outside it and the hit test
 * that picks a drag kind, and apply() writes a drag back into the parameters by inverting the same
 * mapping. A frame is a snapshot, so it has to be rebuilt after the parameters change.
 */
#include "ostrel/gui/region_strip.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::gui::region_strip {

namespace {

constexpr double kCropLimit = 0.95;

// x mod 1 taken into [0, 1).
double wrap(double x) {
    double r = std::fmod(x, 1.0);
    if (r < 0.0) r += 1.0;
    // A tiny negative remainder plus 1.0 can round to exactly 1.0, which must become 0.
    return r >= 1.0 ? 0.0 : r;
}

// A crop side clamped into [0, upper]; with a negative upper bound (the
// opposite side alone already beyond the limit) the side keeps its value.
void clamp_side(double& side, double value, double upper) {
    // std::clamp is undefined when the upper bound lies below the lower one, so this test has to
    // come first.
    if (upper < 0.0) return;
    side = std::clamp(value, 0.0, upper);
}

}  // namespace

// u0 is wrapped but end is not, so end may pass 1. Left 0.1, right 0.2 and rotation 0.3 give u0 =
// 0.8 and end = 1.5, which spans() splits into 0.8 to 1 and 0 to 0.5.
Frame frame(const Params& params) {
    Frame f;
    f.u0 = wrap(params.crop.left - params.rotation + 1.0);
    f.end = f.u0 + (1.0 - params.crop.left - params.crop.right);
    f.top = params.crop.top + params.vertical_shift;
    f.bottom = 1.0 - params.crop.bottom + params.vertical_shift;
    return f;
}

double Frame::centre() const { return wrap((u0 + end) / 2.0); }

std::vector<UV> Frame::spans() const {
    std::vector<UV> out{{u0, std::min(end, 1.0)}};
    if (wraps()) out.push_back({0.0, end - 1.0});
    return out;
}

bool Frame::on_columns(double s) const {
    if (!wraps()) return u0 <= s && s <= end;
    return s >= u0 || s <= end - 1.0;
}

// Sweeps the spans from left to right, hence the sort: a wrapped frame lists its right-hand piece
// first. For spans 0 to 0.5 and 0.8 to 1, the gap between them is shaded at full height.
std::vector<Shade> shades(const Frame& frame) {
    std::vector<UV> spans = frame.spans();
    std::sort(spans.begin(), spans.end(), [](const UV& a, const UV& b) { return a.u < b.u; });
    const double top = std::clamp(frame.top, 0.0, 1.0);
    const double bottom = std::clamp(frame.bottom, 0.0, 1.0);
    std::vector<Shade> out;
    double from = 0.0;
    for (const UV& s : spans) {
        if (s.u > from) out.push_back({{from, 0.0}, {s.u, 1.0}});
        if (top > 0.0) out.push_back({{s.u, 0.0}, {s.v, top}});
        if (bottom < 1.0) out.push_back({{s.u, bottom}, {s.v, 1.0}});
        from = std::max(from, s.v);
    }
    if (from < 1.0) out.push_back({{from, 0.0}, {1.0, 1.0}});
    return out;
}

namespace {

struct Edges {
    double xl, xr, yt, yb;
};

Edges edges(const Frame& f, const Placement& at) {
    return {at.x0 + f.u0 * at.width, at.x0 + f.end_edge() * at.width, at.y0 + f.top * at.height,
            at.y0 + f.bottom * at.height};
}

}  // namespace

Kind drag_kind(const Frame& f, const Placement& at, double x, double y) {
    const Edges e = edges(f, at);
    if (y < e.yt - kGrab || y > e.yb + kGrab) return Kind::NewRegion;
    // The side edges are tested before the column check so they can also be grabbed from just
    // outside the frame, and before top and bottom so they win at corners.
    if (std::abs(x - e.xl) <= kGrab) return Kind::Left;
    if (std::abs(x - e.xr) <= kGrab) return Kind::Right;
    if (!f.on_columns((x - at.x0) / at.width)) return Kind::NewRegion;
    if (std::abs(y - e.yt) <= kGrab) return Kind::Top;
    if (std::abs(y - e.yb) <= kGrab) return Kind::Bottom;
    return Kind::Move;
}

Cursor cursor(const Frame& f, const Placement& at, double x, double y) {
    switch (drag_kind(f, at, x, y)) {
        case Kind::NewRegion: return Cursor::Crosshair;
        case Kind::Left:
        case Kind::Right: return Cursor::ResizeHorizontal;
        case Kind::Top:
        case Kind::Bottom: return Cursor::ResizeVertical;
        case Kind::Move: return Cursor::Hand;
    }
    return Cursor::Crosshair;
}

// Move, Left and Right add du to the current value, so du must be the step since the previous
// call; Top and Bottom take the pointer position itself.
std::optional<RubberBand> apply(Params& params, const Drag& drag, double du, UV pointer) {
    Crop& crop = params.crop;
    const double shift = params.vertical_shift;
    switch (drag.kind) {
        case Kind::Move: params.rotation = wrap(params.rotation - du); return std::nullopt;
        case Kind::Left: clamp_side(crop.left, crop.left + du, kCropLimit - crop.right); return std::nullopt;
        case Kind::Right: clamp_side(crop.right, crop.right - du, kCropLimit - crop.left); return std::nullopt;
        // Undoes the shift added in frame(): a pointer at 0.3 with shift 0.1 gives a top crop of
        // 0.2.
        case Kind::Top: clamp_side(crop.top, pointer.v - shift, kCropLimit - crop.bottom); return std::nullopt;
        case Kind::Bottom: clamp_side(crop.bottom, shift + 1.0 - pointer.v, kCropLimit - crop.top); return std::nullopt;
        case Kind::NewRegion: break;
    }
    auto unit = [](double x) { return std::clamp(x, 0.0, 1.0); };
    RubberBand band;
    band.a = {unit(std::min(drag.press.u, pointer.u)), unit(std::min(drag.press.v, pointer.v))};
    band.b = {unit(std::max(drag.press.u, pointer.u)), unit(std::max(drag.press.v, pointer.v))};
    band.wide = band.b.u - band.a.u >= kMinExtent;
    band.tall = band.b.v - band.a.v >= kMinExtent;
    if (band.wide) {
        // With no rotation the frame starts at crop.left, so a band from 0.2 to 0.6 becomes left
        // 0.2 and right 0.4, exactly where it was drawn.
        params.rotation = 0.0;
        crop.left = band.a.u;
        crop.right = 1.0 - band.b.u;
    }
    if (band.tall) {
        clamp_side(crop.top, band.a.v - shift, kCropLimit - crop.bottom);
        clamp_side(crop.bottom, shift + 1.0 - band.b.v, kCropLimit - crop.top);
    }
    return band;
}

}  // namespace ostrel::gui::region_strip
