/*
 * Solves dense symmetric linear systems by Cholesky factorisation. cholesky_solve checks the sizes
 * and copies the caller's spans into Eigen objects, solve substitutes through the factor, and
 * factorise decides whether the matrix is usable. A matrix it turns down comes back through both
 * callers as an empty optional, while wrong sizes go to invariant_failed.
 */
#include "ostrel/stitch/detail/linalg.hpp"

#include "linalg/llt.hpp"
#include "ostrel/core/invariant.hpp"

namespace ostrel::stitch {

namespace linalg {

std::optional<Eigen::LLT<Eigen::MatrixXd>> factorise(const Eigen::MatrixXd& a) {
    Eigen::LLT<Eigen::MatrixXd> llt(a);
    if (llt.info() != Eigen::Success) return std::nullopt;
    // A pivot p gives the diagonal entry sqrt(p) of L: not positive, or NaN,
    // exactly when p was.
    const auto diagonal = llt.matrixLLT().diagonal();
    for (Eigen::Index k = 0; k < diagonal.size(); ++k)
        if (!(diagonal[k] > 0.0)) return std::nullopt;
    return llt;
}

std::optional<Eigen::VectorXd> solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b) {
    auto llt = factorise(a);
    if (!llt) return std::nullopt;
    return Eigen::VectorXd(llt->solve(b));
}

}  // namespace linalg

std::optional<std::vector<double>> cholesky_solve(std::span<const double> a, std::span<const double> b,
                                                  std::size_t n) {
    if (a.size() != n * n || b.size() != n) invariant_failed("cholesky_solve: matrix and vector sizes differ");
    const auto size = static_cast<Eigen::Index>(n);
    // The Map only views the caller's span; RowMajor puts a[i * n + j] at m(i, j), so the lower
    // triangle that gets factorised is the caller's.
    const Eigen::MatrixXd m = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        a.data(), size, size);
    const Eigen::VectorXd rhs = Eigen::Map<const Eigen::VectorXd>(b.data(), size);
    const auto x = linalg::solve(m, rhs);
    if (!x) return std::nullopt;
    return std::vector<double>(x->data(), x->data() + x->size());
}

}  // namespace ostrel::stitch
