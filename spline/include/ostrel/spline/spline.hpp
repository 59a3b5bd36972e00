#pragma once
// One-dimensional cubic splines. This library is the only code that talks to
// ALGLIB: a flat C-callable layer that owns ALGLIB objects and never lets an
// exception out, and an owned C++ handle over it.

#include <cstddef>
#include <expected>
#include <span>
#include <string>

extern "C" {

// Opaque spline handle; null means "no spline".
typedef struct ostrel_spline ostrel_spline;

// Monotone cubic interpolating spline through (x[i], y[i]), i < n. On failure
// returns null and writes a zero-terminated message into err (when err is not
// null and err_len > 0, at most err_len - 1 bytes of text).
ostrel_spline* ostrel_spline_build_monotone(const double* x, const double* y, int n, char* err, int err_len);

// Penalised regression spline with m basis functions and nonlinearity
// penalty lambda. Same failure contract as the monotone builder.
ostrel_spline* ostrel_spline_fit(const double* x, const double* y, int n, int m, double lambda, char* err,
                                 int err_len);

// Value at x. The handle must come from a builder and not be freed yet.
double ostrel_spline_calc(const ostrel_spline* spline, double x);

// out[i] = value at in[i] for i < count, in index order; count <= 0 writes nothing.
void ostrel_spline_calc_many(const ostrel_spline* spline, const double* in, double* out, int count);

// Releases a spline; null is ignored.
void ostrel_spline_free(ostrel_spline* spline);
}

namespace ostrel {

// Error text of the spline layer; displayed as "ALGLIB: <text>".
struct AlglibError {
    std::string text;
    std::string display() const { return "ALGLIB: " + text; }
};

// Owned spline: move-only, freed on destruction. Evaluation does not modify
// the spline, so one instance may be read from many threads at once.
class Spline1d {
public:
    static std::expected<Spline1d, AlglibError> monotone(std::span<const double> x, std::span<const double> y);
    static std::expected<Spline1d, AlglibError> fit(std::span<const double> x, std::span<const double> y,
                                                    std::size_t m, double lambda);

    double eval(double x) const { return ostrel_spline_calc(handle_, x); }
    const ostrel_spline* handle() const { return handle_; }

    Spline1d(Spline1d&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Spline1d& operator=(Spline1d&& other) noexcept;
    Spline1d(const Spline1d&) = delete;
    Spline1d& operator=(const Spline1d&) = delete;
    ~Spline1d() { ostrel_spline_free(handle_); }

private:
    explicit Spline1d(ostrel_spline* handle) : handle_(handle) {}
    ostrel_spline* handle_;
};

// Size of the error buffer the owned constructors hand to the flat layer.
inline constexpr int spline_error_buffer_size = 512;

}  // namespace ostrel
