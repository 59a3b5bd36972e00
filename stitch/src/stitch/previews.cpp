/*
 * Turns photographs into previews: each view's own flat unrolling, its outline and mask, its
 * profile radii and the camera values estimated for it. The public entry points differ in how a
 * view's reduced working copy is obtained, and pass that step as a callback to one shared routine.
 * That routine prepares the views one after another, refines them jointly or else gives them a
 * shared profile, and then builds the previews in parallel. A view that fails keeps its place as
 * an error, so entry i of the result answers for view i.
 */
#include "ostrel/stitch/preview.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/stitch_prepare.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/assembly.hpp"
#include "ostrel/stitch/detail/joint.hpp"
#include "ostrel/stitch/detail/profile.hpp"
#include "ostrel/stitch/result.hpp"
#include "ostrel/stitch/detail/unroll.hpp"

namespace ostrel::stitch {

namespace {

// The photograph's own unrolling: columns span ±a around the view centre,
// rows are the profile rows; a pixel nothing maps to stays transparent.
Texture own_unrolling(const Prepared& view, double a) {
    double rmax = 1.0;
    for (double v : view.left_radii) rmax = std::max(rmax, v);
    for (double v : view.right_radii) rmax = std::max(rmax, v);
    const std::size_t rows = view.left_radii.size();
    // At the widest row one column spans about one pixel of arc: a = 1.2 and rmax = 100 give 240
    // columns. The floor of two keeps the texture from having no width when a is tiny.
    const auto width = std::max<std::size_t>(static_cast<std::size_t>(std::round(2.0 * a * rmax)), 2);
    const std::size_t height = std::max<std::size_t>(rows, 2);
    FillVector<std::uint8_t> bytes(width * height * 4);
    // Each task writes its own row and no other, so the tasks need no lock. The row is cleared
    // first because pixels without a sample are skipped below.
    tbb::parallel_for(std::size_t{0}, height, [&](std::size_t r) {
        std::uint8_t* row = bytes.data() + r * width * 4;
        std::fill(row, row + width * 4, std::uint8_t{0});
        const double rho = static_cast<double>(r) + view.row0 + 0.5;
        for (std::size_t c = 0; c < width; ++c) {
            // Angles are taken at column centres, so they stay strictly inside ±a: with 240
            // columns and a = 1.2 the first is −1.195 and the last +1.195.
            const double phi = ((static_cast<double>(c) + 0.5) / static_cast<double>(width) * 2.0 - 1.0) * a;
            const auto seen = sample_surface(view, phi, rho);
            if (!seen) continue;
            for (int k = 0; k < 3; ++k) row[4 * c + k] = colour_byte(seen->colour[k]);
            row[4 * c + 3] = 255;
        }
    });
    return Texture::create(width, height, std::move(bytes));
}

}  // namespace

// A tilt the caller gave is not an assumption, and without a finite focal length none is reported.
// Otherwise the tilt counts as assumed when it was not measured, or when it is exactly 0 with
// neither rim nor foot to support it.
bool tilt_assumed(const ViewPreview& preview, bool tilt_given) {
    if (tilt_given || !std::isfinite(preview.focal_px)) return false;
    return !preview.tilt_measured || (!preview.rim && !preview.foot && preview.tilt_deg == 0.0);
}

// An assumed tilt is excluded here, so a preview is never both assumed and uncertain.
bool tilt_uncertain(const ViewPreview& preview, bool tilt_given) {
    return !tilt_given && !tilt_assumed(preview, tilt_given) && preview.tilt_uncertain;
}

// Consumes the prepared view. Of the lengths copied here only the axis is divided by scale; the
// others stay as the prepared view holds them, and scale is stored beside them for conversion.
ViewPreview view_preview(Prepared&& prepared, double scale, const StitchOptions& options) {
    ViewPreview out;
    out.unrolling = own_unrolling(prepared, largest_view_angle(options.max_view_angle));
    auto [first_row, rows] = prepared.outline_rows();
    out.outline_row0 = first_row;
    out.outline.reserve(rows.size());
    // The outline is kept as distances from the axis, not as columns: cx = 200 with edges at 120
    // and 290 gives 80 and 90.
    for (const auto& [lx, rx] : rows) out.outline.emplace_back(prepared.cx - lx, rx - prepared.cx);
    const Texture& photo = prepared.image;
    if (prepared.body_mask.size() != photo.width * photo.height) invariant_failed("texture size mismatch");
    // One byte a pixel: an image of four bytes a pixel would hold the same
    // flags in four times the memory for every preview the window keeps.
    out.mask.resize(prepared.body_mask.size());
    std::transform(prepared.body_mask.begin(), prepared.body_mask.end(), out.mask.begin(),
                   [](std::uint8_t v) { return std::uint8_t{v != 0}; });
    out.handle_flags = prepared.handle_mask;
    const Rectification& rect = prepared.rectification;
    out.focal_px = rect.focal;
    // A focal length that is not finite has no equivalent in millimetres, so infinity is passed on
    // instead of being converted.
    out.focal_35mm = std::isfinite(rect.focal) ? focal_mm_from_pixels(rect.focal, rect.src_width, rect.src_height)
                                               : std::numeric_limits<double>::infinity();
    out.rim = rect.rim;
    out.foot = rect.foot;
    out.axis_x = prepared.cx;
    out.axis_deg = prepared.axis_deg;
    out.tilt_deg = to_degrees(rect.tilt);
    out.tilt_measured = rect.tilt_measured;
    out.tilt_uncertain = rect.tilt_uncertain;
    // Back to the photograph's own pixels: at scale 0.5 a working coordinate of 300 becomes 600.
    out.axis = Line{{rect.axis.a.x / scale, rect.axis.a.y / scale}, {rect.axis.b.x / scale, rect.axis.b.y / scale}};
    out.cy = prepared.cy;
    out.row0 = prepared.row0;
    out.scale = scale;
    out.handles = prepared.handedness;
    out.focal_source = prepared.focal_source;
    // The moves come last because the unrolling, outline and mask above are read from these same
    // members.
    out.photo = std::move(prepared.image);
    out.left = std::move(prepared.left_radii);
    out.right = std::move(prepared.right_radii);
    return out;
}

namespace {

// The previews of `n` views; `working(i)` gives view i's working copy and
// the width of its photograph, or none when its mask has another size. It
// is asked again for the working copies the joint refinement rebuilds
// from, so that no copy outlives its own preparation here; `release()`
// is called once it is asked no more.
template <class Working, class Release>
std::vector<std::expected<ViewPreview, prep::Error>> previews_of(std::size_t n, Working working, Release release,
                                                                 const StitchOptions& options) {
    // One slot for each input view. An empty slot means no outcome yet, which the final loop
    // treats as a broken invariant.
    std::vector<std::optional<std::expected<ViewPreview, prep::Error>>> slots(n);
    // These lists grow together and hold only the views that could be prepared; index[k] leads
    // from position k back to the input. If view 1 of three fails, index is {0, 2}.
    std::vector<ViewShape> shapes;
    std::vector<Prepared> prepared;
    // Each view's two masks, packed: they wait for the joint refinement.
    std::vector<PackedMask> masks_a, masks_b;
    std::vector<std::size_t> index;
    std::vector<double> scales;
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::pair<prep::WorkingView, std::size_t>> copied = working(i);
        if (!copied) {
            slots[i] = std::unexpected(prep::Error::invalid("mask and photograph differ in size").of_view(i));
            continue;
        }
        // The reference points into this iteration's working copy, so whatever is needed later is
        // taken from it before the iteration ends.
        const View& copy = *copied->first;
        auto made = prep::prepare_view_with_masks(copy, options);
        if (!made) {
            slots[i] = std::unexpected(std::move(made).error().of_view(i));
            continue;
        }
        // Working width over photograph width: 1000 from 4000 gives 0.25.
        scales.push_back(static_cast<double>(copy.image.width) / static_cast<double>(copied->second));
        shapes.push_back(ViewShape::of(copy));
        prepared.push_back(std::move(made->prepared));
        masks_a.emplace_back(made->vessel_mask);
        masks_b.emplace_back(made->filled_mask);
        index.push_back(i);
    }
    const auto at = std::find(index.begin(), index.end(), options.reference);
    // The reference option counts input views, while the refinement counts prepared ones: with
    // index {0, 2}, reference 2 becomes position 1. If the reference failed, the first prepared
    // view stands in.
    const std::size_t reference = at == index.end() ? 0 : static_cast<std::size_t>(at - index.begin());
    const bool verbose = options.diagnostics.profiles;

    const WorkingCopies copies = [&](std::size_t k) {
        std::optional<std::pair<prep::WorkingView, std::size_t>> copied = working(index[k]);
        // View index[k] already gave a working copy in the loop above, so getting none now means
        // the callback contradicts itself.
        if (!copied) invariant_failed("a prepared view has a working copy");
        return std::move(copied->first);
    };
    // There are three outcomes: an error, no joint result, or a result whose refined flag says
    // whether the views were rebuilt.
    auto joint = refine_with_joint_ba(shapes, copies, masks_a, masks_b, prepared, reference, options, kPreviewPatch,
                                      false, verbose);
    // The working copies and the preparation's masks serve the joint
    // refinement only: the previews are made from the prepared views.
    release();
    std::vector<PackedMask>().swap(masks_a);
    std::vector<PackedMask>().swap(masks_b);
    if (!joint) {
        // A failed refinement fails all prepared views alike; the errors of views that dropped out
        // earlier stay in their slots.
        for (std::size_t k = 0; k < index.size(); ++k) slots[index[k]] = std::unexpected(prep::Error::invalid(joint.error()));
    } else {
        // Without a joint result the common profile is fitted here instead. Handles are updated
        // afterwards, once the radii have been rewritten.
        if (!*joint) {
            share_profiles(prepared, reference, options.diagnostics.profiles);
            tbb::parallel_for(std::size_t{0}, prepared.size(), [&](std::size_t k) { prepared[k].update_handles(); });
        }
        std::vector<std::expected<ViewPreview, prep::Error>> made(prepared.size());
        const bool rebuilt = *joint && (*joint)->refined;
        // Task k touches only entry k of each list and moves its prepared view away, so prepared
        // must not be read after this loop.
        tbb::parallel_for(std::size_t{0}, prepared.size(), [&](std::size_t k) {
            // A profile wider than the photograph could show would give an
            // own unrolling of that width: the photograph fails instead.
            if (!profile_fits_photograph(prepared[k])) {
                made[k] = std::unexpected(prep::Error::invalid(kProfileTooWide).of_view(index[k]));
                return;
            }
            made[k] = view_preview(std::move(prepared[k]), scales[k], options);
            made[k]->joint_refined = rebuilt;
        });
        for (std::size_t k = 0; k < index.size(); ++k) slots[index[k]] = std::move(made[k]);
    }
    std::vector<std::expected<ViewPreview, prep::Error>> out;
    out.reserve(slots.size());
    for (auto& slot : slots) {
        if (!slot) invariant_failed("every view has a preview or an error");
        out.push_back(std::move(*slot));
    }
    return out;
}

}  // namespace

// The caller's views are left as they are. A working copy is requested afresh at each call and
// nothing is held between calls, so there is nothing to release.
std::vector<std::expected<ViewPreview, prep::Error>> previews(std::span<const View> views,
                                                              const StitchOptions& options) {
    return previews_of(
        views.size(),
        [&](std::size_t i) -> std::optional<std::pair<prep::WorkingView, std::size_t>> {
            if (!prep::mask_fits(views[i])) return std::nullopt;
            return std::pair{prep::working_view(views[i], options.max_size), views[i].image.width};
        },
        [] {}, options);
}

std::vector<std::expected<ViewPreview, prep::Error>> previews(std::vector<View>&& views,
                                                              const StitchOptions& options) {
    // Each view is reduced to its working copy in place as it is first
    // asked for, and lent out from then on.
    std::vector<View> owned = std::move(views);
    // A width is recorded just before its view is reduced. It therefore marks the view as reduced
    // and also keeps the photograph's width, which the reduction would lose.
    std::vector<std::optional<std::size_t>> widths(owned.size());
    return previews_of(
        owned.size(),
        [&](std::size_t i) -> std::optional<std::pair<prep::WorkingView, std::size_t>> {
            View& v = owned[i];
            if (!widths[i]) {
                if (!prep::mask_fits(v)) return std::nullopt;
                widths[i] = v.image.width;
                prep::reduce_to_working_copy(v, options.max_size);
            }
            // The loan points into owned, which must stay alive and unmoved until the release
            // callback frees it.
            return std::pair{prep::WorkingView::borrow(v), *widths[i]};
        },
        [&] { std::vector<View>().swap(owned); }, options);
}

// A view may be made more than once, so make has to return the same view for the same index. Full
// photographs are not kept between calls, which trades repeated work for memory.
std::vector<std::expected<ViewPreview, prep::Error>> previews(std::size_t count,
                                                              const std::function<View(std::size_t)>& make,
                                                              const StitchOptions& options) {
    return previews_of(
        count,
        [&](std::size_t i) -> std::optional<std::pair<prep::WorkingView, std::size_t>> {
            View v = make(i);
            if (!prep::mask_fits(v)) return std::nullopt;
            const std::size_t width = v.image.width;
            prep::reduce_to_working_copy(v, options.max_size);
            // The view is local to this call, so the working copy takes ownership of it instead of
            // borrowing.
            return std::pair{prep::WorkingView::own(std::move(v)), width};
        },
        [] {}, options);
}

}  // namespace ostrel::stitch
