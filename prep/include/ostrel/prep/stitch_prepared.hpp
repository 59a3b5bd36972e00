#pragma once
// The prepared view of one photograph for multi-view work: the levelled
// photograph with its masks, the outline proxy of the vessel, and a radius
// profile of the vessel as a surface of revolution seen from a finite
// distance.
//
// Camera model. The levelled image is a pinhole image whose rows are
// heights: the vessel axis is the vertical line at column `cx`; the camera
// centre lies at the height of row `cy`, at the horizontal distance
// `distance` from the axis. Lengths (radii, heights, the distance) are pixels
// of the axis plane, the plane through the axis parallel to the image plane;
// in these units the camera distance equals the focal length in pixels. A
// surface point at azimuth theta (0 facing the camera, positive towards
// increasing x), radius r and height z (a row of the axis plane) projects to
//   x = cx + r sin(theta) / (1 − (r / distance) cos(theta)),
//   y = cy + (z − cy) / (1 − (r / distance) cos(theta)).
// A distance that is not finite is an orthographic view: x = cx + r sin(theta),
// y = z.
//
// Profile rows: profile row i covers the axis-plane rows row0 + i to
// row0 + i + 1. A lookup at a real row z interpolates linearly between the
// row centres; rows beyond either end take the end value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel {

// The read-only operations may run concurrently on one record; the three
// that rewrite the profile need exclusive access. The record is moved, never
// copied.
struct Prepared {
    Rectification rectification;         // the rectification the view was built from
    Texture image;                       // the levelled photograph, W × H
    std::vector<std::uint8_t> body_mask; // W × H, the vessel without its handles
    std::vector<std::uint8_t> full_mask; // W × H, the whole vessel
    std::vector<std::uint8_t> handle_mask; // W × H, pixels left out as handle pixels
    std::vector<double> silhouette_left;   // per mask row top_row ..= bottom_row: axis to left outline
    std::vector<double> silhouette_right;  // the same to the right outline
    Proxy body_proxy;                    // outline proxy of body_mask about cx
    std::vector<double> left_radii;      // per profile row, axis-plane pixels
    std::vector<double> right_radii;     // same length as left_radii
    std::vector<double> left_slopes;     // change of the left radius per row, in [−4, 4]
    std::vector<double> right_slopes;
    double cx = 0.0;                     // axis column of the levelled image
    std::size_t top_row = 0;             // first mask row of the proxy
    std::size_t bottom_row = 0;          // last mask row of the proxy (inclusive)
    double axis_deg = 0.0;               // the rectification's axis angle in degrees
    double distance = 0.0;               // camera distance from the axis; not finite = orthographic
    double cy = 0.0;                     // levelled-image row at the camera's height
    double row0 = 0.0;                   // image row at which profile row 0 begins
    bool handles_removed = false;
    Handedness handedness = Handedness::None;
    FocalSource focal_source = FocalSource::Default;

    Prepared() = default;
    Prepared(Prepared&&) = default;
    Prepared& operator=(Prepared&&) = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    // Whether the view is a perspective one (a finite distance).
    bool perspective() const;

    // Recomputes the radius profile (left_radii, right_radii, row0) from the
    // silhouette, corrected for the perspective of the limb and of the rim
    // and foot ends, then the slopes.
    void rebuild_profile();
    // Recomputes left_slopes and right_slopes from the radii.
    void recompute_slopes();

    // (left, right) radius at a real row. Constant time, no allocation.
    std::pair<double, double> radii(double row) const;
    // (left, right) slope at a real row; (0, 0) without slopes.
    std::pair<double, double> slopes(double row) const;
    // The largest silhouette half-width, at least 1.
    double rmax() const;
    // Radius at azimuth theta between the left radius rl and the right one
    // rr of one row, interpolated between the two limbs.
    double radius_at(double theta, double rl, double rr) const;
    // Image column of the surface point at azimuth theta and height row. No
    // visibility test.
    double image_x(double theta, double row) const;
    // The visible surface point (theta, row) seen at the levelled-image point
    // (x, y); absent when the ray misses the model or meets a hidden part.
    std::optional<std::pair<double, double>> locate(double x, double y) const;
    // The column x moved into the body's outline at row y, and whether the
    // body mask is set at that pixel.
    std::pair<bool, double> sample_x_inside(double x, double y) const;

    // The projected model outline: the first image row it reaches and, for
    // that row and every following one it reaches, the (left, right) image
    // columns of the model, gaps interpolated; (0, empty) when the model
    // reaches no row of the image.
    std::pair<std::size_t, std::vector<std::pair<double, double>>> outline_rows() const;
    // Re-derives body_mask, handle_mask and body_proxy from full_mask and the
    // current profile: vessel pixels well outside the model outline are
    // handle candidates, and the handle pixels are found beside the new body
    // when the view names a handle side (none are marked on a view that
    // names none). Leaves every other field as it is, except that a
    // handedness other than None becomes None when the handle mask holds no
    // handle pixel: no side is reported without a handle on it. Needs exclusive access to the
    // record only; views may be updated concurrently.
    void update_handles();
};

namespace prep {

// Slope of every radius: the difference quotient between the entries `half`
// before and after it (fewer at the ends), clamped to [−4, 4]; 0 where that
// window holds one entry only.
std::vector<double> compute_profile_slopes(std::span<const double> radii, std::size_t half);

// 3 × 3 erosion of a width × height mask (flags equal to 1 are set): set
// where the whole neighbourhood is set; pixels on the image border are
// never set.
std::vector<bool> erode(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);
// 3 × 3 dilation, the neighbourhood clipped to the image.
std::vector<bool> dilate(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);

}  // namespace prep
}  // namespace ostrel
