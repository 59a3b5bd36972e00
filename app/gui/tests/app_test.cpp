// The application object's start-up and frame-loop decisions, with a fake
// window and a test playing the worker.

#include "ostrel/gui/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_harness.hpp"
#include "ostrel/app/io.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;
using testing::FakePlatform;

// Drives the application object one frame at a time, with each test playing both the user and the
// worker. Setting fields on h.app stands for an edit, frame() lets the app react to it, and its
// first argument says whether the pointer is held. sent() hands over the requests queued since the
// last call and empties the queue, so each count covers only the frames in between. Replies put
// into h.replies are picked up by the next frame.
TEST(FrameLoop, DraggingSendsInteractiveRequestsAndReleaseOneFullOneWithOneUndoStep) {
    AppHarness h;
    h.with_inputs_in_unroll();
    h.frame();
    auto first = h.sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0].interactive);
    EXPECT_EQ(first[0].seq, 1u);

    // Three different values over three held frames give three requests. The extra held frame
    // repeats 0.4 and must add none, which is why three are expected below, not four.
    for (double a : {0.3, 0.35, 0.4}) {
        h.app->params.interpolation_factor = a;
        h.frame(true);
    }
    h.frame(true);  // unchanged while held: nothing new
    auto held = h.sent();
    ASSERT_EQ(held.size(), 3u);
    for (const auto& r : held) EXPECT_TRUE(r.interactive);
    EXPECT_TRUE(h.app->undo.empty());

    // The first released frame sends the full request. The second shows that it is not sent again
    // while nothing changes.
    h.frame(false);
    h.frame(false);
    auto released = h.sent();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_FALSE(released[0].interactive);
    EXPECT_EQ(released[0].params.interpolation_factor, 0.4);
    ASSERT_EQ(h.app->undo.size(), 1u);
    // The undo entry is the value from before the drag, the default 0.25. The values passed on the
    // way, 0.3 and 0.35, must not become undo steps.
    EXPECT_EQ(h.app->undo[0].interpolation_factor, 0.25);
    EXPECT_TRUE(h.app->rendering);
}

TEST(FrameLoop, InteractiveNeverReplacesAFullRequestOfTheSameParameters) {
    AppHarness h;
    h.with_inputs_in_unroll();
    h.frame();
    h.frame(true);
    // This call also empties the queue, so the count after the flag change covers only the request
    // that the flag caused.
    EXPECT_TRUE(h.sent().size() == 1u);
    h.app->view.distortion_enabled = true;  // a different flag asks again
    h.frame();
    EXPECT_EQ(h.sent().size(), 1u);
}

TEST(FrameLoop, NoRequestOutsideUnrollOrForInvalidParameters) {
    AppHarness h;
    h.with_inputs_in_unroll();
    h.app->stage = Stage::Prepare;
    h.frame();
    EXPECT_TRUE(h.sent().empty());
    h.app->stage = Stage::Unroll;
    // The stage is back on Unroll here, so the impossible crop, 0.7 off both ends, is the only
    // thing left to hold the request back.
    h.app->params.crop.top = 0.7;
    h.app->params.crop.bottom = 0.7;
    h.frame();
    EXPECT_TRUE(h.sent().empty());
    EXPECT_FALSE(h.app->rendering);
}

TEST(FrameLoop, UndoListKeepsTheNewest200) {
    AppHarness h;
    // Each released frame with a new rotation pushes the value before it, so 201 edits push 0,
    // 0.001 and so on up to 0.2. That is one more than the limit, and the oldest entry, 0, falls
    // out.
    for (int i = 1; i <= 201; ++i) {
        h.app->params.rotation = i * 0.001;
        h.frame();
    }
    ASSERT_EQ(h.app->undo.size(), kMaxUndo);
    EXPECT_EQ(h.app->undo.front().rotation, 0.001);
    EXPECT_EQ(h.app->undo.back().rotation, 0.2);
}

TEST(FrameLoop, OnlyTheReplyToTheLatestRequestClearsRendering) {
    AppHarness h;
    h.with_inputs_in_unroll();
    h.frame();
    h.app->params.rotation = 0.5;
    h.frame();
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 2u);
    worker::ContourCache cache;
    // The answer carries the seq of the request it belongs to, which is how the app tells a late
    // answer from the current one. ASSERT_TRUE leaves only this lambda, so a failed render sends
    // no reply and the checks after it fail too.
    auto reply = [&](const RenderRequest& r) {
        auto out = worker::render(r, cache);
        ASSERT_TRUE(out) << out.error();
        h.replies->send(RenderReply{r.seq, std::move(out)});
    };
    reply(sent[0]);
    h.frame();
    // The first answer is out of date but still gives the user a picture. The newer request is
    // unanswered, so rendering has to stay set.
    EXPECT_TRUE(h.app->rendering);
    EXPECT_TRUE(h.app->result_image.handle.has_value());
    reply(sent[1]);
    h.frame();
    EXPECT_FALSE(h.app->rendering);
    EXPECT_EQ(h.app->last_render.params->rotation, 0.5);

    // Any failure clears it and is kept for the view.
    h.app->params.rotation = 0.7;
    h.frame();
    // The two earlier requests were already taken from the queue, so at(0) is the one for rotation
    // 0.7. Its seq must match the latest request for the failure to clear rendering.
    h.replies->send(RenderReply{h.sent().at(0).seq, std::unexpected(std::string("invalid mask: x"))});
    h.frame();
    EXPECT_FALSE(h.app->rendering);
    EXPECT_EQ(h.app->render_error, "invalid mask: x");
}

TEST(FrameLoop, OptimisationReplyReplacesOnlyTheSearchedFields) {
    AppHarness h;
    h.app->stage = Stage::Unroll;
    h.app->optimising = true;
    h.app->optimisation = std::make_shared<OptimizeProgress>();
    h.app->params.rotation = 0.4;  // changed while the optimisation ran
    OptimizeResult r;
    r.params.interpolation_factor = 0.6;
    r.params.uniformity = Uniformity::beta_u(0.2);
    r.params.radius_factor = 3.0;
    // This differs from the 0.4 the user set meanwhile. If the reply were copied as a whole, the
    // rotation would jump back to 0.
    r.params.rotation = 0.0;
    r.evaluations = 42;
    r.objective = 0.123456;
    h.replies->send(OptimiseReply{r});
    h.frame();
    EXPECT_FALSE(h.app->optimising);
    EXPECT_FALSE(h.app->optimisation);
    EXPECT_EQ(h.app->params.interpolation_factor, 0.6);
    EXPECT_EQ(h.app->params.uniformity, Uniformity::beta_u(0.2));
    EXPECT_EQ(h.app->params.radius_factor, 3.0);
    EXPECT_EQ(h.app->params.rotation, 0.4);
    ASSERT_EQ(h.app->toasts.size(), 1u);
    // The objective is shown with four decimals, so 0.123456 reads 0.1235.
    EXPECT_EQ(h.app->toasts[0].text, "Optimised in 42 evaluations (objective 0.1235).");
    EXPECT_EQ(h.app->undo.size(), 1u);  // one undo step

    // Cancelled: the result is discarded, whatever it was.
    h.app->optimising = true;
    h.app->optimisation = std::make_shared<OptimizeProgress>();
    // The flag is set on the shared progress object before the reply is handled. The app looks at
    // it when the reply arrives, so even a finished result of 0.9 is dropped.
    h.app->optimisation->cancel = true;
    r.params.interpolation_factor = 0.9;
    h.replies->send(OptimiseReply{r});
    h.frame();
    EXPECT_EQ(h.app->params.interpolation_factor, 0.6);
    EXPECT_EQ(h.app->toasts.back().text, "Optimisation cancelled.");
}

TEST(FrameLoop, ThreeDroppedImagesGoToTheMultiViewWorkflow) {
    AppHarness h;
    FrameInput in;
    in.dropped = {"c.tif", "a.JPG", "b.png"};
    // Called directly because the frame input has to carry the dropped files. The photographs are
    // expected in name order, not drop order, and the upper-case JPG ending is accepted.
    h.app->begin_frame(in);
    h.app->end_frame(in);
    EXPECT_TRUE(h.app->toasts.empty());
    const auto& photos = h.app->workflow().state.photos;
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(photos[0].path, "a.JPG");
    EXPECT_EQ(photos[1].path, "b.png");
    EXPECT_EQ(photos[2].path, "c.tif");
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
}

TEST(FrameLoop, TitleIsSentOnlyWhenItChanges) {
    AppHarness h;
    h.frame();
    h.frame();
    h.frame();
    // The fake platform records each title it is given, so three frames with one entry means two
    // frames sent nothing.
    EXPECT_EQ(h.platform.titles, std::vector<std::string>{"Ostrel2"});
}

TEST(Shortcuts, ShiftCombinationsAreTakenFirstAndConsumed) {
    // The second field is Ctrl and the third Shift. Z with both must be matched as redo before
    // plain Ctrl+Z is tried, or it would count as undo.
    std::vector<KeyPress> keys{{'Z', true, true, false}, {'S', true, false, false}, {'Q', true, false, false},
                               {'E', false, false, false}};
    const Shortcuts s = OstrelApp::shortcuts(keys);
    EXPECT_TRUE(s.redo);
    EXPECT_FALSE(s.undo);
    EXPECT_TRUE(s.save);
    EXPECT_FALSE(s.save_as);
    EXPECT_FALSE(s.export_image);  // no Ctrl
    // Matched presses are removed from the list passed in. Four go in, redo and save are taken,
    // and Q and the bare E remain.
    ASSERT_EQ(keys.size(), 2u);   // the unmatched presses stay for the widgets
    EXPECT_EQ(keys[0].key, 'Q');
}

TEST(Shortcuts, CtrlShiftZRedoesAndCtrlZUndoesInUnroll) {
    AppHarness h;
    h.app->stage = Stage::Unroll;
    h.app->params.interpolation_factor = 0.3;
    h.frame();
    h.app->params.interpolation_factor = 0.4;
    h.frame();
    // The undo list holds 0.25 and 0.3 at this point. Undo restores 0.3 and moves 0.4 to the redo
    // list; the redo that follows puts both lists back, hence two entries and an empty redo list.
    h.frame(false, {{'Z', true, false, false}});
    EXPECT_EQ(h.app->params.interpolation_factor, 0.3);
    h.frame(false, {{'Z', true, true, false}});
    EXPECT_EQ(h.app->params.interpolation_factor, 0.4);
    EXPECT_EQ(h.app->undo.size(), 2u);
    EXPECT_TRUE(h.app->redo.empty());
    // Redo outside Unroll does nothing.
    h.frame(false, {{'Z', true, false, false}});
    // The undo just before left 0.4 waiting in the redo list. The value staying at 0.3 therefore
    // shows that the stage blocks the shortcut, not an empty list.
    h.app->stage = Stage::Prepare;
    h.frame(false, {{'Y', true, false, false}});
    EXPECT_EQ(h.app->params.interpolation_factor, 0.3);
}

TEST(Startup, OptionsInTheirOrder) {
    Options o;
    Params p;
    p.rotation = 0.25;
    o.params = p;
    o.overlay = 9;
    o.stage = "unroll";  // without inputs: stays on Source
    o.theme = true;
    AppHarness h(o);
    EXPECT_EQ(h.app->params, p);
    // The anchor is what the next undo step is measured from. It has to start at the given
    // parameters, or loading them would count as an edit.
    EXPECT_EQ(h.app->undo_anchor, p);
    EXPECT_TRUE(h.app->view.distortion_enabled);
    // An overlay of 9 is limited to 4, and asking for an overlay also turns the distortion view
    // on.
    EXPECT_EQ(h.app->view.overlay, 4u);
    EXPECT_EQ(h.app->stage, Stage::Source);
    EXPECT_EQ(h.app->theme, ThemePreference::Dark);
    EXPECT_FALSE(h.app->close_confirmed);
    EXPECT_TRUE(h.app->keep_widget_memory());
    EXPECT_FALSE(h.app->is_dirty());
}

TEST(GpuImageSlot, CreatedOnceThenReplacedInPlace) {
    FakePlatform platform;
    GpuImage slot;
    // Four bytes a pixel: 4 bytes for the 1 x 1 image and 24 for the 3 x 2 one.
    const std::vector<std::uint8_t> one(4, 255), more(3 * 2 * 4, 7);
    GpuImage::set(slot, platform, "result", one.data(), 1, 1);
    ASSERT_TRUE(slot.handle);
    // Copied out because clear() empties the slot, and the id is still needed to check what was
    // freed.
    const auto id = *slot.handle;
    EXPECT_EQ(slot.width, 1u);
    GpuImage::set(slot, platform, "result", more.data(), 3, 2);
    EXPECT_EQ(slot.handle, id);
    EXPECT_EQ(platform.next_id, 1u);  // no second texture
    EXPECT_EQ(slot.width, 3u);
    EXPECT_EQ(slot.height, 2u);
    slot.clear(platform);
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(platform.freed, std::vector<std::uint64_t>{id});
}

TEST(Theme, FollowingTheSystemReadsGtkTheme) {
    EXPECT_TRUE(dark_theme(ThemePreference::System, "Adwaita:dark"));
    EXPECT_FALSE(dark_theme(ThemePreference::System, "Adwaita"));
    // A null pointer stands for an unset variable and means light. The variable counts only when
    // following the system; Light and Dark ignore it.
    EXPECT_FALSE(dark_theme(ThemePreference::System, nullptr));
    EXPECT_FALSE(dark_theme(ThemePreference::Light, "Adwaita:dark"));
    EXPECT_TRUE(dark_theme(ThemePreference::Dark, nullptr));
}

TEST(Screenshot, TakenOnceAfterThirtyFramesWhenSettledThenWindowCloses) {
    // The process id keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("ostrel_gui_shot_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Options o;
    o.screenshot = dir / "s.png";
    AppHarness h(o);
    EXPECT_TRUE(h.app->close_confirmed);
    EXPECT_FALSE(h.app->keep_widget_memory());
    for (int i = 0; i < 30; ++i) h.frame();
    EXPECT_EQ(h.platform.screenshots, 0);
    // The thirty frames have passed, so only the running render can hold the screenshot back on
    // this frame.
    h.app->rendering = true;
    h.frame();
    EXPECT_EQ(h.platform.screenshots, 0);
    h.app->rendering = false;
    // Two settled frames follow but only one screenshot may be taken.
    h.frame();
    h.frame();
    EXPECT_EQ(h.platform.screenshots, 1);

    const std::vector<std::uint8_t> px{1, 2, 3, 255, 4, 5, 6, 255};
    h.app->screenshot_ready(px.data(), 2, 1);
    EXPECT_EQ(h.platform.closes, 1);
    auto back = io::load_rgba(dir / "s.png");
    ASSERT_TRUE(back);
    // PNG is lossless, so the bytes must come back exactly as they went in.
    EXPECT_EQ(back->data, px);

    EXPECT_FALSE(h.app->screenshot_error);

    // A format that cannot be written is kept for the run's end, which
    // fails with it, and the window still closes.
    h.app->options.screenshot = dir / "s.jpg";
    h.app->screenshot_ready(px.data(), 2, 1);
    ASSERT_TRUE(h.app->screenshot_error);
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves its ending free.
    EXPECT_EQ(h.app->screenshot_error->rfind("screenshot failed: cannot write " + (dir / "s.jpg").string(), 0), 0u)
        << *h.app->screenshot_error;
    EXPECT_EQ(h.platform.closes, 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::gui
