/*
 * Estimates the tilt at which horizontal circles around a vertical axis are seen in a photograph,
 * and traces the bands that follow them. BandField::create reduces the photograph to a small Lab
 * image and keeps its vertical gradient, the half-width of each row and an eroded silhouette. For
 * a given tilt, a row predicts an elliptical arc, and row_coherence measures how well the
 * gradients along it agree; score, estimate_tilt and extract_bands build on that, and
 * extract_band_points refines the bands into points. leave_out_ellipse and score_from_row narrow
 * the field, so they take effect on later calls only. The field works in reduced pixels, while
 * bands and points come out in photograph pixels.
 */
#include "ostrel/prep/bands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "rows.hpp"

namespace ostrel {
namespace {

constexpr std::size_t kMinSide = 16;          // smallest photograph and working side
constexpr double kMaxWorkingSide = 420.0;     // longer working side at most
constexpr std::size_t kErosionRun = 5;        // runs of 5 either way: a 9 × 9 erosion
constexpr double kMinRowHalfWidth = 6.0;      // a row counts as silhouette from this half-width
// Compared with the difference between the last and first row, which has to exceed 12: a
// silhouette needs to span at least 14 rows.
constexpr std::size_t kMinSilhouetteRows = 12;
constexpr std::size_t kHalfWidthSmoothing = 3;
constexpr float kGradientCap = 30.0f;
// row_end has to lie more than 8 rows after row_start; as both ends are scored, that is at least
// 10 rows.
constexpr std::size_t kMinUsableRows = 8;
constexpr double kMinScoredHalfWidth = 8.0;
// Out of the 37 angles of score_angles, so about a third of an arc may be hidden or left out
// before its row scores zero.
constexpr std::size_t kMinSamples = 24;
constexpr double kMinMeanGradient2 = 6.0;
// Added to the mean squared gradient so that weak gradients cannot look fully consistent: in
// perfect agreement, a squared gradient of 6 gives 6 / 10 = 0.6, one of 100 gives 100 / 104 =
// 0.96.
constexpr double kConsistencyRegulariser = 4.0;
constexpr double kMinConsistency = 0.3;
constexpr double kMinBestScore = 4.0;
constexpr double kMinPeakRatio = 1.2;
// The golden ratio's inverse g satisfies g · g = 1 − g, which lets each step of the search in
// estimate_tilt reuse one of its two probes.
constexpr double kGolden = 0.6180339887498949;
constexpr double kMinBandCoherence = 6.0;
constexpr double kMinCurveHalfWidth = 10.0;
constexpr std::size_t kMinCurvePoints = 7;
constexpr double kMinCurveResponse = 3.0;
constexpr double kPointResponseShare = 0.45;

double length2(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// The (1/4, 1/2, 1/4) kernel along the rows, then along the columns, the
// edge pixel repeated beyond the border; in place, with one row kept aside.
void smooth_lab(std::vector<bands::Lab>& lab, std::size_t w, std::size_t h) {
    std::vector<bands::Lab> saved(w);
    for (std::size_t y = 0; y < h; ++y) {
        bands::Lab* row = lab.data() + y * w;
        std::copy(row, row + w, saved.begin());
        for (std::size_t x = 0; x < w; ++x) {
            const bands::Lab& l = saved[x == 0 ? 0 : x - 1];
            const bands::Lab& m = saved[x];
            const bands::Lab& r = saved[std::min(x + 1, w - 1)];
            for (std::size_t c = 0; c < 3; ++c) row[x][c] = 0.25f * l[c] + 0.5f * m[c] + 0.25f * r[c];
        }
    }
    // `saved` holds the unsmoothed row above the current one.
    std::copy(lab.begin(), lab.begin() + static_cast<std::ptrdiff_t>(w), saved.begin());
    for (std::size_t y = 0; y < h; ++y) {
        bands::Lab* mid = lab.data() + y * w;
        const bands::Lab* down = lab.data() + std::min(y + 1, h - 1) * w;
        for (std::size_t x = 0; x < w; ++x) {
            // A copy, not a reference: the next line overwrites saved[x] with the unsmoothed
            // current pixel, which the row below needs as its upper neighbour. In the last row
            // `down` is the row itself, and each channel is read before it is written.
            const bands::Lab up = saved[x];
            saved[x] = mid[x];
            for (std::size_t c = 0; c < 3; ++c) mid[x][c] = 0.25f * up[c] + 0.5f * mid[x][c] + 0.25f * down[x][c];
        }
    }
}

// Keeps a flag where the runs of set flags ending at it and starting at it,
// along each line of `count` entries `stride` apart, are both at least
// kErosionRun long.
void erode_lines(std::vector<std::uint8_t>& flags, std::size_t start, std::size_t count, std::size_t stride,
                 std::vector<std::size_t>& forward) {
    // A run of 9 set flags keeps just its fifth, where both counts are 5; a run of 10 keeps two.
    // Entries beyond the line's ends count as unset, which clears the outer 4 at either end.
    forward.assign(count, 0);
    std::size_t run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        run = flags[start + i * stride] != 0 ? run + 1 : 0;
        forward[i] = run;
    }
    run = 0;
    for (std::size_t i = count; i-- > 0;) {
        std::uint8_t& f = flags[start + i * stride];
        // The backward count sees the original flags although the line is changed in place,
        // because each flag is read before it is overwritten and is not visited again.
        run = f != 0 ? run + 1 : 0;
        f = (forward[i] >= kErosionRun && run >= kErosionRun) ? 1 : 0;
    }
}

// The erosion of a working mask by a 9 × 9 square: rows first, then columns.
// Pixels within 4 of the border are never set.
std::vector<std::uint8_t> interior_of(std::vector<std::uint8_t> flags, std::size_t w, std::size_t h) {
    std::vector<std::size_t> forward;
    for (std::size_t y = 0; y < h; ++y) erode_lines(flags, y * w, w, 1, forward);
    for (std::size_t x = 0; x < w; ++x) erode_lines(flags, x, h, w, forward);
    return flags;
}

// Minor semi-axis of the ellipse that a horizontal circle of half-width c
// through working row centre yr makes at tilt t.
double predicted_minor(double c, double yr, double tilt, double focal, double scale, double cy) {
    // A focal length that is not finite stands for parallel projection, where the row's height in
    // the image has no influence.
    if (!std::isfinite(focal)) return c * std::sin(tilt);
    const double fw = focal * scale;
    const double ct = std::cos(tilt);
    // With perspective a circle looks curved even without tilt, unless its row lies at cy: for c =
    // 100, fw = 1000, tilt 0 and a row 100 below cy the result is 10000 / √1010000 ≈ 9.95. The
    // result is signed; a positive one puts the middle of the sampled arc below the row centre.
    return c * (fw * std::sin(tilt) + (yr - cy) * ct) / std::sqrt(fw * fw + c * c * ct * ct);
}

// Sines and cosines of the angles at which a predicted band is sampled:
// `count` angles evenly from `first` over `range` radians.
template <std::size_t count>
struct Angles {
    std::array<double, count> sin{};
    std::array<double, count> cos{};
    Angles(double range, double first) {
        for (std::size_t i = 0; i < count; ++i) {
            // `first` is subtracted, so the angles run from −first to range − first. Angle 0 is
            // the middle of the arc, at the axis, and the sines rise with i, so samples go from
            // left to right.
            const double theta = static_cast<double>(i) * range / static_cast<double>(count - 1) - first;
            sin[i] = std::sin(theta);
            cos[i] = std::cos(theta);
        }
    }
};

// ±66° in 37 steps for scoring, ±58° in 13 steps for band curves.
const Angles<37>& score_angles() {
    // Scoring calls this from several pool threads at once; the language guarantees that a local
    // static is initialised exactly once.
    static const Angles<37> angles(2.3038346, 1.1519173);
    return angles;
}
const Angles<13>& curve_angles() {
    static const Angles<13> angles(2.024582, 1.012291);
    return angles;
}

// Truncation maps a position in [k, k + 1) to pixel k. Nothing is checked here: callers have to
// test x and y against the field's bounds first, or the index leaves the vector.
bool set_at(const std::vector<std::uint8_t>& flags, std::size_t width, double x, double y) {
    return flags[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] != 0;
}

}  // namespace

namespace bands {

// Tabulates the sRGB decoding curve, so that the power is not computed per pixel. Byte 10 (0.0392)
// still falls on the linear part, byte 11 (0.0431) on the power curve.
SrgbTable srgb_table() {
    SrgbTable table{};
    for (std::size_t v = 0; v < 256; ++v) {
        const float u = static_cast<float>(v) / 255.0f;
        table[v] = u <= 0.04045f ? u / 12.92f : std::pow((u + 0.055f) / 1.055f, 2.4f);
    }
    return table;
}

// Goes through XYZ relative to the D65 white point, so linear (1, 1, 1) gives L of 100 and a and b
// close to 0. The two branches of f meet at about 0.2069, so dark colours cause no jump in the
// gradient.
Lab rgb_lin_to_lab(float r, float g, float b) {
    const float X = 0.4124f * r + 0.3576f * g + 0.1805f * b;
    const float Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float Z = 0.0193f * r + 0.1192f * g + 0.9505f * b;
    const auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f; };
    const float fx = f(X / 0.95047f);
    const float fy = f(Y);
    const float fz = f(Z / 1.08883f);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// Bilinear, with pixel centres at half-integer positions: x = 3.0 becomes 2.5 and mixes columns 2
// and 3 equally. Positions beyond the outer centres take the edge value. Width and height must be
// at least 1.
Lab sample_gy(std::span<const Lab> gy, std::size_t width, std::size_t height, double x, double y) {
    const double px = std::clamp(x - 0.5, 0.0, static_cast<double>(width - 1));
    const double py = std::clamp(y - 0.5, 0.0, static_cast<double>(height - 1));
    const std::size_t x0 = saturating_cast<std::size_t>(std::floor(px));
    const std::size_t y0 = saturating_cast<std::size_t>(std::floor(py));
    const std::size_t x1 = std::min(x0 + 1, width - 1);
    const std::size_t y1 = std::min(y0 + 1, height - 1);
    const auto fx = static_cast<float>(px - static_cast<double>(x0));
    const auto fy = static_cast<float>(py - static_cast<double>(y0));
    const Lab& g00 = gy[y0 * width + x0];
    const Lab& g10 = gy[y0 * width + x1];
    const Lab& g01 = gy[y1 * width + x0];
    const Lab& g11 = gy[y1 * width + x1];
    Lab out{};
    for (std::size_t c = 0; c < 3; ++c) {
        const float upper = g00[c] + (g10[c] - g00[c]) * fx;
        const float lower = g01[c] + (g11[c] - g01[c]) * fx;
        out[c] = upper + (lower - upper) * fy;
    }
    return out;
}

// The window is cut off at the ends and divided by the entries it really holds, so the ends are
// not pulled towards zero. With radius 3, entry 0 averages entries 0 to 3.
std::vector<double> smooth_1d(std::span<const double> values, std::size_t radius) {
    const std::size_t n = values.size();
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i >= radius ? i - radius : 0;
        const std::size_t hi = std::min(n - 1, i + radius);
        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) sum += values[j];
        out[i] = sum / static_cast<double>(hi - lo + 1);
    }
    return out;
}

// Averages blocks of pixels in linear light and converts to Lab afterwards, since averaging the
// encoded bytes would darken mixed blocks. Alpha is not used. A photograph without pixels gives
// zeros.
std::vector<Lab> reduce_lab(const Texture& photo, std::size_t width, std::size_t height, const SrgbTable& table) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    std::vector<Lab> out(width * height);
    if (w == 0 || h == 0) return out;
    // Column blocks are the same for every row.
    std::vector<std::pair<std::size_t, std::size_t>> columns(width);
    for (std::size_t j = 0; j < width; ++j) {
        // Integer division makes neighbouring blocks meet without gap or overlap when shrinking:
        // 1000 columns to 420 gives [0, 2), [2, 4), [4, 7). The max keeps at least one source
        // column in a block, so the count below is never zero.
        const std::size_t x0 = j * w / width;
        columns[j] = {x0, std::max(x0 + 1, (j + 1) * w / width)};
    }
    rows::for_each_row(height, [&](std::size_t i) {
        const std::size_t y0 = i * h / height;
        const std::size_t y1 = std::min(h, std::max(y0 + 1, (i + 1) * h / height));
        for (std::size_t j = 0; j < width; ++j) {
            const auto [x0, x1raw] = columns[j];
            const std::size_t x1 = std::min(w, x1raw);
            double r = 0.0, g = 0.0, b = 0.0;
            for (std::size_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = photo.pixel(x0, y);
                for (std::size_t x = x0; x < x1; ++x, p += 4) {
                    r += table[p[0]];
                    g += table[p[1]];
                    b += table[p[2]];
                }
            }
            const auto count = static_cast<double>((y1 - y0) * (x1 - x0));
            out[i * width + j] = rgb_lin_to_lab(static_cast<float>(r / count), static_cast<float>(g / count),
                                                static_cast<float>(b / count));
        }
    });
    return out;
}

}  // namespace bands

std::optional<BandField> BandField::create(const Texture& photo, std::span<const std::uint8_t> mask, double cx,
                                           double cy) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    // The mask must have one entry per photograph pixel, as it is indexed with the photograph's
    // width below.
    if (w < kMinSide || h < kMinSide || mask.size() != w * h) return std::nullopt;

    BandField f;
    // Never enlarges: a 4000 × 3000 photograph gets scale 0.105 and a 420 × 315 field, a 300 × 200
    // one stays as it is.
    f.scale = std::min(1.0, kMaxWorkingSide / static_cast<double>(std::max(w, h)));
    f.width = std::max(kMinSide, saturating_round<std::size_t>(static_cast<double>(w) * f.scale));
    f.height = std::max(kMinSide, saturating_round<std::size_t>(static_cast<double>(h) * f.scale));
    const std::size_t ww = f.width;
    const std::size_t wh = f.height;

    auto lab = bands::reduce_lab(photo, ww, wh, bands::srgb_table());
    smooth_lab(lab, ww, wh);

    // Working mask by nearest sampling at the scale.
    std::vector<std::uint8_t> working(ww * wh);
    std::vector<std::size_t> source_column(ww);
    for (std::size_t x = 0; x < ww; ++x)
        source_column[x] =
            std::min(saturating_cast<std::size_t>(std::floor((static_cast<double>(x) + 0.5) / f.scale)), w - 1);
    for (std::size_t y = 0; y < wh; ++y) {
        const std::size_t sy =
            std::min(saturating_cast<std::size_t>(std::floor((static_cast<double>(y) + 0.5) / f.scale)), h - 1);
        for (std::size_t x = 0; x < ww; ++x) working[y * ww + x] = mask[sy * w + source_column[x]] == 1 ? 1 : 0;
    }

    // Half-width of every row: the distance from the axis to the nearer edge.
    const double cxw = cx * f.scale;
    std::vector<double> raw(wh, 0.0);
    std::optional<std::size_t> min_row, max_row;
    for (std::size_t y = 0; y < wh; ++y) {
        const std::uint8_t* row = working.data() + y * ww;
        const auto first = std::find(row, row + ww, std::uint8_t{1});
        if (first == row + ww) continue;
        std::size_t last = ww - 1;
        while (row[last] != 1) --last;
        const auto u = static_cast<double>(first - row);
        const auto v = static_cast<double>(last);
        // v + 1 is the right edge of the last pixel. With the axis at 50 and pixels 20 to 69 set,
        // the distances are 30 and 20, and 20 is kept, so that an arc of this half-width passes
        // neither edge. An axis outside the row's silhouette gives 0.
        raw[y] = std::min(std::fmax(cxw - u, 0.0), std::fmax(v + 1.0 - cxw, 0.0));
        if (raw[y] >= kMinRowHalfWidth) {
            if (!min_row) min_row = y;
            max_row = y;
        }
    }
    if (!min_row || *min_row + kMinSilhouetteRows >= *max_row) return std::nullopt;

    // Drops 6 % of the silhouette's height at either end, at least 4 rows: rows 20 to 220 give a
    // margin of 12 and the range 32 to 208. Both row_start and row_end are scored.
    const std::size_t margin = std::max<std::size_t>(4, (*max_row - *min_row) * 6 / 100);
    f.row_start = std::min(*min_row + margin, *max_row);
    f.row_end = std::max(f.row_start, *max_row >= margin ? *max_row - margin : 0);
    if (f.row_start + kMinUsableRows >= f.row_end) return std::nullopt;

    // Covers all working rows, not just the scored range, so that row_coherence can index it by
    // row number.
    f.half_widths = bands::smooth_1d(raw, kHalfWidthSmoothing);
    f.interior = interior_of(std::move(working), ww, wh);

    // The vertical gradient replaces the smoothed image row by row, the
    // unchanged row above kept aside.
    std::vector<bands::Lab> above(lab.begin(), lab.begin() + static_cast<std::ptrdiff_t>(ww)), current(ww);
    // The first and last rows have no neighbour on one side and get a zero gradient. The last one
    // is cleared only after the loop, which still reads it as the row below.
    std::fill(lab.begin(), lab.begin() + static_cast<std::ptrdiff_t>(ww), bands::Lab{});
    for (std::size_t y = 1; y + 1 < wh; ++y) {
        bands::Lab* row = lab.data() + y * ww;
        const bands::Lab* below = row + ww;
        std::copy(row, row + ww, current.begin());
        for (std::size_t x = 0; x < ww; ++x) {
            bands::Lab g{};
            for (std::size_t c = 0; c < 3; ++c) g[c] = (below[x][c] - above[x][c]) * 0.5f;
            const float len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
            if (len > kGradientCap) {
                // Scaling the whole vector keeps its direction, which the coherence depends on: a
                // gradient of length 60 is halved in all three channels. The cap stops a few hard
                // edges from outweighing the rest of an arc.
                const float k = kGradientCap / len;
                for (float& v : g) v *= k;
            }
            row[x] = g;
        }
        // Hands the unchanged copy of this row to the next one; lab already holds gradients here.
        std::swap(above, current);
    }
    std::fill(lab.end() - static_cast<std::ptrdiff_t>(ww), lab.end(), bands::Lab{});
    f.gy = std::move(lab);

    f.cx = cx * f.scale;
    f.cy = cy * f.scale;
    return f;
}

// Takes the ellipse in photograph pixels and clears the interior flags of pixels whose centres lie
// strictly inside it. Samples there are then skipped, while half-widths and the row range stay the
// same. Repeated calls add up, and a cleared flag is not restored.
void BandField::leave_out_ellipse(double x0, double y0, double a, double b) {
    // The negated comparisons also turn away semi-axes that are not a number.
    if (!(a > 0.0) || !(b > 0.0)) return;
    for (std::size_t y = 0; y < height; ++y) {
        const double v = ((static_cast<double>(y) + 0.5) / scale - y0) / b;
        if (!(v * v < 1.0)) continue;
        for (std::size_t x = 0; x < width; ++x) {
            const double u = ((static_cast<double>(x) + 0.5) / scale - x0) / a;
            if (u * u + v * v < 1.0) interior[y * width + x] = 0;
        }
    }
}

// Moves the start of the scored range down, never up, and tells whether enough rows remain. The
// new start is kept even when the answer is false.
bool BandField::score_from_row(double row) {
    // The first working row whose centre, (r + 0.5) / scale, is at or below `row`.
    const double first = std::ceil(row * scale - 0.5);
    // With scale 0.5 and row 100, first is ceil(49.5) = 50, whose centre is at 101; row 49 would
    // have its centre at 99.
    row_start = std::max(row_start, saturating_cast<std::size_t>(first));
    return row_start + kMinUsableRows < row_end;
}

// Samples the gradient along the arc that a circle at this row would show at this tilt. On a real
// band the vectors agree and their mean stays long; on a wrong arc they differ and cancel out. A
// row that fails a threshold gets coherence 0 rather than an error, so it still counts as a row in
// score.
RowCoherence BandField::row_coherence(std::size_t row, double tilt, double focal) const {
    if (row >= half_widths.size()) invariant_failed("band field row outside the field");
    const double c = half_widths[row];
    if (c < kMinScoredHalfWidth) return {0.0, c, 0.0};
    const double yr = static_cast<double>(row) + 0.5;
    const double h = predicted_minor(c, yr, tilt, focal, scale, cy);

    std::array<double, 3> sum{};
    double squares = 0.0;
    std::size_t n = 0;
    const double xmax = static_cast<double>(width) - 2.0;
    const double ymax = static_cast<double>(height) - 2.0;
    const auto& angles = score_angles();
    for (std::size_t i = 0; i < angles.sin.size(); ++i) {
        const double x = cx + c * angles.sin[i];
        const double y = yr + h * angles.cos[i];
        // The bounds test has to come first, as set_at does not check its index; in its negated
        // form it also drops positions that are not a number.
        if (!(x >= 1.0 && x < xmax && y >= 1.0 && y < ymax) || !set_at(interior, width, x, y)) continue;
        const bands::Lab g = bands::sample_gy(gy, width, height, x, y);
        std::array<double, 3> gd{};
        for (std::size_t k = 0; k < 3; ++k) {
            gd[k] = g[k];
            sum[k] += gd[k];
        }
        squares += length2(gd);
        ++n;
    }
    if (n < kMinSamples) return {0.0, c, h};
    const auto count = static_cast<double>(n);
    const double d = length2(sum) / (count * count);
    if (d < kMinMeanGradient2) return {0.0, c, h};
    // The squared length of the mean is at most the mean squared length, so this stays below 1.
    // For d = 16 and a mean square of 20 it is 16 / 24 ≈ 0.67; with half-width 30 the coherence is
    // then 16 · 0.37 ≈ 5.9.
    const double consistency = d / (squares / count + kConsistencyRegulariser);
    if (consistency <= kMinConsistency) return {0.0, c, h};
    // Wider rows count more, within limits: half-widths up to 12 weigh 0.4, 30 weighs 1, and from
    // 75 on it is 2.5.
    const double weight = std::min(2.5, std::max(0.4, c / 30.0));
    return {weight * d * (consistency - kMinConsistency), c, h};
}

// Averages only the best quarter of the rows, since plain rows between bands score zero at any
// tilt and would dilute the result.
double BandField::score(double tilt, double focal) const {
    std::vector<double> values;
    values.reserve(row_end - row_start + 1);
    for (std::size_t r = row_start; r <= row_end; ++r) values.push_back(row_coherence(r, tilt, focal).coherence);
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end(), [](double a, double b) { return TotalOrderLess{}(b, a); });
    // 100 rows use the best 25; 20 rows use 8 rather than 5, so that one or two lucky rows do not
    // decide the score.
    const std::size_t k = std::min(values.size(), std::max<std::size_t>(8, values.size() / 4));
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i) sum += values[i];
    return sum / static_cast<double>(k);
}

// Scores whole degrees over ±max_tilt, refines around the best and accepts it only if it stands
// out from the median score. A bound that rounds to 0° leaves a single entry whose ratio to the
// median is 1, so it yields no estimate.
std::optional<TiltEstimate> BandField::estimate_tilt(double focal, double max_tilt) const {
    // Tilts repeat every full turn: a grid beyond ±180° would only score the
    // same tilts again, and a huge bound would ask for billions of entries.
    const auto d = std::min(saturating_round<std::int32_t>(max_tilt * 57.29577951308232), std::int32_t{180});
    if (d < 0) return std::nullopt;
    const std::size_t n = 2 * static_cast<std::size_t>(d) + 1;
    std::vector<std::pair<double, double>> grid(n);
    // One task per degree, each writing its own slot.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                // The index is made signed before d is subtracted, since the first half of the
                // grid is negative: for d = 30, entry 0 is −30° and entry 30 is 0°.
                const double degrees = static_cast<double>(static_cast<std::int64_t>(i) - d);
                const double tilt = to_radians(degrees);
                grid[i] = {tilt, score(tilt, focal)};
            }
        },
        tbb::simple_partitioner());

    std::size_t best = 0;
    // The >= lets the larger tilt win among equal scores. Searching after the parallel loop, in
    // index order, keeps that choice independent of the threads.
    for (std::size_t i = 1; i < n; ++i)
        if (grid[i].second >= grid[best].second) best = i;
    double best_tilt = grid[best].first;
    double best_score = grid[best].second;
    if (!(best_score >= kMinBestScore)) return std::nullopt;

    // Golden-section refinement between the grid neighbours of the best.
    double lo = grid[best == 0 ? 0 : best - 1].first;
    double hi = grid[best + 1 < n ? best + 1 : best].first;
    // Fails for a grid of one entry, where there is no interval to refine. At either end of the
    // grid the interval covers one degree instead of two.
    if (lo < hi) {
        double c = hi - (hi - lo) * kGolden;
        double e = lo + (hi - lo) * kGolden;
        double fc = score(c, focal);
        double fe = score(e, focal);
        for (int it = 0; it < 10; ++it) {
            // Throughout the loop c < e, and fc and fe are their scores. The side beyond the
            // weaker probe is cut off, the other probe moves into its place, and one new score is
            // computed. Ten rounds shrink 2° to about 0.016°.
            if (fc > fe) {
                hi = e;
                e = c;
                fe = fc;
                c = hi - (hi - lo) * kGolden;
                fc = score(c, focal);
            } else {
                lo = c;
                c = e;
                fc = fe;
                e = lo + (hi - lo) * kGolden;
                fe = score(e, focal);
            }
        }
        const auto [t, s] = fc > fe ? std::pair{c, fc} : std::pair{e, fe};
        // The score may have several peaks within the interval, so the refined tilt replaces the
        // grid's only when it is better.
        if (s > best_score) {
            best_tilt = t;
            best_score = s;
        }
    }

    std::vector<double> scores(n);
    for (std::size_t i = 0; i < n; ++i) scores[i] = grid[i].second;
    std::sort(scores.begin(), scores.end(), TotalOrderLess{});
    const double median = scores[n / 2];
    // The floor avoids a division by zero when at least half of the tilts score nothing; the
    // confidence then becomes very large.
    const double confidence = best_score / std::max(median, 1e-6);
    if (!(confidence >= kMinPeakRatio)) return std::nullopt;
    return TiltEstimate{best_tilt, confidence};
}

// Takes rows from the most coherent down and skips those too close to one already accepted, so
// that a thick band is not reported several times. The result is ordered by strength, not by
// position.
std::vector<BandRow> BandField::extract_bands(double tilt, double focal, std::size_t max_count) const {
    struct Candidate {
        std::size_t row;
        RowCoherence rc;
    };
    std::vector<Candidate> candidates;
    for (std::size_t r = row_start; r <= row_end; ++r) {
        const RowCoherence rc = row_coherence(r, tilt, focal);
        if (rc.coherence > kMinBandCoherence) candidates.push_back({r, rc});
    }
    // Stable, so that of equally coherent rows the upper one is considered first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return TotalOrderLess{}(b.rc.coherence, a.rc.coherence);
    });
    // 5 working rows or a twentieth of the scored range, converted to photograph pixels like the
    // centres it is compared with: a range of 300 rows at scale 0.105 gives 15 / 0.105 ≈ 143.
    const double min_distance =
        static_cast<double>(std::max<std::size_t>(5, (row_end - row_start) / 20)) / scale;
    std::vector<BandRow> accepted;
    for (const Candidate& cand : candidates) {
        if (accepted.size() >= max_count) break;
        const double centre = (static_cast<double>(cand.row) + 0.5) / scale;
        const bool near = std::any_of(accepted.begin(), accepted.end(), [&](const BandRow& b) {
            return std::abs(centre - b.centre_row) < min_distance;
        });
        if (near) continue;
        accepted.push_back(
            {centre, cand.rc.half_width / scale, cand.rc.minor / scale, std::sqrt(cand.rc.coherence)});
    }
    return accepted;
}

// Follows each band in two passes over 13 angles: the first finds the mean gradient direction on
// the predicted arc, the second moves each point vertically to where the gradient agrees best with
// that direction. Bands that are too narrow, weak or short of points are left out, so fewer curves
// than max_count may come back.
std::vector<BandCurve> BandField::extract_band_points(double tilt, double focal, std::size_t max_count) const {
    const auto& angles = curve_angles();
    const std::size_t kAngles = angles.sin.size();
    const auto& sines = angles.sin;
    const auto& cosines = angles.cos;
    const double xmax = static_cast<double>(width) - 3.0;
    const double ymax = static_cast<double>(height) - 3.0;
    const auto inside = [&](double x, double y) { return x >= 2.0 && x < xmax && y >= 2.0 && y < ymax; };
    const auto dot = [](const bands::Lab& g, const std::array<double, 3>& u) {
        return static_cast<double>(g[0]) * u[0] + static_cast<double>(g[1]) * u[1] +
               static_cast<double>(g[2]) * u[2];
    };

    std::vector<BandCurve> curves;
    for (const BandRow& band : extract_bands(tilt, focal, max_count)) {
        // extract_bands reports photograph pixels; these lines return to the field's own.
        const double a = band.half_width * scale;
        const double m = band.minor * scale;
        const double y0 = band.centre_row * scale;
        if (a < kMinCurveHalfWidth) continue;

        // Mean gradient direction along the band.
        std::array<double, 3> sum{};
        std::size_t count = 0;
        for (std::size_t j = 0; j < kAngles; ++j) {
            const double x = cx + a * sines[j];
            const double y = y0 + m * cosines[j];
            if (!inside(x, y) || !set_at(interior, width, x, y)) continue;
            const bands::Lab g = bands::sample_gy(gy, width, height, x, y);
            for (std::size_t k = 0; k < 3; ++k) sum[k] += g[k];
            ++count;
        }
        if (count < kMinCurvePoints) continue;
        const double norm = std::sqrt(length2(sum)) / static_cast<double>(count);
        if (norm < kMinCurveResponse) continue;
        std::array<double, 3> u{};
        // count · norm is the length of sum, so u is a unit vector. The check on norm above also
        // keeps this division away from zero.
        for (std::size_t k = 0; k < 3; ++k) u[k] = sum[k] / (static_cast<double>(count) * norm);

        BandCurve curve{{}, band.strength};
        for (std::size_t j = 0; j < kAngles; ++j) {
            const double x = cx + a * sines[j];
            if (!(x >= 2.0 && x < xmax)) continue;
            const double yc = y0 + m * cosines[j];
            std::optional<int> best_k;
            double best = 0.0;
            for (int k = -4; k <= 4; ++k) {
                const double y = yc + k;
                if (!(y >= 2.0 && y < ymax) || !set_at(interior, width, x, y)) continue;
                const double response = dot(bands::sample_gy(gy, width, height, x, y), u);
                // Projecting on u tells the band's edge from an opposite one: a change from light
                // to dark does not match one from dark to light. Of equal responses the uppermost
                // is kept.
                if (!best_k || response > best) {
                    best_k = k;
                    best = response;
                }
            }
            if (!best_k || !(best >= kPointResponseShare * norm)) continue;
            double ys = yc + *best_k;
            // Leaves room for the samples one row above and below; nearer to the border the point
            // keeps its whole-row offset.
            if (ys > 3.0 && ys < static_cast<double>(height) - 4.0) {
                const double pm = dot(bands::sample_gy(gy, width, height, x, ys - 1.0), u);
                const double pp = dot(bands::sample_gy(gy, width, height, x, ys + 1.0), u);
                // Vertex of the parabola through three responses: for 6, 10 and 8, den is 2 · (6 −
                // 20 + 8) = −12 and the shift is (6 − 8) / −12 ≈ 0.17 rows down. The shift is
                // applied only if the parabola opens downwards, and is limited to half a row for a
                // best offset at the end of the search.
                const double den = 2.0 * (pm - 2.0 * best + pp);
                if (den < -1e-6) ys += std::clamp((pm - pp) / den, -0.5, 0.5);
            }
            curve.points.push_back({x / scale, ys / scale});
        }
        if (curve.points.size() >= kMinCurvePoints) curves.push_back(std::move(curve));
    }
    return curves;
}

}  // namespace ostrel
