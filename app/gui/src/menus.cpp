/*
 * Builds the menu entries from the app's present state and carries out the one that was chosen.
 * The list functions work out each entry's enabled state, hover text and theme mark at the call,
 * so no menu state is kept between calls. `choose` joins the same lists, looks its action up in
 * them and hands it to the app only when the entry is enabled. Conditions for an action therefore
 * belong in the lists, where the drawn menu and the click both get them.
 */
#include "ostrel/gui/menus.hpp"

#include <algorithm>

#include "ostrel/gui/file_dialog.hpp"

namespace ostrel::gui::menus {

namespace {

// Asks for the raw mask and the texture, not for `app.inputs`, which the mask export below waits
// for.
bool both_inputs(const OstrelApp& app) { return app.raw_mask.has_value() && app.texture != nullptr; }

const char* const kSaveHover = "A project stores the mask and the cylindrical unrolling. Create them first.";

// The range loops may bind to the elements of a returned temporary, since the loop keeps that
// vector alive to its end.
std::vector<Entry> entries_of(const OstrelApp& app) {
    std::vector<Entry> all = file_entries(app);
    for (Entry& e : export_entries(app)) all.push_back(e);
    for (Entry& e : theme_entries(app.theme)) all.push_back(e);
    return all;
}

}  // namespace

std::vector<Entry> file_entries(const OstrelApp& app) {
    // Save and Save as share this one condition, so they are enabled together and give the same
    // reason when they are not.
    const bool savable = both_inputs(app);
    return {
        {Action::New, "New", "Ctrl+N"},
        {Action::Open, "Open…", "Ctrl+O", true, "Open a project, images or a 3D model"},
        {Action::Save, "Save", "Ctrl+S", savable, savable ? nullptr : kSaveHover},
        {Action::SaveAs, "Save as…", "Ctrl+Shift+S", savable, savable ? nullptr : kSaveHover},
        {Action::About, "About and shortcuts", nullptr, true, nullptr, true},
    };
}

std::vector<Entry> export_entries(const OstrelApp& app) {
    const bool ready = app.export_ready();
    // Looks at what the last render holds, not at the setting: the entry stays disabled until a
    // render has put at least one map in the list.
    const bool maps = !app.last_render.distortion_maps.empty();
    return {
        {Action::ExportImage, "Unrolled image (PNG)…", "Ctrl+E", ready,
         ready ? nullptr : "Available once mask and unrolling are prepared."},
        {Action::ExportMaps, "Distortion maps…", nullptr, maps,
         maps ? nullptr : "Turn on the distortion maps in the Unroll step first."},
        {Action::ExportMask, "Prepared mask (PNG)…", nullptr, app.inputs.has_value()},
        {Action::ExportUnrolling, "Cylindrical unrolling (PNG)…", nullptr, app.texture != nullptr},
        {Action::CopyCommand, "Copy as CLI command", nullptr, both_inputs(app), nullptr, true},
    };
}

std::vector<Entry> theme_entries(ThemePreference current) {
    return {
        {Action::ThemeSystem, "Follow the system", nullptr, true, nullptr, false, current == ThemePreference::System},
        {Action::ThemeLight, "Light", nullptr, true, nullptr, false, current == ThemePreference::Light},
        {Action::ThemeDark, "Dark", nullptr, true, nullptr, false, current == ThemePreference::Dark},
    };
}

// Returns text for `CopyCommand` alone; other actions work through `app` and give `nullopt`, as a
// refused one does.
std::optional<std::string> choose(OstrelApp& app, Action action) {
    // The states are taken anew: an entry that cannot act does nothing, also
    // when its click arrives a frame late.
    const std::vector<Entry> all = entries_of(app);
    const auto entry = std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.action == action; });
    // The cases below rely on this check: `ExportMask` dereferences `app.inputs` and
    // `ExportUnrolling` dereferences `app.texture` without testing them, because their entries are
    // enabled only when those exist.
    if (entry == all.end() || !entry->enabled) return std::nullopt;
    switch (action) {
        case Action::New: app.request(Pending{Pending::Kind::New, {}}); break;
        case Action::Open: app.open_dialog(); break;
        case Action::Save: app.save(); break;
        case Action::SaveAs: app.save_dialog(); break;
        case Action::About: app.about_open = true; break;
        case Action::ExportImage: app.export_image_dialog(); break;
        case Action::ExportMaps: {
            // The result has two layers: an error is shown as a toast, while a call that succeeds
            // without a folder ends quietly.
            auto folder = file_dialog::pick_folder("");
            if (!folder) app.toast(folder.error(), true);
            else if (*folder) app.export_maps(**folder, app.export_stem("unrolling"));
            break;
        }
        case Action::ExportMask: app.export_texture(*app.inputs->mask, "mask.png"); break;
        case Action::ExportUnrolling: app.export_texture(*app.texture, "cylindrical.png"); break;
        case Action::CopyCommand:
            // No clipboard is touched here: the command goes back to the caller as text.
            app.toast("CLI command copied to the clipboard.", false);
            return app.cli_command();
        case Action::ThemeSystem: app.theme = ThemePreference::System; break;
        case Action::ThemeLight: app.theme = ThemePreference::Light; break;
        case Action::ThemeDark: app.theme = ThemePreference::Dark; break;
    }
    return std::nullopt;
}

}  // namespace ostrel::gui::menus
