// The smallest SDL3 + Dear ImGui program that does what a screenshot run of
// the launcher does: the same hidden window, renderer and GUI context, eight
// rendered frames with one text, then exit. The start-up benchmark compares
// the launcher against it.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

int main() {
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_EVENTS)) return 1;
    SDL_Window* w = SDL_CreateWindow("minimal", 800, 480, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, nullptr) : nullptr;
    if (!r) return 1;
    SDL_SetRenderVSync(r, 1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL3_InitForSDLRenderer(w, r);
    ImGui_ImplSDLRenderer3_Init(r);
    for (int frame = 0; frame < 8; frame++) {
        SDL_Event e;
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
        SDL_RenderPresent(r);
    }
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
