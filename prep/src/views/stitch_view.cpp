/*
 * Prints a view's overrides and handedness as text, and reduces a view to a size limit before it
 * is prepared. working_view makes the decision: it borrows the caller's view when no reduction is
 * needed and otherwise builds a smaller one. The two helpers after it turn that result into a copy
 * or write it back in place.
 */
#include "ostrel/prep/stitch_view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/core/numeric.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/prep/stitch_image.hpp"

namespace ostrel {

namespace {

std::string optional_number(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", text::debug_number(*v)) : std::string("None");
}

}  // namespace

std::string ViewOverrides::debug() const {
    return fmt::format("ViewOverrides {{ axis: {}, tilt_deg: {}, focal_35mm: {}, keep_handles: {} }}",
                       ostrel::debug(axis), optional_number(tilt_deg), optional_number(focal_35mm), keep_handles);
}

std::string debug(Handedness side) {
    switch (side) {
    case Handedness::None: return "None";
    case Handedness::Left: return "Left";
    case Handedness::Right: return "Right";
    case Handedness::Double: return "Double";
    }
    return "None";
}

namespace prep {

View WorkingView::into_owned() && {
    // An owned view is moved out; a borrowed one belongs to the caller, so it is copied.
    if (owned_) return std::move(*owned_);
    return *borrowed_;
}

WorkingView working_view(const View& view, std::size_t max_size) {
    const std::size_t w = view.image.width, h = view.image.height;
    const std::size_t longer = std::max(w, h);
    // A limit of 0 means no limit, and a view is never enlarged.
    if (max_size == 0 || max_size >= longer) return WorkingView::borrow(view);
    const double s = static_cast<double>(max_size) / static_cast<double>(longer);
    // The floor of 1 keeps a thin image from vanishing: 5000 x 2 at limit 1000 gives 0.4 rows,
    // which rounds to 0.
    const std::size_t nw = std::max<std::size_t>(saturating_round<std::size_t>(static_cast<double>(w) * s), 1);
    const std::size_t nh = std::max<std::size_t>(saturating_round<std::size_t>(static_cast<double>(h) * s), 1);

    View out;
    // The focal length stays in millimetres, since focal_pixels multiplies it by the reduced
    // image's own diagonal.
    out.exif_focal_35mm = view.exif_focal_35mm;
    out.overrides = view.overrides;
    out.image = downscale(view.image, nw, nh);
    if (view.mask) {
        if (view.mask->width == w && view.mask->height == h)
            out.mask = downscale(*view.mask, nw, nh);
        else
            out.mask = view.mask;  // the view preparation reports the size mismatch
    }
    if (out.overrides.axis) {
        // Each direction uses its rounded size, not s: 1000 x 333 at limit 400 becomes 400 x 133,
        // so fx is 0.4 but fy about 0.3994.
        const double fx = static_cast<double>(nw) / static_cast<double>(w);
        const double fy = static_cast<double>(nh) / static_cast<double>(h);
        Line& axis = *out.overrides.axis;
        axis.a = {axis.a.x * fx, axis.a.y * fy};
        axis.b = {axis.b.x * fx, axis.b.y * fy};
    }
    return WorkingView::own(std::move(out));
}

View working_copy(const View& view, std::size_t max_size) { return working_view(view, max_size).into_owned(); }

void reduce_to_working_copy(View& view, std::size_t max_size) {
    // A borrowed result means the view already fits and stays untouched.
    if (WorkingView working = working_view(view, max_size); !working.is_borrowed())
        view = std::move(working).into_owned();
}

bool mask_fits(const View& view) {
    return !view.mask || (view.mask->width == view.image.width && view.mask->height == view.image.height);
}

}  // namespace prep
}  // namespace ostrel
