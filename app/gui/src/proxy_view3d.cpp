/*
 * Turns pointer input into a camera for a 3D proxy preview, decides whether a new image is needed,
 * and computes the marks to draw over it. step() works on a copy of the stored camera and returns
 * a Frame without touching the state; show() calls it, commits the camera, and renders and uploads
 * only when the frame's key differs from that of the last image. Marks are projected with a camera
 * and render size passed in, so these must belong to the displayed image for the two to line up.
 */
#include "ostrel/gui/proxy_view3d.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel::gui {

namespace proxy_view3d {

namespace {

constexpr double kOrbitPerPoint = 0.008;   // radians per point of drag
constexpr double kZoomPerPoint = 0.0025;   // e-folds per point of scroll
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 16.0;
constexpr double kMaxRenderSide = 1000.0;
constexpr std::uint32_t kMinRenderSide = 16;

constexpr Colour kAccent{229, 134, 92, 255};

proxy3d::Camera3D preset(double yaw_deg, double pitch_deg) {
    proxy3d::Camera3D c;
    c.yaw = yaw_deg * kRadiansPerDegree;
    c.pitch = pitch_deg * kRadiansPerDegree;
    c.zoom = 1.0;
    c.fov_deg = 35.0;
    return c;
}

Vec2 point(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }

}  // namespace

proxy3d::Camera3D three_quarter() { return preset(34.0, 10.0); }

// Only Photo needs the proxy and yields nothing without one; the other presets ignore the pointer.
std::optional<proxy3d::Camera3D> preset_camera(Preset which, const proxy3d::Proxy3D* proxy) {
    switch (which) {
        case Preset::Photo:
            if (proxy == nullptr) return std::nullopt;
            return proxy3d::Camera3D::from_photo(*proxy);
        case Preset::ThreeQuarter: return three_quarter();
        case Preset::Side: return preset(82.0, 6.0);
        case Preset::Top: return preset(0.0, 62.0);
        case Preset::Back: return preset(155.0, 12.0);
    }
    return std::nullopt;
}

// One factor scales both sides so that the longer stays within kMaxRenderSide: 800 x 600 points at
// 2 pixels per point would be 1600 x 1200, so k is 0.625 and the result 1000 x 750. An empty area
// divides by zero, which gives infinity and hence k = 1, and both sides end at kMinRenderSide.
RenderSize render_size(float width_points, float height_points, float pixels_per_point) {
    const double w = width_points;
    const double h = height_points;
    const double p = pixels_per_point;
    const double k = std::min(kMaxRenderSide / (std::max(w, h) * p), 1.0);
    return {std::max(saturating_round<std::uint32_t>(w * p * k), kMinRenderSide),
            std::max(saturating_round<std::uint32_t>(h * p * k), kMinRenderSide)};
}

std::array<std::uint8_t, 4> background(bool dark) {
    return dark ? std::array<std::uint8_t, 4>{24, 25, 29, 255} : std::array<std::uint8_t, 4>{64, 66, 70, 255};
}

const char* focal_source_text(FocalSource source) {
    switch (source) {
        case FocalSource::Manual: return "set";
        case FocalSource::Exif: return "EXIF";
        case FocalSource::Loop: return "from the loop of views";
        case FocalSource::Joint: return "from multiple views";
        case FocalSource::Default: return "assumed";
        case FocalSource::Orthographic: return "orthographic";
    }
    return "";
}

std::string info_line(const PhotoInfo& info) {
    // Rounded to whole millimetres as everywhere else in the workflow.
    const std::string focal =
        std::isfinite(info.focal_35mm) ? text::fixed(info.focal_35mm, 0) + " mm" : std::string("far away");
    return fmt::format("tilt {}° · roll {}° · {} ({})", text::fixed(info.tilt_deg, 1), text::fixed(info.roll_deg, 1),
                       focal, focal_source_text(info.focal_source));
}

// Projects into render pixels, then rescales each axis on its own to the points of area: pixel 500
// of 1000, in an area 800 wide that starts at x = 100, lands at 500. The result is empty when the
// camera gives no projection, so callers must test it.
std::optional<Vec2> to_screen(const proxy3d::Camera3D& camera, const proxy3d::Proxy3D& proxy, Rect area,
                              RenderSize size, const proxy3d::Vec3& p) {
    const double w = size.width;
    const double h = size.height;
    const auto at = camera.project_point(proxy.scene_size(), w, h, p);
    if (!at) return std::nullopt;
    return point(area.min.x + area.width() * (at->x / w), area.min.y + area.height() * (at->y / h));
}

// Draws a wire pyramid with its apex at `at` and its base 0.08 scene sizes back against dir.
// Without a projected apex nothing is drawn, since every ray starts there.
void draw_photo_camera(Marks& marks, const proxy3d::Camera3D& camera, const proxy3d::Proxy3D& proxy, Rect area,
                       RenderSize size, const proxy3d::Vec3& at, const proxy3d::Vec3& dir) {
    const auto centre = to_screen(camera, proxy, area, size, at);
    if (!centre) return;
    const double s = proxy.scene_size();
    const proxy3d::Vec3 base{at[0] - 0.08 * s * dir[0], at[1] - 0.08 * s * dir[1], at[2] - 0.08 * s * dir[2]};
    const double half_w = 0.036 * s;
    // Perpendicular to the direction in the y–z plane.
    const proxy3d::Vec3 half_h{0.0, 0.048 * s * dir[2], -0.048 * s * dir[1]};
    // The corners run around the base, so i and i + 1 are neighbours and the modulo below closes
    // the outline from 3 to 0.
    const double signs[4][2] = {{-1.0, 1.0}, {1.0, 1.0}, {1.0, -1.0}, {-1.0, -1.0}};
    std::array<std::optional<Vec2>, 4> corners;
    for (int i = 0; i < 4; ++i) {
        const proxy3d::Vec3 c{base[0] + signs[i][0] * half_w, base[1] + signs[i][1] * half_h[1],
                              base[2] + signs[i][1] * half_h[2]};
        corners[i] = to_screen(camera, proxy, area, size, c);
    }
    for (int i = 0; i < 4; ++i) {
        // A missing corner drops its own ray and both outline edges that touch it; the rest is
        // still drawn.
        if (!corners[i]) continue;
        marks.lines.push_back({*centre, *corners[i], 1.4f, kAccent});
        const auto& next = corners[(i + 1) % 4];
        if (next) marks.lines.push_back({*corners[i], *next, 1.4f, kAccent});
    }
    marks.dots.push_back({*centre, 3.0f, kAccent});
    marks.labels.push_back({"photo camera", {centre->x, centre->y - 10.0f}, Anchor::BottomCentre, 11.5f, kAccent});
}

Marks marks(const proxy3d::Camera3D& camera, const proxy3d::Proxy3D& proxy, Rect area, RenderSize size,
            bool show_axis, const PhotoInfo& info) {
    Marks out;
    if (show_axis) {
        if (const auto top = to_screen(camera, proxy, area, size, {0.0, 0.58 * proxy.rows, 0.0}))
            out.labels.push_back({"axis", {top->x + 6.0f, top->y}, Anchor::LeftCentre, 12.0f, kAccent});

        const double e = proxy.photo_elevation();
        const proxy3d::Vec3 dir = proxy.photo_camera_dir();
        // The cap is applied first and the floor last, so the floor wins if they conflict. With
        // rows 100, max_radius 50 and scene size 200 the range is 85.5 to 190: an eye distance of
        // 1000, or an infinite one, becomes 190, and 40 becomes 85.5.
        const double distance = std::max(0.18 * proxy.rows + 1.35 * proxy.max_radius,
                                         std::min(proxy.photo_eye_distance(), 0.95 * proxy.scene_size()));
        const proxy3d::Vec3 cam{distance * dir[0], distance * dir[1], distance * dir[2]};
        const auto c = to_screen(camera, proxy, area, size, cam);
        const auto origin = to_screen(camera, proxy, area, size, {0.0, 0.0, 0.0});
        if (c && origin) {
            out.lines.push_back({*c, *origin, 1.1f, {229, 134, 92, 140}});
            // Near zero elevation the two extra lines would almost coincide with the sight line.
            // At 30 degrees and distance 100 the foot lies at z = 86.6.
            if (std::fabs(e) > 0.5 * kRadiansPerDegree) {
                if (const auto foot = to_screen(camera, proxy, area, size, {0.0, 0.0, distance * std::cos(e)})) {
                    out.lines.push_back({*foot, *origin, 1.0f, {255, 255, 255, 45}});
                    out.lines.push_back({*c, *foot, 1.0f, {229, 134, 92, 89}});
                }
            }
        }
        // Stays outside the check above because it tests its own projections, so the camera can
        // show even when the origin has none.
        draw_photo_camera(out, camera, proxy, area, size, cam, dir);
    }

    // The orientation gizmo: the world axes as the camera turns them.
    const proxy3d::CameraFrame f = camera.basis();
    const Vec2 origin{area.min.x + 50.0f, area.max.y - 50.0f};
    const char* letters[3] = {"X", "Y", "Z"};
    const Colour colours[3] = {{230, 80, 70, 255}, {90, 200, 100, 255}, {80, 140, 240, 255}};
    for (int k = 0; k < 3; ++k) {
        // Component k of right and up is the screen extent of world axis k; dy is negated because
        // screen y grows downward. With right (1, 0, 0) and up (0, 1, 0), X points right, Y points
        // up and Z shrinks to a dot.
        const double dx = f.right[k];
        const double dy = -f.up[k];
        out.lines.push_back({origin, point(origin.x + 30.0 * dx, origin.y + 30.0 * dy), 2.0f, colours[k]});
        out.labels.push_back(
            {letters[k], point(origin.x + 38.0 * dx, origin.y + 38.0 * dy), Anchor::Centre, 11.5f, colours[k]});
    }

    out.labels.push_back(
        {info_line(info), {area.min.x + 12.0f, area.min.y + 10.0f}, Anchor::TopLeft, 12.0f, {255, 255, 255, 200}});
    return out;
}

}  // namespace proxy_view3d

proxy3d::ProxyRenderOptions ProxyView3DState::options(bool dark) const {
    proxy3d::ProxyRenderOptions o;
    o.show_grid = show_grid;
    o.show_axis = show_axis;
    o.clip_to_mask = clip_to_mask;
    o.shading = shading;
    o.background = proxy_view3d::background(dark);
    return o;
}

proxy_view3d::Frame ProxyView3DState::step(const proxy3d::Proxy3D& proxy, std::size_t photo,
                                           std::uint64_t preview_generation,
                                           const proxy_view3d::Input& input) const {
    using namespace proxy_view3d;
    Frame frame;
    proxy3d::Camera3D& c = frame.camera;
    c = camera;
    // The reset comes before the drags and the scroll, so input from the same frame still acts on
    // the fresh camera.
    if (input.double_clicked) c = three_quarter();
    const Vec2 orbit = input.primary_drag;
    if (orbit.x != 0.0f || orbit.y != 0.0f) c.orbit(-kOrbitPerPoint * orbit.x, kOrbitPerPoint * orbit.y);
    const Vec2 pan = input.secondary_drag;
    if (pan.x != 0.0f || pan.y != 0.0f) {
        // Measured against the area in points, not the render size, because the drag is in points
        // too. The lower bound of 1 keeps a collapsed area from passing a zero side.
        const double u = c.units_per_pixel(proxy.scene_size(), std::floor(std::max(input.area.width(), 1.0f)),
                                           std::floor(std::max(input.area.height(), 1.0f)));
        c.pan_x -= pan.x * u;
        c.pan_y += pan.y * u;
    }
    // The exponential makes equal scrolls equal ratios: 100 points multiply the zoom by about
    // 1.28, and -100 undo that unless a limit was hit. Unlike the drags, scrolling counts only
    // while hovered.
    if (input.hovered && input.scroll != 0.0f)
        c.zoom = std::clamp(c.zoom * std::exp(kZoomPerPoint * input.scroll), kMinZoom, kMaxZoom);

    frame.size = render_size(input.area.width(), input.area.height(), input.pixels_per_point);
    // The key must cover whatever can change the image. photo and preview_generation are not
    // passed to render(), but a change in either forces a new image for an unmoved camera.
    ProxyRenderKey& key = frame.key;
    key.options = options(input.dark);
    key.photo = photo;
    key.preview_generation = preview_generation;
    // Comparing bit patterns makes the test exact, and a NaN equals itself instead of causing a
    // render on each frame.
    key.camera = {std::bit_cast<std::uint64_t>(c.yaw),   std::bit_cast<std::uint64_t>(c.pitch),
                  std::bit_cast<std::uint64_t>(c.pan_x), std::bit_cast<std::uint64_t>(c.pan_y),
                  std::bit_cast<std::uint64_t>(c.zoom),  std::bit_cast<std::uint64_t>(c.fov_deg)};
    key.width = frame.size.width;
    key.height = frame.size.height;
    frame.render = !rendered_key || *rendered_key != key;
    return frame;
}

proxy_view3d::Frame ProxyView3DState::show(Platform& platform, const proxy3d::Proxy3D& proxy, std::size_t photo,
                                           std::uint64_t preview_generation, const proxy_view3d::Input& input) {
    proxy_view3d::Frame frame = step(proxy, photo, preview_generation, input);
    camera = frame.camera;
    if (frame.render) {
        const Texture image = proxy.render(camera, frame.key.options, frame.size.width, frame.size.height);
        GpuImage::set(render_image, platform, proxy_view3d::kImageName, image.data.data(), image.width, image.height);
        // Recorded only after render and upload, so if either throws, the next call tries again.
        rendered_key = frame.key;
    }
    return frame;
}

// Only the camera changes here; the next step() sees a different key and asks for the render. On
// failure the old camera stays.
bool ProxyView3DState::apply(proxy_view3d::Preset preset, const proxy3d::Proxy3D* proxy) {
    const auto c = proxy_view3d::preset_camera(preset, proxy);
    if (!c) return false;
    camera = *c;
    return true;
}

}  // namespace ostrel::gui
