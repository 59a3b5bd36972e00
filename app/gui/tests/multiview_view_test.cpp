// The multi-view body drawn into a headless ImGui context: its three panels
// in every step, the step bar's enabled buttons and clicks, the photo
// cards' selection, reference and removal, "Next", the way in from the
// Source page's photographs card and back from the accepted result, and a
// press made as the layout under it moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app_harness.hpp"
#include "fake_dialog.hpp"
#include "headless_imgui.hpp"
#include "window_frames.hpp"
#include "ostrel/gui/multiview_ui.hpp"
#include "ostrel/gui/source.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

void mv_frame(AppHarness& h, ImVec2 at, bool down = false) { testing::draw_window_frame(h, at, down); }
void mv_click(AppHarness& h, ImVec2 at) { testing::click_window(h, at); }

// The widgets the pointer meets going from `from` to `to` in steps of one
// point, each by the middle of the stretch over which it answered; with
// `enabled_only`, disabled ones are passed over.
std::vector<ImVec2> mv_widgets_along(AppHarness& h, ImVec2 from, ImVec2 to, bool enabled_only = false) {
    std::vector<ImVec2> found;
    const float length = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
    ImGuiID last = 0;
    ImVec2 first_at{};
    ImVec2 last_at{};
    for (float t = 0.0f; t <= length; t += 1.0f) {
        const ImVec2 p(from.x + (to.x - from.x) * t / length, from.y + (to.y - from.y) * t / length);
        mv_frame(h, p);
        const ImGuiID id = enabled_only && GImGui->HoveredIdDisabled ? 0 : GImGui->HoveredId;
        if (id != last) {
            if (last != 0) found.emplace_back((first_at.x + last_at.x) / 2.0f, (first_at.y + last_at.y) / 2.0f);
            first_at = p;
        }
        last = id;
        last_at = p;
    }
    if (last != 0) found.emplace_back((first_at.x + last_at.x) / 2.0f, (first_at.y + last_at.y) / 2.0f);
    return found;
}

bool mv_window_drawn(const char* name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w != nullptr && w->Active;
}

Texture mv_grey(std::size_t w, std::size_t h, std::uint8_t v) {
    return Texture::create(w, h, std::vector<std::uint8_t>(w * h * 4, v));
}

// A photograph loaded, masked and previewed.
Photo mv_ready(const char* path) {
    Photo p;
    p.path = path;
    p.working_image = std::make_shared<const Texture>(mv_grey(60, 80, 128));
    p.working_mask = mv_grey(60, 80, 255);
    p.mask_dirty = true;
    p.preview = stitch::ViewPreview{};
    p.preview->photo = mv_grey(60, 80, 100);
    p.preview->mask.assign(60 * 80, 1);
    p.preview->handle_flags.assign(60 * 80, 0);
    p.preview->unrolling = mv_grey(90, 40, 90);
    p.preview_dirty = true;
    p.stale = false;
    return p;
}

// `n` photographs loaded, masked and previewed ("/p/view_01.jpg", …), and
// a stitched result of them as they are.
void photos_with_result(StitchState& s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) s.photos.push_back(mv_ready(fmt::format("/p/view_{:02}.jpg", i + 1).c_str()));
    s.detection_run = true;
    s.result = stitch::StitchResult{};
    s.result->unrolling = mv_grey(100, 30, 200);
    s.result->owner.assign(3000, 1);
    s.result->reports.resize(n);
    s.result_paths = s.paths();
    s.result_key = s.settings_key();
    s.result_dirty = true;
}

class MultiviewView : public ::testing::Test {
protected:
    void with_photos(std::size_t n) {
        StitchState& s = h_.app->workflow().state;
        for (std::size_t i = 0; i < n; ++i) s.photos.push_back(mv_ready(("/p/" + std::to_string(i) + ".jpg").c_str()));
        s.detection_run = true;
        h_.app->source_kind = SourceKind::Photographs;
        h_.app->stage = Stage::Prepare;
    }

    // The step buttons, left to right (the enabled ones only when asked).
    std::vector<ImVec2> step_buttons(bool enabled_only = true) {
        mv_frame(h_, ImVec2(-100, -100));
        const ImGuiWindow* bar = ImGui::FindWindowByName("mv_steps");
        EXPECT_NE(bar, nullptr);
        if (bar == nullptr) return {};
        const float y = bar->Pos.y + bar->Size.y / 2.0f;
        return mv_widgets_along(h_, ImVec2(bar->Pos.x + 1.0f, y), ImVec2(bar->Pos.x + 700.0f, y), enabled_only);
    }

    // The widgets of the side panel met going down the line at `x`.
    std::vector<ImVec2> side_panel_down(float x) {
        mv_frame(h_, ImVec2(-100, -100));
        const ImGuiWindow* panel = ImGui::FindWindowByName("mv_tools");
        EXPECT_NE(panel, nullptr);
        if (panel == nullptr) return {};
        return mv_widgets_along(h_, ImVec2(x, panel->Pos.y + 1.0f), ImVec2(x, panel->Pos.y + panel->Size.y - 1.0f));
    }

    // The window's keys as GLFW reports them.
    static void io_keys() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
        io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
        io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    }

    testing::HeadlessImGui imgui_{ImVec2(1400.0f, 1000.0f), testing::HeadlessImGui::Look::Styled};
    AppHarness h_;
};

TEST_F(MultiviewView, EveryStepDrawsItsThreePanels) {
    with_photos(2);
    StitchState& s = h_.app->workflow().state;
    s.result = stitch::StitchResult{};
    s.result->unrolling = mv_grey(100, 30, 200);
    s.result->owner.assign(3000, 1);
    s.result->reports.resize(2);
    s.result->reports[0].azimuth_deg = 0.0;
    s.result_dirty = true;
    for (std::size_t k = 0; k < kStepCount; ++k) {
        s.step = static_cast<Step>(k);
        mv_frame(h_, ImVec2(600, 500));
        EXPECT_EQ(s.step, static_cast<Step>(k));
        EXPECT_TRUE(mv_window_drawn("mv_steps")) << k;
        EXPECT_TRUE(mv_window_drawn("mv_tools")) << k;
        EXPECT_TRUE(mv_window_drawn("mv_canvas")) << k;
    }
    s.accepted = true;
    mv_frame(h_, ImVec2(600, 500));
    EXPECT_FALSE(mv_window_drawn("mv_steps")) << "the accepted result shows the single-input view";
}

TEST_F(MultiviewView, OnlyReachableStepsAnswerAndAClickMovesThere) {
    h_.app->source_kind = SourceKind::Photographs;
    h_.app->stage = Stage::Prepare;
    EXPECT_EQ(step_buttons(false).size(), 6u) << "an empty list: all six steps";
    EXPECT_EQ(step_buttons().size(), 1u) << "only Photos enabled";

    with_photos(1);
    EXPECT_EQ(step_buttons().size(), 5u) << "one photograph: no Stitch step";

    h_.app->workflow().state.photos.push_back(mv_ready("/p/z.jpg"));
    const std::vector<ImVec2> buttons = step_buttons();
    ASSERT_EQ(buttons.size(), 6u);
    h_.app->workflow().state.canvas_view.fit = false;
    mv_click(h_, buttons[2]);
    EXPECT_EQ(h_.app->workflow().state.step, Step::Proxy);
    EXPECT_TRUE(h_.app->workflow().state.canvas_view.fit);

    h_.app->workflow().state.photos[1].error = "no body";  // the proxies are no longer ready
    EXPECT_EQ(step_buttons().size(), 5u);
    mv_click(h_, buttons[5]);
    EXPECT_EQ(h_.app->workflow().state.step, Step::Proxy) << "Stitch cannot be entered";
}

// Where on the side panel's line at `x` the pointer finds the photograph's
// own slider `label` (its tilt, its own focal length): the centre of that
// stretch, and the slider's id; none when it is not there. The slider
// stands in the panel's scrolling part, under the photograph's path, or
// under the label alone.
std::optional<std::pair<ImVec2, ImGuiID>> mv_photo_slider(AppHarness& h, const Photo& photo, const char* label,
                                                         float x) {
    mv_frame(h, ImVec2(-100, -100));
    const ImGuiWindow* panel = ImGui::FindWindowByName("mv_tools");
    std::vector<ImGuiID> ids;
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find("/mv_tools_scroll_") != std::string_view::npos) {
            ids.push_back(ImHashStr(label, 0, ImHashStr(photo.path.c_str(), 0, w->ID)));
            ids.push_back(ImHashStr(label, 0, w->ID));
        }
    if (panel == nullptr || ids.empty()) return std::nullopt;
    std::optional<float> first, last;
    ImGuiID found = 0;
    for (float y = panel->Pos.y + 1.0f; y < panel->Pos.y + panel->Size.y; y += 2.0f) {
        mv_frame(h, ImVec2(x, y));
        if (std::find(ids.begin(), ids.end(), GImGui->HoveredId) == ids.end()) continue;
        found = GImGui->HoveredId;
        if (!first) first = y;
        last = y;
    }
    if (!first) return std::nullopt;
    return std::pair(ImVec2(x, (*first + *last) / 2.0f), found);
}

// A value typed into one photograph's own slider, one key a frame as a
// person types, and the field left by choosing another photograph's card
// (on its thumbnail, or beside it, which chooses it as the press comes):
// the value goes to the photograph it was typed for, once, whether or not
// the photograph chosen has that correction set by hand too, and the one
// chosen keeps its own. The slider's text used to be kept under an id that
// every photograph's slider shares, and was written into the slider of the
// photograph chosen, or dropped where that one had none.
TEST_F(MultiviewView, AValueTypedForAPhotographGoesToItWhenAnotherIsChosen) {
    const struct Setting {
        const char* name;
        const char* label;
        std::optional<double> ViewOverrides::*field;
        double before;  // of the photograph typed into
        double other;   // of the other one, when set
        const char* text;
        double typed;
    } settings[] = {
        {"tilt", "##camera_tilt", &ViewOverrides::tilt_deg, 0.9, -4.0, "33", 33.0},
        {"tilt below its range", "##camera_tilt", &ViewOverrides::tilt_deg, 0.9, -4.0, "-75", -60.0},
        {"own focal length", "##own_focal", &ViewOverrides::focal_35mm, 50.0, 35.0, "80", 80.0},
    };
    io_keys();
    for (const Setting& c : settings)
        for (const bool other_set : {true, false})
            for (const std::size_t from : {0u, 1u})
                for (const bool on_thumbnail : {false, true}) {
                    SCOPED_TRACE(fmt::format("{} typed for photograph {}, the other's {}, card chosen {}", c.name,
                                             from + 1, other_set ? "set" : "not set",
                                             on_thumbnail ? "on its thumbnail" : "beside it"));
                    h_.app->workflow().state = StitchState{};
                    with_photos(2);
                    StitchState& s = h_.app->workflow().state;
                    s.step = Step::Proxy;
                    const std::size_t to = 1 - from;
                    s.photos[from].overrides.*c.field = c.before;
                    if (other_set) s.photos[to].overrides.*c.field = c.other;
                    s.selected = from;
                    testing::QueuedFrames frames(h_);
                    for (int i = 0; i < 3; ++i) frames.frame();
                    const std::vector<ImVec2> cards = side_panel_down(30.0f);
                    ASSERT_GE(cards.size(), 2u);
                    const auto slider = mv_photo_slider(h_, s.photos[from], c.label, 150.0f);
                    ASSERT_TRUE(slider) << "the slider of photograph " << from + 1;
                    const ImGuiID id = slider->second;

                    // Ctrl+click, then the text one key a frame.
                    frames.queue.key(GLFW_KEY_LEFT_CONTROL, true);
                    frames.click(slider->first);
                    frames.queue.key(GLFW_KEY_LEFT_CONTROL, false);
                    frames.until_taken();
                    ASSERT_TRUE(ImGui::TempInputIsActive(id)) << "no text field";
                    const std::uint64_t generation = s.mask_generation;
                    for (const char* k = c.text; *k != '\0'; ++k) {
                        frames.queue.character(static_cast<unsigned char>(*k));
                        frames.frame();
                    }
                    EXPECT_EQ(s.photos[from].overrides.*c.field, c.before) << "taken before it was finished";

                    const ImVec2 card(on_thumbnail ? 30.0f : 250.0f, cards[to].y);
                    frames.click(card);
                    frames.until_taken(card);
                    EXPECT_EQ(s.selected, to);
                    EXPECT_EQ(s.photos[from].overrides.*c.field, c.typed);
                    EXPECT_EQ(s.photos[to].overrides.*c.field, other_set ? std::optional(c.other) : std::nullopt);
                    EXPECT_EQ(s.mask_generation, generation + 1) << "taken more than once, or not at all";
                    EXPECT_EQ(GImGui->ActiveId, 0u) << "the text field went on to the photograph chosen";
                    // Nothing more comes of it later.
                    for (int i = 0; i < 3; ++i) frames.frame();
                    EXPECT_EQ(s.photos[from].overrides.*c.field, c.typed);
                    EXPECT_EQ(s.photos[to].overrides.*c.field, other_set ? std::optional(c.other) : std::nullopt);
                    EXPECT_EQ(s.mask_generation, generation + 1);
                }
}

// A card reacts on the whole of it: beside its thumbnail, right of its
// title and status line, on its margins.
TEST_F(MultiviewView, ACardIsSelectedWhereverItIsClicked) {
    with_photos(3);
    StitchState& s = h_.app->workflow().state;
    s.step = Step::Vessels;
    const std::vector<ImVec2> thumbs = side_panel_down(30.0f);
    ASSERT_GE(thumbs.size(), 3u);
    for (const float x : {14.0f, 150.0f, 250.0f, 285.0f})
        for (const float dy : {-20.0f, 0.0f, 20.0f}) {
            SCOPED_TRACE(fmt::format("at {} {}", x, dy));
            s.selected = 0;
            s.canvas_view.fit = false;
            mv_click(h_, ImVec2(x, thumbs[2].y + dy));
            EXPECT_EQ(s.selected, 2u);
            EXPECT_TRUE(s.canvas_view.fit);
        }
}

TEST_F(MultiviewView, CardsSelectSetTheReferenceAndRemove) {
    with_photos(3);
    StitchState& s = h_.app->workflow().state;
    // The thumbnails, one per card, down the left of the panel.
    const std::vector<ImVec2> thumbs = side_panel_down(30.0f);
    ASSERT_GE(thumbs.size(), 3u);
    s.canvas_view.fit = false;
    mv_click(h_, thumbs[2]);
    EXPECT_EQ(s.selected, 2u);
    EXPECT_TRUE(s.canvas_view.fit);

    // In the Photos step each card's row holds "reference" and "Remove".
    const std::vector<ImVec2> radios = side_panel_down(64.0f);
    ASSERT_GE(radios.size(), 3u);
    mv_click(h_, radios[1]);
    EXPECT_EQ(s.reference, 1u);
    const std::vector<ImVec2> row = mv_widgets_along(h_, ImVec2(60.0f, radios[1].y), ImVec2(300.0f, radios[1].y));
    ASSERT_EQ(row.size(), 2u) << "reference and Remove";
    const std::uint64_t generation = s.mask_generation;
    mv_click(h_, row[1]);
    ASSERT_EQ(s.photos.size(), 2u);
    EXPECT_EQ(s.photos[1].path, "/p/2.jpg");
    EXPECT_EQ(s.reference, 0u);
    EXPECT_EQ(s.selected, 1u);
    EXPECT_EQ(s.mask_generation, generation + 1);
}

TEST_F(MultiviewView, NextWalksOnAndExplainsWhyItCannot) {
    h_.app->source_kind = SourceKind::Photographs;
    h_.app->stage = Stage::Prepare;
    // The last widget of the side panel is "Next", disabled.
    std::vector<ImVec2> widgets = side_panel_down(150.0f);
    ASSERT_FALSE(widgets.empty()) << "Next: Vessels is drawn";
    mv_frame(h_, widgets.back());
    EXPECT_TRUE(GImGui->HoveredIdDisabled);
    mv_click(h_, widgets.back());
    EXPECT_EQ(h_.app->workflow().state.step, Step::Photos) << "disabled without photographs";

    with_photos(2);
    widgets = side_panel_down(150.0f);
    mv_click(h_, widgets.back());
    EXPECT_EQ(h_.app->workflow().state.step, Step::Vessels);
}

TEST_F(MultiviewView, AddChoosesPhotographsThroughTheDialog) {
    const Path folder = ostrel_test::fresh_test_folder("ostrel_mv_add_");
    ostrel_test::FakeDialog dialog;
    dialog.reply((folder / "b.jpg").string() + "\n" + (folder / "a.jpg").string() + "\n");
    with_photos(0);
    // "Add…" at the right end of the "Photographs" row.
    mv_frame(h_, ImVec2(-100, -100));
    const ImGuiWindow* panel = ImGui::FindWindowByName("mv_tools");
    ASSERT_NE(panel, nullptr);
    const std::vector<ImVec2> column = side_panel_down(panel->Pos.x + 285.0f);
    ASSERT_FALSE(column.empty());
    mv_click(h_, column.front());
    ASSERT_TRUE(dialog.ran());
    const auto& photos = h_.app->workflow().state.photos;
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].path, folder / "a.jpg");
    EXPECT_EQ(photos[1].path, folder / "b.jpg");
    std::filesystem::remove_all(folder);
}

TEST_F(MultiviewView, ThePhotographsCardLeadsInAndBackLeadsOutOfTheAcceptedResult) {
    const Path folder = ostrel_test::fresh_test_folder("ostrel_mv_card_");
    ostrel_test::FakeDialog dialog;
    dialog.reply((folder / "one.jpg").string() + "\n" + (folder / "two.jpg").string() + "\n");
    // The photographs card is the middle one; "Choose photographs…" is its
    // first widget and Continue its last.
    mv_frame(h_, ImVec2(-100, -100));
    const float pad = ImGui::GetStyle().WindowPadding.x;
    const source::CardLayout layout = source::card_layout(ImGui::GetIO().DisplaySize.x - 2.0f * pad);
    const float left = pad + layout.margin + layout.width + source::kCardChrome + source::kCardGap;
    const float choose_x = left + source::kCardChrome / 2.0f + 40.0f;
    std::vector<ImVec2> widgets = mv_widgets_along(h_, ImVec2(choose_x, kTopBarHeight), ImVec2(choose_x, 1000.0f));
    ASSERT_FALSE(widgets.empty());
    mv_click(h_, widgets.front());
    ASSERT_EQ(h_.app->workflow().state.photos.size(), 2u);
    EXPECT_EQ(h_.app->stage, Stage::Prepare) << "choosing opens the workflow";
    mv_frame(h_, ImVec2(-100, -100));
    EXPECT_TRUE(mv_window_drawn("mv_steps"));

    // Back to the Source page, and in again through Continue.
    h_.app->stage = Stage::Source;
    const float continue_x = left + source::kCardChrome / 2.0f + layout.width - 60.0f;
    widgets = mv_widgets_along(h_, ImVec2(continue_x, kTopBarHeight), ImVec2(continue_x, 1000.0f));
    ASSERT_FALSE(widgets.empty());
    h_.app->workflow().state.accepted = true;
    mv_click(h_, widgets.back());
    EXPECT_EQ(h_.app->stage, Stage::Prepare);
    EXPECT_EQ(h_.app->source_kind, SourceKind::Photographs);
    EXPECT_FALSE(h_.app->workflow().state.accepted);
    mv_frame(h_, ImVec2(-100, -100));
    EXPECT_TRUE(mv_window_drawn("mv_steps"));

    // An accepted result shows the single-input view, whose first widget
    // leads back to the photographs.
    h_.app->workflow().state.accepted = true;
    mv_frame(h_, ImVec2(-100, -100));
    EXPECT_FALSE(mv_window_drawn("mv_steps"));
    widgets = mv_widgets_along(h_, ImVec2(60.0f, kTopBarHeight + 1.0f), ImVec2(60.0f, 200.0f));
    ASSERT_FALSE(widgets.empty());
    mv_click(h_, widgets.front());
    EXPECT_FALSE(h_.app->workflow().state.accepted);
    mv_frame(h_, ImVec2(-100, -100));
    EXPECT_TRUE(mv_window_drawn("mv_steps"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

// The window at its default size (1480 × 920 points) with eight
// photographs: the cards scroll in a region of their own, one per step.
class MultiviewEightPhotographs : public ::testing::Test {
protected:
    MultiviewEightPhotographs() {
        photos_with_result(h_.app->workflow().state, 8);
        h_.app->source_kind = SourceKind::Photographs;
        h_.app->stage = Stage::Prepare;
    }

    // The window whose name ends in `/name_…` (a child window), or none.
    static ImGuiWindow* child(const std::string& name) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).find("/" + name + "_") != std::string_view::npos) return w;
        return nullptr;
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i) mv_frame(h_, ImVec2(-100, -100));
    }

    testing::HeadlessImGui imgui_{ImVec2(1480.0f, 920.0f), testing::HeadlessImGui::Look::Styled};
    AppHarness h_;
};

TEST_F(MultiviewEightPhotographs, TheStepControlsAndNextStayInView) {
    StitchState& s = h_.app->workflow().state;
    for (std::size_t k = 0; k < kStepCount; ++k) {
        const Step step = static_cast<Step>(k);
        s.step = step;
        frames(2);  // the first measures what the list's height depends on
        ASSERT_EQ(s.step, step);
        const ImGuiWindow* panel = child("mv_tools_scroll");
        ASSERT_NE(panel, nullptr) << step::label(step);
        EXPECT_LE(panel->ScrollMax.y, 0.0f) << step::label(step) << ": the side panel needs no scrolling";
        const ImGuiWindow* cards = child("mv_cards" + std::to_string(k));
        ASSERT_NE(cards, nullptr) << step::label(step);
        EXPECT_GE(cards->Size.y, multiview::kMinPhotoListHeight) << step::label(step);
        // The tallest cards, with their reference and removal row, do not
        // all fit: they scroll on their own.
        if (step == Step::Photos) { EXPECT_GT(cards->ScrollMax.y, 0.0f); }
    }
}

TEST_F(MultiviewEightPhotographs, EachStepKeepsItsOwnScrollPosition) {
    StitchState& s = h_.app->workflow().state;
    s.step = Step::Photos;
    frames(3);
    ImGuiWindow* photos = child("mv_cards0");
    ASSERT_NE(photos, nullptr);
    const float down = photos->ScrollMax.y;
    ASSERT_GT(down, 0.0f);
    ImGui::SetScrollY(photos, down);
    frames(1);
    EXPECT_EQ(photos->Scroll.y, down);
    s.step = Step::Vessels;
    frames(2);
    const ImGuiWindow* vessels = child("mv_cards1");
    ASSERT_NE(vessels, nullptr);
    EXPECT_EQ(vessels->Scroll.y, 0.0f);
    s.step = Step::Photos;
    frames(2);
    EXPECT_EQ(child("mv_cards0")->Scroll.y, down);
}

// At the window's default size the way on stays in view however much the
// Stitch step shows above it: twelve photographs whose report lines all
// wrap with "Stitching options" open, and eight whose result comes with a
// long warning. The cards and the report scroll; "Use result" does not.
TEST(MultiviewWayOn, UseResultStaysInViewAboveALongReport) {
    const std::string folded =
        "The placement looks folded onto itself: all 8 placed views 0, 1, 2, 3, 4, 5, 6 and 7 lie within 40° of one "
        "another and cover 30 % of the circumference. A pattern that repeats round the vessel matches views whole "
        "repeats apart; try more photographs taken closer together, a --reference whose photograph shows a side "
        "without the repeating pattern, or --views to look at each view's unrolling (mask files do not help here)";
    struct Case {
        const char* what;
        std::size_t photos;
        bool options_open;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"twelve photographs, the options open", 12, true, {}},
        {"eight photographs, a long warning", 8, false, {folded}},
        {"eight photographs, a long warning, the options open", 8, true, {folded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::HeadlessImGui imgui(ImVec2(1480.0f, 920.0f), testing::HeadlessImGui::Look::Styled);
        AppHarness h;
        StitchState& s = h.app->workflow().state;
        photos_with_result(s, c.photos);
        for (std::size_t i = 0; i < c.photos; ++i)
            s.report.push_back(fmt::format("view_{:02}.jpg: +{}.0°  ({} matches with photo {})", i + 1, 330 - 30 * i,
                                           120 + i, i == 0 ? 2 : i));
        s.report.push_back("Camera: 50 mm (from multiple views)");
        s.report.push_back("Loop closure error 0.42°");
        s.report.push_back("100 % of the circumference covered");
        s.warnings = c.warnings;
        s.options_open = c.options_open;
        s.step = Step::Stitch;
        h.app->source_kind = SourceKind::Photographs;
        h.app->stage = Stage::Prepare;
        for (int i = 0; i < 6; ++i) mv_frame(h, ImVec2(-100, -100));

        ImGuiWindow* panel = ImGui::FindWindowByName("mv_tools");
        ASSERT_NE(panel, nullptr);
        EXPECT_LE(panel->ScrollMax.y, 0.0f) << "the panel itself does not scroll";
        const ImGuiWindow* body = nullptr;
        for (const ImGuiWindow* w : GImGui->Windows)
            if (const std::string_view name = w->Name; w->Active && name.find("/mv_tools_scroll_") != std::string_view::npos &&
                                                        name.find('/', name.find("/mv_tools_scroll_") + 1) == std::string_view::npos)
                body = w;
        ASSERT_NE(body, nullptr);
        EXPECT_GT(body->ScrollMax.y, 0.0f) << "what stands above the way on does not fit: it scrolls";
        const ImGuiID use = panel->GetID("Use result");
        // "Use result" found by the pointer, from the panel's bottom up.
        std::optional<float> found;
        for (float y = panel->Pos.y + panel->Size.y - 2.0f; y > panel->Pos.y && !found; y -= 3.0f) {
            mv_frame(h, ImVec2(150.0f, y));
            if (GImGui->HoveredId == use) found = y;
        }
        ASSERT_TRUE(found) << "\"Use result\" is out of view";
        mv_click(h, ImVec2(150.0f, *found));
        EXPECT_TRUE(s.accepted);
    }
}

// Every line of the Stitch step's side panel can be scrolled to with the
// wheel, whatever its length: the long repeat warning of a result and,
// once an edit made the result out of date, the line that says so below
// it.
TEST(MultiviewWayOn, TheWheelReachesTheLastLineOfTheResult) {
    const std::string repeat =
        "The placement may stand a repeat of the pattern off: the placed views contradict links found between them, "
        "and their ring does not close: photographs 1 and 2 (view_01.jpg, view_02.jpg) are placed -96.5° apart where "
        "12 of their matches say +43.4°; photographs 3 and 4 (view_03.jpg, view_04.jpg) are placed -53.5° apart "
        "where 10 of their matches say +16.9°. A pattern that repeats round the vessel matches photographs whole "
        "repeats apart; try more photographs taken closer together, or as the reference (Photos step) a photograph "
        "that shows a side without the repeating pattern, and look at each photograph's unrolling in the Unroll step "
        "(masks do not help here).";
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "out of date" : "fresh");
        testing::HeadlessImGui imgui(ImVec2(1400.0f, 900.0f), testing::HeadlessImGui::Look::Styled);
        AppHarness h;
        StitchState& s = h.app->workflow().state;
        photos_with_result(s, 8);
        for (std::size_t i = 0; i < 8; ++i)
            s.report.push_back(fmt::format("view_{:02}.jpg: +{}.0°  ({} matches with photo {})", i + 1, 330 - 30 * i,
                                           120 + i, i == 0 ? 2 : i));
        s.report.push_back("Camera: 50 mm (from multiple views)");
        s.report.push_back("100 % of the circumference covered");
        s.warnings = {repeat};
        s.step = Step::Stitch;
        if (stale) s.elastic = !s.elastic;
        h.app->source_kind = SourceKind::Photographs;
        h.app->stage = Stage::Prepare;
        for (int i = 0; i < 6; ++i) mv_frame(h, ImVec2(-100, -100));

        const auto body = [] {
            const ImGuiWindow* found = nullptr;
            for (const ImGuiWindow* w : GImGui->Windows)
                if (const std::string_view name = w->Name;
                    w->Active && name.find("/mv_tools_scroll_") != std::string_view::npos &&
                    name.find('/', name.find("/mv_tools_scroll_") + 1) == std::string_view::npos)
                    found = w;
            return found;
        };
        ASSERT_NE(body(), nullptr);
        // The wheel turned down over the panel's report until it moves it
        // no more.
        const ImVec2 over(150.0f, 600.0f);
        float last = -1.0f;
        for (int turn = 0; turn < 200 && body()->Scroll.y != last; ++turn) {
            last = body()->Scroll.y;
            ImGui::GetIO().MouseWheel = -1.0f;
            mv_frame(h, over);
            mv_frame(h, over);
        }
        for (int i = 0; i < 6; ++i) mv_frame(h, over);
        const ImGuiWindow* scrolled = body();
        ASSERT_NE(scrolled, nullptr);
        EXPECT_GT(scrolled->Scroll.y, 0.0f) << "the panel did not scroll";
        EXPECT_LE(scrolled->DC.CursorMaxPos.y, scrolled->InnerClipRect.Max.y + 1.0f)
            << "the last line stands " << scrolled->DC.CursorMaxPos.y - scrolled->InnerClipRect.Max.y
            << " points below the panel's view";
    }
}

// With few photographs the cards take the room they need and nothing
// scrolls.
TEST(MultiviewPhotoList, HeightOfTheCards) {
    struct Case {
        const char* what;
        float cards, available, below, want;
    };
    const Case cases[] = {
        {"all fit", 200.0f, 700.0f, 300.0f, 200.0f},
        {"exactly fit", 400.0f, 700.0f, 300.0f, 400.0f},
        {"the controls keep their room", 640.0f, 700.0f, 300.0f, 400.0f},
        {"never below the least height", 640.0f, 300.0f, 290.0f, multiview::kMinPhotoListHeight},
        {"the least height is no more than the cards need", 60.0f, 100.0f, 90.0f, 60.0f},
        {"no cards", 0.0f, 700.0f, 300.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(multiview::photo_list_height(c.cards, c.available, c.below), c.want) << c.what;
}

// The side panel's layout: where each of its regions stands and how much
// it holds.
struct PanelLayout {
    std::string name;
    ImVec2 pos, size, content;
    bool operator==(const PanelLayout& o) const {
        return name == o.name && pos.x == o.pos.x && pos.y == o.pos.y && size.x == o.size.x && size.y == o.size.y &&
               content.x == o.content.x && content.y == o.content.y;
    }
};
std::vector<PanelLayout> panel_layout() {
    std::vector<PanelLayout> out;
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && w->RootWindow != nullptr && std::string_view(w->RootWindow->Name) == "mv_tools")
            out.push_back({w->Name, w->Pos, w->Size, w->ContentSize});
    return out;
}

// The widget a press took: a press on a panel's free space makes the panel
// itself active, which is no widget.
ImGuiID widget_pressed() {
    ImGuiID taken = GImGui->ActiveId;
    for (const ImGuiWindow* w : GImGui->Windows)
        if (w->MoveId == taken) taken = 0;
    return taken;
}

// A press is taken by what the frame on the screen showed under the
// pointer, or by nothing. The step asked for at start-up is entered by the
// poll, between two frames: a press made while the Photos step is on the
// screen is the Photos step's, and the Unroll step is entered after it
// ("Use this unrolling", not shown, is not used). The Unroll step's first
// frame is shown laid out as the next one, so a press on it is taken by
// what it showed, not dropped. Each point of the panel is pressed.
TEST(MultiviewPress, IsTakenByWhatTheFrameShownHadUnderThePointer) {
    struct Case {
        const char* what;
        bool entered_first;  // the Unroll step shown before the press
    };
    const Case cases[] = {{"pressed as the step is entered", false}, {"pressed on the step's first frame", true}};
    for (const Case& c : cases)
        for (float y = kTopBarHeight + 50.0f; y < 480.0f; y += 6.0f) {
            testing::HeadlessImGui imgui(ImVec2(1400.0f, 900.0f), testing::HeadlessImGui::Look::Styled);
            AppHarness h;
            testing::QueuedFrames frames(h);
            StitchState& s = h.app->workflow().state;
            s.photos.push_back(mv_ready("/p/spindle.png"));
            s.detection_run = true;
            h.app->source_kind = SourceKind::Photographs;
            h.app->stage = Stage::Prepare;
            const ImVec2 at(150.0f, y);
            for (int i = 0; i < 4; ++i) frames.frame(at);
            ASSERT_EQ(s.step, Step::Photos);
            s.requested_step = Step::Unroll;  // entered by the next poll
            if (c.entered_first) {
                frames.frame(at);
                ASSERT_EQ(s.step, Step::Unroll);
            }
            const ImGuiID shown = GImGui->HoveredId;
            frames.press(at);
            frames.frame(at);
            const ImGuiID taken = widget_pressed();
            EXPECT_EQ(taken, shown) << c.what << ": at y " << y << " not by the widget shown";
            frames.queue.button(0, false, at.x, at.y);
            frames.until_taken(at);
            EXPECT_EQ(s.step, Step::Unroll);
            if (!c.entered_first) {
                EXPECT_FALSE(s.accept_when_done) << c.what << ": at y " << y << " used the unrolling not shown";
            }
        }
}

// The way on at the bottom of a step's side panel: "Next: …", or "Use
// result" in the Stitch step.
class PressedWayOn : public MultiviewView {
protected:
    void SetUp() override {
        with_photos(3);
        StitchState& s = h_.app->workflow().state;
        // A result of the photographs as they are: "Next: Stitch" does not
        // stitch again.
        s.result = stitch::StitchResult{};
        s.result->unrolling = mv_grey(100, 30, 200);
        s.result->mask = mv_grey(100, 30, 255);
        s.result->owner.assign(3000, 1);
        s.result->reports.resize(3);
        s.result_paths = s.paths();
        s.result_key = s.settings_key();
        s.result_dirty = true;
        tabs_ = step_buttons();
        ASSERT_EQ(tabs_.size(), 6u);
        // Each step's way on, from its panel drawn and settled.
        for (std::size_t k = 0; k < kStepCount; ++k) {
            s.step = static_cast<Step>(k);
            for (int i = 0; i < 4; ++i) mv_frame(h_, ImVec2(-100, -100));
            const std::vector<ImVec2> widgets = side_panel_down(150.0f);
            ASSERT_FALSE(widgets.empty());
            way_on_[k] = widgets.back();
        }
        s.step = Step::Photos;
        for (int i = 0; i < 4; ++i) mv_frame(h_, ImVec2(-100, -100));
    }

    StitchState& s() { return h_.app->workflow().state; }
    ImVec2 tab(Step step) const { return tabs_[static_cast<std::size_t>(step)]; }
    ImVec2 way_on(Step step) const { return way_on_[static_cast<std::size_t>(step)]; }

    std::vector<ImVec2> tabs_;
    ImVec2 way_on_[kStepCount];
};

// A tab and then the way on of the step it shows: each click is taken as
// made, however the frames come. Within one frame (both clicks made while
// the frame before stays on the screen) the tab's step is laid out and
// shown before the second click is taken; with a frame or two between them
// the second press is taken, not dropped, since the button did not move.
TEST_F(PressedWayOn, ATabAndThenTheStepsWayOnAreTwoClicks) {
    const Step steps[] = {Step::Photos, Step::Vessels, Step::Proxy, Step::Handles, Step::Unroll};
    for (int between = 0; between <= 2; ++between)
        for (const Step step : steps) {
            SCOPED_TRACE(fmt::format("{} frames between, {}", between, step::label(step)));
            testing::QueuedFrames frames(h_);
            // From another step, settled.
            s().step = step == Step::Photos ? Step::Stitch : Step::Photos;
            for (int i = 0; i < 3; ++i) frames.frame();
            frames.click(tab(step));
            for (int i = 0; i < 2 * between; ++i) frames.frame(tab(step));
            if (between > 0) {
                EXPECT_EQ(s().step, step);
            }
            frames.click(way_on(step));
            frames.until_taken(way_on(step));
            EXPECT_EQ(s().step, static_cast<Step>(static_cast<int>(step) + 1));
            EXPECT_FALSE(s().stitch_job) << "an up-to-date result stitched again";
            EXPECT_FALSE(s().accepted);
        }
}

// Leaving the Stitch step for the Photos step and its "Next: Vessels" at
// once does not make one click where "Use result" stood.
TEST_F(PressedWayOn, TwoClicksInOneFrameAreNotMergedIntoTheSecondPlace) {
    testing::QueuedFrames frames(h_);
    s().step = Step::Stitch;
    for (int i = 0; i < 3; ++i) frames.frame();
    frames.click(tab(Step::Photos));
    frames.click(way_on(Step::Photos));
    frames.until_taken();
    EXPECT_EQ(s().step, Step::Vessels);
    EXPECT_FALSE(s().accepted) << "the stitched result was used";
}

// The frame shown after a step was entered (by its tab or by the way on of
// the step before) is laid out as the next one: nothing in the side panel
// moves under a pointer that rests.
TEST_F(PressedWayOn, AStepIsShownLaidOutAsTheNextFrameLaysItOut) {
    const ImVec2 away(900.0f, 600.0f);
    for (std::size_t k = 0; k < kStepCount; ++k) {
        const Step step = static_cast<Step>(k);
        for (const bool by_way_on : {false, true}) {
            if (by_way_on && step == Step::Photos) continue;
            SCOPED_TRACE(fmt::format("{} entered by {}", step::label(step), by_way_on ? "the way on" : "its tab"));
            testing::QueuedFrames frames(h_);
            const Step from = by_way_on ? static_cast<Step>(k - 1) : step == Step::Photos ? Step::Stitch : Step::Photos;
            s().step = from;
            for (int i = 0; i < 3; ++i) frames.frame(away);
            frames.click(by_way_on ? way_on(from) : tab(step));
            frames.until_taken(away);
            ASSERT_EQ(s().step, step);
            const std::vector<PanelLayout> shown = panel_layout();
            // Settled, a frame is drawn once.
            EXPECT_EQ(frames.frame(away), 1);
            EXPECT_TRUE(shown == panel_layout());
        }
    }
}

}  // namespace
}  // namespace ostrel::gui
