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

// One unshaded 800 × 600 view of a textured barrel at azimuth 0.4, pitched
// down 6°, with landmark dots at ψ − α of −0.7, −0.35, 0, 0.35 and 0.7 rad
// at heights 0.25, 0.5 and 0.75; its handles updated as a stitch does
// before rendering.
const PreparedRing& landmark_barrel();

// One unshaded 800 × 600 view of a cylinder at azimuth 0, pitched down 6°;
// its handles updated as a stitch does before rendering.
const PreparedRing& plain_cylinder();

}  // namespace ostrel_test::rings
