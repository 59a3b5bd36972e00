#pragma once
// What the multi-view subcommands print and draw from the stitching's
// results: a stitched view's report line, a preview's lines and its overlay
// on the levelled photograph, and the numbered names of per-photograph
// outputs.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/render/texture.hpp"
#include "ostrel/stitch/preview.hpp"
#include "ostrel/stitch/result.hpp"

namespace ostrel::cli {

// "{:.0} mm" for a finite 35 mm equivalent focal length, else
// "∞ (orthographic)".
std::string focal_text(double focal_35mm);

// The line of stitched view i: where it was placed and against which view,
// or that it was not placed.
std::string report_line(std::size_t i, const stitch::ViewReport& report);

// What follows the camera distance: ", loop closure error {:.2}°" when the
// views close the ring round the vessel, else ", loop not closed".
std::string loop_text(const std::optional<double>& loop_error_deg);

// The centring rotation as `render --rotation` takes it: rounded to three
// decimals, wrapped into [0, 1) (a value that rounds to 1 is 0), without
// trailing zeros ("0.25", "0").
std::string rotation_text(double rotation);

// When views were left unplaced: how many of them were placed, and another
// reference to try only when it is likely to place more: a view of the
// largest group of unplaced views tied together by reliable matches, when
// that group is larger than the placed views (the view tied to the most
// others, then the one with the most matches, then the first); nothing when
// every view was placed.
std::optional<std::string> unplaced_warning(std::span<const stitch::ViewReport> reports,
                                            std::span<const std::filesystem::path> photos, std::size_t reference);

// When the levelling of views assumed the level camera's 0° (no rim or foot
// ellipse measured it, and no joint refinement did): which ones, and how to
// give the tilt; nothing when every tilt was measured or given.
std::optional<std::string> assumed_tilt_warning(std::span<const stitch::ViewReport> reports,
                                                std::span<const std::filesystem::path> photos);

// When the placement cannot be that of photographs taken round the vessel:
// different photographs placed at one azimuth, or every view placed while
// the stitch covers far less of the circumference than so many views tied
// by reliable matches do. Names the views and the ways on; nothing for a
// plausible placement.
std::optional<std::string> folded_warning(const stitch::StitchResult& result,
                                          std::span<const std::filesystem::path> photos);

// Every warning that `stitch` prints about a result, in the order it
// prints them (without the "Warning: " that the command line puts before
// each); empty for a result that needs none. The window shows the same
// list beside its stitched result.
std::vector<std::string> result_warnings(const stitch::StitchResult& result,
                                         std::span<const std::filesystem::path> photos, std::size_t reference);

// The output path of photograph i (from 0): unchanged when not `several`,
// otherwise "{stem}_{i + 1}.{extension}" in the same folder, the extension
// "png" when the name has none.
std::filesystem::path numbered_output(bool several, const std::filesystem::path& path, std::size_t i);

// A preview's lines, in order: the imaged axis and roll, the camera tilt and
// focal length, the rim and foot ellipses (or that they were not found) and
// the handles.
std::vector<std::string> preview_lines(const stitch::ViewPreview& preview);

// The levelled photograph with the fitted geometry drawn over it: handle
// hatching, axis, camera height, outline and the rim and foot ellipses. Each
// mark sets a pixel's colour and keeps its alpha; marks that fall outside
// the image are skipped.
Texture proxy_overlay(const stitch::ViewPreview& preview);

}  // namespace ostrel::cli
