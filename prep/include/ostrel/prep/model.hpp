#pragma once
// Triangle meshes of vessels, the operations that put a mesh into the pose
// the rasterisers expect (centred on the origin with the vessel's axis along
// Z), and the orbit camera of the 3D model view, whose axis transform gives
// that pose from the direction the user looks along.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::model {

// A 4 × 4 homogeneous matrix, indexed [row][column].
using Matrix4 = std::array<std::array<double, 4>, 4>;

struct Mesh {
    std::vector<std::array<float, 3>> positions;                  // x, y, z in model units
    std::optional<std::vector<std::array<std::uint8_t, 3>>> colors;  // sRGB red, green, blue per position
    std::optional<std::vector<std::array<float, 2>>> uvs;         // u to the right, v upward, per position
    std::vector<std::uint32_t> indices;                           // three corners per triangle

    // Deep copy of all four lists.
    Mesh clone() const { return *this; }

    // Moves the centre of the bounding box to the origin. Coordinates that
    // are not a number take no part in the box; an empty mesh is unchanged.
    void center();

    // Applies `m` to every position as a homogeneous point: q = m · (x, y, z, 1)
    // divided by q's fourth component unless that is exactly 0.
    void transform(const Matrix4& m);

    bool operator==(const Mesh&) const = default;
};

// Whether the mesh's colour can only come from a UV texture and none is
// given: it has texture coordinates but no vertex colours, so its
// cylindrical unrolling comes out black. A mesh with neither has no colour
// anywhere and is not meant.
bool colour_needs_texture(const Mesh& mesh, bool texture_given);

// A rotation as a quaternion x, y, z, w (w the scalar part).
struct Quaternion {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;

    bool operator==(const Quaternion&) const = default;
};

using Vector3 = std::array<double, 3>;

// View coordinates: the target at the origin, the eye on +z looking along -z,
// x to the right and y up.
struct Orbit {
    Quaternion rotation;        // world to view, unit length
    Vector3 target{0, 0, 0};    // orbited point, world coordinates
    double distance = 0.0;      // eye to target, world units; infinite for an empty mesh

    // Identity rotation around the origin (the mesh is expected centred), at
    // 0.4 times the diagonal of the mesh's bounding box.
    static Orbit reset(const Mesh& mesh);

    // Turns the view by `a` radians about its vertical axis, then by `b`
    // about its horizontal axis. Not renormalised.
    void rotate(double a, double b);

    // Moves the target by -dx along the view's x axis and +dy along its y axis.
    void pan(double dx, double dy);

    // The point in view coordinates.
    Vector3 view(const std::array<float, 3>& point) const;

    // Unit vector from the target towards the eye, in world coordinates.
    Vector3 eye_dir() const;

    // Matrix taking p to S (p - target), where the rotation S turns the eye
    // direction onto +Z.
    Matrix4 axis_transform() const;

    bool operator==(const Orbit&) const = default;
};

// Rotation by +90° about axis 0 (x), 1 (y) or 2 (z), counter-clockwise seen
// from the positive axis: about z, x goes to y. Any other axis is a caller's
// bug and stops the program.
Matrix4 rotate90(int axis);

}  // namespace ostrel::model
