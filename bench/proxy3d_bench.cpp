// Rendering of a photograph's 3D proxy at 1000 × 500 pixels, the largest
// image the 3D view asks for, with one thread and with all cores. The
// proxy has the most rings the mesh allows (180) and a levelled photograph
// of 1200 × 2000 pixels; the view is the three-quarter preset with the
// grid, the axis and the mask clip on.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/proxy3d.hpp"
#include "threads.hpp"

namespace {

const ostrel::proxy3d::Proxy3D& vase() {
    static const ostrel::proxy3d::Proxy3D proxy = [] {
        constexpr std::size_t w = 1200, h = 2000, rows = 1600;
        ostrel::stitch::ViewPreview v;
        ostrel::FillVector<std::uint8_t> photo(w * h * 4);
        std::vector<std::uint8_t> mask(w * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                std::uint8_t* p = photo.data() + (y * w + x) * 4;
                p[0] = static_cast<std::uint8_t>(x * 7 / 5);
                p[1] = static_cast<std::uint8_t>(y / 3);
                p[2] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 * 200);
                p[3] = 255;
                mask[y * w + x] = x > 100 && x < 1100 ? 1 : 0;
            }
        v.photo = ostrel::Texture::create(w, h, std::move(photo));
        v.mask = std::move(mask);
        v.handle_flags.assign(w * h, 0);
        for (std::size_t i = 0; i < rows; ++i) {
            const double u = static_cast<double>(i) / rows;
            v.left.push_back(250.0 + 180.0 * std::sin(u * 3.0));
            v.right.push_back(v.left.back() + 10.0 * std::cos(u * 5.0));
        }
        v.row0 = 200.0;
        v.axis_x = 600.0;
        v.cy = 700.0;
        v.focal_px = 4000.0;
        const auto p = ostrel::proxy3d::Proxy3D::from_preview(v);
        if (!p || p->mesh.side_triangles != 256 * 180) {
            std::fputs("unexpected proxy\n", stderr);
            std::abort();
        }
        return *p;
    }();
    return proxy;
}

void BM_Proxy3DRender(benchmark::State& state) {
    const auto& proxy = vase();
    ostrel::proxy3d::Camera3D camera;
    camera.yaw = 34.0 * std::numbers::pi / 180.0;
    camera.pitch = 10.0 * std::numbers::pi / 180.0;
    ostrel::proxy3d::ProxyRenderOptions options;
    options.clip_to_mask = true;
    const auto limit = ostrel_bench::limit_threads(state);
    for (auto _ : state) {
        const ostrel::Texture image = proxy.render(camera, options, 1000, 500);
        benchmark::DoNotOptimize(image.data.data());
    }
}
BENCHMARK(BM_Proxy3DRender)->Apply(ostrel_bench::thread_args);

}  // namespace
