// The Unroll stage's result canvas and its bottom strip (the Region and
// Animation tabs).

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "gpu_texture.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/gui/animation_export.hpp"
#include "ostrel/gui/canvas_view.hpp"
#include "ostrel/gui/file_dialog.hpp"
#include "ostrel/gui/region_strip.hpp"
#include "ostrel/gui/unroll.hpp"
#include "unroll_widgets.hpp"

namespace ostrel::gui::unroll {

namespace rs = gui::region_strip;

namespace {

// Scales alpha together with the colour channels: at 0.94 an opaque 255 becomes 240, so the result
// is slightly see-through as well as darker.
ImU32 scaled(ImU32 colour, float factor) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x * factor, c.y * factor, c.z * factor, c.w * factor));
}

// Turns texture fractions into screen points: (0, 0) is the image's top left and (1, 1) its bottom
// right. Nothing is clamped, so fractions outside 0 to 1 land beside the image.
ImVec2 at(const rs::Placement& p, double u, double v) {
    return ImVec2(static_cast<float>(p.x0 + u * p.width), static_cast<float>(p.y0 + v * p.height));
}

// The drag of the region strip in progress; kept after release and replaced
// at the next press. GUI thread only.
rs::Drag g_strip_drag;

// Anchored to the canvas's lower right corner (R, B). k indexes kOverlayNames directly, so the
// caller must pass a valid overlay index.
void legend(ImDrawList* painter, std::size_t k, float R, float B, bool dark) {
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    painter->AddRectFilled(ImVec2(R - 258, B - 64), ImVec2(R - 10, B - 6),
                           scaled(style::palette(dark).panel.u32(), 0.94f), 6.0f);
    text_at(painter, ImVec2(R - 244, B - 58), ImVec2(0, 0), 12.0f, text, std::string(kOverlayNames[k]));
    const auto colours = legend_colours();
    // The cells share 220 points, from R - 244 to R - 24, which is why the ticks below stand at R
    // - 244, R - 134 and R - 24. Changing the width means moving the ticks.
    const float cell = 220.0f / static_cast<float>(kLegendCells);
    for (std::size_t i = 0; i < kLegendCells; ++i) {
        const float x = R - 244 + static_cast<float>(i) * cell;
        // The extra half point makes neighbouring cells overlap, so no seam shows between them.
        painter->AddRectFilled(ImVec2(x, B - 42), ImVec2(x + cell + 0.5f, B - 32),
                               IM_COL32(colours[i].r, colours[i].g, colours[i].b, 255));
    }
    const std::pair<float, const char*> ticks[] = {{R - 244, "0.5"}, {R - 134, "1.0"}, {R - 24, "1.5"}};
    for (auto [x, t] : ticks) text_at(painter, ImVec2(x, B - 29), ImVec2(0.5f, 0), 11.5f, text, t);
}

void scale_bar(ImDrawList* painter, const OstrelApp& app, const Rect& image_rect, float L, float B) {
    const ViewSettings& v = app.view;
    const LastRender& last = app.last_render;
    // Written as a negated comparison so that a NaN height is turned away along with zero and
    // negative ones. The last render must also have a summary and an image, since the scale is
    // derived from both.
    if (!v.show_scale || !(v.height_cm > 0.0) || !has_summary(last) || !last.image) return;
    const Rendered& r = *last.image;
    const auto per_cm = points_per_cm(image_rect.width(), static_cast<double>(r.canvas.width),
                                      static_cast<double>(r.frame.width), r.frame.max_x - r.frame.min_x,
                                      last.profile_height, v.height_cm);
    if (!per_cm) return;
    // The qualification is needed: an unqualified call would find this function itself, which
    // hides the one of the same name in the enclosing namespace.
    const ScaleBar bar = unroll::scale_bar(*per_cm);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const float x0 = L + 20, y = B - 22, x1 = x0 + bar.points;
    painter->AddLine(ImVec2(x0, y), ImVec2(x1, y), text, 3.0f);
    painter->AddLine(ImVec2(x0, y - 5), ImVec2(x0, y + 5), text, 1.5f);
    painter->AddLine(ImVec2(x1, y - 5), ImVec2(x1, y + 5), text, 1.5f);
    // Anchor (0, 1) puts the text's lower edge at y - 8, clear of the end ticks, which reach up to
    // y - 5.
    text_at(painter, ImVec2(x0, y - 8), ImVec2(0, 1), 12.0f, text, bar.label);
}

}  // namespace

// Without a result image the canvas shows the blocking message, or a spinner if there is none, and
// returns. With one, the layers go on in painting order: checkerboard, result, distortion overlay,
// legend, scale bar, status line, and finally the buttons. A blocking message then takes the place
// of the status text while the image stays visible.
void result_canvas(OstrelApp& app, bool dark) {
    const std::optional<std::string> message = blocker(app);
    if (app.result_image.empty()) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        if (message) {
            // Leaves 20 points on each side but never wraps narrower than 50: 600 points available
            // give 560, and 60 give 50. The text is measured with this same width, so the centring
            // fits the wrapped block.
            const float wrap = std::max(avail.x - 40.0f, 50.0f);
            const ImVec2 size = ImGui::CalcTextSize(message->c_str(), nullptr, false, wrap);
            ImGui::SetCursorScreenPos(
                ImVec2(origin.x + (avail.x - size.x) / 2, origin.y + (avail.y - size.y) / 2));
            // The wrap position is relative to the window, unlike the screen position just set, so
            // it is taken from GetCursorPosX after the cursor has moved.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
            ImGui::PushStyleColor(ImGuiCol_Text, error_red(dark));
            ImGui::TextUnformatted(message->c_str());
            ImGui::PopStyleColor();
            ImGui::PopTextWrapPos();
        } else {
            // The spinner draws itself one text line high and wide, so that is the size to centre.
            const float line = ImGui::GetTextLineHeight();
            ImGui::SetCursorScreenPos(ImVec2(origin.x + (avail.x - line) / 2, origin.y + (avail.y - line) / 2));
            spinner();
        }
        return;
    }

    const GpuImage& result = app.result_image;
    const canvas::CanvasView cv = canvas::view("unroll_canvas", app.unroll_canvas, static_cast<float>(result.width),
                                               static_cast<float>(result.height), true, {34.0f, 74.0f});
    ImGui::SetItemAllowOverlap();  // the buttons below lie over the canvas
    const float L = cv.rect.min.x, T = cv.rect.min.y, R = cv.rect.max.x, B = cv.rect.max.y;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // Keeps a zoomed or panned image inside the canvas. The matching pop comes after the status
    // line, so every layer up to there is clipped as well.
    painter->PushClipRect(canvas::im(cv.rect.min), canvas::im(cv.rect.max), true);
    canvas::checkerboard(painter, cv.image_rect, dark);
    painter->AddImage(texture_id(result), canvas::im(cv.image_rect.min), canvas::im(cv.image_rect.max));

    const ViewSettings& v = app.view;
    if (const auto shown = shown_overlay(v)) {
        const std::size_t k = *shown;
        // The chosen overlay may have no image, so both the index and the texture are checked
        // before drawing. The legend below does not depend on them.
        if (k < app.distortion_images.size() && !app.distortion_images[k].empty())
            painter->AddImage(texture_id(app.distortion_images[k]), canvas::im(cv.image_rect.min),
                              canvas::im(cv.image_rect.max), ImVec2(0, 0), ImVec2(1, 1),
                              IM_COL32(255, 255, 255, overlay_alpha(v.overlay_opacity)));
        if (v.show_legend) legend(painter, k, R, B, dark);
    }
    scale_bar(painter, app, cv.image_rect, L, B);

    std::string status;
    ImU32 status_colour = note_grey(dark);
    // The message comes first, so a status left from the last render does not hide why no new one
    // can be made.
    if (message) {
        status = *message;
        status_colour = error_red(dark);
    } else if (has_summary(app.last_render)) {
        status = status_text(app.last_render, result.width, result.height);
    }
    if (!status.empty()) {
        // A second clip, nested in the first, ends the status at R - 110. The buttons begin at R -
        // 100, so a long text is cut off before it reaches them.
        painter->PushClipRect(ImVec2(L, T), ImVec2(R - 110, T + 34), true);
        text_at(painter, ImVec2(L + 12, T + 17), ImVec2(0, 0.5f), 12.0f, status_colour, status);
        painter->PopClipRect();
    }
    painter->PopClipRect();

    // The buttons are placed by hand over the canvas; the layout cursor is saved here and put back
    // after them, so what follows is laid out as if they were not there.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(R - 100, T + 5));
    // 92 points wide from R - 100, so the child ends 8 points short of the canvas edge.
    // NoBackground lets the image show through between the buttons.
    ImGui::BeginChild("canvas_buttons", ImVec2(92, 24), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    if (ImGui::SmallButton("Fit")) app.unroll_canvas.fit = true;
    hover("Fit to the window (double-click)");
    ImGui::SameLine();
    if (ImGui::SmallButton("1:1")) {
        // Zoom counts screen points per image pixel. On a display with 2 pixels per point it
        // becomes 0.5, so one image pixel covers one screen pixel. A scale of zero or less counts
        // as 1 to avoid a division by zero.
        const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
        app.unroll_canvas.zoom = 1.0f / (ppp > 0.0f ? ppp : 1.0f);
        // Leaves fit mode so that the zoom just set is not replaced by a fitted one.
        app.unroll_canvas.fit = false;
    }
    hover("One image pixel per screen pixel");
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(keep);
}

void strip(OstrelApp& app, bool dark) {
    ImGui::Dummy(ImVec2(0, 4));
    ImFont* strong = style::strong_font();
    if (strong != nullptr) ImGui::PushFont(strong);
    // Sized to its text because a Selectable otherwise takes the whole row, leaving no room for
    // the second tab.
    if (ImGui::Selectable("Region", app.bottom_tab == BottomTab::Region, 0, ImGui::CalcTextSize("Region")))
        app.bottom_tab = BottomTab::Region;
    ImGui::SameLine();
    if (ImGui::Selectable("Animation", app.bottom_tab == BottomTab::Animation, 0, ImGui::CalcTextSize("Animation")))
        app.bottom_tab = BottomTab::Animation;
    if (strong != nullptr) ImGui::PopFont();
    // Reads the tab after the clicks above, so a switch shows in the same frame.
    if (app.bottom_tab == BottomTab::Region) region_strip(app, dark);
    else animation_panel(app, dark);
}

// Shows the source texture with the selected region on it and turns pointer drags into changes of
// the parameters. One invisible button collects the input, the region_strip functions decide what
// a drag means, and the frame is drawn last from the parameters as they then stand.
void region_strip(OstrelApp& app, bool dark) {
    const GpuImage& tex = app.texture_image;
    // An empty side would make the scale below divide by zero.
    if (tex.empty() || tex.width == 0 || tex.height == 0) return;
    small_note("Drag inside the frame to rotate, drag its edges to crop, drag outside it to select a new region.", dark);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const double tw = tex.width, th = tex.height;
    // Points per texture pixel, the smaller of the two fits. With 616 by 222 points available and
    // a 2000 by 500 texture the fits are 0.3 and 0.4, so the image is drawn 600 by 150. The lower
    // limit keeps the scale positive when the strip has almost no room.
    const double e = std::max(std::min((avail.x - 16.0) / tw, (avail.y - 22.0) / th), 0.01);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float area_w = std::max(avail.x, 1.0f);
    // The 18 points under the image hold the centre mark and its caption.
    const float area_h = static_cast<float>(18.0 + e * th);
    // Covers the full width and not just the image, so that a drag may also begin beside it. ImGui
    // does not accept a zero-sized button, hence the minimum width of 1.
    ImGui::InvisibleButton("region", ImVec2(area_w, area_h));
    // These three queries refer to the last item, so they must come before another widget is
    // submitted.
    const bool hovered = ImGui::IsItemHovered();
    const bool activated = ImGui::IsItemActivated();
    const bool active = ImGui::IsItemActive();

    rs::Placement place;
    place.width = e * tw;
    place.height = e * th;
    place.x0 = origin.x + (area_w - place.width) / 2.0;
    place.y0 = origin.y;
    const ImVec2 img_min = at(place, 0, 0), img_max = at(place, 1, 1);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    canvas::checkerboard(painter, Rect{{img_min.x, img_min.y}, {img_max.x, img_max.y}}, dark);
    painter->AddImage(texture_id(tex), img_min, img_max);

    Params& p = app.params;
    // During playback or optimisation the strip is still drawn but takes no input, so a drag
    // cannot change the parameters under them.
    const bool interactive = !app.playback && !app.optimising;
    const ImGuiIO& io = ImGui::GetIO();
    std::optional<rs::RubberBand> band;
    if (interactive) {
        auto fraction = [&](ImVec2 pos) {
            return rs::UV{(pos.x - place.x0) / place.width, (pos.y - place.y0) / place.height};
        };
        // The frame before this frame's movement: the cursor shape and the kind of drag are judged
        // against what the user saw when pressing.
        const rs::Frame before = rs::frame(p);
        if (hovered || active) {
            const ImVec2 m = io.MousePos;
            switch (rs::cursor(before, place, m.x, m.y)) {
                case rs::Cursor::ResizeHorizontal: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
                case rs::Cursor::ResizeVertical: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
                case rs::Cursor::Hand: ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); break;
                // ImGui has no crosshair shape; the arrow stands for it.
                case rs::Cursor::Crosshair: break;
            }
        }
        if (activated) {
            // Uses the place of the press, not the current position, which may already have moved
            // on and lie over another part of the frame.
            const ImVec2 press = io.MouseClickedPos[0];
            // The kind is decided once, at the press, so a drag that crosses an edge does not turn
            // into another kind half-way.
            g_strip_drag = {rs::drag_kind(before, place, press.x, press.y), fraction(press)};
        }
        if (active && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            // Without a valid mouse position the press point stands in, so no meaningless
            // coordinates reach the drag.
            const rs::UV pointer = ImGui::IsMousePosValid() ? fraction(io.MousePos) : g_strip_drag.press;
            // The movement before the press is no part of the drag.
            const double du = activated ? 0.0 : io.MouseDelta.x / place.width;
            band = rs::apply(p, g_strip_drag, du, pointer);
        }
    }

    // Read again after the drag has been applied, so the outline follows the pointer without a
    // frame's delay.
    const rs::Frame f = rs::frame(p);
    for (const rs::Shade& s : rs::shades(f))
        painter->AddRectFilled(at(place, s.min.u, s.min.v), at(place, s.max.u, s.max.v), IM_COL32(0, 0, 0, 140));
    const ImU32 acc = accent(dark);
    // Here u and v are not a point: they are the left and right ends of one horizontal stretch.
    // The top and bottom edges are drawn stretch by stretch, since a frame can consist of more
    // than one.
    for (const rs::UV& span : f.spans()) {
        painter->AddLine(at(place, span.u, f.top), at(place, span.v, f.top), acc, 2.0f);
        painter->AddLine(at(place, span.u, f.bottom), at(place, span.v, f.bottom), acc, 2.0f);
    }
    painter->AddLine(at(place, f.u0, f.top), at(place, f.u0, f.bottom), acc, 2.0f);
    painter->AddLine(at(place, f.end_edge(), f.top), at(place, f.end_edge(), f.bottom), acc, 2.0f);
    const double uc = f.centre();
    const ImVec4 a = ImGui::ColorConvertU32ToFloat4(acc);
    // All four channels are scaled by 0.6, which keeps the centre line fainter than the edges.
    painter->AddLine(at(place, uc, f.top), at(place, uc, f.bottom),
                     ImGui::ColorConvertFloat4ToU32(ImVec4(a.x * 0.6f, a.y * 0.6f, a.z * 0.6f, 0.6f)), 1.0f);
    const float xc = at(place, uc, 0).x;
    const float below = img_max.y;
    painter->AddTriangleFilled(ImVec2(xc, below + 1), ImVec2(xc + 5, below + 7), ImVec2(xc - 5, below + 7), acc);
    text_at(painter, ImVec2(xc + 8, below + 3), ImVec2(0, 0), 11.5f, note_grey(dark), "centre of the result");

    if (band) {
        // While the rectangle is too narrow or too low it is drawn in red, with a hint below it.
        const bool ok = band->wide && band->tall;
        const ImVec2 a0 = at(place, band->a.u, band->a.v), b0 = at(place, band->b.u, band->b.v);
        painter->AddRect(a0, b0, ok ? IM_COL32(255, 255, 255, 255) : error_red(dark), 0.0f, 0, 1.5f);
        if (!ok)
            text_at(painter, ImVec2((a0.x + b0.x) / 2, b0.y + 2), ImVec2(0.5f, 0), 11.5f, error_red(dark),
                    "drag further: at least 5 % of width and height");
    }
}

// Shows one card per keyframe, then the playback and export controls. Edits that reorder the list,
// shorten it or replace the current parameters are gathered in `requests` and applied after the
// cards are drawn, so the loop's indices and references stay valid.
void animation_panel(OstrelApp& app, bool dark) {
    Animation& anim = app.animation;
    const bool playing = app.playback.has_value();
    small_note("Keyframes are snapshots of all parameters; playback and export interpolate between them.", dark);

    KeyframeRequests requests;
    const float controls = ImGui::GetFrameHeightWithSpacing() + 8.0f;
    // The cards get what the control row leaves, but at least 60 points.
    const float row_height = std::max(ImGui::GetContentRegionAvail().y - controls, 60.0f);
    ImGui::BeginChild("keyframes", ImVec2(0, row_height), false, ImGuiWindowFlags_HorizontalScrollbar);
    const std::size_t n = anim.keyframes.size();
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    // One colour and two style variables stay pushed for all the cards; the pops after the loop
    // must match them.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetColorU32(ImGuiCol_FrameBg));
    // Four rows of widgets inside the card's margins, as far as the row allows.
    const float card_height = std::max(
        std::min(row_height - ImGui::GetStyle().ScrollbarSize - 4.0f, 16.0f + 4.0f * ImGui::GetFrameHeightWithSpacing()),
        40.0f);
    for (std::size_t i = 0; i < n; ++i) {
        Keyframe& k = anim.keyframes[i];
        // The cards repeat the same widget labels, so the index keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginChild("card", ImVec2(170, card_height), true, ImGuiWindowFlags_NoScrollbar);
        bold(fmt::format("Keyframe {}", i + 1).c_str());
        ImGui::SameLine();
        // The first card has nothing before it, and the order is fixed during playback.
        ImGui::BeginDisabled(!(i > 0 && !playing));
        // Both arrows name a pair by its left index: moving the card at index 2 earlier and the
        // one at index 1 later both give 1.
        if (ImGui::SmallButton("‹")) requests.swap = i - 1;
        hover("Move earlier");
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(!(i + 1 < n && !playing));
        if (ImGui::SmallButton("›")) requests.swap = i;
        hover("Move later");
        ImGui::EndDisabled();
        ImGui::TextDisabled("α %.2f  λ %.2f  rot %.2f", k.params.interpolation_factor, k.params.radius_factor,
                            k.params.rotation);
        // The duration is the time to the next keyframe, so the last card has none.
        if (i + 1 < n) {
            ImGui::TextUnformatted("to the next");
            ImGui::SameLine();
            const double lo = 0.1, hi = 60.0;
            ImGui::SetNextItemWidth(-1);
            // Left unseen, a typed duration goes to this keyframe while
            // it is still in the list.
            style::drag("##duration", ImGuiDataType_Double, &k.duration, 0.05f, &lo, &hi, "%.2f s",
                        ImGuiSliderFlags_AlwaysClamp, [&anim, i](double v) {
                            // Looks the keyframe up by index when the value arrives. A reference
                            // to it could dangle by then, since the vector may have grown or
                            // shrunk.
                            if (i < anim.keyframes.size()) anim.keyframes[i].duration = v;
                        });
        }
        // The three buttons in small text, so that they fit the card's width.
        ImGui::PushFont(small_font());
        // Only the horizontal spacing and padding are narrowed; the vertical values are carried
        // over so that the row keeps its height.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, ImGui::GetStyle().FramePadding.y));
        ImGui::BeginDisabled(playing);
        if (ImGui::SmallButton("Go to")) requests.go_to = i;
        hover("Set the parameters of this keyframe");
        ImGui::SameLine();
        if (ImGui::SmallButton("Update")) update_keyframe(anim, i, app.params);
        hover("Replace with the current parameters");
        ImGui::SameLine();
        if (ImGui::SmallButton("Remove")) requests.remove = i;
        ImGui::EndDisabled();
        ImGui::PopStyleVar(2);
        ImGui::PopFont();
        ImGui::EndChild();
        ImGui::PopID();
        // Puts the next card, or the Add button after the last one, on the same row.
        ImGui::SameLine();
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::BeginDisabled(playing);
    // Safe for the list to grow here, since the loop over its references is over.
    if (ImGui::Button("Add keyframe")) add_keyframe(anim, app.params);
    hover("Snapshot of the current parameters");
    ImGui::EndDisabled();
    ImGui::EndChild();
    apply(requests, anim, app.params);

    constexpr const char* kTooFew = "Add at least two keyframes.";
    if (playing) {
        if (ImGui::Button("Stop")) app.stop_playback();
    } else {
        // Counted again rather than taken from `n`, because keyframes may have been added or
        // removed just above.
        const bool can_play = anim.keyframes.size() >= 2;
        ImGui::BeginDisabled(!can_play);
        if (ImGui::Button("Play")) app.start_playback();
        ImGui::EndDisabled();
        hover(can_play ? "Preview the animation in the result view (reduced quality)" : kTooFew);
    }
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::TextUnformatted("Frames per second");
    ImGui::SameLine();
    const double flo = 1.0, fhi = 60.0;
    ImGui::SetNextItemWidth(70.0f);
    style::drag("##fps", ImGuiDataType_Double, &anim.fps, 0.2f, &flo, &fhi, "%.1f", ImGuiSliderFlags_AlwaysClamp,
                style::into(anim.fps));
    ImGui::SameLine();
    ImGui::TextDisabled("%s", frames_label(anim).c_str());
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();

    const bool exportable = can_export(app);
    ImGui::BeginDisabled(!exportable);
    const bool gif = ImGui::Button("Export GIF…");
    if (!exportable) hover(kTooFew);
    ImGui::SameLine();
    const bool pngs = ImGui::Button("Export PNG frames…");
    if (!exportable) hover(kTooFew);
    ImGui::EndDisabled();
    if (gif) {
        // Three outcomes: an error is shown as a toast, an empty choice (the dialog was cancelled)
        // does nothing, and a path starts the export. The folder dialog below works the same way.
        auto chosen = file_dialog::save_one("Export animation", {{"Animated GIF", {"gif"}}}, "animation.gif");
        if (!chosen) app.toast(chosen.error(), true);
        else if (*chosen) start_export(app, **chosen, true);
    }
    if (pngs) {
        auto chosen = file_dialog::pick_folder("Export PNG frames");
        if (!chosen) app.toast(chosen.error(), true);
        else if (*chosen) start_export(app, **chosen, false);
    }

    if (app.anim_job) {
        // Loaded once, so the bar and its text show the same count even if the job moves on
        // meanwhile.
        const std::uint64_t done = app.anim_job->done->load();
        const std::uint64_t total = app.anim_job->total;
        // A total of zero is replaced by 1 to avoid dividing by it, and the result is capped at 1.
        // 30 of 120 frames give 0.25.
        const double fraction = std::min(static_cast<double>(done) / static_cast<double>(total == 0 ? 1 : total), 1.0);
        ImGui::SameLine();
        ImGui::ProgressBar(static_cast<float>(fraction), ImVec2(180, 0), fmt::format("{}/{}", done, total).c_str());
        ImGui::SameLine();
        // Only raises the flag the job shares; the job object is not removed here.
        if (ImGui::SmallButton("Cancel")) app.anim_job->cancel->store(true);
    }
}

}  // namespace ostrel::gui::unroll
