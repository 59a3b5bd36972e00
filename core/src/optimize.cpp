/*
 * Searches for the values of up to three parameters that give the smallest weighted distortion
 * error, using NLopt. Each selected parameter becomes a Var, one search coordinate with bounds and
 * a start point; evaluate applies the coordinates to a copy of the parameters, and objective
 * builds a Model from that copy and sums its distortion map. optimize_with runs a global search,
 * then a local polish from the point it found, and keeps the better of the two. Both runs share
 * one Evaluation and happen under the process-wide lock, which is taken before the generator is
 * seeded.
 */
#include "ostrel/core/optimize.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <nlopt.h>

#include "ostrel/core/distortion.hpp"

namespace ostrel::optimize {
namespace {

// The radius factor is searched by the logarithm of its magnitude, so this upper bound stands for
// a factor of 500.
constexpr double ln_500 = 6.214608098422191;
constexpr double ln_pi = 1.1447298858494002;

// One optimisation at a time in the whole process: NLopt's random generator
// is global state.
std::mutex nlopt_lock;

// Handed to NLopt as an untyped pointer. It only points to the contour, parameters and variables,
// so those and this object must outlive both runs.
struct Evaluation {
    const Contour* contour;
    const Params* params;
    std::size_t rows;
    const std::vector<Var>* vars;
    OptimizeProgress* progress;
    std::uint64_t count = 0;
    DistortionMap scratch;  // reused by every evaluation
};

// NLopt is a C library, so no exception may leave this callback: a failed evaluation just counts
// as the worst point. The gradient is ignored because the chosen algorithms are derivative-free.
double evaluate(unsigned n, const double* x, double* /*grad*/, void* data) noexcept {
    auto& e = *static_cast<Evaluation*>(data);
    // Cancelling does not interrupt NLopt. The remaining calls return here at once, uncounted,
    // until a stopping rule ends the run, and optimize_with then reports the cancellation.
    if (e.progress != nullptr && e.progress->cancel.load(std::memory_order_relaxed)) return worst;
    ++e.count;
    if (e.progress != nullptr) e.progress->evaluations.store(e.count, std::memory_order_relaxed);
    try {
        Params p = *e.params;
        const std::size_t k = std::min<std::size_t>(e.vars->size(), n);
        for (std::size_t i = 0; i < k; ++i) (*e.vars)[i].apply(p, x[i]);
        return objective(*e.contour, p, e.rows, e.scratch);
    } catch (...) {
        return worst;
    }
}

// Gives the local optimiser some objective to hold; MLSL uses its own objective and ignores this
// one.
double placeholder(unsigned, const double*, double*, void*) noexcept { return 0.0; }

struct OptDeleter {
    void operator()(nlopt_opt o) const { nlopt_destroy(o); }
};
using Opt = std::unique_ptr<std::remove_pointer_t<nlopt_opt>, OptDeleter>;

// NLopt reports errors as negative codes; positive ones are kinds of success.
std::expected<void, Error> check(nlopt_result r) {
    if (r < 0) return std::unexpected(Error::invalid_param("optimiser setup failed: " + outcome_word(r)));
    return {};
}

std::expected<Opt, Error> create(nlopt_algorithm algorithm, unsigned n) {
    Opt opt(nlopt_create(algorithm, n));
    if (!opt) return std::unexpected(Error::invalid_param("optimiser setup failed: " + outcome_word(NLOPT_OUT_OF_MEMORY)));
    return opt;
}

// MLSL needs a local optimiser, which optimize_with sets up when n is not 1. global_algorithm_name
// repeats this choice and must change with it.
nlopt_algorithm global_algorithm(std::size_t vars) { return vars == 1 ? NLOPT_GN_DIRECT : NLOPT_GN_MLSL; }

}  // namespace

double Var::upper() const { return kind == Kind::RadiusFactor ? ln_500 : 1.0; }
double Var::start() const { return kind == Kind::RadiusFactor ? ln_pi : 0.5; }

void Var::apply(Params& p, double x) const {
    // A NaN also becomes 0 here, since std::max returns its first argument when the comparison is
    // false.
    const double c = std::max(0.0, x);
    switch (kind) {
    case Kind::InterpolationFactor: p.interpolation_factor = std::min(1.0, c); break;
    case Kind::UniformityPosition: p.uniformity = Uniformity::normalized(std::min(1.0, c)); break;
    // x = 0 gives magnitude 1 and the start point ln_pi gives pi. The sign is fixed beforehand, so
    // the search cannot reach zero or change sides.
    case Kind::RadiusFactor: p.radius_factor = sign * std::exp(std::min(c, ln_500)); break;
    }
}

double objective(const Contour& contour, const Params& params, std::size_t rows) {
    DistortionMap scratch;
    return objective(contour, params, rows, scratch);
}

double objective(const Contour& contour, const Params& params, std::size_t rows, DistortionMap& scratch) {
    const auto model = Model::create(contour, params, rows);
    if (!model) return worst;
    model->distortion_into(100, 100, scratch);
    const double sum = scratch.total_weighted_error(params.optimization.weights);
    // A NaN would make the optimiser's comparisons meaningless, so it ranks as the worst value.
    return std::isfinite(sum) ? sum : worst;
}

// The polish gets at least 50 evaluations: a limit of 10 becomes 50, while 200 stays 200.
std::uint32_t polish_max_eval(std::uint32_t max_iterations) { return std::max<std::uint32_t>(max_iterations, 50); }

std::string outcome_word(int code) {
    switch (code) {
    case NLOPT_SUCCESS: return "Success";
    case NLOPT_STOPVAL_REACHED: return "StopValReached";
    case NLOPT_FTOL_REACHED: return "FtolReached";
    case NLOPT_XTOL_REACHED: return "XtolReached";
    case NLOPT_MAXEVAL_REACHED: return "MaxEvalReached";
    case NLOPT_MAXTIME_REACHED: return "MaxTimeReached";
    case NLOPT_FAILURE: return "Failure";
    case NLOPT_INVALID_ARGS: return "InvalidArgs";
    case NLOPT_OUT_OF_MEMORY: return "OutOfMemory";
    case NLOPT_ROUNDOFF_LIMITED: return "RoundoffLimited";
    case NLOPT_FORCED_STOP: return "ForcedStop";
    default: return "Failure";
    }
}

std::string global_algorithm_name(std::size_t variables) {
    return variables == 1 ? "GN_DIRECT" : "GN_MLSL";
}

std::expected<OptimizeResult, Error> optimize_with(const Contour& contour, const Params& params, std::size_t rows,
                                                   OptimizeProgress* progress, TimeLimits limits) {
    if (auto ok = params.validate(); !ok) return std::unexpected(ok.error());

    std::vector<Var> vars;
    const auto& flags = params.optimization;
    if (flags.interpolation_factor) vars.push_back({Var::Kind::InterpolationFactor});
    if (flags.uniformity) vars.push_back({Var::Kind::UniformityPosition});
    if (flags.radius_factor) {
        const auto model = Model::create(contour, params, rows);
        if (!model) return std::unexpected(model.error());
        // The slope of the model built from the given parameters decides the sign for the whole
        // search; a slope of zero counts as positive.
        vars.push_back({Var::Kind::RadiusFactor, model->regression_slope < 0.0 ? -1.0 : 1.0});
    }
    if (vars.empty()) return std::unexpected(Error::invalid_param("no parameter selected for optimisation"));

    const std::lock_guard lock(nlopt_lock);
    nlopt_srand(static_cast<unsigned long>(flags.seed));
    const auto n = static_cast<unsigned>(vars.size());
    std::vector<double> lower(n), upper(n), x(n);
    for (unsigned i = 0; i < n; ++i) {
        lower[i] = vars[i].lower();
        upper[i] = vars[i].upper();
        x[i] = vars[i].start();
    }
    Evaluation state{&contour, &params, rows, &vars, progress, 0, {}};

    auto set_common = [&](nlopt_opt o, std::uint32_t max_eval, double max_time) -> std::expected<void, Error> {
        // All five setters run, in the order listed, before the first result is checked; the
        // earliest failure is the one returned.
        for (nlopt_result r : {nlopt_set_min_objective(o, evaluate, &state), nlopt_set_lower_bounds(o, lower.data()),
                               nlopt_set_upper_bounds(o, upper.data()), nlopt_set_maxeval(o, static_cast<int>(max_eval)),
                               nlopt_set_maxtime(o, max_time)})
            if (auto ok = check(r); !ok) return ok;
        return {};
    };

    // Global search.
    double t = 0.0;
    std::string status;
    {
        auto global = create(global_algorithm(vars.size()), n);
        if (!global) return std::unexpected(global.error());
        // NLopt takes the evaluation limit as an int: larger limits saturate.
        const auto max_eval = std::min<std::uint32_t>(flags.max_iterations, 2147483647u);
        if (auto ok = set_common(global->get(), max_eval, limits.global); !ok) return std::unexpected(ok.error());
        if (n == 1) {
            if (auto ok = check(nlopt_set_ftol_abs(global->get(), 1e-5)); !ok) return std::unexpected(ok.error());
        } else {
            auto local = create(NLOPT_LN_BOBYQA, n);
            if (!local) return std::unexpected(local.error());
            if (auto ok = check(nlopt_set_min_objective(local->get(), placeholder, nullptr)); !ok)
                return std::unexpected(ok.error());
            if (auto ok = check(nlopt_set_ftol_abs(local->get(), 1e-5)); !ok) return std::unexpected(ok.error());
            // NLopt copies the local optimiser, so the handle may be destroyed at the end of this
            // branch.
            if (auto ok = check(nlopt_set_local_optimizer(global->get(), local->get())); !ok)
                return std::unexpected(ok.error());
        }
        status = outcome_word(nlopt_optimize(global->get(), x.data(), &t));
    }

    // Local polish from the global best point.
    std::vector<double> y = x;
    double p = 0.0;
    std::string polish_status;
    {
        auto polish = create(NLOPT_LN_BOBYQA, n);
        if (!polish) return std::unexpected(polish.error());
        const auto max_eval = std::min<std::uint32_t>(polish_max_eval(flags.max_iterations), 2147483647u);
        if (auto ok = set_common(polish->get(), max_eval, limits.polish); !ok) return std::unexpected(ok.error());
        if (auto ok = check(nlopt_set_xtol_rel(polish->get(), 1e-6)); !ok) return std::unexpected(ok.error());
        if (auto ok = check(nlopt_set_ftol_abs(polish->get(), 1e-9)); !ok) return std::unexpected(ok.error());
        polish_status = outcome_word(nlopt_optimize(polish->get(), y.data(), &p));
    }

    if (progress != nullptr && progress->cancel.load(std::memory_order_relaxed))
        return std::unexpected(Error::invalid_param("optimisation cancelled"));

    OptimizeResult result{params, status, t, state.count};
    const std::vector<double>* best = &x;
    // The polish must be strictly better to win; on a tie the global point and its status stay. A
    // winning polish gives a status such as "MaxEvalReached + polish FtolReached".
    if (t > p) {
        best = &y;
        result.objective = p;
        result.status = status + " + polish " + polish_status;
    }
    for (std::size_t i = 0; i < vars.size(); ++i) vars[i].apply(result.params, (*best)[i]);
    return result;
}

std::expected<OptimizeResult, Error> optimize(const Contour& contour, const Params& params, std::size_t rows) {
    return optimize_with(contour, params, rows, nullptr);
}

}  // namespace ostrel::optimize
