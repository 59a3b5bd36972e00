#pragma once
// The state file the window keeps in its data folder between runs: the
// window's position and size on the first line, the theme preference on a
// line "theme system|light|dark" after it. A file from before the theme was
// kept has the first line only.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

struct WindowState {
    std::optional<WindowGeometry> geometry;  // none when unreadable or not positive in size
    std::optional<ThemePreference> theme;    // none when absent or unknown
    bool operator==(const WindowState&) const = default;
};

// A rectangle of the desktop in screen coordinates, such as the part of a
// monitor that windows may use (without panels and docks).
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the window manager's frame adds around the window's content.
struct FrameExtents {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where a window restored from the state file goes: on the work area that
// its saved rectangle overlaps most (the first, the primary monitor's, when
// it overlaps none), shrunk to fit it with its frame, never below the
// minimum size, and moved as little as possible to lie within it. A screen
// smaller than the minimum size gets the window at its top left corner.
// No work areas: the saved geometry as it is.
WindowGeometry fit_to_screen(const WindowGeometry& saved, std::span<const ScreenArea> work_areas,
                             const FrameExtents& frame, int min_width, int min_height);

WindowState parse_window_state(std::string_view text);
std::string window_state_text(const WindowGeometry& geometry, ThemePreference theme);

}  // namespace ostrel::gui
