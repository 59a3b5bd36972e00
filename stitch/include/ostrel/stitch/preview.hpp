#pragma once
// Previews of the photographs of a multi-view set, each prepared on its
// own: the levelled photograph with its masks, the outline and radius
// profile of the vessel, the camera values found for it and a small
// unrolling of what that photograph alone shows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/prep/error.hpp"
#include "ostrel/prep/rectify.hpp"
#include "ostrel/prep/stitch_options.hpp"
#include "ostrel/prep/stitch_view.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel {
struct Prepared;
}

namespace ostrel::stitch {

struct ViewPreview {
    std::optional<Cap> rim;    // rim ellipse of the levelled view
    std::optional<Cap> foot;   // foot ellipse of the levelled view
    Texture photo;             // the levelled photograph
    std::vector<std::uint8_t> mask;  // body flags, one byte per levelled pixel: 1 inside the body, else 0
    std::vector<std::uint8_t> handle_flags;  // one byte per levelled pixel, 1 on removed handle pixels
    std::vector<std::pair<double, double>> outline;  // per row from outline_row0: (cx − left x, right x − cx)
    std::vector<double> left;   // left radius per profile row
    std::vector<double> right;  // right radius per profile row
    Texture unrolling;          // what this photograph alone shows, ± the largest view angle
    double axis_x = 0.0;        // axis column of the levelled image
    double axis_deg = 0.0;      // angle of the symmetry axis in the photograph (the roll)
    double tilt_deg = 0.0;      // camera tilt of the levelled view
    double focal_35mm = 0.0;    // 35 mm equivalent; infinite when orthographic
    Line axis;                  // the imaged axis in pixels of the full-size photograph
    double cy = 0.0;            // camera-height row of the levelled image
    std::size_t outline_row0 = 0;
    double focal_px = 0.0;      // focal length in levelled pixels = camera distance; infinite when orthographic
    double row0 = 0.0;          // first profile row
    double scale = 1.0;         // working-copy width / photograph width
    Handedness handles = Handedness::None;
    FocalSource focal_source = FocalSource::Default;
    bool tilt_measured = true;  // false when the levelling assumed the level camera's 0°
    // The measured tilt rests on a foot ellipse that a belly's underside can
    // show as well (see `Rectification::tilt_uncertain`).
    bool tilt_uncertain = false;
    // The joint refinement of all photographs rebuilt this view at the
    // camera it fitted: the tilt comes from that fit, and the rim and foot
    // ellipses were fitted again afterwards in the view levelled by it.
    bool joint_refined = false;
};

// One result per input view, in input order: its preview, or the error
// that kept it from being prepared (or the joint refinement's error).
// When the joint refinement rebuilt the views, every preview says so.
std::vector<std::expected<ViewPreview, prep::Error>> previews(std::span<const View> views,
                                                              const StitchOptions& options);
// The same with the views handed over: each is taken as its own working
// copy (reduced when larger), so that no second copy is made.
std::vector<std::expected<ViewPreview, prep::Error>> previews(std::vector<View>&& views,
                                                              const StitchOptions& options);
// The same with view i made by `make(i)` each time it is needed (for its
// preparation, and again when the joint refinement rebuilds it), so that
// the photographs of a large set need not all be copied at once. `make`
// must give the same view each time.
std::vector<std::expected<ViewPreview, prep::Error>> previews(std::size_t count,
                                                              const std::function<View(std::size_t)>& make,
                                                              const StitchOptions& options);

// Whether the preview's camera tilt is an assumption rather than a
// measurement: not given (`tilt_given` false), a perspective view, and
// the levelling kept the level camera's 0° because neither a rim nor a foot
// ellipse was found, or because those found fitted no tilt well enough.
bool tilt_assumed(const ViewPreview& preview, bool tilt_given);
// Whether the preview's measured camera tilt is uncertain: not given, and
// read from a foot ellipse that the underside of a wide belly can show too.
bool tilt_uncertain(const ViewPreview& preview, bool tilt_given);

// The preview of one prepared view at `scale`; consumes the view.
ViewPreview view_preview(Prepared&& prepared, double scale, const StitchOptions& options);

}  // namespace ostrel::stitch
