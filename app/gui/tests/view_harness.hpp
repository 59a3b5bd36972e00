/*
 * Runs the application's frame steps without a window. ViewHarness passes its platform and two
 * channels to the application it creates, and a test then reads the platform's counters and lists
 * to see what a frame asked for.
 */
#pragma once
// An application object for the views' headless tests: a fake window that
// counts textures and notices nothing, and a worker nobody answers.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui::testing {

struct CountingPlatform : Platform {
    std::uint64_t next_id = 0;
    // Ids in the order they were freed; a texture freed twice appears twice.
    std::vector<std::uint64_t> freed;
    std::vector<std::string> created;  // names of the textures made
    int repaints = 0;
    int replaced = 0;

    void set_title(const std::string&) override {}
    void close() override {}
    void cancel_close() override {}
    void repaint_after(std::chrono::milliseconds) override { ++repaints; }
    void request_screenshot() override {}
    void wake() override {}
    std::uint64_t create_texture(std::string_view name, const std::uint8_t*, std::uint32_t, std::uint32_t) override {
        created.emplace_back(name);
        // Counted up before it is returned, so the first texture gets id 1 and 0 is not handed
        // out.
        return ++next_id;
    }
    void replace_texture(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t) override { ++replaced; }
    void free_texture(std::uint64_t id) override { freed.push_back(id); }
};

struct ViewHarness {
    // Declared before `app`, so it is destroyed after it and is still there while the application
    // shuts down.
    CountingPlatform platform;
    std::shared_ptr<Channel<Job>> jobs = std::make_shared<Channel<Job>>();
    std::shared_ptr<Channel<Reply>> replies = std::make_shared<Channel<Reply>>();
    std::unique_ptr<OstrelApp> app;

    ViewHarness() { app = OstrelApp::create(Options{}, platform, Worker::attach(jobs, replies)); }

    // Begins and ends a frame on the same input, with no view drawn in between.
    void frame(bool pointer = false) {
        FrameInput in;
        in.pointer_held = pointer;
        app->begin_frame(in);
        app->end_frame(in);
    }
};

}  // namespace ostrel::gui::testing
