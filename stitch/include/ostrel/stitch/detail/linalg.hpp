#pragma once
// Dense symmetric solves for the least-squares problems of the stitching
// (bundle adjustment, exposure and shading equalisation), in plain types so
// that callers need no matrix library.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::stitch {

// Solves a · x = b for a symmetric n × n matrix `a` (row-major, n · n
// entries; only its lower triangle is read) and a right-hand side of n
// entries, by a Cholesky factorisation. Absent when the factorisation fails:
// a pivot that is not positive or not a number. A size mismatch is a broken
// invariant.
std::optional<std::vector<double>> cholesky_solve(std::span<const double> a, std::span<const double> b,
                                                  std::size_t n);

}  // namespace ostrel::stitch
