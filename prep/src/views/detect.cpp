// Vessel detection: the working image in Lab, its blur and colour gradient,
// the barrier levels flooded in from the border, the threshold and the
// coarse vessel region; then the shaping steps and the refinement of
// detect_shape.cpp.

#include "ostrel/prep/detect.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ostrel/core/buffer.hpp"
#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/proxy.hpp"
#include "rows.hpp"

namespace ostrel::detect {

namespace {

constexpr double kMaxWorkingSide = 480.0;
constexpr std::size_t kMinWorkingSide = 4;
constexpr std::size_t kMinPhotoSide = 8;
constexpr std::uint16_t kMaxLevel = 4095;
constexpr std::uint16_t kUnreached = 0xFFFF;
constexpr std::size_t kLevels = 4096;
constexpr std::uint16_t kFirstCandidate = 16;
constexpr std::uint16_t kLastCandidate = 4094;
constexpr std::uint16_t kRaiseLimit = 4091;

// Limits of a plausible silhouette (see plausible_vessel), chosen on rooms
// with bricks, striped wallpaper and plank floors behind the vessel and on
// vessels with handles, tilted, pitched, off centre, bowls and tall ones on
// plain and busy backdrops.
constexpr std::size_t kCrowdedRuns = 4;     // body and two handles make three
constexpr double kCrowdedShare = 0.08;      // of the mask's rows
constexpr double kBorderShare = 0.02;       // of the border's length
constexpr double kLopsided = 0.5;           // reach difference, share of the longer reach (a handle
                                            // stays within it, a table top beside the vessel does not)
constexpr double kLopsidedPixels = 2.0;     // plus this much for the pixel grid
constexpr double kOffAxisShare = 0.3;       // of the rows from top to bottom

// A piece of the strong region parted from the largest by a light band
// across the vessel: at least this share of the largest piece's size, ...
constexpr double kPartedShare = 0.1;
// ... with the largest piece above it in at least this share of its
// columns, at most this share of the two pieces' height higher up.
constexpr double kPartedColumns = 0.9;
constexpr double kPartedGap = 0.15;
// The piece below lies within the largest piece's columns up to this share
// of its width on either side: a body that widens below the band reaches a
// little beyond the part above it.
constexpr double kPartedWider = 0.03;

// The outline continuation across a band (continues_outline). The rows of
// each piece nearest the other are this share of the two pieces' height (at
// least kOutlineRows rows, at most the piece's own).
constexpr double kOutlineWindow = 0.2;
constexpr std::size_t kOutlineRows = 6;
// A row lies on a line within this of it: pixels, and a share of the
// narrower piece's width.
constexpr double kOutlineCut = 1.0;
constexpr double kOutlineCutShare = 0.01;
// On the one straight outer edge of both pieces' rows lie at least this
// share of each piece's rows; lines through about kOutlineTries rows of
// each piece are tried.
constexpr double kOutlineOn = 0.1;
constexpr std::size_t kOutlineTries = 60;
// The rows on that edge nearest the other piece lie within this of the
// piece's end: a share of the half-width, and pixels.
constexpr double kArcShare = 0.4;
constexpr double kArcPixels = 2.0;
// There each piece's own outline, continued to the middle of the rows
// between the two, meets the other's within this: pixels, a share of the
// half-width, and a share of those rows (the outline may curve across them).
constexpr double kMeetPixels = 1.5;
constexpr double kMeetWidth = 0.04;
constexpr double kMeetReach = 0.12;

// Where detection falls back on the plain peel, what that takes beyond the
// first road's peel is in doubt from this share of the silhouette on (the
// share of the surface the first road keeps over the outline).
constexpr double kBodyTakenShare = 0.005;
// A foot standing on the last row, closed off there by the frame: at most
// this many runs of closed-off pixels in that row (the foot and pieces of
// its shadow), each at least this long.
constexpr std::size_t kFootRunsAtMost = 3;
constexpr std::size_t kFootRunPixels = 3;
// The vessel found with the last row closed off holds at least this share
// of the vessel found from the whole border, when it is that vessel longer.
constexpr double kStandingHolds = 0.95;
// The floor's shadow beside the vessel's last rows (this many rows above
// its last one, and that row): the floor this many working pixels beside
// the outline (first and last) at least this many L units darker than the
// floor that many out, on both sides, in a third of those rows.
constexpr std::size_t kStandShadowRows = 12;
constexpr std::array<std::ptrdiff_t, 2> kStandShadowNear{2, 6};
constexpr std::array<std::ptrdiff_t, 2> kStandShadowFar{20, 30};
constexpr float kStandShadowDarker = 4.0f;
// The vessel found from the whole border is only what stands on the mouth
// of the one found with the last row closed off where at most this share of
// it lies below that one's upper part (its first 1/kOnTopUpperPart rows),
// and that one is at least kOnTopSmaller times its size.
constexpr double kOnTopBelowShare = 0.05;
constexpr std::size_t kOnTopUpperPart = 10;
constexpr std::size_t kOnTopSmaller = 2;
// What the flood from the last row took is the vessel's own where the vessel
// found from the whole border is at most 1/kRemnant of the one found with
// the last row closed off, or where this share of the places where the two
// meet show colours within kSameWare (Lab units) kAcrossStep working pixels
// into each side (a card's or a stand's edge shows in almost none of them).
constexpr std::size_t kRemnant = 4;
// What the flood took, where not a remnant, is at least this share of the
// vessel found from the whole border.
constexpr double kTakenAtLeast = 0.03;
constexpr double kSameWareShare = 0.2;
constexpr float kSameWare = 6.0f;
constexpr std::ptrdiff_t kAcrossStep = 3;

// Whether c set flags among n make a plausible vessel: 0.5 % to 92 %, both
// limits included.
bool plausible_coverage(std::size_t c, std::size_t n) { return 200 * c >= n && 100 * c <= 92 * n; }

std::size_t count_set(std::span<const std::uint8_t> mask) {
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
}

}  // namespace

WorkingSize working_size(std::size_t width, std::size_t height) {
    const double s = std::max(static_cast<double>(std::max(width, height)) / kMaxWorkingSide, 1.0);
    const auto side = [&](std::size_t n) {
        return std::max(kMinWorkingSide, saturating_round<std::size_t>(static_cast<double>(n) / s));
    };
    return {side(width), side(height), s};
}

Lab linear_to_lab(float r, float g, float b) { return bands::rgb_lin_to_lab(r, g, b); }

std::vector<Lab> reduce_lab(const Texture& photo, std::size_t width, std::size_t height) {
    static const bands::SrgbTable table = bands::srgb_table();
    return bands::reduce_lab(photo, width, height, table);
}

namespace {

// The blur's two passes from `lab` into `out` (both width × height; `out`
// may be `lab`'s storage, which the second pass overwrites only after the
// first has read all of it).
void blur_into(const Lab* lab, Lab* out, std::size_t width, std::size_t height) {
    constexpr std::array<float, 5> kTaps{0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    const auto clamped = [](std::size_t i, int offset, std::size_t n) {
        const auto j = static_cast<std::ptrdiff_t>(i) + offset;
        return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(j, 0, static_cast<std::ptrdiff_t>(n) - 1));
    };
    FillVector<Lab> across;
    across.resize(width * height);
    rows::for_each_row(height, [&](std::size_t y) {
        const Lab* in = lab + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            Lab sum{};
            for (int k = 0; k < 5; ++k) {
                const Lab& v = in[clamped(x, k - 2, width)];
                for (std::size_t c = 0; c < 3; ++c) sum[c] += kTaps[static_cast<std::size_t>(k)] * v[c];
            }
            across[y * width + x] = sum;
        }
    });
    rows::for_each_row(height, [&](std::size_t y) {
        std::array<const Lab*, 5> rows_in{};
        for (int k = 0; k < 5; ++k) rows_in[static_cast<std::size_t>(k)] = across.data() + clamped(y, k - 2, height) * width;
        for (std::size_t x = 0; x < width; ++x) {
            Lab sum{};
            for (std::size_t k = 0; k < 5; ++k)
                for (std::size_t c = 0; c < 3; ++c) sum[c] += kTaps[k] * rows_in[k][x][c];
            out[y * width + x] = sum;
        }
    });
}

}  // namespace

std::vector<Lab> blur(std::span<const Lab> lab, std::size_t width, std::size_t height) {
    if (lab.size() < width * height) invariant_failed("blur: image smaller than its size");
    std::vector<Lab> out(width * height);
    blur_into(lab.data(), out.data(), width, height);
    return out;
}

std::vector<Lab> blur(std::vector<Lab>&& lab, std::size_t width, std::size_t height) {
    if (lab.size() < width * height) invariant_failed("blur: image smaller than its size");
    std::vector<Lab> out = std::move(lab);
    blur_into(out.data(), out.data(), width, height);
    out.resize(width * height);
    return out;
}

std::vector<std::uint16_t> gradient(std::span<const Lab> blurred, std::size_t width, std::size_t height) {
    if (blurred.size() < width * height) invariant_failed("gradient: image smaller than its size");
    std::vector<std::uint16_t> out(width * height);
    rows::for_each_row(height, [&](std::size_t y) {
        const std::size_t yu = y > 0 ? y - 1 : 0;
        const std::size_t yd = std::min(y + 1, height - 1);
        const float dy = yd - yu == 0 ? 1.0f : static_cast<float>(yd - yu);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t xl = x > 0 ? x - 1 : 0;
            const std::size_t xr = std::min(x + 1, width - 1);
            const float dx = xr - xl == 0 ? 1.0f : static_cast<float>(xr - xl);
            const Lab& l = blurred[y * width + xl];
            const Lab& r = blurred[y * width + xr];
            const Lab& u = blurred[yu * width + x];
            const Lab& d = blurred[yd * width + x];
            float sum = 0.0f;
            for (std::size_t c = 0; c < 3; ++c) {
                const float gx = (r[c] - l[c]) / dx;
                const float gy = (d[c] - u[c]) / dy;
                sum += gx * gx;
                sum += gy * gy;
            }
            const float g = std::sqrt(sum) * 16.0f;
            out[y * width + x] = static_cast<std::uint16_t>(std::min<std::uint32_t>(saturating_cast<std::uint32_t>(g), kMaxLevel));
        }
    });
    return out;
}

std::vector<std::uint16_t> barrier_levels(std::span<const std::uint16_t> gradient, std::size_t width,
                                          std::size_t height, bool from_bottom) {
    const std::size_t n = width * height;
    if (gradient.size() < n) invariant_failed("barrier levels: gradient smaller than its image");
    if (n > 0xFFFFFFFFu) invariant_failed("barrier levels: image too large for 32-bit pixel indices");
    std::vector<std::uint16_t> level(n, kUnreached);
    if (n == 0) return level;
    // One list of pixels per level (levels from 4095 on share the last): a
    // level entered is never below the one being served, so serving the
    // lists in ascending order takes the smallest pair first; the order among
    // equal levels does not matter. A pixel whose level has dropped below
    // its list's since it entered is stale.
    std::vector<std::vector<std::uint32_t>> queue(kLevels);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            if (x == 0 || y == 0 || x + 1 == width || (from_bottom && y + 1 == height)) {
                const std::size_t i = y * width + x;
                level[i] = 0;
                queue[0].push_back(static_cast<std::uint32_t>(i));
            }
    for (std::size_t list = 0; list < kLevels; ++list) {
        for (std::size_t k = 0; k < queue[list].size(); ++k) {
            const std::size_t i = queue[list][k];
            const std::uint16_t l = level[i];
            if (l < list) continue;  // stale
            const std::size_t x = i % width;
            const std::size_t y = i / width;
            const auto relax = [&](std::size_t j) {
                const std::uint16_t v = std::max(gradient[j], l);
                if (v < level[j]) {
                    level[j] = v;
                    queue[std::min<std::size_t>(v, kLevels - 1)].push_back(static_cast<std::uint32_t>(j));
                }
            };
            if (x > 0) relax(i - 1);
            if (x + 1 < width) relax(i + 1);
            if (y > 0) relax(i - width);
            if (y + 1 < height) relax(i + width);
        }
        queue[list] = {};
    }
    return level;
}

std::optional<std::uint16_t> threshold(std::span<const std::uint16_t> levels) {
    const std::uint64_t n = levels.size();
    std::vector<std::uint64_t> histogram(kLevels, 0);
    for (const std::uint16_t l : levels) ++histogram[std::min<std::size_t>(l, kLevels - 1)];
    // above[l]: pixels whose level is greater than l.
    std::vector<std::uint64_t> above(kLevels, 0);
    for (std::size_t l = kLevels - 1; l-- > 0;) above[l] = above[l + 1] + histogram[l + 1];

    std::optional<std::uint16_t> chosen;
    std::optional<std::uint16_t> best;
    float best_ratio = 0.0f;
    for (std::uint16_t t = kFirstCandidate; t <= kLastCandidate; ++t) {
        if (!(n <= 100 * above[t] && 100 * above[t] <= 90 * n)) continue;
        const float tf = static_cast<float>(t);
        const std::size_t lo = std::min<std::size_t>(saturating_cast<std::size_t>(std::floor(tf / 1.25f)), t - 1u);
        const std::size_t hi = std::min<std::size_t>(
            std::max<std::size_t>(t + 1u, saturating_cast<std::size_t>(std::floor(tf * 1.25f))), kMaxLevel);
        const float ratio = static_cast<float>(above[lo] - above[hi]) /
                            static_cast<float>(std::max<std::uint64_t>(above[t], 1));
        if (ratio < 0.1f) {
            chosen = t;
            break;
        }
        if (!best || ratio < best_ratio) {
            best = t;
            best_ratio = ratio;
        }
    }
    if (!chosen) chosen = best;
    if (!chosen) return std::nullopt;

    const std::uint16_t t = *chosen;
    if (t >= kRaiseLimit) return t;
    const std::uint64_t a = above[t];
    for (std::uint16_t k = t;; ++k) {
        if (k >= kRaiseLimit) return kRaiseLimit;
        if (100 * (above[k] - above[k + 4]) > a) return k;
        if (100 * above[k + 1] < 70 * a) return k;
    }
}

Components components(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    const std::size_t n = width * height;
    if (mask.size() < n) invariant_failed("components: mask smaller than its image");
    Components out;
    out.labels.assign(n, 0);
    out.sizes.assign(1, 0);
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (mask[start] != 1 || out.labels[start] != 0) continue;
        const auto k = static_cast<std::uint32_t>(out.sizes.size());
        out.sizes.push_back(0);
        out.labels[start] = k;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            ++out.sizes[k];
            const std::size_t x = i % width;
            const std::size_t y = i / width;
            const auto push = [&](std::size_t j) {
                if (mask[j] == 1 && out.labels[j] == 0) {
                    out.labels[j] = k;
                    stack.push_back(j);
                }
            };
            if (x > 0) push(i - 1);
            if (x + 1 < width) push(i + 1);
            if (y > 0) push(i - width);
            if (y + 1 < height) push(i + width);
        }
    }
    return out;
}

std::vector<std::uint8_t> strong_region(std::span<const std::uint16_t> levels, std::size_t width,
                                        std::size_t height, std::uint16_t threshold) {
    const std::size_t n = width * height;
    if (levels.size() < n) invariant_failed("strong region: levels smaller than their image");
    std::vector<std::uint8_t> strong(n);
    for (std::size_t i = 0; i < n; ++i) strong[i] = levels[i] > threshold ? 1 : 0;

    const Components parts = components(strong, width, height);
    const std::size_t largest = *std::max_element(parts.sizes.begin(), parts.sizes.end());
    if (largest == 0) return strong;
    const auto significant = [&](std::size_t i) {
        const std::uint32_t label = parts.labels[i];
        return label != 0 && 20 * parts.sizes[label] >= largest;
    };
    const std::uint16_t weak_level = threshold / 3 >= 5 ? static_cast<std::uint16_t>(threshold / 3) : 4;

    std::vector<std::uint8_t> weak(n, 0);
    for (std::size_t x = 0; x < width; ++x) {
        std::optional<std::size_t> top, bottom;
        for (std::size_t y = 0; y < height; ++y)
            if (significant(y * width + x)) {
                top = y;
                break;
            }
        for (std::size_t y = height; y-- > 0;)
            if (significant(y * width + x)) {
                bottom = y;
                break;
            }
        if (!top || !bottom || *top >= *bottom) continue;
        for (std::size_t y = *top; y < *bottom; ++y) {
            const std::size_t i = y * width + x;
            weak[i] = (strong[i] == 0 && levels[i] > weak_level) ? 1 : 0;
        }
    }

    const Components faint = components(weak, width, height);
    std::vector<std::uint8_t> on_frame(faint.sizes.size(), 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            if (x < 2 || y < 2 || x + 2 >= width || y + 2 >= height) on_frame[faint.labels[y * width + x]] = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t label = faint.labels[i];
        if (label != 0 && !on_frame[label] && 200 * faint.sizes[label] >= largest) strong[i] = 1;
    }
    return strong;
}

std::vector<ComponentBox> component_boxes(const Components& parts, std::size_t width) {
    std::vector<ComponentBox> boxes(parts.sizes.size());
    if (width == 0) return boxes;
    for (std::size_t i = 0; i < parts.labels.size(); ++i) {
        if (parts.labels[i] == 0) continue;
        ComponentBox& b = boxes[parts.labels[i]];
        const std::size_t x = i % width, y = i / width;
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
    }
    return boxes;
}

RowSpans row_spans(const Components& parts, std::size_t width, std::uint32_t label, const ComponentBox& box) {
    RowSpans out;
    if (box.y0 > box.y1) return out;
    out.top = box.y0;
    out.spans.assign(box.y1 - box.y0 + 1, {1, 0});
    for (std::size_t y = box.y0; y <= box.y1; ++y) {
        auto& span = out.spans[y - box.y0];
        for (std::size_t x = box.x0; x <= box.x1; ++x) {
            if (parts.labels[y * width + x] != label) continue;
            if (span[0] > span[1]) span[0] = x;
            span[1] = x;
        }
    }
    return out;
}

namespace {

// One side's outline of a piece in some of its rows: (y, x) at the row's
// centre and the outer edge of its outermost pixel.
std::vector<std::array<double, 2>> outline_points(const RowSpans& piece, std::size_t first, std::size_t end, bool left) {
    std::vector<std::array<double, 2>> points;
    for (std::size_t y = first; y < end; ++y) {
        const auto& span = piece.spans[y - piece.top];
        if (span[0] > span[1]) continue;
        points.push_back({static_cast<double>(y) + 0.5, left ? static_cast<double>(span[0])
                                                              : static_cast<double>(span[1]) + 1.0});
    }
    return points;
}

// The widest of the rows' spans, in pixels.
double widest(const std::vector<std::array<double, 2>>& left, const std::vector<std::array<double, 2>>& right) {
    double w = 0.0;
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) w = std::max(w, right[i][1] - left[i][1]);
    return w;
}

// A least-squares line through points (y, x).
struct OutlineFit {
    double at = 0.0, slope = 0.0, middle = 0.0;
    double x(double y) const { return at + slope * (y - middle); }
};
OutlineFit fit_line(const std::vector<std::array<double, 2>>& points) {
    OutlineFit fit;
    double sy = 0.0, sx = 0.0;
    for (const auto& p : points) {
        sy += p[0];
        sx += p[1];
    }
    const auto n = static_cast<double>(points.size());
    fit.middle = sy / n;
    fit.at = sx / n;
    double syy = 0.0, syx = 0.0;
    for (const auto& p : points) {
        syy += (p[0] - fit.middle) * (p[0] - fit.middle);
        syx += (p[0] - fit.middle) * (p[1] - fit.at);
    }
    fit.slope = syy > 0.0 ? syx / syy : 0.0;
    return fit;
}

// A piece's own outline on the rows from `first` to `last` (y at row
// centres, both included): the least-squares line through their outline
// points, fitted again without those further in than `cut` until none is
// left out anew.
OutlineFit own_outline(const std::vector<std::array<double, 2>>& points, double first, double last, bool left,
                       double cut) {
    std::vector<std::array<double, 2>> on;
    for (const auto& p : points)
        if (p[0] >= first && p[0] <= last) on.push_back(p);
    OutlineFit fit = fit_line(on);
    for (int round = 0; round < 8; ++round) {
        std::vector<std::array<double, 2>> kept;
        for (const auto& p : on)
            if ((left ? p[1] - fit.x(p[0]) : fit.x(p[0]) - p[1]) <= cut) kept.push_back(p);
        if (kept.size() < 2 || kept.size() == on.size()) break;
        on = std::move(kept);
        fit = fit_line(on);
    }
    return fit;
}

// Where two pieces face each other: how near a line a row lies on it, the
// upper piece's end and the lower one's first row (row edges), how many
// rows a band's curved or waving edge may cut in from the outline over, and
// the narrower piece's half-width.
struct Facing {
    double cut = 0.0, upper_end = 0.0, lower_top = 0.0, arc = 0.0, half = 0.0;
};

// Whether one side's outline goes on from the upper piece's outline points
// to the lower piece's: one straight line is the outer edge of both sets
// where they face each other (no more than one in twenty of either set lies
// further out than `cut` from it: a motif or a band's edge only cuts in from
// the outline; at least kOutlineOn of each set, and three points, lie within
// `cut` of it; and those nearest the other piece lie within `arc` rows of
// the piece's end: beyond, the piece's own outline turns away from the line,
// as a foot's above a card under it does), and where the outline stops on
// each piece, its own direction there leads to where it resumes on the other
// (within kMeetPixels, kMeetWidth of the half-width and kMeetReach of the
// rows between them). The lines tried pass through a point of each set.
bool one_outline(const std::vector<std::array<double, 2>>& upper, const std::vector<std::array<double, 2>>& lower,
                 bool left, const Facing& f) {
    if (upper.size() < 3 || lower.size() < 3) return false;
    const double cut = f.cut, arc = f.arc;
    const double reach_rows = std::max(static_cast<double>(kOutlineRows),
                                       0.5 * static_cast<double>(std::min(upper.size(), lower.size())));
    // Points further out than the line, points on it, and the first and
    // last row of those on it.
    struct Measure {
        std::size_t out = 0, on = 0;
        double first = 0.0, last = 0.0;
    };
    const auto measure = [&](const std::vector<std::array<double, 2>>& points, double y0, double x0, double slope) {
        Measure m;
        for (const auto& p : points) {
            const double d = p[1] - (x0 + slope * (p[0] - y0));
            m.out += (left ? -d : d) > cut ? 1 : 0;
            if (std::abs(d) > cut) continue;
            if (m.on++ == 0) m.first = p[0];
            m.last = p[0];
        }
        return m;
    };
    const auto holds = [&](const Measure& m, std::size_t n) {
        return 20 * m.out <= n && m.on >= 3 && static_cast<double>(m.on) >= kOutlineOn * static_cast<double>(n);
    };
    const std::size_t step_u = std::max<std::size_t>(1, upper.size() / kOutlineTries);
    const std::size_t step_l = std::max<std::size_t>(1, lower.size() / kOutlineTries);
    for (std::size_t i = 0; i < upper.size(); i += step_u) {
        if (upper[i][0] < f.upper_end - arc) continue;
        for (std::size_t j = 0; j < lower.size(); j += step_l) {
            const double dy = lower[j][0] - upper[i][0];
            if (dy < 2.0 || lower[j][0] > f.lower_top + arc) continue;
            const double slope = (lower[j][1] - upper[i][1]) / dy;
            const Measure u = measure(upper, upper[i][0], upper[i][1], slope);
            if (!holds(u, upper.size()) || u.last < f.upper_end - arc) continue;
            const Measure l = measure(lower, upper[i][0], upper[i][1], slope);
            if (!holds(l, lower.size()) || l.first > f.lower_top + arc) continue;
            const OutlineFit up = own_outline(upper, u.last - reach_rows, u.last, left, cut);
            const OutlineFit low = own_outline(lower, l.first, l.first + reach_rows, left, cut);
            const double meet = (u.last + l.first) / 2.0;
            const double apart = std::abs(up.x(meet) - low.x(meet));
            if (apart > kMeetPixels + kMeetWidth * f.half + kMeetReach * (l.first - u.last)) continue;
            return true;
        }
    }
    return false;
}

}  // namespace

bool continues_outline(const RowSpans& upper, const RowSpans& lower) {
    if (upper.spans.empty() || lower.spans.empty() || lower.top <= upper.top) return false;
    const std::size_t upper_end = upper.top + upper.spans.size(), lower_end = lower.top + lower.spans.size();
    const auto combined = static_cast<double>(std::max(upper_end, lower_end) - upper.top);
    const auto window = std::max(kOutlineRows, static_cast<std::size_t>(std::lround(kOutlineWindow * combined)));
    // The rows of each piece nearest the other.
    const std::size_t upper_first = upper_end - std::min(window, upper.spans.size());
    const std::size_t lower_last = lower.top + std::min(window, lower.spans.size());
    const auto upper_left = outline_points(upper, upper_first, upper_end, true);
    const auto upper_right = outline_points(upper, upper_first, upper_end, false);
    const auto lower_left = outline_points(lower, lower.top, lower_last, true);
    const auto lower_right = outline_points(lower, lower.top, lower_last, false);
    const double half = std::min(widest(upper_left, upper_right), widest(lower_left, lower_right)) / 2.0;
    const Facing facing{kOutlineCut + kOutlineCutShare * 2.0 * half, static_cast<double>(upper_end),
                        static_cast<double>(lower.top), kArcShare * half + kArcPixels, half};
    return one_outline(upper_left, lower_left, true, facing) && one_outline(upper_right, lower_right, false, facing);
}

void join_parted_body(std::span<std::uint8_t> strong, std::size_t width, std::size_t height) {
    if (strong.size() < width * height) invariant_failed("parted body: region smaller than its image");
    const Components parts = components(strong, width, height);
    if (parts.sizes.size() < 3) return;
    const auto largest = static_cast<std::uint32_t>(
        std::max_element(parts.sizes.begin(), parts.sizes.end()) - parts.sizes.begin());
    const std::vector<ComponentBox> boxes = component_boxes(parts, width);
    const ComponentBox& body = boxes[largest];
    for (std::uint32_t label = 1; label < parts.sizes.size(); ++label) {
        if (label == largest ||
            static_cast<double>(parts.sizes[label]) < kPartedShare * static_cast<double>(parts.sizes[largest]))
            continue;
        const ComponentBox& b = boxes[label];
        // Below the body, within its columns (or a little wider, where the
        // body widens below the band); or above it, within its columns (a
        // band above the middle leaves the larger part below it). Clear of
        // the frame but for the last row, where a foot may stand.
        const auto wider = static_cast<std::size_t>(kPartedWider * static_cast<double>(body.x1 + 1 - body.x0));
        if (b.x0 + wider < body.x0 || b.x1 > body.x1 + wider) continue;
        const bool below = b.y1 > body.y1 && b.y0 > body.y0;
        const bool above = b.y0 < body.y0 && b.y1 < body.y1;
        if (!below && !above) continue;
        if (b.x0 == 0 || b.y0 == 0 || b.x1 + 1 == width) continue;
        const ComponentBox& top_box = below ? body : b;
        const ComponentBox& low_box = below ? b : body;
        const std::uint32_t top = below ? largest : label, low = below ? label : largest;
        const auto gap_limit = static_cast<std::size_t>(kPartedGap * static_cast<double>(low_box.y1 + 1 - top_box.y0));
        // In every column of the piece: the rows between the upper piece
        // and the lower one, when they are few enough.
        struct Gap {
            std::size_t x, first, end;
        };
        std::vector<Gap> gaps;
        std::size_t columns = 0;
        for (std::size_t x = b.x0; x <= b.x1; ++x) {
            if (below) {
                std::size_t y = b.y0;
                while (y <= b.y1 && parts.labels[y * width + x] != label) ++y;
                if (y > b.y1) continue;
                ++columns;
                std::size_t up = y;
                while (up > 0 && parts.labels[(up - 1) * width + x] != largest) {
                    --up;
                    if (y - up > gap_limit) break;
                }
                if (up == 0 || parts.labels[(up - 1) * width + x] != largest || y - up > gap_limit) continue;
                gaps.push_back({x, up, y});
            } else {
                std::size_t y = b.y1 + 1;
                while (y > b.y0 && parts.labels[(y - 1) * width + x] != label) --y;
                if (y == b.y0) continue;  // the piece is not in this column
                ++columns;
                std::size_t down = y;  // the first row below the piece
                while (down < height && parts.labels[down * width + x] != largest && down - y <= gap_limit) ++down;
                if (down == height || parts.labels[down * width + x] != largest) continue;
                gaps.push_back({x, y, down});
            }
        }
        if (columns == 0 || static_cast<double>(gaps.size()) < kPartedColumns * static_cast<double>(columns)) continue;
        // The body's own, not an object under or on it.
        if (!continues_outline(row_spans(parts, width, top, top_box), row_spans(parts, width, low, low_box))) continue;
        for (const Gap& g : gaps)
            for (std::size_t y = g.first; y < g.end; ++y) strong[y * width + g.x] = 1;
    }
}

SilhouetteMeasures measure_silhouette(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    if (mask.size() < width * height) invariant_failed("silhouette measures: mask smaller than its image");
    SilhouetteMeasures m;
    if (width == 0 || height == 0) return m;
    // Per row: its runs of set pixels, the first set column and one past the last.
    struct Row {
        std::size_t runs = 0, area = 0, first = 0, end = 0;
    };
    std::vector<Row> rows(height);
    rows::for_each_row(height, [&](std::size_t y) {
        const std::uint8_t* row = mask.data() + y * width;
        Row r;
        for (std::size_t x = 0; x < width; ++x) {
            if (row[x] != 1) continue;
            if (r.area == 0) r.first = x;
            if (x == 0 || row[x - 1] != 1) ++r.runs;
            ++r.area;
            r.end = x + 1;
        }
        rows[y] = r;
    });
    std::size_t y0 = height, y1 = 0, x0 = width, x1 = 0, crowded = 0, occupied = 0;
    std::vector<std::array<double, 2>> centres;
    for (std::size_t y = 0; y < height; ++y) {
        const Row& r = rows[y];
        if (r.area == 0) continue;
        m.area += r.area;
        ++occupied;
        crowded += r.runs >= kCrowdedRuns ? 1 : 0;
        y0 = std::min(y0, y);
        y1 = y;
        x0 = std::min(x0, r.first);
        x1 = std::max(x1, r.end);
        centres.push_back({static_cast<double>(y), (static_cast<double>(r.first) + static_cast<double>(r.end)) / 2.0});
    }
    if (m.area == 0) return m;

    // Contact with the border: the sides touched, and the pixels on the top
    // row and on the ends of the rows below it down to the last one (the
    // bottom row is left out: a foot may stand on it).
    m.top = y0 == 0;
    m.sides = (y0 == 0 ? 1u : 0u) + (y1 + 1 == height ? 1u : 0u) + (x0 == 0 ? 1u : 0u) + (x1 == width ? 1u : 0u);
    m.edge_pixels = rows[0].area;
    for (std::size_t y = 1; y + 1 < height; ++y) {
        m.edge_pixels += mask[y * width] == 1 ? 1 : 0;
        m.edge_pixels += width > 1 && mask[y * width + width - 1] == 1 ? 1 : 0;
    }

    m.crowded_rows = static_cast<double>(crowded) / static_cast<double>(occupied);

    // Mirror symmetry about the robust line through the rows' middles: from
    // the axis point of every row, the mask must reach about as far to
    // either side, measured square to the axis (so that a camera turned
    // about its optical axis does not count as asymmetry).
    const CentreLine axis = fit_centre_line(centres);
    const double norm = std::sqrt(1.0 + axis.k * axis.k);
    const double ux = 1.0 / norm, uy = -axis.k / norm;  // square to the axis, to the right
    const auto inside = [&](double x, double y) {
        if (!(x >= 0.0 && y >= 0.0 && x < static_cast<double>(width) && y < static_cast<double>(height))) return false;
        return mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] == 1;
    };
    std::vector<std::uint8_t> off(height, 0);
    rows::for_each_row(height, [&](std::size_t y) {
        if (y < y0 || y > y1) return;
        const double py = static_cast<double>(y) + 0.5;
        const double px = axis.b + axis.k * static_cast<double>(y);  // middles are pixel-edge positions
        if (!inside(px, py)) {
            off[y] = 1;
            return;
        }
        const auto reach = [&](double sign) {
            double t = 0.0;
            while (inside(px + sign * (t + 1.0) * ux, py + sign * (t + 1.0) * uy)) t += 1.0;
            return t + 0.5;
        };
        const double to_left = reach(-1.0), to_right = reach(1.0);
        off[y] = std::abs(to_left - to_right) > kLopsided * std::max(to_left, to_right) + kLopsidedPixels ? 1 : 0;
    });
    const auto lopsided = static_cast<std::size_t>(std::count(off.begin(), off.end(), std::uint8_t{1}));
    m.off_axis_rows = static_cast<double>(lopsided) / static_cast<double>(y1 + 1 - y0);
    return m;
}

bool plausible_vessel(const SilhouetteMeasures& m, std::size_t width, std::size_t height) {
    if (m.area == 0) return false;
    const double border = 2.0 * static_cast<double>(width + height);
    return !m.top && m.sides < 2 && static_cast<double>(m.edge_pixels) <= kBorderShare * border &&
           m.crowded_rows <= kCrowdedShare && m.off_axis_rows <= kOffAxisShare;
}

bool plausible_mask(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    if (width == 0 || height == 0 || mask.size() < width * height) return false;
    const std::span<const std::uint8_t> frame = mask.first(width * height);
    return plausible_coverage(count_set(frame), frame.size()) &&
           plausible_vessel(measure_silhouette(frame, width, height), width, height);
}

std::vector<std::uint8_t> segment_without_contact_shadow(const Texture& photo) {
    return segment_without_contact_shadow(photo, proxy::segment(photo));
}

std::vector<std::uint8_t> segment_without_contact_shadow(const Texture& photo, std::vector<std::uint8_t> mask) {
    const std::size_t w = photo.width, h = photo.height;
    if (w == 0 || h == 0) return mask;
    const WorkingSize size = working_size(w, h);
    const std::size_t ww = size.width, hh = size.height;
    // Full-size row and column of each working pixel's centre, and working
    // row and column of each full-size pixel.
    const auto centre = [](std::size_t i, std::size_t from, std::size_t to) {
        return std::min(to - 1, static_cast<std::size_t>((static_cast<double>(i) + 0.5) * static_cast<double>(to) /
                                                         static_cast<double>(from)));
    };
    std::vector<std::uint8_t> working(ww * hh, 0);
    for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < ww; ++x) working[y * ww + x] = mask[centre(y, hh, h) * w + centre(x, ww, w)];
    const std::vector<Lab> blurred = blur(reduce_lab(photo, ww, hh), ww, hh);
    const std::vector<std::uint16_t> grad = gradient(blurred, ww, hh);
    std::vector<std::uint8_t> peeled = working;
    if (clip_contact_shadow(peeled, ww, hh, blurred, grad) == 0) return mask;
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t wy = centre(y, h, hh);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t wi = wy * ww + centre(x, w, ww);
            if (working[wi] != 0 && peeled[wi] == 0) mask[y * w + x] = 0;
        }
    }
    proxy::keep_largest_component(mask, w, h);
    return mask;
}

std::string_view doubt_subject(Doubt::Kind kind) {
    switch (kind) {
    case Doubt::Kind::FootOrObjectInFront: return "the vessel's own foot or an object standing in front of it";
    case Doubt::Kind::BodyOrShadow: return "the vessel's dark lower body or a shadow on the floor";
    case Doubt::Kind::FootOrStand: return "the vessel's own foot or a stand under it";
    case Doubt::Kind::LightLowerPart: return "the vessel's own light lower part, lighter than the background beside it";
    }
    return "the vessel's or not";
}

Doubt rows_at(const Doubt& doubt, std::size_t height, std::size_t to_height) {
    if (height == 0 || to_height == 0) return doubt;
    // Row y takes its flags from row ⌊y × height / to_height⌋: the first
    // such row of a source row r is ⌈r × to_height / height⌉.
    const auto first_of = [&](std::size_t r) { return (r * to_height + height - 1) / height; };
    Doubt out = doubt;
    out.first_row = std::min(to_height - 1, first_of(doubt.first_row));
    out.last_row = std::min(to_height - 1, std::max(out.first_row, first_of(doubt.last_row + 1) - 1));
    return out;
}

std::optional<std::vector<std::uint8_t>> detect_vessel(const Texture& photo, bool peel_contact_shadow) {
    std::optional<Detection> found = detect_vessel_with_doubts(photo, peel_contact_shadow);
    if (!found) return std::nullopt;
    return std::move(found->mask);
}

namespace {

// One doubt a region: two steps that find the same region in doubt (a
// block under the foot and a light piece stepping out there) name rows that
// overlap. Doubts of one kind, kept or left out alike, whose rows overlap
// or meet become one over both stretches.
void merge_overlapping(std::vector<Doubt>& doubts) {
    std::vector<Doubt> out;
    for (const Doubt& d : doubts) {
        bool merged = false;
        for (Doubt& o : out)
            if (o.kind == d.kind && o.kept == d.kept && d.first_row <= o.last_row + 1 && o.first_row <= d.last_row + 1) {
                o.first_row = std::min(o.first_row, d.first_row);
                o.last_row = std::max(o.last_row, d.last_row);
                merged = true;
                break;
            }
        if (!merged) out.push_back(d);
    }
    doubts = std::move(out);
}

// Steps from the barrier levels on: the coarse region above the threshold
// `t`, its shaping at the working size and its refinement at the
// photograph's resolution.
std::optional<Detection> detect_from_levels(const Texture& photo, std::size_t ww, std::size_t hh,
                                            const std::vector<Lab>& blurred, const std::vector<std::uint16_t>& grad,
                                            const std::vector<std::uint16_t>& levels, std::uint16_t tt,
                                            bool peel_contact_shadow) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const std::optional<std::uint16_t> t = tt;
    // The coarse region: one piece without holes.
    // A light band all round the vessel may part it; the parts are joined
    // before the largest piece is kept.
    std::vector<std::uint8_t> working = strong_region(levels, ww, hh, *t);
    join_parted_body(working, ww, hh);
    proxy::keep_largest_component(working, ww, hh);
    proxy::fill_holes(working, ww, hh);

    const std::vector<std::uint8_t> filled = working;
    const std::vector<std::uint8_t> openings = handle_openings(working, ww, hh, blurred, grad);
    // Light paint that passed for background seen through the vessel goes
    // back to the vessel in the end. Whether the region is a vessel at all
    // is still judged with every such piece open: a room's texture shows as
    // many of them.
    const std::vector<std::uint8_t> kept_openings = openings_without_paint(filled, openings, ww, hh, blurred);
    // The soft shadow under the foot comes off first; with it gone the shadow
    // removal now has only what widens the foot on one side to do, and the
    // largest piece has no shadow to bridge to. What the peel takes off (with
    // the pieces it parts from the vessel) is kept as known shadow.
    //
    // The peel keeps what lies above the vessel's own outline. Where that
    // leaves no plausible vessel (an object under the foot whose edges pass
    // for the outline in some of its columns), the peel without it stands.
    const std::vector<std::uint8_t> coarse = working;
    // Each road keeps its own doubts, in working rows.
    const auto peel = [&](std::vector<std::uint8_t>& region, std::vector<std::uint8_t>& shadow, bool keep,
                          std::vector<Doubt>& doubts) {
        shadow = region;
        if (peel_contact_shadow && clip_contact_shadow(region, ww, hh, blurred, grad, keep, &doubts) > 0) {
            proxy::keep_largest_component(region, ww, hh);
            for (std::size_t i = 0; i < shadow.size(); ++i) shadow[i] = shadow[i] == 1 && region[i] != 1 ? 1 : 0;
        } else {
            shadow = {};
        }
    };
    const auto finish = [&](std::vector<std::uint8_t> working, const std::vector<std::uint8_t>& shadow,
                            std::vector<Doubt> doubts) -> std::optional<Detection> {
        // A card standing in front of the foot is no part of the vessel.
        const bool card = clip_objects_in_front(working, ww, hh, blurred, grad, &doubts) > 0;
        if (card) proxy::keep_largest_component(working, ww, hh);
        clip_floor_shadows(working, ww, hh);
        open(working, ww, hh);
        proxy::keep_largest_component(working, ww, hh);
        // Light rows under the vessel (the card left out aside) may be its
        // own light lower part, which detection could not take.
        if (!card)
            if (const auto rows = light_rows_below(working, ww, hh, blurred, grad))
                doubts.push_back({Doubt::Kind::LightLowerPart, (*rows)[0], (*rows)[1], false});
        // A tall block stepping out at the foot may be a plinth or a stand.
        if (const auto rows = block_under_foot(working, ww, hh))
            doubts.push_back({Doubt::Kind::FootOrStand, (*rows)[0], (*rows)[1]});
        if (!plausible_coverage(count_set(working), ww * hh)) return std::nullopt;

        // At full resolution only the box around the vessel is held; the rest of
        // the photograph is background.
        BoxedMask full = (ww == w && hh == h) ? BoxedMask::whole(working, w, h) : refine_in_box(working, ww, hh, photo);
        // The refinement's watershed gives the flat strip of a contact shadow
        // right under the foot to whichever side enters it first: all of it, or
        // in a JPEG, whose blocks break the strip's flatness, the part beside
        // one side of the foot. When the vessel has taken more of the known
        // shadow than a sixteenth of the box's width, the refinement runs again
        // with the shadow decided as background, which then enters the strip
        // from below the foot's outline. A clean outline takes none of it.
        if (!shadow.empty() && !(ww == w && hh == h) && count_over(full, shadow, ww, hh) > full.box_width / 16)
            full = refine_in_box(working, ww, hh, photo, shadow);
        keep_largest_component(full);
        std::optional<BoxedMask> painted;
        if (kept_openings != openings) {
            painted = full;
            painted->frame_bytes = nullptr;  // the frame's bytes made ahead go to the mask judged below
            fill_holes_except(*painted, kept_openings, ww, hh);
        }
        fill_holes_except(full, openings, ww, hh);
        if (!plausible_coverage(full.count(), w * h)) return std::nullopt;
        std::vector<std::uint8_t> mask = full.frame();
        // A region of the room behind strong edges of its own (bricks, stripes,
        // plank joints) is no vessel, however well it is enclosed.
        if (!plausible_vessel(measure_silhouette(mask, w, h), w, h)) return std::nullopt;
        // The rows in doubt, in the photograph's rows: those that a working
        // row's flag reaches when the mask is scaled up.
        for (Doubt& d : doubts) d = rows_at(d, hh, h);
        merge_overlapping(doubts);
        if (painted) return Detection{painted->frame(), std::move(doubts)};
        return Detection{std::move(mask), std::move(doubts)};
    };
    std::vector<std::uint8_t> shadow;
    std::vector<Doubt> doubts;
    peel(working, shadow, true, doubts);
    std::optional<Detection> found = finish(working, shadow, doubts);
    if (found || !peel_contact_shadow) return found;
    std::vector<std::uint8_t> plain = coarse, plain_shadow;
    std::vector<Doubt> plain_doubts;
    peel(plain, plain_shadow, false, plain_doubts);
    if (plain == working) return found;
    // What the plain peel takes beyond the first road's, when it is a
    // stretch of the silhouette, may be the vessel's dark lower body that
    // the first road kept over its outline: left out, in doubt.
    std::optional<std::array<std::size_t, 2>> rows;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < working.size(); ++i) {
        if (working[i] != 1 || plain[i] == 1) continue;
        ++taken;
        const std::size_t y = i / ww;
        rows = rows ? std::array{std::min((*rows)[0], y), std::max((*rows)[1], y)} : std::array{y, y};
    }
    if (rows && static_cast<double>(taken) >= kBodyTakenShare * static_cast<double>(count_set(working)))
        plain_doubts.push_back({Doubt::Kind::BodyOrShadow, (*rows)[0], (*rows)[1], false});
    return finish(std::move(plain), plain_shadow, std::move(plain_doubts));
}

// Whether the flood without the last row closes off there what a foot
// standing on it would: one to three runs of its pixels (the foot, and
// pieces of the floor's shadow beside it that its own edge closes off),
// over at most half the row. A room's floor closes off regions of its own
// there (bricks, planks), many or wide.
bool foot_on_last_row(std::span<const std::uint16_t> framed, std::size_t ww, std::size_t hh, std::uint16_t t) {
    const std::size_t last = (hh - 1) * ww;
    std::size_t runs = 0, run = 0, closed = 0;
    for (std::size_t x = 0; x <= ww; ++x) {
        if (x < ww && framed[last + x] > t) {
            ++run;
            ++closed;
            continue;
        }
        runs += run >= kFootRunPixels ? 1 : 0;
        run = 0;
    }
    return runs >= 1 && runs <= kFootRunsAtMost && 2 * closed <= ww;
}

// The first and last set column of row y, if any.
std::optional<std::array<std::size_t, 2>> row_extent_of(std::span<const std::uint8_t> mask, std::size_t w,
                                                        std::size_t y) {
    std::optional<std::array<std::size_t, 2>> out;
    for (std::size_t x = 0; x < w; ++x)
        if (mask[y * w + x] == 1) out = out ? std::array{(*out)[0], x} : std::array{x, x};
    return out;
}

bool reaches_last_row(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h) {
    const auto row = mask.subspan((h - 1) * w, w);
    return std::find(row.begin(), row.end(), std::uint8_t{1}) != row.end();
}

// The vessel found from the whole border and the one found with the frame
// closing off the last row, at the working size, with what the second adds.
struct LastRowPair {
    std::vector<std::uint8_t> found, standing, more;
    std::size_t in_found = 0, in_standing = 0, shared = 0;
    // Whether the second holds nearly all of the first.
    bool holds_found() const {
        return static_cast<double>(shared) >= kStandingHolds * static_cast<double>(in_found);
    }
};

LastRowPair last_row_pair(const Detection& found, const Detection& standing, std::size_t w, std::size_t h,
                          std::size_t ww, std::size_t hh) {
    const auto centre = [](std::size_t i, std::size_t from, std::size_t to) {
        return std::min(to - 1, static_cast<std::size_t>((static_cast<double>(i) + 0.5) * static_cast<double>(to) /
                                                         static_cast<double>(from)));
    };
    LastRowPair p{std::vector<std::uint8_t>(ww * hh, 0), std::vector<std::uint8_t>(ww * hh, 0),
                  std::vector<std::uint8_t>(ww * hh, 0)};
    for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < ww; ++x) {
            const std::size_t f = centre(y, hh, h) * w + centre(x, ww, w), i = y * ww + x;
            p.found[i] = found.mask[f] == 1 ? 1 : 0;
            p.standing[i] = standing.mask[f] == 1 ? 1 : 0;
            p.more[i] = p.standing[i] == 1 && p.found[i] == 0 ? 1 : 0;
            p.in_found += p.found[i];
            p.in_standing += p.standing[i];
            p.shared += p.found[i] & p.standing[i];
        }
    return p;
}

// Whether `standing`, found with the frame closing off the last row, is the
// vessel `found` (from the whole border) with the rest of its body down to
// the last row: it holds nearly all of `found`, and what it adds below
// continues `found`'s outline (see `continues_outline`). But where the
// floor's shadow lies on both sides of `found`'s last rows, darker than the
// floor farther out, the vessel stands there: what runs on below it to the
// frame is something it stands on (a stand of its width), or a card in
// front of its foot. Compared at the working size.
bool stands_on_last_row(const LastRowPair& pair, std::size_t ww, std::size_t hh, std::span<const Lab> blurred) {
    const std::vector<std::uint8_t>&a = pair.found, &b = pair.standing, &more = pair.more;
    if (!pair.holds_found()) return false;
    const RowSpans upper = row_spans(a, ww, hh), lower = row_spans(more, ww, hh);
    if (lower.spans.empty() || upper.spans.empty() || lower.top <= upper.top) return false;
    if (!continues_outline(upper, lower)) return false;
    // The floor's shadow beside the last rows of `found`: the mean lightness
    // just beside the outline of `standing` against that of the floor
    // farther out, on each side.
    const std::size_t a_last = upper.top + upper.spans.size() - 1;
    std::size_t looked = 0, shaded = 0;
    for (std::size_t y = a_last >= kStandShadowRows ? a_last - kStandShadowRows : 0; y <= a_last; ++y) {
        const auto e = row_extent_of(b, ww, y);
        if (!e) continue;
        const auto mean_l = [&](std::ptrdiff_t from, std::ptrdiff_t to) -> std::optional<float> {
            float sum = 0.0f;
            std::size_t n = 0;
            for (std::ptrdiff_t x = std::max<std::ptrdiff_t>(from, 0);
                 x <= to && x < static_cast<std::ptrdiff_t>(ww); ++x) {
                sum += blurred[y * ww + static_cast<std::size_t>(x)][0];
                ++n;
            }
            if (n == 0) return std::nullopt;
            return sum / static_cast<float>(n);
        };
        const auto l = static_cast<std::ptrdiff_t>((*e)[0]), r = static_cast<std::ptrdiff_t>((*e)[1]);
        const auto near_left = mean_l(l - kStandShadowNear[1], l - kStandShadowNear[0]);
        const auto far_left = mean_l(l - kStandShadowFar[1], l - kStandShadowFar[0]);
        const auto near_right = mean_l(r + kStandShadowNear[0], r + kStandShadowNear[1]);
        const auto far_right = mean_l(r + kStandShadowFar[0], r + kStandShadowFar[1]);
        if (!near_left || !far_left || !near_right || !far_right) continue;
        ++looked;
        shaded += *near_left < *far_left - kStandShadowDarker && *near_right < *far_right - kStandShadowDarker ? 1 : 0;
    }
    return !(looked > 0 && 3 * shaded >= looked);
}

// Whether `found`, from the whole border, is only what stands on the mouth
// of `standing` (a lid, a cup): the flood from the last row took the body
// through its foot and left that piece. Nearly all of `found` lies above
// the upper part of `standing`, which is larger.
bool only_on_top_of(const LastRowPair& pair, std::size_t ww, std::size_t hh) {
    const RowSpans body = row_spans(pair.standing, ww, hh);
    if (body.spans.empty() || pair.in_found == 0 || pair.in_standing < kOnTopSmaller * pair.in_found) return false;
    const std::size_t upper = body.top + body.spans.size() / kOnTopUpperPart;
    const auto low = static_cast<std::size_t>(
        std::count(pair.found.begin() + static_cast<std::ptrdiff_t>(upper * ww), pair.found.end(), std::uint8_t{1}));
    return static_cast<double>(low) <= kOnTopBelowShare * static_cast<double>(pair.in_found);
}

// Whether what `standing` adds to `found` is the vessel's own surface that
// the flood from the last row took through its foot: `found` lies within
// `standing`, and either is only a remnant of it (a motif or a band of the
// body was all the flood left), or the photograph shows no edge between the
// two over a good share of where they meet (the same ware on both sides, a
// few pixels in from the line between them). A card in front of the foot,
// a block or a stand under it has an edge of its own all along.
bool took_own_surface(const LastRowPair& pair, std::size_t ww, std::size_t hh, std::span<const Lab> blurred) {
    if (!pair.holds_found()) return false;
    if (pair.in_standing >= kRemnant * pair.in_found) return true;
    // A strip the frame closes off under a foot that the first flood found
    // whole (the floor's shadow below it) is not what this looks for.
    if (static_cast<double>(pair.in_standing) < (1.0 + kTakenAtLeast) * static_cast<double>(pair.in_found))
        return false;
    const auto at = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        return static_cast<std::size_t>(y) * ww + static_cast<std::size_t>(x);
    };
    const auto in = [&](const std::vector<std::uint8_t>& m, std::ptrdiff_t x, std::ptrdiff_t y) {
        return x >= 0 && y >= 0 && x < static_cast<std::ptrdiff_t>(ww) && y < static_cast<std::ptrdiff_t>(hh) &&
               m[at(x, y)] == 1;
    };
    constexpr std::array<std::array<std::ptrdiff_t, 2>, 4> steps{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    std::size_t pairs = 0, same = 0;
    for (std::ptrdiff_t y = 0; y < static_cast<std::ptrdiff_t>(hh); ++y)
        for (std::ptrdiff_t x = 0; x < static_cast<std::ptrdiff_t>(ww); ++x) {
            if (!in(pair.found, x, y)) continue;
            for (const auto& [dx, dy] : steps) {
                if (!in(pair.more, x + dx, y + dy)) continue;
                // The colours a few pixels into each side, across the line.
                const std::ptrdiff_t fx = x - kAcrossStep * dx, fy = y - kAcrossStep * dy;
                const std::ptrdiff_t mx = x + kAcrossStep * dx, my = y + kAcrossStep * dy;
                if (!in(pair.found, fx, fy) || !in(pair.more, mx, my)) continue;
                const Lab& u = blurred[at(fx, fy)];
                const Lab& v = blurred[at(mx, my)];
                const float d2 = (u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                                 (u[2] - v[2]) * (u[2] - v[2]);
                ++pairs;
                same += d2 <= kSameWare * kSameWare ? 1 : 0;
            }
        }
    return pairs > 0 && static_cast<double>(same) >= kSameWareShare * static_cast<double>(pairs);
}

}  // namespace

std::optional<Detection> detect_vessel_with_doubts(const Texture& photo, bool peel_contact_shadow) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    if (photo.data.size() / 4 != w * h || photo.data.size() % 4 != 0) invariant_failed("texture size mismatch");
    if (w < kMinPhotoSide || h < kMinPhotoSide) return std::nullopt;

    // A photograph with its background already cut away is segmented by
    // colour against that background.
    std::size_t translucent = 0;
    for (std::size_t i = 3; i < photo.data.size(); i += 4) translucent += photo.data[i] < 128 ? 1 : 0;
    if (50 * translucent > w * h) {
        std::vector<std::uint8_t> mask = proxy::segment(photo);
        if (!plausible_coverage(count_set(mask), mask.size())) return std::nullopt;
        if (!plausible_vessel(measure_silhouette(mask, w, h), w, h)) return std::nullopt;
        return Detection{std::move(mask), {}};
    }

    const WorkingSize size = working_size(w, h);
    const std::size_t ww = size.width;
    const std::size_t hh = size.height;
    const std::vector<Lab> blurred = blur(reduce_lab(photo, ww, hh), ww, hh);
    const std::vector<std::uint16_t> grad = gradient(blurred, ww, hh);
    const std::vector<std::uint16_t> levels = barrier_levels(grad, ww, hh);
    const std::optional<std::uint16_t> t = threshold(levels);
    std::optional<Detection> found = t ? detect_from_levels(photo, ww, hh, blurred, grad, levels, *t, peel_contact_shadow)
                                       : std::nullopt;
    // A vessel whose foot stands on the last row (a photograph cropped at
    // the foot) lets the flood from that row into its body through the
    // foot, as far as the first edge within it: it is lost, or cut at a
    // band. Flooded from the other three sides only, it is closed off by the
    // frame there as by its outline elsewhere.
    const std::vector<std::uint16_t> framed = barrier_levels(grad, ww, hh, false);
    const std::optional<std::uint16_t> tf = threshold(framed);
    if (!tf || !foot_on_last_row(framed, ww, hh, *tf)) return found;
    std::optional<Detection> standing = detect_from_levels(photo, ww, hh, blurred, grad, framed, *tf, peel_contact_shadow);
    if (!standing || !reaches_last_row(standing->mask, w, h)) return found;
    if (!found) return standing;

    const LastRowPair pair = last_row_pair(*found, *standing, w, h, ww, hh);
    if (only_on_top_of(pair, ww, hh) || took_own_surface(pair, ww, hh, blurred))
        return standing;
    return stands_on_last_row(pair, ww, hh, blurred) ? standing : found;
}
}  // namespace ostrel::detect
