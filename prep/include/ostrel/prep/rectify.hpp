#pragma once
// The levelled (rectified) view of a photograph.
//
// A vessel photographed by a hand-held camera shows its symmetry axis tilted
// and away from the image centre. Turning the pinhole camera about its own
// centre until the imaged axis is vertical and runs through the middle column
// of a new image is a homography of the photograph; a `Rectification`
// describes one such levelled view: the photograph's size and principal point,
// a focal length, one rotation and the placement of the new image.
//
// Positions are pixels, x to the right and y downwards; pixel (i, j) covers
// [i, i + 1) × [j, j + 1) and has its centre at (i + 0.5, j + 0.5). Masks are
// flag masks of one byte a pixel, rows from the top, 1 for vessel and 0 for
// background.
//
// Camera model: a photograph point (u, v) has the ray
// r = ((u − cx) / fm, (v − cy) / fm, 1) with the principal point (cx, cy) and
// the map focal length fm (the focal length when finite, else 1e7: an
// orthographic view is treated as a very long lens). The rotation R takes it
// to the levelled ray q = R · r, which has an image when q_z > 1e-9, at the
// frame position fm · (q_x / q_z, q_y / q_z); levelled-view positions are frame
// positions plus the record's origin.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/render/texture.hpp"

namespace ostrel {

// A position in pixels.
struct Point2 {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point2&) const = default;
};

// 3 × 3 rotation, stored by rows.
using Rotation = std::array<std::array<double, 3>, 3>;

// Two points of an imaged axis in photograph pixels. The axis fit puts `a` at
// the upper end of an upright vessel and `b` at the lower one.
struct Line {
    Point2 a;
    Point2 b;

    // "Line { a: (10.0, 2.5), b: (12.0, 300.0) }", each number in the
    // shortest form that reads back to the same value.
    std::string debug() const;

    bool operator==(const Line&) const = default;
};

// "None", or "Some(" and the line's text and ")".
std::string debug(const std::optional<Line>& line);

// Where a focal length came from.
enum class FocalSource : std::uint8_t {
    Manual = 0,        // given for this photograph
    Exif = 1,          // read from the photograph's EXIF data
    Loop = 2,          // measured from the loop of views of a stitch
    Joint = 3,         // refined by the joint adjustment of a stitch
    Default = 4,       // the default lens of 135 mm
    Orthographic = 5,  // an orthographic view
};

// The variant's name: "Manual", "Exif", "Loop", "Joint", "Default" or
// "Orthographic".
std::string debug(FocalSource source);

// An ellipse of the levelled view centred on the axis column: the imaged rim
// or foot of the vessel.
struct Cap {
    double yc = 0.0;       // row of the centre
    double a = 0.0;        // horizontal semi-axis in pixels
    double b = 0.0;        // vertical semi-axis in pixels
    double support = 0.0;  // share of the half-ellipse's samples that lie on the boundary

    bool operator==(const Cap&) const = default;
};

// One levelled view of a photograph. Plain data: a copy copies every field.
struct Rectification {
    std::optional<Cap> rim;   // rim ellipse in levelled-view positions
    std::optional<Cap> foot;  // foot ellipse in levelled-view positions
    double focal = 0.0;       // focal length in pixels; infinite = orthographic (kept so, only the maps use 1e7)
    std::size_t src_width = 0;
    std::size_t src_height = 0;
    Point2 src_center;            // principal point: half the photograph's size
    Rotation rotation{};          // photograph ray → levelled ray, camera tilt included
    std::size_t width = 0;        // levelled view, at least 8
    std::size_t height = 0;       // levelled view, at least 8
    Point2 origin;                // where frame (0, 0) lies in the levelled view; x = width / 2
    Line axis;                    // imaged axis in photograph pixels
    double tilt = 0.0;            // camera tilt in radians composed into the rotation
    double axis_angle = 0.0;      // angle of the imaged axis from the vertical, radians, positive when b is right of a
    FocalSource focal_source = FocalSource::Default;
    // False when the levelling kept the level camera's 0° because neither
    // the level camera nor a rim or foot candidate fitted its foot well
    // enough to count, and no painted band gave a tilt: the tilt was assumed.
    bool tilt_measured = true;
    // True when a measured tilt rests on a foot ellipse at or just below the
    // widest part of a belly, above which the outline narrows: the underside
    // of a wide belly over a narrower foot shows such an ellipse too, deeper
    // than the hidden foot's, and reads as a larger tilt. The outline cannot
    // tell the two apart, so the tilt is uncertain.
    bool tilt_uncertain = false;

    // The levelled-view position of a photograph point; absent when it lies
    // behind the levelled camera.
    std::optional<Point2> to_rect(double x, double y) const;
    // The photograph position of a levelled-view point; absent when it lies
    // behind the photograph's camera.
    std::optional<Point2> to_src(double x, double y) const;

    // The photograph carried into the levelled view: width × height pixels,
    // each sampled bilinearly at its centre's photograph position, `fill`
    // where that position lies outside the photograph. The photograph must
    // not be empty.
    Texture warp_image(const Texture& photo, const std::array<std::uint8_t, 4>& fill) const;

    // The photograph's flag mask carried into the levelled view by nearest
    // neighbour: width × height flags, 0 where the source lies outside. The
    // mask holds src_width × src_height flags; other sizes stop the program.
    std::vector<std::uint8_t> warp_mask(std::span<const std::uint8_t> mask, std::size_t src_width,
                                        std::size_t src_height) const;

    bool operator==(const Rectification&) const = default;
};

namespace rectify {

// Focal length in pixels that the maps use for an orthographic view.
inline constexpr double orthographic_map_focal = 1e7;

// The focal length the maps use: `focal` when finite, else 1e7.
double map_focal(double focal);

// Boundary pixel centres of a width × height flag mask in scan order: vessel
// pixels on the image's edge, beside a horizontal neighbour that is not 1 or
// beside a vertical neighbour that is 0. More than 6000 are thinned evenly
// to exactly 6000, the first one kept.
std::vector<Point2> boundary(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height);

// Frame positions of the points under rotation R (principal point `center`,
// map focal length `focal`); points behind the levelled camera are dropped,
// the others keep their order.
std::vector<Point2> frame(std::span<const Point2> points, const Rotation& rotation, Point2 center, double focal);

// The rotation that turns the plane through the camera centre and the imaged
// axis onto the levelled camera's plane x = 0, so that the axis images onto
// the vertical line through the levelled principal point. Absent when the
// axis' two points give parallel rays. `focal` is finite.
std::optional<Rotation> axis_rotation(const Line& axis, double cx, double cy, double focal);

// Mirror asymmetry of the silhouette levelled about the candidate axis
// through (x0, y_mid) at angle theta from the vertical with half-length
// `half_length`: the mean of the lower half of the bands' squared middle
// offsets relative to the widest band. +∞ when it cannot be computed.
double asymmetry(std::span<const Point2> boundary, double x0, double theta, double y_mid, double half_length,
                 Point2 center, double focal);

// The candidate axis (x0, theta) as a line through (x0, y_mid) of
// half-length `half_length` on each side, a against the direction
// (sin theta, cos theta) and b along it.
Line candidate_axis(double x0, double theta, double y_mid, double half_length);

// Result of a Nelder–Mead search: the best vertex and its value.
struct Minimum {
    std::array<double, 2> point{};
    double value = 0.0;
};

// Nelder–Mead search in two dimensions from the simplex of `start`,
// start + (step[0], 0) and start + (0, step[1]), with at most `iterations`
// iterations; it stops early once the worst and the best value differ by
// less than (|best| + 1) · 1e-12. Values that are not numbers count as +∞.
Minimum nelder_mead(const std::function<double(const std::array<double, 2>&)>& f, std::array<double, 2> start,
                    std::array<double, 2> step, int iterations = 200);

// The imaged symmetry axis of a silhouette: the line about which the
// silhouette levelled with `axis_rotation` is most nearly mirror-symmetric,
// searched from the moment estimate. `boundary` holds the boundary points of
// the mask (`boundary`), whose rows are `width` flags long; `center` is the
// principal point and `focal` a finite focal length in pixels. Absent for
// width 0 or fewer than 16 vessel pixels.
std::optional<Line> fit_axis(std::span<const Point2> boundary, std::span<const std::uint8_t> mask,
                             std::size_t width, Point2 center, double focal);

// The levelled view with rotation R of a photograph of src_width ×
// src_height pixels, sized and placed to hold the framed boundary points with
// a margin. `focal` may be infinite. Absent when no point has an image in
// the levelled camera. The rim and foot ellipses are left absent.
std::optional<Rectification> build(std::span<const Point2> boundary, const Rotation& rotation, double focal,
                                   FocalSource focal_source, std::size_t src_width, std::size_t src_height,
                                   const Line& axis, double tilt);

}  // namespace rectify
}  // namespace ostrel
