/*
 * Runs renders and optimisations on a thread of their own, fed by one channel of jobs and answered
 * through another. The loop gathers the waiting jobs, drops renders that a later one replaces, and
 * calls the wake function after each reply. Both kinds of job take their contour from one cache
 * that lives as long as the loop and is touched by its thread alone. Failures inside a job travel
 * back as text in the reply. The owning handle closes both channels before it joins the thread.
 */
#include "ostrel/gui/worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <cmath>
#include <exception>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "ostrel/app/render_memory.hpp"
#include "ostrel/core/distortion.hpp"
#include "ostrel/core/numeric.hpp"
#include "ostrel/core/profile.hpp"

namespace ostrel::gui {
namespace worker {

namespace {

// The interactive limits are applied with std::min, so a request that is already smaller keeps its
// own values.
constexpr double kInteractiveScale = 0.25;
constexpr std::uint32_t kInteractiveResolution = 900;
constexpr std::uint32_t kMapResolution = 1500;

// The text of whatever escaped a job.
std::string failure_text(std::exception_ptr failure) {
    // Rethrowing is the way to get at the type of a stored exception. The bad_alloc case must come
    // before std::exception, its base, to keep its own text.
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Raised when the distortion lattice cannot be held, with its side.
struct LatticeTooLarge {
    std::size_t side;
};

std::string lattice_text(std::size_t n) {
    return fmt::format("distortion lattice of {} × {} cells does not fit in memory; lower the distortion quality", n,
                       n);
}

// Needs n above zero, because the size check divides by it; render_unguarded calls it only from 2
// up. It draws one map for each kind, then averages the four measures over all cells.
DistortionOut distortion_out(const Model& model, std::size_t n, std::uint32_t resolution) {
    std::optional<DistortionMap> map;
    try {
        // Each cell holds a position and four measures: refuse sizes whose
        // byte count overflows before asking for memory.
        if (n > std::numeric_limits<std::size_t>::max() / n / 64) throw std::bad_alloc();
        map = model.distortion_wh(n, n);
    } catch (const std::bad_alloc&) {
        // The size check and a real allocation failure both end here, so the user is told to lower
        // the quality instead of getting a bare out of memory.
        throw LatticeTooLarge{n};
    }
    DistortionOut out;
    out.maps.reserve(distortion_kinds.size());
    for (DistortionKind kind : distortion_kinds) out.maps.push_back(render_distortion(*map, kind, resolution).canvas);
    const std::size_t cells = map->width * map->height;
    const std::array<const FillVector<double>*, 4> measures{&map->horizontal, &map->vertical, &map->ratio,
                                                            &map->angle};
    for (std::size_t k = 0; k < 4; ++k) {
        std::array<double, 4> weights{0.0, 0.0, 0.0, 0.0};
        // With a weight of 1 on this measure and 0 on the rest, weighted_error gives the penalty
        // of this measure alone.
        weights[k] = 1.0;
        double penalty = 0.0;
        double sum = 0.0;
        for (std::size_t c = 0; c < cells; ++c) {
            penalty += map->weighted_error(c, weights);
            const double v = (*measures[k])[c];
            // A cell without a finite value adds nothing to the sum but still counts in the
            // divisor: 1, 1, 2 and infinity average to 1.
            if (std::isfinite(v)) sum += v;
        }
        out.penalties[k] = cells > 0 ? penalty / static_cast<double>(cells) : 0.0;
        out.means[k] = cells > 0 ? sum / static_cast<double>(cells) : 0.0;
    }
    return out;
}

Plots plots(const Model& model, const Contour& contour) {
    Plots p;
    p.arc_lengths.resize(kPlotSamples);
    p.contour_radii.resize(kPlotSamples);
    p.regression_radii.resize(kPlotSamples);
    p.circumference_radii.resize(kPlotSamples);
    const double alpha = model.params.interpolation_factor;
    for (std::size_t i = 0; i < kPlotSamples; ++i) {
        const double s =
            model.s_top + static_cast<double>(i) / static_cast<double>(kPlotSamples - 1) * (model.s_bot - model.s_top);
        const double r = contour.arc_to_radius.eval(s);
        const double reg = model.regression_slope * s + model.regression_intercept;
        p.arc_lengths[i] = s;
        p.contour_radii[i] = r;
        p.regression_radii[i] = reg;
        // Blends the regression line with the contour: a factor of 0 gives the line, 1 the
        // contour, and 0.5 the radius halfway between.
        p.circumference_radii[i] = reg + alpha * (r - reg);
    }
    p.if_positions.resize(kIfSamples);
    p.if_values.resize(kIfSamples);
    for (std::size_t j = 0; j < kIfSamples; ++j) {
        // Positions start at -1 in steps of 0.02, so j = 25 gives -0.5. The last one is set to
        // exactly 1 whatever the formula gives.
        const double x = j + 1 == kIfSamples ? 1.0 : 2.0 * static_cast<double>(j) / 100.0 - 1.0;
        p.if_positions[j] = x;
        // A parabola about the middle, where x is 0 and the value is β_U itself.
        p.if_values[j] = model.if_curve_a * x * x + model.beta_u;
    }
    return p;
}

std::pair<std::size_t, std::size_t> lattice_of(const Params& params, const Texture& texture) {
    const auto f = [](double v) { return static_cast<float>(v); };
    const float cols = (1.0f - (f(params.crop.left) + f(params.crop.right))) *
                       (static_cast<float>(texture.width) * f(params.input_scale));
    const float rows = (1.0f - (f(params.crop.top) + f(params.crop.bottom))) *
                       (static_cast<float>(texture.height) * f(params.input_scale));
    return {saturating_cast<std::size_t>(std::max(cols, 0.0f)), saturating_cast<std::size_t>(std::max(rows, 0.0f))};
}

std::expected<std::unique_ptr<RenderOutput>, std::string> render_unguarded(const RenderRequest& request,
                                                                           ContourCache& cache) {
    auto shared = contour(cache, *request.inputs.mask, request.revision, request.params.smoothing);
    if (!shared) return std::unexpected(shared.error());
    const Contour& c = **shared;
    // The clock starts after the contour is ready, so the reported time does not depend on whether
    // the cache had it.
    const auto start = std::chrono::steady_clock::now();

    // A copy, because the interactive limits must not reach the parameters reported back.
    Params params = request.params;
    if (request.interactive) {
        params.input_scale = std::min(params.input_scale, kInteractiveScale);
        params.output_resolution = std::min(params.output_resolution, kInteractiveResolution);
    }
    const Texture& texture = *request.inputs.texture;
    // The sizes the command line refuses are refused here too, with its
    // message, before the model's tables are allocated.
    const bool maps = !request.interactive && request.distortion_maps;
    if (auto fits = app::check_render_memory(params, texture.width, texture.height, maps); !fits)
        return std::unexpected(fits.error().message);
    auto model = Model::create(c, params, texture.height);
    if (!model) return std::unexpected(model.error().display());

    auto out = std::make_unique<RenderOutput>();
    out->image = ostrel::render(*model, texture);
    if (maps) {
        // Quality 1 means 500 cells a side. A quality of 0.001 gives less than one cell, and below
        // 2 the maps are left out without an error.
        const std::size_t n = saturating_cast<std::size_t>(static_cast<float>(params.distortion_quality) * 500.0f);
        if (n >= 2) out->distortion = distortion_out(*model, n, std::min(params.output_resolution, kMapResolution));
    }
    // Uses the limited parameters, so a preview reports the lattice it was really computed on.
    out->lattice = lattice_of(params, texture);
    out->profile_height = c.profile.heights.empty() ? 0.0 : c.profile.heights.back();
    out->plots = plots(*model, c);
    const auto now = std::chrono::steady_clock::now();
    out->elapsed = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(now - start));
    // The parameters as asked for, without the interactive limits; the flag below tells that the
    // image itself may be coarser.
    out->params = request.params;
    out->seq = request.seq;
    out->interactive = request.interactive;
    out->beta_u_lower = model->beta_u_lower;
    out->beta_u_upper = model->beta_u_upper;
    out->beta_u = model->beta_u;
    return out;
}

}  // namespace

std::expected<std::shared_ptr<const Contour>, std::string> contour(ContourCache& cache, const Texture& mask,
                                                                   std::uint64_t revision, double smoothing) {
    // The key is the revision and the exact smoothing value, not the mask's pixels: a caller that
    // changes the mask must pass a new revision or it gets the old contour.
    if (cache.contour && cache.revision == revision && cache.smoothing == smoothing) return cache.contour;
    auto profile = Profile::from_mask_rgba(mask.data, mask.width, mask.height);
    if (!profile) return std::unexpected(profile.error().display());
    auto built = Contour::create(std::move(*profile), smoothing);
    if (!built) return std::unexpected(built.error().display());
    // Replaced only after both steps succeed, so a failure keeps the earlier entry usable under
    // its own key. Holders of the earlier contour keep it alive through their shared pointer.
    cache.contour = std::make_shared<const Contour>(std::move(*built));
    cache.revision = revision;
    cache.smoothing = smoothing;
    ++cache.builds;
    return cache.contour;
}

std::expected<std::unique_ptr<RenderOutput>, std::string> render(const RenderRequest& request, ContourCache& cache) {
    try {
        return render_unguarded(request, cache);
    } catch (const LatticeTooLarge& e) {
        // This type does not derive from std::exception, so the general handler would report only
        // an unknown failure.
        return std::unexpected(lattice_text(e.side));
    } catch (...) {
        return std::unexpected(failure_text(std::current_exception()));
    }
}

// Takes the contour from the same cache as render, so an optimisation after a render of the same
// mask and smoothing does not build it again. The progress object is passed as a plain pointer and
// stays owned by the request.
std::expected<OptimizeResult, std::string> optimise(const OptimiseRequest& request, ContourCache& cache) {
    try {
        auto shared = contour(cache, *request.inputs.mask, request.revision, request.params.smoothing);
        if (!shared) return std::unexpected(shared.error());
        auto result = optimize::optimize_with(**shared, request.params, request.inputs.texture->height,
                                              request.progress.get());
        if (!result) return std::unexpected(result.error().display());
        return std::move(*result);
    } catch (...) {
        return std::unexpected(failure_text(std::current_exception()));
    }
}

// Serves jobs until the job channel yields none or a reply is refused. Of the renders waiting
// together only the last is done: render 1, optimise, render 2 gives replies for the optimisation
// and render 2, in that order. A sender therefore cannot expect one reply for each render.
void run(Channel<Job>& jobs, Channel<Reply>& replies, const std::function<void()>& wake) {
    ContourCache cache;
    for (;;) {
        std::optional<Job> first = jobs.receive();
        if (!first) return;
        std::vector<Job> batch;
        batch.push_back(std::move(*first));
        while (auto more = jobs.try_receive()) batch.push_back(std::move(*more));

        // The batch size is no valid index and so means that the batch holds no render.
        std::size_t last_render = batch.size();
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (std::holds_alternative<RenderRequest>(batch[i])) last_render = i;

        for (std::size_t i = 0; i < batch.size(); ++i) {
            std::optional<Reply> reply;
            if (auto* opt = std::get_if<OptimiseRequest>(&batch[i])) {
                reply = OptimiseReply{optimise(*opt, cache)};
            } else if (i == last_render) {
                const auto& request = std::get<RenderRequest>(batch[i]);
                reply = RenderReply{request.seq, render(request, cache)};
            }
            // Release the job's images as soon as it is done with.
            batch[i] = RenderRequest{};
            // A replaced render has no reply and wakes nobody, though its images were released
            // above.
            if (!reply) continue;
            if (!replies.send(std::move(*reply))) return;
            // Called after the reply is in the channel, so whoever is woken can find it. It runs
            // on the worker thread.
            if (wake) wake();
        }
    }
}

}  // namespace worker

Worker Worker::spawn(std::function<void()> wake) {
    Worker w;
    w.jobs_ = std::make_shared<Channel<Job>>();
    w.replies_ = std::make_shared<Channel<Reply>>();
    try {
        // The thread holds its own shares of both channels and no pointer to the Worker, which can
        // therefore be moved while the thread runs.
        w.thread_ = std::thread([jobs = w.jobs_, replies = w.replies_, wake = std::move(wake)] {
            try {
                worker::run(*jobs, *replies, wake);
            } catch (...) {
                // A job's failures are replies; what remains (a failed
                // allocation for a reply) ends the worker quietly.
            }
            // Reached after a normal end and after an exception alike, so the job channel does not
            // stay open with nobody reading it.
            jobs->close();
        });
    } catch (const std::system_error&) {
        // The caller reports it: the window cannot work without its worker.
        throw;
    }
    // Linux allows 15 characters for a thread name and refuses longer ones; this one has 13.
    pthread_setname_np(w.thread_.native_handle(), "ostrel-worker");
    return w;
}

Worker& Worker::operator=(Worker&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined first: assigning over a joinable std::thread ends the
        // program.
        stop();
        jobs_ = std::move(other.jobs_);
        replies_ = std::move(other.replies_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Worker::~Worker() { stop(); }

// Both channels are closed before the join, so that the loop can end whether it waits for a job or
// is about to reply. A job in progress is not cut short here, and the join waits for it. After a
// move or an earlier stop there is nothing left to join, so calling it again does no harm.
void Worker::stop() {
    if (jobs_) jobs_->close();
    if (replies_) replies_->close();
    if (thread_.joinable()) thread_.join();
}

void Worker::send(Job job) const {
    // A Worker whose channels were moved away drops the job silently.
    if (jobs_) jobs_->send(std::move(job));
}

std::optional<Reply> Worker::try_receive() const {
    if (!replies_) return std::nullopt;
    return replies_->try_receive();
}

}  // namespace ostrel::gui

namespace ostrel::gui {

// Makes a Worker without a thread: whoever holds the other ends of the channels takes the jobs and
// sends the replies. Destroying it still closes both channels, for the other holders too.
Worker Worker::attach(std::shared_ptr<Channel<Job>> jobs, std::shared_ptr<Channel<Reply>> replies) {
    Worker w;
    w.jobs_ = std::move(jobs);
    w.replies_ = std::move(replies);
    return w;
}

}  // namespace ostrel::gui
