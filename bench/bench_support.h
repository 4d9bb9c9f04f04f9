// What the in-process benchmarks share: the launcher's window, GUI library
// and UI without its main loop, thread CPU time, and the UI code of one frame
// timed over many frames. Header-only: each benchmark is a program of its own.
#pragma once
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tests/offscreen_gui.h"
#include "ui/ui.h"

// CPU time of the calling thread, in µs.
inline double thread_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The offscreen window with the launcher's UI set up as the main loop sets it
// up (ui_init); false when SDL, the window or the renderer failed.
inline bool bench_open(OffscreenGui& gui, bool gamepads) {
    if (!gui.open("bench", gamepads, gamepads)) return false;
    ui_init(gui.window);
    return true;
}
inline void bench_close(OffscreenGui& gui) {
    ui_quit();
    gui.close();
}

// One frame of the launcher's UI without drawing it; the UI code's CPU time
// into code_us, and when wall_us is given its wall-clock time (which counts
// waits for locks as well). With events, SDL's events go through ui_event
// first, as the main loop hands them over.
inline void bench_frame(double* code_us, bool events, double* wall_us = nullptr) {
    SDL_Event e;
    while (events && SDL_PollEvent(&e))
        if (!ui_event(e)) ImGui_ImplSDL3_ProcessEvent(&e);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    double t0 = thread_us();
    Uint64 w0 = SDL_GetTicksNS();
    ui_frame(1.0f);
    if (code_us) *code_us = thread_us() - t0;
    if (wall_us) *wall_us = (double)(SDL_GetTicksNS() - w0) / 1000.0;
    ImGui::Render();
}

struct UiCost {
    double mean = 0, worst = 0;  // µs
};

// The UI code of 1000 frames of the current screen after 20 that bake
// glyphs, printed as a line with name in a column of width.
inline UiCost measure_ui(const char* name, bool events, int width) {
    const int frames = 1000;
    UiCost c;
    for (int i = 0; i < frames + 20; i++) {
        double t = 0;
        bench_frame(&t, events);
        if (i < 20) continue;
        c.mean += t / frames;
        c.worst = std::max(c.worst, t);
    }
    printf("  %-*s mean %7.1f us   worst %7.1f us\n", width, name, c.mean, c.worst);
    return c;
}
