/*
 * Checks the rasteriser from the canvas and frame up to triangles, lattice meshes, thick lines and
 * depth-tested attribute images. Most tests state shapes in canvas coordinates, draw them on a
 * fresh canvas and compare the set of touched pixels with a set worked out by hand. A pixel counts
 * as covered when its centre, at half coordinates, lies in the shape, and a centre on an edge goes
 * to just one of the triangles that share it. Larger scenes have no expected picture: they are
 * drawn in two or more ways, or with one and eight threads, and the results must be equal.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <ranges>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "ostrel/render/raster.hpp"
#include "ostrel_test/numbers.hpp"

namespace {

using ostrel::Canvas;
using ostrel::Frame;
using ostrel::Tri;
using ostrel::Point;
using Color = std::array<float, 4>;
using Pixels = std::set<std::pair<std::size_t, std::size_t>>;  // (column, row)
using ostrel_test::inf;
using ostrel_test::nan;
constexpr Color white{1, 1, 1, 1};

// One colour at all three vertices leaves coverage as the only thing a test can see.
Tri solid(Point a, Point b, Point c, Color color = white) { return Tri{{a, b, c}, {color, color, color}}; }

// Pixels that something was drawn into (a new canvas has alpha 0 everywhere
// and every colour here is opaque).
Pixels drawn(const Canvas& canvas) {
    Pixels out;
    for (std::size_t r = 0; r < canvas.height; ++r)
        for (std::size_t c = 0; c < canvas.width; ++c)
            if (canvas.pixel(c, r)[3] != 0) out.insert({c, r});
    return out;
}

// Starts from a new canvas on every call, so the result holds the pixels of these triangles alone
// and calls can be compared or added up.
Pixels draw(std::size_t w, std::size_t h, const std::vector<Tri>& tris) {
    Canvas canvas = Canvas::create(w, h);
    ostrel::raster::raster_triangles(canvas, tris);
    return drawn(canvas);
}

// Both ends are inclusive, unlike the corner coordinates of a shape: a rectangle from x = 3 to x =
// 50 has its last centre at 49.5 and is written as columns 3 to 49.
Pixels rect(std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1) {
    Pixels out;
    for (std::size_t r = r0; r <= r1; ++r)
        for (std::size_t c = c0; c <= c1; ++c) out.insert({c, r});
    return out;
}

std::array<std::uint8_t, 4> bytes(const Canvas& canvas, std::size_t c, std::size_t r) {
    const std::uint8_t* p = canvas.pixel(c, r);
    return {p[0], p[1], p[2], p[3]};
}

// A frame whose mapping puts plane point (x, h − y) at canvas position (x, y);
// exact for power-of-two sizes.
Frame identity_frame(std::size_t w, std::size_t h) {
    // One plane unit is one pixel here. The four numbers are the smallest x and y, then the
    // largest x and y.
    return Frame{0.0, 0.0, static_cast<double>(w), static_cast<double>(h), w, h};
}
// Undoes the turn of the y axis in the frame's mapping: with a height of 16, canvas y 5.5 becomes
// plane y 10.5, which maps back to 16 − 10.5 = 5.5.
Point plane(const Frame& f, double x, double y) { return {x, static_cast<double>(f.height) - y}; }
Point plane(const Frame& f, const Point& p) { return plane(f, p.x, p.y); }

// The pixels of the triangle (0, 0), (4, 0), (0, 4), whose centres have x + y < 4. Pixel (2, 0)
// has the sum 3 and is in; pixel (3, 0) has the sum 4, lies on the hypotenuse and is out.
const Pixels upper_left_six{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}};

TEST(Canvas, NewCanvasIsTransparentWhite) {
    const Canvas c = Canvas::create(2, 1);
    EXPECT_EQ(c.data, (std::vector<std::uint8_t>{255, 255, 255, 0, 255, 255, 255, 0}));
    EXPECT_EQ(c.width, 2u);
    EXPECT_EQ(c.height, 1u);
    EXPECT_TRUE(Canvas::create(0, 5).data.empty());
    // Large enough to be filled in several pieces on the pool.
    const Canvas large = Canvas::create(700, 400);
    ASSERT_EQ(large.data.size(), 700u * 400u * 4u);
    std::size_t wrong = 0;
    // Counts mismatches so that a bad fill gives one failure and not up to 1,120,000 of them.
    // Every fourth byte, from index 3 on, is alpha.
    for (std::size_t i = 0; i < large.data.size(); ++i) wrong += large.data[i] != (i % 4 == 3 ? 0 : 255);
    EXPECT_EQ(wrong, 0u);
}

TEST(FrameFit, SizesFromTheBoundingBox) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        std::size_t resolution;
        std::size_t width, height;
    };
    // The longer side takes the resolution and the other follows from the ratio with its fraction
    // cut off: a box of 1 × 3 at 1000 gives 333.3 and so 333. A side is never below 1, which is
    // what flat boxes and resolution 0 rely on. The 32-bit ratio 0.9 is slightly less than 0.9, so
    // its product with 1000 falls just short of 900. And 16777217 is 2^24 + 1, which a 32-bit
    // float rounds to 16777216.
    const Case cases[] = {
        {"wide box", {{0, 0}, {2, 1}}, 1000, 1000, 500},
        {"tall box", {{0, 0}, {1, 3}}, 1000, 333, 1000},
        {"vertical segment", {{0, 0}, {0, 5}}, 1000, 1, 1000},
        {"horizontal segment", {{-1, 2}, {7, 2}}, 1000, 1000, 1},
        {"single point", {{3, 4}}, 1000, 1000, 1},
        {"no points", {}, 1000, 1000, 1},
        {"square", {{0, 0}, {5, 5}, {2, 1}}, 64, 64, 64},
        {"NaN coordinates are ignored one by one", {{0, 0}, {nan, 3}, {1, nan}}, 1000, 333, 1000},
        {"resolution 0", {{0, 0}, {2, 1}}, 0, 1, 1},
        {"ratio in 32-bit floats (64-bit would give 900)", {{0, 0}, {9, 10}}, 1000, 899, 1000},
        // A square keeps the resolution across and takes it through a 32-bit float down.
        {"square beyond 32-bit float precision", {{0, 0}, {1, 1}}, 16777217, 16777217, 16777216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame f = Frame::fit(c.points, c.resolution);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
    }
}

TEST(FrameFit, KeepsTheBoxAsFound) {
    // A NaN drops only its own coordinate: the second point still supplies the largest y, 9.0, and
    // the third the largest x, 3.75.
    const Frame f = Frame::fit(std::vector<Point>{{0.25, -1.5}, {nan, 9.0}, {3.75, nan}, {1.0, 2.0}}, 100);
    EXPECT_EQ(f.min_x, 0.25);
    EXPECT_EQ(f.max_x, 3.75);
    EXPECT_EQ(f.min_y, -1.5);
    EXPECT_EQ(f.max_y, 9.0);

    // Without points the box stays inside out, with its minimum above its maximum, so code that
    // reads the bounds must allow for infinities.
    const Frame empty = Frame::fit(std::vector<Point>{}, 1000);
    EXPECT_EQ(empty.min_x, inf);
    EXPECT_EQ(empty.min_y, inf);
    EXPECT_EQ(empty.max_x, -inf);
    EXPECT_EQ(empty.max_y, -inf);

    // Any range of points: here the points of several polylines.
    const std::vector<std::vector<Point>> lines{{{0, 0}, {1, 1}}, {{2, -1}}};
    // The joined points span 0 to 2 in x and −1 to 1 in y, a square, hence 30 × 30.
    const Frame joined = Frame::fit(lines | std::views::join, 30);
    EXPECT_EQ(joined.max_x, 2.0);
    EXPECT_EQ(joined.min_y, -1.0);
    EXPECT_EQ(joined.width, 30u);
    EXPECT_EQ(joined.height, 30u);
}

// Long lists are scanned in parallel; the box must keep the bits of a plain
// scan in list order, signed zeros included.
TEST(FrameFit, LongListsGiveTheBoxOfAPlainScan) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> coord(0.25, 1.0);
    std::vector<Point> points(300000);
    // Every x lies between 0.25 and 1 and every y between −1 and −0.25, so the extremes planted
    // below are sure to be the ones found.
    for (auto& p : points) p = {coord(gen), -coord(gen)};
    // The NaNs go in before the extremes are planted; the other way round, a change of step could
    // overwrite an extreme.
    for (std::size_t i = 0; i < points.size(); i += 997) points[i].x = nan;
    for (std::size_t i = 5; i < points.size(); i += 1009) points[i].y = nan;
    // Of equal extremes the first one in the list stays.
    points[1001] = {-0.0, -3.0};
    points[200001] = {0.0, -3.0};
    // This point holds the largest x and the largest y at once. Its y of +0.0 comes before the
    // −0.0 planted later, so the box must keep the positive zero.
    points[655] = {1.5, 0.0};
    points[250001] = {1.5, -0.0};
    for (const std::size_t threads : {1, 8}) {
        // The limit holds until the end of the loop body, so both fits of this round run under it.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        // The transform hands out points by value, so the fit cannot see them as one contiguous
        // array. That makes this the plain scan that the direct call is measured against.
        const Frame plain = Frame::fit(points | std::views::transform([](const Point& p) { return p; }), 700);
        const Frame parallel = Frame::fit(points, 700);
        // Both zeros compare equal to 0.0, so the sign bit has to be asked for. The smallest x
        // must be the −0.0 at index 1001, not the +0.0 at index 200001.
        EXPECT_TRUE(plain.min_x == 0.0 && std::signbit(plain.min_x));
        EXPECT_TRUE(plain.max_y == 0.0 && !std::signbit(plain.max_y));
        EXPECT_EQ(plain.max_x, 1.5);
        EXPECT_EQ(plain.min_y, -3.0);
        for (const auto& [a, b] : {std::pair{plain.min_x, parallel.min_x}, std::pair{plain.min_y, parallel.min_y},
                                   std::pair{plain.max_x, parallel.max_x}, std::pair{plain.max_y, parallel.max_y}}) {
            EXPECT_EQ(a, b);
            // The comparison above accepts −0.0 for +0.0; this one does not.
            EXPECT_EQ(std::signbit(a), std::signbit(b));
        }
        EXPECT_EQ(plain.width, parallel.width);
        EXPECT_EQ(plain.height, parallel.height);
    }
}

TEST(FrameMapping, TurnsTheYAxisOver) {
    // The box is 4 wide on 8 columns and 2 high on 4 rows, so a unit is two pixels both ways. The
    // point (1, 3) lands at x = (1 + 1) * 2 = 4 and y = (4 − 3) * 2 = 2, measured down from the
    // largest y.
    const Frame f{-1.0, 2.0, 3.0, 4.0, 8, 4};
    EXPECT_EQ(f.to_canvas({-1.0, 4.0}), (Point{0.0, 0.0}));  // top left
    EXPECT_EQ(f.to_canvas({3.0, 2.0}), (Point{8.0, 4.0}));   // bottom right
    EXPECT_EQ(f.to_canvas({1.0, 3.0}), (Point{4.0, 2.0}));
}

TEST(RasterTriangles, SixPixelTriangleInEveryVertexOrder) {
    const std::array<Point, 3> v{Point{0, 0}, Point{4, 0}, Point{0, 4}};
    // Must start sorted, because the permutation loop ends when it wraps back to sorted order. The
    // six orders include both windings, three of each.
    std::array<int, 3> order{0, 1, 2};
    do {
        EXPECT_EQ(draw(6, 6, {solid(v[order[0]], v[order[1]], v[order[2]])}), upper_left_six);
    } while (std::ranges::next_permutation(order).found);
    // The centres on the hypotenuse, such as (1.5, 2.5), stay uncovered.
}

TEST(RasterTriangles, InterpolatesAndClampsColours) {
    // Pixel (1, 1) has the weights 0.625, 0.1875, 0.1875 in this triangle.
    const Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    const Tri tri{{Point{0, 0}, Point{8, 0}, Point{0, 8}}, {red, green, blue}};
    // Green and blue swap along with their vertices, so this is the same picture with the opposite
    // winding and must give the same bytes.
    const Tri flipped{{Point{0, 0}, Point{0, 8}, Point{8, 0}}, {red, blue, green}};
    for (const Tri& t : {tri, flipped}) {
        Canvas canvas = Canvas::create(8, 8);
        ostrel::raster::raster_triangles(canvas, std::vector<Tri>{t});
        // The bytes are weight times 255, rounded: 0.625 gives 159.4 and so 159, and 0.1875 gives
        // 47.8 and so 48.
        EXPECT_EQ(bytes(canvas, 1, 1), (std::array<std::uint8_t, 4>{159, 48, 48, 255}));
        // Weights 0.625, 0.3125, 0.0625: the colours travel with their vertices.
        EXPECT_EQ(bytes(canvas, 2, 0), (std::array<std::uint8_t, 4>{159, 80, 16, 255}));
    }

    Canvas canvas = Canvas::create(4, 4);
    ostrel::raster::raster_triangles(canvas, std::vector<Tri>{solid({0, 0}, {4, 0}, {0, 4}, {2.0f, -1.0f, nan, 0.5f})});
    // Channels are clamped to 0 to 1 before they become bytes: 2 gives 255, −1 gives 0, NaN counts
    // as 0, and 0.5 gives 127.5, which rounds up to 128.
    EXPECT_EQ(bytes(canvas, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
}

// Each tiling covers its canvas exactly; drawn one triangle at a time, every
// pixel must be drawn by exactly one triangle, including centres that lie on
// shared edges and on shared vertices.
TEST(RasterTriangles, SharedEdgesAreDrawnOnce) {
    struct Case {
        const char* name;
        std::size_t w, h;
        std::vector<std::array<Point, 3>> tris;
    };
    // Edges and corners are placed at half coordinates on purpose, since a centre exactly on an
    // edge is where a wrong tie rule leaves a gap or draws twice. The tall canvases repeat this
    // across bands of 32 rows, where the row a triangle starts or ends on also decides which band
    // sees it.
    const Case cases[] = {
        {"anti-diagonal through centres", 4, 4, {{{{0, 0}, {4, 0}, {0, 4}}}, {{{4, 0}, {4, 4}, {0, 4}}}}},
        {"main diagonal through centres", 4, 4, {{{{0, 0}, {4, 0}, {4, 4}}}, {{{0, 0}, {4, 4}, {0, 4}}}}},
        {"fan around a pixel centre",
         5,
         5,
         {{{{2.5, 2.5}, {0, 0}, {5, 0}}},
          {{{2.5, 2.5}, {5, 0}, {5, 5}}},
          {{{2.5, 2.5}, {5, 5}, {0, 5}}},
          {{{2.5, 2.5}, {0, 5}, {0, 0}}}}},
        {"horizontal and vertical edges through centres",
         4,
         4,
         {{{{0, 0}, {4, 0}, {4, 1.5}}},
          {{{0, 0}, {4, 1.5}, {0, 1.5}}},
          {{{0, 1.5}, {1.5, 1.5}, {1.5, 4}}},
          {{{0, 1.5}, {1.5, 4}, {0, 4}}},
          {{{1.5, 1.5}, {4, 1.5}, {4, 4}}},
          {{{1.5, 1.5}, {4, 4}, {1.5, 4}}}}},
        // The centre (2.5, 31.5) on the last row of the first band belongs to
        // the triangle below it whose top edge runs right from it.
        {"six triangles meeting at a centre on a band's last row",
         5,
         64,
         {{{{0, 0}, {5, 0}, {2.5, 31.5}}},
          {{{0, 0}, {2.5, 31.5}, {0, 31.5}}},
          {{{5, 0}, {5, 31.5}, {2.5, 31.5}}},
          {{{2.5, 31.5}, {5, 31.5}, {5, 64}}},
          {{{2.5, 31.5}, {5, 64}, {0, 64}}},
          {{{2.5, 31.5}, {0, 64}, {0, 31.5}}}}},
        {"tall strips across three bands",
         3,
         80,
         {{{{0, 0}, {3, 0}, {1.5, 40.5}}},
          {{{0, 0}, {1.5, 40.5}, {0, 80}}},
          {{{3, 0}, {3, 80}, {1.5, 40.5}}},
          {{{0, 80}, {1.5, 40.5}, {3, 80}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every triangle gets a canvas of its own and the hits are added up. On one shared canvas
        // a pixel drawn twice would look the same as one drawn once.
        std::vector<int> count(c.w * c.h, 0);
        for (const auto& t : c.tris)
            for (const auto& [col, row] : draw(c.w, c.h, {solid(t[0], t[1], t[2])})) ++count[row * c.w + col];
        for (std::size_t i = 0; i < count.size(); ++i)
            EXPECT_EQ(count[i], 1) << "pixel (" << i % c.w << ", " << i / c.w << ")";
    }
    // Of the anti-diagonal pair, the second triangle draws the centres on the diagonal.
    EXPECT_EQ(draw(4, 4, {solid({4, 0}, {4, 4}, {0, 4})}).size(), 10u);
}

TEST(RasterTriangles, LaterTrianglesWin) {
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    Canvas canvas = Canvas::create(8, 8);
    ostrel::raster::raster_triangles(canvas, std::vector<Tri>{solid({0, 0}, {8, 0}, {0, 8}, red), solid({0, 0}, {8, 0}, {8, 8}, blue)});
    // The centre (5.5, 1.5) has x + y = 7 < 8, so it is in the first triangle, and y < x, so it is
    // in the second as well.
    EXPECT_EQ(bytes(canvas, 5, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));  // both: the later one
    EXPECT_EQ(bytes(canvas, 1, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));  // the first only
    EXPECT_EQ(bytes(canvas, 2, 7), (std::array<std::uint8_t, 4>{255, 255, 255, 0}));  // neither
}

TEST(RasterTriangles, RectanglesAcrossBandsAndCanvasEdges) {
    struct Case {
        const char* name;
        double x0, y0, x1, y1;
        Pixels expected;
    };
    // A rectangle reaches a pixel only through its centre. The bottom edge at −0.6 ends above the
    // first centres at 0.5, and the top edge at 99.6 starts below the last ones at 99.5. A right
    // edge at exactly 0.5 runs through the centres of column 0, which do not belong to it.
    const Case cases[] = {
        {"inside, across two band edges", 3, 10, 50, 90, rect(3, 49, 10, 89)},
        {"larger than the canvas", -5, -40, 70, 140, rect(0, 63, 0, 99)},
        {"band edge rows only", 0, 31, 2, 33, rect(0, 1, 31, 32)},
        {"last band", 10, 96, 12, 100, rect(10, 11, 96, 99)},
        {"above the canvas", 0, -10, 10, -0.6, {}},
        {"below the canvas", 0, 99.6, 10, 120, {}},
        {"left of the canvas", -20, 0, 0.5, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The corners in order around the rectangle. Both triangles share the diagonal from a to
        // d, so the cases also cross a slanted seam.
        const Point a{c.x0, c.y0}, b{c.x1, c.y0}, d{c.x1, c.y1}, e{c.x0, c.y1};
        EXPECT_EQ(draw(64, 100, {solid(a, b, d), solid(a, d, e)}), c.expected);
    }
}

// The skinny triangle (0, 0), (far, 0), (0, 4) covers all of a 4 × 4 canvas
// as long as it is drawn.
TEST(RasterTriangles, ScreensNonFiniteAndFarVertices) {
    struct Case {
        const char* name;
        std::array<Point, 3> v;
        std::size_t pixels;
    };
    // The limit of 10,000,000 pixels is itself allowed. One pixel further the triangle would still
    // cover the whole canvas, as the centre (3.5, 3.5) is at 3.5 / 4 = 0.875 of its height, so a
    // count of 0 shows that it was skipped and not merely missed.
    const Case cases[] = {
        {"vertex at 10,000,000 pixels", {{{0, 0}, {10'000'000, 0}, {0, 4}}}, 16},
        {"vertex at 10,000,001 pixels", {{{0, 0}, {10'000'001, 0}, {0, 4}}}, 0},
        {"vertex at -10,000,001 pixels", {{{4, 4}, {-10'000'001, 4}, {4, 0}}}, 0},
        {"y at 10,000,001 pixels", {{{0, 0}, {0, 10'000'001}, {4, 0}}}, 0},
        {"NaN x", {{{0, 0}, {nan, 0}, {0, 4}}}, 0},
        {"NaN y", {{{0, 0}, {4, nan}, {0, 4}}}, 0},
        {"infinite x", {{{0, 0}, {inf, 0}, {0, 4}}}, 0},
        {"infinite y below", {{{0, 0}, {4, 0}, {0, inf}}}, 0},
        {"huge negative y", {{{0, 2}, {4, 2}, {2, -1e300}}}, 0},
        {"zero area", {{{0, 0}, {2, 2}, {4, 4}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(draw(4, 4, {solid(c.v[0], c.v[1], c.v[2])}).size(), c.pixels);
    }
}

// A far vertex makes the 64-bit edge products overflow; the triangle must
// still be drawn exactly, and one near the canvas must come out as before.
TEST(RasterTriangles, FarVerticesInsideTheScreenAreExact) {
    // Doubled area (2e7 × 256)^2 ≈ 2.6e19 exceeds 64 bits.
    const Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    Canvas canvas = Canvas::create(8, 8);
    ostrel::raster::raster_triangles(
        canvas, std::vector<Tri>{Tri{{Point{-1e7, -1e7}, Point{1e7, -1e7}, Point{0, 1e7}}, {red, green, blue}}});
    EXPECT_EQ(drawn(canvas), rect(0, 7, 0, 7));
    // Weights at (0.5, 0.5): about 0.25, 0.25 and 0.5.
    EXPECT_EQ(bytes(canvas, 0, 0), (std::array<std::uint8_t, 4>{64, 64, 128, 255}));

    // The hypotenuse x + y = 4 of the six-pixel triangle, closed by a third
    // vertex ever further away: the same six pixels at every distance.
    for (const double far : {1.0, 1000.0, 3e6, 9.9e6}) {
        SCOPED_TRACE(far);
        EXPECT_EQ(draw(6, 6, {solid({-far, -far}, {4, 0}, {0, 4})}), upper_left_six);
        EXPECT_EQ(draw(6, 6, {solid({4, 0}, {-far, -far}, {0, 4})}), upper_left_six);
    }
}

TEST(RasterTriangles, InconsistentCanvasStops) {
    // The threadsafe style runs the death test in a newly started process; a plain fork is
    // unreliable once pool threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Canvas canvas = Canvas::create(4, 4);
    // A 4 × 4 canvas needs 4 * 4 * 4 = 64 bytes, so 60 no longer match its width and height.
    canvas.data.resize(60);
    EXPECT_DEATH(ostrel::raster::raster_triangles(canvas, std::vector<Tri>{solid({0, 0}, {4, 0}, {0, 4})}),
                 "canvas size mismatch");
}

TEST(DrawMesh, TwoByTwoLatticeOnAFourByFourCanvas) {
    const Frame f = identity_frame(4, 4);
    // Nodes 0, 1 / 2, 3 at the canvas corners; node 0 red, the others black,
    // so the pixels of the first triangle are exactly those with red in them.
    const std::vector<Point> positions{plane(f, 0, 0), plane(f, 4, 0), plane(f, 0, 4), plane(f, 4, 4)};
    const std::vector<std::array<float, 3>> colors{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    Canvas canvas = Canvas::create(4, 4);
    // The cell is split from its upper right to its lower left node. Node 0 belongs to the first
    // triangle only, and its weight there is at least 0.25 at any covered centre, which leaves a
    // red byte well above 0.
    ostrel::raster::draw_mesh(f, canvas, positions, colors, 2, 2);
    Pixels reddish;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(canvas.pixel(c, r)[3], 255) << c << "," << r;
            if (canvas.pixel(c, r)[0] != 0) reddish.insert({c, r});
        }
    EXPECT_EQ(reddish, upper_left_six);
}

TEST(DrawMesh, NarrowLatticesDrawNothing) {
    const Frame f = identity_frame(4, 4);
    const std::vector<Point> positions{plane(f, 0, 0), plane(f, 4, 0), plane(f, 0, 4), plane(f, 4, 4)};
    const std::vector<std::array<float, 3>> colors(4, {0, 0, 0});
    // A lattice one node wide or high has no cells, and neither has an empty one. Extra positions
    // are accepted, as the last pair shows with four nodes for a lattice of none.
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{1, 4}, {4, 1}, {0, 0}}) {
        Canvas canvas = Canvas::create(4, 4);
        ostrel::raster::draw_mesh(f, canvas, positions, colors, w, h);
        EXPECT_EQ(canvas.data, Canvas::create(4, 4).data);
    }
}

TEST(DrawMesh, LaterCellsWin) {
    // Three columns folded back: the second cell lies on top of the first.
    const Frame f = identity_frame(4, 4);
    const std::vector<Point> positions{plane(f, 0, 0), plane(f, 4, 0), plane(f, 0, 0),
                                       plane(f, 0, 4), plane(f, 4, 4), plane(f, 0, 4)};
    const std::vector<std::array<float, 3>> colors{{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                   {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Red belongs to the first column alone, so each pixel of the first cell has some red in it,
    // while the second cell runs from green to blue. A red byte of 0 everywhere therefore proves
    // that the second cell covers the first completely.
    Canvas canvas = Canvas::create(4, 4);
    ostrel::raster::draw_mesh(f, canvas, positions, colors, 3, 2);
    EXPECT_EQ(drawn(canvas), rect(0, 3, 0, 3));
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(canvas.pixel(c, r)[0], 0) << c << "," << r;
}

// The lattice drawn from positions mapped in place with colours asked for on
// demand gives the pixels of the lattice drawn with every node's colour at
// hand, and of its triangles drawn one by one; at an output far smaller than
// the lattice most triangles cover no centre and only some nodes' colours are
// asked for. Nodes that are NaN, far off screen or folded over are included.
TEST(DrawMesh, InPlaceWithColoursOnDemandDrawsTheSamePixels) {
    constexpr std::size_t w = 241, h = 163;
    std::vector<Point> nodes;
    std::vector<std::array<float, 3>> colors;
    for (std::size_t j = 0; j < h; ++j)
        for (std::size_t k = 0; k < w; ++k) {
            const double x = static_cast<double>(k) + 2.5 * std::sin(static_cast<double>(j) * 0.21);
            const double y = static_cast<double>(j) + 1.5 * std::cos(static_cast<double>(k) * 0.13);
            nodes.push_back({x, -y});
            // The first two channels follow the column and row, and the third steps through seven
            // values from node to node, so a colour fetched from a neighbouring node changes the
            // picture.
            colors.push_back({static_cast<float>(k) / (w - 1), static_cast<float>(j) / (h - 1),
                              static_cast<float>((j * w + k) % 7) / 6.0f});
        }
    nodes[5 * w + 7] = {nan, 3.0};
    nodes[40 * w + 100] = {1e9, -40.0};
    nodes[100 * w + 30] = {60.0, -inf};
    nodes[120 * w + 200] = nodes[120 * w + 150];  // a fold

    for (const std::size_t resolution : {13u, 37u, 100u, 700u}) {
        const Frame f = Frame::fit(nodes, resolution);
        Canvas all = Canvas::create(f.width, f.height);
        ostrel::raster::draw_mesh(f, all, nodes, colors, w, h);

        std::vector<Tri> tris;
        for (std::size_t j = 0; j + 1 < h; ++j)
            for (std::size_t k = 0; k + 1 < w; ++k) {
                // With 241 columns, the cell at row 1, column 2 has n00 = 243 and n10 = 484, which
                // gives the triangles (243, 244, 484) and (244, 485, 484).
                const std::size_t n00 = j * w + k, n10 = n00 + w;
                // This split and this order must be those of the mesh drawing. Where the lattice
                // folds over itself the later triangle wins, so another order could give other
                // pixels.
                for (const auto& n : {std::array{n00, n00 + 1, n10}, std::array{n00 + 1, n10 + 1, n10}}) {
                    Tri t;
                    for (int i = 0; i < 3; ++i) {
                        t.positions[i] = f.to_canvas(nodes[n[i]]);
                        t.colors[i] = {colors[n[i]][0], colors[n[i]][1], colors[n[i]][2], 1.0f};
                    }
                    tris.push_back(t);
                }
            }
        Canvas one_by_one = Canvas::create(f.width, f.height);
        ostrel::raster::raster_triangles(one_by_one, tris);
        EXPECT_EQ(all.data, one_by_one.data) << resolution;

        for (const std::size_t threads : {1u, 8u}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            // A fresh copy for each run, because the call replaces the plane positions with canvas
            // positions and the next run needs the plane ones again.
            std::vector<Point> positions = nodes;
            // Atomic because the colour function may be called from several pool threads at once.
            std::atomic<std::size_t> asked{0};
            Canvas lazy = Canvas::create(f.width, f.height);
            ostrel::raster::draw_mesh_in_place(
                f, lazy, positions,
                [&](std::size_t c, std::size_t r) {
                    // Counts calls, not distinct nodes, so a node asked for twice counts twice.
                    // The bound checked further down is 241 * 163 / 2 = 19,641 calls.
                    ++asked;
                    return colors[r * w + c];
                },
                w, h);
            EXPECT_EQ(lazy.data, all.data) << resolution << " px, " << threads << " threads";
            EXPECT_EQ(positions[3], f.to_canvas(nodes[3]));  // mapped in place
            if (resolution <= 37) {
                EXPECT_LT(asked.load(), w * h / 2) << resolution;
            }
        }
    }
}

TEST(DrawMesh, TooFewNodesStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Frame f = identity_frame(4, 4);
    // A lattice of 3 × 2 needs six nodes. The six colours suffice, so the missing sixth position
    // alone causes the stop.
    const std::vector<Point> positions(5, Point{1, 1});
    const std::vector<std::array<float, 3>> colors(6, {0, 0, 0});
    Canvas canvas = Canvas::create(4, 4);
    EXPECT_DEATH(ostrel::raster::draw_mesh(f, canvas, positions, colors, 3, 2), "fewer positions or colours");
}

TEST(DrawLines, BandsOfTheGivenThickness) {
    struct Case {
        const char* name;
        std::vector<std::vector<Point>> lines;  // canvas positions
        double thickness;
        Pixels expected;
    };
    // A segment becomes a band of half the thickness on either side, widened straight along x or y
    // and not at right angles to the line. The line at y = 5 with thickness 1 covers 4.5 to 5.5:
    // the centres of row 4 lie on its top edge and count, those of row 5 lie on its bottom edge
    // and do not. Along the line, x from 10 to 20 takes in the centres 10.5 to 19.5.
    const Case cases[] = {
        {"through centres: the closing end stays uncovered", {{{10.5, 5.5}, {20.5, 5.5}}}, 1, rect(10, 19, 5, 5)},
        {"between rows", {{{10, 5}, {20, 5}}}, 1, rect(10, 19, 4, 4)},
        {"thickness 0 counts as 1", {{{10.5, 5.5}, {20.5, 5.5}}}, 0, rect(10, 19, 5, 5)},
        {"NaN thickness counts as 1", {{{10.5, 5.5}, {20.5, 5.5}}}, nan, rect(10, 19, 5, 5)},
        {"steep segments widen along x", {{{5.5, 2}, {5.5, 10}}}, 3, rect(4, 6, 2, 9)},
        {"flat segments widen along y", {{{2, 8}, {12, 8}}}, 4, rect(2, 11, 6, 9)},
        {"polyline of two segments", {{{2, 2}, {12, 2}, {12, 12}}}, 2, []() {
             // Each segment is a band of its own with no join at the corner: pixel (12, 1) stays
             // empty, while (11, 2) is covered by both.
             Pixels p = rect(2, 11, 1, 2);
             p.merge(rect(11, 12, 2, 11));
             return p;
         }()},
        {"one point or none draw nothing", {{{3.5, 3.5}}, {}}, 5, {}},
        {"45 degrees counts as flat", {{{2, 2}, {10, 10}}}, 3, []() {
             // Widened along y, the band at column c runs from c − 1 to c + 2 at the column's
             // centre, which takes in three rows around the diagonal.
             Pixels p;
             for (std::size_t c = 2; c <= 9; ++c)
                 for (std::size_t r = c - 1; r <= c + 1; ++r) p.insert({c, r});
             return p;
         }()},
    };
    const Frame f = identity_frame(32, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Point>> plane_lines;
        for (const auto& line : c.lines) {
            plane_lines.emplace_back();
            for (const Point& p : line) plane_lines.back().push_back(plane(f, p));
        }
        // Taken only once all points are in place, since a vector that grows may move its points
        // and leave a span pointing at freed memory.
        std::vector<std::span<const Point>> spans(plane_lines.begin(), plane_lines.end());
        Canvas canvas = Canvas::create(32, 16);
        ostrel::raster::draw_lines(f, canvas, spans, c.thickness, {10, 20, 30, 40});
        Pixels got;
        for (std::size_t r = 0; r < 16; ++r)
            for (std::size_t col = 0; col < 32; ++col)
                if (canvas.pixel(col, r)[3] != 0) {
                    got.insert({col, r});
                    // The four bytes must arrive unchanged, alpha 40 included, even where two
                    // segments overlap: lines replace what is there and do not blend.
                    EXPECT_EQ(bytes(canvas, col, r), (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
                }
        EXPECT_EQ(got, c.expected);
    }
}

using ostrel::raster::AttributeImage;
using ostrel::raster::raster_attributes;

// Collects triangles for the attribute raster. Every triangle brings three vertices of its own, so
// positions, depth and attributes keep the same length and neighbours share coordinates but not
// indices.
struct Mesh {
    std::vector<Point> positions;
    std::vector<float> depth;
    std::vector<std::array<float, 4>> attributes;
    std::vector<std::size_t> indices;

    // Adds a triangle given in canvas positions of frame f.
    void add(const Frame& f, std::array<Point, 3> v, std::array<float, 3> d, std::array<std::array<float, 4>, 3> a) {
        for (int i = 0; i < 3; ++i) {
            // Taken before the push, when the size is still the index of the vertex about to be
            // added.
            indices.push_back(positions.size());
            positions.push_back(plane(f, v[i]));
            depth.push_back(d[i]);
            attributes.push_back(a[i]);
        }
    }
    void add(const Frame& f, std::array<Point, 3> v, float d, std::array<float, 4> a) { add(f, v, {d, d, d}, {a, a, a}); }

    // The image takes the frame's size, so canvas positions given to add are also pixel positions
    // in the result.
    AttributeImage raster(const Frame& f) const {
        return raster_attributes(f.width, f.height, f, positions, depth, attributes, indices);
    }
};

// Turns a row-by-row index back into a pixel: with a width of 8, index 13 is column 5, row 1.
Pixels present(const AttributeImage& img, std::size_t w) {
    Pixels out;
    for (std::size_t i = 0; i < img.size(); ++i)
        if (img[i]) out.insert({i % w, i / w});
    return out;
}

TEST(RasterAttributes, TrianglesFromIndexTriples) {
    const Frame f = identity_frame(8, 8);
    Mesh m;
    m.add(f, {{{0, 0}, {4, 0}, {0, 4}}}, 1.0f, {1, 2, 3, 4});
    m.add(f, {{{0, 0}, {8, 0}, {8, 8}}}, 1.0f, {5, 6, 7, 8});

    // Two indices or fewer: no triangle at all.
    for (const std::size_t n : {0, 1, 2}) {
        const auto img = raster_attributes(8, 8, f, m.positions, m.depth, m.attributes,
                                           std::span<const std::size_t>(m.indices).first(n));
        // Without any triangle the image still has an entry for each of the 8 * 8 pixels, all of
        // them empty.
        ASSERT_EQ(img.size(), 64u);
        EXPECT_TRUE(present(img, 8).empty());
    }
    // A trailing incomplete triple is ignored.
    const auto img = raster_attributes(8, 8, f, m.positions, m.depth, m.attributes,
                                       std::span<const std::size_t>(m.indices).first(5));
    EXPECT_EQ(present(img, 8), upper_left_six);
    EXPECT_EQ(*img[0], (std::array<float, 4>{1, 2, 3, 4}));
}

TEST(RasterAttributes, DepthTest) {
    const Frame f = identity_frame(8, 8);
    const std::array<float, 4> first{1, 1, 1, 1}, second{2, 2, 2, 2};
    const std::array<Point, 3> lower{{{0, 0}, {8, 0}, {0, 8}}};
    const std::array<Point, 3> upper{{{0, 0}, {8, 0}, {8, 8}}};
    struct Case {
        const char* name;
        float d1, d2;
        std::array<float, 4> in_overlap;
    };
    // A greater depth is nearer, and only a strictly greater one replaces what is there, so ties
    // keep list order. A NaN fails every comparison, which is why the second triangle gets through
    // in the last case.
    const Case cases[] = {
        {"equal depth: the first keeps it", 0.5f, 0.5f, first},
        {"nearer second wins", 0.5f, 0.75f, second},
        {"farther second loses", 0.5f, 0.25f, first},
        {"NaN depth never wins", static_cast<float>(nan), 0.25f, second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        m.add(f, lower, c.d1, first);
        m.add(f, upper, c.d2, second);
        const auto img = m.raster(f);
        // Stops the test before an empty entry is dereferenced in the next check.
        ASSERT_TRUE(img[1 * 8 + 5]);
        EXPECT_EQ(*img[1 * 8 + 5], c.in_overlap);  // pixel (5, 1) lies in both
    }
    Mesh nan_only;
    nan_only.add(f, lower, static_cast<float>(nan), first);
    EXPECT_TRUE(present(nan_only.raster(f), 8).empty());
}

TEST(RasterAttributes, InterpolatesDepthAndAttributes) {
    const Frame f = identity_frame(8, 8);
    Mesh m;
    // Flipped vertex order: the vertices' depths and attributes travel with them.
    m.add(f, {{{0, 0}, {0, 8}, {8, 0}}}, {1.0f, 3.0f, 2.0f},
          {std::array<float, 4>{1, 0, 0, 8}, std::array<float, 4>{0, 0, 1, 8}, std::array<float, 4>{0, 1, 0, 8}});
    const auto img = m.raster(f);
    ASSERT_TRUE(img[1 * 8 + 1]);
    const auto& a = *img[1 * 8 + 1];  // weights 0.625, 0.1875, 0.1875
    EXPECT_FLOAT_EQ(a[0], 0.625f);
    EXPECT_FLOAT_EQ(a[1], 0.1875f);
    EXPECT_FLOAT_EQ(a[2], 0.1875f);
    EXPECT_FLOAT_EQ(a[3], 8.0f);
    ASSERT_TRUE(img[0 * 8 + 2]);
    const auto& b = *img[0 * 8 + 2];  // weights 0.625 for (0, 0), 0.3125 for (8, 0), 0.0625 for (0, 8)
    EXPECT_FLOAT_EQ(b[0], 0.625f);
    EXPECT_FLOAT_EQ(b[1], 0.3125f);
    EXPECT_FLOAT_EQ(b[2], 0.0625f);
    // A second triangle at the depth interpolated here (1.5625) loses, a
    // nearer one wins.
    Mesh both = m;
    // The depth at pixel (1, 1) is 0.625 * 1 + 0.1875 * 3 + 0.1875 * 2 = 1.5625. So 1.5 must lose
    // and 1.6 must win, which a depth taken from one vertex or a plain average would get wrong.
    both.add(f, {{{0, 0}, {8, 0}, {0, 8}}}, 1.5f, {9, 9, 9, 9});
    EXPECT_FLOAT_EQ((*both.raster(f)[1 * 8 + 1])[0], 0.625f);
    both.add(f, {{{0, 0}, {8, 0}, {0, 8}}}, 1.6f, {9, 9, 9, 9});
    EXPECT_FLOAT_EQ((*both.raster(f)[1 * 8 + 1])[0], 9.0f);
}

TEST(RasterAttributes, BandsAndEdges) {
    const Frame f = identity_frame(64, 128);
    Mesh m;
    m.add(f, {{{3, 10}, {50, 10}, {50, 90}}}, 1.0f, {1, 1, 1, 1});
    m.add(f, {{{3, 10}, {50, 90}, {3, 90}}}, 1.0f, {1, 1, 1, 1});
    EXPECT_EQ(present(m.raster(f), 64), rect(3, 49, 10, 89));

    // Shared edges are covered once: a square tiled by a fan around a centre.
    const Point c{2.5, 2.5};
    const std::array<Point, 4> corner{{{0, 0}, {5, 0}, {5, 5}, {0, 5}}};
    const Frame small = identity_frame(8, 8);
    Mesh fan_small;
    for (int i = 0; i < 4; ++i)
        fan_small.add(small, {c, corner[i], corner[(i + 1) % 4]}, {1.0f, 1.0f, 1.0f},
                      {std::array<float, 4>{float(i), 0, 0, 0}, {float(i), 0, 0, 0}, {float(i), 0, 0, 0}});
    // With equal depth the first triangle keeps shared pixels, so count per
    // triangle drawn alone instead.
    std::vector<int> count(64, 0);
    for (int i = 0; i < 4; ++i) {
        Mesh one;
        one.add(small, {c, corner[i], corner[(i + 1) % 4]}, 1.0f, {1, 0, 0, 0});
        for (const auto& [col, row] : present(one.raster(small), 8)) ++count[row * 8 + col];
    }
    EXPECT_EQ(present(fan_small.raster(small), 8), rect(0, 4, 0, 4));
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t col = 0; col < 5; ++col) EXPECT_EQ(count[r * 8 + col], 1) << col << "," << r;
}

// Positions the callers never pass: they must not upset the arithmetic.
TEST(RasterAttributes, FarAndNonFinitePositions) {
    const Frame f = identity_frame(8, 8);
    Mesh m;
    // Covers the whole image at depth 1. The three triangles after it have greater depths, so any
    // of them that was drawn would replace the 1 in the first attribute.
    m.add(f, {{{-1e7, -1e7}, {1e7, -1e7}, {0, 1e7}}}, 1.0f, {1, 0, 0, 0});  // 64-bit products overflow
    m.add(f, {{{-1e18, -5}, {1e18, -5}, {0, 1e18}}}, 2.0f, {2, 0, 0, 0});   // beyond 2^60 units: skipped
    m.add(f, {{{-inf, 0}, {inf, 0}, {0, 8}}}, 3.0f, {3, 0, 0, 0});
    m.add(f, {{{0, 2}, {8, 2}, {4, -1e300}}}, 4.0f, {4, 0, 0, 0});
    m.add(f, {{{0, 0}, {8, 8}, {0, 8}}}, 0.5f, {5, 0, 0, 0});               // behind the first
    const auto img = m.raster(f);
    for (std::size_t i = 0; i < img.size(); ++i) {
        ASSERT_TRUE(img[i]) << i;
        EXPECT_FLOAT_EQ((*img[i])[0], 1.0f) << i;
    }
}

// Without a screen, a NaN coordinate takes the value 0 of its fixed-point
// conversion; the rows a triangle is binned to come from its other vertices.
TEST(RasterAttributes, NaNCoordinatesCountAsZero) {
    const Frame f = identity_frame(8, 8);
    struct Case {
        const char* name;
        std::array<Point, 3> with_nan, with_zero;
    };
    // In each pair the NaN is swapped for a 0 in canvas coordinates. A NaN y stays NaN when it is
    // turned over into the plane and back, so it reaches the raster as it is written here.
    const Case cases[] = {
        {"NaN x inside the other vertices' box", {{{nan, 0}, {4, 0}, {0, 4}}}, {{{0, 0}, {4, 0}, {0, 4}}}},
        {"NaN x outside the other vertices' box", {{{8, 0}, {nan, 4}, {8, 8}}}, {{{8, 0}, {0, 4}, {8, 8}}}},
        {"NaN y", {{{0, 0}, {4, nan}, {0, 4}}}, {{{0, 0}, {4, 0}, {0, 4}}}},
        {"NaN y outside the other vertices' box", {{{4, 8}, {0, nan}, {8, 8}}}, {{{4, 8}, {0, 0}, {8, 8}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh with_nan, with_zero;
        with_nan.add(f, c.with_nan, 1.0f, {1, 1, 1, 1});
        with_zero.add(f, c.with_zero, 1.0f, {1, 1, 1, 1});
        const Pixels expected = present(with_zero.raster(f), 8);
        // Two empty images would be equal too, so the reference has to show something.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(present(with_nan.raster(f), 8), expected);
    }
}

TEST(RasterAttributes, IndexOutOfRangeStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Frame f = identity_frame(4, 4);
    Mesh m;
    m.add(f, {{{0, 0}, {4, 0}, {0, 4}}}, 1.0f, {1, 1, 1, 1});
    // The mesh has three vertices, so 2 is the last valid index.
    m.indices[1] = 3;
    EXPECT_DEATH(m.raster(f), "triangle index out of range");
}

// A scene of many random triangles over several bands, some partly or wholly
// outside, some degenerate.
std::vector<Tri> random_scene(std::size_t count, unsigned seed) {
    // A fixed seed repeats the same scene on every run. The draws stand in braces, which are
    // evaluated from left to right, so their order is fixed as well.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> pos(-30.0, 330.0);
    std::uniform_real_distribution<double> size(0.0, 40.0);
    std::uniform_real_distribution<float> channel(-0.1f, 1.1f);
    std::vector<Tri> tris;
    for (std::size_t i = 0; i < count; ++i) {
        // Corners fall between −30 and 330 across and −21 and 231 down, a little beyond the 300 ×
        // 210 canvas on all sides. The other two vertices lie within 20 pixels of the first along
        // each axis.
        const Point a{pos(gen), pos(gen) * 0.7};
        Tri t;
        t.positions = {a, Point{a.x + size(gen) - 20, a.y + size(gen) - 20},
                       Point{a.x + size(gen) - 20, a.y + size(gen) - 20}};
        if (i % 50 == 0) t.positions[2] = t.positions[1];  // zero area
        // Colours go slightly below 0 and above 1 to bring in the clamping. Alpha stays at 1,
        // since touched pixels are recognised by it.
        for (auto& c : t.colors) c = {channel(gen), channel(gen), channel(gen), 1.0f};
        tris.push_back(t);
    }
    return tris;
}

TEST(RasterTriangles, MatchesDrawingInListOrder) {
    const std::vector<Tri> tris = random_scene(400, 7);
    Canvas all = Canvas::create(300, 210);
    ostrel::raster::raster_triangles(all, tris);
    Canvas one_by_one = Canvas::create(300, 210);
    // All calls share one canvas, so later triangles overwrite earlier ones by the order of the
    // calls alone. This is the reference for the single call above, which must give the same
    // order.
    for (const Tri& t : tris) ostrel::raster::raster_triangles(one_by_one, std::span<const Tri>(&t, 1));
    EXPECT_EQ(all.data, one_by_one.data);
    // Guards against two blank canvases passing as equal; the canvas has 63,000 pixels.
    EXPECT_GT(drawn(all).size(), 10000u);
}

TEST(Raster, SameResultWithOneAndEightThreads) {
    const std::vector<Tri> tris = random_scene(20000, 11);

    // A wavy lattice of 120 × 90 nodes with colours, and an attribute mesh
    // with random depths.
    std::vector<Point> nodes;
    std::vector<std::array<float, 3>> node_colors;
    for (int j = 0; j < 90; ++j)
        for (int k = 0; k < 120; ++k) {
            nodes.push_back({k + 3.0 * std::sin(j * 0.3), j + 2.0 * std::cos(k * 0.2)});
            node_colors.push_back({k / 119.0f, j / 89.0f, 0.5f});
        }
    const Frame mesh_frame = Frame::fit(nodes, 500);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> depth(0.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> vertex(0, nodes.size() - 1);
    std::vector<float> depths(nodes.size());
    std::vector<std::array<float, 4>> attributes(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        depths[i] = depth(gen);
        // The third attribute is the node's number, so a result taken from the wrong vertex is
        // seen even if the random values are close.
        attributes[i] = {depth(gen), depth(gen), float(i), 1.0f};
    }
    std::vector<std::size_t> indices;
    // Vertices are picked from the whole lattice, so the 5000 triangles are mostly large and
    // overlap heavily, and many pixels have their depth contested by several triangles.
    for (int i = 0; i < 3 * 5000; ++i) indices.push_back(vertex(gen));

    struct Result {
        ostrel::FillVector<std::uint8_t> triangles, mesh;
        AttributeImage attributes;
    };
    // Draws everything afresh under one thread limit, which ends with the call. The inputs are
    // shared and only read, so any difference between two runs comes from the number of threads.
    auto run = [&](std::size_t threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        Result r;
        Canvas canvas = Canvas::create(300, 210);
        ostrel::raster::raster_triangles(canvas, tris);
        r.triangles = canvas.data;
        Canvas mesh = Canvas::create(mesh_frame.width, mesh_frame.height);
        ostrel::raster::draw_mesh(mesh_frame, mesh, nodes, node_colors, 120, 90);
        r.mesh = mesh.data;
        // The image is 400 columns wide while the frame maps to 500, so triangles that run past
        // the edge are cut off as well.
        r.attributes = raster_attributes(400, 300, mesh_frame, nodes, depths, attributes, indices);
        return r;
    };
    const Result one = run(1);
    const Result eight = run(8);
    EXPECT_EQ(one.triangles, eight.triangles);
    EXPECT_EQ(one.mesh, eight.mesh);
    // Compares which pixels are present as well as their values, with exact equality and no
    // tolerance.
    EXPECT_EQ(one.attributes, eight.attributes);
    EXPECT_FALSE(present(one.attributes, 400).empty());
}

}  // namespace
