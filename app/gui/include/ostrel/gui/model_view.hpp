#pragma once
// The 3D model view apart from the toolkit: the point preview rendered into
// an RGBA buffer, the arithmetic of its guide circles, zoom, pan and axis
// indicator, the tool box's camera and mesh operations, and the
// mesh-to-inputs job that turns the oriented mesh into a mask and an
// unrolling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ostrel/gui/model_state.hpp"

namespace ostrel::gui::model_view {

// Size in pixels of the preview image for an area in points: the longer
// side at most 1100 pixels, each side at least 16.
struct ImageSize {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    bool operator==(const ImageSize&) const = default;
};
ImageSize image_size(float area_width, float area_height, float pixels_per_point);

// Side in pixels of the square drawn for each sampled vertex: 2 or 3.
int dot_size(std::size_t vertices, std::size_t sampled);

// The preview: the sampled vertices seen through the orbit (orthographic,
// 2·distance model units from top to bottom) as opaque squares, the nearest
// one winning; transparent black elsewhere.
struct Preview {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
Preview render_points(const model::Mesh& mesh, const std::vector<std::uint32_t>& sample,
                      const std::vector<std::array<std::uint8_t, 3>>& colors, const model::Orbit& orbit,
                      std::uint32_t width, std::uint32_t height);

// The key of a preview of `size` seen through `orbit`.
PreviewKey key_of(const model::Orbit& orbit, ImageSize size);

// The distance after a vertical scroll of `scroll` points.
double zoomed(double distance, float scroll);

// Spacing of the guide circles in model units: 1, 2 or 5 times a power of
// ten, near a sixth of the distance.
double circle_spacing(double distance);

// Radii in points of the guide circles for an area of the given size: at
// most 40, none larger than the area's longer side.
std::vector<float> circle_radii(double distance, float area_width, float area_height);

// The world axes X, Y, Z turned by the orbit rotation, as (right, up)
// components on screen.
std::array<std::array<double, 2>, 3> axis_directions(const model::Quaternion& rotation);

// The camera moves of the tool box.
void look_along(ModelState& state, int axis);  // 0 = X, 1 = Y, 2 = Z
void reset_view(ModelState& state);
// Drag moves over the preview: `dx`, `dy` in points.
void orbit_drag(ModelState& state, float dx, float dy);
void pan_drag(ModelState& state, float dx, float dy, float area_height);

// "Rotate 90°": a quarter turn of the mesh about the axis; the axis is then
// no longer set.
void rotate_quarter(ModelState& state, int axis);
// "Set central axis": the viewing direction becomes +Z through the origin,
// the view is reset and the axis counts as set.
void set_central_axis(ModelState& state);

// The mesh-to-inputs conversion: a centred copy of the mesh, its side mask
// and its cylindrical unrolling, or the unrolling's error message.
MeshInputs mesh_to_inputs(const model::Mesh& mesh, const Texture* uv_texture, std::uint32_t width, double brightness);
// Starts the conversion on its own thread and stores the handle in `job`.
void start_job(ModelState& state);

}  // namespace ostrel::gui::model_view
