#pragma once
// How a photograph sees a surface of revolution: the limb (the angle about
// the axis, from the side facing the camera, at which the surface turns
// away), the radius between the left and right outlines, and the 35 mm
// equivalent focal length. The prepared views, the matcher's patches and the
// unrolling all use these, so they agree on what a view shows.
//
// Angles about the axis are radians, 0 facing the camera, negative towards
// the left outline. `distance` is the camera's distance to the axis and `r`
// a radius, both in rows of the photograph; an infinite distance is an
// orthographic view. Results are pinned to the bit: the order of operations
// below is part of the contract.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ostrel {

// Diagonal of the 35 mm film frame, millimetres.
inline constexpr double kFilmDiagonalMm = 43.266615;

// The 35 mm equivalent of a focal length of `focal_px` pixels on a
// photograph of width × height pixels: focal_px / hypot(width, height) ·
// 43.266615, in that order.
inline double focal_mm_from_pixels(double focal_px, std::size_t width, std::size_t height) {
    return focal_px / std::hypot(static_cast<double>(width), static_cast<double>(height)) * kFilmDiagonalMm;
}

// The focal length in pixels of the 35 mm equivalent `focal_mm` on a
// photograph of width × height pixels: hypot(width, height) · focal_mm /
// 43.266615, in that order.
inline double focal_pixels_from_mm(double focal_mm, std::size_t width, std::size_t height) {
    return std::hypot(static_cast<double>(width), static_cast<double>(height)) * focal_mm / kFilmDiagonalMm;
}

// The limb of an orthographic view: 88.5°.
inline constexpr double kOrthographicLimb = 1.5446163880149817;
// Margin kept inside a perspective limb: 1.5°.
inline constexpr double kLimbMargin = 0.026179938779914945;
// Bound of the cosines whose arc cosine is taken as a limb angle.
inline constexpr double kLimbCosBound = 0.98;
// Outline slopes beyond this say nothing reliable about the local cone.
inline constexpr double kLimbSlopeBound = 1.5;

// The cosine of a cylinder's limb angle: r / distance within ±0.98.
inline double cylinder_limb_cos(double r, double distance) {
    return std::clamp(r / distance, -kLimbCosBound, kLimbCosBound);
}

// A cylinder's limb angle: acos(cylinder_limb_cos(r, distance)).
inline double cylinder_limb(double r, double distance) { return std::acos(cylinder_limb_cos(r, distance)); }

// The cosine of the limb angle with the outline's slope (radius change per
// row, held within ±1.5) at `dy` rows below the optical centre: the local
// cone's cosine (r − dy · slope) / distance, but never below the cylinder's
// cosine c0 = cylinder_limb_cos(r, distance) nor above max(c0, min(c0 +
// 0.22, 0.85)); then held within ±0.98.
inline double sloped_limb_cos(double c0, double r, double dy, double slope, double distance) {
    const double cone = (r - dy * std::clamp(slope, -kLimbSlopeBound, kLimbSlopeBound)) / distance;
    const double upper = std::max(c0, std::min(c0 + 0.22, 0.85));
    return std::clamp(std::max(c0, std::min(cone, upper)), -kLimbCosBound, kLimbCosBound);
}

// The largest |angle| a perspective view shows on a side of radius r and
// outline slope `slope` at `dy` rows below the optical centre: the arc
// cosine of sloped_limb_cos less the 1.5° margin.
inline double sloped_limb(double r, double dy, double slope, double distance) {
    return std::acos(sloped_limb_cos(cylinder_limb_cos(r, distance), r, dy, slope, distance)) - kLimbMargin;
}

// The weight of the right outline at angle `theta` between the limbs:
// (left_limb + theta) / span within [0, 1], where span is the sum of the
// two limb angles (π for an orthographic view, whose limbs are π/2 here).
inline double limb_weight(double theta, double left_limb, double span) {
    return std::clamp((left_limb + theta) / span, 0.0, 1.0);
}

// The value between the left and the right outline's at weight w:
// left + w · (right − left).
inline double between_limbs(double w, double left, double right) { return left + w * (right - left); }

// The radius at angle `theta` between the outline radii rl and rr.
inline double radius_between_limbs(double theta, double rl, double rr, double left_limb, double span) {
    return between_limbs(limb_weight(theta, left_limb, span), rl, rr);
}

}  // namespace ostrel
