// The multi-view side panel's step controls drawn in a headless ImGui
// context with the window's look: the pointer finds each control by
// moving over the panel, clicks and drags it, and the effects on the
// workflow's state are checked, with the sizes and enabled states that
// the controls are drawn with.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "multiview_view.hpp"
#include "app_harness.hpp"
#include "headless_imgui.hpp"
#include "ostrel/gui/multiview_controls.hpp"
#include "ostrel/stitch/result.hpp"
#include "ostrel_test/proxy_previews.hpp"

namespace ostrel::gui::mvcontrols_view_test {
namespace {

using testing::AppHarness;
using testing::undo_entry;

constexpr float kPanelWidth = 310.0f;
constexpr float kPanelHeight = 900.0f;
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class T>
Task<T> done_task(T value) {
    auto task = Task<T>::spawn([v = std::move(value)]() mutable { return std::move(v); });
    while (!task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return task;
}

// A loaded, masked photograph with a fresh preview of a small cylinder.
Photo ready_photo(const char* path) {
    Photo p;
    p.path = path;
    stitch::ViewPreview preview = proxy3d::testing::cylinder_preview(30, 10.0, 2000.0);
    p.working_image = std::make_shared<const Texture>(preview.photo);
    p.working_mask = Texture::create(preview.photo.width, preview.photo.height, stitch::bits_to_image(preview.mask));
    preview.tilt_deg = 3.5;
    p.preview = std::move(preview);
    p.stale = false;
    return p;
}

class ControlsView : public ::testing::Test {
protected:
    using Draw = void (*)(PhotoWorkflow&, bool);

    // A workflow of `n` fresh photographs with the second one (or the
    // only one) selected, drawn by `draw`.
    void start(Draw draw, std::size_t n = 3) {
        draw_ = draw;
        for (std::size_t i = 0; i < n; ++i) s().photos.push_back(ready_photo(kNames[i]));
        s().selected = n > 1 ? 1 : 0;
        s().mask_generation = 10;
        frame();
    }

    StitchState& s() { return h_.app->workflow().state; }
    // A result made with the settings and photographs as they are, and
    // every preview fresh.
    void current_result() {
        s().result = stitch::StitchResult{};
        s().result_paths = s().paths();
        s().result_key = s().settings_key();
        for (Photo& p : s().photos) p.stale = false;
    }
    std::vector<bool> stale() {
        std::vector<bool> out;
        for (const Photo& p : s().photos) out.push_back(p.stale);
        return out;
    }

    // One frame of the panel with the pointer at `at`.
    void frame(ImVec2 at = ImVec2(-1000.0f, -1000.0f), bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        io.MouseDown[0] = down;
        io.KeyCtrl = std::exchange(ctrl_, false);
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_Backspace] = kBackspace;
        io.KeysDown[kEnter] = std::strchr(keys_, '\n') != nullptr;
        io.KeysDown[kBackspace] = std::strchr(keys_, '\b') != nullptr;
        io.KeysDown[kEscape] = std::exchange(escape_, false) || std::strchr(keys_, '\x1b') != nullptr;
        for (const char* k = std::exchange(keys_, ""); *k != '\0'; ++k)
            if (*k != '\n' && *k != '\b' && *k != '\x1b') io.AddInputCharacter(static_cast<unsigned>(*k));
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(kPanelWidth, kPanelHeight));
        ImGui::Begin("mv_tools", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        free_width_ = ImGui::GetContentRegionAvail().x;
        draw_(h_.app->workflow(), false);
        ImGui::End();
        ImGui::Render();
    }

    ImGuiWindow* panel() { return ImGui::FindWindowByName("mv_tools"); }
    // The bottom of what the panel drew in the last frame.
    float content_bottom() { return panel()->DC.CursorMaxPos.y; }
    // The id of the item `label`: the selected photograph's own sliders
    // have theirs under its path.
    ImGuiID id(const char* label) {
        const std::string_view name(label);
        if ((name == "##camera_tilt" || name == "##own_focal") && s().selected < s().photos.size())
            return ImHashStr(label, 0, panel()->GetID(s().photos[s().selected].path.c_str()));
        return panel()->GetID(label);
    }

    bool hovers(ImVec2 at, ImGuiID item) {
        frame(at);
        return GImGui->HoveredId == item;
    }

    // Where the item answers the pointer: found by sweeping the drawn part
    // of the panel, then each edge narrowed down.
    std::optional<ImRect> find(ImGuiID item) {
        frame();
        const float bottom = content_bottom() + 4.0f;
        std::optional<ImVec2> hit;
        for (float y = 1.0f; y < bottom && !hit; y += 4.0f)
            for (float x = 2.0f; x < kPanelWidth && !hit; x += 7.0f)
                if (hovers(ImVec2(x, y), item)) hit = ImVec2(x, y);
        if (!hit) return std::nullopt;
        const auto edge = [&](float inside, float outside, bool horizontal) {
            for (int i = 0; i < 14; ++i) {
                const float mid = (inside + outside) / 2.0f;
                const ImVec2 at = horizontal ? ImVec2(mid, hit->y) : ImVec2(hit->x, mid);
                (hovers(at, item) ? inside : outside) = mid;
            }
            return (inside + outside) / 2.0f;
        };
        return ImRect(edge(hit->x, -1.0f, true), edge(hit->y, -1.0f, false), edge(hit->x, kPanelWidth + 1.0f, true),
                      edge(hit->y, bottom + 1.0f, false));
    }
    std::optional<ImRect> find(const char* label) { return find(id(label)); }

    // Whether the item at `r` takes clicks.
    bool enabled(const ImRect& r, ImGuiID item) {
        frame(r.GetCenter());
        EXPECT_EQ(GImGui->HoveredId, item);
        return !GImGui->HoveredIdDisabled;
    }
    bool enabled(const char* label) {
        const auto r = find(label);
        EXPECT_TRUE(r) << label;
        return r && enabled(*r, id(label));
    }

    void click(ImVec2 at) {
        frame(at);
        frame(at, true);
        frame(at);
    }
    void click(const char* label) {
        const auto r = find(label);
        ASSERT_TRUE(r) << label << " was not found";
        click(r->GetCenter());
    }

    // A value typed into the slider `label`: Ctrl+click, then the keys of
    // `frames`, one string a frame ('\n' for Enter, '\b' for Backspace,
    // '\x1b' for Escape), each frame of keys after `before` (given its
    // index), and two frames more.
    void type_into(const char* label, const std::vector<const char*>& frames,
                   const std::function<void(std::size_t)>& before) {
        const auto r = find(label);
        ASSERT_TRUE(r) << label << " was not found";
        frame(r->GetCenter());
        ctrl_ = true;
        frame(r->GetCenter(), true);
        frame();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            before(i);
            keys_ = frames[i];
            frame();
        }
        frame();
        frame();
    }

    // The slider's value as its text field starts from it (Ctrl+click),
    // the field closed again with Escape.
    std::string shown(const char* label) {
        const auto r = find(label);
        EXPECT_TRUE(r) << label << " was not found";
        if (!r) return {};
        frame(r->GetCenter());
        ctrl_ = true;
        frame(r->GetCenter(), true);
        frame();
        const std::string text = GImGui->InputTextState.InitialTextA.Data;
        escape_ = true;
        frame();
        frame();
        return text;
    }

    // A press at `from`, the pointer dragged to `to` and released there.
    void drag(ImVec2 from, ImVec2 to) {
        frame(from);
        frame(from, true);
        frame(to, true);
        frame(to);
    }

    // A slider that takes typed values, with the setting it edits set up
    // (`setup`, after `start`) and the value it holds then.
    struct TypedSetting {
        const char* name;
        Draw draw;
        const char* label;
        std::function<void(StitchState&)> setup;
        std::function<double(const StitchState&)> used;
        double before;
        const char* text;  // shown for `before`
    };
    // Every slider of the panel that takes typed values: the camera's focal
    // length, the photograph's own focal length and tilt, the largest view
    // angle and the brush's size.
    static std::vector<TypedSetting> typed_settings() {
        return {
            {"focal length", multiview::proxy_controls, "##focal_mm",
             [](StitchState& st) {
                 st.focal_mode = FocalMode::Set;
                 st.focal_mm = 85.0;
             },
             [](const StitchState& st) { return st.focal_mm; }, 85.0, "85"},
            {"own focal length", multiview::proxy_controls, "##own_focal",
             [](StitchState& st) { st.photos[1].overrides.focal_35mm = 85.0; },
             [](const StitchState& st) { return *st.photos[1].overrides.focal_35mm; }, 85.0, "85"},
            {"camera tilt", multiview::proxy_controls, "##camera_tilt",
             [](StitchState& st) { st.photos[1].overrides.tilt_deg = 3.5; },
             [](const StitchState& st) { return *st.photos[1].overrides.tilt_deg; }, 3.5, "3.5"},
            {"largest angle", multiview::unroll_controls, "##max_view_angle",
             [](StitchState& st) { st.max_view_angle = 80.0; },
             [](const StitchState& st) { return st.max_view_angle; }, 80.0, "80.0"},
            {"brush size", multiview::vessel_controls, "##brush_size", [](StitchState& st) { st.brush = 12.0f; },
             [](const StitchState& st) { return static_cast<double>(st.brush); }, 12.0, "12"},
        };
    }
    // A fresh workflow drawn by the setting's step, with it set up.
    void start(const TypedSetting& setting) {
        h_.app->workflow().state = StitchState{};
        start(setting.draw);
        setting.setup(s());
        frame();
    }

    static constexpr const char* kNames[3] = {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"};
    testing::HeadlessImGui imgui_{ImVec2(800, 950), testing::HeadlessImGui::Look::Styled};
    AppHarness h_;
    Draw draw_ = nullptr;
    float free_width_ = 0.0f;
    static constexpr int kEnter = 3;
    static constexpr int kEscape = 4;
    static constexpr int kBackspace = 5;
    const char* keys_ = "";  // typed in the next frame
    bool ctrl_ = false;      // held in the next frame
    bool escape_ = false;    // held in the next frame
};

// ---- Vessels ---------------------------------------------------------------

TEST_F(ControlsView, DetectAllIsAsWideAsThePanelAndLeavesRoomForTheSpinner) {
    start(multiview::vessel_controls);
    const auto idle = find("Detect all vessels again");
    ASSERT_TRUE(idle);
    EXPECT_NEAR(idle->GetHeight(), 24.0f, 0.1f);
    EXPECT_NEAR(idle->GetWidth(), free_width_, 0.1f);
    ASSERT_TRUE(enabled("Detect all vessels again"));

    click(idle->GetCenter());
    for (const Photo& p : s().photos) EXPECT_TRUE(p.detection_job);
    EXPECT_TRUE(s().detection_run);

    const auto busy = find("Detect all vessels again");
    ASSERT_TRUE(busy);
    EXPECT_NEAR(busy->GetWidth(), free_width_ - 30.0f, 0.1f);
    EXPECT_FALSE(enabled("Detect all vessels again"));
    EXPECT_FALSE(enabled("Detect this vessel again"));
}

TEST_F(ControlsView, UndoOnlyForThePhotographsOwnEntries) {
    start(multiview::vessel_controls);
    const Texture old = Texture::create(1, 1, {9, 9, 9, 255});
    s().mask_undo.push_back(undo_entry(kNames[0]));
    s().mask_undo.push_back(MaskUndo{kNames[2], old});
    EXPECT_FALSE(enabled("Undo")) << "the selected photograph has no entry";
    click("Undo");
    EXPECT_EQ(s().mask_undo.size(), 2u);

    s().selected = 2;
    ASSERT_TRUE(enabled("Undo"));
    click("Undo");
    ASSERT_EQ(s().mask_undo.size(), 1u);
    EXPECT_EQ(s().photos[2].working_mask->data, old.data);
    EXPECT_EQ(s().mask_undo[0].path, Path(kNames[0]));
    EXPECT_EQ(s().mask_generation, 11u);
}

TEST_F(ControlsView, ToolsUniformBackgroundAndThisPhotographsDetection) {
    start(multiview::vessel_controls);
    click("Add");
    EXPECT_EQ(s().brush_tool, multiview::Tool::Add);
    click("Remove");
    EXPECT_EQ(s().brush_tool, multiview::Tool::Remove);
    click("Move");
    EXPECT_EQ(s().brush_tool, multiview::Tool::Move);

    click("Uniform background");
    ASSERT_EQ(s().mask_undo.size(), 1u);
    EXPECT_EQ(s().mask_undo[0].path, Path(kNames[1]));
    EXPECT_TRUE(s().photos[1].segmented);
    EXPECT_EQ(stale(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(s().mask_generation, 11u);

    click("Detect this vessel again");
    EXPECT_FALSE(s().photos[0].detection_job);
    EXPECT_TRUE(s().photos[1].detection_job);
    EXPECT_FALSE(s().photos[2].detection_job);
}

TEST_F(ControlsView, BrushSizeSliderDrags) {
    start(multiview::vessel_controls);
    const auto r = find("##brush_size");
    ASSERT_TRUE(r);
    drag(ImVec2(r->Min.x + 2.0f, r->GetCenter().y), ImVec2(r->Max.x + 40.0f, r->GetCenter().y));
    EXPECT_EQ(s().brush, 150.0f);
    EXPECT_EQ(s().mask_generation, 10u) << "the brush prepares nothing";
}

// ---- Proxy -----------------------------------------------------------------

TEST_F(ControlsView, AutoToSetShowsTheSliderAndOutdatesEveryPreviewOnceInThatFrame) {
    start(multiview::proxy_controls);
    EXPECT_FALSE(find("##focal_mm"));
    const auto set = find("Set");
    ASSERT_TRUE(set);
    const ImVec2 at = set->GetCenter();
    frame(at);
    frame(at, true);
    const float before = content_bottom();
    frame(at);
    // The frame of the click: mode, previews and the slider below it.
    EXPECT_EQ(s().focal_mode, FocalMode::Set);
    EXPECT_EQ(s().mask_generation, 11u);
    EXPECT_EQ(stale(), (std::vector<bool>{true, true, true}));
    EXPECT_GT(content_bottom(), before + 10.0f) << "the slider is drawn in the frame of the click";
    EXPECT_EQ(s().focal_mm, 50.0);
    EXPECT_TRUE(find("##focal_mm"));

    click(at);
    EXPECT_EQ(s().mask_generation, 11u) << "\"Set\" again changes nothing";
    for (Photo& p : s().photos) p.stale = false;
    click("Far away");
    EXPECT_EQ(s().focal_mode, FocalMode::FarAway);
    EXPECT_EQ(s().mask_generation, 12u);
    EXPECT_FALSE(find("##focal_mm"));
}

TEST_F(ControlsView, TheFocalSliderOutdatesEveryPreview) {
    start(multiview::proxy_controls);
    s().focal_mode = FocalMode::Set;
    const auto r = find("##focal_mm");
    ASSERT_TRUE(r);
    drag(ImVec2(r->GetCenter().x, r->GetCenter().y), ImVec2(r->Max.x + 50.0f, r->GetCenter().y));
    EXPECT_EQ(s().focal_mm, 600.0);
    EXPECT_EQ(stale(), (std::vector<bool>{true, true, true}));
    EXPECT_GT(s().mask_generation, 10u);
}

TEST_F(ControlsView, TheMatcherRowNeedsTwoPhotographs) {
    start(multiview::proxy_controls, 1);
    EXPECT_FALSE(find("Built-in"));
    EXPECT_FALSE(find("XFeat + LighterGlue"));
}

TEST_F(ControlsView, ChoosingTheMatcherOutdatesEveryPreview) {
    start(multiview::proxy_controls, 2);
    click("XFeat + LighterGlue");
    EXPECT_EQ(s().matcher_kind, MatcherKind::XFeatLighterGlue);
    EXPECT_EQ(stale(), (std::vector<bool>{true, true}));
    EXPECT_EQ(s().mask_generation, 11u);
    click("Built-in");
    EXPECT_EQ(s().matcher_kind, MatcherKind::Builtin);
    EXPECT_EQ(s().mask_generation, 12u);
}

TEST_F(ControlsView, OwnFocalLengthFromAFarAwayPreviewIsFiftyMillimetres) {
    start(multiview::proxy_controls);
    s().photos[1].preview->focal_35mm = kInf;
    EXPECT_FALSE(find("##own_focal"));
    click("Own focal length");
    EXPECT_EQ(s().photos[1].overrides.focal_35mm, 50.0);
    EXPECT_EQ(stale(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(s().mask_generation, 11u);
    EXPECT_TRUE(find("##own_focal"));
    click("Own focal length");
    EXPECT_FALSE(s().photos[1].overrides.focal_35mm);
    EXPECT_EQ(s().mask_generation, 12u);
}

TEST_F(ControlsView, TheTiltCheckboxStartsFromThePreviewAndItsSliderMoves) {
    start(multiview::proxy_controls);
    EXPECT_FALSE(find("##camera_tilt"));
    click("Set the camera tilt");
    EXPECT_EQ(s().photos[1].overrides.tilt_deg, 3.5);
    EXPECT_EQ(s().mask_generation, 11u);
    const auto r = find("##camera_tilt");
    ASSERT_TRUE(r);
    drag(r->GetCenter(), ImVec2(r->Min.x - 50.0f, r->GetCenter().y));
    EXPECT_EQ(s().photos[1].overrides.tilt_deg, -60.0);
    EXPECT_GT(s().mask_generation, 11u);
    EXPECT_EQ(stale(), (std::vector<bool>{false, true, false}));
}

TEST_F(ControlsView, WithoutAPreviewNeitherTiltNorFocalIsOffered) {
    start(multiview::proxy_controls);
    s().photos[1].preview.reset();
    EXPECT_FALSE(find("Set the camera tilt"));
    EXPECT_FALSE(find("Own focal length"));
    EXPECT_TRUE(find("Straightened"));
}

TEST_F(ControlsView, ResetCorrectionsOnlyWhileOneIsSetAndItClearsAllThree) {
    start(multiview::proxy_controls);
    EXPECT_FALSE(find("Reset corrections"));
    EXPECT_FALSE(find("Automatic"));
    ViewOverrides& o = s().photos[1].overrides;
    o.axis = Line{{1.0, 2.0}, {3.0, 40.0}};
    o.tilt_deg = -4.0;
    o.focal_35mm = 85.0;
    o.keep_handles = true;
    EXPECT_TRUE(find("Automatic"));
    click("Reset corrections");
    EXPECT_FALSE(o.axis);
    EXPECT_FALSE(o.tilt_deg);
    EXPECT_FALSE(o.focal_35mm);
    EXPECT_TRUE(o.keep_handles);
    EXPECT_EQ(s().mask_generation, 11u);
    EXPECT_FALSE(find("Reset corrections"));

    o.focal_35mm = 85.0;
    EXPECT_TRUE(find("Reset corrections")) << "one correction is enough";
}

TEST_F(ControlsView, AutomaticClearsTheHandSetAxis) {
    start(multiview::proxy_controls);
    ViewOverrides& o = s().photos[1].overrides;
    o.axis = Line{{1.0, 2.0}, {3.0, 40.0}};
    o.tilt_deg = -4.0;
    click("Automatic");
    EXPECT_FALSE(o.axis);
    EXPECT_EQ(o.tilt_deg, -4.0);
    EXPECT_EQ(stale(), (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(find("Automatic"));
}

TEST_F(ControlsView, TheThreeDViewBuildsTheModelAndShowsItsSwitches) {
    start(multiview::proxy_controls);
    const ImGuiID photo_preset = ImHashStr("Photo", 0, ImHashStr("proxy_view3d_presets", 0, panel()->ID));
    EXPECT_FALSE(find(photo_preset));
    EXPECT_FALSE(find("3D shading"));
    click("3D view");
    EXPECT_EQ(s().proxy_view, ProxyView::ThreeD);
    EXPECT_TRUE(s().photos[1].proxy_cache);
    const auto preset = find(photo_preset);
    ASSERT_TRUE(preset);
    EXPECT_TRUE(enabled(*preset, photo_preset)) << "the model is there for the photograph's camera";

    struct Case {
        const char* label;
        bool ProxyView3DState::*field;
        bool after;
    };
    for (const Case& c : {Case{"Latitude & meridian grid", &ProxyView3DState::show_grid, false},
                          Case{"Clip to mask & hide handles", &ProxyView3DState::clip_to_mask, true},
                          Case{"3D shading", &ProxyView3DState::shading, false},
                          Case{"Show axis & photo camera", &ProxyView3DState::show_axis, false}}) {
        SCOPED_TRACE(c.label);
        click(c.label);
        EXPECT_EQ(s().view3d.*c.field, c.after);
    }
    EXPECT_EQ(s().mask_generation, 10u) << "the view prepares nothing";

    click("Photograph");
    EXPECT_EQ(s().proxy_view, ProxyView::Photograph);
    EXPECT_FALSE(find("3D shading"));
}

TEST_F(ControlsView, AThreeDViewWithoutAModelOffersNoPhotographCamera) {
    start(multiview::proxy_controls);
    s().proxy_view = ProxyView::ThreeD;
    s().photos[1].preview = proxy3d::testing::hand_preview({10.0, 10.0, 10.0}, {10.0, 10.0}, 2000.0);
    const ImGuiID photo_preset = ImHashStr("Photo", 0, ImHashStr("proxy_view3d_presets", 0, panel()->ID));
    const auto preset = find(photo_preset);
    ASSERT_TRUE(preset);
    EXPECT_FALSE(enabled(*preset, photo_preset));
    EXPECT_FALSE(s().photos[1].proxy_cache);
}

// ---- Handles and Unroll ------------------------------------------------------

TEST_F(ControlsView, HandleCheckboxesOutdateAllOrThisPhotograph) {
    start(multiview::handles_controls);
    click("Remove handles");
    EXPECT_FALSE(s().remove_handles);
    EXPECT_EQ(stale(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(s().mask_generation, 11u);

    for (Photo& p : s().photos) p.stale = false;
    click("Keep handles in this photograph");
    EXPECT_TRUE(s().photos[1].overrides.keep_handles);
    EXPECT_EQ(stale(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(s().mask_generation, 12u);
}

TEST_F(ControlsView, TheViewAngleSliderOutdatesEveryPreview) {
    start(multiview::unroll_controls);
    const auto r = find("##max_view_angle");
    ASSERT_TRUE(r);
    drag(r->GetCenter(), ImVec2(r->Max.x + 50.0f, r->GetCenter().y));
    EXPECT_EQ(s().max_view_angle, 88.0);
    EXPECT_EQ(stale(), (std::vector<bool>{true, true, true}));
    EXPECT_GT(s().mask_generation, 10u);
}

// A value typed into a slider of the panel is the value the workflow uses,
// and a result made with the value before is out of date, whatever the
// frames' timing: the keys after one the workflow turns down (0 is no
// angle, 1 mm no focal length) reaching it together in one frame, or the
// setting changed elsewhere between the frames of the keys.
TEST_F(ControlsView, ATypedValueIsUsedAndOutdatesTheResult) {
    const struct Case {
        const char* name;
        Draw draw;
        const char* label;
        std::function<void(StitchState&)> setup;
        std::vector<const char*> frames;
        std::function<void(StitchState&, std::size_t)> before;  // before each frame of keys
        std::function<double(const StitchState&)> used;
        double expected;
        std::vector<bool> stale;
    } cases[] = {
        {"largest angle below the range", multiview::unroll_controls, "##max_view_angle",
         [](StitchState& st) { st.max_view_angle = 80.0; }, {"0", ".5\n"}, [](StitchState&, std::size_t) {},
         [](const StitchState& st) { return st.max_view_angle; }, 0.5, {true, true, true}},
        {"largest angle changed elsewhere", multiview::unroll_controls, "##max_view_angle",
         [](StitchState& st) { st.max_view_angle = 80.0; }, {"6", "0\n"},
         [](StitchState& st, std::size_t i) {
             if (i == 1) st.max_view_angle = 45.0;
         },
         [](const StitchState& st) { return st.max_view_angle; }, 60.0, {true, true, true}},
        {"focal length", multiview::proxy_controls, "##focal_mm",
         [](StitchState& st) { st.focal_mode = FocalMode::Set; }, {"1", "35\n"}, [](StitchState&, std::size_t) {},
         [](const StitchState& st) { return st.focal_mm; }, 135.0, {true, true, true}},
        {"own focal length", multiview::proxy_controls, "##own_focal",
         [](StitchState& st) { st.photos[1].overrides.focal_35mm = 50.0; }, {"1", "20\n"},
         [](StitchState&, std::size_t) {}, [](const StitchState& st) { return *st.photos[1].overrides.focal_35mm; },
         120.0, {false, true, false}},
        {"camera tilt changed elsewhere", multiview::proxy_controls, "##camera_tilt",
         [](StitchState& st) { st.photos[1].overrides.tilt_deg = 3.5; }, {"1", "2\n"},
         [](StitchState& st, std::size_t i) {
             if (i == 1) st.photos[1].overrides.tilt_deg = 3.5;
         },
         [](const StitchState& st) { return *st.photos[1].overrides.tilt_deg; }, 12.0, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h_.app->workflow().state = StitchState{};
        start(c.draw);
        c.setup(s());
        // A result of the settings before the edit.
        current_result();
        ASSERT_FALSE(s().stale());
        type_into(c.label, c.frames, [&](std::size_t i) { c.before(s(), i); });
        EXPECT_EQ(c.used(s()), c.expected);
        EXPECT_EQ(stale(), c.stale);
        EXPECT_TRUE(s().stale()) << "the result is shown as current";
    }
}

// A value typed beyond what its setting can use is taken to the nearest
// value it can: the slider shows the value in use, the result made before
// is out of date, and no step is broken by it (a tilt of 75° left no
// photograph to be levelled). The largest view angle goes below its
// slider's range, as a narrow strip of each photograph can still be used,
// down to a tenth of a degree, and up to 90°, the most the stitch takes;
// typed one key a frame, "135" passes through 1° and 13° to 90°.
TEST_F(ControlsView, ATypedValueBeyondItsRangeIsTakenToTheNearestInUse) {
    const struct Case {
        const char* name;
        Draw draw;
        const char* label;
        std::function<void(StitchState&)> setup;
        std::vector<const char*> frames;
        std::function<double(const StitchState&)> used;
        double expected;
        const char* text;
        std::vector<bool> stale;
    } cases[] = {
        {"focal length above", multiview::proxy_controls, "##focal_mm",
         [](StitchState& st) { st.focal_mode = FocalMode::Set; }, {"3000\n"},
         [](const StitchState& st) { return st.focal_mm; }, 600.0, "600", {true, true, true}},
        {"focal length below", multiview::proxy_controls, "##focal_mm",
         [](StitchState& st) { st.focal_mode = FocalMode::Set; }, {"5\n"},
         [](const StitchState& st) { return st.focal_mm; }, 15.0, "15", {true, true, true}},
        {"own focal length below", multiview::proxy_controls, "##own_focal",
         [](StitchState& st) { st.photos[1].overrides.focal_35mm = 50.0; }, {"0\n"},
         [](const StitchState& st) { return *st.photos[1].overrides.focal_35mm; }, 15.0, "15",
         {false, true, false}},
        {"own focal length above", multiview::proxy_controls, "##own_focal",
         [](StitchState& st) { st.photos[1].overrides.focal_35mm = 50.0; }, {"3", "0", "0", "0", "\n"},
         [](const StitchState& st) { return *st.photos[1].overrides.focal_35mm; }, 600.0, "600",
         {false, true, false}},
        {"camera tilt above", multiview::proxy_controls, "##camera_tilt",
         [](StitchState& st) { st.photos[1].overrides.tilt_deg = 3.5; }, {"75\n"},
         [](const StitchState& st) { return *st.photos[1].overrides.tilt_deg; }, 60.0, "60.0", {false, true, false}},
        {"camera tilt below", multiview::proxy_controls, "##camera_tilt",
         [](StitchState& st) { st.photos[1].overrides.tilt_deg = 3.5; }, {"-", "7", "5", "\n"},
         [](const StitchState& st) { return *st.photos[1].overrides.tilt_deg; }, -60.0, "-60.0", {false, true, false}},
        {"largest angle a key a frame", multiview::unroll_controls, "##max_view_angle",
         [](StitchState& st) { st.max_view_angle = 80.0; }, {"1", "3", "5", "\n"},
         [](const StitchState& st) { return st.max_view_angle; }, 90.0, "90.0", {true, true, true}},
        {"largest angle of 0", multiview::unroll_controls, "##max_view_angle",
         [](StitchState& st) { st.max_view_angle = 80.0; }, {"0\n"},
         [](const StitchState& st) { return st.max_view_angle; }, 0.1, "0.1", {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h_.app->workflow().state = StitchState{};
        start(c.draw);
        c.setup(s());
        current_result();
        type_into(c.label, c.frames, [](std::size_t) {});
        EXPECT_EQ(c.used(s()), c.expected);
        EXPECT_EQ(stale(), c.stale);
        EXPECT_TRUE(s().stale()) << "the result is shown as current";
        EXPECT_EQ(shown(c.label), c.text);
        EXPECT_EQ(c.used(s()), c.expected) << "looking changed it";
    }
}

// The focal sliders go as far as the proxies are fitted with a focal
// length: from 15 to 600 mm, so that the value a slider shows is the one
// the cards report as used.
TEST(FocalSliders, RunOverTheFocalLengthsTheProxiesAreFittedWith) {
    EXPECT_EQ(multiview::kFocalSliderMm[0], 15.0);
    EXPECT_EQ(multiview::kFocalSliderMm[1], 600.0);
}

// A typed value that is no finite number ("nan", "inf", or one too large
// for a number, "1e999", which the field reads as infinite) names no end of
// the range to take: the value in use stays, nothing is put out of date,
// and the slider shows the value in use once the field closes.
TEST_F(ControlsView, ATypedValueThatIsNoFiniteNumberLeavesTheValueInUse) {
    for (const TypedSetting& c : typed_settings())
        for (const char* typed : {"nan\n", "inf\n", "-inf\n", "1e999\n", "-1e999\n"}) {
            SCOPED_TRACE(std::string(c.name) + " typed " + typed);
            start(c);
            const std::uint64_t generation = s().mask_generation;
            type_into(c.label, {typed}, [](std::size_t) {});
            EXPECT_EQ(c.used(s()), c.before);
            EXPECT_EQ(stale(), (std::vector<bool>{false, false, false}));
            EXPECT_EQ(s().mask_generation, generation);
            EXPECT_EQ(shown(c.label), c.text);
        }
}

// A value typed into a slider one key a frame, as a person types, is used
// once its text is finished: no key before Enter reaches the setting or
// puts a preview out of date (neither "5" on the way to "50" nor 1e99 on
// the way to 1e999); Enter takes the value into the slider's range and
// outdates the previews once. A text that is no finite number, or one
// left with Escape, leaves the value in use. The brush's size outdates
// nothing.
TEST_F(ControlsView, AValueTypedOneKeyAFrameIsUsedOnceItIsFinished) {
    struct Finished {
        double used;
        const char* text;
    };
    // For each of `typed_settings`, in order.
    const struct Expected {
        std::vector<bool> stale;  // once a finished value changed the setting
        // What "50", "135" and "12.7", Backspace, "5" leave.
        Finished fifty, one_three_five, twelve_and_a_half;
    } expected[] = {
        {{true, true, true}, {50.0, "50"}, {135.0, "135"}, {15.0, "15"}},
        {{false, true, false}, {50.0, "50"}, {135.0, "135"}, {15.0, "15"}},
        {{false, true, false}, {50.0, "50.0"}, {60.0, "60.0"}, {12.5, "12.5"}},
        {{true, true, true}, {50.0, "50.0"}, {90.0, "90.0"}, {12.5, "12.5"}},
        {{false, false, false}, {50.0, "50"}, {135.0, "135"}, {12.5, "12"}},
    };
    const std::vector<TypedSetting> settings = typed_settings();
    ASSERT_EQ(settings.size(), std::size(expected));
    const std::vector<bool> fresh{false, false, false};
    for (std::size_t k = 0; k < settings.size(); ++k) {
        const TypedSetting& sl = settings[k];
        const Expected& e = expected[k];
        const Finished unchanged{sl.before, sl.text};
        const struct Typing {
            const char* name;
            std::vector<const char*> keys;
            Finished finished;
        } typings[] = {
            {"50", {"5", "0", "\n"}, e.fifty},
            {"135", {"1", "3", "5", "\n"}, e.one_three_five},
            {"1e999", {"1", "e", "9", "9", "9", "\n"}, unchanged},
            {"-1e999", {"-", "1", "e", "9", "9", "9", "\n"}, unchanged},
            {"12.7, Backspace, 5", {"1", "2", ".", "7", "\b", "5", "\n"}, e.twelve_and_a_half},
            {"a value, then Escape", {"7", "5", "\x1b"}, unchanged},
        };
        for (const Typing& t : typings) {
            SCOPED_TRACE(std::string(sl.name) + " typed " + t.name);
            start(sl);
            const std::uint64_t generation = s().mask_generation;
            // Before each key, what the keys before it left: nothing used.
            std::size_t unfinished = 0;
            type_into(sl.label, t.keys, [&](std::size_t) {
                const bool untouched =
                    sl.used(s()) == sl.before && s().mask_generation == generation && stale() == fresh;
                unfinished += untouched ? 0 : 1;
            });
            EXPECT_EQ(unfinished, 0u) << "frames in which an unfinished text was used";
            EXPECT_EQ(sl.used(s()), t.finished.used);
            const bool outdated = t.finished.used != sl.before && e.stale != fresh;
            EXPECT_EQ(s().mask_generation, generation + (outdated ? 1 : 0))
                << "outdated once per finished value that changed the setting";
            EXPECT_EQ(stale(), outdated ? e.stale : fresh);
            EXPECT_EQ(shown(sl.label), t.finished.text);
            EXPECT_EQ(sl.used(s()), t.finished.used) << "looking changed it";
        }
    }
}

// A photograph whose preview failed keeps its corrections set by hand in
// reach, as they may be why: the tilt and focal sliders stay, and the tilt
// can be taken back to a value that levels the photograph.
TEST_F(ControlsView, AFailedPreviewKeepsTheCorrectionsSetByHandInReach) {
    start(multiview::proxy_controls);
    Photo& photo = s().photos[1];
    photo.overrides.tilt_deg = 60.0;
    photo.overrides.focal_35mm = 85.0;
    photo.preview.reset();
    photo.error = "no vessel found in a photograph";
    EXPECT_TRUE(find("Set the camera tilt"));
    EXPECT_TRUE(find("Own focal length"));
    EXPECT_TRUE(find("##own_focal"));
    type_into("##camera_tilt", {"12\n"}, [](std::size_t) {});
    EXPECT_EQ(photo.overrides.tilt_deg, 12.0);
    EXPECT_EQ(stale(), (std::vector<bool>{false, true, false}));
    click("Set the camera tilt");
    EXPECT_FALSE(photo.overrides.tilt_deg);
    EXPECT_FALSE(find("Set the camera tilt")) << "without a preview, no tilt to start from";
    EXPECT_TRUE(find("Reset corrections"));
}

// ---- Stitch ----------------------------------------------------------------

// The Stitch step's controls and its way on below them, as the side panel
// draws them.
void stitch_step(PhotoWorkflow& workflow, bool dark) {
    multiview::stitch_controls(workflow, dark);
    multiview::stitch_way_on(workflow, dark);
}

class StitchControlsView : public ControlsView {
protected:
    // Three fresh photographs and a result of the current settings.
    void with_result() {
        start(stitch_step);
        s().result = stitch::StitchResult{};
        s().result->mask = proxy3d::testing::solid_texture(4, 4, {255, 255, 255, 255});
        s().result->unrolling = proxy3d::testing::solid_texture(4, 4, {1, 2, 3, 255});
        s().result_paths = s().paths();
        s().result_key = s().settings_key();
        s().report = {"a.jpg: +0.0°  (reference)"};
    }
};

TEST_F(StitchControlsView, AnUpToDateResultAndThenElasticCorrectionOff) {
    with_result();
    const auto stitch = find("Stitch again");
    ASSERT_TRUE(stitch);
    EXPECT_NEAR(stitch->GetHeight(), 24.0f, 0.1f) << "a plain button";
    EXPECT_NEAR(stitch->GetWidth(), free_width_ - 30.0f, 0.1f);
    EXPECT_TRUE(enabled("Stitch again"));
    const auto use = find("Use result");
    ASSERT_TRUE(use);
    EXPECT_NEAR(use->GetHeight(), 34.0f, 0.1f);
    EXPECT_NEAR(use->GetWidth(), free_width_, 0.1f);
    EXPECT_TRUE(enabled("Use result"));

    EXPECT_FALSE(find("Elastic correction")) << "the options are closed at first";
    click("Stitching options");
    click("Elastic correction");
    EXPECT_FALSE(s().elastic);
    EXPECT_EQ(s().mask_generation, 10u);
    EXPECT_EQ(stale(), (std::vector<bool>{false, false, false}));

    const auto primary = find("Stitch again");
    ASSERT_TRUE(primary);
    EXPECT_NEAR(primary->GetHeight(), 34.0f, 0.1f) << "the primary button";
    EXPECT_NEAR(primary->GetWidth(), free_width_ - 30.0f, 0.1f);
    EXPECT_TRUE(enabled("Stitch again"));
    const auto refused = find("Use result");
    ASSERT_TRUE(refused);
    EXPECT_GT(refused->Min.y, use->Min.y + 10.0f) << "the warning line stands above it";
    EXPECT_FALSE(enabled("Use result"));
    click(refused->GetCenter());
    EXPECT_FALSE(s().accepted);

    click("Stitch again");
    EXPECT_TRUE(s().stitch_job);
    ASSERT_TRUE(s().stitch_basis);
    EXPECT_EQ(s().stitch_basis->key, s().settings_key());
    // The stored result stays what it was, stale and refused, with its
    // report, until the new one replaces it.
    EXPECT_NE(s().result_key, s().settings_key());
    EXPECT_FALSE(s().report.empty());
    EXPECT_FALSE(enabled("Use result"));
}

// The long label of the source overlay's checkbox wraps onto a second
// line inside the panel, and a click on the box or on either line of the
// label toggles the overlay.
TEST_F(StitchControlsView, TheSourceOverlaysLabelWrapsAndToggles) {
    with_result();
    const auto box = find(ImHashStr("##box", 0, id("Show which photograph each part comes from")));
    ASSERT_TRUE(box);
    click(box->GetCenter());
    EXPECT_TRUE(s().show_source);
    click(ImVec2(box->Max.x + 40.0f, box->GetCenter().y));
    EXPECT_FALSE(s().show_source) << "the label's first line";
    click(ImVec2(box->Max.x + 12.0f, box->Max.y + 8.0f));
    EXPECT_TRUE(s().show_source) << "the label's second line, under the first";
}

// "Stitching options" stays open while the workflow goes on, and is closed
// again for the next set of photographs (File → New).
TEST_F(StitchControlsView, TheOptionsAreClosedAgainForANewSet) {
    with_result();
    click("Stitching options");
    ASSERT_TRUE(find("Elastic correction"));
    h_.app->workflow().reset_stitch();
    with_result();
    EXPECT_FALSE(find("Elastic correction"));
}

TEST_F(StitchControlsView, UseResultAcceptsIt) {
    with_result();
    click("Use result");
    EXPECT_TRUE(s().accepted);
    EXPECT_EQ(h_.app->stage, Stage::Prepare);
    EXPECT_FALSE(s().stitch_job);
}

TEST_F(StitchControlsView, WhileStitchingTheButtonWaits) {
    with_result();
    s().stitch_job = done_task<multiview::StitchOutcome>(std::unexpected("x"));
    EXPECT_FALSE(find("Stitch again"));
    EXPECT_FALSE(enabled("Stitching…"));
    click("Stitching…");
    EXPECT_EQ(s().result_key, s().settings_key());
}

// Before any result the button is "Stitch": nothing is there to stitch
// again. It waits for the previews, and then stitches.
TEST_F(StitchControlsView, TheFirstStitchIsOfferedAsStitchAndWaitsForThePreviews) {
    start(stitch_step);
    s().photos[0].stale = true;
    EXPECT_FALSE(find("Stitch again"));
    EXPECT_FALSE(enabled("Stitch"));
    EXPECT_FALSE(find("Use result")) << "no result yet";
    click("Stitch");
    EXPECT_FALSE(s().stitch_job);
    s().photos[0].stale = false;
    EXPECT_TRUE(enabled("Stitch"));
    click("Stitch");
    EXPECT_TRUE(s().stitch_job);
    EXPECT_TRUE(find("Stitching…"));
}

TEST_F(StitchControlsView, BlendingLevelsTakeWholeValuesFromZeroToSeven) {
    with_result();
    click("Stitching options");
    const auto r = find("##blend_levels");
    ASSERT_TRUE(r);
    const float y = r->GetCenter().y;
    std::set<std::size_t> seen;
    std::size_t last = 0;
    for (float x = r->Min.x - 30.0f; x <= r->Max.x + 30.0f; x += 6.0f) {
        drag(ImVec2(r->Min.x + 4.0f, y), ImVec2(x, y));
        EXPECT_LE(s().blend_levels, 7u);
        EXPECT_GE(s().blend_levels, last) << "at x " << x;
        last = s().blend_levels;
        seen.insert(s().blend_levels);
    }
    EXPECT_EQ(seen, (std::set<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(s().mask_generation, 10u);
}

// ---- Drawing alone --------------------------------------------------------

TEST_F(ControlsView, DrawingChangesNothing) {
    struct Case {
        const char* step;
        Draw draw;
    };
    for (const Case& c : {Case{"Vessels", multiview::vessel_controls}, Case{"Proxy", multiview::proxy_controls},
                          Case{"Handles", multiview::handles_controls}, Case{"Unroll", multiview::unroll_controls},
                          Case{"Stitch", multiview::stitch_controls}}) {
        SCOPED_TRACE(c.step);
        h_.app->workflow().reset_stitch();
        start(c.draw);
        // Values no slider can show, kept while nobody touches them.
        s().focal_mode = FocalMode::Set;
        s().focal_mm = 700.25;
        s().max_view_angle = 30.123;
        s().blend_levels = 9;
        s().brush = 0.5f;
        s().proxy_view = ProxyView::ThreeD;
        s().photos[1].overrides.tilt_deg = 75.5;
        s().photos[1].overrides.focal_35mm = 5.0;
        s().result = stitch::StitchResult{};
        s().result_paths = s().paths();
        s().result_key = s().settings_key();
        const std::string key = s().settings_key();
        for (int i = 0; i < 4; ++i) frame(ImVec2(kPanelWidth / 2.0f, 200.0f + 40.0f * static_cast<float>(i)));
        EXPECT_EQ(s().settings_key(), key);
        EXPECT_EQ(s().brush, 0.5f);
        EXPECT_EQ(s().mask_generation, 10u);
        EXPECT_EQ(stale(), (std::vector<bool>{false, false, false}));
    }
}

}  // namespace
}  // namespace ostrel::gui::mvcontrols_view_test
