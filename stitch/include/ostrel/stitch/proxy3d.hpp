#pragma once
// A photograph's proxy as a 3D object: the surface of revolution of its
// preview's radius profile as a triangle mesh, the levelled photograph with
// its masks, and a depth map of the mesh seen from the photograph's camera;
// the orbit camera of the 3D proxy view and a software renderer that draws
// the proxy with the photograph projected back onto the surface that its
// camera saw.
//
// Model space: one unit is one pixel of the levelled photograph at the
// depth of the vessel's axis. The origin lies on the axis at the middle of
// the profile's height; +y points up (towards the first profile row), +z
// towards the photograph's camera, +x to the right of the photograph. A
// point at angle θ about the axis and distance ρ from it is
// (ρ sin θ, y, ρ cos θ); θ = 0 faces the photograph's camera and negative θ
// is the photograph's left side. Profile row r lies at y = mid_row − r.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel::stitch {
struct ViewPreview;
}

namespace ostrel::proxy3d {

using Vec3 = std::array<double, 3>;

// The surface of revolution: rings of 129 vertices from the top of the
// profile to its bottom (the first and last vertex of a ring meet at the
// back seam), then one vertex at the centre of the floor.
struct SurfaceMesh {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;  // one per position, unit length
    std::vector<std::array<std::size_t, 3>> triangles;
    std::size_t side_triangles = 0;  // the leading triangles of the wall; the rest close the floor
};

struct Proxy3D;

// The largest z of the wall (nearest to the photograph's camera) per texel
// of a map laid over the photograph, −∞ where no wall was drawn; decides
// which surface points the photograph shows.
struct ShadowMap {
    std::vector<float> depth;  // width × height, rows from the top
    std::size_t width = 0;     // at least 16
    std::size_t height = 0;    // at least 16
    double scale_x = 0.0;      // map texels per photograph pixel
    double scale_y = 0.0;

    // The map of the proxy's wall, its longer side at most 512 texels. Reads
    // the proxy's mesh, photograph size and projection, not its shadow.
    static ShadowMap build(const Proxy3D& proxy);
};

struct Camera3D;

// What the renderer draws besides the surface.
struct ProxyRenderOptions {
    bool show_grid = true;    // latitude rings and meridians
    bool show_axis = true;    // the rotation axis
    bool clip_to_mask = false;  // clay outside the vessel mask, handles tinted
    bool shading = true;      // the projected photograph modulated by the lights
    std::array<std::uint8_t, 4> background{24, 25, 29, 255};

    bool operator==(const ProxyRenderOptions&) const = default;
};

// A photograph's proxy; made only by from_preview and read-only afterwards.
struct Proxy3D {
    Texture image;                        // the levelled photograph, W × H
    std::vector<bool> inside;             // per mask pixel: the body flag is set
    std::vector<std::uint8_t> handle_mask;  // per pixel, non-zero on handles
    std::vector<double> left_radii;       // per profile row, n ≥ 2 of each
    std::vector<double> right_radii;
    SurfaceMesh mesh;
    ShadowMap shadow;
    double axis_col = 0.0;     // column of the axis in the photograph
    double horizon_row = 0.0;  // row of the photograph camera's eye level
    double focal_px = 0.0;     // pixels; also the camera's distance from the axis; +∞ when orthographic
    double tilt = 0.0;         // the preview's camera tilt in radians
    double first_row = 0.0;    // photograph row of the first profile sample
    double mid_row = 0.0;      // first_row + n / 2
    double rows = 0.0;         // n
    double max_radius = 1.0;   // the largest radius, at least 1; NaN radii skipped

    // None when the radius lists differ in length or hold fewer than two
    // values. A mask or handle mask of another size than the photograph is
    // kept: indices beyond it skip the test later.
    static std::optional<Proxy3D> from_preview(const stitch::ViewPreview& preview);

    // Elevation of the photograph's camera above the vessel's centre in
    // radians, positive when it looked down; the tilt when orthographic.
    double photo_elevation() const;
    // Unit direction from the vessel's centre towards the photograph's camera.
    Vec3 photo_camera_dir() const;
    // Distance of the photograph's camera from the vessel's centre; +∞ when
    // orthographic.
    double photo_eye_distance() const;

    // The scene size the camera frames: max(rows, 2.2 × max_radius).
    double scene_size() const;

    // Distance of the surface from the axis at profile row `row` and angle
    // `theta`: the left and right radii interpolated at the row, each held
    // at its tangent point as seen from the photograph's camera, and varying
    // linearly in angle between them across the front and across the back.
    double radius_at(double row, double theta) const;

    // (column, row) of a model point in the photograph; none when it lies at
    // or behind the photograph's camera plane.
    std::optional<std::array<double, 2>> project_to_photo(const Vec3& point) const;

    // The proxy as `camera` sees it, max(width, 2) × max(height, 2) pixels,
    // fully opaque. The bands of 32 rows are drawn on the thread pool.
    Texture render(const Camera3D& camera, const ProxyRenderOptions& options, std::size_t width,
                   std::size_t height) const;
};

// The camera's unit vectors; `back` points from the target towards the eye.
struct CameraFrame {
    Vec3 right;
    Vec3 up;
    Vec3 back;
};

// Screen position (x right, y down, in pixels) and depth of a point.
struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;
};

// A camera set up for a scene size and an image size.
struct Projection {
    CameraFrame frame;
    Vec3 eye{};
    double distance = 0.0;  // from the target to the eye, model units
    double focal = 0.0;     // pixels
    double near = 0.0;   // model units
    double width = 0.0;
    double height = 0.0;

    // None when the point's depth does not exceed the near distance.
    std::optional<ScreenPoint> project(const Vec3& point) const;
};

// The orbit camera of the 3D proxy view.
struct Camera3D {
    double pan_x = 0.0;  // orbit target along the right vector, model units
    double pan_y = 0.0;  // orbit target along the up vector
    double yaw = 0.0;    // radians about +y; 0 looks from the photograph's side (+z)
    double pitch = 0.0;  // radians, elevation of the eye; positive looks down
    double zoom = 1.0;   // 1 frames the scene
    double fov_deg = 35.0;  // vertical field of view, degrees

    bool operator==(const Camera3D&) const = default;

    // The view from the photograph's camera.
    static Camera3D from_photo(const Proxy3D& proxy);
    // Turns the eye: yaw wrapped to [−π, π), pitch held within ±85°.
    void orbit(double delta_yaw, double delta_pitch);
    CameraFrame basis() const;
    // The camera for scene size `scene` and an image of w × h pixels; the
    // zoom is held within [0.15, 25] and the field of view within [5°, 120°].
    Projection projection(double scene, double w, double h) const;
    std::optional<ScreenPoint> project_point(double scene, double w, double h, const Vec3& point) const;
    // Model units per image pixel at the depth of the target.
    double units_per_pixel(double scene, double w, double h) const;
};

}  // namespace ostrel::proxy3d
