#include "ostrel_test/rings.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "ostrel/prep/stitch_prepare.hpp"

namespace ostrel_test::rings {

PreparedRing prepare(const scene::RingOptions& options) {
    PreparedRing out{scene::render_ring(options), {}};
    ostrel::StitchOptions settings;
    settings.focal = ostrel::Focal::fixed(options.focal_mm);
    settings.max_size = 0;
    for (const scene::RingView& rv : out.ring.views) {
        ostrel::View view;
        view.image = rv.rendered.photo;
        view.mask = scene::mask_texture(rv);
        auto prepared = ostrel::stitch::prepare_view(view, settings);
        if (!prepared) {
            ADD_FAILURE() << prepared.error().message;
            continue;
        }
        out.views.push_back(std::move(*prepared));
    }
    return out;
}

const PreparedRing& painted_pair() {
    static const PreparedRing ring = [] {
        constexpr double deg = std::numbers::pi / 180.0;
        scene::RingOptions o;
        o.azimuths = {0.3, 0.3 + 30.0 * deg};
        o.width = 1200;
        o.height = 900;
        o.tilt = 8.0 * deg;
        o.shading = true;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        return prepare(o);
    }();
    return ring;
}

}  // namespace ostrel_test::rings
