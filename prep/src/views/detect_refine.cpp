// Vessel detection at the photograph's full resolution: the erosion, the
// working mask scaled up, its outline refined by a watershed on the
// photograph's colour edges, the largest piece, and the hole filling that
// leaves the handle openings open.
//
// The full-resolution steps run inside the box around the scaled-up mask,
// grown by the outer erosion's radius and two pixels more and clipped to the
// photograph. Beyond that radius the outer erosion already makes every pixel
// background, so nothing outside the box can change. Inside it each step
// gives exactly what it gives over the whole photograph: positions are the
// photograph's (the nearest-pixel lookups into the working size, the clamped
// neighbours of the colour smoothing), and a box edge that is not an edge of
// the photograph goes on as background beyond it (unset for the mask, set
// for its complement), where an edge of the photograph counts as set for
// both, as the erosion's border rule wants.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "ostrel/core/invariant.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/prep/detect.hpp"
#include "rows.hpp"

namespace ostrel::detect {

namespace {

void require_flags(std::size_t have, std::size_t width, std::size_t height, const char* what) {
    if (have < width * height) invariant_failed(what);
}

// Keeps, along one line of `count` flags `stride` apart, the set flags whose
// runs of set flags to either side are longer than r. Beyond its start and
// its end the line goes on set (a run reaching that end is unbounded) or
// unset. `Complement` erodes the flags that are not set instead.
template <bool Complement>
void erode_line(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t stride, std::ptrdiff_t r,
                bool set_before, bool set_after) {
    const auto n = static_cast<std::ptrdiff_t>(count);
    const auto step = static_cast<std::ptrdiff_t>(stride);
    const auto set = [&](std::ptrdiff_t i) { return (in[i * step] == 1) != Complement; };
    std::ptrdiff_t last_unset = set_before ? -r - 1 : -1;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const bool on = set(i);
        if (!on) last_unset = i;
        out[i * step] = on && i - last_unset > r ? 1 : 0;
    }
    std::ptrdiff_t next_unset = set_after ? n + r : n;
    for (std::ptrdiff_t i = n; i-- > 0;) {
        if (!set(i)) next_unset = i;
        if (next_unset - i <= r) out[i * step] = 0;
    }
}

// The refinement keeps one byte a pixel of its box: first the two row
// erosions (bit 0: the scaled-up mask by the inner radius, bit 1: its
// complement by the outer radius), then the label in bits 0 and 1 (2 vessel,
// 1 background, 0 undecided), the queued flag and a flag for the pixels on
// the box's edge.
constexpr std::uint8_t kCellLabel = 3;
constexpr std::uint8_t kCellQueued = 4;
constexpr std::uint8_t kCellEdge = 8;

// Columns are swept in runs of this many, row by row within a run, so that
// each task reads whole cache lines.
constexpr std::size_t kColumnRun = 64;

template <class F>
void for_each_column_run(std::size_t width, F&& body) {
    const std::size_t runs = (width + kColumnRun - 1) / kColumnRun;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) body(k * kColumnRun, std::min(width, (k + 1) * kColumnRun));
    });
}

// The column half of the refinement's two erosions over columns x0 … x1 − 1
// of its box, whose bytes hold the row erosions; it turns them into the
// labels with the box-edge flag. The forward sweep adds its verdicts as bits
// 2 and 3, the backward sweep makes the labels. Each sweep counts the set
// flags of a column up to the pixel, at most radius + 1 (the cap) of them; a
// pixel is kept when the count reaches the cap from both sides. Beyond the
// top and bottom the mask counts as set where the box edge is the
// photograph's (the count starts full), else as unset; its complement always
// counts as set. Written so that the compiler sweeps many columns at once;
// `Count` holds the caps.
struct ColumnSweep {
    std::uint8_t* cell;
    std::size_t width, height, x0, x1;
    bool mask_above, mask_below;

    template <class Count>
    void label(Count cap_in, Count cap_out) const {
        constexpr Count kEdgeFlag = kCellEdge;
        const std::size_t k = x1 - x0;
        std::array<Count, kColumnRun> run_in{}, run_out{}, edge_column{};
        for (std::size_t c = 0; c < k; ++c) edge_column[c] = x0 + c == 0 || x0 + c + 1 == width ? kEdgeFlag : 0;
        std::fill_n(run_in.begin(), k, mask_above ? cap_in : 0);
        std::fill_n(run_out.begin(), k, cap_out);
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* row = cell + y * width + x0;
            for (std::size_t c = 0; c < k; ++c) {
                const std::uint8_t b = row[c];
                const Count ri = (b & 1) ? std::min<Count>(run_in[c] + 1, cap_in) : Count{0};
                const Count ro = (b & 2) ? std::min<Count>(run_out[c] + 1, cap_out) : Count{0};
                run_in[c] = ri;
                run_out[c] = ro;
                row[c] = static_cast<std::uint8_t>(b | (ri == cap_in ? 4 : 0) | (ro == cap_out ? 8 : 0));
            }
        }
        std::fill_n(run_in.begin(), k, mask_below ? cap_in : 0);
        std::fill_n(run_out.begin(), k, cap_out);
        for (std::size_t y = height; y-- > 0;) {
            std::uint8_t* row = cell + y * width + x0;
            const Count edge_row = y == 0 || y + 1 == height ? kEdgeFlag : 0;
            for (std::size_t c = 0; c < k; ++c) {
                const std::uint8_t b = row[c];
                const Count ri = (b & 1) ? std::min<Count>(run_in[c] + 1, cap_in) : Count{0};
                const Count ro = (b & 2) ? std::min<Count>(run_out[c] + 1, cap_out) : Count{0};
                run_in[c] = ri;
                run_out[c] = ro;
                const bool inner = (b & 4) && ri == cap_in;
                const bool outer = (b & 8) && ro == cap_out;
                const Count label = inner ? Count{2} : (outer ? Count{1} : Count{0});
                row[c] = static_cast<std::uint8_t>(label | edge_row | edge_column[c]);
            }
        }
    }
};

// The working line (column or row) nearest to full-resolution line x, of n
// working lines over `full`: min(x × n / full, n − 1).
std::size_t nearest_working_line(std::size_t x, std::size_t n, std::size_t full) {
    return std::min(x * n / full, n - 1);
}

// The working column (or row) nearest to each of `count` full-resolution
// ones from `first` on.
std::vector<std::size_t> nearest_working(std::size_t first, std::size_t count, std::size_t n, std::size_t full) {
    std::vector<std::size_t> out(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = nearest_working_line(first + k, n, full);
    return out;
}

// The full-resolution lines [first, last] whose nearest working line lies
// in [lo, hi]; nothing when none does.
std::optional<std::pair<std::size_t, std::size_t>> lines_onto(std::size_t lo, std::size_t hi, std::size_t n,
                                                               std::size_t full) {
    std::optional<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t x = 0; x < full; ++x) {
        const std::size_t k = nearest_working_line(x, n, full);
        if (k < lo || k > hi) continue;
        if (!out) out = std::pair{x, x};
        out->second = x;
    }
    return out;
}

// An empty box (nothing set) in a width × height frame.
BoxedMask empty_box(std::size_t width, std::size_t height) {
    BoxedMask out;
    out.width = width;
    out.height = height;
    return out;
}

// The box around the working mask scaled up to width × height, grown by
// `margin` and clipped to the frame; flags not yet allocated.
BoxedMask box_around(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh, std::size_t width,
                     std::size_t height, std::size_t margin) {
    std::size_t x0 = ww, x1 = 0, y0 = hh, y1 = 0;
    for (std::size_t y = 0; y < hh; ++y)
        for (std::size_t x = 0; x < ww; ++x)
            if (working[y * ww + x] == 1) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x0 > x1 || y0 > y1) return empty_box(width, height);
    const auto columns = lines_onto(x0, x1, ww, width);
    const auto rows_ = lines_onto(y0, y1, hh, height);
    if (!columns || !rows_) return empty_box(width, height);
    BoxedMask out = empty_box(width, height);
    out.left = columns->first > margin ? columns->first - margin : 0;
    out.top = rows_->first > margin ? rows_->first - margin : 0;
    out.box_width = std::min(columns->second + margin + 1, width) - out.left;
    out.box_height = std::min(rows_->second + margin + 1, height) - out.top;
    return out;
}

// ---------------------------------------------------------------- growth costs

// Colour of (x, y) smoothed by the 3 × 3 binomial kernel (1 2 1 / 2 4 2 /
// 1 2 1, over 16), coordinates clamped to the photograph, times 16: an
// integer per channel. Divided by 16 it is exactly the weighted sum in
// single precision, whatever the order of its terms, since every partial sum
// is a multiple of 1/16 below 256.
std::array<int, 3> smoothed_colour16(const Texture& photo, std::size_t x, std::size_t y) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const std::array<std::size_t, 3> xs{x > 0 ? x - 1 : 0, x, std::min(x + 1, w - 1)};
    const std::array<std::size_t, 3> ys{y > 0 ? y - 1 : 0, y, std::min(y + 1, h - 1)};
    constexpr std::array<int, 3> kWeights{1, 2, 1};
    std::array<int, 3> c{};
    for (std::size_t j = 0; j < 3; ++j) {
        const std::uint8_t* row = photo.pixel(0, ys[j]);
        for (std::size_t i = 0; i < 3; ++i) {
            const std::uint8_t* p = row + xs[i] * 4;
            const int k = kWeights[j] * kWeights[i];
            for (std::size_t ch = 0; ch < 3; ++ch) c[ch] += k * p[ch];
        }
    }
    return c;
}

// The largest growth cost: the smoothed colours lie in 0 … 255, so the six
// squared differences add up to at most 6 × 255², and 8 × √(6 × 255²) is
// 4996.96.
constexpr std::uint32_t kMaxCost = 4996;

// Growth cost of (x, y): 8 × the length of the smoothed colour's central
// differences, neighbours clamped to the photograph, in single precision.
// Each difference and its square are exact, so only the order of the six
// additions matters: red, green, blue across, then down.
std::uint16_t edge_cost(const Texture& photo, std::size_t x, std::size_t y) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    const auto l = smoothed_colour16(photo, x > 0 ? x - 1 : 0, y);
    const auto r = smoothed_colour16(photo, std::min(x + 1, w - 1), y);
    const auto u = smoothed_colour16(photo, x, y > 0 ? y - 1 : 0);
    const auto d = smoothed_colour16(photo, x, std::min(y + 1, h - 1));
    float sum = 0.0f;
    for (std::size_t c = 0; c < 3; ++c) {
        const float across = static_cast<float>(r[c] - l[c]) / 16.0f;
        sum += across * across;
    }
    for (std::size_t c = 0; c < 3; ++c) {
        const float down = static_cast<float>(d[c] - u[c]) / 16.0f;
        sum += down * down;
    }
    const auto cost = saturating_cast<std::uint32_t>(8.0f * std::sqrt(sum));
    if (cost > kMaxCost) invariant_failed("refine: growth cost beyond its bound");
    return static_cast<std::uint16_t>(cost);
}

// ---------------------------------------------------------------- pieces

// The runs of pixels of one value in a w × h image, row by row, and the
// 4-connected pieces they form: two runs of neighbouring rows that share a
// column are in one piece.
struct RunPieces {
    std::vector<std::uint32_t> first;  // per row, its first run; one more entry ends the last row
    std::vector<std::uint32_t> x0;     // runs in raster order: columns x0 … x1 − 1 of their row
    std::vector<std::uint32_t> x1;
    std::vector<std::uint32_t> piece;  // per run, the first run of its piece (in raster order)

    std::size_t runs() const { return x0.size(); }
    std::size_t length(std::size_t r) const { return x1[r] - x0[r]; }
};

// Calls run(x0, x1) for every run of `value` in a row of w pixels, left to right.
template <class F>
void for_each_run(const std::uint8_t* row, std::size_t w, std::uint8_t value, F&& run) {
    std::size_t x = 0;
    while (x < w) {
        while (x < w && row[x] != value) ++x;
        if (x == w) break;
        const std::size_t start = x;
        while (x < w && row[x] == value) ++x;
        run(start, x);
    }
}

std::uint32_t find_piece(std::vector<std::uint32_t>& parent, std::uint32_t r) {
    while (parent[r] != r) {
        parent[r] = parent[parent[r]];
        r = parent[r];
    }
    return r;
}

// The runs are found row by row on the pool; the pieces are joined on the
// calling thread, one step per pair of touching runs.
RunPieces run_pieces(const std::uint8_t* flags, std::size_t w, std::size_t h, std::uint8_t value) {
    RunPieces p;
    std::vector<std::uint32_t> count(h + 1, 0);
    rows::for_each_row(h, [&](std::size_t y) {
        std::uint32_t k = 0;
        for_each_run(flags + y * w, w, value, [&](std::size_t, std::size_t) { ++k; });
        count[y] = k;
    });
    p.first.assign(h + 1, 0);
    for (std::size_t y = 0; y < h; ++y) p.first[y + 1] = p.first[y] + count[y];
    const std::size_t total = p.first[h];
    p.x0.resize(total);
    p.x1.resize(total);
    rows::for_each_row(h, [&](std::size_t y) {
        std::uint32_t r = p.first[y];
        for_each_run(flags + y * w, w, value, [&](std::size_t a, std::size_t b) {
            p.x0[r] = static_cast<std::uint32_t>(a);
            p.x1[r] = static_cast<std::uint32_t>(b);
            ++r;
        });
    });
    // Each piece's root is its smallest run.
    p.piece.resize(total);
    for (std::size_t r = 0; r < total; ++r) p.piece[r] = static_cast<std::uint32_t>(r);
    for (std::size_t y = 1; y < h; ++y) {
        std::uint32_t i = p.first[y - 1];
        std::uint32_t j = p.first[y];
        const std::uint32_t i_end = p.first[y];
        const std::uint32_t j_end = p.first[y + 1];
        while (i < i_end && j < j_end) {
            if (p.x0[i] < p.x1[j] && p.x0[j] < p.x1[i]) {
                const std::uint32_t a = find_piece(p.piece, i);
                const std::uint32_t b = find_piece(p.piece, j);
                if (a != b) p.piece[std::max(a, b)] = std::min(a, b);
            }
            if (p.x1[i] < p.x1[j]) ++i;
            else ++j;
        }
    }
    for (std::size_t r = 0; r < total; ++r) p.piece[r] = p.piece[p.piece[r]];  // roots come first
    return p;
}

void check_box(const BoxedMask& mask) {
    if (mask.flags.size() != mask.box_width * mask.box_height) invariant_failed("boxed mask: flags do not fill the box");
    if (mask.left + mask.box_width > mask.width || mask.top + mask.box_height > mask.height)
        invariant_failed("boxed mask: box beyond the frame");
    if (mask.flags.size() > std::numeric_limits<std::uint32_t>::max())
        invariant_failed("boxed mask: box too large for 32-bit pixel indices");
}

}  // namespace

// ---------------------------------------------------------------- erosion

std::vector<std::uint8_t> erode(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                std::size_t radius) {
    const std::size_t n = width * height;
    require_flags(mask.size(), width, height, "erode: mask smaller than its image");
    if (radius == 0) return {mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n)};
    // A radius beyond every line behaves like one just beyond the longest.
    const auto r = static_cast<std::ptrdiff_t>(std::min(radius, std::max(width, height)));
    FillVector<std::uint8_t> across;
    across.resize(n);
    rows::for_each_row(height, [&](std::size_t y) {
        erode_line<false>(mask.data() + y * width, across.data() + y * width, width, 1, r, true, true);
    });
    std::vector<std::uint8_t> out = rows::large_vector<std::uint8_t>(n);
    for_each_column_run(width, [&](std::size_t x0, std::size_t x1) {
        for (std::size_t x = x0; x < x1; ++x) erode_line<false>(across.data() + x, out.data() + x, height, width, r, true, true);
    });
    return out;
}

// ---------------------------------------------------------------- scale-up

std::vector<std::uint8_t> scale_up(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                   std::size_t out_width, std::size_t out_height) {
    require_flags(mask.size(), width, height, "scale up: mask smaller than its image");
    std::vector<std::uint8_t> out = rows::large_vector<std::uint8_t>(out_width * out_height);
    if (width == 0 || height == 0) return out;
    const std::vector<std::size_t> columns = nearest_working(0, out_width, width, out_width);
    rows::for_each_row(out_height, [&](std::size_t y) {
        const std::uint8_t* in = mask.data() + std::min(y * height / out_height, height - 1) * width;
        std::uint8_t* o = out.data() + y * out_width;
        for (std::size_t x = 0; x < out_width; ++x) o[x] = in[columns[x]];
    });
    return out;
}

BandRadii band_radii(std::size_t width, std::size_t height, std::size_t ww, std::size_t hh) {
    const double s = static_cast<double>(std::max(width, height)) / static_cast<double>(std::max(ww, hh));
    return {saturating_cast<std::size_t>(std::ceil(3.0 * s)) + 1, saturating_cast<std::size_t>(std::ceil(1.5 * s)) + 1};
}

// ---------------------------------------------------------------- boxed masks

BoxedMask BoxedMask::whole(std::span<const std::uint8_t> flags, std::size_t width, std::size_t height) {
    require_flags(flags.size(), width, height, "boxed mask: flags smaller than the frame");
    BoxedMask out = empty_box(width, height);
    out.box_width = width;
    out.box_height = height;
    out.flags.resize(width * height);
    for (std::size_t i = 0; i < width * height; ++i) out.flags[i] = flags[i] == 1 ? 1 : 0;
    return out;
}

// n zero bytes made on the pool in the background: a task allocates and
// zeroes them (faulting in the pages) while the caller goes on.
class FrameBytes {
public:
    explicit FrameBytes(std::size_t n) {
        group_.run([this, n] { bytes_ = rows::large_vector<std::uint8_t>(n); });
    }
    FrameBytes(const FrameBytes&) = delete;
    FrameBytes& operator=(const FrameBytes&) = delete;
    ~FrameBytes() {
        try {
            group_.wait();
        } catch (...) {  // an allocation that failed and was never asked for
        }
    }

    // The bytes, to the first caller only; waits for them (or makes them,
    // when no other thread has started the task).
    std::optional<std::vector<std::uint8_t>> take() {
        if (taken_.exchange(true)) return std::nullopt;
        group_.wait();
        return std::move(bytes_);
    }

private:
    tbb::task_group group_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<bool> taken_{false};
};

std::vector<std::uint8_t> BoxedMask::frame() const {
    check_box(*this);
    std::optional<std::vector<std::uint8_t>> prepared;
    if (frame_bytes) prepared = frame_bytes->take();
    std::vector<std::uint8_t> out =
        prepared && prepared->size() == width * height ? std::move(*prepared) : rows::large_vector<std::uint8_t>(width * height);
    rows::for_each_row(box_height, [&](std::size_t y) {
        std::memcpy(out.data() + (top + y) * width + left, flags.data() + y * box_width, box_width);
    });
    return out;
}

std::size_t BoxedMask::count() const {
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), std::uint8_t{1}));
}

// ---------------------------------------------------------------- refinement

BoxedMask refine_in_box(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh, const Texture& photo,
                        std::span<const std::uint8_t> background) {
    const std::size_t w = photo.width;
    const std::size_t h = photo.height;
    if (photo.data.size() / 4 != w * h || photo.data.size() % 4 != 0) invariant_failed("texture size mismatch");
    require_flags(working.size(), ww, hh, "refine: working mask smaller than its size");
    if (!background.empty()) require_flags(background.size(), ww, hh, "refine: background mask smaller than its size");
    if (w == 0 || h == 0 || ww == 0 || hh == 0) return empty_box(w, h);

    // The undecided band: about three working pixels into the coarse region
    // and one and a half out of it. Beyond the outer radius from the scaled-up
    // mask every pixel is background.
    const BandRadii radii = band_radii(w, h, ww, hh);
    BoxedMask out = box_around(working, ww, hh, w, h, radii.outer + 2);
    const std::size_t bw = out.box_width;
    const std::size_t bh = out.box_height;
    const std::size_t n = bw * bh;
    if (n == 0) return out;
    if (n > std::numeric_limits<std::uint32_t>::max()) invariant_failed("refine: box too large for 32-bit pixel indices");
    out.frame_bytes = std::make_shared<FrameBytes>(w * h);
    const std::size_t longest = std::max(w, h);
    const auto r_in = static_cast<std::ptrdiff_t>(std::min(radii.inner, longest));
    const auto r_out = static_cast<std::ptrdiff_t>(std::min(radii.outer, longest));

    FillVector<std::uint8_t> cell;
    cell.resize(n);
    const std::vector<std::size_t> columns = nearest_working(out.left, bw, ww, w);
    const bool mask_left = out.left == 0;  // beyond the photograph's edge the mask counts as set
    const bool mask_right = out.left + bw == w;
    const bool mask_above = out.top == 0;
    const bool mask_below = out.top + bh == h;

    // Scale-up and the erosions along the rows. Rows with the same working
    // row are alike.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bh, 16), [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<std::uint8_t> line(bw), inner(bw), outer(bw);
        std::size_t done = hh;  // the working row of the last row made here
        const std::uint8_t* last = nullptr;
        for (std::size_t y = range.begin(); y != range.end(); ++y) {
            std::uint8_t* row = cell.data() + y * bw;
            const std::size_t wy = nearest_working_line(out.top + y, hh, h);
            if (wy == done) {
                std::memcpy(row, last, bw);
                last = row;
                continue;
            }
            const std::uint8_t* in = working.data() + wy * ww;
            for (std::size_t x = 0; x < bw; ++x) line[x] = in[columns[x]];
            erode_line<false>(line.data(), inner.data(), bw, 1, r_in, mask_left, mask_right);
            erode_line<true>(line.data(), outer.data(), bw, 1, r_out, true, true);
            for (std::size_t x = 0; x < bw; ++x) row[x] = static_cast<std::uint8_t>(inner[x] | (outer[x] << 1));
            done = wy;
            last = row;
        }
    });

    // The erosions along the columns, in place, and the labels.
    const auto cap_in = static_cast<std::uint32_t>(r_in + 1);
    const auto cap_out = static_cast<std::uint32_t>(r_out + 1);
    for_each_column_run(bw, [&](std::size_t x0, std::size_t x1) {
        const ColumnSweep sweep{cell.data(), bw, bh, x0, x1, mask_above, mask_below};
        if (std::max(cap_in, cap_out) <= 0xFF)
            sweep.label<std::uint8_t>(static_cast<std::uint8_t>(cap_in), static_cast<std::uint8_t>(cap_out));
        else
            sweep.label<std::uint32_t>(cap_in, cap_out);
    });

    // Band pixels on known background are decided before the growth.
    if (!background.empty()) {
        rows::for_each_row(bh, [&](std::size_t y) {
            const std::uint8_t* in = background.data() + nearest_working_line(out.top + y, hh, h) * ww;
            std::uint8_t* row = cell.data() + y * bw;
            for (std::size_t x = 0; x < bw; ++x)
                if (!(row[x] & kCellLabel) && in[columns[x]] == 1) row[x] |= 1;
        });
    }

    // Costs of the undecided pixels, and the seeds: undecided pixels beside
    // a decided one, listed per run of rows in raster order. Beyond a box
    // edge inside the photograph lies decided background.
    FillVector<std::uint16_t> cost;
    cost.resize(n);
    constexpr std::size_t kSeedRows = 16;
    std::vector<std::vector<std::uint32_t>> seeds((bh + kSeedRows - 1) / kSeedRows);
    tbb::parallel_for(std::size_t{0}, seeds.size(), [&](std::size_t chunk) {
        const std::size_t y_end = std::min(bh, (chunk + 1) * kSeedRows);
        for (std::size_t y = chunk * kSeedRows; y < y_end; ++y) {
            const std::uint8_t* row = cell.data() + y * bw;
            const auto decided = [&](std::size_t j) { return (cell[j] & kCellLabel) != 0; };
            for (std::size_t x = 0; x < bw; ++x) {
                if (row[x] & kCellLabel) continue;
                const std::size_t i = y * bw + x;
                cost[i] = edge_cost(photo, out.left + x, out.top + y);
                const bool seed = (x > 0 ? decided(i - 1) : !mask_left) || (x + 1 < bw ? decided(i + 1) : !mask_right) ||
                                  (y > 0 ? decided(i - bw) : !mask_above) || (y + 1 < bh ? decided(i + bw) : !mask_below);
                if (seed) seeds[chunk].push_back(static_cast<std::uint32_t>(i));
            }
        }
    });

    // Growth: cost first, then the order of entry. A pixel enters with a cost
    // never below the one being served, so a first-in first-out list per cost
    // serves the entries in exactly that order.
    std::vector<std::vector<std::uint32_t>> queue(kMaxCost + 1);
    for (const auto& run : seeds)
        for (const std::uint32_t i : run) {
            cell[i] |= kCellQueued;
            queue[cost[i]].push_back(i);
        }
    seeds = {};
    const auto vessel = [&](std::size_t j) { return (cell[j] & kCellLabel) == 2; };
    for (std::uint32_t c = 0; c <= kMaxCost; ++c) {
        for (std::size_t k = 0; k < queue[c].size(); ++k) {
            const std::size_t i = queue[c][k];
            const auto grow = [&](std::size_t j) {
                if (cell[j] & (kCellLabel | kCellQueued)) return;  // decided or queued
                cell[j] |= kCellQueued;
                queue[std::max<std::uint32_t>(cost[j], c)].push_back(static_cast<std::uint32_t>(j));
            };
            if (!(cell[i] & kCellEdge)) {
                // Inside the box all four neighbours exist.
                const bool v = vessel(i - 1) || vessel(i + 1) || vessel(i - bw) || vessel(i + bw);
                cell[i] = static_cast<std::uint8_t>((v ? 2 : 1) | kCellQueued);
                grow(i - 1);
                grow(i + 1);
                grow(i - bw);
                grow(i + bw);
                continue;
            }
            const std::size_t x = i % bw;
            const std::size_t y = i / bw;
            const bool v = (x > 0 && vessel(i - 1)) || (x + 1 < bw && vessel(i + 1)) || (y > 0 && vessel(i - bw)) ||
                           (y + 1 < bh && vessel(i + bw));
            cell[i] = static_cast<std::uint8_t>((v ? 2 : 1) | kCellQueued | kCellEdge);
            if (x > 0) grow(i - 1);
            if (x + 1 < bw) grow(i + 1);
            if (y > 0) grow(i - bw);
            if (y + 1 < bh) grow(i + bw);
        }
        queue[c] = {};
    }

    rows::for_each_row(bh, [&](std::size_t y) {
        for (std::size_t i = y * bw, e = i + bw; i < e; ++i) cell[i] = (cell[i] & kCellLabel) == 2 ? 1 : 0;
    });
    out.flags = std::move(cell);
    return out;
}

std::size_t count_over(const BoxedMask& mask, std::span<const std::uint8_t> flags, std::size_t ww, std::size_t hh) {
    check_box(mask);
    require_flags(flags.size(), ww, hh, "count over: working flags smaller than their size");
    if (mask.box_width * mask.box_height == 0 || ww == 0 || hh == 0) return 0;
    const std::vector<std::size_t> columns = nearest_working(mask.left, mask.box_width, ww, mask.width);
    std::size_t count = 0;
    for (std::size_t y = 0; y < mask.box_height; ++y) {
        const std::uint8_t* in = flags.data() + nearest_working_line(mask.top + y, hh, mask.height) * ww;
        const std::uint8_t* row = mask.flags.data() + y * mask.box_width;
        for (std::size_t x = 0; x < mask.box_width; ++x) count += row[x] == 1 && in[columns[x]] == 1 ? 1 : 0;
    }
    return count;
}

std::vector<std::uint8_t> refine(std::span<const std::uint8_t> working, std::size_t ww, std::size_t hh,
                                 const Texture& photo) {
    return refine_in_box(working, ww, hh, photo).frame();
}

// ---------------------------------------------------------------- largest piece and holes

void keep_largest_component(BoxedMask& mask) {
    check_box(mask);
    const std::size_t w = mask.box_width;
    const std::size_t h = mask.box_height;
    std::uint8_t* flags = mask.flags.data();
    const RunPieces p = run_pieces(flags, w, h, 1);
    if (p.runs() == 0) return;  // no vessel pixel: unchanged
    // Pieces in the raster order of their first pixel; of equal ones the last.
    std::vector<std::size_t> size(p.runs(), 0);
    for (std::size_t r = 0; r < p.runs(); ++r) size[p.piece[r]] += p.length(r);
    std::size_t kept = 0;
    for (std::size_t r = 0; r < p.runs(); ++r)
        if (p.piece[r] == r && size[r] >= size[kept]) kept = r;
    rows::for_each_row(h, [&](std::size_t y) {
        std::uint8_t* row = flags + y * w;
        for (std::uint32_t r = p.first[y]; r < p.first[y + 1]; ++r)
            if (p.piece[r] != kept) std::memset(row + p.x0[r], 0, p.length(r));
    });
}

void fill_holes_except(BoxedMask& mask, std::span<const std::uint8_t> openings, std::size_t ww, std::size_t hh) {
    check_box(mask);
    require_flags(openings.size(), ww, hh, "fill holes: opening mask smaller than its size");
    const std::size_t w = mask.box_width;
    const std::size_t h = mask.box_height;
    if (w * h == 0) return;
    std::uint8_t* flags = mask.flags.data();

    // Background pieces that reach the box's border are outside: a box edge
    // inside the frame borders on the background around the box, which
    // reaches the frame's border. The other pieces are holes.
    const RunPieces p = run_pieces(flags, w, h, 0);
    std::vector<std::uint8_t> outside(p.runs(), 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::uint32_t r = p.first[y]; r < p.first[y + 1]; ++r)
            if (y == 0 || y + 1 == h || p.x0[r] == 0 || p.x1[r] == w) outside[p.piece[r]] = 1;

    // A hole that holds an opening pixel (the nearest working pixel is one)
    // stays background; the others are filled.
    std::vector<std::uint8_t> kept_open(p.runs(), 0);
    const auto opening_end = openings.begin() + static_cast<std::ptrdiff_t>(ww * hh);
    if (std::find(openings.begin(), opening_end, 1) != opening_end) {
        const std::vector<std::size_t> columns = nearest_working(mask.left, w, ww, mask.width);
        std::vector<std::uint8_t> run_open(p.runs(), 0);
        rows::for_each_row(h, [&](std::size_t y) {
            const std::uint8_t* row = openings.data() + nearest_working_line(mask.top + y, hh, mask.height) * ww;
            for (std::uint32_t r = p.first[y]; r < p.first[y + 1]; ++r) {
                if (outside[p.piece[r]]) continue;
                for (std::size_t x = p.x0[r]; x < p.x1[r] && !run_open[r]; ++x) run_open[r] = row[columns[x]] == 1 ? 1 : 0;
            }
        });
        for (std::size_t r = 0; r < p.runs(); ++r)
            if (run_open[r]) kept_open[p.piece[r]] = 1;
    }
    rows::for_each_row(h, [&](std::size_t y) {
        std::uint8_t* row = flags + y * w;
        for (std::uint32_t r = p.first[y]; r < p.first[y + 1]; ++r) {
            const std::uint32_t piece = p.piece[r];
            if (!outside[piece] && !kept_open[piece]) std::memset(row + p.x0[r], 1, p.length(r));
        }
    });
}

void fill_holes_except(std::span<std::uint8_t> mask, std::size_t width, std::size_t height,
                       std::span<const std::uint8_t> openings, std::size_t ww, std::size_t hh) {
    require_flags(mask.size(), width, height, "fill holes: mask smaller than its image");
    BoxedMask boxed = BoxedMask::whole(mask, width, height);
    fill_holes_except(boxed, openings, ww, hh);
    std::copy(boxed.flags.begin(), boxed.flags.end(), mask.begin());
}

}  // namespace ostrel::detect
