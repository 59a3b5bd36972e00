/*
 * Puts ALGLIB's one-dimensional splines behind plain C functions and builds the C++ class on top
 * of those same functions. Both C builders run through one template that catches what ALGLIB
 * throws and reports it as a null handle plus text in the caller's buffer. The class checks its
 * spans first, because the C side takes a single int length for both arrays, and then turns a null
 * handle into an error value or takes ownership of a good one.
 */
#include "ostrel/spline/spline.hpp"

#include "ostrel/spline/utf8.hpp"

#include <cstring>
#include <limits>
#include <memory>

#include <interpolation.h>

struct ostrel_spline {
    alglib::spline1dinterpolant interpolant;
};

namespace {

// Writes at most err_len - 1 bytes plus the terminator, so a long message is cut by bytes and may
// end inside a multi-byte character.
void set_err(char* err, int err_len, const char* text) {
    if (err == nullptr || err_len <= 0) return;
    const auto cap = static_cast<std::size_t>(err_len - 1);
    std::strncpy(err, text, cap);  // pads a shorter text with zero bytes
    err[cap] = '\0';
}

// Runs one build step; every exception becomes a message and a null result.
template <class Build>
ostrel_spline* build(const double* x, const double* y, int n, char* err, int err_len, Build&& step) {
    try {
        alglib::real_1d_array xs;
        alglib::real_1d_array ys;
        xs.setcontent(n, x);
        ys.setcontent(n, y);
        // Owned by a smart pointer while the step runs, so a throwing step frees it; ownership
        // leaves only after success.
        auto spline = std::make_unique<ostrel_spline>();
        step(xs, ys, spline->interpolant);
        return spline.release();
    } catch (const alglib::ap_error& e) {
        set_err(err, err_len, e.msg.c_str());
    } catch (...) {
        // Catches everything else, such as a failed allocation, so that no exception crosses the C
        // interface.
        set_err(err, err_len, "unknown ALGLIB error");
    }
    return nullptr;
}

}  // namespace

extern "C" {

ostrel_spline* ostrel_spline_build_monotone(const double* x, const double* y, int n, char* err, int err_len) {
    return build(x, y, n, err, err_len,
                 [](const auto& xs, const auto& ys, auto& s) { alglib::spline1dbuildmonotone(xs, ys, s); });
}

ostrel_spline* ostrel_spline_fit(const double* x, const double* y, int n, int m, double lambda, char* err,
                                 int err_len) {
    return build(x, y, n, err, err_len, [m, lambda](const auto& xs, const auto& ys, auto& s) {
        // The call requires a report, but it is dropped: callers learn only whether the fit
        // succeeded.
        alglib::spline1dfitreport report;
        alglib::spline1dfit(xs, ys, m, lambda, s, report);
    });
}

double ostrel_spline_calc(const ostrel_spline* spline, double x) {
    return alglib::spline1dcalc(spline->interpolant, x);
}

// A zero or negative count writes nothing. Each input is read before its output is stored, so in
// and out may be the same array.
void ostrel_spline_calc_many(const ostrel_spline* spline, const double* in, double* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = alglib::spline1dcalc(spline->interpolant, in[i]);
}

void ostrel_spline_free(ostrel_spline* spline) { delete spline; }
}

namespace ostrel {

namespace {

constexpr std::size_t max_int = static_cast<std::size_t>(std::numeric_limits<int>::max());

// Equal sizes are established first, so one range test covers both spans before the narrowing to
// int.
std::expected<void, AlglibError> check_lengths(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size())
        return std::unexpected(
            AlglibError{"length mismatch: " + std::to_string(x.size()) + " vs " + std::to_string(y.size())});
    if (x.size() > max_int) return std::unexpected(AlglibError{"too many points"});
    return {};
}

// Decoding lossily keeps the text valid UTF-8 even when the buffer cut a character in half.
AlglibError buffer_error(const char* buf) { return AlglibError{utf8_lossy(std::string_view(buf))}; }

}  // namespace

Spline1d& Spline1d::operator=(Spline1d&& other) noexcept {
    // Without this test, self-assignment would free the handle and then keep it.
    if (this != &other) {
        ostrel_spline_free(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

std::expected<Spline1d, AlglibError> Spline1d::monotone(std::span<const double> x, std::span<const double> y) {
    if (auto ok = check_lengths(x, y); !ok) return std::unexpected(ok.error());
    char buf[spline_error_buffer_size] = {};
    ostrel_spline* h = ostrel_spline_build_monotone(x.data(), y.data(), static_cast<int>(x.size()), buf,
                                                    spline_error_buffer_size);
    if (h == nullptr) return std::unexpected(buffer_error(buf));
    return Spline1d(h);
}

std::expected<Spline1d, AlglibError> Spline1d::fit(std::span<const double> x, std::span<const double> y,
                                                   std::size_t m, double lambda) {
    if (auto ok = check_lengths(x, y); !ok) return std::unexpected(ok.error());
    // Must precede the cast below: 2147483648 does not fit an int and would turn negative.
    if (m > max_int) return std::unexpected(AlglibError{"m too large"});
    char buf[spline_error_buffer_size] = {};
    ostrel_spline* h = ostrel_spline_fit(x.data(), y.data(), static_cast<int>(x.size()), static_cast<int>(m),
                                         lambda, buf, spline_error_buffer_size);
    if (h == nullptr) return std::unexpected(buffer_error(buf));
    return Spline1d(h);
}

}  // namespace ostrel
