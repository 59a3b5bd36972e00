// The parameter layout of the adjustment: the shared focal length first,
// then each view's free pose parameters in slot order, then the profile.

#include "ostrel/stitch/detail/sor_ba/layout.hpp"

namespace ostrel::sor_ba {

// Numbers the free parameters without gaps; a fixed one keeps an empty slot. Two fully free views,
// view 0 the reference and view 1 observed, give focal 0, view 0 slots 1 to 5, view 1 slots 6 to
// 11, profile_offset 12 and len 32.
ParamLayout ParamLayout::build(std::span<const BaViewInput> views, std::size_t reference,
                               std::span<const BaTrack> tracks) {
    const std::size_t n = views.size();
    ParamLayout layout;
    layout.focal_free.resize(n);
    bool any_free = false;
    for (std::size_t v = 0; v < n; ++v) {
        layout.focal_free[v] = !views[v].focal_fixed;
        any_free = any_free || layout.focal_free[v];
    }
    std::size_t next = 0;
    if (any_free) layout.focal_index = next++;

    std::vector<bool> observed(n, false);
    for (const BaTrack& track : tracks)
        for (const TrackObservation& o : track.observations)
            if (o.view < n) observed[o.view] = true;

    layout.view_index.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        auto& slots = layout.view_index[v];
        // The reference view keeps its theta, which pins the common rotation of views and tracks.
        if (v != reference && views[v].theta0 && observed[v]) slots[kTheta] = next++;
        slots[kDistance] = next++;
        slots[kH] = next++;
        if (!views[v].tilt_fixed) slots[kTilt] = next++;
        if (!views[v].axis_fixed) {
            slots[kPan] = next++;
            slots[kRoll] = next++;
        }
    }
    layout.profile_offset = next;
    // The 20 must equal ProfileSpline::kCoeffs, since apply_step reads that many entries from
    // profile_offset on.
    layout.len = next + 20;
    return layout;
}

}  // namespace ostrel::sor_ba
