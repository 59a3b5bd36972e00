#pragma once
// The multi-view side panel's step controls apart from the toolkit: what
// each control does with its new value, which previews go out of date,
// the lines of text made from a photograph's preview, and the requests
// that the Vessels and Stitch controls collect while they are drawn and
// carry out afterwards.
//
// The per-photograph controls address the selected photograph; every
// function here does nothing for them while `selected` is beyond the list.

#include <cstddef>
#include <filesystem>
#include <string>

#include "ostrel/gui/multiview.hpp"
#include "ostrel/gui/photo_workflow.hpp"

namespace ostrel::gui::multiview {

// ---- Out-of-date previews ------------------------------------------------

// Every photograph's preview out of date, and one more mask generation.
void invalidate_all(StitchState& state);
// The preview of the photograph at `index` out of date, and one more mask
// generation; nothing for an index beyond the list.
void invalidate_photo(StitchState& state, std::size_t index);

// The photograph at `selected`; null when the index is beyond the list.
Photo* selected_photo(StitchState& state);
const Photo* selected_photo(const StitchState& state);

// ---- Vessels -------------------------------------------------------------

// "Detect all vessels again": every photograph loaded and none detecting.
bool can_detect_all(const StitchState& state);
// Its width: the free width, less 30 points for the spinner while a
// detection runs.
float detect_all_width(const StitchState& state, float free_width);
// "Detect this vessel again": the selected photograph has an image and no
// detection running.
bool can_detect_this(const StitchState& state);

// "Uniform background": the selected photograph's image segmented at once
// into its new mask, the previous mask kept for undo (the undo list's cap
// is left to the poll), the mask marked automatic and not detected, the
// textures marked for upload and the preview out of date. False, and
// nothing changed, while the photograph has no image, and when light paint
// parts the vessel against the background or the region left cannot be one
// whole vessel: then `refusal`, when given, says why and what to do instead.
bool uniform_background(StitchState& state, std::string* refusal = nullptr);

// What the Vessels controls were asked to do while drawn.
struct VesselRequests {
    bool undo = false;
    bool detect_all = false;
    bool detect_this = false;
};
// Carried out after drawing in this order: undo, detection of every
// photograph, detection of the selected one.
void carry_out(PhotoWorkflow& workflow, const VesselRequests& requests);

// ---- Proxy ---------------------------------------------------------------

// The camera settings of the Proxy step (focal mode, focal slider,
// matcher). Each selection is written at once, so that the focal slider
// shows in the frame "Set" was clicked; `finish` then puts every preview
// out of date once when anything of the frame changed.
struct CameraChanges {
    bool any = false;

    void focal_mode(StitchState& state, FocalMode mode);
    void matcher(StitchState& state, MatcherKind kind);
    // The focal length of the slider shown for "Set", when it is usable
    // (see `set_own_focal`): false, and nothing changes, otherwise.
    bool focal_mm(StitchState& state, double mm);
    void finish(StitchState& state) const;
};

// The matcher can only be chosen with two photographs or more.
bool shows_matcher(const StitchState& state);

// "Focal length 52 mm (EXIF), roll +0.8°".
std::string focal_line(const stitch::ViewPreview& preview);
// "Rim ellipse: found   Foot ellipse: —".
std::string caps_line(const stitch::ViewPreview& preview);
// "Tilt from the rim / foot: +2.0°" when an ellipse was found; without
// one, where the tilt came from instead ("Tilt from the painted bands: …",
// "Tilt from multiple views: …"), or that it was not measured and 0°
// assumed. A view the joint refinement rebuilt says "Tilt from multiple
// views: …" whatever ellipses it shows and wherever its focal length came
// from, as that fit set its tilt.
std::string tilt_line(const stitch::ViewPreview& preview);

// The checkboxes of the selected photograph's overrides. Ticked, the tilt
// starts at the preview's tilt and the focal length at the preview's (50
// when that is infinite or not a number); unticked, the override goes.
// A change puts the photograph's preview out of date; a call that changes
// nothing (ticking what is ticked, no preview to start from) does nothing.
void set_tilt_override(StitchState& state, bool on);
void set_focal_override(StitchState& state, bool on);
// A tilt or focal slider of the selected photograph moved.
void override_moved(StitchState& state);

// The ranges of the camera and unrolling sliders, and of the values typed
// into them (a typed value beyond its range is taken to the nearest end):
// the focal lengths as the proxies are fitted with them (the fit takes a
// shorter one as 15 mm, a longer one as 600 mm) and the tilt as its slider
// goes, the largest view angle from the smallest angle its slider shows
// above 0 to 90°, the largest the stitch takes (below the slider, a narrow
// strip of each photograph is still an angle that can be used).
inline constexpr double kFocalSliderMm[2] = {15.0, 600.0};
inline constexpr double kTiltSliderDeg = 60.0;  // either way
inline constexpr double kAngleSliderDeg[2] = {40.0, 88.0};
inline constexpr double kTypedAngleDeg[2] = {0.1, 90.0};

// Values typed into the photograph's and unrolling sliders. A focal length
// must be a finite number of millimetres above 1, the largest view angle
// more than 0 and at most 90 degrees; any other value is refused (false,
// nothing changes). A value taken puts the previews it concerns out of
// date: every one for the view angle, the selected photograph's for its
// own focal length (which must be set already).
bool set_own_focal(StitchState& state, double mm);
bool set_max_view_angle(StitchState& state, double degrees);

// A value typed for the camera tilt or the own focal length of the
// photograph at `path` whose field was left while the slider was not drawn
// (another photograph chosen, another step or stage): taken as that
// photograph's slider takes it, that photograph's preview out of date,
// whichever photograph is selected now. False, and nothing changes, when
// the photograph is no longer in the list, its correction is no longer set
// by hand, or the value is no finite tilt or usable focal length.
bool set_tilt_of(StitchState& state, const std::filesystem::path& path, double degrees);
bool set_own_focal_of(StitchState& state, const std::filesystem::path& path, double mm);

// Whether any of the axis, tilt and focal overrides is set.
bool has_corrections(const ViewOverrides& overrides);
// "Automatic": the axis set by hand goes.
void automatic_axis(StitchState& state);
// "Reset corrections": axis, tilt and focal overrides all go at once.
void reset_corrections(StitchState& state);


// ---- Handles -------------------------------------------------------------

// "Remove handles" changed: every preview out of date.
void set_remove_handles(StitchState& state, bool on);
// "Keep handles in this photograph" changed: its preview out of date.
void set_keep_handles(StitchState& state, bool on);
// "Handle pixels: 0.7 % of the image", or "No handle found in this
// photograph." when the handle mask is empty or all zero.
std::string handle_pixels_line(const stitch::ViewPreview& preview);

// ---- Stitch --------------------------------------------------------------

// The blending levels a slider value stands for: whole levels 0 to 7.
std::size_t blend_levels_value(long long slider);

// How the Stitch controls look this frame, with the staleness of the
// result taken once at the start.
struct StitchPanel {
    bool stale = false;        // the result was made with other settings
    bool running = false;      // "Stitching…" instead of "Stitch again"
    bool can_stitch = false;   // "Stitch again" enabled
    bool primary = false;      // the stitch button is the accent one
    bool has_result = false;
    bool warning = false;      // the orange "Something changed…" line
    bool partial = false;      // the result comes with warnings, shown beside it
    bool use_enabled = false;  // "Use result" enabled
    bool use_primary = false;  // "Use result" is the accent button: not for a partial result
};
StitchPanel stitch_panel(const StitchState& state);
// The stitch button's text: "Stitching…" while a stitch runs, "Stitch
// again" once there is a result, else "Stitch".
const char* stitch_button_text(const StitchPanel& panel);

// What the Stitch controls were asked to do while drawn.
struct StitchRequests {
    bool stitch = false;
    bool use = false;
};
// "Use result" accepts the result and nothing else; otherwise a stitch
// asked for starts.
void carry_out(PhotoWorkflow& workflow, const StitchRequests& requests);

// ---- Texts ---------------------------------------------------------------

inline constexpr const char* kDetectAllTip =
    "Finds the vessel in every photograph that has no mask file and removes the background. Undo brings a mask "
    "back.";
inline constexpr const char* kPaintNote =
    "Paint the vessel's silhouette with Add / Remove (handles included — they are separated later). Right-drag or "
    "wheel: pan and zoom.";
inline constexpr const char* kUndoTip = "Takes back the last brush stroke or detection in this photograph (Ctrl+Z)";
inline constexpr const char* kUniformTip = "Segment the vessel from a background of one uniform colour (discards edits)";
inline constexpr const char* kAutoFocalTip =
    "From the photographs' EXIF data; otherwise a long lens (135 mm), measured from the loop when the photographs "
    "go all the way round";
inline constexpr const char* kBuiltinTip =
    "The built-in arc-length multi-channel matcher: the default, works offline";
inline constexpr const char* kXFeatTip =
    "Optional neural matcher, run through the external script scripts/xfeat_lighterglue.py on ONNX Runtime or "
    "PyTorch";
inline constexpr const char* kTiltTip = "Positive: the camera looked down onto the vessel";
inline constexpr const char* kMouse3DNote =
    "Left-drag orbits, right-drag pans, wheel zooms, double-click resets. The photograph is projected onto the "
    "front side; the back stays neutral clay.";
inline constexpr const char* kAxisNote = "Axis: from the symmetry. Drag its ends in the photograph to move it.";
inline constexpr const char* kRemoveHandlesTip = "Leave handles (and what they hide) out of the unrollings";
inline constexpr const char* kHandlesNote =
    "A handle seen straight from the front does not stick out of the outline and may be missed; remove it with the "
    "brush in the Vessels step.";
inline constexpr const char* kElasticTip = "Small local warps that bring matched features together";
inline constexpr const char* kStaleWarning = "Something changed since this result: stitch again to apply it.";

// The 3D view's switches: label, tooltip, in their order.
struct Switch {
    bool ProxyView3DState::*field;
    const char* label;
    const char* tip;
};
inline constexpr Switch kSwitches[] = {
    {&ProxyView3DState::show_grid, "Latitude & meridian grid",
     "Horizontal rings on the 3D proxy help check whether painted bands sit level"},
    {&ProxyView3DState::clip_to_mask, "Clip to mask & hide handles",
     "Hide projected background outside the vessel silhouette and tint removed handles"},
    {&ProxyView3DState::shading, "3D shading", "Subtle directional shading on the projected photograph"},
    {&ProxyView3DState::show_axis, "Show axis & photo camera",
     "Display the rotation axis and the estimated camera direction"},
};

}  // namespace ostrel::gui::multiview
