/*
 * Maps points between a flat arc-length patch, an angle and row on a roughly cylindrical surface,
 * and pixels of the surface's image. ArcPatch::build sizes the patch from the radii of a
 * SurfaceView and fills it by turning patch pixels into angle and row, which then pass through
 * visible, image_xy and inside_body before a colour is sampled. ArcPatch::to_keypoint later takes
 * a single patch point along the same path and on to the source image. It reads the arc table,
 * radii and scale that build stored, so it needs the view the patch was built from.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/matcher.hpp"

namespace ostrel::matcher {

namespace {

// Rounds toward zero to an index; negative values and NaN give 0, values
// beyond the index range the largest index (always outside an image).
std::size_t truncated(double v) {
    if (!(v > 0.0)) return 0;
    // Casting a double beyond the range of size_t is undefined, so values near 2^64 and above are
    // caught before the cast.
    if (v >= 1.8e19) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

// Entry k of a list, the last entry beyond its end, 0 for an empty list.
double entry(std::span<const double> list, std::size_t k) {
    if (list.empty()) return 0.0;
    return list[std::min(k, list.size() - 1)];
}

// Linear interpolation in a list of n entries at the real row, profile row
// k lying at row0 + k + 0.5: (k, k1, f).
struct Lerp {
    std::size_t k = 0, k1 = 0;
    double f = 0.0;
};
// With row0 = 10 and n = 3, row 11.75 gives u = 1.25, hence k = 1, k1 = 2 and f = 0.25. Rows
// beyond either end stay on the end entry.
Lerp lerp_at(double row, double row0, std::size_t n) {
    const double last = n > 0 ? static_cast<double>(n - 1) : 0.0;
    // NaN rows read the first entry.
    double u = row - row0 - 0.5;
    u = u > 0.0 ? std::min(u, last) : 0.0;
    const double k = std::floor(u);
    Lerp l;
    l.k = static_cast<std::size_t>(k);
    l.k1 = n > 0 ? std::min(l.k + 1, n - 1) : 0;
    l.f = u - k;
    return l;
}

// The caller clamps v to 0..255 first; a rounded value outside that range would make the cast
// undefined.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::round(v)); }

}  // namespace

// The view keeps pointers to the image and rectification inside p, so p must outlive it and stay
// in place.
SurfaceView SurfaceView::of(const Prepared& p) {
    SurfaceView v;
    v.image = &p.image;
    v.body = p.body_mask;
    v.excluded = p.handle_mask;
    v.rect = &p.rectification;
    v.left = p.left_radii;
    v.right = p.right_radii;
    v.left_slope = p.left_slopes;
    v.right_slope = p.right_slopes;
    v.cx = p.cx;
    v.cy = p.cy;
    v.distance = p.distance;
    v.row0 = p.row0;
    return v;
}

std::size_t SurfaceView::rows() const { return std::min(left.size(), right.size()); }

// With one side empty there are no common rows: the other side then gives its first entry for any
// row, and the empty side gives 0.
std::pair<double, double> SurfaceView::radii(double row) const {
    const std::size_t n = rows();
    if (n == 0) return {entry(left, 0), entry(right, 0)};
    const Lerp l = lerp_at(row, row0, n);
    return {left[l.k] * (1.0 - l.f) + left[l.k1] * l.f, right[l.k] * (1.0 - l.f) + right[l.k1] * l.f};
}

// An infinite distance stands for parallel rays, where one fixed limb angle serves every radius.
// Otherwise the limb follows the radius and slope of the side theta points to; theta 0 takes the
// left side, and absent slopes count as 0.
bool SurfaceView::visible(double theta, double row) const {
    if (!std::isfinite(distance)) return std::abs(theta) < kOrthographicLimb;
    const auto [rl, rr] = radii(row);
    double sl = 0.0, sr = 0.0;
    const std::size_t ns = std::min(left_slope.size(), right_slope.size());
    if (ns > 0) {
        const Lerp l = lerp_at(row, row0, ns);
        sl = left_slope[l.k] * (1.0 - l.f) + left_slope[l.k1] * l.f;
        sr = right_slope[l.k] * (1.0 - l.f) + right_slope[l.k1] * l.f;
    }
    const double r = theta > 0.0 ? rr : rl;
    return sloped_limb(r, row - cy, theta > 0.0 ? sr : sl, distance) > std::abs(theta);
}

std::pair<double, double> SurfaceView::image_xy(double theta, double row) const {
    const auto [rl, rr] = radii(row);
    const bool ortho = !std::isfinite(distance);
    double al = kPi / 2.0, span = kPi;
    if (!ortho) {
        al = cylinder_limb(rl, distance);
        span = al + cylinder_limb(rr, distance);
    }
    const double r = radius_between_limbs(theta, rl, rr, al, span);
    // Points nearer the camera are magnified by 1 / k. With r = 100, distance = 500 and theta = 0,
    // k is 0.8, so a row 40 pixels below cy lands 50 pixels below it.
    const double k = ortho ? 1.0 : 1.0 - (r / distance) * std::cos(theta);
    return {cx + r * std::sin(theta) / k, cy + (row - cy) / k};
}

bool SurfaceView::inside_body(double x, double y) const {
    if (x < 0.0 || y < 0.0 || image == nullptr) return false;
    const std::size_t i = truncated(x), j = truncated(y);
    const std::size_t w = image->width, h = image->height;
    if (i >= w || j >= h) return false;
    // A body mask too short for this pixel means outside, while an excluded mask too short for it
    // excludes nothing.
    const std::size_t at = i + w * j;
    if (at >= body.size()) return false;
    return body[at] != 0 && (at >= excluded.size() || excluded[at] == 0);
}

// Inverts the arc table to a fractional row index. For arc {0, 1, 3} and s = 2 the search finds k
// = 2, f is (2 - 1) / 2 and the result is 1.5.
double s_to_row(std::span<const double> arc, double s) {
    const std::size_t m = arc.size();
    if (m < 2 || s <= 0.0) return 0.0;
    if (s >= arc[m - 1]) return static_cast<double>(m - 1);
    // The first entry at or above s (the table does not decrease).
    std::size_t k = static_cast<std::size_t>(std::lower_bound(arc.begin(), arc.end(), s) - arc.begin());
    k = std::clamp<std::size_t>(k, 1, m - 1);
    // The lower bound on the divisor covers equal neighbouring entries, which would otherwise
    // divide by zero.
    const double f = (s - arc[k - 1]) / std::max(arc[k] - arc[k - 1], 1e-9);
    return static_cast<double>(k - 1) + std::clamp(f, 0.0, 1.0);
}

// Here e counts from the centre of row 0, as s_to_row returns it, so lerp_at's half-pixel shift is
// not applied.
double ArcPatch::radius_at(double e) const {
    const std::size_t n = radius.size();
    if (n == 0) return 0.0;
    const double last = static_cast<double>(n - 1);
    const double ec = e > 0.0 ? std::min(e, last) : 0.0;
    const double kf = std::floor(ec);
    const auto k = static_cast<std::size_t>(kf);
    const std::size_t k1 = std::min(k + 1, n - 1);
    const double f = ec - kf;
    return radius[k] * (1.0 - f) + radius[k1] * f;
}

ArcPatch ArcPatch::build(const SurfaceView& view, double max_view_angle, std::size_t max_patch) {
    ArcPatch p;
    p.max_angle = to_radians(max_view_angle);
    p.row0 = view.row0;
    const std::size_t n = view.rows();
    // At least two rows are laid out, so the arc table has a segment even for an empty or one-row
    // view; entry repeats the last radius.
    const std::size_t np = std::max<std::size_t>(n, 2);
    const auto left = [&](std::size_t k) { return entry(view.left.first(n), k); };
    const auto right = [&](std::size_t k) { return entry(view.right.first(n), k); };

    double rmax = 1.0;
    for (std::size_t k = 0; k < np; ++k) {
        const double mean = (left(k) + right(k)) / 2.0;
        if (!std::isnan(mean)) rmax = std::max(rmax, mean);
    }
    p.radius.resize(np);
    p.arc.resize(np);
    // Narrow rows are treated as at least 0.35 of the widest, which limits the angle one patch
    // pixel spans. With rmax = 100, a mean radius of 20 becomes 35. A NaN mean also takes this
    // floor.
    for (std::size_t k = 0; k < np; ++k) p.radius[k] = std::fmax((left(k) + right(k)) / 2.0, 0.35 * rmax);
    p.arc[0] = 0.0;
    for (std::size_t k = 1; k < np; ++k) {
        const double d = ((left(k) - left(k - 1)) + (right(k) - right(k - 1))) / 2.0;
        // One row never counts for more than √5 pixels of arc.
        p.arc[k] = p.arc[k - 1] + std::sqrt(1.0 + std::fmin(d * d, 4.0));
    }

    const double a = 2.0 * p.max_angle * rmax;
    const double l = std::max(p.arc[np - 1], 1.0);
    const double pw = static_cast<double>(max_patch);
    const double q = static_cast<double>((4 * max_patch) / 3);
    // The patch is never enlarged. With max_patch = 1200, a = 1500, np = 1200 and l = 2500, the
    // candidates are 1, 0.8 and 0.64, so the patch becomes 960 wide and 1600 high.
    p.scale = std::min({1.0, pw / std::max(a, static_cast<double>(np)), q / l});
    // An angle so large that the arc overflows gives a scale of 0 and a
    // width that is not a number: the patch then takes its smallest size.
    p.width = saturating_cast<std::size_t>(std::fmax(std::round(a * p.scale), 8.0));
    p.height = saturating_cast<std::size_t>(std::fmax(std::round(p.scale * l), 8.0));

    // Pixels that the loop below skips keep this mid grey.
    p.rgb.assign(p.width * p.height * 3, 128);
    p.grey.assign(p.width * p.height, 128);
    const Texture* image = view.image;
    // Tasks write to separate patch rows and only read the view and tables, so no locking is
    // needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, p.height), [&](const tbb::blocked_range<std::size_t>& rows) {
        for (std::size_t i = rows.begin(); i != rows.end(); ++i) {
            const double e = s_to_row(p.arc, (static_cast<double>(i) + 0.5) / p.scale);
            const double row = view.row0 + e + 0.5;
            const double r = p.radius_at(e);
            for (std::size_t j = 0; j < p.width; ++j) {
                // The width fits max_angle at the widest row. Narrower rows reach that angle
                // before the patch edge, and their outer pixels are skipped.
                const double theta =
                    (static_cast<double>(j) + 0.5 - static_cast<double>(p.width) / 2.0) / (p.scale * r);
                if (!(std::abs(theta) <= p.max_angle) || !view.visible(theta, row)) continue;
                const auto [x, y] = view.image_xy(theta, row);
                if (!view.inside_body(x, y)) continue;
                // The image pointer is not null here, because inside_body refuses every point of a
                // view without an image.
                const auto c = proxy::sample(*image, x, y);
                const float rr = std::clamp(c[0], 0.0f, 255.0f), gg = std::clamp(c[1], 0.0f, 255.0f),
                            bb = std::clamp(c[2], 0.0f, 255.0f);
                std::uint8_t* out = p.rgb.data() + (i * p.width + j) * 3;
                out[0] = byte_of(rr);
                out[1] = byte_of(gg);
                out[2] = byte_of(bb);
                // Luminance with some red-against-blue contrast mixed in.
                const float g = 0.85f * (0.299f * rr + 0.587f * gg + 0.114f * bb) + 0.15f * ((rr - bb) / 2.0f + 128.0f);
                // Pure red comes out near 103 and pure blue near 25, where plain luminance would
                // give 76 and 29.
                p.grey[i * p.width + j] = byte_of(std::clamp(g, 0.0f, 255.0f));
            }
        }
    });
    return p;
}

std::optional<MatchedKeypoint> ArcPatch::to_keypoint(const SurfaceView& view, double x, double y,
                                                     double margin) const {
    if (!(x >= 0.0 && x < static_cast<double>(width) && y >= 0.0 && y < static_cast<double>(height)))
        return std::nullopt;
    const double e = s_to_row(arc, y / scale);
    const double r = radius_at(e);
    const double theta = (x - static_cast<double>(width) / 2.0) / (r * scale);
    // The margin as an angle at this row: 10 patch pixels with r = 100 and scale 0.5 make 0.2
    // radians.
    const double delta = margin / (r * scale);
    if (!(std::abs(theta) <= max_angle - delta)) return std::nullopt;
    const double row = row0 + e + 0.5;
    // +0 looks to the right, −0 to the left.
    const double out = std::signbit(theta) ? -delta : delta;
    if (!view.visible(theta + out, row)) return std::nullopt;
    const auto [px, py] = view.image_xy(theta, row);
    if (!view.inside_body(px, py)) return std::nullopt;
    // The margin goes back to image pixels by dividing by the scale, so 10 at scale 0.5 asks for
    // 20 pixels of body on all four sides.
    const double b = std::max(margin / scale, 3.0);
    if (!view.inside_body(px - b, py) || !view.inside_body(px + b, py) || !view.inside_body(px, py - b) ||
        !view.inside_body(px, py + b))
        return std::nullopt;
    if (view.rect == nullptr) return std::nullopt;
    const auto src = view.rect->to_src(px, py);
    if (!src || !(src->x >= 0.0 && src->x < static_cast<double>(view.rect->src_width) && src->y >= 0.0 &&
                  src->y < static_cast<double>(view.rect->src_height)))
        return std::nullopt;
    // The height is stored as a fraction of the rows: e = 99.5 in a view of 200 rows gives 100 /
    // 200 = 0.5.
    const double n = static_cast<double>(std::max<std::size_t>(view.rows(), 1));
    return MatchedKeypoint{theta, (row - view.row0) / n, px, py, src->x, src->y};
}

}  // namespace ostrel::matcher
