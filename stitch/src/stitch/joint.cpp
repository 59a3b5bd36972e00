/*
 * Refines the cameras of several prepared views together and rebuilds the views from the result.
 * The main refine_with_joint_ba shares profiles, matches and places the views, then hands tracks,
 * silhouettes and band curves to the optimizer. If its result is accepted, the views are levelled
 * anew and replaced in place, the profiles are shared again, and the features are either matched
 * afresh or reprojected. Views, masks, prepared views and results are parallel lists: index v
 * means the same view in each. Levelling, the step that can fail, is finished for all views before
 * the first one is replaced.
 */
#include "ostrel/stitch/detail/joint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/bands.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/rectify_level.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/placement.hpp"
#include "ostrel/stitch/detail/profile.hpp"
#include "ostrel/stitch/detail/sor_ba.hpp"

namespace ostrel::stitch {

namespace {

constexpr double kLargeTilt = 0.06981317007977318;  // 4°
constexpr double kLargeFocal = 0.2;
constexpr double kBandTiltLimit = 0.4188790204786391;  // 24°
constexpr double kBandConfidence = 1.35;

// The handles are updated after the sharing has finished for the whole set. Each task touches its
// own view, so they can run in parallel.
void reshare(std::span<Prepared> prepared, std::size_t reference, bool profile_debug) {
    share_profiles(prepared, reference, profile_debug);
    tbb::parallel_for(std::size_t{0}, prepared.size(), [&](std::size_t k) { prepared[k].update_handles(); });
}

std::vector<PackedMask> pack(std::span<const std::vector<std::uint8_t>> masks) {
    std::vector<PackedMask> out;
    out.reserve(masks.size());
    for (const auto& m : masks) out.emplace_back(m);
    return out;
}

// Any nonzero byte counts as set, so masks holding 1 and masks holding 255 give the same number.
std::size_t count_set(std::span<const std::uint8_t> mask) {
    return static_cast<std::size_t>(std::count_if(mask.begin(), mask.end(), [](std::uint8_t v) { return v != 0; }));
}

}  // namespace

// The outline used for the adjustment. Without handle removal it is mask_b as it stands. Otherwise
// it is cut from mask_a by keeping one run of pixels per row, the one nearest the rectification
// axis, so that parts standing apart from the body in a row drop out.
std::vector<std::uint8_t> ba_silhouette(const Prepared& view, std::span<const std::uint8_t> mask_a,
                                        std::span<const std::uint8_t> mask_b, std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> b(mask_b.begin(), mask_b.end());
    if (!view.handles_removed) return b;
    std::vector<std::uint8_t> out(width * height, 0);
    const Line& axis = view.rectification.axis;
    const double x0 = axis.a.x, y0 = axis.a.y, x1 = axis.b.x, y1 = axis.b.y;
    // Rows that mask_a does not fully cover stay empty in the result, and a width of 0 gives no
    // rows instead of a division by zero.
    const std::size_t rows = std::min(height, width ? mask_a.size() / width : 0);
    for (std::size_t y = 0; y < rows; ++y) {
        const double row_centre = static_cast<double>(y) + 0.5;
        // The axis position at the row's centre: for an axis from (100, 0) to (120, 200), row 99
        // gives 100 + 99.5 · 20 / 200 = 109.95. An axis whose ends share nearly the same y has no
        // single x per row, so its middle is used and the division avoided.
        const double ax = std::abs(y1 - y0) <= 1e-6 ? (x0 + x1) / 2.0 : x0 + (row_centre - y0) * (x1 - x0) / (y1 - y0);
        const std::uint8_t* in = mask_a.data() + y * width;
        // The run of vessel pixels nearest the axis; the first wins a tie.
        std::size_t best_start = 0, best_end = 0;
        // Infinity lets the first run found be taken whatever its distance. In a row without set
        // pixels best_start and best_end both stay 0 and the fill below writes nothing.
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t x = 0; x < width;) {
            if (!in[x]) {
                ++x;
                continue;
            }
            const std::size_t start = x;
            while (x < width && in[x]) ++x;
            // `end` is the run's last pixel, as the distance needs it; best_end is one past it, as
            // std::fill needs it.
            const std::size_t end = x - 1;
            // An axis inside the run counts as distance 0. With the axis at 50 and runs 10–30 and
            // 60–80, the distances are 20 and 10, so the second run is kept.
            double d = 0.0;
            if (!(ax >= static_cast<double>(start) && ax <= static_cast<double>(end)))
                d = std::min(std::abs(ax - static_cast<double>(start)), std::abs(ax - static_cast<double>(end)));
            if (d < best) {
                best = d;
                best_start = start;
                best_end = end + 1;
            }
        }
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(y * width + best_start),
                  out.begin() + static_cast<std::ptrdiff_t>(y * width + best_end), std::uint8_t{1});
    }
    // The rows were chosen independently, so the runs may form several separate pieces; after the
    // holes are filled, the largest piece is kept.
    proxy::fill_holes(out, width, height);
    if (count_set(out) > 0) proxy::keep_largest_component(out, width, height);
    // Falls back to mask_b when less than half its area is left: against 1000 pixels, 499 are
    // rejected (998 < 1000) and 500 are kept. The minimum of 1 makes an empty result fall back
    // even when mask_b is empty too.
    if (2 * count_set(out) < std::max<std::size_t>(count_set(b), 1)) return b;
    return out;
}

// Curves are found in the levelled image but returned in source pixels, which do not depend on the
// levelling. An empty list means that no field, no tilt or no sufficiently confident tilt was
// found.
std::vector<BandCurve> ba_band_curves(const Prepared& view) {
    const std::size_t n = std::min(view.body_mask.size(), view.handle_mask.size());
    std::vector<std::uint8_t> body(view.body_mask.size(), 0);
    // Only the lowest bit of each mask byte is tested. Body pixels beyond the end of the handle
    // mask stay 0.
    for (std::size_t k = 0; k < n; ++k) body[k] = (view.body_mask[k] & 1) && !(view.handle_mask[k] & 1);
    const auto field = BandField::create(view.image, body, view.cx, view.cy);
    if (!field) return {};
    const double focal = view.rectification.focal;
    const auto tilt = field->estimate_tilt(focal, kBandTiltLimit);
    if (!tilt || tilt->confidence < kBandConfidence) return {};
    std::vector<BandCurve> out;
    for (BandCurve& curve : field->extract_band_points(tilt->tilt, focal, 6)) {
        // Points that cannot be mapped back are left out, so the length is tested after mapping: a
        // curve needs at least six mapped points to be kept.
        BandCurve mapped{{}, curve.strength};
        for (const auto& p : curve.points)
            if (const auto src = view.rectification.to_src(p[0], p[1])) mapped.points.push_back({src->x, src->y});
        if (mapped.points.size() > 5) out.push_back(std::move(mapped));
    }
    return out;
}

// Decides by the largest change over the views, so one view is enough. A focal length going from
// 50 mm to 61 mm changes by 11 / 50 = 0.22 and counts as large; 59 mm gives 0.18 and does not.
bool large_change(std::span<const Prepared> prepared, std::span<const sor_ba::BaViewResult> results) {
    double focal_change = 0.0, tilt_change = 0.0;
    for (std::size_t v = 0; v < std::min(prepared.size(), results.size()); ++v) {
        const Rectification& rect = prepared[v].rectification;
        const double f_old = focal_mm_from_pixels(rect.focal, rect.src_width, rect.src_height);
        // An old focal length that is not positive and finite gives no meaningful ratio; such a
        // view still counts through its tilt.
        if (f_old > 0.0 && std::isfinite(f_old))
            focal_change = std::max(focal_change, std::abs(results[v].focal_mm - f_old) / f_old);
        tilt_change = std::max(tilt_change, std::abs(results[v].tilt - rect.tilt));
    }
    return tilt_change > kLargeTilt || focal_change > kLargeFocal;
}

ViewShape ViewShape::of(const View& view) {
    return {.width = view.image.width, .height = view.image.height, .overrides = view.overrides,
            .exif_focal_35mm = view.exif_focal_35mm};
}

namespace {

// A view's rebuild up to the photograph's pixels: its new levelling and
// its levelled masks, packed while the other views are levelled.
struct Levelled {
    Rectification rect;
    PackedMask full, body;
    Handedness side = Handedness::None;
    Proxy proxy;
};

// Every view levelled by its refined camera, or nothing when one of them
// cannot be: the part of the rebuild that can fail, done for all views
// before any is changed.
std::optional<std::vector<Levelled>> level_all(std::span<const ViewShape> shapes,
                                               std::span<const PackedMask> masks_a,
                                               std::span<const PackedMask> masks_b,
                                               std::span<const Prepared> prepared,
                                               std::span<const sor_ba::BaViewResult> results) {
    std::vector<Levelled> out;
    for (std::size_t v = 0; v < prepared.size(); ++v) {
        // A missing result fails the whole set, since a partly levelled set could not replace the
        // views consistently.
        if (v >= results.size()) return std::nullopt;
        const sor_ba::BaViewResult& r = results[v];
        // Unpacked inside the loop, so the full-size masks of one view are released before the
        // next view's are made.
        const std::vector<std::uint8_t> mask_a = masks_a[v].unpack(), mask_b = masks_b[v].unpack();
        const auto rect = rectify::build_with_rotation(mask_b, shapes[v].width, shapes[v].height, r.rotation,
                                                       r.axis, r.tilt, r.focal_px, r.focal_source);
        if (!rect) return std::nullopt;
        auto masks = prep::level_masks(shapes[v].width, shapes[v].height, mask_a, mask_b,
                                       prepared[v].handles_removed, *rect);
        if (!masks) return std::nullopt;
        out.push_back({*rect, PackedMask(masks->full), PackedMask(masks->body), masks->side, std::move(masks->proxy)});
    }
    return out;
}

// Moves the proxy out of `levelled`, so each entry can be finished once only.
Prepared finish(Levelled& levelled, const View& view, bool handles_removed, FocalSource source) {
    prep::LevelledMasks masks{levelled.full.unpack(), levelled.body.unpack(), levelled.side,
                              std::move(levelled.proxy)};
    return prep::build_prepared_from_levelled(view.image, std::move(masks), handles_removed, levelled.rect, source);
}

}  // namespace

std::optional<std::vector<Prepared>> rebuild_views(std::span<const View> views,
                                                   std::span<const std::vector<std::uint8_t>> masks_a,
                                                   std::span<const std::vector<std::uint8_t>> masks_b,
                                                   std::span<const Prepared> prepared,
                                                   std::span<const sor_ba::BaViewResult> results) {
    std::vector<ViewShape> shapes;
    for (const View& v : views) shapes.push_back(ViewShape::of(v));
    // The packed temporaries live until the end of this statement, long enough for the spans that
    // level_all takes; it returns no reference to them.
    auto levelled = level_all(shapes, pack(masks_a), pack(masks_b), prepared, results);
    if (!levelled) return std::nullopt;
    std::vector<Prepared> rebuilt;
    for (std::size_t v = 0; v < levelled->size(); ++v)
        rebuilt.push_back(finish((*levelled)[v], views[v], prepared[v].handles_removed, results[v].focal_source));
    return rebuilt;
}

// Returns false with `prepared` untouched when any view cannot be levelled.
bool rebuild_views_in_place(std::span<const ViewShape> shapes, const WorkingCopies& copies,
                            std::span<const PackedMask> masks_a, std::span<const PackedMask> masks_b,
                            std::span<Prepared> prepared, std::span<const sor_ba::BaViewResult> results) {
    auto levelled = level_all(shapes, masks_a, masks_b, prepared, results);
    if (!levelled) return false;
    // Nothing can fail from here on: each view is replaced as soon as it
    // is rebuilt, so that two versions of one view at most exist at once.
    for (std::size_t v = 0; v < levelled->size(); ++v) {
        // Fetched one view at a time and released at the end of each pass, so the working images
        // do not pile up.
        const prep::WorkingView working = copies(v);
        // finish builds the complete new view before the assignment, so handles_removed is still
        // read from the old one.
        prepared[v] = finish((*levelled)[v], *working, prepared[v].handles_removed, results[v].focal_source);
    }
    return true;
}

std::expected<std::optional<BaRefined>, std::string> refine_with_joint_ba(
    std::span<const View> views, std::span<const std::vector<std::uint8_t>> masks_a,
    std::span<const std::vector<std::uint8_t>> masks_b, std::span<Prepared> prepared, std::size_t reference,
    const StitchOptions& options, std::size_t max_patch, bool rematch, bool verbose) {
    // The packed masks are temporaries that last until the called overload returns.
    return refine_with_joint_ba(views, pack(masks_a), pack(masks_b), prepared, reference, options, max_patch,
                                rematch, verbose);
}

std::expected<std::optional<BaRefined>, std::string> refine_with_joint_ba(
    std::span<const View> views, std::span<const PackedMask> masks_a, std::span<const PackedMask> masks_b,
    std::span<Prepared> prepared, std::size_t reference, const StitchOptions& options, std::size_t max_patch,
    bool rematch, bool verbose) {
    std::vector<ViewShape> shapes;
    shapes.reserve(views.size());
    for (const View& v : views) shapes.push_back(ViewShape::of(v));
    return refine_with_joint_ba(
        shapes, [&](std::size_t v) { return prep::WorkingView::borrow(views[v]); }, masks_a, masks_b, prepared,
        reference, options, max_patch, rematch, verbose);
}

// Gives an error if matching fails, and nullopt for fewer than two views or a focal length that is
// not finite. Otherwise `refined` tells whether the views were rebuilt; if not, the features and
// pairs come from the first matching. Even then `prepared` has had its profiles shared.
std::expected<std::optional<BaRefined>, std::string> refine_with_joint_ba(
    std::span<const ViewShape> views, const WorkingCopies& copies, std::span<const PackedMask> masks_a,
    std::span<const PackedMask> masks_b, std::span<Prepared> prepared, std::size_t reference,
    const StitchOptions& options, std::size_t max_patch, bool rematch, bool verbose) {
    const std::size_t n = prepared.size();
    if (n < 2) return std::nullopt;
    for (const Prepared& p : prepared)
        if (!std::isfinite(p.rectification.focal)) return std::nullopt;

    // Must come before the matching and before the reference radii are sampled, as both read the
    // prepared views.
    reshare(prepared, reference, options.diagnostics.profiles);
    auto matched = extract_and_match_prepared(prepared, options.max_view_angle, options.use_xfeat, max_patch,
                                                options.xfeat_command);
    if (!matched) return std::unexpected(std::move(matched).error().message);
    Placement placement =
        place(matched->features, matched->pairs, reference, options.min_inliers, options.diagnostics.candidates);
    // Changes the placement in place, so the tracks below are built from the relaxed angles and
    // heights.
    relax(placement, reference);
    std::vector<sor_ba::BaTrack> tracks =
        sor_ba::build_tracks(n, matched->keypoints, placement.angles, placement.heights, placement.edges);

    // Sized beforehand so that each task writes to its own element and no vector grows while tasks
    // run.
    std::vector<std::vector<std::uint8_t>> silhouettes(n);
    std::vector<std::vector<BandCurve>> bands(n);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t v) {
        silhouettes[v] = ba_silhouette(prepared[v], masks_a[v].unpack(), masks_b[v].unpack(), views[v].width,
                                       views[v].height);
        bands[v] = ba_band_curves(prepared[v]);
    });

    const Prepared& ref = prepared[reference];
    // The mean radius of each reference row in units of the profile's height: radii 120 and 130
    // over 500 rows give 125 / 500 = 0.25.
    std::vector<double> samples;
    const std::size_t profile_rows = std::min(ref.left_radii.size(), ref.right_radii.size());
    const double divisor = static_cast<double>(std::max<std::size_t>(ref.left_radii.size(), 1));
    for (std::size_t r = 0; r < profile_rows; ++r)
        samples.push_back((ref.left_radii[r] + ref.right_radii[r]) / 2.0 / divisor);

    // The focal length is measured from features seen by several placed
    // views; with one view placed it would be fitted to the silhouette
    // alone, so it keeps its start value.
    const auto placed = std::count_if(placement.angles.begin(), placement.angles.end(),
                                      [](const std::optional<double>& a) { return a.has_value(); });
    const bool focal_measurable = placed >= 2;

    std::vector<sor_ba::BaViewInput> inputs(n);
    for (std::size_t v = 0; v < n; ++v) {
        const ViewShape& view = views[v];
        sor_ba::BaViewInput& in = inputs[v];
        // A view that was not placed enters without a start angle.
        in.theta0 = v < placement.angles.size() ? placement.angles[v] : std::nullopt;
        in.bands = std::move(bands[v]);
        in.prepared = &prepared[v];
        in.mask = silhouettes[v];
        // row0 and rows are the same origin and scale that turn a row into a feature's t, so both
        // sides measure height alike.
        in.row0 = prepared[v].row0;
        in.rows = static_cast<double>(prepared[v].left_radii.size());
        in.cy = prepared[v].cy;
        in.axis_fixed = view.overrides.axis.has_value();
        in.tilt_fixed = view.overrides.tilt_deg.has_value();
        // The focal length stays free only if nothing else supplies it: no override for the view,
        // the option on Auto, and no positive EXIF value. An EXIF value of 0 counts as absent.
        in.focal_fixed = !focal_measurable || view.overrides.focal_35mm.has_value() ||
                         options.focal.kind != Focal::Kind::Auto ||
                         (view.exif_focal_35mm && *view.exif_focal_35mm > 0.0);
        in.focal_source = prepared[v].focal_source;
    }

    const auto result = sor_ba::optimize(inputs, samples, std::move(tracks), reference, verbose);
    // The silhouettes serve the adjustment only; the views are rebuilt
    // without them.
    std::vector<sor_ba::BaViewInput>().swap(inputs);
    // Swapping with an empty temporary gives the memory back before the rebuild; clear() would
    // keep the capacity.
    std::vector<std::vector<std::uint8_t>>().swap(silhouettes);
    BaRefined out{std::move(matched->features), std::move(matched->pairs), false};
    if (!result || !result->accepted) return out;

    // Has to be measured before the rebuild, which overwrites the old tilt and focal length it
    // compares with.
    const bool large = large_change(prepared, result->views);
    if (!rebuild_views_in_place(views, copies, masks_a, masks_b, prepared, result->views)) return out;
    // The rebuilt views replaced those whose profiles were shared above, so the sharing has to be
    // done again.
    reshare(prepared, reference, options.diagnostics.profiles);

    if (rematch && large) {
        auto again = extract_and_match_prepared(prepared, options.max_view_angle, options.use_xfeat, max_patch,
                                                options.xfeat_command);
        // At this point `prepared` already holds the rebuilt views, also when the error is
        // returned.
        if (!again) return std::unexpected(std::move(again).error().message);
        out.features = std::move(again->features);
        out.pairs = std::move(again->pairs);
    } else {
        // Keeps the first matching's pairs: reprojection moves features but leaves their list
        // positions alone. Those that miss the new surface get a NaN theta.
        reproject_features(prepared, out.features);
    }
    out.refined = true;
    return out;
}

}  // namespace ostrel::stitch
