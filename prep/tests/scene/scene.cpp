/*
 * Renders synthetic photographs of a vessel by casting one ray per pixel, and keeps beside each
 * photograph the labels that say what the pixel shows. World coordinates have the eye at the
 * origin, x to the right, y downwards and z away from the camera, so the rim has a smaller y than
 * the foot. render() intersects each ray with the body and the handles, colours the nearest
 * surface or the backdrop, and then runs whole-image passes for the climbing shadow, the openings,
 * noise and gain, in that order. The noise and patterns are hashes of pixel, cell or seed numbers
 * instead of a running generator, which makes a picture the same however its rows are split
 * between threads. The remaining functions build scene descriptions, singly or as rings of views
 * around a vessel, and measure the same geometry through project() and profile_share(), so their
 * numbers agree with the rendered pixels.
 */
#include "ostrel_test/scene.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <string>
#include <numbers>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"

namespace ostrel_test::scene {

namespace {

constexpr double kPi = std::numbers::pi;

Vec3 mul(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Undoes mul() when m is a rotation, whose transpose is its inverse. pixel_ray() takes camera
// vectors to the world with mul(), and project() takes world points back to the camera with this
// one.
Vec3 mul_transposed(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
            m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The direction is not normalised. With a finite focal length its component along the optical axis
// is 1, so a ray parameter t measures depth from the camera, not distance. Parameters of the body
// and of a handle can be compared directly because both come from the same ray.
struct Ray {
    Vec3 origin;
    Vec3 dir;
};

// The inverse of project(): m turns camera directions into world directions, and (u, v) are pixel
// coordinates in which pixel (i, j) has its centre at (i + 0.5, j + 0.5). With a width of 800 and
// a focal length of 1400, u = 400.5 gives a sideways slope of 0.5 / 1400.
Ray pixel_ray(const Scene& scene, const Mat3& m, double u, double v) {
    const Camera& c = scene.camera;
    const double cx = static_cast<double>(c.width) / 2.0, cy = static_cast<double>(c.height) / 2.0;
    // An infinite focal length stands for a parallel projection: the rays share one direction and
    // start at different points of the image plane, with one world unit to the pixel. Dividing by
    // the focal length below would instead give every pixel the same ray.
    if (!std::isfinite(c.focal)) return {mul(m, {u - cx, v - cy, 0.0}), mul(m, {0.0, 0.0, 1.0})};
    return {{0.0, 0.0, 0.0}, mul(m, {(u - cx) / c.focal, (v - cy) / c.focal, 1.0})};
}

// First ray parameter at which the ray lies inside the body, if any.
std::optional<double> hit_body(const Vessel& vessel, const Ray& ray) {
    // The search narrows in three stages: the stretch of the ray inside a cylinder around the
    // body, that stretch cut to the heights between rim and foot, and then a scan of it for the
    // first point within the profile's radius. The body counts as solid, so a ray that looks into
    // the mouth ends on the flat disc at the rim.
    const double ox = ray.origin[0] - vessel.x, oz = ray.origin[2] - vessel.distance;
    const double dx = ray.dir[0], dz = ray.dir[2];
    // Squared distance from the axis: A t² + B t + C.
    const double a = dx * dx + dz * dz, b = 2.0 * (ox * dx + oz * dz), c = ox * ox + oz * oz;
    // A ray parallel to the axis has no quadratic to solve, and the divisions by a below would
    // fail. It counts as a miss, even when it runs inside the radius.
    if (a < 1e-18) return std::nullopt;
    // The slightly wider cylinder puts the start of the interval just outside the widest part of
    // the wall, so rounding does not cut off the point of entry there.
    const double rmax = vessel.radius * 1.0001;
    const double disc = b * b - 4.0 * a * (c - rmax * rmax);
    if (disc <= 0.0) return std::nullopt;
    double t0 = (-b - std::sqrt(disc)) / (2.0 * a), t1 = (-b + std::sqrt(disc)) / (2.0 * a);
    const double y_top = vessel.rim_y(), y_bottom = vessel.foot_y();
    const double oy = ray.origin[1], dy = ray.dir[1];
    // The ray crosses the rim's and the foot's planes at ta and tb, in either order depending on
    // whether it climbs or falls; min and max sort them before the interval is cut. A ray that
    // runs level crosses neither plane, so it is tested once by its own height.
    if (std::abs(dy) > 1e-15) {
        const double ta = (y_top - oy) / dy, tb = (y_bottom - oy) / dy;
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
    } else if (oy < y_top || oy > y_bottom) {
        return std::nullopt;
    }
    // Drops what lies behind the eye. The comparison is written as a negation so that an interval
    // containing NaN is also rejected.
    t0 = std::max(t0, 0.0);
    if (!(t0 < t1)) return std::nullopt;
    // Negative inside the body, positive outside, zero on the wall. The height is clamped because
    // rounding at the ends of the interval can put y a hair beyond rim or foot, where radius_at()
    // returns 0 and the point would wrongly count as outside.
    auto g = [&](double t) {
        const double hx = ox + t * dx, hz = oz + t * dz;
        const double y = std::clamp(oy + t * dy, y_top, y_bottom);
        const double r = vessel.radius_at(y);
        return hx * hx + hz * hz - r * r;
    };
    constexpr int samples = 96;
    double prev_t = t0;
    double best_t = t0, best_g = g(t0);
    // Inside already at the start of the interval means that the ray came in through the plane of
    // the rim or of the foot, or that the eye is in the body, so there is no wall crossing to
    // search for.
    if (best_g <= 0.0) return t0;
    for (int k = 1; k <= samples; ++k) {
        const double t = t0 + (t1 - t0) * k / samples;
        const double gt = g(t);
        if (gt <= 0.0) {
            // The previous sample was outside and this one is inside, so the wall lies between
            // them. Halving keeps lo outside and hi inside, and returning hi guarantees a point at
            // which the body test holds. Fifty halvings shrink the gap to about the precision of a
            // double.
            double lo = prev_t, hi = t;
            for (int i = 0; i < 50; ++i) {
                const double mid = 0.5 * (lo + hi);
                (g(mid) <= 0.0 ? hi : lo) = mid;
            }
            return hi;
        }
        if (gt < best_g) {
            best_g = gt;
            best_t = t;
        }
        prev_t = t;
    }
    // No sample inside: look for a grazing touch about the closest sample.
    const double step = (t1 - t0) / samples;
    // Near the outline a ray can dip into the body between two samples. The bracket reaches one
    // step to either side of the sample that came closest, cut to the interval, and a
    // golden-section search looks for the lowest g in it.
    double lo = std::max(t0, best_t - step), hi = std::min(t1, best_t + step);
    constexpr double golden = 0.6180339887498949;
    double x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
    double g1 = g(x1), g2 = g(x2);
    // The search ends as soon as a probe is inside, since a touch is all that is needed, not the
    // true minimum. If sixty rounds find no value at or below zero, the ray passes the body by.
    for (int i = 0; i < 60; ++i) {
        if (g1 <= 0.0) return x1;
        if (g2 <= 0.0) return x2;
        // The minimum lies on the side of the smaller value, so the far end moves in. The golden
        // ratio makes the surviving probe fall where the other probe of the shorter bracket
        // belongs, which is why its value is carried over and g is evaluated once a round.
        if (g1 < g2) {
            hi = x2;
            x2 = x1;
            g2 = g1;
            x1 = hi - golden * (hi - lo);
            g1 = g(x1);
        } else {
            lo = x1;
            x1 = x2;
            g1 = g2;
            x2 = lo + golden * (hi - lo);
            g2 = g(x2);
        }
    }
    return std::nullopt;
}

// Centres of the spheres whose union is the handle's tube.
std::vector<Vec3> handle_spheres(const Vessel& vessel, const Handle& h) {
    // Despite being called a thickness, th serves as the radius of the tube: render() and seen()
    // pass the same product to hit_handle() as the sphere radius. The two must be kept in step,
    // because the spacing and the depth of the ends below are derived from it.
    const double th = h.thickness * vessel.radius;
    const double y1 = vessel.rim_y() + h.top * vessel.height, y2 = vessel.rim_y() + h.bottom * vessel.height;
    // Both ends of the centre line sit half a tube radius inside the wall, so the handle grows out
    // of the body without a gap.
    const double r1 = vessel.radius_at(y1) - 0.5 * th, r2 = vessel.radius_at(y2) - 0.5 * th;
    const double reach = h.reach * vessel.radius;
    const double length = std::abs(y2 - y1) + 2.0 * reach;
    // Spaces the centres about a sixth of the tube radius apart along an estimate of the curve's
    // length, close enough for the row of spheres to look like a smooth tube. The extra 2 keeps n
    // above zero for the division below.
    const auto n = static_cast<std::size_t>(std::ceil(length / (th / 6.0))) + 2;
    std::vector<Vec3> centres;
    for (std::size_t k = 0; k <= n; ++k) {
        const double u = static_cast<double>(k) / static_cast<double>(n);
        // A straight blend between the two ends plus a sine bulge that is zero at both of them.
        // Halfway, at u = 0.5, the centre lies the full reach beyond the mean of r1 and r2.
        const double rho = (1.0 - u) * r1 + u * r2 + reach * std::sin(kPi * u);
        // The handle's azimuth belongs to the vessel, so the vessel's own turn is taken off. A
        // result of 0 points at the camera (smaller z), and π / 2 points to the right (larger x).
        const double azimuth = h.azimuth - vessel.azimuth;
        centres.push_back({vessel.x + rho * std::sin(azimuth), y1 + (y2 - y1) * u,
                           vessel.distance - rho * std::cos(azimuth)});
    }
    return centres;
}

// Nearest entry into the tube and the centre of the sphere entered.
std::optional<std::pair<double, Vec3>> hit_handle(const std::vector<Vec3>& centres, double radius, const Ray& ray) {
    const double dd = dot(ray.dir, ray.dir);
    std::optional<std::pair<double, Vec3>> best;
    for (const Vec3& c : centres) {
        const Vec3 oc{c[0] - ray.origin[0], c[1] - ray.origin[1], c[2] - ray.origin[2]};
        // The parameter at which the ray passes closest to the centre. Dividing by dd makes up for
        // the direction not having unit length; the same factor returns under the square root
        // below.
        const double tc = dot(oc, ray.dir) / dd;
        const Vec3 p{ray.origin[0] + tc * ray.dir[0] - c[0], ray.origin[1] + tc * ray.dir[1] - c[1],
                     ray.origin[2] + tc * ray.dir[2] - c[2]};
        const double d2 = dot(p, p);
        if (d2 > radius * radius) continue;
        const double t = tc - std::sqrt((radius * radius - d2) / dd);
        // Leaves out spheres behind the eye and those that the eye is inside, whose entry point is
        // not ahead on the ray.
        if (t <= 0.0) continue;
        if (!best || t < best->first) best = std::pair{t, c};
    }
    return best;
}

// The ambient share is the floor of the brightness and the light fills the rest. A base of 170
// with ambient 0.9 and no light gives 153; with full light it stays at 170.
std::uint8_t shade(double base, double light, double ambient) {
    return static_cast<std::uint8_t>(std::clamp(std::round(base * (ambient + (1.0 - ambient) * light)), 0.0, 255.0));
}

// The visible surface point of a pixel.
struct SurfaceHit {
    // Built in render() from the nearest hit and read by light_of() and colour_of(). The azimuth
    // is relative to the camera; colour_of() adds the vessel's azimuth to reach the place on the
    // texture.
    bool handle = false;  // the handle, else the body
    Vec3 point{};         // world position
    Vec3 normal{};        // outward, not normalised (the body's ignores the wall's slope)
    double azimuth = 0.0; // about the axis, 0 facing the camera
    double height = 0.0;  // fraction of the height from the rim
};

// A pixel's colour: the plain background, or the vessel's (body and handle
// in two clays) lit from the camera. Painted surfaces and busy backgrounds
// belong here, keyed by the surface point or the pixel.
// How much of the light from the camera reaches the surface point: 1
// unshaded (shade() with a light of 1 keeps the base colour).
double light_of(const Scene& scene, const SurfaceHit& hit, const Vec3& view) {
    if (!scene.shading) return 1.0;
    // The minus sign is there because view runs from the camera towards the surface while the
    // normal points outwards. On the axis, as at the middle of the rim's disc, the body's normal
    // has length zero; such a point counts as fully lit, which avoids dividing by zero.
    const double nn = std::sqrt(dot(hit.normal, hit.normal)), dd = std::sqrt(dot(view, view));
    return nn > 0.0 ? std::max(0.0, -dot(hit.normal, view) / (nn * dd)) : 1.0;
}

std::array<std::uint8_t, 4> colour_of(const Scene& scene, const std::optional<SurfaceHit>& hit, const Vec3& view,
                                      int* landmark) {
    if (!hit) return kBackground;
    const double light = light_of(scene, *hit, view);
    std::array<double, 3> base = hit->handle ? std::array{120.0, 70.0, 52.0} : std::array{170.0, 96.0, 52.0};
    // A texture takes precedence over paint, and neither reaches the handle. landmark is written
    // in this branch alone, so the caller has to give it a value beforehand.
    if (!hit->handle && scene.texture) {
        const Vessel& v = scene.vessel;
        base = texture_colour(*scene.texture, hit->azimuth + v.azimuth, hit->height,
                              v.radius_at(hit->point[1]), v.height, landmark);
    } else if (!hit->handle && scene.paint && !scene.paint->colours.empty()) {
        // The painted zone of the body at this height.
        std::size_t zone = 0;
        while (zone < scene.paint->edges.size() && hit->height >= scene.paint->edges[zone]) ++zone;
        const auto& c = scene.paint->colours[std::min(zone, scene.paint->colours.size() - 1)];
        base = {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
    }
    const double a = scene.ambient;
    return {shade(base[0], light, a), shade(base[1], light, a), shade(base[2], light, a), 255};
}

// A deterministic value in [−1, 1] for pixel (i, j).
double pixel_noise(std::size_t i, std::size_t j) {
    // Packs the pixel's column and row into one number and scrambles it with the splitmix64 steps.
    // The result depends on nothing but (i, j), so threads may ask in any order.
    std::uint64_t z = (static_cast<std::uint64_t>(j) << 32) ^ static_cast<std::uint64_t>(i);
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits divided by 2^52 lie in [0, 2); taking off 1 gives [−1, 1), with 1 itself not
    // reached.
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// The floor shadow's ellipse in photograph pixels: centre and semi-axes.
struct ShadowShape {
    double cx = 0.0, cy = 0.0, a = 0.0, b = 0.0, darkness = 1.0;
    // Holds for the half of the ellipse above its centre row; rows grow downwards, so v > cy is
    // below the foot. A semi-axis of zero means no shadow and is caught before the division.
    bool contains(double u, double v) const {
        if (a <= 0.0 || b <= 0.0 || v > cy) return false;
        const double du = (u - cx) / a, dv = (v - cy) / b;
        return du * du + dv * dv <= 1.0;
    }
};

std::optional<ShadowShape> shadow_shape(const Scene& scene) {
    if (!scene.shadow) return std::nullopt;
    const Vessel& v = scene.vessel;
    const FloorShadow& s = *scene.shadow;
    // Reduces side to a sign, with zero counting as the right. The ellipse is centred where the
    // foot ends on that side.
    const double side = s.side < 0.0 ? -1.0 : 1.0;
    const double foot = v.radius_at(v.foot_y());
    const auto centre = project(scene, {v.x + side * foot, v.foot_y(), v.distance});
    // The semi-axes come from projecting two more world points, one further out along the floor
    // and one above the foot's edge. The column difference of the first and the row difference of
    // the second are kept, so the ellipse stays upright in the picture even when the camera is
    // rolled.
    const auto across = project(scene, {v.x + side * (foot + s.reach * v.radius), v.foot_y(), v.distance});
    const auto up = project(scene, {v.x + side * foot, v.foot_y() - s.rise * v.height, v.distance});
    if (!centre || !across || !up) return std::nullopt;
    return ShadowShape{(*centre)[0], (*centre)[1], std::abs((*across)[0] - (*centre)[0]),
                       std::abs((*up)[1] - (*centre)[1]), s.darkness};
}

// The contact shadow in photograph pixels: the foot's centre, the imaged
// axis's direction down and across, and the foot ellipse's semi-axes across
// and along the axis.
struct ContactShape {
    double fx = 0.0, fy = 0.0;     // the foot's centre
    double dx = 0.0, dy = 1.0;     // down the imaged axis (unit)
    double a = 0.0, b = 0.0;       // semi-axes across and along
    double fade = 1.0;             // pixels
    double spread = 1.0;
    double strength = 0.0;

    // The share of the light that reaches the backdrop at (u, v).
    double light(double u, double v) const {
        // Turns the offset from the foot's centre into components along and across the imaged
        // axis, so the shadow follows a rolled camera.
        const double px = u - fx, py = v - fy;
        const double along = px * dx + py * dy;   // down the axis
        const double across = px * dy - py * dx;  // to the side
        const double beside = std::max(0.0, std::abs(across) - a);
        // Across the foot, q runs from 0 at the axis to 1 at its side, and the square root traces
        // the lower half of the foot's ellipse. Beyond the side q stays at 1, where the outline is
        // level with the foot's centre, and the distance sideways is carried by beside.
        const double q = a > 0.0 ? std::min(1.0, std::abs(across) / a) : 1.0;
        const double below = along - b * std::sqrt(1.0 - q * q);  // below the foot's lower outline
        // Distances above the outline count double, so the shadow dies away twice as fast upwards
        // as it does below the foot.
        const double down = below >= 0.0 ? below : -2.0 * below;
        const double e = (down / fade) * (down / fade) + (beside / (spread * fade)) * (beside / (spread * fade));
        // Darkest on the outline itself and fading as a Gaussian. With a strength of 0.5, a point
        // one fade length straight below the foot keeps 1 − 0.5 · e⁻¹, about 0.82 of its light.
        return 1.0 - strength * std::exp(-e);
    }
};

std::optional<ContactShape> contact_shape(const Scene& scene) {
    if (!scene.contact_shadow) return std::nullopt;
    const Vessel& v = scene.vessel;
    const ContactShadow& s = *scene.contact_shadow;
    // The profile at the foot itself: `radius_at(foot_y())` can round to
    // just past the foot and give 0.
    const double foot = v.radius * profile_share(v.shape, 1.0);
    const auto centre = project(scene, {v.x, v.foot_y(), v.distance});
    const auto rim = project(scene, {v.x, v.rim_y(), v.distance});
    const auto side = project(scene, {v.x + foot, v.foot_y(), v.distance});
    const auto front = project(scene, {v.x, v.foot_y(), v.distance - foot});
    // A single point behind the camera leaves no usable shape, so the scene then has no contact
    // shadow at all.
    if (!centre || !rim || !side || !front) return std::nullopt;
    ContactShape c;
    c.fx = (*centre)[0];
    c.fy = (*centre)[1];
    const double lx = c.fx - (*rim)[0], ly = c.fy - (*rim)[1];
    const double length = std::hypot(lx, ly);
    // When the rim and the foot fall on the same spot, the axis has no direction in the picture,
    // and the default of straight down stays.
    if (length > 0.0) {
        c.dx = lx / length;
        c.dy = ly / length;
    }
    c.a = std::hypot((*side)[0] - c.fx, (*side)[1] - c.fy);
    c.b = std::hypot((*front)[0] - c.fx, (*front)[1] - c.fy);
    // The fade is given as a share of the picture's height. The lower limits on fade and spread
    // keep light() from dividing by zero, and the clamped strength keeps its result between 0 and
    // 1.
    c.fade = std::max(s.fade * static_cast<double>(scene.camera.height), 1e-6);
    c.spread = std::max(s.spread, 1e-6);
    c.strength = std::clamp(s.strength, 0.0, 1.0);
    return c;
}

// A deterministic value in [−1, 1] for the integer pair (a, b) of a pattern
// (a brick, a plank) and a salt that tells the patterns' values apart.
double cell_noise(long a, long b, unsigned salt) {
    // The multipliers spread neighbouring cells and salts far apart before the hash. The added
    // powers of two keep moderately negative indices positive in the conversion, as for planks to
    // the left of the picture's middle.
    return pixel_noise(static_cast<std::size_t>(a * 7919 + static_cast<long>(salt) * 104729 + (1L << 40)),
                       static_cast<std::size_t>(b + (1L << 20)));
}

// Share of a pixel covered by a line of half-width `half` at distance
// `distance` (both in pixels), for lines that are thin or sub-pixel.
double line_cover(double distance, double half) { return std::clamp(half + 0.5 - distance, 0.0, 1.0); }

using Rgb = std::array<double, 3>;

// Gives a at t = 0 and b at t = 1. t is not limited here, so callers pass a share that already
// lies between the two.
Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// The busy backdrop: a wall above a table, each with a gradient, stripes and noise.
Rgb busy_backdrop(double w, double h, double u, double v, std::size_t i, std::size_t j) {
    // Wall: lighter at the top and to the left, with faint vertical stripes.
    const double fall = v / h, across = u / w - 0.5;
    const double stripe = std::sin(2.0 * kPi * u / (0.03 * w));
    const Rgb wall{214.0 - 26.0 * fall - 10.0 * across + 8.0 * stripe, 216.0 - 24.0 * fall - 10.0 * across + 6.0 * stripe,
                   222.0 - 22.0 * fall - 10.0 * across + 2.0 * stripe};
    // Table: an edge out of focus about two thirds down, darker towards the front,
    // with wood-like slanted stripes.
    const double horizon = 0.68 * h, ramp = 0.08 * h;
    const double front = std::clamp((v - horizon) / (h - horizon), 0.0, 1.0);
    const double grain = std::sin(2.0 * kPi * (v + 0.05 * u) / (0.025 * h));
    const Rgb table{176.0 - 26.0 * front + 7.0 * grain, 160.0 - 26.0 * front + 6.0 * grain,
                    138.0 - 26.0 * front + 4.0 * grain};
    // The ramp is centred on the horizon, where t is 0.5, and is 8 % of the height long. The cubic
    // in the next line flattens both its ends, so the edge looks blurred and shows no crease.
    const double t = std::clamp((v - horizon) / ramp + 0.5, 0.0, 1.0);
    Rgb out = mix(wall, table, t * t * (3.0 - 2.0 * t));
    // One value for all three channels, so this noise changes the brightness and leaves the hue
    // alone.
    const double noise = 7.0 * pixel_noise(i, j);
    for (double& c : out) c += noise;
    return out;
}

// Bricks about 9 % of the width long and half as high, every other course
// offset by half a brick, each of its own shade, in light mortar lines.
Rgb brick_backdrop(double w, double h, double u, double v, std::size_t i, std::size_t j) {
    // The height of a brick follows from the picture's width, so bricks keep their proportions in
    // a frame of any shape. A width of 960 gives bricks of 86.4 by 43.2 pixels with mortar 3.36
    // pixels wide.
    const double bw = 0.09 * w, bh = 0.045 * w, mortar = std::max(1.5, 0.0035 * w);
    const double course = std::floor(v / bh);
    // Every odd course is moved by half a brick. The same shift is added again when in_x is
    // measured, so the place within the brick and the brick's number agree.
    const double shift = std::fmod(course, 2.0) != 0.0 ? 0.5 * bw : 0.0;
    const double brick = std::floor((u + shift) / bw);
    const double in_x = u + shift - brick * bw, in_y = v - course * bh;
    // Distance to the nearest side of the brick. Each of two neighbouring bricks draws half of the
    // joint between them, hence the half mortar width passed to line_cover() below.
    const double edge = std::min({in_x, bw - in_x, in_y, bh - in_y});
    const auto b = static_cast<long>(brick), c = static_cast<long>(course);
    // The shade and the hue are drawn with different salts, so one does not follow from the other,
    // and the whole brick shares both.
    const double shade = 1.0 + 0.16 * cell_noise(b, c, 1);
    const double hue = 12.0 * cell_noise(b, c, 2);
    const double fall = 1.0 - 0.12 * v / h;
    const double grain = 9.0 * pixel_noise(i, j);
    const Rgb red{(150.0 + hue) * shade * fall + grain, (72.0 + 0.3 * hue) * shade * fall + grain,
                  (54.0 - 0.3 * hue) * shade * fall + grain};
    const Rgb lime{212.0 * fall + 0.4 * grain, 205.0 * fall + 0.4 * grain, 192.0 * fall + 0.4 * grain};
    return mix(red, lime, line_cover(edge, mortar * 0.5));
}

// Broad vertical stripes, cream and dark green, each about 4 % of the width,
// with a thin gold line inside every cream stripe.
Rgb wallpaper_backdrop(double w, double h, double u, double v, std::size_t i, std::size_t j) {
    const double period = 0.08 * w;
    const double phase = std::fmod(u, period);
    // A stripe has an edge at the start, the middle and the end of the period; the last two terms
    // find the nearest edge from either half.
    const double to_edge = std::min({phase, std::abs(phase - 0.5 * period), period - phase});
    const bool cream = phase < 0.5 * period;
    const double fall = 1.0 - 0.15 * v / h + 0.05 * u / w;
    const double noise = 5.0 * pixel_noise(i, j);
    const Rgb light{226.0 * fall + noise, 214.0 * fall + noise, 178.0 * fall + noise};
    const Rgb dark{58.0 * fall + noise, 92.0 * fall + noise, 72.0 * fall + noise};
    const Rgb gold{196.0 * fall + noise, 160.0 * fall + noise, 70.0 * fall + noise};
    // Soften the stripe edges over about a pixel.
    const double t = std::clamp(0.5 + to_edge, 0.0, 1.0);
    Rgb out = cream ? mix(mix(light, dark, 0.5), light, t) : mix(mix(light, dark, 0.5), dark, t);
    if (cream) out = mix(out, gold, line_cover(std::abs(phase - 0.25 * period), std::max(1.0, 0.002 * w)));
    return out;
}

// A pale wall with a skirting board above a floor of planks running away
// from the camera. The floor is a plane seen from above its front edge: row
// v shows depth z = 1 / (v − horizon) (scaled), column u the sideways
// position (u − w / 2) · z; planks are 0.15 wide in those units with dark
// joints, cut across at staggered lengths.
Rgb planks_backdrop(double w, double h, double u, double v, std::size_t i, std::size_t j) {
    const double horizon = 0.42 * h;
    const double noise = 4.0 * pixel_noise(i, j);
    if (v < horizon) {
        const double skirting = horizon - 0.035 * h;
        const Rgb wall{222.0 - 14.0 * v / h + noise, 214.0 - 14.0 * v / h + noise, 200.0 - 12.0 * v / h + noise};
        const Rgb board{236.0 + noise, 234.0 + noise, 228.0 + noise};
        const Rgb line{96.0, 90.0, 84.0};
        Rgb out = v < skirting ? wall : board;
        // The dark line is centred on the upper edge of the skirting board and so covers a little
        // of the wall and a little of the board.
        return mix(out, line, line_cover(std::abs(v - skirting), 1.0));
    }
    const double scale = 0.35 * h;                   // pixels per floor unit at depth 1
    // The depth is inversely proportional to the rows below the horizon. At a height of 720 the
    // scale is 252: a row 252 below the horizon has depth 1 and planks 37.8 pixels wide, and a row
    // 126 below has depth 2 and planks half as wide. The limit of 0.5 keeps the depth finite next
    // to the horizon.
    const double z = scale / std::max(v - horizon, 0.5);  // depth in floor units
    const double x = (u - 0.5 * w) / scale * z;      // sideways in floor units
    const double pw = 0.15, joint = 0.006;
    const double plank = std::floor(x / pw);
    const double across = x - plank * pw;
    const auto p = static_cast<long>(plank);
    // Each plank gets a shift of up to one board length (1.2 units), drawn from the plank's number
    // alone, so its cross joints stay in line along its whole depth but differ from the
    // neighbouring plank's.
    const double stagger = 1.2 * (0.5 + 0.5 * cell_noise(p, 0, 3));
    const double length = std::floor((z + stagger) / 1.2);
    const double along = z + stagger - length * 1.2;
    const auto l = static_cast<long>(length);
    const double px_per_unit = scale / z;  // at this row
    // Distances to the nearest joints in pixels: along the row for the long
    // joints; down the column for the cross joints (depth changes as z² / scale per row).
    const double d_long = std::min(across, pw - across) * px_per_unit;
    // Depth is scale divided by the rows below the horizon, so one row spans z² / scale of it, and
    // a length in depth is multiplied by scale / z² to give pixels. The joint's half-width is
    // converted in the same way, so far joints thin out to a fraction of a pixel.
    const double d_cross = std::min(along, 1.2 - along) * scale / (z * z);
    const double half_long = 0.5 * joint * px_per_unit, half_cross = 0.5 * joint * scale / (z * z);
    const double shade = 1.0 + 0.14 * cell_noise(p, l, 4);
    // The grain is seeded by plank and board, so the wood's pattern breaks at each joint instead
    // of running on through it.
    const double grain = 6.0 * std::sin(2.0 * kPi * (z * 9.0 + 0.5 * cell_noise(p, l, 5)) + 40.0 * across);
    const Rgb wood{(168.0 + grain) * shade + noise, (116.0 + 0.8 * grain) * shade + noise,
                   (72.0 + 0.5 * grain) * shade + noise};
    const Rgb dark{46.0, 32.0, 24.0};
    const double cover = std::max(line_cover(d_long, half_long), line_cover(d_cross, half_cross));
    return mix(wood, dark, cover);
}

// kBackground with a gentle diagonal gradient: 14 levels lighter in the top
// left corner, 14 darker in the bottom right, with faint grain.
Rgb gradient_backdrop(double w, double h, double u, double v, std::size_t i, std::size_t j) {
    // Runs from −14 in the top left corner through 0 at the centre to +14 in the bottom right; it
    // is subtracted, so positive values darken.
    const double t = 14.0 * (u / w + v / h - 1.0);
    const double grain = 1.5 * pixel_noise(i, j);
    return {static_cast<double>(kBackground[0]) - t + grain, static_cast<double>(kBackground[1]) - t + grain,
            static_cast<double>(kBackground[2]) - t + grain};
}

// A light-grey paper sweep lit from above: the wall brightest at the top,
// falling off towards the bend about 70 % down the frame where the paper
// curves into the floor and dims further, lighter on the left than on the
// right, with faint paper grain.
Rgb sweep_backdrop(double w, double h, double u, double v, std::size_t i, std::size_t j) {
    const double fall = v / h;
    const double bend = 0.7;
    double light = 232.0 - 38.0 * fall;
    // The bend: a soft darker band as the paper turns away from the light.
    light -= 10.0 * std::exp(-((fall - bend) / 0.06) * ((fall - bend) / 0.06));
    // From the bend on, this adds to the general fall-off, which makes the floor dim faster than
    // the wall. Halfway across, the light is 232 at the top, about 195 at the bend and 188 at the
    // bottom.
    if (fall > bend) light -= 20.0 * (fall - bend);
    light -= 12.0 * (u / w - 0.5);
    const double grain = 2.0 * pixel_noise(i, j);
    return {light - 4.0 + grain, light - 2.0 + grain, light + grain};
}

// A table top between the rows `top` and `front`, its dark front edge below,
// then the backdrop again.
std::optional<Rgb> table_colour(const Table& table, double w, double h, double u, double v, std::size_t i,
                                std::size_t j) {
    const double top = table.top * h, front = table.front * h, edge = table.edge * h;
    // Empty means that the backdrop shows through. The table spans the full width of the picture
    // and covers the rows from its top up to, but not including, front + edge.
    if (v < top || v >= front + edge) return std::nullopt;
    const double noise = 4.0 * pixel_noise(i, j);
    if (v >= front) return Rgb{52.0 + noise, 38.0 + noise, 30.0 + noise};
    // 0 at the far edge of the top and 1 at the front. The divisor is at least 1, so a table whose
    // top and front share a row does not divide by zero.
    const double depth = (v - top) / std::max(front - top, 1.0);
    const double grain = 5.0 * std::sin(2.0 * kPi * (u / (0.013 * w) + 3.0 * depth));
    return Rgb{182.0 - 20.0 * depth + grain + noise, 150.0 - 18.0 * depth + 0.8 * grain + noise,
               112.0 - 14.0 * depth + 0.5 * grain + noise};
}

// The backdrop at pixel (i, j), before any shadow.
std::array<double, 3> backdrop_base(const Scene& scene, std::size_t i, std::size_t j) {
    const double w = static_cast<double>(scene.camera.width), h = static_cast<double>(scene.camera.height);
    const double u = static_cast<double>(i) + 0.5, v = static_cast<double>(j) + 0.5;
    // The table is asked first, so it covers any kind of backdrop. The patterns take (u, v), the
    // pixel's centre, for their shape and (i, j) for their noise.
    if (scene.table)
        if (const auto t = table_colour(*scene.table, w, h, u, v, i, j)) return *t;
    switch (scene.backdrop) {
    case Backdrop::Busy: return busy_backdrop(w, h, u, v, i, j);
    case Backdrop::Brick: return brick_backdrop(w, h, u, v, i, j);
    case Backdrop::Wallpaper: return wallpaper_backdrop(w, h, u, v, i, j);
    case Backdrop::Planks: return planks_backdrop(w, h, u, v, i, j);
    case Backdrop::Gradient: return gradient_backdrop(w, h, u, v, i, j);
    case Backdrop::Sweep: return sweep_backdrop(w, h, u, v, i, j);
    case Backdrop::Plain:
        if (scene.plain) return {static_cast<double>((*scene.plain)[0]), static_cast<double>((*scene.plain)[1]),
                                 static_cast<double>((*scene.plain)[2])};
        // A plain backdrop without a colour of its own and the transparent one both end at
        // kBackground below. For the transparent one, backdrop_pixel() then sets alpha to 0 but
        // keeps the colour.
        break;
    case Backdrop::Transparent: break;
    }
    return {static_cast<double>(kBackground[0]), static_cast<double>(kBackground[1]),
            static_cast<double>(kBackground[2])};
}

// `limb`: the share of the light that the contact shadow's climb up the
// limb leaves there.
std::array<std::uint8_t, 4> backdrop_pixel(const Scene& scene, const std::optional<ShadowShape>& shadow,
                                           const std::optional<ContactShape>& contact, std::size_t i, std::size_t j,
                                           double limb = 1.0) {
    std::array<double, 3> c = backdrop_base(scene, i, j);
    // Both shadows scale the backdrop's colour before it is rounded, and they multiply where they
    // overlap. limb takes effect only with a contact shadow. Because the pixel is rebuilt from the
    // backdrop, render() can call this a second time with another limb without darkening it twice.
    if (shadow && shadow->contains(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5))
        for (double& v : c) v *= shadow->darkness;
    if (contact) {
        const double light = contact->light(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5) * limb;
        for (double& v : c) v *= light;
    }
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); };
    return {byte(c[0]), byte(c[1]), byte(c[2]), scene.backdrop == Backdrop::Transparent ? std::uint8_t{0}
                                                                                       : std::uint8_t{255}};
}

// Softens the photograph by a (1, 2, 1) / 4 blur in both directions, then
// adds sensor noise (mostly in brightness) and a small colour offset per
// 8 × 8 block, as JPEG compression leaves. Alpha is kept.
void add_camera_noise(std::vector<std::uint8_t>& rgba, std::size_t w, std::size_t h) {
    // The blur works through two buffers: across holds the rows' result and soft the columns'.
    // Writing straight back into rgba would feed blurred pixels into their neighbours' sums.
    std::vector<float> soft(w * h * 3), across(w * h * 3);
    const auto at = [&](std::size_t x, std::size_t y, std::size_t c) { return (y * w + x) * 3 + c; };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                // At the borders the pixel stands in for its missing neighbour, so the weights
                // still add up to 1 and the edges do not darken.
                const std::size_t l = x > 0 ? x - 1 : x, r = x + 1 < w ? x + 1 : x;
                across[at(x, y, c)] = 0.25f * rgba[(y * w + l) * 4 + c] + 0.5f * rgba[(y * w + x) * 4 + c] +
                                      0.25f * rgba[(y * w + r) * 4 + c];
            }
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t u = y > 0 ? y - 1 : y, d = y + 1 < h ? y + 1 : y;
                soft[at(x, y, c)] = 0.25f * across[at(x, u, c)] + 0.5f * across[at(x, y, c)] + 0.25f * across[at(x, d, c)];
            }
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // The shifted coordinates and the salts from 10 up keep these draws apart from those
            // the backdrops make for their own grain. luma is shared by the three channels, while
            // chroma and block are drawn for each channel.
            const double luma = 4.0 * pixel_noise(x + 7 * w, y);
            for (std::size_t c = 0; c < 3; ++c) {
                const double chroma = 1.5 * pixel_noise(x * 3 + c, y + 3 * h);
                const double block = 2.5 * cell_noise(static_cast<long>(x / 8), static_cast<long>(y / 8), 10 + static_cast<unsigned>(c));
                const double v = soft[at(x, y, c)] + luma + chroma + block;
                rgba[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
            }
        }
}

// Whether the point (u, v) of an object's own box (from its left and top
// edges, in its units) lies on its outline's inside.
bool inside_object(const RecordObject& o, double u, double v) {
    // The left and top edges belong to the object, the right and bottom ones do not. The divisions
    // below need a positive width and height, which holds once this line has let a point through.
    if (u < 0.0 || v < 0.0 || u >= o.width || v >= o.height) return false;
    switch (o.outline) {
    case RecordObject::Outline::Box: return true;
    case RecordObject::Outline::Disc: {
        const double du = (u - o.width / 2.0) / (o.width / 2.0), dv = (v - o.height / 2.0) / (o.height / 2.0);
        return du * du + dv * dv <= 1.0;
    }
    case RecordObject::Outline::Shade: {
        // Half the box's width at the top and all of it at the bottom, so the outline fills three
        // quarters of the box. record_scenes() uses that 0.75 to pick a height for a wanted area.
        const double half = o.width / 4.0 * (1.0 + v / o.height);
        return std::abs(u - o.width / 2.0) <= half;
    }
    case RecordObject::Outline::Vase:
        return std::abs(u - o.width / 2.0) <= o.width / 2.0 * profile_share(Shape::Vase, v / o.height);
    }
    return false;
}

// A line of text across the middle of a label: glyphs of a few strokes, one
// a cell, with a space now and then; true where a stroke lies at (u, v).
bool text_at(const RecordObject& o, double u, double v) {
    const double line = 0.2 * o.height;
    const double y0 = (o.height - line) / 2.0;
    const double x0 = 0.12 * o.width, x1 = 0.88 * o.width;
    if (v < y0 || v >= y0 + line || u < x0 || u >= x1) return false;
    const double cell = 0.7 * line;
    const auto k = static_cast<std::size_t>((u - x0) / cell);
    const double cu = u - x0 - static_cast<double>(k) * cell, cv = v - y0;
    // The cell's number picks the glyph, so two labels show the same sequence of glyphs whatever
    // their size. The noise is scaled to a whole number from 0 to 8191, and its bits decide which
    // strokes are drawn.
    const std::uint64_t bits = static_cast<std::uint64_t>((pixel_noise(k, 977) + 1.0) * 4096.0);
    if (bits % 7 == 0) return false;  // a space between words
    const double stroke = std::max(1.0, line / 8.0), gap = 0.15 * cell;
    if (cu < gap || cu >= cell - gap) return false;
    const double left = cu - gap, right = cell - gap - cu;
    // Every glyph has its left upright; the bits 2, 4, 8 and 16 add the right upright and the top,
    // middle and bottom bars.
    return left < stroke || ((bits & 2) && right <= stroke) || ((bits & 4) && cv < stroke) ||
           ((bits & 8) && std::abs(cv - line / 2.0) < stroke / 2.0) || ((bits & 16) && cv >= line - stroke);
}

Rgb object_colour(const RecordObject& o, double u, double v) {
    const auto rgb = [](const std::array<std::uint8_t, 3>& c) {
        return Rgb{static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
    };
    const bool framed = u < o.frame || v < o.frame || u >= o.width - o.frame || v >= o.height - o.frame;
    switch (o.pattern) {
    case RecordObject::Pattern::Solid: return rgb(o.ink);
    case RecordObject::Pattern::Chequered: {
        if (framed) return rgb(o.ink);
        // Squares are counted from the inner edge of the frame, so the first one is whole and
        // inked. Squares whose numbers add up to an even sum take the ink. The pattern needs a
        // positive square size.
        const auto a = static_cast<long>(std::floor((u - o.frame) / o.square));
        const auto b = static_cast<long>(std::floor((v - o.frame) / o.square));
        return (a + b) % 2 == 0 ? rgb(o.ink) : rgb(o.paper);
    }
    case RecordObject::Pattern::Label: return framed || text_at(o, u, v) ? rgb(o.ink) : rgb(o.paper);
    }
    return rgb(o.ink);
}

// The colour of the last object seen along a pixel's ray that meets no
// vessel, if any.
std::optional<std::array<std::uint8_t, 4>> objects_pixel(const Scene& scene, const Ray& ray, double px, double py) {
    std::optional<Rgb> colour;
    const Vessel& vessel = scene.vessel;
    for (const RecordObject& o : scene.objects) {
        // An upright object is placed in photograph pixels. One on the floor is placed in world
        // units from the vessel's axis: u to the right, v towards the camera.
        double u = px - o.left, v = py - o.top;
        if (o.on_floor) {
            // A level ray does not meet the floor plane, and a parameter at or below zero puts the
            // meeting point behind the ray's start. Either way this object is skipped and the
            // others are still tried.
            if (std::abs(ray.dir[1]) < 1e-15) continue;
            const double t = (vessel.foot_y() - ray.origin[1]) / ray.dir[1];
            if (t <= 0.0) continue;
            u = ray.origin[0] + t * ray.dir[0] - vessel.x - o.left;
            v = vessel.distance - (ray.origin[2] + t * ray.dir[2]) - o.top;
        }
        // Later objects overwrite earlier ones, so the order of scene.objects is the order of
        // stacking.
        if (inside_object(o, u, v)) colour = object_colour(o, u, v);
    }
    if (!colour) return std::nullopt;
    const auto byte = [](double c) { return static_cast<std::uint8_t>(std::clamp(std::round(c), 0.0, 255.0)); };
    return std::array<std::uint8_t, 4>{byte((*colour)[0]), byte((*colour)[1]), byte((*colour)[2]), 255};
}

// A smooth step from 0 at t = 0 to 1 at t = 1.
double ease(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace

// The outline of each shape: s runs from 0 at the rim to 1 at the foot, and the result is the
// share of the vessel's radius there. Everything that needs the wall's position goes through this
// function, from hit_body() to side_area(), so a change here moves the picture and the expected
// geometry together.
double profile_share(Shape shape, double s) {
    switch (shape) {
    case Shape::Cylinder: return 1.0;
    case Shape::Barrel: return 0.75 + 0.25 * std::sin(kPi * s);
    case Shape::Vase:
        return (0.55 + 0.3 * std::sin(3.0 * s + 0.4) - 0.2 * std::exp(-30.0 * (s - 0.15) * (s - 0.15))) / 0.85;
    case Shape::Bowl: return 1.0 - 0.6 * s * s;
    case Shape::Jug:
    case Shape::HighJug: {
        // A pear: from a narrow mouth out to a wide belly low on the body,
        // whose underside curves in to a narrow foot along a quarter ellipse.
        const double belly = shape == Shape::Jug ? 0.94 : 0.85;
        if (s <= belly) {
            const double up = (s - belly) / 0.45;
            return 0.3 + 0.7 * std::exp(-up * up);
        }
        const double down = (s - belly) / (1.0 - belly);
        return 0.25 + 0.75 * std::sqrt(std::max(0.0, 1.0 - down * down));
    }
    case Shape::Goblet: {
        // The pieces meet without a step: the cup ends at 0.3, which is 0.09 + 0.21 at the start
        // of the next piece; that one falls to the stem's 0.09, and the base spreads from 0.09 to
        // 0.55 at s = 0.97.
        if (s <= 0.5) return 1.0 - 0.7 * (s / 0.5) * (s / 0.5);
        if (s <= 0.58) return 0.09 + 0.21 * ease(1.0 - (s - 0.5) / 0.08);
        if (s <= 0.9) return 0.09;
        return 0.09 + 0.46 * std::pow(std::min(1.0, (s - 0.9) / 0.07), 2.0);
    }
    case Shape::FootedBowl: {
        // Again the pieces join: the bowl ends at 0.28, the neck eases from there to 0.24, and the
        // base widens to 0.5 at the foot.
        if (s <= 0.72) return 1.0 - 0.72 * (s / 0.72) * (s / 0.72);
        if (s <= 0.78) return 0.24 + 0.04 * ease(1.0 - (s - 0.72) / 0.06);
        return 0.24 + 0.26 * std::pow((s - 0.78) / 0.22, 2.0);
    }
    case Shape::FootedVase: {
        // The upper 92 % is the whole vase profile squeezed to fit. min() holds it at the vase's
        // foot value further down, so the ease from body to waist has a fixed start of about 0.56.
        const double body = profile_share(Shape::Vase, std::min(s, 0.92) / 0.92), waist = 0.42;
        if (s <= 0.92) return body;
        if (s <= 0.95) return waist + (body - waist) * ease(1.0 - (s - 0.92) / 0.03);
        return waist + 0.08 * std::sqrt((s - 0.95) / 0.05);
    }
    case Shape::RingFootVase:
        // The wall steps in at once at 0.92, from about 0.56 to about 0.50, and drops straight
        // down from there, which gives a ring narrower than the body above it.
        return s <= 0.92 ? profile_share(Shape::Vase, s / 0.92) : profile_share(Shape::Vase, 1.0) - 0.052;
    }
    return 1.0;
}

std::array<std::uint8_t, 4> backdrop_colour(const Scene& scene, std::size_t i, std::size_t j) {
    // Works out both shadow shapes anew on each call, which suits single lookups; render()
    // computes them once for all its pixels. The climb up the limb, objects, noise and gain are
    // not part of the result.
    return backdrop_pixel(scene, shadow_shape(scene), contact_shape(scene), i, j);
}

double Vessel::radius_at(double y_world) const {
    const double s = (y_world - rim_y()) / height;
    // Outside the body the radius is zero, not the nearest end's value. Callers that reach rim or
    // foot by arithmetic must clamp the height first, as hit_body() does, or ask profile_share()
    // directly, as contact_shape() does.
    if (s < 0.0 || s > 1.0) return 0.0;
    return radius * profile_share(shape, s);
}

// Takes camera vectors to the world: the roll acts first, about the optical axis, then the pan,
// then the tilt. Without a pan the optical axis becomes (0, sin tilt, cos tilt), and as y grows
// downwards, a positive tilt looks down.
Mat3 camera_rotation(const Camera& camera) {
    const double ct = std::cos(camera.tilt), st = std::sin(camera.tilt);
    const double cr = std::cos(camera.roll), sr = std::sin(camera.roll);
    Mat3 t{{{1.0, 0.0, 0.0}, {0.0, ct, st}, {0.0, -st, ct}}};
    const Mat3 rz{{{cr, -sr, 0.0}, {sr, cr, 0.0}, {0.0, 0.0, 1.0}}};
    const auto product = [](const Mat3& a, const Mat3& b) {
        Mat3 m{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
        return m;
    };
    // Without a pan the product is left as it always was, to the bit.
    if (camera.pan != 0.0) {
        const double cp = std::cos(camera.pan), sp = std::sin(camera.pan);
        t = product(t, Mat3{{{cp, 0.0, sp}, {0.0, 1.0, 0.0}, {-sp, 0.0, cp}}});
    }
    return product(t, rz);
}

std::optional<std::array<double, 2>> project(const Scene& scene, const Vec3& point) {
    const Camera& c = scene.camera;
    const double cx = static_cast<double>(c.width) / 2.0, cy = static_cast<double>(c.height) / 2.0;
    const Vec3 p = mul_transposed(camera_rotation(c), point);
    // The inverse of the parallel branch of pixel_ray(). Depth plays no part there, so each point
    // has an image. With a finite focal length, points level with or behind the eye have none.
    if (!std::isfinite(c.focal)) return std::array{cx + p[0], cy + p[1]};
    if (p[2] <= 0.0) return std::nullopt;
    // The result may lie outside the frame; callers that care, such as seen(), test for that
    // themselves.
    return std::array{cx + c.focal * p[0] / p[2], cy + c.focal * p[1] / p[2]};
}

std::array<std::array<double, 2>, 2> imaged_axis(const Scene& scene) {
    const Vessel& v = scene.vessel;
    // Both ends of the axis must be in front of the camera: the optionals are read without a test.
    return {*project(scene, {v.x, v.rim_y(), v.distance}), *project(scene, {v.x, v.foot_y(), v.distance})};
}

Ellipse levelled_ellipse(const Scene& scene, bool rim) {
    const Vessel& v = scene.vessel;
    const double f = scene.camera.focal;
    const double y0 = rim ? v.rim_y() : v.foot_y();
    const double rho = v.radius_at(y0);
    // The ellipse is the one seen by a level camera turned to face the axis, so only the
    // horizontal distance D counts. The circle's near and far points fall on rows f · y0 / (D − ρ)
    // and f · y0 / (D + ρ); half their sum is the first value and half their difference the third.
    // With f = y0 = 1, D = 5 and ρ = 3 these are 5/16 and 3/16. The eye must be further from the
    // axis than ρ.
    const double d2 = v.x * v.x + v.distance * v.distance;
    const double k = d2 - rho * rho;
    return {f * y0 * std::sqrt(d2) / k, f * rho / std::sqrt(k), f * std::abs(y0) * rho / k};
}

std::vector<std::uint8_t> Rendered::flags(std::uint8_t bits) const {
    std::vector<std::uint8_t> out(truth.size());
    // A pixel passes when it has any of the wanted bits, not all of them.
    for (std::size_t i = 0; i < truth.size(); ++i) out[i] = (truth[i] & bits) ? 1 : 0;
    return out;
}

std::size_t Rendered::count(std::uint8_t bits) const {
    return static_cast<std::size_t>(std::count_if(truth.begin(), truth.end(), [&](std::uint8_t t) { return (t & bits) != 0; }));
}

std::size_t Rendered::count_in(std::span<const std::uint8_t> mask, std::uint8_t bits) const {
    // A mask of another size would pair up the wrong pixels, so it is refused. Below, a mask entry
    // counts when it is exactly 1, so a mask of 0 and 255 would count nothing.
    if (mask.size() != truth.size()) throw std::invalid_argument("count_in: mask of another size");
    std::size_t n = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) n += (truth[i] & bits) != 0 && mask[i] == 1 ? 1 : 0;
    return n;
}

bool Rendered::touches_border() const {
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            if ((x == 0 || y == 0 || x + 1 == width || y + 1 == height) && (truth[y * width + x] & (kBody | kHandle)))
                return true;
    return false;
}

Paint four_bands() {
    return Paint{{0.2, 0.4, 0.6, 0.8}, {{180, 60, 40}, {40, 60, 170}, {230, 205, 80}, {30, 120, 60}, {150, 40, 120}}};
}

void centre_on_optical_axis(Scene& scene) {
    // With the distance equal to the focal length, one world unit at that depth is one pixel for a
    // level camera. The optical axis drops by tan(tilt) per unit of depth, which gives the height
    // of the vessel's middle. The focal length must be finite, and focal length and tilt must be
    // set before the call.
    scene.vessel.distance = scene.camera.focal;
    scene.vessel.y = scene.camera.focal * std::tan(scene.camera.tilt);
}

Rendered render(const Scene& scene) {
    const std::size_t w = scene.camera.width, h = scene.camera.height;
    const Mat3 m = camera_rotation(scene.camera);
    const Vessel& vessel = scene.vessel;
    // Each handle: the centres of its tube's spheres and the tube radius.
    std::vector<std::pair<std::vector<Vec3>, double>> tubes;
    for (const auto& h : {vessel.handle, scene.second_handle})
        if (h) tubes.emplace_back(handle_spheres(vessel, *h), h->thickness * vessel.radius);
    const std::optional<ShadowShape> shadow = shadow_shape(scene);
    const std::optional<ContactShape> contact = contact_shape(scene);
    Rendered out;
    out.width = w;
    out.height = h;
    // These arrays get their full size before the parallel loop, and each pixel then writes to its
    // own index alone, so the threads need no lock. landmark stays empty without a texture.
    out.truth.assign(w * h, 0);
    if (scene.texture) out.landmark.assign(w * h, -1);
    out.surface_height.assign(w * h, -1.0f);
    out.surface_light.assign(w * h, 0.0f);
    std::vector<std::uint8_t> rgba(w * h * 4);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h), [&](const tbb::blocked_range<std::size_t>& rows) {
        for (std::size_t j = rows.begin(); j != rows.end(); ++j) {
            for (std::size_t i = 0; i < w; ++i) {
                const Ray ray = pixel_ray(scene, m, static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5);
                const auto body = hit_body(vessel, ray);
                std::optional<std::pair<double, Vec3>> handle;
                // Keeps the nearest entry over all handles. The sphere's centre travels with it
                // because the surface normal is measured from there.
                for (const auto& [spheres, tube] : tubes) {
                    const auto hit = hit_handle(spheres, tube, ray);
                    if (hit && (!handle || hit->first < handle->first)) handle = hit;
                }
                std::uint8_t label = 0;
                // The labels say what the ray meets, not what is in front: a pixel whose ray
                // passes through both handle and body carries both bits.
                if (body) label |= kBody;
                if (handle) label |= kHandle;
                out.truth[j * w + i] = label;
                std::uint8_t* p = rgba.data() + (j * w + i) * 4;
                std::optional<SurfaceHit> seen;
                if (!body && !handle && shadow &&
                    shadow->contains(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5))
                    out.truth[j * w + i] = kShadow;
                // The contact shadow fades without an end, so the label stops where it takes less
                // than 5 % of the light.
                if (!body && !handle && contact &&
                    contact->light(static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5) <= 0.95)
                    out.truth[j * w + i] = kShadow;
                if (body || handle) {
                    // Picks the visible surface by the smaller ray parameter. A tie goes to the
                    // body.
                    const bool front_handle = handle && (!body || handle->first < *body);
                    const double t = front_handle ? handle->first : *body;
                    SurfaceHit hit;
                    hit.handle = front_handle;
                    hit.point = {ray.origin[0] + t * ray.dir[0], ray.origin[1] + t * ray.dir[1],
                                 ray.origin[2] + t * ray.dir[2]};
                    hit.normal = front_handle ? Vec3{hit.point[0] - handle->second[0], hit.point[1] - handle->second[1],
                                                     hit.point[2] - handle->second[2]}
                                              : Vec3{hit.point[0] - vessel.x, 0.0, hit.point[2] - vessel.distance};
                    // Measured from the direction towards the camera and positive to the right,
                    // the inverse of the sine and cosine in surface_point() before the vessel's
                    // own azimuth comes in.
                    hit.azimuth = std::atan2(hit.point[0] - vessel.x, vessel.distance - hit.point[2]);
                    hit.height = (hit.point[1] - vessel.rim_y()) / vessel.height;
                    seen = hit;
                }
                // Height and light are recorded where the body is the visible surface. Behind a
                // handle in front they keep −1 and 0, even though the label still has the body's
                // bit.
                if (seen && !seen->handle) {
                    out.surface_height[j * w + i] = static_cast<float>(seen->height);
                    out.surface_light[j * w + i] =
                        static_cast<float>(scene.ambient + (1.0 - scene.ambient) * light_of(scene, *seen, ray.dir));
                }
                int dot = -1;
                auto colour = seen ? colour_of(scene, seen, ray.dir, &dot) : backdrop_pixel(scene, shadow, contact, i, j);
                if (!seen && !scene.objects.empty())
                    if (const auto object =
                            objects_pixel(scene, ray, static_cast<double>(i) + 0.5, static_cast<double>(j) + 0.5)) {
                        colour = *object;
                        // Assigned, not added, so the object's label replaces a shadow's. Objects
                        // are tried only where no vessel was hit, which is why they stay behind
                        // it.
                        out.truth[j * w + i] = kObject;
                    }
                if (dot >= 0) out.landmark[j * w + i] = dot;
                std::copy(colour.begin(), colour.end(), p);
            }
        }
    });
    // The contact shadow's climb up the limb follows the silhouette: the
    // backdrop beside each row's vessel span on the shadow's side is darkened
    // by its distance from the span's end and its height above the lowest
    // vessel row.
    if (contact && scene.contact_shadow->climb > 0.0) {
        const ContactShadow& cs = *scene.contact_shadow;
        std::optional<std::size_t> y_first, y_last;
        for (std::size_t j = 0; j < h; ++j)
            for (std::size_t i = 0; i < w; ++i)
                if (out.truth[j * w + i] & (kBody | kHandle)) {
                    if (!y_first) y_first = j;
                    y_last = j;
                    break;
                }
        if (y_first) {
            // The climb is a share of the vessel's visible height. With 1000 rows and a climb of
            // 0.2 the rise is 200 rows, and at 200 rows above the lowest one the shadow has e⁻¹,
            // about 37 %, of its strength.
            const double rise = cs.climb * static_cast<double>(*y_last - *y_first + 1);
            const double width = std::max(cs.climb_width * static_cast<double>(h), 1e-6);
            for (std::size_t j = *y_first; j <= *y_last; ++j) {
                std::size_t first = w, last = 0;
                for (std::size_t i = 0; i < w; ++i)
                    if (out.truth[j * w + i] & (kBody | kHandle)) {
                        first = std::min(first, i);
                        last = i;
                    }
                if (first == w) continue;
                const double up = static_cast<double>(*y_last - j) / rise;
                const double along = cs.climb_strength * std::exp(-up * up);
                for (std::size_t i = 0; i < w; ++i) {
                    const double centre = static_cast<double>(i) + 0.5;
                    // Distance from the pixel's centre to the outer edge of the row's last vessel
                    // pixel, or of its first one for the left side. It is zero or negative within
                    // the span, so the vessel and the gap inside a handle are left alone.
                    const double d = cs.climb_side >= 0.0 ? centre - static_cast<double>(last + 1)
                                                          : static_cast<double>(first) - centre;
                    if (d <= 0.0 || (out.truth[j * w + i] & kObject)) continue;
                    const double limb = 1.0 - along * std::exp(-(d / width) * (d / width));
                    // Redraws the pixel from the backdrop with the extra factor, so the bytes
                    // already written are not rounded and darkened a second time.
                    const auto colour = backdrop_pixel(scene, shadow, contact, i, j, limb);
                    std::copy(colour.begin(), colour.end(), rgba.data() + (j * w + i) * 4);
                    if (contact->light(centre, static_cast<double>(j) + 0.5) * limb <= 0.95) out.truth[j * w + i] = kShadow;
                }
            }
        }
    }
    // Background not 4-connected to the border lies in an opening.
    std::vector<std::uint8_t> outside(w * h, 0);
    std::deque<std::size_t> queue;
    // Marks a pixel when it is queued, not when it is taken out, so each one enters the queue
    // once. Vessel pixels are neither marked nor queued, which makes them the walls of the fill.
    auto visit = [&](std::size_t k) {
        if (!outside[k] && (out.truth[k] & (kBody | kHandle)) == 0) {
            outside[k] = 1;
            queue.push_back(k);
        }
    };
    for (std::size_t x = 0; x < w; ++x) {
        visit(x);
        visit((h - 1) * w + x);
    }
    for (std::size_t y = 0; y < h; ++y) {
        visit(y * w);
        visit(y * w + w - 1);
    }
    while (!queue.empty()) {
        const std::size_t k = queue.front();
        queue.pop_front();
        const std::size_t x = k % w, y = k / w;
        // The tests on x keep the fill from stepping from the end of one row to the start of the
        // next, which are neighbours in the array.
        if (x > 0) visit(k - 1);
        if (x + 1 < w) visit(k + 1);
        if (y > 0) visit(k - w);
        if (y + 1 < h) visit(k + w);
    }
    for (std::size_t k = 0; k < w * h; ++k)
        if ((out.truth[k] & (kBody | kHandle)) == 0 && !outside[k]) out.truth[k] |= kOpening;
    // Noise and gain come last and touch the photograph only; labels, heights and light describe
    // the scene before them. The gain scales the noise too, and it leaves alpha, every fourth
    // byte, as it is.
    if (scene.camera_noise) add_camera_noise(rgba, w, h);
    if (scene.gain != 1.0)
        for (std::size_t k = 0; k < rgba.size(); ++k)
            if (k % 4 != 3)
                rgba[k] = static_cast<std::uint8_t>(std::clamp(std::round(rgba[k] * scene.gain), 0.0, 255.0));
    out.photo = ostrel::Texture::create(w, h, std::move(rgba));
    return out;
}

namespace {

// A deterministic 64-bit value for (seed, k): splitmix64 of their mix.
std::uint64_t mix64(std::uint64_t seed, std::uint64_t k) {
    // The large odd factors separate neighbouring seeds and counters before the scrambling, so
    // consecutive k give unrelated values.
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + k * 0xD1B54A32D192ED03ull + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A uniform value in [0, 1) for (seed, k).
double unit(std::uint64_t seed, std::uint64_t k) {
    // Keeps 53 bits, as many as a double holds exactly, so the result stays below 1 and an index
    // made from it stays in range.
    return static_cast<double>(mix64(seed, k) >> 11) / static_cast<double>(1ull << 53);
}

struct Mark {
    double psi, s, size;  // centre and Gaussian radius (world units)
    Rgb colour;
};

Rgb band_colour(std::uint64_t seed, int k) {
    // Each band owns four consecutive counters. The bands start at 4000, the marks in mark_of() at
    // 800000 and the motifs in motif_at() at 7000000, which keeps their draws apart for moderate
    // counts.
    const auto key = static_cast<std::uint64_t>(1000 + k) * 4;
    return {40.0 + 190.0 * unit(seed, key), 40.0 + 190.0 * unit(seed, key + 1), 40.0 + 190.0 * unit(seed, key + 2)};
}

Mark mark_of(std::uint64_t seed, int k) {
    const auto key = static_cast<std::uint64_t>(100000 + k) * 8;
    // The centre may lie anywhere on the unrolled wall, the size runs from 4 up to 18 world units,
    // and the channels from 20 up to 235.
    return {2.0 * kPi * unit(seed, key), unit(seed, key + 1), 4.0 + 14.0 * unit(seed, key + 2),
            {20.0 + 215.0 * unit(seed, key + 3), 20.0 + 215.0 * unit(seed, key + 4), 20.0 + 215.0 * unit(seed, key + 5)}};
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double ux = bx - ax, uy = by - ay;
    const double len2 = ux * ux + uy * uy;
    // Limiting t to [0, 1] makes the nearest point an end of the segment when the foot of the
    // perpendicular lies beyond it. A segment of no length is treated as a point.
    const double t = len2 > 0.0 ? std::clamp(((px - ax) * ux + (py - ay) * uy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - ax - t * ux, py - ay - t * uy);
}

// The motif of the grid cell holding (psi, s): its ink coverage in [0, 1]
// and its colour. Cell sizes are world units at the local radius; edges are
// antialiased over one world unit.
std::pair<double, Rgb> motif_at(const SurfaceTexture& texture, double psi, double s, double rr, double height) {
    const double turn = 2.0 * kPi;
    double a = std::fmod(psi, turn);
    if (a < 0.0) a += turn;
    const double cu = a / turn * texture.motif_columns, cv = std::clamp(s, 0.0, 1.0) * texture.motif_rows;
    // At the lower edge, s = 1 gives cv equal to the number of rows, one past the last; min() puts
    // it in the last row, and does the same for a rounded-up azimuth.
    const int col = std::min(static_cast<int>(cu), texture.motif_columns - 1);
    const int row = std::min(static_cast<int>(cv), texture.motif_rows - 1);
    // A cell's width depends on the local radius, so motifs are sized afresh at each height.
    // Twelve columns at a radius of 100 give cells about 52.4 units wide; when that is the shorter
    // side, half is about 22 and the stroke about 4.7.
    const double cw = turn * rr / texture.motif_columns, ch = height / texture.motif_rows;
    // Cell-centred world coordinates.
    const double x = (cu - col - 0.5) * cw, y = (cv - row - 0.5) * ch;
    // Row and column make the key, sixteen counters apart, so the draws below belong to the cell
    // and come out the same for every point in it. Adding a draw with an offset of 16 or more
    // would run into the next cell.
    const auto key = (static_cast<std::uint64_t>(row) * 100003u + static_cast<std::uint64_t>(col)) * 16 + 7000000;
    const std::uint64_t seed = texture.seed;
    const double half = 0.42 * std::min(cw, ch), stroke = std::max(0.09 * std::min(cw, ch), 0.8);
    const double ang = kPi * unit(seed, key + 1);
    const double ca = std::cos(ang) * half, sa = std::sin(ang) * half;
    const double ox = (unit(seed, key + 2) - 0.5) * 0.2 * cw, oy = (unit(seed, key + 3) - 0.5) * 0.2 * ch;
    const double px = x - ox, py = y - oy;
    double d = 0.0;
    // unit() stays below 1, so the cases are 0 to 4 and the default is the fifth kind. Each case
    // sets d to the distance from the motif's centre line, or, for the dot, from its filled disc.
    switch (static_cast<int>(unit(seed, key) * 5.0)) {
        case 0:  // a stroke
            d = segment_distance(px, py, -ca, -sa, ca, sa);
            break;
        case 1:  // a ring
            d = std::abs(std::hypot(px, py) - 0.7 * half);
            break;
        case 2:  // a cross
            d = std::min(segment_distance(px, py, -ca, -sa, ca, sa), segment_distance(px, py, sa, -ca, -sa, ca));
            break;
        case 3:  // a corner
            d = std::min(segment_distance(px, py, -ca, -sa, 0.0, 0.0), segment_distance(px, py, 0.0, 0.0, sa, -ca));
            break;
        default:  // a filled dot
            d = std::max(std::hypot(px, py) - 0.5 * half, 0.0);
            break;
    }
    // Half covered where d is half a stroke, full half a unit further in and nothing half a unit
    // further out.
    const double cover = std::clamp(stroke / 2.0 - d + 0.5, 0.0, 1.0);
    if (texture.ink) {
        const auto& k = *texture.ink;
        return {cover, Rgb{static_cast<double>(k[0]), static_cast<double>(k[1]), static_cast<double>(k[2])}};
    }
    const Rgb ink{15.0 + 90.0 * unit(seed, key + 4), 15.0 + 90.0 * unit(seed, key + 5), 15.0 + 90.0 * unit(seed, key + 6)};
    return {cover, ink};
}

// The zig-zag band over `under` at (psi, s): its ground fills the band,
// teeth of ink rise from the band's foot to its top and back once a period,
// and ink lines 6 % of the band's height thick frame it. Edges are
// antialiased over one world unit.
Rgb zigzag_colour(const ZigzagBand& band, double psi, double s, double height, const Rgb& under) {
    const double turn = 2.0 * kPi;
    double a = std::fmod(psi, turn);
    if (a < 0.0) a += turn;
    // Counts teeth around the vessel. A whole number of teeth closes the pattern without a seam
    // after a full turn.
    const double phase = a / turn * band.teeth;
    const double u = phase - std::floor(phase);  // place within the tooth, 0 to 1
    const double y = s * height, top = band.top * height, bottom = band.bottom * height;
    const double line = std::max(0.06 * (bottom - top), 1.0);
    const auto cover = [](double inside) { return std::clamp(inside + 0.5, 0.0, 1.0); };
    // Covers the band together with the frame lines, which lie just outside top and bottom. Where
    // this is zero the colour underneath is returned untouched.
    const double framed = cover(std::min(y - (top - line), bottom + line - y));
    if (framed <= 0.0) return under;
    const auto& g = band.ground;
    const auto& k = band.ink;
    Rgb out = mix(under, Rgb{double(g[0]), double(g[1]), double(g[2])}, framed);
    const double frame = std::min(std::abs(y - (top - line / 2.0)), std::abs(y - (bottom + line / 2.0)));
    // The tooth's edge at this place, and the depth below it within the band.
    const double edge = bottom - (bottom - top) * (1.0 - std::abs(2.0 * u - 1.0));
    const double tooth = cover(std::min({y - edge, bottom - y, y - top}));
    return mix(out, Rgb{double(k[0]), double(k[1]), double(k[2])}, std::max(cover(line / 2.0 - frame), tooth));
}

}  // namespace

std::array<double, 3> texture_colour(const SurfaceTexture& texture, double psi, double s, double radius,
                                     double height, int* landmark) {
    // Cleared first because the function has several exits, and one alone names a landmark. Layers
    // follow in order: landmarks over everything, then either a plain ground or bands with marks,
    // then motifs, then the zigzag on top.
    if (landmark) *landmark = -1;
    const double rr = std::max(radius, 1.0);
    for (std::size_t k = 0; k < texture.landmarks.size(); ++k) {
        const Landmark& l = texture.landmarks[k];
        // Distances are taken on the wall in world units: the angle is scaled by the local radius
        // and the share by the height. The angle is wrapped first because psi can run past a full
        // turn once the vessel's azimuth has been added. Where landmarks overlap, the first in the
        // list wins.
        const double dx = ostrel::wrap_angle(psi - l.azimuth) * rr, dy = (s - l.height) * height;
        if (dx * dx + dy * dy <= l.radius * l.radius) {
            if (landmark) *landmark = static_cast<int>(k);
            return {static_cast<double>(texture.dot[0]), static_cast<double>(texture.dot[1]),
                    static_cast<double>(texture.dot[2])};
        }
    }
    const bool plain = texture.plain_arc && [&] {
        const double turn = 2.0 * kPi;
        double from = std::fmod((*texture.plain_arc)[0], turn), at = std::fmod(psi, turn);
        double to = std::fmod((*texture.plain_arc)[1], turn);
        if (from < 0.0) from += turn;
        if (at < 0.0) at += turn;
        if (to < 0.0) to += turn;
        // The arc includes its start and leaves out its end. When the start is larger than the end
        // it runs through zero: from 5.5 to 1.0 takes in 6.0 and 0.5 but not 3.0.
        return from <= to ? (from <= at && at < to) : (at >= from || at < to);
    }();
    if (texture.ground) {
        const auto& g = *texture.ground;
        // Inside the plain arc nothing but the ground is drawn: no motifs and no zigzag. Landmarks
        // were handled above and still show there.
        if (plain) return {static_cast<double>(g[0]), static_cast<double>(g[1]), static_cast<double>(g[2])};
        Rgb out{static_cast<double>(g[0]), static_cast<double>(g[1]), static_cast<double>(g[2])};
        if (texture.motif_columns > 0 && texture.motif_rows > 0) {
            const auto [cover, ink] = motif_at(texture, psi, s, rr, height);
            if (cover > 0.0) out = mix(out, ink, cover);
        }
        if (texture.zigzag && texture.zigzag->teeth > 0) out = zigzag_colour(*texture.zigzag, psi, s, height, out);
        return out;
    }
    // Bands with edges softened over 2 % of the height.
    const int bands = std::max(texture.bands, 1);
    const double b = std::clamp(s, 0.0, 1.0) * bands - 0.5;
    const int k0 = static_cast<int>(std::floor(b));
    // Places the blend on the boundary between two bands. With 5 bands, s = 0.2 gives b = 0.5, k0
    // = 0 and f = 0.5, an even mix of bands 0 and 1; at s = 0.1, the middle of band 0, f is 0.
    // Before the first and after the last boundary both clamped indices name the same band.
    const double f = std::clamp((b - k0 - 0.5) / (0.02 * bands) + 0.5, 0.0, 1.0);
    const double smooth = f * f * (3.0 - 2.0 * f);
    Rgb out = mix(band_colour(texture.seed, std::clamp(k0, 0, bands - 1)),
                  band_colour(texture.seed, std::clamp(k0 + 1, 0, bands - 1)), smooth);
    if (plain) return out;
    for (int k = 0; k < texture.marks; ++k) {
        const Mark m = mark_of(texture.seed, k);
        const double dx = ostrel::wrap_angle(psi - m.psi) * rr;
        // At three sizes from the centre the mark's weight is about 0.01, so cutting it off leaves
        // no visible edge and saves the exponential for most points. Marks are blended in order,
        // later ones over earlier ones.
        if (std::abs(dx) > 3.0 * m.size) continue;
        const double dy = (s - m.s) * height;
        if (std::abs(dy) > 3.0 * m.size) continue;
        const double w = 0.9 * std::exp(-(dx * dx + dy * dy) / (2.0 * m.size * m.size));
        out = mix(out, m.colour, w);
    }
    if (texture.motif_columns > 0 && texture.motif_rows > 0) {
        const auto [cover, ink] = motif_at(texture, psi, s, rr, height);
        if (cover > 0.0) out = mix(out, ink, cover);
    }
    if (texture.zigzag && texture.zigzag->teeth > 0) out = zigzag_colour(*texture.zigzag, psi, s, height, out);
    return out;
}

Vec3 surface_point(const Vessel& vessel, double psi, double s) {
    const double y = vessel.rim_y() + s * vessel.height;
    // psi is an azimuth on the vessel itself; taking off the vessel's turn gives the direction
    // relative to the camera, in which 0 faces it.
    const double r = vessel.radius_at(y), a = psi - vessel.azimuth;
    return {vessel.x + r * std::sin(a), y, vessel.distance - r * std::cos(a)};
}

bool seen(const Scene& scene, double psi, double s) {
    const Vec3 p = surface_point(scene.vessel, psi, s);
    const auto at = project(scene, p);
    if (!at) return false;
    const double w = static_cast<double>(scene.camera.width), h = static_cast<double>(scene.camera.height);
    if ((*at)[0] < 0.0 || (*at)[1] < 0.0 || (*at)[0] >= w || (*at)[1] >= h) return false;
    // Sends a ray back through the point's own image, at its exact position and not at a pixel's
    // centre, so the body should be met at the point itself if nothing hides it.
    const Ray ray = pixel_ray(scene, camera_rotation(scene.camera), (*at)[0], (*at)[1]);
    const auto body = hit_body(scene.vessel, ray);
    if (!body) return false;
    const Vec3 q{ray.origin[0] + *body * ray.dir[0], ray.origin[1] + *body * ray.dir[1],
                 ray.origin[2] + *body * ray.dir[2]};
    const double gap = std::sqrt(dot(Vec3{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, Vec3{q[0] - p[0], q[1] - p[1], q[2] - p[2]}));
    // The ray first meets the body somewhere else when the point is on the far side. The tolerance
    // of 1 % of the radius absorbs the error of the search in hit_body().
    if (gap > 0.01 * std::max(scene.vessel.radius, 1.0)) return false;
    for (const auto& hd : {scene.vessel.handle, scene.second_handle})
        if (hd)
            if (const auto hit = hit_handle(handle_spheres(scene.vessel, *hd), hd->thickness * scene.vessel.radius, ray);
                hit && hit->first < *body)
                return false;
    return true;
}

double iou(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t both = 0, either = 0;
    // Compares as far as the shorter mask goes and counts entries equal to 1. When neither mask
    // has any, the result is 0, not 1.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        both += (a[i] == 1 && b[i] == 1) ? 1 : 0;
        either += (a[i] == 1 || b[i] == 1) ? 1 : 0;
    }
    return either ? static_cast<double>(both) / static_cast<double>(either) : 0.0;
}

RingOptions studio_ring(Shape shape, double radius_share, double tilt_deg, double roll_deg, Backdrop backdrop,
                        std::size_t views, std::size_t width) {
    RingOptions o;
    o.views = views;
    o.width = width;
    // A 4:3 frame in whole-number arithmetic: a width of 800 gives a height of 600.
    o.height = width * 3 / 4;
    o.focal_mm = 50.0;
    o.shape = shape;
    o.radius_share = radius_share;
    // One degree in radians as a constant, as the scenes' callers write it.
    constexpr double degree = kPi / 180.0;
    o.tilt = tilt_deg * degree;
    o.roll = roll_deg * degree;
    o.backdrop = backdrop;
    o.contact_shadow = ContactShadow{};
    o.shading = true;
    // The common starting point of the rings below: fine motifs all over the wall, which the
    // others thin out or replace. A ring that needs another texture has to overwrite these two
    // counts.
    o.texture.motif_columns = 90;
    o.texture.motif_rows = 24;
    return o;
}

RingOptions decorated_vase_ring(bool dark, double tilt_deg, std::size_t views, std::size_t width) {
    RingOptions o = studio_ring(Shape::Vase, 0.3, tilt_deg, 0.0, Backdrop::Sweep, views, width);
    // Setting a ground makes texture_colour() leave out bands and marks, so the vase shows two
    // colours only, the ground and the ink.
    o.texture.ground = dark ? std::array<std::uint8_t, 3>{34, 30, 30} : std::array<std::uint8_t, 3>{226, 214, 192};
    o.texture.ink = dark ? std::array<std::uint8_t, 3>{236, 234, 228} : std::array<std::uint8_t, 3>{110, 110, 112};
    o.texture.motif_columns = 12;
    o.texture.motif_rows = 6;
    return o;
}

RingOptions outline_paint_vase_ring(double tilt_deg, std::size_t views, std::size_t width) {
    RingOptions o = decorated_vase_ring(true, tilt_deg, views, width);
    // With an ambient share of 0.7 the wall keeps at least 70 % of its colour up to its outline,
    // and the pale ink stays light there.
    o.ambient = 0.7;
    o.texture.ink = std::array<std::uint8_t, 3>{214, 216, 220};
    return o;
}

RingOptions limb_shadow_vase_ring(double tilt_deg, std::size_t views, std::size_t width) {
    RingOptions o = outline_paint_vase_ring(tilt_deg, views, width);
    // A climb above zero turns on the second pass in render(). The pointer access relies on
    // studio_ring() having set a contact shadow.
    o.contact_shadow->climb = 0.2;
    return o;
}

RingOptions handled_ring(Shape shape, double handle_top, double tilt_deg, double roll_deg, Backdrop backdrop,
                         std::size_t views, std::size_t width) {
    RingOptions o = studio_ring(shape, 0.35, tilt_deg, roll_deg, backdrop, views, width);
    o.handle = Handle{};
    o.handle->top = handle_top;
    o.handle->bottom = 0.5;
    // Zero counts switch the motifs off; two bands under 1500 soft marks take their place, a
    // pattern that hardly repeats around the vessel.
    o.texture.motif_columns = 0;
    o.texture.motif_rows = 0;
    o.texture.bands = 2;
    o.texture.marks = 1500;
    return o;
}

RingOptions jug_ring(double tilt_deg, double roll_deg, Backdrop backdrop, std::size_t views, std::size_t width) {
    RingOptions o = handled_ring(Shape::Jug, 0.01, tilt_deg, roll_deg, backdrop, views, width);
    o.handle->reach = 0.5;
    return o;
}

std::vector<NamedRing> squat_views_from_above() {
    struct Case {
        double roll, azimuth;  // degrees
        Backdrop backdrop;
        Shape shape = Shape::Barrel;
        double radius_share = 0.615;
    };
    // The cases without a shape or radius share take the defaults, a barrel of 0.615; the last two
    // name a cylinder of 0.6.
    const Case cases[] = {{-4.0, 135.0, Backdrop::Sweep},
                          {-4.0, 180.0, Backdrop::Sweep},
                          {4.0, 90.0, Backdrop::Gradient},
                          {4.0, 180.0, Backdrop::Gradient},
                          {3.0, 90.0, Backdrop::Sweep, Shape::Cylinder, 0.6},
                          {3.0, 135.0, Backdrop::Sweep, Shape::Cylinder, 0.6}};
    std::vector<NamedRing> out;
    for (const Case& c : cases) {
        NamedRing r;
        r.name = (c.shape == Shape::Cylinder ? "squat cylinder" : "squat pot") + std::string(" rolled ") +
                 std::to_string(static_cast<int>(c.roll)) + "°, azimuth " + std::to_string(static_cast<int>(c.azimuth)) +
                 "°, " + (c.backdrop == Backdrop::Sweep ? "sweep" : "gradient");
        r.options = studio_ring(c.shape, c.radius_share, 10.0, c.roll, c.backdrop, 1);
        // A list of azimuths takes the place of evenly spaced views in render_ring(), so this ring
        // has one view from the given side.
        r.options.azimuths = {c.azimuth * (kPi / 180.0)};
        out.push_back(std::move(r));
    }
    return out;
}

RingOptions repeating_band_ring(int teeth) {
    RingOptions o = studio_ring(Shape::Barrel, 0.615, 10.0, 0.0, Backdrop::Sweep);
    o.texture.motif_columns = 0;
    o.texture.motif_rows = 0;
    // One plain colour, and a few soft marks that a matcher can tell apart.
    o.texture.bands = 1;
    o.texture.marks = 30;
    // Turning the vessel by one tooth maps the band onto itself: with 9 teeth it looks the same
    // every 40 degrees. The marks are what tells such turns apart.
    o.texture.zigzag = ZigzagBand{.teeth = teeth};
    return o;
}

RingOptions banded_jar_ring(std::size_t views, double tilt_deg) {
    RingOptions o = studio_ring(Shape::Barrel, 0.42, tilt_deg, 0.0, Backdrop::Sweep, views, 800);
    const std::array<std::uint8_t, 3> glaze{44, 32, 28}, white{232, 226, 212};
    o.texture.ground = glaze;
    o.texture.ink = white;
    o.texture.motif_columns = 18;
    o.texture.motif_rows = 3;
    // The band's ground is the glaze itself, so only the white teeth and frame lines stand out. It
    // is drawn after the motifs and hides those between 20 % and 42 % of the height.
    o.texture.zigzag = ZigzagBand{.teeth = 9, .top = 0.2, .bottom = 0.42, .ink = white, .ground = glaze};
    return o;
}

Ring render_ring(const RingOptions& options) {
    Ring ring;
    ring.options = options;
    // Explicit azimuths decide the number of views and options.views is then ignored.
    const std::size_t n = options.azimuths.empty() ? options.views : options.azimuths.size();
    const double w = static_cast<double>(options.width), h = static_cast<double>(options.height);
    // Scales the focal length by the picture's diagonal. A frame of 800 × 600 has a diagonal of
    // 1000 pixels, so 50 mm gives about 1155.6 pixels. With no distance given, the vessel stands
    // at that depth, where a level camera sees one world unit as one pixel.
    const double f = std::hypot(w, h) * options.focal_mm / 43.266615;
    const double vh = options.vessel_height > 0.0 ? options.vessel_height : 0.6 * h;
    const double d = options.distance > 0.0 ? options.distance : f;
    for (std::size_t k = 0; k < n; ++k) {
        RingView view;
        view.azimuth = options.azimuths.empty() ? 2.0 * kPi * static_cast<double>(k) / static_cast<double>(n)
                                                : options.azimuths[k];
        Scene& sc = view.scene;
        sc.camera = {.width = options.width, .height = options.height, .focal = f, .tilt = options.tilt,
                     .roll = options.roll, .pan = options.pan};
        sc.vessel.shape = options.shape;
        sc.vessel.height = vh;
        sc.vessel.radius = options.radius_share * vh;
        sc.vessel.distance = d;
        // The camera keeps its place and the vessel turns. The handle and the texture are both
        // fixed to the vessel's azimuth, so they turn together.
        sc.vessel.azimuth = view.azimuth;
        sc.vessel.handle = options.handle;
        // The eye at world height 0: the vessel's middle lies d · tan(tilt)
        // below it unless the eye height is given.
        sc.vessel.y = options.camera_height ? vh / 2.0 - *options.camera_height * vh : d * std::tan(options.tilt);
        sc.texture = options.texture;
        sc.shading = options.shading;
        sc.ambient = options.ambient;
        sc.backdrop = options.backdrop;
        sc.shadow = options.shadow;
        sc.contact_shadow = options.contact_shadow;
        // A view without a gain of its own keeps 1, so the list may be shorter than the ring.
        sc.gain = k < options.gains.size() ? options.gains[k] : 1.0;
        view.rendered = render(sc);
        view.mask = view.rendered.vessel();
        view.focal_px = f;
        view.tilt = options.tilt;
        view.pan = options.pan;
        view.roll = options.roll;
        // The optical axis, panned and then tilted, has a downward component of sin(tilt) ·
        // cos(pan); its arcsine is the angle at which the camera really looks down.
        view.levelled_tilt = std::asin(std::sin(options.tilt) * std::cos(options.pan));
        // How far the eye lies below the rim, in vessel heights: 0 is level with the rim and 0.5
        // with the middle. It is the same measure as options.camera_height, so a given value comes
        // back unchanged up to rounding.
        view.camera_height = -sc.vessel.rim_y() / vh;
        for (const Landmark& l : options.texture.landmarks) {
            LandmarkTruth t;
            // A landmark behind the camera keeps its default entry. One is pushed for it all the
            // same, so the list lines up with options.texture.landmarks by index.
            if (const auto at = project(sc, surface_point(sc.vessel, l.azimuth, l.height))) {
                t.x = (*at)[0];
                t.y = (*at)[1];
                t.visible = seen(sc, l.azimuth, l.height);
            }
            view.landmarks.push_back(t);
        }
        ring.views.push_back(std::move(view));
    }
    return ring;
}

ostrel::Texture mask_texture(const RingView& view) {
    const Rendered& r = view.rendered;
    std::vector<std::uint8_t> rgba(r.width * r.height * 4, 0);
    for (std::size_t k = 0; k < r.width * r.height; ++k) {
        // Any non-zero mask entry turns white, and every pixel is opaque.
        const std::uint8_t v = view.mask[k] ? 255 : 0;
        rgba[k * 4] = rgba[k * 4 + 1] = rgba[k * 4 + 2] = v;
        rgba[k * 4 + 3] = 255;
    }
    return ostrel::Texture::create(r.width, r.height, std::move(rgba));
}

}  // namespace ostrel_test::scene

namespace ostrel_test::scene {

namespace {

constexpr double kDegree = kPi / 180.0;

Scene room_base(Backdrop backdrop) {
    Scene s;
    s.camera.width = 960;
    s.camera.height = 720;
    s.backdrop = backdrop;
    return s;
}

// The default of π / 2 puts the handle on the right of an unturned vessel; 0 faces the camera, π
// lies behind the body and −π / 2 is on the left.
Handle side_handle(double azimuth = kPi / 2) { return Handle{.azimuth = azimuth, .top = 0.25, .bottom = 0.5}; }

}  // namespace

std::vector<NamedScene> findable_scenes(Backdrop backdrop) {
    std::vector<NamedScene> out;
    // Every scene starts from a fresh room_base(), so a change made for one does not carry over to
    // the next.
    const auto add = [&](std::string name, auto&& change) {
        Scene s = room_base(backdrop);
        change(s);
        out.push_back({std::move(name), s});
    };
    add("handle at the side", [](Scene& s) { s.vessel.handle = side_handle(); });
    add("handle in front", [](Scene& s) {
        s.vessel.handle = side_handle(0.0);
        s.paint = four_bands();
    });
    add("handle behind", [](Scene& s) { s.vessel.handle = side_handle(kPi); });
    add("two handles", [](Scene& s) {
        s.vessel.handle = side_handle();
        s.second_handle = side_handle(-kPi / 2);
    });
    add("foot cut by the frame", [](Scene& s) {
        s.vessel.y = 230.0;
        s.vessel.handle = side_handle();
    });
    add("tilted 10 degrees", [](Scene& s) {
        s.camera.roll = 10.0 * kDegree;
        s.vessel.handle = side_handle();
    });
    add("pitched 10 degrees", [](Scene& s) {
        s.camera.focal = 1400.0;
        s.camera.tilt = 10.0 * kDegree;
        // Has to follow the two lines above, because it reads the focal length and the tilt to
        // place the vessel.
        centre_on_optical_axis(s);
        s.vessel.handle = side_handle();
    });
    add("off centre", [](Scene& s) {
        s.vessel.x = 260.0;
        s.vessel.handle = side_handle();
    });
    add("bowl", [](Scene& s) {
        s.vessel.shape = Shape::Bowl;
        s.vessel.height = 220.0;
        s.vessel.radius = 200.0;
    });
    add("tall and narrow", [](Scene& s) {
        s.vessel.height = 620.0;
        s.vessel.radius = 75.0;
        s.paint = four_bands();
    });
    add("floor shadow", [](Scene& s) {
        s.vessel.handle = side_handle();
        s.shadow = FloorShadow{};
    });
    return out;
}

std::vector<NamedScene> room_scenes() {
    std::vector<NamedScene> out;
    const auto add = [&](std::string name, Backdrop backdrop, auto&& change) {
        Scene s = room_base(backdrop);
        // Set before the scene's own change runs, so a change could still switch the noise off.
        s.camera_noise = true;
        change(s);
        out.push_back({std::move(name), s});
    };
    using B = Backdrop;
    add("bricks, painted vase with a handle", B::Brick, [](Scene& s) {
        s.vessel.height = 480.0;
        s.vessel.radius = 140.0;
        s.vessel.handle = side_handle();
        s.paint = four_bands();
    });
    add("bricks, small plain vase", B::Brick, [](Scene& s) {
        s.vessel.height = 380.0;
        s.vessel.radius = 100.0;
    });
    add("bricks and a table, barrel", B::Brick, [](Scene& s) {
        s.vessel.shape = Shape::Barrel;
        s.vessel.height = 420.0;
        s.vessel.radius = 150.0;
        s.vessel.y = 40.0;
        s.table = Table{};
    });
    add("wallpaper, painted vase", B::Wallpaper, [](Scene& s) {
        s.vessel.height = 460.0;
        s.vessel.radius = 130.0;
        s.paint = four_bands();
    });
    add("wallpaper and a table, vase with a handle", B::Wallpaper, [](Scene& s) {
        s.vessel.height = 440.0;
        s.vessel.radius = 125.0;
        s.vessel.x = -120.0;
        s.vessel.handle = side_handle();
        s.table = Table{};
    });
    add("wallpaper, large vase", B::Wallpaper, [](Scene& s) {
        s.vessel.height = 640.0;
        s.vessel.radius = 210.0;
        s.vessel.handle = side_handle();
    });
    add("planks, vase with a handle", B::Planks, [](Scene& s) {
        s.vessel.height = 460.0;
        s.vessel.radius = 130.0;
        s.vessel.y = 60.0;
        s.vessel.handle = side_handle();
    });
    add("planks, painted bowl", B::Planks, [](Scene& s) {
        s.vessel.shape = Shape::Bowl;
        s.vessel.height = 260.0;
        s.vessel.radius = 240.0;
        s.vessel.y = 140.0;
        s.paint = four_bands();
    });
    add("planks, tall narrow vase", B::Planks, [](Scene& s) {
        s.vessel.height = 600.0;
        s.vessel.radius = 95.0;
        s.vessel.x = 150.0;
    });
    add("planks and a table, cylinder", B::Planks, [](Scene& s) {
        s.vessel.shape = Shape::Cylinder;
        s.vessel.height = 420.0;
        s.vessel.radius = 120.0;
        s.table = Table{.top = 0.5, .front = 0.72};
    });
    const Shape shapes[] = {Shape::Vase, Shape::Barrel, Shape::Cylinder, Shape::Bowl};
    const double xs[] = {-150.0, 0.0, 120.0, 60.0, -60.0};
    const std::pair<B, const char*> backdrops[] = {{B::Brick, "bricks"}, {B::Wallpaper, "wallpaper"},
                                                   {B::Planks, "planks"}};
    for (const auto& [backdrop, backdrop_name] : backdrops)
        for (int v = 0; v < 10; ++v)
            add("series " + std::to_string(v) + " on " + backdrop_name, backdrop, [&](Scene& s) {
                // The remainders by 4, 5 and 3 move at different rates, so ten numbers give varied
                // mixes. Series 4 is a vase 540 high with a radius of 0.31 · 540 = 167.4, at x =
                // −60, with a handle on the right and neither paint nor table.
                s.vessel.shape = shapes[v % 4];
                s.vessel.height = 360.0 + 45.0 * (v % 5);
                s.vessel.radius = s.vessel.height * (0.26 + 0.05 * (v % 3));
                // Bowls, which are numbers 3 and 7, get sizes of their own, since the general
                // formula would make them taller than they are wide.
                if (s.vessel.shape == Shape::Bowl) {
                    s.vessel.height = 230.0 + 10.0 * v;
                    s.vessel.radius = 210.0 + 5.0 * v;
                }
                s.vessel.x = xs[v % 5];
                s.vessel.y = backdrop == B::Planks ? 80.0 : 20.0 * (v % 3);
                if (v % 2 == 0) s.vessel.handle = side_handle(v % 4 == 0 ? kPi / 2 : -kPi / 2);
                if (v % 3 == 0) s.paint = four_bands();
                if (v % 4 == 1) s.table = Table{};
                if (v == 7) s.camera.roll = 8.0 * kDegree;
            });
    return out;
}

const std::vector<NamedScene>& studio_scenes() {
    // Built on the first call and kept until the program ends, so callers may hold references to
    // the scenes. The set has 6 vessels on 3 backdrops in 4 poses, 72 scenes in all.
    static const std::vector<NamedScene> scenes = [] {
        struct Kind {
            const char* name;
            Shape shape;
            double height, radius;
            bool handle, painted;
        };
        const Kind vessels[] = {
            {"tall vase", Shape::Vase, 420.0, 120.0, false, true},
            {"plain vase", Shape::Vase, 420.0, 120.0, false, false},
            {"squat pot", Shape::Barrel, 240.0, 150.0, false, true},
            {"jar with handle", Shape::Barrel, 360.0, 120.0, true, true},
            {"cylinder", Shape::Cylinder, 380.0, 100.0, false, false},
            {"bowl", Shape::Bowl, 150.0, 190.0, false, true},
        };
        const std::pair<const char*, Backdrop> backdrops[] = {
            {"plain", Backdrop::Plain}, {"gradient", Backdrop::Gradient}, {"sweep", Backdrop::Sweep}};
        struct Pose {
            const char* name;
            double tilt, roll;
        };
        const Pose poses[] = {{"level", 0.0, 0.0}, {"rolled +4", 0.0, 4.0}, {"rolled -4", 0.0, -4.0}, {"tilted 10", 10.0, 0.0}};
        std::vector<NamedScene> out;
        for (const Kind& v : vessels)
            for (const auto& [backdrop_name, backdrop] : backdrops)
                for (const Pose& p : poses) {
                    NamedScene st;
                    st.name = std::string(v.name) + ", " + backdrop_name + ", " + p.name;
                    Scene& s = st.scene;
                    s.camera = {.width = 800, .height = 600, .focal = 1400.0, .tilt = p.tilt * kDegree,
                                .roll = p.roll * kDegree};
                    s.vessel = {.shape = v.shape, .height = v.height, .radius = v.radius, .handle = {}};
                    if (v.handle) s.vessel.handle = Handle{};
                    // Comes after the assignments of camera and vessel: it reads the first, and
                    // the second would overwrite the distance and height set here.
                    centre_on_optical_axis(s);
                    s.backdrop = backdrop;
                    s.contact_shadow = ContactShadow{};
                    if (v.painted) {
                        s.texture = SurfaceTexture{};
                        s.texture->seed = 7;
                        s.texture->bands = 5;
                        s.texture->marks = 150;
                    }
                    out.push_back(std::move(st));
                }
        return out;
    }();
    return scenes;
}

std::vector<NamedScene> crop_scenes() {
    struct Place {
        const char* name;
        std::size_t w, h;
        double x, y;
    };
    std::vector<NamedScene> out;
    // The last two numbers of each place are the vessel's x and y in world units: negative x moves
    // it to the left, positive y moves it down.
    for (const Place& c : {Place{"vase in the middle", 1000, 800, 0, 0}, Place{"vase near the left edge", 1000, 800, -330, 0},
                           Place{"vase near the bottom", 1200, 700, 60, 90}}) {
        Scene s;
        s.camera.width = c.w;
        s.camera.height = c.h;
        s.backdrop = Backdrop::Busy;
        s.vessel.height = 500.0;
        s.vessel.radius = 150.0;
        s.vessel.x = c.x;
        s.vessel.y = c.y;
        s.vessel.handle = Handle{.top = 0.25, .bottom = 0.5};
        out.push_back({c.name, s});
    }
    return out;
}

namespace {

constexpr std::array<std::uint8_t, 3> kDarkGlaze{58, 44, 40};
// A white that stays within the uniform-background segmentation's threshold
// of the backdrop in the record vase's soft light, up to its outline.
constexpr std::array<std::uint8_t, 3> kBackdropWhite{218, 220, 224};

// The record vase: a plain dark vase 1000 pixels from rim to foot whose rim
// lies on row `rim_row` of a level 1200 × 1600 camera at 50 mm, in soft
// light, on `backdrop` (with the contact shadow under its foot on the
// sweep).
Scene record_vase(Backdrop backdrop, double rim_row = 200.0) {
    Scene s;
    s.camera = {.width = 1200, .height = 1600, .focal = 2000.0 * 50.0 / 43.266615};
    s.vessel.shape = Shape::Vase;
    // Its near side stands nearer the camera than the axis: 923 world units
    // (pixels of the plane through the axis) are seen 1000 pixels tall, and
    // the silhouette covers about 458 000 pixels.
    s.vessel.height = 923.0;
    s.vessel.radius = 292.0;
    s.vessel.distance = s.camera.focal;
    // Rows are counted from the top while y is counted from the middle row, 800. A rim on row 200
    // gives y = −100, which puts the vessel's middle on row 700.
    s.vessel.y = rim_row + 500.0 - 800.0;  // its middle 500 rows under the rim
    // No edges and a single colour: zone 0 covers the whole body.
    s.paint = Paint{{}, {kDarkGlaze}};
    s.ambient = 0.9;
    s.backdrop = backdrop;
    if (backdrop == Backdrop::Sweep) s.contact_shadow = ContactShadow{};
    return s;
}

const char* backdrop_label(Backdrop b) { return b == Backdrop::Sweep ? "sweep" : "uniform"; }

}  // namespace

double foot_row(const Scene& s) {
    const Vessel& v = s.vessel;
    const double foot = v.radius * profile_share(v.shape, 1.0);
    // The nearest point of the foot's circle is the lowest one in the picture when the foot lies
    // below the eye, so it is projected instead of the foot's centre. It must be in front of the
    // camera. The radius comes from profile_share() because radius_at() can round past the foot
    // and give 0.
    return (*project(s, {v.x, v.foot_y(), v.distance - foot}))[1];
}
double axis_column(const Scene& s) { return (*project(s, {s.vessel.x, s.vessel.y, s.vessel.distance}))[0]; }

double side_area(const Vessel& v) {
    constexpr int n = 1000;
    double sum = 0.0;
    // Averages the profile at the middle of 1000 slices; twice the radius times the height times
    // that mean is the area of the flat silhouette. A cylinder gives 2 · radius · height exactly.
    // The result is in world units and ignores perspective, so it is an estimate of the pixels
    // covered.
    for (int i = 0; i < n; ++i) sum += profile_share(v.shape, (i + 0.5) / n);
    return 2.0 * v.radius * v.height * sum / n;
}

RecordObject under_foot(const Scene& s, double width, double height, double gap) {
    RecordObject o;
    o.left = axis_column(s) - width / 2.0;
    // Rounded up to a whole row, so the gap is counted from the first row entirely below the foot.
    o.top = std::ceil(foot_row(s)) + gap;
    o.width = width;
    o.height = height;
    return o;
}

std::vector<NamedScene> record_scenes() {
    using O = RecordObject;
    std::vector<NamedScene> out;
    for (const Backdrop backdrop : {Backdrop::Plain, Backdrop::Sweep}) {
        const std::string on = std::string(", ") + backdrop_label(backdrop);
        const auto add = [&](const std::string& name, Scene s) { out.push_back({name + on, std::move(s)}); };
        const Scene vase = record_vase(backdrop);
        add("record vase alone", vase);
        const double area = side_area(vase.vessel);
        const auto with = [&](std::vector<O> objects, double rim_row = 200.0) {
            // Any other rim row needs a new vase, since the vessel's height in the world follows
            // from it.
            Scene s = rim_row == 200.0 ? vase : record_vase(backdrop, rim_row);
            s.objects = std::move(objects);
            return s;
        };
        {
            O bar = under_foot(vase, 400.0, 40.0, 60.0);
            bar.pattern = O::Pattern::Chequered;
            bar.square = 17.0;
            add("chequered scale bar under the foot", with({bar}));
            // The same bar with changed squares and frame; the scene added before holds its own
            // copy and is not affected.
            bar.square = 6.0;
            bar.frame = 2.0;
            add("chequered bar of small squares under the foot", with({bar}));
        }
        add("dark bar under the foot", with({under_foot(vase, 400.0, 40.0, 60.0)}));
        {
            O label = under_foot(vase, 240.0, 100.0, 40.0);
            label.pattern = O::Pattern::Label;
            add("white label card under the foot", with({label}));
        }
        add("dark card 25 px under the foot", with({under_foot(vase, 380.0, 140.0, 25.0)}));
        {
            O plinth = under_foot(vase, 460.0, 86.0, 4.0);
            plinth.ink = {72, 66, 62};
            add("plinth 4 px under the foot", with({plinth}));
        }
        {
            // A dark pedestal under a light disc on which the vase stands.
            O disc = under_foot(vase, 360.0, 28.0, 3.0);
            disc.outline = O::Outline::Disc;
            disc.ink = {220, 223, 226};  // within the uniform-background threshold of the backdrop
            // The disc fills 28 rows from 3 pixels under the foot, and the stand begins 6 rows
            // above the disc's lower end. The disc comes later in the list and is drawn over that
            // overlap, so no backdrop shows between the two.
            O stand = under_foot(vase, 170.0, 110.0, 3.0 + 28.0 - 6.0);
            stand.ink = {48, 40, 36};
            add("stand set apart by a light disc", with({stand, disc}));
        }
        {
            const double width = 300.0;
            // The height is chosen so that width times height is 3 % of the vessel's area.
            add("small bar under the foot (3 %)", with({under_foot(vase, width, std::round(0.03 * area / width), 60.0)}));
        }
        {
            O bar = under_foot(vase, 40.0, 400.0, 0.0);
            const double reach = vase.vessel.radius * 0.98;  // the widest half-width
            bar.left = axis_column(vase) + reach + 60.0;
            bar.top = foot_row(vase) - 460.0;
            add("bar beside the vessel", with({bar}));
        }
        {
            const Scene low = record_vase(backdrop, 400.0);
            const double rim = (*project(low, {0.0, low.vessel.rim_y(), low.vessel.distance}))[1];
            O lamp;
            lamp.outline = O::Outline::Shade;
            lamp.width = 300.0;
            // The lamp's outline fills 0.75 of its box, so the wanted area is divided by that as
            // well as by the width.
            lamp.height = std::round(0.05 * area / (0.75 * lamp.width));
            lamp.left = axis_column(low) - lamp.width / 2.0;
            lamp.top = std::floor(rim) - 40.0 - lamp.height;
            add("lamp above the vessel (5 %)", with({lamp}, 400.0));
            O other;
            other.outline = O::Outline::Vase;
            other.width = 200.0;
            other.height = 300.0;
            other.left = axis_column(low) - other.width / 2.0;
            other.top = std::floor(rim) - 30.0 - other.height;
            add("second vessel above the vessel", with({other}, 400.0));
        }
        {
            // An 800 × 600 plain vessel, rows 100 to 480, and a card of 12 %
            // of its area 25 pixels under its foot.
            Scene s;
            s.camera = {.width = 800, .height = 600, .focal = 1000.0 * 50.0 / 43.266615};
            s.vessel.shape = Shape::Vase;
            s.vessel.height = 380.0;
            s.vessel.radius = 113.0;
            s.vessel.distance = s.camera.focal;
            // The middle of rows 100 to 480 is row 290, and the centre of a picture 600 high is
            // row 300, which leaves −10.
            s.vessel.y = 290.0 - 300.0;
            s.paint = Paint{{}, {kDarkGlaze}};
            s.ambient = 0.9;
            s.backdrop = backdrop;
            if (backdrop == Backdrop::Sweep) s.contact_shadow = ContactShadow{};
            const double width = 140.0;
            s.objects = {under_foot(s, width, std::round(0.12 * side_area(s.vessel) / width), 25.0)};
            add("800 x 600 vessel with a card of 12 % 25 px under the foot", s);
        }
        for (const double tilt : {8.0, 15.0}) {
            // A 30 cm vase on the floor, seen from above, with a 10 cm scale
            // bar or an 8 × 5 cm card lying 3 cm in front of its foot.
            Scene s;
            s.camera = {.width = 1600, .height = 1200, .focal = 2000.0 * 50.0 / 43.266615, .tilt = tilt * kDegree};
            s.vessel.shape = Shape::Vase;
            s.vessel.height = 720.0;
            s.vessel.radius = 0.35 * 720.0;
            centre_on_optical_axis(s);
            s.paint = Paint{{}, {kDarkGlaze}};
            s.ambient = 0.9;
            s.backdrop = backdrop;
            if (backdrop == Backdrop::Sweep) s.contact_shadow = ContactShadow{};
            const double cm = s.vessel.height / 30.0;
            // Lengths on the floor are world units from the axis: 720 units for 30 cm make 24 to
            // the centimetre. The objects' near-foot edge lies at the foot's radius plus 72, and
            // their v grows from there towards the camera.
            const double front = s.vessel.radius * profile_share(Shape::Vase, 1.0) + 3.0 * cm;
            O bar{.pattern = O::Pattern::Chequered, .left = -5.0 * cm, .top = front, .width = 10.0 * cm,
                  .height = 1.5 * cm, .on_floor = true, .square = 1.0 * cm, .frame = 0.1 * cm};
            O card{.pattern = O::Pattern::Label, .left = -4.0 * cm, .top = front, .width = 8.0 * cm, .height = 5.0 * cm,
                   .on_floor = true, .square = 1.0 * cm, .frame = 0.12 * cm};
            const std::string above = " from " + std::to_string(static_cast<int>(tilt)) + " deg above";
            s.objects = {bar};
            // add() takes the scene by value, so s can be given other objects for the next one.
            add("10 cm scale bar on the floor in front of the foot" + above, s);
            s.objects = {card};
            add("8 x 5 cm card on the floor in front of the foot" + above, s);
        }
    }
    return out;
}

std::vector<NamedScene> cut_scenes() {
    std::vector<NamedScene> out;
    for (const Backdrop backdrop : {Backdrop::Plain, Backdrop::Sweep}) {
        const std::string on = std::string(", ") + backdrop_label(backdrop);
        Scene band = record_vase(backdrop);
        // Two edges make three zones; the light one runs from 42 % to 50 % of the height, with the
        // dark glaze on either side.
        band.paint = Paint{{0.42, 0.5}, {kDarkGlaze, kBackdropWhite, kDarkGlaze}};
        out.push_back({"light band all round" + on, band});
        Scene bay = record_vase(backdrop);
        bay.texture = SurfaceTexture{};
        // One large landmark serves as the motif. At half height the radius is about 285, so 200
        // units along the wall span about 40 degrees: on an unturned vessel the patch runs from
        // about 25 to 105 degrees and so passes the right outline near 90.
        bay.texture->landmarks = {Landmark{.azimuth = 65.0 * kDegree, .height = 0.5, .radius = 200.0}};
        bay.texture->dot = kBackdropWhite;
        // A texture takes precedence over the paint set by record_vase(), so the glaze has to be
        // given again as the ground.
        bay.texture->ground = kDarkGlaze;
        out.push_back({"light motif cutting a bay into one side" + on, bay});
        Scene foot = record_vase(backdrop);
        foot.paint = Paint{{0.75}, {kDarkGlaze, kBackdropWhite}};
        out.push_back({"lowest quarter light" + on, foot});
    }
    return out;
}

}  // namespace ostrel_test::scene
