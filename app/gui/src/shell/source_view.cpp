/*
 * Draws the start screen, on which the user picks what to begin from: a mask with its unrolling,
 * photographs, or a project or mesh. ui() runs once per frame, centres a heading and places the
 * cards in one or two rows. Each card draws its widgets through card(), and acts on a click in the
 * same frame by calling OstrelApp or the source helpers. Nothing is stored here: what a card shows
 * is read anew from the app. Widths pass down through ImGui's item width, which card() sets by way
 * of style::boxed, so pushes and pops of it must stay balanced.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gpu_texture.hpp"
#include "ostrel/gui/file_dialog.hpp"
#include "ostrel/gui/source.hpp"
#include "ostrel/gui/views.hpp"
#include "view_text.hpp"

namespace ostrel::gui::source {

namespace {

// What a slot's user asked for in this frame. slot() only reports it and has no access to the app;
// mask_card carries it out.
enum class SlotAction { None, Choose, Remove };

// One path from the open dialog; a dialog that cannot run is reported.
std::optional<Path> choose_one(OstrelApp& app, const char* title, const std::vector<file_dialog::Filter>& filters) {
    // A failure ends in the toast and an empty result, so callers need only test the optional and
    // do nothing when it is empty.
    auto chosen = file_dialog::open_one(title, filters);
    if (!chosen) {
        app.toast(chosen.error(), true);
        return std::nullopt;
    }
    return *chosen;
}

// A card: inner margin 16, corner radius 10, the extreme background fill
// and the outline of non-interactive widgets; content width `width`,
// at least 250 points high. Its widgets live in an id scope of their own
// (`id`), so that the cards' equal labels ("Continue") stay apart.
void card(const char* id, float width, bool dark, const std::function<void()>& content) {
    // The content runs inside style::boxed, before card() returns, which is why the cards' lambdas
    // may capture their arguments by reference.
    constexpr float margin = 16.0f;
    ImGui::PushID(id);
    // The outer width adds the margin and one point on both sides, and boxed() takes the same
    // inset off again: a width of 300 gives a box of 334 with an inset of 17, and 334 - 34 leaves
    // 300 for the content. ui() spaces the cards by kCardChrome, so a margin changed here alone
    // changes the visible gap between them.
    style::boxed({.width = width + 2.0f * (margin + 1.0f),
                  .inset = margin + 1.0f,
                  .rounding = 10.0f,
                  .fill = style::palette(dark).extreme.u32(),
                  .outline = ImGui::GetColorU32(ImGuiCol_Border),
                  .min_height = 250.0f,
                  .fit_content = true},
                 content);
    ImGui::PopID();
}

// The Continue button at the right edge of the card.
bool continue_button(bool enabled, const char* disabled_hover) {
    // The item width is the card's content width as pushed by style::boxed; at 300 the button
    // starts 180 points in and ends flush with the edge. The max keeps it from starting left of
    // the cursor in a card narrower than 120.
    const float right = ImGui::GetCursorPosX() + std::max(0.0f, ImGui::CalcItemWidth() - 120.0f);
    ImGui::SetCursorPosX(right);
    const bool clicked = style::primary("Continue", 120.0f, enabled);
    if (!enabled) view_text::hover(disabled_hover);
    return clicked && enabled;
}

// A file slot: an empty slot shows "+" and the label, a filled one the
// image, its name and a remove button.
SlotAction slot(const char* label, const std::optional<std::string>& name, const GpuImage& image, bool dark) {
    const float width = ImGui::CalcItemWidth();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // InvisibleButton asserts on a zero size, so the width is kept at one point or more.
    const ImVec2 size(std::max(width, 1.0f), 120.0f);
    // Both slots use the inner ids "slot" and "×", so the label is what keeps them apart; two
    // slots in one card need different labels.
    ImGui::PushID(label);
    // The remove button drawn over the slot takes the pointer from it.
    const bool clicked = ImGui::InvisibleButton("slot", size, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    // Hover and press must be read here, while the slot is still the last item; after the remove
    // button is drawn these calls would answer for that button.
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImU32 outline = ImGui::GetColorU32(active ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered
                                                                                     : ImGuiCol_Border);
    painter->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), 8.0f);
    painter->AddRect(min, max, outline, 8.0f);
    ImFont* font = ImGui::GetFont();
    // AddText takes the top left corner of the text, so half the measured extent is taken off the
    // point it is centred on.
    auto centred = [&](const char* s, ImVec2 at, float text_size, ImU32 colour) {
        const ImVec2 extent = font->CalcTextSizeA(text_size, FLT_MAX, 0.0f, s);
        painter->AddText(font, text_size, ImVec2(at.x - extent.x * 0.5f, at.y - extent.y * 0.5f), colour, s);
    };
    SlotAction action = SlotAction::None;
    // Both the image and the name are needed for a filled slot. With just one of them the slot
    // looks empty and offers no remove button.
    if (image.empty() || !name) {
        centred("+", ImVec2(centre.x, centre.y - 8.0f), 26.0f, view_text::accent(dark));
        centred(label, ImVec2(centre.x, centre.y + 20.0f), 13.0f, view_text::note(dark));
        if (hovered) ImGui::SetTooltip("Click to choose a file, or drop it onto the window");
    } else {
        // At least one point each way, so that the scale below never divides by zero.
        const float iw = std::max<float>(1.0f, static_cast<float>(image.width));
        const float ih = std::max<float>(1.0f, static_cast<float>(image.height));
        // The smaller ratio fits the image whole and keeps its proportions, leaving 16 points
        // across and 34 down for the edges and the name. In a slot of 200 × 120 an image of 400 ×
        // 200 gets min(184/400, 86/200) = 0.43 and is drawn 172 × 86. The scale has no upper
        // limit, so small images are enlarged.
        const float s = std::min((size.x - 16.0f) / iw, (size.y - 34.0f) / ih);
        const ImVec2 half(iw * s * 0.5f, ih * s * 0.5f);
        const ImVec2 at(centre.x, centre.y - 10.0f);
        painter->AddImage(texture_id(image),
                          ImVec2(at.x - half.x, at.y - half.y), ImVec2(at.x + half.x, at.y + half.y));
        centred(name->c_str(), ImVec2(centre.x, max.y - 10.0f), 12.0f, view_text::normal());
        if (hovered) ImGui::SetTooltip("Click to choose another file, or drop one onto the window");
        // The button sits inside the slot and is no part of the layout: the
        // cursor and the line it closes are the slot's again afterwards, so
        // that a slot on the same line lines up with this one.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const ImVec2 keep = window->DC.CursorPos;
        const ImVec2 keep_line = window->DC.CursorPosPrevLine;
        const ImVec2 keep_size = window->DC.PrevLineSize;
        const float keep_baseline = window->DC.PrevLineTextBaseOffset;
        // The 22-point button ends 4 points short of the slot's right edge and starts 4 below its
        // top, so it stays within the slot's area.
        ImGui::SetCursorScreenPos(ImVec2(max.x - 26.0f, min.y + 4.0f));
        if (ImGui::Button("×", ImVec2(22.0f, 22.0f))) action = SlotAction::Remove;
        view_text::hover("Remove");
        // SameLine() in mask_card works from the previous line's position and size, which the
        // button has just overwritten. Without these four restores the second slot would be placed
        // next to the small button instead of next to this slot.
        window->DC.CursorPos = keep;
        window->DC.CursorPosPrevLine = keep_line;
        window->DC.PrevLineSize = keep_size;
        window->DC.PrevLineTextBaseOffset = keep_baseline;
    }
    ImGui::PopID();
    // Remove has precedence: a click on the slot counts as Choose only when the button has not
    // reported anything.
    if (action == SlotAction::None && clicked) action = SlotAction::Choose;
    return action;
}

void photos_card(OstrelApp& app, float width, bool dark) {
    card("photos_card", width, dark, [&] {
        view_text::strong("Photographs", 16.0f);
        view_text::text("One photo, or several views from different sides that are stitched into one unrolling. "
                        "Off-centre and tilted shots are straightened; handles are left out.",
                        14.0f, view_text::note(dark));
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        view_text::small_note("Step by step: photos → vessels → proxy → handles → unroll → stitch. "
                              "*_mask.png files next to the photographs are used.",
                              dark);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        if (ImGui::Button("Choose photographs…")) {
            // A failed dialog is reported; an empty list leaves the photographs already chosen as
            // they are.
            auto chosen = file_dialog::open_many("Choose photographs", file_dialog::image_filter());
            if (!chosen) app.toast(chosen.error(), true);
            else if (!chosen->empty()) app.open_photos(*chosen);
        }
        const std::size_t count = app.workflow().state.photos.size();
        if (count > 0) {
            ImGui::SameLine();
            // Lowers the text to the baseline of the framed buttons on both sides of it.
            ImGui::AlignTextToFramePadding();
            view_text::text(fmt::format("{} chosen", count).c_str(), 12.0f, view_text::note(dark),
                            view_text::small_font(), false);
            ImGui::SameLine();
            if (ImGui::Button("Clear")) app.workflow().reset_stitch();
        }
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        // Readiness is asked after the Choose and Clear buttons have acted, so it is judged on the
        // state they leave behind.
        if (continue_button(photos_card_ready(app), "Choose photographs first.")) continue_with_photos(app);
    });
}

void project_card(OstrelApp& app, float width, bool dark) {
    card("project_card", width, dark, [&] {
        view_text::strong("Project or 3D model", 16.0f);
        view_text::text("Continue a saved project (of this program or in the older camelCase layout), "
                        "or start from a PLY mesh.",
                        14.0f, view_text::note(dark));
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        if (ImGui::Button("Open project…", ImVec2(width, 36.0f))) {
            // A project is not opened here but handed over as a pending request, whereas the mesh
            // below goes straight to load_model.
            if (auto path = choose_one(app, "Open project", {{"Ostrel2 project", {"ostrel", "json"}}}))
                app.request(Pending{Pending::Kind::Open, *path});
        }
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        if (ImGui::Button("Load 3D model (PLY)…", ImVec2(width, 36.0f))) {
            if (auto path = choose_one(app, "Load 3D model", {{"PLY mesh", {"ply"}}})) app.load_model(*path);
        }
        // The optional name alone decides between offering a texture and showing the one that is
        // set; a mesh need not be loaded for either.
        if (!app.model_texture_name) {
            if (ImGui::Button("UV texture (optional)…")) {
                if (auto path = choose_one(app, "UV texture", file_dialog::image_filter())) set_uv_texture(app, *path);
            }
            view_text::hover("For meshes with texture coordinates; can be set before or after loading the mesh");
        } else {
            ImGui::AlignTextToFramePadding();
            view_text::text(fmt::format("UV texture: {}", *app.model_texture_name).c_str(), 12.0f,
                            view_text::normal(), view_text::small_font(), false);
            ImGui::SameLine();
            if (ImGui::Button("Remove")) remove_uv_texture(app);
        }
        if (app.model_loading) {
            view_text::spinner(8.0f, view_text::accent(dark));
            ImGui::SameLine();
            ImGui::TextUnformatted("Loading model…");
        }
        // Independent of the loading test above, so a model already present can still be continued
        // with while another one loads.
        if (app.model_state) {
            ImGui::Dummy(ImVec2(0.0f, 6.0f));
            if (continue_button(true, "")) continue_with_model(app);
        }
    });
}

void mask_card(OstrelApp& app, float width, bool dark) {
    card("mask_card", width, dark, [&] {
        view_text::strong("Mask + cylindrical unrolling", 16.0f);
        view_text::text("A binary profile mask and the cylindrical texture of the vessel.", 14.0f,
                        view_text::note(dark));
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        // Two columns and the spacing between them fill the card: with a width of 300 and a
        // spacing of 8 each column is 146. slot() picks this up through CalcItemWidth().
        const float column = (width - spacing) * 0.5f;
        ImGui::PushItemWidth(column);
        const SlotAction left = slot("Mask", mask_slot_name(app), app.mask_image, dark);
        ImGui::SameLine();
        const SlotAction right = slot("Unrolling", unrolling_slot_name(app), app.texture_image, dark);
        // Has to come before continue_button, which aligns itself by the item width: with a column
        // of 146 still pushed, the button would start 26 points in instead of 180.
        ImGui::PopItemWidth();
        // The actions wait until both slots are drawn, so a dialog or a removal does not come
        // between the two halves of the row.
        if (left == SlotAction::Choose) {
            if (auto path = choose_one(app, "Choose a mask", file_dialog::image_filter())) app.load_file(*path, FileRole::Mask);
        } else if (left == SlotAction::Remove) {
            remove_mask(app);
        }
        if (right == SlotAction::Choose) {
            if (auto path = choose_one(app, "Choose an unrolling", file_dialog::image_filter()))
                app.load_file(*path, FileRole::Unrolling);
        } else if (right == SlotAction::Remove) {
            remove_unrolling(app);
        }
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        if (continue_button(mask_card_ready(app), "Choose a mask and an unrolling first.")) continue_with_files(app);
    });
}

}  // namespace

void ui(OstrelApp& app, bool dark) {
    const ImGuiIO& io = ImGui::GetIO();
    begin_panel("central", 0.0f, kTopBarHeight, io.DisplaySize.x, io.DisplaySize.y - kTopBarHeight, dark);
    ImGui::BeginChild("source_scroll", ImVec2(0.0f, 0.0f), false, 0);
    // Measured inside the child, so a visible vertical scrollbar is already taken off.
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(0.0f, 28.0f));

    const char* heading = "Unroll a painted vessel";
    const char* sub = "Choose what you start from. You can also drop files anywhere on this window.";
    // strong_font() returns null when the current context's atlas does not hold the font, hence
    // the fallback; the same font must be used to measure and to draw, or the heading is off
    // centre.
    ImFont* strong = style::strong_font() != nullptr ? style::strong_font() : ImGui::GetFont();
    const float heading_w = strong->CalcTextSizeA(26.0f, FLT_MAX, 0.0f, heading).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - heading_w) * 0.5f));
    view_text::text(heading, 26.0f, view_text::normal(), strong, false);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // CalcTextSize measures at the current font size, which matches the 14 points drawn below as
    // long as the 14-point body font is current.
    const float sub_w = ImGui::CalcTextSize(sub).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - sub_w) * 0.5f));
    view_text::text(sub, 14.0f, view_text::note(dark), nullptr, false);
    ImGui::Dummy(ImVec2(0.0f, 24.0f));

    const CardLayout layout = card_layout(w);
    const float left = ImGui::GetCursorScreenPos().x + layout.margin;
    // The distance from one card's left edge to the next: the content width, the card's own frame
    // and the gap.
    const float step = layout.width + kCardChrome + kCardGap;
    // Draws cards side by side from a common top and leaves the cursor below the tallest. With a
    // top of 100 and cards ending at 350 and 420, the next content starts below 420.
    auto row = [&](std::initializer_list<void (*)(OstrelApp&, float, bool)> cards) {
        const float top = ImGui::GetCursorScreenPos().y;
        float bottom = top;
        int i = 0;
        for (auto draw : cards) {
            ImGui::SetCursorScreenPos(ImVec2(left + static_cast<float>(i++) * step, top));
            // The group makes the whole card one item, so that GetItemRectMax() after EndGroup
            // gives the card's bottom.
            ImGui::BeginGroup();
            draw(app, layout.width, dark);
            ImGui::EndGroup();
            bottom = std::max(bottom, ImGui::GetItemRectMax().y);
        }
        // Back to the unindented left edge, because `left` already includes the margin and the
        // cursor still stands where the last card put it.
        ImGui::SetCursorScreenPos(ImVec2(left - layout.margin, bottom));
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
    };
    // Every value other than 3 gives the two-row layout, with two cards above and the project card
    // alone below.
    if (layout.per_row == 3) {
        row({mask_card, photos_card, project_card});
    } else {
        row({mask_card, photos_card});
        ImGui::Dummy(ImVec2(0.0f, 16.0f - ImGui::GetStyle().ItemSpacing.y));
        row({project_card});
    }
    ImGui::Dummy(ImVec2(0.0f, 24.0f));
    // EndChild is due whatever BeginChild returned, and must come before end_panel, which closes
    // the panel around it.
    ImGui::EndChild();
    end_panel();
}

}  // namespace ostrel::gui::source
