#include <new>
#include <utility>

#include <fmt/format.h>

#include "ostrel/core/text.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/gui/tasks.hpp"

namespace ostrel::gui {

namespace {

constexpr const char* kModelMemory = "Cannot load model: not enough memory";

}  // namespace

void OstrelApp::load_model(const Path& path) {
    try {
        Path copy = path;
        auto task =
            Task<std::expected<model::Mesh, std::string>>::spawn([p = copy] { return tasks::load_model(p); });
        // A load already running is left to finish on its own; its result is
        // never looked at.
        model_loading = model_view::Loading{std::move(copy), std::move(task)};
        source_kind = SourceKind::Mesh;
    } catch (const std::bad_alloc&) {
        toast(kModelMemory, true);
    }
}

void OstrelApp::load_model_at_startup(const Path& path) {
    load_model(path);
    if (!model_loading) return;
    model_view::Loading loading = std::move(*model_loading);
    model_loading.reset();
    // Joined at once, so that the first frame has the model; a failure is
    // dropped without a notice.
    auto result = loading.task.join();
    if (!result || !*result) return;
    try {
        model_state = ModelState::create(std::move(**result), nullptr);
        prepare_state.show_model = true;
    } catch (const std::bad_alloc&) {
        toast(kModelMemory, true);
    }
}

void OstrelApp::poll_model_loading(Clock::time_point now) {
    if (!model_loading || !model_loading->task.finished()) return;
    model_view::Loading loading = std::move(*model_loading);
    model_loading.reset();
    auto result = loading.task.join();
    if (!result) {
        toast("Loading the model failed.", true, now);
        return;
    }
    if (!*result) {
        toast("Cannot load model: " + result->error(), true, now);
        return;
    }
    // The model's state is made before anything changes: a mesh too large
    // for memory leaves the model shown before.
    try {
        model::Mesh& mesh = **result;
        std::string notice = fmt::format("Loaded {} ({} triangles)", text::utf8_lossy(loading.path.filename().string()),
                                         mesh.indices.size() / 3);
        ModelState state = ModelState::create(std::move(mesh), model_texture);
        model_state = std::move(state);
        prepare_state.show_model = true;
        toast(std::move(notice), false, now);
    } catch (const std::bad_alloc&) {
        toast(kModelMemory, true, now);
    }
}

void OstrelApp::retexture_model() {
    // Without a model the texture waits in `model_texture` for the next mesh.
    if (!model_state) return;
    model_state = ModelState::with_texture(*model_state, model_texture);
}

}  // namespace ostrel::gui
