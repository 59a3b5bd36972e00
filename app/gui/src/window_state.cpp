/*
 * Keeps the window's place, size and theme between runs as a short text, and fits a saved place to
 * the screens present now. The writer and the parser share one format: four numbers on the first
 * line, then a line of key and value. The parser gives back no geometry when the numbers are
 * unusable, and the fitting is a separate step that needs the work areas and the frame.
 */
#include "ostrel/gui/window_state.hpp"

#include <algorithm>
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

// The length of the overlap of [a, a + la) and [b, b + lb), 0 when apart.
long long overlap(long long a, long long la, long long b, long long lb) {
    return std::max(0LL, std::min(a + la, b + lb) - std::max(a, b));
}

// The start of a span of length `length` as near to `at` as lies within
// [lo, hi); `lo` when the span is longer than the room.
long long place(long long at, long long length, long long lo, long long hi) {
    return std::max(lo, std::min(at, hi - length));
}

}  // namespace

WindowGeometry fit_to_screen(const WindowGeometry& saved, std::span<const ScreenArea> work_areas,
                             const FrameExtents& frame, int min_width, int min_height) {
    // With no work area known there is nothing to fit to, so even the minimum size is not applied.
    if (work_areas.empty()) return saved;
    const ScreenArea* best = &work_areas.front();
    long long most = 0;
    for (const ScreenArea& a : work_areas) {
        const long long shared =
            overlap(saved.x, saved.width, a.x, a.width) * overlap(saved.y, saved.height, a.y, a.height);
        // The strict comparison keeps the earlier area on a tie, and the first one when the window
        // touches none.
        if (shared > most) most = shared, best = &a;
    }
    // The room for the content: the work area less the frame.
    const long long left = static_cast<long long>(best->x) + frame.left;
    const long long top = static_cast<long long>(best->y) + frame.top;
    const long long right = static_cast<long long>(best->x) + best->width - frame.right;
    const long long bottom = static_cast<long long>(best->y) + best->height - frame.bottom;
    WindowGeometry g;
    // The minimum is applied last and wins over the room. With room from 5 to 1915, a saved width
    // of 2500 becomes 1910.
    g.width = static_cast<int>(std::max<long long>(std::min<long long>(saved.width, right - left), min_width));
    g.height = static_cast<int>(std::max<long long>(std::min<long long>(saved.height, bottom - top), min_height));
    // Needs the fitted width, not the saved one: at 1910 wide, a saved x of 300 moves to 5. A
    // window larger than the room keeps its left and top edges inside.
    g.x = static_cast<int>(place(saved.x, g.width, left, right));
    g.y = static_cast<int>(place(saved.y, g.height, top, bottom));
    return g;
}

WindowState parse_window_state(std::string_view text) {
    WindowState state;
    std::istringstream in{std::string(text)};
    std::string first;
    std::getline(in, first);
    std::istringstream numbers(first);
    WindowGeometry g;
    // All four numbers must be read and both sizes be positive, or the geometry stays unset. The
    // first line is used up either way, so a theme written there is not seen.
    if (numbers >> g.x >> g.y >> g.width >> g.height && g.width > 0 && g.height > 0) state.geometry = g;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, value, extra;
        // A line counts only with exactly two words and the known key; others are skipped. An
        // unknown theme word changes nothing, and of several valid lines the last one wins.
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
