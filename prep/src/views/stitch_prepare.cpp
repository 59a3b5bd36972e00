#include "ostrel/prep/stitch_prepare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/handles.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/proxy.hpp"

namespace ostrel::prep {

namespace {

constexpr double kOrthographicMm = 100000.0;    // from here on a focal length is orthographic
constexpr double kDefaultMm = 135.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

FocalChoice from_mm(double mm) {
    if (std::isfinite(mm) && mm < kOrthographicMm) return {mm, FocalSource::Manual};
    return {kInfinity, FocalSource::Orthographic};
}

prep::Error no_vessel() { return prep::Error::invalid("no vessel found in a photograph"); }

}  // namespace

FocalChoice choose_focal(const View& view, const StitchOptions& options) {
    if (view.overrides.focal_35mm) return from_mm(*view.overrides.focal_35mm);
    switch (options.focal.kind) {
    case Focal::Kind::Auto:
        // An EXIF value that is not finite is unusable, like a missing one:
        // it would otherwise make the view orthographic under the name Exif.
        if (view.exif_focal_35mm && std::isfinite(*view.exif_focal_35mm) && *view.exif_focal_35mm > 0.0)
            return {*view.exif_focal_35mm, FocalSource::Exif};
        return {kDefaultMm, FocalSource::Default};
    case Focal::Kind::Fixed:
        return from_mm(options.focal.mm);
    case Focal::Kind::Orthographic:
        break;
    }
    return {kInfinity, FocalSource::Orthographic};
}

double focal_pixels(std::size_t w, std::size_t h, double mm) {
    if (!std::isfinite(mm)) return kInfinity;
    const auto w64 = static_cast<std::uint64_t>(w), h64 = static_cast<std::uint64_t>(h);
    const double diagonal = std::sqrt(static_cast<double>(w64 * w64 + h64 * h64));
    return diagonal * (mm / kFilmDiagonalMm);
}

RectifyOverrides rectify_overrides(const View& view, const StitchOptions& options) {
    RectifyOverrides o;
    o.focal = focal_pixels(view.image.width, view.image.height, choose_focal(view, options).mm);
    o.axis = view.overrides.axis;
    if (view.overrides.tilt_deg) o.tilt = to_radians(*view.overrides.tilt_deg);
    o.debug = options.diagnostics.rectify;
    return o;
}

bool removes_handles(const View& view, const StitchOptions& options) {
    return options.remove_handles && !view.overrides.keep_handles;
}

std::vector<std::uint8_t> mask_bits(const Texture& mask) {
    const std::size_t n = mask.width * mask.height;
    std::vector<std::uint8_t> bits(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = mask.data.data() + i * 4;
        const int sum = int{p[0]} + int{p[1]} + int{p[2]};
        bits[i] = p[3] >= 128 && sum > 381 ? 1 : 0;
    }
    return bits;
}

std::expected<PreparedView, prep::Error> prepare_view_with_masks(const View& view, const StitchOptions& options) {
    const Texture& image = view.image;
    const std::size_t w = image.width, h = image.height;
    const bool remove = removes_handles(view, options);

    std::vector<std::uint8_t> vessel;
    if (!view.mask) {
        // The uniform-background rule keeps its largest region whatever it
        // is; on a backdrop with a gradient that is often a fragment of the
        // vessel or of the backdrop. Only a region that can be one whole
        // upright vessel is taken, as detection does, and without the soft
        // contact shadow under its foot.
        std::vector<std::uint8_t> segmented = proxy::segment(image);
        vessel = detect::segment_without_contact_shadow(image, segmented);
        if (!detect::plausible_mask(vessel, w, h))
            return std::unexpected(prep::Error::invalid("no vessel found against a uniform background"));
        // Light paint about as light as the backdrop parts the vessel, and
        // the region kept is one piece of it: refused rather than stitched.
        // The check is put to the rule's own mask, as prepare-photo and the
        // window's conversion put it, so that all three give one verdict.
        auto whole = photo::check_whole_vessel(image, segmented);
        if (!whole) return std::unexpected(whole.error());
        // The outline closed across a missing sherd's gap.
        photo::close_gaps(vessel, *whole);
    } else {
        if (view.mask->width != w || view.mask->height != h)
            return std::unexpected(prep::Error::invalid("mask and photograph differ in size"));
        vessel = mask_bits(*view.mask);
        proxy::keep_largest_component(vessel, w, h);
    }
    if (std::find(vessel.begin(), vessel.end(), std::uint8_t{1}) == vessel.end()) return std::unexpected(no_vessel());

    // A segmented mask is one region without holes already; a given one has
    // its holes filled here.
    std::vector<std::uint8_t> filled = vessel;
    if (view.mask) proxy::fill_holes(filled, w, h);

    const FocalSource source = choose_focal(view, options).source;
    const RectifyOverrides overrides = rectify_overrides(view, options);
    auto rect = rectify::rectify_impl(&image, remove ? vessel : filled, filled, w, h, overrides);
    if (!rect) return std::unexpected(no_vessel());
    // The levelling names its own source; the choice made here is the one kept.
    rect->focal_source = source;

    auto prepared = build_prepared_from_rect(image, vessel, filled, remove, *rect, source);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return PreparedView{std::move(*prepared), std::move(vessel), std::move(filled)};
}

std::expected<Prepared, prep::Error> prepare_view(const View& view, const StitchOptions& options) {
    auto r = prepare_view_with_masks(view, options);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(r->prepared);
}

std::expected<Prepared, prep::Error> build_prepared_from_rect(const Texture& photo,
                                                              std::span<const std::uint8_t> vessel_mask,
                                                              std::span<const std::uint8_t> filled_mask,
                                                              bool remove_handles, const Rectification& r,
                                                              FocalSource focal_source) {
    auto masks = level_masks(photo.width, photo.height, vessel_mask, filled_mask, remove_handles, r);
    if (!masks) return std::unexpected(std::move(masks).error());
    return build_prepared_from_levelled(photo, std::move(*masks), remove_handles, r, focal_source);
}

std::expected<LevelledMasks, prep::Error> level_masks(std::size_t photo_width, std::size_t photo_height,
                                                      std::span<const std::uint8_t> vessel_mask,
                                                      std::span<const std::uint8_t> filled_mask,
                                                      bool remove_handles, const Rectification& r) {
    const std::size_t W = r.width, H = r.height;
    const double axis = r.origin.x;
    LevelledMasks out;
    if (remove_handles) {
        auto split = handles::split(r.warp_mask(vessel_mask, photo_width, photo_height), W, H, axis);
        out.full = std::move(split.full);
        out.body = std::move(split.body);
        out.side = split.side;
    } else {
        out.full = r.warp_mask(filled_mask, photo_width, photo_height);
        out.body = out.full;
    }
    auto proxy = Proxy::from_mask(out.body, W, H, axis);
    if (!proxy) return std::unexpected(no_vessel());
    out.proxy = std::move(*proxy);
    return out;
}

Prepared build_prepared_from_levelled(const Texture& photo, LevelledMasks masks, bool remove_handles,
                                      const Rectification& r, FocalSource focal_source) {
    const std::size_t W = r.width, H = r.height;
    Texture levelled = r.warp_image(photo, {255, 255, 255, 255});
    std::vector<std::uint8_t> full = std::move(masks.full), body = std::move(masks.body);
    const Handedness side = masks.side;
    std::optional<Proxy> proxy = std::move(masks.proxy);

    Prepared p;
    p.rectification = r;
    p.image = std::move(levelled);
    p.body_mask = std::move(body);
    p.full_mask = std::move(full);
    p.handle_mask.assign(W * H, 0);
    p.silhouette_left = proxy->left;
    p.silhouette_right = proxy->right;
    p.cx = proxy->axis;
    p.top_row = proxy->top;
    p.bottom_row = proxy->bottom;
    p.body_proxy = std::move(*proxy);
    p.axis_deg = r.axis_angle * kDegreesPerRadian;
    p.distance = r.focal;
    p.cy = r.origin.y;
    p.row0 = 0.0;
    p.handles_removed = remove_handles;
    p.handedness = side;
    p.focal_source = focal_source;
    p.rebuild_profile();
    return p;
}

}  // namespace ostrel::prep
