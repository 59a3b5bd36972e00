#include "ostrel/prep/photo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ostrel/core/angle.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/memory.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/proxy.hpp"
#include "ostrel/prep/stitch_image.hpp"
#include "rows.hpp"

namespace ostrel::photo {

namespace {

Texture unroll(const Texture& photo, const Proxy& proxy, double axis, std::size_t side) {
    const double s = static_cast<double>(side);
    const double top = static_cast<double>(proxy.top);
    const double bottom = static_cast<double>(proxy.bottom);
    const double proxy_rows = static_cast<double>(proxy.bottom - proxy.top + 1);

    // The angle of each column is the same in every row: its sine is taken
    // once. Columns of the back half are marked by a sine that is not a
    // number.
    std::vector<double> sines(side);
    std::vector<std::uint8_t> left_half(side);
    for (std::size_t i = 0; i < side; ++i) {
        const double theta = ((static_cast<double>(i) + 0.5) / s) * 2.0 * kPi - kPi;
        sines[i] = std::abs(theta) > kPi / 2.0 ? std::numeric_limits<double>::quiet_NaN() : std::sin(theta);
        left_half[i] = theta < 0.0 ? 1 : 0;
    }

    FillVector<std::uint8_t> data(side * side * 4);  // every byte written below
    rows::for_each_row(side, [&](std::size_t y) {
        // The output rows divide the proxy's rows, from the top edge of the
        // first to the bottom edge of the last, into equal steps.
        const double p = (static_cast<double>(y) + 0.5) / s * proxy_rows + top;
        const auto [rl, rr] = proxy.radii(p);
        // One pixel inside the smoothed outline for the radius, one pixel
        // inside the unsmoothed outline for the clamp, so that a ragged edge
        // never makes the sample leave the vessel.
        const double left = std::max(rl - 1.0, 0.5);
        const double right = std::max(rr - 1.0, 0.5);
        const double ys = std::clamp(p, top + 0.5, bottom + 0.5);
        const auto [xl, xr] = proxy.raw_bounds(ys);
        const double lo = xl + 1.0;
        const double hi = xr - 1.0;

        std::uint8_t* out = data.data() + y * side * 4;
        for (std::size_t i = 0; i < side; ++i, out += 4) {
            out[3] = 255;
            const double sine = sines[i];
            if (std::isnan(sine)) {  // the back half is opaque black
                out[0] = out[1] = out[2] = 0;
                continue;
            }
            const double x = axis + (left_half[i] != 0 ? left : right) * sine;
            // A row at most two pixels wide is sampled on the axis.
            const double at = lo >= hi ? proxy.axis : std::clamp(x, lo, hi);
            const std::array<float, 4> c = proxy::sample(photo, at, ys);
            for (std::size_t ch = 0; ch < 3; ++ch)
                out[ch] = static_cast<std::uint8_t>(std::clamp(saturating_round<int>(c[ch]), 0, 255));
        }
    });
    return Texture::create(side, side, std::move(data));
}

// ------------------------------------------------------------------ what the photograph shows
//
// Light paint as light as the backdrop passes the uniform-background pixel
// test as background, but it is still the vessel's surface: it differs from
// the backdrop beside it in colour, or it is shaded where the surface turns
// away, so that it meets the backdrop with an edge where the outline runs.
// A gap whose pixels are the backdrop itself, with no edge where an outline
// would run, is backdrop: between a vessel and an object photographed with
// it, between a tripod's legs, where a sherd is missing. The check below
// asks the photograph this wherever the mask's shape leaves the question
// open, one row at a time.

using Colour = std::array<double, 3>;

constexpr double kContrast = 12.0;      // the sum of the three channels' mean differences that tells a surface
constexpr std::size_t kInset = 3;       // pixels between where an outline runs and the backdrop taken beside it
constexpr std::size_t kBeside = 10;     // columns of backdrop taken beside an outline
constexpr std::size_t kEdge = 6;        // columns of surface taken just inside an outline
constexpr double kVesselShare = 0.25;   // share of pixels the test takes for vessel that makes a row the vessel's
constexpr double kSurfaceRows = 0.5;    // share of rows showing a surface for a region to be one
constexpr double kBackdropRows = 0.2;   // share of rows at most showing a surface for a region to be backdrop
constexpr double kHiddenShare = 5.0;    // % of the vessel that an object in front may hide in a mask written

double l1(const Colour& a, const Colour& b) { return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]); }
double sum(const Colour& a) { return a[0] + a[1] + a[2]; }

// Columns [from, to) of one row; ends outside the image are clipped.
struct Columns {
    std::ptrdiff_t from = 0, to = 0;
};

class Sight {
public:
    Sight(const Texture& photo, std::span<const std::uint8_t> test) : photo_(photo), test_(test) {
        // The backdrop's colour as the pixel test takes it: per channel the
        // median of the border's pixels.
        const std::size_t w = photo.width, h = photo.height;
        std::array<std::vector<std::uint8_t>, 3> border;
        const auto add = [&](std::size_t x, std::size_t y) {
            for (std::size_t k = 0; k < 3; ++k) border[k].push_back(photo.pixel(x, y)[k]);
        };
        for (std::size_t x = 0; x < w; ++x) {
            add(x, 0);
            add(x, h - 1);
        }
        for (std::size_t y = 0; y < h; ++y) {
            add(0, y);
            add(w - 1, y);
        }
        for (std::size_t k = 0; k < 3; ++k) {
            auto& v = border[k];
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            backdrop_[k] = v[v.size() / 2];
        }
    }
    // Whether the backdrop `c` beside an outline lies in a shadow: a fifth
    // darker than the backdrop's colour. Light beside a shadow tells no
    // paint: the backdrop between a foot and what stands under it is lighter
    // than the shadow the foot casts round it.
    bool shadowed(const Colour& c) const { return sum(c) < 0.8 * sum(backdrop_); }
    // Whether colour c is lighter than the backdrop's, as a card or a label
    // is and a shadow is not.
    bool lighter(const Colour& c) const { return sum(c) - sum(backdrop_) >= kContrast; }

    // The mean colour of the pixels of row y in `c` that the pixel test
    // takes for background, and how many there are.
    std::pair<Colour, std::size_t> backdrop_mean(std::size_t y, Columns c) const {
        Colour m{};
        std::size_t n = 0;
        const auto [a, b] = clip(c);
        for (std::size_t x = a; x < b; ++x) {
            if (test_[y * photo_.width + x] != 0) continue;
            const auto* p = photo_.pixel(x, y);
            for (std::size_t k = 0; k < 3; ++k) m[k] += p[k];
            ++n;
        }
        if (n > 0)
            for (double& v : m) v /= static_cast<double>(n);
        return {m, n};
    }
    // The mean colour of every pixel of row y in `c`.
    Colour mean(std::size_t y, Columns c) const {
        Colour m{};
        const auto [a, b] = clip(c);
        for (std::size_t x = a; x < b; ++x)
            for (std::size_t k = 0; k < 3; ++k) m[k] += photo_.pixel(x, y)[k];
        if (b > a)
            for (double& v : m) v /= static_cast<double>(b - a);
        return m;
    }
    // Whether the pixel test takes pixel (x, y) for vessel, and its colour.
    bool vessel(std::size_t x, std::size_t y) const { return test_[y * photo_.width + x] != 0; }
    const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return photo_.pixel(x, y); }
    // Pixels of row y in `c`, and how many of them the test takes for vessel.
    std::pair<std::size_t, std::size_t> count(std::size_t y, Columns c) const {
        const auto [a, b] = clip(c);
        std::size_t v = 0;
        for (std::size_t x = a; x < b; ++x) v += test_[y * photo_.width + x] != 0 ? 1 : 0;
        return {b - a, v};
    }

private:
    std::pair<std::size_t, std::size_t> clip(Columns c) const {
        const auto w = static_cast<std::ptrdiff_t>(photo_.width);
        const std::ptrdiff_t a = std::clamp<std::ptrdiff_t>(c.from, 0, w), b = std::clamp<std::ptrdiff_t>(c.to, 0, w);
        return {static_cast<std::size_t>(a), static_cast<std::size_t>(std::max(a, b))};
    }
    const Texture& photo_;
    std::span<const std::uint8_t> test_;
    Colour backdrop_{};
};

// What one row shows between columns x0 and x1 (both included), against
// the backdrop in `left` and `right` (either may be empty).
struct RowSight {
    bool known = false;    // there was backdrop to compare with
    bool vessel = false;   // the pixel test takes a good share of it for vessel
    bool colour = false;   // its colour differs from the backdrop's, without being darker as a shadow is
    bool edge_left = false, edge_right = false;  // a surface meets the backdrop where the outline runs
    Colour mean{}, backdrop{};
    double contrast = 0.0;
    bool surface() const { return vessel || colour || edge_left || edge_right; }
    // Takes `m` for the colour of the row's background pixels and compares
    // it with the backdrop.
    void judge(const Colour& m) {
        mean = m;
        contrast = l1(m, backdrop);
        colour = contrast >= kContrast && sum(m) - sum(backdrop) >= -kContrast / 2.0;
    }
};

// The backdrop of row y beside a run: the mean of the background pixels in
// `left` and in `right`, each side counting alike, and each side's own.
struct Beside {
    Colour mean{}, left{}, right{};
    bool has_left = false, has_right = false;
};
std::optional<Beside> backdrop_beside(const Sight& s, std::size_t y, Columns left, Columns right) {
    const auto [ml, nl] = s.backdrop_mean(y, left);
    const auto [mr, nr] = s.backdrop_mean(y, right);
    if (nl + nr == 0) return std::nullopt;
    Beside out{{}, ml, mr, nl > 0, nr > 0};
    for (std::size_t k = 0; k < 3; ++k) out.mean[k] = nl && nr ? (ml[k] + mr[k]) / 2.0 : nl ? ml[k] : mr[k];
    return out;
}

// `edges`: whether x0 and x1 are where the outline would run (the backdrop
// lies beyond them), so that a surface between them meets it there. A lit
// surface darkens towards the outline where it turns away; a shadow is
// darkest in its middle.
RowSight look(const Sight& s, std::size_t y, std::ptrdiff_t x0, std::ptrdiff_t x1, Columns left, Columns right,
              bool edges) {
    RowSight r;
    if (x1 < x0) return r;
    const std::optional<Beside> beside = backdrop_beside(s, y, left, right);
    if (!beside) return r;
    r.backdrop = beside->mean;
    const auto [pixels, vessel] = s.count(y, {x0, x1 + 1});
    if (pixels == 0) return r;
    r.known = true;
    r.vessel = static_cast<double>(vessel) >= kVesselShare * static_cast<double>(pixels);
    const auto [mid, nm] = s.backdrop_mean(y, {x0, x1 + 1});
    if (nm == 0) return r;
    r.judge(mid);
    if (!edges) return r;
    const auto edge = [&](Columns c, const Colour& beside) {
        const auto [m, n] = s.backdrop_mean(y, c);
        if (n == 0) return false;
        if (l1(m, beside) < kContrast) return false;
        return sum(m) - sum(beside) >= -kContrast / 2.0 || sum(mid) - sum(m) >= kContrast / 2.0;
    };
    const auto width = static_cast<std::ptrdiff_t>(kEdge);
    r.edge_left = beside->has_left && edge({x0, std::min(x0 + width, x1 + 1)}, beside->left);
    r.edge_right = beside->has_right && edge({std::max(x1 + 1 - width, x0), x1 + 1}, beside->right);
    return r;
}

// The same for the given pixels of row y rather than a run of columns,
// without the edges.
RowSight look_at(const Sight& s, std::size_t y, std::span<const std::uint32_t> xs, Columns left, Columns right) {
    RowSight r;
    if (xs.empty()) return r;
    const std::optional<Beside> beside = backdrop_beside(s, y, left, right);
    if (!beside) return r;
    r.backdrop = beside->mean;
    r.known = true;
    std::size_t vessel = 0, n = 0;
    Colour mid{};
    for (const std::uint32_t x : xs) {
        if (s.vessel(x, y)) {
            ++vessel;
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) mid[k] += s.pixel(x, y)[k];
        ++n;
    }
    r.vessel = static_cast<double>(vessel) >= kVesselShare * static_cast<double>(xs.size());
    if (n == 0) return r;
    for (double& v : mid) v /= static_cast<double>(n);
    r.judge(mid);
    if (!r.vessel && s.shadowed(r.backdrop)) r.known = false;
    return r;
}

Columns left_of(std::ptrdiff_t x) {
    return {x - static_cast<std::ptrdiff_t>(kInset + kBeside), x - static_cast<std::ptrdiff_t>(kInset)};
}
Columns right_of(std::ptrdiff_t x) {
    return {x + 1 + static_cast<std::ptrdiff_t>(kInset), x + 1 + static_cast<std::ptrdiff_t>(kInset + kBeside)};
}

// A region's rows told together. NearBackdrop: no surface seen, but a
// colour near the backdrop's rather than the backdrop's own.
enum class Shows { Nothing, Backdrop, Surface, Unclear, NearBackdrop };

// Whether a region whose colour differs from the backdrop's beside it by
// `apart` on average (per channel) is the backdrop itself, seen through a
// gap in the vessel: the same colour but for a shade, since the vessel may
// shade the backdrop behind it but does not light it. Paint of nearly the
// backdrop's colour differs in tint or is lighter.
constexpr double kTint = 2.0;     // the sum of the channels' differences once the shade is taken out
constexpr double kLighter = 1.0;  // how much lighter, per channel
bool the_backdrop_itself(const Colour& apart) {
    const double shade = (apart[0] + apart[1] + apart[2]) / 3.0;
    return shade <= kLighter && l1(apart, Colour{shade, shade, shade}) <= kTint;
}
struct Tally {
    std::size_t surface = 0, backdrop = 0;
    void add(const RowSight& r) {
        if (!r.known) return;
        ++(r.surface() ? surface : backdrop);
    }
    Shows verdict() const {
        const std::size_t n = surface + backdrop;
        if (n == 0) return Shows::Nothing;
        const double share = static_cast<double>(surface) / static_cast<double>(n);
        return share >= kSurfaceRows ? Shows::Surface : share <= kBackdropRows ? Shows::Backdrop : Shows::Unclear;
    }
};

// Per row of the image, the first and last column of what counts as the
// vessel so far (first > last: none).
using Spans = std::vector<std::array<std::ptrdiff_t, 2>>;
bool has(const Spans& s, std::size_t y) { return s[y][0] <= s[y][1]; }

// What lies between a piece of the pixel test and the vessel, above or
// below it (their rows may overlap where the edge of a band seen from above
// curves): in each column, the rows between the vessel's pixel and the
// piece's that face each other. Light paint there differs from the backdrop
// beside the outline, or, in rows where neither holds a pixel, meets the
// backdrop with an edge where the outline would run from the vessel's
// facing rows to the piece's (straight across).
struct PieceRef {
    const detect::Components& parts;
    std::uint32_t label;
    const detect::ComponentBox& box;
    const detect::RowSpans& rows;
};

template <class InVessel>
Shows between_rows(const Sight& s, const Spans& vessel, const InVessel& in_vessel, const PieceRef& piece, bool below,
                   std::size_t w, std::size_t reach) {
    const std::size_t h = vessel.size();
    const auto mine = [&](std::size_t x, std::size_t y) { return piece.parts.labels[y * w + x] == piece.label; };
    // Per row, the columns of the gap.
    std::vector<std::vector<std::uint32_t>> gap(h);
    bool facing = false;
    std::size_t vy = below ? 0 : h, py = below ? h : 0;  // the nearest rows of each
    for (std::size_t x = piece.box.x0; x <= piece.box.x1; ++x) {
        std::optional<std::size_t> p;
        for (std::size_t y = piece.box.y0; y <= piece.box.y1; ++y)
            if (mine(x, y)) {
                p = y;
                if (below) break;
            }
        if (!p) continue;
        std::optional<std::size_t> v;
        if (below) {
            for (std::size_t y = *p, k = 0; y-- > 0 && k < reach; ++k)
                if (in_vessel(y * w + x)) {
                    v = y;
                    break;
                }
        } else {
            for (std::size_t y = *p + 1, k = 0; y < h && k < reach; ++y, ++k)
                if (in_vessel(y * w + x)) {
                    v = y;
                    break;
                }
        }
        if (!v) continue;
        facing = true;
        vy = below ? std::max(vy, *v) : std::min(vy, *v);
        py = below ? std::min(py, *p) : std::max(py, *p);
        for (std::size_t y = std::min(*v, *p) + 1; y < std::max(*v, *p); ++y)
            gap[y].push_back(static_cast<std::uint32_t>(x));
    }
    if (!facing) return Shows::Nothing;
    // The outline where each stops: the outermost columns of its rows
    // nearest the other, since the edge of a band may cut in from the
    // outline.
    const detect::RowSpans& rows = piece.rows;
    const std::size_t near = std::max<std::size_t>(3, (rows.spans.size() + 9) / 10);
    std::array<double, 2> to{std::numeric_limits<double>::infinity(), -1.0}, from = to;
    for (std::size_t k = 0; k < near; ++k) {
        const std::size_t y = below ? py + k : py - std::min(py, k);
        if (y >= rows.top && y < rows.top + rows.spans.size()) {
            const auto& p = rows.spans[y - rows.top];
            if (p[0] <= p[1]) {
                to[0] = std::min(to[0], static_cast<double>(p[0]));
                to[1] = std::max(to[1], static_cast<double>(p[1]));
            }
        }
        const std::size_t v = below ? vy - std::min(vy, k) : vy + k;
        if (v < h && has(vessel, v)) {
            from[0] = std::min(from[0], static_cast<double>(vessel[v][0]));
            from[1] = std::max(from[1], static_cast<double>(vessel[v][1]));
        }
    }
    const auto piece_span = [&](std::size_t y) -> std::optional<std::array<std::ptrdiff_t, 2>> {
        if (y < rows.top || y >= rows.top + rows.spans.size()) return std::nullopt;
        const auto& p = rows.spans[y - rows.top];
        if (p[0] > p[1]) return std::nullopt;
        return std::array<std::ptrdiff_t, 2>{static_cast<std::ptrdiff_t>(p[0]), static_cast<std::ptrdiff_t>(p[1])};
    };
    Tally tally;
    std::size_t rows_seen = 0;
    for (std::size_t y = 0; y < h; ++y) {
        if (gap[y].empty()) continue;
        ++rows_seen;
        const auto g0 = static_cast<std::ptrdiff_t>(gap[y].front()), g1 = static_cast<std::ptrdiff_t>(gap[y].back());
        // Where the outline runs in this row.
        std::ptrdiff_t o0 = g0, o1 = g1;
        bool open = true;  // neither holds a pixel in this row
        for (const auto& span : {has(vessel, y) ? std::optional(vessel[y]) : std::nullopt, piece_span(y)})
            if (span) {
                o0 = std::min(o0, (*span)[0]);
                o1 = std::max(o1, (*span)[1]);
                open = false;
            }
        if (open && std::isfinite(to[0]) && from[1] >= 0.0) {
            const double t = (static_cast<double>(y) - static_cast<double>(std::min(vy, py))) /
                             std::max(1.0, std::abs(static_cast<double>(py) - static_cast<double>(vy)));
            const double u = below ? t : 1.0 - t;  // 0 at the vessel, 1 at the piece
            o0 = std::min(o0, static_cast<std::ptrdiff_t>(std::lround(from[0] + (to[0] - from[0]) * u)));
            o1 = std::max(o1, static_cast<std::ptrdiff_t>(std::lround(from[1] + (to[1] - from[1]) * u)));
        }
        RowSight r = look_at(s, y, gap[y], left_of(o0), right_of(o1));
        if (open) {
            const RowSight e = look(s, y, o0, o1, left_of(o0), right_of(o1), true);
            r.edge_left = e.edge_left;
            r.edge_right = e.edge_right;
        }
        tally.add(r);
    }
    if (rows_seen == 0) return Shows::Surface;  // touching at a corner
    return tally.verdict();
}

// The upper half of a piece's rows: a piece below the vessel that is its
// lower body holds its foot, which the contact shadow round it widens.
detect::RowSpans upper_half(const detect::RowSpans& piece) {
    detect::RowSpans out{piece.top, {}};
    out.spans.assign(piece.spans.begin(), piece.spans.begin() + static_cast<std::ptrdiff_t>((piece.spans.size() + 1) / 2));
    return out;
}

// What lies between a piece of the pixel test and the vessel beside it, in
// the rows they share: light paint between the vessel's own colour on both
// sides differs from the backdrop beyond them.
Shows between_columns(const Sight& s, const Spans& vessel, const detect::RowSpans& piece) {
    Tally tally;
    for (std::size_t i = 0; i < piece.spans.size(); ++i) {
        const std::size_t y = piece.top + i;
        const auto& p = piece.spans[i];
        if (p[0] > p[1] || !has(vessel, y)) continue;
        const auto c = static_cast<std::ptrdiff_t>(p[0]), d = static_cast<std::ptrdiff_t>(p[1]);
        const auto [a, b] = vessel[y];
        if (d < a)
            tally.add(look(s, y, d + 1, a - 1, left_of(c), right_of(b), false));
        else if (c > b)
            tally.add(look(s, y, b + 1, c - 1, left_of(a), right_of(d), false));
    }
    return tally.verdict();
}

// A bay cut into one side of a kept mask from its outline: over a run of
// rows the side reaches nearer the axis than the other side by more than
// kBayPixels and kBayShare of the longer reach, with rows above and below
// where the two agree again; the side reaches nearer there than at those
// rows by more than the other side reaches beyond its own at them (so that
// it is this side that is cut, not the other that a handle widens); and
// the rows the other side reaches beyond it hold at least kBayArea of the
// mask. Light paint that meets the outline cuts such a bay; so does a
// sherd missing from the wall.
constexpr double kBayPixels = 2.0;
constexpr double kBayShare = 0.05;
constexpr double kBayArea = 0.04;
constexpr std::size_t kBayBound = 3;  // rows above and below the run whose reaches are taken

struct Bay {
    bool left = false;
    std::size_t first = 0, last = 0;  // rows
    double pixels = 0.0;
    detect::CentreLine axis;
};

std::vector<Bay> find_bays(const detect::RowSpans& kept, std::size_t kept_area) {
    const std::size_t n = kept.spans.size();
    std::vector<std::array<double, 2>> centres;
    for (std::size_t i = 0; i < n; ++i)
        if (kept.spans[i][0] <= kept.spans[i][1])
            centres.push_back({static_cast<double>(kept.top + i),
                               (static_cast<double>(kept.spans[i][0]) + static_cast<double>(kept.spans[i][1]) + 1.0) /
                                   2.0});
    if (centres.size() < 8) return {};
    const detect::CentreLine axis = detect::fit_centre_line(centres);
    // Each row's reach to the left and to the right of the axis; NaN for a
    // row the mask misses.
    std::vector<std::array<double, 2>> reach(n, {std::nan(""), std::nan("")});
    for (std::size_t i = 0; i < n; ++i) {
        const auto& span = kept.spans[i];
        if (span[0] > span[1]) continue;
        const double a = axis.b + axis.k * static_cast<double>(kept.top + i);
        reach[i] = {a - static_cast<double>(span[0]), static_cast<double>(span[1]) + 1.0 - a};
    }
    const auto apart = [&](std::size_t i, std::size_t side) {  // how far the other side reaches beyond
        const double d = reach[i][1 - side] - reach[i][side];
        return std::isnan(d) ? 0.0 : d;
    };
    const auto limit = [&](std::size_t i) { return kBayPixels + kBayShare * std::max(reach[i][0], reach[i][1]); };
    std::vector<Bay> bays;
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < n;) {
            if (!(apart(i, side) > limit(i))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            double pixels = 0.0, nearest = std::numeric_limits<double>::infinity();
            double farthest_other = 0.0;
            for (; j < n && apart(j, side) > limit(j); ++j) {
                pixels += apart(j, side);
                nearest = std::min(nearest, reach[j][side]);
                farthest_other = std::max(farthest_other, reach[j][1 - side]);
            }
            const std::size_t first = i, last = j - 1;
            i = j;
            // Bounded above and below by rows where both sides agree.
            if (first < kBayBound || last + kBayBound >= n) continue;
            bool agree = true;
            double this_bound = std::numeric_limits<double>::infinity(), other_bound = 0.0;
            for (std::size_t k = 1; k <= kBayBound; ++k)
                for (const std::size_t r : {first - k, last + k}) {
                    agree = agree && !std::isnan(reach[r][0]) && std::abs(reach[r][0] - reach[r][1]) <= limit(r);
                    this_bound = std::min(this_bound, reach[r][side]);
                    other_bound = std::max(other_bound, reach[r][1 - side]);
                }
            if (!agree || pixels < kBayArea * static_cast<double>(kept_area)) continue;
            const double cut_in = this_bound - nearest, widened = farthest_other - other_bound;
            if (!(cut_in > widened + limit(first))) continue;
            bays.push_back(Bay{side == 0, kept.top + first, kept.top + last, pixels, axis});
        }
    }
    return bays;
}

// What the photograph shows in a side bay: between the cut-in side and
// where the other side's mirror image says the outline runs.
Shows in_side_bay(const Sight& s, const Spans& vessel, const Bay& bay) {
    Tally tally;
    Colour apart{};  // the bay's colour less the backdrop's beyond it, summed over its rows
    std::size_t rows = 0;
    for (std::size_t y = bay.first; y <= bay.last; ++y) {
        if (!has(vessel, y)) continue;
        const double a = bay.axis.b + bay.axis.k * static_cast<double>(y);
        const auto [l, r] = vessel[y];
        RowSight row;
        if (bay.left) {
            const auto out = static_cast<std::ptrdiff_t>(std::lround(2.0 * a - static_cast<double>(r + 1)));
            row = look(s, y, out, l - 1, left_of(out), {}, true);
        } else {
            const auto out = static_cast<std::ptrdiff_t>(std::lround(2.0 * a - static_cast<double>(l))) - 1;
            row = look(s, y, r + 1, out, {}, right_of(out), true);
        }
        tally.add(row);
        if (row.known && !row.surface()) {
            for (std::size_t k = 0; k < 3; ++k) apart[k] += row.mean[k] - row.backdrop[k];
            ++rows;
        }
    }
    const Shows shows = tally.verdict();
    if (shows != Shows::Backdrop) return shows;
    for (double& v : apart) v /= static_cast<double>(rows);
    return the_backdrop_itself(apart) ? Shows::Backdrop : Shows::NearBackdrop;
}

// The pixels of a side bay, row by row: between the cut-in side and where
// the other side's mirror image says the outline runs.
template <class Visit>
void for_each_bay_pixel(const Spans& vessel, const Bay& bay, std::size_t w, const Visit& visit) {
    for (std::size_t y = bay.first; y <= bay.last; ++y) {
        if (!has(vessel, y)) continue;
        const double a = bay.axis.b + bay.axis.k * static_cast<double>(y);
        const auto [l, r] = vessel[y];
        const auto limit = static_cast<std::ptrdiff_t>(w) - 1;
        if (bay.left) {
            const std::ptrdiff_t out = std::clamp<std::ptrdiff_t>(std::lround(2.0 * a - static_cast<double>(r + 1)), 0, limit);
            for (std::ptrdiff_t x = out; x < l; ++x) visit(static_cast<std::size_t>(x), y);
        } else {
            const std::ptrdiff_t out = std::clamp<std::ptrdiff_t>(std::lround(2.0 * a - static_cast<double>(l)) - 1, 0, limit);
            for (std::ptrdiff_t x = r + 1; x <= out; ++x) visit(static_cast<std::size_t>(x), y);
        }
    }
}

// Whether the edge of a side bay shows the broken wall of a missing sherd:
// along where the mask meets the bay, its pixels differ from the surface
// just within (the fired clay of the break, the wall's thickness, the
// inside of the vessel seen through the gap). Paint on the wall, of
// whatever colour, has the wall's own surface right up to its edge, and so
// has a gap seen with no edge of its own; the photograph does not tell
// those two apart. The pixel next to the bay is left out, being a blend of
// both.
// Where the backdrop varies (a sweep), the mask's threshold may leave the
// break itself out with the gap: then the bay's own pixels along the wall
// differ both from the wall and from the backdrop seen through the gap.
constexpr std::size_t kEdgeFrom = 2, kEdgeTo = 5;     // distances from the bay of the pixels along its edge
constexpr std::size_t kWallFrom = 8, kWallTo = 20;    // and of the surface within
constexpr double kBrokenContrast = 36.0;              // sum of the channels' differences that tells the edge apart
constexpr double kBrokenShare = 0.25;                 // share of the edge's pixels that must be told apart
bool shows_broken_edge(const Sight& s, std::span<const std::uint8_t> mask, const Spans& vessel, const Bay& bay,
                       std::size_t w, std::size_t h) {
    // The bay's pixels, and the mask's pixels near it by their distance
    // (chessboard) to it, in a box round the bay; and the bay's pixels by
    // their distance to the mask.
    std::size_t x0 = w, x1 = 0;
    for_each_bay_pixel(vessel, bay, w, [&](std::size_t x, std::size_t) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
    });
    if (x0 > x1) return false;
    const std::size_t grow = kWallTo + 1;
    const std::size_t bx0 = x0 > grow ? x0 - grow : 0, bx1 = std::min(w - 1, x1 + grow);
    const std::size_t by0 = bay.first > grow ? bay.first - grow : 0, by1 = std::min(h - 1, bay.last + grow);
    const std::size_t bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
    constexpr std::uint16_t far = std::numeric_limits<std::uint16_t>::max();
    std::vector<std::uint8_t> in_bay(bw * bh, 0);
    for_each_bay_pixel(vessel, bay, w, [&](std::size_t x, std::size_t y) { in_bay[(y - by0) * bw + (x - bx0)] = 1; });
    // Two passes of the chessboard distance transform from the seeds.
    const auto distances = [&](const std::vector<std::uint8_t>& seeds) {
        std::vector<std::uint16_t> dist(bw * bh, far);
        for (std::size_t i = 0; i < bw * bh; ++i)
            if (seeds[i] != 0) dist[i] = 0;
        const auto relax = [&](std::size_t i, std::size_t j) {
            if (dist[j] != far) dist[i] = std::min<std::uint16_t>(dist[i], static_cast<std::uint16_t>(dist[j] + 1));
        };
        for (std::size_t y = 0; y < bh; ++y)
            for (std::size_t x = 0; x < bw; ++x) {
                const std::size_t i = y * bw + x;
                if (x > 0) relax(i, i - 1);
                if (y > 0) {
                    relax(i, i - bw);
                    if (x > 0) relax(i, i - bw - 1);
                    if (x + 1 < bw) relax(i, i - bw + 1);
                }
            }
        for (std::size_t y = bh; y-- > 0;)
            for (std::size_t x = bw; x-- > 0;) {
                const std::size_t i = y * bw + x;
                if (x + 1 < bw) relax(i, i + 1);
                if (y + 1 < bh) {
                    relax(i, i + bw);
                    if (x + 1 < bw) relax(i, i + bw + 1);
                    if (x > 0) relax(i, i + bw - 1);
                }
            }
        return dist;
    };
    const std::vector<std::uint16_t> to_bay = distances(in_bay);
    const auto colour = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = s.pixel(x, y);
        return Colour{double(p[0]), double(p[1]), double(p[2])};
    };
    // The mean colour of the pixels `take` chooses, if any.
    const auto mean_of = [&](const auto& take) -> std::optional<Colour> {
        Colour sum{};
        std::size_t count = 0;
        for (std::size_t y = by0; y <= by1; ++y)
            for (std::size_t x = bx0; x <= bx1; ++x)
                if (take(x, y)) {
                    const Colour c = colour(x, y);
                    for (std::size_t k = 0; k < 3; ++k) sum[k] += c[k];
                    ++count;
                }
        if (count == 0) return std::nullopt;
        for (double& v : sum) v /= static_cast<double>(count);
        return sum;
    };
    const auto at = [&](const std::vector<std::uint16_t>& dist, std::size_t x, std::size_t y) {
        return dist[(y - by0) * bw + (x - bx0)];
    };
    const std::optional<Colour> wall = mean_of([&](std::size_t x, std::size_t y) {
        const std::uint16_t d = at(to_bay, x, y);
        return mask[y * w + x] != 0 && d >= kWallFrom && d <= kWallTo;
    });
    if (!wall) return false;
    // The share of the pixels `take` chooses that `apart` tells apart.
    const auto share_apart = [&](const auto& take, const auto& apart) {
        std::size_t edge = 0, told = 0;
        for (std::size_t y = by0; y <= by1; ++y)
            for (std::size_t x = bx0; x <= bx1; ++x)
                if (take(x, y)) {
                    ++edge;
                    told += apart(colour(x, y)) ? 1 : 0;
                }
        return edge == 0 ? 0.0 : static_cast<double>(told) / static_cast<double>(edge);
    };
    const auto from_wall = [&](const Colour& c) { return l1(c, *wall) >= kBrokenContrast; };
    if (share_apart(
            [&](std::size_t x, std::size_t y) {
                const std::uint16_t d = at(to_bay, x, y);
                return mask[y * w + x] != 0 && d >= kEdgeFrom && d <= kEdgeTo;
            },
            from_wall) >= kBrokenShare)
        return true;

    // The break left out with the gap: the bay's pixels along the wall
    // against the wall and against the backdrop deep in the gap.
    std::vector<std::uint8_t> in_mask(bw * bh, 0);
    for (std::size_t y = 0; y < bh; ++y)
        for (std::size_t x = 0; x < bw; ++x) in_mask[y * bw + x] = mask[(y + by0) * w + (x + bx0)] != 0 ? 1 : 0;
    const std::vector<std::uint16_t> to_mask = distances(in_mask);
    const std::optional<Colour> gap = mean_of([&](std::size_t x, std::size_t y) {
        return in_bay[(y - by0) * bw + (x - bx0)] != 0 && at(to_mask, x, y) >= kWallFrom;
    });
    if (!gap) return false;
    return share_apart(
               [&](std::size_t x, std::size_t y) {
                   const std::uint16_t d = at(to_mask, x, y);
                   return in_bay[(y - by0) * bw + (x - bx0)] != 0 && d >= kEdgeFrom && d <= kEdgeTo;
               },
               [&](const Colour& c) { return from_wall(c) && l1(c, *gap) >= kBrokenContrast; }) >= kBrokenShare;
}

// A bay cut into the kept mask from below: columns whose lowest mask pixel
// lies higher than the mask reaches down to on both sides of them, by
// kBayPixels and more, holding together at least kBayArea of the mask. The
// underside of a vessel seen from the side, its foot's front arc and a
// belly over a narrower foot, goes down towards the middle without rising
// again; the backdrop between a tripod's legs or its lug feet, light paint
// over part of the foot, or an object in front of the foot cut such a bay.
struct FootBay {
    std::size_t first = 0, last = 0;  // columns
    double pixels = 0.0;              // up to the line between the mask's lowest rows on both sides
};

std::vector<FootBay> find_foot_bays(const std::vector<double>& lowest, std::size_t kept_area) {
    const std::size_t w = lowest.size();
    std::vector<double> from_left(w, -1.0), from_right(w, -1.0);
    for (std::size_t x = 0; x < w; ++x) from_left[x] = std::max(lowest[x], x > 0 ? from_left[x - 1] : -1.0);
    for (std::size_t x = w; x-- > 0;) from_right[x] = std::max(lowest[x], x + 1 < w ? from_right[x + 1] : -1.0);
    const auto deep = [&](std::size_t c) {
        return lowest[c] >= 0.0 && std::min(from_left[c], from_right[c]) - lowest[c] > kBayPixels;
    };
    std::vector<FootBay> bays;
    for (std::size_t x = 0; x < w;) {
        if (!deep(x)) {
            ++x;
            continue;
        }
        FootBay run{x, x, 0.0};
        for (; x < w && deep(x); ++x) run.last = x;
        // The bay's floor: the line between the lowest rows at its two ends.
        const std::size_t a = run.first > 0 ? run.first - 1 : run.first, b = std::min(run.last + 1, w - 1);
        for (std::size_t c = run.first; c <= run.last; ++c) {
            const double t = b > a ? static_cast<double>(c - a) / static_cast<double>(b - a) : 0.0;
            const double floor = lowest[a] + (lowest[b] - lowest[a]) * t;
            run.pixels += std::max(0.0, floor - lowest[c]);
        }
        if (run.pixels >= kBayArea * static_cast<double>(kept_area)) bays.push_back(run);
    }
    return bays;
}

// Light that goes on below the mask: right below it, between where its
// outline stands in its lowest rows (the outermost columns of the last
// kLowRows share of its rows) and a few pixels within it, the photograph
// differs from the backdrop beside those columns without being darker
// than it (a shadow is), over at least kFootRows of the mask's height,
// every row from the first. Paint on the vessel reaches its outline there
// (`paint` rows); an object in front of the foot narrower than it stands
// within it. A reflection of the vessel in a glossy base is none of these:
// each of its rows is the vessel's own colour at the row as far above the
// foot, faded towards the backdrop, and it fades further down.
constexpr double kLowRows = 0.1;
constexpr double kFootRows = 0.05;

struct Below {
    std::size_t rows = 0, paint = 0;
    double pixels = 0.0;  // between the outline's columns over those rows
    bool reflection = false;  // the light rows are the vessel mirrored in a glossy base (`rows` 0)
};

Below light_below(const Sight& s, const Spans& vessel, std::size_t top, std::size_t bottom, std::size_t w,
                  std::size_t h) {
    const std::size_t n = bottom - top + 1;
    const auto low = static_cast<std::size_t>(std::ceil(kLowRows * static_cast<double>(n)));
    std::ptrdiff_t x0 = std::numeric_limits<std::ptrdiff_t>::max(), x1 = -1;
    for (std::size_t y = bottom + 1 - low; y <= bottom; ++y)
        if (has(vessel, y)) {
            x0 = std::min(x0, vessel[y][0]);
            x1 = std::max(x1, vessel[y][1]);
        }
    const auto margin = static_cast<std::ptrdiff_t>(kInset + kBeside);
    if (x0 > x1 || x0 < margin || x1 + margin >= static_cast<std::ptrdiff_t>(w) ||
        x1 - x0 < 4 * static_cast<std::ptrdiff_t>(kInset))
        return {};
    const auto needed = static_cast<std::size_t>(std::ceil(kFootRows * static_cast<double>(n)));
    const auto in0 = x0 + static_cast<std::ptrdiff_t>(kInset), in1 = x1 - static_cast<std::ptrdiff_t>(kInset);
    Below below;
    std::size_t mirrored = 0;
    std::vector<double> contrasts;
    for (std::size_t y = bottom + 1; y < h; ++y) {
        const auto [pixels, vessel_pixels] = s.count(y, {in0, in1 + 1});
        if (10 * (pixels - vessel_pixels) < 9 * pixels) break;
        const RowSight r = look(s, y, in0, in1, left_of(x0), right_of(x1), false);
        if (!r.colour) break;
        ++below.rows;
        below.pixels += static_cast<double>(x1 - x0 + 1);
        contrasts.push_back(r.contrast);
        if (const std::size_t d = y - bottom; d <= n && has(vessel, bottom + 1 - d)) {
            const auto& m = vessel[bottom + 1 - d];
            const Colour own = s.mean(bottom + 1 - d, {std::max(m[0], in0), std::min(m[1], in1) + 1});
            double dot = 0.0, seen = 0.0, mirror = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double a = r.mean[k] - r.backdrop[k], b = own[k] - r.backdrop[k];
                dot += a * b;
                seen += a * a;
                mirror += b * b;
            }
            mirrored += dot >= 0.9 * std::sqrt(seen * mirror) && seen <= 0.5 * mirror ? 1 : 0;
        }
        // Where the light surface meets the backdrop on each side, against
        // where the outline stood in the mask's lowest rows: paint goes on
        // from it (moving by at most a pixel a row), an object narrower
        // than the foot stands within it.
        const auto width = static_cast<std::ptrdiff_t>(kEdge);
        const auto [ml, nl] = s.backdrop_mean(y, left_of(x0));
        const auto [mr, nr] = s.backdrop_mean(y, right_of(x1));
        const auto reach = static_cast<std::ptrdiff_t>(2 * kEdge + (y - bottom));
        bool goes_on = false;
        if (nl > 0)
            for (std::ptrdiff_t p = x0 - width; p + width <= x1 && p <= x0 + reach; p += 2)
                if (const auto [m, k] = s.backdrop_mean(y, {p, p + width}); k > 0 && l1(m, ml) >= kContrast) {
                    goes_on = std::abs(p - x0) <= reach;
                    break;
                }
        if (nr > 0 && !goes_on)
            for (std::ptrdiff_t p = x1 + 1; p - width >= x0 && p >= x1 + 1 - reach; p -= 2)
                if (const auto [m, k] = s.backdrop_mean(y, {p - width, p}); k > 0 && l1(m, mr) >= kContrast) {
                    goes_on = std::abs(p - 1 - x1) <= reach;
                    break;
                }
        below.paint += goes_on ? 1 : 0;
    }
    if (below.rows < needed) return {};
    const std::size_t third = contrasts.size() / 3;
    double first = 0.0, last = 0.0;
    for (std::size_t i = 0; i < third; ++i) {
        first += contrasts[i];
        last += contrasts[contrasts.size() - 1 - i];
    }
    if (5 * mirrored >= 4 * below.rows && last <= 0.75 * first) return Below{.reflection = true};
    return below;
}

// ------------------------------------------------------------------ the second witness
//
// Detection finds the vessel by its outline rather than by its colour, on a
// reduced copy of the photograph, without the contact shadow under its foot.
// Where its vessel reaches beyond the mask from the uniform background,
// part of the vessel may be too close to the backdrop's colour for that
// mask (a pale foot, stem or lower body, the dark sliver beyond a light
// motif), unless the photograph shows the part beyond to be another
// object: one wider than the vessel where it meets it (a plinth, a
// turntable, a card under the foot), or one with rows of the backdrop (or
// of a shadow on it) between it and the vessel and an outline of its own.
// Where both agree, its vessel also tells where the foot ends beside an
// object in front of it. Every part beyond counts, however thin: light
// paint that meets the outline along a side leaves the mask short of it by
// a sliver the length of the side. Only where detection's outline lies
// within a fringe of the mask's, as two outlines found apart may, does it
// count for nothing.
// Detection also says which rows it could not tell (a light piece at the
// foot that may be a card, a block that may be a stand, a dark lower body
// that may be a shadow): where the mask leaves such rows out, the
// photograph does not settle whether it misses part of the vessel.
constexpr std::size_t kWitnessSize = 2000;  // the longer side of the copy detection works on
constexpr double kMeetRows = 0.03;           // share of the vessel's height over which a part meets it
constexpr double kWiderShare = 0.03;         // of the vessel's width, beyond which a part is wider than it
// The rows over which a part meets the vessel: kMeetRows of the vessel's
// `rows`, at least one.
std::size_t meet_rows(std::size_t rows) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(kMeetRows * static_cast<double>(rows))));
}
// How far a part may reach past the vessel's side and be no wider than the
// vessel `width` pixels wide: kWiderShare of it, at least two pixels.
double wider_tolerance(std::size_t width) { return std::max(2.0, kWiderShare * static_cast<double>(width)); }
// The first and last column that rows `first` to `last` of `r` hold;
// {max, 0} where they hold none.
std::array<std::size_t, 2> extent_of(const detect::RowSpans& r, std::size_t first, std::size_t last) {
    std::array<std::size_t, 2> e{std::numeric_limits<std::size_t>::max(), 0};
    for (std::size_t y = std::max(first, r.top); y <= last && y < r.top + r.spans.size(); ++y) {
        const auto& s = r.spans[y - r.top];
        if (s[0] > s[1]) continue;
        e[0] = std::min(e[0], s[0]);
        e[1] = std::max(e[1], s[1]);
    }
    return e;
}
// Times kMeetRows of the vessel's rows above a part under it that it is
// measured against, from just above where the part begins: over more, a
// belly above a stand on a disc is wider than the disc, and the stand is
// taken for the vessel's own.
constexpr std::size_t kAboveRows = 1;
constexpr std::size_t kFringe = 2;           // pixels of the copy round the mask that are its outline's
// Detection finds the outline of a photograph no larger than it analyses
// (480 pixels) on its blurred edges alone, a few pixels wide, without
// refining it on the photograph's own pixels.
constexpr std::size_t kCoarseFringe = 3;
constexpr std::size_t kApartRows = 2;        // rows of the backdrop between the mask and a part apart from it
constexpr double kHeldRows = 0.5;            // share of a doubt's rows the mask must hold for it to be the mask's

struct Beyond {
    double pixels = 0.0;               // of the photograph, in parts that are not another object
    std::size_t first = 0, last = 0;   // their rows
    bool named = false;                // whether the rows are those of parts of some size
    bool apart = false;                // whether detection and the mask share no pixel at all
};
constexpr double kNamedShare = 0.002;  // share of the mask from which a part beyond names its rows

// An object standing in front of the foot that detection leaves out: the
// most of the vessel it may hide (its pixels within the columns of the
// vessel's lowest rows, down to wherever the foot is behind it) and its
// rows.
struct Front {
    double hidden = 0.0;
    std::size_t first = 0, last = 0;
};
constexpr std::size_t kTouchRows = 4;  // rows of the copy between the vessel's lowest and an object in front

class Witness {
public:
    // `box`: the rows and columns the mask holds.
    Witness(const Texture& photo, std::span<const std::uint8_t> vessel, const detect::ComponentBox& box)
        : w_(photo.width), h_(photo.height) {
        const double scale = std::min(1.0, static_cast<double>(kWitnessSize) / static_cast<double>(std::max(w_, h_)));
        ww_ = w_;
        hh_ = h_;
        if (scale < 1.0) {
            ww_ = std::max<std::size_t>(saturating_round<std::size_t>(static_cast<double>(w_) * scale), 1);
            hh_ = std::max<std::size_t>(saturating_round<std::size_t>(static_cast<double>(h_) * scale), 1);
        }
        // The photograph's pixels each pixel of the copy stands for: the
        // columns x with x × ww / w = c, the rows likewise.
        std::vector<std::size_t> column(w_);
        columns_.assign(ww_, 0);
        first_row_.assign(hh_ + 1, h_);
        for (std::size_t x = 0; x < w_; ++x) ++columns_[column[x] = x * ww_ / w_];
        for (std::size_t y = h_; y-- > 0;) first_row_[y * hh_ / h_] = y;

        // The copy: each of its pixels the mean of exactly those it stands
        // for, the pixels the mask's count below is taken over (an
        // area-weighted resize would share the pixels on a block's edge).
        bool reduced = false;
        if (ww_ != w_ || hh_ != h_) {
            FillVector<std::uint8_t> data(ww_ * hh_ * 4);  // every byte written below
            rows::for_each_row(hh_, [&](std::size_t r) {
                std::vector<std::uint32_t> sums(ww_ * 4, 0);
                for (std::size_t y = first_row_[r]; y < first_row_[r + 1]; ++y) {
                    const std::uint8_t* p = photo.data.data() + y * w_ * 4;
                    for (std::size_t x = 0; x < w_; ++x, p += 4) {
                        std::uint32_t* s = sums.data() + column[x] * 4;
                        s[0] += p[0];
                        s[1] += p[1];
                        s[2] += p[2];
                        s[3] += p[3];
                    }
                }
                const std::size_t rows = first_row_[r + 1] - first_row_[r];
                std::uint8_t* out = data.data() + r * ww_ * 4;
                for (std::size_t c = 0; c < ww_; ++c) {
                    const std::uint32_t n = static_cast<std::uint32_t>(columns_[c] * rows);
                    for (std::size_t k = 0; k < 4; ++k) out[c * 4 + k] = static_cast<std::uint8_t>((sums[c * 4 + k] + n / 2) / n);
                }
            });
            reduced_ = Texture::create(ww_, hh_, std::move(data));
            reduced = true;
        }
        copy_ = reduced ? &reduced_ : &photo;
        std::optional<detect::Detection> found = detect::detect_vessel_with_doubts(*copy_);
        if (!found) return;
        found_ = std::move(found->mask);
        for (const detect::Doubt& d : found->doubts) doubts_.push_back(detect::rows_at(d, hh_, h_));

        // Per pixel of the copy: how many of the photograph's pixels it
        // stands for the mask holds. A copy that is the photograph itself
        // reads the mask: a count per pixel would only repeat it, at the
        // cost of touching as many bytes again as the photograph has.
        if (!reduced) {
            vessel_ = vessel;
            return;
        }
        held_.assign(ww_ * hh_, 0);
        if (box.x0 > box.x1) return;
        rows::for_each_row(hh_, [&](std::size_t r) {
            std::uint32_t* out = held_.data() + r * ww_;
            for (std::size_t y = std::max(first_row_[r], box.y0); y < first_row_[r + 1] && y <= box.y1; ++y) {
                const std::uint8_t* row = vessel.data() + y * w_;
                for (std::size_t x = box.x0; x <= box.x1; ++x) out[column[x]] += row[x] != 0 ? 1 : 0;
            }
        });
    }

    bool found() const { return !found_.empty(); }

    // What stands right under the vessel that detection finds, left out of
    // it, lighter than the backdrop and wider than the vessel's lowest rows:
    // an object in front of the foot whose top edge hides the vessel's lower
    // part (a card). Whether the mask holds it or not, the part it hides
    // is missing from both. A stand, a block or a disc under the foot that
    // detection keeps is not reached; one it leaves out hides nothing the
    // mask holds and is no wider than what it leaves it.
    std::optional<Front> object_in_front(const Sight& sight) const {
        if (!found()) return std::nullopt;
        std::vector<std::size_t> low(ww_, hh_);  // detection's lowest row per column; hh_: none
        std::size_t v0 = hh_, v1 = 0;
        for (std::size_t i = 0; i < ww_ * hh_; ++i)
            if (found_[i] == 1) {
                low[i % ww_] = i / ww_;
                v0 = std::min(v0, i / ww_);
                v1 = std::max(v1, i / ww_);
            }
        if (v0 > v1 || v1 + 1 >= hh_) return std::nullopt;
        const std::size_t meet = meet_rows(v1 - v0 + 1);
        std::size_t e0 = ww_, e1 = 0;  // the columns of the vessel's lowest rows
        for (std::size_t c = 0; c < ww_; ++c)
            if (low[c] < hh_ && low[c] + meet > v1) {
                e0 = std::min(e0, c);
                e1 = std::max(e1, c);
            }
        const auto light = [&](std::size_t c, std::size_t r) {
            const std::uint8_t* p = copy_->pixel(c, r);
            return sight.lighter(Colour{double(p[0]), double(p[1]), double(p[2])});
        };
        const std::size_t height = v1 - v0 + 1;
        const std::size_t y1 = std::min(hh_ - 1, v1 + height / 2);
        // The light region is flooded from the rows right under the vessel:
        // below its top row and no further than y1, so only those rows are
        // marked, and the pixels still to look from are kept on a stack
        // rather than all of the region in a queue (the order the region is
        // found in changes none of what is measured of it).
        std::vector<std::uint8_t> seen((y1 - v0 + 1) * ww_, 0);
        const auto mark = [&](std::size_t i) -> std::uint8_t& { return seen[i - v0 * ww_]; };
        std::vector<std::size_t> todo;
        for (std::size_t c = e0; c <= e1; ++c) {
            if (low[c] >= hh_) continue;
            for (std::size_t r = low[c] + 1; r <= std::min(y1, low[c] + kTouchRows); ++r)
                if (found_[r * ww_ + c] != 1 && light(c, r)) {
                    mark(r * ww_ + c) = 1;
                    todo.push_back(r * ww_ + c);
                    break;
                }
        }
        if (todo.empty()) return std::nullopt;
        std::size_t y_first = hh_, y_last = 0;
        Front out;
        while (!todo.empty()) {
            const std::size_t i = todo.back(), c = i % ww_, r = i / ww_;
            todo.pop_back();
            y_first = std::min(y_first, r);
            y_last = std::max(y_last, r);
            if (c >= e0 && c <= e1) out.hidden += stands_for(i);
            const auto visit = [&](std::size_t u, std::size_t v) {
                const std::size_t j = v * ww_ + u;
                const std::size_t floor = low[u] < hh_ ? low[u] : v1;
                if (v > y1 || v <= floor || mark(j) != 0 || found_[j] == 1 || !light(u, v)) return;
                mark(j) = 1;
                todo.push_back(j);
            };
            if (c > 0) visit(c - 1, r);
            if (c + 1 < ww_) visit(c + 1, r);
            if (r > 0) visit(c, r - 1);
            if (r + 1 < hh_) visit(c, r + 1);
        }
        // Wider on both sides than the vessel where they meet, over its
        // first rows: a card's top edge crosses the vessel and stands out
        // past both limbs at once, where a light lower part of the vessel
        // itself (a white foot, a dipped base below a band whose lower edge
        // arcs seen from above, a reflection of the vessel) goes on from its
        // outline and widens, if at all, only further down.
        std::size_t m0 = ww_, m1 = 0;
        for (std::size_t r = y_first; r <= std::min(y1, y_first + meet); ++r)
            for (std::size_t c = 0; c < ww_; ++c)
                if (mark(r * ww_ + c) != 0) {
                    m0 = std::min(m0, c);
                    m1 = std::max(m1, c);
                }
        std::size_t d0 = ww_, d1 = 0;  // the vessel over the same rows and those just above
        for (std::size_t r = y_first >= meet ? y_first - meet : 0; r <= std::min(hh_ - 1, y_first + meet); ++r)
            for (std::size_t c = 0; c < ww_; ++c)
                if (found_[r * ww_ + c] == 1) {
                    d0 = std::min(d0, c);
                    d1 = std::max(d1, c);
                }
        if (d0 > d1) d0 = e0, d1 = e1;
        const double tolerance = wider_tolerance(d1 - d0 + 1);
        if (!(static_cast<double>(d0) - static_cast<double>(m0) > tolerance &&
              static_cast<double>(m1) - static_cast<double>(d1) > tolerance))
            return std::nullopt;
        out.first = first_row_[y_first];
        out.last = first_row_[y_last + 1] - 1;
        return out;
    }

    // Whether detection holds the photograph's pixel (x, y).
    bool holds(std::size_t x, std::size_t y) const {
        return found() && x < w_ && y < h_ && found_[(y * hh_ / h_) * ww_ + x * ww_ / w_] == 1;
    }

    // Detection's rows in doubt that the mask leaves out: it holds a pixel
    // in fewer than kHeldRows of them. The first such doubt, if any.
    // Light rows below the mask that the photograph shows to be a
    // reflection (`reflected`) are no doubt.
    // Rows of pieces that the mask's own evidence shows to be other
    // objects (`settled`, first and last row) settle a doubt over them.
    std::optional<detect::Doubt> doubt_beyond(const Spans& mask, bool reflected,
                                              std::span<const std::array<std::size_t, 2>> settled) const {
        for (const detect::Doubt& d : doubts_) {
            if (reflected && d.kind == detect::Doubt::Kind::LightLowerPart) continue;
            std::size_t held = 0, told = 0;
            for (std::size_t y = d.first_row; y <= d.last_row && y < mask.size(); ++y) {
                held += has(mask, y) ? 1 : 0;
                told += std::any_of(settled.begin(), settled.end(), [&](const auto& r) { return r[0] <= y && y <= r[1]; })
                            ? 1
                            : 0;
            }
            const double rows = static_cast<double>(d.last_row - d.first_row + 1);
            if (static_cast<double>(held) < kHeldRows * rows && static_cast<double>(told) < kHeldRows * rows) return d;
        }
        return std::nullopt;
    }

    // The lowest row of the photograph where both the mask and detection
    // hold the vessel in column x: the foot there, without the contact
    // shadow that the mask holds round it.
    std::optional<std::size_t> foot_at(std::size_t x) const {
        if (!found() || x >= w_) return std::nullopt;
        const std::size_t c = x * ww_ / w_;
        for (std::size_t r = hh_; r-- > 0;)
            if (both(r * ww_ + c)) return first_row_[r + 1] - 1;
        return std::nullopt;
    }

    // What detection's vessel holds beyond the mask and its fringe, less
    // the parts the photograph shows to be other objects.
    // Parts that together make at most `share` % of the vessel with the
    // mask's `kept_area` pixels are not judged one by one: they are left
    // alone whatever they are.
    Beyond beyond(const Sight& sight, const detect::RowSpans& kept_rows, std::size_t kept_area, double share) const {
        if (!found()) return {};
        // All that detection holds beyond the mask, fringe and all, is as
        // much as the parts can make.
        double bound = 0.0;
        for (std::size_t i = 0; i < ww_ * hh_; ++i)
            if (found_[i] == 1 && !in_mask(i)) bound += stands_for(i) - held(i);
        if (100.0 * bound <= share * (static_cast<double>(kept_area) + bound)) return {};

        std::vector<std::uint8_t> clear(ww_ * hh_, 0);  // of the mask
        for (std::size_t i = 0; i < ww_ * hh_; ++i) clear[i] = in_mask(i) ? 0 : 1;
        const detect::WorkingSize analysed = detect::working_size(ww_, hh_);
        const std::size_t fringe = analysed.width == ww_ && analysed.height == hh_ ? kCoarseFringe : kFringe;
        const std::vector<std::uint8_t> far = detect::erode(clear, ww_, hh_, fringe);
        std::vector<std::uint8_t> outside(ww_ * hh_, 0);
        for (std::size_t i = 0; i < ww_ * hh_; ++i) outside[i] = found_[i] == 1 && far[i] == 1 ? 1 : 0;
        const detect::Components parts = detect::components(outside, ww_, hh_);
        const std::vector<detect::ComponentBox> boxes = detect::component_boxes(parts, ww_);
        // Each part counts with the fringe along it that detection also
        // holds beyond the mask, so that a sliver counts its whole width;
        // where two outlines found apart merely differ by a pixel or two,
        // nothing reaches past the fringe and nothing counts.
        std::vector<double> pixels(parts.sizes.size(), 0.0);
        const auto reach = static_cast<std::ptrdiff_t>(fringe);
        for (std::size_t i = 0; i < ww_ * hh_; ++i) {
            if (found_[i] != 1 || in_mask(i)) continue;
            std::uint32_t label = parts.labels[i];
            const auto x = static_cast<std::ptrdiff_t>(i % ww_), y = static_cast<std::ptrdiff_t>(i / ww_);
            for (std::ptrdiff_t dy = -reach; label == 0 && dy <= reach; ++dy)
                for (std::ptrdiff_t dx = -reach; label == 0 && dx <= reach; ++dx) {
                    const std::ptrdiff_t u = x + dx, v = y + dy;
                    if (u >= 0 && v >= 0 && u < static_cast<std::ptrdiff_t>(ww_) && v < static_cast<std::ptrdiff_t>(hh_))
                        label = parts.labels[static_cast<std::size_t>(v) * ww_ + static_cast<std::size_t>(u)];
                }
            if (label != 0) pixels[label] += stands_for(i) - held(i);
        }

        double all = 0.0;
        for (const double p : pixels) all += p;
        if (100.0 * all <= share * (static_cast<double>(kept_area) + all)) return {};

        // The vessel both agree on: its rows, and its columns near its ends.
        // Where they agree on no pixel at all (each holds a sliver of its
        // own, on either side of a vessel neither could take), nothing tells
        // a part to be another object: every part counts.
        std::size_t v0 = hh_, v1 = 0;
        for (std::size_t i = 0; i < ww_ * hh_; ++i)
            if (both(i)) {
                v0 = std::min(v0, i / ww_);
                v1 = std::max(v1, i / ww_);
            }
        const bool shared = v0 <= v1;
        const std::size_t meet = shared ? meet_rows(v1 - v0 + 1) : 1;
        const auto ends = [&](std::size_t r0, std::size_t r1) {
            std::array<std::size_t, 2> e{ww_, 0};
            for (std::size_t r = r0; r <= r1; ++r)
                for (std::size_t c = 0; c < ww_; ++c)
                    if (both(r * ww_ + c)) {
                        e[0] = std::min(e[0], c);
                        e[1] = std::max(e[1], c);
                    }
            return e;
        };

        Beyond out;
        out.apart = !shared;
        for (std::size_t label = 1; label < parts.sizes.size(); ++label) {
            const detect::ComponentBox& b = boxes[label];
            // Above or below the vessel where it reaches beyond the rows both
            // hold on one side only; beside it otherwise (a part as tall as
            // the vessel is the vessel's own side, whatever its ends).
            const bool below = shared && b.y1 > v1 && b.y0 > v0, above = shared && b.y0 < v0 && b.y1 < v1;
            bool object = false;
            // Wider than the vessel where it meets it.
            const auto wider = [&](std::size_t r0, std::size_t r1, const std::array<std::size_t, 2>& own) {
                if (own[0] > own[1]) return false;
                std::size_t a = ww_, z = 0;
                for (std::size_t r = std::max(r0, b.y0); r <= std::min(r1, b.y1); ++r)
                    for (std::size_t c = b.x0; c <= b.x1; ++c)
                        if (parts.labels[r * ww_ + c] == label) {
                            a = std::min(a, c);
                            z = std::max(z, c);
                        }
                const double tolerance = wider_tolerance(own[1] - own[0] + 1);
                return a <= z && (static_cast<double>(own[0]) - static_cast<double>(a) > tolerance ||
                                  static_cast<double>(z) - static_cast<double>(own[1]) > tolerance);
            };
            // The part over its first rows against the vessel from just above
            // where the part begins down to the vessel's end (or over the rows
            // below where it ends): a band seen from above ends the mask in
            // an arc, lowest in the middle, and the part begins higher at the
            // limbs; where the mask falls short of the outline along a
            // widening side, the part below begins there as a sliver beside
            // the body, which is no wider than the body further down.
            if (below) object = wider(b.y0, b.y0 + meet, ends(b.y0 >= kAboveRows * meet ? b.y0 - kAboveRows * meet : 0, std::max(b.y0, v1)));
            if (above) object = wider(b.y1 >= meet ? b.y1 - meet : 0, b.y1, ends(b.y1, std::min(hh_ - 1, b.y1 + meet)));
            const detect::RowSpans part = rows_of(parts, label, b);
            if (!object && (below || above)) object = stands_apart(sight, kept_rows, part, below);
            if (object) continue;
            // The rows named are those of the parts of some size, not of the
            // specks along the outline that count with them.
            const std::size_t y0 = part.top, y1 = part.top + part.spans.size() - 1;
            const bool named = pixels[label] >= kNamedShare * static_cast<double>(kept_area);
            if (named || !out.named) {
                if (named && !out.named) out.first = y0, out.last = y1;
                if (out.pixels == 0.0) out.first = y0, out.last = y1;
                out.first = std::min(out.first, y0);
                out.last = std::max(out.last, y1);
                out.named = out.named || named;
            }
            out.pixels += pixels[label];
        }
        return out;
    }

private:
    double held(std::size_t i) const {
        return held_.empty() ? (vessel_[i] != 0 ? 1.0 : 0.0) : static_cast<double>(held_[i]);
    }
    bool in_mask(std::size_t i) const { return 2.0 * held(i) >= stands_for(i); }
    bool both(std::size_t i) const { return found_[i] == 1 && in_mask(i); }
    double stands_for(std::size_t i) const {
        return static_cast<double>(columns_[i % ww_] * (first_row_[i / ww_ + 1] - first_row_[i / ww_]));
    }

    // A part of the copy in the photograph's rows and columns.
    detect::RowSpans rows_of(const detect::Components& parts, std::size_t label, const detect::ComponentBox& b) const {
        detect::RowSpans part{first_row_[b.y0], {}};
        for (std::size_t r = b.y0; r <= b.y1; ++r) {
            std::array<std::size_t, 2> span{1, 0};
            for (std::size_t c = b.x0; c <= b.x1; ++c)
                if (parts.labels[r * ww_ + c] == label) {
                    if (span[0] > span[1]) span[0] = c * w_ / ww_;
                    span[1] = ((c + 1) * w_ + ww_ - 1) / ww_ - 1;
                }
            part.spans.insert(part.spans.end(), first_row_[r + 1] - first_row_[r], span);
        }
        return part;
    }

    // Whether rows of the backdrop, or of a shadow on it, lie between the
    // mask and the part's surface, and the part's outline is its own (not
    // the lower body or the neck beyond a band of the backdrop's colour).
    // A pale part of the vessel in the shade of the body over it is darker
    // than the backdrop too, but the backdrop beside it is in no shadow.
    bool stands_apart(const Sight& sight, const detect::RowSpans& kept_rows, const detect::RowSpans& part,
                      bool below) const {
        const std::size_t y0 = part.top, n = part.spans.size();
        const std::size_t mask_end = below ? kept_rows.top + kept_rows.spans.size() - 1 : kept_rows.top;
        std::size_t gap = 0;
        std::optional<std::size_t> surface;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t y = below ? y0 + k : y0 + n - 1 - k;
            if (below ? y <= mask_end : y >= mask_end) continue;
            const auto& p = part.spans[y - y0];
            if (p[0] > p[1]) continue;
            const auto a = static_cast<std::ptrdiff_t>(p[0]), z = static_cast<std::ptrdiff_t>(p[1]);
            const RowSight r = look(sight, y, a, z, left_of(a), right_of(z), false);
            if (!r.known) continue;
            if (r.surface() || (r.contrast >= kContrast && !sight.shadowed(r.backdrop))) {
                surface = y;
                break;
            }
            ++gap;
        }
        if (!surface || gap < kApartRows) return false;
        detect::RowSpans beyond{below ? *surface : y0, {}};
        const auto from = part.spans.begin() + static_cast<std::ptrdiff_t>(beyond.top - y0);
        beyond.spans.assign(from, below ? part.spans.end() : part.spans.begin() + static_cast<std::ptrdiff_t>(*surface - y0 + 1));
        return below ? !detect::continues_outline(kept_rows, upper_half(beyond))
                     : !detect::continues_outline(beyond, kept_rows);
    }

    std::size_t w_ = 0, h_ = 0, ww_ = 0, hh_ = 0;
    Texture reduced_;                 // the copy, where the photograph is reduced
    const Texture* copy_ = nullptr;   // what detection ran on
    std::vector<std::uint8_t> found_;
    std::vector<detect::Doubt> doubts_;  // in the photograph's rows
    std::vector<std::size_t> columns_, first_row_;
    std::vector<std::uint32_t> held_;          // empty where the copy is the photograph
    std::span<const std::uint8_t> vessel_;     // the mask, read where held_ is empty
};

// Whether a piece above the vessel, with rows of the backdrop between, is no
// wider than the vessel where they meet: over its last rows it reaches
// beyond the vessel's first rows on neither side. A lid wider than the
// mouth does; the neck and shoulder beyond a band of the backdrop's colour,
// whose outline turns at the shoulder, do not.
bool no_wider_above(const detect::RowSpans& piece, const detect::RowSpans& kept) {
    if (piece.spans.empty() || kept.spans.empty()) return false;
    const std::size_t rows = meet_rows(kept.spans.size());
    const std::size_t piece_end = piece.top + piece.spans.size();
    const auto p = extent_of(piece, piece_end - std::min(rows, piece.spans.size()), piece_end - 1);
    const auto v = extent_of(kept, kept.top, kept.top + std::min(rows, kept.spans.size()) - 1);
    if (p[0] > p[1] || v[0] > v[1]) return false;
    const double tolerance = wider_tolerance(v[1] - v[0] + 1);
    return static_cast<double>(v[0]) - static_cast<double>(p[0]) <= tolerance &&
           static_cast<double>(p[1]) - static_cast<double>(v[1]) <= tolerance;
}
// Whether a piece above the vessel has the vessel's own colour where they
// meet: the mean colour of its last rows against that of the vessel's first
// rows. A neck beyond a band of paint, or a lid glazed with its jar, has; a
// cup of another ware standing on the mouth has not.
constexpr double kWare = 60.0;  // sum of the channels' differences that tells another ware
bool same_ware(const Sight& s, const detect::RowSpans& piece, const detect::RowSpans& vessel) {
    if (piece.spans.empty() || vessel.spans.empty()) return true;
    const std::size_t rows = meet_rows(vessel.spans.size());
    const auto mean = [&](const detect::RowSpans& r, std::size_t first, std::size_t last) {
        Colour m{};
        std::size_t n = 0;
        for (std::size_t i = first; i < last && i < r.spans.size(); ++i) {
            const auto& sp = r.spans[i];
            for (std::size_t x = sp[0]; x <= sp[1] && sp[0] <= sp[1]; ++x) {
                if (!s.vessel(x, r.top + i)) continue;
                for (std::size_t k = 0; k < 3; ++k) m[k] += s.pixel(x, r.top + i)[k];
                ++n;
            }
        }
        if (n > 0)
            for (double& v : m) v /= static_cast<double>(n);
        return std::pair{m, n};
    };
    const std::size_t n = piece.spans.size();
    const auto [a, na] = mean(piece, n > rows ? n - rows : 0, n);
    const auto [b, nb] = mean(vessel, 0, rows);
    return na == 0 || nb == 0 || l1(a, b) < kWare;
}

// Whether a piece below (or above) the vessel reaches beyond it on either
// side where they meet: over the piece's first (last) rows against the
// vessel's rows from just above where the piece begins down to the
// vessel's end (from where the piece ends a few rows down), since a band
// seen from above ends the vessel in an arc. A block, a plinth or a disc
// under the foot does; a foot, a stem or a lower body does not.
bool wider_where_they_meet(const detect::RowSpans& piece, const detect::RowSpans& vessel, bool below) {
    if (piece.spans.empty() || vessel.spans.empty()) return false;
    const std::size_t meet = meet_rows(vessel.spans.size());
    const std::size_t p0 = piece.top, p1 = piece.top + piece.spans.size() - 1;
    const std::size_t v0 = vessel.top, v1 = vessel.top + vessel.spans.size() - 1;
    const auto p = below ? extent_of(piece, p0, p0 + meet) : extent_of(piece, p1 >= meet ? p1 - meet : 0, p1);
    const auto v = below ? extent_of(vessel, p0 >= kAboveRows * meet ? p0 - kAboveRows * meet : 0, std::max(p0, v1))
                         : extent_of(vessel, std::min(p1, v0), std::max(p1, v0) + meet);
    if (p[0] > p[1] || v[0] > v[1]) return false;
    const double tolerance = wider_tolerance(v[1] - v[0] + 1);
    return static_cast<double>(v[0]) - static_cast<double>(p[0]) > tolerance ||
           static_cast<double>(p[1]) - static_cast<double>(v[1]) > tolerance;
}
}  // namespace

std::expected<Texture, prep::Error> unroll_photo_cylindrical(const Texture& photo, double center) {
    if (!std::isfinite(center))
        return std::unexpected(prep::Error::invalid(
            fmt::format("the axis position must be a finite fraction of the width, got {}", text::message_number(center))));
    return unroll_photo_cylindrical(photo, proxy::segment(photo), center);
}

std::expected<Texture, prep::Error> unroll_photo_cylindrical(const Texture& photo,
                                                             std::span<const std::uint8_t> vessel, double center) {
    if (!std::isfinite(center))
        return std::unexpected(prep::Error::invalid(
            fmt::format("the axis position must be a finite fraction of the width, got {}", text::message_number(center))));

    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    if (vessel.size() != w * h) invariant_failed("segmentation size mismatch");
    const double axis = std::floor(static_cast<double>(w) * center) + 0.5;
    const std::optional<Proxy> proxy = Proxy::from_mask(vessel, w, h, axis);
    if (!proxy)
        return std::unexpected(
            prep::Error::invalid("no object found in the photo (the background must be one uniform colour)"));

    const std::size_t side = std::max(w, h);
    const auto bytes = memory::product({side, side, 4});
    const auto too_large = [&] {
        return prep::Error::invalid(
            fmt::format("the unrolling of {} × {} pixels is too large for this machine's memory", side, side));
    };
    if (!bytes || !memory::fits(*bytes)) return std::unexpected(too_large());
    try {
        return unroll(photo, *proxy, axis, side);
    } catch (const std::bad_alloc&) {
        return std::unexpected(too_large());
    }
}

std::expected<void, prep::Error> check_vessel_size(const Texture& mask) {
    std::size_t pixels = 0;
    std::size_t first_row = mask.height;
    std::size_t last_row = 0;
    for (std::size_t y = 0; y < mask.height; ++y) {
        std::size_t in_row = 0;
        for (std::size_t x = 0; x < mask.width; ++x) in_row += mask.pixel(x, y)[0] == 255 ? 1 : 0;
        if (in_row == 0) continue;
        pixels += in_row;
        first_row = std::min(first_row, y);
        last_row = y;
    }
    if (pixels == 0) return {};
    const std::size_t rows = last_row - first_row + 1;
    // pixels / (width × height) < 1 % and rows / height < 10 %, in integers;
    // the products stay far below the range for any image held in memory.
    if (pixels * 100 < mask.width * mask.height || rows * 10 < mask.height)
        return std::unexpected(prep::Error::invalid(fmt::format(
            "no vessel found against a uniform background: the largest region that differs from the backdrop's "
            "colour covers only {} pixels; the vessel is too close to that colour, or the backdrop's own shades vary "
            "as much as the vessel differs from it",
            pixels)));
    return {};
}

std::expected<ClosedGaps, prep::Error> check_whole_vessel(const Texture& photo, std::span<const std::uint8_t> vessel) {
    return check_whole_vessel(photo, vessel, proxy::vessel_test(photo));
}

std::expected<ClosedGaps, prep::Error> check_whole_vessel(const Texture& photo, std::span<const std::uint8_t> vessel,
                                                          std::span<const std::uint8_t> test) {
    const std::size_t w = photo.width, h = photo.height, n = w * h;
    if (vessel.size() < n || test.size() < n)
        invariant_failed("whole vessel check: mask or test smaller than its photograph");
    ClosedGaps gaps;  // the pixels of the missing sherds' gaps that the mask written takes
    if (n == 0) return gaps;

    detect::ComponentBox kept;
    std::size_t kept_area = 0;
    Spans spans(h, {std::numeric_limits<std::ptrdiff_t>::max(), -1});
    std::vector<double> lowest(w, -1.0);  // the lowest row of each column
    for (std::size_t i = 0; i < n; ++i) {
        if (vessel[i] == 0) continue;
        const std::size_t x = i % w, y = i / w;
        ++kept_area;
        kept.x0 = std::min(kept.x0, x);
        kept.x1 = std::max(kept.x1, x);
        kept.y0 = std::min(kept.y0, y);
        kept.y1 = std::max(kept.y1, y);
        spans[y][0] = std::min(spans[y][0], static_cast<std::ptrdiff_t>(x));
        spans[y][1] = std::max(spans[y][1], static_cast<std::ptrdiff_t>(x));
        lowest[x] = static_cast<double>(y);
    }
    if (kept_area == 0) return gaps;
    const auto share_of = [&](double pixels) {
        return 100.0 * pixels / (static_cast<double>(kept_area) + pixels);
    };

    const Sight sight(photo, test);
    const Witness witness(photo, vessel, kept);
    const detect::Components pieces = detect::components(test, w, h);
    const std::vector<detect::ComponentBox> boxes = detect::component_boxes(pieces, w);
    std::vector<bool> done(boxes.size(), false);  // touches the kept mask, or judged
    std::vector<bool> joined(boxes.size(), false);  // judged the vessel's own
    for (std::size_t i = 0; i < n; ++i)
        if (vessel[i] != 0) done[pieces.labels[i]] = true;

    // Pieces of the pixel test near the vessel, on its axis: at least half
    // of their columns among the kept mask's, and their rows at most half
    // the kept height from the vessel's (beside it, above or below). Each
    // is judged by what lies between it and the vessel, nearest first, so
    // that a stack of pieces parted by several bands is found whole and
    // counted piece by piece; a piece found to be the vessel's extends it.
    const std::size_t kept_height = kept.y1 - kept.y0 + 1;
    const detect::RowSpans kept_rows = detect::row_spans(vessel, w, h);
    std::size_t top = kept.y0, bottom = kept.y1;
    std::size_t parted = 0;
    double parted_area = 0.0;
    struct Unclear {
        const char* where;
        double pixels;
        // Whether its outline goes on from the vessel's across rows of the
        // backdrop's colour, and those rows.
        bool goes_on = false;
        // Whether it stands above the vessel, no wider than it, across rows
        // of the backdrop's colour.
        bool on_it = false;
        std::size_t first = 0, last = 0;
    };
    std::optional<Unclear> unclear;
    // The rows of pieces under the vessel told to be other objects (a bar,
    // a card, a plinth with the backdrop between): detection's doubts over
    // them are settled. Above the vessel a neck beyond a band may look so.
    std::vector<std::array<std::size_t, 2>> settled;
    for (;;) {
        std::size_t next = 0, nearest = std::numeric_limits<std::size_t>::max();
        for (std::size_t label = 1; label < boxes.size(); ++label) {
            const detect::ComponentBox& b = boxes[label];
            if (done[label] || pieces.sizes[label] * 50 < kept_area) continue;
            const std::size_t lo = std::max(b.x0, kept.x0), hi = std::min(b.x1, kept.x1);
            const std::size_t shared = hi >= lo ? hi - lo + 1 : 0;
            if (2 * shared < b.x1 - b.x0 + 1) continue;
            const std::size_t gap = b.y0 > bottom ? b.y0 - bottom : top > b.y1 ? top - b.y1 : 0;
            if (2 * gap > kept_height || gap >= nearest) continue;
            next = label;
            nearest = gap;
        }
        if (next == 0) break;
        done[next] = true;
        const detect::ComponentBox& b = boxes[next];
        const detect::RowSpans piece = detect::row_spans(pieces, w, static_cast<std::uint32_t>(next), b);
        // Above or below the vessel where it reaches beyond its rows on one
        // side only; beside it otherwise.
        const bool below = b.y1 > bottom && b.y0 > top, above = b.y0 < top && b.y1 < bottom;
        const auto in_vessel = [&](std::size_t i) { return vessel[i] != 0 || joined[pieces.labels[i]]; };
        const Shows shows =
            below || above
                ? between_rows(sight, spans, in_vessel, PieceRef{pieces, static_cast<std::uint32_t>(next), b, piece},
                               below, w, kept_height / 2 + 1)
                : between_columns(sight, spans, piece);
        if (witness.found()) {
            // Detection tells the piece by its outline, where no paint is
            // seen between (the vessel's own surface joins it then). Kept
            // with its vessel, the piece is the vessel's, unless it is wider
            // than the vessel where they meet (a block, a plinth or a disc
            // under the foot). Left out, it is another object, but where its
            // outline goes on from the vessel's (the
            // lower body beyond a band of the backdrop's colour that
            // detection could not cross either), and above the vessel where
            // it is no wider than the vessel where they meet and of the
            // vessel's own colour there (the neck beyond such a band, a lid;
            // a cup of another ware on the mouth is told by its colour).
            std::size_t held = 0;
            for (std::size_t y = b.y0; y <= b.y1; ++y)
                for (std::size_t x = b.x0; x <= b.x1; ++x)
                    held += pieces.labels[y * w + x] == next && witness.holds(x, y) ? 1 : 0;
            const bool object =
                shows != Shows::Surface &&
                (2 * held >= pieces.sizes[next]
                     ? (below || above) && wider_where_they_meet(piece, kept_rows, below)
                     :
                          !(above ? detect::continues_outline(piece, kept_rows) ||
                                        (no_wider_above(piece, kept_rows) && same_ware(sight, piece, kept_rows))
                                  : below && detect::continues_outline(kept_rows, upper_half(piece))));
            if (object) {
                if (below) settled.push_back({b.y0, b.y1});
                continue;
            }
        }
        const auto size = static_cast<double>(pieces.sizes[next]);
        if (shows == Shows::Surface) {
            joined[next] = true;
            ++parted;
            parted_area += size;
            top = std::min(top, b.y0);
            bottom = std::max(bottom, b.y1);
            for (std::size_t i = 0; i < piece.spans.size(); ++i) {
                const auto& p = piece.spans[i];
                if (p[0] > p[1]) continue;
                auto& v = spans[piece.top + i];
                v[0] = std::min(v[0], static_cast<std::ptrdiff_t>(p[0]));
                v[1] = std::max(v[1], static_cast<std::ptrdiff_t>(p[1]));
            }
        } else if (!unclear) {
            // Neither paint nor backdrop seen, or backdrop between a piece
            // whose outline goes on from the vessel's: a shoulder and neck
            // above, or the lower body below, a band of paint of the
            // backdrop's own colour, unshaded. A bar, a card, a plinth or a
            // lamp has an outline of its own. Left out, the piece would cut
            // more than 5 % of the vessel only when it is that large.
            const bool goes_on = shows == Shows::Backdrop &&
                                 (above ? detect::continues_outline(piece, kept_rows)
                                        : below && detect::continues_outline(kept_rows, upper_half(piece)));
            // Above the vessel, a piece no wider than it where they meet may
            // be its neck and shoulder beyond such a band where the outline
            // turns, or a lid: the photograph cannot tell them apart.
            const bool on_it = shows == Shows::Backdrop && !goes_on && above && no_wider_above(piece, kept_rows);
            if (below && shows == Shows::Backdrop && !goes_on) settled.push_back({b.y0, b.y1});
            if ((shows != Shows::Backdrop || goes_on || on_it) &&
                100.0 * size > kHiddenShare * (static_cast<double>(kept_area) + size)) {
                unclear = Unclear{below ? "below" : above ? "above" : "beside", size};
                if (on_it) {
                    unclear->on_it = true;
                    unclear->first = b.y1 + 1;
                    unclear->last = top - 1;
                }
                if (goes_on) {
                    // Between the vessel's last row and the piece's first
                    // (where a band seen from above curves, the rows they
                    // share).
                    const std::size_t near = below ? bottom : b.y1, far = below ? b.y0 : top;
                    unclear->goes_on = true;
                    unclear->first = std::min(near + 1, far);
                    unclear->last = std::max(near + 1, far) - 1;
                }
            }
        }
    }
    if (parted > 0)
        return std::unexpected(prep::Error::invalid(
            fmt::format("{} into {} pieces; the mask from the uniform background keeps {:.0f} % of them",
                        kPartedByPaint, parted + 1,
                        100.0 * static_cast<double>(kept_area) / (static_cast<double>(kept_area) + parted_area))));
    if (unclear && unclear->goes_on)
        return std::unexpected(prep::Error::invalid(fmt::format(
            "{} {} the vessel {} across rows {} to {} of the backdrop's own colour, {:.0f} % of the size of the mask "
            "from the uniform background: a band of paint of that colour may part the vessel there",
            kUnclearPiece, unclear->where, kGoesOn, unclear->first, unclear->last,
            100.0 * unclear->pixels / static_cast<double>(kept_area))));
    if (unclear && unclear->on_it)
        return std::unexpected(prep::Error::invalid(fmt::format(
            "{} above the vessel that may be its own or another object, no wider than the vessel where they meet "
            "across rows {} to {} of the backdrop's own colour, {:.0f} % of the size of the mask from the uniform "
            "background: a band of paint of that colour may part the vessel there, or a lid stands on it",
            kUnclearPiece, unclear->first, unclear->last, 100.0 * unclear->pixels / static_cast<double>(kept_area))));
    if (unclear)
        return std::unexpected(prep::Error::invalid(
            fmt::format("{} {} the vessel that may be its own or another object, {:.0f} % of the size of the mask "
                        "from the uniform background",
                        kUnclearPiece, unclear->where, 100.0 * unclear->pixels / static_cast<double>(kept_area))));

    // An object in front of the foot that detection leaves out, and that
    // may hide part of the vessel.
    const std::optional<Front> front = witness.object_in_front(sight);
    if (front && share_of(front->hidden) > kHiddenShare)
        return std::unexpected(prep::Error::invalid(fmt::format(
            "an object in front of the foot, lighter than the backdrop and wider than the foot, may hide up to "
            "{:.0f} % of the vessel over rows {} to {}, where detection ends the vessel at its top edge",
            share_of(front->hidden), front->first, front->last)));
    // Such an object hiding less settles detection's doubt over its rows:
    // whatever it hides is within what a mask written may miss.
    if (front) settled.push_back({front->first, front->last});

    // Bays whose pixels are the backdrop belong to the outline (a sherd
    // missing, the backdrop between legs); the silhouette is judged with
    // them closed.
    std::vector<std::uint8_t> closed;
    const auto close = [&](std::size_t y, std::size_t x0, std::size_t x1) {
        if (closed.empty()) closed.assign(vessel.begin(), vessel.begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t x = x0; x <= x1 && x < w; ++x) closed[y * w + x] = 1;
    };

    // Bays cut into a side: light paint that meets the outline, or a sherd
    // missing from the wall with the backdrop seen through.
    for (const Bay& bay : find_bays(kept_rows, kept_area)) {
        const Shows shows = in_side_bay(sight, spans, bay);
        const char* side = bay.left ? "left" : "right";
        // Where detection finds the vessel's outline across the bay, the bay
        // is the vessel's own surface, of about the backdrop's colour.
        std::size_t bay_pixels = 0, held = 0;
        if (witness.found())
            for_each_bay_pixel(spans, bay, w, [&](std::size_t x, std::size_t y) {
                ++bay_pixels;
                held += witness.holds(x, y) ? 1 : 0;
            });
        if (shows != Shows::Surface && bay_pixels > 0 && 2 * held >= bay_pixels)
            return std::unexpected(prep::Error::invalid(fmt::format(
                "the mask from the uniform background has a bay in its {} side over rows {} to {} ({:.0f} % of the "
                "vessel) across which detection finds the vessel's outline: paint of about the backdrop's colour "
                "meets the outline there",
                side, bay.first, bay.last, share_of(bay.pixels))));
        if ((shows == Shows::Backdrop || shows == Shows::NearBackdrop)) {
            if (shows_broken_edge(sight, vessel, spans, bay, w, h)) {
                // A missing sherd: the wall's outline runs on across the gap,
                // which the mask and the unrolling take as the vessel's.
                for_each_bay_pixel(spans, bay, w, [&](std::size_t x, std::size_t y) {
                    close(y, x, x);
                    gaps.push_back(y * w + x);
                });
                continue;
            }
            return std::unexpected(prep::Error::invalid(fmt::format(
                "the mask from the uniform background has a bay in its {} side over rows {} to {} ({:.0f} % of the "
                "vessel) {}, and no broken edge of the wall along it: paint of that colour there cannot be told from a "
                "missing piece of the wall",
                side, bay.first, bay.last, share_of(bay.pixels),
                shows == Shows::Backdrop ? "that shows the backdrop's own colour up to the wall's surface"
                                         : "whose colour is near the backdrop's but not its own")));
        }
        if (shows == Shows::Surface)
            return std::unexpected(prep::Error::invalid(fmt::format(
                "light paint as light as the background meets the {} outline over rows {} to {}; the mask from the "
                "uniform background misses about {:.0f} % of the vessel there",
                side, bay.first, bay.last, share_of(bay.pixels))));
        return std::unexpected(prep::Error::invalid(fmt::format(
            "the mask from the uniform background has a bay in its {} side over rows {} to {} ({:.0f} % of the "
            "vessel) that may be light paint or a missing piece of the wall",
            side, bay.first, bay.last, share_of(bay.pixels))));
    }

    // Bays cut into the foot: the backdrop between a tripod's legs or lug
    // feet; light paint over the foot, which ends with the vessel; or an
    // object in front of the foot, which goes on below the vessel.
    bool in_front = false;  // an object in front of the foot, going on below it
    for (const FootBay& bay : find_foot_bays(lowest, kept_area)) {
        Tally in, under;
        std::size_t floor = 0;
        for (std::size_t c = bay.first; c <= bay.last; ++c) floor = std::max(floor, static_cast<std::size_t>(lowest[c]));
        const std::size_t a = bay.first > 0 ? bay.first - 1 : bay.first, b = std::min(bay.last + 1, w - 1);
        floor = std::max({floor, static_cast<std::size_t>(std::max(0.0, lowest[a])),
                          static_cast<std::size_t>(std::max(0.0, lowest[b]))});
        for (std::size_t y = kept.y0; y <= floor; ++y) {
            std::ptrdiff_t x0 = -1, x1 = -1;
            for (std::size_t c = bay.first; c <= bay.last; ++c)
                if (lowest[c] < static_cast<double>(y)) {
                    if (x0 < 0) x0 = static_cast<std::ptrdiff_t>(c);
                    x1 = static_cast<std::ptrdiff_t>(c);
                }
            if (x0 < 0 || !has(spans, y)) continue;
            in.add(look(sight, y, x0, x1, left_of(spans[y][0]), right_of(spans[y][1]), false));
        }
        const Shows shows = in.verdict();
        if (shows == Shows::Backdrop || shows == Shows::Nothing) {
            for (std::size_t c = bay.first; c <= bay.last; ++c)
                for (auto y = static_cast<std::size_t>(lowest[c]) + 1; y <= floor; ++y) close(y, c, c);
            continue;
        }
        // Below the vessel, under the bay, compared with the backdrop beside
        // the vessel's lowest rows. The vessel ends where its foot ends
        // beside the bay, which detection sees without the contact shadow
        // that the mask holds round it (and round an object standing in
        // front).
        std::size_t end = kept.y1;
        if (const auto left = witness.foot_at(a), right = witness.foot_at(b); left && right)
            end = std::min(end, std::max(*left, *right));
        const std::size_t beside = has(spans, end) ? end : kept.y1;
        const auto needed = static_cast<std::size_t>(std::ceil(kFootRows * static_cast<double>(kept_height)));
        for (std::size_t y = end + 1; y < std::min(h, end + 1 + needed); ++y)
            under.add(look(sight, y, static_cast<std::ptrdiff_t>(bay.first), static_cast<std::ptrdiff_t>(bay.last),
                           left_of(spans[beside][0]), right_of(spans[beside][1]), false));
        const double hidden = share_of(bay.pixels);
        if (shows == Shows::Surface && under.verdict() == Shows::Surface) {
            if (hidden <= kHiddenShare) {
                // What it hides is within what a mask written may miss:
                // detection's doubt over its rows is settled.
                in_front = true;
                double from = static_cast<double>(h);
                for (std::size_t c = bay.first; c <= bay.last; ++c) from = std::min(from, lowest[c] + 1.0);
                settled.push_back({static_cast<std::size_t>(std::max(0.0, from)), h - 1});
                continue;
            }
            return std::unexpected(prep::Error::invalid(fmt::format(
                "an object in front of the foot hides about {:.0f} % of the vessel over columns {} to {}", hidden,
                bay.first, bay.last)));
        }
        if (shows == Shows::Surface)
            return std::unexpected(prep::Error::invalid(fmt::format(
                "light paint as light as the background reaches the foot over columns {} to {}; the mask from the "
                "uniform background misses about {:.0f} % of the vessel there",
                bay.first, bay.last, hidden)));
        return std::unexpected(prep::Error::invalid(fmt::format(
            "the mask from the uniform background has a bay in its foot over columns {} to {} ({:.0f} % of the "
            "vessel) that may be light paint, an object in front or the backdrop",
            bay.first, bay.last, hidden)));
    }

    if (!detect::plausible_mask(closed.empty() ? vessel : std::span<const std::uint8_t>(closed), w, h))
        return std::unexpected(prep::Error::invalid(
            "the region that the uniform background leaves cannot be one whole upright vessel (part of the "
            "vessel may be too close to the background's colour)"));

    // Light going on below the mask, unless it is the object in front of
    // the foot already seen.
    const Below below = in_front ? Below{} : light_below(sight, spans, kept.y0, kept.y1, w, h);
    const bool reflected = below.reflection;
    if (below.rows > 0) {
        if (2 * below.paint >= below.rows)
            return std::unexpected(prep::Error::invalid(fmt::format(
                "below the mask from the uniform background, {} rows differ from the backdrop out to where its "
                "outline stands: light paint may reach the foot, or an object in front may hide it",
                below.rows)));
        if (const double hidden = share_of(below.pixels); hidden > kHiddenShare)
            return std::unexpected(prep::Error::invalid(fmt::format(
                "an object in front of the foot may hide up to {:.0f} % of the vessel: {} rows below the mask from "
                "the uniform background differ from the backdrop",
                hidden, below.rows)));
    }

    // Detection's vessel, a second witness to what the mask leaves out.
    const Beyond beyond = witness.beyond(sight, kept_rows, kept_area, kHiddenShare);
    if (share_of(beyond.pixels) > kHiddenShare) {
        // Where the two share no pixel, that is what the words say; where
        // they share some, detection's vessel runs on beyond the mask.
        const std::string where =
            beyond.apart ? fmt::format("shares no pixel with the mask from the uniform background and reaches {:.0f} % "
                                       "beyond it over rows {} to {}: the two do not agree on where the vessel is",
                                       share_of(beyond.pixels), beyond.first, beyond.last)
                         : fmt::format("reaches {:.0f} % beyond the mask from the uniform background over rows {} to {}: "
                                       "part of the vessel there is too close to the backdrop's colour for that mask",
                                       share_of(beyond.pixels), beyond.first, beyond.last);
        return std::unexpected(prep::Error::invalid(fmt::format("{} {}", kDetectedBeyond, where)));
    }
    // Rows that detection could not tell, left out of the mask; light rows
    // below it that the photograph shows to be a reflection are told.
    if (const std::optional<detect::Doubt> doubt = witness.doubt_beyond(spans, reflected, settled))
        return std::unexpected(prep::Error::invalid(fmt::format(
            "{} whether rows {} to {}, which the mask from the uniform background leaves out, are {}: the photograph "
            "does not settle whether that mask misses part of the vessel there",
            kDoubtBeyond, doubt->first_row, doubt->last_row, detect::doubt_subject(doubt->kind))));
    return gaps;
}

void close_gaps(std::span<std::uint8_t> mask, const ClosedGaps& gaps) {
    for (const std::size_t i : gaps)
        if (i < mask.size()) mask[i] = 1;
}

bool refused_as_not_whole(std::string_view message) {
    if (message.starts_with(kUnclearPiece) && (message.find("that may be its own or another object") != message.npos ||
                                                message.find(kGoesOn) != message.npos))
        return true;
    for (const std::string_view start :
         {kPartedByPaint, std::string_view("the region that the uniform background leaves"),
          std::string_view("light paint as light as the background"),
          std::string_view("the mask from the uniform background has a bay"),
          std::string_view("an object in front of the foot"), std::string_view("below the mask from the uniform background"),
          kDetectedBeyond, kDoubtBeyond})
        if (message.starts_with(start)) return true;
    return false;
}

}  // namespace ostrel::photo
