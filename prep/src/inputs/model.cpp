/*
 * Measures and moves meshes, and keeps the orbit from which one is viewed. The mesh operations
 * rewrite positions in parallel tasks, computing in 64-bit and rounding back to 32-bit. The orbit
 * combines a target, a distance and a world-to-view rotation; changing it leaves the mesh alone.
 * axis_transform turns an orbit into a matrix of the form that Mesh::transform applies.
 */
#include "ostrel/prep/model.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <Eigen/Geometry>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "mesh_box.hpp"

namespace ostrel::model {

namespace detail {

// The fold starts from a box turned inside out, so the first number on an axis replaces both
// bounds. With no positions, or only NaN on an axis, the infinities remain in the result.
Box bounding_box(const std::vector<std::array<float, 3>>& positions) {
    return tbb::parallel_deterministic_reduce(
        tbb::blocked_range<std::size_t>(0, positions.size(), grain), Box{},
        [&](const tbb::blocked_range<std::size_t>& range, Box box) {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                for (std::size_t k = 0; k < 3; ++k) {
                    const double v = positions[i][k];
                    box.min[k] = nan_min(box.min[k], v);
                    box.max[k] = nan_max(box.max[k], v);
                }
            return box;
        },
        [](Box a, const Box& b) {
            for (std::size_t k = 0; k < 3; ++k) {
                a.min[k] = nan_min(a.min[k], b.min[k]);
                a.max[k] = nan_max(a.max[k], b.max[k]);
            }
            return a;
        });
}

}  // namespace detail

// Brings the middle of the bounding box, not the average position, to the origin: x from 2 to 6 is
// shifted by −4 and then runs from −2 to 2.
void Mesh::center() {
    if (positions.empty()) return;
    const detail::Box box = detail::bounding_box(positions);
    std::array<double, 3> c{};
    for (int k = 0; k < 3; ++k) c[k] = (box.min[k] + box.max[k]) / 2.0;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), detail::grain), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i)
            for (int k = 0; k < 3; ++k)
                positions[i][k] = static_cast<float>(static_cast<double>(positions[i][k]) - c[k]);
    });
}

bool colour_needs_texture(const Mesh& mesh, bool texture_given) {
    return mesh.uvs.has_value() && !mesh.colors.has_value() && !texture_given;
}

void Mesh::transform(const Matrix4& m) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), detail::grain), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            // Copied before the position is overwritten, since each row of m needs all the old
            // coordinates. With an affine matrix q[3] is 1; when it is 0 the result is stored
            // undivided.
            const double p[4] = {positions[i][0], positions[i][1], positions[i][2], 1.0};
            double q[4];
            for (int r = 0; r < 4; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3] * p[3];
            for (int k = 0; k < 3; ++k) positions[i][k] = static_cast<float>(q[3] != 0.0 ? q[k] / q[3] : q[k]);
        }
    });
}

namespace {

Eigen::Quaterniond to_eigen(const Quaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }

// R, the rotation matrix of the orbit's quaternion (world to view).
Eigen::Matrix3d rotation_matrix(const Quaternion& q) { return to_eigen(q).toRotationMatrix(); }

Vector3 to_array(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace

// Only the distance depends on the mesh: a 3 × 4 × 12 box has a diagonal of 13 and gives 5.2. The
// target keeps its default and is not moved to the box's middle.
Orbit Orbit::reset(const Mesh& mesh) {
    Orbit orbit;
    const detail::Box box = detail::bounding_box(mesh.positions);
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double extent = box.max[k] - box.min[k];
        sum += extent * extent;
    }
    // An empty box has extents of -inf, so its diagonal is infinite.
    orbit.distance = 0.4 * std::sqrt(sum);
    return orbit;
}

void Orbit::rotate(double a, double b) {
    const Eigen::Quaterniond turn_y(std::cos(a / 2.0), 0.0, std::sin(a / 2.0), 0.0);
    const Eigen::Quaterniond turn_x(std::cos(b / 2.0), std::sin(b / 2.0), 0.0, 0.0);
    // Multiplying from the left makes the turns act about the view's axes, first y and then x,
    // however the model is already turned.
    const Eigen::Quaterniond q = turn_x * turn_y * to_eigen(rotation);
    rotation = {q.x(), q.y(), q.z(), q.w()};
}

// The transpose takes the shift from view axes to world axes. Because view subtracts the target,
// points move by (dx, −dy) on screen, opposite to the target.
void Orbit::pan(double dx, double dy) {
    const Eigen::Vector3d moved =
        Eigen::Vector3d(target[0], target[1], target[2]) +
        rotation_matrix(rotation).transpose() * Eigen::Vector3d(-dx, dy, 0.0);
    target = to_array(moved);
}

Vector3 Orbit::view(const std::array<float, 3>& point) const {
    const Eigen::Vector3d p(point[0], point[1], point[2]);
    return to_array(rotation_matrix(rotation) * (p - Eigen::Vector3d(target[0], target[1], target[2])));
}

Vector3 Orbit::eye_dir() const {
    // Rᵀ (0, 0, 1) is the third row of R.
    return to_array(rotation_matrix(rotation).row(2).transpose());
}

// Moves the target to the origin and turns the eye direction onto +z. For e = (1, 0, 0), c is 0
// and a is (0, −1, 0), which makes a 90° turn about −y.
Matrix4 Orbit::axis_transform() const {
    const Vector3 eye = eye_dir();
    const Eigen::Vector3d e = Eigen::Vector3d(eye[0], eye[1], eye[2]).normalized();
    const double c = e.z();
    const Eigen::Vector3d a(e.y(), -e.x(), 0.0);  // e × (0, 0, 1)
    // A half turn about x takes -z to +z; written exactly rather than from
    // sin(π) and cos(π).
    const Eigen::Matrix3d half_turn = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
    const double epsilon = std::numeric_limits<double>::epsilon();

    Eigen::Matrix3d s = Eigen::Matrix3d::Identity();
    // A shorter cross product gives no usable axis; e then lies almost along z and needs no turn,
    // or a half turn if it points to −z. The inner tests keep acos within its domain when rounding
    // takes c to ±1 or past it.
    if (a.squaredNorm() > epsilon * epsilon) {
        if (c <= -1.0)
            s = half_turn;
        else if (c < 1.0)
            s = Eigen::AngleAxisd(std::acos(c), a / a.norm()).toRotationMatrix();
    } else if (c < 0.0) {
        s = half_turn;
    }

    const Eigen::Vector3d shift = -(s * Eigen::Vector3d(target[0], target[1], target[2]));
    Matrix4 m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = s(i, j);
        m[i][3] = shift[i];
    }
    m[3][3] = 1.0;
    return m;
}

// A right-handed quarter turn: axis 2 takes +x to +y. The check precedes Unit, which needs an
// index from 0 to 2.
Matrix4 rotate90(int axis) {
    if (axis < 0 || axis > 2) invariant_failed("rotate90: axis must be 0, 1 or 2");
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(std::numbers::pi / 2.0, Eigen::Vector3d::Unit(axis)).toRotationMatrix();
    Matrix4 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = r(i, j);
    m[3][3] = 1.0;
    return m;
}

}  // namespace ostrel::model
