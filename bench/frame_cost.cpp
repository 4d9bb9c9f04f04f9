// CPU cost of one frame, measured in-process next to a floor measured in the
// same harness: Dear ImGui's own demo window filling the same 800 x 480
// window with its sections open, so that it shows a screenful of text and
// widgets as the launcher's screens do. For each sample screen and for the
// demo window it prints the UI code alone (ui_frame, or ShowDemoWindow) and
// the whole frame (the library's frame, the UI code, and drawing with the
// software renderer), as the mean and worst thread CPU time per frame, and
// the ratio to the demo window: per frame, and per 1,000 drawn vertices (the
// two draw different amounts). It also counts how often a frame reads the
// install folder's facts from the disk.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench/bench_support.h"
#include "bench/figures.h"
#include "prepare/prepare.h"
#include "ui/ui.h"

#include "bench/demo_floor.h"

namespace {

SDL_Renderer* g_renderer = nullptr;

struct Cost {
    double code_mean = 0, code_worst = 0, frame_mean = 0, frame_worst = 0;
    int vertices = 0;  // drawn by the last frame
};

// frames frames of ui (the UI code), after 20 that bake glyphs and settle.
Cost measure(const std::function<void()>& ui, int frames = 1000) {
    Cost c;
    for (int i = 0; i < frames + 20; i++) {
        double f0 = thread_us();
        ImGui_ImplSDLRenderer3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        double t0 = thread_us();
        ui();
        double code = thread_us() - t0;
        ImGui::Render();
        SDL_SetRenderDrawColor(g_renderer, 12, 12, 12, 255);
        SDL_RenderClear(g_renderer);
        ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), g_renderer);
        double frame = thread_us() - f0;
        c.vertices = ImGui::GetDrawData()->TotalVtxCount;
        if (i < 20) continue;
        c.code_mean += code / frames;
        c.frame_mean += frame / frames;
        c.code_worst = std::max(c.code_worst, code);
        c.frame_worst = std::max(c.frame_worst, frame);
    }
    return c;
}

// judged: a screen as the player sees it, held to the demo's cost (not a
// figure of a forced worst case).
void print(const char* name, const Cost& c, const Cost& floor, bool judged = true) {
    printf("%-30s UI code %6.1f us (worst %6.1f, %.2fx demo)   whole frame %7.1f us (worst %7.1f, %.2fx demo)\n", name,
           c.code_mean, c.code_worst, c.code_mean / floor.code_mean, c.frame_mean, c.frame_worst,
           c.frame_mean / floor.frame_mean);
    if (judged)
        printf("%-30s UI code %.1f us against the demo's %.1f us: %.2fx (target at most 1.00x: %s)\n", "", c.code_mean,
               floor.code_mean, c.code_mean / floor.code_mean, verdict(c.code_mean <= floor.code_mean));
    double k = c.vertices / 1000.0, fk = floor.vertices / 1000.0;
    printf("%-30s %d vertices: per 1,000 of them UI code %6.1f us (%.2fx demo), whole frame %7.1f us (%.2fx demo)\n",
           "", c.vertices, c.code_mean / k, (c.code_mean / k) / (floor.code_mean / fk), c.frame_mean / k,
           (c.frame_mean / k) / (floor.frame_mean / fk));
}

}  // namespace

int main() {
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_WARN);
    OffscreenGui gui;
    if (!bench_open(gui, false)) return 1;
    g_renderer = gui.renderer;

    const struct {
        const char *name, *demo;
    } screens[] = {
        {"setup screen, folder good", "dump_ok"}, {"setup screen, folder bad", "dump_bad"},
        {"progress screen", "build"},             {"hardware check", "hw"},
        {"done page", "done"},
    };
    // Every screen and the demo window once first: glyphs are baked and the
    // font atlas grows on first use, which no figure below should carry.
    for (const auto& s : screens) {
        ui_demo(s.demo);
        measure([] { ui_frame(1.0f); }, 30);
    }
    measure(demo_frame, 30);

    Cost demo = measure(demo_frame);
    printf("frame cost, 1000 frames each, thread CPU time; floor: Dear ImGui's demo window over the same 800 x 480\n"
           "window with its sections open, in the same harness\n");
    printf("%-30s UI code %6.1f us (worst %6.1f)              whole frame %7.1f us (worst %7.1f)\n",
           "floor: Dear ImGui demo window", demo.code_mean, demo.code_worst, demo.frame_mean, demo.frame_worst);
    printf("%-30s %d vertices: per 1,000 of them UI code %6.1f us, whole frame %7.1f us\n", "", demo.vertices,
           demo.code_mean / (demo.vertices / 1000.0), demo.frame_mean / (demo.vertices / 1000.0));
    for (const auto& s : screens) {
        ui_demo(s.demo);
        long before = facts_refreshes();
        Cost c = measure([] { ui_frame(1.0f); });
        print(s.name, c, demo);
        printf("%-30s facts read from disk %ld times in 1020 frames\n", "", facts_refreshes() - before);
    }
    // What the setup screen cost while every frame asked the disk.
    ui_demo("dump_ok");
    Cost every = measure([] {
        facts_dirty();
        ui_frame(1.0f);
    });
    print("setup screen, disk every frame", every, demo, false);
    bench_close(gui);
    return 0;
}
