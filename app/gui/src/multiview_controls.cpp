/*
 * Holds the rules behind the controls of the Vessels, Proxy, Handles and Stitch steps: which are
 * enabled, what their lines say and what a changed value does to the state. A setter refuses
 * unusable input, stores the value and then marks what depends on it stale, through
 * invalidate_photo for one photograph or invalidate_all for a setting they share. CameraChanges
 * gathers several shared camera edits and invalidates once, in finish. Requests that start work or
 * undo it are handed to PhotoWorkflow by the two carry_out functions.
 */
#include "ostrel/gui/multiview_controls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "ostrel/core/text.hpp"
#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel/gui/proxy_view3d.hpp"
#include "ostrel/prep/detect.hpp"
#include "ostrel/prep/photo.hpp"
#include "ostrel/prep/proxy.hpp"

namespace ostrel::gui::multiview {

namespace {

// The focal length an own-focal override starts from.
double starting_focal(double preview_focal) { return std::isfinite(preview_focal) ? preview_focal : 50.0; }

}  // namespace

void invalidate_all(StitchState& state) {
    for (Photo& p : state.photos) p.stale = true;
    ++state.mask_generation;
}

// An index past the end does nothing, not even moving the generation, so callers may pass
// state.selected unchecked.
void invalidate_photo(StitchState& state, std::size_t index) {
    if (index >= state.photos.size()) return;
    state.photos[index].stale = true;
    ++state.mask_generation;
}

Photo* selected_photo(StitchState& state) {
    return state.selected < state.photos.size() ? &state.photos[state.selected] : nullptr;
}

const Photo* selected_photo(const StitchState& state) {
    return state.selected < state.photos.size() ? &state.photos[state.selected] : nullptr;
}

// ---- Vessels -------------------------------------------------------------

bool can_detect_all(const StitchState& state) { return state.loaded() && !state.detecting(); }

// While a detection runs the button gives up 30 units of its row: a free width of 300 becomes 270.
float detect_all_width(const StitchState& state, float free_width) {
    return state.detecting() ? free_width - 30.0f : free_width;
}

bool can_detect_this(const StitchState& state) {
    const Photo* p = selected_photo(state);
    return p != nullptr && p->working_image != nullptr && !p->detection_job;
}

// Replaces the selected photograph's mask with one segmented from the image itself. Both failing
// paths return before anything in the state changes. The refusal text is written only when the
// vessel check fails, not when there is no photograph or no loaded image.
bool uniform_background(StitchState& state, std::string* refusal) {
    Photo* p = selected_photo(state);
    if (p == nullptr || !p->working_image) return false;
    const Texture& image = *p->working_image;
    const std::vector<std::uint8_t> segmented = ostrel::proxy::segment(image);
    // Two masks are kept apart: this one, without the contact shadow, becomes the new mask, while
    // the unaltered segmentation is what the vessel check sees.
    const std::vector<std::uint8_t> flags = detect::segment_without_contact_shadow(image, segmented);
    // Light paint parts the vessel, or what is left is no whole vessel: the
    // mask is kept rather than replaced by a piece of the vessel. The check
    // is put to the rule's own mask, as the stitch and prepare-photo put it.
    auto whole = photo::check_whole_vessel(image, segmented);
    if (!whole) {
        if (refusal)
            *refusal = fmt::format("{}; the mask is kept. Use \"Detect this vessel again\", or paint the vessel with Add",
                                   whole.error().message);
        return false;
    }
    // The outline closed across a missing sherd's gap.
    std::vector<std::uint8_t> vessel = flags;
    // Needs the value of the successful check, so it can only come after the refusal above.
    photo::close_gaps(vessel, *whole);
    Texture mask = bits_image(vessel, image.width, image.height);
    // The old mask must reach the undo list before the next line overwrites it. A photograph
    // without a mask adds no entry.
    if (p->working_mask) state.mask_undo.push_back(MaskUndo{p->path, p->working_mask.take()});
    p->working_mask = std::move(mask);
    state.mask_edited(*p);
    // Marks the mask as coming from segmentation and not from detection; end_stroke clears both
    // flags once it is painted on.
    p->segmented = true;
    p->detected = false;
    p->mask_dirty = true;
    invalidate_photo(state, state.selected);
    return true;
}

// The undo is carried out before any detection is started, should several requests arrive
// together.
void carry_out(PhotoWorkflow& workflow, const VesselRequests& requests) {
    if (requests.undo) workflow.stitch_undo();
    if (requests.detect_all) workflow.detect_vessels();
    if (requests.detect_this) workflow.detect_vessels(workflow.state.selected);
}

// ---- Proxy ---------------------------------------------------------------

void CameraChanges::focal_mode(StitchState& state, FocalMode mode) {
    // Choosing the mode already in force must not set any, or every photograph would go stale for
    // nothing.
    if (state.focal_mode == mode) return;
    state.focal_mode = mode;
    any = true;
}

void CameraChanges::matcher(StitchState& state, MatcherKind kind) {
    if (state.matcher_kind == kind) return;
    state.matcher_kind = kind;
    any = true;
}

// To be called after the edits: until then the new values are stored but no photograph is marked
// stale. However many edits were made, the generation moves on once.
void CameraChanges::finish(StitchState& state) const {
    if (any) invalidate_all(state);
}

// Matching takes a pair of photographs, so with one or none the choice is left out.
bool shows_matcher(const StitchState& state) { return state.photos.size() >= 2; }

std::string focal_line(const stitch::ViewPreview& preview) {
    return fmt::format("Focal length {} ({}), roll {}°", focal_text(preview.focal_35mm),
                       proxy_view3d::focal_source_text(preview.focal_source), text::fixed_signed(preview.axis_deg, 1));
}

std::string caps_line(const stitch::ViewPreview& preview) {
    return fmt::format("Rim ellipse: {}   Foot ellipse: {}", preview.rim ? "found" : "—",
                       preview.foot ? "found" : "—");
}

// The cases are tried in order and the first that fits wins. A jointly refined view that also has
// a rim ellipse therefore reads "Tilt from multiple views", and the uncertain case must stand
// before the plain rim / foot line, which would otherwise hide it.
std::string tilt_line(const stitch::ViewPreview& preview) {
    // The line stands where no tilt was given for the photograph.
    if (stitch::tilt_assumed(preview, false))
        return preview.rim || preview.foot
                   ? "Tilt not measured (no rim or foot ellipse tells a tilt): 0° assumed. Set the camera tilt."
                   : "Tilt not measured (no rim or foot ellipse): 0° assumed. Set the camera tilt.";
    // The joint refinement levelled the view again at the tilt it fitted
    // and found the ellipses again in that view: they no longer gave it.
    if (preview.joint_refined) return "Tilt from multiple views: " + text::fixed_signed(preview.tilt_deg, 1) + "°";
    if (stitch::tilt_uncertain(preview, false))
        return "Tilt from the rim / foot: " + text::fixed_signed(preview.tilt_deg, 1) +
               "°, uncertain (the foot ellipse may be the underside of a belly). Set the camera tilt.";
    if (preview.rim || preview.foot) return "Tilt from the rim / foot: " + text::fixed_signed(preview.tilt_deg, 1) + "°";
    // Without either ellipse the tilt came from the decoration: the
    // painted bands of this photograph, or of all of them refined together.
    if (preview.focal_source == FocalSource::Joint)
        return "Tilt from multiple views: " + text::fixed_signed(preview.tilt_deg, 1) + "°";
    return "Tilt from the painted bands: " + text::fixed_signed(preview.tilt_deg, 1) + "°";
}

// Switching on copies the preview's tilt, so the control starts at the value in use; without a
// preview there is nothing to start from and the override stays off. Switching off needs no
// preview.
void set_tilt_override(StitchState& state, bool on) {
    Photo* p = selected_photo(state);
    if (p == nullptr || on == p->overrides.tilt_deg.has_value()) return;
    if (on) {
        if (!p->preview) return;
        p->overrides.tilt_deg = p->preview->tilt_deg;
    } else {
        p->overrides.tilt_deg.reset();
    }
    invalidate_photo(state, state.selected);
}

// Works like set_tilt_override, except that a preview focal length that is not finite is replaced
// by 50.0 as the starting value.
void set_focal_override(StitchState& state, bool on) {
    Photo* p = selected_photo(state);
    if (p == nullptr || on == p->overrides.focal_35mm.has_value()) return;
    if (on) {
        if (!p->preview) return;
        p->overrides.focal_35mm = starting_focal(p->preview->focal_35mm);
    } else {
        p->overrides.focal_35mm.reset();
    }
    invalidate_photo(state, state.selected);
}

// Stores nothing itself: it is for a caller that has already written the selected photograph's
// override in place.
void override_moved(StitchState& state) { invalidate_photo(state, state.selected); }

namespace {
// NaN and infinity are refused, and so is 1.0 itself, since the bound is strict.
bool usable_focal(double mm) { return std::isfinite(mm) && mm > 1.0; }
}  // namespace

// Unlike the mode and the matcher, the value is not compared with the old one, so entering the
// same number again still counts as a change. A refused value leaves focal_mm and any as they
// were.
bool CameraChanges::focal_mm(StitchState& state, double mm) {
    if (!usable_focal(mm)) return false;
    state.focal_mm = mm;
    any = true;
    return true;
}

namespace {

// The index of the photograph at `path`; the list's size when none is.
std::size_t index_of(const StitchState& state, const std::filesystem::path& path) {
    // Paths are compared as written, without asking the file system: "a/./b.jpg" does not find
    // "a/b.jpg".
    const auto it = std::find_if(state.photos.begin(), state.photos.end(),
                                 [&](const Photo& p) { return p.path == path; });
    return static_cast<std::size_t>(it - state.photos.begin());
}

// Changes an override that is already on and never creates one. The range check also catches the
// list size that index_of returns for an unknown path.
bool set_own_focal_at(StitchState& state, std::size_t index, double mm) {
    if (index >= state.photos.size()) return false;
    Photo& p = state.photos[index];
    if (!p.overrides.focal_35mm || !usable_focal(mm)) return false;
    p.overrides.focal_35mm = mm;
    invalidate_photo(state, index);
    return true;
}

}  // namespace

bool set_own_focal(StitchState& state, double mm) { return set_own_focal_at(state, state.selected, mm); }

// Goes by path rather than by selection, so the value reaches the photograph it was meant for even
// if another one is selected by now.
bool set_own_focal_of(StitchState& state, const std::filesystem::path& path, double mm) {
    return set_own_focal_at(state, index_of(state, path), mm);
}

// Like the focal length, the tilt is only changed where its override is on. Any finite number of
// degrees is accepted.
bool set_tilt_of(StitchState& state, const std::filesystem::path& path, double degrees) {
    const std::size_t index = index_of(state, path);
    if (index >= state.photos.size() || !std::isfinite(degrees)) return false;
    Photo& p = state.photos[index];
    if (!p.overrides.tilt_deg) return false;
    p.overrides.tilt_deg = degrees;
    invalidate_photo(state, index);
    return true;
}

bool set_max_view_angle(StitchState& state, double degrees) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. 0 is
    // refused and 90 accepted.
    if (!(degrees > 0.0 && degrees <= 90.0)) return false;
    state.max_view_angle = degrees;
    invalidate_all(state);
    return true;
}

// keep_handles is not counted as a correction, and reset_corrections accordingly leaves it as it
// is.
bool has_corrections(const ViewOverrides& overrides) {
    return overrides.axis || overrides.tilt_deg || overrides.focal_35mm;
}

void automatic_axis(StitchState& state) {
    Photo* p = selected_photo(state);
    if (p == nullptr || !p->overrides.axis) return;
    p->overrides.axis.reset();
    invalidate_photo(state, state.selected);
}

// Clears the three overrides together and invalidates once; with none set it returns early, so the
// photograph does not go stale.
void reset_corrections(StitchState& state) {
    Photo* p = selected_photo(state);
    if (p == nullptr || !has_corrections(p->overrides)) return;
    p->overrides.axis.reset();
    p->overrides.tilt_deg.reset();
    p->overrides.focal_35mm.reset();
    invalidate_photo(state, state.selected);
}

// ---- Handles -------------------------------------------------------------

void set_remove_handles(StitchState& state, bool on) {
    if (state.remove_handles == on) return;
    state.remove_handles = on;
    invalidate_all(state);
}

void set_keep_handles(StitchState& state, bool on) {
    Photo* p = selected_photo(state);
    // Setting the value it already has changes nothing and spares the photograph a needless
    // recomputation.
    if (p == nullptr || p->overrides.keep_handles == on) return;
    p->overrides.keep_handles = on;
    invalidate_photo(state, state.selected);
}

std::string handle_pixels_line(const stitch::ViewPreview& preview) {
    const std::vector<std::uint8_t>& flags = preview.handle_flags;
    // Adding up the flags counts the handle pixels as long as each flag is 0 or 1: 250 set flags
    // among 1000 give "25.0 %". The 64-bit start value makes the sum 64 bits wide.
    const std::uint64_t sum = std::accumulate(flags.begin(), flags.end(), std::uint64_t{0});
    const std::size_t n = flags.size();
    // The empty case has to leave here, before the division by n.
    if (n == 0 || sum == 0) return "No handle found in this photograph.";
    return fmt::format("Handle pixels: {:.1f} % of the image",
                       static_cast<double>(sum) / static_cast<double>(n) * 100.0);
}

// ---- Stitch --------------------------------------------------------------

std::size_t blend_levels_value(long long slider) { return static_cast<std::size_t>(std::clamp(slider, 0LL, 7LL)); }

// Derives every button state from the workflow state alone. A fresh result with warnings, for
// example, gives partial and use_enabled but not use_primary: it can be used, though it is not put
// forward as the main way on.
StitchPanel stitch_panel(const StitchState& state) {
    StitchPanel panel;
    panel.stale = state.stale();
    panel.running = state.stitch_job.has_value();
    // No second stitch can be asked for while one runs, and none before the previews are ready.
    panel.can_stitch = !panel.running && state.previews_ready();
    panel.has_result = state.result.has_value();
    // The way on: before the first stitch, and when the result is stale.
    panel.primary = panel.stale || !panel.has_result;
    // Staleness is worth a warning only once there is a result that it makes out of date.
    panel.warning = panel.has_result && panel.stale;
    panel.partial = panel.has_result && !state.warnings.empty();
    panel.use_enabled = panel.has_result && !panel.stale;
    panel.use_primary = !panel.partial;
    return panel;
}

const char* stitch_button_text(const StitchPanel& panel) {
    // Tested first, so a repeated stitch also reads as running rather than as "Stitch again".
    if (panel.running) return "Stitching…";
    return panel.has_result ? "Stitch again" : "Stitch";
}

void carry_out(PhotoWorkflow& workflow, const StitchRequests& requests) {
    // Accepting wins: a stitch requested at the same time is dropped, so no new run starts
    // alongside the result just accepted.
    if (requests.use) {
        workflow.accept_stitch();
        return;
    }
    if (requests.stitch) workflow.start_stitch();
}

}  // namespace ostrel::gui::multiview
