/*
 * Draws the application's two modal dialogs, the question about unsaved changes and the About box
 * with its table of shortcuts. OstrelApp::dialogs() is run once per frame and works from two
 * members: pending, which takes precedence, and about_open. ImGui's own popup state is made to
 * follow them, opened when a member is set and closed once it is cleared. The helpers before it
 * centre the windows, scale the headings, draw the link and start the browser.
 */
#include "ostrel/gui/dialogs.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include <imgui.h>

#include "ostrel/gui/style.hpp"
#include "ostrel/gui/views.hpp"

extern char** environ;

namespace ostrel::gui {

namespace {

constexpr float kUnsavedWidth = 420.0f;
constexpr float kAboutWidth = 460.0f;
// Without a title bar or moving, the window stays where centre_next puts it; automatic resizing
// lets the height follow the content.
constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoSavedSettings;

// The project's README, opened by the About dialog's link.
constexpr const char* kReadmeAddress = OSTREL_README_ADDRESS;

struct Shortcut {
    const char* keys;
    const char* description;
};
constexpr Shortcut kShortcuts[] = {
    {"Ctrl+Z", "Undo (parameters, or brush strokes in Prepare)"},
    {"Ctrl+Shift+Z, Ctrl+Y", "Redo"},
    {"Ctrl+N / Ctrl+O", "New / Open"},
    {"Ctrl+S / Ctrl+Shift+S", "Save / Save as"},
    {"Ctrl+E", "Export the unrolled image"},
    {"Left / Right", "Step the slider last clicked"},
    {"Mouse wheel", "Zoom the image"},
    {"Drag, right-drag", "Pan the image"},
    {"Double-click", "Fit the image to the window"},
};

// The address in the desktop's browser, without waiting for it: the opener
// is started from an argument list and reaped on a thread of its own.
void open_address(const char* address) {
    // posix_spawnp takes writable char pointers, so the strings are copied into args, which has to
    // outlive the call. The null pointer ends the argument list.
    std::vector<std::string> args{"xdg-open", address};
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    pid_t pid = 0;
    // The opener is looked up on PATH. A non-zero result means that there is no child to wait for.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
    try {
        // The pid is captured by value because the detached thread can outlive this call.
        std::thread([pid] {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to reap it: the opener stays a zombie until the program ends.
    }
}

// ImGui closes a modal only from inside; Escape and a click on the dimmed
// backdrop should dismiss it too. The frame in which the modal appears is
// left alone, so that the click that opened it does not close it again.
bool dismissed_by_user() {
    if (ImGui::IsWindowAppearing()) return false;
    // The false turns off key repeat, so holding Escape down counts as one press.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return true;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        const ImVec2 min = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        // The last false tests against the whole window rectangle instead of the part left by the
        // current clip rectangle.
        return !ImGui::IsMouseHoveringRect(min, ImVec2(min.x + size.x, min.y + size.y), false);
    }
    return false;
}

// Applies to the next window begun, so it has to come just before BeginPopupModal. The pivot of
// 0.5 puts the window's middle, not its corner, on the middle of the display, whatever height the
// content gives it.
void centre_next(float width) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 leaves that direction to automatic sizing; the width is fixed.
    ImGui::SetNextWindowContentSize(ImVec2(width, 0.0f));
}

// A line in the strong face at about `size` points.
void heading(const char* text, float size, const ImVec4* colour = nullptr) {
    ImFont* strong = style::strong_font();
    if (strong) ImGui::PushFont(strong);
    // Measured after the push, so that the scale is relative to the face in use: 17 points on a 14
    // point face gives a scale of about 1.21.
    const float base = ImGui::GetFontSize();
    ImGui::SetWindowFontScale(size / base);
    if (colour) ImGui::TextColored(*colour, "%s", text);
    else ImGui::TextUnformatted(text);
    // The scale belongs to the window, not to the text, and would otherwise enlarge everything
    // drawn after the heading.
    ImGui::SetWindowFontScale(1.0f);
    if (strong) ImGui::PopFont();
}

bool hyperlink(const char* text) {
    const ImVec4 link = ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive);
    ImGui::TextColored(link, "%s", text);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(link));
        ImGui::SetTooltip("%s", kReadmeAddress);
    }
    // Reacts to the press, not the release, and is true for that one frame, so the browser is
    // started once per click.
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

}  // namespace

void OstrelApp::dialogs() {
    const bool dark = style::is_dark();
    if (pending) {
        // A copy, so that the action stays valid if answer_unsaved empties pending.
        const Pending action = *pending;
        // OpenPopup is called on the first frame alone; the check keeps later frames from opening
        // it again.
        if (!ImGui::IsPopupOpen("unsaved")) ImGui::OpenPopup("unsaved");
        centre_next(kUnsavedWidth);
        if (ImGui::BeginPopupModal("unsaved", nullptr, kModalFlags)) {
            // The wrap position is measured from the window's left edge, hence the cursor's offset
            // added to the width.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kUnsavedWidth);
            heading("Unsaved changes", 17.0f);
            ImGui::Dummy(ImVec2(0.0f, 4.0f));
            ImGui::TextWrapped("%s", dialogs::sentence(action.kind).c_str());
            const bool savable = can_save();
            if (!savable) ImGui::TextColored(style::palette(dark).weak_text.vec(), "%s", dialogs::kCannotSave.data());
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(0.0f, 10.0f));
            UnsavedChoice choice = UnsavedChoice::None;
            if (!savable) ImGui::BeginDisabled();
            if (ImGui::Button("Save…")) choice = UnsavedChoice::Save;
            if (!savable) ImGui::EndDisabled();
            ImGui::SameLine();
            if (ImGui::Button("Discard changes")) choice = UnsavedChoice::Discard;
            ImGui::SameLine();
            if (ImGui::Button("Cancel")) choice = UnsavedChoice::Cancel;
            // A button takes precedence; Escape or a click outside counts as Cancel, so changes
            // are not discarded by accident.
            if (choice == UnsavedChoice::None && dismissed_by_user()) choice = UnsavedChoice::Cancel;
            // Runs on each frame the dialog is drawn, with None until something is chosen. Whether
            // the dialog closes is read from pending afterwards, not from the choice, so it stays
            // up as long as the question is open.
            answer_unsaved(choice, action);
            if (!pending) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        // The About dialog waits: two modals of one level would take turns
        // closing each other.
        return;
    }
    // Reached when no question is pending. An About box that was waiting opens here if about_open
    // is still set.
    if (!about_open) return;
    if (!ImGui::IsPopupOpen("about")) ImGui::OpenPopup("about");
    centre_next(kAboutWidth);
    if (ImGui::BeginPopupModal("about", nullptr, kModalFlags)) {
        const ImVec4 accent = style::palette(dark).accent.vec();
        heading("Ostrel2", 22.0f, &accent);
        ImGui::TextUnformatted("Version 2.0.0-dev");
        ImGui::TextUnformatted("Analytic unrolling of painted pottery surfaces.");
        if (hyperlink(dialogs::kCitation.data())) open_address(kReadmeAddress);
        ImGui::Separator();
        // The argument is evaluated before heading() pushes the strong face, so this heading takes
        // the size of the ordinary text.
        heading("Keyboard and mouse", ImGui::GetFontSize());
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12.0f, 2.0f));
        if (ImGui::BeginTable("shortcuts", 2, ImGuiTableFlags_SizingFixedFit)) {
            for (const Shortcut& s : kShortcuts) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(s.keys);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(s.description);
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        const bool close = ImGui::Button("Close");
        if (close || dismissed_by_user()) {
            // Both are needed: with the flag left set, the next frame would open the popup again.
            about_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

}  // namespace ostrel::gui
