// Vessel detection on the scene table's twins where the frame cuts what the
// vessel stands on: a dark cylinder on a stand of its own width behind a
// thin white spacer, the stand running on to the photograph's last row,
// beside its twin, the lower body below a band of the backdrop's colour in
// a photograph cropped at the foot's last row. Both reach the last row
// below a light band; the floor's shadow beside the cylinder's foot shows
// that it stands there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ostrel/prep/detect.hpp"
#include "ostrel_test/scene.hpp"
#include "scene_twins.hpp"

namespace {

using Flags = std::vector<std::uint8_t>;

// The photograph and the vessel's flags, cut below the vessel's last row
// when `at_foot` (the frame then stands on the foot).
std::pair<ostrel::Texture, Flags> twin(const std::string& name, bool at_foot) {
    auto [photo, truth] = scene_twins::render(name);
    if (at_foot) std::tie(photo, truth) = scene_twins::cropped_at_the_foot(photo, truth, 0);
    Flags vessel(truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i)
        vessel[i] = (truth[i] & (ostrel_test::scene::kBody | ostrel_test::scene::kHandle)) != 0 ? 1 : 0;
    return {std::move(photo), std::move(vessel)};
}

TEST(DetectTwins, AVesselOnTheLastRowIsWholeAndAStandOfItsWidthThatTheFrameCutsIsLeftOut) {
    struct Case {
        const char* name;
        bool at_foot;
    };
    const Case cases[] = {
        {"stand: dark cylinder's stand of its width behind a thin white spacer (not the vessel), sweep, level", false},
        {"stand: dark cylinder's stand of its width behind a thin white spacer (not the vessel), mid grey 178 with a "
         "contact shadow, level",
         false},
        {"band: band of the backdrop's colour 30 px at 70 % of the height (own part), sweep, level", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [photo, vessel] = twin(c.name, c.at_foot);
        if (vessel.empty()) continue;
        const std::size_t w = photo.width, h = photo.height;
        const std::optional<std::vector<std::uint8_t>> mask = ostrel::detect::detect_vessel(photo);
        ASSERT_TRUE(mask);
        // Missed pixels, and pixels kept more than 3 pixels from the vessel
        // (its outline's blur aside), as shares of the vessel.
        std::size_t in = 0, missed = 0, extra = 0;
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                in += vessel[i];
                missed += vessel[i] == 1 && (*mask)[i] != 1 ? 1 : 0;
                if ((*mask)[i] != 1) continue;
                bool near = false;
                for (std::size_t v = y >= 3 ? y - 3 : 0; v <= std::min(h - 1, y + 3) && !near; ++v)
                    for (std::size_t u = x >= 3 ? x - 3 : 0; u <= std::min(w - 1, x + 3) && !near; ++u)
                        near = vessel[v * w + u] == 1;
                extra += near ? 0 : 1;
            }
        EXPECT_LT(static_cast<double>(missed), 0.05 * static_cast<double>(in)) << missed << " of " << in;
        EXPECT_LT(static_cast<double>(extra), 0.02 * static_cast<double>(in)) << extra << " beyond " << in;
    }
}

}  // namespace
