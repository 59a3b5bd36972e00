// Camera poses of the adjustment: the rotation built from the pose angles,
// the angles read back from a rotation, and the image of the vessel axis.

#include <algorithm>
#include <cmath>

#include "ostrel/core/view_geometry.hpp"
#include "ostrel/stitch/sor_ba/pose.hpp"

namespace ostrel::sor_ba {

Rotation CamPose::rot_rect() const {
    const double ct = std::cos(tilt), st = std::sin(tilt);
    const double cp = std::cos(pan), sp = std::sin(pan);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // Rx(−tilt) · Ry(pan) · Rz(roll), multiplied out.
    return Rotation{{
        {cp * cr, -cp * sr, sp},
        {ct * sr - st * sp * cr, ct * cr + st * sp * sr, st * cp},
        {-ct * sp * cr - st * sr, -st * cr + ct * sp * sr, ct * cp},
    }};
}

double CamPose::focal_px() const {
    return focal_pixels_from_mm(focal_mm, width, height);
}

Line CamPose::axis_line() const {
    const Rotation r = rot_rect();
    const double f = focal_px();
    const double w = static_cast<double>(width), hh = static_cast<double>(height);
    // A ray ((x − w/2) / f, (y − h/2) / f, 1) lies in the plane x = 0 of the
    // vessel frame when row 0 of R takes it to 0.
    const double divisor = std::fabs(r[0][0]) <= 1e-6 ? 1e-6 : r[0][0];
    const auto x_at = [&](double y) { return w / 2.0 - (f * r[0][2] + r[0][1] * (y - hh / 2.0)) / divisor; };
    return Line{{x_at(0.0), 0.0}, {x_at(hh), hh}};
}

PoseCamera PoseCamera::of(const CamPose& pose) {
    return PoseCamera{pose.rot_rect(), pose.focal_px(), static_cast<double>(pose.width) / 2.0,
                      static_cast<double>(pose.height) / 2.0};
}

PoseAngles pose_angles(const Rotation& m) {
    PoseAngles a;
    a.pan = std::asin(std::clamp(m[0][2], -0.999999, 0.999999));
    a.tilt = std::atan2(m[1][2], m[2][2]);
    const double ct = std::cos(a.tilt), st = std::sin(a.tilt);
    a.roll = std::atan2(ct * m[1][0] - st * m[2][0], ct * m[1][1] - st * m[2][1]);
    return a;
}

}  // namespace ostrel::sor_ba
