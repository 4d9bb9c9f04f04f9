// The "already running" box of a second start: a small window of the
// launcher's own, so that a keyboard and a gamepad close it as well as the
// mouse (OK, Return, Escape, the pad's A or B, the window's close button).
// Without a display to show it on (the dummy and offscreen drivers) nothing
// is shown; when no window can be made, the system's message box is.
// Main thread only; SDL is started and stopped here.

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <cstring>
#include <string>
#include <utility>

#include "app/app.h"
#include "media/media.h"

// Input in the box's first moments belongs to whatever started the launcher
// (the Return of a terminal, the A of a game library): it does not close it.
static const Uint64 BOX_CALM_MS = 300;

// Whether e closes the box, once it has been shown for BOX_CALM_MS.
static bool closes_box(const SDL_Event& e, bool calm) {
    if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) return true;
    if (!calm) return false;
    if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat)
        return e.key.key == SDLK_RETURN || e.key.key == SDLK_KP_ENTER || e.key.key == SDLK_ESCAPE;
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN)
        return e.gbutton.button == SDL_GAMEPAD_BUTTON_SOUTH || e.gbutton.button == SDL_GAMEPAD_BUTTON_EAST;
    return false;
}

static ImVec4 rgb(unsigned c) { return ImVec4((c >> 16 & 0xFF) / 255.0f, (c >> 8 & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1); }

static bool box_window(const char* title, const std::string& text, const std::string& ok) {
    float scale = window_scale(nullptr);
    // In the middle of the screen, where the launcher's own window opens (and
    // where the running one, raised by this start, usually is), not wherever
    // the window manager puts a new window.
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, title);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, SDL_WINDOWPOS_CENTERED);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, SDL_WINDOWPOS_CENTERED);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, (Sint64)(440 * scale));
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, (Sint64)(150 * scale));
    SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_HIDDEN_BOOLEAN, true);
    SDL_Window* window = SDL_CreateWindowWithProperties(props);
    SDL_DestroyProperties(props);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, nullptr) : nullptr;
    if (!renderer) {
        if (window) SDL_DestroyWindow(window);
        return false;
    }
    SDL_SetRenderVSync(renderer, 1);
    gui_start(window, renderer);
    media_load(renderer, scale);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    // The pads the box listens to: those plugged in now and later.
    int count = 0;
    SDL_JoystickID* pads = SDL_GetGamepads(&count);
    for (int i = 0; pads && i < count; i++) SDL_OpenGamepad(pads[i]);
    SDL_free(pads);

    Uint64 shown_at = SDL_GetTicks();
    bool done = false;
    bool first = true;  // OK takes the keyboard and pad focus, its ring drawn
    while (!done) {
        SDL_Event e;
        // Asleep until something happens; a frame at least every 100 ms.
        bool have = SDL_WaitEventTimeout(&e, 100);
        for (; have; have = SDL_PollEvent(&e)) {
            if (e.type == SDL_EVENT_GAMEPAD_ADDED) SDL_OpenGamepad(e.gdevice.which);
            done = done || closes_box(e, SDL_GetTicks() - shown_at >= BOX_CALM_MS);
            ImGui_ImplSDL3_ProcessEvent(&e);
        }
        ImGui_ImplSDLRenderer3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * scale, 20 * scale));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(18 * scale, 8 * scale));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8 * scale);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        // The launcher's surfaces: a dark ground, the accent button.
        const std::pair<ImGuiCol, ImVec4> palette[] = {
            {ImGuiCol_WindowBg, rgb(0x1C1C1C)},
            {ImGuiCol_Button, rgb(ACCENT_RGB)},
            {ImGuiCol_ButtonHovered, rgb(ACCENT_HOVERED_RGB)},
            {ImGuiCol_ButtonActive, rgb(ACCENT_PRESSED_RGB)},
            {ImGuiCol_NavCursor, rgb(FOCUS_RING_RGB)},
        };
        for (const auto& [idx, c] : palette) ImGui::PushStyleColor(idx, c);
        ImGui::Begin("box", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        if (g_media.body) ImGui::PushFont(g_media.body, g_media.body->LegacySize);
        ImGui::TextWrapped("%s", text.c_str());
        float w = ImGui::CalcTextSize(ok.c_str()).x + 36 * scale;
        ImGui::SetCursorPos(ImVec2(io.DisplaySize.x - w - 20 * scale, io.DisplaySize.y - ImGui::GetFrameHeight() - 20 * scale));
        if (first) ImGui::SetKeyboardFocusHere();
        done = ImGui::Button(ok.c_str(), ImVec2(w, 0)) || done;
        if (first) ImGui::SetNavCursorVisible(true);
        first = false;
        if (g_media.body) ImGui::PopFont();
        ImGui::End();
        ImGui::PopStyleColor((int)(sizeof palette / sizeof palette[0]));
        ImGui::PopStyleVar(4);
        ImGui::Render();
        SDL_SetRenderDrawColor(renderer, 28, 28, 28, 255);
        SDL_RenderClear(renderer);
        ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
        SDL_RenderPresent(renderer);
    }
    gui_stop();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    return true;
}

void already_running_box(const char* title, const std::string& text, const std::string& ok) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        SDL_Log("no already-running box: %s", SDL_GetError());
        return;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    bool display = driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
    if (!display) SDL_Log("no display for the already-running box");
    else if (!box_window(title, text, ok)) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text.c_str(), nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
}
