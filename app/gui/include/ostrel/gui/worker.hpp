#pragma once
// The background render and optimisation worker of the window: one long-lived
// thread that renders the unrolled image after parameter changes and runs
// optimisations. Of the render jobs waiting when it wakes it answers only the
// newest; every optimisation is answered, in order. It keeps the last contour
// it built, keyed by input revision and smoothing.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/core/model.hpp"
#include "ostrel/core/optimize.hpp"
#include "ostrel/core/params.hpp"
#include "ostrel/gui/channel.hpp"
#include "ostrel/render/raster.hpp"
#include "ostrel/render/render.hpp"
#include "ostrel/render/texture.hpp"

namespace ostrel::gui {

namespace worker {

// The images a job works on, shared read-only with the application.
struct Inputs {
    std::shared_ptr<const Texture> mask;     // the prepared profile mask
    std::shared_ptr<const Texture> texture;  // the cylindrical unrolling
};

}  // namespace worker

struct RenderRequest {
    Params params;
    worker::Inputs inputs;
    std::uint64_t revision = 0;  // input revision; keys the contour cache
    std::uint64_t seq = 0;       // request number, copied into the reply
    bool interactive = false;    // reduced quality, no distortion maps
    bool distortion_maps = false;
};

struct OptimiseRequest {
    Params params;
    worker::Inputs inputs;
    std::uint64_t revision = 0;
    std::shared_ptr<OptimizeProgress> progress;
};

using Job = std::variant<RenderRequest, OptimiseRequest>;

inline constexpr std::size_t kPlotSamples = 120;
inline constexpr std::size_t kIfSamples = 101;

struct Plots {
    std::vector<double> arc_lengths;
    std::vector<double> contour_radii;
    std::vector<double> regression_radii;
    std::vector<double> circumference_radii;
    std::vector<double> if_positions;
    std::vector<double> if_values;
};

struct DistortionOut {
    std::vector<Canvas> maps;        // horizontal, vertical, combined, ratio, angle
    std::array<double, 4> penalties{};  // mean of clamp(v - 1, -1, 1)^2 per measure
    std::array<double, 4> means{};      // sum of finite values / number of cells
};

struct RenderOutput {
    Params params;  // as requested, before the interactive caps
    Plots plots;
    std::optional<Rendered> image;
    std::optional<DistortionOut> distortion;
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t seq = 0;
    std::pair<std::size_t, std::size_t> lattice{0, 0};
    double beta_u_lower = 0.0;
    double beta_u_upper = 0.0;
    double beta_u = 0.0;
    double profile_height = 0.0;
    bool interactive = false;
};

// A reply to a render: the output, or the error text. The failure keeps the
// request number so that the application can tell which request it answers.
struct RenderReply {
    std::uint64_t seq = 0;
    std::expected<std::unique_ptr<RenderOutput>, std::string> result;
};

struct OptimiseReply {
    std::expected<OptimizeResult, std::string> result;
};

using Reply = std::variant<RenderReply, OptimiseReply>;

namespace worker {

// The worker's one cached contour.
struct ContourCache {
    std::shared_ptr<const Contour> contour;
    std::uint64_t revision = 0;
    double smoothing = 0.0;
    std::uint64_t builds = 0;  // contours built so far (kept for the tests)
};

// The cached contour when revision and smoothing match exactly, else a new
// one that replaces the cache; on failure the error text and the cache as it
// was.
std::expected<std::shared_ptr<const Contour>, std::string> contour(ContourCache& cache, const Texture& mask,
                                                                   std::uint64_t revision, double smoothing);

// One render. Any failure inside, a failed allocation included, comes back as
// the error text.
std::expected<std::unique_ptr<RenderOutput>, std::string> render(const RenderRequest& request, ContourCache& cache);

// One optimisation, failures as text.
std::expected<OptimizeResult, std::string> optimise(const OptimiseRequest& request, ContourCache& cache);

// The thread body: serves batches of jobs until either channel is closed.
// `wake` is called after every reply sent.
void run(Channel<Job>& jobs, Channel<Reply>& replies, const std::function<void()>& wake);

}  // namespace worker

// The application's handle of the worker thread. Dropping it closes the job
// channel and waits for the thread, which finishes the job in hand first.
class Worker {
public:
    static Worker spawn(std::function<void()> wake);
    // A handle on existing channels without a thread of its own (tests play
    // the worker).
    static Worker attach(std::shared_ptr<Channel<Job>> jobs, std::shared_ptr<Channel<Reply>> replies);

    Worker() = default;
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& other) noexcept;
    ~Worker();

    // Queues the job without waiting; dropped when the worker has ended.
    void send(Job job) const;
    std::optional<Reply> try_receive() const;

private:
    void stop();

    std::shared_ptr<Channel<Job>> jobs_;
    std::shared_ptr<Channel<Reply>> replies_;
    std::thread thread_;
};

}  // namespace ostrel::gui
