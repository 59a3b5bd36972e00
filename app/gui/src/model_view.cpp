/*
 * Draws the 3D model as a cloud of square dots, moves its camera and turns the mesh into a mask
 * and an unrolling. Camera functions change only the orbit, while `ModelState::apply` replaces the
 * mesh itself. `start_job` runs `mesh_to_inputs` on a task, and `poll_model_job`, called
 * repeatedly, collects the result and gives it to the app. The points, the circles and panning
 * share one scale, in which the view's height spans twice the orbit's distance.
 */
#include "ostrel/gui/model_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "ostrel/core/numeric.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/prep/model_raster.hpp"

namespace ostrel::gui {

// The mesh is const and a running job may share it, so a changed clone takes its place and the job
// goes on reading the old one. The cache must go too: a `PreviewKey` holds the orbit and the size
// but nothing of the mesh, so it would not show the change.
void ModelState::apply(const model::Matrix4& m) {
    model::Mesh moved = mesh ? mesh->clone() : model::Mesh{};
    moved.transform(m);
    mesh = std::make_shared<const model::Mesh>(std::move(moved));
    cache.reset();
}

void OstrelApp::poll_model_job(Clock::time_point now) {
    if (!model_state || !model_state->job) return;
    if (!model_state->job->finished()) {
        // Asks for another frame, so that the finished job is collected even when no input causes
        // a repaint.
        platform_.repaint_after(std::chrono::milliseconds(100));
        return;
    }
    Task<MeshInputs> job = std::move(*model_state->job);
    // A moved-from optional still holds a value; without the reset the next poll would take the
    // job for a live one.
    model_state->job.reset();
    std::optional<MeshInputs> result = job.join();
    // A thread that ended abnormally, or a mesh that gives no unrolling,
    // leaves the mask and the unrolling as they were.
    if (!result || !result->has_value()) return;
    auto [mask, unrolling] = std::move(**result);
    set_raw_mask(std::move(mask), std::nullopt);
    set_texture(std::move(unrolling), std::nullopt);
    prepare_state.show_model = false;
    prepare_canvas.fit = true;
    toast("Mask and cylindrical unrolling created from the model.", false, now);
    // The colour of such a mesh lives in a UV texture that was not chosen:
    // the unrolling just made is black, and stays so until one is.
    if (model_state->mesh && model::colour_needs_texture(*model_state->mesh, model_state->uv_texture != nullptr))
        toast(kUntexturedModelNotice, true, now);
}

namespace model_view {

namespace {

constexpr double kHalfSqrt = std::numbers::sqrt2 / 2.0;

}  // namespace

// Gives the picture's size in pixels, with the longer side held to 1100 and neither side below 16.
// An area of 1100 × 550 points at 2 pixels per point has a longest side of 2200, so f is 0.5 and
// the picture 1100 × 550. For an empty area the division gives infinity, f becomes 1 and both
// sides rise to 16.
ImageSize image_size(float area_width, float area_height, float pixels_per_point) {
    const double p = pixels_per_point;
    const double longest = p * std::max(area_width, area_height);
    const double f = std::fmin(1.0, 1100.0 / longest);
    ImageSize size;
    size.width = std::max<std::uint32_t>(16, saturating_cast<std::uint32_t>(std::floor(p * area_width * f)));
    size.height = std::max<std::uint32_t>(16, saturating_cast<std::uint32_t>(std::floor(p * area_height * f)));
    return size;
}

// Dots grow as the sample thins, to keep the surface looking closed: 800000 vertices with 100000
// sampled give √8 ≈ 2.83, hence 3 pixels.
int dot_size(std::size_t vertices, std::size_t sampled) {
    const double ratio = std::sqrt(static_cast<double>(vertices) / static_cast<double>(sampled));
    // fmax first: a ratio that is not a number (no vertex sampled of none) gives 2.
    return saturating_round<int>(std::fmin(std::fmax(ratio, 2.0), 3.0));
}

Preview render_points(const model::Mesh& mesh, const std::vector<std::uint32_t>& sample,
                      const std::vector<std::array<std::uint8_t, 3>>& colors, const model::Orbit& orbit,
                      std::uint32_t width, std::uint32_t height) {
    Preview out;
    out.width = width;
    out.height = height;
    const std::size_t pixels = std::size_t{width} * height;
    out.rgba.assign(pixels * 4, 0);
    // A greater z is nearer to the viewer, so the depths start at minus infinity and the first dot
    // on a pixel wins.
    std::vector<float> depth(pixels, -std::numeric_limits<float>::infinity());

    // Pixels per model unit.
    const double s = static_cast<double>(height) / (2.0 * orbit.distance);
    const int d = dot_size(mesh.positions.size(), sample.size());
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    for (std::size_t k = 0; k < sample.size(); ++k) {
        const std::uint32_t index = sample[k];
        if (index >= mesh.positions.size()) continue;
        const model::Vector3 v = orbit.view(mesh.positions[index]);
        const std::int64_t c0 = saturating_cast<std::int64_t>(v[0] * s + static_cast<double>(width) / 2.0);
        // Rows count downwards while the view's y points up, hence the subtraction.
        const std::int64_t r0 = saturating_cast<std::int64_t>(static_cast<double>(height) / 2.0 - v[1] * s);
        const auto z = static_cast<float>(v[2]);
        const std::array<std::uint8_t, 3> c = k < colors.size() ? colors[k] : kUncolouredPoint;
        // Saturated positions far outside stay outside: the loops run over
        // the square's overlap with the image only.
        const std::int64_t r_begin = std::max<std::int64_t>(r0, 0);
        // A saturated `r0` may be the largest integer, to which adding `d` would overflow; the
        // comparison with `h` comes first for that reason.
        const std::int64_t r_end = r0 > h ? h : std::min<std::int64_t>(r0 + d, h);
        const std::int64_t c_begin = std::max<std::int64_t>(c0, 0);
        const std::int64_t c_end = c0 > w ? w : std::min<std::int64_t>(c0 + d, w);
        for (std::int64_t r = r_begin; r < r_end; ++r) {
            for (std::int64_t col = c_begin; col < c_end; ++col) {
                const std::size_t at = static_cast<std::size_t>(r * w + col);
                // Written as a negation so that a z that is not a number is skipped; at equal
                // depth the earlier point stays.
                if (!(z > depth[at])) continue;
                depth[at] = z;
                std::uint8_t* px = out.rgba.data() + at * 4;
                px[0] = c[0];
                px[1] = c[1];
                px[2] = c[2];
                px[3] = 255;
            }
        }
    }
    return out;
}

PreviewKey key_of(const model::Orbit& orbit, ImageSize size) {
    return PreviewKey{orbit.rotation, orbit.target, orbit.distance, size.width, size.height};
}

// The exponential keeps the distance positive and lets equal scrolls in opposite directions cancel
// out; a scroll of 100 multiplies it by about 0.82.
double zoomed(double distance, float scroll) { return distance * std::exp(-0.002 * static_cast<double>(scroll)); }

// Rounds a sixth of the distance down to 1, 2 or 5 times a power of ten. Distance 24 gives 4,
// which lies between 2 and 5, so the spacing is 2.
double circle_spacing(double distance) {
    const double sixth = distance / 6.0;
    const int k = saturating_cast<int>(std::floor(std::log10(sixth)));
    const double power = std::pow(10.0, k);
    const double ratio = sixth / power;
    const double m = ratio < 2.0 ? 1.0 : ratio < 5.0 ? 2.0 : 5.0;
    return m * power;
}

// Radii in the units of the area. With distance 24 and an area of 640 × 480, u is 10 and the
// spacing 2, so the circles lie 20 apart up to 640, which makes 32; the loop stops at 40 in any
// case.
std::vector<float> circle_radii(double distance, float area_width, float area_height) {
    const double u = static_cast<double>(area_height) / (2.0 * distance);
    const double g = circle_spacing(distance);
    const double limit = std::max(area_width, area_height);
    std::vector<float> radii;
    for (int n = 1; n <= 40; ++n) {
        const double r = n * g * u;
        // Zero, infinite or undefined spacings (degenerate meshes) draw nothing.
        if (!(r > 0.0) || !(r <= limit)) break;
        radii.push_back(static_cast<float>(r));
    }
    return radii;
}

// Uses the same `view` as the points, so the drawn axes turn with the model. The second component
// points up and is not flipped to rows here.
std::array<std::array<double, 2>, 3> axis_directions(const model::Quaternion& rotation) {
    model::Orbit turn;
    turn.rotation = rotation;
    std::array<std::array<double, 2>, 3> out{};
    for (int axis = 0; axis < 3; ++axis) {
        std::array<float, 3> unit{0, 0, 0};
        unit[axis] = 1.0f;
        const model::Vector3 v = turn.view(unit);
        out[axis] = {v[0], v[1]};
    }
    return out;
}

// Sets the rotation alone, so the target and the zoom stay; an axis other than 0 or 1 gives the
// default rotation.
void look_along(ModelState& state, int axis) {
    switch (axis) {
        case 0: state.orbit.rotation = model::Quaternion{0.0, -kHalfSqrt, 0.0, kHalfSqrt}; break;
        case 1: state.orbit.rotation = model::Quaternion{-kHalfSqrt, 0.0, 0.0, kHalfSqrt}; break;
        default: state.orbit.rotation = model::Quaternion{}; break;
    }
}

void reset_view(ModelState& state) {
    state.orbit = model::Orbit::reset(state.mesh ? *state.mesh : model::Mesh{});
}

void orbit_drag(ModelState& state, float dx, float dy) { state.orbit.rotate(dx * 0.008, dy * 0.008); }

void pan_drag(ModelState& state, float dx, float dy, float area_height) {
    // Model units per unit of drag, the inverse of the scale in `circle_radii`, so the model
    // follows the pointer: at distance 24 and height 480 a drag of 30 moves it by 3.
    const double r = 2.0 * state.orbit.distance / static_cast<double>(area_height);
    state.orbit.pan(dx * r, dy * r);
}

void rotate_quarter(ModelState& state, int axis) {
    state.apply(model::rotate90(axis));
    // The mesh has turned away from the axis that `set_central_axis` gave it, so the flag must
    // fall.
    state.axis_set = false;
}

void set_central_axis(ModelState& state) {
    // The transform is read from the present orbit, so the view may be reset only afterwards; the
    // reset then fits the orbit to the turned mesh.
    state.apply(state.orbit.axis_transform());
    reset_view(state);
    state.axis_set = true;
}

MeshInputs mesh_to_inputs(const model::Mesh& mesh, const Texture* uv_texture, std::uint32_t width, double brightness) {
    model::Mesh copy = mesh.clone();
    // Centred again because `apply` may have moved the mesh since `ModelState::create` centred it.
    copy.center();
    Texture mask = model::render_mask(copy);
    auto unrolling = model::unroll_cylindrical(copy, uv_texture, width, brightness);
    if (!unrolling) return std::unexpected(unrolling.error().display());
    return std::pair{std::move(mask), std::move(*unrolling)};
}

void start_job(ModelState& state) {
    // The task captures its own copies and shares the mesh and texture, so the state may be
    // changed or replaced while it runs without disturbing it.
    state.job = Task<MeshInputs>::spawn(
        [mesh = state.mesh, texture = state.uv_texture, width = state.width, brightness = state.brightness] {
            return mesh_to_inputs(mesh ? *mesh : model::Mesh{}, texture.get(), width, brightness);
        });
}

}  // namespace model_view

}  // namespace ostrel::gui
