/*
 * Searches for the camera distance, as a multiple of each view's largest radius, at which the
 * views place best. A coarse pass tries a table of factors, then a golden-section search runs
 * between the winner's neighbours. Each trial rewrites the shared views and features in place, so
 * they hold the latest trial, not the best, until the winning factor is set again at the end.
 */
#include "ostrel/stitch/distance.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/profile.hpp"

namespace ostrel::stitch {

namespace {

std::string optional_debug(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", text::debug_number(*v)) : std::string("None");
}

std::size_t placed_views(const Placement& p) {
    std::size_t n = 0;
    for (const auto& a : p.angles) n += a.has_value();
    return n;
}

// A loop cost, absent counting as infinitely bad.
double cost_of(const Placement& p) { return p.loop_cost.value_or(std::numeric_limits<double>::infinity()); }

Placement place_all(const DistanceSearch& s) {
    return place(std::span<const std::vector<Feature>>(s.features.data(), s.features.size()), *s.pairs, s.reference,
                 s.min_inliers);
}

}  // namespace

// Only non-finite distances are replaced; a finite one is kept. The handles come last, each
// parallel step updating its own view alone.
void for_detection(std::span<Prepared> views, std::size_t reference) {
    for (Prepared& v : views)
        if (!std::isfinite(v.distance)) v.distance = 10.0 * v.rmax();
    share_profiles(views, reference);
    tbb::parallel_for(std::size_t{0}, views.size(), [&](std::size_t k) { views[k].update_handles(); });
}

void set_distance(std::span<Prepared> views, std::span<std::vector<Feature>> features, double factor,
                  std::size_t reference) {
    for (Prepared& v : views) {
        const double d = factor * v.rmax();
        const double f = v.rectification.focal;
        v.distance = d;
        v.cy = v.rectification.origin.y;
        // cy restarts from the origin on each call, so repeated trials do not add up. With focal
        // 1000, distance 800 and a tilt whose tangent is 0.1 it moves by 20; an infinite distance
        // must skip this, as the product would not be finite.
        if (std::isfinite(d) && std::isfinite(f)) v.cy += (f - d) * std::tan(v.rectification.tilt);
    }
    share_profiles(views, reference);
    relocate(views, features);
}

void set_focal(std::span<Prepared> views, std::span<std::vector<Feature>> features, std::size_t reference) {
    for (Prepared& v : views) {
        v.distance = v.rectification.focal;
        v.cy = v.rectification.origin.y;
    }
    share_profiles(views, reference);
    relocate(views, features);
}

// More placed views win whatever the cost. On a tie the trial needs a loop cost, strictly below
// the best's if that has one, so equal trials keep the earlier.
bool better_table_trial(const Placement& trial, const BestTrial& best) {
    if (!best) return true;
    const std::size_t now = placed_views(trial), was = placed_views(best->second);
    if (now != was) return now > was;
    return trial.loop_cost && (!best->second.loop_cost || *trial.loop_cost < *best->second.loop_cost);
}

// Gives the cost to minimise, infinite when the trial places fewer views than the best or has no
// loop cost. Extra views alone do not replace a best; the cost must drop.
double judge_refinement_trial(BestTrial& best, double factor, Placement trial) {
    const std::size_t best_placed = best ? placed_views(best->second) : 0;
    if (placed_views(trial) < best_placed) return std::numeric_limits<double>::infinity();
    const double v = cost_of(trial);
    if (!best || v < cost_of(best->second)) best = std::make_pair(factor, std::move(trial));
    return v;
}

double search_distance(DistanceSearch& s, double x) {
    const double factor = 1.0 / x;
    set_distance(s.views, s.features, factor, s.reference);
    return judge_refinement_trial(s.best, factor, place_all(s));
}

// Returns no point: the trial callback has to keep the best. As c² = 1 − c, each step reuses one
// inner point: on 0 to 1 they are 0.382 and 0.618, and if the first is lower the next pair is
// 0.236 and 0.382.
void golden_section(double a, double b, const std::function<double(double)>& trial) {
    constexpr double c = 0.6180339887498949;
    double x1 = b - c * (b - a), x2 = a + c * (b - a);
    double g1 = trial(x1), g2 = trial(x2);
    for (int step = 0; step < 10; ++step) {
        if (g2 > g1) {
            b = x2;
            x2 = x1;
            g2 = g1;
            x1 = b - c * (b - a);
            g1 = trial(x1);
        } else {
            a = x1;
            x1 = x2;
            g1 = g2;
            x2 = a + c * (b - a);
            g2 = trial(x2);
        }
    }
}

void refine_distance(std::size_t k, const std::function<double(double)>& trial) {
    // In reciprocals an infinite neighbour becomes the finite end 0. k must be at least 1, since k
    // - 1 is unsigned; the cap holds the other index at 12 or below.
    const double a = 1.0 / kDistanceTrials[k - 1];
    const double b = 1.0 / kDistanceTrials[std::min<std::size_t>(k, 11) + 1];
    golden_section(a, b, trial);
}

// s.best must be empty on entry, or best_trial could stay 0 without belonging to it.
std::pair<double, Placement> find_camera_distance(DistanceSearch& s) {
    std::size_t best_trial = 0;
    for (std::size_t k = 0; k < std::size(kDistanceTrials); ++k) {
        const double factor = kDistanceTrials[k];
        set_distance(s.views, s.features, factor, s.reference);
        Placement p = place_all(s);
        if (s.debug) {
            const auto error = p.loop_error ? std::optional<double>(to_degrees(*p.loop_error))
                                            : std::nullopt;
            std::fputs(fmt::format("camera distance {}·r: {} views placed, loop cost {}, error {}°\n",
                                   text::fixed(factor, 1), placed_views(p), optional_debug(p.loop_cost),
                                   optional_debug(error))
                           .c_str(),
                       stderr);
        }
        if (better_table_trial(p, s.best)) {
            s.best = std::make_pair(factor, std::move(p));
            best_trial = k;
        }
    }
    if (std::isfinite(s.best->first)) refine_distance(best_trial, [&](double x) { return search_distance(s, x); });
    set_distance(s.views, s.features, s.best->first, s.reference);
    return *s.best;
}

double measured_focal_35mm(const Prepared& view) {
    if (!std::isfinite(view.distance)) return std::numeric_limits<double>::infinity();
    return focal_mm_from_pixels(view.distance, view.rectification.src_width, view.rectification.src_height);
}

}  // namespace ostrel::stitch
