#pragma once
// An application object on a fake window, with a test playing the worker:
// for tests of the window's decisions that need no toolkit.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/gui/app.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui::testing {

struct RecordingPlatform : Platform {
    std::vector<std::string> titles;
    int repaints = 0;
    std::uint64_t next_id = 0;

    void set_title(const std::string& t) override { titles.push_back(t); }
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
};

struct AppFixture {
    RecordingPlatform platform;
    std::shared_ptr<Channel<Job>> jobs = std::make_shared<Channel<Job>>();
    std::shared_ptr<Channel<Reply>> replies = std::make_shared<Channel<Reply>>();
    std::unique_ptr<OstrelApp> app;

    explicit AppFixture(Options o = {}) {
        app = OstrelApp::create(std::move(o), platform, Worker::attach(jobs, replies));
    }

    void frame() {
        FrameInput in;
        app->begin_frame(in);
        app->end_frame(in);
    }

    // A vase mask and a small unrolling, as if loaded from files.
    void load_inputs(std::optional<Path> mask_path = std::nullopt, std::optional<Path> texture_path = std::nullopt) {
        auto m = ostrel_test::vase_mask(120, 160);
        app->set_raw_mask(Texture::create(m.width, m.height, std::move(m.rgba)), std::move(mask_path));
        app->set_texture(ostrel_test::pattern_texture(64, 32), std::move(texture_path));
    }

    // The texts of the notices, errors marked with a leading "!".
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const Toast& t : app->toasts) out.push_back((t.error ? "!" : "") + t.text);
        return out;
    }
};

}  // namespace ostrel::gui::testing
