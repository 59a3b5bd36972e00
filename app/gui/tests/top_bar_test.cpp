// The top bar and its menus: what is enabled, what the hover texts say and
// what the controls do, for the application's typical states.

#include "ostrel/gui/top_bar.hpp"

#include <gtest/gtest.h>

#include "app_harness.hpp"
#include "ostrel/gui/menus.hpp"
#include "ostrel/gui/window_state.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

using testing::photos_named;

using testing::undo_entry;
using top_bar::Control;

// Expected pairs of enabled flag and hover text. The cases compare whole Control values instead of
// just the flag, so changing a wording in the application means changing it here too.
const Control kPrepareOff{false, "Choose a source first."};
const Control kUnrollOff{false, "Needs a mask and a cylindrical unrolling. Create them in Prepare."};
const Control kOn{true, {}};
// The same text is expected whether the stack is empty, the step offers no undo, or an
// optimisation or a preview blocks it. The user is not told which of these applies.
const Control kUndoOff{false, "Nothing to undo in this step"};
const Control kRedoOff{false, "Nothing to redo in this step"};
// This and the brush variant are both enabled and differ only in their text. The text alone shows
// which stack the button would act on.
const Control kUndoParams{true, "Undo the last parameter change (Ctrl+Z)"};
const Control kUndoBrush{true, "Undo the last brush stroke (Ctrl+Z)"};
const Control kRedoOn{true, "Redo the parameter change (Ctrl+Shift+Z or Ctrl+Y)"};

// Each row starts from a fresh harness, lets its setup change the application directly, then asks
// the top bar for its tabs, undo, redo and busy state. No frame is run in between, so the answers
// have to come from the state as it stands.
TEST(TopBar, ControlsFollowTheApplicationsState) {
    struct Case {
        const char* name;
        // A plain function pointer, so the setup lambdas cannot capture. Whatever a row needs has
        // to be reached through the harness it is given.
        void (*setup)(AppHarness&);
        // Four neighbours of one type, filled by position: swapping two in a row still compiles
        // and merely tests the wrong control.
        Control prepare, unroll, undo, redo;
        bool busy;
    };
    const Case cases[] = {
        {"nothing loaded", [](AppHarness&) {}, kPrepareOff, kUnrollOff, kUndoOff, kRedoOff, false},
        {"one photograph",
         [](AppHarness& f) {
             f.app->source_kind = SourceKind::Photographs;
             f.app->workflow().state.photos = photos_named({"/p/a.jpg"});
         },
         kOn, kUnrollOff, kUndoOff, kRedoOff, false},
        {"a model kind without a model", [](AppHarness& f) { f.app->source_kind = SourceKind::Mesh; }, kPrepareOff,
         kUnrollOff, kUndoOff, kRedoOff, false},
        {"only a mask",
         [](AppHarness& f) {
             // A mask without an unrolling opens neither Prepare nor Unroll; the hover text of
             // Unroll asks for both.
             auto m = ostrel_test::vase_mask(40, 60);
             f.app->set_raw_mask(Texture::create(m.width, m.height, std::move(m.rgba)), std::nullopt);
         },
         kPrepareOff, kUnrollOff, kUndoOff, kRedoOff, false},
        {"mask and unrolling, photographs kind",
         [](AppHarness& f) {
             f.load_inputs();
             // No photograph is added here, yet Prepare is expected on: the loaded mask and
             // unrolling are enough for it.
             f.app->source_kind = SourceKind::Photographs;
         },
         kOn, kOn, kUndoOff, kRedoOff, false},
        {"prepare with a brush stroke and a redo entry",
         [](AppHarness& f) {
             f.load_inputs();
             f.app->stage = Stage::Prepare;
             // load_inputs has to come first, since the stroke entry is a copy of the raw mask it
             // loads.
             f.app->prepare_state.brush_undo.push_back(*f.app->raw_mask);
             // A parameter entry waits on the redo stack, yet redo stays off: that stack is
             // offered in Unroll, not in Prepare.
             f.app->redo.push_back(Params::defaults());
         },
         kOn, kOn, kUndoBrush, kRedoOff, false},
        {"prepare, several photographs: undo of the selected one",
         [](AppHarness& f) {
             f.app->source_kind = SourceKind::Photographs;
             f.app->workflow().state.photos = photos_named({"/p/a.jpg", "/p/b.jpg"});
             // The selection counts from 0, so 1 is /p/b.jpg, the photograph named by the undo
             // entry below. That match turns undo on.
             f.app->workflow().state.selected = 1;
             f.app->workflow().state.mask_undo.push_back(undo_entry("/p/b.jpg"));
             f.app->stage = Stage::Prepare;
         },
         kOn, kUnrollOff, kUndoBrush, kRedoOff, false},
        {"prepare, several photographs: undo entries of another one",
         [](AppHarness& f) {
             f.app->source_kind = SourceKind::Photographs;
             f.app->workflow().state.photos = photos_named({"/p/a.jpg", "/p/b.jpg"});
             // Now 0 selects /p/a.jpg while the entry belongs to /p/b.jpg, so there is nothing to
             // undo for the photograph on view.
             f.app->workflow().state.selected = 0;
             f.app->workflow().state.mask_undo.push_back(undo_entry("/p/b.jpg"));
             // A filled brush stack makes the row stricter: while several photographs are being
             // worked on, undo must not fall back to it.
             f.app->prepare_state.brush_undo.push_back(Texture::create(1, 1, {0, 0, 0, 255}));
             f.app->stage = Stage::Prepare;
         },
         kOn, kUnrollOff, kUndoOff, kRedoOff, false},
        {"prepare, several photographs: selection beyond the list",
         [](AppHarness& f) {
             f.app->source_kind = SourceKind::Photographs;
             f.app->workflow().state.photos = photos_named({"/p/a.jpg"});
             // Index 3 in a list of one. The lookup has to give "nothing to undo" here, neither
             // reading past the end nor settling for the entry of the only photograph.
             f.app->workflow().state.selected = 3;
             f.app->workflow().state.mask_undo.push_back(undo_entry("/p/a.jpg"));
             f.app->stage = Stage::Prepare;
         },
         kOn, kUnrollOff, kUndoOff, kRedoOff, false},
        {"prepare, accepted stitch uses the brush stack",
         [](AppHarness& f) {
             f.load_inputs();
             f.app->source_kind = SourceKind::Photographs;
             // Once the stitch is accepted, the brush stack decides about undo even though the
             // source is still photographs.
             f.app->workflow().state.accepted = true;
             f.app->prepare_state.brush_undo.push_back(*f.app->raw_mask);
             f.app->stage = Stage::Prepare;
         },
         kOn, kOn, kUndoBrush, kRedoOff, false},
        {"unroll with undo and redo entries",
         [](AppHarness& f) {
             f.load_inputs();
             f.app->stage = Stage::Unroll;
             f.app->undo.push_back(Params::defaults());
             f.app->redo.push_back(Params::defaults());
         },
         kOn, kOn, kUndoParams, kRedoOn, false},
        {"unroll during an optimisation",
         [](AppHarness& f) {
             f.load_inputs();
             f.app->stage = Stage::Unroll;
             f.app->undo.push_back(Params::defaults());
             f.app->redo.push_back(Params::defaults());
             // Both stacks are filled as in the row before, so only this flag can turn undo and
             // redo off. It also makes the bar busy.
             f.app->optimising = true;
         },
         kOn, kOn, kUndoOff, kRedoOff, true},
        {"unroll during an animation preview",
         [](AppHarness& f) {
             f.load_inputs();
             f.app->stage = Stage::Unroll;
             f.app->undo.push_back(Params::defaults());
             f.app->redo.push_back(Params::defaults());
             // A default Playback is enough to block undo and redo, but unlike an optimisation it
             // does not count as busy.
             f.app->playback = Playback{};
         },
         kOn, kOn, kUndoOff, kRedoOff, false},
        {"source stage with undo entries",
         [](AppHarness& f) {
             f.load_inputs();
             // No stage is set, so the row relies on the application still being in Source, where
             // filled stacks are not offered.
             f.app->undo.push_back(Params::defaults());
             f.app->redo.push_back(Params::defaults());
         },
         kOn, kOn, kUndoOff, kRedoOff, false},
        {"a render in flight", [](AppHarness& f) { f.app->rendering = true; }, kPrepareOff, kUnrollOff, kUndoOff,
         kRedoOff, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness f;
        c.setup(f);
        // The Source tab has no column in the table because it must be open in every state.
        EXPECT_EQ(top_bar::tab(*f.app, Stage::Source), kOn);
        EXPECT_EQ(top_bar::tab(*f.app, Stage::Prepare), c.prepare);
        EXPECT_EQ(top_bar::tab(*f.app, Stage::Unroll), c.unroll);
        EXPECT_EQ(top_bar::undo(*f.app), c.undo);
        EXPECT_EQ(top_bar::redo(*f.app), c.redo);
        EXPECT_EQ(top_bar::busy(*f.app), c.busy);
    }
}

TEST(TopBar, AFreshApplicationStartsInSource) {
    AppHarness f;
    EXPECT_EQ(f.app->stage, Stage::Source);
    EXPECT_FALSE(top_bar::busy(*f.app));
}

TEST(TopBar, RedoMovesTheNewestEntryAndAnchorsIt) {
    AppHarness f;
    f.load_inputs();
    f.app->stage = Stage::Unroll;
    Params older = Params::defaults();
    older.rotation = 1;
    Params newest = Params::defaults();
    newest.rotation = 2;
    // The back of the vector is the newest entry. The rotations 1 and 2 tell the two apart, so
    // taking from the wrong end would show.
    f.app->redo = {older, newest};
    // Copied before the jump, which overwrites the parameters; the copy is what must turn up on
    // the undo stack.
    const Params current = f.app->params;

    top_bar::redo_here(*f.app);
    EXPECT_EQ(f.app->params, newest);
    // The anchor has to move along with the parameters, so that the next frame sees no difference
    // to record.
    EXPECT_EQ(f.app->undo_anchor, newest);
    ASSERT_EQ(f.app->redo.size(), 1u);
    ASSERT_EQ(f.app->undo.size(), 1u);
    EXPECT_EQ(f.app->undo.back(), current);
    // Runs one frame, in which a parameter change could be recorded; the undo stack must stay at
    // one entry.
    f.frame();
    EXPECT_EQ(f.app->undo.size(), 1u) << "the jump is not recorded as a new change";
    EXPECT_EQ(f.app->redo.size(), 1u);

    // One entry, with rotation 1, is still on the redo stack. A click that wrongly took effect
    // would therefore change the parameters and be noticed.
    f.app->stage = Stage::Prepare;
    top_bar::redo_here(*f.app);
    EXPECT_EQ(f.app->params, newest) << "outside Unroll a click does nothing";
    f.app->stage = Stage::Unroll;
    f.app->optimising = true;
    top_bar::redo_here(*f.app);
    EXPECT_EQ(f.app->params, newest) << "nor during an optimisation";
}

// Returns a reference into the given vector, valid only as long as that vector. Passing a
// temporary works when the result is used within the same expression, as some checks below do, but
// the reference must not be kept.
const menus::Entry& entry(const std::vector<menus::Entry>& entries, menus::Action action) {
    for (const auto& e : entries)
        if (e.action == action) return e;
    // A missing action ends the test as failed, as there is no entry to refer to.
    throw std::logic_error("no such entry");
}

// The hover pointer may be null, and a std::string must not be built from null. Null and empty
// become the same here, so checks that no hover exists compare the pointer itself.
std::string hover(const menus::Entry& e) { return e.hover ? e.hover : ""; }

TEST(Menus, EntriesInOrderWithTheirShortcuts) {
    AppHarness f;
    std::vector<std::string> file, exp;
    // Separator, label and shortcut are joined into one string, so a single comparison covers all
    // three and the order. An entry without a shortcut ends in a blank, as in "About and shortcuts
    // ".
    for (const auto& e : menus::file_entries(*f.app))
        file.push_back(std::string(e.separator_before ? "| " : "") + e.label + " " + (e.shortcut ? e.shortcut : ""));
    for (const auto& e : menus::export_entries(*f.app))
        exp.push_back(std::string(e.separator_before ? "| " : "") + e.label + " " + (e.shortcut ? e.shortcut : ""));
    EXPECT_EQ(file, (std::vector<std::string>{"New Ctrl+N", "Open… Ctrl+O", "Save Ctrl+S", "Save as… Ctrl+Shift+S",
                                              "| About and shortcuts "}));
    EXPECT_EQ(exp, (std::vector<std::string>{"Unrolled image (PNG)… Ctrl+E", "Distortion maps… ",
                                             "Prepared mask (PNG)… ", "Cylindrical unrolling (PNG)… ",
                                             "| Copy as CLI command "}));
}

TEST(Menus, EnabledStatesAndHoverTexts) {
    using A = menus::Action;
    const std::string save_hover = "A project stores the mask and the cylindrical unrolling. Create them first.";
    {
        SCOPED_TRACE("nothing loaded");
        AppHarness f;
        const auto file = menus::file_entries(*f.app);
        EXPECT_TRUE(entry(file, A::New).enabled);
        EXPECT_TRUE(entry(file, A::Open).enabled);
        EXPECT_EQ(hover(entry(file, A::Open)), "Open a project, images or a 3D model");
        EXPECT_FALSE(entry(file, A::Save).enabled);
        EXPECT_EQ(hover(entry(file, A::Save)), save_hover);
        EXPECT_FALSE(entry(file, A::SaveAs).enabled);
        EXPECT_EQ(hover(entry(file, A::SaveAs)), save_hover);
        EXPECT_TRUE(entry(file, A::About).enabled);
        for (const auto& e : menus::export_entries(*f.app)) EXPECT_FALSE(e.enabled) << e.label;
        const auto exp = menus::export_entries(*f.app);
        EXPECT_EQ(hover(entry(exp, A::ExportImage)), "Available once mask and unrolling are prepared.");
        EXPECT_EQ(hover(entry(exp, A::ExportMaps)), "Turn on the distortion maps in the Unroll step first.");
    }
    {
        SCOPED_TRACE("loaded, not prepared");
        AppHarness f;
        // This gives a raw mask and an unrolling but no prepared mask. Exporting the unrolling and
        // copying the command already work, while the image and the mask have to wait.
        f.load_inputs();
        const auto file = menus::file_entries(*f.app);
        EXPECT_TRUE(entry(file, A::Save).enabled);
        EXPECT_EQ(entry(file, A::Save).hover, nullptr);
        const auto exp = menus::export_entries(*f.app);
        EXPECT_FALSE(entry(exp, A::ExportImage).enabled);
        EXPECT_FALSE(entry(exp, A::ExportMask).enabled);
        EXPECT_TRUE(entry(exp, A::ExportUnrolling).enabled);
        EXPECT_TRUE(entry(exp, A::CopyCommand).enabled);
    }
    {
        SCOPED_TRACE("prepared, parameters invalid");
        AppHarness f;
        f.load_inputs();
        f.app->rebuild_prepared();
        EXPECT_TRUE(entry(menus::export_entries(*f.app), A::ExportImage).enabled);
        EXPECT_TRUE(entry(menus::export_entries(*f.app), A::ExportMask).enabled);
        // Top and bottom together crop 0.7 + 0.7 = 1.4, more than the whole, which makes the
        // parameters invalid. Image export closes, but mask export stays open because the prepared
        // mask is unaffected.
        f.app->params.crop.top = 0.7;
        f.app->params.crop.bottom = 0.7;
        // Entries are fetched again because a list shows the state at the time it was built.
        const auto exp = menus::export_entries(*f.app);
        EXPECT_FALSE(entry(exp, A::ExportImage).enabled);
        EXPECT_EQ(hover(entry(exp, A::ExportImage)), "Available once mask and unrolling are prepared.");
        EXPECT_TRUE(entry(exp, A::ExportMask).enabled);
        EXPECT_FALSE(entry(exp, A::ExportMaps).enabled);
    }
    {
        SCOPED_TRACE("a render with maps arrived");
        AppHarness f;
        // Maps in the last render are enough to enable their export, even with no inputs loaded.
        f.app->last_render.distortion_maps.push_back(Canvas::create(2, 2));
        const auto exp = menus::export_entries(*f.app);
        EXPECT_TRUE(entry(exp, A::ExportMaps).enabled);
        EXPECT_EQ(entry(exp, A::ExportMaps).hover, nullptr);
    }
}

TEST(Menus, ThemeEntriesShowTheCurrentPreferenceAndSetIt) {
    AppHarness f;
    // Joins the labels of all selected entries, so two selected at once or none at all also fail
    // the comparison with a single label.
    auto selected = [&] {
        std::string out;
        for (const auto& e : menus::theme_entries(f.app->theme))
            if (e.selected) out += e.label;
        return out;
    };
    EXPECT_EQ(selected(), "Follow the system");
    // A theme choice takes effect at once and returns nothing, since a returned text is meant for
    // the clipboard.
    EXPECT_FALSE(menus::choose(*f.app, menus::Action::ThemeDark));
    EXPECT_EQ(f.app->theme, ThemePreference::Dark);
    EXPECT_EQ(selected(), "Dark");
    menus::choose(*f.app, menus::Action::ThemeLight);
    EXPECT_EQ(selected(), "Light");
    menus::choose(*f.app, menus::Action::ThemeSystem);
    EXPECT_EQ(selected(), "Follow the system");
}

TEST(Menus, ChoosingAnEntry) {
    {
        SCOPED_TRACE("About");
        AppHarness f;
        menus::choose(*f.app, menus::Action::About);
        EXPECT_TRUE(f.app->about_open);
    }
    {
        SCOPED_TRACE("copy: the command for the clipboard and a plain notice");
        AppHarness f;
        f.load_inputs(Path("/d/m.png"), Path("/d/u.png"));
        // The command is handed back as text for the caller to put on the clipboard; choose itself
        // adds the notice.
        const auto text = menus::choose(*f.app, menus::Action::CopyCommand);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, f.app->cli_command());
        EXPECT_EQ(f.notices(), std::vector<std::string>{"I: CLI command copied to the clipboard."});
    }
    {
        SCOPED_TRACE("disabled entries do nothing");
        AppHarness f;
        // With nothing loaded, all five export actions are disabled. Choosing one anyway, as a
        // shortcut might, must return no text, show no notice and start no export.
        for (auto a : {menus::Action::CopyCommand, menus::Action::ExportMaps, menus::Action::ExportMask,
                       menus::Action::ExportUnrolling, menus::Action::ExportImage}) {
            EXPECT_FALSE(menus::choose(*f.app, a));
        }
        EXPECT_TRUE(f.app->toasts.empty());
        EXPECT_TRUE(f.app->exports.empty());
    }
}

TEST(WindowState, GeometryAndThemeReadBack) {
    // Geometry and theme are read independently, so a bad line loses only its own value. In "10 20
    // 0 920" the zero width drops the whole geometry but keeps the dark theme, and "theme dark
    // extra" drops the theme but keeps the geometry. Negative positions such as -5 are accepted.
    const struct {
        const char* text;
        WindowState state;
    } cases[] = {
        {"10 20 1480 920\ntheme dark\n", {WindowGeometry{10, 20, 1480, 920}, ThemePreference::Dark}},
        {"-5 0 800 600\ntheme light\n", {WindowGeometry{-5, 0, 800, 600}, ThemePreference::Light}},
        {"1 2 3 4\ntheme system\n", {WindowGeometry{1, 2, 3, 4}, ThemePreference::System}},
        {"10 20 1480 920\n", {WindowGeometry{10, 20, 1480, 920}, std::nullopt}},
        {"10 20 0 920\ntheme dark\n", {std::nullopt, ThemePreference::Dark}},
        {"garbage\ntheme purple\n", {std::nullopt, std::nullopt}},
        {"", {std::nullopt, std::nullopt}},
        {"1 2 3 4\ntheme dark extra\n", {WindowGeometry{1, 2, 3, 4}, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text), c.state) << c.text;
    // Writes and reads back each preference, with a negative y of -8, so the writer and the parser
    // cannot drift apart.
    for (auto t : {ThemePreference::System, ThemePreference::Light, ThemePreference::Dark}) {
        const WindowGeometry g{7, -8, 900, 700};
        EXPECT_EQ(parse_window_state(window_state_text(g, t)), (WindowState{g, t}));
    }
}

}  // namespace
}  // namespace ostrel::gui
