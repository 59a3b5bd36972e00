#pragma once
// The state file the window keeps in its data folder between runs: the
// window's position and size on the first line, the theme preference on a
// line "theme system|light|dark" after it. A file from before the theme was
// kept has the first line only.

#include <optional>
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

WindowState parse_window_state(std::string_view text);
std::string window_state_text(const WindowGeometry& geometry, ThemePreference theme);

}  // namespace ostrel::gui
