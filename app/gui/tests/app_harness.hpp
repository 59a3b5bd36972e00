#pragma once
// The application object on a fake window, with a test playing the worker
// through the job and reply channels: nothing is answered unless the test
// answers it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel/gui/app.hpp"
#include "ostrel_test/masks.hpp"
#include "ostrel_test/textures.hpp"

namespace ostrel::gui::testing {

// A window that records what the application asks of it.
struct FakePlatform : Platform {
    std::vector<std::string> titles;
    int closes = 0;
    int cancels = 0;
    int screenshots = 0;
    int repaints = 0;
    std::uint64_t next_id = 0;
    std::vector<std::string> created;  // names of the textures made
    int replaced = 0;
    std::vector<std::uint64_t> freed;

    void set_title(const std::string& t) override { titles.push_back(t); }
    void close() override { ++closes; }
    void cancel_close() override { ++cancels; }
    void repaint_after(std::chrono::milliseconds) override { ++repaints; }
    void request_screenshot() override { ++screenshots; }
    void wake() override {}
    std::uint64_t create_texture(std::string_view name, const std::uint8_t*, std::uint32_t, std::uint32_t) override {
        created.emplace_back(name);
        return ++next_id;
    }
    void replace_texture(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t) override { ++replaced; }
    void free_texture(std::uint64_t id) override { freed.push_back(id); }
};

// Multi-view photographs as the list holds them, named by their paths and
// not loaded, without loader threads.
inline std::vector<Photo> photos_named(std::initializer_list<Path> paths) {
    std::vector<Photo> out;
    for (const Path& p : paths) {
        Photo photo;
        photo.path = p;
        out.push_back(std::move(photo));
    }
    return out;
}

// An undo entry for the photograph at `path` (the mask is of no account).
inline MaskUndo undo_entry(const Path& path) { return MaskUndo{path, Texture::create(1, 1, {0, 0, 0, 255})}; }

struct AppHarness {
    FakePlatform platform;
    std::shared_ptr<Channel<Job>> jobs = std::make_shared<Channel<Job>>();
    std::shared_ptr<Channel<Reply>> replies = std::make_shared<Channel<Reply>>();
    std::unique_ptr<OstrelApp> app;

    explicit AppHarness(Options o = {}) {
        app = OstrelApp::create(std::move(o), platform, Worker::attach(jobs, replies));
    }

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

    // Frames until no mesh is being read (at most about 20 s).
    void frames_until_loaded() {
        for (int i = 0; i < 4000 && app->model_loading; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Every job sent so far, renders and optimisations.
    std::vector<Job> jobs_sent() {
        std::vector<Job> out;
        while (auto j = jobs->try_receive()) out.push_back(std::move(*j));
        return out;
    }

    // Every job sent so far, all of them renders.
    std::vector<RenderRequest> sent() {
        std::vector<RenderRequest> out;
        while (auto j = jobs->try_receive()) out.push_back(std::get<RenderRequest>(std::move(*j)));
        return out;
    }

    // A vase mask and a small unrolling, as if loaded from files.
    void load_inputs(std::optional<Path> mask_path = std::nullopt, std::optional<Path> texture_path = std::nullopt) {
        auto m = ostrel_test::vase_mask(120, 160);
        app->set_raw_mask(Texture::create(m.width, m.height, std::move(m.rgba)), std::move(mask_path));
        app->set_texture(ostrel_test::pattern_texture(64, 32), std::move(texture_path));
    }

    void with_inputs_in_unroll() {
        load_inputs();
        app->stage = Stage::Unroll;
    }

    // The texts of the notices, oldest first, "E: " in front of errors and
    // "I: " in front of the others.
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const Toast& t : app->toasts) out.push_back((t.error ? "E: " : "I: ") + t.text);
        return out;
    }
};

}  // namespace ostrel::gui::testing
