#pragma once
// What the application asks of the window, and the GPU image slots it keeps.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// What the application asks of the window. Every call is made on the GUI
// thread except `wake`, which any thread may call.
struct Platform {
    virtual ~Platform() = default;
    virtual void set_title(const std::string& title) = 0;
    virtual void close() = 0;
    virtual void cancel_close() = 0;
    virtual void repaint_after(std::chrono::milliseconds delay) = 0;
    // The window image of the current frame is read once it is drawn and
    // handed to `OstrelApp::screenshot_ready`.
    virtual void request_screenshot() = 0;
    virtual void wake() = 0;
    // Texture slots: a new texture of the pixels, their replacement in
    // place, and the freeing of one.
    virtual std::uint64_t create_texture(std::string_view name, const std::uint8_t* rgba, std::uint32_t width,
                                         std::uint32_t height) = 0;
    virtual void replace_texture(std::uint64_t id, const std::uint8_t* rgba, std::uint32_t width,
                                 std::uint32_t height) = 0;
    virtual void free_texture(std::uint64_t id) = 0;
};

// An image slot on the GPU, empty until its first upload, then replaced in
// place.
struct GpuImage {
    std::optional<std::uint64_t> handle;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    static void set(GpuImage& slot, Platform& platform, std::string_view name, const std::uint8_t* rgba,
                    std::size_t width, std::size_t height);
    void clear(Platform& platform);
    bool empty() const { return !handle.has_value(); }
};

}  // namespace ostrel::gui
