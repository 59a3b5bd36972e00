#pragma once
// The driver's inputs for a synthetic bundle-adjustment problem: one
// prepared view per photograph holding only its rectification (the true
// rotation, focal length and source size), and view inputs whose profile
// rows, first row and camera-height row are the true levelled values, so
// that the initial pose of each view is its true pose. Starts are perturbed
// through these inputs.

#include <cstddef>
#include <memory>
#include <vector>

#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/sor_ba.hpp"
#include "ostrel_test/ba_problem.hpp"

namespace ostrel_test::ba {

struct DriverInputs {
    // Owned here; the view inputs point into it, so the record is not
    // copied (it moves with its heap block).
    std::unique_ptr<std::vector<ostrel::Prepared>> prepared;
    std::vector<ostrel::sor_ba::BaViewInput> views;
    std::vector<double> samples;  // the true radius per profile row, profile heights
    std::vector<ostrel::sor_ba::BaTrack> tracks;

    // Starts a view off its truth: its rectification's focal length
    // scaled (the photograph's rows stay, so its initial distance scales
    // with it), its tilt and its placement angle moved.
    void perturb(std::size_t view, double focal_scale, double tilt_offset, double theta_offset);
};

// The inputs of `pb`, with the problem's tracks, its band curves as source
// points (strength 1) and its body masks; view 0 is the reference.
DriverInputs driver_inputs(const Problem& pb);

}  // namespace ostrel_test::ba
