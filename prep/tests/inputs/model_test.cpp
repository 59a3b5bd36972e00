/*
 * Checks mesh centring and transforming, the quarter-turn matrices, and the orbit camera that
 * turns a viewpoint into such a matrix. Small hand-made meshes go through the in-place mesh
 * methods, or into Orbit::reset, whose orbit is then turned or panned and read back as an eye
 * direction, view coordinates or an axis transform. That matrix goes back into a mesh or through a
 * local double-precision helper, so the matrix can be judged apart from float storage. Results
 * that need no rounding are compared exactly; those that pass through trigonometry get a small
 * tolerance. Random inputs use fixed seeds, so a failure repeats.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ostrel/prep/model.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::model::Matrix4;
using ostrel::model::Mesh;
using ostrel::model::Orbit;
using ostrel::model::Quaternion;
using ostrel::model::Vector3;
namespace model = ostrel::model;

// NaN is unequal even to itself, so expectations on a coordinate set to this need isnan or a byte
// comparison, not EXPECT_EQ.
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
using ostrel_test::pi;

Mesh points(std::vector<std::array<float, 3>> positions) {
    Mesh m;
    m.positions = std::move(positions);
    return m;
}

// Bits 0, 1 and 2 of the index choose the sign of x, y and z: corner 5 (binary 101) is (0.5, -0.5,
// 0.5). The box is centred on the origin with a diagonal of sqrt(3), which the orbit distances
// below rely on.
Mesh cube_corners() {
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f});
    m.indices = {0, 1, 2};
    return m;
}

// Treats p as a column vector with the translation in column 3. The bottom row is ignored and
// nothing is divided by w, so tests using this check m[3] separately.
Vector3 apply_matrix(const Matrix4& m, const Vector3& p) {
    Vector3 q{};
    for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
    return q;
}

// A tolerance of 0 demands equal values, though -0 still passes for 0.
void expect_near3(const Vector3& a, const Vector3& b, double tol, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << what << " component " << k;
}

// ---------------------------------------------------------------------------
// Mesh

TEST(MeshCenter, BoxCentreMovesToOriginIgnoringNaN) {
    Mesh m = points({{0, 0, 0}, {2, 4, fnan}});
    // The box spans 0 to 2 in x and 0 to 4 in y, so (1, 2) is subtracted. In z the only number is
    // 0, which leaves that centre at 0 instead of letting the NaN spread to the first point.
    m.center();
    EXPECT_EQ(m.positions[0][0], -1.0f);
    EXPECT_EQ(m.positions[0][1], -2.0f);
    EXPECT_EQ(m.positions[0][2], 0.0f);
    EXPECT_EQ(m.positions[1][0], 1.0f);
    EXPECT_EQ(m.positions[1][1], 2.0f);
    EXPECT_TRUE(std::isnan(m.positions[1][2]));
}

TEST(MeshCenter, EmptyMeshUnchangedAndBoxNotMean) {
    Mesh empty;
    empty.center();
    EXPECT_TRUE(empty.positions.empty());

    // Three points at x = 0 and one at x = 10: the box centre is 5, not the mean.
    Mesh m = points({{0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {10, 3, 1}});
    m.center();
    EXPECT_EQ(m.positions[0][0], -5.0f);
    EXPECT_EQ(m.positions[3][0], 5.0f);
    EXPECT_EQ(m.positions[3][1], 1.0f);
    EXPECT_EQ(m.positions[0][2], 0.0f);
}

// The box and the per-position passes run on the pool; the result must not
// depend on how many threads share them.
TEST(MeshCenter, SameBitsForAnyThreadCount) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-3.0f, 5.0f);
    Mesh base;
    for (int i = 0; i < 200000; ++i) base.positions.push_back({d(rng), d(rng), i % 997 == 0 ? fnan : d(rng)});
    base.positions[1234] = {-0.0f, 0.0f, 1.0f};

    auto run = [&](std::size_t threads) {
        // The cap lasts as long as this object, so it must be declared before the mesh calls and
        // stay in scope through both. The 8 used below is a ceiling, not a promise of eight
        // threads.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        Mesh m = base.clone();
        m.center();
        Matrix4 t = model::rotate90(1);
        t[0][3] = 0.25;
        m.transform(t);
        return m;
    };
    const Mesh one = run(1);
    const Mesh many = run(8);
    // Must stop the test on a mismatch, because the memcmp below reads the first mesh's byte count
    // from both buffers.
    ASSERT_EQ(one.positions.size(), many.positions.size());
    // Comparing bytes lets identical NaNs match, which == would reject, and tells -0 from +0,
    // which == would not.
    EXPECT_EQ(std::memcmp(one.positions.data(), many.positions.data(), one.positions.size() * sizeof(one.positions[0])),
              0);
}

TEST(MeshTransform, HomogeneousDivisionOnlyWhenWIsNotZero) {
    struct Case {
        const char* name;
        Matrix4 m;
        std::array<float, 3> expected;
    };
    const Matrix4 translate{{{1, 0, 0, 1}, {0, 1, 0, -2}, {0, 0, 1, 3}, {0, 0, 0, 1}}};
    const Matrix4 halve{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}}};
    // The point (2, 3, 3) becomes (4, 6, 6) with w = 0; dividing would give infinities.
    const Matrix4 w_zero{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 0}}};
    // The bottom row copies x into w, so the divisor depends on the point: here w = 2 and (2, 3,
    // 3) becomes (1, 1.5, 1.5).
    const Matrix4 w_from_x{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}}};
    const Case cases[] = {
        {"translation", translate, {3, 1, 6}},
        {"w = 2 halves", halve, {1, 1.5f, 1.5f}},
        {"w = 0 leaves undivided", w_zero, {4, 6, 6}},
        {"w taken from x", w_from_x, {1, 1.5f, 1.5f}},
    };
    for (const auto& c : cases) {
        Mesh m = points({{2, 3, 3}});
        m.transform(c.m);
        EXPECT_EQ(m.positions[0], c.expected) << c.name;
    }
}

TEST(MeshTransform, CloneIsIndependent) {
    Mesh m = cube_corners();
    m.colors = std::vector<std::array<std::uint8_t, 3>>(8, {1, 2, 3});
    Mesh copy = m.clone();
    // Both the positions and the colours of the source change after the copy is taken, so storage
    // shared by either would show up in the clone: its first x would read 4.5 instead of -0.5.
    m.transform({{{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    (*m.colors)[0] = {9, 9, 9};
    EXPECT_EQ(copy.positions[0][0], -0.5f);
    EXPECT_EQ((*copy.colors)[0], (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(copy.indices, m.indices);
}

TEST(Rotate90, QuarterTurnsCounterClockwiseFromThePositiveAxis) {
    struct Case {
        int axis;
        Vector3 from;
        Vector3 to;
    };
    // Each axis gets the two directions in its plane of turning, which fix the sense of the turn,
    // and its own direction, which must stay put.
    const Case cases[] = {
        {0, {0, 1, 0}, {0, 0, 1}},  {0, {0, 0, 1}, {0, -1, 0}}, {0, {1, 0, 0}, {1, 0, 0}},
        {1, {0, 0, 1}, {1, 0, 0}},  {1, {1, 0, 0}, {0, 0, -1}}, {1, {0, 1, 0}, {0, 1, 0}},
        {2, {1, 0, 0}, {0, 1, 0}},  {2, {0, 1, 0}, {-1, 0, 0}}, {2, {0, 0, 1}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        const Matrix4 m = model::rotate90(c.axis);
        expect_near3(apply_matrix(m, c.from), c.to, 1e-15, "rotate90");
        EXPECT_EQ(m[3], (std::array<double, 4>{0, 0, 0, 1}));
        for (int r = 0; r < 3; ++r) EXPECT_EQ(m[r][3], 0.0);
    }
}

TEST(Rotate90, FourTurnsOfAMeshReturnIt) {
    Mesh m = points({{1, 2, 3}, {-4, 0.5f, 2}});
    const Mesh before = m.clone();
    // Every turn is rounded back to float, so four of them return the points only approximately.
    for (int k = 0; k < 4; ++k) m.transform(model::rotate90(2));
    for (std::size_t i = 0; i < m.positions.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.positions[i][k], before.positions[i][k], 1e-5);
}

// ---------------------------------------------------------------------------
// Orbit

TEST(Orbit, ResetDistanceFromBoxDiagonal) {
    const Orbit cube = Orbit::reset(cube_corners());
    EXPECT_NEAR(cube.distance, 0.4 * std::sqrt(3.0), 1e-15);
    // The scalar part of the quaternion comes last, so this is the identity; {1, 0, 0, 0} further
    // down is a half turn about x.
    EXPECT_EQ(cube.rotation, (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(cube.target, (Vector3{0, 0, 0}));
    expect_near3(cube.eye_dir(), {0, 0, 1}, 0, "eye");

    // With no positions there is no box, and the distance is infinite rather than zero.
    EXPECT_TRUE(std::isinf(Orbit::reset(Mesh{}).distance));
    // NaN coordinates take no part in the box.
    EXPECT_DOUBLE_EQ(Orbit::reset(points({{0, 0, 0}, {3, 4, 0}, {fnan, 2, fnan}})).distance, 0.4 * 5.0);
    EXPECT_DOUBLE_EQ(Orbit::reset(points({{0, 0, 0}, {3, 4, 0}, {fnan, fnan, fnan}})).distance, 0.4 * 5.0);
}

TEST(Orbit, RotateTurnsInViewSpace) {
    Orbit o = Orbit::reset(cube_corners());
    o.rotate(pi / 2, 0);
    expect_near3(o.eye_dir(), {-1, 0, 0}, 1e-15, "eye after a quarter turn about the vertical");
    // The world point on the eye's side lies on the view's +z axis.
    expect_near3(o.view({-1, 0, 0}), {0, 0, 1}, 1e-15, "view");

    // The horizontal turn is applied after (left of) the vertical one, in view space.
    Orbit p = Orbit::reset(cube_corners());
    p.rotate(0, pi / 2);
    expect_near3(p.eye_dir(), {0, 1, 0}, 1e-15, "eye after a quarter turn about the horizontal");
    // The eye now lies on world +y, so a turn about the world's vertical would leave it there.
    // Reaching -x shows that the turn is about the view's own vertical.
    p.rotate(pi / 2, 0);
    expect_near3(p.eye_dir(), {-1, 0, 0}, 1e-15, "vertical turn after a horizontal one");
}

TEST(Orbit, PanMovesTargetWithinViewPlane) {
    Orbit o = Orbit::reset(cube_corners());
    // The two signs differ: a positive first argument moves the target against the view's x axis,
    // a positive second one moves it along the view's y axis. The amounts are world units, not
    // scaled by the distance.
    o.pan(1, 0);
    expect_near3(o.target, {-1, 0, 0}, 0, "pan right");
    o.pan(0, 2);
    expect_near3(o.target, {-1, 2, 0}, 0, "pan up");
    expect_near3(o.view({-1, 2, 0}), {0, 0, 0}, 0, "target in view coordinates");

    Orbit turned = Orbit::reset(cube_corners());
    turned.rotate(pi / 2, 0);  // the view's x axis now points along world +z
    turned.pan(1, 0);
    expect_near3(turned.target, {0, 0, -1}, 1e-15, "pan after a turn");
    EXPECT_NEAR(turned.distance, 0.4 * std::sqrt(3.0), 1e-15);
}

TEST(OrbitAxisTransform, FreshOrbitIsPureTranslation) {
    Orbit o = Orbit::reset(cube_corners());
    o.target = {1, -2, 3};
    const Matrix4 m = o.axis_transform();
    const Matrix4 expected{{{1, 0, 0, -1}, {0, 1, 0, 2}, {0, 0, 1, -3}, {0, 0, 0, 1}}};
    EXPECT_EQ(m, expected);
}

TEST(OrbitAxisTransform, EyeAlongMinusZIsAnExactHalfTurn) {
    Orbit o = Orbit::reset(cube_corners());
    o.rotation = {1, 0, 0, 0};
    const Matrix4 m = o.axis_transform();
    // A half turn about any axis perpendicular to z would take -Z onto +Z. The expected matrix
    // fixes the choice to the x axis, so x is kept while y and z change sign.
    const Matrix4 expected{{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}};
    EXPECT_EQ(m, expected);

    // Turning half way round leaves a rounding residue far below the
    // threshold: the same exact half turn.
    Orbit turned = Orbit::reset(cube_corners());
    turned.rotate(0, pi);
    const Matrix4 t = turned.axis_transform();
    EXPECT_EQ(t[0][0], 1.0);
    EXPECT_EQ(t[1][1], -1.0);
    EXPECT_EQ(t[2][2], -1.0);
    EXPECT_EQ(t[0][1], 0.0);
}

// For any rotation the block S is orthonormal, takes the eye direction onto
// +Z and the target to the origin, and keeps handedness.
TEST(OrbitAxisTransform, TakesEyeDirectionOntoZForAnyRotation) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-pi, pi);
    for (int trial = 0; trial < 500; ++trial) {
        Orbit o = Orbit::reset(cube_corners());
        o.target = {angle(rng), angle(rng), angle(rng)};
        // One to five turns are accumulated, so composed rotations are covered as well as single
        // ones; trial 7 makes three.
        const int steps = 1 + trial % 5;
        for (int k = 0; k < steps; ++k) o.rotate(angle(rng), angle(rng) / 2);
        const Matrix4 m = o.axis_transform();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Dot product of columns i and j of the rotation block: 1 for a column with
                // itself, 0 for two different ones.
                double dot = 0;
                for (int k = 0; k < 3; ++k) dot += m[k][i] * m[k][j];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12) << "trial " << trial;
            }
        // Orthonormal columns also allow a mirror image, whose determinant is -1; only +1 shows
        // that handedness is kept.
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        EXPECT_NEAR(det, 1.0, 1e-12) << "trial " << trial;
        const Vector3 e = o.eye_dir();
        // Two units from the target towards the eye, so it must land on (0, 0, 2); a transform
        // facing the wrong way would give (0, 0, -2).
        const Vector3 eye_point{o.target[0] + 2 * e[0], o.target[1] + 2 * e[1], o.target[2] + 2 * e[2]};
        expect_near3(apply_matrix(m, o.target), {0, 0, 0}, 1e-12, "target");
        expect_near3(apply_matrix(m, eye_point), {0, 0, 2}, 1e-12, "eye");
        EXPECT_EQ(m[3], (std::array<double, 4>{0, 0, 0, 1}));
    }
}

// The view's use of it: a mesh turned with the transform has the viewing
// direction as its Z axis.
TEST(OrbitAxisTransform, AppliedToAMesh) {
    Mesh m = points({{0, 0, 0}, {0, 0, 2}, {1, 0, 0}});
    // The expected values depend on reset leaving the target at the origin, not at this mesh's box
    // centre (0.5, 0, 1), which would put the third point at z = -0.5 instead of -1.
    Orbit o = Orbit::reset(m);
    o.rotate(pi / 2, 0);  // looking along world +x from the -x side
    m.transform(o.axis_transform());
    // The point (1, 0, 0) lies along -eye, so it ends on -Z; the old Z axis
    // becomes perpendicular to the new one.
    EXPECT_NEAR(m.positions[2][2], -1.0f, 1e-6);
    EXPECT_NEAR(m.positions[2][0], 0.0f, 1e-6);
    EXPECT_NEAR(m.positions[1][2], 0.0f, 1e-6);
    // Only the distance from the new axis is checked, which leaves the point's direction within
    // the XY plane open.
    EXPECT_NEAR(std::hypot(m.positions[1][0], m.positions[1][1]), 2.0f, 1e-6);
}

}  // namespace
