// The Unroll stage drawn in a headless ImGui context over a real
// application object: the pointer is moved and pressed the way the window
// would, and the effects on the parameters and undo are checked.

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

#include "app_harness.hpp"
#include "headless_imgui.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/gui/unroll.hpp"
#include "ostrel/gui/views.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

class UnrollView : public ::testing::Test {
protected:
    void SetUp() override {
        h_.app->stage = Stage::Unroll;
        frame();
    }

    // One frame with the pointer at `pointer`, the primary button as given.
    void frame(std::optional<ImVec2> pointer = std::nullopt, bool down = false, std::vector<KeyPress> keys = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        FrameInput in;
        in.pointer_held = down;
        in.keys = std::move(keys);
        h_.app->begin_frame(in);
        if (h_.app->stage == Stage::Unroll) unroll::ui(*h_.app, false);
        ImGui::Render();
        h_.app->end_frame(in);
    }

    // Ctrl+click at `at`, which opens a slider's or drag field's text field.
    void ctrl_click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        frame(at, true);
        frame(at, false);
        io.KeyCtrl = false;
        frame();
    }

    // The inspector's scroll area, where the controls live.
    ImGuiWindow* inspector() {
        ImGuiWindow* panel = ImGui::FindWindowByName("inspector");
        EXPECT_NE(panel, nullptr);
        const ImGuiID child = panel->GetID("inspector_scroll");
        ImGuiWindow* scroll = ImGui::FindWindowByName(fmt::format("inspector/inspector_scroll_{:08X}", child).c_str());
        EXPECT_NE(scroll, nullptr);
        return scroll;
    }

    // Where the pointer hovers the inspector's item of `label`: found by
    // sweeping the panel row by row from the top.
    std::optional<ImVec2> find(const char* label) {
        ImGuiWindow* scroll = inspector();
        const ImGuiID id = scroll->GetID(label);
        for (float y = scroll->Pos.y; y < scroll->Pos.y + scroll->Size.y; y += 4.0f)
            for (float x = scroll->Pos.x + 10.0f; x < scroll->Pos.x + scroll->Size.x - 10.0f; x += 12.0f) {
                frame(ImVec2(x, y));
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }

    // A click on the inspector's item of `label`.
    void click(const char* label) {
        const auto at = find(label);
        ASSERT_TRUE(at) << label << " was not found";
        frame(at, true);
        frame(at, false);
    }

    // Opens a closed section, as a click on its header would.
    void open_section(const char* title) {
        ImGuiWindow* scroll = inspector();
        scroll->DC.StateStorage->SetInt(scroll->GetID(title), 1);
        frame();
    }

    testing::HeadlessImGui imgui_{ImVec2(1400, 900)};
    AppHarness h_;
};

TEST_F(UnrollView, HoldingTheAlphaSliderWhileItMovesIsOneUndoStep) {
    const auto at = find("##alpha");
    ASSERT_TRUE(at) << "the α slider was not found";
    const double before = h_.app->params.interpolation_factor;
    ASSERT_TRUE(h_.app->undo.empty());
    frame(at, true);
    for (float dx : {20.0f, 40.0f, 60.0f}) {
        frame(ImVec2(at->x + dx, at->y), true);
        EXPECT_TRUE(h_.app->undo.empty()) << "undo recorded while the pointer is held";
    }
    const double moved = h_.app->params.interpolation_factor;
    EXPECT_NE(moved, before);
    frame(ImVec2(at->x + 60, at->y), false);
    ASSERT_EQ(h_.app->undo.size(), 1u);
    EXPECT_EQ(h_.app->params.interpolation_factor, moved);

    frame(std::nullopt, false, {KeyPress{'Z', true, false, false}});
    EXPECT_EQ(h_.app->params.interpolation_factor, before);
}

TEST_F(UnrollView, DrawingChangesNoParameter) {
    // Values the sliders cannot show exactly, and a crop pair beyond the
    // limit as a parameter file may hold it: all kept while nobody touches them.
    h_.app->params.crop.top = 0.5;
    h_.app->params.crop.bottom = 0.6;
    h_.app->params.interpolation_factor = 0.123456789;
    h_.app->undo_anchor = h_.app->params;
    for (const char* s : {"Image", "Grid", "Distortion", "Optimisation", "Contour & plots"}) open_section(s);
    const Params before = h_.app->params;
    const ViewSettings view = h_.app->view;
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(h_.app->params, before);
    EXPECT_EQ(h_.app->view, view);
    EXPECT_TRUE(h_.app->undo.empty());
}

TEST_F(UnrollView, MovingOneCropSideMovesTheOppositeOnlyThen) {
    h_.app->params.crop.top = 0.5;
    h_.app->params.crop.bottom = 0.6;
    h_.app->undo_anchor = h_.app->params;
    open_section("Image");
    const auto at = find("##crop_top");
    ASSERT_TRUE(at) << "the crop top slider was not found";
    EXPECT_EQ(h_.app->params.crop.bottom, 0.6);
    // A press near the right end takes the top to about 0.9: the bottom
    // gives way. Moving the top back up then leaves the bottom alone.
    const ImVec2 right(inspector()->Pos.x + inspector()->Size.x - 40.0f, at->y);
    frame(right, true);
    const double pressed = h_.app->params.crop.top;
    ASSERT_GT(pressed, 0.8);
    EXPECT_DOUBLE_EQ(h_.app->params.crop.bottom, std::max(0.95 - pressed, 0.0));
    const double bottom = h_.app->params.crop.bottom;
    frame(ImVec2(right.x - 150, at->y), true);
    frame(ImVec2(right.x - 150, at->y), false);
    EXPECT_LT(h_.app->params.crop.top, pressed);
    EXPECT_EQ(h_.app->params.crop.bottom, bottom);
}

TEST_F(UnrollView, ResetParametersKeepsTheViewSettings) {
    h_.app->params.interpolation_factor = 0.7;
    h_.app->params.rotation = 0.3;
    h_.app->view.overlay = 2;
    h_.app->view.distortion_enabled = true;
    h_.app->view.overlay_opacity = 0.8f;
    h_.app->view.show_scale = true;
    h_.app->view.height_cm = 12.5;
    const ViewSettings view = h_.app->view;
    const auto at = find("Reset parameters");
    ASSERT_TRUE(at) << "the reset button was not found";
    frame(at, true);
    frame(at, false);
    EXPECT_EQ(h_.app->params, Params::defaults());
    EXPECT_EQ(h_.app->view, view);
}

TEST_F(UnrollView, OptimiseStartsAndCancelStopsTheSearch) {
    // A vessel of straight sides: white columns 4-11 of rows 2-13 of a black
    // 16 x 16 mask.
    std::vector<std::uint8_t> mask(16 * 16 * 4, 0);
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 16; ++x) {
            std::uint8_t* p = mask.data() + (y * 16 + x) * 4;
            const std::uint8_t v = x >= 4 && x < 12 && y >= 2 && y < 14 ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    h_.app->set_raw_mask(Texture::create(16, 16, mask), std::nullopt);
    h_.app->set_texture(Texture::create(8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 200)), std::nullopt);
    h_.app->rebuild_prepared();
    ASSERT_TRUE(h_.app->inputs);
    ASSERT_FALSE(h_.app->mask_error) << *h_.app->mask_error;
    h_.app->params.optimization.radius_factor = true;
    h_.app->undo_anchor = h_.app->params;
    open_section("Optimisation");
    const auto at = find("Optimise");
    ASSERT_TRUE(at) << "the Optimise button was not found";
    frame(at, true);
    frame(at, false);
    ASSERT_TRUE(h_.app->optimising);
    ASSERT_TRUE(h_.app->optimisation);
    const auto cancel = find("Cancel");
    ASSERT_TRUE(cancel) << "the Cancel button was not found";
    frame(cancel, true);
    frame(cancel, false);
    EXPECT_TRUE(h_.app->optimisation->cancel.load());
}

// The strip's own area, found by moving along its horizontal middle.
std::optional<ImVec2> find_in(ImGuiWindow* window, ImGuiID id, const std::function<void(ImVec2)>& frame) {
    const float x = window->Pos.x + window->Size.x / 2;
    for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 3.0f) {
        frame(ImVec2(x, y));
        if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
    }
    return std::nullopt;
}

TEST_F(UnrollView, DraggingInsideTheRegionFrameRotatesUnlessAnOptimisationRuns) {
    std::vector<std::uint8_t> pixels(200 * 50 * 4, 255);
    h_.app->set_texture(Texture::create(200, 50, pixels), std::nullopt);
    frame();
    ASSERT_FALSE(h_.app->texture_image.empty());
    ImGuiWindow* strip = ImGui::FindWindowByName("strip");
    ASSERT_NE(strip, nullptr);
    const auto at = find_in(strip, strip->GetID("region"), [&](ImVec2 p) { frame(p); });
    ASSERT_TRUE(at) << "the region strip was not found";
    // Lower, inside the frame (the top edge is within 10 points of the top).
    const ImVec2 inside(at->x, at->y + 25);

    h_.app->optimising = true;
    frame(inside, true);
    frame(ImVec2(inside.x + 50, inside.y), true);
    frame(ImVec2(inside.x + 50, inside.y), false);
    EXPECT_EQ(h_.app->params.rotation, 0.0);

    h_.app->optimising = false;
    frame(inside, true);
    frame(ImVec2(inside.x + 50, inside.y), true);
    frame(ImVec2(inside.x + 50, inside.y), false);
    // The frame follows the pointer: 50 points to the right is a rotation
    // back by that fraction of the drawn width.
    EXPECT_GT(h_.app->params.rotation, 0.5);
    EXPECT_LT(h_.app->params.rotation, 1.0);
    EXPECT_EQ(h_.app->params.crop, Crop{});
    EXPECT_EQ(h_.app->undo.size(), 1u);
}

TEST_F(UnrollView, OneToOneSetsTheZoomAndEndsFitting) {
    std::vector<std::uint8_t> pixels(64 * 32 * 4, 255);
    GpuImage::set(h_.app->result_image, h_.platform, "result", pixels.data(), 64, 32);
    h_.app->unroll_canvas.zoom = 3.0f;
    frame();
    ImGuiWindow* central = ImGui::FindWindowByName("central");
    ASSERT_NE(central, nullptr);
    const ImGuiID child = central->GetID("canvas_buttons");
    ImGuiWindow* buttons = ImGui::FindWindowByName(fmt::format("central/canvas_buttons_{:08X}", child).c_str());
    ASSERT_NE(buttons, nullptr);
    const ImGuiID one = buttons->GetID("1:1");
    std::optional<ImVec2> at;
    for (float x = buttons->Pos.x; x < buttons->Pos.x + buttons->Size.x && !at; x += 2.0f) {
        frame(ImVec2(x, buttons->Pos.y + buttons->Size.y / 2));
        if (ImGui::GetCurrentContext()->HoveredId == one) at = ImVec2(x, buttons->Pos.y + buttons->Size.y / 2);
    }
    ASSERT_TRUE(at) << "the 1:1 button was not found";
    frame(at, true);
    frame(at, false);
    EXPECT_EQ(h_.app->unroll_canvas.zoom, 1.0f);
    EXPECT_FALSE(h_.app->unroll_canvas.fit);
}

TEST_F(UnrollView, RadiusSignAndPresets) {
    click("Ends down");
    EXPECT_EQ(h_.app->params.radius_factor, -6.283185307179586);
    click("10");
    EXPECT_EQ(h_.app->params.radius_factor, -10.0);
    click("Flat");
    EXPECT_EQ(h_.app->params.radius_factor, -500.0);
    click("Ends up");
    EXPECT_EQ(h_.app->params.radius_factor, 500.0);
    click("Ends up");  // already selected: nothing changes
    EXPECT_EQ(h_.app->params.radius_factor, 500.0);
}

TEST_F(UnrollView, AbsoluteBeforeAnyRenderIsZeroAndRelativeWaits) {
    click("Absolute");
    EXPECT_EQ(h_.app->params.uniformity, Uniformity::beta_u(0.0));
    click("Relative");
    EXPECT_EQ(h_.app->params.uniformity, Uniformity::beta_u(0.0));
}

TEST_F(UnrollView, AMeasureTurnsTheMapsOnAndNoneLeavesThemOn) {
    open_section("Distortion");
    click("Angular");
    EXPECT_EQ(h_.app->view.overlay, 4u);
    EXPECT_TRUE(h_.app->view.distortion_enabled);
    click("None");
    EXPECT_EQ(h_.app->view.overlay, std::nullopt);
    EXPECT_TRUE(h_.app->view.distortion_enabled);
}

// The Animation tab's keyframe row and controls.
class AnimationTab : public UnrollView {
protected:
    void SetUp() override {
        UnrollView::SetUp();
        h_.app->bottom_tab = BottomTab::Animation;
        frame();
    }
    ImGuiWindow* strip() { return ImGui::FindWindowByName("strip"); }
    ImGuiWindow* keyframes() {
        const ImGuiID child = strip()->GetID("keyframes");
        return ImGui::FindWindowByName(fmt::format("strip/keyframes_{:08X}", child).c_str());
    }
    std::optional<ImVec2> find_in(ImGuiWindow* window, const char* label) {
        const ImGuiID id = window->GetID(label);
        for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 4.0f)
            for (float x = window->Pos.x + 4.0f; x < window->Pos.x + std::min(window->Size.x, 900.0f); x += 10.0f) {
                frame(ImVec2(x, y));
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            }
        return std::nullopt;
    }
};

TEST_F(AnimationTab, AddKeyframeSnapshotsTheParametersWithOneSecond) {
    ASSERT_NE(keyframes(), nullptr);
    h_.app->params.rotation = 0.25;
    const auto add = find_in(keyframes(), "Add keyframe");
    ASSERT_TRUE(add) << "Add keyframe was not found";
    frame(add, true);
    frame(add, false);
    ASSERT_EQ(h_.app->animation.keyframes.size(), 1u);
    EXPECT_EQ(h_.app->animation.keyframes[0].params, h_.app->params);
    EXPECT_EQ(h_.app->animation.keyframes[0].duration, 1.0);
}

TEST_F(AnimationTab, WithoutPreparedInputsTheExportButtonDoesNothing) {
    h_.app->animation.keyframes = {{h_.app->params, 1.0}, {h_.app->params, 1.0}};
    // Inputs as the frame loop would hold them, to find the enabled button.
    std::vector<std::uint8_t> pixels(8 * 8 * 4, 255);
    auto image = std::make_shared<const Texture>(Texture::create(8, 8, pixels));
    h_.app->inputs = worker::Inputs{image, image};
    const auto gif = find_in(strip(), "Export GIF…");
    ASSERT_TRUE(gif) << "Export GIF… was not found";
    h_.app->inputs.reset();
    frame(gif, true);
    frame(gif, false);
    EXPECT_TRUE(h_.app->toasts.empty());  // no dialog was opened, nothing failed
    EXPECT_FALSE(h_.app->anim_job);
}

// The drag fields of the Unroll stage typed into as a person types: Ctrl+click,
// one key a frame, and Enter. No key before Enter reaches the setting: the
// output size took each key's text as it stood, so that "1e999" (whose "e"
// its field dropped) rendered at 1, 19, 199 and 1999 px. The finished text
// is taken once, into the field's range: "-5" and "0" are its lower end
// ("-5" was taken as 12000 px), and a text that names no finite number
// ("1e999", "abc") leaves the value in use. A typed output size renders
// once when it changes the value, and not at all otherwise. A slider of
// whole numbers takes its text by the same rule (the grid's lines took
// "-5" as 4294967291).
class TypedDragFields : public AnimationTab {
protected:
    static constexpr int kEnter = 3;

    void SetUp() override {
        AnimationTab::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
        h_.with_inputs_in_unroll();
        h_.app->view.show_scale = true;
        h_.app->params.grid.enabled = true;
        h_.app->animation.keyframes = {{h_.app->params, 1.0}, {h_.app->params, 1.0}};
        open_section("Image");
        open_section("Grid");
        for (int i = 0; i < 3; ++i) frame();
    }

    // The first keyframe's card, which has the field "to the next".
    static ImGuiWindow* first_card() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).find("/card_") != std::string_view::npos) return w;
        return nullptr;
    }

    // A frame with `c` typed, or Enter for '\n'.
    void key(char c) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[kEnter] = c == '\n';
        if (c != '\n') io.AddInputCharacter(static_cast<unsigned char>(c));
        frame();
        io.KeysDown[kEnter] = false;
    }
};

TEST_F(TypedDragFields, ATypedValueIsTakenOnceWhenFinishedIntoTheFieldsRange) {
    const struct Field {
        const char* name;
        std::function<ImGuiWindow*()> window;
        const char* label;
        std::function<double(const OstrelApp&)> value;
        std::function<void(OstrelApp&)> reset;
        double before;
        double lowest;
        const char* inside;  // a value inside the range
        double inside_value;
        bool renders;
    } fields[] = {
        {"output size", [this] { return inspector(); }, "##output_resolution",
         [](const OstrelApp& a) { return static_cast<double>(a.params.output_resolution); },
         [](OstrelApp& a) { a.params.output_resolution = 3000; }, 3000.0, 200.0, "250", 250.0, true},
        {"vessel height", [this] { return inspector(); }, "##height_cm",
         [](const OstrelApp& a) { return a.view.height_cm; }, [](OstrelApp& a) { a.view.height_cm = 20.0; }, 20.0,
         0.1, "12.5", 12.5, false},
        {"to the next keyframe", [] { return first_card(); }, "##duration",
         [](const OstrelApp& a) { return a.animation.keyframes[0].duration; },
         [](OstrelApp& a) { a.animation.keyframes[0].duration = 1.5; }, 1.5, 0.1, "2.5", 2.5, false},
        {"frames per second", [this] { return strip(); }, "##fps", [](const OstrelApp& a) { return a.animation.fps; },
         [](OstrelApp& a) { a.animation.fps = 24.0; }, 24.0, 1.0, "30", 30.0, false},
        {"the grid's vertical lines", [this] { return inspector(); }, "##lines_vertical",
         [](const OstrelApp& a) { return static_cast<double>(a.params.grid.lines_vertical); },
         [](OstrelApp& a) { a.params.grid.lines_vertical = 21; }, 21.0, 3.0, "40", 40.0, true},
    };
    for (const Field& f : fields) {
        for (const char* text : {"-5", "0", "1e999", "abc", f.inside}) {
            SCOPED_TRACE(fmt::format("{} typed \"{}\"", f.name, text));
            f.reset(*h_.app);
            for (int i = 0; i < 2; ++i) frame();
            ImGuiWindow* window = f.window();
            ASSERT_NE(window, nullptr);
            const auto at = find_in(window, f.label);
            ASSERT_TRUE(at) << f.label << " was not found";
            (void)h_.sent();
            ctrl_click(*at);
            const ImGuiID id = window->GetID(f.label);
            ASSERT_TRUE(ImGui::TempInputIsActive(id)) << "Ctrl+click opened no text field";
            int early = 0;  // frames in which an unfinished text was used
            for (const char* k = text; *k != '\0'; ++k) {
                key(*k);
                early += f.value(*h_.app) != f.before ? 1 : 0;
            }
            const std::size_t renders_while_typed = h_.sent().size();
            key('\n');
            frame();
            frame();
            EXPECT_FALSE(ImGui::TempInputIsActive(id));
            EXPECT_EQ(early, 0);
            EXPECT_EQ(renders_while_typed, 0u);
            const std::string_view t(text);
            const double expected = t == "-5" || t == "0" ? f.lowest : t == f.inside ? f.inside_value : f.before;
            EXPECT_EQ(f.value(*h_.app), expected);
            if (f.renders) {
                EXPECT_EQ(h_.sent().size(), expected != f.before ? 1u : 0u) << "renders once the text is finished";
            }
        }
    }
}

// A value typed into a slider or a drag field of the inspector, one key a
// frame, and left by a press that takes the window to another stage, so
// that the frame of the press no longer draws the field: the value reaches
// the setting it was typed for, as that setting takes it (the opposite
// crop side coupled, the radius keeping its sign), once, as one undo step.
// It used to be dropped.
TEST_F(TypedDragFields, AValueLeftByGoingToAnotherStageReachesItsSetting) {
    const struct Case {
        const char* name;
        const char* label;
        const char* text;
        std::function<void(Params&)> before;
        std::function<bool(const Params&)> taken;
    } cases[] = {
        {"interpolation factor", "##alpha", "0.5", [](Params& p) { p.interpolation_factor = 0.25; },
         [](const Params& p) { return p.interpolation_factor == 0.5; }},
        {"crop top, the bottom coupled", "##crop_top", "0.6",
         [](Params& p) {
             p.crop.top = 0.0;
             p.crop.bottom = 0.5;
         },
         [](const Params& p) { return p.crop.top == 0.6 && p.crop.bottom == unroll::coupled_crop(0.6, 0.5); }},
        {"radius factor, ends down", "|λ|", "20",
         [](Params& p) { p.radius_factor = -6.0; }, [](const Params& p) { return p.radius_factor == -20.0; }},
        {"output size", "##output_resolution", "-5", [](Params& p) { p.output_resolution = 3000; },
         [](const Params& p) { return p.output_resolution == 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h_.app->stage = Stage::Unroll;
        c.before(h_.app->params);
        h_.app->undo_anchor = h_.app->params;
        h_.app->undo.clear();
        for (int i = 0; i < 2; ++i) frame();
        const auto at = find(c.label);
        ASSERT_TRUE(at) << c.label << " was not found";
        const Params before = h_.app->params;
        ctrl_click(*at);
        for (const char* k = c.text; *k != '\0'; ++k) key(*k);
        EXPECT_EQ(h_.app->params, before) << "taken before it was finished";
        // The top bar takes the press first and shows another stage.
        h_.app->stage = Stage::Prepare;
        frame(ImVec2(300, 10), true);
        frame(ImVec2(300, 10), false);
        frame();
        EXPECT_TRUE(c.taken(h_.app->params));
        EXPECT_EQ(h_.app->undo.size(), 1u);
        h_.app->stage = Stage::Unroll;
        frame();
        frame();
        EXPECT_TRUE(c.taken(h_.app->params)) << "changed again when the stage came back";
        EXPECT_EQ(h_.app->undo.size(), 1u);
    }
}

}  // namespace
}  // namespace ostrel::gui
