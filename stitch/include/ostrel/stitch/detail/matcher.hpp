#pragma once
// Features are not looked for in the photographs themselves: each prepared
// view is first resampled into an arc-length patch, an image in which a step
// across is a fixed distance around the vessel and a step down a fixed
// distance along its profile curve. On such patches one painted motif looks
// nearly the same in every photograph, whatever its angle to the camera, so
// a plain 2D detector and matcher can compare them.
//
// Image coordinates: pixel (i, j) covers [i, i + 1) × [j, j + 1); rows grow
// downwards. Profile row k of a view sits at the rectified row
// row0 + k + 0.5. A surface angle theta is measured from the view centre
// (the axis as the camera sees it), positive towards the right outline.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/prep/rectify.hpp"
#include "ostrel/render/texture.hpp"
#include "ostrel/stitch/matcher.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::matcher {

// The matcher's view of one prepared photograph. It borrows everything and
// owns nothing: the prepared view must outlive it.
//
// The prepared views always give equal radius lists of at least two
// entries. Should a view break that, it is read as if the radius lists were
// as long as the shorter one, and a profile row beyond a list's end repeats
// its last entry (0 for an empty list); slopes are read only when both slope
// lists hold an entry, else they are 0. No read leaves a list.
struct SurfaceView {
    const Texture* image = nullptr;           // the rectified photograph, W × H
    std::span<const std::uint8_t> body;       // W × H: nonzero inside the vessel body
    std::span<const std::uint8_t> excluded;   // W × H: 1 on removed handle pixels
    const Rectification* rect = nullptr;      // maps a rectified point back into the photograph
    std::span<const double> left, right;      // radius per profile row (pixels from the axis)
    std::span<const double> left_slope, right_slope;  // radius change per rectified row, or empty
    double cx = 0.0;        // axis column of the rectified image
    double cy = 0.0;        // rectified row at the camera's height
    double distance = 0.0;  // camera to axis in rectified pixels; not finite = orthographic
    double row0 = 0.0;      // rectified row at which the profile starts

    // The view of a prepared photograph: its levelled photograph, body and
    // handle flags, rectification, radius and slope profiles and geometry.
    static SurfaceView of(const Prepared& prepared);

    // Number of profile rows as read (the shorter radius list).
    std::size_t rows() const;
    // (left, right) radius at a real rectified row, interpolated between
    // profile rows and held at the ends.
    std::pair<double, double> radii(double row) const;
    // Whether the surface point at angle theta and rectified row faces the
    // camera, with a margin of 1.5° before the limb.
    bool visible(double theta, double row) const;
    // The rectified image position of the surface point (theta, row).
    std::pair<double, double> image_xy(double theta, double row) const;
    // Whether a rectified point lies on the body and off removed handles.
    bool inside_body(double x, double y) const;
};

// The fractional profile row at arc length s in a table of cumulative arc
// lengths: 0 for a table of fewer than two entries or s ≤ 0, the last index
// at or beyond the last entry.
double s_to_row(std::span<const double> arc, double s);

// A feature located on the vessel's surface.
struct MatchedKeypoint {
    double theta = 0.0;  // surface angle from the view centre, radians
    double t = 0.0;      // normalised height: (rectified row − row0) / profile rows
    double x = 0.0;      // rectified image position
    double y = 0.0;
    double src_x = 0.0;  // photograph position
    double src_y = 0.0;

    bool operator==(const MatchedKeypoint&) const = default;
};

// The view's surface unrolled: circumferential distance across, profile arc
// length down. Column j and row i stand for the angle
// (j + 0.5 − width / 2) / (scale · r) and the arc length (i + 0.5) / scale,
// r being the patch radius at that arc length. Pixels whose surface point is
// not seen are 128 in all channels.
struct ArcPatch {
    std::vector<double> arc;         // cumulative arc length per profile row (at least 2 entries)
    std::vector<double> radius;      // radius for the horizontal scale per profile row
    std::vector<std::uint8_t> rgb;   // width × height × 3
    std::vector<std::uint8_t> grey;  // width × height
    std::size_t width = 0;           // at least 8
    std::size_t height = 0;          // at least 8
    double scale = 1.0;              // patch pixels per rectified pixel of surface distance, ≤ 1
    double max_angle = 0.0;          // radians covered on each side of the view centre
    double row0 = 0.0;               // the view's row0 when built

    // The patch of a view covering ±max_view_angle degrees, at most
    // max_patch pixels wide and 4 · max_patch / 3 high. Rows are computed in
    // parallel; the result does not depend on the number of threads.
    static ArcPatch build(const SurfaceView& view, double max_view_angle, std::size_t max_patch);

    // The surface point at patch position (x, y), when it lies at least
    // `margin` patch pixels inside the covered band, faces the camera that
    // much further out, has body all around it and maps into the photograph.
    std::optional<MatchedKeypoint> to_keypoint(const SurfaceView& view, double x, double y, double margin) const;

    // The patch radius at a fractional profile row.
    double radius_at(double e) const;
};

// Matched features of a set of views.
struct MatchOutput {
    // Per view, in view order, its kept keypoints.
    std::vector<std::vector<MatchedKeypoint>> keypoints;
    // Matched view pairs (i, j) with their (index in keypoints[i], index in
    // keypoints[j]) matches.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::vector<std::pair<std::size_t, std::size_t>>>> pairs;
    // What produced the matches: "none", "builtin-akaze-arclen" or the
    // external matcher's name.
    std::string method;
};

// A binary feature descriptor in 64 bytes; two are compared by the number
// of bits in which they differ.
using Descriptor = std::array<std::uint8_t, 64>;

// The number of differing bits of two descriptors.
unsigned hamming(const Descriptor& a, const Descriptor& b);

// Brute-force matches of two descriptor lists: (k, m) for every A[k] whose
// nearest B[m] is clearly nearer than the second nearest (0.8 × second >
// best) and whose nearest in A, in turn, is A[k]. Of equal distances the
// first wins, so a tie between the best two rejects A[k]. Ordered by k.
std::vector<std::pair<std::size_t, std::size_t>> match_descriptors(std::span<const Descriptor> a,
                                                                   std::span<const Descriptor> b);

// Matches the views of a stitch: one arc-length patch per view (±
// max_view_angle degrees, at most max_patch pixels wide), then either the
// built-in binary features or the external matcher, started from
// `xfeat_command` when that gives a command (see `match_xfeat`). The
// built-in path never fails; the external one returns its error text.
std::expected<MatchOutput, std::string> extract_and_match(std::span<const SurfaceView> views, bool use_xfeat,
                                                          double max_view_angle, std::size_t max_patch,
                                                          const std::optional<std::string>& xfeat_command);

// The built-in path: binary features on each grey patch, kept where they
// lie well inside the visible body, matched between every pair of views.
MatchOutput match_builtin(std::span<const SurfaceView> views, std::span<const ArcPatch> patches);
// The same, each view's patch (as `ArcPatch::build` makes it) built only
// for its own detection and dropped after it.
MatchOutput match_builtin(std::span<const SurfaceView> views, double max_view_angle, std::size_t max_patch);

// The external path: the patches go to a worker process, whose reply is
// located back on the views. `patches` holds one patch per view, in order.
// The worker is the whole command line `xfeat_command` (OSTREL_XFEAT_CMD,
// which the program reads) when that gives at least one word, else the
// matcher's script run by a Python interpreter.
std::expected<MatchOutput, std::string> match_xfeat(std::span<const SurfaceView> views,
                                                    std::span<const ArcPatch> patches,
                                                    const std::optional<std::string>& xfeat_command);

}  // namespace ostrel::matcher
