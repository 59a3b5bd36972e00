// Loop relaxation: a tree placement puts a ring's whole angular error into
// the edge that closes it; Gauss-Seidel sweeps move every view towards the
// angles its consistent edges predict, weighted by inliers, so the error is
// spread over the ring while the reference stays fixed.

#include <cmath>

#include "ostrel/core/angle.hpp"
#include "ostrel/stitch/placement.hpp"

namespace ostrel::stitch {

void relax(Placement& placement, std::size_t reference) {
    if (!placement.loop_error) return;
    auto& angles = placement.angles;
    const auto placed = [&](std::size_t v) { return v < angles.size() && angles[v].has_value(); };

    // Edges that agree with the placement within 15°, judged once before any
    // view moves.
    std::vector<const PlacementEdge*> consistent;
    for (const PlacementEdge& e : placement.edges) {
        if (!placed(e.i) || !placed(e.j)) continue;
        if (std::fabs(wrap_angle(*angles[e.j] - *angles[e.i] - e.offset)) < 15.0 * kRadiansPerDegree)
            consistent.push_back(&e);
    }

    for (int sweep = 0; sweep < 500; ++sweep) {
        for (std::size_t k = 0; k < angles.size(); ++k) {
            if (!angles[k] || k == reference) continue;
            double sum = 0.0, total = 0.0;
            for (const PlacementEdge* e : consistent) {
                double predicted;
                if (e->j == k) {
                    predicted = *angles[e->i] + e->offset;
                } else if (e->i == k) {
                    predicted = *angles[e->j] - e->offset;
                } else {
                    continue;
                }
                const double w = static_cast<double>(e->inliers.size());
                sum += wrap_angle(predicted - *angles[k]) * w;
                total += w;
            }
            if (total > 0.0) angles[k] = wrap_angle(*angles[k] + sum / total);
        }
    }
}

}  // namespace ostrel::stitch
