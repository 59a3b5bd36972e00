/*
 * Renders rings of synthetic photographs, prepares each view and caches the results in
 * function-local statics. Each named ring is an option set passed through prepare; the two meant
 * for rendering also go through prepare_for_rendering, which updates their handles. Callers share
 * these rings as const references, so a test that alters a view works on the result of copy_of.
 */
#include "ostrel_test/rings.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "ostrel/prep/stitch_prepare.hpp"

namespace ostrel_test::rings {

PreparedRing prepare(const scene::RingOptions& options, std::optional<ostrel::Focal> focal) {
    PreparedRing out{scene::render_ring(options), {}};
    ostrel::StitchOptions settings;
    settings.focal = focal.value_or(ostrel::Focal::fixed(options.focal_mm));
    settings.max_size = 0;
    for (const scene::RingView& rv : out.ring.views) {
        ostrel::View view;
        view.image = rv.rendered.photo;
        view.mask = scene::mask_texture(rv);
        auto prepared = ostrel::prep::prepare_view(view, settings);
        if (!prepared) {
            // ADD_FAILURE is non-fatal, so the loop goes on and later views move up: if view 1 of
            // 3 fails, out.views[1] holds photograph 2 while out.ring.views still has three
            // entries.
            ADD_FAILURE() << prepared.error().message;
            continue;
        }
        out.views.push_back(std::move(*prepared));
    }
    return out;
}

// Copies member by member, so a field added to Prepared must be added here too, or the copy keeps
// its default.
ostrel::Prepared copy_of(const ostrel::Prepared& p) {
    ostrel::Prepared c;
    c.rectification = p.rectification;
    c.image = p.image;
    c.body_mask = p.body_mask;
    c.full_mask = p.full_mask;
    c.handle_mask = p.handle_mask;
    c.silhouette_left = p.silhouette_left;
    c.silhouette_right = p.silhouette_right;
    c.body_proxy = p.body_proxy;
    c.left_radii = p.left_radii;
    c.right_radii = p.right_radii;
    c.left_slopes = p.left_slopes;
    c.right_slopes = p.right_slopes;
    c.cx = p.cx;
    c.top_row = p.top_row;
    c.bottom_row = p.bottom_row;
    c.axis_deg = p.axis_deg;
    c.distance = p.distance;
    c.cy = p.cy;
    c.row0 = p.row0;
    c.handles_removed = p.handles_removed;
    c.handedness = p.handedness;
    c.focal_source = p.focal_source;
    return c;
}

const PreparedRing& painted_pair() {
    // Initialised once, on the first call; a preparation failure is therefore reported only in the
    // test that calls first.
    static const PreparedRing ring = [] {
        constexpr double deg = std::numbers::pi / 180.0;
        scene::RingOptions o;
        o.azimuths = {0.3, 0.3 + 30.0 * deg};
        o.width = 1200;
        o.height = 900;
        o.tilt = 8.0 * deg;
        o.shading = true;
        o.texture.motif_columns = 90;
        o.texture.motif_rows = 24;
        return prepare(o);
    }();
    return ring;
}

namespace {

PreparedRing prepare_for_rendering(const scene::RingOptions& options) {
    PreparedRing ring = prepare(options);
    // Done while the ring is still mutable, as callers get it const.
    for (ostrel::Prepared& p : ring.views) p.update_handles();
    return ring;
}

}  // namespace

const PreparedRing& landmark_barrel() {
    static const PreparedRing ring = [] {
        scene::RingOptions o;
        o.azimuths = {0.4};
        o.tilt = 0.1;
        o.shading = false;
        // Offsets are relative to the view's azimuth of 0.4, so −0.7 lands at −0.3; change both
        // together.
        for (double off : {-0.7, -0.35, 0.0, 0.35, 0.7})
            for (double s : {0.25, 0.5, 0.75})
                o.texture.landmarks.push_back({.azimuth = 0.4 + off, .height = s, .radius = 5.0});
        return prepare_for_rendering(o);
    }();
    return ring;
}

const PreparedRing& plain_cylinder() {
    static const PreparedRing ring = [] {
        scene::RingOptions o;
        o.azimuths = {0.0};
        // In radians, about 5.7°.
        o.tilt = 0.1;
        o.shading = false;
        o.shape = scene::Shape::Cylinder;
        return prepare_for_rendering(o);
    }();
    return ring;
}

}  // namespace ostrel_test::rings
