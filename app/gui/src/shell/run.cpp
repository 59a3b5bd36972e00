// The desktop window: GLFW opens it, ImGui draws into it through OpenGL 3,
// and the application object decides what happens each frame.

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "ostrel/app/gui.hpp"
#include "ostrel/app/io.hpp"
#include "ostrel/gui/app.hpp"
#include "ostrel/gui/input_queue.hpp"
#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"
#include "ostrel/gui/window_state.hpp"

extern const std::uint8_t ostrel_icon_png[];
extern const std::size_t ostrel_icon_png_size;

namespace ostrel::gui {

namespace {

// The embedded icon; an icon that cannot be decoded is left out.
void set_icon(GLFWwindow* window) {
    auto icon = io::decode(io::ImageFormat::Png, std::span<const std::uint8_t>(ostrel_icon_png, ostrel_icon_png_size));
    if (!icon || icon->width == 0) return;
    GLFWimage image{static_cast<int>(icon->width), static_cast<int>(icon->height), icon->data.data()};
    glfwSetWindowIcon(window, 1, &image);
}

constexpr int kDefaultWidth = 1480;
constexpr int kDefaultHeight = 920;
constexpr int kMinWidth = 980;
constexpr int kMinHeight = 620;
// ImGui keeps drawing a few frames after an event so that hover and layout
// settle without further input.
constexpr int kFramesAfterInput = 3;
// A frame whose layout the next frame would change (a step's first frame,
// a list that grew) is drawn again before it is shown, at most this many
// times, so that a press is taken by what the screen showed under it.
constexpr int kMostRedraws = 6;

std::string g_glfw_error;

void on_glfw_error(int, const char* description) { g_glfw_error = description ? description : "unknown error"; }

// The per-user data folder of the application, or none.
std::optional<std::filesystem::path> data_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "ostrel2";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "ostrel2";
    return std::nullopt;
}

// The state file of earlier runs: window geometry and theme preference.
WindowState read_state(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return parse_window_state(text.str());
}

// The work areas of the connected monitors, the primary one first.
std::vector<ScreenArea> work_areas() {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    std::vector<ScreenArea> areas;
    for (int i = 0; i < count; ++i) {
        ScreenArea a;
        glfwGetMonitorWorkarea(monitors[i], &a.x, &a.y, &a.width, &a.height);
        if (a.width > 0 && a.height > 0) areas.push_back(a);
    }
    return areas;
}

// Everything the frame loop asks of the window, and the input that GLFW
// reports between frames.
struct GlfwPlatform final : Platform {
    GLFWwindow* window = nullptr;
    std::optional<Clock::time_point> deadline;
    bool screenshot_wanted = false;
    int busy_frames = kFramesAfterInput;
    bool close_requested = false;
    std::vector<KeyPress> keys;
    InputQueue input;  // keys, characters and buttons for ImGui, a frame at a time
    // The pointer's place as its last move reported it: where a button
    // event that follows was made (the window system's own query gives
    // where the pointer is when the event is read, perhaps much later).
    std::optional<ImVec2> pointer;
    std::vector<Path> dropped;

    void set_title(const std::string& title) override { glfwSetWindowTitle(window, title.c_str()); }
    void close() override { glfwSetWindowShouldClose(window, GLFW_TRUE); }
    void cancel_close() override { glfwSetWindowShouldClose(window, GLFW_FALSE); }
    void repaint_after(std::chrono::milliseconds delay) override {
        const auto at = Clock::now() + delay;
        if (!deadline || at < *deadline) deadline = at;
    }
    void request_screenshot() override { screenshot_wanted = true; }
    void wake() override { glfwPostEmptyEvent(); }

    std::uint64_t create_texture(std::string_view, const std::uint8_t* rgba, std::uint32_t w,
                                 std::uint32_t h) override {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        upload(rgba, w, h);
        return id;
    }
    void replace_texture(std::uint64_t id, const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) override {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
        upload(rgba, w, h);
    }
    void free_texture(std::uint64_t id) override {
        const auto gl = static_cast<GLuint>(id);
        glDeleteTextures(1, &gl);
    }

    static void upload(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba);
    }
};

GlfwPlatform& platform_of(GLFWwindow* w) { return *static_cast<GlfwPlatform*>(glfwGetWindowUserPointer(w)); }

// Shortcuts are taken from the key events before ImGui sees them: a press of
// a letter with Ctrl is kept for the application, everything else goes on,
// queued with the characters, so that a key pressed and let go between two
// frames is still seen down in one.
void on_key(GLFWwindow* w, int key, int, int action, int mods) {
    auto& p = platform_of(w);
    p.busy_frames = kFramesAfterInput;
    const bool ctrl = (mods & GLFW_MOD_CONTROL) != 0;
    const bool letter = key == 'Z' || key == 'Y' || key == 'S' || key == 'O' || key == 'N' || key == 'E';
    if (ctrl && letter) {
        if (action == GLFW_PRESS || action == GLFW_REPEAT)
            p.keys.push_back(KeyPress{key, true, (mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_ALT) != 0});
        return;
    }
    if (action != GLFW_REPEAT) p.input.key(key, action == GLFW_PRESS);
}

void on_char(GLFWwindow* w, unsigned int c) {
    auto& p = platform_of(w);
    p.busy_frames = kFramesAfterInput;
    p.input.character(c);
}

// Buttons are queued with the pointer's place, as the keys are, so that
// two clicks between two frames stay two clicks, each where it was made.
void on_mouse_button(GLFWwindow* w, int button, int action, int) {
    auto& p = platform_of(w);
    p.busy_frames = kFramesAfterInput;
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
    ImVec2 at;
    if (p.pointer) {
        at = *p.pointer;
    } else {
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(w, &x, &y);
        at = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
    p.input.button(button, action == GLFW_PRESS, at.x, at.y);
}

void on_scroll(GLFWwindow* w, double x, double y) {
    platform_of(w).busy_frames = kFramesAfterInput;
    ImGui_ImplGlfw_ScrollCallback(w, x, y);
}

void on_cursor(GLFWwindow* w, double x, double y) {
    auto& p = platform_of(w);
    p.busy_frames = kFramesAfterInput;
    p.pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
}
void on_enter(GLFWwindow* w, int entered) {
    platform_of(w).busy_frames = kFramesAfterInput;
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
}
void on_focus(GLFWwindow* w, int focused) {
    platform_of(w).busy_frames = kFramesAfterInput;
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
}
void on_resize(GLFWwindow* w, int, int) { platform_of(w).busy_frames = kFramesAfterInput; }
void on_close(GLFWwindow* w) {
    auto& p = platform_of(w);
    p.close_requested = true;
    p.busy_frames = kFramesAfterInput;
}
void on_drop(GLFWwindow* w, int count, const char** paths) {
    auto& p = platform_of(w);
    for (int i = 0; i < count; ++i)
        if (paths[i] && *paths[i]) p.dropped.emplace_back(paths[i]);
    p.busy_frames = kFramesAfterInput;
}

void take_screenshot(GLFWwindow* window, OstrelApp& app) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    const auto width = static_cast<std::size_t>(std::max(w, 0));
    const auto height = static_cast<std::size_t>(std::max(h, 0));
    std::vector<std::uint8_t> bottom_up(width * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    // OpenGL gives rows from the bottom; images are written from the top.
    std::vector<std::uint8_t> rows(bottom_up.size());
    const std::size_t stride = width * 4;
    for (std::size_t y = 0; y < height; ++y)
        std::copy_n(bottom_up.data() + (height - 1 - y) * stride, stride, rows.data() + y * stride);
    app.screenshot_ready(rows.data(), width, height);
}

}  // namespace

app::Result<void> run(Options options) {
    auto fail = [](const std::string& why) {
        return std::unexpected(app::Error("cannot start the user interface: " + why));
    };
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return fail(g_glfw_error);

    const bool scripted = options.screenshot.has_value();
    const std::optional<std::filesystem::path> folder = data_folder();
    WindowState state;
    if (folder && !scripted) state = read_state(*folder / "window");
    // A size on the command line is used as given; a remembered one is
    // fitted to the screen as it is now.
    const std::optional<WindowGeometry> saved = options.size ? std::nullopt : state.geometry;
    const std::vector<ScreenArea> screens = work_areas();

    int width = kDefaultWidth, height = kDefaultHeight;
    if (options.size) {
        width = std::max(1, static_cast<int>(options.size->first));
        height = std::max(1, static_cast<int>(options.size->second));
    } else if (saved) {
        const WindowGeometry g = fit_to_screen(*saved, screens, {}, kMinWidth, kMinHeight);
        width = g.width;
        height = g.height;
    }

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "ostrel2");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "ostrel2");
    // A restored window is shown once it is in place.
    glfwWindowHint(GLFW_VISIBLE, saved ? GLFW_FALSE : GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(width, height, "Ostrel2", nullptr, nullptr);
    if (!window) {
        const std::string why = g_glfw_error;
        glfwTerminate();
        return fail(why);
    }
    set_icon(window);
    glfwSetWindowSizeLimits(window, kMinWidth, kMinHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (saved) {
        // The frame's extents are known once the window exists.
        FrameExtents frame;
        glfwGetWindowFrameSize(window, &frame.left, &frame.top, &frame.right, &frame.bottom);
        const WindowGeometry g = fit_to_screen(*saved, screens, frame, kMinWidth, kMinHeight);
        glfwSetWindowSize(window, g.width, g.height);
        glfwSetWindowPos(window, g.x, g.y);
        glfwShowWindow(window);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    GlfwPlatform platform;
    platform.window = window;
    glfwSetWindowUserPointer(window, &platform);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Widget memory lives in the data folder; a scripted screenshot neither
    // reads nor writes it, so that earlier runs cannot change the picture.
    static std::string ini_path;
    io.IniFilename = nullptr;
    if (folder && !scripted) {
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        ini_path = (*folder / "imgui.ini").string();
        io.IniFilename = ini_path.c_str();
    }
    style::load_fonts();
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 150");
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetCursorEnterCallback(window, on_enter);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetFramebufferSizeCallback(window, on_resize);
    glfwSetWindowCloseCallback(window, on_close);
    glfwSetDropCallback(window, on_drop);

    style::Themes themes;
    style::apply(themes);
    ThemePreference theme = ThemePreference::System;
    WindowGeometry geometry;
    std::size_t work_left = 0;
    std::optional<std::string> screenshot_error;
    {
        std::unique_ptr<OstrelApp> app;
        try {
            app = OstrelApp::create(std::move(options), platform);
        } catch (const std::system_error& e) {
            // No thread for the render worker (a limit on the user's threads).
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
            glfwDestroyWindow(window);
            glfwTerminate();
            return fail("cannot start the render worker: " + e.code().message());
        }
        // The theme of the last run, unless the command line chose one.
        if (!app->options.theme && state.theme) app->theme = *state.theme;
        const char* gtk_theme = std::getenv("GTK_THEME");
        int redraws = 0;  // of the frame being drawn, before it is shown
        ImVec2 pointer_drawn(-FLT_MAX, -FLT_MAX);
        bool pointer_event = false;  // of the frame being drawn
        while (!glfwWindowShouldClose(window)) {
            const bool redraw = redraws > 0;
            if (redraw) {
                // The same frame again: no new input.
            } else if (platform.busy_frames > 0) {
                --platform.busy_frames;
                glfwPollEvents();
            } else if (platform.deadline) {
                const double wait = std::chrono::duration<double>(*platform.deadline - Clock::now()).count();
                if (wait > 0.0) glfwWaitEventsTimeout(wait);
                else glfwPollEvents();
            } else {
                glfwWaitEvents();
            }
            if (platform.deadline && *platform.deadline <= Clock::now()) platform.deadline.reset();

            const bool dark = dark_theme(app->theme, gtk_theme);
            style::use(themes, dark);
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            FrameInput input;
            if (redraw) {
                // The pointer where the frame drawn again had it.
                io.MousePos = pointer_drawn;
                platform.input.hold(io);
                io.DeltaTime = std::max(io.DeltaTime, 1e-6f);
                input.pointer_event = pointer_event;
            } else {
                // Events left over wait for the frames after this.
                if (platform.input.feed(io)) platform.busy_frames = std::max(platform.busy_frames, 1);
                input.pointer_event = pointer_event = platform.input.pointer_event();
                input.close_requested = std::exchange(platform.close_requested, false);
                input.dropped = std::exchange(platform.dropped, {});
                input.keys = std::exchange(platform.keys, {});
            }
            pointer_drawn = io.MousePos;
            ImGui::NewFrame();

            for (int b = 0; b < 5; ++b) input.pointer_held = input.pointer_held || io.MouseDown[b];
            input.now = Clock::now();

            app->begin_frame(input);
            bool settled = draw_frame(*app, dark);
            app->end_frame(input);
            // What input changed is laid out by the frame drawn again, so
            // that what the screen shows is what the next press meets.
            if (!redraw && platform.input.took_events()) settled = false;
            if (!settled && redraws < kMostRedraws) {
                ImGui::EndFrame();
                ++redraws;
                continue;
            }
            redraws = 0;

            ImGui::Render();
            int fw = 0, fh = 0;
            glfwGetFramebufferSize(window, &fw, &fh);
            glViewport(0, 0, fw, fh);
            const style::Rgba clear = style::palette(dark).panel;
            glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (std::exchange(platform.screenshot_wanted, false)) take_screenshot(window, *app);
            glfwSwapBuffers(window);
            app->frame_shown();
        }
        theme = app->theme;
        glfwGetWindowPos(window, &geometry.x, &geometry.y);
        glfwGetWindowSize(window, &geometry.width, &geometry.height);
        // The application ends first: its worker may still wake the window.
        // It waits a little for a stitch or a photograph still being worked
        // on, so the window goes out of sight at once.
        glfwHideWindow(window);
        work_left = app->end_work(kCloseGrace);
        screenshot_error = std::move(app->screenshot_error);
        app.reset();
    }

    if (folder && !scripted) {
        // Written whole or not at all; a failure only loses the remembered state.
        (void)io::write_file_atomic(*folder / "window", std::string_view(window_state_text(geometry, theme)));
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    if (work_left > 0) {
        // Work that outlasted the grace (a read blocked on a hung mount)
        // cannot be stopped, and the program's ending must not wait for it
        // nor pull its data from under it: the process ends here, with
        // everything of its own written.
        if (screenshot_error) std::fprintf(stderr, "Error: %s\n", screenshot_error->c_str());
        std::fflush(nullptr);
        std::_Exit(screenshot_error ? 1 : 0);
    }
    if (screenshot_error) return std::unexpected(app::Error(std::move(*screenshot_error)));
    return {};
}

}  // namespace ostrel::gui
