// Per-photograph previews of six rendered 1200 × 900 photographs taken
// around a painted vase with a handle over 0.25–0.5 of its height, and the
// two serial parts of that call timed on their own: the preparation of the
// six views one after another, and the rebuild of six prepared views from a
// given levelling, as the joint refinement rebuilds them when it accepts an
// adjustment; and the previews' own last step, the records and own
// unrollings of six prepared views. Built only with the tests, whose
// rendered scenes it uses.

#include <cstddef>

#include <tbb/parallel_for.h>
#include <numbers>
#include <utility>
#include <vector>

#include "ostrel/prep/rectify_level.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/detail/profile.hpp"
#include "ostrel_test/scene.hpp"
#include "ring_views.hpp"
#include "threads.hpp"

namespace {

namespace scene = ostrel_test::scene;

// Six photographs 60° apart, pitched down 10° and rolled 1.5°, with the
// 35 mm focal length they were taken with in their EXIF data.
const std::vector<ostrel::View>& six_views() {
    static const std::vector<ostrel::View> views = [] {
        scene::RingOptions o;
        o.views = 6;
        o.width = 1200;
        o.height = 900;
        o.shape = scene::Shape::Vase;
        o.tilt = 10.0 * std::numbers::pi / 180.0;
        o.roll = 1.5 * std::numbers::pi / 180.0;
        o.shading = true;
        o.handle = scene::Handle{.top = 0.25, .bottom = 0.5};
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        std::vector<ostrel::View> out = ostrel_bench::ring_views(o);
        for (ostrel::View& v : out) v.exif_focal_35mm = o.focal_mm;
        return out;
    }();
    return views;
}

void BM_PreviewsOfSixPhotographs(benchmark::State& state) {
    const auto& views = six_views();
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::StitchOptions options;
    for (auto _ : state) {
        auto made = ostrel::stitch::previews(views, options);
        for (const auto& r : made)
            if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(made.data());
    }
}
BENCHMARK(BM_PreviewsOfSixPhotographs)->Apply(ostrel_bench::thread_args);

// What the previews prepare before the joint refinement: each view's
// working copy and prepared view with its masks, one view after another.
void BM_PrepareSixPhotographsInTurn(benchmark::State& state) {
    const auto& views = six_views();
    const auto limit = ostrel_bench::limit_threads(state);
    const ostrel::StitchOptions options;
    for (auto _ : state) {
        for (const ostrel::View& v : views) {
            const ostrel::View copy = ostrel::prep::working_copy(v, options.max_size);
            auto r = ostrel::prep::prepare_view_with_masks(copy, options);
            if (!r) state.SkipWithError(r.error().message.c_str());
            benchmark::DoNotOptimize(r);
        }
    }
}
BENCHMARK(BM_PrepareSixPhotographsInTurn)->Apply(ostrel_bench::thread_args);

// The rebuild of every view from a levelling that an accepted adjustment
// hands back; here each view's own, which costs the same.
void BM_RebuildSixPreparedViewsInTurn(benchmark::State& state) {
    const auto& views = six_views();
    const ostrel::StitchOptions options;
    static const std::vector<ostrel::prep::PreparedView> prepared = [&] {
        std::vector<ostrel::prep::PreparedView> out;
        for (const ostrel::View& v : views) out.push_back(*ostrel::prep::prepare_view_with_masks(v, options));
        return out;
    }();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        for (std::size_t k = 0; k < views.size(); ++k) {
            const ostrel::View& v = views[k];
            const ostrel::prep::PreparedView& p = prepared[k];
            const ostrel::Rectification& was = p.prepared.rectification;
            const auto rect = ostrel::rectify::build_with_rotation(p.filled_mask, v.image.width, v.image.height,
                                                                   was.rotation, was.axis, was.tilt, was.focal,
                                                                   was.focal_source);
            if (!rect) {
                state.SkipWithError("levelling failed");
                break;
            }
            auto made = ostrel::prep::build_prepared_from_rect(v.image, p.vessel_mask, p.filled_mask,
                                                                 p.prepared.handles_removed, *rect, was.focal_source);
            if (!made) state.SkipWithError(made.error().message.c_str());
            benchmark::DoNotOptimize(made);
        }
    }
}
BENCHMARK(BM_RebuildSixPreparedViewsInTurn)->Apply(ostrel_bench::thread_args);

// The records and own unrollings of six prepared views with their shared
// profile, made in parallel as the previews make them; the views are
// prepared anew outside the timing, since a record consumes its view.
void BM_ViewPreviewsOfSixPreparedViews(benchmark::State& state) {
    const auto& views = six_views();
    const ostrel::StitchOptions options;
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ostrel::Prepared> prepared;
        for (const ostrel::View& v : views) prepared.push_back(*ostrel::prep::prepare_view(v, options));
        ostrel::stitch::share_profiles(prepared, 0, false);
        std::vector<ostrel::stitch::ViewPreview> made(prepared.size());
        state.ResumeTiming();
        tbb::parallel_for(std::size_t{0}, prepared.size(), [&](std::size_t k) {
            made[k] = ostrel::stitch::view_preview(std::move(prepared[k]), 1.0, options);
        });
        benchmark::DoNotOptimize(made.data());
    }
}
BENCHMARK(BM_ViewPreviewsOfSixPreparedViews)->Apply(ostrel_bench::thread_args);

}  // namespace
