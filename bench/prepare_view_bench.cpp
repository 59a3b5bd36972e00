// View preparation of a rendered 2000 × 1500 photograph; eight such
// photographs taken around the vessel prepared one after the other, as the
// stitching prepares its views; and the handle re-detection of eight
// prepared views run one task per view, as the stitching runs it. Built only
// with the tests, whose rendered scenes it uses.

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

// A barrel with a handle at `azimuth` (π/2: on the right), its axis through
// the principal point, seen by a camera pitched 8° and rolled `roll_deg`, its
// own focal length given.
ostrel::View barrel_view(double azimuth, double roll_deg) {
    namespace scene = ostrel_test::scene;
    scene::Scene s;
    const double pitch = 8.0 * std::numbers::pi / 180.0;
    s.camera = {kWidth, kHeight, kFocal, pitch, roll_deg * std::numbers::pi / 180.0};
    s.vessel.shape = scene::Shape::Barrel;
    s.vessel.height = 1000.0;
    s.vessel.radius = 360.0;
    scene::centre_on_optical_axis(s);
    s.vessel.handle = scene::Handle{};
    s.vessel.handle->azimuth = azimuth;
    ostrel::View out;
    out.image = scene::render(s).photo;
    out.overrides.focal_35mm = kFocal * 43.266615 / 2500.0;
    return out;
}

// The handle on the right, the camera rolled 3°.
const ostrel::View& view() {
    static const ostrel::View v = barrel_view(std::numbers::pi / 2.0, 3.0);
    return v;
}

// Eight photographs around the barrel: the handle turns by 45° from one to
// the next, the roll changes a little.
const std::vector<ostrel::View>& views_around() {
    static const std::vector<ostrel::View> views = [] {
        std::vector<ostrel::View> out;
        for (std::size_t i = 0; i < kViews; ++i)
            out.push_back(barrel_view(static_cast<double>(i) * std::numbers::pi / 4.0,
                                      -2.0 + 0.5 * static_cast<double>(i)));
        return out;
    }();
    return views;
}

void BM_PrepareViewWithMasks(benchmark::State& state) {
    const ostrel::View& v = view();
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::StitchOptions options;
    for (auto _ : state) {
        auto r = ostrel::prep::prepare_view_with_masks(v, options);
        benchmark::DoNotOptimize(r);
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
}
BENCHMARK(BM_PrepareViewWithMasks)->Apply(ostrel_bench::thread_args);

void BM_PrepareEightViewsInTurn(benchmark::State& state) {
    const auto& views = views_around();
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::StitchOptions options;
    for (auto _ : state) {
        for (const ostrel::View& v : views) {
            auto r = ostrel::prep::prepare_view_with_masks(v, options);
            benchmark::DoNotOptimize(r);
            if (!r) state.SkipWithError(r.error().message.c_str());
        }
    }
    state.SetLabel(std::to_string(kViews) + " views of " + std::to_string(kWidth) + " x " + std::to_string(kHeight));
}
BENCHMARK(BM_PrepareEightViewsInTurn)->Apply(ostrel_bench::thread_args);

void BM_UpdateHandlesEightViews(benchmark::State& state) {
    static std::vector<ostrel::Prepared> views = [] {
        std::vector<ostrel::Prepared> out;
        for (std::size_t i = 0; i < kViews; ++i) out.push_back(std::move(*ostrel::prep::prepare_view(view(), {})));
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
