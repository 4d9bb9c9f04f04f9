// The smallest SDL3 + Dear ImGui program that does what a screenshot run of
// the launcher does: the same hidden window, renderer and GUI context, eight
// rendered frames with one text, the last one read back and saved as a BMP
// to $QMRCH_LAUNCHER_SHOT as the launcher saves its picture, then exit. The
// start-up benchmark compares the launcher against it. With "--idle SECS" it instead idles like the
// launcher's loop (a frame after every wait of at most 50 ms) for SECS seconds,
// and says "first frame presented" on its standard error once it has shown one.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <cstdio>

int main(int argc, char** argv) {
    double idle = argc >= 3 && SDL_strcmp(argv[1], "--idle") == 0 ? SDL_atof(argv[2]) : 0;
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_EVENTS)) return 1;
    SDL_Window* w = SDL_CreateWindow("minimal", 800, 480, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, nullptr) : nullptr;
    if (!r) return 1;
    SDL_SetRenderVSync(r, 1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL3_InitForSDLRenderer(w, r);
    ImGui_ImplSDLRenderer3_Init(r);
    Uint64 end = SDL_GetTicks() + (Uint64)(idle * 1000);
    for (int frame = 0; idle > 0 ? SDL_GetTicks() < end : frame < 8; frame++) {
        SDL_Event e;
        if (idle > 0 && SDL_WaitEventTimeout(&e, 50)) ImGui_ImplSDL3_ProcessEvent(&e);
        while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
        ImGui_ImplSDLRenderer3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        ImGui::Begin("w");
        ImGui::TextUnformatted("minimal");
        ImGui::End();
        if (frame == 0) SDL_ShowWindow(w);
        ImGui::Render();
        SDL_SetRenderDrawColor(r, 12, 12, 12, 255);
        SDL_RenderClear(r);
        ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), r);
        const char* shot = SDL_getenv("QMRCH_LAUNCHER_SHOT");
        if (idle <= 0 && frame == 7 && shot && *shot) {
            if (SDL_Surface* surf = SDL_RenderReadPixels(r, nullptr)) {
                SDL_SaveBMP(surf, shot);
                SDL_DestroySurface(surf);
            }
        }
        SDL_RenderPresent(r);
        // What the start-up benchmark waits for, as the launcher's log says it.
        if (idle > 0 && frame == 0) {
            SDL_Log("first frame presented");
            fflush(stderr);
        }
    }
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
