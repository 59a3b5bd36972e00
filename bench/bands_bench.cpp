// The painted band field of a levelled photograph and its tilt estimate.
// Built only with the tests, whose rendered scenes it uses.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ostrel/prep/bands.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

constexpr std::size_t kWidth = 2000, kHeight = 1500;
constexpr double kFocal = 3000.0;

// A levelled 2000 × 1500 photograph: a barrel with four painted band edges
// seen by a camera pitched 12° whose principal point lies on the axis.
struct Painted {
    ostrel::Texture photo;
    std::vector<std::uint8_t> mask;
};

const Painted& painted() {
    static const Painted p = [] {
        namespace scene = ostrel_test::scene;
        scene::Scene s;
        const double tilt = 12.0 * std::numbers::pi / 180.0;
        s.camera = {kWidth, kHeight, kFocal, tilt, 0.0};
        s.vessel.shape = scene::Shape::Barrel;
        s.vessel.height = 1040.0;
        s.vessel.radius = 380.0;
        scene::centre_on_optical_axis(s);
        s.paint = scene::four_bands();
        auto r = scene::render(s);
        return Painted{std::move(r.photo), r.flags(scene::kBody)};
    }();
    return p;
}

void BM_BandFieldAndTilt(benchmark::State& state) {
    const Painted& s = painted();
    const auto limit = ostrel_bench::limit_threads(state);
    double tilt = 0.0, confidence = 0.0;
    for (auto _ : state) {
        const auto field = ostrel::BandField::create(s.photo, s.mask, kWidth / 2.0, kHeight / 2.0);
        const auto est = field ? field->estimate_tilt(kFocal, 27.0 * std::numbers::pi / 180.0) : std::nullopt;
        tilt = est ? est->tilt : 0.0;
        confidence = est ? est->confidence : 0.0;
        benchmark::DoNotOptimize(tilt);
    }
    state.counters["tilt_deg"] = tilt * 180.0 / std::numbers::pi;
    state.counters["confidence"] = confidence;
}
BENCHMARK(BM_BandFieldAndTilt)->Apply(ostrel_bench::thread_args);

}  // namespace
