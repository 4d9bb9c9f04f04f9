// The floor of the UI-code benchmarks: Dear ImGui's own demo window filling
// the 800 x 480 window with its sections open (its collapsing headers, and
// nothing inside them), so that it shows a screenful of text and widgets as
// the launcher's screens do. Header-only, included by
// one file of each benchmark program (it compiles the demo window, which the
// launcher's build of the library leaves out).
#pragma once
#undef IMGUI_DISABLE_DEMO_WINDOWS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <imgui_demo.cpp>
#pragma GCC diagnostic pop
#include <imgui_internal.h>
// Left out with the library's debug tools; the demo's style editor names it.
void ImGui::ShowFontSelector(const char*) {}

// The demo window over the whole window, its top-level sections open. A tree
// node inside one (such as the widgets' "Basic") stays closed: opening it
// makes the floor dearer than the demo the goals name.
inline void demo_frame() {
    const char* name = "Dear ImGui Demo";
    ImGui::SetWindowPos(name, ImVec2(0, 0));
    ImGui::SetWindowSize(name, ImGui::GetIO().DisplaySize);
    if (ImGuiWindow* w = ImGui::FindWindowByName(name))
        for (const char* section : {"Help", "Configuration", "Window options", "Widgets", "Layout & Scrolling",
                                    "Popups & Modal windows", "Tables & Columns", "Inputs & Focus"})
            w->StateStorage.SetInt(ImHashStr(section, 0, w->ID), 1);
    ImGui::ShowDemoWindow();
}

// The demo window's UI code per frame in µs: the mean of 1000 frames after 30
// that bake glyphs, run as the launcher's frames are (bench_frame's harness).
inline double demo_ui_us(int frames = 1000) {
    double sum = 0;
    for (int i = 0; i < frames + 30; i++) {
        ImGui_ImplSDLRenderer3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        double t0 = thread_us();
        demo_frame();
        double t = thread_us() - t0;
        ImGui::Render();
        if (i >= 30) sum += t;
    }
    return sum / frames;
}
