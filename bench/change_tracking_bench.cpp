// The window's change marker at 5000 keyframes. Every frame asks for the
// title, which asks whether the savable state differs from the saved one:
// the frame in which nothing changed, the frames in which a parameter or one
// keyframe changed, and for comparison the whole state written out as one
// tree, which is what every frame cost before the fingerprint kept its
// parts. GUI-thread work: the data-parallel pool is not used.

#include <benchmark/benchmark.h>

#include <memory>

#include "ostrel/core/json.hpp"
#include "null_platform.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::gui;

using ostrel_bench::NullPlatform;

// The application with a mask, an unrolling and `count` keyframes whose
// parameters all differ, saved.
struct Work {
    NullPlatform platform;
    std::unique_ptr<OstrelApp> app;

    explicit Work(std::size_t count) {
        app = OstrelApp::create({}, platform,
                                Worker::attach(std::make_shared<Channel<Job>>(), std::make_shared<Channel<Reply>>()));
        auto m = ostrel_test::vase_mask(120, 160);
        app->set_raw_mask(Texture::create(m.width, m.height, std::move(m.rgba)), std::nullopt);
        app->set_texture(ostrel_test::pattern_texture(64, 32), std::nullopt);
        for (std::size_t k = 0; k < count; ++k) {
            Keyframe key{Params::defaults(), 0.5};
            key.params.rotation = static_cast<double>(k) / static_cast<double>(count);
            key.params.interpolation_factor = 0.3 + 1e-5 * static_cast<double>(k);
            app->animation.keyframes.push_back(key);
        }
        app->saved_fingerprint = app->fingerprint();
    }
};

constexpr std::size_t kKeyframes = 5000;

void BM_TitleNothingChanged(benchmark::State& state) {
    Work w(kKeyframes);
    for (auto _ : state) benchmark::DoNotOptimize(w.app->title());
    state.counters["fingerprint_bytes"] = static_cast<double>(w.app->saved_fingerprint.size());
}
BENCHMARK(BM_TitleNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_TitleParameterChanged(benchmark::State& state) {
    Work w(kKeyframes);
    double rotation = 0.0;
    for (auto _ : state) {
        rotation += 1e-3;
        w.app->params.rotation = rotation;
        benchmark::DoNotOptimize(w.app->title());
    }
}
BENCHMARK(BM_TitleParameterChanged)->Unit(benchmark::kMicrosecond);

void BM_TitleOneKeyframeChanged(benchmark::State& state) {
    Work w(kKeyframes);
    double duration = 0.5;
    for (auto _ : state) {
        duration += 1e-3;
        w.app->animation.keyframes[kKeyframes / 2].duration = duration;
        benchmark::DoNotOptimize(w.app->title());
    }
}
BENCHMARK(BM_TitleOneKeyframeChanged)->Unit(benchmark::kMicrosecond);

// The whole savable state written as one tree and compared: the cost of
// every frame when the fingerprint was written afresh on each look.
void BM_WholeStateWritten(benchmark::State& state) {
    Work w(kKeyframes);
    const OstrelApp& a = *w.app;
    for (auto _ : state) {
        json::Value s = json::Value::array();
        s.push_back(a.params.to_json());
        s.push_back(a.mask_prep.to_json());
        s.push_back(a.view.to_json());
        s.push_back(a.animation.to_json());
        s.push_back(a.input_edits);
        s.push_back(a.workflow().state.mask_generation);
        benchmark::DoNotOptimize(json::write(std::move(s), json::Form::Compact) != a.saved_fingerprint);
    }
}
BENCHMARK(BM_WholeStateWritten)->Unit(benchmark::kMillisecond);

}  // namespace
