#pragma once
// The models of the bundle adjustment on the surface of revolution: one
// camera pose per photograph relative to the vessel, and the vessel's radius
// profile as a cubic B-spline.
//
// Units and frames. Lengths are profile heights: 1 is the height of the
// vessel's profile. The normalised height t runs from 0 at the top of the
// profile to 1 at its foot, in the sense of image rows. The vessel frame of
// one view has its origin at the camera's optical centre, x to the right, y
// downwards and z away from the camera; the vessel axis is the line x = 0,
// z = distance. The surface point at azimuth α relative to the view and
// height t is p = (ρ(t)·sin α, t − h, distance − ρ(t)·cos α).

#include <array>
#include <utility>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "ostrel/prep/rectify.hpp"

namespace ostrel::sor_ba {

// Where one photograph's camera sits relative to the vessel.
struct CamPose {
    double theta = 0.0;     // azimuth of the view around the axis (rad)
    double distance = 0.0;  // camera to axis, profile heights
    double h = 0.0;         // normalised height of the optical centre
    double tilt = 0.0;      // rad
    double pan = 0.0;       // rad
    double roll = 0.0;      // rad
    double focal_mm = 0.0;  // 35 mm equivalent
    std::size_t width = 0;  // source photograph, pixels
    std::size_t height = 0;

    // Rx(−tilt) · Ry(pan) · Rz(roll): camera directions into the vessel
    // frame; a vessel-frame point p has the camera coordinates Rᵀ·p.
    Rotation rot_rect() const;

    // The image of the vessel axis, as the points at rows 0 and `height`:
    // the image points whose viewing ray lies in the plane x = 0 of the
    // vessel frame. A divisor |R[0][0]| ≤ 1e-6 is taken as +1e-6.
    Line axis_line() const;

    // hypot(width, height) · focal_mm / 43.266615.
    double focal_px() const;

    bool operator==(const CamPose&) const = default;
};

// A vessel-frame point.
using Vec3 = std::array<double, 3>;

// The pinhole camera of one pose, built once and used for many points.
struct PoseCamera {
    Rotation r{};
    double f_px = 0.0;
    double cx = 0.0;  // principal point: half the photograph's size
    double cy = 0.0;

    static PoseCamera of(const CamPose& pose);

    // Depth of a vessel-frame point: the z of Rᵀ·p.
    double depth(const Vec3& p) const { return r[0][2] * p[0] + r[1][2] * p[1] + r[2][2] * p[2]; }

    // The photograph position of a vessel-frame point; none when its depth
    // is at most 1e-4 (such a point gives no residual anywhere). A depth
    // that is not a number passes, so that a broken pose shows in the cost.
    std::optional<Point2> project(const Vec3& p) const {
        const double qz = depth(p);
        if (qz <= 1e-4) return std::nullopt;
        const double qx = r[0][0] * p[0] + r[1][0] * p[1] + r[2][0] * p[2];
        const double qy = r[0][1] * p[0] + r[1][1] * p[1] + r[2][1] * p[2];
        return Point2{f_px * (qx / qz) + cx, f_px * (qy / qz) + cy};
    }
};

// The surface point at azimuth `alpha` relative to the view, height t and
// radius rho, seen from a camera at `distance` whose optical centre is at
// height h.
inline Vec3 surface_point(double alpha, double t, double rho, double distance, double h) {
    return {rho * std::sin(alpha), t - h, distance - rho * std::cos(alpha)};
}

// Pose angles of a rotation: the inverse of `CamPose::rot_rect` (pan taken
// from asin of M[0][2] clamped to ±0.999999).
struct PoseAngles {
    double tilt = 0.0;
    double pan = 0.0;
    double roll = 0.0;
};
PoseAngles pose_angles(const Rotation& m);

// The radius profile ρ(t) = Σ_k B_k(t)·coeffs[k] in profile heights: a
// clamped cubic B-spline with 17 equal spans over [0, 1].
struct ProfileSpline {
    static constexpr std::size_t kCoeffs = 20;
    std::array<double, kCoeffs> coeffs{};

    // The four basis functions that are non-zero at t (clamped to [0, 1]),
    // the coefficient index the first of them multiplies, and their
    // derivatives with respect to t.
    struct Basis {
        std::array<double, 4> values{};
        std::size_t first = 0;
        std::array<double, 4> derivs{};
    };
    static Basis basis_and_deriv(double t);

    // The regularised least-squares fit of radius samples taken at the
    // heights (i + 0.5) / max(n, 2). Coefficients are clamped to
    // [0.01, 2]; a failed factorisation gives the constant 0.2 (NaN samples
    // give NaN coefficients, never a failure).
    static ProfileSpline fit_from_samples(std::span<const double> samples);

    // ρ(t) and ρ'(t), from one evaluation of the basis.
    std::pair<double, double> radius_and_slope(double t) const;
    double radius(double t) const;
    double slope(double t) const;

    bool operator==(const ProfileSpline&) const = default;
};

}  // namespace ostrel::sor_ba
