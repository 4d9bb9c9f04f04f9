// CPU cost of one UI frame on each page of the Controls tab (gamepad
// buttons, sticks and gyro with a virtual gamepad and its gyro, keyboard with
// odd stored bindings), next to the busiest setup screen and the General tab
// measured in the same run; and how often the live sticks page, which keeps
// frames coming without waiting for input, reads the config file.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "bench/bench_support.h"
#include "bench/figures.h"
#include "settings/controls.h"
#include "settings/settings.h"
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
        bench_frame(nullptr, true);
        frames++;
    }
    double secs = (SDL_GetTicks() - start) / 1000.0;
    // At most one a second: the first frame's read and one per second after it.
    double n = (double)(g_cfg_reads - reads0);
    printf("  %d frames in %.1f s (%.0f a second), %.0f reads: %.2f a second (target at most 1: %s)\n", frames, secs,
           frames / secs, n, n / secs, verdict(n <= secs + 1));

    unlink(cfg.c_str());
    rmdir(dir);
    if (pad) SDL_CloseJoystick(pad);
    bench_close(gui);
    return 0;
}
