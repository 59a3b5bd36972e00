#pragma once
// The multi-view workflow's step bar, photo list and navigation apart from
// the toolkit: the texts of the steps, which steps are done, the busy
// label, the status line of a photograph card, the reasons a step cannot
// be entered yet, and what the step buttons, cards and "Next" do.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/gui/multiview.hpp"
#include "ostrel/gui/photo_workflow.hpp"

namespace ostrel::gui::multiview {

// "{:.0} mm" for a finite focal length, "far away" otherwise.
std::string focal_text(double mm);

// The side panel's heading of a step ("Unroll the photograph" for one
// photograph) and its description.
const char* heading(Step step, bool single);
const char* description(Step step);
// The step bar's text of a step: "{position}  {label}".
std::string step_button_text(Step step);

// Whether a step's work is done (the step bar shows it green).
bool step_done(const StitchState& state, Step step);
// The label beside the busy spinner: "stitching…", "detecting vessels…",
// "loading…", "fitting proxies…"; none when nothing runs.
std::optional<const char*> busy_label(const StitchState& state);

// A photograph card's status line.
std::string photo_status(const Photo& photo, Step step, bool previews_running);
// What failed for a photograph, as its card, the canvas and the reason
// under the way on say it: its error, or, for a proxy that could not be
// fitted with corrections set by hand, `kNoProxyWithCorrections`. Empty
// without an error.
std::string failure_text(const Photo& photo);
// The status line of a photograph whose proxy could not be fitted with the
// corrections set by hand on it.
inline constexpr const char* kNoProxyWithCorrections = "no proxy with the corrections set by hand";
// A card's text with line breaks put only between words, each line as long
// as fits in `width` as `width_of` measures it: the toolkit's own wrapping
// also breaks after a full stop or a comma, and so cuts a number in two
// ("roll -0." / "1°"). A word wider than a line stands on a line alone.
std::string break_between_words(std::string_view text, float width,
                                const std::function<float(std::string_view)>& width_of);
// "placed at {:+.0}°" (green) or "not placed" (red) in the Stitch step,
// from the result's report of the photograph's path: none without a result
// or a report for the photograph.
struct Placement {
    std::string text;
    bool placed = false;
};
std::optional<Placement> placement(const StitchState& state, std::size_t index);

// The height of the scrolling region of the photo cards: the cards' own
// height while they fit above what follows them in the side panel,
// otherwise what is left above that, but never less than
// `kMinPhotoListHeight` nor more than the cards need.
inline constexpr float kMinPhotoListHeight = 120.0f;
float photo_list_height(float cards, float available, float below);

// The corrections at the start of every frame: the selection within the
// list, and the step moved back to the nearest reachable one.
void correct(StitchState& state);

// A step button or a card clicked.
void select_step(StitchState& state, Step step);
void select_photo(StitchState& state, std::size_t index);

// The step after the current one, and why it cannot be entered (none when
// it can).
Step next_step(Step step);
std::optional<std::string> next_reason(const StitchState& state, Step next);
// Why the first photograph that failed to load cannot be used: "Photograph
// {n} cannot be used: {error}. Remove it to go on."; none when every
// photograph has loaded or is still loading.
std::optional<std::string> unusable_reason(const StitchState& state);
// Which photographs have no proxy and never will without the user, once
// nothing runs or is due that could still make one: "No proxy for
// photograph {n, …} ({error}); …." and the way on for each cause the window
// knows: the external matcher failed (choose the built-in one), corrections
// set by hand that may be why (change or reset them), else the masks (paint
// or give them, or remove the photographs). None while work is under way or
// due, or when every photograph has its proxy.
std::optional<std::string> missing_proxies(const StitchState& state);
// The steps that build on the proxies (Proxy, Handles, Unroll) with some
// proxy missing for good: their way on is not the highlighted one, and
// `missing_proxies` says why.
bool proxies_failed(const StitchState& state);
// The Vessels step once detection found no vessel in any photograph:
// painting the masks is the way on, so "Next" is not the highlighted
// button and the Add brush is.
bool paint_first(const StitchState& state);
// "Next" clicked: into the next step when it is reachable, stitching on
// entering Stitch unless an up-to-date result is there or one runs.
void go_next(PhotoWorkflow& workflow);
// "Use this unrolling" (one photograph, Unroll step): whether it can run,
// and its click.
bool can_use_single(const StitchState& state);
void use_single(PhotoWorkflow& workflow);

}  // namespace ostrel::gui::multiview
