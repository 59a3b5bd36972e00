// Working copies and levelled views: the area-average resize of a 24-megapixel
// photograph to the working size, and the warp of a working-size photograph
// into its levelled view.

#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/prep/rectify.hpp"
#include "ostrel/prep/stitch_image.hpp"
#include "ostrel_test/scene.hpp"
#include "threads.hpp"

namespace {

// A 6000 × 4000 photograph with detail in every channel.
const ostrel::Texture& large_photograph() {
    // The 96 MB of pixels are filled once, on the first call, and later runs of the benchmark read
    // the same photograph.
    static const ostrel::Texture photo = [] {
        constexpr std::size_t w = 6000, h = 4000;
        std::vector<std::uint8_t> data(w * h * 4);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* p = data.data() + (y * w + x) * 4;
                // A ramp that wraps at 256: at y = 0, x = 40 gives 280, stored as 24.
                p[0] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
                p[1] = static_cast<std::uint8_t>((x ^ y) % 256);
                // The sine keeps the value between 1 and 255, so the cast to a byte stays in
                // range.
                p[2] = static_cast<std::uint8_t>(128.0 + 127.0 * std::sin(0.01 * static_cast<double>(x + 2 * y)));
                p[3] = 255;
            }
        return ostrel::Texture::create(w, h, std::move(data));
    }();
    return photo;
}

void BM_Downscale6000x4000To2000x1333(benchmark::State& state) {
    const ostrel::Texture& photo = large_photograph();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        // The width shrinks by exactly 3, the height by 4000 / 1333, slightly more than 3, so
        // output rows do not line up with whole source rows.
        const ostrel::Texture out = ostrel::prep::downscale(photo, 2000, 1333);
        benchmark::DoNotOptimize(out.data.data());
    }
}
BENCHMARK(BM_Downscale6000x4000To2000x1333)->Apply(ostrel_bench::thread_args);

// The warp needs the photograph and the view fitted to it, so the two are stored as a pair.
struct Levelled {
    ostrel::Texture photo;
    ostrel::Rectification view;
};

// A rendered 2000 × 1500 photograph of a vase seen by a rolled and pitched
// camera, and its levelled view from the fitted axis.
const Levelled& levelled() {
    static const Levelled l = [] {
        namespace scene = ostrel_test::scene;
        // The camera takes its angles in radians; 10 * deg is about 0.175.
        constexpr double deg = 3.14159265358979323846 / 180.0;
        scene::Scene s;
        s.camera = {.width = 2000, .height = 1500, .focal = 3000.0, .tilt = 10 * deg, .roll = 7 * deg};
        s.vessel = {.shape = scene::Shape::Vase, .height = 950.0, .radius = 280.0, .x = 200.0, .y = 420.0,
                    .distance = 3000.0, .handle = scene::Handle{}};
        scene::Rendered r = scene::render(s);
        const auto mask = r.vessel();
        const auto boundary = ostrel::rectify::boundary(mask, r.width, r.height);
        // Half of 2000 × 1500, the image centre. This point and the focal length of 3000 must
        // follow the camera above if its size or focal length changes.
        const ostrel::Point2 c{1000.0, 750.0};
        const auto axis = ostrel::rectify::fit_axis(boundary, mask, r.width, c, 3000.0);
        // Each step feeds the next: the mask gives the boundary, the boundary the axis, the axis
        // the rotation, and the rotation the levelled view.
        const auto rotation = ostrel::rectify::axis_rotation(*axis, c.x, c.y, 3000.0);
        auto view = ostrel::rectify::build(boundary, *rotation, 3000.0, ostrel::FocalSource::Manual, r.width, r.height,
                                           *axis, 0.0);
        return Levelled{std::move(r.photo), *view};
    }();
    return l;
}

void BM_WarpImage2000x1500(benchmark::State& state) {
    const Levelled& l = levelled();
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        // Only the warp is timed, since the fit was done when the pair was built.
        const ostrel::Texture out = l.view.warp_image(l.photo, {255, 255, 255, 255});
        benchmark::DoNotOptimize(out.data.data());
    }
    // The output size comes from the levelled view, not from an argument here, so it is reported
    // beside the time.
    state.counters["view_width"] = static_cast<double>(l.view.width);
    state.counters["view_height"] = static_cast<double>(l.view.height);
}
BENCHMARK(BM_WarpImage2000x1500)->Apply(ostrel_bench::thread_args);

}  // namespace
