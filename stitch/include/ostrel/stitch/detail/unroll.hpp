#pragma once
// Rendering of one placed view into the common cylindrical unrolling grid.
//
// Grid pixel (c, y) of a W × H grid stands for the angle
// A = (c + 0.5) / W · 2π − π and the normalised height t = (y + 0.5) / H.
// A view at angle θ with height map (s, o) and an optional elastic field
// shows there its surface point at the local angle φ = wrap(A − ΔA − θ) and
// the profile row (t − Δt − o) / s · rows + row0, (ΔA, Δt) being the field's
// offset at the pixel. Whether that point is seen, where the photograph
// shows it and its colour are the per-point steps below, which the previews
// use on their own grids as well.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/stitch/detail/elastic.hpp"
#include "ostrel/stitch/detail/layers.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

// The 88° cap of the largest view angle, radians.
inline constexpr double kMaxViewAngleCap = 1.53588974175501;

// The largest view angle of a stitch: the options' `max_view_angle`
// (degrees) in radians, at most 88°.
double largest_view_angle(double max_view_angle_deg);

// What every view of one unrolling shares.
struct UnrollContext {
    std::span<const Prepared> views;
    // Per view: (scale, offset) taking its normalised height to the common one.
    std::span<const std::pair<double, double>> heights;
    // Per view its optional field; an empty span: no view has one.
    std::span<const std::optional<ElasticField>> fields;
    std::size_t width = 0;   // W
    std::size_t height = 0;  // H
    double max_angle = 0.0;  // largest |φ| rendered, radians (see largest_view_angle)
};

// What the previews and the stitch say of a view whose radius profile fails
// `profile_fits_photograph`.
inline constexpr const char* kProfileTooWide = "the vessel's profile is wider than this photograph can show";

// Whether the view's radius profile is one its levelled photograph can
// show: every radius (those that are not numbers aside, as the unrolling's
// size leaves them aside) is finite, no longer than the levelled
// photograph's longer side and, for a perspective view, short of the camera
// distance, which a surface reaching the camera would wrap round. The
// unrollings take their width from the largest radius (2·a·rmax columns for
// a preview, 2π·rmax for a stitch), so a profile that fails this would take
// a width beyond anything the photograph holds: the shared profile gives
// every view the radius-to-height ratio of the reference, and a reference
// whose profile is only a few rows tall (a levelling that squashed or
// cropped its vessel) makes the others tens of thousands of pixels wide.
bool profile_fits_photograph(const Prepared& view);

// The angle at which the view's surface leaves sight at local angle phi and
// profile row rho: 88.5° for an orthographic view; for a perspective one the
// limb of the facing side's radius, narrowed by the local cone that its slope
// describes, less 1.5°.
double limb_angle(const Prepared& view, double phi, double rho);

// A visible surface point of a view, as its photograph shows it.
struct SurfaceSample {
    std::array<float, 3> colour{};  // R, G, B on the 0..255 scale
    double radius = 0.0;            // the surface's radius there, between the two outline radii
    double slope = 0.0;             // its change per row, likewise
    double x = 0.0;                 // where the photograph was read, clamped inside the outline
    double y = 0.0;
};

// The surface point at local angle phi and profile row rho (within the
// profile's rows), when it is seen: inside the limb, its photograph row
// within the outline's rows, its photograph column inside the body and off
// the removed handles. Its colour is read bilinearly from the photograph.
std::optional<SurfaceSample> sample_surface(const Prepared& view, double phi, double rho);

// The weight of a visible point: the squared cosine between the surface
// normal and the ray to the camera (radius and slope from sample_surface),
// at least 0.0001.
float incidence_weight(const Prepared& view, double phi, double rho, double radius, double slope);

// The layer of view `view` placed at angle `theta`: W · H colours and
// weights, 0 where the view shows nothing. The grid's rows are rendered in
// parallel.
ViewLayer render_view(const UnrollContext& context, std::size_t view, double theta);

// The layers of every view with an angle, in increasing view order, each
// reduced to the band of columns it covers (compact_layer); views without
// one get no layer. The views are rendered one after the other.
std::vector<ViewLayer> render_views(const UnrollContext& context, std::span<const std::optional<double>> angles);

}  // namespace ostrel::stitch
