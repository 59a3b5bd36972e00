// The projected model outline of a prepared view, the handle re-detection
// against it, and the 3 × 3 erosion and dilation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel_test/numbers.hpp"

using ostrel::Prepared;
using ostrel::Texture;
namespace prep = ostrel::prep;
using Bytes = std::vector<std::uint8_t>;

namespace {

using ostrel_test::inf;

// A W × H record on a uniform photograph: the profile has constant radii r
// from row0 for n rows, the full mask is `full`, the body its copy.
Prepared record(std::size_t w, std::size_t h, double cx, double row0, std::size_t n, double r, double distance,
                double cy, Bytes full, bool removed) {
    Prepared p;
    p.image = Texture::create(w, h, std::vector<std::uint8_t>(w * h * 4, 200));
    p.full_mask = std::move(full);
    p.body_mask = p.full_mask;
    p.handle_mask.assign(w * h, 0);
    p.left_radii.assign(n, r);
    p.right_radii.assign(n, r);
    p.row0 = row0;
    p.cx = cx;
    p.distance = distance;
    p.cy = cy;
    p.handles_removed = removed;
    p.recompute_slopes();
    if (auto proxy = ostrel::Proxy::from_mask(p.full_mask, w, h, cx)) p.body_proxy = *proxy;
    return p;
}

// Sets the pixels of columns [x0, x1) and rows [y0, y1).
void fill(Bytes& m, std::size_t w, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) m[y * w + x] = 1;
}

Bytes bytes(const std::vector<bool>& b) { return Bytes(b.begin(), b.end()); }

}  // namespace

// ---------------------------------------------------------------- outline

TEST(OutlineRows, OrthographicRowsSpanTheRadii) {
    // Constant radius 12 about 50.5 from row 10.25 for 30 rows.
    Prepared p = record(100, 60, 50.5, 10.25, 30, 12.0, inf, 0.0, Bytes(100 * 60, 0), true);
    const auto [first, rows] = p.outline_rows();
    EXPECT_EQ(first, 10u);
    ASSERT_EQ(rows.size(), 31u);  // rows 10 .. 40: the last height is 40.25
    for (const auto& [l, r] : rows) {
        EXPECT_EQ(l, 50.5 - 12.0);
        EXPECT_EQ(r, 50.5 + 12.0);
    }
}

TEST(OutlineRows, OutsideTheImageAndGaps) {
    // A profile entirely below the image reaches no row.
    Prepared below = record(40, 30, 20.0, 35.0, 10, 5.0, inf, 0.0, Bytes(40 * 30, 0), true);
    const auto none = below.outline_rows();
    EXPECT_EQ(none.first, 0u);
    EXPECT_TRUE(none.second.empty());

    // Radii close to the distance magnify the rows far from the camera row,
    // leaving rows that no projected point falls on: they are interpolated.
    Prepared near = record(400, 400, 200.0, 150.0, 1, 80.0, 100.0, 100.0, Bytes(400 * 400, 0), true);
    const auto [first, rows] = near.outline_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_GT(rows.size(), 100u);
    for (const auto& [l, r] : rows) {
        EXPECT_TRUE(std::isfinite(l));
        EXPECT_TRUE(std::isfinite(r));
        EXPECT_LE(l, r);
    }
    EXPECT_LE(first + rows.size(), 400u);
}

TEST(OutlineRows, PerspectiveLimbOfACylinder) {
    // A cylinder of radius r seen from D shows the half-width r / sqrt(1 − (r / D)²)
    // at the camera's row; 720 azimuths come within a fraction of a pixel.
    const double r = 100.0, D = 1000.0;
    Prepared p = record(600, 400, 300.0, 100.0, 200, r, D, 200.0, Bytes(600 * 400, 0), true);
    const auto [first, rows] = p.outline_rows();
    ASSERT_LE(first, 200u);
    const auto [l, rr] = rows[200 - first];
    const double half = r / std::sqrt(1.0 - (r / D) * (r / D));
    EXPECT_NEAR(rr - 300.0, half, 0.05);
    EXPECT_NEAR(300.0 - l, half, 0.05);
}

// ---------------------------------------------------------------- update_handles

TEST(UpdateHandles, NotRemovedGivesFullBody) {
    Bytes full(50 * 40, 0);
    fill(full, 50, 10, 40, 5, 35);
    Prepared p = record(50, 40, 25.0, 5.0, 30, 8.0, inf, 0.0, full, false);
    p.body_mask.assign(50 * 40, 0);
    p.handle_mask.assign(50 * 40, 1);
    p.update_handles();
    EXPECT_EQ(p.handle_mask, Bytes(50 * 40, 0));
    EXPECT_EQ(p.body_mask, full);
}

TEST(UpdateHandles, EmptyOutlineChangesNothing) {
    Bytes full(40 * 30, 0);
    fill(full, 40, 10, 30, 5, 25);
    Prepared p = record(40, 30, 20.0, 35.0, 10, 5.0, inf, 0.0, full, true);
    p.body_mask.assign(40 * 30, 0);
    p.handle_mask.assign(40 * 30, 1);
    p.update_handles();
    EXPECT_EQ(p.body_mask, Bytes(40 * 30, 0));
    EXPECT_EQ(p.handle_mask, Bytes(40 * 30, 1));
}

TEST(UpdateHandles, CandidatesOutsideTheOutline) {
    // Orthographic body of radius 20 about 100 over rows 40 .. 159: columns
    // 80 .. 119. R = 20, so g = 3 and k = 2 (an opening wider than 5 pixels).
    constexpr std::size_t W = 200, H = 200;
    Bytes full(W * H, 0);
    fill(full, W, 80, 120, 40, 160);
    // A spout 12 pixels wide on top, rows 10 .. 39: rows 36 and above are
    // more than g rows from the outline.
    fill(full, W, 94, 106, 10, 40);
    // A lug 12 rows tall sticking out 30 pixels on the right.
    fill(full, W, 120, 150, 60, 72);
    // A spike 3 rows tall sticking out 30 pixels on the left: too thin for
    // the opening, so it stays in the body.
    fill(full, W, 50, 80, 100, 103);
    Prepared p = record(W, H, 100.0, 40.0, 120, 20.0, inf, 0.0, full, true);
    p.handedness = ostrel::Handedness::Left;
    p.update_handles();

    auto at = [&](const Bytes& m, std::size_t x, std::size_t y) { return m[y * W + x]; };
    EXPECT_EQ(at(p.body_mask, 100, 20), 0);   // spout, far above the outline
    EXPECT_EQ(at(p.body_mask, 100, 39), 1);   // spout within g rows of the outline
    EXPECT_EQ(at(p.body_mask, 140, 66), 0);   // lug
    EXPECT_EQ(at(p.body_mask, 121, 66), 1);   // lug within g of the outline
    EXPECT_EQ(at(p.body_mask, 55, 101), 1);   // thin spike
    EXPECT_EQ(at(p.body_mask, 100, 100), 1);  // body
    EXPECT_EQ(at(p.handle_mask, 140, 66), 1);
    EXPECT_EQ(at(p.handle_mask, 100, 20), 1);
    EXPECT_EQ(at(p.handle_mask, 55, 101), 0);
    // The proxy follows the new body; the rest stays.
    EXPECT_EQ(p.body_proxy.top, 37u);
    EXPECT_EQ(p.handedness, ostrel::Handedness::Left);
    EXPECT_EQ(p.full_mask, full);
    EXPECT_EQ(p.left_radii, std::vector<double>(120, 20.0));

    // A second run from the same profile gives the same masks.
    const Bytes body = p.body_mask, handle = p.handle_mask;
    p.update_handles();
    EXPECT_EQ(p.body_mask, body);
    EXPECT_EQ(p.handle_mask, handle);
}

// A side read from the levelled mask stays only where handle pixels are
// found: a plain body leaves no side of any kind, a body with a lug keeps
// its side, and a record whose outline reaches no row keeps its handle mask
// and with it the side.
TEST(UpdateHandles, NoSideWithoutHandlePixels) {
    constexpr std::size_t W = 200, H = 200;
    Bytes plain(W * H, 0);
    fill(plain, W, 80, 120, 40, 160);
    Bytes lug = plain;
    fill(lug, W, 120, 150, 60, 72);
    for (const auto side : {ostrel::Handedness::Left, ostrel::Handedness::Right, ostrel::Handedness::Double}) {
        Prepared p = record(W, H, 100.0, 40.0, 120, 20.0, inf, 0.0, plain, true);
        p.handedness = side;
        p.update_handles();
        EXPECT_EQ(p.handle_mask, Bytes(W * H, 0));
        EXPECT_EQ(p.handedness, ostrel::Handedness::None) << debug(side);
        EXPECT_EQ(p.body_mask, plain);

        Prepared q = record(W, H, 100.0, 40.0, 120, 20.0, inf, 0.0, lug, true);
        q.handedness = side;
        q.update_handles();
        EXPECT_NE(q.handle_mask, Bytes(W * H, 0));
        EXPECT_EQ(q.handedness, side) << debug(side);
    }
    Bytes full(40 * 30, 0);
    fill(full, 40, 10, 30, 5, 25);
    Prepared off = record(40, 30, 20.0, 35.0, 10, 5.0, inf, 0.0, full, true);
    off.handle_mask.assign(40 * 30, 1);
    off.handedness = ostrel::Handedness::Right;
    off.update_handles();
    EXPECT_EQ(off.handedness, ostrel::Handedness::Right);
    off.handle_mask.assign(40 * 30, 0);
    off.update_handles();
    EXPECT_EQ(off.handedness, ostrel::Handedness::None);
}

// Handle pixels come only with a side the silhouette names: a lug the model
// leaves out of a view without one leaves the body and is no handle; its
// twin, the same lug on a view that names a side, is.
TEST(UpdateHandles, NoHandlePixelsWithoutASide) {
    constexpr std::size_t W = 200, H = 200;
    Bytes lug(W * H, 0);
    fill(lug, W, 80, 120, 40, 160);
    fill(lug, W, 120, 150, 60, 72);
    for (const auto side : {ostrel::Handedness::None, ostrel::Handedness::Right}) {
        Prepared p = record(W, H, 100.0, 40.0, 120, 20.0, inf, 0.0, lug, true);
        p.handedness = side;
        p.handle_mask.assign(W * H, 1);
        p.update_handles();
        EXPECT_EQ(p.body_mask[66 * W + 140], 0) << debug(side);
        EXPECT_EQ(p.handle_mask[66 * W + 140], side == ostrel::Handedness::None ? 0 : 1) << debug(side);
        if (side == ostrel::Handedness::None) {
            EXPECT_EQ(p.handle_mask, Bytes(W * H, 0));
        }
        EXPECT_EQ(p.handedness, side);
    }
}

// ---------------------------------------------------------------- morphology

TEST(Morphology, ErodeNeedsThreeRowsAndColumns) {
    struct Case {
        std::size_t w, h;
    };
    for (const Case c : {Case{2, 5}, Case{5, 2}, Case{1, 1}, Case{0, 4}, Case{2, 2}}) {
        const Bytes ones(c.w * c.h, 1);
        EXPECT_EQ(prep::erode(ones, c.w, c.h), std::vector<bool>(c.w * c.h, false)) << c.w << "x" << c.h;
    }
}

TEST(Morphology, ErodeClearsTheBorder) {
    const Bytes ones(5 * 4, 1);
    const Bytes want = {0, 0, 0, 0, 0,  //
                        0, 1, 1, 1, 0,  //
                        0, 1, 1, 1, 0,  //
                        0, 0, 0, 0, 0};
    EXPECT_EQ(bytes(prep::erode(ones, 5, 4)), want);
    // Only the value 1 counts as set.
    Bytes twos(5 * 4, 2);
    EXPECT_EQ(bytes(prep::erode(twos, 5, 4)), Bytes(20, 0));
    Bytes hole = ones;
    hole[2 * 5 + 2] = 0;
    EXPECT_EQ(bytes(prep::erode(hole, 5, 4)), Bytes(20, 0));
}

TEST(Morphology, DilateClipsToTheImage) {
    EXPECT_EQ(prep::dilate(Bytes(6 * 3, 0), 6, 3), std::vector<bool>(18, false));
    Bytes corner(4 * 3, 0);
    corner[0] = 1;
    const Bytes want = {1, 1, 0, 0,  //
                        1, 1, 0, 0,  //
                        0, 0, 0, 0};
    EXPECT_EQ(bytes(prep::dilate(corner, 4, 3)), want);
    Bytes mid(5 * 5, 0);
    mid[2 * 5 + 2] = 1;
    const auto d = prep::dilate(mid, 5, 5);
    std::size_t set = 0;
    for (bool b : d) set += b;
    EXPECT_EQ(set, 9u);
    EXPECT_TRUE(prep::dilate(Bytes{}, 0, 0).empty());
}
