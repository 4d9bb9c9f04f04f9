// CPU cost of one UI frame on each page of the Controls tab (gamepad
// buttons, sticks and gyro with a virtual gamepad and its gyro, keyboard with
// odd stored bindings), next to the busiest setup screen and the General tab
// measured in the same run; and how often the live sticks page, which keeps
// frames coming without waiting for input, reads the config file.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/app.h"
#include "media/media.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "ui/ui.h"

namespace {

double thread_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void one_frame(double* code_us) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (!ui_event(e)) ImGui_ImplSDL3_ProcessEvent(&e);
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    double t0 = thread_us();
    ui_frame(1.0f);
    if (code_us) *code_us = thread_us() - t0;
    ImGui::Render();
}

// 1000 frames of the current screen after 20 that bake glyphs; mean in µs.
double measure(const char* name) {
    const int frames = 1000;
    double mean = 0, worst = 0;
    for (int i = 0; i < frames + 20; i++) {
        double t = 0;
        one_frame(&t);
        if (i < 20) continue;
        mean += t / frames;
        worst = std::max(worst, t);
    }
    printf("  %-40s mean %7.1f us   worst %7.1f us\n", name, mean, worst);
    return mean;
}

// Bindings the launcher never writes: a hundred names, "none" among names,
// names that no input produces, dead zones and sensitivities out of range.
std::string odd_config() {
    std::string hundred;
    for (int i = 0; i < 100; i++) hundred += (i ? "," : "") + std::string("Key ") + std::to_string(i);
    return "key_a=" + hundred + "\nkey_b=none,Q\nkey_x=No Such Key\npad_a=paddle7,misc1\nmouse_sens=nan\n"
           "mouse_aim=1e40\nstick_deadzone_left=-5\ngyro_deadzone=99\n";
}

}  // namespace

int main() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_EVENTS)) return 1;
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

    char dir[] = "/tmp/qm-controls-cost-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string cfg = std::string(dir) + "/quillmarch.cfg";
    write_file_atomic(cfg, odd_config());

    printf("controls_cost: UI code of one frame (thread CPU time, 1000 frames)\n");
    ui_demo("dump_ok");
    double floor = measure("setup screen, folder good (floor)");
    ui_demo("play");
    U.install = dir;
    g_cfg_at = 0;
    double general = measure("General tab (floor)");
    floor = std::max(floor, general);

    // A virtual gamepad with a gyro: the sticks page reads it every frame.
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    SDL_VirtualJoystickSensorDesc gyro{SDL_SENSOR_GYRO, 60};
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.nsensors = 1;
    desc.sensors = &gyro;
    desc.name = "bench pad";
    SDL_JoystickID pad_id = SDL_AttachVirtualJoystick(&desc);
    SDL_Joystick* pad = pad_id ? SDL_OpenJoystick(pad_id) : nullptr;

    const struct {
        const char* name;
        const char* demo;
    } pages[] = {{"gamepad buttons page, odd bindings", "play_pad"},
                 {"sticks and gyro page, virtual pad", "play_sticks"},
                 {"keyboard page, odd bindings", "play_keys"}};
    for (const auto& p : pages) {
        ui_demo(p.demo);
        U.install = dir;
        g_cfg_at = 0;
        g_demo_sticks = false;  // the real pad, not the fixed demo values
        double c = measure(p.name);
        printf("  %-40s %.2fx the floor\n", "", c / floor);
    }
    printf("  (virtual pad %s)\n", pad ? "attached" : "missing: the sticks page drew no pad");

    // The sticks page keeps the loop at 1 ms waits; the config file is still
    // read at most once a second.
    printf("controls_cost: config file reads on the live sticks page\n");
    ui_demo("play_sticks");
    U.install = dir;
    g_demo_sticks = false;
    uint64_t reads0 = g_cfg_reads, start = SDL_GetTicks();
    int frames = 0;
    const float rad[3] = {0.01f, 0, 0};
    while (SDL_GetTicks() - start < 3000) {
        if (pad) SDL_SendJoystickVirtualSensorData(pad, SDL_SENSOR_GYRO, SDL_GetTicksNS(), rad, 3);
        SDL_WaitEventTimeout(nullptr, ui_busy() ? 1 : 50);
        one_frame(nullptr);
        frames++;
    }
    double secs = (SDL_GetTicks() - start) / 1000.0;
    printf("  %d frames in %.1f s (%.0f a second), %llu reads: %.2f a second (target at most 1)\n", frames, secs,
           frames / secs, (unsigned long long)(g_cfg_reads - reads0), (g_cfg_reads - reads0) / secs);

    unlink(cfg.c_str());
    rmdir(dir);
    if (pad) SDL_CloseJoystick(pad);
    ui_quit();
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_Quit();
    return 0;
}
