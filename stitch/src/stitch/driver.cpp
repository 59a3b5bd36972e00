#include "ostrel/stitch/stitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/assembly.hpp"
#include "ostrel/stitch/detail/blend.hpp"
#include "ostrel/stitch/detail/distance.hpp"
#include "ostrel/stitch/detail/elastic.hpp"
#include "ostrel/stitch/detail/equalize.hpp"
#include "ostrel/stitch/detail/features.hpp"
#include "ostrel/stitch/detail/joint.hpp"
#include "ostrel/stitch/detail/placement.hpp"
#include "ostrel/stitch/detail/unroll.hpp"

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

// A prepared view without its levelled photograph and masks: what the
// result's reports and profile mask read stays.
void release_pixels(Prepared& view) {
    view.image = Texture();
    std::vector<std::uint8_t>().swap(view.body_mask);
    std::vector<std::uint8_t>().swap(view.full_mask);
    std::vector<std::uint8_t>().swap(view.handle_mask);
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
        auto prepared = prep::prepare_view_with_masks(clone, options);
        if (!prepared) return std::nullopt;
        out.work.prepared.push_back(std::move(prepared->prepared));
    }
    for_detection(out.work.prepared, r, options.diagnostics.profiles);
    auto matched = extract_and_match_prepared(out.work.prepared, options.max_view_angle, options.use_xfeat,
                                              kStitchPatch, options.xfeat_command);
    if (!matched) return std::nullopt;
    out.work.features = std::move(matched->features);
    out.work.pairs = std::move(matched->pairs);
    set_focal(out.work.prepared, out.work.features, r, options.diagnostics.profiles);
    out.placement = place(out.work.features, out.work.pairs, r, options.min_inliers, options.diagnostics.candidates);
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
        fits.push_back(prep::mask_fits(v));
        copies.push_back(prep::working_copy(v, options.max_size));
    }
    return stitch_copies(std::move(copies), fits, options);
}

std::expected<StitchResult, prep::Error> stitch(std::vector<View>&& views, const StitchOptions& options) {
    // Each view becomes its own working copy: a reduced one replaces the
    // full-size photograph at once, one that needs no reduction is kept.
    std::vector<View> copies = std::move(views);
    std::vector<bool> fits;
    for (View& v : copies) {
        fits.push_back(prep::mask_fits(v));
        prep::reduce_to_working_copy(v, options.max_size);
    }
    return stitch_copies(std::move(copies), fits, options);
}

namespace {

// The working copies' preparation, one after the other: each copy's
// prepared view with its vessel mask (A) and its filled mask (B), packed
// until the joint refinement reads them. The first failure ends it, naming
// its view.
struct PreparedCopies {
    std::vector<Prepared> prepared;
    std::vector<PackedMask> masks_a, masks_b;
};
std::expected<PreparedCopies, prep::Error> prepare_copies(std::span<const View> copies, const std::vector<bool>& fits,
                                                          const StitchOptions& options) {
    PreparedCopies out;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (!fits[i])
            return std::unexpected(prep::Error::invalid("mask and photograph differ in size").of_view(i));
        auto prepared = prep::prepare_view_with_masks(copies[i], options);
        if (!prepared) return std::unexpected(std::move(prepared).error().of_view(i));
        out.prepared.push_back(std::move(prepared->prepared));
        out.masks_a.emplace_back(prepared->vessel_mask);
        out.masks_b.emplace_back(prepared->filled_mask);
    }
    return out;
}

// Matching: the joint refinement, or the driver's own road. Fills the
// features and pairs of `work` (whose prepared views the refinement may
// rebuild) and tells whether the refinement's adjustment was accepted.
std::expected<bool, prep::Error> match_views(std::span<const View> copies, PreparedCopies& masks, Work& work,
                                             std::size_t r, const StitchOptions& options, bool debug) {
    bool refined = false;
    auto joint = refine_with_joint_ba(copies, masks.masks_a, masks.masks_b, work.prepared, r, options, kStitchPatch,
                                      true, debug);
    if (!joint) return std::unexpected(prep::Error::invalid(std::move(joint).error()));
    if (*joint) {
        work.features = std::move((*joint)->features);
        work.pairs = std::move((*joint)->pairs);
        refined = (*joint)->refined;
    } else {
        for_detection(work.prepared, r, options.diagnostics.profiles);
        auto matched = extract_and_match_prepared(work.prepared, options.max_view_angle, options.use_xfeat,
                                                  kStitchPatch, options.xfeat_command);
        if (!matched) return std::unexpected(std::move(matched).error());
        work.features = std::move(matched->features);
        work.pairs = std::move(matched->pairs);
    }
    // The preparation's masks serve the joint refinement only.
    std::vector<PackedMask>().swap(masks.masks_a);
    std::vector<PackedMask>().swap(masks.masks_b);
    if (debug)
        for (const auto& [ij, matches] : work.pairs)
            debug_line(fmt::format("pair {}-{}: {} descriptor matches", ij.first, ij.second, matches.size()));
    return refined;
}

// A placement with the reference camera's distance in largest radii.
struct Standing {
    Placement placement;
    double distance_in_radii = 0.0;
};

// The camera distance, when no view's focal length is known: searched from
// the initial placement, then the views prepared again with the focal
// lengths it implies. Nothing when the search does not run or measures
// nothing better than the initial placement (the views' focal lengths are
// then set back to their own).
std::optional<Standing> measure_camera_distance(std::span<const View> copies, Work& work, const Placement& initial,
                                                bool refined, std::size_t r, const StitchOptions& options,
                                                bool debug) {
    const std::size_t n = copies.size();
    // After an accepted adjustment that placed every view, the search
    // runs only when the loop closes badly: an error above 4°, or a
    // closing loop whose every residual is 10° or more (it then has a
    // cost but no error; taking that as a good closure would keep a
    // focal length the loop plainly refutes).
    bool search = true;
    if (refined && placed_count(initial) == n)
        search = closed_loop_error(initial) ? *closed_loop_error(initial) > to_radians(4.0)
                                            : initial.loop_cost.has_value();
    if (!search) return std::nullopt;
    DistanceSearch s{.views = work.prepared, .features = work.features, .pairs = &work.pairs,
                     .reference = r, .min_inliers = options.min_inliers, .debug = debug,
                     .profile_debug = options.diagnostics.profiles,
                     .candidates_debug = options.diagnostics.candidates, .best = std::nullopt};
    auto [factor, searched] = find_camera_distance(s);
    const std::size_t now = placed_count(searched), before = placed_count(initial);
    const double inf = std::numeric_limits<double>::infinity();
    bool measured = searched.loop_cost.has_value();
    if (refined) measured = measured && std::isfinite(factor) && *searched.loop_cost < 0.5;
    measured = measured && (now > before || (now == before && closed_loop_error(searched).value_or(inf) <
                                                                     closed_loop_error(initial).value_or(inf)));
    if (!measured) {
        set_focal(work.prepared, work.features, r, options.diagnostics.profiles);
        return std::nullopt;
    }
    Standing out;
    auto again = reprepare(copies, work.prepared, options, r);
    if (again && debug)
        debug_line(fmt::format("re-prepared with the measured focal length: {} views placed (before {})",
                               placed_count(again->placement), now));
    if (again && placed_count(again->placement) >= now) {
        work = std::move(again->work);
        out.placement = std::move(again->placement);
        out.distance_in_radii = work.prepared[r].rectification.focal / work.prepared[r].rmax();
    } else {
        out.placement = std::move(searched);
        out.distance_in_radii = factor;
    }
    for (Prepared& p : work.prepared) p.focal_source = FocalSource::Loop;
    return out;
}

// The joint adjustment measures a focal length from the views its own
// placement put around the vessel. When the views it rebuilt with that
// focal length leave the reference alone, the measurement rests on no
// placed view but the reference: the views are prepared again at their
// start focal lengths, their features re-located on them, and the
// placement kept. Gives the reference camera's new distance in largest
// radii; nothing when no view's focal length came from the adjustment.
std::expected<std::optional<double>, prep::Error> keep_start_focal(std::span<const View> copies,
                                                                   const std::vector<bool>& fits, Work& work,
                                                                   std::size_t r, const StitchOptions& options) {
    if (std::none_of(work.prepared.begin(), work.prepared.end(),
                     [](const Prepared& p) { return p.focal_source == FocalSource::Joint; }))
        return std::nullopt;
    std::vector<Prepared>().swap(work.prepared);
    auto again = prepare_copies(copies, fits, options);
    if (!again) return std::unexpected(std::move(again).error());
    work.prepared = std::move(again->prepared);
    reproject_features(work.prepared, work.features);
    set_focal(work.prepared, work.features, r, options.diagnostics.profiles);
    return work.prepared[r].rectification.focal / work.prepared[r].rmax();
}

// Final placement: the handles brought up to date with the final cameras,
// then the relaxation. Gives the loop's closing error before relaxation.
std::optional<double> settle_placement(Work& work, Placement& final, std::size_t r, bool debug) {
    update_all_handles(work.prepared);
    const std::optional<double> loop_error = closed_loop_error(final);
    if (debug)
        for (const PlacementEdge& e : final.edges)
            debug_line(fmt::format("pair {}-{}: {} inliers, offset {}°", e.i, e.j, e.inliers.size(),
                                   text::fixed(to_degrees(e.offset), 1)));
    relax(final, r);
    return loop_error;
}

// Unrolling: every placed view rendered onto the reference's surface,
// equalised, blended and assembled into the result.
std::expected<StitchResult, prep::Error> unroll_and_assemble(Work& work, const Standing& standing,
                                                             std::optional<double> loop_error, std::size_t r,
                                                             const StitchOptions& options, bool debug) {
    const std::size_t n = work.prepared.size();
    const Placement& final = standing.placement;
    const Prepared& reference = work.prepared[r];
    // The grid is 2π·rmax of the reference wide: a reference profile wider
    // than its photograph could show would size it beyond any use.
    if (!profile_fits_photograph(reference))
        return std::unexpected(prep::Error::invalid(kProfileTooWide).of_view(r));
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
    // One view at a time, each kept as the band of columns it covers; its
    // levelled photograph and masks are not read again once it is rendered.
    std::vector<ViewLayer> layers;
    for (std::size_t v = 0; v < n; ++v) {
        if (final.angles[v])
            layers.push_back(compact_layer(render_view(context, v, *final.angles[v]), width, height));
        release_pixels(work.prepared[v]);
    }

    if (layers.size() >= 2) {
        std::vector<double> angles;
        for (std::size_t v : placed) angles.push_back(*final.angles[v]);
        equalize_exposure_and_shading(layers, angles, placed, width, height, debug);
    }
    // Seam masks and filled colours are made for one layer at a time.
    const std::size_t levels = blend_level_count(options.blend_levels, width, height);
    const Merged merged = merge_layers(layers, placed, levels, width, height);
    if (!options.view_unrollings) std::vector<ViewLayer>().swap(layers);

    return assemble_result({.placed = placed, .layers = layers, .owner = merged.owner, .covered = merged.covered,
                            .blended = merged.image, .placement = &final, .loop_error = loop_error,
                            .views = work.prepared, .features = work.features, .reference = r, .width = width,
                            .height = height, .camera_distance = standing.distance_in_radii});
}

std::expected<StitchResult, prep::Error> stitch_copies(std::vector<View> copies, const std::vector<bool>& fits,
                                                       const StitchOptions& options) {
    if (copies.empty()) return std::unexpected(prep::Error::invalid("no photographs given"));
    const bool debug = options.diagnostics.stitch;
    const std::size_t n = copies.size();
    const std::size_t r = std::min(options.reference, n - 1);

    auto masks = prepare_copies(copies, fits, options);
    if (!masks) return std::unexpected(std::move(masks).error());
    Work work;
    work.prepared = std::move(masks->prepared);

    const auto refined = match_views(copies, *masks, work, r, options, debug);
    if (!refined) return std::unexpected(refined.error());

    // Initial placement at the views' own focal lengths.
    const bool free = focal_free(options, work.prepared);
    Standing standing{.placement = {},
                      .distance_in_radii = work.prepared[r].rectification.focal / work.prepared[r].rmax()};
    set_focal(work.prepared, work.features, r, options.diagnostics.profiles);
    const Placement initial = place(work.features, work.pairs, r, options.min_inliers, options.diagnostics.candidates);
    standing.placement = initial;

    if (n >= 3 && free)
        if (auto measured = measure_camera_distance(copies, work, initial, *refined, r, options, debug))
            standing = std::move(*measured);
    if (placed_count(standing.placement) < 2) {
        auto kept = keep_start_focal(copies, fits, work, r, options);
        if (!kept) return std::unexpected(std::move(kept).error());
        if (*kept) standing.distance_in_radii = **kept;
    }

    // The working copies are not read after the matching and the
    // re-preparation: the unrolling that follows is the stitch's largest
    // need of memory, so they go first.
    std::vector<View>().swap(copies);

    const std::optional<double> loop_error = settle_placement(work, standing.placement, r, debug);
    return unroll_and_assemble(work, standing, loop_error, r, options, debug);
}

}  // namespace

}  // namespace ostrel::stitch
