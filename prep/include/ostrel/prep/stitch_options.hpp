#pragma once
// The settings of one multi-view stitch or one set of per-photograph
// previews: the focal setting and the options the stitching reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// The focal setting of a multi-view stitch: automatic (EXIF, else 135 mm,
// possibly refined from the loop of views), a fixed 35 mm equivalent in
// millimetres, or an orthographic (parallel) projection.
struct Focal {
    enum class Kind : std::uint8_t { Auto = 0, Fixed = 1, Orthographic = 2 };
    Kind kind = Kind::Auto;
    double mm = 0.0;  // only for Fixed

    static constexpr Focal automatic() { return {Kind::Auto, 0.0}; }
    static constexpr Focal fixed(double mm) { return {Kind::Fixed, mm}; }
    static constexpr Focal orthographic() { return {Kind::Orthographic, 0.0}; }

    // "Auto", "Fixed(50.0)", "Orthographic".
    std::string debug() const;

    bool operator==(const Focal&) const = default;
};

// The diagnostic lines the stitching and the view preparation write to
// standard error. The program sets them from its environment variables,
// read once; the libraries never read the environment themselves.
struct StitchDiagnostics {
    bool stitch = false;      // the stitch's lines and its adjustment's (OSTREL_STITCH_DEBUG)
    bool candidates = false;  // the offset candidates of every matched pair (OSTREL_STITCH_DEBUG2)
    bool profiles = false;    // the shared-profile lines; the previews' adjustment lines (OSTREL_PROXY_DEBUG)
    bool rectify = false;     // the levelling's scores, candidates and band cue (OSTREL_RECTIFY_DEBUG)

    bool operator==(const StitchDiagnostics&) const = default;
};

// The options of one stitch, with the command line's defaults.
struct StitchOptions {
    Focal focal;                    // for photographs without their own focal length
    std::size_t reference = 0;      // index of the reference view
    double max_view_angle = 80.0;   // degrees from a view's centre beyond which content is not used
    std::size_t blend_levels = 5;   // multi-band blending levels, 0 = hard seams
    std::size_t min_inliers = 8;    // fewest inlier matches for a pair of views to be used
    std::size_t max_size = 2000;    // longer side of the working copies, 0 = full resolution
    bool remove_handles = true;     // remove handles from the masks (photographs that keep them excepted)
    bool elastic = true;            // apply the elastic correction
    bool use_xfeat = false;         // use the external matcher instead of the built-in one
    // The external matcher's whole command line as the program was given it
    // (OSTREL_XFEAT_CMD); none, or one that gives no word, searches the
    // matcher's script instead.
    std::optional<std::string> xfeat_command;
    StitchDiagnostics diagnostics;
    bool view_unrollings = true;    // keep each placed view's own unrolling in the result

    bool operator==(const StitchOptions&) const = default;
};

}  // namespace ostrel
