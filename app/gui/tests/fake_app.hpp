#pragma once
// An application object on a fake window and a worker that nobody serves,
// for tests of the operations that run without a window.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "ostrel/gui/app.hpp"

namespace ostrel_test {

struct NullPlatform : ostrel::gui::Platform {
    int repaints = 0;
    void set_title(const std::string&) override {}
    void close() override {}
    void cancel_close() override {}
    void repaint_after(std::chrono::milliseconds) override { ++repaints; }
    void request_screenshot() override {}
    void wake() override {}
    std::uint64_t create_texture(std::string_view, const std::uint8_t*, std::uint32_t, std::uint32_t) override {
        return ++next_id;
    }
    void replace_texture(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t) override {}
    void free_texture(std::uint64_t) override {}
    std::uint64_t next_id = 0;
};

struct FakeApp {
    NullPlatform platform;
    std::shared_ptr<ostrel::gui::Channel<ostrel::gui::Job>> jobs =
        std::make_shared<ostrel::gui::Channel<ostrel::gui::Job>>();
    std::shared_ptr<ostrel::gui::Channel<ostrel::gui::Reply>> replies =
        std::make_shared<ostrel::gui::Channel<ostrel::gui::Reply>>();
    std::unique_ptr<ostrel::gui::OstrelApp> app;

    explicit FakeApp(ostrel::Options o = {}) {
        app = ostrel::gui::OstrelApp::create(std::move(o), platform, ostrel::gui::Worker::attach(jobs, replies));
    }

    void frame() {
        ostrel::gui::FrameInput in;
        app->begin_frame(in);
        app->end_frame(in);
    }

    // Frames until no mesh is being read (at most about 20 s).
    void frames_until_loaded() {
        for (int i = 0; i < 4000 && app->model_loading; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The texts of the notices, oldest first, "E: " in front of errors.
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const auto& t : app->toasts) out.push_back((t.error ? "E: " : "I: ") + t.text);
        return out;
    }
};

}  // namespace ostrel_test
