// The levelled view chosen from a photograph's masks at full resolution:
// reduced search, levelling, band cue and full-size rebuild. Built only with
// the tests, whose rendered scenes it uses.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/prep/rectify_level.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

constexpr std::size_t kWidth = 2000, kHeight = 1500;
constexpr double kFocal = 3000.0;

// A 2000 × 1500 photograph of a painted barrel with a handle, seen by a
// camera pitched 12° and rolled 3°, with its detail mask (handle included)
// and its silhouette.
struct Photograph {
    ostrel::Texture photo;
    std::vector<std::uint8_t> mask;
};

const Photograph& photograph() {
    static const Photograph p = [] {
        namespace scene = ostrel_test::scene;
        scene::Scene s;
        const double tilt = 12.0 * std::numbers::pi / 180.0;
        s.camera = {kWidth, kHeight, kFocal, tilt, 3.0 * std::numbers::pi / 180.0};
        s.vessel.shape = scene::Shape::Barrel;
        s.vessel.height = 1000.0;
        s.vessel.radius = 360.0;
        scene::centre_on_optical_axis(s);
        s.vessel.handle = scene::Handle{};
        s.paint = scene::four_bands();
        auto r = scene::render(s);
        return Photograph{std::move(r.photo), r.vessel()};
    }();
    return p;
}

void BM_RectifyImpl(benchmark::State& state) {
    const Photograph& p = photograph();
    const auto limit = ostrel_bench::limit_threads(state);
    ostrel::RectifyOverrides o;
    o.focal = kFocal;
    double tilt = 0.0;
    for (auto _ : state) {
        const auto r = ostrel::rectify::rectify_impl(&p.photo, p.mask, p.mask, kWidth, kHeight, o);
        const double t = r ? r->tilt : std::nan("");
        benchmark::DoNotOptimize(t);
        tilt = t;
    }
    state.SetLabel("tilt " + std::to_string(tilt * 180.0 / std::numbers::pi) + "°");
}
BENCHMARK(BM_RectifyImpl)->Apply(ostrel_bench::thread_args);

}  // namespace
