/*
 * Exercises the C functions, the class above them and the UTF-8 decoder, each test building its
 * own data. The C tests pass hand-made buffers to pin down what is written and what stays
 * untouched. The class tests depend on the order of the argument checks, and one reads a single
 * fitted spline from several threads.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/spline/spline.hpp"
#include "ostrel/spline/utf8.hpp"

namespace {

using ostrel::Spline1d;

TEST(SplineFlat, MonotoneInterpolatesItsPoints) {
    const double x[] = {0, 1, 2, 3};
    const double y[] = {0, 1, 4, 9};
    char err[512] = {};
    ostrel_spline* s = ostrel_spline_build_monotone(x, y, 4, err, 512);
    ASSERT_NE(s, nullptr) << err;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ostrel_spline_calc(s, x[i]), y[i], 1e-12);
    const double in[] = {0.5, 1.5, 2.5};
    double out[3] = {-1, -1, -1};
    ostrel_spline_calc_many(s, in, out, 3);
    // Exact equality holds because both functions make the same ALGLIB call.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], ostrel_spline_calc(s, in[i]));
    // Rising data must give a rising curve between the points too.
    EXPECT_LT(out[0], out[1]);
    EXPECT_LT(out[1], out[2]);
    double untouched[2] = {7, 7};
    ostrel_spline_calc_many(s, in, untouched, 0);
    ostrel_spline_calc_many(s, in, untouched, -3);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[1], 7);
    ostrel_spline_free(s);
    ostrel_spline_free(nullptr);
}

TEST(SplineFlat, FailuresFillTheBuffer) {
    const double x[] = {0, 1};
    const double y[] = {0, 1};
    char err[512] = {};
    // The negative lambda is what makes this fit fail.
    EXPECT_EQ(ostrel_spline_fit(x, y, 2, 4, -1.0, err, 512), nullptr);
    EXPECT_GT(std::strlen(err), 0u);
    // A null buffer or a zero length is allowed: nothing is written.
    EXPECT_EQ(ostrel_spline_fit(x, y, 2, 4, -1.0, nullptr, 512), nullptr);
    // Starts without a terminating zero, so reading it as a string below relies on the last call
    // having written one at index 3.
    char tiny[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ostrel_spline_fit(x, y, 2, 4, -1.0, tiny, 0), nullptr);
    EXPECT_EQ(tiny[0], 'a');
    // A short buffer holds the first len-1 bytes and a terminating zero.
    EXPECT_EQ(ostrel_spline_fit(x, y, 2, 4, -1.0, tiny, 4), nullptr);
    EXPECT_EQ(std::string(tiny), std::string(err, 3));
}

TEST(Spline1d, LengthChecksComeFirst) {
    const std::vector<double> x3{0, 1, 2}, y4{0, 1, 2, 3};
    auto m = Spline1d::monotone(x3, y4);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text, "length mismatch: 3 vs 4");
    auto f = Spline1d::fit(x3, y4, 3, 0.0);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text, "length mismatch: 3 vs 4");
    EXPECT_EQ(f.error().display(), "ALGLIB: length mismatch: 3 vs 4");

    // Lengths beyond the int range are refused before any data is read, and
    // before m is looked at.
    const double dummy = 0;
    const std::size_t huge = std::size_t{2147483648};
    // Claims far more elements than the one that exists; this works only while the size is tested
    // before any element is read.
    const std::span<const double> big(&dummy, huge);
    // m is also out of range here, so the expected text shows that the length check wins.
    auto h = Spline1d::fit(big, big, std::size_t{1} << 40, 0.0);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().text, "too many points");
    EXPECT_EQ(Spline1d::monotone(big, big).error().text, "too many points");
    // The same vector twice passes the length checks, leaving m, one above the int maximum, as the
    // only error.
    auto mm = Spline1d::fit(x3, x3, std::size_t{2147483648}, 0.0);
    ASSERT_FALSE(mm);
    EXPECT_EQ(mm.error().text, "m too large");
}

// Two empty spans pass the length checks (0 equals 0), so the message must be ALGLIB's own and not
// the catch-all text.
TEST(Spline1d, EmptyInputReachesAlglib) {
    const std::vector<double> none;
    auto m = Spline1d::monotone(none, none);
    ASSERT_FALSE(m);
    EXPECT_FALSE(m.error().text.empty());
    EXPECT_NE(m.error().text, "unknown ALGLIB error");
}

TEST(Spline1d, FitSmoothsAndIsSharedAcrossThreads) {
    std::vector<double> x, y;
    for (int i = 0; i <= 100; ++i) {
        x.push_back(i / 100.0);
        y.push_back(std::sin(3 * x.back()));
    }
    auto s = Spline1d::fit(x, y, 20, 1e-6);
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_NEAR(s->eval(0.5), std::sin(1.5), 1e-3);
    // The handle now belongs to the new object, which is the one the threads must read.
    Spline1d moved = std::move(*s);
    // Sized before the threads start: each writes only its own slot, so no lock is needed.
    std::vector<double> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { results[t] = moved.eval(0.25); });
    for (auto& th : threads) th.join();
    for (double r : results) EXPECT_EQ(r, results[0]);
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
    EXPECT_EQ(ostrel::utf8_lossy("plain"), "plain");
    EXPECT_EQ(ostrel::utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
    // E2 announces three bytes but only two are there; they form one valid prefix and give one
    // replacement.
    EXPECT_EQ(ostrel::utf8_lossy("cut \xE2\x82"), "cut \xEF\xBF\xBD");      // a split euro sign
    // The literal is split because the hex escape would otherwise swallow the letter a.
    EXPECT_EQ(ostrel::utf8_lossy("\xFF" "a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(ostrel::utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    // After ED the second byte may be at most 9F, so A0 ends the sequence at once and each of the
    // three bytes is replaced separately.
    EXPECT_EQ(ostrel::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
