// View preparation of a rendered 2000 × 1500 photograph, and the handle
// re-detection of eight such prepared views run one task per view, as the
// stitching runs it. Built only with the tests, whose rendered scenes it uses.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

constexpr std::size_t kWidth = 2000, kHeight = 1500;
constexpr double kFocal = 3000.0;
constexpr std::size_t kViews = 8;

// A barrel with a handle on the right, its axis through the principal point,
// seen by a camera pitched 8° and rolled 3°, its own focal length given.
const ostrel::View& view() {
    static const ostrel::View v = [] {
        namespace scene = ostrel_test::scene;
        scene::Scene s;
        const double pitch = 8.0 * std::numbers::pi / 180.0;
        s.camera = {kWidth, kHeight, kFocal, pitch, 3.0 * std::numbers::pi / 180.0};
        s.vessel.shape = scene::Shape::Barrel;
        s.vessel.height = 1000.0;
        s.vessel.radius = 360.0;
        scene::centre_on_optical_axis(s);
        s.vessel.handle = scene::Handle{};
        ostrel::View out;
        out.image = scene::render(s).photo;
        out.overrides.focal_35mm = kFocal * 43.266615 / 2500.0;
        return out;
    }();
    return v;
}

void BM_PrepareViewWithMasks(benchmark::State& state) {
    const ostrel::View& v = view();
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::StitchOptions options;
    for (auto _ : state) {
        auto r = ostrel::stitch::prepare_view_with_masks(v, options);
        benchmark::DoNotOptimize(r);
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
}
BENCHMARK(BM_PrepareViewWithMasks)->Apply(ostrel_bench::thread_args);

void BM_UpdateHandlesEightViews(benchmark::State& state) {
    static std::vector<ostrel::Prepared> views = [] {
        std::vector<ostrel::Prepared> out;
        for (std::size_t i = 0; i < kViews; ++i) out.push_back(std::move(*ostrel::stitch::prepare_view(view(), {})));
        return out;
    }();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        tbb::parallel_for(std::size_t{0}, kViews, [&](std::size_t i) { views[i].update_handles(); });
        benchmark::DoNotOptimize(views.front().handle_mask.data());
    }
    state.SetLabel(std::to_string(kViews) + " views");
}
BENCHMARK(BM_UpdateHandlesEightViews)->Apply(ostrel_bench::thread_args);

}  // namespace
