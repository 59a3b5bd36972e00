// The multi-view workflow's body: the step bar across the top, the side
// panel with the photo list, the step's controls and the navigation, and
// the canvas beside it.

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "gpu_texture.hpp"
#include "multiview_view.hpp"
#include "ostrel/gui/file_dialog.hpp"
#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"
#include "view_text.hpp"

namespace ostrel::gui::multiview {

namespace {

constexpr float kSidePanelWidth = 310.0f;

// The height of the step bar's panel: the row of buttons with 4 points
// above and below it, inside the panel's own padding.
float step_bar_height() { return ImGui::GetFrameHeight() + 8.0f + 2.0f * ImGui::GetStyle().WindowPadding.y; }

void step_bar(StitchState& s, bool single, bool dark) {
    std::optional<Step> clicked;
    // The labels centred in their buttons, level with the "›" between them.
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    ImGui::AlignTextToFramePadding();
    for (std::size_t k = 0; k < kStepCount; ++k) {
        const Step step = static_cast<Step>(k);
        if (single && step == Step::Stitch) break;
        if (k > 0) {
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            view_text::text("›", 14.0f, view_text::note(dark), nullptr, false);
            ImGui::SameLine();
        }
        const std::string text = step_button_text(step);
        const bool current = step == s.step;
        const bool reachable = s.reachable(step);
        ImFont* font = current && style::strong_font() ? style::strong_font() : ImGui::GetFont();
        ImGui::PushFont(font);
        if (!current && step_done(s, step)) ImGui::PushStyleColor(ImGuiCol_Text, view_text::success(dark));
        else ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_Text));
        ImGui::BeginDisabled(!reachable);
        const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x,
                          ImGui::GetFrameHeight());
        ImGui::PushID(static_cast<int>(k));
        if (ImGui::Selectable(text.c_str(), current, 0, size)) clicked = step;
        ImGui::PopID();
        ImGui::EndDisabled();
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    ImGui::PopStyleVar();
    if (const auto busy = busy_label(s)) {
        ImGui::SameLine(0.0f, 16.0f);
        view_text::spinner(8.0f, view_text::note(dark));
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        view_text::text(*busy, 14.0f, view_text::note(dark), nullptr, false);
    }
    if (clicked) select_step(s, *clicked);
}

// The thumbnail of a card: the photograph scaled into 36 × 48 points,
// centred, or a plain rounded rectangle until it is uploaded. Reacts to
// clicks.
bool thumbnail(const Photo& photo) {
    constexpr float w = 36.0f, h = 48.0f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("thumb", ImVec2(w, h));
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const GpuImage& img = photo.photo_image;
    if (!img.empty() && img.width > 0 && img.height > 0) {
        const float scale = std::min(w / static_cast<float>(img.width), h / static_cast<float>(img.height));
        const float dw = static_cast<float>(img.width) * scale, dh = static_cast<float>(img.height) * scale;
        const ImVec2 min(at.x + (w - dw) / 2.0f, at.y + (h - dh) / 2.0f);
        painter->AddImage(texture_id(img), min, ImVec2(min.x + dw, min.y + dh));
    } else {
        painter->AddRectFilled(at, ImVec2(at.x + w, at.y + h), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    }
    return clicked;
}

struct CardRequests {
    std::optional<std::size_t> select;
    std::optional<std::size_t> remove;
};

void card(PhotoWorkflow& workflow, std::size_t i, Step step, bool dark, CardRequests& requests) {
    StitchState& s = workflow.state;
    const Photo& photo = s.photos[i];
    const bool several = s.photos.size() > 1;
    constexpr float margin = 6.0f;
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImU32 fill = 0;
    if (i == s.selected) {
        // The theme's selection colour at 35 %, alpha included.
        const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_Header];
        auto part = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f * 0.35f)); };
        fill = IM_COL32(part(c.x), part(c.y), part(c.z), part(c.w));
    }
    bool clicked = false;
    const style::Box box{.width = width,
                         .inset = margin,
                         .rounding = 4.0f,
                         .fill = fill,
                         .outline = 0,
                         .min_height = 0.0f,
                         .fit_content = false};
    style::boxed(box, [&] {
        clicked = thumbnail(photo);
        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::PushTextWrapPos(origin.x - ImGui::GetWindowPos().x + width - margin);
        const std::string title = fmt::format("{}. {}", i + 1, photo.name());
        ImFont* strong = style::strong_font();
        ImGui::PushFont(strong ? strong : ImGui::GetFont());
        ImGui::TextUnformatted(title.c_str());
        ImGui::PopFont();
        clicked = clicked || ImGui::IsItemClicked();
        // Broken between words only, a point short of the wrap, so that the
        // toolkit's wrapping, which would also break after a full stop,
        // keeps every number whole.
        constexpr float status_size = 14.0f;
        const float room = origin.x + width - margin - ImGui::GetCursorScreenPos().x - 1.0f;
        const std::string status =
            break_between_words(photo_status(photo, step, s.previews_job.has_value()), room, [](std::string_view t) {
                return ImGui::GetFont()->CalcTextSizeA(status_size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
            });
        view_text::text(status.c_str(), status_size, photo.error ? view_text::error(dark) : view_text::note(dark));
        if (photo.mask_file && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", photo.mask_file->string().c_str());
        if (step == Step::Photos) {
            if (several) {
                if (ImGui::RadioButton("reference", s.reference == i)) s.reference = i;
                view_text::hover("Reference photograph: gives the mask and the centre of the unrolling");
                ImGui::SameLine();
            }
            if (ImGui::SmallButton("Remove")) requests.remove = i;
        }
        if (step == Step::Stitch) {
            if (const auto placed = placement(s, i))
                view_text::text(placed->text.c_str(), 14.0f,
                                placed->placed ? view_text::success(dark) : view_text::error(dark));
        }
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    });
    // The rest of the card reacts as its title does; a press on one of its
    // widgets (the thumbnail, "reference", "Remove") is that widget's.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered() &&
        ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()))
        clicked = true;
    ImGui::PopID();
    if (clicked) requests.select = i;
}

// How the side panel settles after its content changed. The list's height
// comes from the last frame's measures and the panel's scroll bar from the
// last frame's content, so a change (a preview or a stitch arriving) is
// drawn right only some frames later: those frames are drawn even when
// nothing else asks for them, as the window may go idle right after the
// change. Meanwhile the panel shows no scroll bar: one that appeared only
// for the frame of the change would narrow the panel, wrap its lines and so
// keep itself there.
struct PanelSettling {
    int frames = 0;       // frames still to draw
    float width = -1.0f;  // the panel's free width in the last frame
    bool same_width = false;
    bool moved = false;   // this frame's layout is not the next one's
};
PanelSettling panel_settling;  // of the window's one side panel

// The height the side panel's scrolling part may take: the panel less its
// way on, which stays in view below it.
float side_room = -1.0f;

// Whether a measured height changed from the frame before.
bool changed(float before, float now) { return std::abs(before - now) > 0.5f; }

// The side panel's content changed height. A change that comes from the
// panel's own width (its scroll bar shown or hidden) is not one: it is
// where the panel settles.
void settle_side_panel() {
    // The next frame is laid out otherwise than this one, which is therefore
    // drawn again before it is shown.
    panel_settling.moved = true;
    if (!panel_settling.same_width) return;
    panel_settling.frames = 3;
}

void photo_list(PhotoWorkflow& workflow, Step step, bool dark) {
    StitchState& s = workflow.state;
    ImGui::AlignTextToFramePadding();
    view_text::strong("Photographs", 15.0f);
    if (step == Step::Photos) {
        const char* add = "Add…";
        const float w = ImGui::CalcTextSize(add).x + 2.0f * ImGui::GetStyle().FramePadding.x;
        ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - w));
        if (ImGui::SmallButton(add)) {
            auto chosen = file_dialog::open_many("Add photographs", file_dialog::image_filter());
            if (!chosen) workflow.toast(chosen.error(), true);
            else if (!chosen->empty()) workflow.add_stitch_photos(*chosen);
        }
    }
    // The cards scroll in a region of their own, one per step (each keeps
    // its own scroll position), so that the step's controls and "Next"
    // below stay in view. Its height comes from the last frame's figures:
    // the cards' height and the height of what follows the list.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID content_key = ImGui::GetID(fmt::format("mv_cards_content{}", static_cast<int>(step)).c_str());
    const ImGuiID below_key = ImGui::GetID(fmt::format("mv_cards_below{}", static_cast<int>(step)).c_str());
    const float content = memory->GetFloat(content_key, -1.0f);
    const float below = memory->GetFloat(below_key, -1.0f);
    // Measured against the room the scrolling part may take, not the height
    // it was given for its content of the last frame.
    const float available = side_room > 0.0f ? side_room - ImGui::GetCursorPosY() : ImGui::GetContentRegionAvail().y;
    // The first frame of a step, with nothing measured yet, keeps the list
    // short, so that the panel does not overflow while it is measured.
    const float height = below < 0.0f ? kMinPhotoListHeight
                                      : photo_list_height(content < 0.0f ? available : content, available, below);
    const float drawn_content = content;
    CardRequests requests;
    const float list_top = ImGui::GetCursorPosY();
    // A list scrolled wholly out of the panel's view lays out none of its
    // cards (the toolkit skips them): its height then stays as measured
    // last, or the list would shrink to nothing, shorten the panel, scroll
    // it back and grow again, so that the panel's last lines were never
    // reached.
    const bool shown = ImGui::BeginChild(fmt::format("mv_cards{}", static_cast<int>(step)).c_str(),
                                         ImVec2(0.0f, std::max(height, 1.0f)), false);
    const float top = ImGui::GetCursorPosY();
    for (std::size_t i = 0; i < s.photos.size(); ++i) card(workflow, i, step, dark, requests);
    if (shown) memory->SetFloat(content_key, ImGui::GetCursorPosY() - top);
    ImGui::EndChild();
    if (changed(drawn_content, memory->GetFloat(content_key))) settle_side_panel();
    // Where the list ends, for measuring what follows it.
    memory->SetFloat(ImGui::GetID("mv_cards_end"), list_top + std::max(height, 1.0f));
    if (requests.select) select_photo(s, *requests.select);
    if (requests.remove) workflow.remove_stitch_photo(*requests.remove);
}

void nav_buttons(PhotoWorkflow& workflow, bool dark) {
    StitchState& s = workflow.state;
    const float width = ImGui::GetContentRegionAvail().x;
    if (s.step == Step::Stitch) {
        stitch_way_on(workflow, dark);
        return;
    }
    // With a proxy missing for good the way on is a plain button, and the
    // reason stands under it in the error colour.
    const std::optional<std::string> failure = proxies_failed(s) ? missing_proxies(s) : std::nullopt;
    const auto way_on = [&](const char* label, bool enabled) {
        if (!failure && !paint_first(s)) return style::primary(label, width, enabled);
        ImGui::BeginDisabled(!enabled);
        const bool clicked = ImGui::Button(label, ImVec2(width, 0.0f));
        ImGui::EndDisabled();
        return clicked && enabled;
    };
    if (s.step == Step::Unroll && s.photos.size() == 1) {
        if (way_on("Use this unrolling", can_use_single(s))) use_single(workflow);
    } else {
        const Step next = next_step(s.step);
        const std::string label = std::string("Next: ") + step::label(next);
        if (way_on(label.c_str(), s.reachable(next))) go_next(workflow);
        if (const auto reason = next_reason(s, next); reason && !failure)
            view_text::text(reason->c_str(), 14.0f, view_text::note(dark));
    }
    if (failure) view_text::text(failure->c_str(), 14.0f, view_text::error(dark));
}

void side_panel(PhotoWorkflow& workflow, bool dark) {
    StitchState& s = workflow.state;
    const Step step = s.step;
    const float width = ImGui::GetContentRegionAvail().x;
    panel_settling.same_width = width == panel_settling.width;
    if (!panel_settling.same_width) panel_settling.moved = true;
    panel_settling.width = width;
    view_text::space(8.0f);
    view_text::strong(heading(step, s.photos.size() == 1), 18.0f);
    view_text::text(description(step), 14.0f, view_text::note(dark));
    view_text::space(8.0f);
    photo_list(workflow, step, dark);
    view_text::space(8.0f);
    ImGui::Separator();
    switch (step) {
        case Step::Photos: break;
        case Step::Vessels: vessel_controls(workflow, dark); break;
        case Step::Proxy: proxy_controls(workflow, dark); break;
        case Step::Handles: handles_controls(workflow, dark); break;
        case Step::Unroll: unroll_controls(workflow, dark); break;
        case Step::Stitch: stitch_controls(workflow, dark); break;
    }
    // What follows the list, for the list's height in the next frame.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const float list_end = memory->GetFloat(ImGui::GetID("mv_cards_end"), ImGui::GetCursorPosY());
    const ImGuiID below_key = ImGui::GetID(fmt::format("mv_cards_below{}", static_cast<int>(step)).c_str());
    const float below = ImGui::GetCursorPosY() - list_end;
    if (changed(memory->GetFloat(below_key, -1.0f), below)) settle_side_panel();
    memory->SetFloat(below_key, below);
    if (panel_settling.frames > 0) {
        --panel_settling.frames;
        workflow.platform().repaint_after(std::chrono::milliseconds(0));
    }
}

}  // namespace

bool ui(PhotoWorkflow& workflow, bool dark) {
    StitchState& s = workflow.state;
    correct(s);
    const Step drawn = s.step;
    const std::size_t photos = s.photos.size();
    panel_settling.moved = false;
    const ImGuiIO& io = ImGui::GetIO();
    const float bar = step_bar_height();
    begin_panel("mv_steps", 0.0f, kTopBarHeight, io.DisplaySize.x, bar, dark);
    view_text::space(4.0f - ImGui::GetStyle().ItemSpacing.y);
    step_bar(s, s.photos.size() == 1, dark);
    end_panel();

    const float top = kTopBarHeight + bar;
    const float height = std::max(0.0f, io.DisplaySize.y - top);
    begin_panel("mv_tools", 0.0f, top, kSidePanelWidth, height, dark);
    // The heading, the cards and the step's controls scroll when they do not
    // fit. The way on ("Next", "Use result") follows them while everything
    // fits; when it would not, it stands below the scrolling part and stays
    // in view however long the report or the warnings above it are. Both
    // heights are the last frame's.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID body_key = ImGui::GetID("mv_body_height");
    const ImGuiID way_on_key = ImGui::GetID("mv_way_on_height");
    const float body = memory->GetFloat(body_key, -1.0f);
    const float way_on = memory->GetFloat(way_on_key, 0.0f);
    const float room = ImGui::GetContentRegionAvail().y;
    // The cards leave room for the way on in either place.
    side_room = std::max(room - way_on - ImGui::GetStyle().ItemSpacing.y, 1.0f);
    const bool pinned = body > side_room + 0.5f;
    ImGui::BeginChild("mv_tools_scroll", ImVec2(0.0f, pinned ? side_room : 0.0f), false,
                      panel_settling.frames > 0 ? ImGuiWindowFlags_NoScrollbar : ImGuiWindowFlags_None);
    side_panel(workflow, dark);
    const float body_now = ImGui::GetCursorPosY();
    float way_on_now = way_on;
    const auto draw_way_on = [&] {
        const float start = ImGui::GetCursorPosY();
        view_text::space(12.0f);
        nav_buttons(workflow, dark);
        way_on_now = ImGui::GetCursorPosY() - start;
    };
    if (!pinned) draw_way_on();
    ImGui::EndChild();
    side_room = -1.0f;
    if (pinned) draw_way_on();
    if (changed(body, body_now) || changed(way_on, way_on_now)) settle_side_panel();
    memory->SetFloat(body_key, body_now);
    memory->SetFloat(way_on_key, way_on_now);
    end_panel();

    begin_panel("mv_canvas", kSidePanelWidth, top, io.DisplaySize.x - kSidePanelWidth, height, dark);
    canvas_ui(workflow, dark);
    end_panel();
    // A step left (by a step button, "Next", "Use result") or a photograph
    // removed in this frame is drawn by the next one.
    return !panel_settling.moved && s.step == drawn && s.photos.size() == photos;
}

}  // namespace ostrel::gui::multiview
