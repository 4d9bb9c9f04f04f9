// CPU cost of one UI frame, measured in-process: ui_frame on the setup screen
// with a good game folder and on the progress screen, 1000 frames each, with
// the GUI library's frame around it but without drawing to the renderer.
// Prints mean and worst microseconds of the thread's CPU time per frame.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "media/media.h"
#include "ui/ui.h"

static double thread_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static void measure(const char* name, const char* demo) {
    ui_demo(demo);
    const int frames = 1000;
    double sum = 0, worst = 0;
    for (int i = 0; i < frames + 10; i++) {
        ImGui_ImplSDLRenderer3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        double t0 = thread_us();
        ui_frame(1.0f);
        double t = thread_us() - t0;
        ImGui::Render();
        if (i < 10) continue;  // the first frames bake glyphs
        sum += t;
        worst = std::max(worst, t);
    }
    printf("%-28s mean %7.1f us   worst %7.1f us   (%d frames)\n", name, sum / frames, worst, frames);
}

int main() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) return 1;
    SDL_Window* w = SDL_CreateWindow("bench", 800, 480, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, "software") : nullptr;
    if (!r) return 1;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL3_InitForSDLRenderer(w, r);
    ImGui_ImplSDLRenderer3_Init(r);
    media_load(r, 1.0f);
    ui_init(w);
    measure("setup screen, folder good", "dump_ok");
    measure("progress screen", "build");
    ui_quit();
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_Quit();
    return 0;
}
