#pragma once
// The last step of a stitch: the finished layers, seams and blend become the
// result with its owner map, per-view unrollings and reports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/core/buffer.hpp"
#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/detail/layers.hpp"
#include "ostrel/stitch/detail/placement.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

// What the assembly reads of a finished stitch.
struct Assembly {
    std::span<const std::size_t> placed;          // views with an angle, increasing
    // One per placed view, colours after equalisation; read for the
    // per-view unrollings only, none when they are not wanted.
    std::span<const ViewLayer> layers;
    std::span<const std::uint8_t> owner;          // W × H, as merge_layers gives it
    std::span<const std::uint8_t> covered;        // W × H
    std::span<const float> blended;               // W × H × 3
    const Placement* placement = nullptr;         // relaxed angles, links
    std::optional<double> loop_error;             // radians, before relaxation
    std::span<const Prepared> views;              // all prepared views, in input order
    std::span<const std::vector<Feature>> features;  // per view
    std::size_t reference = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    double camera_distance = 0.0;
};

// Builds the result: owner map, per-view unrollings (one per layer given),
// unrolling, coverage, centring rotation, profile mask and reports.
StitchResult assemble_result(const Assembly& in);

// A colour channel as a byte: rounded half away from zero, clamped.
std::uint8_t colour_byte(float v);

}  // namespace ostrel::stitch
