// The stage views drawn into a headless ImGui context: whole frames of the
// Source and Prepare stages run without a window, the model preview is
// rendered again only when its key changes, and a mouse drag on the
// Prepare canvas moves the axis or pans the image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "ostrel/gui/model_view.hpp"
#include "ostrel/gui/model_view_ui.hpp"
#include "ostrel/gui/source.hpp"
#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"
#include "app_harness.hpp"
#include "window_frames.hpp"
#include "headless_imgui.hpp"
#include "fake_dialog.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

using testing::photos_named;

void draw(AppHarness& h, ImVec2 mouse, bool down) { testing::draw_window_frame(h, mouse, down); }
void click(AppHarness& h, ImVec2 at) { testing::click_window(h, at); }

model::Mesh three_point_mesh() {
    model::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 2}};
    return mesh;
}

class Views : public ::testing::Test {
protected:
    void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) { draw(h_, mouse, down); }

    void with_mask_in_prepare() {
        auto m = ostrel_test::vase_mask(200, 300);
        h_.app->set_raw_mask(Texture::create(m.width, m.height, std::move(m.rgba)), std::nullopt);
        h_.app->set_texture(ostrel_test::pattern_texture(64, 32), std::nullopt);
        h_.app->stage = Stage::Prepare;
    }

    // A model of the given vertices and no triangles.
    static ModelState model_of(std::vector<std::array<float, 3>> positions) {
        model::Mesh mesh;
        mesh.positions = std::move(positions);
        return ModelState::create(std::move(mesh), nullptr);
    }
    static ModelState three_points() { return ModelState::create(three_point_mesh(), nullptr); }

    void with_model_in_prepare(ModelState model = three_points()) {
        h_.app->model_state = std::move(model);
        h_.app->source_kind = SourceKind::Mesh;
        h_.app->stage = Stage::Prepare;
    }

    testing::HeadlessImGui imgui_{ImVec2(1480.0f, 920.0f), testing::HeadlessImGui::Look::Styled};
    AppHarness h_;
};

TEST_F(Views, EveryStageAndSourceKindDrawsAFrame) {
    for (int i = 0; i < 3; ++i) frame();
    h_.app->workflow().state.photos = photos_named({"a.jpg"});
    frame();
    with_mask_in_prepare();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(h_.app->inputs.has_value());
    EXPECT_FALSE(h_.app->prepare_state.contour.empty());
    h_.app->source_kind = SourceKind::Photographs;
    frame();
    h_.app->source_kind = SourceKind::Mesh;
    frame();  // no model: the tool box is empty, the mask section shows
    h_.app->model_state = three_points();
    h_.app->prepare_state.show_model = true;
    frame();
    h_.app->stage = Stage::Source;
    frame();
}

TEST_F(Views, TheModelPreviewIsRenderedAgainOnlyWhenItsKeyChanges) {
    with_model_in_prepare();
    frame();
    ASSERT_EQ(h_.platform.created, std::vector<std::string>{"model_view"});
    const int replaced = h_.platform.replaced;
    frame();
    frame();
    EXPECT_EQ(h_.platform.replaced, replaced);
    h_.app->model_state->orbit.distance *= 2.0;
    frame();
    EXPECT_EQ(h_.platform.replaced, replaced + 1);
    model_view::rotate_quarter(*h_.app->model_state, 0);
    frame();
    EXPECT_EQ(h_.platform.replaced, replaced + 2);
}

TEST_F(Views, EmptyOneVertexAndFlatMeshesDrawWithoutACrash) {
    for (const std::vector<std::array<float, 3>>& positions :
         {std::vector<std::array<float, 3>>{}, {{1, 2, 3}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}) {
        with_model_in_prepare(model_of(positions));
        frame();
        frame(ImVec2(700, 400), true);
        frame(ImVec2(740, 430), true);
        frame(ImVec2(740, 430), false);
    }
}

// The image's screen rectangle follows from the fit: find the axis by
// reading the centre the canvas draws.
TEST_F(Views, PressingNearTheAxisDragsItPressingFartherPans) {
    with_mask_in_prepare();
    frame();
    frame();
    // The central canvas spans x 290 to 1180, y 44 to 920; the 200 × 300
    // mask is fitted into it (margin 12), so its centre column is at 735.
    const CanvasState fitted = h_.app->prepare_canvas;
    const float zoom = fitted.zoom;
    const float axis = 735.0f;
    const float y = 482.0f;
    frame(ImVec2(axis + 7.0f, y), false);
    frame(ImVec2(axis + 7.0f, y), true);
    frame(ImVec2(axis + 7.0f + 20.0f * zoom, y), true);
    EXPECT_TRUE(h_.app->prepare_state.axis_dragging);
    frame(ImVec2(axis + 7.0f + 20.0f * zoom, y), false);
    EXPECT_FALSE(h_.app->prepare_state.axis_dragging);
    EXPECT_NEAR(h_.app->mask_prep.center, 0.5 + (7.0 + 20.0 * zoom) / (200.0 * zoom), 1e-3);
    EXPECT_EQ(h_.app->prepare_canvas.pan, fitted.pan);

    // Far beyond the image: clamped.
    const float moved = 735.0f + static_cast<float>(h_.app->mask_prep.center - 0.5) * 200.0f * zoom;
    frame(ImVec2(moved, y), false);
    frame(ImVec2(moved, y), true);
    frame(ImVec2(1170.0f, y), true);
    frame(ImVec2(1170.0f, y), false);
    EXPECT_DOUBLE_EQ(h_.app->mask_prep.center, 0.7);

    // Nine points away from the axis: the image pans.
    const float now_axis = 735.0f + 0.2f * 200.0f * zoom;
    frame(ImVec2(now_axis - 9.0f, y), false);
    frame(ImVec2(now_axis - 9.0f, y), true);
    frame(ImVec2(now_axis - 9.0f - 30.0f, y + 10.0f), true);
    frame(ImVec2(now_axis - 9.0f - 30.0f, y + 10.0f), false);
    EXPECT_DOUBLE_EQ(h_.app->mask_prep.center, 0.7);
    EXPECT_NE(h_.app->prepare_canvas.pan, fitted.pan);
}

TEST_F(Views, ABrushStrokeOnTheCanvasPaintsAndIsUndoneByOneStep) {
    with_mask_in_prepare();
    frame();
    frame();
    const Texture before = *h_.app->raw_mask;
    h_.app->prepare_state.tool = prepare::Tool::PaintBlack;
    h_.app->prepare_state.brush_size = 10.0f;
    frame(ImVec2(735.0f, 482.0f), false);
    frame(ImVec2(735.0f, 482.0f), true);
    frame(ImVec2(760.0f, 482.0f), true);
    EXPECT_TRUE(h_.app->prepare_state.stroke_active);
    frame(ImVec2(760.0f, 482.0f), false);
    EXPECT_FALSE(h_.app->prepare_state.stroke_active);
    EXPECT_EQ(h_.app->prepare_state.brush_undo.size(), 1u);
    EXPECT_FALSE(h_.app->raw_mask->data == before.data);
    // The inputs are rebuilt from the painted mask on the next frame.
    frame();
    EXPECT_TRUE(h_.app->inputs.has_value());
    h_.app->prepare_undo();
    EXPECT_TRUE(h_.app->raw_mask->data == before.data);
}

TEST_F(Views, AStrokeCutShortByAToolChangeStillEndsOnce) {
    with_mask_in_prepare();
    frame();
    frame();
    h_.app->prepare_state.tool = prepare::Tool::PaintWhite;
    frame(ImVec2(735.0f, 482.0f), false);
    frame(ImVec2(735.0f, 482.0f), true);
    ASSERT_TRUE(h_.app->prepare_state.stroke_active);
    const std::uint64_t edits = h_.app->input_edits;
    h_.app->prepare_state.tool = prepare::Tool::Pan;
    frame(ImVec2(740.0f, 482.0f), true);
    EXPECT_FALSE(h_.app->prepare_state.stroke_active);
    EXPECT_EQ(h_.app->input_edits, edits + 1);
}

TEST_F(Views, TwoWheelNotchesOverTheModelZoomByTheExponentialOfAHundredPoints) {
    with_model_in_prepare();
    frame(ImVec2(735.0f, 482.0f));
    const double before = h_.app->model_state->orbit.distance;
    ImGui::GetIO().MouseWheel = 2.0f;
    frame(ImVec2(735.0f, 482.0f));
    EXPECT_DOUBLE_EQ(h_.app->model_state->orbit.distance, before * std::exp(-0.2));
    // Outside the view the wheel does nothing to it.
    ImGui::GetIO().MouseWheel = 2.0f;
    frame(ImVec2(100.0f, 482.0f));
    EXPECT_DOUBLE_EQ(h_.app->model_state->orbit.distance, before * std::exp(-0.2));
}

// Two photographs of the multi-view workflow, loaded, masked and previewed,
// with a stitched result, shown at `step` with the proxy view `view`.
void photographs_at(AppHarness& h, Step step, ProxyView view = ProxyView::Straightened) {
    StitchState& s = h.app->workflow().state;
    for (const char* name : {"/p/a.jpg", "/p/b.jpg"}) {
        Photo p;
        p.path = name;
        p.working_image = std::make_shared<const Texture>(ostrel_test::pattern_texture(60, 80));
        p.working_mask = Texture::create(60, 80, std::vector<std::uint8_t>(60 * 80 * 4, 255));
        p.mask_dirty = true;
        p.preview = stitch::ViewPreview{};
        p.preview->photo = ostrel_test::pattern_texture(60, 80);
        p.preview->mask.assign(60 * 80, 1);
        p.preview->handle_flags.assign(60 * 80, 0);
        p.preview->unrolling = ostrel_test::pattern_texture(90, 40);
        p.preview->axis = Line{{30.0, 5.0}, {30.0, 75.0}};
        p.preview_dirty = true;
        p.stale = false;
        s.photos.push_back(std::move(p));
    }
    s.result = stitch::StitchResult{};
    s.result->unrolling = ostrel_test::pattern_texture(100, 30);
    s.result->owner.assign(3000, 0);
    s.result->reports.resize(2);
    s.result_paths = s.paths();
    s.result_key = s.settings_key();
    s.result_dirty = true;
    s.detection_run = true;
    s.step = step;
    s.proxy_view = view;
    h.app->source_kind = SourceKind::Photographs;
    h.app->stage = Stage::Prepare;
}

// ---- The Source page's Continue buttons -----------------------------------

// What can be loaded before the Source page's cards are used.
void load_files(AppHarness& h) {
    h.load_inputs(Path("m.png"), Path("u.png"));
    h.app->source_kind = SourceKind::ImageFiles;
}
void choose_photos(AppHarness& h) { h.app->workflow().state.photos = photos_named({Path("a.jpg"), Path("b.jpg")}); }
void load_mesh(AppHarness& h) {
    h.app->model_state = ModelState::create(three_point_mesh(), nullptr);
    h.app->source_kind = SourceKind::Mesh;
}

// The centre of each card's Continue button, found on the page as drawn:
// the last widget that the pointer meets going down the middle of the
// button's column (the Continue sits at the right edge of its card, below
// everything else in it). Found with everything loaded, so that all three
// are there; the cards are mask, photographs, project from the left.
std::array<ImVec2, 3> continue_buttons() {
    AppHarness h;
    load_mesh(h);
    choose_photos(h);
    load_files(h);
    draw(h, ImVec2(-100, -100), false);
    const float pad = ImGui::GetStyle().WindowPadding.x;
    const ImGuiIO& io = ImGui::GetIO();
    const source::CardLayout layout = source::card_layout(io.DisplaySize.x - 2.0f * pad);
    std::array<ImVec2, 3> centres{};
    for (int card = 0; card < 3; ++card) {
        const float left = pad + layout.margin + static_cast<float>(card) * (layout.width + source::kCardChrome +
                                                                             source::kCardGap);
        const float x = left + source::kCardChrome / 2.0f + layout.width - 60.0f;
        ImGuiID last = 0;
        float top = 0.0f, bottom = 0.0f;
        for (float y = kTopBarHeight; y < io.DisplaySize.y; y += 1.0f) {
            draw(h, ImVec2(x, y), false);
            const ImGuiID id = GImGui->HoveredId;
            if (id == 0) continue;
            if (id != last || y > bottom + 1.0f) top = y;
            last = id;
            bottom = y;
        }
        EXPECT_NEAR(bottom - top + 1.0f, 34.0f, 1.0f) << "card " << card << ": the primary button's height";
        centres[card] = ImVec2(x, (top + bottom) / 2.0f);
    }
    EXPECT_EQ(h.app->stage, Stage::Source);
    return centres;
}

// Every card's Continue, with all three cards on the page, whatever else is
// loaded: an enabled one moves to Prepare with its own source kind, a
// disabled or absent one changes nothing. Equal labels in one id scope
// would hand the click on one card's button to another's.
TEST_F(Views, EachSourceCardsContinueMovesToPrepareWithItsSourceKind) {
    const std::array<ImVec2, 3> buttons = continue_buttons();
    struct Outcome {
        Stage stage;
        SourceKind kind;
    };
    constexpr Outcome stays_files{Stage::Source, SourceKind::ImageFiles};
    constexpr Outcome stays_mesh{Stage::Source, SourceKind::Mesh};
    constexpr Outcome files{Stage::Prepare, SourceKind::ImageFiles};
    constexpr Outcome photos{Stage::Prepare, SourceKind::Photographs};
    constexpr Outcome mesh{Stage::Prepare, SourceKind::Mesh};
    struct Case {
        const char* loaded;
        std::function<void(AppHarness&)> load;
        std::array<Outcome, 3> after;  // mask card, photographs card, project card
    };
    const std::vector<Case> cases{
        {"nothing", [](AppHarness&) {}, {stays_files, stays_files, stays_files}},
        {"mask and unrolling", load_files, {files, stays_files, stays_files}},
        {"photographs", choose_photos, {stays_files, photos, stays_files}},
        {"a mesh", load_mesh, {stays_mesh, stays_mesh, mesh}},
        {"inputs made from a mesh",
         [](AppHarness& h) {
             load_mesh(h);
             h.load_inputs();
         },
         {stays_mesh, stays_mesh, mesh}},
        {"all three",
         [](AppHarness& h) {
             load_mesh(h);
             choose_photos(h);
             load_files(h);
         },
         {files, photos, mesh}},
    };
    const char* cards[3] = {"mask card", "photographs card", "project card"};
    for (const Case& c : cases) {
        for (int card = 0; card < 3; ++card) {
            AppHarness h;
            c.load(h);
            h.app->workflow().state.accepted = true;
            h.app->prepare_canvas.fit = false;
            draw(h, ImVec2(-100, -100), false);
            click(h, buttons[card]);
            const Outcome& want = c.after[card];
            EXPECT_EQ(h.app->stage, want.stage) << c.loaded << ", " << cards[card];
            EXPECT_EQ(h.app->source_kind, want.kind) << c.loaded << ", " << cards[card];
            if (want.stage == Stage::Prepare) {
                EXPECT_TRUE(h.app->prepare_canvas.fit) << c.loaded << ", " << cards[card];
                EXPECT_EQ(h.app->workflow().state.accepted, want.kind != SourceKind::Photographs)
                    << c.loaded << ", " << cards[card];
            }
        }
    }
}

// A mask and an unrolling loaded: the "×" in the top right corner of each
// file slot of the mask card takes the pointer from the slot under it, and
// its click removes that slot's file and nothing else, without a file
// dialog. The slot, drawn first, used to keep the pointer, so that the
// click chose a new file instead.
TEST_F(Views, TheRemoveButtonOfAFileSlotRemovesItsFile) {
    // The widgets answering the pointer on a grid over the first card,
    // each with the box of the points where it answered.
    std::map<ImGuiID, ImRect> answered;
    {
        AppHarness h;
        load_files(h);
        draw(h, ImVec2(-100, -100), false);
        for (float y = 150.0f; y < 450.0f; y += 3.0f)
            for (float x = 60.0f; x < 520.0f; x += 3.0f) {
                draw(h, ImVec2(x, y), false);
                const ImGuiID id = GImGui->HoveredId;
                if (id == 0) continue;
                if (auto it = answered.find(id); it != answered.end()) it->second.Add(ImVec2(x, y));
                else answered.emplace(id, ImRect(ImVec2(x, y), ImVec2(x, y)));
            }
    }
    // The slots: the two widgets 120 points high, left to right; the
    // buttons: small widgets.
    std::vector<ImRect> slots, buttons;
    for (const auto& [id, box] : answered) {
        if (std::abs(box.GetHeight() - 118.0f) <= 6.0f) slots.push_back(box);
        if (box.GetWidth() <= 24.0f && box.GetHeight() <= 24.0f) buttons.push_back(box);
    }
    ASSERT_EQ(slots.size(), 2u);
    std::sort(slots.begin(), slots.end(), [](const ImRect& a, const ImRect& b) { return a.Min.x < b.Min.x; });
    for (const int index : {0, 1}) {
        const ImRect& slot = slots[static_cast<std::size_t>(index)];
        const auto button = std::find_if(buttons.begin(), buttons.end(), [&](const ImRect& b) {
            return slot.Contains(b) && b.Min.x > slot.GetCenter().x && b.Max.y < slot.GetCenter().y;
        });
        ASSERT_NE(button, buttons.end()) << "no remove button in slot " << index;
        AppHarness h;
        load_files(h);
        ostrel_test::FakeDialog dialog;
        dialog.exit_with(1);
        draw(h, ImVec2(-100, -100), false);
        click(h, button->GetCenter());
        EXPECT_EQ(h.app->raw_mask.has_value(), index != 0) << "slot " << index;
        EXPECT_EQ(h.app->texture != nullptr, index != 1) << "slot " << index;
        EXPECT_FALSE(dialog.ran()) << "slot " << index;
    }
}

// ---- Widget ids ----------------------------------------------------------

// The widget ids that answer the pointer in more than one place of the
// page as drawn. The pointer visits every 10th point from `from_x` on; a
// widget drawn twice under one id (equal labels in one id scope) answers
// in two separate regions, and a click on one goes to the other. Each
// found id is told with the regions' bounding boxes.
std::vector<std::string> repeated_ids(AppHarness& h, float from_x = 0.0f) {
    draw(h, ImVec2(-100, -100), false);  // the images uploaded
    constexpr int step = 10;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const int columns = static_cast<int>(display.x) / step;
    const int rows = static_cast<int>(display.y) / step;
    std::map<ImGuiID, std::set<std::pair<int, int>>> answers;
    for (int row = 0; row < rows; ++row) {
        for (int column = static_cast<int>(from_x) / step; column < columns; ++column) {
            // Only the views: the application's own frame steps change
            // nothing that the pointer alone could.
            ImGui::GetIO().MousePos = ImVec2(static_cast<float>(column * step + 2), static_cast<float>(row * step + 2));
            ImGui::NewFrame();
            draw_frame(*h.app, false);
            ImGui::Render();
            if (GImGui->HoveredId != 0) answers[GImGui->HoveredId].insert({column, row});
        }
    }
    std::vector<std::string> repeated;
    for (auto& [id, points] : answers) {
        // Regions: grid points joined through their eight neighbours.
        std::string regions;
        int count = 0;
        while (!points.empty()) {
            std::vector<std::pair<int, int>> open{*points.begin()};
            points.erase(points.begin());
            int x0 = open[0].first, y0 = open[0].second, x1 = x0, y1 = y0;
            while (!open.empty()) {
                const auto [x, y] = open.back();
                open.pop_back();
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy)
                        if (auto next = points.find({x + dx, y + dy}); next != points.end()) {
                            open.push_back(*next);
                            points.erase(next);
                        }
            }
            ++count;
            regions += fmt::format(" ({}, {})–({}, {})", x0 * step, y0 * step, x1 * step, y1 * step);
        }
        if (count > 1) repeated.push_back(fmt::format("id {:08x} in {} places:{}", id, count, regions));
    }
    return repeated;
}

// Every stage's page, with everything shown that the loaded inputs allow:
// no widget id answers in two places.
TEST_F(Views, NoWidgetIdIsDrawnInTwoPlaces) {
    struct Case {
        const char* page;
        std::function<void(AppHarness&)> show;
    };
    const std::vector<Case> cases{
        {"Source, everything loaded",
         [](AppHarness& h) {
             load_mesh(h);
             choose_photos(h);
             load_files(h);
             h.app->model_texture_name = "uv.png";
         }},
        {"Prepare, mask and unrolling",
         [](AppHarness& h) {
             load_files(h);
             h.app->prepare_state.brush_undo.push_back(*h.app->raw_mask);
             h.app->stage = Stage::Prepare;
         }},
        {"Prepare, a mesh with its inputs, the mask shown",
         [](AppHarness& h) {
             load_mesh(h);
             h.load_inputs();
             h.app->model_state->axis_set = true;
             h.app->stage = Stage::Prepare;
         }},
        {"Prepare, a mesh, the model shown",
         [](AppHarness& h) {
             load_mesh(h);
             h.app->prepare_state.show_model = true;
             h.app->stage = Stage::Prepare;
         }},
        {"Photographs, Photos", [](AppHarness& h) { photographs_at(h, Step::Photos); }},
        {"Photographs, Vessels", [](AppHarness& h) { photographs_at(h, Step::Vessels); }},
        {"Photographs, Proxy, straightened", [](AppHarness& h) { photographs_at(h, Step::Proxy); }},
        {"Photographs, Proxy, photograph",
         [](AppHarness& h) { photographs_at(h, Step::Proxy, ProxyView::Photograph); }},
        {"Photographs, Proxy, 3D", [](AppHarness& h) { photographs_at(h, Step::Proxy, ProxyView::ThreeD); }},
        {"Photographs, Handles", [](AppHarness& h) { photographs_at(h, Step::Handles); }},
        {"Photographs, Unroll", [](AppHarness& h) { photographs_at(h, Step::Unroll); }},
        {"Photographs, Stitch", [](AppHarness& h) { photographs_at(h, Step::Stitch); }},
        {"Unroll, the region strip",
         [](AppHarness& h) {
             load_files(h);
             h.app->stage = Stage::Unroll;
         }},
        {"Unroll, two keyframes",
         [](AppHarness& h) {
             load_files(h);
             h.app->animation.keyframes.push_back({Params::defaults(), 1.0});
             h.app->animation.keyframes.push_back({Params::defaults(), 1.0});
             h.app->bottom_tab = BottomTab::Animation;
             h.app->stage = Stage::Unroll;
         }},
    };
    for (const Case& c : cases) {
        AppHarness h;
        c.show(h);
        EXPECT_EQ(repeated_ids(h), std::vector<std::string>{}) << c.page;
    }
}

// The Unroll inspector with every section open, on a display tall enough to
// hold it whole.
TEST(WidgetIds, NoneRepeatsInTheOpenInspector) {
    testing::HeadlessImGui imgui{ImVec2(1480.0f, 2400.0f), testing::HeadlessImGui::Look::Styled};
    AppHarness h;
    load_files(h);
    h.app->params.grid.enabled = true;
    h.app->params.optimization.uniformity = true;
    h.app->view.distortion_enabled = true;
    h.app->view.show_scale = true;
    h.app->stage = Stage::Unroll;
    draw(h, ImVec2(-100, -100), false);
    // A section's open state lives in its window's storage, under its id.
    ImGuiWindow* inspector = nullptr;
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name).starts_with("inspector/inspector_scroll")) inspector = window;
    ASSERT_NE(inspector, nullptr);
    const float closed_height = inspector->ContentSize.y;
    for (const char* section : {"Image", "Grid", "Distortion", "Optimisation", "Contour & plots"})
        inspector->StateStorage.SetInt(inspector->GetID(section), 1);
    draw(h, ImVec2(-100, -100), false);
    draw(h, ImVec2(-100, -100), false);  // the content's size is measured a frame late
    ASSERT_GT(inspector->ContentSize.y, closed_height + 600.0f) << "the sections opened";
    ASSERT_LT(inspector->ContentSize.y, 2400.0f - kTopBarHeight) << "and fit the display";
    const float inspector_left = 1480.0f - 360.0f;
    EXPECT_EQ(repeated_ids(h, inspector_left), std::vector<std::string>{});
    h.app->optimising = true;  // the Optimise button becomes the Cancel button
    EXPECT_EQ(repeated_ids(h, inspector_left), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrel::gui
