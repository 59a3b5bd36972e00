#pragma once
// The 3D proxy view of the multi-view workflow apart from the toolkit: the
// view's state, the camera presets, one frame's input arithmetic (orbit,
// pan, zoom, render size, render key), the rendering and upload when the
// key changed, and the marks drawn over the rendered image (axis label,
// the photograph's camera, orientation gizmo, information line). The shell
// feeds the frame's input and paints what these return.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/gui/canvas.hpp"
#include "ostrel/gui/platform.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel/stitch/proxy3d.hpp"

namespace ostrel::gui {

// What the image in a view's GPU slot was rendered from: the options, the
// photograph and its preview generation, the camera bit for bit and the
// size in pixels.
struct ProxyRenderKey {
    proxy3d::ProxyRenderOptions options;
    std::size_t photo = 0;
    std::uint64_t preview_generation = 0;
    std::array<std::uint64_t, 6> camera{};  // yaw, pitch, pan_x, pan_y, zoom, fov
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const ProxyRenderKey&) const = default;
};

namespace proxy_view3d {

// The GPU slot's name.
inline constexpr const char* kImageName = "mv_proxy_3d";

enum class Preset : std::uint8_t { Photo, ThreeQuarter, Side, Top, Back };

struct PresetButton {
    Preset preset;
    const char* label;
    const char* hover;  // null for none
};
inline constexpr std::array<PresetButton, 5> kPresets{{
    {Preset::Photo, "Photo", "Snap to the estimated photograph camera viewpoint"},
    {Preset::ThreeQuarter, "3/4", nullptr},
    {Preset::Side, "Side", nullptr},
    {Preset::Top, "Top", nullptr},
    {Preset::Back, "Back", nullptr},
}};

// The camera of a preset, pans 0; "Photo" looks from the proxy's
// photograph camera and needs the proxy (none without one).
std::optional<proxy3d::Camera3D> preset_camera(Preset preset, const proxy3d::Proxy3D* proxy);
// The "3/4" preset: the view's starting camera and the double-click reset.
proxy3d::Camera3D three_quarter();

// Pixels of the rendered image for an area in points: the longer side at
// most 1000, each side at least 16.
struct RenderSize {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    bool operator==(const RenderSize&) const = default;
};
RenderSize render_size(float width_points, float height_points, float pixels_per_point);

// The view's background, opaque: (24, 25, 29) dark, (64, 66, 70) light.
std::array<std::uint8_t, 4> background(bool dark);

// One frame's input over the view's area.
struct Input {
    Rect area;                     // in points
    float pixels_per_point = 1.0f;
    bool dark = true;
    bool double_clicked = false;   // with the primary button
    bool hovered = false;
    Vec2 primary_drag;             // this frame's drag movement with the primary button, points
    Vec2 secondary_drag;           // with the secondary or middle button
    float scroll = 0.0f;           // vertical scroll in points
};

// What one frame decided.
struct Frame {
    proxy3d::Camera3D camera;  // after the frame's input
    RenderSize size;
    ProxyRenderKey key;
    bool render = false;  // the key differs from the rendered one (or none was)
};

// A colour of the marks, RGBA.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Colour&) const = default;
};

// Marks over the image, in screen points.
struct Line {
    Vec2 from;
    Vec2 to;
    float width = 1.0f;
    Colour colour;
};
struct Dot {
    Vec2 centre;
    float radius = 1.0f;
    Colour colour;
};
// Which point of a label's box sits at its position.
enum class Anchor : std::uint8_t { LeftCentre, Centre, BottomCentre, TopLeft };
struct Label {
    std::string text;
    Vec2 at;
    Anchor anchor = Anchor::TopLeft;
    float size = 12.0f;  // points, proportional font
    Colour colour;
};
struct Marks {
    std::vector<Line> lines;
    std::vector<Dot> dots;
    std::vector<Label> labels;
};

// The figures of the selected photograph's preview that the information
// line shows.
struct PhotoInfo {
    double tilt_deg = 0.0;
    double roll_deg = 0.0;
    double focal_35mm = 0.0;  // infinite for an orthographic view
    FocalSource focal_source = FocalSource::Default;
};

// "set", "EXIF", "from the loop of views", "from multiple views",
// "assumed", "orthographic".
const char* focal_source_text(FocalSource source);
// "tilt 12.5° · roll -0.3° · 50 mm (EXIF)"; "far away" for an infinite
// focal length.
std::string info_line(const PhotoInfo& info);

// A model point on the screen: projected for an image of `size` and
// stretched over `area`; none when it lies within the near distance.
std::optional<Vec2> to_screen(const proxy3d::Camera3D& camera, const proxy3d::Proxy3D& proxy, Rect area,
                              RenderSize size, const proxy3d::Vec3& point);

// The photograph-camera glyph at model point `at`, looking back along the
// unit direction `dir` (in the y–z plane): a frustum of four lines to a
// rectangle behind it, a dot and the label "photo camera"; nothing when
// `at` does not project.
void draw_photo_camera(Marks& marks, const proxy3d::Camera3D& camera, const proxy3d::Proxy3D& proxy, Rect area,
                       RenderSize size, const proxy3d::Vec3& at, const proxy3d::Vec3& dir);

// Every mark of a frame, in drawing order: with `show_axis` the axis label
// and the photograph's camera, then the gizmo and the information line.
Marks marks(const proxy3d::Camera3D& camera, const proxy3d::Proxy3D& proxy, Rect area, RenderSize size,
            bool show_axis, const PhotoInfo& info);

}  // namespace proxy_view3d

// The 3D view's state kept by the multi-view workflow. One camera serves
// every photograph.
struct ProxyView3DState {
    GpuImage render_image;                       // slot "mv_proxy_3d"
    std::optional<ProxyRenderKey> rendered_key;  // none forces a rendering
    proxy3d::Camera3D camera = proxy_view3d::three_quarter();
    bool show_grid = true;
    bool clip_to_mask = false;
    bool shading = true;
    bool show_axis = true;  // the axis, its label and the photograph's camera

    proxy3d::ProxyRenderOptions options(bool dark) const;

    // The frame's input applied to a copy of the camera (double-click,
    // orbit, pan, zoom, in that order), the render size and key, and
    // whether the key differs from the rendered one. Changes nothing.
    proxy_view3d::Frame step(const proxy3d::Proxy3D& proxy, std::size_t photo, std::uint64_t preview_generation,
                             const proxy_view3d::Input& input) const;

    // One frame of the view: `step`, the camera taken over, and when the
    // key changed a rendering uploaded into `render_image` and the key
    // stored.
    proxy_view3d::Frame show(Platform& platform, const proxy3d::Proxy3D& proxy, std::size_t photo,
                             std::uint64_t preview_generation, const proxy_view3d::Input& input);

    // A preset button: false (nothing changes) for "Photo" without a proxy.
    bool apply(proxy_view3d::Preset preset, const proxy3d::Proxy3D* proxy);
};

}  // namespace ostrel::gui
