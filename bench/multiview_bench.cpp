// The multi-view workflow's per-frame work on the GUI thread with eight
// photographs of 2000 × 1500 pixels: the settings key (asked every frame by
// the step bar and the side panel through the result's staleness, from each
// photograph's overrides and mask revision), an idle poll of the jobs, and, for the uploads after
// a change, the mask overlay of one photograph with one thread and with all
// cores.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "null_platform.hpp"
#include "ostrel/gui/app.hpp"
#include "threads.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::gui;

constexpr std::size_t kPhotos = 8, kWidth = 2000, kHeight = 1500;

Texture mask_of(std::size_t k) {
    FillVector<std::uint8_t> data(kWidth * kHeight * 4);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x) {
            const bool vessel = x > 600 + k && x < 1400 && y > 200 && y < 1300;
            std::uint8_t* p = data.data() + (y * kWidth + x) * 4;
            p[0] = p[1] = p[2] = vessel ? 255 : 0;
            p[3] = 255;
        }
    return Texture::create(kWidth, kHeight, std::move(data));
}

// The application holding eight loaded, masked and previewed photographs
// and a stitched result, nothing running.
struct Workflow {
    ostrel_bench::NullPlatform platform;
    std::unique_ptr<OstrelApp> app;

    Workflow() {
        app = OstrelApp::create({}, platform,
                                Worker::attach(std::make_shared<Channel<Job>>(), std::make_shared<Channel<Reply>>()));
        StitchState& s = app->workflow().state;
        for (std::size_t k = 0; k < kPhotos; ++k) {
            Photo p;
            p.path = "/photos/view_0" + std::to_string(k + 1) + ".jpg";
            p.working_mask = mask_of(k);
            p.working_image = std::make_shared<const Texture>(*p.working_mask);
            p.preview = stitch::ViewPreview{};
            p.stale = false;
            p.overrides.tilt_deg = 2.5;
            s.photos.push_back(std::move(p));
        }
        s.result.emplace();
        s.result_paths = s.paths();
        s.result_key = s.settings_key();
        s.detection_run = true;
        app->source_kind = SourceKind::Photographs;
        app->stage = Stage::Prepare;
    }
};

void BM_SettingsKeyOfEightPhotographs(benchmark::State& state) {
    Workflow w;
    for (auto _ : state) benchmark::DoNotOptimize(w.app->workflow().state.stale());
}
BENCHMARK(BM_SettingsKeyOfEightPhotographs)->Unit(benchmark::kMicrosecond);

void BM_IdlePollOfEightPhotographs(benchmark::State& state) {
    Workflow w;
    for (auto _ : state) w.app->workflow().poll_stitch();
}
BENCHMARK(BM_IdlePollOfEightPhotographs)->Unit(benchmark::kMicrosecond);

void BM_MaskOverlay(benchmark::State& state) {
    const auto limit = ostrel_bench::limit_threads(state);
    const Texture mask = mask_of(0);
    for (auto _ : state) benchmark::DoNotOptimize(multiview::mask_overlay(mask));
}
BENCHMARK(BM_MaskOverlay)->Apply(ostrel_bench::thread_args);

// Starting a stitch of the eight photographs, as the GUI thread sees it:
// the job is handed the images and masks as they are, and whatever copies
// it needs it makes on its own thread (timed apart from this). Each stitch
// fails at once (the masks are given another size), so that the jobs do not
// pile up. A run takes about 0.2 ms of the GUI thread but some 60 ms in all
// (the job's copies and its end are waited for): a fixed number of runs
// keeps the case to seconds, where running until the timed part adds up to
// the minimum time took over ten minutes.
void BM_StartStitchOnTheGuiThread(benchmark::State& state) {
    Workflow w;
    StitchState& s = w.app->workflow().state;
    for (Photo& p : s.photos) p.working_mask = Texture::create(1, 1, {255, 255, 255, 255});
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.app->workflow().start_stitch();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (s.stitch_job) s.stitch_job->join();
        s.stitch_job.reset();
    }
}
BENCHMARK(BM_StartStitchOnTheGuiThread)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
