/*
 * Builds the state behind the 3D model preview: a centred mesh, an evenly spaced sample of its
 * vertices and one sRGB colour for each sampled vertex. `create` makes it from a mesh, and
 * `with_texture` runs `create` again on a clone, because the colours depend on the texture.
 */
#include "ostrel/gui/model_state.hpp"

#include <tbb/parallel_for.h>

#include "ostrel/prep/model_raster.hpp"

namespace ostrel::gui {

// Division rounded up, so the sample never exceeds the limit: a mesh of exactly
// `kMaxPreviewPoints` vertices gives step 1, one vertex more gives 2.
std::size_t sample_step(std::size_t n) { return std::max<std::size_t>(1, (n + kMaxPreviewPoints - 1) / kMaxPreviewPoints); }

ModelState ModelState::create(model::Mesh mesh, std::shared_ptr<const Texture> uv_texture) {
    mesh.center();
    ModelState state;
    const std::size_t n = mesh.positions.size();
    const std::size_t step = sample_step(n);
    for (std::size_t i = 0; i < n; i += step) state.sample.push_back(static_cast<std::uint32_t>(i));

    const bool has_source = mesh.colors.has_value() || (uv_texture && mesh.uvs.has_value());
    state.sample_colors.assign(state.sample.size(), kUncolouredPoint);
    if (has_source) {
        const std::vector<std::array<float, 3>> linear = model::vertex_colors_linear(mesh, uv_texture.get());
        tbb::parallel_for(std::size_t{0}, state.sample.size(), [&](std::size_t k) {
            const auto& c = linear[state.sample[k]];
            for (int ch = 0; ch < 3; ++ch) state.sample_colors[k][ch] = model::linear_to_srgb(c[ch]);
        });
    }
    state.orbit = model::Orbit::reset(mesh);
    // The mesh is moved away last, since the colours and the orbit above still read it.
    state.mesh = std::make_shared<const model::Mesh>(std::move(mesh));
    state.uv_texture = std::move(uv_texture);
    return state;
}

ModelState ModelState::with_texture(const ModelState& current, std::shared_ptr<const Texture> uv_texture) {
    ModelState state = create(current.mesh ? current.mesh->clone() : model::Mesh{}, std::move(uv_texture));
    // `create` has reset the orbit; the user's view and settings are put back over it.
    state.orbit = current.orbit;
    state.width = current.width;
    state.brightness = current.brightness;
    state.axis_set = current.axis_set;
    return state;
}

}  // namespace ostrel::gui
