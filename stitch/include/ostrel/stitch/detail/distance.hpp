#pragma once
// The camera geometry of the prepared views, and the search for the camera
// distance when no view's focal length is known: the placement of the views
// around the axis depends on how far the camera stood, so distances from
// orthographic down to three vessel radii are tried, the one that places the
// most views with the best loop closure is kept and refined.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/detail/placement.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

// Gives every orthographic view a working distance of ten largest radii
// (its camera row stays), shares the profiles and re-derives the handles.
// `profile_debug` switches on the profile sharing's lines.
void for_detection(std::span<Prepared> views, std::size_t reference, bool profile_debug);

// Puts every camera at `factor` times its view's largest radius (an
// infinite factor is orthographic), moves the camera row with the tilt,
// shares the profiles and locates the features again.
void set_distance(std::span<Prepared> views, std::span<std::vector<Feature>> features, double factor,
                  std::size_t reference, bool profile_debug);

// Puts every camera back at its own focal length and origin row, shares the
// profiles and locates the features again.
void set_focal(std::span<Prepared> views, std::span<std::vector<Feature>> features, std::size_t reference,
               bool profile_debug);

// The distance trials tried first, in units of the largest radius.
inline constexpr double kDistanceTrials[13] = {
    std::numeric_limits<double>::infinity(), 40.0, 25.0, 18.0, 14.0, 11.0, 9.0, 7.5, 6.5, 5.5, 4.5, 3.5, 3.0};

// What a search works on, and the best trial so far.
struct DistanceSearch {
    std::span<Prepared> views;
    std::span<std::vector<Feature>> features;
    const PairMatches* pairs = nullptr;
    std::size_t reference = 0;
    std::size_t min_inliers = 8;
    bool debug = false;  // one line per table trial on standard error
    bool profile_debug = false;     // the profile sharing's lines at every trial
    bool candidates_debug = false;  // the placement's candidate lines at every trial
    std::optional<std::pair<double, Placement>> best;
};

using BestTrial = std::optional<std::pair<double, Placement>>;

// Whether a table trial's placement replaces the best: it places more
// views, or as many with a loop cost below the best's (a best without one
// is beaten by any). On ties the earlier, larger factor stays.
bool better_table_trial(const Placement& trial, const BestTrial& best);

// The refinement's judgement of a trial at `factor`: infinity when it places
// fewer views than the best (which stays); otherwise its loop cost (infinity
// without one), and it becomes the best when that is below the best's.
double judge_refinement_trial(BestTrial& best, double factor, Placement trial);

// One trial of the golden-section refinement at x = 1 / factor: places the
// views at that distance and judges the placement.
double search_distance(DistanceSearch& search, double x);

// The ten narrowing steps of a golden-section search over [a, b], twelve
// evaluations of `trial` in all.
void golden_section(double a, double b, const std::function<double(double)>& trial);

// The golden-section refinement around table trial `best_trial` (1 for 40
// up to 12 for 3.0): over 1 / factor between its two neighbours, the
// nearest trial capped at 3.0.
void refine_distance(std::size_t best_trial, const std::function<double(double)>& trial);

// The whole search: the table, the refinement around its best finite factor
// and the final setting of the best distance. Returns the best factor and
// its placement. Needs at least one view.
std::pair<double, Placement> find_camera_distance(DistanceSearch& search);

// The 35 mm equivalent focal length of a view's current distance; infinite
// for an orthographic view.
double measured_focal_35mm(const Prepared& view);

}  // namespace ostrel::stitch
