#include "ostrel/gui/window_state.hpp"

#include <sstream>

#include <fmt/format.h>

namespace ostrel::gui {

namespace {

constexpr std::string_view kThemeKey = "theme";

const char* theme_word(ThemePreference theme) {
    switch (theme) {
        case ThemePreference::Light: return "light";
        case ThemePreference::Dark: return "dark";
        case ThemePreference::System: break;
    }
    return "system";
}

}  // namespace

WindowState parse_window_state(std::string_view text) {
    WindowState state;
    std::istringstream in{std::string(text)};
    std::string first;
    std::getline(in, first);
    std::istringstream numbers(first);
    WindowGeometry g;
    if (numbers >> g.x >> g.y >> g.width >> g.height && g.width > 0 && g.height > 0) state.geometry = g;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, value, extra;
        if (!(words >> key >> value) || key != kThemeKey || (words >> extra)) continue;
        if (value == "system") state.theme = ThemePreference::System;
        else if (value == "light") state.theme = ThemePreference::Light;
        else if (value == "dark") state.theme = ThemePreference::Dark;
    }
    return state;
}

std::string window_state_text(const WindowGeometry& g, ThemePreference theme) {
    return fmt::format("{} {} {} {}\n{} {}\n", g.x, g.y, g.width, g.height, kThemeKey, theme_word(theme));
}

}  // namespace ostrel::gui
