// The working state and the commands of the application object: inputs and
// undo, New and the stage changes, playback and optimisation, change
// tracking, file roles and dialogs, notices and the unsaved-changes answers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "fake_dialog.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/core/json.hpp"
#include "ostrel/gui/change_tracking.hpp"
#include "ostrel/gui/dialogs.hpp"
#include "ostrel_test/files.hpp"

namespace ostrel::gui {
namespace {

using testing::AppHarness;

using testing::photos_named;

using testing::undo_entry;
using namespace std::chrono_literals;

// Each call builds a new 120 by 160 mask, so a test can change its copy without touching the one
// another call returned. The pixels are moved out of m and its sizes are plain numbers, so reading
// them in the same call is fine.
Texture vase() {
    auto m = ostrel_test::vase_mask(120, 160);
    return Texture::create(m.width, m.height, std::move(m.rgba));
}

// A vase mask and a small unrolling: work that can be saved.
void load_work(AppHarness& h) {
    // Both setters raise input_edits by one, and the fingerprint contains that count. An app
    // filled this way is therefore dirty until the test stores a new saved_fingerprint. Both
    // images are given without a path.
    h.app->set_raw_mask(vase(), std::nullopt);
    h.app->set_texture(ostrel_test::pattern_texture(8, 8), std::nullopt);
}

// An image of flat colours: `colours` distinct ones, each on a run of 97
// pixels so that every sample of the role guess sees a new one.
Texture flat_colours(std::size_t colours) {
    // The image is one row: two colours make 2 * 97 = 194 pixels, with pixels 0 to 96 in the first
    // colour and 97 to 193 in the second. The fill value 255 also serves as the alpha, which the
    // loop leaves alone.
    const std::size_t n = colours * 97;
    std::vector<std::uint8_t> px(n * 4, 255);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::uint8_t>(i / 97);
        // Red wraps in eight bits from the eighth colour on (7 * 40 = 280 becomes 24), but green
        // holds the index itself, so up to 256 colours stay distinct. Five colours have the reds
        // 0, 40, 80, 120 and 160.
        px[i * 4] = static_cast<std::uint8_t>(c * 40);
        px[i * 4 + 1] = c;
        px[i * 4 + 2] = 0;
    }
    return Texture::create(n, 1, std::move(px));
}

// ASSERT_TRUE inside a helper returns from the helper alone. A failed write is recorded as a
// failure, but the calling test goes on without the file.
void write_png(const std::filesystem::path& path, const Texture& t) {
    ASSERT_TRUE(io::save_rgba(path, io::RgbaView{t.data.data(), t.width, t.height}));
}

// Everything but the interpolation factor stays at its default, so two keyframes made here differ
// in alpha and duration alone. The duration is in seconds.
Keyframe keyframe(double alpha, double duration) {
    Keyframe k;
    k.params = Params::defaults();
    k.params.interpolation_factor = alpha;
    k.duration = duration;
    return k;
}

// ---- Working inputs and undo -------------------------------------------

TEST(WorkingInputs, NewMaskEmptiesBrushUndoNewUnrollingDoesNot) {
    AppHarness h;
    h.app->set_raw_mask(vase(), std::nullopt);
    // The entry is pushed by hand, without a brush stroke, so it adds nothing to input_edits.
    h.app->prepare_state.brush_undo.push_back(vase());
    h.app->set_texture(ostrel_test::pattern_texture(8, 8), Path("u.png"));
    EXPECT_EQ(h.app->prepare_state.brush_undo.size(), 1u);
    EXPECT_EQ(h.app->texture_path, Path("u.png"));
    h.app->set_raw_mask(vase(), Path("m.png"));
    EXPECT_TRUE(h.app->prepare_state.brush_undo.empty());
    // Three setter calls make three edits: the mask, the unrolling and the second mask. Emptying
    // the brush undo is part of the last one and isn't counted apart.
    EXPECT_EQ(h.app->input_edits, 3u);
}

TEST(WorkingInputs, MaskWithoutProfilePublishesInputsWithErrorAndNoRenderFollows) {
    AppHarness h;
    // All bytes are zero, so the image has valid sizes but no silhouette from which a profile
    // could be taken.
    h.app->set_raw_mask(Texture::create(16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)), std::nullopt);
    h.app->set_texture(ostrel_test::pattern_texture(8, 8), std::nullopt);
    // The stage change needs both images but not a usable mask. It builds the inputs and stores
    // the reason for the failure beside them in mask_error, which is what must hold back the
    // render request.
    h.app->go_to(Stage::Unroll);
    ASSERT_TRUE(h.app->inputs);
    ASSERT_TRUE(h.app->mask_error);
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // text begins with this prefix. The rest of the message is left open.
    EXPECT_EQ(h.app->mask_error->rfind("invalid mask: ", 0), 0u) << *h.app->mask_error;
    // Two frames are run before the queue is read, so that a request sent one frame late would be
    // seen too.
    h.frame();
    h.frame();
    EXPECT_TRUE(h.jobs_sent().empty());
    EXPECT_FALSE(h.app->rendering);

    // A usable mask clears the error at the next rebuild.
    h.app->set_raw_mask(vase(), std::nullopt);
    // Setting the mask drops the old inputs but doesn't check the new image. The check is part of
    // the rebuild, so the test calls it here, as no stage change does.
    h.app->rebuild_prepared();
    EXPECT_FALSE(h.app->mask_error);
}

TEST(WorkingInputs, EveryRebuildIsANewRevisionAndEveryImageChangeDropsTheInputs) {
    AppHarness h;
    h.app->set_raw_mask(vase(), std::nullopt);
    h.app->rebuild_prepared();
    EXPECT_FALSE(h.app->inputs);  // no unrolling yet
    h.app->set_texture(ostrel_test::pattern_texture(8, 8), std::nullopt);
    h.app->rebuild_prepared();
    // The revision is copied before the second rebuild. Nothing changes between the two, so a
    // different number shows that the rebuild itself counts, not a change of the images.
    const auto first = h.app->input_revision;
    h.app->rebuild_prepared();
    EXPECT_NE(h.app->input_revision, first);
    // A rebuild takes its number from revision_counter, so right after one the two are equal.
    EXPECT_EQ(h.app->input_revision, h.app->revision_counter);
    EXPECT_EQ(h.app->inputs->texture, h.app->texture);  // shared, not copied

    // The three ways in which an image can change: a new mask, a new unrolling, and a mask painted
    // in place. The last replaces no image, so whoever writes to the pixels has to call
    // raw_mask_changed.
    const std::vector<std::pair<const char*, std::function<void(OstrelApp&)>>> changes{
        {"mask", [](OstrelApp& a) { a.set_raw_mask(vase(), std::nullopt); }},
        {"unrolling", [](OstrelApp& a) { a.set_texture(ostrel_test::pattern_texture(4, 4), std::nullopt); }},
        {"painted", [](OstrelApp& a) { a.raw_mask_changed(); }},
    };
    for (const auto& [what, change] : changes) {
        // The previous change dropped the inputs. They are built again so that each round starts
        // with something to lose, which the assertion after it confirms.
        h.app->rebuild_prepared();
        ASSERT_TRUE(h.app->inputs);
        const auto edits = h.app->input_edits;
        change(*h.app);
        EXPECT_FALSE(h.app->inputs) << what;
        EXPECT_EQ(h.app->input_edits, edits + 1) << what;
    }
}

TEST(WorkingInputs, UndoingABrushStepRestoresTheMaskAndDropsTheInputs) {
    AppHarness h;
    load_work(h);
    // A full copy, since the stroke below writes into the app's own pixels. The same copy is the
    // undo entry and the expected result.
    const Texture before = *h.app->raw_mask;
    h.app->prepare_state.brush_undo.push_back(before);
    // Flipping all the bits changes the byte whatever its value was, so the mask surely differs
    // from the copy.
    h.app->raw_mask->data[0] ^= 0xff;  // the stroke
    h.app->raw_mask_changed();
    // Built again after the stroke, so that the inputs missing at the end were dropped by the undo
    // and not by the stroke.
    h.app->rebuild_prepared();
    // undo_here picks what to undo by the stage. In Prepare, with a single mask, that is the last
    // brush step.
    h.app->stage = Stage::Prepare;
    const auto edits = h.app->input_edits;
    h.app->undo_here();
    EXPECT_EQ(h.app->raw_mask->data, before.data);
    EXPECT_FALSE(h.app->inputs);
    // The flag asks for the mask to be sent to the display again. Without it the canvas would go
    // on showing the stroke that was undone.
    EXPECT_TRUE(h.app->upload_mask);
    EXPECT_EQ(h.app->input_edits, edits + 1);
    EXPECT_TRUE(h.app->prepare_state.brush_undo.empty());
    h.app->undo_here();  // nothing left: nothing happens
    EXPECT_EQ(h.app->input_edits, edits + 1);
}

// Each case has something on both undo lists and then puts the app in a state where neither may be
// used. A wrong undo would show as changed parameters, a shorter list or one more edit.
TEST(WorkingInputs, UndoThatMustDoNothing) {
    struct Case {
        const char* what;
        std::function<void(OstrelApp&)> setup;
    };
    const std::vector<Case> cases{
        {"Source stage", [](OstrelApp& a) { a.stage = Stage::Source; }},
        {"Unroll while playing",
         [](OstrelApp& a) {
             a.stage = Stage::Unroll;
             // The playback is written out by hand: start time, frame rate, two frames, and the
             // parameters to return to.
             a.playback = Playback{Clock::now(), 24.0, {a.params, a.params}, a.params};
         }},
        {"Unroll while optimising",
         [](OstrelApp& a) {
             a.stage = Stage::Unroll;
             a.optimising = true;
         }},
        {"multi-view Prepare, photograph without entries",
         [](OstrelApp& a) {
             a.stage = Stage::Prepare;
             a.source_kind = SourceKind::Photographs;
             a.workflow().state.photos = photos_named({"a.jpg", "b.jpg"});
             // Index 1 is b.jpg, while the one undo entry belongs to a.jpg. An undo must not reach
             // over to a photograph that isn't selected, nor fall back to the brush list of the
             // single mask.
             a.workflow().state.selected = 1;
             a.workflow().state.mask_undo.push_back(undo_entry("a.jpg"));
         }},
    };
    for (const Case& c : cases) {
        AppHarness h;
        h.app->set_raw_mask(vase(), std::nullopt);
        h.app->prepare_state.brush_undo.push_back(flat_colours(1));
        // The undo list holds the defaults, with a factor of 0.25, while the current factor is
        // 0.6. An undo that ran by mistake would therefore move the parameters visibly.
        h.app->undo = {Params::defaults()};
        h.app->params.interpolation_factor = 0.6;
        c.setup(*h.app);
        // The copies are taken after the setup, so whatever the setup changed is not blamed on the
        // undo.
        const Params params = h.app->params;
        const auto edits = h.app->input_edits;
        h.app->undo_here();
        EXPECT_EQ(h.app->params, params) << c.what;
        EXPECT_EQ(h.app->undo.size(), 1u) << c.what;
        EXPECT_EQ(h.app->prepare_state.brush_undo.size(), 1u) << c.what;
        EXPECT_EQ(h.app->input_edits, edits) << c.what;
    }
}

// Steps are recorded by the frame, which notices that the parameters have changed. An undo or a
// redo changes them too, so the frame has to tell its own changes from the user's, or each undo
// would add a new step.
TEST(WorkingInputs, UndoAndRedoThroughTheFrameLoopNeverRecordThemselves) {
    AppHarness h;
    h.app->stage = Stage::Unroll;
    ASSERT_EQ(h.app->params.interpolation_factor, 0.25);
    // Each edit followed by a frame records the value before it. After both, the undo list holds
    // 0.25 and 0.3, and the current factor is 0.4.
    h.app->params.interpolation_factor = 0.3;
    h.frame();
    h.app->params.interpolation_factor = 0.4;
    h.frame();
    const KeyPress undo{'Z', true, false, false};
    // The two key presses differ in one flag alone, the second, and this is what turns undo into
    // redo.
    const KeyPress redo{'Z', true, true, false};
    // The first undo goes from 0.4 to 0.3 and the second from 0.3 to 0.25. The redo list then
    // holds 0.4 and 0.3, and one redo brings back 0.3.
    h.frame(false, {undo});
    h.frame(false, {undo});
    EXPECT_EQ(h.app->params.interpolation_factor, 0.25);
    EXPECT_TRUE(h.app->undo.empty());
    EXPECT_EQ(h.app->redo.size(), 2u);
    h.frame(false, {redo});
    EXPECT_EQ(h.app->params.interpolation_factor, 0.3);
    EXPECT_EQ(h.app->undo.size(), 1u);
    EXPECT_EQ(h.app->redo.size(), 1u);
    h.frame();  // a plain frame records nothing
    EXPECT_EQ(h.app->undo.size(), 1u);
    // A new edit after an undo starts another line of history. The 0.4 still waiting on the redo
    // list is dropped, and 0.3, the value before this edit, goes on the undo list.
    h.app->params.interpolation_factor = 0.5;
    h.frame();
    EXPECT_TRUE(h.app->redo.empty());
    EXPECT_EQ(h.app->undo.back().interpolation_factor, 0.3);
}

// ---- New, stages, playback, optimisation ---------------------------------

TEST(Commands, NewResetsItsListAndKeepsTheRest) {
    AppHarness h;
    h.with_inputs_in_unroll();
    h.frame();
    h.app->mask_path = Path("m.png");
    h.app->project_path = Path("vase.ostrel");
    // The change and the frame after it put a real step on the undo list. The redo list can't be
    // filled the same way without emptying the other, so it is set by hand.
    h.app->params.rotation = 0.3;
    h.frame();
    h.app->redo = {h.app->params};
    h.app->mask_prep.center = 0.4;
    h.app->view.show_scale = true;
    h.app->animation = Animation{12.0, {keyframe(0.2, 1.0)}};
    h.app->prepare_state.brush_size = 7.0f;
    h.app->prepare_state.brush_undo.push_back(vase());
    h.app->unroll_canvas = CanvasState{3.0f, {5, 5}, false};
    h.app->prepare_canvas = CanvasState{2.0f, {1, 1}, false};
    h.app->workflow().state.photos = photos_named({"a.jpg"});
    h.app->workflow().state.mask_generation = 9;
    h.app->bottom_tab = BottomTab::Animation;
    h.app->source_kind = SourceKind::Mesh;
    h.app->about_open = true;
    h.app->render_error = "x";
    h.app->toast("kept", false);
    h.app->rebuild_prepared();
    // These counters must go on through New. If the request numbers or revisions started again, a
    // late answer to old work could carry the number of new work and be taken for it.
    const auto seq = h.app->next_seq;
    const auto revisions = h.app->revision_counter;
    const auto edits = h.app->input_edits;
    const auto toast_ids = h.app->next_toast_id;
    const std::string title = h.app->window_title;

    // perform runs the action without asking, even though the work is unsaved. The question
    // belongs to request.
    h.app->perform(Pending{Pending::Kind::New, {}});
    OstrelApp& a = *h.app;
    EXPECT_FALSE(a.raw_mask || a.texture || a.mask_path || a.texture_path || a.inputs || a.mask_error ||
                 a.project_path || a.last_sent || a.render_error || a.playback || a.optimisation);
    EXPECT_FALSE(a.rendering || a.optimising);
    EXPECT_EQ(a.params, Params::defaults());
    EXPECT_EQ(a.undo_anchor, Params::defaults());
    EXPECT_TRUE(a.undo.empty() && a.redo.empty());
    EXPECT_EQ(a.mask_prep, MaskPrep{});
    EXPECT_EQ(a.view, ViewSettings{});
    EXPECT_EQ(a.animation, (Animation{24.0, {}}));
    EXPECT_TRUE(a.prepare_state.brush_undo.empty());
    EXPECT_EQ(a.prepare_state.brush_size, 0.0f);
    EXPECT_EQ(a.unroll_canvas, CanvasState{});
    EXPECT_EQ(a.prepare_canvas, CanvasState{});
    EXPECT_TRUE(a.workflow().state.photos.empty());
    EXPECT_EQ(a.workflow().state.mask_generation, 0u);
    EXPECT_EQ(a.bottom_tab, BottomTab::Region);
    EXPECT_EQ(a.stage, Stage::Source);
    EXPECT_EQ(a.source_kind, SourceKind::ImageFiles);
    EXPECT_TRUE(a.result_image.empty() && a.mask_image.empty() && a.texture_image.empty() &&
                a.prepared_image.empty());
    EXPECT_FALSE(a.last_render.params || a.last_render.image);
    // The list of distortion images keeps its five places; it is not emptied like the other
    // images.
    EXPECT_EQ(a.distortion_images.size(), 5u);
    // input_edits is part of the fingerprint and New keeps it, so the fingerprint of a fresh app
    // would not match. New has to take the saved fingerprint again after the reset, or the empty
    // project would differ from its saved state.
    EXPECT_EQ(a.saved_fingerprint, a.fingerprint());
    EXPECT_FALSE(a.is_dirty());
    // Kept.
    EXPECT_EQ(a.next_seq, seq);
    EXPECT_EQ(a.revision_counter, revisions);
    EXPECT_EQ(a.input_edits, edits);
    EXPECT_EQ(a.next_toast_id, toast_ids);
    ASSERT_EQ(a.toasts.size(), 1u);
    EXPECT_TRUE(a.about_open);
    EXPECT_EQ(a.window_title, title);
}

TEST(Commands, NewDuringAnOptimisationCancelsItAndLateRepliesChangeNothing) {
    AppHarness h;
    h.with_inputs_in_unroll();
    h.frame();  // one render request
    h.app->start_optimisation();
    ASSERT_TRUE(h.app->optimising);
    // The test keeps its own handle on the record, because New takes the app's away. The request
    // holds the same record, which is how a cancel reaches the worker after the app has let go of
    // it.
    const auto record = h.app->optimisation;
    auto jobs = h.jobs_sent();
    // The render request was sent by the frame and the optimisation request by the call after it,
    // so they come in this order. std::get throws if a job is of another kind.
    ASSERT_EQ(jobs.size(), 2u);
    const RenderRequest render = std::get<RenderRequest>(jobs[0]);
    const OptimiseRequest opt = std::get<OptimiseRequest>(jobs[1]);
    EXPECT_EQ(opt.progress, record);
    EXPECT_EQ(opt.revision, h.app->input_revision);

    // A reply waiting at New is discarded with it.
    worker::ContourCache cache;
    // The reply carries the right number and a real image, so it would be accepted if a frame ran
    // now. New comes first and has to throw it away.
    h.replies->send(RenderReply{render.seq, worker::render(render, cache)});
    h.app->perform(Pending{Pending::Kind::New, {}});
    EXPECT_TRUE(record->cancel);
    EXPECT_FALSE(h.app->optimising);
    EXPECT_EQ(h.app->optimisation_progress(), 0u);

    // The answers still being computed arrive later and are ignored.
    OptimizeResult result;
    result.params = Params::defaults();
    // The factor 0.9 differs from the default 0.25, so a late result that was applied would show
    // in the parameters.
    result.params.interpolation_factor = 0.9;
    h.replies->send(OptimiseReply{result});
    // The same render is answered twice more, once with an image and once with an error. The
    // number matches a request that New has forgotten, so neither the picture nor render_error may
    // appear.
    h.replies->send(RenderReply{render.seq, worker::render(render, cache)});
    h.replies->send(RenderReply{render.seq, std::unexpected(std::string("invalid mask: late"))});
    h.frame();
    EXPECT_EQ(h.app->params, Params::defaults());
    EXPECT_TRUE(h.app->toasts.empty());
    EXPECT_TRUE(h.app->result_image.empty());
    EXPECT_FALSE(h.app->last_render.params);
    EXPECT_FALSE(h.app->render_error);

    // Work sent after New is answered as usual.
    h.with_inputs_in_unroll();
    h.frame();
    h.app->start_optimisation();
    // Called for its effect: reading the sent jobs takes them off the queue.
    h.jobs_sent();
    h.replies->send(OptimiseReply{result});
    h.frame();
    EXPECT_EQ(h.app->params.interpolation_factor, 0.9);
    EXPECT_FALSE(h.app->optimising);
}

// Cancelling takes two steps. The call sets a flag in the shared record, and the app stays in its
// optimising state until the worker's reply is taken in by a frame. The worker's side is played by
// the test.
TEST(Commands, OptimisationStartProgressAndCancel) {
    AppHarness h;
    h.app->start_optimisation();  // no inputs: nothing
    EXPECT_FALSE(h.app->optimising);
    EXPECT_TRUE(h.jobs_sent().empty());
    h.app->cancel_optimisation();  // no record: nothing

    h.with_inputs_in_unroll();
    h.app->rebuild_prepared();
    h.app->start_optimisation();
    EXPECT_EQ(h.app->optimisation_progress(), 0u);
    // The worker would raise this counter in the shared record as it goes. The app reads it there
    // and needs no message for the progress.
    h.app->optimisation->evaluations = 17;
    EXPECT_EQ(h.app->optimisation_progress(), 17u);
    h.app->cancel_optimisation();
    EXPECT_TRUE(h.app->optimisation->cancel);
    EXPECT_TRUE(h.app->optimising);  // until the reply
    // A cancelled run still has to send a reply, here an error. Without one the app would stay
    // optimising and its undo in Unroll would stay blocked.
    h.replies->send(OptimiseReply{std::unexpected(std::string("cancelled"))});
    h.frame();
    EXPECT_FALSE(h.app->optimising);
    EXPECT_EQ(h.app->optimisation_progress(), 0u);
}

// Entering Prepare or Unroll turns on the fit of that stage's canvas. A refused change must leave
// everything as it was, so the flags are turned off first to make either outcome visible.
TEST(Commands, GoTo) {
    AppHarness h;
    h.app->prepare_canvas.fit = false;
    h.app->go_to(Stage::Prepare);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_TRUE(h.app->prepare_canvas.fit);

    // Unroll needs both images.
    h.app->set_raw_mask(vase(), std::nullopt);
    h.app->unroll_canvas.fit = false;
    h.app->go_to(Stage::Unroll);
    EXPECT_EQ(h.app->stage, Stage::Prepare);
    EXPECT_FALSE(h.app->unroll_canvas.fit);
    EXPECT_FALSE(h.app->inputs);
    h.app->set_texture(ostrel_test::pattern_texture(8, 8), std::nullopt);
    h.app->go_to(Stage::Unroll);
    EXPECT_EQ(h.app->stage, Stage::Unroll);
    EXPECT_TRUE(h.app->unroll_canvas.fit);
    EXPECT_TRUE(h.app->inputs);
    h.app->go_to(Stage::Source);
    EXPECT_EQ(h.app->stage, Stage::Source);
}

TEST(Commands, Playback) {
    struct Case {
        const char* what;
        Animation animation;
        std::optional<std::size_t> frames;  // none: no preview
        double fps;
    };
    // The number of frames is the time between the keyframes times the rate, plus one for the
    // first frame. One second gives 24 + 1 = 25 frames at 24 fps, and 1 + 1 = 2 at 1 fps. The
    // duration of the last keyframe adds nothing, and a single keyframe leaves nothing to play.
    const std::vector<Case> cases{
        {"one keyframe", Animation{24.0, {keyframe(0.3, 1.0)}}, std::nullopt, 0},
        {"two keyframes 1 s apart", Animation{24.0, {keyframe(0.3, 1.0), keyframe(0.5, 1.0)}}, 25, 24.0},
        {"0 fps plays at 1", Animation{0.0, {keyframe(0.3, 1.0), keyframe(0.5, 1.0)}}, 2, 1.0},
        {"NaN fps plays at 1", Animation{std::nan(""), {keyframe(0.3, 1.0), keyframe(0.5, 1.0)}}, 2, 1.0},
    };
    for (const Case& c : cases) {
        AppHarness h;
        h.app->animation = c.animation;
        h.app->start_playback();
        ASSERT_EQ(h.app->playback.has_value(), c.frames.has_value()) << c.what;
        // Without a preview there is no playback to look into, so the lines below would read an
        // empty optional.
        if (!c.frames) continue;
        EXPECT_EQ(h.app->playback->frames.size(), *c.frames) << c.what;
        EXPECT_EQ(h.app->playback->fps, c.fps) << c.what;
    }
}

TEST(Commands, StopPlaybackRestoresTheParametersExactly) {
    AppHarness h;
    h.app->stage = Stage::Unroll;
    // The sum is 0.30000000000000004 in binary floating point. If the parameters were kept as
    // rounded text during playback, they would come back as 0.3 and the comparison would fail.
    h.app->params.rotation = 0.1 + 0.2;  // not a short decimal
    const Params before = h.app->params;
    h.app->animation = Animation{24.0, {keyframe(0.3, 1.0), keyframe(0.5, 1.0)}};
    const auto t0 = Clock::now();
    h.app->start_playback(t0);
    // The start time is handed in, so half a second can pass without waiting. At 24 fps this is
    // frame 12 of 25, about half way between the two keyframes.
    h.frame_at(t0 + 500ms);
    EXPECT_NE(h.app->params, before);
    EXPECT_FALSE(h.app->is_dirty());
    h.app->stop_playback();
    EXPECT_EQ(h.app->params, before);
    EXPECT_FALSE(h.app->playback);
    h.app->stop_playback();  // nothing running: nothing
    EXPECT_EQ(h.app->params, before);
}

TEST(Commands, RequestAsksOnlyWhenSomethingIsUnsaved) {
    AppHarness h;
    h.app->request(Pending{Pending::Kind::Open, "p.ostrel"});  // nothing loaded: opened at once
    EXPECT_FALSE(h.app->pending);

    load_work(h);
    ASSERT_TRUE(h.app->is_dirty());
    h.app->request(Pending{Pending::Kind::Open, "p.ostrel"});
    h.app->request(Pending{Pending::Kind::New, {}});  // replaces the waiting one
    ASSERT_TRUE(h.app->pending);
    EXPECT_EQ(h.app->pending->kind, Pending::Kind::New);
    EXPECT_TRUE(h.app->raw_mask);

    // perform asks nothing, so Quit goes through although work is unsaved and another action is
    // waiting. It marks the close as confirmed and asks the platform to close the window once.
    h.app->perform(Pending{Pending::Kind::Quit, {}});
    EXPECT_TRUE(h.app->close_confirmed);
    EXPECT_EQ(h.platform.closes, 1);
}

// ---- Change tracking -------------------------------------------------------

struct Files {
    // The tests declare this before their AppHarness. Objects are destroyed in reverse order, so
    // the app is gone before the folder it may still read from is removed.
    std::filesystem::path folder = ostrel_test::fresh_test_folder("ostrel_files_");
    ~Files() { std::filesystem::remove_all(folder); }
    // The file is written anew by each call under the same name, so a test can call this more than
    // once. The name has no "mask" in it, and the role has to be found from the colours.
    std::filesystem::path mask() {
        write_png(folder / "m.png", vase());
        return folder / "m.png";
    }
    std::filesystem::path unrolling() {
        write_png(folder / "u.png", ostrel_test::pattern_texture(300, 40));
        return folder / "u.png";
    }
};

// Loading a file and calling a setter directly are different here. load_file counts an edit as
// well, but on a clean app it takes the saved fingerprint again, since merely opening an image is
// no work to lose.
TEST(ChangeTracking, LoadingInputsKeepsACleanAppCleanAndParametersDecide) {
    Files f;
    AppHarness h;
    h.app->load_file(f.mask());
    EXPECT_TRUE(h.app->raw_mask);
    EXPECT_FALSE(h.app->is_dirty());
    h.app->load_file(f.unrolling());
    EXPECT_TRUE(h.app->texture);
    EXPECT_FALSE(h.app->is_dirty());
    // The window title is sent to the platform by the frame, so it has to run before titles is
    // read.
    h.frame();
    EXPECT_EQ(h.platform.titles.back(), "Ostrel2");

    h.app->params.rotation = 0.3;
    EXPECT_TRUE(h.app->is_dirty());
    h.frame();
    EXPECT_EQ(h.platform.titles.back(), "Unsaved * — Ostrel2");
    // Being dirty is a comparison with the saved state, not a flag that was set once. Putting the
    // old value back is enough to be clean again.
    h.app->params.rotation = Params::defaults().rotation;
    EXPECT_FALSE(h.app->is_dirty());

    // A load into a dirty app leaves it dirty.
    h.app->view.overlay_opacity = 0.3f;
    h.app->load_file(f.mask());
    // The opacity goes back to 0.5, but the load in between raised input_edits, and that alone
    // keeps the fingerprint away from the saved one.
    h.app->view.overlay_opacity = 0.5f;
    EXPECT_TRUE(h.app->is_dirty());
}

TEST(ChangeTracking, EverySavedSettingCountsAndEditsOnlyGrow) {
    AppHarness h;
    load_work(h);
    h.app->saved_fingerprint = h.app->fingerprint();
    const std::vector<std::pair<const char*, std::function<void(OstrelApp&)>>> changes{
        {"mask preparation", [](OstrelApp& a) { a.mask_prep.fill_holes = false; }},
        {"view", [](OstrelApp& a) { a.view.overlay = 2; }},
        {"animation", [](OstrelApp& a) { a.animation.keyframes.push_back(keyframe(0.1, 1.0)); }},
        {"multi-view masks", [](OstrelApp& a) { ++a.workflow().state.mask_generation; }},
    };
    for (const auto& [what, change] : changes) {
        // Each change gets an app of its own. On a shared one, the first change would leave it
        // dirty and hide a setting that is missing from the fingerprint.
        AppHarness fresh;
        load_work(fresh);
        fresh.app->saved_fingerprint = fresh.app->fingerprint();
        change(*fresh.app);
        EXPECT_TRUE(fresh.app->is_dirty()) << what;
    }

    // A stroke and its undo leave the same mask, but it is still a change.
    h.app->prepare_state.brush_undo.push_back(*h.app->raw_mask);
    h.app->raw_mask_changed();
    h.app->stage = Stage::Prepare;
    h.app->undo_here();
    EXPECT_TRUE(h.app->is_dirty());

    // Nothing to save: never dirty.
    AppHarness empty;
    // The parameters do differ from the saved ones here, but with no image loaded there is nothing
    // worth asking about.
    empty.app->params.rotation = 1.0;
    EXPECT_FALSE(empty.app->is_dirty());
}

// The fingerprint as one compact JSON array of the whole savable state,
// written in one go: what the cached parts must add up to.
std::string whole_fingerprint(const OstrelApp& a) {
    json::Value state = json::Value::array();
    // During playback the current parameters are those of the frame on show. The user's own are in
    // playback->saved, and they are the ones a save has to cover.
    state.push_back(a.playback ? a.playback->saved.to_json() : a.params.to_json());
    state.push_back(a.mask_prep.to_json());
    state.push_back(a.view.to_json());
    state.push_back(a.animation.to_json());
    // The images themselves are not in the text. These two counters stand for them, so code that
    // changes a mask without counting would leave the app looking unchanged.
    state.push_back(a.input_edits);
    state.push_back(a.workflow().state.mask_generation);
    return json::write(state, json::Form::Compact);
}

// The app builds its fingerprint from cached pieces, and this test compares it with a text written
// from scratch after each step. A piece that isn't renewed when its setting changes shows up as a
// difference.
TEST(ChangeTracking, TheFingerprintIsTheCompactTextOfTheWholeState) {
    AppHarness h;
    load_work(h);
    OstrelApp& a = *h.app;
    const std::vector<std::pair<const char*, std::function<void(OstrelApp&)>>> states{
        {"start", [](OstrelApp&) {}},
        {"one keyframe", [](OstrelApp& x) { x.animation.keyframes.push_back(keyframe(0.1, 1.0)); }},
        {"three keyframes",
         [](OstrelApp& x) {
             // Adds two to the one keyframe of the step before, which makes three and gives the
             // next step its middle one at index 1.
             x.animation.keyframes.push_back(keyframe(0.2, 0.5));
             x.animation.keyframes.push_back(keyframe(0.3, 2.0));
         }},
        {"the middle keyframe edited", [](OstrelApp& x) { x.animation.keyframes[1].params.tilt = 0.5; }},
        {"signed zero and no number",
         [](OstrelApp& x) {
             // These values defeat a plain comparison: -0.0 equals 0.0 although its sign differs,
             // and NaN is not equal even to itself. A cache that relied on == could miss the first
             // change and see a change at every look for the second.
             x.params.rotation = -0.0;
             x.params.vertical_shift = std::nan("");
             x.view.overlay_opacity = -0.0f;
         }},
        {"other settings",
         [](OstrelApp& x) {
             x.mask_prep.center = 0.25;
             x.view.overlay = 3;
             x.animation.fps = 12.5;
             ++x.input_edits;
             x.workflow().state.mask_generation = 7;
         }},
        {"keyframes removed from the front", [](OstrelApp& x) { x.animation.keyframes.erase(x.animation.keyframes.begin()); }},
        {"no keyframes", [](OstrelApp& x) { x.animation.keyframes.clear(); }},
        {"playing", [](OstrelApp& x) {
             // The copy for the playback is made before the rotation changes. The fingerprint must
             // keep the old rotation, and 0.75 must not appear in it.
             x.playback = Playback{Clock::now(), 24.0, {}, x.params};
             x.params.rotation = 0.75;
         }},
    };
    for (const auto& [what, change] : states) {
        // All the steps work on the same app and build on each other, so their order matters: the
        // cache is tested with what the previous step left in it.
        change(a);
        EXPECT_EQ(a.fingerprint(), whole_fingerprint(a)) << what;
    }
}

TEST(ChangeTracking, EveryChangeMarksDirtyAndGoingBackCleans) {
    AppHarness h;
    load_work(h);
    OstrelApp& a = *h.app;
    // The four keyframes have the factors 0, 0.1, 0.2 and 0.3. They have to differ, or swapping
    // two of them would change nothing, and the changes below use indexes up to 2.
    for (int k = 0; k < 4; ++k) a.animation.keyframes.push_back(keyframe(0.1 * k, 1.0));
    a.saved_fingerprint = a.fingerprint();
    // Each change is made on the saved state and then undone by restoring
    // the copy taken before it.
    const std::vector<std::pair<const char*, std::function<void(OstrelApp&)>>> changes{
        {"interpolation factor", [](OstrelApp& x) { x.params.interpolation_factor = 0.5; }},
        {"uniformity variant", [](OstrelApp& x) { x.params.uniformity = Uniformity::beta_u(0.0); }},
        {"uniformity value", [](OstrelApp& x) { x.params.uniformity.value = 0.5; }},
        {"uniformity restriction", [](OstrelApp& x) { x.params.uniformity_restrict = false; }},
        {"radius factor", [](OstrelApp& x) { x.params.radius_factor = -x.params.radius_factor; }},
        {"isotropy", [](OstrelApp& x) { x.params.enforce_isotropy = true; }},
        {"rotation to -0.0", [](OstrelApp& x) { x.params.rotation = -0.0; }},
        {"vertical shift", [](OstrelApp& x) { x.params.vertical_shift = 0.1; }},
        {"crop", [](OstrelApp& x) { x.params.crop.right = 0.1; }},
        {"input scale", [](OstrelApp& x) { x.params.input_scale = 0.5; }},
        {"output resolution", [](OstrelApp& x) { x.params.output_resolution = 999; }},
        {"smoothing", [](OstrelApp& x) { x.params.smoothing = 0.01; }},
        {"tilt", [](OstrelApp& x) { x.params.tilt = 0.2; }},
        {"grid", [](OstrelApp& x) { x.params.grid.thickness = 3; }},
        {"image", [](OstrelApp& x) { x.params.image_enabled = false; }},
        {"distortion quality", [](OstrelApp& x) { x.params.distortion_quality = 2.0; }},
        {"optimisation weight", [](OstrelApp& x) { x.params.optimization.weights[3] = 0.0; }},
        {"optimisation seed", [](OstrelApp& x) { x.params.optimization.seed = 1; }},
        {"mask preparation", [](OstrelApp& x) { x.mask_prep.rotation_deg = 1.0; }},
        {"overlay", [](OstrelApp& x) { x.view.overlay = 0; }},
        {"overlay opacity", [](OstrelApp& x) { x.view.overlay_opacity = 0.25f; }},
        {"legend", [](OstrelApp& x) { x.view.show_legend = false; }},
        {"height", [](OstrelApp& x) { x.view.height_cm = 30.0; }},
        {"frame rate", [](OstrelApp& x) { x.animation.fps = 30.0; }},
        {"a keyframe's parameters", [](OstrelApp& x) { x.animation.keyframes[2].params.crop.top = 0.2; }},
        {"a keyframe's duration", [](OstrelApp& x) { x.animation.keyframes[1].duration = 2.0; }},
        {"a keyframe added", [](OstrelApp& x) { x.animation.keyframes.push_back(keyframe(0.9, 1.0)); }},
        {"a keyframe removed", [](OstrelApp& x) { x.animation.keyframes.pop_back(); }},
        {"keyframes swapped", [](OstrelApp& x) { std::swap(x.animation.keyframes[0], x.animation.keyframes[1]); }},
    };
    // These four copies cover what the changes above touch. A new change to anything outside them
    // would not be undone at the end of its round and would spoil the rounds after it.
    const Params params = a.params;
    const MaskPrep prep = a.mask_prep;
    const ViewSettings view = a.view;
    const Animation animation = a.animation;
    for (const auto& [what, change] : changes) {
        // Read anew in each round, while the app is in its saved state, so the expected number is
        // one above it however often the state was looked at before.
        const std::uint64_t revision = a.state_revision();
        change(a);
        EXPECT_TRUE(a.is_dirty()) << what;
        EXPECT_EQ(a.state_revision(), revision + 1) << what;
        EXPECT_TRUE(a.is_dirty()) << what;
        // Looking again must not count as a change. Code that compares revisions to see whether
        // something is new would otherwise find news at every look.
        EXPECT_EQ(a.state_revision(), revision + 1) << what << ": no change since the last look";
        a.params = params;
        a.mask_prep = prep;
        a.view = view;
        a.animation = animation;
        EXPECT_FALSE(a.is_dirty()) << what << " undone";
    }
    // The counters only grow.
    ++a.input_edits;
    EXPECT_TRUE(a.is_dirty());
    // The saved fingerprint is taken again between the two counters, so that the second one has to
    // make the app dirty by itself.
    a.saved_fingerprint = a.fingerprint();
    ++a.workflow().state.mask_generation;
    EXPECT_TRUE(a.is_dirty());
}

// The guess looks at the name first: "mask" in any case settles it, even with a mask already
// loaded. Otherwise an image of few colours is a mask if none is loaded yet, and anything else is
// the unrolling.
TEST(ChangeTracking, GuessRole) {
    const Texture two = flat_colours(2);
    const Texture five = flat_colours(5);
    const Texture tiny = [] {
        // 97 × 1: only the first pixel is looked at.
        std::vector<std::uint8_t> px(97 * 4);
        // The bytes step by 7 and wrap at 256, so neighbouring pixels differ. An image full of
        // colours still counts as having one when a single pixel is sampled.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
        return Texture::create(97, 1, std::move(px));
    }();
    struct Case {
        const char* name;
        const Texture* image;
        bool has_mask;
        FileRole expected;
    };
    const std::vector<Case> cases{
        {"VASE_MASK.PNG", &five, true, FileRole::Mask},
        {"MyMask.jpg", &five, false, FileRole::Mask},
        {"a.png", &two, false, FileRole::Mask},
        {"a.png", &two, true, FileRole::Unrolling},
        {"a.png", &five, false, FileRole::Unrolling},
        {"tiny.png", &tiny, false, FileRole::Mask},
        {"tiny.png", &tiny, true, FileRole::Unrolling},
    };
    // The folder is called masks_no on purpose. Only the file name may count, or a.png with five
    // colours would be taken for a mask.
    for (const Case& c : cases)
        EXPECT_EQ(guess_role(Path("/x/masks_no") / c.name, c.image->data, c.has_mask), c.expected)
            << c.name << " has_mask=" << c.has_mask;
    // With no pixels there are no colours to count, which falls on the side of few, and no mask is
    // loaded.
    EXPECT_EQ(guess_role("empty.png", {}, false), FileRole::Mask);
}

TEST(ChangeTracking, LoadFileRoutesByExtensionAndReportsUnreadableImages) {
    Files f;
    AppHarness h;
    // A mesh goes to the mesh loader whatever the role; a project to the
    // project opener.
    h.app->load_file(f.folder / "V.PLY", FileRole::Mask);
    h.app->load_file(f.folder / "p.json");
    EXPECT_FALSE(h.app->raw_mask);
    EXPECT_EQ(h.app->source_kind, SourceKind::Mesh);
    ASSERT_EQ(h.app->toasts.size(), 1u) << "the missing project is reported by its opener";
    EXPECT_EQ(h.app->toasts[0].text.rfind("Cannot open project: ", 0), 0u) << h.app->toasts[0].text;
    h.app->toasts.clear();

    // With unsaved work, a project waits behind the unsaved-changes dialog.
    AppHarness dirty;
    load_work(dirty);
    // The path is stored as it was given, with its capitals, although the extension is compared
    // without regard to case.
    dirty.app->load_file(f.folder / "other.OSTREL");
    ASSERT_TRUE(dirty.app->pending);
    EXPECT_EQ(dirty.app->pending->kind, Pending::Kind::Open);
    EXPECT_EQ(dirty.app->pending->path, f.folder / "other.OSTREL");

    h.app->load_file(f.folder / "missing.png");
    ASSERT_EQ(h.app->toasts.size(), 1u);
    EXPECT_TRUE(h.app->toasts[0].error);
    // The text is the path followed by the system's own words for a missing file.
    EXPECT_EQ(h.app->toasts[0].text, (f.folder / "missing.png").string() + ": No such file or directory");
    ostrel_test::write_text(f.folder / "bad.png", "not an image");
    h.app->load_file(f.folder / "bad.png", FileRole::Mask);
    // This file can be read but not decoded. The reason depends on the image decoder, so just the
    // path in front of it is checked.
    EXPECT_EQ(h.app->toasts.back().text.rfind((f.folder / "bad.png").string() + ": ", 0), 0u);
    EXPECT_FALSE(h.app->raw_mask);
    // A failed load must not count as an edit, since it changed no image. A count here would make
    // a clean app ask about unsaved changes.
    EXPECT_EQ(h.app->input_edits, 0u);

    // A photograph is read first, then handed to the multi-view workflow.
    h.app->load_file(f.folder / "missing.jpg", FileRole::Photograph);
    EXPECT_EQ(h.app->toasts.back().text, (f.folder / "missing.jpg").string() + ": No such file or directory");
    h.app->toasts.clear();
    // A named role shows no notice.
    h.app->load_file(f.unrolling(), FileRole::Mask);
    EXPECT_TRUE(h.app->raw_mask);
    EXPECT_TRUE(h.app->toasts.empty());
    h.app->source_kind = SourceKind::Mesh;
    // Without a role the guess is used. A mask is already loaded and the name doesn't say mask, so
    // the image becomes the unrolling, the source goes back to image files, and a notice tells
    // which role was chosen.
    h.app->load_file(f.unrolling());
    EXPECT_EQ(h.app->source_kind, SourceKind::ImageFiles);
    EXPECT_EQ(h.app->toasts.back().text, "u.png loaded as the cylindrical unrolling.");
}

TEST(ChangeTracking, OpenDialogLoadsTheChosenFileAndACancelDoesNothing) {
    Files f;
    const auto mask = f.mask();
    for (const char* program : {"zenity", "kdialog"}) {
        ostrel_test::FakeDialog fake({program});
        AppHarness h;
        // The dialog programs print the chosen path with a line break at the end. The app has to
        // take it off, or it would look for a file whose name ends in one.
        fake.reply(mask.string() + "\n");
        h.app->open_dialog();
        ASSERT_TRUE(h.app->raw_mask) << program;
        ASSERT_EQ(h.app->toasts.size(), 1u);
        EXPECT_EQ(h.app->toasts[0].text, "m.png loaded as the mask.");
        EXPECT_FALSE(h.app->toasts[0].error);
        // The two programs write a filter differently: one puts the patterns after a bar, the
        // other in brackets after the name. The filter has to be the last argument for both.
        const auto args = fake.args();
        const std::string filter =
            std::string(program) == "zenity"
                ? "--file-filter=Ostrel2 project, image or 3D model | *.ostrel *.json *.ply *.png *.jpg *.jpeg "
                  "*.tif *.tiff *.bmp *.webp"
                : "Ostrel2 project, image or 3D model (*.ostrel *.json *.ply *.png *.jpg *.jpeg *.tif *.tiff *.bmp "
                  "*.webp)";
        EXPECT_EQ(args.back(), filter);

        // Exit status 1 is how the dialog reports a cancel. It is an ordinary answer, so no notice
        // is added to the one from the first load.
        fake.exit_with(1);
        const auto edits = h.app->input_edits;
        h.app->open_dialog();
        EXPECT_EQ(h.app->input_edits, edits);
        EXPECT_EQ(h.app->toasts.size(), 1u);
    }

    // With an empty list neither program can be found. This case is an error and is shown, unlike
    // a cancel.
    ostrel_test::FakeDialog none(std::vector<std::string>{});
    AppHarness h;
    h.app->open_dialog();
    ASSERT_EQ(h.app->toasts.size(), 1u);
    EXPECT_TRUE(h.app->toasts[0].error);
    EXPECT_EQ(h.app->toasts[0].text, "no file dialog program (zenity or kdialog) was found");
}

TEST(ChangeTracking, SaveAsksOnlyWithoutAnOstrelProjectPath) {
    struct Case {
        std::optional<Path> project;
        std::optional<std::string> asked_name;  // none: saved without a dialog
    };
    // The extension is compared without regard to case. For vase.json it is replaced in the
    // suggested name, so that the old file isn't overwritten in the new format. A name such as
    // .ostrel has no extension by the rules of std::filesystem, so the whole name is kept and the
    // extension added.
    const std::vector<Case> cases{
        {Path("/w/vase.OSTREL"), std::nullopt},
        {Path("/w/vase.ostrel"), std::nullopt},
        {Path("/w/vase.json"), "vase.ostrel"},
        {Path("/w/.ostrel"), ".ostrel.ostrel"},
        {std::nullopt, "project.ostrel"},
    };
    for (const Case& c : cases) {
        ostrel_test::FakeDialog fake;
        // If the dialog runs, it answers with a cancel, so that no case that asks goes on to write
        // a file.
        fake.exit_with(1);
        AppHarness h;
        h.app->project_path = c.project;
        h.app->save();
        EXPECT_EQ(fake.ran(), c.asked_name.has_value()) << (c.project ? c.project->string() : "none");
        if (!c.asked_name) continue;
        const auto args = fake.args();
        // The suggestion is the bare file name, without the folder of the current project.
        EXPECT_NE(std::find(args.begin(), args.end(), "--filename=" + *c.asked_name), args.end());
        EXPECT_EQ(args.back(), "--file-filter=Ostrel2 project | *.ostrel");
        EXPECT_TRUE(h.app->toasts.empty());  // a cancel shows nothing
    }
}

TEST(ChangeTracking, SaveAsThenSaveWritesWithoutAsking) {
    Files f;
    ostrel_test::FakeDialog fake;
    AppHarness h;
    load_work(h);
    const Path path = f.folder / "vase.ostrel";
    fake.reply(path.string() + "\n");
    h.app->save_dialog();
    ASSERT_TRUE(fake.ran());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(h.app->project_path, path);
    EXPECT_FALSE(h.app->is_dirty());

    // Clears the record of the first dialog, so that ran() below speaks of the second save alone.
    fake.forget();
    h.app->params.rotation = 0.2;
    ASSERT_TRUE(h.app->is_dirty());
    h.app->save();
    EXPECT_FALSE(fake.ran()) << "Save asked for a path it already has";
    EXPECT_FALSE(h.app->is_dirty());
    // A second app reads the file back. This shows that the new rotation reached the disk, which a
    // clean first app alone wouldn't prove.
    AppHarness reopened;
    reopened.app->open_project(path);
    EXPECT_EQ(reopened.app->params.rotation, 0.2);
}

// "Save" in the unsaved-changes dialog: the action waits until the save left
// nothing unsaved; a cancelled file dialog keeps the dialog and the action.
TEST(ChangeTracking, SavingFromTheUnsavedDialogPerformsTheActionOnlyWhenClean) {
    Files f;
    ostrel_test::FakeDialog fake;
    AppHarness h;
    load_work(h);
    h.app->params.rotation = 0.2;
    // The test keeps its own copy of the action and hands it to the answer, as the dialog does. It
    // stays valid when the app clears its pending one.
    const Pending action{Pending::Kind::New, {}};
    h.app->request(action);
    ASSERT_TRUE(h.app->pending);

    fake.exit_with(1);
    h.app->answer_unsaved(OstrelApp::UnsavedChoice::Save, action);
    EXPECT_TRUE(h.app->pending) << "a cancelled save keeps the dialog";
    EXPECT_TRUE(h.app->raw_mask);

    // The same answer is given a second time, now with a path chosen. The save leaves the app
    // clean, and that lets New run in the same call.
    fake.exit_with(0);
    fake.reply((f.folder / "p.ostrel").string() + "\n");
    h.app->answer_unsaved(OstrelApp::UnsavedChoice::Save, action);
    EXPECT_TRUE(std::filesystem::exists(f.folder / "p.ostrel"));
    EXPECT_FALSE(h.app->pending);
    EXPECT_FALSE(h.app->raw_mask) << "New ran after the save";
    EXPECT_EQ(h.app->params, Params::defaults());
}

TEST(ChangeTracking, TitleNamesTheProjectAndMarksChanges) {
    AppHarness h;
    load_work(h);
    h.app->project_path = Path("/w/vase.ostrel");
    h.app->saved_fingerprint = h.app->fingerprint();
    // title() works from the current state, so no frame is needed. It shows the file name without
    // its folder.
    EXPECT_EQ(h.app->title(), "vase.ostrel — Ostrel2");
    h.app->params.rotation = 0.2;
    EXPECT_EQ(h.app->title(), "vase.ostrel * — Ostrel2");
}

TEST(ChangeTracking, TwoDroppedImagesAreMaskAndUnrollingWhenEitherLooksLikeAMask) {
    Files f;
    write_png(f.folder / "photo1.png", ostrel_test::pattern_texture(300, 40));
    write_png(f.folder / "silhouette.png", vase());
    // Sends the files in one frame, then runs more frames for up to 1000 * 10 ms = 10 seconds. The
    // result of the worker is taken in by a frame, so waiting without running any would not end
    // the drop.
    auto drop = [](AppHarness& h, std::vector<Path> paths) {
        FrameInput in;
        in.dropped = std::move(paths);
        h.app->begin_frame(in);
        h.app->end_frame(in);
        // The pair is looked at by a worker: frames until it is opened.
        for (int i = 0; i < 1000 && h.app->drops_pending(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            h.frame();
        }
        ASSERT_FALSE(h.app->drops_pending());
    };
    {
        AppHarness h;
        // The mask is the second file and its name doesn't say mask, so neither the order nor the
        // name can lead to the right result.
        drop(h, {f.folder / "photo1.png", f.folder / "silhouette.png"});
        EXPECT_TRUE(h.app->raw_mask);  // the two-colour image, whatever its name
        EXPECT_TRUE(h.app->texture);
        EXPECT_EQ(h.app->mask_path, f.folder / "silhouette.png");
    }
    {
        AppHarness h;
        write_png(f.folder / "photo2.png", ostrel_test::pattern_texture(200, 50));
        // Neither image has few enough colours for a mask, so the pair can't be a mask with its
        // unrolling and becomes two photographs.
        drop(h, {f.folder / "photo1.png", f.folder / "photo2.png"});
        EXPECT_FALSE(h.app->raw_mask || h.app->texture);  // a multi-view set
        EXPECT_EQ(h.app->workflow().state.photos.size(), 2u);
        EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
        EXPECT_TRUE(h.app->toasts.empty());
    }
}

// A pipe that nobody writes (or a device, or a folder) dropped on the
// window, alone, as a project or mesh, or beside another image, is refused
// with a notice in the frame that takes the drop, before anything opens it:
// the open would wait until a writer comes. The other image of a pair is
// loaded on its own.
TEST(ChangeTracking, DroppedPipesAreRefusedBeforeAnythingOpensThem) {
    Files f;
    write_png(f.folder / "photo1.png", ostrel_test::pattern_texture(300, 40));
    struct Case {
        const char* pipe;
        bool with_photo;
    };
    const Case cases[] = {{"pipe.png", false}, {"pipe.ostrel", false}, {"pipe.ply", false}, {"photo2.png", true}};
    for (const Case& c : cases) {
        const ostrel_test::UnwrittenPipe pipe(f.folder / c.pipe);
        AppHarness h;
        FrameInput in;
        in.dropped = {pipe.path()};
        // The photograph goes in front of the pipe, which makes the drop a pair. Without the
        // refusal, both files would be handed to the worker.
        if (c.with_photo) in.dropped.insert(in.dropped.begin(), f.folder / "photo1.png");
        const auto start = std::chrono::steady_clock::now();
        h.app->begin_frame(in);
        h.app->end_frame(in);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(2)) << c.pipe;
        // Nothing may be left for a worker or the mesh loader either. A pipe opened there would
        // hold that thread instead of the window.
        EXPECT_FALSE(h.app->drops_pending()) << c.pipe;
        EXPECT_FALSE(h.app->model_loading) << c.pipe;
        const std::string refused = pipe.path().string() + ": not a regular file";
        // Searches the whole list, because the photograph loaded beside the pipe may add a notice
        // of its own.
        EXPECT_TRUE(std::ranges::any_of(h.app->toasts, [&](const Toast& t) { return t.text == refused && t.error; }))
            << c.pipe;
        EXPECT_TRUE(h.app->workflow().state.photos.empty()) << c.pipe;
        // With the pipe gone, the photograph is treated like a single dropped file. It has many
        // colours, so it becomes the unrolling.
        EXPECT_EQ(h.app->texture != nullptr, c.with_photo) << c.pipe;
    }
}

// A pipe that nobody writes, named in any start-up option that names a
// file, is refused with a notice before anything opens it, so that the
// window gets its first frame at once: the open would wait, before the
// first frame, until a writer comes. The files named beside it load as they
// would alone. A photograph, and photographs to stitch (on their cards),
// were refused so already.
TEST(Startup, PipesNamedAtStartUpAreRefusedBeforeAnythingOpensThem) {
    Files f;
    const Path mask = f.mask();
    const Path unrolling = f.unrolling();
    write_png(f.folder / "photo1.png", ostrel_test::pattern_texture(300, 40));
    struct Case {
        const char* option;
        const char* pipe;  // the pipe's file name
        std::function<void(Options&, const Path& pipe)> give;
        bool mask = false;     // the mask named beside it is loaded
        bool texture = false;  // the unrolling named beside it is loaded
        bool on_card = false;  // refused on the photograph's card rather than by a notice
    };
    const Case cases[] = {
        {"project", "pipe.ostrel", [](Options& o, const Path& pipe) { o.project = pipe; }},
        {"--mask", "pipe.png",
         [&](Options& o, const Path& pipe) {
             o.mask = pipe;
             o.texture = unrolling;
         },
         false, true},
        {"--texture", "pipe.png",
         [&](Options& o, const Path& pipe) {
             o.mask = mask;
             o.texture = pipe;
         },
         true, false},
        {"--photo", "pipe.jpg", [](Options& o, const Path& pipe) { o.photo = pipe; }},
        {"--model", "pipe.ply", [](Options& o, const Path& pipe) { o.model = pipe; }},
        {"--stitch", "pipe.png", [&](Options& o, const Path& pipe) { o.stitch = {f.folder / "photo1.png", pipe}; },
         false, false, true},
    };
    for (const Case& c : cases) {
        const ostrel_test::UnwrittenPipe pipe(f.folder / c.pipe);
        Options options;
        // The options must be complete before the harness is made, because the app loads the named
        // files while it starts.
        c.give(options, pipe.path());
        const std::string refused = pipe.path().string() + ": not a regular file";
        // The clock starts before the app is built, so a wait during the start-up counts as well
        // as one in the first frame.
        const auto start = std::chrono::steady_clock::now();
        AppHarness h(options);
        h.frame();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.option;
        EXPECT_EQ(h.app->raw_mask.has_value(), c.mask) << c.option;
        EXPECT_EQ(h.app->texture != nullptr, c.texture) << c.option;
        EXPECT_FALSE(h.app->project_path) << c.option;
        EXPECT_FALSE(h.app->model_state) << c.option;
        if (!c.on_card) {
            // The list must match exactly: one error, and no notice for the file loaded beside the
            // pipe.
            EXPECT_EQ(h.notices(), std::vector<std::string>{"E: " + refused}) << c.option;
            EXPECT_TRUE(h.app->workflow().state.photos.empty()) << c.option;
            continue;
        }
        // A reference to the app's own list, so the loop below sees what each frame changes. The
        // second card is the pipe's, in the order of the options.
        std::vector<Photo>& photos = h.app->workflow().state.photos;
        ASSERT_EQ(photos.size(), 2u) << c.option;
        // A card is refused by its loader job, whose result is taken in by a frame. The loop
        // allows 1000 * 5 ms = 5 seconds for it.
        for (int k = 0; k < 1000 && photos[1].loader_job; ++k) {
            std::this_thread::sleep_for(5ms);
            h.frame();
        }
        EXPECT_EQ(photos[1].error, refused) << c.option;
    }
}

// Two dropped images are looked at by a worker, off the window thread; a
// pair whose file is slow to read (here one swapped for a pipe after the
// drop) holds back no later pair.
TEST(ChangeTracking, APairStillBeingReadHoldsBackNoOtherDrop) {
    // The first pair will block one worker for good until a writer comes. A second worker is
    // needed for the later pair to get through.
    if (multiview::photo_workers() < 2) GTEST_SKIP() << "one photograph worker: the pairs take turns";
    Files f;
    for (const char* name : {"a1.png", "a2.png", "b1.png", "b2.png"})
        write_png(f.folder / name, ostrel_test::pattern_texture(300, 40));
    AppHarness h;
    // Every worker busy, so that the first pair is still queued when its
    // file is swapped.
    std::atomic<bool> release{false};
    JobPool& pool = h.app->workflow().photo_jobs();
    std::vector<Task<bool>> busy;
    for (std::size_t k = 0; k < multiview::photo_workers(); ++k)
        busy.push_back(pool.submit<bool>([&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return true;
        }));
    // Waits up to 500 * 2 ms = 1 second until all the workers have started and the queue is empty,
    // which means that each one holds a blocking task. A pair dropped earlier could be picked up
    // at once.
    for (int i = 0; i < 500 && (pool.threads() < busy.size() || pool.queued() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    const Path slow = f.folder / "a2.png";
    const auto drop = [&](std::vector<Path> files) {
        FrameInput in;
        in.dropped = std::move(files);
        h.app->begin_frame(in);
        h.app->end_frame(in);
    };
    // The file is still a regular one at this point, so the check made at the drop lets it pass.
    // It is swapped for a pipe afterwards, while the pair waits in the queue.
    drop({f.folder / "a1.png", slow});
    std::filesystem::remove(slow);
    ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
    drop({f.folder / "b1.png", f.folder / "b2.png"});
    // The workers are let go once both pairs are queued. The first pair is then taken up first and
    // gets stuck opening the pipe.
    release = true;
    for (Task<bool>& t : busy) (void)t.join();

    for (int i = 0; i < 1000 && h.app->workflow().state.photos.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.frame();
    }
    // Opening a pipe for reading waits until someone opens it for writing, so the first pair can't
    // have ended yet.
    EXPECT_TRUE(h.app->drops_pending());  // the first pair still waits in the pipe
    ASSERT_EQ(h.app->workflow().state.photos.size(), 2u);
    EXPECT_EQ(h.app->workflow().state.photos[0].path, f.folder / "b1.png");

    // A writer that closes at once ends the first pair's read: the pipe is
    // no image, so the pair joins the photographs.
    const int writer = ::open(slow.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    for (int i = 0; i < 1000 && h.app->drops_pending(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.frame();
    }
    EXPECT_FALSE(h.app->drops_pending());
    // Two from the later pair and two from the first one, which joins the photographs although one
    // of its files can't be read as an image.
    EXPECT_EQ(h.app->workflow().state.photos.size(), 4u);
    EXPECT_EQ(h.app->source_kind, SourceKind::Photographs);
}

// ---- Notices ---------------------------------------------------------------

TEST(Notices, AtMostFourAndIdsNeverReused) {
    AppHarness h;
    const auto t = Clock::now();
    // Five notices for four places: the oldest goes, even though it is an error. The numbers 2 to
    // 5 remain.
    h.app->toast("first, an error", true, t);
    for (int i = 2; i <= 5; ++i) h.app->toast(fmt::format("n{}", i), false, t);
    ASSERT_EQ(h.app->toasts.size(), 4u);
    EXPECT_EQ(h.app->toasts.front().text, "n2");
    EXPECT_EQ(h.app->toasts.front().id, 2u);
    EXPECT_EQ(h.app->toasts.back().id, 5u);

    // Both forms, same text: separate cards, one dismissed alone.
    const std::string text = "same";
    // After these two the list holds the numbers 4, 5, 6 and 7, with the equal texts at places 2
    // and 3. Dismissing works by number, so 6 goes and 7 stays.
    h.app->toast(text, false, t);
    h.app->toast(std::string_view(text), false, t);
    EXPECT_EQ(h.app->toasts[2].text, h.app->toasts[3].text);
    h.app->dismiss_toast(h.app->toasts[2].id);
    ASSERT_EQ(h.app->toasts.size(), 3u);
    EXPECT_EQ(h.app->toasts.back().id, 7u);

    // The count must go on through New, so the next notice gets 8. A number used twice could let a
    // dismissal meant for an old card hit a new one.
    h.app->perform(Pending{Pending::Kind::New, {}});
    h.app->toast("after New", false, t);
    EXPECT_EQ(h.app->toasts.back().id, 8u);
}

TEST(Notices, ExpireAfterFiveSecondsErrorsStayAndRepaintsOnlyForTimedOnes) {
    AppHarness h;
    const auto t = Clock::now();
    h.frame_at(t);
    EXPECT_EQ(h.platform.repaints, 0);  // empty list: no repaint
    h.app->toast("Saved.", false, t);
    // A timed notice needs a frame at the moment it ends, even if the user does nothing, so each
    // frame that shows one asks for another. At exactly five seconds it is gone, and no further
    // frame is asked for.
    h.frame_at(t + 4900ms);
    ASSERT_EQ(h.app->toasts.size(), 1u);
    EXPECT_EQ(h.platform.repaints, 1);
    h.frame_at(t + 5s);
    EXPECT_TRUE(h.app->toasts.empty());
    EXPECT_EQ(h.platform.repaints, 1);

    // An error notice asks only for the frames its card needs to settle at
    // its size, and then for none.
    h.app->toast("Broken.", true, t);
    for (int k = 1; k <= 3; ++k) {
        h.frame_at(t + 1h);
        EXPECT_EQ(h.platform.repaints, 1 + k);
    }
    h.frame_at(t + 1h);
    h.frame_at(t + 2h);
    EXPECT_EQ(h.app->toasts.size(), 1u);
    EXPECT_FALSE(h.app->toasts[0].expires);
    EXPECT_EQ(h.platform.repaints, 4);  // errors alone: no repaint once drawn
}

// ---- Unsaved changes ---------------------------------------------------------

TEST(UnsavedChanges, Answers) {
    // Loads unsaved work and requests New, which leaves the action waiting. The assertion returns
    // from the lambda alone, not from the test.
    auto dirty = [](AppHarness& h) {
        load_work(h);
        h.app->request(Pending{Pending::Kind::New, {}});
        ASSERT_TRUE(h.app->pending);
    };
    const Pending start_over{Pending::Kind::New, {}};
    {
        // Save with the file dialog cancelled: still unsaved, the dialog stays.
        ostrel_test::FakeDialog fake;
        fake.exit_with(1);
        AppHarness h;
        dirty(h);
        h.app->answer_unsaved(OstrelApp::UnsavedChoice::Save, start_over);
        EXPECT_TRUE(fake.ran());
        EXPECT_TRUE(h.app->pending);
        EXPECT_TRUE(h.app->raw_mask);
    }
    {
        AppHarness h;
        dirty(h);
        // Discard needs no file dialog: the action runs at once, and the missing mask shows that
        // New took place.
        h.app->answer_unsaved(OstrelApp::UnsavedChoice::Discard, start_over);
        EXPECT_FALSE(h.app->pending);
        EXPECT_FALSE(h.app->raw_mask);  // started over
    }
    {
        AppHarness h;
        dirty(h);
        // Cancel drops the waiting action along with the dialog and leaves the work as it was. A
        // cancelled save, in contrast, keeps both.
        h.app->answer_unsaved(OstrelApp::UnsavedChoice::Cancel, start_over);
        EXPECT_FALSE(h.app->pending);
        EXPECT_TRUE(h.app->raw_mask);
    }
}

TEST(UnsavedChanges, CloseWithChangesWaitsForTheDialogAndDiscardCloses) {
    AppHarness h;
    load_work(h);
    FrameInput in;
    // The window is asked to close from outside. With unsaved work the app first has to call the
    // close off at the platform, or the window would be gone before the question could be
    // answered.
    in.close_requested = true;
    h.app->begin_frame(in);
    h.app->end_frame(in);
    EXPECT_EQ(h.platform.cancels, 1);
    ASSERT_TRUE(h.app->pending);
    EXPECT_EQ(dialogs::sentence(h.app->pending->kind), "Closing Ostrel discards the changes you have not saved.");
    // Discard runs the waiting Quit, which asks the platform to close again. close_confirmed is
    // set, so that this second close need not lead to the same question.
    h.app->answer_unsaved(OstrelApp::UnsavedChoice::Discard, *h.app->pending);
    EXPECT_EQ(h.platform.closes, 1);
    EXPECT_TRUE(h.app->close_confirmed);
    EXPECT_EQ(dialogs::sentence(Pending::Kind::Open),
              "Opening another project discards the changes you have not saved.");
    EXPECT_EQ(dialogs::sentence(Pending::Kind::New), "Starting over discards the changes you have not saved.");
}

}  // namespace
}  // namespace ostrel::gui
