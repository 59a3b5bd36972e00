// The stitch subcommand on a ring of photographs as a user takes them: a
// painted vase with a handle on a busy backdrop with a floor shadow, the
// camera about 10° above, eight 3000 × 2000 JPEG files, no masks and no
// focal length; the vessel is detected in each.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/app/io.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"

namespace {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;
constexpr double kDeg = std::numbers::pi / 180.0;

TEST(StitchRealistic, EightDetectedPhotographsOfAPaintedVase) {
    scene::RingOptions o;
    o.width = 3000;
    o.height = 2000;
    o.shape = scene::Shape::Vase;
    o.tilt = 10.0 * kDeg;
    o.shading = true;
    o.handle = scene::Handle{.azimuth = 1.2, .top = 0.25, .bottom = 0.5};
    o.backdrop = scene::Backdrop::Busy;
    o.shadow = scene::FloorShadow{};
    o.texture.motif_columns = 110;
    o.texture.motif_rows = 28;
    // Offsets in degrees that make the ring uneven: the views stand at 0, 48, 86, 137, 177, 229,
    // 268 and 316°, so neighbours are between 38° and 52° apart, not a steady 45°.
    const double jitter[] = {0.0, 3.0, -4.0, 2.0, -3.0, 4.0, -2.0, 1.0};
    for (int k = 0; k < 8; ++k) o.azimuths.push_back((45.0 * k + jitter[k]) * kDeg);
    const scene::Ring ring = scene::render_ring(o);

    const fs::path dir = ostrel_test::fresh_test_folder("ostrel_stitch_real_");
    std::vector<std::string> words{"stitch"};
    for (std::size_t k = 0; k < ring.views.size(); ++k) {
        const auto& photo = ring.views[k].rendered.photo;
        const auto bytes = ostrel_test::jpeg_bytes(photo.width, photo.height, photo.data, 85);
        const fs::path path = dir / ("v" + std::to_string(k + 1) + ".jpg");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before it is read back below.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        words.push_back(path.string());

        // The vessel is found in each photograph at the working size.
        auto decoded = ostrel::io::load_rgba(path);
        ASSERT_TRUE(decoded);
        ostrel::View view;
        view.image = std::move(*decoded);
        // Detection runs on the decoded JPEG, with its compression losses, not on the rendered
        // pixels.
        const ostrel::View working = ostrel::prep::working_copy(view, 2000);
        const auto found = ostrel::detect::detect_vessel(working.image);
        // The truth goes through the same reduction as the photograph, so that its mask and the
        // detected one share a pixel grid and can be compared index by index.
        ostrel::View truth;
        truth.image = photo;
        truth.mask = scene::mask_texture(ring.views[k]);
        const ostrel::View small = ostrel::prep::working_copy(truth, 2000);
        std::vector<std::uint8_t> exact(small.mask->width * small.mask->height);
        // The first of the four bytes of a pixel decides; values from 128 up count as vessel,
        // which makes the mask binary again where scaling may have blended its edge.
        for (std::size_t i = 0; i < exact.size(); ++i) exact[i] = small.mask->data[4 * i] > 127;
        // No detection counts as an IoU of 0, so the view fails below and the loop goes on to the
        // next one.
        const double iou = found ? scene::iou(*found, exact) : 0.0;
        std::printf("view %zu: detection IoU %.3f\n", k + 1, iou);
        // Each view is found whole (0.992-0.996 here): the busy room, the
        // floor shadow and the handle stay what they are.
        EXPECT_GE(iou, 0.98) << "view " << k + 1;
    }
    const fs::path mask = dir / "m.png", unrolling = dir / "u.png";
    // The masks found above are not handed over: the program gets only the JPEG paths, in ring
    // order, and has to detect the vessel itself.
    words.insert(words.end(), {"--detect-vessel", "--mask", mask.string(), "--unrolling", unrolling.string()});
    const ostrel_test::Outcome out = ostrel_test::run_program(OSTREL2_EXE, words);
    std::printf("%s", out.err.c_str());
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err.find("NOT placed"), std::string::npos);

    const scene::Vessel& vessel = ring.views[0].scene.vessel;
    auto u = ostrel::io::load_rgba(unrolling);
    ASSERT_TRUE(u);
    double rmax = 0.0;
    // The widest radius, sampled at 1001 heights from the rim down, gives the circumference that
    // the unrolling's width is held against.
    for (int i = 0; i <= 1000; ++i) rmax = std::max(rmax, vessel.radius_at(vessel.rim_y() + i / 1000.0 * vessel.height));
    const double ratio = static_cast<double>(u->width) / static_cast<double>(u->height);
    const double truth = 2.0 * std::numbers::pi * rmax / vessel.height;
    std::printf("unrolling %zu × %zu: W / H %.4f against %.4f (%+.2f %%)\n", u->width, u->height, ratio, truth,
                100.0 * (ratio / truth - 1.0));
    EXPECT_NEAR(ratio / truth, 1.0, 0.03);

    auto m = ostrel::io::load_rgba(mask);
    ASSERT_TRUE(m);
    // Eight rows at the top and eight at the bottom are left out: with 1016 rows, 1000 are
    // measured and i = 0 reads row 8.
    const std::size_t rows = m->height - 16;
    double worst = 0.0, worst_at = 0.0, ends = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        std::size_t set = 0;
        for (std::size_t x = 0; x < m->width; ++x) set += m->pixel(x, i + 8)[0] == 255;
        const double fraction = (static_cast<double>(i) + 0.5) / static_cast<double>(rows);
        // Half the row's set pixels, in the vessel's units by the mask's vertical scale: 400 set
        // pixels in a mask of 1000 rows make 0.2 of the height. A mask stretched in one direction
        // therefore misses the profile.
        const double half = static_cast<double>(set) / 2.0 * vessel.height / static_cast<double>(rows);
        const double miss = std::abs(half - vessel.radius_at(vessel.rim_y() + fraction * vessel.height)) / vessel.radius;
        // The outer 5 % at rim and foot are kept apart: their worst miss is printed, but only the
        // rows between them are held to the limit.
        if (fraction < 0.05 || fraction > 0.95) {
            ends = std::max(ends, miss);
        } else if (miss > worst) {
            worst = miss;
            worst_at = fraction;
        }
    }
    std::printf("mask half-widths: worst %.2f %% of the radius at %.3f of the height, end rows %.2f %%\n",
                100.0 * worst, worst_at, 100.0 * ends);
    EXPECT_LT(worst, 0.03);
    std::error_code ec;
    // With the error code, a folder that cannot be removed does not throw and fail the test.
    fs::remove_all(dir, ec);
}

}  // namespace
