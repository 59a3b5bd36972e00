// Vessel detection, second stage: handle openings, floor shadows, the
// opening by one pixel, and the two image forms of the result. The steps at
// full resolution are in detect_refine.cpp.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/mask.hpp"
#include "ostrel/prep/proxy.hpp"

namespace ostrel::detect {

namespace {

// Calls `visit` with each of pixel i's four neighbours in a width × height
// frame.
template <typename Visit>
void for_each_neighbour(std::size_t i, std::size_t width, std::size_t height, Visit&& visit) {
    const std::size_t x = i % width, y = i / width;
    if (x > 0) visit(i - 1);
    if (x + 1 < width) visit(i + 1);
    if (y > 0) visit(i - width);
    if (y + 1 < height) visit(i + width);
}

constexpr std::size_t kMinOpeningSpan = 8;     // last − first of a row below this: no candidates
constexpr float kOpeningColourDistance = 7.0f;  // Lab distance to the row's background below this
constexpr std::uint16_t kOpeningGradient = 47;  // and a gradient at most this
constexpr std::size_t kMinOpeningPixels = 6;
// The backdrop seen through an opening matches the backdrop beside the
// vessel closely, on average well within the per-pixel limit above; light
// paint on a dark body, shaded towards the outline, comes within it only
// loosely. A mean distance from this on is a loose match.
constexpr double kLooseOpeningMatch = 3.0;
constexpr std::size_t kMinOpeningAxisRows = 8;
// A handle's opening is at least this many times as tall as the bar beyond
// it is wide; a piece shorter than that is bridged by no handle.
constexpr double kBridgedOpening = 1.5;
constexpr std::size_t kMinShadowFitRows = 8;
// A contact shadow is smooth (its gradient at most this, 5 Lab units a
// pixel), no lighter than the backdrop it fades into (up to this many L
// units) and of the backdrop's chromaticity (within this distance).
constexpr std::uint16_t kShadowGradient = 80;
constexpr float kShadowLighter = 2.0f;
constexpr float kShadowChroma = 0.05f;
constexpr std::size_t kShadowClear = 3;
constexpr float kShadowChromaSpread = 0.04f;  // of the backdrop, between its 10th and 90th percentiles
constexpr std::size_t kShadowReach = 2;
constexpr float kShadowDarker = 8.0f;         // L units, where the shadow is strongest
constexpr float kShadowFaint = 4.0f;          // L units: darker than this, the shadow's core
constexpr std::uint16_t kShadowBackdropGradient = 24;  // of the backdrop, at its 90th percentile
// An object standing in front of the foot (a card) is lighter than the
// backdrop by at least this many L units, holds at least this share of the
// silhouette's area, and its blurred border reaches this many pixels.
constexpr float kObjectLighter = 1.5f;
constexpr double kObjectShare = 0.01;
constexpr std::size_t kObjectBorder = 2;
constexpr double kObjectColumns = 0.8;  // of its columns with the vessel above
// Print on an object in front: marks at least this many L units darker than
// its light face, at least this share of the face's box and this many
// pixels.
constexpr float kInkDarker = 15.0f;
constexpr double kPrintShare = 0.01;
constexpr std::size_t kPrintPixels = 4;
// A light piece whose sides lie on the vessel's outline in at least this
// share of its rows is shaped as the vessel's own foot is.
constexpr double kOutlineSideRows = 0.8;
// The outline right above a light piece is a line fitted to at least this
// many rows; carried down into the piece's lower half, the outline there
// turns from it by at most this slope (pixels a row) and lies within this
// many pixels and this share of the rows it is carried.
constexpr std::size_t kOutlineFitRows = 6;
constexpr double kOutlineTurn = 0.12;
constexpr double kOutlineFollow = 2.0;
constexpr double kOutlineFollowShare = 0.05;
// The peel above the vessel's outline stays vessel when it holds at least
// this share of the silhouette: less is the outline's blurred fringe.
constexpr double kSurfacePeeled = 0.005;
// Light rows below the silhouette (see `light_rows_below`): the lowest
// this many rows give the foot's width, at least this many pixels past its
// blurred sides; a light row is lighter than the backdrop beside it by at
// least this many L units under half that width; up to this many rows
// that are not may part them (the blurred lower edge); at least this many
// such rows (and a fiftieth of the silhouette's height) are in doubt.
constexpr std::size_t kLightFootRows = 3;
constexpr std::size_t kLightMinWidth = 6;
constexpr float kLightBelow = 3.0f;
constexpr std::size_t kLightGap = 2;
constexpr std::size_t kLightRows = 4;
// A block under the foot (see `block_under_foot`) steps out by more than
// this many pixels on each side and is at least this share of its width
// tall.
constexpr double kBlockStep = 3.0;
constexpr double kBlockTall = 1.0 / 3.0;
// Its sides stand upright: over a run of rows at least this share of its
// width, within this many pixels, and this share of its width, of their
// middle column.
constexpr double kBlockUpright = 0.15;
constexpr double kBlockSide = 1.0;
constexpr double kBlockSideShare = 0.01;
// An edge of the floor runs on beyond the silhouette: within this many
// pixels past the silhouette's blurred sides (kShadowClear), in the edge's
// rows, the lightness changes across the rows by at least this many L
// units a pixel (three times what the smooth backdrop's roughest tenth
// shows).
constexpr std::size_t kFloorEdgeReach = 6;
constexpr float kFloorEdgeStep = 3.0f;
// Paint given back from the peel lies within the vessel's reach in its row
// up to this many pixels (the blurred outline).
constexpr double kPaintMargin = 1.5;
// The two sides of a row agree on the vessel's reach up to this many pixels
// (the outline's blur and the axis line's fit).
constexpr double kReachAgreement = 2.0;

void check_size(std::size_t have, std::size_t width, std::size_t height, const char* what) {
    if (have < width * height) invariant_failed(what);
}

// First and last set column of a row, if any.
std::optional<std::pair<std::size_t, std::size_t>> row_extent(const std::uint8_t* row, std::size_t width) {
    std::size_t x = 0;
    while (x < width && row[x] != 1) ++x;
    if (x == width) return std::nullopt;
    std::size_t last = width - 1;
    while (row[last] != 1) --last;
    return std::pair{x, last};
}

// The first and the end (one past the last) column of the body's piece of
// a row: its widest run, joined with the runs beside it that only notches
// of the outline part from it (gaps of at most 1 % of the width, at least
// three pixels). A handle beside the wall, parted from it by the opening
// between them, is left out. None for an empty row.
std::optional<std::pair<std::size_t, std::size_t>> body_run(const std::uint8_t* row, std::size_t width) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t x = 0; x < width;) {
        while (x < width && row[x] != 1) ++x;
        if (x == width) break;
        const std::size_t first = x;
        while (x < width && row[x] == 1) ++x;
        runs.emplace_back(first, x);
    }
    if (runs.empty()) return std::nullopt;
    std::size_t widest = 0;
    for (std::size_t k = 1; k < runs.size(); ++k)
        if (runs[k].second - runs[k].first > runs[widest].second - runs[widest].first) widest = k;
    const std::size_t notch = std::max<std::size_t>(3, width / 100);
    std::size_t lo = widest, hi = widest;
    while (lo > 0 && runs[lo].first - runs[lo - 1].second <= notch) --lo;
    while (hi + 1 < runs.size() && runs[hi + 1].first - runs[hi].second <= notch) ++hi;
    return std::pair{runs[lo].first, runs[hi].second};
}

// The mean colour of the background two to seven pixels outside either end
// of a row's span [first, last], channel by channel in single precision;
// none when the span leaves no such pixel.
std::optional<Lab> background_beside(const Lab* row, std::size_t width, std::size_t first, std::size_t last) {
    Lab sum{};
    std::size_t samples = 0;
    const auto add = [&](std::size_t x) {
        for (std::size_t c = 0; c < 3; ++c) sum[c] += row[x][c];
        ++samples;
    };
    for (std::size_t k = 2; k <= 7; ++k)
        if (first >= k) add(first - k);
    for (std::size_t k = 2; k <= 7; ++k)
        if (last + k < width) add(last + k);
    if (samples == 0) return std::nullopt;
    Lab mean{};
    for (std::size_t c = 0; c < 3; ++c) mean[c] = sum[c] / static_cast<float>(samples);
    return mean;
}

// Per label of `pieces` (the opening pieces): 1 when the piece is shorter
// than kBridgedOpening times the vessel beyond it is wide, else 0. The
// width beyond is the median, over the piece's rows, of the run of `body`
// pixels that starts right after the piece's end away from the axis.
std::vector<std::uint8_t> unbridged_openings(const Components& pieces, std::span<const std::uint8_t> body,
                                             std::size_t width, std::size_t height, const CentreLine& axis) {
    const std::size_t count = pieces.sizes.size();
    std::vector<std::size_t> top(count, height), bottom(count, 0);
    std::vector<std::vector<std::size_t>> beyond(count);
    std::vector<std::size_t> first(count), last(count);
    std::vector<std::uint8_t> seen(count);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint32_t* labels = pieces.labels.data() + y * width;
        std::fill(seen.begin(), seen.end(), std::uint8_t{0});
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t label = labels[x];
            if (label == 0) continue;
            if (!seen[label]) {
                seen[label] = 1;
                first[label] = x;
            }
            last[label] = x;
        }
        const double p = axis.k * static_cast<double>(y) + axis.b;
        const std::uint8_t* row = body.data() + y * width;
        for (std::uint32_t label = 1; label < count; ++label) {
            if (!seen[label]) continue;
            top[label] = std::min(top[label], y);
            bottom[label] = y;
            const double middle = (static_cast<double>(first[label]) + static_cast<double>(last[label]) + 1.0) / 2.0;
            std::size_t run = 0;
            if (middle >= p) {
                for (std::size_t x = last[label] + 1; x < width && row[x] == 1; ++x) ++run;
            } else {
                for (std::size_t x = first[label]; x > 0 && row[x - 1] == 1; --x) ++run;
            }
            beyond[label].push_back(run);
        }
    }
    std::vector<std::uint8_t> out(count, 0);
    for (std::uint32_t label = 1; label < count; ++label) {
        std::vector<std::size_t>& runs = beyond[label];
        if (runs.empty()) continue;
        std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2), runs.end());
        const double wide = static_cast<double>(runs[runs.size() / 2]);
        const double tall = static_cast<double>(bottom[label] - top[label] + 1);
        if (tall < kBridgedOpening * wide) out[label] = 1;
    }
    return out;
}

// The reach from the axis line, in each row, of what `extent` holds there
// (its first and last column); none for a row without. A vessel is
// symmetric, so where the two sides agree the farther one is the reach:
// paint peeled at one outline leaves that side short. Where they part, over
// a run of rows from the peel's rows on, one side is not the vessel's: paint
// peeled at its outline, or something the peel cannot enter kept beside the
// other limb (a hard-edged shadow cast beside the foot, a lighter stretch of
// a sweep). A vessel's profile is smooth, so the side that keeps closer to
// the reach where the sides agree above and below the run is the vessel's.
// The reach in the run is that side's, or the profile between those rows
// where it lies farther out (that side's paint or blurred fringe peeled
// leaves it short too), and never the other side's beyond both: a reach
// taken from a lump would carry the peel's give-back as far out beside the
// other limb.
std::vector<std::optional<double>> vessel_reach(
    std::span<const std::optional<std::pair<std::size_t, std::size_t>>> extent, const CentreLine& axis,
    std::size_t first_row) {
    const std::size_t height = extent.size();
    std::vector<std::array<double, 2>> sides(height, {0.0, 0.0});  // (left, right) of the axis line
    std::vector<std::optional<double>> reach(height);
    for (std::size_t y = 0; y < height; ++y)
        if (const auto& e = extent[y]) {
            const double p = axis.k * static_cast<double>(y) + axis.b;
            sides[y] = {p - static_cast<double>(e->first), static_cast<double>(e->second + 1) - p};
            reach[y] = std::max(sides[y][0], sides[y][1]);
        }
    const auto agree = [&](std::size_t y) {
        return extent[y] && std::abs(sides[y][0] - sides[y][1]) <= kReachAgreement;
    };
    const auto farther = [&](std::size_t y) { return std::max(sides[y][0], sides[y][1]); };
    for (std::size_t y = 0; y < height;) {
        if (!extent[y] || agree(y)) {
            ++y;
            continue;
        }
        std::size_t end = y;
        while (end < height && extent[end] && !agree(end)) ++end;
        const bool above = y > 0 && agree(y - 1), below = end < height && agree(end);
        const std::size_t from = std::max(y, first_row);
        if ((above || below) && from < end) {
            // The profile across the run: the reach where the sides agree
            // above it and below it, and between them from one to the other;
            // or the one of those there is.
            const auto profile = [&](std::size_t row) {
                if (!below) return farther(y - 1);
                if (!above) return farther(end);
                const double t = static_cast<double>(row + 1 - y) / static_cast<double>(end + 1 - y);
                return farther(y - 1) + (farther(end) - farther(y - 1)) * t;
            };
            std::array<double, 2> departure{0.0, 0.0};
            for (std::size_t row = y; row < end; ++row)
                for (std::size_t side = 0; side < 2; ++side)
                    departure[side] += std::abs(sides[row][side] - profile(row));
            // The side that keeps closer is the vessel's.
            if (departure[0] != departure[1]) {
                const std::size_t side = departure[0] < departure[1] ? 0 : 1;
                for (std::size_t row = from; row < end; ++row) {
                    const double own = above && below ? std::max(sides[row][side], profile(row)) : sides[row][side];
                    reach[row] = std::min(farther(row), own);
                }
            }
        }
        y = end;
    }
    return reach;
}

// The rows of a silhouette and its lower part, where a contact shadow or
// an object standing on the floor in front of it lies: the lowest 35 % of
// its height.
struct LowerPart {
    std::size_t y_first = 0, y_last = 0, first_row = 0;
};

std::optional<LowerPart> lower_part(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    std::optional<std::size_t> y_first, y_last;
    for (std::size_t y = 0; y < height; ++y)
        if (row_extent(mask.data() + y * width, width)) {
            if (!y_first) y_first = y;
            y_last = y;
        }
    if (!y_first) return std::nullopt;
    const double y_cut = static_cast<double>(*y_last) - 0.35 * static_cast<double>(*y_last - *y_first + 1);
    return LowerPart{*y_first, *y_last, static_cast<std::size_t>(std::max(0.0, std::ceil(y_cut)))};
}

// Darkening a colour scales X, Y and Z alike, so the cube roots of Lab
// scale alike too: a and b over L + 16 stay as they were. This is the
// chromaticity that a shadow keeps from the backdrop it falls on.
std::array<float, 2> chromaticity(const Lab& v) {
    const float base = std::max(v[0] + 16.0f, 1.0f);
    return {v[1] / base, v[2] / base};
}

// The spread of `v` between its tenth and ninetieth percentiles. Only the
// two ranks are placed (the order of the rest is left as it falls): a full
// sort of every backdrop pixel cost more than the rest of the step.
float spread_10_90(std::vector<float>& v) {
    const auto low = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 10);
    const auto high = v.begin() + static_cast<std::ptrdiff_t>(v.size() * 9 / 10);
    std::nth_element(v.begin(), high, v.end());
    std::nth_element(v.begin(), low, high);
    return *high - *low;
}

// The backdrop's pixels in the rows from `first_row` down that lie clear of
// the silhouette (no vessel pixel within kShadowClear pixels, so no blend of
// the two), row by row: their chromaticity, lightness and gradient.
struct BackdropSamples {
    std::vector<float> ca, cb, lightness;
    std::vector<std::uint16_t> edges;
};

BackdropSamples backdrop_beside(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                std::size_t first_row, std::span<const Lab> blurred,
                                std::span<const std::uint16_t> gradient) {
    std::vector<std::uint8_t> outside(width * height);
    for (std::size_t i = 0; i < width * height; ++i) outside[i] = mask[i] == 1 ? 0 : 1;
    const std::vector<std::uint8_t> clear = erode(outside, width, height, kShadowClear);
    BackdropSamples out;
    for (std::size_t i = first_row * width; i < width * height; ++i) {
        if (clear[i] != 1) continue;
        const auto c = chromaticity(blurred[i]);
        out.ca.push_back(c[0]);
        out.cb.push_back(c[1]);
        out.lightness.push_back(blurred[i][0]);
        out.edges.push_back(gradient[i]);
    }
    return out;
}

// How a light piece at the foot (`piece`, filled, within `mask`) looks
// against its twins: an object standing in front of the foot (a card) and
// the vessel's own light foot, stem, band or dipped base.
struct PieceLook {
    // Dark marks within the piece's box: a card's printed number. A foot
    // seldom carries any.
    bool print = false;
    // In nearly every row of the piece's lower half its sides lie on the
    // silhouette's outline: between each side and the outline there is no
    // edge but the outline's own (a foot shaded towards its limbs fades
    // without one; a panel painted on the foot, or a card narrower than the
    // vessel, stands against the vessel beside it with an edge of its own).
    bool outline_sides = false;
    // The silhouette's outline in the piece's lower half goes on where the
    // outline above the piece leads, as it does past a foot band flush with
    // it; a card below the foot or wider than it takes it elsewhere.
    bool outline_goes_on = false;
    // Its outline in its lower half lies beyond where the outline above it
    // leads, on both sides: a foot wider than what stands on it (a
    // goblet's), or a disc under the foot.
    bool steps_out = false;
    // In at least half the rows of its upper half, the piece stands within
    // the vessel with edges of its own on both sides: it reaches up in front
    // of the vessel (a card narrower than the foot), or is a panel on it.
    bool stands_within = false;
};

PieceLook look_of_piece(std::span<const std::uint8_t> mask, std::span<const std::uint8_t> piece,
                        const Components& faces, std::uint32_t label, std::size_t width, const ComponentBox& box,
                        std::span<const Lab> blurred, std::span<const std::uint16_t> gradient) {
    PieceLook look;
    // Print: marks much darker than the face, within the face's box and
    // clear of its border (a card's number, above, below or inside its
    // light face). The dark body beside a light foot reaches the box's
    // border.
    std::vector<float> face;
    for (std::size_t y = box.y0; y <= box.y1; ++y)
        for (std::size_t x = box.x0; x <= box.x1; ++x)
            if (faces.labels[y * width + x] == label) face.push_back(blurred[y * width + x][0]);
    const auto middle = face.begin() + static_cast<std::ptrdiff_t>(face.size() / 2);
    std::nth_element(face.begin(), middle, face.end());
    const float ink = *middle - kInkDarker;
    const std::size_t face_h = box.y1 + 1 - box.y0;
    const std::size_t bw = box.x1 + 1 - box.x0;
    // The dark marks in `rows` rows of the box's columns from row `top` of
    // the box, clear of the border (the upper one aside when `open_above`),
    // and, when `on_card`, with light pixels of another piece lower in one
    // of their columns: card under them.
    const auto inked_in = [&](std::size_t top, std::size_t rows, bool open_above, bool on_card) {
        std::vector<std::uint8_t> dark(bw * rows, 0);
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t x = 0; x < bw; ++x) {
                const std::size_t i = (box.y0 + top + y) * width + box.x0 + x;
                dark[y * bw + x] = mask[i] == 1 && faces.labels[i] != label && blurred[i][0] <= ink ? 1 : 0;
            }
        const Components marks = components(dark, bw, rows);
        std::vector<std::uint8_t> clear(marks.sizes.size(), 1);
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t x = 0; x < bw; ++x)
                if ((y == 0 && !open_above) || x == 0 || y + 1 == rows || x + 1 == bw)
                    clear[marks.labels[y * bw + x]] = 0;
        if (on_card) {
            std::vector<std::uint8_t> card(marks.sizes.size(), 0);
            for (std::size_t x = 0; x < bw; ++x) {
                std::uint32_t above = 0;  // the last mark met going down this column
                for (std::size_t y = 0; y < rows; ++y) {
                    const std::uint32_t m = marks.labels[y * bw + x];
                    const std::size_t i = (box.y0 + top + y) * width + box.x0 + x;
                    if (m != 0) above = m;
                    else if (above != 0 && mask[i] == 1 && faces.labels[i] != 0 && faces.labels[i] != label)
                        card[above] = 1;
                }
            }
            for (std::size_t m = 0; m < clear.size(); ++m) clear[m] = clear[m] && card[m];
        }
        std::size_t inked = 0;
        for (std::uint32_t m = 1; m < marks.sizes.size(); ++m) inked += clear[m] ? marks.sizes[m] : 0;
        return inked;
    };
    // Within the face; and below it, as far again as the face is tall: a
    // number printed across a short card parts its face from the strip of
    // card under it. The dark shadow under a light foot has the floor, not
    // card, under it.
    const std::size_t height = mask.size() / width;
    std::size_t inked = inked_in(0, face_h, false, false);
    if (const std::size_t below = std::min(face_h, height - box.y1 - 1); below > 0)
        inked += inked_in(face_h, below, true, true);
    look.print = inked >= kPrintPixels && static_cast<double>(inked) >= kPrintShare * static_cast<double>(bw * face_h);

    // Whether the row between the piece's side at `from` and the outline at
    // `to` (stepping by `step`) holds at most one run of edge pixels: the
    // outline's own, blurred.
    const auto clear_to_outline = [&](std::size_t y, std::size_t from, std::size_t to, int step) {
        std::size_t runs = 0;
        bool in_edge = false;
        for (std::size_t x = from;; x = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) + step)) {
            const bool edge = gradient[y * width + x] > kShadowGradient;
            runs += edge && !in_edge ? 1 : 0;
            in_edge = edge;
            if (x == to) break;
        }
        return runs <= 1;
    };
    // The outline where the piece's sides lie on it in its lower half:
    // (y, x) of each side; and how many rows of its upper half stand within
    // the vessel, an edge of their own between a side and the outline.
    std::vector<std::array<double, 2>> lower_left, lower_right;
    std::size_t rows = 0, upper_rows = 0, upper_within = 0;
    const std::size_t lower_half = box.y0 + (box.y1 - box.y0) / 2;
    for (std::size_t y = box.y0; y <= box.y1; ++y) {
        const auto p = row_extent(piece.data() + y * width, width);
        const auto m = row_extent(mask.data() + y * width, width);
        if (!p || !m) continue;
        const bool left = p->first <= m->first || clear_to_outline(y, p->first - 1, m->first, -1);
        const bool right = p->second >= m->second || clear_to_outline(y, p->second + 1, m->second, 1);
        if (y < lower_half) {
            ++upper_rows;
            upper_within += !left && !right ? 1 : 0;
            continue;
        }
        ++rows;
        if (!left || !right) continue;
        lower_left.push_back({static_cast<double>(y), static_cast<double>(m->first)});
        lower_right.push_back({static_cast<double>(y), static_cast<double>(m->second)});
    }
    look.stands_within = upper_rows > 0 && 2 * upper_within >= upper_rows;
    look.outline_sides =
        rows > 0 && static_cast<double>(lower_left.size()) >= kOutlineSideRows * static_cast<double>(rows);
    if (!look.outline_sides) return look;

    // The silhouette's outline in the rows just above the piece, as a
    // straight line on each side (robust, as the axis line is fitted, so
    // that a shadow's bump beside the foot does not bend it), carried down
    // to those rows.
    const std::size_t reach = std::max(kOutlineFitRows, (box.y1 - box.y0) / 2);
    if (box.y0 < reach + kObjectBorder) return look;
    std::vector<std::array<double, 2>> left, right;
    for (std::size_t y = box.y0 - kObjectBorder - reach; y < box.y0 - kObjectBorder; ++y)
        if (const auto m = row_extent(mask.data() + y * width, width)) {
            left.push_back({static_cast<double>(y), static_cast<double>(m->first)});
            right.push_back({static_cast<double>(y), static_cast<double>(m->second)});
        }
    if (left.size() < kOutlineFitRows / 2 || lower_left.size() < 2) return look;
    // Each side keeps its direction, and lies where the line above leads
    // in the middle of those rows; or it lies farther out from the axis
    // (`sign` −1 on the left, +1 on the right).
    struct Side {
        bool goes_on = false, outside = false;
    };
    const auto side = [&](const std::vector<std::array<double, 2>>& above,
                          const std::vector<std::array<double, 2>>& below, double sign) {
        const CentreLine a = fit_centre_line(above), b = fit_centre_line(below);
        const double y = (below.front()[0] + below.back()[0]) / 2.0;
        const double carried = y - static_cast<double>(box.y0 - kObjectBorder);
        const double allow = kOutlineFollow + kOutlineFollowShare * carried;
        const double off = (b.b + b.k * y - a.b - a.k * y) * sign;
        return Side{std::abs(a.k - b.k) <= kOutlineTurn && std::abs(off) <= allow, off > allow};
    };
    const Side l = side(left, lower_left, -1.0), r = side(right, lower_right, 1.0);
    look.outline_goes_on = l.goes_on && r.goes_on;
    look.steps_out = l.outside && r.outside;
    return look;
}

}  // namespace

RowSpans row_spans(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    RowSpans out;
    check_size(mask.size(), width, height, "row spans: mask smaller than its image");
    for (std::size_t y = 0; y < height; ++y) {
        const auto extent = row_extent(mask.data() + y * width, width);
        if (out.spans.empty()) {
            if (!extent) continue;
            out.top = y;
        }
        out.spans.push_back(extent ? std::array{extent->first, extent->second} : std::array<std::size_t, 2>{1, 0});
    }
    while (!out.spans.empty() && out.spans.back()[0] > out.spans.back()[1]) out.spans.pop_back();
    return out;
}

std::vector<std::uint8_t> handle_openings(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                                          std::span<const Lab> blurred, std::span<const std::uint16_t> gradient) {
    const std::size_t n = width * height;
    check_size(mask.size(), width, height, "handle openings: mask smaller than its image");
    check_size(blurred.size(), width, height, "handle openings: image smaller than its size");
    check_size(gradient.size(), width, height, "handle openings: gradient smaller than its image");
    const auto area = static_cast<std::size_t>(std::count(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n), 1));

    std::vector<std::uint8_t> candidates(n, 0), inner(n, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row = y * width;
        const auto extent = row_extent(mask.data() + row, width);
        if (!extent) continue;
        const auto [first, last] = *extent;
        if (last - first < kMinOpeningSpan) continue;

        const auto background = background_beside(blurred.data() + row, width, first, last);
        if (!background) continue;
        const Lab& mean = *background;

        const double middle = (static_cast<double>(first) + static_cast<double>(last)) / 2.0;
        const double quarter = static_cast<double>(last - first) / 4.0;
        for (std::size_t x = first; x <= last; ++x) {
            const Lab& v = blurred[row + x];
            float d2 = 0.0f;
            for (std::size_t c = 0; c < 3; ++c) d2 += (v[c] - mean[c]) * (v[c] - mean[c]);
            if (!(std::sqrt(d2) < kOpeningColourDistance && gradient[row + x] <= kOpeningGradient)) continue;
            // The middle half of the row only where the opening found
            // beside it runs on into it (below).
            (std::abs(static_cast<double>(x) - middle) > quarter ? candidates : inner)[row + x] = 1;
        }
    }

    const Components parts = components(candidates, width, height);
    std::vector<std::uint8_t> open_outside(parts.sizes.size(), 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = y * width + x;
            const std::uint32_t label = parts.labels[i];
            if (label == 0 || open_outside[label]) continue;
            const bool border = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
            const bool beside_background = (x > 0 && mask[i - 1] != 1) || (x + 1 < width && mask[i + 1] != 1) ||
                                           (y > 0 && mask[i - width] != 1) || (y + 1 < height && mask[i + width] != 1);
            if (border || beside_background) open_outside[label] = 1;
        }

    std::vector<std::uint8_t> openings(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t label = parts.labels[i];
        if (label == 0 || open_outside[label]) continue;
        const std::size_t size = parts.sizes[label];
        if (size < kMinOpeningPixels || 2000 * size < area) continue;
        openings[i] = 1;
    }
    // An opening beside the body of a vessel whose handle widens its rows
    // reaches into the middle half of those rows: it runs on there, with
    // the backdrop's colour and no edge, as far as the body. What it runs
    // into stays enclosed by the vessel, or the opening keeps to its part
    // outside the middle.
    std::vector<std::size_t> grown, stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (openings[start] != 1) continue;
        const auto beside = [&](std::size_t i, auto&& visit) { for_each_neighbour(i, width, height, visit); };
        bool enclosed = true;
        grown.clear();
        stack.clear();
        const auto take = [&](std::size_t j) {
            if (inner[j] != 1) return;
            inner[j] = 0;
            grown.push_back(j);
            stack.push_back(j);
        };
        beside(start, take);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::size_t x = i % width, y = i / width;
            if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) enclosed = false;
            beside(i, [&](std::size_t j) {
                if (mask[j] != 1) enclosed = false;
                take(j);
            });
        }
        if (enclosed)
            for (const std::size_t j : grown) openings[j] = 1;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (openings[i] == 1) mask[i] = 0;
    return openings;
}

std::vector<std::uint8_t> openings_without_paint(std::span<const std::uint8_t> filled,
                                                 std::span<const std::uint8_t> openings, std::size_t width,
                                                 std::size_t height, std::span<const Lab> blurred) {
    const std::size_t n = width * height;
    check_size(filled.size(), width, height, "paint among openings: mask smaller than its image");
    check_size(openings.size(), width, height, "paint among openings: opening mask smaller than its image");
    check_size(blurred.size(), width, height, "paint among openings: image smaller than its size");
    std::vector<std::uint8_t> kept(openings.begin(), openings.begin() + static_cast<std::ptrdiff_t>(n));
    const Components pieces = components(kept, width, height);
    const std::size_t count = pieces.sizes.size();
    if (count <= 1) return kept;

    // How closely each piece matches the background beside its rows: the
    // mean of its pixels' distances, summed in index order.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> extents(height);
    std::vector<double> distance(count, 0.0);
    for (std::size_t y = 0; y < height; ++y) {
        extents[y] = row_extent(filled.data() + y * width, width);
        if (!extents[y]) continue;
        const Lab* row = blurred.data() + y * width;
        const auto background = background_beside(row, width, extents[y]->first, extents[y]->second);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t label = pieces.labels[y * width + x];
            if (label == 0 || !background) continue;
            float d2 = 0.0f;
            for (std::size_t c = 0; c < 3; ++c) d2 += (row[x][c] - (*background)[c]) * (row[x][c] - (*background)[c]);
            distance[label] += static_cast<double>(std::sqrt(d2));
        }
    }
    std::vector<std::uint8_t> loose(count, 0);
    for (std::uint32_t label = 1; label < count; ++label)
        if (distance[label] >= kLooseOpeningMatch * static_cast<double>(pieces.sizes[label])) loose[label] = 1;

    // The body's axis, through the middles of the rows' body runs with the
    // openings taken out, as the handles beside them are.
    std::vector<std::uint8_t> body(filled.begin(), filled.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        if (kept[i] == 1) body[i] = 0;
    std::vector<std::array<double, 2>> fit;  // (y, centre)
    for (std::size_t y = 0; y < height; ++y)
        if (const auto run = body_run(body.data() + y * width, width))
            fit.push_back({static_cast<double>(y),
                           (static_cast<double>(run->first) + static_cast<double>(run->second)) / 2.0});
    if (fit.size() < kMinOpeningAxisRows) return kept;
    const CentreLine axis = fit_centre_line(fit);

    // A handle spans its opening with a bar that is thin beside the
    // opening's height; a dot of paint lies within the wall, which beyond it
    // is about as wide as the dot is tall, or wider.
    const std::vector<std::uint8_t> unbridged = unbridged_openings(pieces, body, width, height, axis);

    // A loosely matched or unbridged piece of which three quarters or more
    // mirror across the axis to within the row's extent is paint inside the
    // outline.
    std::vector<std::uint8_t> suspect(count, 0);
    bool any = false;
    for (std::uint32_t label = 1; label < count; ++label)
        if (loose[label] == 1 || unbridged[label] == 1) {
            suspect[label] = 1;
            any = true;
        }
    if (!any) return kept;
    std::vector<std::size_t> inside(count, 0);
    for (std::size_t y = 0; y < height; ++y) {
        if (!extents[y]) continue;
        const double p = axis.k * static_cast<double>(y) + axis.b;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t label = pieces.labels[y * width + x];
            if (!suspect[label]) continue;
            const double mirror = 2.0 * p - (static_cast<double>(x) + 0.5);
            if (mirror >= static_cast<double>(extents[y]->first) && mirror < static_cast<double>(extents[y]->second + 1))
                ++inside[label];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t label = pieces.labels[i];
        if (suspect[label] && 4 * inside[label] >= 3 * pieces.sizes[label]) kept[i] = 0;
    }
    return kept;
}

CentreLine fit_centre_line(std::span<const std::array<double, 2>> fit) {
    const std::size_t count = fit.size();
    if (count == 0) return {};
    std::vector<double> sorted(count);
    for (std::size_t i = 0; i < count; ++i) sorted[i] = fit[i][1];
    std::sort(sorted.begin(), sorted.end());
    double b = sorted[count / 2];
    double k = 0.0;
    std::vector<double> residuals(count);
    for (int iteration = 0; iteration < 4; ++iteration) {
        for (std::size_t i = 0; i < count; ++i) residuals[i] = std::abs(fit[i][1] - b - k * fit[i][0]);
        sorted = residuals;
        std::sort(sorted.begin(), sorted.end());
        const double limit = 1.5 * sorted[count / 2] + 0.5;
        double inliers = 0.0, sy = 0.0, sc = 0.0, syy = 0.0, syc = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!(residuals[i] <= limit)) continue;
            const double y = fit[i][0];
            const double c = fit[i][1];
            inliers += 1.0;
            sy += y;
            sc += c;
            syy += y * y;
            syc += y * c;
        }
        const double det = inliers * syy - sy * sy;
        if (inliers < 4.0 || std::abs(det) < 1e-9) break;
        k = std::clamp((inliers * syc - sc * sy) / det, -0.36, 0.36);
        b = (sc - k * sy) / inliers;
    }
    return {b, k};
}

void clip_floor_shadows(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    check_size(mask.size(), width, height, "floor shadows: mask smaller than its image");
    struct Span {
        double y, first, end;
    };
    std::vector<Span> spans;
    for (std::size_t y = 0; y < height; ++y)
        if (const auto extent = row_extent(mask.data() + y * width, width))
            spans.push_back({static_cast<double>(y), static_cast<double>(extent->first),
                             static_cast<double>(extent->second + 1)});
    if (spans.empty()) return;

    const double y_first = spans.front().y;
    const double y_last = spans.back().y;
    const double y_cut = y_last - 0.35 * (y_last - y_first + 1.0);

    // The axis line is fitted to the centres of the body's piece of each row:
    // a handle beside the wall would pull it towards its side, and the
    // clipping would then cut into the lower body on the other side.
    std::vector<std::array<double, 2>> fit;  // (y, centre)
    for (const Span& s : spans) {
        if (!(s.y < y_cut)) continue;
        const auto body = body_run(mask.data() + static_cast<std::size_t>(s.y) * width, width);
        fit.push_back({s.y, (static_cast<double>(body->first) + static_cast<double>(body->second)) / 2.0});
    }
    if (fit.size() < kMinShadowFitRows) return;

    const CentreLine line = fit_centre_line(fit);
    const double b = line.b, k = line.k;

    double widest = 0.0;
    for (const Span& s : spans) widest = std::max(widest, s.end - s.first);
    const double margin = 0.015 * widest + 1.5;

    // The rows' spans before any is clipped, by row.
    std::vector<std::optional<std::pair<double, double>>> before(height);
    for (const Span& s : spans) before[static_cast<std::size_t>(s.y)] = std::pair{s.first, s.end};
    // A vessel is symmetric about its axis square to the axis, not along the
    // photograph's rows. When the axis leans (a rolled camera), the foot
    // reaches lower on one side, and there a row below the cut holds more
    // of the vessel than the same row on the other side: a pixel that the
    // row's own symmetry would cut is kept when its mirror image across the
    // axis line lies higher up, within the span its row had before the
    // clipping (up to the margin). On the other side the mirror lies lower,
    // where a shadow may widen the rows, and the row's symmetry holds. A
    // vertical axis keeps the row's symmetry alone.
    const double lean = 1.0 + k * k;
    const auto mirrored_inside = [&](double x, double y) {
        const double d = x - (k * (y - 0.5) + b);  // the row's offset from the axis
        const double mx = x - 2.0 * d / lean, my = y + 2.0 * k * d / lean;
        if (!(my < y) || !(my >= 0.0)) return false;
        const auto& span = before[saturating_cast<std::size_t>(my)];
        return span && mx >= span->first - margin && mx <= span->second + margin;
    };
    for (const Span& s : spans) {
        if (s.y < y_cut) continue;
        const double p = k * s.y + b;
        const double half = std::min(p - s.first, s.end - p) + margin;
        if (!(half > margin)) continue;
        std::uint8_t* row = mask.data() + static_cast<std::size_t>(s.y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            const double centre = static_cast<double>(x) + 0.5;
            if (!(std::abs(centre - p) > half)) continue;
            if (row[x] == 1 && mirrored_inside(centre, s.y + 0.5)) continue;
            row[x] = 0;
        }
    }
}

std::size_t clip_contact_shadow(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                                std::span<const Lab> blurred, std::span<const std::uint16_t> gradient,
                                bool keep_over_outline, std::vector<Doubt>* doubts) {
    check_size(mask.size(), width, height, "contact shadow: mask smaller than its image");
    check_size(blurred.size(), width, height, "contact shadow: image smaller than its size");
    check_size(gradient.size(), width, height, "contact shadow: gradient smaller than its image");
    const std::optional<LowerPart> part = lower_part(mask, width, height);
    if (!part) return 0;
    const std::size_t y_first = part->y_first, y_last = part->y_last;
    const std::size_t first_row = part->first_row;

    const auto chroma = [&](std::size_t i) { return chromaticity(blurred[i]); };
    // The backdrop's chromaticity beside the lower part: the median over the
    // background pixels of those rows that lie clear of the silhouette.
    BackdropSamples beside = backdrop_beside(mask, width, height, first_row, blurred, gradient);
    std::vector<float>&ca = beside.ca, &cb = beside.cb, &floor_lightness = beside.lightness;
    std::vector<std::uint16_t>& edges = beside.edges;
    if (ca.empty()) return 0;
    const auto median = [](std::vector<float>& v) {
        const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        return *mid;
    };
    // Only a smooth backdrop of one chromaticity (a plain, graded or swept
    // studio backdrop) tells a shadow by its colour; a room behind the vessel
    // does not.
    if (spread_10_90(ca) > kShadowChromaSpread || spread_10_90(cb) > kShadowChromaSpread) return 0;
    const auto rough = edges.begin() + static_cast<std::ptrdiff_t>(edges.size() * 9 / 10);
    std::nth_element(edges.begin(), rough, edges.end());
    if (*rough > kShadowBackdropGradient) return 0;
    const std::array<float, 2> backdrop{median(ca), median(cb)};

    // A shadow pixel: smooth, of the backdrop's chromaticity, no lighter
    // than the pixel the peel came from (the shadow darkens towards the foot)
    // and no lighter than the backdrop the peel started from (a shadow is
    // darker than the floor it lies on; a gentle brightening is not climbed).
    // Each peeled pixel remembers the lightness of that backdrop pixel, to
    // tell how much darker it is.
    std::vector<std::uint8_t> peeled(width * height, 0);
    std::vector<float> lit(width * height, 0.0f);
    std::vector<std::size_t> queue;
    const auto visit = [&](std::size_t i, std::size_t from) {
        if (mask[i] != 1 || peeled[i] || i / width < first_row) return;
        if (gradient[i] > kShadowGradient) return;
        if (blurred[i][0] > blurred[from][0] + kShadowLighter) return;
        const float origin = mask[from] == 1 ? lit[from] : blurred[from][0];
        if (!(blurred[i][0] <= origin)) return;
        const auto c = chroma(i);
        if (!(std::hypot(c[0] - backdrop[0], c[1] - backdrop[1]) <= kShadowChroma)) return;
        peeled[i] = 1;
        lit[i] = origin;
        queue.push_back(i);
    };
    const auto neighbours = [&](std::size_t i, auto&& f) { for_each_neighbour(i, width, height, f); };
    // Seeds: the smooth backdrop beside the lower part, in index order; only
    // the backdrop around the silhouette, not what shows through openings in
    // it (the floor the shadow lies on is outside the vessel).
    std::vector<std::uint8_t> enclosed(mask.begin(), mask.end());
    proxy::fill_holes(enclosed, width, height);
    for (std::size_t i = first_row * width; i < width * height; ++i)
        if (enclosed[i] != 1 && gradient[i] <= kShadowGradient) neighbours(i, [&](std::size_t j) { visit(j, i); });
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t i = queue[head];
        neighbours(i, [&](std::size_t j) { visit(j, i); });
    }
    const std::size_t reach = y_last - std::min(y_last, kShadowReach + (y_last - y_first) / 32);
    // Where the blur mixes the dark body into the backdrop, the peel follows
    // a pale fringe along the outline up from the shadow beside the foot, and
    // through it light paint that reaches the outline shaded to a few units
    // below the backdrop's lightness. The shadow on the floor is darker where
    // it lies: its core, the peel at least kShadowFaint darker than the
    // backdrop it started from, in pieces reaching the core's lowest rows,
    // begins at some row, and a fainter peel above that row may be the
    // fringe or such paint. Below it the shadow's faint edges go with it.
    {
        std::vector<std::uint8_t> core(width * height, 0);
        std::size_t core_last = 0;
        for (const std::size_t i : queue)
            if (lit[i] - blurred[i][0] >= kShadowFaint) {
                core[i] = 1;
                core_last = std::max(core_last, i / width);
            }
        const Components cores = components(core, width, height);
        // The core's lowest rows: those of the silhouette, or above them
        // where the silhouette ends in the shadow's faint edge.
        const std::size_t core_reach = core_last - std::min(core_last, y_last - reach);
        std::vector<std::uint8_t> on_floor(cores.sizes.size(), 0);
        for (std::size_t i = core_reach * width; i < width * height; ++i) on_floor[cores.labels[i]] = 1;
        on_floor[0] = 0;
        std::size_t core_top = height;
        for (std::size_t i = first_row * width; i < width * height && core_top == height; ++i)
            if (on_floor[cores.labels[i]]) core_top = i / width;
        // Of that peel only what the paint explains goes back. Paint lies on
        // the body: the light vessel pixels the peel did not enter form
        // pieces, and a piece is paint when some of it lies at least a pixel
        // within the reach of the dark body in its row (from the axis of the
        // rows above the peel; see `vessel_reach`). A light piece off the
        // body may be backdrop lighter than where the peel started (a sweep
        // brightens in bands) that the coarse region took in beside the limb:
        // nothing goes back from it unless it lies wholly along the outline.
        const auto faint = [&](std::size_t i) { return peeled[i] == 1 && core[i] != 1 && i / width < core_top; };
        std::vector<float> lits;
        for (const std::size_t i : queue)
            if (faint(i)) lits.push_back(lit[i]);
        std::vector<std::uint8_t> light(width * height, 0);
        if (!lits.empty()) {
            const auto tenth = lits.begin() + static_cast<std::ptrdiff_t>(lits.size() / 10);
            std::nth_element(lits.begin(), tenth, lits.end());
            for (std::size_t i = 0; i < width * height; ++i)
                light[i] = mask[i] == 1 && !peeled[i] && blurred[i][0] + kShadowFaint >= *tenth ? 1 : 0;
        }
        const Components lights = components(light, width, height);
        std::vector<std::array<double, 2>> fit;  // (y, centre)
        for (std::size_t y = 0; y < first_row; ++y)
            if (const auto run = body_run(mask.data() + y * width, width))
                fit.push_back({static_cast<double>(y),
                               (static_cast<double>(run->first) + static_cast<double>(run->second)) / 2.0});
        const CentreLine axis = fit_centre_line(fit);
        const auto offset = [&](std::size_t i) {
            const double p = axis.k * static_cast<double>(i / width) + axis.b;
            return std::abs(static_cast<double>(i % width) + 0.5 - p);
        };
        // The first and last column in each row of the pixels `take` picks.
        const auto extents = [&](auto&& take) {
            std::vector<std::optional<std::pair<std::size_t, std::size_t>>> extent(height);
            for (std::size_t i = 0; i < width * height; ++i) {
                if (!take(i)) continue;
                auto& e = extent[i / width];
                if (!e) e = std::pair{i % width, i % width};
                e->first = std::min(e->first, i % width);
                e->second = std::max(e->second, i % width);
            }
            return extent;
        };
        const std::vector<std::optional<double>> dark_reach = vessel_reach(
            extents([&](std::size_t i) { return mask[i] == 1 && !peeled[i] && !light[i]; }), axis, first_row);
        std::vector<std::uint8_t> on_body(lights.sizes.size(), 0);
        for (std::size_t i = 0; i < width * height; ++i) {
            const auto& r = dark_reach[i / width];
            if (light[i] && r && offset(i) + 1.0 < *r) on_body[lights.labels[i]] = 1;
        }
        on_body[0] = 0;
        // The vessel's reach in each row, from what the peel left, light
        // pieces off the body aside.
        const std::vector<std::optional<double>> reach_of_row = vessel_reach(
            extents([&](std::size_t i) {
                return mask[i] == 1 && !peeled[i] && (!light[i] || on_body[lights.labels[i]]);
            }),
            axis, first_row);
        const auto inside = [&](std::size_t i, double margin) {
            const auto& r = reach_of_row[i / width];
            return r && offset(i) <= *r + margin;
        };
        const auto within = [&](std::size_t i) { return inside(i, kPaintMargin); };
        // A light piece off the body wholly within that reach lies along
        // the outline (the blur's pale fringe, or paint there).
        std::vector<std::uint8_t> fringe(lights.sizes.size(), 1);
        for (std::size_t i = 0; i < width * height; ++i)
            if (light[i] && !within(i)) fringe[lights.labels[i]] = 0;
        // What goes back: the peel above the floor's core beside paint (or,
        // within the vessel's reach, beside such a piece along the outline),
        // and what is joined to it within the vessel's reach. A pixel inside
        // that reach by a pixel or more may be paint shaded as dark as the
        // shadow's core and joins whatever its lightness; at the reach's edge
        // the growth goes on only where the shading darkens, each pixel no
        // lighter than the one before it, so that it does not run down the
        // outline into a shadow climbing the limb below the paint. Beyond
        // that reach only the shading of paint on the body leads on, along
        // its row towards the outline, in the same way. A faint shadow
        // climbing the limb beside a dark body lies beside no such paint and
        // beyond the body's reach: it stays peel, and so does the backdrop
        // beside the limb.
        const auto givable = [&](std::size_t i) {
            return peeled[i] == 1 && i / width < core_top && (core[i] != 1 || inside(i, -1.0));
        };
        std::vector<std::uint8_t> paint(width * height, 0), along(width * height, 0);
        std::vector<std::size_t> painted;
        for (const std::size_t i : queue) {
            if (!givable(i)) continue;
            bool beside = false, beside_body = false;
            neighbours(i, [&](std::size_t j) {
                if (light[j] && blurred[j][0] + kShadowFaint >= lit[i] &&
                    (on_body[lights.labels[j]] || fringe[lights.labels[j]])) {
                    beside = true;
                    beside_body = beside_body || on_body[lights.labels[j]] == 1;
                }
            });
            if (!beside || (!beside_body && !within(i))) continue;
            paint[i] = 1;
            along[i] = beside_body ? 1 : 0;
            painted.push_back(i);
        }
        for (std::size_t head = 0; head < painted.size(); ++head) {
            const std::size_t i = painted[head];
            neighbours(i, [&](std::size_t j) {
                if (paint[j] || !givable(j)) return;
                if (within(j) && !inside(j, -1.0) && blurred[j][0] > blurred[i][0]) return;
                if (!within(j) && (!along[i] || j / width != i / width || blurred[j][0] > blurred[i][0])) return;
                paint[j] = 1;
                along[j] = along[i];
                painted.push_back(j);
            });
        }
        std::vector<std::size_t> kept;
        for (const std::size_t i : queue) {
            if (paint[i]) {
                peeled[i] = 0;
                continue;
            }
            kept.push_back(i);
        }
        queue = std::move(kept);
    }
    // The contact shadow lies on the floor under and beside the foot, so it
    // reaches the silhouette's lowest rows. A piece of the peel that does
    // not, entered from the backdrop higher up, is the vessel's own
    // neutral paint seen at its outline (white motifs on a dark body) and
    // stays vessel.
    const Components pieces = components(peeled, width, height);
    std::vector<std::uint8_t> low(pieces.sizes.size(), 0);
    for (std::size_t i = reach * width; i < width * height; ++i) low[pieces.labels[i]] = 1;
    low[0] = 0;
    // The shadow beside the foot can be parted from the shadow under it by
    // the foot's lower corner: a piece whose lowest row lies within or just
    // above the rows of the pieces under the foot lies on the same floor.
    std::size_t floor_top = height;
    std::vector<std::size_t> lowest(pieces.sizes.size(), 0);
    for (std::size_t i = first_row * width; i < width * height; ++i) {
        const std::uint32_t l = pieces.labels[i];
        if (!l) continue;
        lowest[l] = i / width;
        if (low[l]) floor_top = std::min(floor_top, i / width);
    }
    const std::size_t join = kShadowReach + (y_last - y_first) / 64;
    for (std::size_t l = 1; l < low.size(); ++l)
        if (lowest[l] + join >= floor_top) low[l] = 1;
    // The floor is seen only below the vessel and beside it, never through
    // it: a peeled pixel with the vessel's own outline below it in its
    // column lies on the vessel, and so does the peel above it there. A dark
    // body in the shade above its foot joins the shadow on the floor where
    // the two meet without an edge, and the peel entered it there; it stays
    // vessel. Below the peel, the vessel's outline is what the peel did not
    // take down to the floor (the backdrop, or the peeled shadow on it): it
    // holds an edge the peel did not cross, no lighter there than the peel
    // above it allows (the steep core of a shadow under the foot, darker
    // than the peel above it, is no outline), and nothing lighter than the
    // lightest of the floor beside the lower part (a card, a scale bar or a
    // disc standing under the foot is).
    const auto lightest_floor = floor_lightness.begin() + static_cast<std::ptrdiff_t>(floor_lightness.size() * 9 / 10);
    std::nth_element(floor_lightness.begin(), lightest_floor, floor_lightness.end());
    std::vector<std::uint8_t> over_outline(width * height, 0);
    // The row of the edge each such pixel lies over (the top of the edge
    // right below its stretch of peel).
    std::vector<std::size_t> edge_below(width * height, 0);
    if (keep_over_outline)
        for (std::size_t x = 0; x < width; ++x) {
            bool edge = false, over = false;
            float darkest_edge = 0.0f, lightest = 0.0f;
            std::size_t run = 0;  // unpeeled vessel pixels since the floor
            std::size_t edge_row = 0, over_row = 0;
            for (std::size_t y = height; y-- > first_row;) {
                const std::size_t i = y * width + x;
                if (mask[i] != 1) {
                    edge = over = false;
                    run = 0;
                } else if (peeled[i] != 1) {
                    lightest = run == 0 ? blurred[i][0] : std::max(lightest, blurred[i][0]);
                    ++run;
                    if (gradient[i] > kShadowGradient) {
                        darkest_edge = edge ? std::min(darkest_edge, blurred[i][0]) : blurred[i][0];
                        edge = true;
                        edge_row = y;
                    }
                } else {
                    const bool on = edge && blurred[i][0] <= darkest_edge + kShadowLighter &&
                                    lightest <= *lightest_floor + kShadowLighter;
                    if (on && !over) over_row = edge_row;
                    over = over || on;
                    if (over) {
                        over_outline[i] = 1;
                        edge_below[i] = over_row;
                    }
                    edge = false;
                    run = 0;
                }
            }
        }
    // The vessel's outline ends with the silhouette; an edge of the floor (a
    // table's front edge, a seam in the paper) runs on beyond it, and what
    // lies over it is a shadow on the floor. An edge that runs on beside one
    // side only leaves the peel over it in doubt.
    std::vector<std::uint8_t> sides_of_row(height, 0xFF);  // edge pixels beyond the silhouette: bit 0 left, 1 right
    // An edge across the rows: the lightness changes down the column by at
    // least kFloorEdgeStep units a pixel, twice as much as along the row.
    const auto across_rows = [&](std::size_t x, std::size_t y) {
        if (y == 0 || y + 1 >= height || x == 0 || x + 1 >= width) return false;
        const float dy = std::abs(blurred[(y + 1) * width + x][0] - blurred[(y - 1) * width + x][0]) / 2.0f;
        const float dx = std::abs(blurred[y * width + x + 1][0] - blurred[y * width + x - 1][0]) / 2.0f;
        return dy >= kFloorEdgeStep && dy >= 2.0f * dx;
    };
    const auto floor_edge_sides = [&](std::size_t r) {
        if (sides_of_row[r] != 0xFF) return sides_of_row[r];
        std::uint8_t sides = 0;
        for (std::size_t y = r > 0 ? r - 1 : 0; y <= std::min(height - 1, r + 1); ++y) {
            const auto extent = row_extent(mask.data() + y * width, width);
            if (!extent) continue;
            const std::uint8_t* m = mask.data() + y * width;
            for (std::size_t k = kShadowClear; k < kShadowClear + kFloorEdgeReach; ++k) {
                if (extent->first >= k && m[extent->first - k] != 1 && across_rows(extent->first - k, y)) sides |= 1;
                if (extent->second + k < width && m[extent->second + k] != 1 && across_rows(extent->second + k, y))
                    sides |= 2;
            }
        }
        sides_of_row[r] = sides;
        return sides;
    };
    std::optional<std::array<std::size_t, 2>> in_doubt;
    for (const std::size_t i : queue) {
        if (!over_outline[i]) continue;
        const std::uint8_t sides = floor_edge_sides(edge_below[i]);
        if (sides == 3) {
            over_outline[i] = 0;
        } else if (sides != 0) {
            const std::size_t y = i / width;
            in_doubt = in_doubt ? std::array{std::min((*in_doubt)[0], y), std::max((*in_doubt)[1], y)}
                                : std::array{y, y};
        }
    }
    // A few such pixels are the blurred outline's own fringe, which the
    // refinement settles; the vessel's surface peeled is a stretch of it.
    std::size_t area = 0, over_count = 0;
    for (std::size_t i = 0; i < width * height; ++i) area += mask[i] == 1 ? 1 : 0;
    for (const std::size_t i : queue) over_count += low[pieces.labels[i]] && over_outline[i] ? 1 : 0;
    if (static_cast<double>(over_count) < kSurfacePeeled * static_cast<double>(area))
        std::fill(over_outline.begin(), over_outline.end(), std::uint8_t{0});
    else if (in_doubt && doubts)
        doubts->push_back({Doubt::Kind::BodyOrShadow, (*in_doubt)[0], (*in_doubt)[1]});
    float darkest = 0.0f;
    std::vector<std::size_t> kept;
    for (const std::size_t i : queue) {
        if (!low[pieces.labels[i]] || over_outline[i]) {
            peeled[i] = 0;
            continue;
        }
        darkest = std::max(darkest, lit[i] - blurred[i][0]);
        kept.push_back(i);
    }
    queue = std::move(kept);
    // A shadow is markedly darker than the backdrop where it is strongest;
    // a pale fringe of backdrop along the outline is left to the refinement.
    if (darkest < kShadowDarker) return 0;
    for (const std::size_t i : queue) mask[i] = 0;
    return queue.size();
}

std::size_t clip_objects_in_front(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                                  std::span<const Lab> blurred, std::span<const std::uint16_t> gradient,
                                  std::vector<Doubt>* doubts) {
    check_size(mask.size(), width, height, "objects in front: mask smaller than its image");
    check_size(blurred.size(), width, height, "objects in front: image smaller than its size");
    check_size(gradient.size(), width, height, "objects in front: gradient smaller than its image");
    const std::optional<LowerPart> part = lower_part(mask, width, height);
    if (!part) return 0;
    const std::size_t y_first = part->y_first, y_last = part->y_last;
    const std::size_t first_row = part->first_row;
    const auto chroma = [&](std::size_t i) { return chromaticity(blurred[i]); };
    // The backdrop beside the lower part, clear of the silhouette: its
    // chromaticity and lightness; only a smooth backdrop of one
    // chromaticity (a studio backdrop) tells an object on it by its colour.
    BackdropSamples beside = backdrop_beside(mask, width, height, first_row, blurred, gradient);
    std::vector<float>&ca = beside.ca, &cb = beside.cb, &lightness = beside.lightness;
    std::vector<std::uint16_t>& edges = beside.edges;
    if (ca.empty()) return 0;
    // Percentiles by selection: the samples run to many thousands.
    const auto percentile = [](std::vector<float>& v, std::size_t tenths) {
        const auto at = v.begin() + static_cast<std::ptrdiff_t>(v.size() * tenths / 10);
        std::nth_element(v.begin(), at, v.end());
        return *at;
    };
    const auto rough = edges.begin() + static_cast<std::ptrdiff_t>(edges.size() * 9 / 10);
    std::nth_element(edges.begin(), rough, edges.end());
    if (*rough > kShadowBackdropGradient) return 0;
    if (percentile(ca, 9) - percentile(ca, 1) > kShadowChromaSpread ||
        percentile(cb, 9) - percentile(cb, 1) > kShadowChromaSpread)
        return 0;
    const std::array<float, 2> backdrop{percentile(ca, 5), percentile(cb, 5)};
    // The lightest of the backdrop there (its 90th percentile): a sweep
    // brightens towards the camera.
    const float light = percentile(lightness, 9);

    // Pieces lighter than any of that backdrop and of its chromaticity
    // (white or light-grey paper), smooth inside.
    std::vector<std::uint8_t> pale(width * height, 0);
    for (std::size_t i = first_row * width; i < width * height; ++i) {
        if (mask[i] != 1 || gradient[i] > kShadowGradient || blurred[i][0] < light + kObjectLighter) continue;
        const auto c = chroma(i);
        if (std::hypot(c[0] - backdrop[0], c[1] - backdrop[1]) <= kShadowChroma) pale[i] = 1;
    }
    const Components pieces = components(pale, width, height);
    if (pieces.sizes.size() < 2) return 0;
    const std::vector<ComponentBox> boxes = component_boxes(pieces, width);
    const std::size_t area = static_cast<std::size_t>(std::count(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(width * height), 1));
    const std::size_t reach = y_last - std::min(y_last, kShadowReach + (y_last - y_first) / 32);
    std::size_t removed = 0;
    for (std::uint32_t label = 1; label < pieces.sizes.size(); ++label) {
        const ComponentBox& b = boxes[label];
        // Standing on the floor in front of the vessel: reaching the
        // silhouette's lowest rows, below the vessel's body, large enough.
        if (b.y1 < reach || b.y0 <= first_row || static_cast<double>(pieces.sizes[label]) < kObjectShare * static_cast<double>(area))
            continue;
        // The piece with what it encloses (the number printed on a card).
        std::vector<std::uint8_t> piece(width * height, 0);
        for (std::size_t y = b.y0; y <= b.y1; ++y)
            for (std::size_t x = b.x0; x <= b.x1; ++x)
                if (pieces.labels[y * width + x] == label) piece[y * width + x] = 1;
        proxy::fill_holes(piece, width, height);
        // The vessel above it in nearly every column.
        std::size_t columns = 0, covered = 0;
        for (std::size_t x = b.x0; x <= b.x1; ++x) {
            std::size_t y = b.y0;
            while (y <= b.y1 && piece[y * width + x] != 1) ++y;
            if (y > b.y1) continue;
            ++columns;
            std::size_t above = y;
            while (above > 0 && mask[(above - 1) * width + x] == 1 && piece[(above - 1) * width + x] != 1 &&
                   gradient[(above - 1) * width + x] > kShadowGradient)
                --above;
            if (above > 0 && mask[(above - 1) * width + x] == 1) ++covered;
        }
        if (columns == 0 || static_cast<double>(covered) < kObjectColumns * static_cast<double>(columns)) continue;
        // The vessel's own light foot, stem, band or dipped base looks much
        // the same in the same place, and a vessel cut short is worse than a
        // card kept: the piece goes only where the photograph shows a card.
        // A card carries print. Narrower than the vessel, it stands against
        // the vessel beside it with edges of its own; below the vessel's
        // foot or wider than it, its sides take the silhouette's outline
        // away from the vessel's, which a printed band at the foot
        // continues. A foot without print stays vessel; the rest that the
        // photograph does not tell apart stays vessel in doubt.
        const PieceLook look = look_of_piece(mask, piece, pieces, label, width, b, blurred, gradient);
        // Without print, a piece that stands within the vessel above and
        // alone below it, where the outline steps in from the vessel's, is a
        // card narrower than the foot standing in front of it: its lower
        // edge lies below the foot. A panel on the foot ends with the foot.
        const bool in_front = look.stands_within && look.outline_sides && !look.outline_goes_on;
        if (!(look.print || in_front) || (look.outline_sides && look.outline_goes_on)) {
            if (doubts && (look.print || !look.outline_sides || look.steps_out))
                doubts->push_back({look.steps_out && !look.print ? Doubt::Kind::FootOrStand
                                                                 : Doubt::Kind::FootOrObjectInFront,
                                   b.y0, b.y1});
            continue;
        }
        // Without print the piece may yet be the vessel's own (a white foot
        // ring set in, white glaze pooled at the foot, a white stem): it
        // goes, in doubt.
        if (!look.print && doubts) doubts->push_back({Doubt::Kind::FootOrObjectInFront, b.y0, b.y1, false});
        // The piece goes, with its blurred border within the silhouette.
        std::vector<std::uint8_t> grown = piece;
        for (std::size_t step = 0; step < kObjectBorder; ++step) {
            std::vector<std::uint8_t> next = grown;
            for (std::size_t i = 0; i < width * height; ++i) {
                if (grown[i] == 1 || mask[i] != 1 || gradient[i] <= kShadowGradient) continue;
                const std::size_t x = i % width, y = i / width;
                if ((x > 0 && grown[i - 1] == 1) || (x + 1 < width && grown[i + 1] == 1) ||
                    (y > 0 && grown[i - width] == 1) || (y + 1 < height && grown[i + width] == 1))
                    next[i] = 1;
            }
            grown = std::move(next);
        }
        for (std::size_t i = 0; i < width * height; ++i)
            if (grown[i] == 1 && mask[i] == 1) {
                mask[i] = 0;
                ++removed;
            }
    }
    return removed;
}

std::optional<std::array<std::size_t, 2>> light_rows_below(std::span<const std::uint8_t> mask, std::size_t width,
                                                           std::size_t height, std::span<const Lab> blurred,
                                                           std::span<const std::uint16_t> gradient) {
    check_size(mask.size(), width, height, "light rows below: mask smaller than its image");
    check_size(blurred.size(), width, height, "light rows below: image smaller than its size");
    check_size(gradient.size(), width, height, "light rows below: gradient smaller than its image");
    const std::optional<LowerPart> part = lower_part(mask, width, height);
    if (!part) return std::nullopt;
    const std::size_t y_last = part->y_last;
    // Only a smooth backdrop of one chromaticity tells light by lightness.
    BackdropSamples beside = backdrop_beside(mask, width, height, part->first_row, blurred, gradient);
    if (beside.ca.empty()) return std::nullopt;
    if (spread_10_90(beside.ca) > kShadowChromaSpread || spread_10_90(beside.cb) > kShadowChromaSpread)
        return std::nullopt;
    // The width of the silhouette's lowest rows.
    std::size_t left = width, right = 0;
    for (std::size_t y = y_last - std::min(y_last, kLightFootRows - 1); y <= y_last; ++y)
        if (const auto e = row_extent(mask.data() + y * width, width)) {
            left = std::min(left, e->first);
            right = std::max(right, e->second);
        }
    if (right < left + 2 * kShadowClear + kLightMinWidth) return std::nullopt;
    const std::size_t wide = right + 1 - left, beyond = std::max<std::size_t>(4, wide / 4);
    // Row by row down from there, as far as the foot is wide or half the
    // silhouette is tall: the backdrop beside the foot's width (clear of
    // the silhouette's blur) against the pixels under it.
    const std::size_t rows_down = std::max(wide, (y_last - part->y_first) / 2);
    std::size_t light_rows = 0, last = 0, misses = 0;
    std::vector<float> backdrop;
    for (std::size_t y = y_last + 1; y < height && y <= y_last + rows_down; ++y) {
        backdrop.clear();
        const std::size_t row = y * width;
        for (std::size_t k = kShadowClear + 1; k <= kShadowClear + beyond; ++k) {
            if (left >= k && mask[row + left - k] != 1) backdrop.push_back(blurred[row + left - k][0]);
            if (right + k < width && mask[row + right + k] != 1) backdrop.push_back(blurred[row + right + k][0]);
        }
        if (backdrop.size() < 4) break;
        const auto middle = backdrop.begin() + static_cast<std::ptrdiff_t>(backdrop.size() / 2);
        std::nth_element(backdrop.begin(), middle, backdrop.end());
        std::size_t under = 0, light = 0;
        for (std::size_t x = left + kShadowClear; x + kShadowClear <= right; ++x) {
            ++under;
            const std::size_t i = row + x;
            light += mask[i] != 1 && gradient[i] <= kShadowGradient && blurred[i][0] >= *middle + kLightBelow ? 1 : 0;
        }
        if (2 * light >= under) {
            ++light_rows;
            last = y;
            misses = 0;
        } else if (++misses > kLightGap) {
            break;
        }
    }
    if (light_rows < std::max(kLightRows, (y_last - part->y_first) / 50)) return std::nullopt;
    return std::array{y_last + 1, last};
}

std::optional<std::array<std::size_t, 2>> block_under_foot(std::span<const std::uint8_t> mask, std::size_t width,
                                                           std::size_t height) {
    check_size(mask.size(), width, height, "block under the foot: mask smaller than its image");
    const std::optional<LowerPart> part = lower_part(mask, width, height);
    if (!part) return std::nullopt;
    // From the lowest row up through the lower part: the first row whose
    // extent two rows up lies inside it by more than kBlockStep on both
    // sides.
    for (std::size_t y = part->y_last; y >= part->first_row + 2 && y >= 2; --y) {
        const auto below = row_extent(mask.data() + y * width, width);
        const auto above = row_extent(mask.data() + (y - 2) * width, width);
        if (!below || !above) return std::nullopt;
        const double in_left = static_cast<double>(above->first) - static_cast<double>(below->first);
        const double in_right = static_cast<double>(below->second) - static_cast<double>(above->second);
        if (!(in_left > kBlockStep && in_right > kBlockStep)) continue;
        // The block's top: this row, or the one between when it is as wide.
        const auto between = row_extent(mask.data() + (y - 1) * width, width);
        const std::size_t top =
            between && between->first <= below->first + 1 && between->second + 1 >= below->second ? y - 1 : y;
        const std::size_t tall = part->y_last + 1 - top, wide = below->second + 1 - below->first;
        if (static_cast<double>(tall) < kBlockTall * static_cast<double>(wide)) return std::nullopt;
        // Its sides stand upright over a stretch of its rows, as a box's
        // or a drum's do; the rim of a foot's disc is short.
        std::vector<double> lefts, rights;
        for (std::size_t r = top; r <= part->y_last; ++r)
            if (const auto e = row_extent(mask.data() + r * width, width)) {
                lefts.push_back(static_cast<double>(e->first));
                rights.push_back(static_cast<double>(e->second));
            }
        const double allow = kBlockSide + kBlockSideShare * static_cast<double>(wide);
        const auto middle = [](std::vector<double> side) {
            std::nth_element(side.begin(), side.begin() + static_cast<std::ptrdiff_t>(side.size() / 2), side.end());
            return side[side.size() / 2];
        };
        const double left = middle(lefts), right = middle(rights);
        std::size_t run = 0, longest = 0;
        for (std::size_t k = 0; k < lefts.size(); ++k) {
            run = std::abs(lefts[k] - left) <= allow && std::abs(rights[k] - right) <= allow ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (static_cast<double>(longest) < kBlockUpright * static_cast<double>(wide)) return std::nullopt;
        return std::array{top, part->y_last};
    }
    return std::nullopt;
}

void open(std::span<std::uint8_t> mask, std::size_t width, std::size_t height) {
    check_size(mask.size(), width, height, "open: mask smaller than its image");
    std::vector<std::uint8_t> complement = erode(mask, width, height, 1);
    for (auto& f : complement) f = f == 1 ? 0 : 1;
    const std::vector<std::uint8_t> shrunk = erode(complement, width, height, 1);
    for (std::size_t i = 0; i < width * height; ++i) mask[i] = shrunk[i] == 1 ? 0 : 1;
}

std::optional<MaskDetection> detect_mask_with_doubts(const Texture& photo) {
    auto found = detect_vessel_with_doubts(photo);
    if (!found) return std::nullopt;
    const std::vector<std::uint8_t>& flags = found->mask;
    if (flags.size() * 4 != photo.width * photo.height * 4) invariant_failed("texture size mismatch");
    return MaskDetection{mask::mask_image(photo.width, photo.height, [&](std::size_t i) { return flags[i] == 1; }),
                         std::move(found->doubts)};
}

std::optional<Texture> detect_mask(const Texture& photo) {
    auto found = detect_mask_with_doubts(photo);
    if (!found) return std::nullopt;
    return std::move(found->mask);
}

std::optional<Texture> remove_background(const Texture& photo) {
    const auto flags = detect_vessel(photo);
    if (!flags) return std::nullopt;
    Texture out = photo;
    for (std::size_t i = 0; i < flags->size(); ++i)
        if ((*flags)[i] != 1) std::fill_n(out.data.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, 255);
    return out;
}

}  // namespace ostrel::detect
