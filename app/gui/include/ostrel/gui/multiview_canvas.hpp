#pragma once
// The multi-view canvas apart from the toolkit: what the central area
// shows for the current step, the marks of the straightened view, the mask
// brush of the Vessels step and the axis editor of the Proxy step's
// photograph view. The shell (multiview_canvas.cpp under shell/) feeds the
// frame's pointer and paints what these return.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ostrel/gui/canvas.hpp"
#include "ostrel/gui/multiview.hpp"
#include "ostrel/gui/proxy_view3d.hpp"

namespace ostrel::gui::multiview {

// What the canvas shows this frame.
enum class CanvasShow : std::uint8_t {
    Nothing,       // Unroll step without a selected photograph
    Spinner,       // the picture of the step is not there yet
    Unrolling,     // the selected photograph's own unrolling
    Result,        // the stitched result, with its seams when asked
    NoResult,      // kNoResultNote: no result and no stitch running
    AskForPhotos,  // "Add photographs with “Add…”"
    ThreeD,        // the 3D proxy view of the selected photograph
    Straightened,  // the levelled photograph with its outline and marks
    Photograph,    // the photograph, with the brush or the axis editor
    Failed,        // the selected photograph's error in place of its missing picture
};

// What the Stitch step shows before any result: what its button does.
inline constexpr const char* kNoResultNote =
    "Not stitched yet: \"Stitch\" places the unrollings round the vessel and blends them into one.";

// The dispatch by step (and, in the Proxy step, by proxy view).
CanvasShow canvas_show(const StitchState& state);

// The selected photograph, none when `selected` is not an index of the list.
Photo* canvas_photo(StitchState& state);
const Photo* canvas_photo(const StitchState& state);

// The figures of a preview that the 3D view's information line shows.
proxy_view3d::PhotoInfo view3d_info(const stitch::ViewPreview& preview);

// A point of an image of `image_w` × `image_h` pixels drawn over `image`
// (screen points), and back.
Vec2 to_screen(Rect image, float image_w, float image_h, double x, double y);
Point2 to_pixels(Rect image, float image_w, float image_h, Vec2 point);

// The marks over the straightened view, in screen points.
struct StraightenedMarks {
    std::vector<Vec2> outline_left;   // every second outline row
    std::vector<Vec2> outline_right;
    // Proxy step only:
    std::optional<std::array<Vec2, 2>> axis;       // top and bottom of the vertical axis line
    std::optional<Vec2> axis_label;                // top-left corner of "axis"
    std::optional<std::array<Vec2, 2>> eye_level;  // only strictly inside the image's rows
    std::optional<Vec2> eye_label;                 // bottom-left corner of "camera height"
    std::vector<std::vector<Vec2>> ellipses;       // the rim's, then the foot's, each present one
};
inline constexpr std::size_t kEllipsePoints = 97;
StraightenedMarks straightened_marks(const stitch::ViewPreview& preview, Rect image, float image_w, float image_h,
                                     bool proxy_step);

// The mask brush: the Vessels step with the Add or Remove tool.
bool brush_active(const StitchState& state);

using BrushPoint = std::pair<float, float>;

// A stroke on the selected photograph's mask. Its start (only with a mask)
// saves the mask on the undo list, dropping the oldest entry beyond 30,
// whichever photograph it belongs to; each frame paints the brush's discs
// (brush.hpp) from the previous point; its end counts one mask change and
// marks the preview out of date.
bool begin_stroke(StitchState& state);
void stroke_to(StitchState& state, BrushPoint p);
void end_stroke(StitchState& state);

// The axis editor of the Proxy step's photograph view.
using AxisEnds = std::array<Point2, 2>;
// The override's ends when set, else the preview's; none without a preview.
std::optional<AxisEnds> axis_ends(const Photo& photo);

inline constexpr float kAxisGrab = 10.0f;      // points from an end that grab it
inline constexpr float kAxisExtension = 0.15f;  // the line runs on beyond each end by this share
struct AxisEditor {
    Vec2 a;          // the ends on the screen
    Vec2 b;
    Vec2 line_from;  // the drawn line, extended beyond both ends
    Vec2 line_to;
};
AxisEditor axis_editor(const AxisEnds& ends, Rect image, float image_w, float image_h);
// The end a press at `pointer` grabs: the first within reach, else the
// second; none when neither is.
std::optional<std::size_t> grabbed_end(const AxisEditor& editor, Vec2 pointer);

// A grab of end `end`: the canvas view restored to `before` (its state
// before this frame's pan) and one mask change counted.
void start_axis_drag(StitchState& state, std::size_t end, const CanvasState& before);
// The dragged end moved to `pixel` (photograph pixels) in the selected
// photograph's axis override; the other end stays where it was.
void drag_axis(StitchState& state, Point2 pixel);
// The drag's end: the selected photograph's preview is out of date.
void end_axis_drag(StitchState& state);

// Ends a stroke or an axis drag that this frame's canvas no longer shows
// (the step, the tool or the selection changed under it), so that the
// change still reaches the previews.
void settle(StitchState& state, CanvasShow show);

}  // namespace ostrel::gui::multiview
