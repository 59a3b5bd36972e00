#pragma once
// The 3D model view's state: the shared mesh (centred on the origin), its UV
// texture, the sampled points the preview draws with their colours, the
// orbit camera, the unrolling settings and the mesh-to-inputs job; and the
// record of a mesh file being read.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/gui/platform.hpp"
#include "ostrel/gui/task.hpp"
#include "ostrel/prep/model.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::gui {

// What the point preview was last rendered for.
struct PreviewKey {
    model::Quaternion rotation;
    model::Vector3 target{0, 0, 0};
    double distance = 0.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PreviewKey&) const = default;
};

// The mesh-to-inputs job's result: (mask, unrolling) or an error text.
using MeshInputs = std::expected<std::pair<Texture, Texture>, std::string>;

inline constexpr std::size_t kMaxPreviewPoints = 400000;
inline constexpr std::array<std::uint8_t, 3> kUncolouredPoint{200, 190, 180};
// The error notice after a mesh whose colour lives in a UV texture was made
// into inputs without one.
inline constexpr const char* kUntexturedModelNotice =
    "The model has texture coordinates but no colours, so its unrolling is black. "
    "Choose its UV texture on the Source page and create the inputs again.";

struct ModelState {
    std::shared_ptr<const model::Mesh> mesh;
    std::shared_ptr<const Texture> uv_texture;
    std::vector<std::uint32_t> sample;
    std::vector<std::array<std::uint8_t, 3>> sample_colors;
    model::Orbit orbit;
    std::uint32_t width = 2000;
    double brightness = std::numbers::pi;
    std::optional<Task<MeshInputs>> job;
    bool axis_set = false;
    GpuImage image;
    std::optional<PreviewKey> cache;

    // Centres the mesh (ignoring coordinates that are not numbers), samples
    // at most 400000 points with their sRGB colours and puts the orbit at
    // 0.4 times the bounding-box diagonal.
    static ModelState create(model::Mesh mesh, std::shared_ptr<const Texture> uv_texture);
    // A new state of a copy of the current mesh with another texture; orbit,
    // width, brightness and the axis flag are taken over. A running job of
    // the current state is not.
    static ModelState with_texture(const ModelState& current, std::shared_ptr<const Texture> uv_texture);
    // Transforms a copy of the mesh by `m` (positions as points with w = 1),
    // installs the copy and marks the preview for rendering again. The
    // sample and its colours stay.
    void apply(const model::Matrix4& m);
};

// The sampling step of the preview for `n` vertices: max(1, ⌈n / 400000⌉).
std::size_t sample_step(std::size_t n);

namespace model_view {

// A mesh file being read on its own thread: the mesh, or the reader's
// message.
struct Loading {
    std::filesystem::path path;
    Task<std::expected<model::Mesh, std::string>> task;
};

}  // namespace model_view

}  // namespace ostrel::gui
