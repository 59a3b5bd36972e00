#pragma once
// An ImGui context without a window, for drawing the views in tests: made
// on construction, destroyed with the object. Declare it before anything
// that draws into it, so that it outlives those.

#include <imgui.h>

#include "ostrel/gui/style.hpp"

namespace ostrel::gui::testing {

class HeadlessImGui {
public:
    enum class Look {
        Plain,   // the toolkit's own font and colours
        Styled,  // the window's fonts and light theme
    };

    explicit HeadlessImGui(ImVec2 display, Look look = Look::Plain) {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        if (look == Look::Plain) {
            io.Fonts->Build();
            return;
        }
        style::load_fonts();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        style::apply(themes);
        style::use(themes, false);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    style::Themes themes;  // as applied when styled
};

}  // namespace ostrel::gui::testing
