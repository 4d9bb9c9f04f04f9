// CPU cost of one UI frame on each page of the Controls tab (gamepad
// buttons, sticks and gyro with a virtual gamepad and its gyro, keyboard with
// odd stored bindings), next to the busiest setup screen and the General tab
// measured in the same run. Then the live sticks page under the main loop's
// own wait (wait_for_frame): its idle CPU with no pad and with a pad lying
// still (its gyro reporting 200 times a second) next to the General tab's
// in the same run, its frames per second while a stick moves next to the
// display's rate, and how often it reads the config file meanwhile.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/app.h"
#include "bench/bench_support.h"
#include "bench/demo_floor.h"
#include "bench/figures.h"
#include "settings/controls.h"
#include "settings/settings.h"
#include "tests/pad_feed.h"
#include "ui/ui.h"

namespace {

// 1000 frames of the current screen after 20 that bake glyphs; mean in µs.
double measure(const char* name) { return measure_ui(name, true, 40).mean; }

// Bindings the launcher never writes: a hundred names, "none" among names,
// names that no input produces, dead zones and sensitivities out of range.
std::string odd_config() {
    std::string hundred;
    for (int i = 0; i < 100; i++) hundred += (i ? "," : "") + std::string("Key ") + std::to_string(i);
    return "key_a=" + hundred + "\nkey_b=none,Q\nkey_x=No Such Key\npad_a=paddle7,misc1\nmouse_sens=nan\n"
           "mouse_aim=1e40\nstick_deadzone_left=-5\ngyro_deadzone=99\n";
}

// CPU time of the whole process (SDL's threads too), in seconds.
double process_secs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Idle {
    double cpu_pct = 0, fps = 0;
};

// The current screen for secs under the main loop's wait, with sends (every
// 5 ms) doing what the pad does; process CPU in percent of a core.
Idle run_loop(SDL_Window* window, double secs, SDL_TimerCallback sends, SDL_Joystick* pad) {
    FramePace pace;
    pace.refresh_ns = refresh_ns(window);
    SDL_TimerID timer = sends && pad ? SDL_AddTimer(5, sends, pad) : 0;
    double cpu0 = process_secs();
    uint64_t t0 = SDL_GetTicksNS();
    int frames = 0;
    while (SDL_GetTicksNS() - t0 < (uint64_t)(secs * 1e9)) {
        SDL_Event e;
        if (wait_for_frame(pace, &e, ui_busy(), ui_live()) && !ui_event(e)) ImGui_ImplSDL3_ProcessEvent(&e);
        bench_frame(nullptr, true);
        frames++;
    }
    double wall = (SDL_GetTicksNS() - t0) / 1e9;
    Idle r{(process_secs() - cpu0) / wall * 100, frames / wall};
    if (timer) SDL_RemoveTimer(timer);
    return r;
}

}  // namespace

int main() {
    OffscreenGui gui;
    if (!bench_open(gui, true)) return 1;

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
    SDL_JoystickID pad_id = attach_virtual_pad({"bench pad", true});
    SDL_Joystick* pad = pad_id ? SDL_OpenJoystick(pad_id) : nullptr;

    const struct {
        const char* name;
        const char* demo;
    } pages[] = {{"gamepad buttons page, odd bindings", "play_pad"},
                 {"sticks and gyro page, virtual pad", "play_sticks"},
                 {"keyboard page, odd bindings", "play_keys"}};
    double demo = demo_ui_us();
    printf("  %-40s mean %7.1f us\n", "Dear ImGui demo window", demo);
    for (const auto& p : pages) {
        ui_demo(p.demo);
        U.install = dir;
        g_cfg_at = 0;
        g_demo_sticks = false;  // the real pad, not the fixed demo values
        double c = measure(p.name);
        // The keyboard page's goal is half the demo's; every page's at most the demo's.
        double goal = p.demo == std::string("play_keys") ? 0.5 : 1.0;
        printf("  %-40s %.2fx the floor; %.1f us against the demo's %.1f us: %.2fx (target at most %.2fx: %s)\n", "",
               c / floor, c, demo, c / demo, goal, verdict(c <= goal * demo));
    }
    printf("  (virtual pad %s)\n", pad ? "attached" : "missing: the sticks page drew no pad");

    // The live page under the main loop's wait. The General tab is the floor
    // of each pad state; a pad's gyro reports only once the sticks page has
    // switched it on.
    printf("controls_cost: idle CPU under the main loop's wait (3 s each, whole process)\n");
    auto show = [&](const char* demo) {
        ui_demo(demo);
        U.install = dir;
        g_cfg_at = 0;
        g_demo_sticks = false;
    };
    auto compare = [&](const char* what, SDL_TimerCallback sends) {
        show("play");
        Idle general = run_loop(gui.window, 3, sends, pad);
        show("play_sticks");
        Idle sticks = run_loop(gui.window, 3, sends, pad);
        printf("  %-18s General tab %5.2f%% of a core (%3.0f frames/s), sticks page %5.2f%% (%3.0f frames/s): "
               "%.2fx (target at most 1.2x: %s)\n",
               what, general.cpu_pct, general.fps, sticks.cpu_pct, sticks.fps, sticks.cpu_pct / general.cpu_pct,
               verdict(sticks.cpu_pct <= 1.2 * general.cpu_pct));
    };
    // No pad: the virtual one leaves for a while.
    if (pad) SDL_CloseJoystick(pad);
    if (pad_id) SDL_DetachVirtualJoystick(pad_id);
    pad = nullptr;
    compare("no pad", nullptr);
    // Back, its gyro switched on by the page and reporting the same reading
    // on every tab (the General tab drops those reports unseen).
    pad_id = attach_virtual_pad({"bench pad", true});
    pad = pad_id ? SDL_OpenJoystick(pad_id) : nullptr;
    if (pad) {
        show("play_sticks");
        for (int i = 0; i < 3; i++) bench_frame(nullptr, true);
        SDL_SendJoystickVirtualSensorData(pad, SDL_SENSOR_GYRO, SDL_GetTicksNS(), PAD_STILL, 3);
        for (int i = 0; i < 3; i++) bench_frame(nullptr, true);
        compare("a pad lying still", pad_gyro_at_rest);
    }

    // A stick moving: frames at most at the display's rate; the config file
    // still read at most once a second.
    if (pad) {
        show("play_sticks");
        uint64_t reads0 = g_cfg_reads, start = SDL_GetTicks();
        Idle moving = run_loop(gui.window, 3, pad_stick_circling, pad);
        double secs = (SDL_GetTicks() - start) / 1000.0;
        printf("controls_cost: the sticks page while a stick moves\n");
        double hz = 1e9 / refresh_ns(gui.window), reads = (g_cfg_reads - reads0) / secs;
        printf("  %.0f frames a second, display %.0f Hz (target at most 1 frame per refresh: %s); %.1f%% of a core\n",
               moving.fps, hz, verdict(moving.fps <= hz * 1.02), moving.cpu_pct);
        printf("  %.2f config file reads a second (target at most 1: %s)\n", reads, verdict(reads <= 1 + 1 / secs));
    }

    unlink(cfg.c_str());
    rmdir(dir);
    if (pad) SDL_CloseJoystick(pad);
    bench_close(gui);
    return 0;
}
