#pragma once
// The texts of the window's own dialogs: unsaved changes and About.

#include <string>
#include <string_view>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui::dialogs {

// The unsaved-changes dialog's title for the action waiting behind it, and
// its sentence.
std::string_view title(Pending::Kind kind);
std::string sentence(Pending::Kind kind);

inline constexpr std::string_view kCannotSave =
    "This work cannot be saved yet: a project stores the mask and the cylindrical unrolling.";

// The method's reference, as the command line's help gives it.
inline constexpr std::string_view kCitation = "Tolvane et al. 2021";

}  // namespace ostrel::gui::dialogs
