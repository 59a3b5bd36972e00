// Silhouette distance fields against a brute-force signed distance on the
// reduced grid, the one-dimensional transform against its definition, and
// the masks that give no field.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "ostrel/stitch/detail/sor_ba/dist_field.hpp"

namespace ostrel::sor_ba {
namespace {

// A small deterministic generator for the random masks.
struct FieldRng {
    // The only state. Each call first adds the same constant, so a seed fixes the whole sequence
    // and a zero seed works like any other.
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and divides by 2^53, so every result is exact in a double and lies in
    // [0, 1), never reaching 1.
    double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

std::vector<std::uint8_t> random_mask(std::size_t w, std::size_t h, double share, std::uint64_t seed) {
    FieldRng rng{seed};
    std::vector<std::uint8_t> m(w * h);
    // Draws once per pixel in row order. As a draw is below 1, a share of 1 would fill the whole
    // mask and a share of 0 would leave it empty.
    for (auto& v : m) v = rng.uniform() < share ? 1 : 0;
    return m;
}

// The reference: the mask reduced by nearest neighbour by its own
// arithmetic, boundary cells found, and every cell's distance to the
// nearest boundary cell found by looking at all of them.
std::vector<double> brute_force(const std::vector<std::uint8_t>& mask, std::size_t w, std::size_t h, std::size_t gw,
                                std::size_t gh, double s) {
    std::vector<std::uint8_t> g(gw * gh);
    for (std::size_t i = 0; i < gh; ++i)
        for (std::size_t j = 0; j < gw; ++j) {
            // Maps a cell's centre back to the source and truncates: with s = 0.5, cell 2 reads
            // row 2.5 / 0.5 = 5. The minimum keeps the index inside the mask when a centre lands
            // past the last row.
            const auto si = std::min(static_cast<std::size_t>((i + 0.5) / s), h - 1);
            const auto sj = std::min(static_cast<std::size_t>((j + 0.5) / s), w - 1);
            g[i * gw + j] = mask[si * w + sj];
        }
    // Takes signed indices so that callers may ask for row or column −1. The range tests come
    // before the lookup and short-circuit it, so a cell outside the grid counts as not vessel.
    const auto vessel = [&](long i, long j) {
        return i >= 0 && j >= 0 && i < static_cast<long>(gh) && j < static_cast<long>(gw) && g[i * gw + j] == 1;
    };
    // A boundary cell is itself vessel and either lies on the grid's border or has a non-vessel
    // neighbour above, below, left or right. A gap that touches only diagonally does not make one.
    std::vector<std::pair<long, long>> boundary;
    for (long i = 0; i < static_cast<long>(gh); ++i)
        for (long j = 0; j < static_cast<long>(gw); ++j)
            if (vessel(i, j) && (i == 0 || j == 0 || i + 1 == static_cast<long>(gh) || j + 1 == static_cast<long>(gw) ||
                                 !vessel(i - 1, j) || !vessel(i + 1, j) || !vessel(i, j - 1) || !vessel(i, j + 1)))
                boundary.emplace_back(i, j);
    std::vector<double> out(gw * gh);
    for (long i = 0; i < static_cast<long>(gh); ++i)
        for (long j = 0; j < static_cast<long>(gw); ++j) {
            // Squared distances stay whole numbers, so the minimum is exact and only the root
            // rounds. The start value would survive an empty boundary list, so a mask passed here
            // needs at least one vessel cell in its reduced grid.
            long best = std::numeric_limits<long>::max();
            for (const auto& [bi, bj] : boundary) best = std::min(best, (i - bi) * (i - bi) + (j - bj) * (j - bj));
            // Dividing by the scale turns cells into source pixels: at s = 0.5 a distance of 3
            // cells is 6 pixels.
            const double d = std::sqrt(static_cast<double>(best)) / s;
            // Inside is negative. Boundary cells are vessel with d = 0, so they come out as −0.
            out[i * gw + j] = vessel(i, j) ? -d : d;
        }
    return out;
}

// The caller states the grid size and scale it expects, and the reference is built from those, not
// from the field. A failed ASSERT leaves this helper, so the value loop never runs on a missing
// field or on a grid of another shape.
void expect_matches_brute_force(const std::vector<std::uint8_t>& mask, std::size_t w, std::size_t h,
                                std::size_t gw, std::size_t gh, double s) {
    const auto field = SignedDistField::from_mask(mask, w, h);
    ASSERT_TRUE(field);
    ASSERT_EQ(field->grid_w, gw);
    ASSERT_EQ(field->grid_h, gh);
    ASSERT_EQ(field->scale, s);
    EXPECT_EQ(field->width, static_cast<double>(w));
    EXPECT_EQ(field->height, static_cast<double>(h));
    const std::vector<double> expected = brute_force(mask, w, h, gw, gh, s);
    // Mismatches are counted and reported once; a 512 × 256 grid could otherwise print 131072
    // failures.
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        // The reference is rounded to float first, and then the match must be exact. This
        // comparison treats −0 and +0 as equal, which is why the sign of zeros has its own check
        // below.
        if (field->values[k] != static_cast<float>(expected[k])) ++wrong;
        if (expected[k] == 0.0) {
            EXPECT_TRUE(std::signbit(field->values[k])) << "boundary cells hold -0";
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(SignedDistField, RandomSmallMasksMatchTheBruteForceDistance) {
    struct Case {
        std::size_t w, h;
        double share;
    };
    std::uint64_t seed = 7;
    for (const Case c : {Case{8, 8, 0.5}, Case{8, 8, 0.85}, Case{37, 23, 0.5}, Case{37, 23, 0.1}, Case{23, 37, 0.7}}) {
        for (int rep = 0; rep < 4; ++rep) {
            // The seed rises before use and is never reset, so the twenty masks use seeds 8 to 27
            // and the trace message names the one that failed.
            auto mask = random_mask(c.w, c.h, c.share, ++seed);
            mask[0] = 1;  // at least one vessel pixel
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " share " << c.share << " seed " << seed);
            expect_matches_brute_force(mask, c.w, c.h, c.w, c.h, 1.0);
        }
    }
}

// A 1024 × 512 silhouette: an ellipse with a hole and a notch, plus stray
// specks; the grid is 512 × 256 and distances come in source pixels.
std::vector<std::uint8_t> large_mask() {
    constexpr std::size_t w = 1024, h = 512;
    std::vector<std::uint8_t> m(w * h, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Measured at pixel centres. The ellipse spans about x 200 to 800 and y 60 to 460, so
            // the body stays clear of the image border.
            const double u = (x + 0.5 - 500.0) / 300.0, v = (y + 0.5 - 260.0) / 200.0;
            const bool body = u * u + v * v < 1.0;
            const bool hole = std::hypot(x - 420.0, y - 250.0) < 40.0;
            // Runs past the ellipse's right edge near x = 800, so this cut is open to the outside
            // while the hole is enclosed.
            const bool notch = x > 700 && y > 240 && y < 280;
            // The specks are single pixels. Halving reads only odd source rows and columns, so the
            // speck at x 3, y 5 survives as column 1, row 2, while the one at x 100, y 5
            // disappears from the grid.
            if ((body && !hole && !notch) || (x % 97 == 3 && y % 89 == 5)) m[y * w + x] = 1;
        }
    return m;
}

TEST(SignedDistField, HalvedGridOfALargeMaskMatchesTheBruteForceInSourcePixels) {
    const auto mask = large_mask();
    expect_matches_brute_force(mask, 1024, 512, 512, 256, 0.5);
}

TEST(SignedDistField, GridSizeRoundsHalvesAwayAndKeepsEightCells) {
    struct Case {
        std::size_t w, h, gw, gh;
    };
    // 2049 × 9: s = 512/2049, 9·s = 2.249 → at least 8; 2049·s = 512.
    for (const Case c : {Case{8, 8, 8, 8}, Case{512, 300, 512, 300}, Case{1000, 10, 512, 8}, Case{2049, 9, 512, 8},
                         Case{1023, 1023, 512, 512}}) {
        // All vessel, so a field exists for each size and only the grid arithmetic is tested. For
        // 1000 × 10 the scale is 0.512, and 10 · 0.512 = 5.12 is raised to 8.
        std::vector<std::uint8_t> mask(c.w * c.h, 1);
        const auto field = SignedDistField::from_mask(mask, c.w, c.h);
        ASSERT_TRUE(field) << c.w << "x" << c.h;
        EXPECT_EQ(field->grid_w, c.gw) << c.w << "x" << c.h;
        EXPECT_EQ(field->grid_h, c.gh) << c.w << "x" << c.h;
    }
}

TEST(SignedDistField, MasksWithoutAField) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> mask;
        std::size_t w, h;
    };
    // Each entry breaks one condition. The masks of width or height 7 have the right length and
    // are all vessel, so only their size can refuse them.
    const std::vector<Case> cases{
        {"no vessel", std::vector<std::uint8_t>(20 * 10, 0), 20, 10},
        {"values other than 1 are no vessel", std::vector<std::uint8_t>(20 * 10, 255), 20, 10},
        {"wrong length", std::vector<std::uint8_t>(20 * 10 - 1, 1), 20, 10},
        {"width 7", std::vector<std::uint8_t>(7 * 10, 1), 7, 10},
        {"height 7", std::vector<std::uint8_t>(10 * 7, 1), 10, 7},
        {"empty", {}, 0, 0},
    };
    for (const Case& c : cases) EXPECT_FALSE(SignedDistField::from_mask(c.mask, c.w, c.h)) << c.what;
}

TEST(SignedDistField, AllVesselHasOnlyTheBorderAsBoundary) {
    const std::vector<std::uint8_t> mask(12 * 9, 1);
    const auto field = SignedDistField::from_mask(mask, 12, 9);
    ASSERT_TRUE(field);
    for (std::size_t i = 0; i < 9; ++i)
        for (std::size_t j = 0; j < 12; ++j) {
            const float v = field->values[i * 12 + j];
            // Inner cells have four vessel neighbours, so the nearest boundary cell lies straight
            // across to the closest side. Row 4, column 5 gives min(4, 5, 4, 6) = 4, hence −4.
            const std::size_t edge = std::min({i, j, 8 - i, 11 - j});
            EXPECT_EQ(v, -static_cast<float>(edge)) << i << ' ' << j;
            EXPECT_LE(v, 0.0f);
        }
}

TEST(SignedDistField, SampleInterpolatesAndAddsTheDistanceFromTheImage) {
    // A 16 × 8 mask with vessel in columns 4 … 11: values per column
    // 4, 3, 2, 1, −0, −1, −2, −3, −3, −2, −1, −0, 1, 2, 3, 4 (the grid's
    // top and bottom rows are boundary inside the vessel band).
    std::vector<std::uint8_t> mask(16 * 8, 0);
    for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 4; x < 12; ++x) mask[y * 16 + x] = 1;
    const auto field = SignedDistField::from_mask(mask, 16, 8);
    ASSERT_TRUE(field);
    // Row 3 is deep enough for the side columns to set the values: column 7 is 3 from column 4 and
    // also 3 from row 0. Row 1 would stop at −1.
    const std::size_t row = 3;
    const float expected_row[16] = {4, 3, 2, 1, -0.0f, -1, -2, -3, -3, -2, -1, -0.0f, 1, 2, 3, 4};
    for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(field->values[row * 16 + j], expected_row[j]) << j;

    struct Case {
        double x, y, expected;
    };
    // Centres sit at half pixels, so x = 1.0 lies midway between columns 0 and 1 and gives (4 + 3)
    // / 2 = 3.5. The point (−3, −4) is 5 from the image corner, whose cell holds 4, giving 9.
    for (const Case c : {
             Case{0.5, 3.5, 4.0},          // a cell centre
             Case{1.0, 3.5, 3.5},          // halfway between two cells
             Case{0.2, 3.5, 4.0},          // left of the first centre: the first column
             Case{-10.0, 3.5, 14.0},       // left of the image: first column plus 10
             Case{26.0, 3.5, 14.0},        // right of the image: last column plus 10
             Case{-3.0, -4.0, 9.0},        // beyond a corner: corner value plus 5
             Case{5.5, 3.5, -1.0},
             Case{8.0, 3.5, -3.0},
         }) {
        EXPECT_NEAR(field->sample(c.x, c.y), c.expected, 1e-12) << c.x << ' ' << c.y;
    }
    EXPECT_TRUE(std::isnan(field->sample(std::nan(""), 3.0)));
}

TEST(SignedDistField, OneDimensionalTransformIsTheLowerEnvelope) {
    FieldRng rng{99};
    for (const std::size_t n : {1u, 2u, 5u, 17u, 64u}) {
        for (int rep = 0; rep < 20; ++rep) {
            std::vector<double> f(n);
            for (auto& v : f) {
                const double u = rng.uniform();
                // About 40 % of positions get the large mark, 20 % are zero and the rest are whole
                // numbers from 0 to 49. Whole numbers keep the sums exact, so the results can be
                // compared for equality.
                v = u < 0.4 ? 1e12 : (u < 0.6 ? 0.0 : std::floor(rng.uniform() * 50.0));
            }
            // Working space supplied by the caller: n envelope entries need n + 1 limits between
            // them.
            std::vector<double> out(n), z(n + 1);
            std::vector<std::size_t> v(n);
            edt_1d(f, out, v, z);
            for (std::size_t q = 0; q < n; ++q) {
                // Position 0 always takes part; other marked positions do not.
                double best = static_cast<double>(q * q) + f[0];
                for (std::size_t p = 1; p < n; ++p)
                    if (f[p] < 1e11) best = std::min(best, (static_cast<double>(q) - p) * (static_cast<double>(q) - p) + f[p]);
                EXPECT_EQ(out[q], best) << "n " << n << " q " << q;
            }
        }
    }
}

TEST(SignedDistField, SameFieldForAnyThreadCount) {
    const auto mask = large_mask();
    std::optional<SignedDistField> one, all;
    {
        // The limit lasts only as long as its scope. When several are alive TBB applies the
        // smallest, so the braces must end this one before the second run.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        one = SignedDistField::from_mask(mask, 1024, 512);
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, tbb::info::default_concurrency());
        all = SignedDistField::from_mask(mask, 1024, 512);
    }
    ASSERT_TRUE(one && all);
    ASSERT_EQ(one->values.size(), all->values.size());
    // Compares bits, so even a −0 that became +0 would fail. The size check above keeps the read
    // inside both arrays.
    EXPECT_EQ(std::memcmp(one->values.data(), all->values.data(), one->values.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace ostrel::sor_ba
