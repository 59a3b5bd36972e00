// The style's colours and the exact-value slider, in an ImGui context
// without a window, the mouse simulated.

#include "ostrel/gui/style.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "headless_imgui.hpp"

namespace ostrel::gui::style {
namespace {

TEST(Style, SelectionFillIsTheAccentScaledPerTheme) {
    EXPECT_EQ(palette(false).selection, (Rgba{156, 72, 41, 217}));
    EXPECT_EQ(palette(true).selection, (Rgba{172, 101, 69, 191}));
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_LeftArrow] = kLeft;
        io.KeyMap[ImGuiKey_RightArrow] = kRight;
    }

    // One frame with the mouse at `t` of the slider's rail (none: away) and
    // the button as given.
    SliderResponse frame(double& value, std::optional<double> t, bool down, int key = -1, bool on_beta = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[kLeft] = key == kLeft;
        io.KeysDown[kRight] = key == kRight;
        io.MousePos = t ? ImVec2(min_x_ + static_cast<float>(*t) * (max_x_ - min_x_), on_beta ? beta_y_ : mid_y_)
                        : ImVec2(-100, -100);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        const SliderResponse r = slider_exact("##alpha", value, 0.0, 1.0, "%.3f", 0, 0.1);
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        // The grab's centre covers the rail less half a grab on each end.
        const float grab = ImGui::GetStyle().GrabMinSize * 0.5f + 2.0f;
        min_x_ = a.x + grab;
        max_x_ = b.x - grab;
        mid_y_ = (a.y + b.y) * 0.5f;
        slider_exact("##beta", other_, 0.0, 1.0, "%.3f", 0, 0.1);
        beta_y_ = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
        ImGui::End();
        ImGui::Render();
        return r;
    }

    static constexpr int kLeft = 1;
    static constexpr int kRight = 2;
    testing::HeadlessImGui imgui_{ImVec2(400.0f, 300.0f), testing::HeadlessImGui::Look::Styled};
    double other_ = 0.5;  // a second slider below the first
    float min_x_ = 0, max_x_ = 0, mid_y_ = 0, beta_y_ = 0;
};

TEST_F(Headless, OutOfRangeValueIsShownClampedAndNeverWritten) {
    double value = 5.0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(frame(value, std::nullopt, false).changed);
        EXPECT_EQ(value, 5.0);
    }
    // Hovering and even holding the button without moving writes nothing.
    frame(value, 0.5, false);
    EXPECT_EQ(value, 5.0);
}

TEST_F(Headless, FirstFrameAfterAnOutsideChangeNeverWrites) {
    double value = 0.5;
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false);
    value = 0.3;  // changed elsewhere (undo, an optimisation, a project)
    EXPECT_FALSE(frame(value, 0.8, true).changed);
    EXPECT_EQ(value, 0.3);
    // Moving on while held writes.
    EXPECT_TRUE(frame(value, 0.6, true).changed);
    EXPECT_NEAR(value, 0.6, 0.05);
}

TEST_F(Headless, DragWritesOnlyOnFramesThatChange) {
    double value = 0.5;
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false);
    EXPECT_TRUE(frame(value, 0.2, true).changed);
    EXPECT_NEAR(value, 0.2, 0.05);
    const double held = value;
    EXPECT_FALSE(frame(value, 0.2, true).changed);
    EXPECT_EQ(value, held);
    EXPECT_TRUE(frame(value, 0.7, true).changed);
    EXPECT_NEAR(value, 0.7, 0.05);
    EXPECT_FALSE(frame(value, 0.7, false).changed);
    EXPECT_NEAR(value, 0.7, 0.05);
}

TEST_F(Headless, ClickedSliderStepsWithTheArrowKeys) {
    double value = 0.5;
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false);
    // Without a click no slider has the keyboard.
    EXPECT_FALSE(frame(value, std::nullopt, false, kRight).changed);
    frame(value, std::nullopt, false);
    EXPECT_EQ(value, 0.5);

    frame(value, 0.5, true);
    frame(value, std::nullopt, false);
    const double clicked = value;
    EXPECT_TRUE(frame(value, std::nullopt, false, kRight).changed);
    EXPECT_NEAR(value, clicked + 0.1, 1e-12);
    // Held without repeat, nothing more; released, then left steps back.
    EXPECT_FALSE(frame(value, std::nullopt, false, kRight).changed);
    frame(value, std::nullopt, false);
    EXPECT_TRUE(frame(value, std::nullopt, false, kLeft).changed);
    EXPECT_NEAR(value, clicked, 1e-12);
    // The other slider was never clicked and never moved.
    EXPECT_EQ(other_, 0.5);

    // Clicking the other slider hands the keys to it.
    frame(value, 0.5, true, -1, true);
    frame(value, std::nullopt, false);
    const double other_clicked = other_;
    frame(value, std::nullopt, false, kRight);
    EXPECT_NEAR(other_, other_clicked + 0.1, 1e-12);
    EXPECT_NEAR(value, clicked, 1e-12);
}

// Held still while the value is changed elsewhere, then let go: the
// slider goes back to the value in use, and the arrow keys step from it,
// not from where the pointer left the grab.
TEST_F(Headless, LetGoAfterAnOutsideChangeTheSliderStepsFromTheValueInUse) {
    double value = 0.5;
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false);
    frame(value, 0.8, true);
    EXPECT_NEAR(value, 0.8, 0.05);
    value = 0.3;  // changed elsewhere (undo, an optimisation) while held
    frame(value, 0.8, true);
    frame(value, 0.8, true);
    frame(value, 0.8, false);
    frame(value, std::nullopt, false);
    EXPECT_EQ(value, 0.3);
    EXPECT_TRUE(frame(value, std::nullopt, false, kRight).changed);
    EXPECT_NEAR(value, 0.4, 1e-12);
}

TEST_F(Headless, ArrowKeysStopAtTheRange) {
    double value = 0.95;
    frame(value, std::nullopt, false);
    frame(value, 0.95, true);
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false, kRight);
    frame(value, std::nullopt, false);
    frame(value, std::nullopt, false, kRight);
    EXPECT_EQ(value, 1.0);
}

// A value typed into a slider (Ctrl+click, the text, Enter) as a view
// takes it: the view writes what the slider passes on only when it accepts
// it (an angle above 0), else its own value stays. The typed text reaches
// the window in `frames`, one string a frame, '\n' for Enter, '\t' for Tab;
// before the frame of index `outside_at`, the setting is changed elsewhere
// to `outside`. While `shown_` is false, the frames draw in the slider's
// place another slider of the same label over another setting, as the side
// panel draws another photograph's.
class TypedSlider : public ::testing::Test {
protected:
    static constexpr int kEnter = 3;
    static constexpr int kEscape = 4;
    static constexpr int kTab = 5;

    void SetUp() override {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_Tab] = kTab;
    }

    void frame(const char* keys = "", bool click = false, bool escape = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = click;
        io.MousePos = click ? centre_ : pointer_;
        io.MouseDown[0] = click || down_;
        io.KeysDown[kEnter] = std::strchr(keys, '\n') != nullptr;
        io.KeysDown[kEscape] = escape;
        io.KeysDown[kTab] = std::strchr(keys, '\t') != nullptr;
        for (const char* k = keys; *k != '\0'; ++k)
            if (*k != '\n' && *k != '\t') io.AddInputCharacter(static_cast<unsigned>(*k));
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        // A button above the slider, which takes a press before the slider
        // is drawn.
        ImGui::Button("above", ImVec2(100, 30));
        above_ = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                        (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
        double angle = shown_ ? setting_ : other_;
        ImGui::PushID(shown_ ? "setting" : "other");
        const SliderResponse r = slider_exact("##angle", angle, 40.0, 88.0, "%.1f°", ImGuiSliderFlags_NoRoundToFormat,
                                              0.0, std::nullopt, [this](double v) {
                                                  ++commits_;
                                                  if (v > 0.0) setting_ = v;
                                              });
        ImGui::PopID();
        if (r.changed && !shown_) other_ = angle;
        if (r.changed && shown_) {
            ++writes_;
            if (angle > 0.0) setting_ = angle;
        }
        open_ = ImGui::TempInputIsActive(ImGui::GetItemID());
        centre_ = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                         (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
        ImGui::End();
        ImGui::Render();
    }

    // The slider at `setting_` from two frames on, then Ctrl+clicked: its
    // text field.
    void open_field() {
        frame();
        frame();
        frame("", true);
        frame();
    }

    // The slider's value as its text field starts from it (Ctrl+click),
    // the field closed again with Escape.
    std::string shown() {
        frame("", true);
        frame();
        const std::string text = GImGui->InputTextState.InitialTextA.Data;
        frame("", false, true);
        frame();
        return text;
    }

    // A press and release at `at`, a frame each.
    void click_at(ImVec2 at) {
        pointer_ = at;
        down_ = true;
        frame();
        down_ = false;
        frame();
        pointer_ = ImVec2(-100, -100);
    }

    testing::HeadlessImGui imgui_{ImVec2(400.0f, 300.0f)};
    double setting_ = 80.0;
    double other_ = 70.0;  // the other slider's setting
    bool shown_ = true;    // the slider drawn, not the other one
    bool open_ = false;    // the slider drawn last is a text field
    int writes_ = 0;       // frames in which the slider wrote a value
    int commits_ = 0;      // values given to the slider's commit
    ImVec2 centre_{-100, -100};
    ImVec2 above_{-100, -100};
    ImVec2 pointer_{-100, -100};
    bool down_ = false;
};

TEST_F(TypedSlider, TheTypedValueIsUsedAndShownWhateverTheFramesTiming) {
    const struct Case {
        const char* name;
        std::vector<const char*> frames;
        std::optional<std::size_t> outside_at;
        double outside;
        double used;
        const char* text;
    } cases[] = {
        {"a key a frame", {"0", ".", "5", "\n"}, {}, 0.0, 0.5, "0.5"},
        {"all in one frame", {"0.5\n"}, {}, 0.0, 0.5, "0.5"},
        // The first key alone is turned down (0 is no angle); the next
        // ones arrive together on the following frame.
        {"the keys after a turned-down one in one frame", {"0", ".5", "\n"}, {}, 0.0, 0.5, "0.5"},
        {"the keys after a turned-down one with Enter", {"0", ".5\n"}, {}, 0.0, 0.5, "0.5"},
        {"the setting changed elsewhere while typing", {"6", "0", "\n"}, 1, 45.0, 60.0, "60.0"},
        {"the setting changed elsewhere before Enter", {"5", "5", "\n"}, 2, 45.0, 55.0, "55.0"},
        // Typed and turned down: the slider shows the value still used.
        {"a value turned down", {"0", "\n"}, {}, 0.0, 80.0, "80.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting_ = 80.0;
        open_field();
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            if (c.outside_at == i) setting_ = c.outside;
            frame(c.frames[i]);
        }
        frame();
        frame();
        EXPECT_EQ(setting_, c.used);
        EXPECT_EQ(shown(), c.text);
        EXPECT_EQ(setting_, c.used) << "looking changed it";
    }
}

// A typed value is written once, when its text is finished: with Enter or
// Tab, or when the field is left by a press beside it or on an item drawn
// before the slider (which takes the press before the field sees it).
// Left by a press in a frame that draws, in the slider's place, another
// slider of the same label (another photograph chosen), the value goes to
// the slider's commit, once, and the other slider keeps its own. Escape,
// or a text that names no finite number, leaves the value in use; nothing
// is written while the field is open. Once left, the field is closed:
// nothing typed after it reaches either slider.
TEST_F(TypedSlider, ATypedValueIsWrittenOnceWhenTheFieldIsLeft) {
    enum class Leave { Keys, Escape, Beside, Above, Elsewhere };
    const struct Case {
        const char* name;
        std::vector<const char*> frames;
        Leave leave;
        double used;
        int writes;
        int commits = 0;
    } cases[] = {
        {"Enter", {"5", "5", "\n"}, Leave::Keys, 55.0, 1},
        {"Tab", {"5", "5", "\t"}, Leave::Keys, 55.0, 1},
        {"Tab with the last key", {"5", "5\t"}, Leave::Keys, 55.0, 1},
        {"a press beside the field", {"5", "5"}, Leave::Beside, 55.0, 1},
        {"a press on an item above", {"6", "5"}, Leave::Above, 65.0, 1},
        {"another slider of the label drawn instead", {"6", "5"}, Leave::Elsewhere, 65.0, 0, 1},
        {"a number too large, another slider drawn instead", {"1", "e", "9", "9", "9"}, Leave::Elsewhere, 80.0, 0, 0},
        {"Escape", {"5", "5"}, Leave::Escape, 80.0, 0},
        {"a text that is no number", {"-", "\n"}, Leave::Keys, 80.0, 0},
        {"a number too large", {"1", "e", "9", "9", "9", "\n"}, Leave::Keys, 80.0, 0},
        {"the value in use typed again", {"8", "0", "\n"}, Leave::Keys, 80.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting_ = 80.0;
        other_ = 70.0;
        open_field();
        ASSERT_TRUE(open_);
        writes_ = 0;
        commits_ = 0;
        for (const char* keys : c.frames) frame(keys);
        if (c.leave == Leave::Keys || c.leave == Leave::Escape) {
            frame("", false, c.leave == Leave::Escape);
        } else {
            EXPECT_EQ(setting_, 80.0) << "written while the field is open";
            EXPECT_EQ(writes_, 0);
            shown_ = c.leave != Leave::Elsewhere;
            click_at(c.leave == Leave::Beside || c.leave == Leave::Elsewhere ? ImVec2(300, 250) : above_);
        }
        frame();
        frame();
        EXPECT_FALSE(open_) << "the field stays open";
        EXPECT_EQ(setting_, c.used);
        EXPECT_EQ(writes_, c.writes);
        EXPECT_EQ(commits_, c.commits);
        EXPECT_EQ(other_, 70.0) << "the text went to another slider of the same label";
        // Keys typed afterwards reach no slider.
        frame("7");
        frame("\n");
        EXPECT_EQ(setting_, c.used);
        EXPECT_EQ(other_, 70.0);
        shown_ = true;
        frame();
        EXPECT_EQ(setting_, c.used);
        EXPECT_EQ(commits_, c.commits);
    }
}

// A text field left as it opened writes nothing on Enter, not even the
// digits its text leaves out.
TEST_F(TypedSlider, AnUntouchedFieldKeepsTheExactValue) {
    setting_ = 45.04;
    open_field();
    frame("\n");
    frame();
    EXPECT_EQ(setting_, 45.04);
    EXPECT_EQ(shown(), "45.0");
}

// What a slider drew: its frame, its grab, and the corners of the glyph
// quads of its text in the text colour, the value's and the label's apart.
struct SliderDrawing {
    ImRect frame;
    std::optional<ImRect> grab;
    std::vector<float> value_x;  // inside the frame
    std::size_t label_vertices = 0;  // right of it
};

SliderDrawing draw_slider(const char* label, double value) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int first = list->VtxBuffer.Size;
    ImGui::SetNextItemWidth(190.0f);
    slider_exact(label, value, 0.0, 1.0, "%.3f");
    SliderDrawing d;
    const ImVec2 at = ImGui::GetItemRectMin();
    d.frame = ImRect(at.x, at.y, at.x + 190.0f, at.y + ImGui::GetFrameHeight());
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImU32 grab = ImGui::GetColorU32(ImGuiCol_SliderGrab);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list->VtxBuffer[i];
        const bool glyph = v.uv.x != white.x || v.uv.y != white.y;
        if (!glyph && v.col == grab) {
            if (!d.grab) d.grab = ImRect(v.pos, v.pos);
            d.grab->Add(v.pos);
        }
        if (glyph && v.col == text) {
            if (v.pos.x < d.frame.Max.x) d.value_x.push_back(v.pos.x);
            else ++d.label_vertices;
        }
    }
    ImGui::End();
    ImGui::Render();
    return d;
}

// The value is centred in the frame, as ImGui shows it, unless the grab
// would cover it: then it stands whole beside the grab, on the side of the
// frame's middle. The grab and the label stay as they were.
TEST_F(Headless, TheGrabNeverCoversTheValue) {
    enum class Where { Centred, RightOfGrab, LeftOfGrab, EitherSide };
    const struct {
        double value;
        Where where;
    } cases[] = {{0.0, Where::Centred},     {0.45, Where::RightOfGrab}, {0.5, Where::EitherSide},
                 {0.55, Where::LeftOfGrab}, {1.0, Where::Centred}};
    for (const bool dark : {false, true}) {
        use(imgui_.themes, dark);
        std::optional<std::size_t> vertices;  // of the value's glyphs: the same for every value
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << (dark ? "dark " : "light ") << c.value);
            draw_slider("|λ|", c.value);  // the first frame remembers the value
            const SliderDrawing d = draw_slider("|λ|", c.value);
            ASSERT_TRUE(d.grab);
            EXPECT_NEAR(d.grab->GetWidth(), ImGui::GetStyle().GrabMinSize - 1.0f, 0.5f) << "the grab keeps its size";
            EXPECT_GT(d.label_vertices, 0u) << "the label";
            ASSERT_FALSE(d.value_x.empty());
            if (!vertices) vertices = d.value_x.size();
            EXPECT_EQ(d.value_x.size(), *vertices) << "a character of the value is missing";
            const auto [lo, hi] = std::minmax_element(d.value_x.begin(), d.value_x.end());
            const float grab_lo = d.grab->Min.x - 0.5f, grab_hi = d.grab->Max.x + 0.5f;  // with its fringe
            const bool left = *hi <= grab_lo, right = *lo >= grab_hi;
            switch (c.where) {
            case Where::Centred: EXPECT_NEAR((*lo + *hi) / 2.0f, d.frame.GetCenter().x, 1.5f); break;
            case Where::RightOfGrab: EXPECT_TRUE(right) << *lo << " " << grab_hi; break;
            case Where::LeftOfGrab: EXPECT_TRUE(left) << *hi << " " << grab_lo; break;
            case Where::EitherSide: break;
            }
            EXPECT_TRUE(left || right) << "under the grab";
            EXPECT_GE(*lo, d.frame.Min.x);
        }
    }
    use(imgui_.themes, false);
}

// One frame drawing a primary button; the vertices it drew in the accent.
struct Drawn {
    ImVec2 size;
    int accent_vertices = 0;
    ImFont* font_after = nullptr;
};
Drawn draw_primary(bool enabled) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    primary("Unroll", 180.0f, enabled);
    Drawn d;
    d.size = ImGui::GetItemRectSize();
    d.font_after = ImGui::GetFont();
    const ImU32 accent = palette(false).accent.u32();
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) d.accent_vertices += v.col == accent ? 1 : 0;
    ImGui::End();
    ImGui::Render();
    return d;
}

TEST_F(Headless, PrimaryButtonIsAccentFilledAndKeepsItsSizeWhenDisabled) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        const Drawn d = draw_primary(enabled);
        EXPECT_EQ(d.size.x, 180.0f);
        EXPECT_EQ(d.size.y, 34.0f);
        EXPECT_EQ(d.accent_vertices > 0, enabled);
        EXPECT_EQ(d.font_after, ImGui::GetIO().FontDefault);
    }
}

TEST_F(Headless, StrongFontIsFifteenPointBold) {
    ImFont* strong = strong_font();
    ASSERT_NE(strong, nullptr);
    EXPECT_EQ(strong->FontSize, 15.0f);
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 14.0f);
    if (std::FILE* f = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "rb")) {
        std::fclose(f);
        EXPECT_NE(std::strstr(strong->GetDebugName(), "DejaVuSans-Bold"), nullptr) << strong->GetDebugName();
    }
}

TEST(Sym, RunsLeaveOutEmptyPrefixAndSuffixAndShrinkTheSubscript) {
    struct Case {
        const char* prefix;
        const char* suffix;
        std::vector<std::string> texts;
    };
    for (const Case& c : {Case{"", "", {"σ", "x"}}, Case{"ρ = ", " px", {"ρ = ", "σ", "x", " px"}},
                          Case{"", ":", {"σ", "x", ":"}}}) {
        const TextLayout l = sym(c.prefix, "σ", "x", c.suffix, IM_COL32(1, 2, 3, 255), 20.0f);
        ASSERT_EQ(l.runs.size(), c.texts.size());
        for (std::size_t i = 0; i < l.runs.size(); ++i) {
            EXPECT_EQ(l.runs[i].text, c.texts[i]);
            EXPECT_FLOAT_EQ(l.runs[i].size, l.runs[i].text == "x" ? 20.0f * 0.78f : 20.0f);
        }
        EXPECT_EQ(l.colour, IM_COL32(1, 2, 3, 255));
    }
}

TEST_F(Headless, SymLabelTakesTheLayoutsExtentOnOneBottomLine) {
    const TextLayout l = sym("", "σ", "x", "", IM_COL32(1, 2, 3, 255), 20.0f);
    ImGui::NewFrame();
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    label(l);
    const ImVec2 extent = l.measure(ImGui::GetIO().FontDefault);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, extent.x);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, 20.0f);
    // The subscript's glyphs end no lower than the symbol's box.
    float lowest = 0.0f;
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer)
        if (v.col == IM_COL32(1, 2, 3, 255)) lowest = std::max(lowest, v.pos.y);
    EXPECT_LE(lowest, top.y + 20.0f);
    EXPECT_GT(lowest, top.y + 20.0f * 0.5f);
    ImGui::End();
    ImGui::Render();
}

TEST_F(Headless, BothThemesShareSizesAndDifferInColour) {
    for (const ImGuiStyle* s : {&imgui_.themes.light, &imgui_.themes.dark}) {
        EXPECT_EQ(s->FramePadding.x, 10.0f);
        EXPECT_EQ(s->FramePadding.y, 4.0f);
    }
    EXPECT_EQ(imgui_.themes.light.ItemSpacing.x, imgui_.themes.dark.ItemSpacing.x);
    EXPECT_EQ(imgui_.themes.light.FrameRounding, 6.0f);
    EXPECT_EQ(imgui_.themes.dark.WindowRounding, 10.0f);
    EXPECT_EQ(imgui_.themes.light.PopupRounding, 8.0f);
    const ImVec4 light = imgui_.themes.light.Colors[ImGuiCol_WindowBg];
    const ImVec4 dark = imgui_.themes.dark.Colors[ImGuiCol_WindowBg];
    EXPECT_NEAR(light.x * 255.0f, 246.0f, 0.01f);
    EXPECT_NEAR(dark.x * 255.0f, 30.0f, 0.01f);
}

// A box lies under its content, reaches the content's end and its inset or
// its least height, and the next widget starts below it.
TEST_F(Headless, BoxedContentLiesOnItsBoxAndTheNextWidgetBelowIt) {
    constexpr ImU32 kFill = IM_COL32(1, 2, 3, 255);
    constexpr ImU32 kOutline = IM_COL32(4, 5, 6, 255);
    constexpr ImU32 kInk = IM_COL32(7, 8, 9, 255);
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    struct Case {
        const char* name;
        float content;  // height of the content
        float min_height;
        bool fit;
        ImU32 outline;
        float height;  // of the box
    };
    // With `fit` the content starts one item gap lower, below a row as wide
    // as the inside.
    for (const Case& c : {Case{"the content decides", 100.0f, 0.0f, false, kOutline, 17.0f + 100.0f + 17.0f},
                          Case{"fitted content", 100.0f, 0.0f, true, kOutline, 17.0f + gap + 100.0f + 17.0f},
                          Case{"the least height", 40.0f, 250.0f, true, kOutline, 250.0f},
                          Case{"no outline", 40.0f, 0.0f, false, 0, 17.0f + 40.0f + 17.0f}}) {
        SCOPED_TRACE(c.name);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        ImVec2 content_at;
        float item_width = 0.0f;
        boxed({.width = 200.0f,
               .inset = 17.0f,
               .rounding = 10.0f,
               .fill = kFill,
               .outline = c.outline,
               .min_height = c.min_height,
               .fit_content = c.fit},
              [&] {
                  content_at = ImGui::GetCursorScreenPos();
                  item_width = ImGui::CalcItemWidth();
                  ImGui::GetWindowDrawList()->AddRectFilled(
                      content_at, ImVec2(content_at.x + 50.0f, content_at.y + c.content), kInk);
                  ImGui::Dummy(ImVec2(50.0f, c.content));
              });
        const ImVec2 after = ImGui::GetCursorScreenPos();

        EXPECT_EQ(content_at.x, origin.x + 17.0f);
        EXPECT_EQ(content_at.y, origin.y + 17.0f + (c.fit ? gap : 0.0f));
        if (c.fit) {
            EXPECT_EQ(item_width, 200.0f - 2.0f * 17.0f);
        }
        EXPECT_EQ(after.x, origin.x);
        EXPECT_EQ(after.y, origin.y + c.height + gap);
        // The fill spans the box (its inner vertices half a point inside
        // the edge) and is drawn before the content.
        const ImDrawList* list = ImGui::GetWindowDrawList();
        ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
        int first_fill = -1, first_ink = -1, outline_vertices = 0;
        for (int i = 0; i < list->IdxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[i]];
            if (v.col == kFill) {
                if (first_fill < 0) first_fill = i;
                lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
                hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
            }
            if (v.col == kInk && first_ink < 0) first_ink = i;
            if (v.col == kOutline) ++outline_vertices;
        }
        ASSERT_GE(first_fill, 0);
        ASSERT_GE(first_ink, 0);
        EXPECT_LT(first_fill, first_ink);
        EXPECT_NEAR(lo.x, origin.x, 1.0f);
        EXPECT_NEAR(lo.y, origin.y, 1.0f);
        EXPECT_NEAR(hi.x, origin.x + 200.0f, 1.0f);
        EXPECT_NEAR(hi.y, origin.y + c.height, 1.0f);
        EXPECT_EQ(outline_vertices > 0, c.outline != 0);
        ImGui::End();
        ImGui::Render();
    }
}

// Plain buttons are neutral greys, light on the light theme and dark on the
// dark one, not the toolkit's blue.
TEST_F(Headless, PlainButtonsAreNeutralGreys) {
    for (const ImGuiStyle* s : {&imgui_.themes.light, &imgui_.themes.dark})
        for (ImGuiCol col : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
            const ImVec4 c = s->Colors[col];
            EXPECT_EQ(c.x, c.y);
            EXPECT_EQ(c.y, c.z);
            EXPECT_EQ(c.w, 1.0f);
        }
    EXPECT_GT(imgui_.themes.light.Colors[ImGuiCol_Button].x, 0.5f);
    EXPECT_LT(imgui_.themes.dark.Colors[ImGuiCol_Button].x, 0.5f);
}

}  // namespace
}  // namespace ostrel::gui::style
