#pragma once
// The radius profile shared by all views of one vessel.
//
// Every photograph sees the same surface of revolution, so the views'
// silhouette radius profiles agree up to each view's image scale and height
// offset. `share_profiles` estimates one robust common profile from all
// prepared views, aligns every view to it and rewrites each view's left and
// right radii from it.
//
// Normalised height: during one call each view v carries an alignment pair
// (offset o, scale s) in pixels of its rectified image; image row y lies at
// the normalised height h = (y − o) / s and a radius of r pixels is r / s.
// The reference view keeps o = its first profile row and s = its number of
// profile rows, so h from 0 to 1 spans the reference's own profile.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

// One view's place on the normalised height: row y is at (y − offset) / scale.
struct Alignment {
    double offset = 0.0;
    double scale = 1.0;

    bool operator==(const Alignment&) const = default;
};

// The common profile: radius / scale on a fixed grid of normalised heights.
struct Shared {
    static constexpr std::size_t kSamples = 1600;

    // Sample k lies at h = (k + 0.5) / 1600 × 1.6 − 0.3: the grid spans h from
    // −0.3 to 1.3.
    std::vector<double> samples = std::vector<double>(kSamples, 0.0);
    double lo = 0.0;  // lowest normalised height the profile covers
    double hi = 1.0;  // highest

    // The normalised height of sample k.
    static double height(std::size_t k);

    // The profile at normalised height h, in units of the scale: linear
    // interpolation between the samples; 0 outside [lo, hi] and wherever the
    // interpolation finds nothing.
    double at(double h) const;
};

// Linear interpolation in `values` at the fractional index x. Nothing when
// the list is empty or x lies outside [−0.5, size − 0.5]; within, x is
// clamped to [0, size − 1].
std::optional<double> interp(std::span<const double> values, double x);

// The alignment of one view to the common profile. `mean` is the view's
// mean radius per profile row ((left + right) / 2), `row0` the rectified row
// at which its profile begins, `start` the pair to search around. Searches a
// coarse and then a fine grid of offsets and scales (the scale kept within
// 0.65 to 1.5 times the number of rows) for the smallest sum of the best
// four fifths of the squared radius residuals; on equal costs the earlier
// candidate, and the start itself, stay.
Alignment align_profile(std::span<const double> mean, double row0, Alignment start, const Shared& shared);

// How the views of one alignment pass are worked: each on its own task
// (the default), or one after another in index order. Both give the same
// bits.
enum class Execution { Parallel, Serial };

// Rebuilds every view's own profile from its outline and camera geometry,
// estimates the common profile over four passes (the reference alone, then
// all views, realigning every other view after each of the first three) and
// rewrites every view's `left_radii`, `right_radii`, `row0` and slopes from
// it: both sides of equal length, at least 2 rows, every radius at least
// 0.5. The reference index is clamped to the last view; an empty list does
// nothing. When no view yields a finite common sample, every view keeps its
// rebuilt own profile.
//
// With `debug` (the program sets it from OSTREL_PROXY_DEBUG), two lines per
// view go to standard error: the own and shared placement with asymmetry,
// residual RMS and radius, then ten residuals down the height.
void share_profiles(std::span<Prepared> views, std::size_t reference, bool debug,
                    Execution execution = Execution::Parallel);

}  // namespace ostrel::stitch
