#pragma once
// Rendered rings of photographs for the benchmarks of multi-view work: the
// photographs as views with their exact masks, and the same views prepared.
// A view that cannot be prepared stops the benchmark.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel_bench {

inline std::vector<ostrel::View> ring_views(const ostrel_test::scene::Ring& ring) {
    std::vector<ostrel::View> out;
    for (const auto& rv : ring.views) {
        ostrel::View v;
        v.image = rv.rendered.photo;
        v.mask = ostrel_test::scene::mask_texture(rv);
        out.push_back(std::move(v));
    }
    return out;
}

inline std::vector<ostrel::View> ring_views(const ostrel_test::scene::RingOptions& options) {
    return ring_views(ostrel_test::scene::render_ring(options));
}

// Every view of the ring prepared with `focal`, from its working copy of
// `max_size` (0: full size).
inline std::vector<ostrel::Prepared> prepared_ring(const ostrel_test::scene::RingOptions& options, ostrel::Focal focal,
                                                   std::size_t max_size = 0) {
    ostrel::StitchOptions settings;
    settings.focal = focal;
    settings.max_size = 0;
    std::vector<ostrel::Prepared> out;
    for (const ostrel::View& v : ring_views(options)) {
        auto p = ostrel::prep::prepare_view(max_size ? ostrel::prep::working_copy(v, max_size) : v, settings);
        if (!p) {
            std::fprintf(stderr, "preparation failed: %s\n", p.error().message.c_str());
            std::abort();
        }
        out.push_back(std::move(*p));
    }
    return out;
}

}  // namespace ostrel_bench
