/*
 * Builds a round 3D model of a vessel from left and right radius profiles and draws it on the CPU
 * with the photograph projected back onto it. from_preview fills the model in a fixed order:
 * profiles and derived sizes, then the triangle mesh, then a depth map seen from the photograph's
 * camera. render projects the mesh through a Camera3D, rasterises bands of rows in parallel with
 * wall_colour picking photograph or clay, and blends grid and axis over the finished depth. Model
 * space is in photograph pixels: x right, y up from the middle row, z towards the photograph's
 * camera, which angle 0 faces.
 */
#include "ostrel/stitch/proxy3d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/buffer.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/stitch/preview.hpp"

namespace ostrel::proxy3d {

namespace {

constexpr std::size_t kRingVertices = 129;   // 128 steps round, the seam vertex twice
// The mesh strides between rings by kRingVertices but makes only kRingSteps quads per ring, so the
// two must stay one apart.
constexpr std::size_t kRingSteps = 128;
constexpr std::size_t kMapSide = 512;
// Keeps a very long, thin photograph from shrinking to a map with almost no texels across its
// short side.
constexpr std::size_t kMinMapSide = 16;
constexpr std::size_t kBandRows = 32;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The vector must not be zero, or the division yields no direction. The wall normals passed in
// have length 1 or more, because their sine and cosine parts alone make 1.
Vec3 normalised(const Vec3& v) {
    const double length = std::sqrt(dot(v, v));
    return {v[0] / length, v[1] / length, v[2] / length};
}

// x mod 2π, made non-negative.
double positive_mod_turn(double x) {
    // fmod keeps the sign of x, so −π/2 stays −π/2 and needs the added turn to become 3π/2.
    const double r = std::fmod(x, kTwoPi);
    return r < 0.0 ? r + kTwoPi : r;
}

// Index of a clamped non-negative position: its floor, at most `last`.
std::size_t floor_index(double value, std::size_t last) {
    return std::min(saturating_cast<std::size_t>(std::floor(value)), last);
}

// Rounds to the nearest value rather than cutting off, and holds results outside 0 to 255 at the
// ends.
std::uint8_t channel(double value) { return saturating_round<std::uint8_t>(value); }

}  // namespace

// ---------------------------------------------------------------------------
// The model

double Proxy3D::radius_at(double row, double theta) const {
    // There must be at least one entry, since n − 1 would wrap round otherwise; from_preview
    // accepts no fewer than two.
    const std::size_t n = left_radii.size();
    // Entry i is the radius at its row's centre, first_row + i + 0.5, hence the half taken off.
    // With first_row 100, row 102 gives q = 1.5, halfway between entries 1 and 2; rows beyond
    // either end take the end entry.
    const double q = std::clamp(row - first_row - 0.5, 0.0, static_cast<double>(n - 1));
    const std::size_t i = std::min(saturating_cast<std::size_t>(std::floor(q)), n - 1);
    const std::size_t j = std::min(i + 1, n - 1);
    const double frac = q - static_cast<double>(i);
    const double left = left_radii[i] * (1.0 - frac) + left_radii[j] * frac;
    const double right = right_radii[i] * (1.0 - frac) + right_radii[j] * frac;

    // Half-angles of the arcs the photograph's camera sees on either side;
    // a quarter turn each from infinitely far away.
    const double alpha_l = std::acos(std::min(left / focal_px, 1.0));
    // A sight line from distance focal_px touches a circle of radius r at the angle acos(r /
    // focal_px): radius 100 seen from 200 gives 60 degrees. The min keeps acos defined when the
    // radius exceeds the focal length.
    const double alpha_r = std::acos(std::min(right / focal_px, 1.0));

    // Both the limb test and the way round the back assume an angle within half a turn of the
    // front, so callers may pass any angle.
    const double t = wrap_angle(theta);
    if (-alpha_l <= t && t <= alpha_r) {
        const double span = std::max(alpha_l + alpha_r, 1e-6);
        return radius_between_limbs(t, left, right, alpha_l, span);
    }
    // The unseen back runs linearly in angle from the right radius at alpha_r, through the rear,
    // to the left radius at −alpha_l. With radii 40 left and 60 right and quarter-turn arcs, the
    // point straight behind is half way along and gets 50. Both limbs therefore join the front
    // without a step.
    const double span = std::max(kTwoPi - alpha_l - alpha_r, 1e-6);
    return right + (left - right) * std::clamp(positive_mod_turn(t - alpha_r) / span, 0.0, 1.0);
}

// The inverse of how the mesh is placed: a point with z = 0 lands exactly on its own column and
// row, and nearer points spread away from the axis and the horizon row. With focal_px 1000, a
// point at x = 80, z = 200 has h = 0.8 and lands 100 columns right of the axis.
std::optional<std::array<double, 2>> Proxy3D::project_to_photo(const Vec3& point) const {
    double h = 1.0;
    if (std::isfinite(focal_px)) {
        h = 1.0 - point[2] / focal_px;
        // h reaches 0 at the camera's own depth and is negative behind it, where dividing would
        // mirror the point into the picture. The negated test also refuses an undefined h.
        if (!(h > 1e-6)) return std::nullopt;
    }
    return std::array<double, 2>{axis_col + point[0] / h, horizon_row + (mid_row - horizon_row - point[1]) / h};
}

double Proxy3D::photo_elevation() const {
    // A horizon row above the middle row means the camera looked down from above, which gives a
    // positive angle. Without a finite focal length the rows carry no such angle, so the stored
    // tilt is used.
    return std::isfinite(focal_px) ? std::atan2(mid_row - horizon_row, focal_px) : tilt;
}

Vec3 Proxy3D::photo_camera_dir() const {
    const double e = photo_elevation();
    return {0.0, std::sin(e), std::cos(e)};
}

// The eye sits focal_px in front of the axis and mid_row − horizon_row above the model's middle,
// so this is the distance from the model's origin.
double Proxy3D::photo_eye_distance() const {
    return std::isfinite(focal_px) ? std::hypot(mid_row - horizon_row, focal_px)
                                   : std::numeric_limits<double>::infinity();
}

// The 2.2 leaves a tenth of the diameter spare for squat vessels; Camera3D::projection sets its
// viewing distance in proportion to this size.
double Proxy3D::scene_size() const { return std::max(rows, 2.2 * max_radius); }

namespace {

SurfaceMesh build_mesh(const Proxy3D& p) {
    const std::size_t n = p.left_radii.size();
    const double nd = static_cast<double>(n);
    // One ring step per 8 profile rows, held between 64 and 180: 800 rows give 100 steps of 8 rows
    // each, 100 rows give 64 steps.
    const std::size_t t = std::min<std::size_t>(std::max<std::size_t>(n / 8, 64), 180);
    const double td = static_cast<double>(t);
    // Half the width of the slope's difference below, at least one row so that it spans distinct
    // profile entries.
    const double step = std::max(nd / td, 1.0);

    SurfaceMesh mesh;
    mesh.positions.reserve((t + 1) * kRingVertices + 1);
    mesh.normals.reserve((t + 1) * kRingVertices + 1);
    for (std::size_t k = 0; k <= t; ++k) {
        const double row = p.first_row + static_cast<double>(k) * nd / td;
        const double y = p.mid_row - row;
        // At the rim and the bottom ring one neighbour is clamped to the ring itself, so the slope
        // becomes a one-sided difference there.
        const double above = std::max(row - step, p.first_row);
        const double below = std::min(row + step, p.first_row + nd);
        for (std::size_t j = 0; j < kRingVertices; ++j) {
            const double theta = -kPi + static_cast<double>(j) * kTwoPi / static_cast<double>(kRingSteps);
            const double s = std::sin(theta);
            const double c = std::cos(theta);
            const double rho = p.radius_at(row, theta);
            mesh.positions.push_back({rho * s, y, rho * c});
            // A radius that grows downwards tilts the normal upwards.
            const double slope = (p.radius_at(below, theta) - p.radius_at(above, theta)) / std::max(below - above, 1e-6);
            // The slope is the radius gained per row downwards; a gain of 1 tips the normal 45
            // degrees up. The change of radius round the ring is not included, so a normal's
            // horizontal part always points straight out from the axis.
            mesh.normals.push_back(normalised({s, slope, c}));
        }
    }
    mesh.triangles.reserve(t * kRingSteps * 2 + kRingSteps);
    for (std::size_t k = 0; k < t; ++k) {
        for (std::size_t j = 0; j < kRingSteps; ++j) {
            const std::size_t a = k * kRingVertices + j;
            // Corners run anticlockwise seen from outside. With screen rows growing downwards this
            // makes the signed area negative for outward faces, and both the shadow map and
            // raster_band depend on that sign.
            mesh.triangles.push_back({a, a + kRingVertices, a + 1});
            mesh.triangles.push_back({a + 1, a + kRingVertices, a + kRingVertices + 1});
        }
    }
    // Must be taken before the floor is added: indices below it are wall, those from it on are
    // floor.
    mesh.side_triangles = mesh.triangles.size();

    // The floor; the rim stays open.
    const std::size_t centre = (t + 1) * kRingVertices;
    // The last ring lies at mid_row − (first_row + n) = −n/2, so the centre is level with it and
    // the floor is flat.
    mesh.positions.push_back({0.0, -nd / 2.0, 0.0});
    mesh.normals.push_back({0.0, -1.0, 0.0});
    const std::size_t last_ring = t * kRingVertices;
    // The corner order makes the floor face downwards, by the same winding rule as the wall.
    for (std::size_t j = 0; j < kRingSteps; ++j) mesh.triangles.push_back({centre, last_ring + j + 1, last_ring + j});
    return mesh;
}

}  // namespace

// Needs the proxy's mesh, image size and projection values set already. Each texel ends up with
// the largest model z of the camera-facing wall over it, whatever order the triangles come in.
ShadowMap ShadowMap::build(const Proxy3D& proxy) {
    const double w = static_cast<double>(proxy.image.width);
    const double h = static_cast<double>(proxy.image.height);
    // Only ever shrinks, keeping the longer side within 512: a photograph of 2048 by 1024 gives s
    // = 0.25 and a map of 512 by 256.
    const double s = std::min(static_cast<double>(kMapSide) / std::max({w, h, 1.0}), 1.0);

    ShadowMap map;
    map.width = std::max(saturating_round<std::size_t>(w * s), kMinMapSide);
    map.height = std::max(saturating_round<std::size_t>(h * s), kMinMapSide);
    // Each axis has its own scale, because rounding and the minimum side can change the
    // proportions. A photograph of 4000 by 40 gives a map of 512 by 16, with scales 0.128 and 0.4.
    map.scale_x = static_cast<double>(map.width) / std::max(w, 1.0);
    map.scale_y = static_cast<double>(map.height) / std::max(h, 1.0);
    // Minus infinity marks a texel no wall covers; wall_colour tells such texels apart by testing
    // for a finite value.
    map.depth.assign(map.width * map.height, -std::numeric_limits<float>::infinity());

    struct MapVertex {
        double x = 0.0;
        double y = 0.0;
        float z = 0.0f;
        bool usable = false;  // projected, at a finite place
    };
    const auto& positions = proxy.mesh.positions;
    std::vector<MapVertex> vertices(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto at = proxy.project_to_photo(positions[i]);
        if (!at) continue;
        MapVertex& v = vertices[i];
        v.x = (*at)[0] * map.scale_x;
        v.y = (*at)[1] * map.scale_y;
        v.z = saturating_float(positions[i][2]);
        // A vertex at an infinite or undefined place gives no finite
        // weights at any texel, so its triangles draw nothing.
        v.usable = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    }

    const double right_edge = static_cast<double>(map.width - 1);
    const double bottom_edge = static_cast<double>(map.height - 1);
    // Stopping at side_triangles leaves the floor out, so only the wall can cast a shadow on the
    // wall.
    for (std::size_t t = 0; t < proxy.mesh.side_triangles; ++t) {
        const auto& tri = proxy.mesh.triangles[t];
        const MapVertex& a = vertices[tri[0]];
        const MapVertex& b = vertices[tri[1]];
        const MapVertex& c = vertices[tri[2]];
        if (!a.usable || !b.usable || !c.usable) continue;
        // Twice the signed area. Dividing the edge terms by it, sign included, makes the weights
        // positive inside the triangle.
        const double area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
        // Only the wall that faces the photograph's camera.
        if (!(area < -1e-9)) continue;
        const double col_lo = std::max(std::floor(std::min({a.x, b.x, c.x})), 0.0);
        const double col_hi = std::min(std::ceil(std::max({a.x, b.x, c.x})), right_edge);
        const double row_lo = std::max(std::floor(std::min({a.y, b.y, c.y})), 0.0);
        const double row_hi = std::min(std::ceil(std::max({a.y, b.y, c.y})), bottom_edge);
        // After clamping, a triangle wholly off the map has its bounds crossed: columns 520 to 530
        // on a map 512 wide become 520 to 511.
        if (col_hi < col_lo || row_hi < row_lo) continue;
        const auto c0 = saturating_cast<std::size_t>(col_lo);
        const auto c1 = saturating_cast<std::size_t>(col_hi);
        const auto r0 = saturating_cast<std::size_t>(row_lo);
        const auto r1 = saturating_cast<std::size_t>(row_hi);
        for (std::size_t r = r0; r <= r1; ++r) {
            const double py = static_cast<double>(r) + 0.5;
            float* line = map.depth.data() + r * map.width;
            for (std::size_t col = c0; col <= c1; ++col) {
                const double px = static_cast<double>(col) + 0.5;
                const double w0 = ((py - b.y) * (c.x - b.x) - (px - b.x) * (c.y - b.y)) / area;
                const double w1 = ((py - c.y) * (a.x - c.x) - (px - c.x) * (a.y - c.y)) / area;
                const double w2 = 1.0 - w0 - w1;
                // The small negative allowance lets neighbours both claim a texel centre on their
                // shared edge, so rounding leaves no pinholes for wall_colour to read as
                // uncovered.
                if (w0 < -1e-4 || w1 < -1e-4 || w2 < -1e-4) continue;
                const float z = static_cast<float>(w0) * a.z + static_cast<float>(w1) * b.z + static_cast<float>(w2) * c.z;
                if (z > line[col]) line[col] = z;
            }
        }
    }
    return map;
}

std::optional<Proxy3D> Proxy3D::from_preview(const stitch::ViewPreview& preview) {
    // Rows are paired by index on the two sides, and build_mesh needs a non-empty profile, so
    // unequal or too short profiles give no model.
    if (preview.left.size() != preview.right.size() || preview.left.size() < 2) return std::nullopt;
    Proxy3D p;
    p.image = preview.photo;
    // A mask shorter than the photograph stays short rather than being padded; wall_colour checks
    // the length before each lookup. Extra entries are dropped.
    p.inside.resize(std::min(preview.mask.size(), preview.photo.width * preview.photo.height));
    for (std::size_t i = 0; i < p.inside.size(); ++i) p.inside[i] = preview.mask[i] != 0;
    p.handle_mask = preview.handle_flags;
    p.left_radii = preview.left;
    p.right_radii = preview.right;
    p.axis_col = preview.axis_x;
    p.horizon_row = preview.cy;
    p.focal_px = preview.focal_px;
    p.tilt = preview.tilt_deg * kRadiansPerDegree;
    p.first_row = preview.row0;
    const double n = static_cast<double>(preview.left.size());
    // The row that becomes y = 0: a first row of 100 and 300 entries give 250, with the model
    // reaching from −150 to 150.
    p.mid_row = p.first_row + n / 2.0;
    p.rows = n;
    // Starting at 1 keeps later sizes above zero for tiny radii, and fmax passes over entries that
    // are not numbers.
    double largest = 1.0;
    for (double r : p.left_radii) largest = std::fmax(largest, r);
    for (double r : p.right_radii) largest = std::fmax(largest, r);
    p.max_radius = largest;
    // The order matters: build_mesh reads the profiles, focal_px, first_row and mid_row, and
    // ShadowMap::build then reads the mesh and the image.
    p.mesh = build_mesh(p);
    p.shadow = ShadowMap::build(p);
    return p;
}

// ---------------------------------------------------------------------------
// The camera

Camera3D Camera3D::from_photo(const Proxy3D& proxy) {
    Camera3D c;
    const double limit = 82.0 * kRadiansPerDegree;
    if (std::isfinite(proxy.focal_px)) {
        const double rise = proxy.mid_row - proxy.horizon_row;
        const double e = std::atan2(rise, proxy.focal_px);
        const double distance = std::hypot(rise, proxy.focal_px);
        const double size = std::max(proxy.rows, 2.0 * proxy.max_radius);
        c.pitch = std::clamp(e, -limit, limit);
        // Half the view covers 0.62 of the vessel's size at the photograph's distance, so the
        // vessel takes about four fifths of it. Size 500 seen from 1000 gives 2 · atan(0.31),
        // about 34 degrees.
        c.fov_deg = std::clamp(2.0 * std::atan(0.62 * size / std::max(distance, 1.0)) / kRadiansPerDegree, 8.0, 75.0);
    } else {
        c.pitch = std::clamp(proxy.tilt, -limit, limit);
        // A narrow angle comes close to the parallel rays of a photograph taken from infinitely
        // far away.
        c.fov_deg = 10.0;
    }
    return c;
}

void Camera3D::orbit(double delta_yaw, double delta_pitch) {
    yaw = wrap_angle(yaw + delta_yaw);
    // Yaw may go round without end, but pitch stops short of straight up or down, so a drag cannot
    // carry the view over the top and turn it upside down.
    pitch = std::clamp(pitch + delta_pitch, -85.0 * kRadiansPerDegree, 85.0 * kRadiansPerDegree);
}

// Three perpendicular unit vectors, with back pointing from the model to the eye. At yaw and pitch
// 0 they are +x, +y and +z, the photograph's side; a positive yaw moves the eye towards +x. Right
// has no y part, so the picture never rolls.
CameraFrame Camera3D::basis() const {
    const double sy = std::sin(yaw), cy = std::cos(yaw);
    const double sp = std::sin(pitch), cp = std::cos(pitch);
    return CameraFrame{
        {cy, 0.0, -sy},
        {-sp * sy, cp, -sp * cy},
        {sy * cp, sp, cy * cp},
    };
}

Projection Camera3D::projection(double scene, double w, double h) const {
    Projection p;
    p.frame = basis();
    const double t = std::tan(std::clamp(fov_deg, 5.0, 120.0) * kRadiansPerDegree / 2.0);
    const double z = std::clamp(zoom, 0.15, 25.0);
    const double aspect = w / std::max(h, 1.0);
    // Zoom moves the eye closer rather than narrowing the angle. Half the view covers 0.69 of the
    // scene at zoom 1, measured across the width when the window is taller than wide. In a square
    // window at 90 degrees, scene 400 gives distance 276; zoom 4 would give 69 but stops at 0.2 ·
    // 400 = 80.
    const double distance = std::max(0.2 * scene, 0.69 * scene / (std::min(aspect, 1.0) * t) / z);
    const CameraFrame& f = p.frame;
    // Panning shifts the eye along the screen's own axes and leaves the viewing direction alone,
    // so the model slides without turning.
    for (int i = 0; i < 3; ++i) p.eye[i] = pan_x * f.right[i] + pan_y * f.up[i] + distance * f.back[i];
    p.distance = distance;
    p.near = std::max(0.02 * distance, 1.0);
    // The focal length in pixels: a height of 600 at 90 degrees gives 300, so half the height
    // spans exactly half the angle.
    p.focal = 0.5 * h / t;
    p.width = w;
    p.height = h;
    return p;
}

std::optional<ScreenPoint> Projection::project(const Vec3& point) const {
    const Vec3 d{point[0] - eye[0], point[1] - eye[1], point[2] - eye[2]};
    const double depth = -dot(frame.back, d);
    // Back points at the viewer, so depth is positive in front of the eye. Refusing depths up to
    // near keeps the divisions below bounded, and the negated test also refuses an undefined
    // depth.
    if (!(depth > near)) return std::nullopt;
    return ScreenPoint{width / 2.0 + focal * dot(frame.right, d) / depth,
                       height / 2.0 - focal * dot(frame.up, d) / depth, depth};
}

std::optional<ScreenPoint> Camera3D::project_point(double scene, double w, double h, const Vec3& point) const {
    return projection(scene, w, h).project(point);
}

double Camera3D::units_per_pixel(double scene, double w, double h) const {
    const Projection p = projection(scene, w, h);
    // Holds for points at the viewing distance, where a pixel spans distance / focal model units:
    // 276 / 300 = 0.92. Nearer points move further on screen for the same step.
    return p.distance / p.focal;
}


// ---------------------------------------------------------------------------
// The renderer

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// A mesh vertex on screen.
struct ScreenVertex {
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;
    // Starts false, so a vertex that render skips because it did not project rules out every
    // triangle that uses it.
    bool usable = false;  // in front of the near distance, at a finite place
};

// The colour and inverse-depth images of one rendering.
struct Frame {
    std::size_t width = 0;
    std::size_t height = 0;
    FillVector<std::uint8_t> colour;  // RGBA
    FillVector<float> inverse_depth;  // larger is nearer; 0 where nothing was drawn
};

// At depth 500 a line is tested as if it stood near 497, so a surface up to about 3 units in front
// does not hide it. The lines need this because their chords do not match the mesh's: a 96-step
// ring of radius 100 dips about 0.05 inside the true circle.
constexpr float kLineDepthSlack = 1.006f;  // keeps lines on the surface from being hidden by it
constexpr double kMaxLineSteps = 10000.0;

struct LineStyle {
    Rgb colour;
    double alpha = 0.0;
};

// Blends a straight line between two projected points into the colour
// image wherever it is not behind the drawn surface.
void blend_segment(Frame& frame, const ScreenPoint& a, const ScreenPoint& b, double shift_x, double shift_y,
                   const LineStyle& style) {
    const double x0 = a.x + shift_x;
    const double y0 = a.y + shift_y;
    const double dx = b.x + shift_x - x0;
    const double dy = b.y + shift_y - y0;
    const double steps = std::ceil(std::max(std::fabs(dx), std::fabs(dy)));
    // A segment of no length draws nothing, and one over the step limit is dropped whole, which
    // bounds the work for points thrown far off screen close to the near distance.
    if (!(steps > 0.0) || steps > kMaxLineSteps) return;
    const auto n = saturating_cast<std::size_t>(steps);
    // Inverse depth, unlike depth, changes linearly along a straight line on screen, so plain
    // interpolation gives the right value at each step.
    const float inv0 = static_cast<float>(1.0 / a.depth);
    const float inv1 = static_cast<float>(1.0 / b.depth);
    for (std::size_t i = 0; i <= n; ++i) {
        const double u = static_cast<double>(i) / steps;
        const double px = std::round(x0 + u * dx);
        const double py = std::round(y0 + u * dy);
        // Tested before the conversion to an index, so steps outside the picture are passed over
        // one by one and a line crossing the edge keeps its visible part.
        if (!(px >= 0.0 && px < static_cast<double>(frame.width) && py >= 0.0 &&
              py < static_cast<double>(frame.height)))
            continue;
        const std::size_t index = saturating_cast<std::size_t>(py) * frame.width + saturating_cast<std::size_t>(px);
        const float line_inv = (inv0 + static_cast<float>(u) * (inv1 - inv0)) * kLineDepthSlack;
        // Only compared, never written, so lines do not hide each other. Pixels where nothing was
        // drawn hold 0 and let every line through.
        if (!(line_inv >= frame.inverse_depth[index])) continue;
        std::uint8_t* out = frame.colour.data() + index * 4;
        // The alpha channel keeps its value. For example, 240 at alpha 0.34 over 100 gives 66 +
        // 81.6, stored as 148.
        for (int c = 0; c < 3; ++c)
            out[c] = channel(static_cast<double>(out[c]) * (1.0 - style.alpha) + style.colour[c] * style.alpha);
    }
}

// A polyline of model points; only segments with both ends projected show.
void blend_polyline(Frame& frame, const Projection& projection, const std::vector<Vec3>& points,
                    const LineStyle& style) {
    std::optional<ScreenPoint> previous;
    for (const Vec3& point : points) {
        const std::optional<ScreenPoint> current = projection.project(point);
        if (previous && current) blend_segment(frame, *previous, *current, 0.0, 0.0, style);
        // Also carries over a failed projection, so the line breaks at a point too near or behind
        // the eye instead of bridging the gap.
        previous = current;
    }
}

void draw_grid(Frame& frame, const Projection& projection, const Proxy3D& proxy) {
    const double n = proxy.rows;
    std::vector<Vec3> points;
    for (int ring = 0; ring <= 10; ++ring) {
        const double row = proxy.first_row + static_cast<double>(ring) * n / 10.0;
        points.clear();
        // Both −π and π are included, so the ring closes on itself.
        for (int i = 0; i <= 96; ++i) {
            const double theta = -kPi + static_cast<double>(i) * kTwoPi / 96.0;
            const double rho = proxy.radius_at(row, theta);
            points.push_back({rho * std::sin(theta), proxy.mid_row - row, rho * std::cos(theta)});
        }
        // The rim and the bottom ring stand out in green; the nine rings between them are fainter.
        const bool end = ring == 0 || ring == 10;
        blend_polyline(frame, projection, points,
                       end ? LineStyle{{95, 210, 130}, 0.72} : LineStyle{{240, 245, 255}, 0.34});
    }
    for (int m = 0; m < 8; ++m) {
        const double theta = -kPi + static_cast<double>(m) * kPi / 4.0;
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        points.clear();
        for (int i = 0; i <= 64; ++i) {
            const double row = proxy.first_row + static_cast<double>(i) * n / 64.0;
            const double rho = proxy.radius_at(row, theta);
            points.push_back({rho * s, proxy.mid_row - row, rho * c});
        }
        // m = 4 is the meridian facing the photograph's camera.
        blend_polyline(frame, projection, points,
                       m == 4 ? LineStyle{{240, 145, 95}, 0.55} : LineStyle{{240, 245, 255}, 0.22});
    }
}

void draw_axis(Frame& frame, const Projection& projection, const Proxy3D& proxy) {
    // Goes past each end by 0.08 of the height: 300 rows put the ends at ±174 while the vessel
    // stops at ±150.
    const double reach = 0.58 * proxy.rows;
    const auto bottom = projection.project({0.0, -reach, 0.0});
    const auto top = projection.project({0.0, reach, 0.0});
    if (!bottom || !top) return;
    const LineStyle style{{229, 134, 92}, 0.95};
    // Three passes, two of them shifted by one pixel, thicken the line whichever way it runs. Each
    // is tested against depth, so the wall covers the part inside the vessel.
    blend_segment(frame, *bottom, *top, 0.0, 0.0, style);
    blend_segment(frame, *bottom, *top, 1.0, 0.0, style);
    blend_segment(frame, *bottom, *top, 0.0, 1.0, style);
}

// What one band's rasterisation reads.
struct Scene {
    // Holds references only, so it must not outlive the render call that made it. All bands read
    // it at once and none changes it.
    const Proxy3D& proxy;
    const ProxyRenderOptions& options;
    const std::vector<ScreenVertex>& screen;
    Vec3 key;
    Vec3 fill;
};

// The colour of a visible point of the wall seen from outside: the
// photograph where its camera saw the point, the clay base colour elsewhere.
Rgb wall_colour(const Scene& scene, const Vec3& p, const Vec3& normal, float shade,
                const std::array<float, 3>& base) {
    const Proxy3D& proxy = scene.proxy;
    const Rgb clay{channel(base[0]), channel(base[1]), channel(base[2])};

    Vec3 towards{0.0, 0.0, 1.0};
    if (std::isfinite(proxy.focal_px)) {
        // The photograph's eye stands at (0, mid_row − horizon_row, focal_px), the same place
        // project_to_photo divides towards. From infinitely far away the direction is +z
        // everywhere.
        const Vec3 v{-p[0], (proxy.mid_row - proxy.horizon_row) - p[1], proxy.focal_px - p[2]};
        const double length = std::sqrt(dot(v, v));
        if (!(length >= 1e-9)) return clay;
        towards = {v[0] / length, v[1] / length, v[2] / length};
    }
    const double facing = dot(normal, towards);
    // Refuses surfaces turned away from that camera or within about one degree of edge-on, where a
    // photograph pixel would smear over a long stretch of wall.
    if (!(facing > 0.02)) return clay;

    const auto at = proxy.project_to_photo(p);
    if (!at) return clay;
    const double col = (*at)[0];
    const double row = (*at)[1];
    const std::size_t w = proxy.image.width;
    const std::size_t h = proxy.image.height;
    if (!(col >= 0.0 && col < static_cast<double>(w) && row >= 0.0 && row < static_cast<double>(h))) return clay;

    // Hidden from the photograph's camera by a nearer part of the wall?
    const ShadowMap& map = proxy.shadow;
    // Texel values belong to texel centres, hence the half taken off; the clamp makes points near
    // the border reuse the edge texels.
    const double mx = std::clamp(map.scale_x * col - 0.5, 0.0, static_cast<double>(map.width - 1));
    const double my = std::clamp(map.scale_y * row - 0.5, 0.0, static_cast<double>(map.height - 1));
    const std::size_t x0 = floor_index(mx, map.width - 1);
    const std::size_t y0 = floor_index(my, map.height - 1);
    const std::size_t x1 = std::min(x0 + 1, map.width - 1);
    const std::size_t y1 = std::min(y0 + 1, map.height - 1);
    double z_min = std::numeric_limits<double>::infinity();
    bool any = false;
    for (const std::size_t y : {y0, y1}) {
        for (const std::size_t x : {x0, x1}) {
            const float z = map.depth[y * map.width + x];
            if (std::isfinite(z)) {
                // The farthest of the four covered texels decides, which leans towards showing the
                // photograph, so a nearer outline in a neighbouring texel does not leave a clay
                // fringe.
                z_min = std::min(z_min, static_cast<double>(z));
                any = true;
            }
        }
    }
    // With no covered texel there is nothing to hide the point, and minus infinity lets it pass.
    if (!any) z_min = -std::numeric_limits<double>::infinity();
    const double bias =
        std::min(0.16 * proxy.max_radius, std::max(0.018 * proxy.max_radius, 2.5) / std::max(facing, 0.18));
    if (!(p[2] + bias >= z_min)) return clay;

    if (scene.options.clip_to_mask) {
        const std::size_t k = floor_index(row, h - 1) * w + floor_index(col, w - 1);
        // Comes before the inside test, so a handle pixel is tinted even where the mask leaves it
        // out. Pixels past the end of either list count as unmarked here and as inside below.
        if (k < proxy.handle_mask.size() && proxy.handle_mask[k] != 0) {
            const float tint[3] = {210.0f, 95.0f, 85.0f};
            Rgb out{};
            for (int c = 0; c < 3; ++c)
                out[c] = saturating_cast<std::uint8_t>(std::clamp(shade * tint[c], 0.0f, 255.0f));
            return out;
        }
        if (k < proxy.inside.size() && !proxy.inside[k]) return clay;
    }

    const std::array<float, 4> sample = proxy::sample(proxy.image, col, row);
    // Shading is kept mild on the photograph: a shade of 0.36 gives a factor of about 0.90, and
    // 1.05 or more gives about 1.05.
    const float m = scene.options.shading ? std::min(shade, 1.05f) * 0.22f + 0.82f : 1.0f;
    // Towards grazing angles the photograph fades into the clay colour.
    const double t = std::clamp((facing - 0.02) / 0.06, 0.0, 1.0);
    Rgb out{};
    for (int c = 0; c < 3; ++c) {
        const double photo = std::clamp(static_cast<double>(sample[c] * m), 0.0, 255.0);
        out[c] = channel(photo * t + static_cast<double>(base[c]) * (1.0 - t));
    }
    return out;
}

// Draws the band's triangles, in order, into its rows of the frame.
void raster_band(const Scene& scene, const std::vector<std::uint32_t>& triangles, std::size_t first_row,
                 std::size_t last_row, Frame& frame) {
    const Proxy3D& proxy = scene.proxy;
    const SurfaceMesh& mesh = proxy.mesh;
    const double right_edge = static_cast<double>(frame.width - 1);
    for (const std::uint32_t index : triangles) {
        std::array<std::size_t, 3> v = mesh.triangles[index];
        const ScreenVertex* s[3] = {&scene.screen[v[0]], &scene.screen[v[1]], &scene.screen[v[2]]};
        // Negative for faces seen from outside, by the corner order build_mesh uses.
        const double a = (s[2]->y - s[0]->y) * (s[1]->x - s[0]->x) - (s[2]->x - s[0]->x) * (s[1]->y - s[0]->y);
        if (std::fabs(a) < 1e-6) continue;
        const bool floor = index >= mesh.side_triangles;
        if (floor && a > 0.0) continue;  // the floor is drawn from below only
        // A triangle turned away from the camera is seen from inside the
        // vessel; swapping two corners turns it like the others.
        const bool from_inside = a > 0.0;
        if (from_inside) {
            // Vertex indices and screen corners are swapped together, so positions, normals and
            // depths still belong to the right corner.
            std::swap(v[1], v[2]);
            std::swap(s[1], s[2]);
        }
        const double area = std::fabs(a);

        const double col_lo = std::max(std::floor(std::min({s[0]->x, s[1]->x, s[2]->x})), 0.0);
        const double col_hi = std::min(std::ceil(std::max({s[0]->x, s[1]->x, s[2]->x})), right_edge);
        // Clamping to the band's own rows lets a triangle listed in several bands be drawn
        // piecewise, each task writing only its own rows.
        const double row_lo =
            std::max(std::floor(std::min({s[0]->y, s[1]->y, s[2]->y})), static_cast<double>(first_row));
        const double row_hi = std::min(std::ceil(std::max({s[0]->y, s[1]->y, s[2]->y})), static_cast<double>(last_row));
        if (col_hi < col_lo || row_hi < row_lo) continue;
        const auto c0 = saturating_cast<std::size_t>(col_lo);
        const auto c1 = saturating_cast<std::size_t>(col_hi);
        const auto r0 = saturating_cast<std::size_t>(row_lo);
        const auto r1 = saturating_cast<std::size_t>(row_hi);

        const double d0 = s[0]->depth, d1 = s[1]->depth, d2 = s[2]->depth;
        const Vec3& p0 = mesh.positions[v[0]];
        const Vec3& p1 = mesh.positions[v[1]];
        const Vec3& p2 = mesh.positions[v[2]];
        const Vec3& n0 = mesh.normals[v[0]];
        const Vec3& n1 = mesh.normals[v[1]];
        const Vec3& n2 = mesh.normals[v[2]];

        for (std::size_t r = r0; r <= r1; ++r) {
            const double py = static_cast<double>(r) + 0.5;
            for (std::size_t c = c0; c <= c1; ++c) {
                const double px = static_cast<double>(c) + 0.5;
                // Signed areas of the pixel centre with each edge, positive inside.
                const double e0 = (px - s[1]->x) * (s[2]->y - s[1]->y) - (py - s[1]->y) * (s[2]->x - s[1]->x);
                const double e1 = (px - s[2]->x) * (s[0]->y - s[2]->y) - (py - s[2]->y) * (s[0]->x - s[2]->x);
                const double e2 = (px - s[0]->x) * (s[1]->y - s[0]->y) - (py - s[0]->y) * (s[1]->x - s[0]->x);
                if (e0 < -1e-4 || e1 < -1e-4 || e2 < -1e-4) continue;
                // Dividing each weight by its corner's depth corrects for perspective. Half way on
                // screen between depths 100 and 300 the parts are 0.005 and 0.00167, so depth is
                // 150 and the nearer corner counts for three quarters.
                const double b0 = e0 / area / d0;
                const double b1 = e1 / area / d1;
                const double b2 = e2 / area / d2;
                const double inv = b0 + b1 + b2;
                const float inv32 = static_cast<float>(inv);
                const std::size_t pixel = r * frame.width + c;
                // Strictly greater, so of two triangles at equal depth the earlier in mesh order
                // stays. That order is fixed within each band, so the picture does not depend on
                // how threads are scheduled.
                if (!(inv32 > frame.inverse_depth[pixel])) continue;
                frame.inverse_depth[pixel] = inv32;

                Vec3 p{}, n{};
                for (int i = 0; i < 3; ++i) {
                    p[i] = (b0 * p0[i] + b1 * p1[i] + b2 * p2[i]) / inv;
                    // Not divided by inv, unlike the position, because only the direction matters
                    // and it is brought to unit length next.
                    n[i] = b0 * n0[i] + b1 * n1[i] + b2 * n2[i];
                }
                const double length = std::sqrt(dot(n, n));
                if (length > 1e-12) n = {n[0] / length, n[1] / length, n[2] / length};
                // The mesh's normals point outwards; seen from inside, the wall must be lit by the
                // side facing the viewer.
                if (from_inside) n = {-n[0], -n[1], -n[2]};
                const double key = std::max(0.0, dot(n, scene.key));
                const double fill = std::max(0.0, dot(n, scene.fill));

                Rgb rgb{};
                if (from_inside) {
                    // The inside gets no fill light and no photograph, only a dark grey, so an
                    // open rim reads as a hollow.
                    const double shade = std::clamp(0.45 * key + 0.3, 0.2, 0.85);
                    rgb = {channel(shade * 88.0), channel(shade * 84.0), channel(shade * 80.0)};
                } else {
                    const float shade = 0.5f * static_cast<float>(key) + 0.36f + 0.2f * static_cast<float>(fill);
                    const std::array<float, 3> base{std::clamp(shade * 176.0f, 0.0f, 255.0f),
                                                    std::clamp(shade * 170.0f, 0.0f, 255.0f),
                                                    std::clamp(shade * 162.0f, 0.0f, 255.0f)};
                    rgb = floor ? Rgb{channel(base[0]), channel(base[1]), channel(base[2])}
                                : wall_colour(scene, p, n, shade, base);
                }
                std::uint8_t* out = frame.colour.data() + pixel * 4;
                out[0] = rgb[0];
                out[1] = rgb[1];
                out[2] = rgb[2];
                out[3] = 255;
            }
        }
    }
}

// The weights are along the camera's right, up and back vectors, so the lights travel with the
// viewer and the lit side stays the same on screen while orbiting.
Vec3 light(const CameraFrame& f, double r, double u, double b) {
    return normalised({r * f.right[0] + u * f.up[0] + b * f.back[0], r * f.right[1] + u * f.up[1] + b * f.back[1],
                       r * f.right[2] + u * f.up[2] + b * f.back[2]});
}

}  // namespace

Texture Proxy3D::render(const Camera3D& camera, const ProxyRenderOptions& options, std::size_t width,
                        std::size_t height) const {
    // The rasteriser takes the last column as width − 1, which must not wrap, and this also keeps
    // the aspect ratio above zero.
    const std::size_t w = std::max<std::size_t>(width, 2);
    const std::size_t h = std::max<std::size_t>(height, 2);
    const Projection projection = camera.projection(scene_size(), static_cast<double>(w), static_cast<double>(h));

    std::vector<ScreenVertex> screen(mesh.positions.size());
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const auto at = projection.project(mesh.positions[i]);
        if (!at) continue;
        screen[i] = {at->x, at->y, at->depth, std::isfinite(at->x) && std::isfinite(at->y) && std::isfinite(at->depth)};
    }

    // Bands of 32 rows, each with the triangles that reach it, in mesh order.
    // A triangle with a corner at or behind the near distance is left out.
    const std::size_t bands = (h + kBandRows - 1) / kBandRows;
    std::vector<std::vector<std::uint32_t>> binned(bands);
    const double bottom = static_cast<double>(h);
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto& tri = mesh.triangles[t];
        const ScreenVertex& a = screen[tri[0]];
        const ScreenVertex& b = screen[tri[1]];
        const ScreenVertex& c = screen[tri[2]];
        if (!a.usable || !b.usable || !c.usable) continue;
        const double lo = std::min({a.y, b.y, c.y});
        const double hi = std::max({a.y, b.y, c.y});
        if (hi < 0.0 || lo >= bottom) continue;
        const std::size_t first = saturating_cast<std::size_t>(std::floor(std::max(lo, 0.0))) / kBandRows;
        // The same outward rounding as raster_band's, so no band is missed. A triangle from row
        // 30.2 to 64.5 goes into bands 0, 1 and 2, since 65 / 32 is 2.
        const std::size_t last = saturating_cast<std::size_t>(std::min(std::ceil(hi), bottom - 1.0)) / kBandRows;
        for (std::size_t band = first; band <= last; ++band) binned[band].push_back(static_cast<std::uint32_t>(t));
    }

    // The key light comes from the upper left on the viewer's side, the fill from the right and
    // slightly below.
    const Scene scene{*this, options, screen, light(projection.frame, -0.45, 0.48, 0.72),
                      light(projection.frame, 0.85, -0.25, 0.40)};
    Frame frame;
    frame.width = w;
    frame.height = h;
    frame.colour.resize(w * h * 4);
    frame.inverse_depth.resize(w * h);
    // Each task clears and draws only its own rows of both images and otherwise reads shared data,
    // so no locking is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bands, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t band = range.begin(); band != range.end(); ++band) {
            const std::size_t first_row = band * kBandRows;
            const std::size_t last_row = std::min(first_row + kBandRows, h) - 1;
            std::uint8_t* colour = frame.colour.data() + first_row * w * 4;
            for (std::size_t i = 0; i < (last_row + 1 - first_row) * w; ++i)
                std::copy(options.background.begin(), options.background.end(), colour + i * 4);
            // Must precede raster_band, whose depth test compares with what is stored; 0 loses to
            // any drawn surface.
            std::fill(frame.inverse_depth.data() + first_row * w, frame.inverse_depth.data() + (last_row + 1) * w, 0.0f);
            raster_band(scene, binned[band], first_row, last_row, frame);
        }
    });

    // The lines wait until all bands are done, because they cross bands and test against the
    // finished depth.
    if (options.show_grid) draw_grid(frame, projection, *this);
    if (options.show_axis) draw_axis(frame, projection, *this);
    return Texture::create(w, h, std::move(frame.colour));
}

}  // namespace ostrel::proxy3d
