#include "ostrel/prep/rectify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel {

namespace {

constexpr double kDepthEpsilon = 1e-9;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxBoundaryPoints = 6000;
constexpr double kQuarterTurn = std::numbers::pi / 4.0;
// Below this difference of the two principal moments, as a share of their
// sum (moments within a factor 1.5 of each other), their directions do not
// tell the axis reliably.
constexpr double kAmbiguousMoments = 0.2;
// A search from the vertical replaces the first one's axis only below this
// share of its asymmetry, and only by more than the smallest difference
// of asymmetry that the boundary's pixels resolve: band middles a hundredth
// of a percent of the width apart, 1e-8 in squares, are well below a
// pixel on any photograph.
constexpr double kClearlyMoreSymmetric = 0.5;
constexpr double kResolvedAsymmetry = 1e-8;

std::string pair_text(Point2 p) {
    return fmt::format("({}, {})", text::debug_number(p.x), text::debug_number(p.y));
}

// R · (x, y, 1) where (x, y) is already divided by the focal length.
std::array<double, 3> rotate(const Rotation& r, double x, double y) {
    return {r[0][0] * x + r[0][1] * y + r[0][2], r[1][0] * x + r[1][1] * y + r[1][2],
            r[2][0] * x + r[2][1] * y + r[2][2]};
}

// Rᵀ · (x, y, 1).
std::array<double, 3> rotate_back(const Rotation& r, double x, double y) {
    return {r[0][0] * x + r[1][0] * y + r[2][0], r[0][1] * x + r[1][1] * y + r[2][1],
            r[0][2] * x + r[1][2] * y + r[2][2]};
}

// Frame position of a photograph point, or nothing behind the levelled camera.
std::optional<Point2> frame_point(const Rotation& r, Point2 center, double fm, double x, double y) {
    const auto q = rotate(r, (x - center.x) / fm, (y - center.y) / fm);
    if (!(q[2] > kDepthEpsilon)) return std::nullopt;
    return Point2{fm * (q[0] / q[2]), fm * (q[1] / q[2])};
}

// The photograph positions of the levelled view's pixel centres, the same
// values as `Rectification::to_src` gives, with the terms that depend only on
// the column or only on the row computed once: a warp divides twice a pixel
// instead of four times and multiplies three times less.
class SourceMap {
public:
    struct Row {
        double y0, y1, y2;  // the row's terms of the three coordinates
    };

    explicit SourceMap(const Rectification& r)
        : rotation_(r.rotation), center_(r.src_center), origin_(r.origin), fm_(rectify::map_focal(r.focal)) {
        x0_.resize(r.width);
        x1_.resize(r.width);
        x2_.resize(r.width);
        for (std::size_t i = 0; i < r.width; ++i) {
            const double x = (static_cast<double>(i) + 0.5 - origin_.x) / fm_;
            x0_[i] = rotation_[0][0] * x;
            x1_[i] = rotation_[0][1] * x;
            x2_[i] = rotation_[0][2] * x;
        }
    }

    Row row(std::size_t j) const {
        const double y = (static_cast<double>(j) + 0.5 - origin_.y) / fm_;
        return {rotation_[1][0] * y, rotation_[1][1] * y, rotation_[1][2] * y};
    }

    // The photograph position of pixel (i, j) of the row, or nothing behind
    // the photograph's camera.
    std::optional<Point2> at(const Row& row, std::size_t i) const {
        const double s0 = x0_[i] + row.y0 + rotation_[2][0];
        const double s1 = x1_[i] + row.y1 + rotation_[2][1];
        const double s2 = x2_[i] + row.y2 + rotation_[2][2];
        if (!(s2 > kDepthEpsilon)) return std::nullopt;
        return Point2{center_.x + fm_ * (s0 / s2), center_.y + fm_ * (s1 / s2)};
    }

private:
    Rotation rotation_;
    Point2 center_;
    Point2 origin_;
    double fm_;
    std::vector<double> x0_, x1_, x2_;  // the column terms
};

// A bilinear sample as a byte: rounded half away from zero and clamped to
// [0, 255], as std::clamp(std::round(v), 0, 255) gives it. Within [0, 255)
// truncation and a half-step test round as std::round does.
std::uint8_t sample_byte(float v) {
    const auto d = static_cast<double>(v);
    if (!(d >= 0.0)) return 0;
    if (!(d < 255.0)) return 255;
    auto i = static_cast<unsigned>(d);
    if (d - static_cast<double>(i) >= 0.5) ++i;
    return static_cast<std::uint8_t>(i);
}

}  // namespace

std::string Line::debug() const { return fmt::format("Line {{ a: {}, b: {} }}", pair_text(a), pair_text(b)); }

std::string debug(const std::optional<Line>& line) {
    return line ? fmt::format("Some({})", line->debug()) : std::string("None");
}

std::string debug(FocalSource source) {
    switch (source) {
    case FocalSource::Manual: return "Manual";
    case FocalSource::Exif: return "Exif";
    case FocalSource::Loop: return "Loop";
    case FocalSource::Joint: return "Joint";
    case FocalSource::Default: return "Default";
    case FocalSource::Orthographic: return "Orthographic";
    }
    return "Default";
}

std::optional<Point2> Rectification::to_rect(double x, double y) const {
    const auto p = frame_point(rotation, src_center, rectify::map_focal(focal), x, y);
    if (!p) return std::nullopt;
    return Point2{p->x + origin.x, p->y + origin.y};
}

std::optional<Point2> Rectification::to_src(double x, double y) const {
    const double fm = rectify::map_focal(focal);
    const auto s = rotate_back(rotation, (x - origin.x) / fm, (y - origin.y) / fm);
    if (!(s[2] > kDepthEpsilon)) return std::nullopt;
    return Point2{src_center.x + fm * (s[0] / s[2]), src_center.y + fm * (s[1] / s[2])};
}

Texture Rectification::warp_image(const Texture& photo, const std::array<std::uint8_t, 4>& fill) const {
    FillVector<std::uint8_t> data(width * height * 4);  // every byte written below
    const auto pw = static_cast<double>(photo.width);
    const auto ph = static_cast<double>(photo.height);
    const SourceMap map(*this);
    rows::for_each_row(height, [&](std::size_t j) {
        std::uint8_t* out = data.data() + j * width * 4;
        const SourceMap::Row row = map.row(j);
        for (std::size_t i = 0; i < width; ++i, out += 4) {
            const auto src = map.at(row, i);
            // The negated tests also send a position that is not a number to the fill.
            if (!src || !(src->x >= 0.0) || !(src->y >= 0.0) || !(src->x < pw) || !(src->y < ph)) {
                std::copy(fill.begin(), fill.end(), out);
                continue;
            }
            const auto v = proxy::sample(photo, src->x, src->y);
            for (std::size_t c = 0; c < 4; ++c) out[c] = sample_byte(v[c]);
        }
    });
    return Texture::create(width, height, std::move(data));
}

std::vector<std::uint8_t> Rectification::warp_mask(std::span<const std::uint8_t> mask, std::size_t sw,
                                                   std::size_t sh) const {
    if (mask.size() != sw * sh) invariant_failed("mask size does not match the photograph's size");
    std::vector<std::uint8_t> out(width * height, 0);
    const SourceMap map(*this);
    const auto swd = static_cast<double>(sw);
    const auto shd = static_cast<double>(sh);
    rows::for_each_row(height, [&](std::size_t j) {
        const SourceMap::Row row = map.row(j);
        for (std::size_t i = 0; i < width; ++i) {
            const auto src = map.at(row, i);
            // The floor of a position lies in [0, size) exactly when the
            // position does; there the cast truncates to the floor.
            if (!src || !(src->x >= 0.0) || !(src->y >= 0.0) || !(src->x < swd) || !(src->y < shd)) continue;
            const auto x0 = static_cast<std::size_t>(src->x);
            const auto y0 = static_cast<std::size_t>(src->y);
            out[j * width + i] = mask[y0 * sw + x0];
        }
    });
    return out;
}

namespace rectify {

double map_focal(double focal) { return std::isfinite(focal) ? focal : orthographic_map_focal; }

std::vector<Point2> boundary(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    std::vector<Point2> points;
    if (width == 0 || height == 0) return points;
    if (mask.size() < width * height) invariant_failed("mask smaller than its size");
    auto at = [&](std::size_t x, std::size_t y) { return mask[y * width + x]; };
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            if (at(x, y) != 1) continue;
            const bool edge = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
            const bool is_boundary = edge || at(x - 1, y) != 1 || at(x + 1, y) != 1 || at(x, y - 1) == 0 ||
                                     at(x, y + 1) == 0;
            if (is_boundary) points.push_back({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
        }
    }
    if (points.size() > kMaxBoundaryPoints) {
        const double step = static_cast<double>(points.size()) / static_cast<double>(kMaxBoundaryPoints);
        std::vector<Point2> kept(kMaxBoundaryPoints);
        for (std::size_t i = 0; i < kMaxBoundaryPoints; ++i)
            kept[i] = points[saturating_cast<std::size_t>(static_cast<double>(i) * step)];
        points = std::move(kept);
    }
    return points;
}

std::vector<Point2> frame(std::span<const Point2> points, const Rotation& rotation, Point2 center, double focal) {
    std::vector<Point2> framed;
    framed.reserve(points.size());
    for (const Point2& p : points)
        if (const auto f = frame_point(rotation, center, focal, p.x, p.y)) framed.push_back(*f);
    return framed;
}

std::optional<Rotation> axis_rotation(const Line& axis, double cx, double cy, double focal) {
    const Eigen::Vector3d ra((axis.a.x - cx) / focal, (axis.a.y - cy) / focal, 1.0);
    const Eigen::Vector3d rb((axis.b.x - cx) / focal, (axis.b.y - cy) / focal, 1.0);
    Eigen::Vector3d n = ra.cross(rb);
    const double norm = n.norm();
    if (!(norm >= 1e-15)) return std::nullopt;
    n /= norm;
    if (n.x() < 0.0) n = -n;
    Rotation r{};
    for (int i = 0; i < 3; ++i) r[i][i] = 1.0;
    const Eigen::Vector3d k = n.cross(Eigen::Vector3d::UnitX());
    const double angle = std::acos(std::clamp(n.x(), -1.0, 1.0));
    if (k.squaredNorm() <= std::ldexp(1.0, -104) || angle == 0.0) return r;
    const Eigen::Vector3d u = k.normalized();
    Eigen::Matrix3d cross;
    cross << 0.0, -u.z(), u.y(), u.z(), 0.0, -u.x(), -u.y(), u.x(), 0.0;
    const double c = std::cos(angle), s = std::sin(angle);
    const Eigen::Matrix3d m = c * Eigen::Matrix3d::Identity() + s * cross + (1.0 - c) * (u * u.transpose());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m(i, j);
    return r;
}

Line candidate_axis(double x0, double theta, double y_mid, double half_length) {
    const double s = std::sin(theta), c = std::cos(theta);
    return Line{{x0 - half_length * s, y_mid - half_length * c}, {x0 + half_length * s, y_mid + half_length * c}};
}

double asymmetry(std::span<const Point2> boundary, double x0, double theta, double y_mid, double half_length,
                 Point2 center, double focal) {
    const auto r = axis_rotation(candidate_axis(x0, theta, y_mid, half_length), center.x, center.y, focal);
    if (!r) return kInf;
    const auto framed = frame(boundary, *r, center, focal);
    if (framed.size() < 16) return kInf;
    double ymin = std::numeric_limits<double>::quiet_NaN(), ymax = ymin;
    for (const Point2& p : framed) {
        ymin = nan_min(ymin, p.y);
        ymax = nan_max(ymax, p.y);
    }
    const double h = ymax - ymin;
    const auto bands = std::clamp<std::size_t>(saturating_cast<std::size_t>(std::ceil(h / 2.0)), 8, 2000);
    const double band_height = h / static_cast<double>(bands) + 1e-9;
    std::vector<double> lo(bands, kInf), hi(bands, -kInf);
    for (const Point2& p : framed) {
        const std::size_t b = std::min(saturating_cast<std::size_t>(std::floor((p.y - ymin) / band_height)), bands - 1);
        lo[b] = std::min(lo[b], p.x);
        hi[b] = std::max(hi[b], p.x);
    }
    double widest = 1.0;
    for (std::size_t b = 0; b < bands; ++b)
        if (lo[b] <= hi[b]) widest = std::max(widest, hi[b] - lo[b]);
    std::vector<double> values;
    for (std::size_t b = 0; b < bands; ++b) {
        if (!(lo[b] <= hi[b]) || !(hi[b] - lo[b] > 0.02 * widest)) continue;
        const double offset = (hi[b] + lo[b]) / 2.0 / widest;
        values.push_back(offset * offset);
    }
    if (values.size() < 8) return kInf;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    double sum = 0.0;
    for (std::size_t i = 0; i < half; ++i) sum += values[i];
    const double mean = sum / static_cast<double>(half);
    return std::isnan(mean) ? kInf : mean;
}

Minimum nelder_mead(const std::function<double(const std::array<double, 2>&)>& f, std::array<double, 2> start,
                    std::array<double, 2> step, int iterations) {
    using P = std::array<double, 2>;
    struct Vertex {
        P p;
        double v;
    };
    auto eval = [&](const P& p) {
        const double v = f(p);
        return std::isnan(v) ? kInf : v;
    };
    auto vertex = [&](const P& p) { return Vertex{p, eval(p)}; };
    auto along = [](const P& from, const P& to, double t) {  // from + t · (to − from)
        return P{from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1])};
    };
    std::array<Vertex, 3> s{vertex(start), vertex({start[0] + step[0], start[1]}), vertex({start[0], start[1] + step[1]})};
    auto order = [&] { std::stable_sort(s.begin(), s.end(), [](const Vertex& x, const Vertex& y) { return x.v < y.v; }); };
    for (int it = 0; it < iterations; ++it) {
        order();
        Vertex& best = s[0];
        Vertex& middle = s[1];
        Vertex& worst = s[2];
        if ((std::abs(best.v) + 1.0) * 1e-12 > std::abs(worst.v - best.v)) break;
        const P c{(best.p[0] + middle.p[0]) / 2.0, (best.p[1] + middle.p[1]) / 2.0};
        const Vertex r = vertex({c[0] + (c[0] - worst.p[0]), c[1] + (c[1] - worst.p[1])});
        if (r.v < best.v) {
            const Vertex e = vertex({c[0] + 2.0 * (c[0] - worst.p[0]), c[1] + 2.0 * (c[1] - worst.p[1])});
            worst = e.v < r.v ? e : r;
        } else if (r.v < middle.v) {
            worst = r;
        } else {
            const Vertex xc = r.v < worst.v ? vertex({c[0] - 0.5 * (worst.p[0] - c[0]), c[1] - 0.5 * (worst.p[1] - c[1])})
                                            : vertex(along(c, worst.p, 0.5));
            if (xc.v < std::min(r.v, worst.v)) {
                worst = xc;
            } else {
                middle = vertex(along(best.p, middle.p, 0.5));
                worst = vertex(along(best.p, worst.p, 0.5));
            }
        }
    }
    order();
    return {s[0].p, s[0].v};
}

std::optional<Line> fit_axis(std::span<const Point2> boundary, std::span<const std::uint8_t> mask,
                             std::size_t width, Point2 center, double focal) {
    if (width == 0) return std::nullopt;
    // Moments of the vessel pixels at their centres, in index order.
    std::size_t count = 0;
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 1) continue;
        ++count;
        sx += static_cast<double>(i % width) + 0.5;
        sy += static_cast<double>(i / width) + 0.5;
    }
    if (count < 16) return std::nullopt;
    const double n = static_cast<double>(count);
    const double mx = sx / n, my = sy / n;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != 1) continue;
        const double dx = static_cast<double>(i % width) + 0.5 - mx;
        const double dy = static_cast<double>(i / width) + 0.5 - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // Of the two principal directions, start from the one nearer the
    // vertical: a photographed vessel stands upright, also when it is wider
    // than tall. Taller than wide, the angle lies inside (−π/4, π/4) already
    // and is used as it is.
    double theta0 = 0.5 * std::atan2(2.0 * sxy, syy - sxx);
    if (theta0 > kQuarterTurn)
        theta0 -= 2.0 * kQuarterTurn;
    else if (theta0 <= -kQuarterTurn)
        theta0 += 2.0 * kQuarterTurn;
    double half = 1.0;
    for (const Point2& p : boundary)
        half = std::max(half, std::abs(std::sin(theta0) * (p.x - mx) + std::cos(theta0) * (p.y - my)));

    auto objective = [&](const std::array<double, 2>& v) {
        return asymmetry(boundary, v[0], v[1], my, half, center, focal);
    };
    std::vector<std::array<double, 2>> starts{{mx, theta0},
                                              {mx + 0.03 * half, theta0},
                                              {mx - 0.03 * half, theta0},
                                              {mx, theta0 + 0.06},
                                              {mx, theta0 - 0.06}};
    // When the two principal moments are nearly equal (a silhouette about as
    // tall as wide: a squat vessel, seen from above its rim ellipse adds to
    // its height), their directions say little: a small flaw of the mask (a
    // corner cut off, a shadow left beside the foot) turns them by tens of
    // degrees, and the search then settles on a diagonal, about which a
    // nearly square silhouette is almost symmetric too. Such a silhouette is
    // searched from the vertical as well, where a photographed vessel
    // stands; that search replaces the first only when its axis is clearly
    // more symmetric (less than half the asymmetry), so that a first search
    // that found the vessel's own axis keeps its result.
    const std::size_t first_starts = starts.size();
    if (std::hypot(syy - sxx, 2.0 * sxy) < kAmbiguousMoments * (sxx + syy)) {
        starts.insert(starts.end(), {{mx, 0.0}, {mx + 0.03 * half, 0.0}, {mx - 0.03 * half, 0.0}, {mx, 0.06},
                                     {mx, -0.06}});
    }
    // The searches from the starts are independent: they run side by side,
    // and the best of each set is taken in the order of its starts.
    std::vector<Minimum> found(starts.size());
    tbb::parallel_for(std::size_t{0}, starts.size(), [&](std::size_t i) {
        found[i] = nelder_mead(objective, starts[i], {0.02 * half, 0.03});
    });
    const auto best_of = [&](std::size_t from, std::size_t to) {
        Minimum best{{mx, theta0}, kInf};
        for (std::size_t i = from; i < to; ++i) {
            if (found[i].value < best.value) best = found[i];
        }
        return best;
    };
    Minimum chosen = best_of(0, first_starts);
    if (starts.size() > first_starts) {
        const Minimum upright = best_of(first_starts, starts.size());
        if (upright.value < kClearlyMoreSymmetric * chosen.value && chosen.value - upright.value > kResolvedAsymmetry)
            chosen = upright;
    }
    const std::array<double, 2> best = chosen.point;
    return candidate_axis(best[0], best[1], my, half);
}

std::optional<Rectification> build(std::span<const Point2> boundary, const Rotation& rotation, double focal,
                                   FocalSource focal_source, std::size_t src_width, std::size_t src_height,
                                   const Line& axis, double tilt) {
    const double fm = map_focal(focal);
    const Point2 center{static_cast<double>(src_width) / 2.0, static_cast<double>(src_height) / 2.0};
    const auto framed = frame(boundary, rotation, center, fm);
    if (framed.empty()) return std::nullopt;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double xmin = nan, xmax = nan, ymin = nan, ymax = nan;
    for (const Point2& p : framed) {
        xmin = nan_min(xmin, p.x);
        xmax = nan_max(xmax, p.x);
        ymin = nan_min(ymin, p.y);
        ymax = nan_max(ymax, p.y);
    }
    const double u = std::max(std::abs(xmin), std::abs(xmax));
    const double h = ymax - ymin;
    const double margin = 0.08 * std::max(2.0 * u, h) + 4.0;
    const double limit = 3.0 * static_cast<double>(std::max(src_width, src_height));
    const std::size_t width =
        std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil(2.0 * std::min(u + margin, limit / 2.0))), 8);
    const double top = std::max(ymin - margin, -limit);
    const double bottom = std::min(ymax + margin, limit);
    const std::size_t height = std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil(bottom - top)), 8);

    Rectification r;
    r.focal = focal;
    r.focal_source = focal_source;
    r.src_width = src_width;
    r.src_height = src_height;
    r.src_center = center;
    r.rotation = rotation;
    r.width = width;
    r.height = height;
    r.origin = {static_cast<double>(width) / 2.0, -top};
    r.axis = axis;
    r.tilt = tilt;
    r.axis_angle = std::atan2(axis.b.x - axis.a.x, axis.b.y - axis.a.y);
    return r;
}

}  // namespace rectify
}  // namespace ostrel
