#pragma once
// The application object with a fake window, and a test playing the worker
// through the job and reply channels.

#include <memory>
#include <string>
#include <vector>

#include "ostrel/gui/app.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui {

struct FakePlatform : Platform {
    std::vector<std::string> titles;
    int closes = 0;
    int cancels = 0;
    int screenshots = 0;
    int repaints = 0;
    std::uint64_t next_id = 0;
    std::vector<std::uint64_t> freed;

    void set_title(const std::string& t) override { titles.push_back(t); }
    void close() override { ++closes; }
    void cancel_close() override { ++cancels; }
    void repaint_after(std::chrono::milliseconds) override { ++repaints; }
    void request_screenshot() override { ++screenshots; }
    void wake() override {}
    std::uint64_t create_texture(std::string_view, const std::uint8_t*, std::uint32_t, std::uint32_t) override {
        return ++next_id;
    }
    void replace_texture(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t) override {}
    void free_texture(std::uint64_t id) override { freed.push_back(id); }
};

struct Harness {
    FakePlatform platform;
    std::shared_ptr<Channel<Job>> jobs = std::make_shared<Channel<Job>>();
    std::shared_ptr<Channel<Reply>> replies = std::make_shared<Channel<Reply>>();
    std::unique_ptr<OstrelApp> app;

    explicit Harness(Options o = {}) { app = OstrelApp::create(std::move(o), platform, Worker::attach(jobs, replies)); }

    void frame(bool pointer = false, std::vector<KeyPress> keys = {}) {
        FrameInput in;
        in.pointer_held = pointer;
        in.keys = std::move(keys);
        app->begin_frame(in);
        app->end_frame(in);
    }

    // One frame at a given time of the fake clock.
    void frame_at(Clock::time_point now) {
        FrameInput in;
        in.now = now;
        app->begin_frame(in);
        app->end_frame(in);
    }

    // Every job sent so far, renders and optimisations.
    std::vector<Job> jobs_sent() {
        std::vector<Job> out;
        while (auto j = jobs->try_receive()) out.push_back(std::move(*j));
        return out;
    }

    std::vector<RenderRequest> sent() {
        std::vector<RenderRequest> out;
        while (auto j = jobs->try_receive()) out.push_back(std::get<RenderRequest>(std::move(*j)));
        return out;
    }

    void with_inputs_in_unroll() {
        auto m = ostrel_test::vase_mask(120, 160);
        app->set_raw_mask(Texture::create(m.width, m.height, std::move(m.rgba)), std::nullopt);
        app->set_texture(ostrel_test::pattern_texture(64, 32), std::nullopt);
        app->stage = Stage::Unroll;
    }
};

}  // namespace ostrel::gui
