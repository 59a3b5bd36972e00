/*
 * Turns the state of the photographs workflow into what its window says, and carries out the moves
 * between its steps. The photographs' jobs, errors, masks and previews are read from StitchState;
 * the jobs fill them in between calls, so the texts are worked out afresh from the state and
 * nothing is kept here. failure_text words a photograph's error for both its card and
 * missing_proxies, whose sentence then serves proxies_failed and next_reason. select_step and
 * go_next enter a step only when the state calls it reachable, and correct steps back when the
 * present one no longer is. go_next and use_single also start a stitch, which runs as a job and
 * delivers its result later.
 */
#include "ostrel/gui/multiview_ui.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ostrel/core/text.hpp"

namespace ostrel::gui::multiview {

namespace {

// A preview made from an earlier mask or setting stays in place with `stale` set, so having a
// preview is not enough.
bool fresh(const Photo& p) { return p.preview && !p.stale; }

// True for an empty list as well, which is why step_done asks s.loaded() beside it.
bool all_masked(const StitchState& s) {
    return std::all_of(s.photos.begin(), s.photos.end(), [](const Photo& p) { return p.working_mask.has_value(); });
}

const char* handedness_text(Handedness side) {
    switch (side) {
        case Handedness::Left: return "left";
        case Handedness::Right: return "right";
        case Handedness::Double: return "double";
        case Handedness::None: break;
    }
    return "";
}

}  // namespace

// An infinite or NaN focal length has no number to show and becomes words; a finite one is given
// without decimals.
std::string focal_text(double mm) { return std::isfinite(mm) ? text::fixed(mm, 0) + " mm" : "far away"; }

const char* heading(Step step, bool single) {
    switch (step) {
        case Step::Photos: return "Photographs";
        case Step::Vessels: return "Find the vessel";
        case Step::Proxy: return "Proxy geometry";
        case Step::Handles: return "Remove handles";
        case Step::Unroll: return single ? "Unroll the photograph" : "Unroll each photograph";
        case Step::Stitch: return "Stitch the unrollings";
    }
    return "";
}

const char* description(Step step) {
    switch (step) {
        case Step::Photos:
            return "One photograph, or several taken from different sides. Masks named *_mask.png next to a "
                   "photograph are used.";
        case Step::Vessels:
            return "The vessel is found in every photograph; the darkened part is background. Correct a mask with "
                   "the brush if needed.";
        case Step::Proxy:
            return "Each photograph is turned into a straight-on view of the vessel: axis from the symmetry, tilt "
                   "from the rim and foot, focal length from the camera data.";
        case Step::Handles:
            return "Red: handles and what they hide. They are left out of the unrolling; other photographs fill the "
                   "gap.";
        case Step::Unroll: return "Every photograph unrolled through its proxy. Bands should run straight across.";
        case Step::Stitch: return "The unrollings are placed around the vessel and blended into one.";
    }
    return "";
}

std::string step_button_text(Step step) {
    // The enumerator's value plus one, so the number on the button is one above the value used in
    // the code.
    return fmt::format("{}  {}", static_cast<int>(step) + 1, step::label(step));
}

bool step_done(const StitchState& s, Step step) {
    switch (step) {
        case Step::Photos: return s.loaded();
        // A running detection may still replace a mask, so the step is not done while one runs,
        // even if every photograph has a mask.
        case Step::Vessels: return s.loaded() && !s.detecting() && all_masked(s);
        case Step::Proxy:
        case Step::Handles:
        case Step::Unroll: return s.previews_ready();
        case Step::Stitch: return s.result.has_value() && !s.stale();
    }
    return false;
}

// Names one job when several run, in a fixed order: stitching, detecting, loading, fitting. With
// one photograph loading and another in detection it says "detecting vessels…". The last return
// needs no test of its own: with the other causes ruled out, only a previews job is left.
std::optional<const char*> busy_label(const StitchState& s) {
    if (s.stitch_job) return "stitching…";
    const bool loading = std::any_of(s.photos.begin(), s.photos.end(), [](const Photo& p) { return p.loader_job.has_value(); });
    if (!s.previews_job && !loading && !s.detecting()) return std::nullopt;
    if (s.detecting()) return "detecting vessels…";
    if (loading) return "loading…";
    return "fitting proxies…";
}

std::string failure_text(const Photo& p) {
    if (!p.error) return {};
    // A loaded and masked photograph whose proxy could not be fitted with
    // the corrections set by hand: the fit's own words (a vessel not found
    // in the straightened view, say) would blame the mask.
    const ViewOverrides& o = p.overrides;
    // The error is put down to the fit only when nothing earlier explains it: the image is loaded,
    // a mask is there, detection did not report a missing vessel, and the external matcher is not
    // named in the text. Matcher errors must pass through unchanged, because no_proxy_cause looks
    // for "XFeat" in what this returns.
    const bool fit_failed = p.working_image && !p.loader_job && p.working_mask && *p.error != kNoVesselDetected &&
                            p.error->find("XFeat") == std::string::npos;
    // keep_handles is an override too but is not counted here: only axis, tilt and focal length
    // are taken as corrections to the fit.
    if (fit_failed && (o.axis || o.tilt_deg || o.focal_35mm)) return kNoProxyWithCorrections;
    return *p.error;
}

// An error goes before a running job, and a running job before the step's own text. The card of a
// photograph being detected therefore reads the same in every step.
std::string photo_status(const Photo& p, Step step, bool previews_running) {
    if (p.error) return failure_text(p);
    if (p.loader_job) return "loading…";
    if (p.detection_job) return "detecting the vessel…";
    // Both halves are needed: starting the previews job clears `stale`, so an old preview would
    // pass as fresh while its replacement is being made. Once this is false the preview exists,
    // and the cases below dereference it without asking again.
    const bool waiting = previews_running || !fresh(p);
    switch (step) {
        case Step::Photos: {
            std::string text = p.mask_file ? "mask file" : "photograph";
            if (p.exif_focal) text += ", " + text::fixed(*p.exif_focal, 0) + " mm (EXIF)";
            return text;
        }
        case Step::Vessels:
            if (p.detected && !p.detection_doubts.empty()) {
                std::vector<std::string> rows;
                // Doubts on rows 10 to 20 and 40 to 45 read "rows 10–20, 40–45 in doubt".
                for (const detect::Doubt& d : p.detection_doubts) rows.push_back(fmt::format("{}–{}", d.first_row, d.last_row));
                return fmt::format("vessel detected; rows {} in doubt", fmt::join(rows, ", "));
            }
            // Detection sets `segmented` along with `detected`, so `detected` must be asked first;
            // the other way round, a detected vessel would be called "uniform background".
            if (p.detected) return "vessel detected";
            if (p.segmented) return "uniform background";
            if (p.mask_file) return "mask file";
            return "mask edited";
        case Step::Proxy: {
            if (waiting) return "fitting the proxy…";
            const ViewOverrides& o = p.overrides;
            const bool corrected = o.axis || o.tilt_deg || o.focal_35mm;
            // Both helpers are told whether the tilt was set by hand. An assumed tilt is shown
            // without a number of its own; a measured one may carry "(uncertain)".
            const std::string tilt = stitch::tilt_assumed(*p.preview, o.tilt_deg.has_value())
                                         ? std::string("tilt not measured (0° assumed)")
                                         : "tilt " + text::fixed_signed(p.preview->tilt_deg, 1) + "°" +
                                               (stitch::tilt_uncertain(*p.preview, o.tilt_deg.has_value())
                                                    ? " (uncertain)"
                                                    : "");
            // For example "tilt +3.2°, roll +0.5°, 50 mm, corrected".
            return fmt::format("{}, roll {}°, {}{}", tilt,
                               text::fixed_signed(p.preview->axis_deg, 1), focal_text(p.preview->focal_35mm),
                               corrected ? ", corrected" : "");
        }
        case Step::Handles:
            if (waiting) return "fitting the proxy…";
            // Asked before the handedness, so a handle that was found is not named when the user
            // chose to keep handles.
            if (p.overrides.keep_handles) return "handles kept";
            if (p.preview->handles != Handedness::None)
                return std::string("handle: ") + handedness_text(p.preview->handles);
            return "no handle found";
        case Step::Unroll:
        case Step::Stitch:
            if (waiting) return "unrolling…";
            return fmt::format("unrolling {} × {} px", p.preview->unrolling.width, p.preview->unrolling.height);
    }
    return {};
}

// Greedy line breaking: a word joins the line while the whole line, measured by width_of, still
// fits. With a width of 5 and one unit per character, "aa bb cc" grows to "aa bb" (5), then "aa bb
// cc" (8) is too wide, giving "aa bb" and "cc" on separate lines.
std::string break_between_words(std::string_view text, float width,
                                const std::function<float(std::string_view)>& width_of) {
    std::string out;
    std::string line;
    std::size_t start = 0;
    // `<=` allows one more round with an empty word when the text is empty or ends in a separator;
    // find_first_of and substr both accept a start equal to the size.
    while (start <= text.size()) {
        // Without a further separator find_first_of gives npos; the minimum turns that into the
        // end of the text, so the last word needs no special case.
        const std::size_t blank = std::min(text.find_first_of(" \n", start), text.size());
        const std::string_view word = text.substr(start, blank - start);
        if (line.empty()) {
            // The first word of a line is taken unmeasured. A word wider than `width` thus stands
            // whole on its own line instead of being cut.
            line = word;
        } else {
            std::string longer = line + ' ';
            longer += word;
            if (width_of(longer) <= width) {
                line = std::move(longer);
            } else {
                out += line + '\n';
                line = word;
            }
        }
        // A line break in the text is kept whatever the width. Clearing the line makes the next
        // word start a new one, and two breaks in a row leave an empty line.
        if (blank < text.size() && text[blank] == '\n') {
            out += line + '\n';
            line.clear();
        }
        // Steps over the separator; after the last word this is size + 1, which ends the loop.
        start = blank + 1;
    }
    return out + line;
}

std::optional<Placement> placement(const StitchState& s, std::size_t index) {
    if (index >= s.photos.size()) return std::nullopt;
    // The reports belong to the photographs the result was made from, so the position in today's
    // list cannot be used as an index into them.
    const std::optional<std::size_t> k = s.report_index(s.photos[index]);
    if (!k) return std::nullopt;
    const auto& report = s.result->reports[*k];
    if (!report.azimuth_deg) return Placement{"not placed", false};
    return Placement{"placed at " + text::fixed_signed(*report.azimuth_deg, 0) + "°", true};
}

// Cards of 300 with a room of 400 get 300. Cards of 500 get the room of 400, or
// kMinPhotoListHeight if that is larger, but never more than the cards need. The minimum holds
// even when `below` leaves less room than that, or none.
float photo_list_height(float cards, float available, float below) {
    const float cards_height = std::max(cards, 0.0f);
    const float room = available - below;
    if (cards_height <= room) return cards_height;
    return std::min(cards_height, std::max(room, kMinPhotoListHeight));
}

// Brings the selection and the step back in line with the photographs there are. A selection of 4
// among three photographs becomes 2, the last. The step goes down one at a time to the nearest
// reachable one and stops at Photos without asking whether that is reachable.
void correct(StitchState& s) {
    if (s.selected >= s.photos.size()) s.selected = s.photos.empty() ? 0 : s.photos.size() - 1;
    while (s.step != Step::Photos && !s.reachable(s.step)) s.step = static_cast<Step>(static_cast<int>(s.step) - 1);
}

void select_step(StitchState& s, Step step) {
    if (!s.reachable(step)) return;
    s.step = step;
    s.canvas_view.fit = true;
}

// Choosing the photograph already shown leaves the canvas view alone. The index is stored as
// given; correct is what clamps it.
void select_photo(StitchState& s, std::size_t index) {
    if (index == s.selected) return;
    s.selected = index;
    s.canvas_view.fit = true;
}

// Stitch is the last step and is its own successor, so the cast never goes past the enumerators.
Step next_step(Step step) {
    return step == Step::Stitch ? Step::Stitch : static_cast<Step>(static_cast<int>(step) + 1);
}

std::optional<std::string> unusable_reason(const StitchState& s) {
    for (std::size_t i = 0; i < s.photos.size(); ++i) {
        const Photo& p = s.photos[i];
        // Only a failed load counts: a photograph with an image but a failed detection or proxy
        // can still be helped by a mask or other settings.
        if (p.error && !p.loader_job && !p.working_image)
            return fmt::format("Photograph {} cannot be used: {}. Remove it to go on.", i + 1, *p.error);
    }
    return std::nullopt;
}

namespace {

// Why a photograph has no proxy, as far as the window knows it, for the way
// on it gives: the external matcher failed (the error is its own), the
// photograph's corrections set by hand may be why (a tilt it cannot be
// levelled at), or its mask.
enum class NoProxyCause { Matcher, Corrections, Mask };

// The matcher is blamed only while it is still the one chosen; after a change to another, an old
// XFeat error falls through to the corrections or the mask.
NoProxyCause no_proxy_cause(const StitchState& s, const Photo& p, const std::string& why) {
    if (s.matcher_kind == MatcherKind::XFeatLighterGlue && why.find("XFeat") != std::string::npos)
        return NoProxyCause::Matcher;
    const ViewOverrides& o = p.overrides;
    if (o.axis || o.tilt_deg || o.focal_35mm) return NoProxyCause::Corrections;
    return NoProxyCause::Mask;
}

// "camera tilt +60.0°, focal length 600 mm and axis": the corrections set
// by hand.
std::string corrections_text(const ViewOverrides& o) {
    std::vector<std::string> parts;
    if (o.tilt_deg) parts.push_back("camera tilt " + text::fixed_signed(*o.tilt_deg, 1) + "°");
    if (o.focal_35mm) parts.push_back("focal length " + focal_text(*o.focal_35mm));
    if (o.axis) parts.push_back("axis");
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k)
        out += (k == 0 ? "" : k + 1 == parts.size() ? " and " : ", ") + parts[k];
    return out;
}

}  // namespace

std::optional<std::string> missing_proxies(const StitchState& s) {
    // While work is running or still to come, a missing proxy may yet appear, so nothing is
    // reported as failed.
    if (s.photos.empty() || !s.loaded() || s.busy() || s.waiting()) return std::nullopt;
    // The photographs without a proxy, grouped by why, in order of the
    // first photograph of each group, and by what the user may do about it.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    // Indexed by the value of NoProxyCause, so its size must follow the enumerators. It holds
    // indices from 0, for looking photographs up; the groups hold numbers from 1, for the text.
    std::vector<std::size_t> by_cause[3];
    for (std::size_t i = 0; i < s.photos.size(); ++i) {
        const Photo& p = s.photos[i];
        // A photograph can have an up-to-date preview and an error, as when a repeated detection
        // finds nothing; it is listed too.
        if (fresh(p) && !p.error) continue;
        const std::string why = p.error ? failure_text(p) : std::string("not fitted");
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == why; });
        // insert returns an iterator to the new group, which stays usable when the vector has
        // moved its elements.
        if (group == groups.end()) group = groups.insert(groups.end(), {why, {}});
        group->second.push_back(i + 1);
        by_cause[static_cast<int>(no_proxy_cause(s, p, why))].push_back(i);
    }
    if (groups.empty()) return std::nullopt;
    std::vector<std::string> parts;
    // The sentence says "No proxy" already: a card's "no proxy with the
    // corrections set by hand" is said here without it.
    const auto said = [](std::string_view why) {
        constexpr std::string_view kNoProxy = "no proxy ";
        // The prefix is cut only if the constant really begins with it, so a rewording of that
        // constant is shown whole.
        if (why == kNoProxyWithCorrections && why.starts_with(kNoProxy)) why.remove_prefix(kNoProxy.size());
        return why;
    };
    for (const auto& [why, numbers] : groups)
        parts.push_back(fmt::format("{} ({})", fmt::join(numbers, ", "), said(why)));
    // If 1 and 3 were not fitted and 2 failed with an error X, this reads "No proxy for photograph
    // 1, 3 (not fitted); 2 (X)." The advice for each cause present is added after it.
    std::string out = fmt::format("No proxy for photograph {}.", fmt::join(parts, "; "));
    // The way on for each cause, the one the window knows first.
    if (!by_cause[static_cast<int>(NoProxyCause::Matcher)].empty())
        out += " The XFeat + LighterGlue matcher failed: choose \"Built-in\" as the matcher in the Proxy step.";
    if (const auto& set = by_cause[static_cast<int>(NoProxyCause::Corrections)]; !set.empty()) {
        if (set.size() == 1)
            out += fmt::format(" The corrections set by hand on photograph {} ({}) may be why: change them in the "
                               "Proxy step, or use \"Reset corrections\" there.",
                               set[0] + 1, corrections_text(s.photos[set[0]].overrides));
        else {
            std::vector<std::size_t> numbers;
            for (std::size_t i : set) numbers.push_back(i + 1);
            out += fmt::format(" The corrections set by hand on photographs {} may be why: change them in the Proxy "
                               "step, or use \"Reset corrections\" there.",
                               fmt::join(numbers, ", "));
        }
    }
    if (const auto& mask = by_cause[static_cast<int>(NoProxyCause::Mask)]; !mask.empty())
        out += mask.size() == 1
                   ? " Paint or give its mask in the Vessels step, or remove the photograph in the Photos step."
                   : " Paint or give their masks in the Vessels step, or remove them in the Photos step.";
    return out;
}

// Limited to the steps that show or use the proxies: in the Photos and Vessels steps the user may
// still be putting right what stopped the fit.
bool proxies_failed(const StitchState& s) {
    const bool builds_on_proxies = s.step == Step::Proxy || s.step == Step::Handles || s.step == Step::Unroll;
    return builds_on_proxies && missing_proxies(s).has_value();
}

bool paint_first(const StitchState& s) {
    // The test for an empty list is needed because all_of holds for one; a single photograph whose
    // detection did not fail also makes this false.
    return s.step == Step::Vessels && !s.photos.empty() && !s.detecting() &&
           std::all_of(s.photos.begin(), s.photos.end(), [](const Photo& p) { return p.detection_failed; });
}

// Gives a reason only when the step cannot be entered. Lasting failures are looked for before a
// "Waiting" text is chosen, so that the user is not told to wait for something that needs an
// action.
std::optional<std::string> next_reason(const StitchState& s, Step next) {
    if (s.reachable(next)) return std::nullopt;
    switch (next) {
        case Step::Photos: return std::nullopt;
        case Step::Vessels:
            if (s.photos.empty()) return "Add photographs first.";
            // A photograph that failed to load never will: its own error,
            // not a wait.
            if (auto reason = unusable_reason(s)) return reason;
            return "Waiting for the photographs to load.";
        case Step::Proxy: return "Waiting for every photograph to have a mask.";
        case Step::Handles:
        case Step::Unroll:
            // A proxy that failed will not come by waiting.
            if (auto missing = missing_proxies(s)) return missing;
            return "Waiting for the proxies of all photographs.";
        case Step::Stitch:
            // Asked before the proxies: with a single photograph, no proxy would make stitching
            // reachable.
            if (s.photos.size() < 2) return "Stitching needs at least two photographs.";
            if (auto missing = missing_proxies(s)) return missing;
            return "Waiting for the proxies of all photographs.";
    }
    return std::nullopt;
}

void go_next(PhotoWorkflow& workflow) {
    StitchState& s = workflow.state;
    // In the Stitch step this is Stitch again, so calling this there stitches anew if the result
    // is out of date.
    const Step next = next_step(s.step);
    if (!s.reachable(next)) return;
    s.step = next;
    s.canvas_view.fit = true;
    // Entering the Stitch step stitches at once unless an up-to-date
    // result is there or a stitch runs.
    if (next == Step::Stitch && !s.stitch_job && (!s.result || s.stale())) workflow.start_stitch();
}

bool can_use_single(const StitchState& s) {
    // A running previews job would replace the very preview that is being judged here, so it must
    // have ended.
    if (s.photos.size() != 1 || s.previews_job || s.stitch_job) return false;
    const Photo& p = s.photos[0];
    return p.loaded() && !p.detection_job && p.working_mask && fresh(p) && !p.error;
}

void use_single(PhotoWorkflow& workflow) {
    // Read and cleared when the stitch job ends: a result that is still up to date is then
    // accepted without a further click, while a failure only clears the flag.
    workflow.state.accept_when_done = true;
    workflow.start_stitch();
}

}  // namespace ostrel::gui::multiview
