// The multi-view side panel's step controls as drawn: each step's widgets
// top to bottom, their texts, tooltips, sizes and enabled rules. What a
// control does with its value is in multiview_controls.hpp.

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "multiview_view.hpp"
#include "ostrel/gui/multiview_controls.hpp"
#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel/gui/proxy_view3d_ui.hpp"
#include "ostrel/gui/style.hpp"
#include "view_text.hpp"

namespace ostrel::gui::multiview {

namespace {

// Draws one step's controls afresh in each frame, for the steps from Vessels to Stitch; side_panel
// picks the function by the current step. StitchState is the shared memory: widgets show its
// values, and a change goes back straight into a field or through a setter. Larger actions are
// noted in a request struct while the widgets are drawn and handed to carry_out at the end; camera
// changes are gathered in a CameraChanges, which finish closes. The way on of the Stitch step is a
// function apart, since nav_buttons draws it outside the step's controls.
constexpr float kCtlBody = 14.0f;
constexpr float kCtlButtonHeight = 24.0f;
// Room left beside a button for the spinner that follows it.
constexpr float kCtlSpinnerRoom = 30.0f;
constexpr float kCtlSpinnerRadius = 8.0f;

void ctl_note(const char* text, bool dark) { view_text::text(text, kCtlBody, view_text::note(dark)); }

void ctl_bold(const std::string& text) { view_text::strong(text.c_str(), kCtlBody); }

// A selectable label as wide as its text; true when clicked.
bool ctl_choice(const char* label, bool selected, const char* tip = nullptr) {
    // The width is given because a Selectable of width 0 takes the rest of the row, and the
    // choices that follow it with SameLine would find no room. The height 0 stands for the text's
    // own.
    const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(ImGui::CalcTextSize(label).x, 0.0f));
    view_text::hover(tip);
    return clicked;
}

// A checkbox whose label wraps at the panel's edge instead of running past
// it; the label toggles the box as ImGui's own label does.
bool ctl_wrapped_checkbox(const char* label, bool* value) {
    // The box's own id is the fixed "##box", so the label has to tell one checkbox from another.
    // Two with the same label in one window would share an id.
    ImGui::PushID(label);
    bool changed = ImGui::Checkbox("##box", value);
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::AlignTextToFramePadding();
    // A wrap position of 0 means the right edge of the window's content, whatever the panel's
    // width is.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(label);
    ImGui::PopTextWrapPos();
    // The label is the last item here, so this test is about the text alone. The box reports its
    // own click above, and as the two do not overlap one click cannot toggle the value twice.
    if (ImGui::IsItemClicked()) {
        *value = !*value;
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

// A button of `size`, greyed out unless `enabled`; true when clicked.
bool ctl_button(const char* label, ImVec2 size, bool enabled, const char* tip = nullptr) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label, size);
    ImGui::EndDisabled();
    view_text::hover(tip);
    // Testing `enabled` again keeps the promise of the return value independent of how the toolkit
    // treats a disabled button.
    return clicked && enabled;
}

// The photograph's part of the Proxy step: view selector, 3D view
// controls, the preview's figures and the overrides.
void ctl_photo_proxy(StitchState& s, Photo& photo, bool dark) {
    ctl_bold(fmt::format("Photograph {}", s.selected + 1));
    // Tightened sideways so that the three choices share one row; the vertical spacing stays as
    // the style has it, and the pop below restores both for the widgets that follow.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    if (ctl_choice("Straightened", s.proxy_view == ProxyView::Straightened)) s.proxy_view = ProxyView::Straightened;
    ImGui::SameLine();
    if (ctl_choice("Photograph", s.proxy_view == ProxyView::Photograph)) s.proxy_view = ProxyView::Photograph;
    ImGui::SameLine();
    if (ctl_choice("3D view", s.proxy_view == ProxyView::ThreeD)) s.proxy_view = ProxyView::ThreeD;
    ImGui::PopStyleVar();

    // Tested after the choices are drawn, so a click on "3D view" brings up its controls within
    // the same frame.
    if (s.proxy_view == ProxyView::ThreeD) {
        proxy_view3d::controls(s.view3d, ensure_proxy(photo));
        for (const Switch& sw : kSwitches) {
            // An entry of kSwitches holds a label, a tooltip and a pointer to a bool member of
            // view3d. The checkbox writes through that pointer, so a new entry in the table needs
            // no code here.
            ImGui::Checkbox(sw.label, &(s.view3d.*sw.field));
            view_text::hover(sw.tip);
        }
        ctl_note(kMouse3DNote, dark);
        view_text::space(4.0f);
    }

    // A correction set by hand stays in reach when the preview failed (a
    // tilt no photograph can be levelled at): it may be the cause.
    if (photo.preview) {
        view_text::text(focal_line(*photo.preview).c_str(), kCtlBody, view_text::normal());
        ctl_note(caps_line(*photo.preview).c_str(), dark);
    }
    // The photograph's sliders have ids of its own, by its path: a text
    // typed into one is finished for this photograph, and goes to it (by
    // its path) when it is left while another one is chosen.
    const std::filesystem::path path = photo.path;
    if (photo.preview || photo.overrides.tilt_deg) {
        // The checkbox works on a copy that says whether an override exists; the setter does the
        // real change. The test below reads the override itself again, not this copy.
        bool tilt = photo.overrides.tilt_deg.has_value();
        if (ImGui::Checkbox("Set the camera tilt", &tilt)) set_tilt_override(s, tilt);
        view_text::hover(kTiltTip);
        if (photo.overrides.tilt_deg) {
            ImGui::SetNextItemWidth(-1.0f);
            double deg = *photo.overrides.tilt_deg;
            ImGui::PushID(path.c_str());
            // Two ways lead to the same setter: a drag comes back through `changed` and `deg`, a
            // typed value through the callback. The callback holds the path by value because it
            // may run in a later frame, when this local is gone. NoRoundToFormat keeps what the
            // text rounds: 2.34 reads as 2.3° but stays 2.34.
            const bool moved =
                style::slider_exact("##camera_tilt", deg, -kTiltSliderDeg, kTiltSliderDeg, "%.1f°",
                                    ImGuiSliderFlags_NoRoundToFormat, 0.0,
                                    style::TypedRange{-kTiltSliderDeg, kTiltSliderDeg},
                                    [&s, path](double v) { set_tilt_of(s, path, v); })
                    .changed;
            ImGui::PopID();
            if (moved) set_tilt_of(s, path, deg);
        } else {
            view_text::text(tilt_line(*photo.preview).c_str(), kCtlBody, view_text::normal());
        }
    }
    if (photo.preview || photo.overrides.focal_35mm) {
        bool focal = photo.overrides.focal_35mm.has_value();
        if (ImGui::Checkbox("Own focal length", &focal)) set_focal_override(s, focal);
        if (photo.overrides.focal_35mm) {
            ImGui::SetNextItemWidth(-1.0f);
            double mm = *photo.overrides.focal_35mm;
            ImGui::PushID(path.c_str());
            // Works as the tilt slider does, but on a logarithmic scale, where equal travel means
            // an equal ratio: going from 24 to 48 mm takes as much of the bar as going from 48 to
            // 96 mm.
            const bool moved =
                style::slider_exact("##own_focal", mm, kFocalSliderMm[0], kFocalSliderMm[1], "%.0f mm",
                                    ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat, 0.0,
                                    style::TypedRange{kFocalSliderMm[0], kFocalSliderMm[1]},
                                    [&s, path](double v) { set_own_focal_of(s, path, v); })
                    .changed;
            ImGui::PopID();
            if (moved) set_own_focal_of(s, path, mm);
        }
    }

    if (photo.overrides.axis) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Axis set by hand");
        ImGui::SameLine();
        if (ImGui::SmallButton("Automatic")) automatic_axis(s);
    } else {
        ctl_note(kAxisNote, dark);
    }
    // The corrections are tested first, so the button is not drawn at all while there is nothing
    // to reset.
    if (has_corrections(photo.overrides) && ImGui::SmallButton("Reset corrections")) reset_corrections(s);
}

}  // namespace

void vessel_controls(PhotoWorkflow& workflow, bool dark) {
    StitchState& s = workflow.state;
    VesselRequests requests;

    const bool detecting = s.detecting();
    const float width = detect_all_width(s, ImGui::GetContentRegionAvail().x);
    if (ctl_button("Detect all vessels again", ImVec2(width, kCtlButtonHeight), can_detect_all(s), kDetectAllTip))
        requests.detect_all = true;
    if (detecting) {
        ImGui::SameLine();
        view_text::spinner(kCtlSpinnerRadius, view_text::note(dark));
    }
    view_text::space(6.0f);

    // Without a selected photograph the tools below have nothing to work on and are left out;
    // detecting all vessels stays on offer.
    if (selected_photo(s) != nullptr) {
        ctl_bold(fmt::format("Photograph {}", s.selected + 1));
        ctl_note(kPaintNote, dark);
        using multiview::Tool;
        if (ctl_choice("Move", s.brush_tool == Tool::Move)) s.brush_tool = Tool::Move;
        ImGui::SameLine();
        if (paint_first(s) && s.brush_tool != Tool::Add) {
            // No vessel found anywhere: the brush is the way on.
            const style::Palette& colours = style::palette(dark);
            // "Add" is drawn as selected although another tool is active, because a selected
            // Selectable is filled with the Header colours, replaced here by the accent. Once Add
            // is chosen this branch no longer applies, and the label is drawn like its neighbours.
            ImGui::PushStyleColor(ImGuiCol_Header, colours.accent.vec());
            ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colours.accent.vec());
            ImGui::PushStyleColor(ImGuiCol_HeaderActive, colours.selection.vec());
            ImGui::PushStyleColor(ImGuiCol_Text, colours.on_accent.vec());
            if (ctl_choice("Add", true)) s.brush_tool = Tool::Add;
            // The count must match the four pushes above, or the colours would leak into the rest
            // of the panel.
            ImGui::PopStyleColor(4);
        } else if (ctl_choice("Add", s.brush_tool == Tool::Add)) {
            s.brush_tool = Tool::Add;
        }
        ImGui::SameLine();
        if (ctl_choice("Remove", s.brush_tool == Tool::Remove)) s.brush_tool = Tool::Remove;

        ImGui::TextUnformatted("Brush size (px)");
        ImGui::SetNextItemWidth(-1.0f);
        // The value stays readable beside the grab, which would cover it.
        const float lo = 1.0f, hi = 150.0f;
        // The logarithmic scale gives small brushes most of the travel: halfway along, the size is
        // the square root of 1 × 150, about 12.2, shown as 12. AlwaysClamp holds a number typed
        // into the slider to 1–150 as well.
        style::slider("##brush_size", ImGuiDataType_Float, &s.brush, &lo, &hi, "%.0f",
                      ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat | ImGuiSliderFlags_AlwaysClamp,
                      style::into(s.brush));

        if (ctl_button("Undo", ImVec2(0.0f, 0.0f), workflow.stitch_can_undo(), kUndoTip)) requests.undo = true;
        ImGui::SameLine();
        // Applied at once rather than through the requests, since a refusal has to be reported
        // from here. A failure that leaves the text empty passes without a message.
        if (ctl_button("Uniform background", ImVec2(0.0f, 0.0f), true, kUniformTip)) {
            std::string refusal;
            if (!uniform_background(s, &refusal) && !refusal.empty()) workflow.toast(std::move(refusal), true);
        }

        if (ctl_button("Detect this vessel again", ImVec2(0.0f, 0.0f), can_detect_this(s))) requests.detect_this = true;
    }

    // Runs after the last widget, so that the whole panel is drawn from one state and a request
    // cannot change it halfway. It is reached in every frame, with all flags false when nothing
    // was pressed.
    carry_out(workflow, requests);
}

void proxy_controls(PhotoWorkflow& workflow, bool dark) {
    StitchState& s = workflow.state;

    ctl_bold("Camera");
    // Gathers what the focal length and matcher widgets change in this frame, so that finish deals
    // with it once, after the last of them.
    CameraChanges changes;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Focal length");
    ImGui::SameLine();
    if (ctl_choice("Auto", s.focal_mode == FocalMode::Auto, kAutoFocalTip)) changes.focal_mode(s, FocalMode::Auto);
    ImGui::SameLine();
    if (ctl_choice("Set", s.focal_mode == FocalMode::Set)) changes.focal_mode(s, FocalMode::Set);
    ImGui::SameLine();
    if (ctl_choice("Far away", s.focal_mode == FocalMode::FarAway)) changes.focal_mode(s, FocalMode::FarAway);
    if (s.focal_mode == FocalMode::Set) {
        ImGui::SetNextItemWidth(-1.0f);
        double mm = s.focal_mm;
        // Left unseen ("Auto" or another step chosen), a typed length is
        // taken as the slider's frame takes it.
        const auto later = [&s](double v) {
            // The callback may run after this function has returned, when the frame's own
            // `changes` no longer exists. It therefore makes its own, and finishes it when
            // focal_mm reports a change.
            CameraChanges c;
            if (c.focal_mm(s, v)) c.finish(s);
        };
        if (style::slider_exact("##focal_mm", mm, kFocalSliderMm[0], kFocalSliderMm[1], "%.0f mm",
                                ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat, 0.0,
                                style::TypedRange{kFocalSliderMm[0], kFocalSliderMm[1]}, later)
                .changed)
            changes.focal_mm(s, mm);
        // The tooltip belongs to the item drawn last, so this has to follow the slider directly.
        view_text::hover("35 mm equivalent");
    }
    if (shows_matcher(s)) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Matcher");
        ImGui::SameLine();
        if (ctl_choice("Built-in", s.matcher_kind == MatcherKind::Builtin, kBuiltinTip))
            changes.matcher(s, MatcherKind::Builtin);
        ImGui::SameLine();
        if (ctl_choice("XFeat + LighterGlue", s.matcher_kind == MatcherKind::XFeatLighterGlue, kXFeatTip))
            changes.matcher(s, MatcherKind::XFeatLighterGlue);
    }
    // Has to stay below every widget that writes to `changes`, and above the photograph's part,
    // which then draws with the camera settings already dealt with.
    changes.finish(s);

    view_text::space(6.0f);
    ImGui::Separator();
    // The photograph passed must be the selected one: the heading takes its number from
    // s.selected, and the override checkboxes call setters that receive the state but no
    // photograph.
    if (Photo* photo = selected_photo(s)) ctl_photo_proxy(s, *photo, dark);
}

void handles_controls(PhotoWorkflow& workflow, bool dark) {
    StitchState& s = workflow.state;
    // Edited as a copy, so that the state changes through set_remove_handles and not behind its
    // back.
    bool remove = s.remove_handles;
    if (ImGui::Checkbox("Remove handles", &remove)) set_remove_handles(s, remove);
    view_text::hover(kRemoveHandlesTip);

    Photo* photo = selected_photo(s);
    if (photo == nullptr) return;
    ctl_bold(fmt::format("Photograph {}", s.selected + 1));
    // The pixel count needs a preview, the checkbox below does not: the choice for this photograph
    // can be made before a preview exists.
    if (photo->preview) view_text::text(handle_pixels_line(*photo->preview).c_str(), kCtlBody, view_text::normal());
    bool keep = photo->overrides.keep_handles;
    if (ImGui::Checkbox("Keep handles in this photograph", &keep)) set_keep_handles(s, keep);
    ctl_note(kHandlesNote, dark);
}

void unroll_controls(PhotoWorkflow& workflow, bool) {
    StitchState& s = workflow.state;
    ImGui::TextUnformatted("Largest angle used from each photo");
    ImGui::SetNextItemWidth(-1.0f);
    double angle = s.max_view_angle;
    // Dragging and typing have separate ranges, kAngleSliderDeg and kTypedAngleDeg, but both end
    // in set_max_view_angle. One angle serves the whole set, so unlike the tilt slider this one
    // needs no path in its id or callback.
    if (style::slider_exact("##max_view_angle", angle, kAngleSliderDeg[0], kAngleSliderDeg[1], "%.1f°",
                            ImGuiSliderFlags_NoRoundToFormat, 0.0,
                            style::TypedRange{kTypedAngleDeg[0], kTypedAngleDeg[1]},
                            [&s](double v) { set_max_view_angle(s, v); })
            .changed)
        set_max_view_angle(s, angle);
}

void stitch_controls(PhotoWorkflow& workflow, bool dark) {
    StitchState& s = workflow.state;
    // Taken once, before the options are drawn: an option changed further down reaches the button
    // and the warning in the next frame.
    const StitchPanel panel = stitch_panel(s);
    StitchRequests requests;

    ImFont* bold = style::strong_font();
    // The strong font may be absent. The pop below repeats this test, so that pushes and pops stay
    // paired.
    if (bold != nullptr) ImGui::PushFont(bold);
    // Open or closed as the workflow keeps it: closed for a new set. Its
    // bar is filled only under the pointer, with a plain button's grey, so
    // that the accent of the button below it marks the way on alone.
    const ImGuiStyle& look = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, look.Colors[ImGuiCol_ButtonHovered]);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, look.Colors[ImGuiCol_ButtonActive]);
    // Set in every frame, which makes options_open decide instead of the toolkit's own memory. The
    // result is written back below; without that, a click on the header would be undone in the
    // next frame.
    ImGui::SetNextItemOpen(s.options_open);
    const bool open = ImGui::CollapsingHeader("Stitching options");
    s.options_open = open;
    // Popped before the options are drawn, so that the transparent header colour does not reach
    // their widgets.
    ImGui::PopStyleColor(3);
    if (bold != nullptr) ImGui::PopFont();
    if (open) {
        ImGui::Checkbox("Elastic correction", &s.elastic);
        view_text::hover(kElasticTip);
        ImGui::TextUnformatted("Blending levels");
        int levels = static_cast<int>(blend_levels_value(static_cast<long long>(s.blend_levels)));
        ImGui::SetNextItemWidth(-1.0f);
        // Shown clamped, written only when moved: a value set elsewhere
        // stays as it is until the user takes the slider.
        const int lo = 0, hi = 7;
        // A dragged and a typed value both pass through blend_levels_value before they are stored.
        // The typed one arrives as a double and the cast drops its fraction: 3.9 becomes 3.
        if (style::slider("##blend_levels", ImGuiDataType_S32, &levels, &lo, &hi, "%d", ImGuiSliderFlags_AlwaysClamp,
                          [&s](double v) { s.blend_levels = blend_levels_value(static_cast<long long>(v)); }))
            s.blend_levels = blend_levels_value(levels);
        view_text::hover("0 = hard seams");
    }
    view_text::space(6.0f);

    const float width = ImGui::GetContentRegionAvail().x;
    const char* label = stitch_button_text(panel);
    const bool enabled = panel.can_stitch;
    bool clicked = false;
    if (panel.primary) {
        // The spinner's room is taken off even when nothing runs, so the button keeps its width
        // when a stitch starts. With 290 points free it is 260 wide, and the spinner, 16 across,
        // fits into the 30 left.
        clicked = style::primary(label, width - kCtlSpinnerRoom, enabled);
    } else {
        clicked = ctl_button(label, ImVec2(width - kCtlSpinnerRoom, kCtlButtonHeight), enabled);
    }
    if (clicked && enabled) requests.stitch = true;
    if (panel.running) {
        ImGui::SameLine();
        view_text::spinner(kCtlSpinnerRadius, view_text::note(dark));
    }

    if (panel.has_result) {
        // The result can be ignored, as the checkbox writes show_source itself and nothing else
        // here depends on the change.
        ctl_wrapped_checkbox("Show which photograph each part comes from", &s.show_source);
        for (const std::string& line : s.report) view_text::words(line, kCtlBody, view_text::normal());
        for (const std::string& warning : s.warnings) view_text::words(warning, kCtlBody, view_text::accent(dark));
        if (panel.warning) view_text::text(kStaleWarning, kCtlBody, view_text::accent(dark));
    }

    carry_out(workflow, requests);
}

// Called by nav_buttons, not by stitch_controls, so that the button can stay in view below the
// scrolling part of the panel. Until there is a result it draws nothing, not even the space above
// the button.
void stitch_way_on(PhotoWorkflow& workflow, bool dark) {
    const StitchPanel panel = stitch_panel(workflow.state);
    if (!panel.has_result) return;
    const float width = ImGui::GetContentRegionAvail().x;
    view_text::space(8.0f);
    const bool use = panel.use_primary ? style::primary("Use result", width, panel.use_enabled)
                                       : ctl_button("Use result", ImVec2(width, kCtlButtonHeight), panel.use_enabled);
    if (use && panel.use_enabled) {
        carry_out(workflow, StitchRequests{.stitch = false, .use = true});
        // Using the result may change the state this panel was drawn from, so nothing more is
        // drawn after it in this frame.
        return;
    }
    ctl_note("Continues with the stitched mask and unrolling.", dark);
}

}  // namespace ostrel::gui::multiview
