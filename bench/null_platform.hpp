/*
 * Implements the platform interface with empty bodies, so a benchmark can drive the application
 * object without a display, and a derived class overrides only the calls it needs.
 */
#pragma once
// A window that does nothing, for benchmarks of the application object.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/gui/platform.hpp"

namespace ostrel_bench {

struct NullPlatform : ostrel::gui::Platform {
    void set_title(const std::string&) override {}
    void close() override {}
    void cancel_close() override {}
    void repaint_after(std::chrono::milliseconds) override {}
    void request_screenshot() override {}
    void wake() override {}
    std::uint64_t create_texture(std::string_view, const std::uint8_t*, std::uint32_t, std::uint32_t) override {
        // One id serves for all textures because replacing and freeing ignore it here.
        return 1;
    }
    void replace_texture(std::uint64_t, const std::uint8_t*, std::uint32_t, std::uint32_t) override {}
    void free_texture(std::uint64_t) override {}
};

}  // namespace ostrel_bench
