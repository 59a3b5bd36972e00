// The camera tilt that fit-proxy prints for each photograph of a table of
// rendered studio scenes, against the true tilt: one line a photograph with
// the true tilt, the printed one, whether it was said to be measured or
// assumed, and whether a rim ellipse was found. A driver for comparing
// versions of the levelling, not a check: disabled unless asked for
// (--gtest_also_run_disabled_tests). OSTREL_TILT_TABLE_ROWS, when set, keeps
// only the rows whose name contains it; OSTREL_TILT_TABLE_DIR, when set,
// keeps the photographs and overlays in that folder.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/app/io.hpp"
#include "ostrel_test/files.hpp"
#include "ostrel_test/jpeg.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/scene.hpp"
#include "tilt_table.hpp"

namespace tilt_table {

namespace fs = std::filesystem;
namespace scene = ostrel_test::scene;

constexpr double kDeg = std::numbers::pi / 180.0;

std::vector<TableRow> table_rows() {
    std::vector<TableRow> rows;
    const auto add = [&](std::string name, scene::RingOptions o, bool exact, std::string focal = "50") {
        rows.push_back({std::move(name), std::move(o), exact, std::move(focal)});
    };
    // Jugs with a handle.
    add("jug level, exact", scene::jug_ring(0.0, 0.0, scene::Backdrop::Sweep, 8), true);
    add("jug level, detected", scene::jug_ring(0.0, 0.0, scene::Backdrop::Sweep, 8), false);
    add("jug level 12 views, detected", scene::jug_ring(0.0, 0.0, scene::Backdrop::Sweep, 12), false);
    add("jug 10 above, exact", scene::jug_ring(10.0, 0.0, scene::Backdrop::Sweep, 8), true);
    add("jug level rolled 4, exact", scene::jug_ring(0.0, 4.0, scene::Backdrop::Sweep, 4), true);
    add("jug 10 above rolled -4, detected", scene::jug_ring(10.0, -4.0, scene::Backdrop::Gradient, 4), false);
    add("jug 5 above 12 views, detected", scene::jug_ring(5.0, 0.0, scene::Backdrop::Sweep, 12), false);
    add("jug 8 above busy, exact", scene::jug_ring(8.0, 0.0, scene::Backdrop::Busy, 4), true);
    // The former level jug whose handle hides its rim.
    add("vase jug level, exact", scene::handled_ring(scene::Shape::Vase, 0.02, 0.0, 0.0, scene::Backdrop::Sweep, 4),
        true);
    // Squat pots from above, detected.
    for (const scene::NamedRing& r : scene::squat_views_from_above()) add(r.name + ", detected", r.options, false);
    add("squat pot 10 above ring, exact",
        scene::studio_ring(scene::Shape::Barrel, 0.615, 10.0, 0.0, scene::Backdrop::Sweep, 4), true);
    // Tumblers: tall cylinders, level and from above, rolled.
    add("tumbler level, detected", scene::studio_ring(scene::Shape::Cylinder, 0.3, 0.0, 3.0, scene::Backdrop::Sweep, 2),
        false);
    add("tumbler 10 above, detected",
        scene::studio_ring(scene::Shape::Cylinder, 0.3, 10.0, -4.0, scene::Backdrop::Gradient, 2), false);
    add("tumbler 20 above, exact", scene::studio_ring(scene::Shape::Cylinder, 0.3, 20.0, 0.0, scene::Backdrop::Sweep, 2),
        true);
    // The dark vase with light decoration reaching its outline.
    add("dark vase level, detected", scene::decorated_vase_ring(true, 0.0, 8), false);
    add("dark vase 10 above, detected", scene::decorated_vase_ring(true, 10.0, 4), false);
    {
        scene::RingOptions o = scene::decorated_vase_ring(true, 5.0, 12);
        o.focal_mm = 85.0;
        add("dark vase 5 above 85 mm 12 views, detected", o, false, "85");
        add("dark vase 5 above 85 mm 12 views, exact", o, true, "85");
    }
    add("light vase 5 above, detected", scene::decorated_vase_ring(false, 5.0, 4), false);
    // The dark vase whose soft contact shadow also climbs beside its limb.
    add("limb shadow vase level, detected", scene::limb_shadow_vase_ring(0.0, 8), false);
    add("limb shadow vase 10 above, detected", scene::limb_shadow_vase_ring(10.0, 8), false);
    add("limb shadow vase 5 above 12 views, detected", scene::limb_shadow_vase_ring(5.0, 12), false);
    // Repeating bands.
    add("zigzag band 10 above, exact", scene::repeating_band_ring(24), true);
    return rows;
}

// The number after `key` in `text`, or NaN.
double number_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + key.size(), nullptr);
}

TEST(TiltTable, DISABLED_PrintsTheTiltOfEveryPhotograph) {
    const char* only = std::getenv("OSTREL_TILT_TABLE_ROWS");
    const char* keep = std::getenv("OSTREL_TILT_TABLE_DIR");
    const fs::path dir = keep ? fs::path(keep) : ostrel_test::fresh_test_folder("ostrel_tilt_");
    fs::create_directories(dir);
    for (const TableRow& row : table_rows()) {
        if (only && row.name.find(only) == std::string::npos) continue;
        const std::size_t n = row.options.azimuths.empty() ? row.options.views : row.options.azimuths.size();
        // Photographs kept from an earlier run of the same row are not made again.
        std::optional<scene::Ring> ring;
        for (std::size_t k = 0; k < n; ++k) {
            std::string stem;
            for (const char c : row.name) stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            stem += fmt::format("_v{}", k);
            const bool kept = keep && fs::exists(dir / (stem + ".jpg")) &&
                              (!row.exact_mask || fs::exists(dir / (stem + "_mask.png")));
            if (!kept) {
                if (!ring) ring = scene::render_ring(row.options);
                const scene::RingView& view = ring->views[k];
                const ostrel::Texture& p = view.rendered.photo;
                const auto bytes = ostrel_test::jpeg_bytes(p.width, p.height, p.data, 85);
                std::ofstream(dir / (stem + ".jpg"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                if (row.exact_mask) {
                    ASSERT_TRUE(ostrel::io::save_png(dir / (stem + "_mask.png"), scene::mask_texture(view)));
                }
            }
            const double azimuth = row.options.azimuths.empty()
                                       ? 360.0 * static_cast<double>(k) / static_cast<double>(n)
                                       : row.options.azimuths[k] / kDeg;
            const double true_tilt = std::asin(std::sin(row.options.tilt) * std::cos(row.options.pan)) / kDeg;
            std::vector<std::string> words{"fit-proxy", stem + ".jpg", "--focal", row.focal, "--overlay",
                                           stem + "_proxy.png"};
            if (row.exact_mask) words.insert(words.end(), {"--masks", stem + "_mask.png"});
            const ostrel_test::Outcome out = ostrel_test::run_program(OSTREL2_EXE, words, dir.string());
            const double printed = number_after(out.err, "camera tilt ");
            const bool assumed = out.err.find("camera tilt was not measured") != std::string::npos;
            const bool rim = out.err.find("rim ellipse: centre row") != std::string::npos;
            std::printf("%-45s view %2zu (az %5.1f°): true %+6.2f°, printed %+6.2f°, %s, rim %s%s\n",
                        row.name.c_str(), k, azimuth, true_tilt, printed,
                        assumed ? "assumed" : "measured", rim ? "found" : "not found",
                        out.status == 0 ? "" : fmt::format(" (exit {})", out.status).c_str());
            if (std::getenv("OSTREL_TILT_TABLE_VERBOSE")) std::printf("%s", out.err.c_str());
            std::fflush(stdout);
        }
    }
    if (!keep) fs::remove_all(dir);
}

}  // namespace tilt_table
