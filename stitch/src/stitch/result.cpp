/*
 * Turns a finished assembly into the stitching result: a texture for each placed view, the blended
 * unrolling with its coverage and rotation, a mask drawn from the reference profile, and one
 * report per view. Placement edges are compared with the placed angles twice, once to list links
 * that contradict them and once to find close neighbours that no agreeing edge joins. The second
 * check reads camera heights from the reports, so the reports have to be complete before it runs.
 * Angles are compared in radians and reported in degrees.
 */
#include "ostrel/stitch/result.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/assembly.hpp"
#include "ostrel/stitch/detail/distance.hpp"

namespace ostrel::stitch {

namespace {

Texture rgba_image(std::size_t w, std::size_t h, FillVector<std::uint8_t> bytes) {
    return Texture::create(w, h, std::move(bytes));
}

// Zero bytes are transparent black, so callers write just the pixels that have a colour and leave
// the rest.
FillVector<std::uint8_t> zero_bytes(std::size_t count) {
    FillVector<std::uint8_t> out(count);
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return out;
}

// The texture rotation that centres the covered columns.
double centring_rotation(const std::vector<bool>& covered_columns) {
    const std::size_t w = covered_columns.size();
    const auto k = static_cast<std::size_t>(std::count(covered_columns.begin(), covered_columns.end(), true));
    double c = 0.0;
    // With full coverage the directions cancel out and their mean would be rounding noise. Taking
    // 0.5 as the centre gives a rotation of 0.
    if (k == w) {
        c = 0.5;
    } else {
        double sc = 0.0, ss = 0.0;
        for (std::size_t x = 0; x < w; ++x) {
            if (!covered_columns[x]) continue;
            // Columns are averaged as directions because the texture wraps around. In a width of
            // 100, columns 0 and 99 are neighbours across the seam; a plain mean would put their
            // centre on the opposite side, near 50.
            const double theta = kTwoPi * (static_cast<double>(x) + 0.5) / static_cast<double>(w);
            sc += std::cos(theta);
            ss += std::sin(theta);
        }
        double m = std::atan2(ss, sc);
        if (m < 0.0) m += kTwoPi;
        c = m / kTwoPi;
    }
    // Solves c + r = 0.5 modulo one turn: a centre at 0.25 gives r = 0.25, and one at the seam
    // gives 0.5.
    double r = std::fmod(1.5 - c, 1.0);
    if (r < 0.0) r += 1.0;
    return r;
}

// Draws the reference's silhouette from its radii, with a margin of at least 8 pixels on each
// side. Radii of at most 40.2 give r = 41, a width of 98 and the axis at x = 49.
Texture profile_mask(const Prepared& reference) {
    const auto& left = reference.left_radii;
    const auto& right = reference.right_radii;
    double rmax = 1.0;
    for (double v : left) rmax = std::max(rmax, v);
    for (double v : right) rmax = std::max(rmax, v);
    const auto r = static_cast<std::size_t>(std::ceil(rmax));
    const std::size_t w = 2 * r + 16, h = left.size() + 16;
    std::vector<std::uint8_t> flags(w * h, 0);
    const double cx = static_cast<double>(r) + 8.0;
    // Only rows that have both radii are drawn. The height comes from the left list, which is at
    // least as long as this count, so i + 8 stays inside the image.
    const std::size_t rows = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < rows; ++i) {
        std::uint8_t* row = flags.data() + (i + 8) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const double centre = static_cast<double>(x) + 0.5;
            // A pixel counts when its centre lies in the half-open span: around an axis at 49,
            // radii 2 on the left and 3 on the right fill exactly 5 pixels.
            if (cx - left[i] <= centre && centre < cx + right[i]) row[x] = 1;
        }
    }
    return rgba_image(w, h, bits_to_image(flags));
}

// The edges whose chosen candidate (the first one when none agrees with
// the placement) lies kLinkAgreementDeg or more from the placed angles'
// difference.
std::vector<ContradictedLink> contradicted_links(const Placement& placement) {
    std::vector<ContradictedLink> out;
    const auto& angles = placement.angles;
    for (const PlacementEdge& e : placement.edges) {
        if (e.i >= angles.size() || e.j >= angles.size() || !angles[e.i] || !angles[e.j]) continue;
        // Wrapping keeps the comparison correct across ±180°: views at 170° and −170° are 20°
        // apart, not −340°.
        const double placed = wrap_angle(*angles[e.j] - *angles[e.i]);
        if (std::fabs(wrap_angle(placed - e.offset)) < to_radians(kLinkAgreementDeg)) continue;
        out.push_back({e.i, e.j, to_degrees(placed), to_degrees(wrap_angle(e.offset)), e.inliers.size()});
    }
    // Links with the most inliers come first, and equal counts keep the order of the placement's
    // edges.
    std::stable_sort(out.begin(), out.end(),
                     [](const ContradictedLink& a, const ContradictedLink& b) { return a.inliers > b.inliers; });
    return out;
}

// The camera's height as a share of the profile's rows from its first,
// where the view's levelling measured the tilt the camera row comes from.
std::optional<double> camera_height(const Prepared& v) {
    const Rectification& r = v.rectification;
    if (!v.perspective() || !r.tilt_measured || r.tilt_uncertain || v.left_radii.empty()) return std::nullopt;
    // With cy = 50, row0 = 20 and 100 rows the height is 0.3. The value falls outside 0 to 1 when
    // the camera row lies above or below the profile.
    return (v.cy - v.row0) / static_cast<double>(v.left_radii.size());
}

// The pairs of placed views not taken from different heights that stand
// within kOverlapDeg of each other with no edge between them whose offset
// agrees with their angles.
std::vector<UnmatchedNeighbours> unmatched_neighbours(const Placement& placement,
                                                      std::span<const ViewReport> reports) {
    std::vector<UnmatchedNeighbours> out;
    const auto& angles = placement.angles;
    const auto agreeing_edge = [&](std::size_t a, std::size_t b, double placed) {
        return std::any_of(placement.edges.begin(), placement.edges.end(), [&](const PlacementEdge& e) {
            // An edge may be stored in either direction. One that runs from b to a has its offset
            // negated, so −30° from b to a agrees with b placed 30° after a.
            if ((e.i != a || e.j != b) && (e.i != b || e.j != a)) return false;
            const double offset = e.i == a ? e.offset : -e.offset;
            return std::fabs(wrap_angle(placed - offset)) < to_radians(kLinkAgreementDeg);
        });
    };
    // Starting b after a visits each pair once and never pairs a view with itself.
    for (std::size_t a = 0; a < angles.size() && a < reports.size(); ++a)
        for (std::size_t b = a + 1; b < angles.size() && b < reports.size(); ++b) {
            if (!angles[a] || !angles[b] || from_different_heights(reports[a], reports[b])) continue;
            const double placed = wrap_angle(*angles[b] - *angles[a]);
            // Written as a negated comparison so that a NaN angle is skipped, not listed as a
            // neighbour.
            if (!(std::fabs(placed) < to_radians(kOverlapDeg)) || agreeing_edge(a, b, placed)) continue;
            out.push_back({a, b, to_degrees(placed)});
        }
    return out;
}

}  // namespace

// If either height is unknown the answer is no, so such a pair is still checked for a missing
// match.
bool from_different_heights(const ViewReport& a, const ViewReport& b) {
    return a.camera_height && b.camera_height && std::fabs(*a.camera_height - *b.camera_height) >= kHeightsApart;
}

// Both ends are cut off before the cast because converting a float outside the target range is
// undefined. 254.5 rounds to 255, and 300 also gives 255.
std::uint8_t colour_byte(float v) {
    const float r = std::round(v);  // half away from zero
    if (!(r > 0.0f)) return 0;      // NaN as 0
    if (r >= 255.0f) return 255;
    return static_cast<std::uint8_t>(r);
}

// Expands one flag per pixel to four bytes, white for any non-zero flag and black for zero, opaque
// in both cases.
FillVector<std::uint8_t> bits_to_image(std::span<const std::uint8_t> flags) {
    FillVector<std::uint8_t> out(flags.size() * 4);
    for (std::size_t k = 0; k < flags.size(); ++k) {
        const std::uint8_t v = flags[k] ? 255 : 0;
        out[4 * k] = v;
        out[4 * k + 1] = v;
        out[4 * k + 2] = v;
        out[4 * k + 3] = 255;
    }
    return out;
}

// The placement must be set and the reference must index a view, since both are used unchecked.
// The covered and blended buffers are read for all width × height pixels.
StitchResult assemble_result(const Assembly& in) {
    const std::size_t w = in.width, h = in.height, n = w * h;
    StitchResult out;

    out.owner.assign(in.owner.begin(), in.owner.end());
    if (out.owner.size() != n) invariant_failed("assemble_result: owner map size mismatch");

    // Per-view unrollings, colours after equalisation.
    for (std::size_t k = 0; k < in.placed.size() && k < in.layers.size(); ++k) {
        const ViewLayer& layer = in.layers[k];
        if (!layer_fits(layer, w, h)) invariant_failed("assemble_result: layer size mismatch");
        FillVector<std::uint8_t> bytes = zero_bytes(n * 4);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                // A layer need not hold every texture pixel, so i indexes the layer's own storage
                // while p indexes the full texture. Pixels not held, or without positive weight,
                // stay transparent.
                const std::size_t i = held_index(layer, w, x, y);
                if (i == kNotHeld || !(layer.weight[i] > 0.0f)) continue;
                const std::size_t p = y * w + x;
                for (int c = 0; c < 3; ++c) bytes[4 * p + c] = colour_byte(layer.colour[3 * i + c]);
                bytes[4 * p + 3] = 255;
            }
        out.view_unrollings.emplace_back(in.placed[k], rgba_image(w, h, std::move(bytes)));
    }

    // The unrolling and its covered columns.
    FillVector<std::uint8_t> bytes = zero_bytes(n * 4);
    std::vector<bool> columns(w, false);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = y * w + x;
            if (!in.covered[p]) continue;
            // One covered pixel is enough to count its column, so coverage measures the share of
            // the turn that was seen, not of the area: 750 of 1000 columns give 0.75.
            columns[x] = true;
            for (int c = 0; c < 3; ++c) bytes[4 * p + c] = colour_byte(in.blended[3 * p + c]);
            bytes[4 * p + 3] = 255;
        }
    out.unrolling = rgba_image(w, h, std::move(bytes));
    const auto covered_columns = static_cast<double>(std::count(columns.begin(), columns.end(), true));
    out.coverage = w ? covered_columns / static_cast<double>(w) : 0.0;
    out.rotation = centring_rotation(columns);

    out.mask = profile_mask(in.views[in.reference]);

    const Placement& placement = *in.placement;
    // Every view gets a report, placed or not, so a report's position is its view number. An
    // unplaced view simply has no azimuth.
    for (std::size_t i = 0; i < in.views.size(); ++i) {
        const Prepared& v = in.views[i];
        ViewReport r;
        if (i < placement.angles.size() && placement.angles[i])
            r.azimuth_deg = to_degrees(*placement.angles[i]);
        if (i < placement.links.size()) r.link = placement.links[i];
        r.axis_deg = v.axis_deg;
        r.tilt_deg = to_degrees(v.rectification.tilt);
        r.focal_35mm = measured_focal_35mm(v);
        r.features = i < in.features.size() ? in.features[i].size() : 0;
        for (const PlacementEdge& e : placement.edges) {
            if (e.i != i && e.j != i) continue;
            // Inliers are summed over all edges at this view, including several to the same
            // partner and those the placement contradicts. The tied list names each partner once,
            // hence the sort before unique.
            r.matches += e.inliers.size();
            const std::size_t other = e.i == i ? e.j : e.i;
            if (other != i) r.tied.push_back(other);
        }
        std::sort(r.tied.begin(), r.tied.end());
        r.tied.erase(std::unique(r.tied.begin(), r.tied.end()), r.tied.end());
        r.handles = v.handedness;
        r.focal_source = v.focal_source;
        r.tilt_assumed = !v.rectification.tilt_measured;
        // Uncertainty is reported only for a measured tilt, so it never appears together with the
        // assumed flag.
        r.tilt_uncertain = v.rectification.tilt_measured && v.rectification.tilt_uncertain;
        r.camera_height = camera_height(v);
        out.reports.push_back(r);
    }
    // A closure figure says the ring closed: a placement that no closing
    // link agrees with has none, however small the residuals of the
    // shortcuts across its ring.
    out.ring_closed = placement.ring_closed;
    if (in.loop_error && out.ring_closed) out.loop_error_deg = to_degrees(*in.loop_error);
    out.contradicted_links = contradicted_links(placement);
    out.unmatched_neighbours = unmatched_neighbours(placement, out.reports);
    out.camera_distance = in.camera_distance;
    return out;
}

}  // namespace ostrel::stitch
