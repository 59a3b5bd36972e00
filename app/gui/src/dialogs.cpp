#include "ostrel/gui/dialogs.hpp"

#include <fmt/format.h>

namespace ostrel::gui {

// What the unsaved-changes dialog's buttons do. A save that leaves changes
// unsaved (its file dialog cancelled, or writing failed and was reported)
// keeps the dialog, so that the user can try again, discard or cancel.
void OstrelApp::answer_unsaved(UnsavedChoice choice, const Pending& action) {
    switch (choice) {
        case UnsavedChoice::None: return;
        case UnsavedChoice::Save:
            save();
            if (is_dirty()) return;
            pending.reset();
            perform(action);
            return;
        case UnsavedChoice::Discard:
            pending.reset();
            perform(action);
            return;
        case UnsavedChoice::Cancel: pending.reset(); return;
    }
}

namespace dialogs {

std::string_view title(Pending::Kind kind) {
    switch (kind) {
        case Pending::Kind::New: return "Starting over";
        case Pending::Kind::Quit: return "Closing Ostrel";
        case Pending::Kind::Open: return "Opening another project";
    }
    return {};
}

std::string sentence(Pending::Kind kind) {
    return fmt::format("{} discards the changes you have not saved.", title(kind));
}

}  // namespace dialogs

}  // namespace ostrel::gui
