// Cholesky solves of symmetric systems: the solution of a positive definite
// system, and failure at every pivot that is not positive or not a number,
// including the NaN pivots a plain LLT lets through.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ostrel/stitch/detail/linalg.hpp"
#include "ostrel_test/numbers.hpp"

namespace ostrel::stitch {
namespace {

using ostrel_test::inf;
using ostrel_test::nan;

TEST(CholeskySolve, SolvesAPositiveDefiniteSystem) {
    // a = [[4, 2, -2], [2, 10, 2], [-2, 2, 6]] is positive definite;
    // the right-hand side is a · x for x = (1, -2, 0.5).
    const std::vector<double> a{4, 2, -2, 2, 10, 2, -2, 2, 6};
    const std::vector<double> x{1, -2, 0.5};
    std::vector<double> b(3, 0.0);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) b[i] += a[i * 3 + j] * x[j];
    const auto solved = cholesky_solve(a, b, 3);
    ASSERT_TRUE(solved);
    ASSERT_EQ(solved->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*solved)[i], x[i], 1e-12) << i;

    const auto one = cholesky_solve(std::vector<double>{0.25}, std::vector<double>{1.0}, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<double>{4.0});

    const auto empty = cholesky_solve({}, {}, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(CholeskySolve, ReadsOnlyTheLowerTriangle) {
    // The upper triangle holds junk; the lower one is the system above.
    const std::vector<double> a{4, 99, nan, 2, 10, -7, -2, 2, 6};
    const auto solved = cholesky_solve(a, std::vector<double>{-1, -17, -3}, 3);
    ASSERT_TRUE(solved);
    EXPECT_NEAR((*solved)[0], 1.0, 1e-12);
    EXPECT_NEAR((*solved)[1], -2.0, 1e-12);
    EXPECT_NEAR((*solved)[2], 0.5, 1e-12);
}

struct Failing {
    std::string name;
    std::vector<double> a;  // 3 × 3, symmetric
};

void PrintTo(const Failing& c, std::ostream* os) { *os << c.name; }

class CholeskyFailure : public testing::TestWithParam<Failing> {};

TEST_P(CholeskyFailure, IsReportedAsAbsent) {
    const Failing& c = GetParam();
    EXPECT_FALSE(cholesky_solve(c.a, std::vector<double>{1, 2, 3}, 3)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Pivots, CholeskyFailure,
    testing::Values(
        Failing{"Indefinite", {1, 2, 0, 2, 1, 0, 0, 0, 1}},
        Failing{"NegativeDefinite", {-1, 0, 0, 0, -2, 0, 0, 0, -3}},
        Failing{"ZeroFirstPivot", {0, 0, 0, 0, 1, 0, 0, 0, 1}},
        // Singular: the second pivot is 1 − 1 · 1 = 0 exactly.
        Failing{"ZeroLaterPivot", {1, 1, 0, 1, 1, 0, 0, 0, 1}},
        Failing{"NanOnTheDiagonal", {4, 0, 0, 0, nan, 0, 0, 0, 4}},
        Failing{"NanOnTheLastDiagonalEntry", {4, 0, 0, 0, 4, 0, 0, 0, nan}},
        Failing{"NanOffTheDiagonal", {4, nan, 0, nan, 4, 0, 0, 0, 4}},
        Failing{"NanInTheLastRow", {4, 0, 1, 0, 4, nan, 1, nan, 4}},
        Failing{"InfiniteMinusInfinite", {inf, inf, 0, inf, inf, 0, 0, 0, 1}}),
    [](const testing::TestParamInfo<Failing>& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::stitch
