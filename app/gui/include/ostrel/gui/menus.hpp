#pragma once
// The File, Export and Theme menus of the top bar: their entries with the
// enabled states and hover texts of this frame, and what choosing an entry
// does. The shell draws the entries and calls `choose` once the menu is
// closed.

#include <optional>
#include <string>
#include <vector>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui::menus {

enum class Action {
    New,
    Open,
    Save,
    SaveAs,
    About,
    ExportImage,
    ExportMaps,
    ExportMask,
    ExportUnrolling,
    CopyCommand,
    ThemeSystem,
    ThemeLight,
    ThemeDark,
};

struct Entry {
    Action action;
    const char* label;
    const char* shortcut = nullptr;  // shown at the entry's right end
    bool enabled = true;
    const char* hover = nullptr;     // shown on hover, also while disabled
    bool separator_before = false;
    bool selected = false;           // theme entries: the current preference
};

std::vector<Entry> file_entries(const OstrelApp& app);
std::vector<Entry> export_entries(const OstrelApp& app);
std::vector<Entry> theme_entries(ThemePreference current);

// Carries out an entry's action (the disabled ones do nothing). Copying the
// command line returns the text for the clipboard, which the shell owns;
// every other action returns none.
std::optional<std::string> choose(OstrelApp& app, Action action);

}  // namespace ostrel::gui::menus
