#pragma once
// The inputs of the adjustment, one record per photograph, and the layout of
// its global parameter vector: which parameters of which view are free,
// where each lives and in which unit a step in it is taken.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/prep/bands.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel/stitch/detail/sor_ba/tracks.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::sor_ba {

// One photograph's share of the adjustment. It borrows the prepared view
// and the mask, which must outlive it.
struct BaViewInput {
    std::optional<double> theta0;  // placement angle (rad); none when not placed
    std::vector<BandCurve> bands;  // painted-band curves in source pixels, with strengths
    // Read: its rectification's focal length, source size and centre,
    // rotation and output axis origin.
    const Prepared* prepared = nullptr;
    std::span<const std::uint8_t> mask;  // source width × height, 1 = vessel
    double row0 = 0.0;   // first profile row (levelled rows)
    double rows = 0.0;   // number of profile rows, at least 2
    double cy = 0.0;     // camera-height row (levelled rows)
    bool axis_fixed = false;   // pan and roll stay fixed
    bool tilt_fixed = false;   // tilt stays fixed
    bool focal_fixed = false;  // the focal length stays fixed
    FocalSource focal_source = FocalSource::Default;
};

// Slots of a view's parameters in `ParamLayout::view_index`.
enum Slot : std::size_t { kTheta = 0, kDistance = 1, kH = 2, kTilt = 3, kPan = 4, kRoll = 5 };
inline constexpr std::size_t kSlots = 6;

// Entries of the global vector: the shared focal length (its natural
// logarithm), per view `theta` (rad), `distance` (its natural logarithm),
// `h` (profile heights), `tilt`, `pan`, `roll` (rad), and the 20 profile
// coefficients (profile heights).
struct ParamLayout {
    std::optional<std::size_t> focal_index;  // Some(0) when any view's focal length is free
    std::vector<bool> focal_free;            // per view: follows the shared focal parameter
    // Per view: indices of theta, distance, h, tilt, pan, roll; none where
    // the parameter is held fixed.
    std::vector<std::array<std::optional<std::size_t>, kSlots>> view_index;
    std::size_t profile_offset = 0;  // index of the first profile coefficient
    std::size_t len = 0;             // profile_offset + 20

    // The layout for these views. `reference` (already clamped to the last
    // view) keeps its azimuth; another view's azimuth is free only when it
    // has `theta0` and some observation of `tracks` sees it (observations of
    // views beyond the list are ignored). `distance` and `h` are free in
    // every view; tilt, pan and roll follow the views' flags.
    static ParamLayout build(std::span<const BaViewInput> views, std::size_t reference,
                             std::span<const BaTrack> tracks);

    bool operator==(const ParamLayout&) const = default;
};

}  // namespace ostrel::sor_ba
