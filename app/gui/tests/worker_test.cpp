// The render and optimisation worker: which jobs of a batch are answered, the
// interactive caps, the contour cache and failures turned into replies.

#include "ostrel/gui/worker.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "ostrel_test/masks.hpp"
#include "ostrel_test/process.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui {
namespace {

// The mask is 120 wide and 160 high and the texture 160 by 80. Later tests rely on these sizes:
// the expected lattice is 160 and 80 times the scale, so a change here changes those numbers too.
worker::Inputs vase_inputs() {
    auto m = ostrel_test::vase_mask(120, 160);
    return {std::make_shared<const Texture>(Texture::create(m.width, m.height, std::move(m.rgba))),
            std::make_shared<const Texture>(ostrel_test::pattern_texture(160, 80))};
}

// Whatever resolution p carries is replaced by 200, so a test that needs another one builds its
// RenderRequest itself. The fixed values are revision 1, not interactive, and no distortion asked
// for.
RenderRequest request(std::uint64_t seq, const worker::Inputs& in, Params p = {}) {
    p.output_resolution = 200;
    return RenderRequest{p, in, 1, seq, false, false};
}

// Runs one batch of jobs to the end on this thread and returns the replies.
std::vector<Reply> run_batch(std::vector<Job> jobs) {
    Channel<Job> in;
    Channel<Reply> out;
    for (auto& j : jobs) in.send(std::move(j));
    // All jobs are queued and the channel closed before the worker starts, so it finds them
    // waiting together as one batch. It runs on this same thread, where nobody could close the
    // channel later to let it return.
    in.close();
    int wakes = 0;
    worker::run(in, out, [&] { ++wakes; });
    std::vector<Reply> replies;
    while (auto r = out.try_receive()) replies.push_back(std::move(*r));
    // The callback must fire once for each reply, not once for each job: three renders in one
    // batch give one reply and one wake.
    EXPECT_EQ(wakes, static_cast<int>(replies.size()));
    return replies;
}

// The reference points into what the reply holds, so the reply must outlive its use. A reply of
// another kind makes std::get throw, which fails the test.
const RenderOutput& output(const Reply& r) {
    const auto& rr = std::get<RenderReply>(r);
    EXPECT_TRUE(rr.result.has_value()) << (rr.result ? "" : rr.result.error());
    return **rr.result;
}

TEST(WorkerBatch, OnlyTheNewestRenderIsAnswered) {
    const auto in = vase_inputs();
    const auto replies = run_batch({request(1, in), request(2, in), request(3, in)});
    ASSERT_EQ(replies.size(), 1u);
    // The number is checked in the output and in the reply around it, so that neither can come
    // from a superseded request.
    EXPECT_EQ(output(replies[0]).seq, 3u);
    EXPECT_EQ(std::get<RenderReply>(replies[0]).seq, 3u);
}

TEST(WorkerBatch, OptimisationsKeepTheirPlaceAndAreAllAnswered) {
    const auto in = vase_inputs();
    // Each call makes its own progress object, already cancelled, so the two optimisation jobs
    // share no state and cost no real work.
    auto cancelled = [&] {
        auto progress = std::make_shared<OptimizeProgress>();
        progress->cancel = true;  // ends at once with the optimiser's error
        Params p;
        p.optimization.interpolation_factor = true;
        return OptimiseRequest{p, in, 1, progress};
    };
    // Render 1 is dropped for render 2 although an optimisation stands between them. Four jobs so
    // give three replies, in the order optimisation, render 2, optimisation.
    const auto replies = run_batch({request(1, in), cancelled(), request(2, in), cancelled()});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<OptimiseReply>(replies[0]));
    EXPECT_EQ(output(replies[1]).seq, 2u);
    EXPECT_TRUE(std::holds_alternative<OptimiseReply>(replies[2]));
}

TEST(WorkerRender, InteractiveCapsScaleAndResolutionButReportsTheRequest) {
    const auto in = vase_inputs();
    struct Case {
        double scale;
        std::uint32_t resolution;
        double used_scale;
        std::uint32_t used_resolution;
    };
    // The first case lies above both caps and is brought down to 0.25 and 900; the second lies
    // below both and must pass unchanged.
    for (const Case c : {Case{0.5, 1200, 0.25, 900}, Case{0.1, 800, 0.1, 800}}) {
        Params p;
        p.input_scale = c.scale;
        p.output_resolution = c.resolution;
        RenderRequest r{p, in, 1, 7, true, true};
        worker::ContourCache cache;
        auto out = worker::render(r, cache);
        ASSERT_TRUE(out) << out.error();
        // The output carries the parameters as requested, not the capped ones, so 0.5 and 1200
        // must come back even though 0.25 and 900 were used.
        EXPECT_EQ((*out)->params, p);
        EXPECT_TRUE((*out)->interactive);
        // The request does ask for distortion; being interactive is what leaves it out.
        EXPECT_FALSE((*out)->distortion.has_value());
        ASSERT_TRUE((*out)->image.has_value());
        const auto& canvas = (*out)->image->canvas;
        EXPECT_EQ(std::max(canvas.width, canvas.height), c.used_resolution);
        // The texture size times the scale in use, cut to whole numbers: 160 and 80 at 0.25 give
        // 40 by 20, and at 0.1 they give 16 by 8.
        EXPECT_EQ((*out)->lattice.first, static_cast<std::size_t>(160.0f * static_cast<float>(c.used_scale)));
        EXPECT_EQ((*out)->lattice.second, static_cast<std::size_t>(80.0f * static_cast<float>(c.used_scale)));
    }
}

TEST(WorkerRender, DistortionMapsOnlyAtFullQualityWithALatticeOfTwo) {
    const auto in = vase_inputs();
    worker::ContourCache cache;
    Params p;
    p.output_resolution = 200;
    p.distortion_quality = 0.01;  // 5 × 5 cells
    auto full = worker::render(RenderRequest{p, in, 1, 1, false, true}, cache);
    ASSERT_TRUE(full) << full.error();
    ASSERT_TRUE((*full)->distortion.has_value());
    EXPECT_EQ((*full)->distortion->maps.size(), 5u);
    // Written as one condition so that a NaN penalty fails as well.
    for (double v : (*full)->distortion->penalties) EXPECT_TRUE(v >= 0.0 && v <= 1.0);

    p.distortion_quality = 0.003;  // side 1
    // Too small a lattice is no error: the render succeeds and only the distortion is missing.
    auto low = worker::render(RenderRequest{p, in, 1, 2, false, true}, cache);
    ASSERT_TRUE(low);
    EXPECT_FALSE((*low)->distortion.has_value());

    const auto& plots = (*full)->plots;
    EXPECT_EQ(plots.arc_lengths.size(), 120u);
    // This has to stop the test on a wrong size, since front and back on an empty vector are
    // undefined. The ends are then compared exactly, with no tolerance for rounding.
    ASSERT_EQ(plots.if_positions.size(), 101u);
    EXPECT_EQ(plots.if_positions.front(), -1.0);
    EXPECT_EQ(plots.if_positions.back(), 1.0);
}

TEST(WorkerContour, OnlyRevisionOrSmoothingRebuilds) {
    const auto in = vase_inputs();
    worker::ContourCache cache;
    Params p;
    ASSERT_TRUE(worker::render(request(1, in, p), cache));
    // Neither of these two parameters affects the contour, so the second render must reuse the one
    // built by the first.
    p.interpolation_factor = 0.5;
    p.rotation = 0.3;
    ASSERT_TRUE(worker::render(request(2, in, p), cache));
    EXPECT_EQ(cache.builds, 1u);
    p.smoothing = 1e-4;
    ASSERT_TRUE(worker::render(request(3, in, p), cache));
    EXPECT_EQ(cache.builds, 2u);
}

TEST(WorkerContour, BadMaskIsAnErrorAndKeepsTheCache) {
    const auto in = vase_inputs();
    worker::ContourCache cache;
    ASSERT_TRUE(worker::render(request(1, in), cache));
    const auto kept = cache.contour;
    // 8 × 8 pixels of four bytes make the 256 zeros.
    worker::Inputs blank{std::make_shared<const Texture>(Texture::create(8, 8, std::vector<std::uint8_t>(256, 0))),
                         in.texture};
    RenderRequest r = request(2, blank);
    // With revision 1 the request would match the cached contour, and the blank mask would never
    // be looked at.
    r.revision = 2;
    auto out = worker::render(r, cache);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().rfind("invalid mask: ", 0), 0u) << out.error();
    EXPECT_EQ(cache.contour, kept);
    // The old revision must stay with the old contour. If it moved to 2, a later render of
    // revision 2 would take the contour of another mask for its own.
    EXPECT_EQ(cache.revision, 1u);
}

// A render whose canvas or grid cannot be held is refused before anything of
// it is allocated, interactive or not, with the command line's message.
TEST(WorkerRender, SizesThatCannotBeHeldAreRefusedWithTheCommandLinesMessage) {
    const auto in = vase_inputs();
    const std::string grid_options = "; lower --grid-lines-vertical (-x) or --grid-lines-horizontal (-y)";
    struct Case {
        const char* what;
        bool interactive;
        std::uint32_t vertical;
        std::uint32_t horizontal;
        std::uint32_t resolution;
        std::string start;  // of the message; empty for a render that fits
        std::string end;
    };
    // 4294967295 is the largest 32-bit value, where adding one in 32 bits would wrap to 0.
    const std::vector<Case> cases{
        {"50000000 lines while dragging", true, 50000000, 21, 1000, "a grid of 50000000 × 21 lines needs ",
         grid_options},
        {"50000000 lines", false, 50000000, 21, 1000, "a grid of 50000000 × 21 lines needs ", grid_options},
        {"4294967295 lines", false, 21, 4294967295u, 1000, "a grid of 21 × 4294967295 lines needs ", grid_options},
        {"the largest image", false, 21, 21, 4294967295u,
         "an image of up to 4294967295 × 4294967295 pixels needs more than 16 EiB, more than the ",
         "; lower --output-resolution"},
        // A render while dragging is drawn at 900 pixels at most.
        {"the largest image while dragging", true, 21, 21, 4294967295u, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        p.grid.enabled = true;
        p.grid.lines_vertical = c.vertical;
        p.grid.lines_horizontal = c.horizontal;
        p.output_resolution = c.resolution;
        worker::ContourCache cache;
        const auto out = worker::render(RenderRequest{p, in, 1, 1, c.interactive, false}, cache);
        if (c.start.empty()) {
            EXPECT_TRUE(out) << out.error();
            continue;
        }
        ASSERT_FALSE(out);
        // Only the start and the end are compared, because the amount of memory available between
        // them differs from machine to machine.
        EXPECT_TRUE(out.error().starts_with(c.start)) << out.error();
        EXPECT_TRUE(out.error().ends_with(" of memory available" + c.end)) << out.error();
    }
}

// A project may hold any distortion quality; a lattice that cannot be held is
// an error reply, and the worker answers the next job.
TEST(WorkerThread, OversizedLatticeIsAnErrorAndTheNextJobIsServed) {
    const auto in = vase_inputs();
    Worker w = Worker::spawn({});
    // Polls for at most 6000 × 5 ms, about 30 seconds, so a worker that died fails the test
    // instead of hanging it.
    auto wait = [&] {
        for (int i = 0; i < 6000; ++i) {
            if (auto r = w.try_receive()) return std::move(*r);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no reply";
        return Reply{};
    };
    Params p;
    p.output_resolution = 200;
    // At 500 cells a side per unit of quality this asks for 5000000000 a side. The product, 2.5e19
    // cells, does not even fit in 64 bits.
    p.distortion_quality = 1e7;
    w.send(RenderRequest{p, in, 1, 1, false, true});
    Reply first = wait();
    const auto& failed = std::get<RenderReply>(first);
    EXPECT_EQ(failed.seq, 1u);
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.result.error(),
              "distortion lattice of 5000000000 × 5000000000 cells does not fit in memory; lower the distortion "
              "quality");
    // Sent only once the first reply is in. Queued together, the two renders could fall into one
    // batch and the failing one would be dropped unanswered.
    w.send(request(2, in));
    Reply second = wait();
    EXPECT_EQ(output(second).seq, 2u);
}

// Under a limit on the user's threads that leaves none free, the worker's
// thread cannot start: that is reported to the caller, which ends the
// window with an error, where the program used to abort. Run in a child,
// as a uid of the test's own when run as root (the limit does not bind
// root).
TEST(WorkerThread, AThreadThatCannotStartIsReportedNotAborted) {
    const ostrel_test::LimitedUser user;
    if (!user.available()) GTEST_SKIP() << "no uid is free to run the test's child as another user";
    // The one added is for the child itself, which leaves no room for the worker's thread.
    const rlim_t running = static_cast<rlim_t>(user.tasks() + 1);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves by _exit on these paths, so it never returns into the test runner. Its
        // status tells the parent what happened: 2 for a limit not set, 3 for a thread that
        // started, 0 for the expected exception.
        if (!user.become_with_task_limit(running)) ::_exit(2);
        try {
            Worker w = Worker::spawn({});
            ::_exit(3);  // the limit did not bind
        } catch (const std::system_error&) {
            ::_exit(0);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Asked before the checks below, so that a run with a reason to skip is not counted as a
    // failure.
    if (const auto why = user.skipped(status)) GTEST_SKIP() << *why;
    // An abort in the child would show up here, as an end by signal and not by exit.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ostrel::gui
