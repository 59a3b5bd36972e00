#pragma once
// Rings of rendered photographs prepared for multi-view work, shared by the
// tests of the stitch library. Preparation is serial and dear, so each ring
// is rendered and prepared once per test program, on first use.

#include <optional>
#include <vector>

#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel_test/scene.hpp"

namespace ostrel_test::rings {

struct PreparedRing {
    scene::Ring ring;
    std::vector<ostrel::Prepared> views;  // one per photograph, in order
};

// Renders the ring and prepares every view from its exact mask with the
// 35 mm focal length it was taken with (so `distance` is the true one), or
// with `focal` when given. A view that fails to prepare is reported as a
// test failure and left out.
PreparedRing prepare(const scene::RingOptions& options, std::optional<ostrel::Focal> focal = std::nullopt);

// A copy of a prepared view (the record itself only moves), for tests that
// change its geometry.
ostrel::Prepared copy_of(const ostrel::Prepared& view);

// Two painted, side-lit 1200 × 900 barrels 30° apart (azimuths 0.3 and
// 0.3 + 30°), pitched down 8°.
const PreparedRing& painted_pair();

}  // namespace ostrel_test::rings
