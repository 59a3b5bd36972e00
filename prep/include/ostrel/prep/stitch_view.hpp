#pragma once
// One photograph as it enters a multi-view stitch or a preview, with the
// user's settings for it, and its working copy at a bounded resolution.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/prep/rectify.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel {

// Per-photograph settings that replace what the preparation would find.
struct ViewOverrides {
    std::optional<Line> axis;          // imaged symmetry axis in photograph pixels
    std::optional<double> tilt_deg;    // camera tilt in degrees, positive looking down
    std::optional<double> focal_35mm;  // millimetres, 35 mm equivalent; not finite or ≥ 100000 = orthographic
    bool keep_handles = false;         // leave this photograph's handles in its mask

    // "ViewOverrides { axis: None, tilt_deg: Some(2.0), focal_35mm: None,
    // keep_handles: false }".
    std::string debug() const;

    bool operator==(const ViewOverrides&) const = default;
};

// One photograph given to stitching or previews. It owns its textures.
struct View {
    std::optional<double> exif_focal_35mm;  // from the EXIF data, millimetres, 35 mm equivalent
    ViewOverrides overrides;
    Texture image;               // the photograph
    std::optional<Texture> mask; // vessel where alpha ≥ 128 and R + G + B > 381; absent: uniform background
};

// The side of the levelled view on which handles were found.
enum class Handedness : std::uint8_t { None = 0, Left = 1, Right = 2, Double = 3 };

// The variant's name: "None", "Left", "Right" or "Double".
std::string debug(Handedness side);

namespace prep {

// A view at working resolution: either the caller's view itself, borrowed,
// or a reduced copy that it owns. The borrowed view must outlive it.
class WorkingView {
public:
    static WorkingView borrow(const View& view) { return WorkingView(&view, std::nullopt); }
    static WorkingView own(View view) { return WorkingView(nullptr, std::move(view)); }

    bool is_borrowed() const { return !owned_; }
    const View& get() const { return owned_ ? *owned_ : *borrowed_; }
    const View& operator*() const { return get(); }
    const View* operator->() const { return &get(); }
    // The owned view; a deep copy of the borrowed one when nothing is owned.
    View into_owned() &&;

private:
    WorkingView(const View* borrowed, std::optional<View> owned) : borrowed_(borrowed), owned_(std::move(owned)) {}
    const View* borrowed_;
    std::optional<View> owned_;
};

// The view with its longer side reduced to `max_size` pixels, by area
// average; the caller's view itself when `max_size` is 0 or not below the
// longer side (nothing is copied then). A mask of the photograph's size is
// reduced with it, a mask of any other size is copied unchanged; the axis
// override is scaled with the image, the other settings are kept.
WorkingView working_view(const View& view, std::size_t max_size);

// The owned result of `working_view`, or a deep copy of the view when it
// needs no reduction.
View working_copy(const View& view, std::size_t max_size);

// The view replaced by its working copy in place: a reduced copy takes the
// full-size photograph's place at once; a view that needs no reduction is
// kept as it is, uncopied.
void reduce_to_working_copy(View& view, std::size_t max_size);

// Whether the view's mask, if it has one, has its photograph's own size.
// Checked before the working copy: reduced, the photograph could take a
// mask's size by chance.
bool mask_fits(const View& view);

}  // namespace prep
}  // namespace ostrel
