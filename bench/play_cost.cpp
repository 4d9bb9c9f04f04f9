// CPU cost of one UI frame on the play screen's General, Language and Debug
// tabs with a game config file of 2,000 lines, next to the busiest setup
// screen measured in the same run (the floor they are held to: at most 1.2
// times its cost), and how often the config file is read while the launcher
// idles on a tab (a frame every 50 ms; at most one read a second).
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
#include "settings/settings.h"
#include "ui/ui.h"

namespace {

double thread_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void one_frame(double* code_us) {
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    double t0 = thread_us();
    ui_frame(1.0f);
    if (code_us) *code_us = thread_us() - t0;
    ImGui::Render();
}

struct Cost {
    double mean = 0, worst = 0;
};

// 1000 frames of the current screen after 20 that bake glyphs.
Cost measure(const char* name) {
    const int frames = 1000;
    Cost c;
    for (int i = 0; i < frames + 20; i++) {
        double t = 0;
        one_frame(&t);
        if (i < 20) continue;
        c.mean += t / frames;
        c.worst = std::max(c.worst, t);
    }
    printf("  %-34s mean %7.1f us   worst %7.1f us\n", name, c.mean, c.worst);
    return c;
}

// 2,000 lines: the keys the tabs read come last, behind other programs' keys
// and comments, so a reader that scans pays for every line.
std::string big_config() {
    std::string s = "# written by hand\n";
    for (int i = 0; i < 1990; i++) s += i % 10 == 0 ? "; note " + std::to_string(i) + "\n" : "other_key_" + std::to_string(i) + "=some value\n";
    s += "window=borderless\nresolution=2560x1440\nscale=67\nantialias=smaa\nsharpness=75\nfps=120\n"
         "vsync=off\nfps_overlay=1\nlang=de\n";
    return s;
}

}  // namespace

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

    printf("play_cost: UI code of one frame (thread CPU time, 1000 frames)\n");
    ui_demo("dump_ok");
    Cost setup = measure("setup screen, folder good");
    ui_demo("build");
    Cost progress = measure("progress screen");
    double floor = std::max(setup.mean, progress.mean);

    char dir[] = "/tmp/qm-play-cost-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string cfg = std::string(dir) + "/quillmarch.cfg";
    write_file_atomic(cfg, big_config());
    std::string saved = U.install;
    U.install = dir;
    g_cfg_at = 0;

    const struct {
        const char* name;
        const char* demo;
        int tab;
    } tabs[] = {{"General tab, 2,000-line config", "play", 0},
                {"Language tab, 2,000-line config", "play_lang", 1},
                {"Debug tab, 2,000-line config", "play_debug", 4}};
    bool within = true;
    for (const auto& t : tabs) {
        ui_demo(t.demo);
        U.install = dir;
        g_tab = t.tab;
        Cost c = measure(t.name);
        printf("  %-34s %.2fx the busiest setup screen (target at most 1.20x)\n", "", c.mean / floor);
        within = within && c.mean <= 1.2 * floor;
    }

    // Idle: a frame every 50 ms, as the main loop draws without input.
    printf("play_cost: reads of the config file while idle on a tab\n");
    for (const auto& t : tabs) {
        ui_demo(t.demo);
        U.install = dir;
        g_tab = t.tab;
        uint64_t reads = g_cfg_reads;
        uint64_t t0 = SDL_GetTicks();
        while (SDL_GetTicks() - t0 < 3000) {
            one_frame(nullptr);
            SDL_Delay(50);
        }
        double secs = (SDL_GetTicks() - t0) / 1000.0;
        printf("  %-34s %.2f reads a second (at most 1)\n", t.name, (g_cfg_reads - reads) / secs);
    }
    printf("play_cost: every tab %s 1.2x the busiest setup screen\n", within ? "within" : "NOT within");

    U.install = saved;
    unlink(cfg.c_str());
    rmdir(dir);
    ui_quit();
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_Quit();
    return 0;
}
