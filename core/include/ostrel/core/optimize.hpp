#pragma once
// Search of the ticked mapping parameters for the smallest weighted
// distortion: a global NLopt search followed by a local polish.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/model.hpp"
#include "ostrel/core/params.hpp"

namespace ostrel {

// Shared by one optimisation and its caller: the running evaluation count
// and a flag that asks the optimisation to stop.
struct OptimizeProgress {
    std::atomic<std::uint64_t> evaluations{0};
    std::atomic<bool> cancel{false};
};

struct OptimizeResult {
    Params params;           // the caller's parameters with the searched fields replaced
    std::string status;      // outcome of the global search [+ " + polish " + outcome of the polish]
    double objective = 0.0;  // objective of the returned point
    std::uint64_t evaluations = 0;
};

namespace optimize {

// One searched variable, in the order they are collected.
struct Var {
    enum class Kind { InterpolationFactor, UniformityPosition, RadiusFactor };
    Kind kind;
    double sign = 1.0;  // RadiusFactor only: the fixed sign of the radius factor

    double lower() const { return 0.0; }
    double upper() const;
    double start() const;
    // Writes the point coordinate x into the parameters.
    void apply(Params& params, double x) const;
};

// Value every failed evaluation returns: the largest finite double.
inline constexpr double worst = 1.7976931348623157e308;

// The weighted distortion sum on a 100 × 100 lattice, or `worst` when no
// model can be built or the sum is not finite.
double objective(const Contour& contour, const Params& params, std::size_t rows);
// The same with the distortion lattice's buffers kept in `scratch` from one
// call to the next (an optimiser's loop): the same value, no allocation of
// them after the first call.
double objective(const Contour& contour, const Params& params, std::size_t rows, DistortionMap& scratch);

// Wall-clock limits of the global search and of its polish, in seconds
// (0: none). A search that reaches one ends there, at a point that depends on
// the machine's speed.
struct TimeLimits {
    double global = 10.0;
    double polish = 5.0;
};

std::expected<OptimizeResult, Error> optimize_with(const Contour& contour, const Params& params, std::size_t rows,
                                                   OptimizeProgress* progress, TimeLimits limits = {});
std::expected<OptimizeResult, Error> optimize(const Contour& contour, const Params& params, std::size_t rows);

// Evaluation limit of the polish for a given max_iterations.
std::uint32_t polish_max_eval(std::uint32_t max_iterations);
// NLopt's name for its result code ("Success", "MaxEvalReached", ...).
std::string outcome_word(int code);
// Name of the global algorithm used for a number of variables.
std::string global_algorithm_name(std::size_t variables);

}  // namespace optimize
}  // namespace ostrel
