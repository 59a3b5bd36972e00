// The multi-view canvas drawn into a headless ImGui context: the textures
// and marks each step puts into the draw list, the texts and spinners that
// stand in for missing pictures, brush strokes painted by dragging, the
// Move tool panning, and the axis editor's drag.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "multiview_view.hpp"
#include "ostrel/gui/canvas.hpp"
#include "ostrel/gui/multiview_canvas.hpp"
#include "ostrel/gui/style.hpp"
#include "ostrel_test/proxy_previews.hpp"
#include "app_harness.hpp"
#include "headless_imgui.hpp"

namespace ostrel::gui {
namespace {
// Apart from the neighbouring tests built in the same batch.
namespace canvas_view_cases {

using proxy3d::testing::solid_texture;

// The texture ids of the pictures in this fixture.
constexpr std::uint64_t kPhotoId = 11, kOverlayId = 12, kUprightId = 13, kHandlesId = 14, kUnrollId = 15,
                        kResultId = 16, kSeamsId = 17;

// What the last frame put into the draw lists: the image textures, and the
// vertices of the font texture's commands split into text and shapes.
struct Drawn {
    // A set, so a texture drawn by several commands appears once and the order of drawing is not
    // checked.
    std::set<std::uint64_t> images;
    std::vector<ImDrawVert> glyphs;
    std::vector<ImDrawVert> shapes;

    std::size_t glyphs_in(ImU32 colour) const { return count(glyphs, colour); }
    std::size_t shapes_in(ImU32 colour) const { return count(shapes, colour); }
    // Compares floats exactly, which works only for positions that come from the same calculation
    // as the drawn ones, such as the corner image_rect returns.
    bool shape_vertex_at(ImU32 colour, Vec2 at) const {
        for (const ImDrawVert& v : shapes)
            if (v.col == colour && v.pos.x == at.x && v.pos.y == at.y) return true;
        return false;
    }

private:
    static std::size_t count(const std::vector<ImDrawVert>& vertices, ImU32 colour) {
        std::size_t n = 0;
        for (const ImDrawVert& v : vertices) n += v.col == colour ? 1 : 0;
        return n;
    }
};

// Reads ImGui's draw data, which is there only after ImGui::Render, so frame() calls this last.
Drawn drawn() {
    Drawn out;
    const ImGuiIO& io = ImGui::GetIO();
    // Filled shapes take their colour from this one white texel of the font atlas while glyphs
    // point elsewhere in it, so the texture coordinate tells the two apart within one command.
    const ImVec2 white = io.Fonts->TexUvWhitePixel;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Callbacks and empty commands draw no triangles and would add nothing but noise.
            if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
            // Text and plain shapes share the font atlas, so another texture must be a picture.
            if (cmd.TextureId != io.Fonts->TexID) {
                out.images.insert(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId)));
                continue;
            }
            // Triangles share vertices: a rectangle has 6 indices but 4 vertices. The set makes
            // each vertex of the command count once, which the comparison with glyph_vertices
            // relies on.
            std::set<unsigned> seen;
            for (unsigned i = 0; i < cmd.ElemCount; ++i)
                seen.insert(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)]);
            for (unsigned index : seen) {
                const ImDrawVert& v = list->VtxBuffer[static_cast<int>(index)];
                (v.uv.x == white.x && v.uv.y == white.y ? out.shapes : out.glyphs).push_back(v);
            }
        }
    }
    return out;
}

// Vertices the default font gives a text: four per visible glyph.
std::size_t glyph_vertices(const char* text) {
    // ImGui falls back to the first font of the atlas when no default is set, and so must this
    // count.
    const ImFont* font = ImGui::GetIO().FontDefault != nullptr ? ImGui::GetIO().FontDefault
                                                               : ImGui::GetIO().Fonts->Fonts[0];
    std::size_t n = 0;
    for (const char* s = text; *s != '\0';) {
        unsigned int c = 0;
        // Decodes one UTF-8 character and moves on by its length in bytes, which matters for the
        // curly quotes and the ellipsis in the expected texts.
        s += ImTextCharFromUtf8(&c, s, nullptr);
        // Gives null for a character the font lacks, instead of the replacement glyph, so such a
        // character adds nothing to the count.
        const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        // Spaces have a glyph but no quad. With its letters in the font, "axis" gives 16 vertices,
        // and "camera height" gives 48 for its 12 letters.
        if (g != nullptr && g->Visible) n += 4;
    }
    return n;
}

// The false matches the one frame() passes to canvas_ui; with different themes the colour
// comparisons would find nothing.
ImU32 accent() { return style::palette(false).accent.u32(); }
ImU32 note_grey() { return style::palette(false).weak_text.u32(); }
// The same colour with another alpha is a different packed value, which is how a translucent line
// is told from an opaque one.
ImU32 accent_at(std::uint8_t alpha) {
    const style::Rgba a = style::palette(false).accent;
    return IM_COL32(a.r, a.g, a.b, alpha);
}
// These three are matched bit for bit against vertex colours, so they have to change together with
// the colours the canvas draws in.
constexpr ImU32 kBlue = IM_COL32(58, 123, 213, 255);
constexpr ImU32 kGreen = IM_COL32(76, 175, 122, 255);
constexpr ImU32 kLightChecker = IM_COL32(250, 250, 250, 255);

// The axis column, outline, eye level and rim are in pixels of the 120 × 90 upright image, with
// the axis and eye level through its middle. The line in v.axis is in pixels of the 100 × 80
// photograph. There is no foot.
stitch::ViewPreview scene_preview() {
    stitch::ViewPreview v;
    v.axis_x = 60.0;
    v.outline_row0 = 20;
    v.outline.assign(40, {25.0, 26.0});
    v.cy = 45.0;
    v.rim = Cap{20.0, 25.0, 4.0, 1.0};
    v.axis = Line{{50, 10}, {50, 70}};
    return v;
}

// The canvas of one photograph in an 800 × 600 window, light theme: a
// 100 × 80 photograph with a black mask, its pictures all uploaded, and a
// stitched result.
struct CanvasScene {
    CanvasScene() {
        // Lines drawn from the font atlas's baked strokes would pass for
        // text: every vertex that is not a glyph uses the white pixel.
        ImGui::GetStyle().AntiAliasedLinesUseTex = false;
        // Each picture gets its own id and some their own size, so the draw list shows exactly
        // which of them a step used.
        StitchState& st = s();
        Photo p;
        p.path = "a.jpg";
        p.working_image = std::make_shared<const Texture>(solid_texture(100, 80, {90, 90, 90, 255}));
        p.working_mask = solid_texture(100, 80, {0, 0, 0, 255});
        p.photo_image = GpuImage{kPhotoId, 100, 80};
        p.overlay_image = GpuImage{kOverlayId, 100, 80};
        p.upright_image = GpuImage{kUprightId, 120, 90};
        p.handles_image = GpuImage{kHandlesId, 120, 90};
        p.unroll_image = GpuImage{kUnrollId, 60, 30};
        p.preview = scene_preview();
        // Starts fresh and segmented, so a stroke or drag that should change these flags can be
        // seen to do so.
        p.stale = false;
        p.segmented = true;
        st.photos.push_back(std::move(p));
        st.result.emplace();
        st.result_image = GpuImage{kResultId, 60, 30};
        st.seams_image = GpuImage{kSeamsId, 60, 30};
    }

    StitchState& s() { return h.app->workflow().state; }
    Photo& photo() { return s().photos[0]; }

    // One frame with the mouse at `mouse` and the primary button as given.
    Drawn frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        // The input has to be in place before NewFrame, which works out hovering, clicks and mouse
        // movement from it.
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        // Without padding and border the canvas begins in the corner of the window and fills it.
        // Begin reads these values, so they can be popped right after it.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        // NoMove keeps a drag on the canvas from moving the window itself.
        ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::PopStyleVar(2);
        // Measured before canvas_ui runs, because laying out the canvas moves the cursor and
        // shrinks the space left.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        area = Rect{{at.x, at.y}, {at.x + avail.x, at.y + avail.y}};
        multiview::canvas_ui(h.app->workflow(), false);
        ImGui::End();
        // Builds the draw data that drawn() reads; End alone does not.
        ImGui::Render();
        return drawn();
    }

    // Where the canvas's current view puts an image of w × h pixels.
    Rect image_rect(float w, float h) const {
        // A copy, because update may change the view it is given and asking for a position must
        // not disturb the application's.
        CanvasState view = h_view();
        return canvas::update(view, area, w, h, {0.0f, 0.0f}, canvas::Input{});
    }
    CanvasState h_view() const { return h.app->workflow().state.canvas_view; }

    // The screen point of a photograph pixel position.
    ImVec2 on_photo(double x, double y) const {
        // Needs one earlier frame, since area is measured there and the view is fitted there.
        const Vec2 p = multiview::to_screen(image_rect(100, 80), 100, 80, x, y);
        return ImVec2(p.x, p.y);
    }
    Point2 photo_pixel(ImVec2 screen) const {
        return multiview::to_pixels(image_rect(100, 80), 100, 80, Vec2{screen.x, screen.y});
    }

    // Needs a mask: the optional is dereferenced without a check.
    std::uint8_t mask_red(std::size_t x, std::size_t y) { return photo().working_mask->pixel(x, y)[0]; }

    // Declared before the application, so the ImGui context is created first and destroyed last.
    testing::HeadlessImGui imgui{ImVec2(800, 600), testing::HeadlessImGui::Look::Styled};
    testing::AppHarness h;
    Rect area;
};

// The Vessels and Handles steps lay a second texture over the base picture, so both ids must
// appear. In the Handles step the view selector must make no difference.
TEST(MultiviewCanvasView, EachStepDrawsItsPictures) {
    struct Case {
        const char* name;
        Step step;
        ProxyView proxy_view;
        bool show_source;
        std::set<std::uint64_t> images;
        bool checkerboard;
    };
    const std::vector<Case> cases = {
        {"photos", Step::Photos, ProxyView::Straightened, false, {kPhotoId}, false},
        {"vessels: the mask overlay", Step::Vessels, ProxyView::Straightened, false, {kPhotoId, kOverlayId}, false},
        {"proxy, photograph", Step::Proxy, ProxyView::Photograph, false, {kPhotoId}, false},
        {"proxy, straightened", Step::Proxy, ProxyView::Straightened, false, {kUprightId}, false},
        {"handles, selector on straightened", Step::Handles, ProxyView::Straightened, false,
         {kUprightId, kHandlesId}, false},
        {"handles, selector on 3D", Step::Handles, ProxyView::ThreeD, false, {kUprightId, kHandlesId}, false},
        {"handles, selector on photograph", Step::Handles, ProxyView::Photograph, false, {kUprightId, kHandlesId},
         false},
        {"unroll", Step::Unroll, ProxyView::Straightened, false, {kUnrollId}, true},
        {"stitch", Step::Stitch, ProxyView::Straightened, false, {kResultId}, true},
        {"stitch with the sources", Step::Stitch, ProxyView::Straightened, true, {kResultId, kSeamsId}, true},
    };
    for (const Case& c : cases) {
        // A new scene for each case, so no view, cache or texture carries over from the one
        // before.
        CanvasScene scene;
        scene.s().step = c.step;
        scene.s().proxy_view = c.proxy_view;
        scene.s().show_source = c.show_source;
        const Drawn d = scene.frame();
        EXPECT_EQ(d.images, c.images) << c.name;
        const float w = c.step == Step::Unroll || c.step == Step::Stitch ? 60.0f : 100.0f;
        const float h = c.step == Step::Unroll || c.step == Step::Stitch ? 30.0f : 80.0f;
        // The light square in the first corner of the checkerboard shares its vertex with the
        // corner of the picture, so finding that vertex proves the board is drawn and lined up.
        EXPECT_EQ(d.shape_vertex_at(kLightChecker, scene.image_rect(w, h).min), c.checkerboard) << c.name;
    }
}

TEST(MultiviewCanvasView, MissingPicturesShowASpinnerOrAText) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing and take
        // the scene as their argument.
        void (*setup)(CanvasScene&);
        const char* text;  // none: a spinner
    };
    const std::vector<Case> cases = {
        {"no stitch made or running",
         [](CanvasScene& c) {
             c.s().step = Step::Stitch;
             // The result stays set and loses just its image, so the canvas must go by the image
             // as well before it claims to have a result.
             c.s().result_image = GpuImage{};
         },
         "Not stitched yet: \"Stitch\" places the unrollings round the vessel and blends them into one."},
        {"a stitch running",
         [](CanvasScene& c) {
             c.s().step = Step::Stitch;
             c.s().result_image = GpuImage{};
             // The same missing picture as above, but now one is on its way, so a spinner takes
             // the place of the text.
             c.s().stitch_job.emplace();
         },
         nullptr},
        {"no photographs",
         [](CanvasScene& c) {
             c.s().step = Step::Vessels;
             c.s().photos.clear();
         },
         "Add photographs with “Add…”"},
        {"own unrolling not uploaded", [](CanvasScene& c) {
             c.s().step = Step::Unroll;
             // A default GpuImage counts as not uploaded.
             c.photo().unroll_image = GpuImage{};
         },
         nullptr},
        {"3D view before the preview",
         [](CanvasScene& c) {
             c.s().step = Step::Proxy;
             c.s().proxy_view = ProxyView::ThreeD;
             c.photo().preview.reset();
         },
         nullptr},
        {"a preview that makes no proxy",
         [](CanvasScene& c) {
             c.s().step = Step::Proxy;
             c.s().proxy_view = ProxyView::ThreeD;
             // Three radii against two make no proxy. The preview is there, so waiting would not
             // help and a text is shown rather than a spinner.
             c.photo().preview->left = {10, 10, 10};
             c.photo().preview->right = {10, 10};
         },
         "3D proxy unavailable for this photograph."},
    };
    for (const Case& c : cases) {
        CanvasScene scene;
        c.setup(scene);
        const Drawn d = scene.frame();
        EXPECT_TRUE(d.images.empty()) << c.name;
        // No texture may be created either, which also shows that the 3D view does not render
        // without a proxy.
        EXPECT_TRUE(scene.h.platform.created.empty()) << c.name;
        if (c.text != nullptr) {
            // The draw list holds vertices and no strings, so the text is checked by the number of
            // its glyph vertices and, below, by its colour.
            EXPECT_EQ(d.glyphs.size(), glyph_vertices(c.text)) << c.name;
            EXPECT_EQ(d.glyphs_in(note_grey()), d.glyphs.size()) << c.name;
        } else {
            EXPECT_TRUE(d.glyphs.empty()) << c.name;
            // A spinner is recognised by shapes in the accent colour with no text beside them.
            EXPECT_GT(d.shapes_in(accent()), 0u) << c.name;
        }
    }
}

TEST(MultiviewCanvasView, The3DViewBuildsTheProxyAndShowsItsRendering) {
    CanvasScene scene;
    scene.s().step = Step::Proxy;
    scene.s().proxy_view = ProxyView::ThreeD;
    // Replaces the scene's preview, which has no radius lists and so could not make a proxy.
    scene.photo().preview = proxy3d::testing::cylinder_preview(60, 20.0, 2000.0);
    const Drawn d = scene.frame();
    ASSERT_TRUE(scene.photo().proxy_cache);
    EXPECT_EQ(scene.h.platform.created, std::vector<std::string>{"mv_proxy_3d"});
    // ASSERT, because the next line dereferences the handle.
    ASSERT_FALSE(scene.s().view3d.render_image.empty());
    EXPECT_EQ(d.images, std::set<std::uint64_t>{*scene.s().view3d.render_image.handle});
    // The same proxy is shown again without a rebuild or a new rendering.
    const proxy3d::Proxy3D* cached = &*scene.photo().proxy_cache;
    scene.frame();
    EXPECT_EQ(&*scene.photo().proxy_cache, cached);
    // Neither the view nor the proxy changed between the two frames, so the texture must not be
    // uploaded again.
    EXPECT_EQ(scene.h.platform.replaced, 0);
}

TEST(MultiviewCanvasView, TheStraightenedViewMarksTheEyeLevelOnlyInsideTheImage) {
    struct Case {
        const char* name;
        Step step;
        double cy;
        bool axis;
        bool eye_level;
    };
    // The upright image is 90 pixels high, so 45 lies in its middle while −10 and 95 lie beyond
    // the top and bottom edges.
    const std::vector<Case> cases = {
        {"proxy, eye level inside", Step::Proxy, 45.0, true, true},
        {"proxy, eye level above", Step::Proxy, -10.0, true, false},
        {"proxy, eye level below", Step::Proxy, 95.0, true, false},
        {"handles", Step::Handles, 45.0, false, false},
    };
    for (const Case& c : cases) {
        CanvasScene scene;
        scene.s().step = c.step;
        scene.photo().preview->cy = c.cy;
        const Drawn d = scene.frame();
        // Adds up the labels that should be there: none in the Handles step, "axis" in the Proxy
        // step, and "camera height" as well when the line shows.
        std::size_t text = 0;
        if (c.axis) text += glyph_vertices("axis");
        if (c.eye_level) text += glyph_vertices("camera height");
        EXPECT_EQ(d.glyphs_in(accent()), text) << c.name;
        // The total equals the count in the accent colour, so there is no text in another colour
        // either.
        EXPECT_EQ(d.glyphs.size(), text) << c.name;
        // The eye level is drawn at alpha 153, that is 0.6 of 255, and the axis at full opacity,
        // so each can be looked for on its own.
        EXPECT_EQ(d.shapes_in(accent_at(153)) > 0, c.eye_level) << c.name;
        EXPECT_EQ(d.shapes_in(accent()) > 0, c.axis) << c.name;
        EXPECT_EQ(d.shapes_in(kGreen) > 0, c.axis) << c.name;  // the rim ellipse
        EXPECT_GT(d.shapes_in(kBlue), 0u) << c.name;            // the outline
    }
}

TEST(MultiviewCanvasView, DraggingWithABrushPaintsOneStrokeAndMovePans) {
    struct Case {
        const char* name;
        multiview::Tool tool;
        std::uint8_t mask;      // the mask's grey before
        double to_x;            // the drag's end, from (20.5, 40.5)
        std::uint8_t painted;   // the mask along the drag afterwards
        std::size_t entries;
        bool pans;
    };
    const std::vector<Case> cases = {
        {"a click with Add", multiview::Tool::Add, 0, 20.5, 255, 1, false},
        {"a drag with Add", multiview::Tool::Add, 0, 60.5, 255, 1, false},
        {"a drag with Remove", multiview::Tool::Remove, 255, 60.5, 0, 1, false},
        {"a drag with Move", multiview::Tool::Move, 0, 60.5, 0, 0, true},
    };
    for (const Case& c : cases) {
        CanvasScene scene;
        scene.s().step = Step::Vessels;
        scene.s().brush_tool = c.tool;
        scene.s().brush = 3.0f;
        scene.photo().working_mask = solid_texture(100, 80, {c.mask, c.mask, c.mask, 255});
        // The first frame measures the area and fits the photograph; on_photo gives no usable
        // position before that.
        scene.frame();
        const CanvasState fitted = scene.s().canvas_view;
        const ImVec2 from = scene.on_photo(20.5, 40.5);
        const ImVec2 to = scene.on_photo(c.to_x, 40.5);
        // The pointer arrives before the button goes down, so the press itself brings no movement
        // and a pan equals exactly the distance from here to the end.
        scene.frame(from, false);
        scene.frame(from, true);
        // The press alone starts the stroke, before the pointer has moved.
        EXPECT_EQ(scene.s().painting, c.entries > 0) << c.name;
        // The pointer covers the whole distance in a single frame, so the pixels between can be
        // painted only by filling in the path.
        scene.frame(to, true);
        scene.frame(to, false);

        EXPECT_FALSE(scene.s().painting) << c.name;
        EXPECT_EQ(scene.s().mask_undo.size(), c.entries) << c.name;
        // Starts at 0 and rises by one for a stroke, so here it equals the number of undo entries.
        // Panning leaves both alone.
        EXPECT_EQ(scene.s().mask_generation, c.entries) << c.name;
        EXPECT_EQ(scene.photo().stale, c.entries > 0) << c.name;
        EXPECT_EQ(scene.photo().segmented, c.entries == 0) << c.name;
        // For a drag this runs over columns 20 to 60; for the click, which ends where it began, it
        // checks column 20 alone.
        for (std::size_t x = 20; x <= static_cast<std::size_t>(c.to_x); ++x)
            EXPECT_EQ(scene.mask_red(x, 40), c.painted) << c.name << " at " << x;
        EXPECT_EQ(scene.mask_red(20, 42), c.painted) << c.name;  // within the brush's radius
        // Five rows below the path, outside the radius of 3, so the old grey must still be there.
        // The next check does the same 5 columns past the end.
        EXPECT_EQ(scene.mask_red(20, 45), c.mask) << c.name;
        EXPECT_EQ(scene.mask_red(static_cast<std::size_t>(c.to_x) + 5, 40), c.mask) << c.name;
        if (c.pans) {
            // The pan grows by the pointer's travel in screen points, not in photograph pixels.
            EXPECT_FLOAT_EQ(scene.s().canvas_view.pan[0], fitted.pan[0] + (to.x - from.x)) << c.name;
        } else {
            // While a brush is in hand the drag belongs to the stroke, so neither zoom nor pan may
            // change.
            EXPECT_EQ(scene.s().canvas_view, fitted) << c.name;
        }
    }
}

TEST(MultiviewCanvasView, APhotographWithoutAMaskIgnoresTheBrushAndItsStroke) {
    CanvasScene scene;
    scene.s().step = Step::Vessels;
    scene.s().brush_tool = multiview::Tool::Add;
    // The tool and the step are right for painting, so the missing mask is the one thing that
    // stops the stroke.
    scene.photo().working_mask.reset();
    scene.frame();
    const ImVec2 at = scene.on_photo(30, 30);
    scene.frame(at, false);
    scene.frame(at, true);
    // The button stays down while the pointer moves 40 points, so a stroke refused at the press
    // must not start late during the drag.
    scene.frame(ImVec2(at.x + 40, at.y), true);
    scene.frame(ImVec2(at.x + 40, at.y), false);
    EXPECT_TRUE(scene.s().mask_undo.empty());
    EXPECT_FALSE(scene.s().painting);
    EXPECT_EQ(scene.s().mask_generation, 0u);
    EXPECT_FALSE(scene.photo().stale);
}

TEST(MultiviewCanvasView, DraggingAnAxisEndMovesItWithoutPanning) {
    struct Case {
        const char* name;
        Line axis;
        Point2 press;  // photograph pixels
        std::size_t moved;
    };
    // The presses lie slightly beside the ends, to show that a near miss still grabs. In the last
    // case both ends are half a pixel away and the first is taken.
    const std::vector<Case> cases = {
        {"the first end", Line{{50, 10}, {50, 70}}, {50.2, 10.5}, 0},
        {"the second end", Line{{50, 10}, {50, 70}}, {49.5, 69.0}, 1},
        {"within reach of both", Line{{50, 40}, {50, 41}}, {50.0, 40.5}, 0},
    };
    for (const Case& c : cases) {
        CanvasScene scene;
        scene.s().step = Step::Proxy;
        scene.s().proxy_view = ProxyView::Photograph;
        scene.photo().preview->axis = c.axis;
        scene.frame();
        const CanvasState fitted = scene.s().canvas_view;
        const ImVec2 press = scene.on_photo(c.press.x, c.press.y);
        // Worked out before the drag and still right during it, because the view must not move
        // while an end is held.
        const ImVec2 to = scene.on_photo(80.0, 30.0);
        // The pointer arrives with the press, so the canvas would pan on
        // that frame unless the grab takes it back.
        scene.frame(ImVec2(press.x - 6.0f, press.y), false);
        scene.frame(press, true);
        EXPECT_EQ(scene.s().axis_drag, c.moved) << c.name;
        EXPECT_EQ(scene.s().canvas_view, fitted) << c.name;
        // Counted at the grab; the checks after the release expect the same 1.
        EXPECT_EQ(scene.s().mask_generation, 1u) << c.name;
        scene.frame(to, true);
        ASSERT_TRUE(scene.photo().overrides.axis) << c.name;
        const Line dragged = *scene.photo().overrides.axis;
        const Point2 moved_end = c.moved == 0 ? dragged.a : dragged.b;
        const Point2 kept_end = c.moved == 0 ? dragged.b : dragged.a;
        // The position passes through screen coordinates in float and back, hence the tolerance.
        // The end that was not moved is copied and must match exactly.
        EXPECT_NEAR(moved_end.x, 80.0, 1e-3) << c.name;
        EXPECT_NEAR(moved_end.y, 30.0, 1e-3) << c.name;
        EXPECT_EQ(kept_end, c.moved == 0 ? c.axis.b : c.axis.a) << c.name;
        // Not stale while the button is held; the release below sets the flag once.
        EXPECT_FALSE(scene.photo().stale) << c.name;

        scene.frame(to, false);
        EXPECT_FALSE(scene.s().axis_drag) << c.name;
        EXPECT_TRUE(scene.photo().stale) << c.name;
        EXPECT_EQ(scene.s().canvas_view, fitted) << c.name;
        EXPECT_EQ(scene.s().mask_generation, 1u) << c.name;
        // The frame of the release must neither move the end again nor drop the override.
        EXPECT_EQ(scene.photo().overrides.axis, dragged) << c.name;
    }
}

TEST(MultiviewCanvasView, PressingAwayFromTheAxisEndsPans) {
    CanvasScene scene;
    scene.s().step = Step::Proxy;
    scene.s().proxy_view = ProxyView::Photograph;
    scene.frame();
    const CanvasState fitted = scene.s().canvas_view;
    // Row 40 is 30 pixels from either end, far beyond the reach of a grab, and the line itself
    // cannot be grabbed.
    const ImVec2 press = scene.on_photo(50.0, 40.0);  // on the line, between the ends
    scene.frame(press, false);
    scene.frame(press, true);
    // With no end held the canvas keeps the movement, so the picture follows the pointer by the
    // full 30 points.
    scene.frame(ImVec2(press.x + 30.0f, press.y), true);
    scene.frame(ImVec2(press.x + 30.0f, press.y), false);
    EXPECT_FALSE(scene.photo().overrides.axis);
    // A pan is no edit: there is no override, no new generation and nothing stale.
    EXPECT_EQ(scene.s().mask_generation, 0u);
    EXPECT_FALSE(scene.photo().stale);
    EXPECT_FLOAT_EQ(scene.s().canvas_view.pan[0], fitted.pan[0] + 30.0f);
}

}  // namespace canvas_view_cases
}  // namespace
}  // namespace ostrel::gui
