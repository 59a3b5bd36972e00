/*
 * Projects photographs of a vessel onto a shared grid of angle by height, working backwards from
 * grid pixels to photograph pixels. For a grid pixel, the renderer undoes the elastic shift, the
 * view's angle and its height map to get an angle and a profile row in that view. The surface
 * sampler then tests whether the point is visible and reads its colour, and its radius and slope
 * feed the incidence weight. Colour and weight end up in one layer per placed view, where a zero
 * weight marks a pixel the view does not cover.
 */
#include "ostrel/stitch/detail/unroll.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/view_geometry.hpp"
#include "ostrel/prep/stitch_image.hpp"
#include "ostrel/prep/stitch_prepared.hpp"

namespace ostrel::stitch {

namespace {

// The weight of a covered pixel that faces away from the camera.
constexpr float kWeightFloor = 0.0001f;

// The field's offset at the grid position (angle a, height t): bilinear
// between its cells, the columns wrapping around the vessel.
ElasticOffset field_offset(const ElasticField& field, double a, double t) {
    // The cap just below 159 keeps gy0 at 158 or less, so at the last row the blend still has a
    // real pair of rows. For example, t = 0.5 gives gy = 79.5, halfway between rows 79 and 80.
    const double gy = std::min(std::min(t, 1.0) * 159.0, 158.999999999);
    const double gy_floor = std::floor(gy);
    const std::size_t gy0 = saturating_cast<std::size_t>(gy_floor);
    const std::size_t gy1 = std::min<std::size_t>(gy0 + 1, 159);
    const double fy = gy - gy_floor;

    // Angle -π falls on column 0 and angle 0 on column 360. A gx of 719.5 blends columns 719 and
    // 0, which closes the seam.
    const double gx = (a + kPi) / kTwoPi * 720.0;
    const double gx_floor = std::floor(gx);
    // floor(gx) modulo 720 into 0..719, whatever its sign.
    double m = std::fmod(gx_floor, 720.0);
    // fmod keeps the sign of its dividend, so a floor of -1 stays -1 and needs this step to become
    // 719.
    if (m < 0.0) m += 720.0;
    const std::size_t gx0 = std::min<std::size_t>(saturating_cast<std::size_t>(m), 719);
    const std::size_t gx1 = (gx0 + 1) % 720;
    const double fx = gx - gx_floor;

    const ElasticOffset& f00 = field.at(gy0, gx0);
    const ElasticOffset& f01 = field.at(gy0, gx1);
    const ElasticOffset& f10 = field.at(gy1, gx0);
    const ElasticOffset& f11 = field.at(gy1, gx1);
    const auto mix = [&](double v00, double v01, double v10, double v11) {
        return (1.0 - fy) * ((1.0 - fx) * v00 + fx * v01) + fy * ((1.0 - fx) * v10 + fx * v11);
    };
    return {mix(f00.angle, f01.angle, f10.angle, f11.angle), mix(f00.height, f01.height, f10.height, f11.height)};
}

// The perspective limb angle on the facing side, of radius r, cosine
// c0 = cylinder_limb_cos(r, distance) and slope; acos_c0 = acos(c0), known to
// the caller, is reused when the slope leaves the cylinder's limb as it is.
double perspective_limb(const Prepared& view, double rho, double r, double c0, double facing_slope, double acos_c0) {
    // The exact comparison is enough: equal cosines have equal arc cosines, so the shortcut saves
    // work without changing the result.
    const double c = sloped_limb_cos(c0, r, rho - view.cy, facing_slope, view.distance);
    return (c == c0 ? acos_c0 : std::acos(c)) - kLimbMargin;
}

}  // namespace

double largest_view_angle(double max_view_angle_deg) {
    return std::min(to_radians(max_view_angle_deg), kMaxViewAngleCap);
}

bool profile_fits_photograph(const Prepared& view) {
    const double longer = static_cast<double>(std::max(view.image.width, view.image.height));
    const auto fits = [&](double r) {
        // Rows without a radius are NaN and do not count against the profile. Under perspective
        // each remaining radius must be smaller than the camera distance, which keeps the depth
        // divisor in sample_surface above zero.
        if (std::isnan(r)) return true;
        return r <= longer && (!view.perspective() || r < view.distance);
    };
    return std::all_of(view.left_radii.begin(), view.left_radii.end(), fits) &&
           std::all_of(view.right_radii.begin(), view.right_radii.end(), fits);
}

double limb_angle(const Prepared& view, double phi, double rho) {
    if (!view.perspective()) return kOrthographicLimb;
    const auto [r_left, r_right] = view.radii(rho);
    const auto [s_left, s_right] = view.slopes(rho);
    // Only the sign of phi matters here, and zero counts as left, the same choice sample_surface
    // makes.
    const double r = phi > 0.0 ? r_right : r_left;
    const double c0 = cylinder_limb_cos(r, view.distance);
    return perspective_limb(view, rho, r, c0, phi > 0.0 ? s_right : s_left, std::acos(c0));
}

std::optional<SurfaceSample> sample_surface(const Prepared& view, double phi, double rho) {
    const bool perspective = view.perspective();
    const double d = view.distance;
    const auto [r_left, r_right] = view.radii(rho);
    const auto [s_left, s_right] = view.slopes(rho);

    // The limb test. The arc cosines of the two sides' cylinder limbs serve
    // the angular interpolation below as well.
    double alpha_left = kPi / 2.0;
    // These defaults put the orthographic limbs at 90° on either side; perspective replaces them
    // with the cylinder limbs, which lie closer in.
    double alpha_sum = kPi;
    if (perspective) {
        const double c_left = cylinder_limb_cos(r_left, d);
        const double c_right = cylinder_limb_cos(r_right, d);
        alpha_left = std::acos(c_left);
        const double alpha_right = std::acos(c_right);
        const bool right = phi > 0.0;
        const double limb = perspective_limb(view, rho, right ? r_right : r_left, right ? c_right : c_left,
                                             right ? s_right : s_left, right ? alpha_right : alpha_left);
        // Written as a negated "greater than" so that a NaN limb also rejects the point.
        if (!(limb > std::abs(phi))) return std::nullopt;
        alpha_sum = alpha_left + alpha_right;
    } else if (!(kOrthographicLimb > std::abs(phi))) {
        return std::nullopt;
    }

    // The radius and slope between the two outlines: negative angles lie on
    // the left outline's side, positive ones on the right's.
    const double u = limb_weight(phi, alpha_left, alpha_sum);
    const double r = between_limbs(u, r_left, r_right);
    const double sigma = between_limbs(u, s_left, s_right);

    // Where the photograph shows the point: its row, which must lie within
    // the outline's rows, and its column (the image column of the prepared
    // view's model at this very radius).
    const double cos_phi = std::cos(phi);
    // Depth is the point's distance along the viewing axis as a fraction of d. With r = d/4 and
    // phi = 0 it is 0.75, so a row 30 away from cy appears 40 away in the photograph.
    const double depth = perspective ? 1.0 - (r / d) * cos_phi : 1.0;
    const double y_img = perspective ? view.cy + (rho - view.cy) / depth : rho;
    const double top = static_cast<double>(view.top_row);
    const double bottom = static_cast<double>(view.bottom_row);
    if (y_img < top - 0.5 || y_img > bottom + 1.0) return std::nullopt;
    // With rows 10 to 200, y_img from 9.5 to 201 is accepted but read between 11 and 200. The
    // inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires.
    const double y = std::clamp(y_img, top + 1.0, std::max(bottom, top + 1.0));
    const double x_img = perspective ? view.cx + r * std::sin(phi) / depth : view.cx + r * std::sin(phi);

    // The x returned here, not x_img, is used for the handle test and the colour.
    const auto [inside, x] = view.sample_x_inside(x_img, y);
    if (!inside) return std::nullopt;
    if (x >= 0.0 && y >= 0.0) {
        const std::size_t px = saturating_cast<std::size_t>(std::floor(x));
        const std::size_t py = saturating_cast<std::size_t>(std::floor(y));
        if (px < view.image.width && py < view.image.height) {
            const std::size_t k = py * view.image.width + px;
            // The size check also lets an empty handle mask hide nothing.
            if (k < view.handle_mask.size() && view.handle_mask[k] != 0) return std::nullopt;
        }
    }
    const auto rgba = prep::sample(view.image, x, y);
    return SurfaceSample{{rgba[0], rgba[1], rgba[2]}, r, sigma, x, y};
}

float incidence_weight(const Prepared& view, double phi, double rho, double radius, double slope) {
    // Length of the surface normal, which has radial part 1 and axial part -slope.
    const double n = std::sqrt(1.0 + slope * slope);
    const double cos_phi = std::cos(phi);
    double kappa = 0.0;
    if (!view.perspective()) {
        kappa = std::max(0.0, cos_phi / n);
    } else {
        const double d = view.distance;
        const double dz = rho - view.cy;
        // Dot product of that normal with the vector from the point to the camera; zero or less
        // means the surface faces away and kappa stays 0. The ray length below comes from the law
        // of cosines plus the height difference.
        const double q = slope * dz + d * cos_phi - radius;
        if (q > 0.0) {
            const double ray = std::sqrt(dz * dz + radius * radius + d * d - 2.0 * d * radius * cos_phi);
            kappa = std::min(1.0, q / (n * std::max(1e-9, ray)));
        }
    }
    // Squaring favours head-on views: a 60° incidence has cosine 0.5 and weighs 0.25. The floor
    // keeps a covered pixel distinct from the zero of an uncovered one.
    return std::max(static_cast<float>(kappa * kappa), kWeightFloor);
}

ViewLayer render_view(const UnrollContext& context, std::size_t index, double theta) {
    if (index >= context.views.size() || index >= context.heights.size())
        invariant_failed("unrolling: a view index beyond the views or their height maps");
    if (!context.fields.empty() && index >= context.fields.size())
        invariant_failed("unrolling: a view index beyond the elastic fields");
    const Prepared& view = context.views[index];
    // Null both when no fields were given at all and when this view has none; otherwise it points
    // into the context without copying.
    const ElasticField* field =
        context.fields.empty() || !context.fields[index] ? nullptr : &*context.fields[index];
    const auto [scale, offset] = context.heights[index];
    const std::size_t w = context.width;
    const std::size_t h = context.height;
    const double rows = static_cast<double>(view.left_radii.size());
    const double row0 = view.row0;

    ViewLayer layer;
    // The zeros matter, since pixels skipped in the loop below are never written.
    layer.colour.assign(w * h * 3, 0.0f);
    layer.weight.assign(w * h, 0.0f);
    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);

    // Each task writes only its own rows of the two buffers, so no locking is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h, 4), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t y = range.begin(); y != range.end(); ++y) {
            const double t = (static_cast<double>(y) + 0.5) / hd;
            float* colour = layer.colour.data() + y * w * 3;
            float* weight = layer.weight.data() + y * w;
            for (std::size_t c = 0; c < w; ++c) {
                // Angles are taken at pixel centres: a width of 4 gives -135°, -45°, 45° and 135°.
                const double a = (static_cast<double>(c) + 0.5) / wd * kTwoPi - kPi;
                ElasticOffset shift;
                if (field != nullptr) shift = field_offset(*field, a, t);

                // Without the wrap, a pixel at 170° and a view at -170° would differ by 340° and
                // fail the limit below, though they are 20° apart.
                const double phi = wrap_angle_near(a - shift.angle - theta);
                if (std::abs(phi) > context.max_angle) continue;
                // Inverts the height map, so scale must not be zero. With scale 0.5, offset 0.25,
                // no shift, 100 rows and row0 = 20, t = 0.5 lands on row 70.
                const double y_profile = (t - shift.height - offset) / scale * rows + row0;
                if (y_profile < row0 - 0.5 || y_profile > row0 + rows + 0.5) continue;
                // Positions up to half a row outside the profile were let through above; they are
                // pulled to the centre of the first or last row before the profile is read.
                const double rho = std::clamp(y_profile, row0 + 0.5, row0 + rows - 0.5);

                const auto s = sample_surface(view, phi, rho);
                if (!s) continue;
                colour[c * 3 + 0] = s->colour[0];
                colour[c * 3 + 1] = s->colour[1];
                colour[c * 3 + 2] = s->colour[2];
                weight[c] = incidence_weight(view, phi, rho, s->radius, s->slope);
            }
        }
    });
    return layer;
}

std::vector<ViewLayer> render_views(const UnrollContext& context, std::span<const std::optional<double>> angles) {
    // One view at a time, each kept as the band it covers: a whole-grid
    // layer lives only while its view is rendered.
    std::vector<ViewLayer> layers;
    // Views without an angle are skipped, so a layer's position is not its view index: if only the
    // second of three angles is missing, the second layer belongs to view 2.
    for (std::size_t v = 0; v < angles.size(); ++v)
        if (angles[v])
            layers.push_back(compact_layer(render_view(context, v, *angles[v]), context.width, context.height));
    return layers;
}

}  // namespace ostrel::stitch
