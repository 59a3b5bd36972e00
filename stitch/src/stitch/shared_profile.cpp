#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_prepared.hpp"
#include "ostrel/stitch/detail/profile.hpp"

namespace ostrel::stitch {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kPasses = 4;
constexpr int kSmoothReach = 5;  // grid steps on either side

// Whether a fractional index x lies within [−0.5, n − 0.5] of a list of n
// values (a NaN index does not).
bool reaches(std::size_t n, double x) { return n > 0 && x >= -0.5 && x <= static_cast<double>(n) - 0.5; }

// Linear interpolation at a fractional index that `reaches` the list: x
// clamped to [0, n − 1], between entries ⌊x⌋ and the next one.
double lerp_at(std::span<const double> values, double x) {
    const std::size_t n = values.size();
    const double c = std::clamp(x, 0.0, static_cast<double>(n - 1));
    const auto i = static_cast<std::size_t>(std::floor(c));
    const std::size_t j = std::min(i + 1, n - 1);
    return values[i] + (c - static_cast<double>(i)) * (values[j] - values[i]);
}

// Median of values already sorted in total order: the middle one, or the
// mean of the two middle ones.
double sorted_median(std::span<const double> v) {
    const std::size_t c = v.size();
    if (c % 2 == 1) return v[c / 2];
    return (v[c / 2 - 1] + v[c / 2]) / 2.0;
}

// A view's own profile as rebuilt from its outline, with its mean radius
// per row.
struct OwnProfile {
    double row0 = 0.0;
    std::vector<double> left;
    std::vector<double> right;
    std::vector<double> mean;  // (left + right) / 2 over the rows both sides have
};

OwnProfile own_profile(const Prepared& view) {
    OwnProfile p{view.row0, view.left_radii, view.right_radii, {}};
    const std::size_t m = std::min(p.left.size(), p.right.size());
    p.mean.resize(m);
    for (std::size_t i = 0; i < m; ++i) p.mean[i] = (p.left[i] + p.right[i]) / 2.0;
    return p;
}

// The residuals of one view's mean profile against the common profile under
// candidate alignments. Holds its buffers so that the hundreds of
// evaluations of one alignment allocate nothing.
class Residuals {
public:
    Residuals(std::span<const double> mean, double row0, const Shared& shared)
        : mean_(mean), shared_(shared), base_(mean.size()), squares_(mean.size()),
          keep_(std::max<std::size_t>(1, 4 * mean.size() / 5)) {
        for (std::size_t i = 0; i < mean.size(); ++i) base_[i] = static_cast<double>(i) + row0 + 0.5;
    }

    std::size_t rows() const { return mean_.size(); }

    // e_i = mean_i − s × shared((i + row0 + 0.5 − o) / s).
    double residual(std::size_t i, const Alignment& a) const {
        return mean_[i] - a.scale * shared_.at((base_[i] - a.offset) / a.scale);
    }

    // The sum of the smallest four fifths of the squared residuals, added in
    // ascending order. When that sum cannot be below `bound` the result is
    // only known to be at least `bound` (+inf is returned), which is all a
    // search that keeps strictly lower costs needs; pass +inf for the exact
    // value.
    //
    // Most candidates of a search are rejected without selecting the kept
    // squares: for any threshold t, with c squares at most t summing to
    // S(t), the sum of the K smallest squares is at least
    // S(t) + (K − c) × t (if c ≤ K, the others are all above t; if c > K,
    // the c − K dropped ones are each at most t). The threshold is the K-th
    // smallest square of the last candidate that was selected, which makes
    // the bound tight for its neighbours.
    double cost(const Alignment& a, double bound) {
        const std::size_t m = mean_.size();
        if (m == 0) return 0.0;
        if (const std::size_t slid = rows_slid_off(a)) return cost_with_rows_slid_off(a, slid);
        bool nan = false;
        const double t = threshold_;
        double below = 0.0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const double e = residual(i, a);
            const double q = e * e;
            squares_[i] = q;
            nan = nan || std::isnan(q);
            const bool in = q <= t;
            below += in ? q : 0.0;
            count += in ? 1 : 0;
        }
        if (nan) return smallest_sum(TotalOrderLess{}, kInf);
        if (std::isfinite(bound) && std::isfinite(t) && m < 100000) {
            const double fill = (static_cast<double>(keep_) - static_cast<double>(count)) * t;
            // Rounding of the unordered sum and of the fill, far inside this
            // margin for fewer than 100000 rows.
            const double slack = 1e-9 * (below + std::abs(fill));
            if ((below + fill - slack) * (1.0 - 1e-9) > bound) return kInf;
        }
        return smallest_sum(std::less<double>{}, bound);
    }

    // Sum of |e_i| in row order, abandoned (with the partial sum returned)
    // once it reaches `bound`: the partial sums of non-negative terms never
    // decrease, so the full sum could not be below it either.
    double abs_sum(const Alignment& a, double bound) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < mean_.size(); ++i) {
            sum += std::abs(residual(i, a));
            if (sum >= bound) return sum;
        }
        return sum;
    }

private:
    // Whether row i lies beyond an end of the common profile while the view
    // leaves the profile's other end uncovered: the view has slid along the
    // profile rather than being longer than it.
    bool slid_off(std::size_t i, const Alignment& a) const {
        const double h = (base_[i] - a.offset) / a.scale;
        if (h < shared_.lo) return (base_.back() - a.offset) / a.scale < shared_.hi;
        if (h > shared_.hi) return (base_.front() - a.offset) / a.scale > shared_.lo;
        return false;
    }

    std::size_t rows_slid_off(const Alignment& a) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < mean_.size(); ++i) n += slid_off(i, a) ? 1 : 0;
        return n;
    }

    // The cost when rows have slid off one end of the common profile, where
    // it reads as radius 0. Their squares always count: the ignored worst
    // fifth is meant for handles and stray rows beside the profile, and
    // would otherwise let a view slide along a profile whose radius hardly
    // changes with height (a cylinder) for free, its rim or foot then
    // sticking out of the model. The other rows keep the smallest of their
    // squares, as many as the kept share leaves.
    double cost_with_rows_slid_off(const Alignment& a, std::size_t slid) {
        double outside = 0.0;
        std::size_t inside = 0;
        for (std::size_t i = 0; i < mean_.size(); ++i) {
            const double e = residual(i, a);
            if (slid_off(i, a)) {
                outside += e * e;
            } else {
                squares_[inside++] = e * e;
            }
        }
        const std::size_t kept = keep_ > slid ? std::min(keep_ - slid, inside) : 0;
        const auto first = squares_.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(inside);
        const auto end = first + static_cast<std::ptrdiff_t>(kept);
        if (kept < inside) std::nth_element(first, end, last, TotalOrderLess{});
        std::sort(first, end, TotalOrderLess{});
        double sum = outside;
        for (auto it = first; it != end; ++it) sum += *it;
        return sum;
    }

    // The sum of the `keep_` smallest squares in ascending order, or +inf
    // once it is known not to be below `bound`. Squares are never −0, so
    // without NaN the plain order of doubles is their total order and
    // equal squares are equal bits: the kept multiset and its ascending
    // order are the same under either comparison.
    template <class Less>
    double smallest_sum(Less less, double bound) {
        const auto first = squares_.begin();
        const auto kept = first + static_cast<std::ptrdiff_t>(keep_);
        if (keep_ < squares_.size()) std::nth_element(first, kept, squares_.end(), less);
        double any = 0.0, largest = 0.0;
        for (auto it = first; it != kept; ++it) {
            any += *it;
            largest = std::max(largest, *it);
        }
        threshold_ = largest;
        // The kept squares summed in any order lie within a relative
        // 2 (keep − 1) u of their sum in ascending order (all terms are
        // non-negative); a far looser margin still rejects without sorting.
        if (std::isfinite(bound) && keep_ < 100000 && any * (1.0 - 1e-9) > bound) return kInf;
        std::sort(first, kept, less);
        double sum = 0.0;
        for (auto it = first; it != kept; ++it) sum += *it;
        return sum;
    }

    std::span<const double> mean_;
    const Shared& shared_;
    std::vector<double> base_;     // i + row0 + 0.5
    std::vector<double> squares_;  // scratch of one evaluation
    std::size_t keep_;
    double threshold_ = kNaN;      // K-th smallest square of the last selection
};

// Scale limits of a view with m mean rows: 0.65 and 1.5 times max(m, 2).
struct ScaleLimits {
    double lo, hi;
    explicit ScaleLimits(std::size_t m) {
        const double rows = static_cast<double>(std::max<std::size_t>(m, 2));
        lo = 0.65 * rows;
        hi = 1.5 * rows;
    }
    double operator()(double s) const { return std::clamp(s, lo, hi); }
};

// The value at three quarters of the sorted mean profile, at least 1e-9; 1
// for an empty profile.
double upper_quartile(std::span<const double> mean) {
    if (mean.empty()) return 1.0;
    std::vector<double> sorted(mean.begin(), mean.end());
    std::sort(sorted.begin(), sorted.end(), TotalOrderLess{});
    return std::fmax(sorted[3 * mean.size() / 4], 1e-9);
}

// First alignment of a view to the reference-only common profile: the scale
// from the ratio of upper quartile radii, then the offset with the smallest
// absolute residual sum among 301 steps around the view's own first row.
Alignment initial_guess(const OwnProfile& own, double reference_scale, double reference_quartile,
                        const Shared& shared) {
    const ScaleLimits limit(own.mean.size());
    const double s = limit(reference_scale * upper_quartile(own.mean) / reference_quartile);
    const Residuals res(own.mean, own.row0, shared);
    const auto candidate = [&](int k) { return Alignment{own.row0 + k * 0.002 * s, s}; };
    Alignment best = candidate(-150);
    double best_sum = res.abs_sum(best, kInf);
    for (int k = -149; k <= 150; ++k) {
        const Alignment a = candidate(k);
        const double sum = res.abs_sum(a, best_sum);
        if (sum < best_sum) {
            best = a;
            best_sum = sum;
        }
    }
    return best;
}

// The values of every contributing view at grid sample k, and how many views
// gave at least one.
std::size_t sample_values(std::size_t k, std::span<const OwnProfile> own, std::span<const Alignment> pairs,
                          std::span<const std::size_t> listed, std::vector<double>& values) {
    values.clear();
    const double h = Shared::height(k);
    std::size_t contributing = 0;
    for (const std::size_t v : listed) {
        const OwnProfile& p = own[v];
        const Alignment& a = pairs[v];
        const double x = h * a.scale + a.offset - p.row0 - 0.5;
        if (x < -0.5) continue;
        bool added = false;
        for (const std::vector<double>* side : {&p.left, &p.right}) {
            if (reaches(side->size(), x)) {
                values.push_back(lerp_at(*side, x) / a.scale);
                added = true;
            }
        }
        if (added) ++contributing;
    }
    return contributing;
}

// The sample from its sorted values, with the handle guard: a median more
// than 4 % above the lower quartile is taken again over the values up to
// 1.04 times that quartile (dropping the smallest when it lies more than
// 4 % below it and there are at least six), since removed handles leave
// too-wide rows in some views.
double guarded_median(std::span<const double> sorted, bool guard) {
    const std::size_t c = sorted.size();
    const double median = sorted_median(sorted);
    if (!guard || c <= 3) return median;
    const auto qi = std::min(static_cast<std::size_t>(std::round(static_cast<double>(c - 1) * 0.25)), c / 2);
    const double q = sorted[qi];
    if (!(median > 1.04 * q)) return median;
    const std::size_t start = c >= 6 && sorted[0] < 0.96 * q ? 1 : 0;
    std::size_t end = start;
    for (std::size_t i = start; i < c; ++i)
        if (sorted[i] <= 1.04 * q) end = i + 1;
    end = std::max(end, start + 1);
    return sorted_median(sorted.subspan(start, end - start));
}

// Runs body(i) for i in [0, n): on tasks, or in index order.
template <class F>
void for_each_index(std::size_t n, std::size_t grain, Execution execution, F&& body) {
    if (execution == Execution::Serial) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
    });
}

// The raw common profile of one pass: per grid sample the (guarded) median
// of the listed views' radii, NaN where fewer than half of them reach.
std::vector<double> raw_profile(std::span<const OwnProfile> own, std::span<const Alignment> pairs,
                                std::span<const std::size_t> listed, bool guard, Execution execution) {
    std::vector<double> raw(Shared::kSamples, kNaN);
    constexpr std::size_t kBlock = 100;
    for_each_index(Shared::kSamples / kBlock, 1, execution, [&](std::size_t b) {
        std::vector<double> values;
        values.reserve(2 * listed.size());
        for (std::size_t k = b * kBlock; k < (b + 1) * kBlock; ++k) {
            const std::size_t contributing = sample_values(k, own, pairs, listed, values);
            if (values.empty() || 2 * contributing < listed.size()) continue;
            std::sort(values.begin(), values.end(), TotalOrderLess{});
            raw[k] = guarded_median(values, guard);
        }
    });
    return raw;
}

// Gaussian-weighted mean (σ = 1.5 steps) of the finite raw samples within
// five steps; NaN without a finite neighbour.
std::vector<double> smooth(std::span<const double> raw) {
    double weight[2 * kSmoothReach + 1];
    for (int d = -kSmoothReach; d <= kSmoothReach; ++d) {
        const double t = d / 1.5;
        weight[d + kSmoothReach] = std::exp(-0.5 * (t * t));
    }
    const auto n = static_cast<std::ptrdiff_t>(raw.size());
    std::vector<double> out(raw.size(), kNaN);
    for (std::ptrdiff_t k = 0; k < n; ++k) {
        double num = 0.0, den = 0.0;
        for (int d = -kSmoothReach; d <= kSmoothReach; ++d) {
            const std::ptrdiff_t j = k + d;
            if (j < 0 || j >= n || !std::isfinite(raw[static_cast<std::size_t>(j)])) continue;
            num += weight[d + kSmoothReach] * raw[static_cast<std::size_t>(j)];
            den += weight[d + kSmoothReach];
        }
        if (den > 0.0) out[static_cast<std::size_t>(k)] = num / den;
    }
    return out;
}

// The common profile from a raw one; nothing when no raw sample is finite.
std::optional<Shared> common_profile(std::span<const double> raw) {
    const auto finite = [](double v) { return std::isfinite(v); };
    const auto first_it = std::ranges::find_if(raw, finite);
    if (first_it == raw.end()) return std::nullopt;
    const auto first = static_cast<std::size_t>(first_it - raw.begin());
    const auto last = raw.size() - 1 - static_cast<std::size_t>(std::find_if(raw.rbegin(), raw.rend(), finite) - raw.rbegin());
    Shared shared;
    shared.samples = smooth(raw);
    // Both ends of the run are finite (each sees its own raw sample), so
    // the gaps inside are interpolated between finite neighbours.
    std::vector<double> run(shared.samples.begin() + static_cast<std::ptrdiff_t>(first),
                            shared.samples.begin() + static_cast<std::ptrdiff_t>(last + 1));
    proxy::fill_gaps(run);
    std::ranges::copy(run, shared.samples.begin() + static_cast<std::ptrdiff_t>(first));
    shared.lo = Shared::height(first) - 0.0005;
    shared.hi = Shared::height(last) + 0.0005;
    return shared;
}

// The two debug lines of one view.
std::string debug_lines(std::size_t index, const OwnProfile& own, const Alignment& a, double asymmetry,
                        double radius, const Shared& shared) {
    const Residuals res(own.mean, own.row0, shared);
    const std::size_t m = res.rows();
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double e = res.residual(i, a);
        sum += e * e;
    }
    const double rms = std::sqrt(sum / static_cast<double>(m));
    std::string out = "view " + std::to_string(index) + ": own z " + text::fixed(own.row0, 1) + "+" +
                      std::to_string(own.left.size()) + ", shared z " + text::fixed(a.offset, 1) + "+" +
                      text::fixed(a.scale, 1) + ", asymmetry " + text::fixed(asymmetry, 2) + ", rms " +
                      text::fixed(rms, 2) + " px, radius " + text::fixed(radius, 1) + "\n    residual by height:";
    if (m > 0)
        for (std::size_t j = 0; j < 10; ++j) {
            // Two appends, not `" " + text`: g++ 12 takes that sum for an
            // overlapping copy inside std::string (a false -Wrestrict alarm).
            out += ' ';
            out += text::fixed(res.residual(j * m / 10, a), 0, true);
        }
    out += "\n";
    return out;
}

// Rewrites one view from the common profile under its alignment.
void rewrite(Prepared& view, std::size_t index, const OwnProfile& own, const Alignment& a, const Shared& shared,
             bool debug) {
    double largest = 0.0;
    for (const double v : shared.samples)
        if (std::isfinite(v)) largest = std::max(largest, v);
    const double radius = a.scale * largest;

    const std::size_t w = std::min(own.left.size(), own.right.size());
    double asymmetry = 0.0;
    if (w > 0) {
        std::vector<double> half(w);
        for (std::size_t i = 0; i < w; ++i) half[i] = (own.left[i] - own.right[i]) / 2.0;
        std::sort(half.begin(), half.end(), TotalOrderLess{});
        asymmetry = std::clamp(half[w / 2], -0.05 * radius, 0.05 * radius);
    }

    const double span = shared.hi - shared.lo;
    const std::size_t n = std::max<std::size_t>(saturating_round<std::size_t>(a.scale * span), 2);
    std::vector<double> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double c = a.scale * shared.at(shared.lo + span * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
        left[i] = std::fmax(c + asymmetry, 0.5);
        right[i] = std::fmax(c - asymmetry, 0.5);
    }
    if (debug) std::fputs(debug_lines(index, own, a, asymmetry, radius, shared).c_str(), stderr);
    view.row0 = shared.lo * a.scale + a.offset;
    view.left_radii = std::move(left);
    view.right_radii = std::move(right);
    view.recompute_slopes();
}

}  // namespace

double Shared::height(std::size_t k) { return (static_cast<double>(k) + 0.5) / 1600.0 * 1.6 - 0.3; }

double Shared::at(double h) const {
    if (h < lo || h > hi) return 0.0;
    const double x = (h + 0.3) / 1.6 * 1600.0 - 0.5;
    return reaches(samples.size(), x) ? lerp_at(samples, x) : 0.0;
}

std::optional<double> interp(std::span<const double> values, double x) {
    if (!reaches(values.size(), x)) return std::nullopt;
    return lerp_at(values, x);
}

Alignment align_profile(std::span<const double> mean, double row0, Alignment start, const Shared& shared) {
    const ScaleLimits limit(mean.size());
    Residuals res(mean, row0, shared);
    const double o0 = start.offset;
    const double s0 = limit(start.scale);
    Alignment best{o0, s0};
    double best_cost = res.cost(best, kInf);
    const auto consider = [&](const Alignment& a) {
        const double c = res.cost(a, best_cost);
        if (c < best_cost) {
            best = a;
            best_cost = c;
        }
    };
    // The centre of each grid is the best pair already: its cost cannot be
    // strictly lower, so it is not evaluated again.
    for (int j = -12; j <= 12; ++j)
        for (int k = -10; k <= 10; ++k)
            if (j != 0 || k != 0) consider({o0 + k * 0.004 * s0, limit((1.0 + 0.005 * j) * s0)});
    const Alignment coarse = best;
    for (int j = -5; j <= 5; ++j)
        for (int k = -8; k <= 8; ++k)
            if (j != 0 || k != 0)
                consider({coarse.offset + k * 0.0005 * coarse.scale, limit((1.0 + 0.001 * j) * coarse.scale)});
    return best;
}

void share_profiles(std::span<Prepared> views, std::size_t reference, bool debug, Execution execution) {
    const std::size_t n = views.size();
    if (n == 0) return;
    const std::size_t r = std::min(reference, n - 1);

    for_each_index(n, 1, execution, [&](std::size_t v) { views[v].rebuild_profile(); });
    std::vector<OwnProfile> own(n);
    std::vector<Alignment> pairs(n);
    bool handles = false;
    for (std::size_t v = 0; v < n; ++v) {
        own[v] = own_profile(views[v]);
        pairs[v] = {own[v].row0, static_cast<double>(own[v].left.size())};
        handles = handles || views[v].handles_removed;
    }

    std::vector<std::size_t> everyone(n);
    for (std::size_t v = 0; v < n; ++v) everyone[v] = v;
    const std::vector<std::size_t> reference_only{r};
    std::vector<std::size_t> others;
    for (std::size_t v = 0; v < n; ++v)
        if (v != r) others.push_back(v);

    Shared shared;
    for (int pass = 0; pass < kPasses; ++pass) {
        const std::vector<double> raw =
            raw_profile(own, pairs, pass == 0 ? reference_only : everyone, pass > 0 && handles, execution);
        auto next = common_profile(raw);
        if (!next) return;  // every view keeps its rebuilt own profile
        shared = std::move(*next);
        if (n == 1 || pass == kPasses - 1) break;

        const double reference_quartile = pass == 0 ? upper_quartile(own[r].mean) : 1.0;
        for_each_index(others.size(), 1, execution, [&](std::size_t k) {
            const std::size_t v = others[k];
            if (pass == 0) pairs[v] = initial_guess(own[v], pairs[r].scale, reference_quartile, shared);
            pairs[v] = align_profile(own[v].mean, own[v].row0, pairs[v], shared);
        });
    }

    for (std::size_t v = 0; v < n; ++v) rewrite(views[v], v, own[v], pairs[v], shared, debug);
}

}  // namespace ostrel::stitch
