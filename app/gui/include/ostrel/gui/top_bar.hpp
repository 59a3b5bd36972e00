#pragma once
// What the top bar shows, decided from the application object alone: the
// enabled states and hover texts of the stage tabs, Undo and Redo, and
// whether the busy spinner turns. The shell draws it every frame anew.

#include <string_view>

#include "ostrel/gui/app.hpp"

namespace ostrel::gui::top_bar {

// One control's state; an empty hover text shows none.
struct Control {
    bool enabled = false;
    std::string_view hover;
    bool operator==(const Control&) const = default;
};

// The tab labels: a digit, two spaces, the stage's name.
std::string_view tab_label(Stage stage);

// Whether the source of the current kind is there to prepare: its own data
// (a model, or at least one photograph), or a raw mask and an unrolling.
bool source_present(const OstrelApp& app);

Control tab(const OstrelApp& app, Stage stage);
Control undo(const OstrelApp& app);
Control redo(const OstrelApp& app);

// A render in flight, an optimisation, or an export running.
bool busy(const OstrelApp& app);

// The Redo click: in the Unroll stage, with a redo entry, no optimisation
// and no animation preview, the newest redo entry becomes the current
// parameters and the undo anchor, and the current ones go onto the undo
// stack; otherwise nothing.
void redo_here(OstrelApp& app);

}  // namespace ostrel::gui::top_bar
