/*
 * Decides from the application's state which stage tabs and which undo and redo buttons can be
 * used, and the text that goes with each. The questions only read the state and answer with a
 * Control, whose text gives the reason when it is disabled. The action at the end asks the same
 * question as its button before it changes the parameters and both histories, so the two cannot
 * disagree.
 */
#include "ostrel/gui/top_bar.hpp"

#include <algorithm>

namespace ostrel::gui::top_bar {

namespace {

bool both_inputs(const OstrelApp& app) { return app.raw_mask.has_value() && app.texture != nullptr; }

bool parameters_free(const OstrelApp& app) { return !app.optimising && !app.playback; }

// The Prepare stage shows one image unless several photographs are being
// worked on and their stitched result is not accepted yet.
bool single_input_view(const OstrelApp& app) {
    return app.source_kind != SourceKind::Photographs || app.workflow().state.accepted;
}

bool multi_view_undo(const OstrelApp& app) { return app.workflow().stitch_can_undo(); }

}  // namespace

std::string_view tab_label(Stage stage) {
    switch (stage) {
        case Stage::Source: return "1  Source";
        case Stage::Prepare: return "2  Prepare";
        case Stage::Unroll: return "3  Unroll";
    }
    return "";
}

// Images loaded from files count as a source only once both inputs exist; the other kinds also
// count on their own material, before anything has been made from it.
bool source_present(const OstrelApp& app) {
    if (both_inputs(app)) return true;
    switch (app.source_kind) {
        case SourceKind::ImageFiles: return false;
        case SourceKind::Mesh: return app.model_state.has_value();
        case SourceKind::Photographs: return !app.workflow().state.photos.empty();
    }
    return false;
}

Control tab(const OstrelApp& app, Stage stage) {
    switch (stage) {
        case Stage::Source: return {true, {}};
        case Stage::Prepare:
            if (source_present(app)) return {true, {}};
            return {false, "Choose a source first."};
        case Stage::Unroll:
            if (both_inputs(app)) return {true, {}};
            return {false, "Needs a mask and a cylindrical unrolling. Create them in Prepare."};
    }
    return {};
}

Control undo(const OstrelApp& app) {
    bool enabled = false;
    switch (app.stage) {
        case Stage::Source: break;
        case Stage::Prepare:
            enabled = single_input_view(app) ? !app.prepare_state.brush_undo.empty() : multi_view_undo(app);
            break;
        case Stage::Unroll: enabled = !app.undo.empty() && parameters_free(app); break;
    }
    if (!enabled) return {false, "Nothing to undo in this step"};
    if (app.stage == Stage::Prepare) return {true, "Undo the last brush stroke (Ctrl+Z)"};
    return {true, "Undo the last parameter change (Ctrl+Z)"};
}

Control redo(const OstrelApp& app) {
    // Only Unroll has a redo: brush strokes and stitching steps undone in Prepare cannot be
    // brought back here.
    if (app.stage == Stage::Unroll && !app.redo.empty() && parameters_free(app))
        return {true, "Redo the parameter change (Ctrl+Shift+Z or Ctrl+Y)"};
    return {false, "Nothing to redo in this step"};
}

bool busy(const OstrelApp& app) {
    return app.rendering || app.optimising || !app.exports.empty() || app.workflow().state.busy();
}

void redo_here(OstrelApp& app) {
    if (!redo(app).enabled) return;
    Params taken = std::move(app.redo.back());
    app.redo.pop_back();
    // The current parameters must be saved before they are overwritten. With undo [A], current B
    // and redo [C], the result is undo [A, B], current C and an empty redo.
    app.undo.push_back(app.params);
    app.params = taken;
    app.undo_anchor = std::move(taken);
}

}  // namespace ostrel::gui::top_bar
