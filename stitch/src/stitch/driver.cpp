#include "ostrel/stitch/stitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/blend.hpp"
#include "ostrel/stitch/distance.hpp"
#include "ostrel/stitch/elastic.hpp"
#include "ostrel/stitch/equalize.hpp"
#include "ostrel/stitch/features.hpp"
#include "ostrel/stitch/joint.hpp"
#include "ostrel/stitch/placement.hpp"
#include "ostrel/stitch/unroll.hpp"

namespace ostrel::stitch {

namespace {

void debug_line(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::size_t placed_count(const Placement& p) {
    return static_cast<std::size_t>(std::count_if(p.angles.begin(), p.angles.end(), [](const auto& a) { return a.has_value(); }));
}

void update_all_handles(std::span<Prepared> views) {
    tbb::parallel_for(std::size_t{0}, views.size(), [&](std::size_t k) { views[k].update_handles(); });
}

bool focal_free(const StitchOptions& options, std::span<const Prepared> views) {
    if (options.focal.kind != Focal::Kind::Auto) return false;
    return std::all_of(views.begin(), views.end(), [](const Prepared& p) {
        return p.focal_source == FocalSource::Joint || p.focal_source == FocalSource::Default;
    });
}

// Views, features and pairs of a stitch while it runs.
struct Work {
    std::vector<Prepared> prepared;
    std::vector<std::vector<Feature>> features;
    PairMatches pairs;
};

// The views prepared again with the focal lengths their searched distances
// imply, matched and placed; nothing when a step fails.
struct Reprepared {
    Work work;
    Placement placement;
};
std::optional<Reprepared> reprepare(std::span<const View> copies, std::span<const Prepared> searched,
                                    const StitchOptions& options, std::size_t r) {
    Reprepared out;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        View clone = copies[i];
        if (!clone.overrides.focal_35mm) clone.overrides.focal_35mm = measured_focal_35mm(searched[i]);
        auto prepared = prepare_view_with_masks(clone, options);
        if (!prepared) return std::nullopt;
        out.work.prepared.push_back(std::move(prepared->prepared));
    }
    for_detection(out.work.prepared, r);
    auto matched = extract_and_match_prepared(out.work.prepared, options.max_view_angle, options.use_xfeat, 1400);
    if (!matched) return std::nullopt;
    out.work.features = std::move(matched->features);
    out.work.pairs = std::move(matched->pairs);
    set_focal(out.work.prepared, out.work.features, r);
    out.placement = place(out.work.features, out.work.pairs, r, options.min_inliers);
    return out;
}


std::expected<StitchResult, prep::Error> stitch_copies(std::vector<View> copies, const std::vector<bool>& fits,
                                                       const StitchOptions& options);

}  // namespace

std::expected<StitchResult, prep::Error> stitch(std::span<const View> views, const StitchOptions& options) {
    std::vector<View> copies;
    std::vector<bool> fits;
    copies.reserve(views.size());
    for (const View& v : views) {
        fits.push_back(mask_fits(v));
        copies.push_back(working_copy(v, options.max_size));
    }
    return stitch_copies(std::move(copies), fits, options);
}

std::expected<StitchResult, prep::Error> stitch(std::vector<View>&& views, const StitchOptions& options) {
    // Each view becomes its own working copy: a reduced one replaces the
    // full-size photograph at once, one that needs no reduction is kept.
    std::vector<View> copies = std::move(views);
    std::vector<bool> fits;
    for (View& v : copies) {
        fits.push_back(mask_fits(v));
        reduce_to_working_copy(v, options.max_size);
    }
    return stitch_copies(std::move(copies), fits, options);
}

namespace {

std::expected<StitchResult, prep::Error> stitch_copies(std::vector<View> copies, const std::vector<bool>& fits,
                                                       const StitchOptions& options) {
    if (copies.empty()) return std::unexpected(prep::Error::invalid("no photographs given"));
    const bool debug = std::getenv("OSTREL_STITCH_DEBUG") != nullptr;
    const std::size_t n = copies.size();
    const std::size_t r = std::min(options.reference, n - 1);

    // The working copies' preparation, one after the other.
    Work work;
    std::vector<std::vector<std::uint8_t>> masks_a, masks_b;
    for (std::size_t i = 0; i < n; ++i) {
        if (!fits[i])
            return std::unexpected(prep::Error::invalid("mask and photograph differ in size").of_view(i));
        auto prepared = prepare_view_with_masks(copies[i], options);
        if (!prepared) return std::unexpected(std::move(prepared).error().of_view(i));
        work.prepared.push_back(std::move(prepared->prepared));
        masks_a.push_back(std::move(prepared->vessel_mask));
        masks_b.push_back(std::move(prepared->filled_mask));
    }

    // Matching: the joint refinement, or the driver's own road.
    bool refined = false;
    auto joint = refine_with_joint_ba(copies, masks_a, masks_b, work.prepared, r, options, 1400, true, debug);
    if (!joint) return std::unexpected(prep::Error::invalid(std::move(joint).error()));
    if (*joint) {
        work.features = std::move((*joint)->features);
        work.pairs = std::move((*joint)->pairs);
        refined = (*joint)->refined;
    } else {
        for_detection(work.prepared, r);
        auto matched = extract_and_match_prepared(work.prepared, options.max_view_angle, options.use_xfeat, 1400);
        if (!matched) return std::unexpected(std::move(matched).error());
        work.features = std::move(matched->features);
        work.pairs = std::move(matched->pairs);
    }
    if (debug)
        for (const auto& [ij, matches] : work.pairs)
            debug_line(fmt::format("pair {}-{}: {} descriptor matches", ij.first, ij.second, matches.size()));

    // Initial placement at the views' own focal lengths.
    const bool free = focal_free(options, work.prepared);
    double distance_in_radii = work.prepared[r].rectification.focal / work.prepared[r].rmax();
    set_focal(work.prepared, work.features, r);
    const Placement initial = place(work.features, work.pairs, r, options.min_inliers);
    Placement final = initial;

    // The camera distance, when no view's focal length is known.
    if (n >= 3 && free) {
        // After an accepted adjustment that placed every view, the search
        // runs only when the loop closes badly: an error above 4°, or a
        // closing loop whose every residual is 10° or more (it then has a
        // cost but no error; taking that as a good closure would keep a
        // focal length the loop plainly refutes).
        bool search = true;
        if (refined && placed_count(initial) == n)
            search = closed_loop_error(initial) ? *closed_loop_error(initial) > to_radians(4.0)
                                                : initial.loop_cost.has_value();
        if (search) {
            DistanceSearch s{.views = work.prepared, .features = work.features, .pairs = &work.pairs,
                             .reference = r, .min_inliers = options.min_inliers, .debug = debug, .best = std::nullopt};
            auto [factor, searched] = find_camera_distance(s);
            const std::size_t now = placed_count(searched), before = placed_count(initial);
            const double inf = std::numeric_limits<double>::infinity();
            bool measured = searched.loop_cost.has_value();
            if (refined) measured = measured && std::isfinite(factor) && *searched.loop_cost < 0.5;
            measured = measured && (now > before || (now == before && closed_loop_error(searched).value_or(inf) <
                                                                             closed_loop_error(initial).value_or(inf)));
            if (!measured) {
                set_focal(work.prepared, work.features, r);
            } else {
                auto again = reprepare(copies, work.prepared, options, r);
                if (again && debug)
                    debug_line(fmt::format("re-prepared with the measured focal length: {} views placed (before {})",
                                           placed_count(again->placement), now));
                if (again && placed_count(again->placement) >= now) {
                    work = std::move(again->work);
                    final = std::move(again->placement);
                    distance_in_radii = work.prepared[r].rectification.focal / work.prepared[r].rmax();
                } else {
                    final = std::move(searched);
                    distance_in_radii = factor;
                }
                for (Prepared& p : work.prepared) p.focal_source = FocalSource::Loop;
            }
        }
    }

    // The working copies are not read after the matching and the
    // re-preparation: the unrolling that follows is the stitch's largest
    // need of memory, so they go first.
    std::vector<View>().swap(copies);

    // Final placement.
    update_all_handles(work.prepared);
    const std::optional<double> loop_error = closed_loop_error(final);
    if (debug)
        for (const PlacementEdge& e : final.edges)
            debug_line(fmt::format("pair {}-{}: {} inliers, offset {}°", e.i, e.j, e.inliers.size(),
                                   text::fixed(to_degrees(e.offset), 1)));
    relax(final, r);

    // Unrolling.
    const Prepared& reference = work.prepared[r];
    const std::size_t rows = reference.left_radii.size();
    const std::size_t height = std::max<std::size_t>(rows, 2);
    double rmax = 1.0;
    for (double v : reference.left_radii) rmax = std::max(rmax, v);
    for (double v : reference.right_radii) rmax = std::max(rmax, v);
    const std::size_t width = std::max<std::size_t>(static_cast<std::size_t>(std::round(kTwoPi * rmax)), 8);

    const std::vector<std::optional<ElasticField>> fields =
        elastic_fields(n, final, work.features, options.elastic && !final.edges.empty());
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < final.angles.size(); ++i)
        if (final.angles[i]) placed.push_back(i);
    if (placed.empty()) return std::unexpected(prep::Error::invalid("no view could be placed"));
    const UnrollContext context{.views = work.prepared, .heights = final.heights, .fields = fields,
                                .width = width, .height = height,
                                .max_angle = largest_view_angle(options.max_view_angle)};
    std::vector<ViewLayer> layers = render_views(context, final.angles);

    if (layers.size() >= 2) {
        std::vector<double> angles;
        for (std::size_t v : placed) angles.push_back(*final.angles[v]);
        equalize_exposure_and_shading(layers, angles, placed, width, height, debug);
    }
    std::vector<std::uint8_t> covered(width * height, 0);
    for (const ViewLayer& l : layers)
        for (std::size_t p = 0; p < covered.size(); ++p)
            if (l.weight[p] > 0.0f) covered[p] = 1;

    const std::vector<Plane> seams = seam_masks(layers);
    const std::vector<Plane> filled = fill_uncovered(layers);
    const std::size_t levels = blend_level_count(options.blend_levels, width, height);
    const Plane blended = blend(layers, filled, seams, levels, width, height);

    return assemble_result({.placed = placed, .layers = layers, .seams = seams, .covered = covered,
                            .blended = blended, .placement = &final, .loop_error = loop_error,
                            .views = work.prepared, .features = work.features, .reference = r, .width = width,
                            .height = height, .camera_distance = distance_in_radii});
}

}  // namespace

}  // namespace ostrel::stitch
