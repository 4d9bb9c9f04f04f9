// CPU cost of one UI frame on the play screen's General, Language and Debug
// tabs with a game config file of 2,000 lines, next to the busiest setup
// screen measured in the same run (the floor they are held to: at most 1.2
// times its cost), and how often the config file is read while the launcher
// idles on a tab (a frame every 50 ms; at most one read a second).
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "bench/bench_support.h"
#include "bench/demo_floor.h"
#include "bench/figures.h"
#include "settings/settings.h"
#include "ui/ui.h"

namespace {

// 1000 frames of the current screen after 20 that bake glyphs.
UiCost measure(const char* name) { return measure_ui(name, false, 34); }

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
    OffscreenGui gui;
    if (!bench_open(gui, false)) return 1;

    printf("play_cost: UI code of one frame (thread CPU time, 1000 frames)\n");
    ui_demo("dump_ok");
    UiCost setup = measure("setup screen, folder good");
    ui_demo("build");
    UiCost progress = measure("progress screen");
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
    double demo = demo_ui_us();
    printf("  %-34s mean %7.1f us\n", "Dear ImGui demo window", demo);
    for (const auto& t : tabs) {
        ui_demo(t.demo);
        U.install = dir;
        g_tab = t.tab;
        UiCost c = measure(t.name);
        printf("  %-34s %.2fx the busiest setup screen (target at most 1.20x: %s); against the demo %.2fx "
               "(target at most 1.00x: %s)\n",
               "", c.mean / floor, verdict(c.mean <= 1.2 * floor), c.mean / demo, verdict(c.mean <= demo));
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
            bench_frame(nullptr, false);
            SDL_Delay(50);
        }
        double secs = (SDL_GetTicks() - t0) / 1000.0;
        // At most one a second: the first frame's read and one per second after it.
        double n = (double)(g_cfg_reads - reads);
        printf("  %-34s %.2f reads a second (target at most 1: %s)\n", t.name, n / secs, verdict(n <= secs + 1));
    }
    printf("play_cost: every tab %s 1.2x the busiest setup screen\n", within ? "within" : "NOT within");

    U.install = saved;
    unlink(cfg.c_str());
    rmdir(dir);
    bench_close(gui);
    return 0;
}
