#pragma once
// The Cholesky factorisation behind ostrel/stitch/linalg.hpp for code of this
// library that already holds Eigen matrices.

#include <optional>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace ostrel::stitch::linalg {

// The factorisation of a symmetric matrix (its lower triangle), or absent
// when a pivot is not positive or not a number. Eigen's LLT stops only at a
// pivot that compares <= 0, so a NaN pivot (from a NaN entry anywhere in the
// lower triangle) would pass it unnoticed: every pivot, the square of a
// diagonal entry of L, is checked here again.
std::optional<Eigen::LLT<Eigen::MatrixXd>> factorise(const Eigen::MatrixXd& a);

// Solves a · x = b through factorise().
std::optional<Eigen::VectorXd> solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b);

}  // namespace ostrel::stitch::linalg
